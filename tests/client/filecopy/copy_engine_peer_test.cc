// The copy engine end to end through a real login to the loopback sshd as
// the test account, driven by the headless copy driver: trees both ways,
// links and their cycles, globs, overwrite and resume, a server killed in
// the middle of a file, names that would leave the destination, missing
// permissions and a full disk.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/client/filecopy/copy_peer_support.h"
#include "tests/fixtures/small_tmpfs.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::GiveToTestUser;
using kvtest::WriteTextFile;
using kvtest::copy::AccountFolder;
using kvtest::copy::CopyPeer;
using kvtest::copy::DriverRun;
using kvtest::copy::MakeDir;
using kvtest::copy::MakeFile;
using kvtest::copy::ScanTree;
using kvtest::copy::Sha256OfFile;
using kvtest::copy::Tree;

// The regular files of a tree (relative paths), without folders.
std::set<std::string> FilesOf(const Tree& tree) {
  std::set<std::string> files;
  for (const auto& e : tree)
    if (e.second.what != "d") files.insert(e.first);
  return files;
}

// The names in a folder, for "nothing appeared here".
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : ScanTree(dir))
    if (e.first.find('/') == std::string::npos) names.insert(e.first);
  return names;
}

bool AnyLineMatches(const std::vector<std::string>& lines, const std::string& pattern) {
  std::regex re(pattern);
  for (const auto& l : lines)
    if (std::regex_match(l, re)) return true;
  return false;
}

std::string AllOf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// One run ended well: DONE 0, no ERROR line, exit status 0.
void ExpectClean(const DriverRun& run) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.Count("ERROR "), 0u) << run.output;
  std::vector<std::string> done = run.Lines("DONE ");
  ASSERT_EQ(done.size(), 1u) << run.output;
  EXPECT_EQ(done[0].rfind("0 |", 0), 0u) << run.output;
}

class CopyEnginePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(access(kvtest::copy::DriverPath().c_str(), X_OK), 0)
        << "build kv_copy_driver: " << kvtest::copy::DriverPath();
    chmod(local_.path().c_str(), 0755);
  }

  // Starts the server of `peer`; false (with the log) when it did not come up.
  static bool Up(CopyPeer& peer) {
    bool up = peer.Start();
    EXPECT_TRUE(up) << peer.sshd().log();
    return up;
  }

  TempDir local_;   // the driver's side
  TempDir remote_;  // the server's side: folders in it belong to the test account
};

// Upload the tree, then download it into a fresh folder: the same bytes
// and names everywhere, and the modes the driver's defaults give (new
// files 0644 and folders 0755; existing ones keep theirs).
TEST_F(CopyEnginePeerTest, TreeGoesUpAndComesBackUnchanged) {
  MakeDir(local_.file("src"));
  std::string src = kvtest::copy::MakeSourceTree(local_.file("src"));
  std::string remote = AccountFolder(remote_, "remote");
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  DriverRun up = peer.Copy({"--upload", "--dest", remote, src});
  ExpectClean(up);
  // A newline in a name is printed as "\n".
  EXPECT_TRUE(AnyLineMatches(up.Lines("PERFILE "), R"(.*names/new\\nline \| .*)"))
      << up.output;

  std::string fresh = local_.file("fresh");
  MakeDir(fresh);
  DriverRun down = peer.Copy({"--download", "--dest", fresh, remote + "/tree"});
  ExpectClean(down);

  kvtest::CommandResult diff = kvtest::RunCommand({"diff", "-r", src, fresh + "/tree"});
  EXPECT_EQ(diff.status, 0) << diff.output;
  EXPECT_EQ(diff.output, "");
  Tree source = ScanTree(src), uploaded = ScanTree(remote + "/tree"),
       downloaded = ScanTree(fresh + "/tree");
  EXPECT_EQ(uploaded, source);
  EXPECT_EQ(downloaded, source);
  EXPECT_EQ(source.count("names/new\nline"), 1u);
  EXPECT_EQ(source.count("l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11/l12/bottom.txt"), 1u);
  for (const Tree* copied : {&uploaded, &downloaded})
    for (const auto& e : *copied)
      EXPECT_EQ(e.second.mode, e.second.what == "d" ? 0755u : 0644u) << e.first;

  // Again onto the uploaded tree: existing files and folders keep the
  // modes they have.
  ASSERT_EQ(chmod((remote + "/tree/sizes/one.bin").c_str(), 0600), 0);
  ASSERT_EQ(chmod((remote + "/tree/empty").c_str(), 0700), 0);
  DriverRun again = peer.Copy({"--upload", "--dest", remote, src});
  ExpectClean(again);
  Tree twice = ScanTree(remote + "/tree");
  EXPECT_EQ(twice, source);
  EXPECT_EQ(twice["sizes/one.bin"].mode, 0600u);
  EXPECT_EQ(twice["empty"].mode, 0700u);
  EXPECT_EQ(twice["sizes/zero.bin"].mode, 0644u);
}

// Many small files in a few folders, as the next file's first requests go
// out while the last replies of the one before are on their way: every
// file arrives byte-identical both ways, a destination that was longer is
// cut to the source's size, and one that was shorter grows to it.
TEST_F(CopyEnginePeerTest, ManySmallFilesGoUpAndComeBackByteIdentical) {
  std::string src = local_.file("tree");
  MakeDir(src);
  const size_t kSizes[] = {0, 1, 4095, 4096, 4097, 9000};
  int files = 0;
  for (int d = 0; d < 4; d++) {
    std::string dir = src + "/d" + std::to_string(d);
    MakeDir(dir);
    for (int i = 0; i < 30; i++, files++)
      MakeFile(dir + "/f" + std::to_string(i), kSizes[i % 6], static_cast<uint32_t>(files));
  }
  std::string remote = AccountFolder(remote_, "remote");
  MakeDir(remote + "/tree");
  MakeDir(remote + "/tree/d1");
  MakeFile(remote + "/tree/d1/f3", 20000, 7);  // longer than the source
  MakeFile(remote + "/tree/d1/f5", 10, 8);     // shorter
  GiveToTestUser(remote + "/tree");
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  DriverRun up = peer.Copy({"--upload", "--dest", remote, src});
  ExpectClean(up);
  std::string fresh = local_.file("fresh");
  MakeDir(fresh);
  DriverRun down = peer.Copy({"--download", "--dest", fresh, remote + "/tree"});
  ExpectClean(down);

  Tree source = ScanTree(src);
  ASSERT_EQ(FilesOf(source).size(), static_cast<size_t>(files));
  EXPECT_EQ(ScanTree(remote + "/tree"), source);
  EXPECT_EQ(ScanTree(fresh + "/tree"), source);
  EXPECT_EQ(SizeOf(remote + "/tree/d1/f3"), 4096);
  EXPECT_EQ(SizeOf(remote + "/tree/d1/f5"), 9000);
  for (const DriverRun* run : {&up, &down}) {
    size_t finished = 0;
    for (const auto& line : run->Lines("PROGRESS "))
      if (line.size() > 2 && line.compare(line.size() - 2, 2, " 1") == 0) finished++;
    EXPECT_EQ(finished, static_cast<size_t>(files)) << run->output;
  }
}

// One file in the middle of a tree fails: the files are still done, and
// reported, one after the other in the order of the walk, the failure in
// its place, and every other file arrives.
struct MiddleFailure {
  const char* name;
  bool upload;
  const char* error;  // the failing file's report
};

const MiddleFailure kMiddleFailures[] = {
    // Where the file should go, the server holds a folder.
    {"UploadOntoAFolder", true, "8 | open: "},
    // The account may not read the file.
    {"DownloadOfAnUnreadableFile", false, "7 | open: d1-4 (src): permission denied"},
};

class MiddleFailurePeerTest : public CopyEnginePeerTest,
                              public ::testing::WithParamInterface<MiddleFailure> {};

TEST_P(MiddleFailurePeerTest, OutcomesStayInTheOrderOfTheFiles) {
  const MiddleFailure& p = GetParam();
  std::string local_tree = local_.file("tree");
  std::string remote = AccountFolder(remote_, "remote");
  std::string remote_tree = remote + "/tree";
  std::string from = p.upload ? local_tree : remote_tree;
  std::string to = p.upload ? remote : local_.file("dest");
  MakeDir(from);
  std::vector<std::string> expected;
  for (int d = 0; d < 3; d++) {
    std::string dir = "d" + std::to_string(d);
    MakeDir(from + "/" + dir);
    for (int i = 0; i < 8; i++) {
      std::string name = dir + "-" + std::to_string(i);
      MakeFile(from + "/" + dir + "/" + name, 4096, static_cast<uint32_t>(d * 8 + i));
      expected.push_back(name == "d1-4" ? "ERROR" : "done " + name);
    }
  }
  if (p.upload) {
    MakeDir(remote_tree);
    MakeDir(remote_tree + "/d1");
    MakeDir(remote_tree + "/d1/d1-4");
    GiveToTestUser(remote_tree);
  } else {
    GiveToTestUser(remote_tree);
    std::string secret = remote_tree + "/d1/d1-4";
    ASSERT_EQ(chown(secret.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    MakeDir(to);
  }
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));
  DriverRun run = peer.Copy({p.upload ? "--upload" : "--download", "--dest", to, from});
  EXPECT_EQ(run.status, 1) << run.output;

  // The outcome of each file: its last progress report, or its failure.
  std::vector<std::string> outcomes;
  std::vector<std::string> errors;
  for (const auto& line : kvtest::copy::Lines(run.output, "")) {
    if (line.rfind("ERROR ", 0) == 0) {
      outcomes.push_back("ERROR");
      errors.push_back(line.substr(6));
    } else if (line.rfind("PROGRESS ", 0) == 0 && line.compare(line.size() - 2, 2, " 1") == 0) {
      outcomes.push_back("done " + line.substr(9, line.find(' ', 9) - 9));
    }
  }
  EXPECT_EQ(outcomes, expected) << run.output;
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_EQ(errors[0].rfind(p.error, 0), 0u) << errors[0];
  Tree source = ScanTree(from), copied = ScanTree(to + "/tree");
  for (const std::string& file : FilesOf(source)) {
    if (file == "d1/d1-4") continue;
    EXPECT_EQ(copied[file], source[file]) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, MiddleFailurePeerTest, ::testing::ValuesIn(kMiddleFailures),
                         [](const ::testing::TestParamInfo<MiddleFailure>& info) {
                           return std::string(info.param.name);
                         });

// Links on the server: followed, with the contents under the link's name;
// a dangling one is reported and skipped.
TEST_F(CopyEnginePeerTest, LinksAreFollowedAndADanglingOneIsSkipped) {
  std::string remote = AccountFolder(remote_, "remote");
  std::string s = remote + "/s";
  MakeDir(s);
  MakeFile(s + "/file.txt", 1000, 1);
  MakeDir(s + "/dir");
  MakeFile(s + "/dir/inner.txt", 2000, 2);
  ASSERT_EQ(symlink("file.txt", (s + "/lfile").c_str()), 0);
  ASSERT_EQ(symlink("dir", (s + "/ldir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (s + "/dangling").c_str()), 0);
  kvtest::GiveToTestUser(s);
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  std::string dest = local_.file("dest");
  MakeDir(dest);
  DriverRun run = peer.Copy({"--download", "--dest", dest, s});
  EXPECT_EQ(run.status, 1) << run.output;
  std::vector<std::string> errors = run.Lines("ERROR ");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_EQ(errors[0].rfind("6 | fcr_stat: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("dangling"), std::string::npos) << errors[0];

  Tree got = ScanTree(dest + "/s");
  EXPECT_EQ(FilesOf(got), (std::set<std::string>{"file.txt", "lfile", "dir/inner.txt",
                                                 "ldir/inner.txt"}));
  EXPECT_EQ(got["lfile"].what, Sha256OfFile(s + "/file.txt"));
  EXPECT_EQ(got["ldir"].what, "d");
  EXPECT_EQ(got["ldir/inner.txt"].what, Sha256OfFile(s + "/dir/inner.txt"));
}

// A link to its own parent and two sibling folders linking to each other:
// each loop is reported once as a symlink loop, everything else is copied.
TEST_F(CopyEnginePeerTest, BothCycleFormsAreReportedAndTheRestIsCopied) {
  std::string remote = AccountFolder(remote_, "remote");
  std::string c = remote + "/c";
  for (const char* d : {"", "/a", "/b", "/d"}) MakeDir(c + d);
  MakeFile(c + "/a/f1", 10, 1);
  MakeFile(c + "/b/f2", 20, 2);
  MakeFile(c + "/d/f3", 30, 3);
  ASSERT_EQ(symlink("..", (c + "/d/up").c_str()), 0);
  ASSERT_EQ(symlink("../b", (c + "/a/l").c_str()), 0);
  ASSERT_EQ(symlink("../a", (c + "/b/l").c_str()), 0);
  kvtest::GiveToTestUser(c);
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  std::string dest = local_.file("dest");
  MakeDir(dest);
  DriverRun run = peer.Copy({"--download", "--dest", dest, c});
  EXPECT_EQ(run.status, 1) << run.output;
  std::vector<std::string> errors = run.Lines("ERROR ");
  // d/up, a/l/l and b/l/l close a loop.
  EXPECT_EQ(errors.size(), 3u) << run.output;
  for (const auto& e : errors) {
    EXPECT_EQ(e.rfind("3 | fcr_process: ", 0), 0u) << e;
    EXPECT_NE(e.find("Max symlink count for depth exceeded"), std::string::npos) << e;
  }
  EXPECT_EQ(run.Count("DONE "), 1u) << run.output;
  EXPECT_EQ(FilesOf(ScanTree(dest + "/c")),
            (std::set<std::string>{"a/f1", "b/f2", "d/f3", "a/l/f2", "b/l/f1"}));
}

struct GlobCase {
  const char* name;
  const char* pattern;  // below the served folder g
  std::set<std::string> files;
};

void PrintTo(const GlobCase& c, std::ostream* os) { *os << c.name; }

class GlobPeerTest : public CopyEnginePeerTest,
                     public ::testing::WithParamInterface<GlobCase> {};

// Patterns expand on the server; a backslash makes a wildcard plain.
TEST_P(GlobPeerTest, PatternDownloadsWhatItMatches) {
  const GlobCase& c = GetParam();
  std::string remote = AccountFolder(remote_, "remote");
  std::string g = remote + "/g";
  MakeDir(g);
  uint32_t seed = 1;
  for (const char* name : {"a.txt", "b.txt", "c.dat", "apple", "banana", "cherry", "1a", "22",
                           "3", "a*b", "axb"}) {
    MakeFile(g + "/" + name, 50 + seed, seed);
    seed++;
  }
  for (const char* d : {"/sub", "/sub/x", "/sub/y"}) MakeDir(g + d);
  for (const char* f : {"/sub/x/f", "/sub/y/f", "/sub/y/g"}) MakeFile(g + f, 9, seed++);
  kvtest::GiveToTestUser(g);
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  std::string dest = local_.file("dest");
  MakeDir(dest);
  DriverRun run = peer.Copy({"--download", "--dest", dest, g + "/" + c.pattern});
  ExpectClean(run);
  Tree got = ScanTree(dest);
  EXPECT_EQ(FilesOf(got), c.files) << run.output;
  for (const auto& f : c.files) {
    std::string from = f.find('/') == std::string::npos ? g + "/" + f : g + "/sub/" + f;
    EXPECT_EQ(got[f].what, Sha256OfFile(from)) << f;
  }
}

const GlobCase kGlobs[] = {
    {"star_suffix", "*.txt", {"a.txt", "b.txt"}},
    {"star_in_folder", "sub/*/f", {"x/f", "y/f"}},
    {"alternatives", "(a|b)*", {"a.txt", "b.txt", "apple", "banana", "a*b", "axb"}},
    {"class_and_any", "[0-9]?", {"1a", "22"}},
    {"escaped_star_is_plain", "a\\*b", {"a*b"}},
};

INSTANTIATE_TEST_SUITE_P(Patterns, GlobPeerTest, ::testing::ValuesIn(kGlobs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyEnginePeerTest, APatternWithoutMatchesEndsWithNoMatches) {
  std::string remote = AccountFolder(remote_, "remote");
  MakeFile(remote + "/present.txt", 10, 1);
  kvtest::GiveToTestUser(remote);
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));
  std::string dest = local_.file("dest");
  MakeDir(dest);
  std::string pattern = remote + "/zz*";
  DriverRun run = peer.Copy({"--download", "--dest", dest, pattern});
  EXPECT_EQ(run.status, 1) << run.output;
  std::vector<std::string> errors = run.Lines("ERROR ");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_EQ(errors[0].rfind("10 | No match (pattern ``", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("zz*''"), std::string::npos) << errors[0];
  EXPECT_EQ(run.Lines("DONE "), std::vector<std::string>{"10 | No matches."}) << run.output;
  EXPECT_TRUE(Listing(dest).empty());
}

struct OverwriteCase {
  const char* name;
  std::vector<std::string> answers;  // --overwrite values; none: no callback
  size_t questions;                  // OVERWRITE lines
  bool replaced;                     // f.txt gets the server's bytes
  const char* renamed_to;            // the name that gets them instead
};

void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class OverwritePeerTest : public CopyEnginePeerTest,
                          public ::testing::WithParamInterface<OverwriteCase> {};

// Downloading f.txt onto an existing f.txt (and other.txt beside it).
TEST_P(OverwritePeerTest, AnswersDecideWhatHappensToAnExistingFile) {
  const OverwriteCase& c = GetParam();
  std::string remote = AccountFolder(remote_, "remote");
  MakeFile(remote + "/f.txt", 3000, 7);
  kvtest::GiveToTestUser(remote);
  std::string dest = local_.file("dest");
  MakeDir(dest);
  MakeFile(dest + "/f.txt", 5000, 8, 0640);
  MakeFile(dest + "/other.txt", 10, 9);
  std::string old_f = Sha256OfFile(dest + "/f.txt"), old_other = Sha256OfFile(dest + "/other.txt");
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  std::vector<std::string> args = {"--download", "--dest", dest, remote + "/f.txt"};
  for (const auto& a : c.answers) {
    bool rename = a.rfind("rename:", 0) == 0;
    args.insert(args.end(), {"--overwrite", rename ? "rename:" + dest + "/" + a.substr(7) : a});
  }
  DriverRun run = peer.Copy(args);
  ExpectClean(run);
  EXPECT_EQ(run.Count("OVERWRITE "), c.questions) << run.output;
  std::string server = Sha256OfFile(remote + "/f.txt");
  EXPECT_EQ(Sha256OfFile(dest + "/f.txt"), c.replaced ? server : old_f);
  if (c.replaced) {
    EXPECT_EQ(SizeOf(dest + "/f.txt"), 3000);  // the longer file was cut
  }
  if (c.renamed_to) {
    EXPECT_EQ(Sha256OfFile(dest + "/" + c.renamed_to), server);
  }
  if (!c.renamed_to || std::string(c.renamed_to) != "other.txt") {
    EXPECT_EQ(Sha256OfFile(dest + "/other.txt"), old_other);
  }
  // An existing file keeps its mode.
  struct stat st;
  ASSERT_EQ(stat((dest + "/f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

const OverwriteCase kOverwrites[] = {
    {"no_keeps_the_file", {"no"}, 1, false, nullptr},
    {"yes_replaces_it", {"yes"}, 1, true, nullptr},
    {"rename_to_a_new_name", {"rename:new.txt"}, 1, false, "new.txt"},
    {"rename_onto_an_existing_name_asks_again", {"rename:other.txt", "yes"}, 2, false,
     "other.txt"},
    {"no_callback_overwrites_silently", {}, 0, true, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Answers, OverwritePeerTest, ::testing::ValuesIn(kOverwrites),
                         [](const auto& info) { return std::string(info.param.name); });

// An interrupted download left the first part of the file: run again,
// the destination becomes the whole file.
TEST_F(CopyEnginePeerTest, AnInterruptedDownloadIsCompletedByRunningAgain) {
  std::string remote = AccountFolder(remote_, "remote");
  MakeFile(remote + "/big.bin", 5000000, 3);
  kvtest::GiveToTestUser(remote);
  std::string dest = local_.file("dest");
  MakeDir(dest);
  std::string whole = ReadTextFile(remote + "/big.bin");
  WriteTextFile(dest + "/big.bin", whole.substr(0, 1234567), 0644);
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));
  DriverRun run = peer.Copy({"--download", "--dest", dest, remote + "/big.bin"});
  ExpectClean(run);
  EXPECT_EQ(Sha256OfFile(dest + "/big.bin"), Sha256OfFile(remote + "/big.bin"));
}

// One line "PROGRESS name read written skipped secs finished".
struct Progress {
  std::string name;
  uint64_t read = 0, written = 0, skipped = 0, secs = 0;
  int finished = -1;
};

// The PROGRESS lines of the file `name` (printed alone or at the end of a
// path).
std::vector<Progress> ProgressOf(const DriverRun& run, const std::string& name) {
  std::vector<Progress> out;
  for (const auto& line : run.Lines("PROGRESS ")) {
    Progress p;
    size_t cut = line.size();
    for (int field = 0; field < 5 && cut != std::string::npos; field++)
      cut = line.rfind(' ', cut - 1);
    if (cut == std::string::npos) continue;
    p.name = line.substr(0, cut);
    std::istringstream in(line.substr(cut));
    if (!(in >> p.read >> p.written >> p.skipped >> p.secs >> p.finished)) continue;
    if (p.name == name ||
        (p.name.size() > name.size() && p.name.compare(p.name.size() - name.size() - 1,
                                                       std::string::npos, "/" + name) == 0))
      out.push_back(p);
  }
  return out;
}

// The file's last report (finished 1); finished stays -1 when none came.
Progress FinalProgress(const DriverRun& run, const std::string& name) {
  for (const Progress& p : ProgressOf(run, name))
    if (p.finished == 1) return p;
  return Progress();
}

// The tables that run both ways.
struct Direction {
  const char* name;
  bool upload;
};

void PrintTo(const Direction& c, std::ostream* os) { *os << c.name; }

const Direction kDirections[] = {{"download", false}, {"upload", true}};

class ChecksumPeerTest : public CopyEnginePeerTest,
                         public ::testing::WithParamInterface<Direction> {};

// Our server behind sshd hashes file ranges: with both checksum flags a
// copy onto a file that differs in every block from block 4 on skips
// blocks 0-3 and writes the rest, and an identical file is skipped whole.
TEST_P(ChecksumPeerTest, OnlyBlocksFromTheFirstDifferenceAreWritten) {
  const Direction& c = GetParam();
  const size_t kBlock = 32768, kBlocks = 10;
  std::string remote = AccountFolder(remote_, "remote");
  std::string near = local_.file("near");
  MakeDir(near);
  std::string source = (c.upload ? near : remote) + "/r.bin";
  std::string target = (c.upload ? remote : near) + "/r.bin";
  MakeFile(source, kBlock * kBlocks, 5);
  std::string bytes = ReadTextFile(source);
  for (size_t block = 4; block < kBlocks; block++) bytes[block * kBlock + 17] ^= 0x55;
  WriteTextFile(target, bytes, 0644);
  kvtest::GiveToTestUser(remote);
  CopyPeer peer(kvtest::copy::ToolPath("kv_sftp_server_stdio"));
  ASSERT_TRUE(Up(peer));

  std::vector<std::string> args = {c.upload ? "--upload" : "--download", "--dest",
                                   c.upload ? remote : near, source, "--checksum",
                                   "--incremental"};
  DriverRun first = peer.Copy(args);
  ExpectClean(first);
  EXPECT_EQ(Sha256OfFile(target), Sha256OfFile(source));
  Progress p = FinalProgress(first, "r.bin");
  ASSERT_EQ(p.finished, 1) << first.output;
  EXPECT_EQ(p.skipped, 4 * kBlock) << first.output;
  EXPECT_EQ(p.read, kBlocks * kBlock) << first.output;

  DriverRun second = peer.Copy(args);
  ExpectClean(second);
  EXPECT_EQ(Sha256OfFile(target), Sha256OfFile(source));
  Progress same = FinalProgress(second, "r.bin");
  ASSERT_EQ(same.finished, 1) << second.output;
  EXPECT_EQ(same.skipped, kBlocks * kBlock) << second.output;
}

INSTANTIATE_TEST_SUITE_P(Directions, ChecksumPeerTest,
                         ::testing::ValuesIn(kDirections),
                         [](const auto& info) { return std::string(info.param.name); });

class KilledServerPeerTest : public CopyEnginePeerTest,
                             public ::testing::WithParamInterface<Direction> {};

// The server is killed after the first progress report of the 5 MB file:
// the connection loss is reported for that file (the core's text ends in
// the blank before its empty server message), the run ends once, the
// source is untouched and the destination holds the files before it and
// the part of it that came through.
TEST_P(KilledServerPeerTest, ConnectionLostMidFileEndsTheRunOnce) {
  const bool upload = GetParam().upload;
  std::string remote = AccountFolder(remote_, "remote");
  std::string near = local_.file("near");
  MakeDir(near);
  std::string from = (upload ? near : remote) + "/k";
  std::string into = upload ? remote : near;
  MakeDir(from);
  MakeFile(from + "/a1.txt", 1000, 1);
  MakeFile(from + "/a2.txt", 40000, 2);
  // Large enough that the first progress report, a second in, comes
  // well before its end.
  const size_t big = 20000000;
  MakeFile(from + "/big.bin", big, 3);
  MakeFile(from + "/z.txt", 100, 4);
  kvtest::GiveToTestUser(remote);
  Tree before = ScanTree(from);

  CopyPeer peer("");
  peer.sshd().set_sftp_subsystem(peer.sshd().WritePidWrapper(kvtest::copy::kSftpServer));
  ASSERT_TRUE(Up(peer));
  bool killed = false;
  // Small requests one at a time, so that the big file takes seconds.
  DriverRun run = peer.Copy(
      {upload ? "--upload" : "--download", "--dest", into, from, "--buffers", "1",
       "--buffer-size", "512"},
      120, [&](const std::string& line) {
        if (killed || line.rfind("PROGRESS ", 0) != 0 ||
            line.find("big.bin") == std::string::npos)
          return;
        pid_t pid = static_cast<pid_t>(atoi(ReadTextFile(peer.sshd().sftp_pid_file()).c_str()));
        if (pid > 1) killed = kill(pid, SIGKILL) == 0;
      });
  ASSERT_TRUE(killed) << run.output;
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(AnyLineMatches(run.Lines("ERROR "),
                             R"(5 \| (.*/)?big\.bin \((src|dst)\): connection lost ?)"))
      << run.output;
  EXPECT_FALSE(ProgressOf(run, "big.bin").empty()) << run.output;
  EXPECT_EQ(FinalProgress(run, "big.bin").finished, -1) << run.output;
  EXPECT_EQ(run.Count("DONE "), 1u) << run.output;

  EXPECT_EQ(ScanTree(from), before);
  Tree got = ScanTree(into + "/k");
  EXPECT_EQ(FilesOf(got), (std::set<std::string>{"a1.txt", "a2.txt", "big.bin"})) << run.output;
  EXPECT_EQ(got["a1.txt"].what, before["a1.txt"].what);
  EXPECT_EQ(got["a2.txt"].what, before["a2.txt"].what);
  EXPECT_LT(SizeOf(into + "/k/big.bin"), static_cast<off_t>(big));
}

INSTANTIATE_TEST_SUITE_P(Directions, KilledServerPeerTest,
                         ::testing::ValuesIn(kDirections),
                         [](const auto& info) { return std::string(info.param.name); });

// A location ending in ".." would put its tree beside the destination:
// refused, while the other location is copied and nothing appears next
// to the destination folder.
TEST_F(CopyEnginePeerTest, ALocationLeavingTheDestinationIsRefused) {
  std::string remote = AccountFolder(remote_, "remote");
  std::string h = remote + "/h";
  MakeDir(h);
  MakeDir(h + "/d");
  MakeFile(h + "/d/inside", 10, 1);
  MakeFile(h + "/other", 20, 2);
  kvtest::GiveToTestUser(h);
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  std::string parent = local_.file("parent");
  MakeDir(parent);
  MakeFile(parent + "/sibling", 5, 3);
  std::string dest = parent + "/dest";
  MakeDir(dest);
  std::set<std::string> before = Listing(parent);
  DriverRun run = peer.Copy({"--download", "--dest", dest, h + "/d/..", h + "/other"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(AnyLineMatches(run.Lines("ERROR "),
                             "1 \\| File ``.*'': destination name leaves the destination folder\\."))
      << run.output;
  EXPECT_EQ(Listing(parent), before);
  EXPECT_EQ(FilesOf(ScanTree(dest)), std::set<std::string>{"other"}) << run.output;
}

// Root ignores permission bits: the server side runs as the test account
// through sshd, and the local side runs the driver as that account.
TEST_F(CopyEnginePeerTest, DownloadingAFileTheAccountMayNotReadIsDenied) {
  std::string remote = AccountFolder(remote_, "remote");
  MakeFile(remote + "/secret", 100, 1, 0600);  // root's
  std::string sum = Sha256OfFile(remote + "/secret");
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));
  std::string dest = local_.file("dest");
  MakeDir(dest);
  DriverRun run = peer.Copy({"--download", "--dest", dest, remote + "/secret"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.Lines("ERROR "),
            std::vector<std::string>{
                "7 | open: secret (src): permission denied (server msg: 'Permission denied')"})
      << run.output;
  EXPECT_TRUE(Listing(dest).empty());
  EXPECT_EQ(Sha256OfFile(remote + "/secret"), sum);
}

TEST_F(CopyEnginePeerTest, UploadingIntoAFolderTheAccountMayNotWriteIsDenied) {
  std::string remote = AccountFolder(remote_, "remote");
  std::string ro = remote + "/ro";
  MakeDir(ro, 0555);
  kvtest::GiveToTestUser(ro);
  std::string src = local_.file("src");
  MakeDir(src);
  MakeFile(src + "/u.txt", 100, 1);
  MakeDir(src + "/udir");
  MakeFile(src + "/udir/inner", 10, 2);
  Tree before = ScanTree(src);
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  DriverRun run = peer.Copy({"--upload", "--dest", ro, src + "/u.txt", src + "/udir"});
  EXPECT_EQ(run.status, 1) << run.output;
  std::vector<std::string> errors = run.Lines("ERROR ");
  EXPECT_EQ(errors.size(), 2u) << run.output;
  EXPECT_TRUE(AnyLineMatches(errors, R"(7 \| open: (.*/)?u\.txt \(dst\): permission denied .*)"))
      << AllOf(errors);
  EXPECT_TRUE(AnyLineMatches(errors, R"(7 \| mkdir: (.*/)?udir \(dst\): permission denied .*)"))
      << AllOf(errors);
  EXPECT_TRUE(Listing(ro).empty());
  EXPECT_EQ(ScanTree(src), before);
}

TEST_F(CopyEnginePeerTest, UploadingALocalFileTheAccountMayNotReadIsDenied) {
  std::string src = local_.file("src");
  MakeDir(src);
  MakeFile(src + "/secret", 100, 1, 0600);  // root's; the driver runs as the account
  std::string sum = Sha256OfFile(src + "/secret");
  std::string remote = AccountFolder(remote_, "remote");
  CopyPeer peer;
  peer.RunAsTestUser(true);
  ASSERT_TRUE(Up(peer));
  DriverRun run = peer.Copy({"--upload", "--dest", remote, src + "/secret"});
  EXPECT_EQ(run.status, 1) << run.output;
  std::vector<std::string> errors = run.Lines("ERROR ");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_EQ(errors[0].rfind("7 | open: secret (src): permission denied", 0), 0u) << errors[0];
  EXPECT_TRUE(Listing(remote).empty());
  EXPECT_EQ(Sha256OfFile(src + "/secret"), sum);
}

class FullDiskPeerTest : public CopyEnginePeerTest,
                         public ::testing::WithParamInterface<Direction> {};

// The 5 MB file into a 1 MiB tmpfs: a write that finds no space is a
// failure; the remote sshd's server says only "Failure", our in-process
// server, which writes a download, says why.
TEST_P(FullDiskPeerTest, AFullDiskGivesFailureAndLeavesTheSource) {
  if (!kvtest::CanMountTmpfs()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const bool upload = GetParam().upload;
  std::string remote = AccountFolder(remote_, "remote");
  std::string near = local_.file("near");
  MakeDir(near);
  std::string source = (upload ? near : remote) + "/big.bin";
  MakeFile(source, 5000000, 9);
  kvtest::GiveToTestUser(remote);
  std::string sum = Sha256OfFile(source);
  const passwd* pw = getpwnam(kvtest::TestUser().c_str());
  ASSERT_NE(pw, nullptr);
  std::string disk_dir = (upload ? remote : near) + "/disk";
  kvtest::SmallTmpfs disk(disk_dir, "1m", upload ? pw->pw_uid : 0, upload ? pw->pw_gid : 0);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  CopyPeer peer;
  ASSERT_TRUE(Up(peer));

  DriverRun run = peer.Copy({upload ? "--upload" : "--download", "--dest", disk_dir, source});
  EXPECT_EQ(run.status, 1) << run.output;
  const std::string reason = upload ? "Failure" : "No space left on device";
  EXPECT_TRUE(AnyLineMatches(
      run.Lines("ERROR "),
      R"(8 \| (.*/)?big\.bin \(dst\): undefined error \(server msg: ')" + reason + R"('\))"))
      << run.output;
  EXPECT_EQ(run.Count("DONE "), 1u) << run.output;
  EXPECT_EQ(Sha256OfFile(source), sum);
}

INSTANTIATE_TEST_SUITE_P(Directions, FullDiskPeerTest,
                         ::testing::ValuesIn(kDirections),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

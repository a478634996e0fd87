// The headless copy driver against OpenSSH's sftp-server spoken to over a
// socket pair (no login): its command line, its output lines and its exit
// statuses, with real copies in both directions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/tools/driver_output.h"

namespace {

using kvtest::CommandResult;
using kvtest::ReadTextFile;
using kvdriver::Lines;
using kvtest::RunCommand;
using kvtest::TempDir;
using kvtest::TestSshd;
using kvtest::WriteTextFile;

const char kSftpServer[] = "/usr/lib/openssh/sftp-server";

class CopyDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = kvtest::ProgramFolder() + "/../../tools/kv_copy_driver";
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_copy_driver: " << driver_;
    ASSERT_EQ(access(kSftpServer, X_OK), 0) << "openssh-sftp-server is missing";
  }

  CommandResult Drive(const std::vector<std::string>& options,
                      const std::string& server = kSftpServer) {
    std::vector<std::string> argv = {driver_, "--server-cmd", server, "--timeout", "60"};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunCommand(argv, {}, "", 90);
  }

  std::string Src(const std::string& rel) const { return src_.file(rel); }
  std::string Dst(const std::string& rel) const { return dst_.file(rel); }

  // src/t: a (empty), b (32769 bytes), sub/c.
  void MakeTree() {
    ASSERT_EQ(mkdir(Src("t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Src("t/sub").c_str(), 0755), 0);
    WriteTextFile(Src("t/a"), "", 0644);
    WriteTextFile(Src("t/b"), std::string(32769, 'b'), 0644);
    WriteTextFile(Src("t/sub/c"), "c\n", 0644);
  }

  std::string driver_;
  TempDir src_;
  TempDir dst_;
};

// A tree copied each way is reported file by file, arrives whole and ends
// with DONE 0 and EXIT 0; the side that is the sftp-server is the remote
// one.
TEST_F(CopyDriverTest, TreeCopiesBothWays) {
  MakeTree();
  for (const char* direction : {"--download", "--upload"}) {
    SCOPED_TRACE(direction);
    std::string dest = Dst(std::string(direction + 2));
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    CommandResult r = Drive({direction, "--dest", dest, Src("t")});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> want = {
        "PERFILE " + Src("t/a") + " | " + dest + "/t/a | 0",
        "PERFILE " + Src("t/b") + " | " + dest + "/t/b | 32769",
        "PERFILE " + Src("t/sub/c") + " | " + dest + "/t/sub/c | 2",
    };
    EXPECT_EQ(Lines(r.output, "PERFILE"), want) << r.output;
    EXPECT_EQ(Lines(r.output, "STARTED"), std::vector<std::string>{"STARTED yes"});
    EXPECT_EQ(Lines(r.output, "DONE"), std::vector<std::string>{"DONE 0 | "});
    EXPECT_TRUE(Lines(r.output, "ERROR").empty()) << r.output;
    EXPECT_EQ(Lines(r.output, "PROGRESS b 32769 32769 0 ").size(), 1u) << r.output;
    EXPECT_EQ(Lines(r.output, "EXIT"), std::vector<std::string>{"EXIT 0"});
    EXPECT_TRUE(ReadTextFile(dest + "/t/b") == std::string(32769, 'b'));
    EXPECT_EQ(ReadTextFile(dest + "/t/sub/c"), "c\n");
    struct stat st;
    ASSERT_EQ(stat((dest + "/t/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
  }
}

// Through a real login: the driver lends the client of the connection's
// "sftp" subsystem, as a file-transfer window does.
TEST_F(CopyDriverTest, CopiesThroughALoginToSshd) {
  MakeTree();
  // The test account reads the source and writes the upload's folder.
  for (const std::string& dir : {src_.path(), dst_.path()})
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  TempDir home;
  auto login = [&](const std::string& password, std::vector<std::string> options) {
    std::vector<std::string> argv = {
        driver_,   "--host",     "127.0.0.1", "--port",     std::to_string(sshd.port()),
        "--user",  kvtest::TestUser(),        "--methods",  "password",
        "--password", password,  "--hostkey", "yes",        "--timeout", "60"};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunCommand(argv, {"XDG_CONFIG_HOME=" + home.path(), "HOME=" + home.path()}, "", 90);
  };
  const std::string d = dst_.path();
  CommandResult down = login(kvtest::TestPassword(), {"--download", "--dest", d, Src("t")});
  EXPECT_EQ(down.status, 0) << down.output;
  EXPECT_EQ(Lines(down.output, "PERFILE").size(), 3u) << down.output;
  EXPECT_EQ(Lines(down.output, "DONE"), std::vector<std::string>{"DONE 0 | "}) << down.output;
  EXPECT_TRUE(ReadTextFile(Dst("t/b")) == std::string(32769, 'b'));

  ASSERT_EQ(mkdir(Dst("up").c_str(), 0777), 0);
  ASSERT_EQ(chmod(Dst("up").c_str(), 0777), 0);
  CommandResult up = login(kvtest::TestPassword(), {"--upload", "--dest", Dst("up"), Src("t/b")});
  EXPECT_EQ(up.status, 0) << up.output;
  EXPECT_EQ(Lines(up.output, "PERFILE"),
            std::vector<std::string>{"PERFILE " + Src("t/b") + " | " + Dst("up/b") + " | 32769"})
      << up.output;
  EXPECT_TRUE(ReadTextFile(Dst("up/b")) == std::string(32769, 'b'));

  // A refused login runs nothing: an error, no DONE, exit 1.
  CommandResult refused = login("wrong", {"--download", "--dest", d, Src("t")});
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_EQ(Lines(refused.output, "ERROR"),
            std::vector<std::string>{"ERROR 4 | authentication failed"})
      << refused.output;
  EXPECT_TRUE(Lines(refused.output, "STARTED").empty()) << refused.output;
  EXPECT_TRUE(Lines(refused.output, "DONE").empty()) << refused.output;
}

// The overwrite answers come from the queue, in order; an answer left over
// is "no".
TEST_F(CopyDriverTest, OverwriteAnswersAreTakenInOrder) {
  ASSERT_EQ(mkdir(Src("o").c_str(), 0755), 0);
  for (const char* name : {"p", "q", "r"}) {
    WriteTextFile(Src("o/") + name, std::string("new ") + name);
    WriteTextFile(Dst(name), std::string("old ") + name);
  }
  CommandResult r = Drive({"--download", "--dest", dst_.path(), "--overwrite", "yes", "--overwrite",
                           "rename:" + Dst("q2"), "--", Src("o/*")});
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> want = {
      "OVERWRITE " + Dst("p") + " -> yes",
      "OVERWRITE " + Dst("q") + " -> rename:" + Dst("q2"),
      "OVERWRITE " + Dst("r") + " -> no",
  };
  EXPECT_EQ(Lines(r.output, "OVERWRITE"), want) << r.output;
  EXPECT_EQ(ReadTextFile(Dst("p")), "new p");
  EXPECT_EQ(ReadTextFile(Dst("q")), "old q");
  EXPECT_EQ(ReadTextFile(Dst("q2")), "new q");
  EXPECT_EQ(ReadTextFile(Dst("r")), "old r");
}

// In text mode a side whose server announces no newline (OpenSSH's does
// not) is asked; the answer converts the text files only.
TEST_F(CopyDriverTest, TextModeAsksForTheNewlineTheServerDoesNotAnnounce) {
  ASSERT_EQ(mkdir(Src("n").c_str(), 0755), 0);
  WriteTextFile(Src("n/x.txt"), "a\r\nb\r\n");
  WriteTextFile(Src("n/x.bin"), "a\r\nb\r\n");
  CommandResult r = Drive({"--download", "--dest", dst_.path(), "--text-mode", "6",
                           "--ascii-ext", "txt", "--newline", "windows", Src("n")});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Lines(r.output, "NEWLINE"), std::vector<std::string>{"NEWLINE src -> windows"})
      << r.output;
  EXPECT_EQ(ReadTextFile(Dst("n/x.txt")), "a\nb\n");
  EXPECT_EQ(ReadTextFile(Dst("n/x.bin")), "a\r\nb\r\n");
}

// The buffer, checksum and time options reach the run: small requests
// still copy whole, a server without hashing (OpenSSH's) copies plainly
// over an equal file, and the source's time is kept.
TEST_F(CopyDriverTest, BufferChecksumAndTimeOptions) {
  MakeTree();
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Src("t/b").c_str(), times, 0), 0);
  const std::string d = dst_.path();
  CommandResult first = Drive({"--download", "--dest", d, "--buffers", "3", "--buffer-size",
                               "1000", "--preserve-time", Src("t/b")});
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(Lines(first.output, "PROGRESS b 32769 32769 0 ").size(), 1u) << first.output;
  EXPECT_TRUE(ReadTextFile(Dst("b")) == std::string(32769, 'b'));
  struct stat st;
  ASSERT_EQ(stat(Dst("b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);

  CommandResult again = Drive({"--download", "--dest", d, "--checksum", "--incremental",
                               "--overwrite", "yes", Src("t/b")});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Lines(again.output, "OVERWRITE"),
            std::vector<std::string>{"OVERWRITE " + Dst("b") + " -> yes"});
  EXPECT_TRUE(Lines(again.output, "ERROR").empty()) << again.output;
  EXPECT_TRUE(ReadTextFile(Dst("b")) == std::string(32769, 'b'));
}

// How runs that do not go through end: their control lines (ERROR,
// STARTED, DONE, EXIT) and exit statuses.
TEST_F(CopyDriverTest, ExitStatuses) {
  MakeTree();
  const std::string d = dst_.path();
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string server;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"no match",
       {"--download", "--dest", d, Src("nothing*")},
       kSftpServer,
       1,
       {"ERROR 10 | No match (pattern ``" + Src("nothing*") + "'')", "DONE 10 | No matches.",
        "EXIT 1"}},
      {"missing source",
       {"--upload", "--dest", d, "--location", Src("t"), "--location", Src("gone")},
       kSftpServer,
       1,
       {"ERROR 6 | fcr_parse_raw: gone (src): no such file ", "STARTED yes", "DONE 0 | ",
        "EXIT 1"}},
      {"abort at once",
       {"--download", "--dest", d, "--abort-after-bytes", "0", Src("t")},
       kSftpServer,
       1,
       {"STARTED yes", "EXIT 1"}},
      {"no destination", {"--download", Src("t")}, kSftpServer, 2, {"EXIT 2"}},
      {"no direction", {"--dest", d, Src("t")}, kSftpServer, 2, {"EXIT 2"}},
      {"no location", {"--download", "--dest", d}, kSftpServer, 2, {"EXIT 2"}},
      {"bad number", {"--download", "--dest", d, "--buffers", "x", Src("t")}, kSftpServer, 2,
       {"EXIT 2"}},
      {"bad answer", {"--download", "--dest", d, "--overwrite", "maybe", Src("t")}, kSftpServer,
       2, {"EXIT 2"}},
      // A server that never answers.
      {"time-out", {"--download", "--dest", d, "--timeout", "1", Src("t")}, "/usr/bin/tail", 3,
       {"EXIT 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult r = Drive(c.options, c.server);
    EXPECT_EQ(r.status, c.status) << r.output;
    std::vector<std::string> seen;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
      std::string kind = line.substr(0, line.find(' '));
      if (kind == "ERROR" || kind == "STARTED" || kind == "DONE" || kind == "EXIT")
        seen.push_back(line);
    }
    // Each line as expected, or beginning so (a server's own message may
    // follow).
    ASSERT_EQ(seen.size(), c.lines.size()) << r.output;
    for (size_t i = 0; i < seen.size(); i++)
      EXPECT_EQ(seen[i].substr(0, c.lines[i].size()), c.lines[i]) << r.output;
  }
}

}  // namespace

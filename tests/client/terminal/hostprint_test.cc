// The host's printer data without a window: the print command's words,
// the private collecting file, the raw job through a real command, and the
// copy into the user's file (new, replaced, a symbolic link, a folder that
// cannot take it).
#include "client/terminal/hostprint.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fdio.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
  return bytes;
}

// A descriptor on a file holding `bytes`, positioned at its start.
platform::UniqueFd DataFile(const TempDir& dir, const std::string& bytes) {
  static int serial = 0;
  std::string name = dir.file("data" + std::to_string(++serial));
  WriteTextFile(name, bytes);
  return platform::UniqueFd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
}

struct ArgvCase {
  const char* what;
  std::string line, printer;
  bool ok;
  std::vector<std::string> argv;
};

TEST(RawPrintCommand, WordsAndPlaceholders) {
  const std::string t = kRawPrintJobTitle;
  const ArgvCase cases[] = {
      {"the default command",
       "lp -d {printer} -o raw -t {title}",
       "capq",
       true,
       {"lp", "-d", "capq", "-o", "raw", "-t", t}},
      {"a printer name with blanks and quotes stays one word",
       "lp -d {printer} -t {title}",
       "my 'odd' \"printer\"",
       true,
       {"lp", "-d", "my 'odd' \"printer\"", "-t", t}},
      {"placeholders inside a word",
       "lpr -P{printer} -T=\"[{title}]\"",
       "q1",
       true,
       {"lpr", "-Pq1", "-T=[" + t + "]"}},
      {"a replaced name is not read again", "x {printer}", "{title}", true, {"x", "{title}"}},
      {"quoted words keep their blanks",
       "'/opt/my lp' \"-d\" {printer}",
       "p",
       true,
       {"/opt/my lp", "-d", "p"}},
      {"an empty printer name is an empty word", "lp -d {printer}", "", true, {"lp", "-d", ""}},
      {"an empty line", "   ", "p", false, {}},
      {"an unclosed quote", "lp -d '{printer}", "p", false, {}},
  };
  for (const ArgvCase& c : cases) {
    std::vector<std::string> argv = {"left over"};
    EXPECT_EQ(BuildRawPrintArgv(c.line, c.printer, t, &argv), c.ok) << c.what;
    EXPECT_EQ(argv, c.argv) << c.what;
  }
}

TEST(HostPrintFile, IsPrivateNamedKvhAndNotInherited) {
  TempDir dir;
  mode_t old_mask = umask(0);  // the mode must not depend on the umask
  std::string name;
  platform::UniqueFd fd(OpenHostPrintFile(dir.path(), &name));
  umask(old_mask);
  ASSERT_TRUE(fd.valid()) << strerror(errno);
  EXPECT_EQ(name.compare(0, dir.path().size() + 4, dir.path() + "/kvh"), 0) << name;
  struct stat st;
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
  // Read and write: the collected bytes are read back for the job.
  ASSERT_EQ(write(fd.get(), "ab", 2), 2);
  ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
  char back[2];
  ASSERT_EQ(read(fd.get(), back, 2), 2);
  // A second file is another file.
  std::string second;
  platform::UniqueFd fd2(OpenHostPrintFile(dir.path(), &second));
  ASSERT_TRUE(fd2.valid());
  EXPECT_NE(second, name);

  std::string none = "stale";
  EXPECT_EQ(OpenHostPrintFile(dir.file("missing"), &none), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(none, "");
}

TEST(RawPrintJob, TheCommandGetsEveryByteOnItsInput) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 40; i++) data += AllByteValues();  // many blocks, one short at the end
  data += "tail";
  platform::UniqueFd fd = DataFile(dir, data);
  std::string errors;
  EXPECT_EQ(SendRawPrintJob({"/bin/sh", "-c", "cat > \"$0\"", dir.file("got")}, fd.get(), &errors),
            RawPrintResult::kPrinted)
      << errors;
  EXPECT_EQ(ReadTextFile(dir.file("got")), data);
  // Nothing collected: an empty input, still a job.
  platform::UniqueFd empty = DataFile(dir, "");
  EXPECT_EQ(
      SendRawPrintJob({"/bin/sh", "-c", "cat > \"$0\"", dir.file("none")}, empty.get(), &errors),
      RawPrintResult::kPrinted);
  EXPECT_EQ(ReadTextFile(dir.file("none")), "");
}

TEST(RawPrintJob, FailuresOfTheCommandAreReportedWithItsErrorOutput) {
  TempDir dir;
  platform::UniqueFd fd = DataFile(dir, AllByteValues());
  std::string errors;
  EXPECT_EQ(SendRawPrintJob({dir.file("no-such-lp"), "-d", "x"}, fd.get(), &errors),
            RawPrintResult::kNotStarted);

  // Refused after reading everything: the exit status says so.
  ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(
      SendRawPrintJob({"/bin/sh", "-c", "cat >/dev/null; echo 'lp: no such printer' >&2; exit 1"},
                      fd.get(), &errors),
      RawPrintResult::kWriteFailed);
  EXPECT_EQ(errors, "lp: no such printer\n");

  // Gone before reading: the write fails (and SIGPIPE does not end us).
  std::string lots(4 << 20, 'p');
  platform::UniqueFd big = DataFile(dir, lots);
  EXPECT_EQ(SendRawPrintJob({"/bin/sh", "-c", "echo refused >&2; exit 0"}, big.get(), &errors),
            RawPrintResult::kWriteFailed);
  EXPECT_EQ(errors, "refused\n");

  // Hanging without reading: given up after the stall time, killed.
  ASSERT_EQ(lseek(big.get(), 0, SEEK_SET), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendRawPrintJob({"sleep", "30"}, big.get(), &errors, 300),
            RawPrintResult::kWriteFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(PrintToFile, NewFilesOnlyAndNoLinkFollowed) {
  TempDir dir;
  EXPECT_EQ(CreateNewOutputFile(dir.file("new.prn")), 0);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("new.prn").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);

  WriteTextFile(dir.file("old.prn"), "keep");
  EXPECT_EQ(CreateNewOutputFile(dir.file("old.prn")), EEXIST);
  EXPECT_EQ(ReadTextFile(dir.file("old.prn")), "keep");

  // A dangling link is a name that exists: nothing is made at its target.
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link.prn").c_str()), 0);
  EXPECT_EQ(CreateNewOutputFile(dir.file("link.prn")), EEXIST);
  EXPECT_NE(access(dir.file("target").c_str(), F_OK), 0);

  EXPECT_EQ(CreateNewOutputFile(dir.file("missing/x.prn")), ENOENT);
}

TEST(PrintToFile, TheCopyReplacesTheNameAtOnce) {
  TempDir dir;
  const std::string data = AllByteValues() + "\x0c" + AllByteValues();
  platform::UniqueFd fd = DataFile(dir, data);
  // The read position does not matter: the whole file is copied.
  ASSERT_EQ(lseek(fd.get(), 17, SEEK_SET), 17);
  mode_t mask = umask(022);

  EXPECT_EQ(CopyToFileReplacing(fd.get(), dir.file("new.prn")), 0);
  EXPECT_EQ(ReadTextFile(dir.file("new.prn")), data);
  struct stat st;
  ASSERT_EQ(stat(dir.file("new.prn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  WriteTextFile(dir.file("old.prn"), "an older and longer file than the data");
  EXPECT_EQ(CopyToFileReplacing(fd.get(), dir.file("old.prn")), 0);
  EXPECT_EQ(ReadTextFile(dir.file("old.prn")), data);

  // A link at the name is replaced by the file; what it pointed to stays.
  WriteTextFile(dir.file("precious"), "do not touch");
  ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file("link.prn").c_str()), 0);
  EXPECT_EQ(CopyToFileReplacing(fd.get(), dir.file("link.prn")), 0);
  ASSERT_EQ(lstat(dir.file("link.prn").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadTextFile(dir.file("link.prn")), data);
  EXPECT_EQ(ReadTextFile(dir.file("precious")), "do not touch");
  umask(mask);

  // A folder that cannot take the file: an error, and no temporary left.
  WriteTextFile(dir.file("plain"), "a file, not a folder");
  EXPECT_EQ(CopyToFileReplacing(fd.get(), dir.file("plain/x.prn")), ENOTDIR);
  // A name that is a folder: the temporary is not left beside it.
  ASSERT_EQ(mkdir(dir.file("folder.prn").c_str(), 0700), 0);
  EXPECT_NE(CopyToFileReplacing(fd.get(), dir.file("folder.prn")), 0);
  std::string listing = kvtest::RunCommand({"ls", "-A", dir.path()}).output;
  EXPECT_EQ(listing.find(".kvh"), std::string::npos) << listing;
}

}  // namespace

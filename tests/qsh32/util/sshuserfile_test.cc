// User files: modes of created files and directories whatever the umask,
// descriptors closed on exec, whole reads and writes, and line reading with
// its length limit.
#include "qsh32/util/sshuserfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Real files in a temporary directory are opened, read, written and created through the user-file
// functions, and the outcome is checked from outside: by stat for modes, by /proc/self/fd for
// descriptor flags, by reading the file again for content. ModeOf supplies the permission bits, or
// -1 when stat fails, which equals no real mode. The umask belongs to the whole process, so a
// scoped object changes it and puts it back before the next case.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets the umask for the life of the object.
class Umask {
 public:
  // umask() sets the new mask and returns the previous one, so a single call both changes and
  // saves it.
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  // Runs on an early return from a failed ASSERT too, so later tests do not inherit the mask.
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

struct ModeCase {
  const char* name;
  mode_t umask;
  int existing_mode;  // -1: the file does not exist yet
  int flags;
  mode_t mode;
  int expected_mode;
};

// A plain open with 0644 under umask 077 would create a 0600 file; the expected 0644 shows that
// the mode is applied in full. The last row asks for 0600 on a file that has 0644 and expects
// 0644, since the mode counts only at creation.
TEST(UserFileTest, CreatedFilesGetExactlyTheModeAndExistingOnesKeepTheirs) {
  const ModeCase cases[] = {
      {"new private file under a loose umask", 0, -1, O_WRONLY | O_CREAT | O_TRUNC, 0600, 0600},
      {"new readable file under a strict umask", 077, -1, O_WRONLY | O_CREAT, 0644, 0644},
      {"exclusive create", 022, -1, O_WRONLY | O_CREAT | O_EXCL, 0640, 0640},
      {"existing file is only truncated", 022, 0644, O_WRONLY | O_CREAT | O_TRUNC, 0600, 0644},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, so "f" exists only where the row asks for it.
    TempDir dir;
    std::string path = dir.file("f");
    if (c.existing_mode >= 0) WriteTextFile(path, "old", c.existing_mode);
    Umask mask(c.umask);
    SshUserFile f = ssh_userfile_open(path.c_str(), c.flags, c.mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ssh_userfile_write(f, "new", 3), 3);
    EXPECT_EQ(ssh_userfile_close(f), 0);
    EXPECT_EQ(ModeOf(path), c.expected_mode);
    EXPECT_EQ(ReadTextFile(path), "new");
  }
}

TEST(UserFileTest, OpenFailuresGiveNull) {
  TempDir dir;
  WriteTextFile(dir.file("there"), "x");
  EXPECT_EQ(ssh_userfile_open(dir.file("missing").c_str(), O_RDONLY, 0), nullptr);
  EXPECT_EQ(ssh_userfile_open(dir.file("there").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600),
            nullptr);
  // O_CREAT creates the file itself, not the directories leading to it.
  EXPECT_EQ(ssh_userfile_open(dir.file("no/such/dir").c_str(), O_WRONLY | O_CREAT, 0600),
            nullptr);
}

TEST(UserFileTest, DescriptorsAreClosedOnExec) {
  TempDir dir;
  std::string path = dir.file("f");
  SshUserFile f = ssh_userfile_open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_NE(f, nullptr);
  int found = -1;
  DIR* d = opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  // The handle does not show its descriptor number, so it is looked up: the entry whose link leads
  // to the path is the one.
  while (dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink() adds no terminating null, so the string below is built from the returned length.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, n) == path) found = atoi(e->d_name);
  }
  closedir(d);
  ASSERT_GE(found, 0);
  EXPECT_NE(fcntl(found, F_GETFD) & FD_CLOEXEC, 0);
  ssh_userfile_close(f);
}

// Of 10000 bytes the first read takes 9000 and the second, asking for 3000, gets the 1000 left;
// the last byte of the file lands at index 999. At the end of the file a read returns 0, not an
// error.
TEST(UserFileTest, ReadGivesWholeSizeThenShortAtTheEnd) {
  TempDir dir;
  std::string data(10000, 'k');
  data[9999] = 'z';
  WriteTextFile(dir.file("big"), data);
  SshUserFile f = ssh_userfile_open(dir.file("big").c_str(), O_RDONLY, 0755);
  ASSERT_NE(f, nullptr);
  std::vector<char> buf(12000);
  EXPECT_EQ(ssh_userfile_read(f, buf.data(), 9000), 9000);
  EXPECT_EQ(ssh_userfile_read(f, buf.data(), 3000), 1000);
  EXPECT_EQ(buf[999], 'z');
  EXPECT_EQ(ssh_userfile_read(f, buf.data(), 10), 0);
  ssh_userfile_close(f);
}

// Reading a line may fetch more of the file than the line itself, yet the write must go to offset
// 4, right after "one\n". It replaces "two", and the next read continues behind it with the 7
// bytes "\nthree\n".
TEST(UserFileTest, WriteAfterLineReadingContinuesWhereTheReaderStands) {
  TempDir dir;
  WriteTextFile(dir.file("f"), "one\ntwo\nthree\n");
  SshUserFile f = ssh_userfile_open(dir.file("f").c_str(), O_RDWR, 0);
  ASSERT_NE(f, nullptr);
  char line[64];
  ASSERT_NE(ssh_userfile_gets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "one\n");
  EXPECT_EQ(ssh_userfile_write(f, "TWO", 3), 3);
  // Zeroed and read one byte short of its size, so the text stays terminated for the comparison.
  char rest[16] = {};
  EXPECT_EQ(ssh_userfile_read(f, rest, sizeof rest - 1), 7);
  EXPECT_STREQ(rest, "\nthree\n");
  ssh_userfile_close(f);
  EXPECT_EQ(ReadTextFile(dir.file("f")), "one\nTWO\nthree\n");
}

struct LinesCase {
  const char* name;
  std::string content;
  // Buffer size including the terminating null: size 4 gives at most three characters, "abc" out
  // of "abcdef".
  int size;
  std::vector<std::string> lines;
};

// A line yields at most 4095 characters, even with a buffer of 8192. What does not fit is dropped
// up to and including the line end, so a line of exactly 4095 comes back without its newline and
// the next call returns "next\n", not a lone line end.
TEST(UserFileTest, LinesAreReadUpToTheLimitAndLongLinesCut) {
  const std::string x4095(4095, 'x'), x5000(5000, 'x');
  const LinesCase cases[] = {
      {"lines keep their line ends", "a\nb\n", 4096, {"a\n", "b\n"}},
      {"last line without line end", "a\n\nb", 4096, {"a\n", "\n", "b"}},
      {"empty file", "", 4096, {}},
      {"line of exactly the limit", x4095 + "\nnext\n", 4096, {x4095, "next\n"}},
      {"longer line is cut and its rest skipped", x5000 + "\nnext\n", 4096, {x4095, "next\n"}},
      {"limit holds with a larger buffer", x5000 + "\nnext", 8192, {x4095, "next"}},
      {"small buffer", "abcdef\nz\n", 4, {"abc", "z\n"}},
      {"long last line without line end", x5000, 4096, {x4095}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteTextFile(dir.file("f"), c.content);
    SshUserFile f = ssh_userfile_open(dir.file("f").c_str(), O_RDONLY, 0);
    ASSERT_NE(f, nullptr);
    std::vector<char> buf(c.size);
    std::vector<std::string> got;
    while (ssh_userfile_gets(buf.data(), c.size, f)) got.push_back(buf.data());
    EXPECT_EQ(got, c.lines);
    ssh_userfile_close(f);
  }
}

TEST(UserFileTest, StatAndMkdir) {
  TempDir dir;
  std::string sub = dir.file("sub");
  struct stat st;
  EXPECT_FALSE(ssh_userfile_stat(sub.c_str(), &st));
  {
    // The two masks are the extremes: 0 would let extra bits through and 077 would strip 0755 down
    // to 0700, and the directory must have the requested mode in both cases.
    Umask mask(0);
    EXPECT_TRUE(ssh_userfile_mkdir(sub.c_str(), 0700));
  }
  EXPECT_EQ(ModeOf(sub), 0700);
  {
    Umask mask(077);
    EXPECT_TRUE(ssh_userfile_mkdir(dir.file("open").c_str(), 0755));
  }
  EXPECT_EQ(ModeOf(dir.file("open")), 0755);
  ASSERT_TRUE(ssh_userfile_stat(sub.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A null result buffer is allowed, which makes the call a plain test for existence.
  EXPECT_TRUE(ssh_userfile_stat(sub.c_str(), nullptr));
  EXPECT_FALSE(ssh_userfile_mkdir(sub.c_str(), 0700)) << "exists already";
  // Just the last directory of the path is created, so a missing parent is a failure.
  EXPECT_FALSE(ssh_userfile_mkdir(dir.file("a/b").c_str(), 0700)) << "parent missing";
}

}  // namespace

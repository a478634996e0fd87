// The shared helpers of the file-transfer panes: the number texts and the
// local copy and delete on scratch trees with links.
#include "client/filetransfer/filehelpers.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/small_tmpfs.h"

namespace {

using kvtest::filecopy::LocalTree;

// Checks the text formatters against tables of input and expected output, and the local file
// helpers by running them on real files in a scratch tree. Delete and copy report through their
// return value, 0 or an errno, so the tests look at both that value and what is left on disk. The
// copy tests share a fixture with a source tree, an empty target folder and recorded message
// boxes, whose preset answer stands in for the user's reply to a replace question.
TEST(FileHelpersFormat, CountsHaveAtMostThreeGroups) {
  // Only the last six digits are split off in threes and the rest stays in one piece: 1234567890
  // gives 890, then 567, then 1234 in front.
  const struct {
    uint64_t count;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {999, "999"},
      {1000, "1,000"},
      {1001, "1,001"},
      {1234, "1,234"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {1000000000, "1000,000,000"},
      {1234567890, "1234,567,890"},
      {UINT64_MAX, "18446744073709,551,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatNumberThousands(c.count)) << c.count;
}

TEST(FileHelpersFormat, SizesUseDecimalUnitsUpToMegabytes) {
  // The unit is chosen before rounding: 999999 is below a million, so it is shown as 999.999 KB
  // rounded to 1000.0 KB. Megabytes are the largest unit, so 5000000000 becomes 5000.0 MB. Zero
  // has its own wording.
  const struct {
    uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0 Bytes"},
      {1, "1 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1500, "1.5 KB"},
      {999949, "999.9 KB"},
      {999999, "1000.0 KB"},
      {1000000, "1.0 MB"},
      {5000000000ull, "5000.0 MB"},
      {1000000000000ull, "1000000.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatByteSize(c.size)) << c.size;
}

TEST(FileHelpersFormat, ExtensionIsTheLastComponentsSuffixLowerCased) {
  // A dot counts only inside the last path component and not as its first character, so the dot in
  // /x.d/readme and the one that starts .profile give no extension.
  const struct {
    const char* name;
    const char* extension;
  } cases[] = {
      {"a.TXT", "txt"},      {"archive.tar.gz", "gz"}, {"/x.d/readme", ""},
      {".profile", ""},      {"dir/.hidden.Conf", "conf"}, {"noext", ""},
      {"trailing.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.extension, FileNameExtension(c.name)) << c.name;
}

TEST(FileHelpersLocal, DirectoryAndModifiedTimeFollowLinks) {
  LocalTree t;
  t.Dir("d");
  t.File("f", "x");
  t.Link("to-d", "d");
  t.Link("dangling", "nowhere");
  EXPECT_TRUE(IsLocalDirectory(t.path("d")));
  EXPECT_TRUE(IsLocalDirectory(t.path("to-d")));
  EXPECT_FALSE(IsLocalDirectory(t.path("f")));
  EXPECT_FALSE(IsLocalDirectory(t.path("dangling")));
  EXPECT_FALSE(IsLocalDirectory(t.path("absent")));

  // utimensat takes the access time first and the modified time second. The two differ, so reading
  // the wrong one would show.
  struct timespec set[2] = {{1000, 0}, {1600000000, 123456789}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, t.path("f").c_str(), set, 0));
  struct timespec got = {0, 0};
  ASSERT_TRUE(GetFileModifiedTime(t.path("f"), &got));
  EXPECT_EQ(1600000000, got.tv_sec);
  EXPECT_EQ(123456789, got.tv_nsec);
  // On failure the output must keep what the caller put there, hence the recognisable 7.
  struct timespec untouched = {7, 7};
  EXPECT_FALSE(GetFileModifiedTime(t.path("dangling"), &untouched));
  EXPECT_EQ(7, untouched.tv_sec);
}

TEST(FileHelpersLocal, DeleteRemovesTheWholeFolderAndNeverFollowsLinks) {
  LocalTree t;
  t.Dir("keep");
  t.File("keep/precious", "p");
  t.Dir("gone");
  t.Dir("gone/sub");
  t.File("gone/sub/f", "f");
  // The link targets are absolute paths, so they lead to the kept folder from wherever they are
  // followed.
  t.Link("gone/link-to-keep", t.path("keep"));
  t.Link("gone/link-to-file", t.path("keep/precious"));
  EXPECT_EQ(0, ShellDeleteFile(nullptr, t.path("gone")));
  EXPECT_FALSE(t.Exists("gone"));
  EXPECT_EQ("p", t.Read("keep/precious"));

  // Here the link is itself the argument: the link goes and the folder it points to stays.
  t.Link("alone", t.path("keep"));
  EXPECT_EQ(0, ShellDeleteFile(nullptr, t.path("alone")));
  EXPECT_FALSE(t.Exists("alone"));
  EXPECT_TRUE(t.Exists("keep/precious"));
  EXPECT_EQ(ENOENT, ShellDeleteFile(nullptr, t.path("absent")));
}

TEST(FileHelpersLocal, DeleteGivesTheErrnoOfAFolderItCannotEmpty) {
  // A read-only file system stops root too; without root, a folder without
  // write permission does.
  LocalTree t;
  // Declared after the tree, so it is destroyed before the tree that holds its mount point.
  std::unique_ptr<kvtest::SmallTmpfs> disk;
  std::string folder = t.path("locked");
  int expected = EACCES;
  if (kvtest::CanMountTmpfs()) {
    disk = std::make_unique<kvtest::SmallTmpfs>(t.path("disk"));
    ASSERT_TRUE(disk->mounted()) << disk->error();
    folder = t.path("disk/locked");
    expected = EROFS;
  }
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  std::ofstream(folder + "/f") << "f";
  // The file has to be written first, since neither the read-only mount nor mode 0500 would let an
  // ordinary user create it afterwards. Mode 0500 still allows listing the folder, so the failure
  // comes from removing its entry.
  if (disk)
    ASSERT_EQ(0, mount(nullptr, disk->folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr))
        << strerror(errno);
  else
    ASSERT_EQ(0, chmod(folder.c_str(), 0500));
  EXPECT_EQ(expected, ShellDeleteFile(nullptr, folder));
  // Gives write permission back so that the scratch tree can be removed. On the read-only mount
  // this call fails, and its result is not needed.
  chmod(folder.c_str(), 0700);
  struct stat info;
  EXPECT_EQ(0, lstat((folder + "/f").c_str(), &info)) << "the contents stay";
}

class FileHelpersCopy : public ::testing::Test {
 protected:
  // One link resolves inside the copied tree and one points nowhere. A copy that followed links
  // would turn the first into a file and fail on the second.
  void SetUp() override {
    t.Dir("src");
    t.Dir("src/sub");
    t.File("src/sub/data", "0123456789", 0640);
    t.File("src/top", "top");
    t.Link("src/rel-link", "sub/data");
    t.Link("src/dangling", "../nowhere");
    t.Dir("in");
  }
  // The text a link holds, or an empty string when the path is not a link or is missing. readlink
  // adds no terminating zero, so the string is built from the returned length.
  static std::string LinkText(const std::string& path) {
    char buffer[256];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? "" : std::string(buffer, n);
  }
  LocalTree t;
  kvtest::RecordingMessageBoxes boxes;
};

TEST_F(FileHelpersCopy, AFolderArrivesWholeWithLinksAsLinks) {
  EXPECT_EQ(0, ShellCopyIntoFolder(nullptr, t.path("src"), t.path("in")));
  EXPECT_EQ("0123456789", t.Read("in/src/sub/data"));
  EXPECT_EQ("top", t.Read("in/src/top"));
  EXPECT_EQ("sub/data", LinkText(t.path("in/src/rel-link")));
  EXPECT_EQ("../nowhere", LinkText(t.path("in/src/dangling")));
  struct stat info;
  ASSERT_EQ(0, stat(t.path("in/src/sub/data").c_str(), &info));
  // The mask drops the file type bits and leaves the permissions to compare.
  EXPECT_EQ(0640u, info.st_mode & 07777);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FileHelpersCopy, ASourceWithATrailingSlashKeepsItsName) {
  // The text after the last slash is empty here, yet the copy must still be named sub.
  EXPECT_EQ(0, ShellCopyIntoFolder(nullptr, t.path("src/sub") + "/", t.path("in")));
  EXPECT_EQ("0123456789", t.Read("in/sub/data"));
}

TEST_F(FileHelpersCopy, AnExistingFileIsReplacedOnlyAfterYes) {
  t.File("in/top", "old");
  // Answering No skips the file and still returns 0: a refusal by the user is not an error.
  boxes.answer = IDNO;
  EXPECT_EQ(0, ShellCopyIntoFolder(nullptr, t.path("src/top"), t.path("in")));
  EXPECT_EQ("old", t.Read("in/top"));
  ASSERT_EQ(1u, boxes.shown.size());
  const MessageBoxRequest& asked = boxes.shown[0].request;
  EXPECT_NE(std::string::npos, asked.text.find("\"top\" already exists")) << asked.text;
  // The second button is the default, so pressing Enter without reading keeps the old file.
  EXPECT_EQ(static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), asked.style);

  boxes.answer = IDYES;
  EXPECT_EQ(0, ShellCopyIntoFolder(nullptr, t.path("src/top"), t.path("in")));
  EXPECT_EQ("top", t.Read("in/top"));
  EXPECT_EQ(2u, boxes.shown.size());
}

TEST_F(FileHelpersCopy, AFolderOntoAFolderMergesAndAsksPerExistingEntry) {
  t.Dir("in/src");
  t.File("in/src/top", "old");
  t.File("in/src/mine", "mine");
  boxes.answer = IDNO;
  EXPECT_EQ(0, ShellCopyIntoFolder(nullptr, t.path("src"), t.path("in")));
  EXPECT_EQ("old", t.Read("in/src/top"));
  EXPECT_EQ("mine", t.Read("in/src/mine"));
  EXPECT_EQ("0123456789", t.Read("in/src/sub/data"));
  // Merging the two src folders asks nothing. Only top exists on both sides, which makes one
  // question.
  EXPECT_EQ(1u, boxes.shown.size());
}

TEST_F(FileHelpersCopy, ALinkInTheWayIsReplacedNotWrittenThrough) {
  t.File("victim", "safe");
  t.Link("in/top", t.path("victim"));
  // Even with Yes, opening the target for writing would follow the link and overwrite victim. The
  // link itself has to be replaced by a new file.
  boxes.answer = IDYES;
  EXPECT_EQ(0, ShellCopyIntoFolder(nullptr, t.path("src/top"), t.path("in")));
  EXPECT_EQ("safe", t.Read("victim"));
  EXPECT_EQ("top", t.Read("in/top"));
  // Reading in/top follows links, so the text alone does not prove the point. An empty link text
  // shows that a regular file is there now.
  EXPECT_EQ("", LinkText(t.path("in/top")));
}

TEST_F(FileHelpersCopy, CopiesOntoThemselvesAreRefused) {
  // A folder into itself would never end; a file onto itself would be
  // deleted by the replace.
  EXPECT_EQ(EINVAL, ShellCopyIntoFolder(nullptr, t.path("src"), t.path("src/sub")));
  // Copying src into src would create src/src, which is inside the source as well.
  EXPECT_EQ(EINVAL, ShellCopyIntoFolder(nullptr, t.path("src"), t.path("src")));
  // Yes is preset so that a replace would go ahead if it were offered. The empty list of boxes
  // shows that the refusal comes before any question.
  boxes.answer = IDYES;
  EXPECT_EQ(EINVAL, ShellCopyIntoFolder(nullptr, t.path("src/top"), t.path("src")));
  EXPECT_EQ("top", t.Read("src/top"));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FileHelpersCopy, FailuresGiveTheirErrno) {
  EXPECT_EQ(ENOENT, ShellCopyIntoFolder(nullptr, t.path("absent"), t.path("in")));
  EXPECT_EQ(ENOTDIR, ShellCopyIntoFolder(nullptr, t.path("src/top"), t.path("src/top")));
}

TEST_F(FileHelpersCopy, AFullDiskGivesENOSPCAndLeavesNoPartFile) {
  if (!kvtest::CanMountTmpfs()) GTEST_SKIP() << "mounting a tmpfs needs root";
  kvtest::SmallTmpfs disk(t.path("disk"), "256k");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  // 1 << 20 is 1048576 bytes, four times the 256k disk, so the write fails part way and the
  // started target has to be removed.
  t.SizedFile("big", 1 << 20);
  EXPECT_EQ(ENOSPC, ShellCopyIntoFolder(nullptr, t.path("big"), t.path("disk")));
  EXPECT_FALSE(t.Exists("disk/big"));
}

}  // namespace

// One key file copied into place: the errno → cause map of the error
// boxes; a new target gets the item's mode whatever the source's; an
// existing target is asked about (Yes replaces, No and Cancel keep it);
// an unreadable source and an unwritable target are reported with their
// causes; a failed write leaves the old target byte for byte with its
// mode and no temporary file beside it.
#include "client/keys/keyfilecopy.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "tests/client/keys/key_ui_recorder.h"
#include "tests/client/keys/user_keys_suite.h"
#include "tests/fixtures/small_tmpfs.h"

namespace {

// Several errors share a cause, such as EACCES, EPERM and EROFS under 5, and errors without a
// closer match, 0 included, give 1. The number appears in brackets in the error boxes, so the
// tests below depend on this table.
TEST(FileExceptionCause, MapsErrnoToTheFrameworksCauses) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},  {ENFILE, 4},
      {EACCES, 5}, {EPERM, 5},   {EROFS, 5},        {ENOSPC, 13}, {EDQUOT, 13},
      {EIO, 1},    {EINVAL, 1},  {EISDIR, 1},       {EFBIG, 1},   {0, 1},
  };
  for (const auto& [err, cause] : cases) EXPECT_EQ(cause, FileExceptionCause(err)) << err;
}

// Sources and targets live in separate folders, so a listing of "to" shows exactly what a copy
// left there, a stray temporary file included.
class KeyFileCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(dir_.file("from").c_str(), 0700);
    mkdir(dir_.file("to").c_str(), 0700);
    // Mode 0755 is none of the modes the tests ask for, so a mode taken over from the source would
    // show.
    kvtest::WriteTextFile(From("key"), kSource, 0755);
  }
  // The hook is set outside the fixture and would stay in force for later tests. TearDown runs
  // even when an ASSERT has ended the test early.
  void TearDown() override { platform::SetAtomicWriteHookForTesting(nullptr); }

  std::string From(const std::string& name) const { return dir_.file("from/" + name); }
  std::string To(const std::string& name) const { return dir_.file("to/" + name); }

  // The CR LF at the end would reveal a copy that converts line ends.
  static constexpr const char* kSource = "source bytes\r\n";
  kvtest::TempDir dir_;
  kvtest::RecordingKeyUi ui_;
};

TEST_F(KeyFileCopy, ANewTargetGetsTheBytesAndTheItemsModeWhateverTheSources) {
  for (mode_t mode : {0600, 0644}) {
    // Each mode gets a target name of its own, so neither copy meets an existing file and no
    // question comes up.
    std::string target = To(mode == 0600 ? "key" : "key.pub");
    EXPECT_EQ(KeyCopyResult::kCopied, CopyOneKeyFile({From("key"), target, mode}, ui_));
    EXPECT_EQ(kvtest::ReadTextFile(From("key")), kvtest::ReadTextFile(target));
    EXPECT_EQ(static_cast<int>(mode), kvtest::FileMode(target));
  }
  EXPECT_TRUE(ui_.shown.empty());
  EXPECT_EQ((std::set<std::string>{"key", "key.pub"}), kvtest::FolderNames(dir_.file("to")));
}

TEST_F(KeyFileCopy, AnExistingTargetIsAskedAboutAndOnlyYesReplacesIt) {
  struct Case {
    int answer;
    KeyCopyResult result;
    bool replaced;
  };
  const Case cases[] = {
      {IDYES, KeyCopyResult::kCopied, true},
      {IDNO, KeyCopyResult::kSkipped, false},
      {IDCANCEL, KeyCopyResult::kCancelled, false},
  };
  for (const Case& c : cases) {
    // The old target is readable by all; a replaced one gets the item's mode.
    kvtest::WriteTextFile(To("key"), "old target", 0644);
    // A fresh recorder for each case keeps the count of boxes at one.
    kvtest::RecordingKeyUi ui;
    ui.answers = {c.answer};
    EXPECT_EQ(c.result, CopyOneKeyFile({From("key"), To("key"), 0600}, ui)) << c.answer;
    ASSERT_EQ(1u, ui.shown.size());
    EXPECT_EQ("The file '" + To("key") + "' already exists.\nDo you want to overwrite it?",
              ui.shown[0].text);
    EXPECT_EQ("File Already Exists", ui.shown[0].caption);
    EXPECT_EQ(static_cast<unsigned>(MB_YESNOCANCEL), ui.shown[0].buttons);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONQUESTION), ui.shown[0].icon);
    EXPECT_EQ(2, ui.shown[0].default_button);
    EXPECT_EQ(c.replaced ? kvtest::ReadTextFile(From("key")) : "old target",
              kvtest::ReadTextFile(To("key")));
    EXPECT_EQ(c.replaced ? 0600 : 0644, kvtest::FileMode(To("key")));
  }
}

TEST_F(KeyFileCopy, AnUnreadableSourceIsReportedWithItsCauseAndNothingIsWritten) {
  mkdir(From("folder").c_str(), 0700);
  struct Case {
    std::string source;
    int cause;
  };
  // The causes follow from the errno map: ENOENT gives 2, EISDIR gives 1 and ENOTDIR gives 3.
  const Case cases[] = {
      {From("missing"), 2},    // removed after listing
      {From("folder"), 1},     // a folder in its place
      {From("key/below"), 3},  // a file used as a folder
  };
  for (const Case& c : cases) {
    kvtest::RecordingKeyUi ui;
    // The target "x" does not exist, so no overwrite question mixes with the error box.
    EXPECT_EQ(KeyCopyResult::kFailed, CopyOneKeyFile({c.source, To("x"), 0600}, ui));
    ASSERT_EQ(1u, ui.shown.size()) << c.source;
    EXPECT_EQ(
        "Error opening file \"" + c.source + "\" for reading.(" + std::to_string(c.cause) + ")",
        ui.shown[0].text);
    EXPECT_EQ("File Open Error", ui.shown[0].caption);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui.shown[0].icon);
  }
  // The source is read before anything is created, so not even an empty target remains.
  EXPECT_TRUE(kvtest::FolderNames(dir_.file("to")).empty());
}

TEST_F(KeyFileCopy, AFailedWriteLeavesTheOldTargetWholeWithItsModeAndNoTemporaryFile) {
  kvtest::WriteTextFile(To("key"), "old target", 0644);
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) {
    return false;  // the rename fails with EIO
  });
  // No answer is queued, so the recorder says Yes to the question and the copy goes on to the
  // write that fails.
  EXPECT_EQ(KeyCopyResult::kFailed, CopyOneKeyFile({From("key"), To("key"), 0600}, ui_));
  ASSERT_EQ(2u, ui_.shown.size());  // the question, then the error
  EXPECT_EQ("Error opening file \"" + To("key") + "\" for writing. (1)", ui_.shown[1].text);
  EXPECT_EQ("File Save Error", ui_.shown[1].caption);
  EXPECT_EQ("old target", kvtest::ReadTextFile(To("key")));
  // The target still has 0644, so the item's mode 0600 is not put on the old file ahead of the
  // replacement.
  EXPECT_EQ(0644, kvtest::FileMode(To("key")));
  EXPECT_EQ(std::set<std::string>{"key"}, kvtest::FolderNames(dir_.file("to")));
}

TEST_F(KeyFileCopy, AMissingTargetFolderIsReportedWithItsCause) {
  std::string target = dir_.file("gone/key");
  // The copy does not create the missing folder. The source is readable, so the box is the one for
  // writing, with cause 2 from ENOENT.
  EXPECT_EQ(KeyCopyResult::kFailed, CopyOneKeyFile({From("key"), target, 0600}, ui_));
  ASSERT_EQ(1u, ui_.shown.size());
  EXPECT_EQ("Error opening file \"" + target + "\" for writing. (2)", ui_.shown[0].text);
}

TEST_F(KeyFileCopy, AFullDiskIsReportedAsCause13AndKeepsTheOldTarget) {
  // Without the right to mount, this test fails; it is not skipped.
  ASSERT_TRUE(kvtest::CanMountTmpfs()) << "mounting a tmpfs needs root";
  kvtest::SmallTmpfs disk(dir_.file("disk"), "64k");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  std::string target = dir_.file("disk/key");
  kvtest::WriteTextFile(target, "old target", 0600);
  // 200 KiB cannot fit on a 64 KiB disk, so the space runs out during the write. The old target
  // survives because the new bytes do not go into it directly.
  kvtest::WriteTextFile(From("big"), std::string(200 * 1024, 'k'), 0600);
  EXPECT_EQ(KeyCopyResult::kFailed, CopyOneKeyFile({From("big"), target, 0600}, ui_));
  ASSERT_EQ(2u, ui_.shown.size());
  EXPECT_EQ("Error opening file \"" + target + "\" for writing. (13)", ui_.shown[1].text);
  EXPECT_EQ("old target", kvtest::ReadTextFile(target));
  // The partly written temporary file must be gone too, or it would go on filling the disk.
  EXPECT_EQ(std::set<std::string>{"key"}, kvtest::FolderNames(dir_.file("disk")));
}

}  // namespace

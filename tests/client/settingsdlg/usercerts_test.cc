// Changing a key's passphrase writes the key file whole or not at all: a
// write that fails just before the new file replaces the old one reports
// "Failed to write private key" and leaves the old file byte for byte,
// with its mode, openable with the old passphrase and without a temporary
// file beside it; the same change without the failure does replace it.
#include "client/settingsdlg/usercerts.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "platform/atomicfile.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

// Runs ChangeUserKeyPassphrase on a real key file in a temporary folder and compares the file
// before and after. The fixture writes a key under "old secret", sets its mode and keeps its bytes
// in before_. Change() plays the dialog through a callback and returns the texts of the recorded
// message boxes, and the helpers then look at the folder's names, the file's mode and which
// passphrase opens it. The failure case depends on a process-wide write hook, which has to be set
// before Change() runs and is cleared in TearDown.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    closedir(dir);
  }
  return {names.begin(), names.end()};
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. A file that cannot
// be examined gives -1, which equals no real mode, so a missing file fails the comparison.
int FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool OpensWith(const std::string& path, const char* passphrase) {
  SshPrivateKey key = nullptr;
  char* comment = nullptr;
  bool ok = ssh_privkey_read(nullptr, path.c_str(), passphrase, &comment, &key) == 0 && key;
  ssh_private_key_free(key);
  ssh_xfree(comment);
  return ok;
}

class ChangePassphrase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, ssh_privkey_write(nullptr, key_.c_str(), "old secret", "my key",
                                   cryptotest::SharedRsaKey(), 0));
    // 0640 is deliberately not the 0600 that a replaced file ends up with, so the mode alone tells
    // an untouched file from a rewritten one.
    chmod(key_.c_str(), 0640);
    before_ = kvtest::ReadTextFile(key_);
  }
  void TearDown() override { platform::SetAtomicWriteHookForTesting(nullptr); }

  // Changes "old secret" to "new secret"; the boxes' texts.
  std::vector<std::string> Change() {
    kvtest::RecordingMessageBoxes boxes;
    int runs = 0;
    ChangeUserKeyPassphrase(key_, "my key", [&](PassphraseChangeDialog* dialog) {
      // The first call fills in the dialog and accepts it; a later call declines, so a change that
      // asks again after an error ends instead of looping.
      if (runs++ > 0) return false;
      dialog->old_passphrase = "old secret";
      dialog->new_passphrase = "new secret";
      return true;
    });
    std::vector<std::string> texts;
    for (const auto& shown : boxes.shown) texts.push_back(shown.request.text);
    return texts;
  }

  kvtest::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  std::string key_ = dir_.file("key");
  std::string before_;
};

TEST_F(ChangePassphrase, AFailedWriteLeavesTheOldFileByteForByte) {
  // Returning false from the hook makes the write fail before the new file takes the old one's
  // place.
  platform::SetAtomicWriteHookForTesting(
      [](const std::string&, const std::string&) { return false; });
  // Comparing the whole list also proves that exactly one box was shown.
  EXPECT_EQ(std::vector<std::string>{"Failed to write private key into \"" + key_ + "\"."},
            Change());
  EXPECT_EQ(before_, kvtest::ReadTextFile(key_));
  EXPECT_EQ(0640, FileMode(key_));
  EXPECT_TRUE(OpensWith(key_, "old secret"));
  EXPECT_EQ(std::vector<std::string>{"key"}, FolderNames(dir_.path()));
}

TEST_F(ChangePassphrase, AWriteThatSucceedsReplacesTheFileAsAPrivateOne) {
  EXPECT_EQ(std::vector<std::string>{"Passphrase changed successfully."}, Change());
  EXPECT_NE(before_, kvtest::ReadTextFile(key_));
  EXPECT_TRUE(OpensWith(key_, "new secret"));
  EXPECT_FALSE(OpensWith(key_, "old secret"));
  EXPECT_EQ(0600, FileMode(key_));
  EXPECT_EQ(std::vector<std::string>{"key"}, FolderNames(dir_.path()));
}

TEST_F(ChangePassphrase, AKeyThatDoesNotOpenIsReportedAskedAgainAndLeftAsItWas) {
  const std::string wrong =
      "Error reading the private key. Most likely the passphrase was incorrect.\n\nAlso note "
      "that changing the passphrase of a SSH1 private key is not supported.";
  struct Case {
    const char* name;
    std::string bytes;  // the file's bytes ("" keeps the written key)
    const char* old_passphrase;
  };
  // The second case gives the correct old passphrase, so its failure can come only from the file's
  // bytes; both cases must end in the same message.
  const Case cases[] = {
      {"a wrong old passphrase", "", "guess"},
      {"a corrupt key file", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nxx\n", "old secret"},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) kvtest::WriteTextFile(key_, c.bytes, 0640);
    const std::string before = kvtest::ReadTextFile(key_);
    kvtest::RecordingMessageBoxes boxes;
    int runs = 0;
    ChangeUserKeyPassphrase(key_, "my key", [&](PassphraseChangeDialog* dialog) {
      if (runs++ > 0) return false;  // the dialog again: Cancel
      dialog->old_passphrase = c.old_passphrase;
      dialog->new_passphrase = "new secret";
      return true;
    });
    // Two runs mean that the dialog came back after the error and that the second answer, Cancel,
    // ended it.
    EXPECT_EQ(2, runs) << c.name;
    ASSERT_EQ(1u, boxes.shown.size()) << c.name;
    EXPECT_EQ(wrong, boxes.shown[0].request.text);
    EXPECT_EQ("Wrong Passphrase", boxes.shown[0].request.caption);
    EXPECT_EQ(before, kvtest::ReadTextFile(key_)) << c.name;
    EXPECT_EQ(0640, FileMode(key_)) << c.name;
  }
}

}  // namespace

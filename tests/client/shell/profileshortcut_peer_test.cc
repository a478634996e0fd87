// Desktop shortcuts of profiles against the desktop's own tools: with a user
// base directory whose path holds a blank and a "$", the entry passes
// desktop-file-validate and `gio launch` hands the program exactly one
// argument, the profile file; Quick Connect's shortcut has its own name;
// a desktop folder nobody may write into is reported with message 3139;
// the folder lookup agrees with xdg-user-dir where the script's own
// expansion is sound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "client/settings/configstorage.h"
#include "client/settings/userdirs.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/profilecommands.h"
#include "platform/atomicfile.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"
#include "wxcommon/msgbox_compat.h"

namespace {

// A program that writes its argument count and arguments, one a line, to
// "out" beside itself.
const char kRecorder[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/out\"\n"
    "printf '%s\\n' \"$#\" > \"$out.tmp\"\n"
    "for a; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
    "mv \"$out.tmp\" \"$out\"\n";

class ProfileShortcut : public ::testing::Test {
 protected:
  // One user folder for the program: the program keeps the user folder it
  // finds first for the life of the process, so a folder per case would
  // leave the later cases with the first case's.  Each case empties it.
  static void SetUpTestSuite() {
    user_dir_ = new kvtest::TempDir;
    user_path_ = user_dir_->file("user dir $HOME x");
  }
  static void TearDownTestSuite() {
    delete user_dir_;
    user_dir_ = nullptr;
  }
  void SetUp() override {
    home_ = dir_.file("home");
    user_ = user_path_;
    tools_ = dir_.file("tools");
    ASSERT_EQ(0, kvtest::RunCommand({"rm", "-rf", user_}).status);
    for (const std::string& d : {home_, user_, tools_}) ASSERT_EQ(0, mkdir(d.c_str(), 0700));
    env_ = std::make_unique<kvtest::EnvScope>(
        std::map<std::string, const char*>{{"HOME", home_.c_str()},
                                           {"SSHUSERDIR", user_.c_str()},
                                           {"XDG_CONFIG_HOME", (home_ + "/.config").c_str()}});
    ASSERT_EQ(user_, GetUserDirectory(kUserDirBase));
    recorder_ = tools_ + "/record args";
    ASSERT_EQ(0, platform::WriteFileAtomically(recorder_, kRecorder, 0755));
    InitDefaultSettings();
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SaveProfileAs(user_ + "/work.ssh");
    ASSERT_EQ(user_ + "/work.ssh", app.GetProfilePath());
    app.SetShortcutProgramForTesting(recorder_);
  }
  void TearDown() override {
    CSshClientApp::Get().SetShortcutProgramForTesting("");
    FreeGlobalSettings();
  }

  // What the recorder wrote when the entry was launched.
  std::string Launch(const std::string& entry) {
    std::string out = tools_ + "/out";
    unlink(out.c_str());
    kvtest::CommandResult gio = kvtest::RunCommand({"gio", "launch", entry}, {}, "", 20);
    EXPECT_EQ(0, gio.status) << gio.output;
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::ReadWholeFile(out, 1 << 16, &text) != 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return text;
  }

  inline static kvtest::TempDir* user_dir_ = nullptr;
  inline static std::string user_path_;
  kvtest::TempDir dir_;
  std::string home_, user_, tools_, recorder_;
  std::unique_ptr<kvtest::EnvScope> env_;
};

TEST_F(ProfileShortcut, EntryPassesTheValidatorAndLaunchesWithTheProfileAsOneArgument) {
  struct Case {
    const char* label;  // what the caller names (none: the current profile)
    const char* file;   // the entry made on the desktop
    const char* argument;
  };
  const Case cases[] = {
      {"", "work.desktop", "work.ssh"},
      {"lab.router", "lab.router.desktop", "lab.router.ssh"},
      {"default.ssh2", "Quick Connect.desktop", "default.ssh"},
      {"100% \"odd\" `name`", "100% \"odd\" `name`.desktop", "100% \"odd\" `name`.ssh"},
  };
  kvtest::RecordingMessageBoxes boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CSshClientApp::Get().CreateProfileShortcut(c.label);
    std::string entry = home_ + "/Desktop/" + c.file;
    struct stat st;
    ASSERT_EQ(0, stat(entry.c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    kvtest::CommandResult check = kvtest::RunCommand({"desktop-file-validate", entry});
    EXPECT_EQ(0, check.status) << check.output;
    EXPECT_EQ("", check.output);
    // The count of arguments, then each on a line of its own.
    EXPECT_EQ("1\n" + user_ + "/" + c.argument + "\n", Launch(entry));
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ProfileShortcut, DesktopFolderNobodyMayWriteIntoIsReported) {
  // Nobody, not even the superuser, makes files in this folder.
  ASSERT_EQ(0, mkdir((home_ + "/.config").c_str(), 0700));
  ASSERT_EQ(0, platform::WriteFileAtomically(home_ + "/.config/user-dirs.dirs",
                                             "XDG_DESKTOP_DIR=\"/proc/sys/kernel\"\n"));
  ASSERT_EQ("/proc/sys/kernel", DesktopFolder());
  kvtest::RecordingMessageBoxes boxes;
  CSshClientApp::Get().CreateProfileShortcut();
  ASSERT_EQ(1u, boxes.shown.size());
  const MessageBoxRequest& box = boxes.shown[0].request;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(box.text, m, std::regex("Error ([0-9a-f]+) creating the shortcut\\.")))
      << box.text;
  EXPECT_NE("0", m[1].str());
  EXPECT_EQ(static_cast<unsigned int>(MB_ICONEXCLAMATION), box.style & MB_ICONMASK);
  EXPECT_NE(0, access("/proc/sys/kernel/work.desktop", F_OK));
}

TEST_F(ProfileShortcut, CurrentProfileWithoutFolderMakesNothing) {
  // A profile path without a folder part (none loaded) gives no shortcut.
  CSshClientApp::Get().ResetForTesting();
  kvtest::RecordingMessageBoxes boxes;
  CSshClientApp::Get().CreateProfileShortcut();
  EXPECT_NE(0, access((home_ + "/Desktop").c_str(), F_OK));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ProfileShortcut, FolderLookupAgreesWithXdgUserDir) {
  ASSERT_EQ(0, mkdir((home_ + "/.config").c_str(), 0700));
  const char* files[] = {nullptr, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
                         "XDG_DESKTOP_DIR=\"/srv/desktop\"\n"};
  for (const char* file : files) {
    std::string dirs = home_ + "/.config/user-dirs.dirs";
    unlink(dirs.c_str());
    if (file) {
      ASSERT_EQ(0, platform::WriteFileAtomically(dirs, file));
    }
    kvtest::CommandResult xdg = kvtest::RunCommand({"xdg-user-dir", "DESKTOP"});
    ASSERT_EQ(0, xdg.status);
    EXPECT_EQ(xdg.output, DesktopFolder() + "\n") << (file ? file : "(none)");
  }
}

}  // namespace

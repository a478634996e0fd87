// A window-test suite for the Settings dialog with one user for the whole
// suite: the program keeps the user folders it finds first for the life of
// the process, so every test of the suite has the same home.  Each test
// starts from the default settings saved as the profile the application
// has open.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "client/settings/configstorage.h"
#include "client/shell/clientapp_wx.h"
#include "tests/client/settingsdlg/settings_files.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace settingstest {

class SettingsUserSuite : public kvtest::WxTestSuite {
 protected:
  static void SetUpTestSuite() {
    kvtest::WxTestSuite::SetUpTestSuite();
    home_ = new kvtest::TempDir;
    setenv("HOME", home_->path().c_str(), 1);
    setenv("SSHUSERDIR", home_->file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    mkdir(home_->file("user").c_str(), 0700);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
    kvtest::WxTestSuite::TearDownTestSuite();
  }

  // The default settings, saved as `profile` and opened as the profile.
  static void FreshProfileAt(const std::string& profile) {
    FreeGlobalSettings();
    InitDefaultSettings();
    CSshClientApp::Get().ResetForTesting();
    ASSERT_EQ(0, CSshClientApp::Get().SaveSettingsFile(profile));
    ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile));
  }

  // Every file of the user base directory (the profile and the global
  // settings file among them) with its bytes.
  static std::map<std::string, std::string> Files() { return settingstest::UserBaseFiles(); }
  // Every item of the global settings, as the store writes them all.
  static std::string AllSettings() {
    return settingstest::AllSettingsText(home_->file("all-settings"));
  }

  static inline kvtest::TempDir* home_ = nullptr;
};

}  // namespace settingstest

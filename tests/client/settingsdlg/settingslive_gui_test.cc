// The Settings dialog against a live connection: the client logged in to
// the loopback sshd, the keep-alive settings changed through the real
// dialog reach the running connection at once.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <functional>
#include <memory>
#include <string>

#include "client/res/commandids.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/terminal/tarnwick_test_support.h"

namespace {

using kvtest::PumpUntil;

const int kIdSendNoop = 1245;
const int kIdNoopInterval = 1277;

// How often the server's log says that an ignore packet arrived.
int IgnorePacketsLogged(const kvtest::TestSshd& sshd) {
  const std::string log = sshd.log();
  const std::string line = "Received SSH2_MSG_IGNORE";
  int n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

class SettingsLiveGui : public tarnwicktest::TarnwickSuite {
 protected:
  void RunSettings(const std::function<void(CDlgSettings*)>& steps) {
    EXPECT_TRUE(settingstest::RunSettingsCommand(steps)) << "the Settings dialog did not open";
  }
  void ClickAt(wxWindow* window) { settingstest::ClickWindow(sim_, window); }

  wxUIActionSimulator sim_;
};

TEST_F(SettingsLiveGui, KeepAlivePacketsSwitchedOnInTheDialogArriveAboutOnceASecond) {
  // The server logs every ignore packet once the user is in.
  tarnwicktest::ClientOptions options;
  options.sshd_config = {"Match User " + kvtest::TestUser(), "  LogLevel DEBUG3"};
  ASSERT_NO_FATAL_FAILURE(StartClient(options));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  InstallSettingsDialog();
  ASSERT_FALSE(GetSettings()->GetBool(setting::kSendNoopPackets));

  // Off, as by default: nothing arrives.
  const int quiet = IgnorePacketsLogged(*sshd_);
  PumpUntil([] { return false; }, 2000);
  EXPECT_EQ(quiet, IgnorePacketsLogged(*sshd_));

  CurrentSettingsPage = kPageConnection;
  RunSettings([&](CDlgSettings* dialog) {
    CSettingsPage* page = dialog->GetPage(kPageConnection);
    auto* send = dynamic_cast<wxCheckBox*>(page->FindWindow(kIdSendNoop));
    auto* interval = dynamic_cast<wxTextCtrl*>(page->FindWindow(kIdNoopInterval));
    if (!send || !interval) {
      ADD_FAILURE() << "the connection page has no keep-alive controls";
      dialog->EndModal(wxID_CANCEL);
      return;
    }
    ClickAt(send);
    EXPECT_TRUE(send->GetValue());
    EXPECT_TRUE(interval->IsEnabled());
    interval->SetFocus();
    interval->SelectAll();
    sim_.Text("1");
    PumpUntil([&] { return interval->GetValue() == "1"; }, 2000);
    ClickAt(dialog->FindWindow(wxID_OK));
  });
  ASSERT_TRUE(GetSettings()->GetBool(setting::kSendNoopPackets));
  ASSERT_EQ(1, GetSettings()->GetInt(setting::kNoOpInterval));

  // On, every second: about four in four seconds.
  const int before = IgnorePacketsLogged(*sshd_);
  PumpUntil([] { return false; }, 4200);
  const int arrived = IgnorePacketsLogged(*sshd_) - before;
  EXPECT_GE(arrived, 3) << sshd_->log();
  EXPECT_LE(arrived, 6);
  ExitClient();
}

}  // namespace

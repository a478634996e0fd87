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
#include "tests/client/terminal/tarnwick_test_support.h"

namespace {

using kvtest::PumpUntil;

const int kIdSendNoop = 1245;
const int kIdNoopInterval = 1277;

CDlgSettings* OpenDialog() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<CDlgSettings*>(w))
      if (dialog->IsShownOnScreen() && dialog->GetSheet()) return dialog;
  return nullptr;
}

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
  // Runs the Settings command; `steps` runs once the dialog is on screen
  // and must end it (a dialog left open is cancelled after 20 s).
  void RunSettings(const std::function<void(CDlgSettings*)>& steps) {
    wxTimer timer;
    bool started = false;
    int ticks = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      CDlgSettings* dialog = OpenDialog();
      if (!started && dialog) {
        started = true;
        steps(dialog);
      } else if (++ticks > 400 && dialog) {
        ADD_FAILURE() << "the dialog was left open";
        dialog->EndModal(wxID_CANCEL);
      }
    });
    timer.Start(50);
    CSshClientApp::Get().OnCommand(kCmdSettings);
    timer.Stop();
  }
  void ClickAt(wxWindow* window) {
    wxRect rect = window->GetScreenRect();
    sim_.MouseMove(rect.GetPosition() + wxSize(std::min(8, rect.width / 2), rect.height / 2));
    PumpUntil([] { return false; }, 60);
    sim_.MouseClick();
    PumpUntil([] { return false; }, 60);
  }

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

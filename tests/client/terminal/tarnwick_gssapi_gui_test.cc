// The client logging in to the loopback sshd with gssapi-with-mic over a
// private Kerberos realm: with a ticket the shell comes without any login
// dialog; without one the method steps aside and the password dialog asks.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <string>
#include <vector>

#include "client/shell/authprompt_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/test_kdc.h"

namespace {

// Records every modal login dialog and answers the password dialog with
// the test password (from a timer the dialog's modal loop serves).
class DialogWatcher {
 public:
  DialogWatcher() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Answer(); });
    timer_.Start(25);
  }
  ~DialogWatcher() { timer_.Stop(); }

  std::vector<std::string> shown;  // "password" or "other"

 private:
  void Answer() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CAuthDialog*>(top);
      if (!dialog || !dialog->IsModal() || !dialog->IsShown()) continue;
      auto* edit = wxDynamicCast(dialog->Control(1004), wxTextCtrl);
      auto* ok = wxDynamicCast(dialog->Control(kDlgResultOk), wxButton);
      if (!dynamic_cast<CDlgPassword*>(dialog) || !edit || !ok) {
        shown.push_back("other");
        dialog->EndModal(-1);
        return;
      }
      shown.push_back("password");
      kvtest::SaveScreenshot("gssapi-password-dialog");
      edit->SetValue(wxString::FromUTF8(kvtest::TestPassword().c_str()));
      wxCommandEvent click(wxEVT_BUTTON, kDlgResultOk);
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
      return;
    }
  }

  wxTimer timer_;
};

class TarnwickGssapi : public tarnwicktest::TarnwickSuite {
 protected:
  void SetUp() override {
    tarnwicktest::TarnwickSuite::SetUp();
    ASSERT_TRUE(kdc_.Start()) << kdc_.log();
    // The library reads the realm's configuration and cache of this process.
    setenv("KRB5_CONFIG", kdc_.krb5_conf().c_str(), 1);
    setenv("KRB5CCNAME", kdc_.ccache().c_str(), 1);
  }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
    unsetenv("KRB5_CONFIG");
    unsetenv("KRB5CCNAME");
  }

  tarnwicktest::ClientOptions Options() const {
    tarnwicktest::ClientOptions options;
    options.sshd_config = {"GSSAPIAuthentication yes", "GSSAPIStrictAcceptorCheck no"};
    options.sshd_environment = kdc_.ServerEnvironment();
    options.host = "localhost";
    options.with_key = false;
    options.auth_methods = "gssapi-with-mic,password";
    return options;
  }

  // Logs in and waits for the shell.
  void LogIn() {
    ASSERT_NO_FATAL_FAILURE(StartClient(Options()));
    ASSERT_NO_FATAL_FAILURE(WaitForSessions());
    ASSERT_NE(WaitForShell(), nullptr);
  }

  kvtest::TestKdc kdc_;
};

TEST_F(TarnwickGssapi, ATicketLogsInWithoutAnyDialog) {
  ASSERT_TRUE(kdc_.Kinit()) << kdc_.log();
  DialogWatcher dialogs;
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_NE(sshd_->log().find("Accepted gssapi-with-mic for " + kvtest::TestUser()),
            std::string::npos)
      << sshd_->log();
  kvtest::SaveScreenshot("gssapi-shell");
  ExitClient();
}

TEST_F(TarnwickGssapi, WithoutATicketThePasswordDialogAsks) {
  DialogWatcher dialogs;
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"password"});
  EXPECT_NE(sshd_->log().find("Accepted password for " + kvtest::TestUser()), std::string::npos)
      << sshd_->log();
  ExitClient();
}

}  // namespace

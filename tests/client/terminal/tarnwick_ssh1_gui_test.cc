// The client on screen against our SSH-1 server role (kv_ssh1_server, a
// shell on a pseudo-terminal that greets first): the protocol-1 question,
// the host-key question and the password dialog, the shell in the terminal
// frame with the view's size, the SSH1 names in the status pane, a local
// tunnel's application started, the other frame idle with its reason, and
// the shell's exit leaving the frame ready to connect again.
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <string>
#include <vector>

#include "client/res/resstrings.h"
#include "client/shell/authprompt_wx.h"
#include "client/ssh1/ssh1protocol.h"
#include "client/terminal/sshterminalhost.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/ssh1_server_process.h"
#include "wxcommon/msgbox_compat.h"

namespace {

using kvtest::PumpUntil;

const char kPassword[] = "ssh1 window pass";

// Types the password into each password dialog that comes up, from a timer
// that the dialog's modal loop serves.
class PasswordAnswerer {
 public:
  PasswordAnswerer() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Answer(); });
    timer_.Start(25);
  }
  ~PasswordAnswerer() { timer_.Stop(); }
  int answered = 0;

 private:
  void Answer() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CDlgPassword*>(top);
      if (!dialog || !dialog->IsModal() || !dialog->IsShown()) continue;
      auto* edit = wxDynamicCast(dialog->Control(1004), wxTextCtrl);
      auto* ok = wxDynamicCast(dialog->Control(kDlgResultOk), wxButton);
      if (!edit || !ok) {
        dialog->EndModal(-1);
        return;
      }
      if (answered++ == 0) kvtest::SaveScreenshot("ssh1-password");
      edit->SetValue(wxString::FromUTF8(kPassword));
      wxCommandEvent click(wxEVT_BUTTON, kDlgResultOk);
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
      return;
    }
  }
  wxTimer timer_;
};

class TarnwickSsh1 : public tarnwicktest::TarnwickSuite {
 protected:
  void SetUp() override { ssh1_client_register(); }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
    server_.Stop();
  }

  // The server (extra options given), the client from its command line
  // with the protocol-1 question on, the password as the only login, a
  // local tunnel whose application leaves a file, and a second frame.
  void StartSsh1Client(const std::vector<std::string>& server_options = {}) {
    std::vector<std::string> options = {"--user", "alice", "--password", kPassword, "--greeting",
                                        "kvgreeting\r\n"};
    options.insert(options.end(), server_options.begin(), server_options.end());
    ASSERT_TRUE(server_.Start(options)) << server_.error();
    ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
    ASSERT_NO_FATAL_FAILURE(StartClientOn(server_.port_text(), "alice"));
    CConfigStorage* store = GetGlobalSettings();
    store->SetInt(setting::kSsh1WarningLevel, 1);
    store->SetString(setting::kAuthMethods, "password");
    std::string app = "touch " + dir_.file("started");
    int port = 0;
    int fd = kvtest::ListenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(store->WriteTunnelSetting(true, "tcp", std::to_string(port).c_str(), "127.0.0.1",
                                        server_.port_text().c_str(), app.c_str(), "app"),
              1);
    second_ = CSshClientApp::Get().CreateFrame(kFrameTerminal, 720, 60, 520, 380, false);
    ASSERT_NE(second_, nullptr);
    // The protocol-1 question is OK/Cancel, the host-key question Yes/No.
    boxes_.on_modal = [this](const MessageBoxRequest& request) {
      questions_.push_back(request.text);
      boxes_.answer = (request.style & 0xF) == MB_OKCANCEL ? IDOK : IDYES;
    };
  }

  kvtest::Ssh1ServerProcess server_;
  kvtest::TempDir dir_;
  CMainFrame* second_ = nullptr;
  std::vector<std::string> questions_;
};

TEST_F(TarnwickSsh1, TheShellRunsInTheTerminalFrameAndItsExitDisconnects) {
  PasswordAnswerer passwords;
  ASSERT_NO_FATAL_FAILURE(StartSsh1Client());
  CSshTermEmulView* view = frame_->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 30000))
      << "no SSH1 session; boxes: " << questions_.size() << "\n"
      << server_.DebugText();
  EXPECT_EQ(view->GetChannel(), int{SshTerminalHost::kSsh1Channel});
  // The protocol-1 question, then the host-key question, then the password.
  ASSERT_GE(questions_.size(), 2u);
  EXPECT_EQ(questions_[0], LoadResString(33320));
  EXPECT_EQ(passwords.answered, 1);
  EXPECT_TRUE(PumpUntil([&] { return tarnwicktest::ScreenHolds(view, "kvgreeting"); }, 10000))
      << tarnwicktest::ScreenOf(view);
  EXPECT_EQ(frame_->GetStatusPaneText(1).ToStdString(),
            "SSH1 - 3des-icbc - crc32 - " + LoadResString(59425));
  EXPECT_TRUE(PumpUntil([&] { return access(dir_.file("started").c_str(), F_OK) == 0; }, 10000))
      << "the tunnel's application did not run";
  EXPECT_EQ(second_->GetIdleStatusText(), "Disabled - SSH1 doesn't support multiple windows.");

  // A command on screen, and the pseudo-terminal has the view's size.
  std::string size = Bracketed(view, "kvsize", "echo kvsize=\"[$(stty size)]\"\n");
  EXPECT_EQ(size, std::to_string(view->GetRows()) + " " + std::to_string(view->GetColumns()))
      << tarnwicktest::ScreenOf(view);
  kvtest::SaveScreenshot("ssh1-shell");

  // The shell's exit ends the connection; the frame waits for Enter.
  tarnwicktest::PasteInto(view, "exit 3\n");
  ASSERT_TRUE(WaitUntilNotConnected()) << frame_->GetIdleStatusText();
  EXPECT_TRUE(server_.WaitForEvent("EXIT 3*", 5000));
  EXPECT_EQ(view->GetChannel(), 0);
  kvtest::SaveScreenshot("ssh1-ended");
  ExitClient();
}

TEST_F(TarnwickSsh1, AServerPacketWithABadChecksumEndsTheConnectionWithItsBox) {
  PasswordAnswerer passwords;
  ASSERT_NO_FATAL_FAILURE(StartSsh1Client({"--fault", "bad-crc"}));
  // The server sends the bad packet once the shell runs.
  ASSERT_TRUE(PumpUntil(
      [this] {
        for (const std::string& e : server_.Events())
          if (e.find("FAULT bad-crc") != std::string::npos) return true;
        return false;
      },
      30000))
      << server_.DebugText();
  ASSERT_TRUE(PumpUntil([] { return CSshClientApp::Get().connection().current() == nullptr; },
                        20000));
  // The last box is the exit-status box with the protocol error.
  ASSERT_FALSE(questions_.empty());
  const std::string& text = questions_.back();
  EXPECT_NE(text.find("SSH1 PROTOCOL ERROR: CRC doesn't match."), std::string::npos) << text;
  std::string expected = LoadResString(33279);
  EXPECT_EQ(text.compare(0, expected.find('%'), expected, 0, expected.find('%')), 0)
      << text << "\n" << expected;
  EXPECT_EQ(frame_->GetIdleStatusText(), "Not connected - Press Enter/Space to connect");
  kvtest::SaveScreenshot("ssh1-bad-crc");
  ExitClient();
}

}  // namespace

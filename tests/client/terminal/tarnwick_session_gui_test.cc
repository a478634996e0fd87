// The client's terminal session end to end against the loopback sshd: the
// login dialogs the chosen methods bring up (keyboard-interactive with the
// default methods and no key, the password dialog when the profile names
// only "password"), the pseudo-terminal's type and size (also after the
// window was resized), and the way back from a shell that exits: the
// connection ends and Enter connects again, or, held open, Enter starts a
// new shell on it.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <string>
#include <vector>

#include "client/shell/authprompt_wx.h"
#include "client/terminal/keytable_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::LoginAnswerer;
using tarnwicktest::PasteInto;
using tarnwicktest::ScreenOf;

class TarnwickSession : public tarnwicktest::TarnwickSuite {
 protected:
  // A test that stopped half way still ends its client, so that the next
  // one starts with no frame and no connection.
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  // Logs in with the password only, KeepConnectionOpen as given, and
  // waits for the shell.
  CSshTermEmulView* StartPasswordShell(bool keep_connection_open) {
    tarnwicktest::ClientOptions options;
    options.with_key = false;
    options.auth_methods = "password";
    StartClient(options);
    if (::testing::Test::HasFatalFailure()) return nullptr;
    GetGlobalSettings()->SetBool(setting::kKeepConnectionOpen, keep_connection_open);
    WaitForSessions();
    if (::testing::Test::HasFatalFailure()) return nullptr;
    return WaitForShell();
  }

  // Enter typed in the view.
  static void PressEnter(CSshTermEmulView* view) {
    TermKeyInput enter;
    enter.vk = kVkReturn;
    enter.unicode = '\r';
    view->HandleKeyDown(enter);
    view->HandleKeyUp(enter);
  }

  // Runs `echo <tag>=[$TERM,$(stty size)]` in the shell and reads back
  // what it printed between the brackets.
  std::string TermAndSize(CSshTermEmulView* view, const std::string& tag) {
    return Bracketed(view, tag, "echo " + tag + "=\"[$TERM,$(stty size)]\"\n");
  }

  static std::string Expected(const std::string& type, CSshTermEmulView* view) {
    return type + "," + std::to_string(view->GetRows()) + " " +
           std::to_string(view->GetColumns());
  }

  int step_ = 0;
  std::string NextTag() { return "kvtag" + std::to_string(++step_); }
};

TEST_F(TarnwickSession, KeyboardInteractiveLoginGivesAVt100ShellThatFollowsTheWindowSize) {
  LoginAnswerer logins;
  tarnwicktest::ClientOptions options;
  options.with_key = false;
  options.auth_methods.clear();  // the default list
  ASSERT_NO_FATAL_FAILURE(StartClient(options));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = WaitForShell();
  ASSERT_NE(view, nullptr);
  // PAM's password prompt, then perhaps a closing round without prompts.
  ASSERT_FALSE(logins.shown.empty());
  EXPECT_EQ(logins.shown[0], "keyboard-interactive/1");
  for (size_t i = 1; i < logins.shown.size(); ++i)
    EXPECT_EQ(logins.shown[i], "keyboard-interactive/0") << i;

  std::string first = TermAndSize(view, NextTag());
  EXPECT_EQ(first, Expected("vt100", view)) << ScreenOf(view);

  // A window larger by 10 columns and 4 rows.
  int cols = view->GetColumns(), rows = view->GetRows();
  wxSize size = frame_->GetSize();
  frame_->SetSize(
      wxSize(size.x + 10 * view->GetCellWidth(), size.y + 4 * view->GetCellHeight()));
  ASSERT_TRUE(PumpUntil([&] { return view->GetColumns() > cols && view->GetRows() > rows; },
                        15000))
      << view->GetColumns() << "x" << view->GetRows();
  // The window manager may hand out the new size in more than one step;
  // the shell sees the size the view has once it has settled.
  std::string after;
  bool matched = PumpUntil(
      [&] {
        after = TermAndSize(view, NextTag());
        return after == Expected("vt100", view);
      },
      30000);
  EXPECT_TRUE(matched) << "shell: " << after << " view: " << Expected("vt100", view) << "\n"
                       << ScreenOf(view);
  EXPECT_NE(after, first);
  kvtest::SaveScreenshot("resized");

  ExitClient();
}

TEST_F(TarnwickSession, PasswordOnlyProfileAsksThroughThePasswordDialog) {
  LoginAnswerer logins;
  tarnwicktest::ClientOptions options;
  options.with_key = false;
  options.auth_methods = "password";
  ASSERT_NO_FATAL_FAILURE(StartClient(options));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = WaitForShell();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(logins.shown, std::vector<std::string>{"password"});
  std::string tag = NextTag();
  EXPECT_EQ(TermAndSize(view, tag), Expected("vt100", view)) << ScreenOf(view);
  kvtest::SaveScreenshot("shell");

  ExitClient();
}

TEST_F(TarnwickSession, ShellExitEndsTheConnectionAndEnterConnectsAgain) {
  LoginAnswerer logins;
  CSshTermEmulView* view = StartPasswordShell(false);
  ASSERT_NE(view, nullptr);

  CSshClientApp& app = CSshClientApp::Get();
  PasteInto(view, "exit\n");
  const wxString not_connected = "Not connected - Press Enter/Space to connect";
  ASSERT_TRUE(PumpUntil(
      [&] {
        return app.connection().current() == nullptr &&
               frame_->GetIdleStatusText() == not_connected;
      },
      20000))
      << frame_->GetIdleStatusText() << "\n"
      << sshd_->log();
  EXPECT_EQ(frame_->GetStatusPaneText(0), not_connected);
  EXPECT_EQ(view->GetChannel(), 0);
  EXPECT_FALSE(app.connection().sessions_open());

  // Enter in the terminal connects again: the login, then a new shell.
  size_t logins_before = logins.shown.size();
  PressEnter(view);
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  ASSERT_NE(WaitForShell(), nullptr);
  EXPECT_EQ(logins.shown.size(), logins_before + 1);
  EXPECT_EQ(frame_->GetIdleStatusText(), "Connected to 127.0.0.1");
  std::string tag = NextTag();
  EXPECT_EQ(TermAndSize(view, tag), Expected("vt100", view)) << ScreenOf(view);

  ExitClient();
}

TEST_F(TarnwickSession, ShellExitWithKeepConnectionOpenLeavesTheConnectionForANewShell) {
  LoginAnswerer logins;
  CSshTermEmulView* view = StartPasswordShell(true);
  ASSERT_NE(view, nullptr);

  CSshClientApp& app = CSshClientApp::Get();
  ClientConnection* connection = app.connection().current();
  PasteInto(view, "exit\n");
  const wxString closed = "Channel closed - Press Enter/Space to restart";
  ASSERT_TRUE(PumpUntil([&] { return frame_->GetIdleStatusText() == closed; }, 20000))
      << frame_->GetIdleStatusText();
  EXPECT_EQ(view->GetChannel(), 0);
  // Held open, and still so a while later.
  PumpUntil([] { return false; }, 1000);
  EXPECT_EQ(app.connection().current(), connection);
  EXPECT_EQ(frame_->GetIdleStatusText(), closed);

  // Enter opens a new shell on the same connection, without a login.
  size_t logins_before = logins.shown.size();
  PressEnter(view);
  ASSERT_NE(WaitForShell(), nullptr);
  EXPECT_EQ(app.connection().current(), connection);
  EXPECT_EQ(logins.shown.size(), logins_before);
  std::string tag = NextTag();
  EXPECT_EQ(TermAndSize(view, tag), Expected("vt100", view)) << ScreenOf(view);

  ExitClient();
}

// The shell's `resize` asks who the terminal is and where the cursor is and
// reads one answer to each; the probe after it reads everything the
// terminal sent back to one query within half a second: exactly one cursor
// position report.
TEST_F(TarnwickSession, ResizeInTheWindowReadsOneAnswerPerQuery) {
  LoginAnswerer logins;
  CSshTermEmulView* view = StartPasswordShell(false);
  ASSERT_NE(view, nullptr);
  std::string want = "COLUMNS=" + std::to_string(view->GetColumns()) + ";";
  PasteInto(view, "resize; echo kvresize=$?\n");
  EXPECT_TRUE(PumpUntil([&] { return tarnwicktest::ScreenHolds(view, "kvresize=0"); }, 15000))
      << ScreenOf(view);
  EXPECT_TRUE(tarnwicktest::ScreenHolds(view, want)) << ScreenOf(view);
  EXPECT_FALSE(tarnwicktest::ScreenHolds(view, "unknown character")) << ScreenOf(view);
  kvtest::SaveScreenshot("resize");

  // The answers to a query, as bytes in hexadecimal.
  std::string answer =
      Bracketed(view, "kvcpr",
                "clear; stty -echo -icanon min 0 time 5; printf '\\033[6n'; "
                "a=$(dd bs=256 count=4 2>/dev/null | od -An -tx1 | tr -d ' \\n'); stty sane; "
                "echo \"kvcpr=[$a]\"\n");
  // ESC [ row ; col R, once.
  ASSERT_EQ(answer.rfind("1b5b", 0), 0u) << answer;
  EXPECT_EQ(answer.find("1b5b", 4), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 2), "52") << answer;
  ExitClient();
}

}  // namespace

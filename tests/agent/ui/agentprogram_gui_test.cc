// The windowed agent in process, on a display of its own with a
// notification area: start-up with its icon, the modal stack the tray and
// the windows rely on, and the exit that SIGTERM or the tray's Exit starts
// from inside an open dialog.
#include "agent/ui/agentprogram_wx.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/ui/agentcommandids.h"
#include "agent/ui/mainwindow_wx.h"
#include "agent/ui/passphrase_wx.h"
#include "agent/ui/splash_wx.h"
#include "agent/ui/systray_wx.h"
#include "tests/agent/ui/agentprogram_test_support.h"
#include "tests/agent/ui/dlg_test_support.h"
#include "tests/agent/ui/modal_steps_test_util.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/tray_display.h"

namespace {

// A small dialog of the agent's, run through the program's modal stack.
class TestDialog : public wxDialog {
 public:
  explicit TestDialog(wxWindow* parent, const char* text)
      : wxDialog(parent, wxID_ANY, "Test dialog") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALL, 20);
    SetSizerAndFit(sizer);
  }
};

using agentprogramtest::AgentProgramTest;
using agentprogramtest::Shown;

TEST_F(AgentProgramTest, StartsLockedWithItsIconAndKeepsTheInnermostDialogOfTheStack) {
  ASSERT_NO_FATAL_FAILURE(SeedPassphrase());
  StartProgram();
  ASSERT_NE(program_->tray(), nullptr);
  EXPECT_TRUE(program_->tray()->locked());
  int x, y;
  EXPECT_TRUE(kvtest::PumpUntil([&] { return kvtest::TrayIconCentre(&x, &y); }, 10000));
  EXPECT_TRUE(Listening());

  // Two dialogs, one inside the other: the inner one is the innermost while
  // it runs, and the stack's depth counts both.
  TestDialog outer(program_->frame(), "outer");
  std::vector<int> depths;
  std::vector<wxDialog*> innermost;
  kvtest::ModalSteps inside([&] {
    if (!outer.IsShownOnScreen()) return false;
    depths.push_back(program_->App().ModalDepth());
    innermost.push_back(program_->innermost_modal());
    TestDialog inner(&outer, "inner");
    kvtest::ModalSteps end_inner([&] {
      if (!inner.IsShownOnScreen()) return false;
      depths.push_back(program_->App().ModalDepth());
      innermost.push_back(program_->innermost_modal());
      // A click on the icon raises the innermost dialog.
      outer.Raise();
      EXPECT_TRUE(program_->BringModalToFront());
      kvtest::PumpUntil([&] { return inner.IsActive(); }, 3000);
      EXPECT_TRUE(inner.IsActive());
      inner.EndModal(wxID_OK);
      return true;
    });
    EXPECT_EQ(program_->RunModalDialog(inner), wxID_OK);
    outer.EndModal(wxID_OK);
    return true;
  });
  EXPECT_EQ(program_->RunModalDialog(outer), wxID_OK);
  EXPECT_EQ(depths, (std::vector<int>{1, 2}));
  ASSERT_EQ(innermost.size(), 2u);
  EXPECT_EQ(innermost[0], &outer);
  EXPECT_NE(innermost[1], &outer);
  EXPECT_EQ(program_->App().ModalDepth(), 0);
  EXPECT_EQ(program_->innermost_modal(), nullptr);
  EXPECT_FALSE(program_->BringModalToFront());
}

TEST_F(AgentProgramTest, SigtermInsideADialogEndsItAsCancelledThenTakesTheAgentDown) {
  ASSERT_NO_FATAL_FAILURE(SeedPassphrase());
  StartProgram();
  TestDialog dialog(program_->frame(), "waiting");
  bool signalled = false;
  kvtest::ModalSteps terminate([&] {
    if (!dialog.IsShownOnScreen()) return false;
    signalled = raise(SIGTERM) == 0;
    return true;
  });
  kvtest::ModalSteps guard([] { return false; }, 10000, [&] { dialog.EndModal(wxID_ABORT); });
  EXPECT_EQ(program_->RunModalDialog(dialog), wxID_CANCEL);
  EXPECT_TRUE(signalled);
  EXPECT_FALSE(guard.timed_out());
  EXPECT_TRUE(program_->App().ExitRequested());
  EXPECT_EQ(loop_ends_, 1);
  // Once the dialog's loop returned: no icon, no frame, no socket.
  EXPECT_TRUE(program_->IsShutDown());
  EXPECT_EQ(program_->tray(), nullptr);
  EXPECT_EQ(program_->frame(), nullptr);
  EXPECT_FALSE(Listening());
  // No dialog opens any more.
  TestDialog late(nullptr, "late");
  EXPECT_EQ(program_->RunModalDialog(late), wxID_CANCEL);
  EXPECT_FALSE(late.IsShown());
}

TEST_F(AgentProgramTest, TheTraysExitAnsweredYesTakesTheAgentDownAtOnce) {
  ASSERT_NO_FATAL_FAILURE(SeedPassphrase());
  StartProgram();
  int x, y;
  ASSERT_TRUE(kvtest::PumpUntil([&] { return kvtest::TrayIconCentre(&x, &y); }, 10000));
  const int with_icon = kvtest::TrayWindowCount();
  // Question 245, answered Yes.
  std::string question;
  kvtest::ModalSteps answer([&] {
    CMessageBoxDialog* box = agentprogramtest::ShownBox();
    if (!box) return false;
    question = box->GetTitle().ToStdString();
    kvtest::SaveScreenshot("exit-question");
    return agentprogramtest::AnswerBox(box, "Yes");
  });
  program_->RunCommand(kCmdExit);
  EXPECT_TRUE(answer.done());
  EXPECT_EQ(question, CAgentApp::kWindowTitle);
  EXPECT_EQ(loop_ends_, 1);
  EXPECT_TRUE(program_->IsShutDown());
  EXPECT_FALSE(Listening());
  EXPECT_TRUE(kvtest::PumpUntil([&] { return kvtest::TrayWindowCount() < with_icon; }, 10000));
}

TEST_F(AgentProgramTest, AFreshUserSeesTheSplashThenChoosesThePassphraseAndTheIconFollowsTheLock) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto ms = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  int splash_seen = -1, splash_gone = -1;
  bool prompted = false;
  // Runs in the splash's loop, then in the first passphrase prompt's.
  kvtest::ModalSteps first_use(
      [&] {
        const bool splash = Shown<CAgentSplashDlg>() != nullptr;
        if (splash && splash_seen < 0) splash_seen = ms();
        if (!splash && splash_seen >= 0 && splash_gone < 0) splash_gone = ms();
        auto* prompt = Shown<CDlgNewAgentPassphrase>();
        if (!prompt) return false;
        // Dialog 139: the passphrase typed twice.
        dlgtest::Type(prompt, kIdPassphraseEdit, "secret");
        dlgtest::Type(prompt, kIdSecondPassphraseEdit, "secret");
        dlgtest::Press(prompt, wxID_OK);
        prompted = true;
        return true;
      },
      20000);
  StartProgram(true);
  EXPECT_TRUE(prompted);
  EXPECT_GE(splash_seen, 0);
  EXPECT_GE(splash_gone - splash_seen, 800);
  EXPECT_LT(splash_gone - splash_seen, 1500);
  ASSERT_NE(program_->tray(), nullptr);
  EXPECT_FALSE(program_->tray()->locked());
  EXPECT_NE(Client({"list"}).find("COUNT 0"), std::string::npos);

  // Lock from the tray: the icon shows it; Unlock asks 207 and takes the
  // passphrase.
  program_->RunCommand(kCmdLock);
  EXPECT_TRUE(program_->tray()->locked());
  EXPECT_TRUE(program_->App().IsLocked());
  int depth_in_prompt = -1;
  kvtest::ModalSteps unlock([&] {
    auto* prompt = Shown<CDlgUnlockAgent>();
    if (!prompt) return false;
    // The core's prompt counts once on the stack, and is the innermost.
    depth_in_prompt = program_->App().ModalDepth();
    EXPECT_EQ(program_->innermost_modal(), prompt);
    dlgtest::Type(prompt, kIdPassphraseEdit, "secret");
    dlgtest::Press(prompt, wxID_OK);
    return true;
  });
  program_->RunCommand(kCmdUnlock);
  EXPECT_TRUE(unlock.done());
  EXPECT_EQ(depth_in_prompt, 1);
  EXPECT_FALSE(program_->App().IsLocked());
  EXPECT_FALSE(program_->tray()->locked());

  // Open: the main window, its Lock button following the tray's Lock.
  program_->RunCommand(kCmdOpen);
  ASSERT_NE(program_->main_window(), nullptr);
  EXPECT_TRUE(kvtest::PumpUntil([&] { return program_->main_window()->IsShownOnScreen(); }, 5000));
  const wxString unlocked_label = program_->main_window()->lock_button()->GetLabel();
  program_->RunCommand(kCmdLock);
  EXPECT_TRUE(program_->tray()->locked());
  EXPECT_NE(program_->main_window()->lock_button()->GetLabel(), unlocked_label);
}

}  // namespace

// The windowed agent in process, on a display of its own with a
// notification area: start-up with its icon, the modal stack the tray and
// the windows rely on, and the exit that SIGTERM or the tray's Exit starts
// from inside an open dialog.
#include "agent/ui/agentprogram_wx.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/core/keystore.h"
#include "agent/ui/agentcommandids.h"
#include "agent/ui/systray_wx.h"
#include "platform/msgwindow.h"
#include "platform/registry.h"
#include "tests/agent/ui/modal_steps_test_util.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/tray_display.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/messagebox_wx.h"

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

class AgentProgramTest : public kvtest::OnTrayDisplay<kvtest::WxTestSuite, 800, 600> {
 protected:
  AgentProgramTest() : env_(dirs_.EnvVars()) {}
  ~AgentProgramTest() override { program_.reset(); }

  // The agent passphrase "secret" stored, as an earlier start leaves it.
  void SeedPassphrase() {
    kvtest::AgentProcess headless(dirs_, {"--passphrase", "secret"});
    ASSERT_TRUE(headless.WaitForLine("READY", 20000)) << headless.DebugText();
    ASSERT_EQ(headless.Stop(), 0);
  }
  // The program started as pellwode starts it, but for the splash and the
  // main loop, whose end is recorded.
  void StartProgram() {
    program_.reset(new CAgentProgram);
    CAgentProgram::Options options;
    options.splash = false;
    options.end_main_loop = [this] { ++loop_ends_; };
    ASSERT_EQ(program_->Start(options), CAgentApp::StartResult::kRunning);
  }
  bool Listening() {
    return access(platform::MessageWindowSocketPath(CAgentApp::kWindowTitle).c_str(), F_OK) == 0;
  }

  kvtest::AgentDirs dirs_;
  kvtest::EnvScope env_;
  std::unique_ptr<CAgentProgram> program_;
  int loop_ends_ = 0;
};

TEST_F(AgentProgramTest, StartsLockedWithItsIconAndKeepsTheInnermostDialogOfTheStack) {
  SeedPassphrase();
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
  SeedPassphrase();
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
  SeedPassphrase();
  StartProgram();
  int x, y;
  ASSERT_TRUE(kvtest::PumpUntil([&] { return kvtest::TrayIconCentre(&x, &y); }, 10000));
  const int with_icon = kvtest::TrayWindowCount();
  // Question 245, answered Yes.
  std::string question;
  kvtest::ModalSteps answer([&] {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* box = dynamic_cast<CMessageBoxDialog*>(window);
      if (!box || !box->IsModal() || !box->IsShownOnScreen()) continue;
      question = box->GetTitle().ToStdString();
      kvtest::SaveScreenshot("exit-question");
      for (wxButton* button : box->buttons()) {
        if (button->GetLabel().Find("Yes") == wxNOT_FOUND) continue;
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
        return true;
      }
    }
    return false;
  });
  program_->RunCommand(kCmdExit);
  EXPECT_TRUE(answer.done());
  EXPECT_EQ(question, CAgentApp::kWindowTitle);
  EXPECT_EQ(loop_ends_, 1);
  EXPECT_TRUE(program_->IsShutDown());
  EXPECT_FALSE(Listening());
  EXPECT_TRUE(kvtest::PumpUntil([&] { return kvtest::TrayWindowCount() < with_icon; }, 10000));
}

}  // namespace

// For window tests of the agent's dialogs: a real application object in a
// scratch home whose user interface answers message boxes from a script
// and records the log rows, the program's commands over it (dialogs run
// through CAgentApp::RunModal and ShowModal), and a script of steps run
// inside the next modal dialog, one step per timer tick, each step trying
// again until what it waits for has come.
#pragma once

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/agentapp.h"
#include "agent/core/agentservices.h"
#include "agent/core/keystore.h"
#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/agentdialog_wx.h"
#include "pytra/pytra_testing.h"
#include "tests/agent/core/agent_key_test_util.h"
#include "tests/agent/core/agent_test_env.h"
#include "tests/agent/ui/scripted_ui.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/wx_test_app.h"

namespace dlgtest {

// The program's side as the dialogs see it.
class TestCommands : public AgentCommands {
 public:
  explicit TestCommands(CAgentApp& app) : app_(app) {}
  CAgentApp& App() override { return app_; }
  int RunModalDialog(wxDialog& dialog) override {
    int answer = wxID_CANCEL;
    if (!app_.RunModal([&] { answer = dialog.ShowModal(); })) return wxID_CANCEL;
    return answer;
  }
  bool BringModalToFront() override {
    ++raised;
    return false;
  }
  void ShowHelp(int) override {}
  void OpenKeysImport() override {}
  void OpenConfiguration() override {}

  int raised = 0;

 private:
  CAgentApp& app_;
};

// The modal agent dialog on screen, or none.
inline CAgentDialog* ModalDialog() {
  for (wxWindow* top : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<CAgentDialog*>(top);
    if (dialog && dialog->IsModal() && dialog->IsShown()) return dialog;
  }
  return nullptr;
}

// A step returns true when done; false to be tried again at the next tick.
using Step = std::function<bool(CAgentDialog*)>;

// Runs `steps` in order inside the next modal agent dialog.  A dialog still
// open ten seconds after the script started is ended with -1, so a test
// that waits in vain fails instead of hanging.
class Script {
 public:
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    timer_.Start(15);
    guard_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      timed_out_ = true;
      if (CAgentDialog* dialog = ModalDialog()) dialog->EndModal(-1);
    });
    guard_.StartOnce(10000);
  }
  ~Script() {
    timer_.Stop();
    guard_.Stop();
  }
  // Every step ran to its end.
  bool finished() const { return next_ == steps_.size() && !timed_out_; }
  // The step the script waits in (for messages).
  size_t position() const { return next_; }

 private:
  void Tick() {
    if (next_ == steps_.size() || running_) return;
    CAgentDialog* dialog = ModalDialog();
    if (!dialog) return;
    // A step may run a nested modal loop (a message box) in which the timer
    // goes on ticking.
    running_ = true;
    bool done = steps_[next_](dialog);
    running_ = false;
    if (done) ++next_;
  }

  std::vector<Step> steps_;
  size_t next_ = 0;
  bool running_ = false;
  bool timed_out_ = false;
  wxTimer timer_;
  wxTimer guard_;
};

// Typing into an entry (SetValue sends the change events typing does).
inline void Type(wxWindow* dialog, int id, const std::string& text) {
  auto* edit = wxDynamicCast(dialog->FindWindow(id), wxTextCtrl);
  ASSERT_NE(edit, nullptr) << id;
  edit->SetValue(wxString::FromUTF8(text));
}

inline wxString Value(wxWindow* dialog, int id) {
  auto* edit = wxDynamicCast(dialog->FindWindow(id), wxTextCtrl);
  return edit ? edit->GetValue() : wxString("<no entry>");
}

// A click on the button as its own handler sees it.
inline void Press(wxWindow* dialog, int id) {
  auto* button = wxDynamicCast(dialog->FindWindow(id), wxButton);
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(button->IsEnabled()) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

inline bool OkEnabled(wxWindow* dialog) { return dialog->FindWindow(wxID_OK)->IsEnabled(); }

// The application object of one test, in a scratch home, with the store
// unlocked under "agent pw".
class AgentFixture {
 public:
  AgentFixture() {
    // The real verifier costs a quarter second per unlock.
    pytra_SetVerifierRoundsForTesting(1000);
    app_.reset(new CAgentApp(ui_));
    app_->InitSettings();
    EXPECT_TRUE(app_->RequestUnlock("-", false));
    commands_.reset(new TestCommands(*app_));
  }
  ~AgentFixture() {
    commands_.reset();
    app_.reset();
    pytra_SetVerifierRoundsForTesting(0);
  }

  CAgentApp& app() { return *app_; }
  TestCommands& commands() { return *commands_; }
  ScriptedUi& ui() { return ui_; }
  const agenttest::AgentTestEnv& env() const { return env_; }

  // Stores the shared RSA key under `name`; returns its index.
  int AddKey(const std::string& name) {
    agentkeytest::StoredPair pair(pytratest::SharedRsaKey(), name, "agent pw");
    return app_->Store().AddKeyPair(*pair.priv, pair.key);
  }
  // Whether a log row with this message was added.
  bool Logged(const std::string& message) const {
    for (const auto& row : ui_.log)
      if (row.text == message) return true;
    return false;
  }

 private:
  agenttest::AgentTestEnv env_;
  ScriptedUi ui_;
  std::unique_ptr<CAgentApp> app_;
  std::unique_ptr<TestCommands> commands_;
};

// A suite of dialog tests on a display of its own: an event loop to run
// them from and, for each test, a fresh application object (made after
// SetUpAgent, which a suite overrides to prepare what the object reads).
class DialogSuite : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 800, 600> {
 protected:
  void SetUp() override {
    loop_.reset(new wxGUIEventLoop);
    activator_.reset(new wxEventLoopActivator(loop_.get()));
    SetUpAgent();
    agent_.reset(new AgentFixture);
  }
  void TearDown() override {
    agent_.reset();
    activator_.reset();
    loop_.reset();
  }
  virtual void SetUpAgent() {}

  TestCommands& commands() { return agent_->commands(); }

  std::unique_ptr<AgentFixture> agent_;

 private:
  std::unique_ptr<wxGUIEventLoop> loop_;
  std::unique_ptr<wxEventLoopActivator> activator_;
};

}  // namespace dlgtest

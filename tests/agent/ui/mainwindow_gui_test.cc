// The agent's main window on a display of its own, over a real application
// object in a scratch home: opening while a dialog is modal, the Lock
// button's text through lock, unlock and the automatic lock, hiding and
// showing again, help contexts, page switching, the Event Log page fed by
// the application's log (shown or hidden), and the Keys page's import.
#include "agent/ui/mainwindow_wx.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/simplebook.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/agentapp.h"
#include "agent/core/agentclock.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentui.h"
#include "agent/core/eventlog.h"
#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/eventlogpage_wx.h"
#include "agent/ui/navlist_wx.h"
#include "pytra/pytra_testing.h"
#include "tests/agent/core/agent_test_env.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

constexpr uint64_t kMinute = 60 * kAgentTimePerSecond;
// 2026-12-16 10:00:00 UTC as a FILETIME.
constexpr uint64_t kStart = (1797415200ull + 11644473600ull) * kAgentTimePerSecond;

// What the program does with the agent's requests to show something: the
// window calls go to the main window as the windowed program sends them,
// prompts answer from a script, boxes are recorded.
class TestUi : public AgentUi {
 public:
  std::deque<std::optional<std::string>> passphrases;  // nullopt: Cancel
  std::vector<std::string> prompts;                    // reasons and explanations
  std::vector<std::string> boxes;
  AgentCommands* commands = nullptr;
  CAgentMainDlg* window = nullptr;

  bool PromptUnlock(const std::string& reason, std::string* passphrase) override {
    return Answer(reason, passphrase);
  }
  bool PromptNewPassphrase(const std::string& explanation, bool, const std::string&,
                           std::string* passphrase) override {
    return Answer(explanation, passphrase);
  }
  bool PromptChangePassphrase(std::string*, std::string*) override { return false; }
  bool ConfirmKeyOperation(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
    return false;
  }
  int ShowMessageBox(unsigned int, const std::string& text, unsigned) override {
    boxes.push_back(text);
    return kAgentIdOk;
  }
  void OpenMainWindow() override { window = OpenAgentMainWindow(*commands, nullptr, window); }
  void RefreshMainWindow() override {
    if (window) window->Refresh();
  }
  void ShowLockState(bool) override {}
  void AddEventLogRow(int level, int slot, const std::string& time_text,
                      const std::string& message) override {
    if (window) window->GetEventLogPage()->AddRow(level, slot, time_text, message);
  }
  void RemoveFirstEventLogRow() override {
    if (window) window->GetEventLogPage()->RemoveFirstRow();
  }

 private:
  bool Answer(const std::string& text, std::string* passphrase) {
    prompts.push_back(text);
    if (passphrases.empty()) return false;
    std::optional<std::string> answer = passphrases.front();
    passphrases.pop_front();
    if (!answer) return false;
    *passphrase = *answer;
    return true;
  }
};

// The program's side of the windows: modal dialogs through the
// application's stack, help and raising recorded.
class TestCommands : public AgentCommands {
 public:
  explicit TestCommands(CAgentApp& app) : app_(app) {}
  CAgentApp& App() override { return app_; }
  int RunModalDialog(wxDialog& dialog) override {
    int answer = wxID_CANCEL;
    modal_.push_back(&dialog);
    app_.RunModal([&] { answer = dialog.ShowModal(); });
    modal_.pop_back();
    return answer;
  }
  bool BringModalToFront() override {
    ++raised;
    if (modal_.empty()) return false;
    modal_.back()->Raise();
    return true;
  }
  void ShowHelp(int context) override { help.push_back(context); }
  void OpenKeysImport() override {}
  void OpenConfiguration() override {}

  int raised = 0;
  std::vector<int> help;

 private:
  CAgentApp& app_;
  std::vector<wxDialog*> modal_;
};

class AgentMainWindow : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  void SetUp() override {
    SetAgentClockForTesting([this] { return now_; });
    pytra_SetVerifierRoundsForTesting(1000);
    app_.reset(new CAgentApp(ui_));
    app_->InitSettings();
    commands_.reset(new TestCommands(*app_));
    ui_.commands = commands_.get();
  }
  void TearDown() override {
    if (ui_.window) ui_.window->Destroy();
    ui_.window = nullptr;
    kvtest::PumpPending();
    commands_.reset();
    app_.reset();
    pytra_SetVerifierRoundsForTesting(0);
    SetAgentClockForTesting(nullptr);
  }

  // Opens the window as the tray's Open does and waits until it is placed
  // and active.
  CAgentMainDlg* Open() {
    app_->OpenMainWindow();
    CAgentMainDlg* window = ui_.window;
    if (!window) return nullptr;
    EXPECT_TRUE(kvtest::WaitUntilPlaced(window));
    EXPECT_TRUE(PumpUntil([&] { return window->IsActive(); })) << "the window never became active";
    return window;
  }
  // Unlocks the store (the first unlock chooses the passphrase).
  void Unlock() {
    ui_.passphrases = {std::string("agent secret")};
    ASSERT_TRUE(app_->Unlock());
  }
  std::string Label(wxWindow* window) { return window->GetLabel().utf8_string(); }
  // Clicks `window` with the real pointer at client point `at` (its
  // middle by default).
  void Click(wxWindow* window, wxPoint at = wxDefaultPosition) {
    const wxSize size = window->GetClientSize();
    if (at == wxDefaultPosition) at = wxPoint(size.x / 2, size.y / 2);
    wxUIActionSimulator sim;
    sim.MouseMove(window->ClientToScreen(at));
    kvtest::PumpDisplayEvents();
    sim.MouseClick();
    kvtest::PumpDisplayEvents();
  }
  // Types a key to the focused window.
  void Key(int key) {
    wxUIActionSimulator sim;
    sim.Char(key);
    kvtest::PumpDisplayEvents();
  }
  // Selects the navigation row of `page` and waits for its command to show
  // the page.
  void ShowPage(CAgentMainDlg* window, int page) {
    window->nav_list()->SelectRow(page);
    EXPECT_TRUE(PumpUntil([&] { return window->book()->GetSelection() == page; }))
        << "page " << page << " not shown";
  }
  std::vector<std::string> Row(wxListCtrl* list, long row) {
    std::vector<std::string> texts;
    for (int column = 0; column < 3; ++column)
      texts.push_back(list->GetItemText(row, column).utf8_string());
    return texts;
  }

  agenttest::AgentTestEnv env_;
  uint64_t now_ = kStart;
  TestUi ui_;
  std::unique_ptr<CAgentApp> app_;
  std::unique_ptr<TestCommands> commands_;
};

TEST_F(AgentMainWindow, OpeningWhileAnAgentDialogIsModalOnlyRaisesThatDialog) {
  wxDialog prompt(nullptr, wxID_ANY, "prompt");
  bool opened_inside = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!prompt.IsShownOnScreen()) return;
    timer.Stop();
    const int raised = commands_->raised;
    app_->OpenMainWindow();
    opened_inside = true;
    EXPECT_EQ(commands_->raised, raised + 1);
    prompt.EndModal(wxID_CANCEL);
  });
  timer.Start(20);
  commands_->RunModalDialog(prompt);
  ASSERT_TRUE(opened_inside);
  EXPECT_EQ(ui_.window, nullptr);
  for (wxWindow* top : wxTopLevelWindows)
    EXPECT_EQ(dynamic_cast<CAgentMainDlg*>(top), nullptr) << "a main window was made";

  // Once the dialog has gone the window opens; its activation asks for
  // the modal dialog to come forward (there is none now).
  const int raised = commands_->raised;
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsShown());
  EXPECT_GT(commands_->raised, raised);
}

TEST_F(AgentMainWindow, LockButtonFollowsTheLockStateAlsoAfterTheAutomaticLock) {
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  wxButton* lock = window->lock_button();
  EXPECT_EQ(Label(lock), "Unlock");

  // The button's click unlocks (the first unlock chooses the passphrase).
  ui_.passphrases = {std::string("agent secret")};
  Click(lock);
  ASSERT_TRUE(PumpUntil([&] { return !app_->IsLocked(); })) << "the click did not unlock";
  EXPECT_EQ(Label(lock), "Lock");
  ASSERT_EQ(ui_.prompts.size(), 1u);

  // And locks again.
  Click(lock);
  ASSERT_TRUE(PumpUntil([&] { return app_->IsLocked(); })) << "the click did not lock";
  EXPECT_EQ(Label(lock), "Unlock");

  // The unlock prompt of the button gives the reason "Request to unlock the Agent".
  ui_.passphrases = {std::string("agent secret")};
  wxCommandEvent press(wxEVT_BUTTON, lock->GetId());
  press.SetEventObject(lock);
  lock->Command(press);
  ASSERT_FALSE(app_->IsLocked());
  EXPECT_EQ(ui_.prompts.back(), "Request to unlock the Agent");
  EXPECT_EQ(Label(lock), "Lock");

  // Five minutes without activity lock the agent on the next tick.
  now_ += 5 * kMinute + kAgentTimePerSecond;
  app_->OnSecondTick();
  EXPECT_TRUE(app_->IsLocked());
  EXPECT_EQ(Label(lock), "Unlock");
}

TEST_F(AgentMainWindow, CloseThenOpenShowsTheSameWindowWherePageAndPlaceWere) {
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  // Opening counts as activity for the automatic lock.
  Unlock();
  now_ += 3 * kMinute;
  app_->OpenMainWindow();
  EXPECT_EQ(app_->AutoLockDeadline(), now_ + 5 * kMinute);

  window->Move(120, 90);
  ASSERT_TRUE(kvtest::WaitUntilPlaced(window));
  const wxPoint place = window->GetScreenPosition();
  ShowPage(window, CAgentMainDlg::kPageKeys);
  ASSERT_EQ(window->book()->GetSelection(), CAgentMainDlg::kPageKeys);

  // Close, Escape, Enter on the navigation list and the window manager's
  // close each hide the window and keep it.
  struct Way {
    const char* name;
    std::function<void()> close;
  };
  const Way ways[] = {
      {"Close button", [&] { Click(window->FindWindow(CAgentMainDlg::kIdClose)); }},
      {"Escape", [&] { Key(WXK_ESCAPE); }},
      {"Enter on the list",
       [&] {
         window->nav_list()->SetFocus();
         ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == window->nav_list(); }));
         Key(WXK_RETURN);
       }},
      {"window manager", [&] { window->Close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.close();
    ASSERT_TRUE(PumpUntil([&] { return !window->IsShown(); })) << "still shown";
    EXPECT_EQ(window->book()->GetSelection(), CAgentMainDlg::kPageKeys);
    app_->OpenMainWindow();
    ASSERT_EQ(ui_.window, window) << "a second window was made";
    ASSERT_TRUE(kvtest::WaitUntilPlaced(window));
    EXPECT_EQ(window->GetScreenPosition(), place);
    EXPECT_EQ(window->book()->GetSelection(), CAgentMainDlg::kPageKeys);
    ASSERT_TRUE(PumpUntil([&] { return window->IsActive(); }));
  }
}

TEST_F(AgentMainWindow, HelpAsksForThePageShown) {
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  const struct {
    int page;
    int context;
  } pages[] = {{CAgentMainDlg::kPageEventLog, 143},
               {CAgentMainDlg::kPageKeys, 183},
               {CAgentMainDlg::kPageStatus, 131}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.context);
    ShowPage(window, page.page);
    commands_->help.clear();
    window->nav_list()->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == window->nav_list(); }));
    Key(WXK_F1);
    Click(window->FindWindow(CAgentMainDlg::kIdHelp));
    EXPECT_EQ(commands_->help, (std::vector<int>{page.context, page.context}));
  }
}

TEST_F(AgentMainWindow, NavigationKeysSwitchPages) {
  const AgentSourceChain chain = {"ssh-client"};
  app_->LogEvent(kAgentLogInfo, "Agent started", nullptr);
  app_->LogEvent(kAgentLogList, "Listed keys", &chain);
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  window->nav_list()->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == window->nav_list(); }));
  const struct {
    int key;
    int page;
    const char* picture;  // a screenshot of the page, when named
  } steps[] = {{WXK_DOWN, 1, "event-log-page"},
               {WXK_DOWN, 2, "keys-page"},
               {WXK_DOWN, 2, nullptr},
               {WXK_UP, 1, nullptr},
               {WXK_UP, 0, "status-page"}};
  for (const auto& step : steps) {
    Key(step.key);
    EXPECT_TRUE(PumpUntil([&] { return window->book()->GetSelection() == step.page; }))
        << "page " << window->book()->GetSelection() << " instead of " << step.page;
    if (step.picture) kvtest::SaveScreenshot(step.picture);
  }
}

TEST_F(AgentMainWindow, ClicksOnTheRowsSwitchPagesAndBelowThemShowTheSelectedOneAgain) {
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  CNavListCtrl* nav = window->nav_list();
  ASSERT_EQ(nav->GetRowCount(), 3);
  Click(nav, nav->RowRect(CAgentMainDlg::kPageKeys).GetPosition() + wxPoint(20, 10));
  ASSERT_TRUE(PumpUntil([&] { return window->book()->GetSelection() == CAgentMainDlg::kPageKeys; }));
  Click(nav, nav->RowRect(CAgentMainDlg::kPageEventLog).GetPosition() + wxPoint(20, 10));
  ASSERT_TRUE(
      PumpUntil([&] { return window->book()->GetSelection() == CAgentMainDlg::kPageEventLog; }));

  // Another page was put up meanwhile: a click below the rows keeps the
  // row and posts its command again.
  window->book()->ChangeSelection(CAgentMainDlg::kPageStatus);
  const int below = nav->RowRect(2).GetBottom() + 10;
  ASSERT_LT(below, nav->GetClientSize().y);
  Click(nav, wxPoint(nav->GetClientSize().x / 2, below));
  EXPECT_TRUE(
      PumpUntil([&] { return window->book()->GetSelection() == CAgentMainDlg::kPageEventLog; }));
  EXPECT_EQ(nav->GetSelection(), CAgentMainDlg::kPageEventLog);
}

TEST_F(AgentMainWindow, EventLogRowsFollowTheLogShownOrHidden) {
  app_->LogEvent(kAgentLogInfo, "before the window", nullptr);
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  wxListCtrl* list = window->GetEventLogPage()->list();
  ShowPage(window, CAgentMainDlg::kPageEventLog);
  ASSERT_EQ(list->GetItemCount(), 1);
  EXPECT_EQ(Row(list, 0)[1], "Info");
  EXPECT_EQ(Row(list, 0)[2], "before the window");

  const AgentSourceChain chain = {"outer", "inner"};
  app_->LogEvent(kAgentLogError, "while shown", &chain);
  ASSERT_EQ(list->GetItemCount(), 4);
  EXPECT_EQ(Row(list, 1)[1], "ERROR");
  EXPECT_EQ(Row(list, 2), (std::vector<std::string>{
                              app_->EventLog().GetLogEntry(2).time_text, "", " from : inner"}));

  window->Hide();
  app_->LogEvent(kAgentLogInfo, "while hidden", nullptr);
  ASSERT_EQ(list->GetItemCount(), 5);
  EXPECT_EQ(Row(list, 4)[2], "while hidden");

  // The ring keeps 99 entries: the oldest leave the page from its top.
  for (int i = 0; i < 94; ++i) app_->LogEvent(kAgentLogInfo, "filler " + std::to_string(i), nullptr);
  ASSERT_EQ(list->GetItemCount(), 99);
  EXPECT_EQ(Row(list, 0)[2], "before the window");
  app_->LogEvent(kAgentLogInfo, "one more", nullptr);
  ASSERT_EQ(list->GetItemCount(), 99);
  EXPECT_EQ(Row(list, 0)[2], "while shown");
  // Dropping that entry takes its continuation lines with it.
  app_->LogEvent(kAgentLogInfo, "and another", nullptr);
  ASSERT_EQ(list->GetItemCount(), 97);
  EXPECT_EQ(Row(list, 0)[2], "while hidden");
  EXPECT_EQ(Row(list, 96)[2], "and another");
  const CEventLog& log = app_->EventLog();
  for (long row = 0; row < list->GetItemCount(); ++row) {
    const int slot = (log.Tail() + static_cast<int>(row)) % kAgentLogSlots;
    ASSERT_EQ(static_cast<int>(list->GetItemData(row)), slot) << "row " << row;
    ASSERT_EQ(Row(list, row)[2], log.GetLogEntry(slot).message) << "row " << row;
  }
}

TEST_F(AgentMainWindow, DoubleClickShowsTheWholeEntry) {
  const AgentSourceChain chain = {"client"};
  app_->LogEvent(kAgentLogOperation, "signed", &chain);
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  ShowPage(window, CAgentMainDlg::kPageEventLog);
  wxListCtrl* list = window->GetEventLogPage()->list();
  ASSERT_EQ(list->GetItemCount(), 2);
  const CEventLog& log = app_->EventLog();
  const struct {
    long row;
    std::string text;
  } cases[] = {
      {0, log.GetLogEntry(0).date_text + " [Operation] : signed"},
      {1, log.GetLogEntry(1).date_text + " from : client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ui_.boxes.clear();
    wxRect r;
    ASSERT_TRUE(list->GetItemRect(c.row, r));
    const wxPoint at = list->ClientToScreen(r.GetPosition() + wxPoint(20, r.height / 2));
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    kvtest::PumpDisplayEvents();
    sim.MouseDblClick();
    ASSERT_TRUE(PumpUntil([&] { return !ui_.boxes.empty(); })) << "no box";
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{c.text});
  }
  EXPECT_FALSE(log.GetLogEntry(0).date_text.empty());
}

TEST_F(AgentMainWindow, ShowKeysAndImportSelectsKeysAndStartsTheImport) {
  // A store with its passphrase, locked: the import first asks to unlock
  // with its own reason, and Cancel ends it there.
  Unlock();
  app_->Lock();
  ui_.prompts.clear();
  CAgentMainDlg* window = Open();
  ASSERT_NE(window, nullptr);
  window->ShowKeysAndImport();
  EXPECT_EQ(window->book()->GetSelection(), CAgentMainDlg::kPageKeys);
  ASSERT_TRUE(PumpUntil([&] { return !ui_.prompts.empty(); })) << "the import did not start";
  EXPECT_EQ(ui_.prompts, std::vector<std::string>{"Import key command"});
  kvtest::PumpPending();
  EXPECT_EQ(ui_.prompts.size(), 1u);
  EXPECT_TRUE(app_->IsLocked());
}

}  // namespace

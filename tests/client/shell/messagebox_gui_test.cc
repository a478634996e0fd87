// Real message boxes under X: an asynchronous box asked for from a worker
// thread comes up on the GUI thread with its caption, text and buttons; Help
// opens the box's topic in the help viewer and leaves the box open; a modal
// box is owned by the main window once its owner has gone.
#include <gtest/gtest.h>

#include "tests/fixtures/wx_test_app.h"
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlwin.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <thread>

#include "client/shell/help.h"
#include "client/shell/help_wx.h"
#include "client/shell/lastmessages.h"
#include "client/shell/messagebox.h"
#include "client/shell/messagebox_dlg.h"

namespace {

// Drives the GUI by hand from the test thread: a fresh event loop is made active for each test,
// and Pump serves it until a condition holds. Tests ask for a box, find it among the top-level
// windows, read its texts and press its buttons with made-up click events. Nothing on screen moves
// between Pump calls, except while a modal box runs its own loop. TearDown needs the loop still
// active, because destroyed windows go away only while it is served.
class MessageBoxGuiTest : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    loop_ = new wxGUIEventLoop;
    activator_ = new wxEventLoopActivator(loop_);
    SetHelpContext(0);
  }
  void TearDown() override {
    // Destroy only queues a top-level window for deletion; the list empties during the Pump that
    // follows.
    for (wxWindow* top : wxTopLevelWindows) top->Destroy();
    Pump([] { return wxTopLevelWindows.empty(); });
    // The activator goes first: its destructor puts back the previously active loop.
    delete activator_;
    delete loop_;
  }

  // Serves the GUI until `done` holds; false after five seconds.
  bool Pump(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      // Checked only after `done` has failed, so a condition that already holds returns true
      // without serving any event.
      if (std::chrono::steady_clock::now() > deadline) return false;
      wxTheApp->ProcessPendingEvents();
      loop_->YieldFor(wxEVT_CATEGORY_ALL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static CMessageBoxDialog* FindBox() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* box = dynamic_cast<CMessageBoxDialog*>(top);
      // A closed box stays in the list until its queued deletion runs; skipping it makes it count
      // as gone.
      if (box && !box->IsBeingDeleted()) return box;
    }
    return nullptr;
  }

  static wxString BoxText(CMessageBoxDialog* box) {
    for (wxWindow* child : box->GetChildren()) {
      if (auto* text = dynamic_cast<wxStaticText*>(child)) return text->GetLabel();
    }
    return wxString();
  }

  static std::vector<wxString> Labels(CMessageBoxDialog* box) {
    std::vector<wxString> labels;
    for (wxButton* button : box->buttons()) labels.push_back(button->GetLabelText());
    return labels;
  }

  static void Press(wxButton* button) {
    // Handled synchronously: the button's handlers have run by the time Press returns.
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }

  static wxButton* ButtonWithId(CMessageBoxDialog* box, int id) {
    for (wxButton* button : box->buttons()) {
      if (button->GetId() == id) return button;
    }
    return nullptr;
  }

  wxGUIEventLoop* loop_ = nullptr;
  wxEventLoopActivator* activator_ = nullptr;
};

TEST_F(MessageBoxGuiTest, AsyncBoxFromAWorkerShowsAndStaysOpenForHelp) {
  WxHelpBackend help(KV_SOURCE_DIR "/client/res/help");
  HelpBackend* previous_help = SetHelpBackend(&help);

  std::thread worker([] {
    SetHelpContext(4002);
    ShowMessageBoxAsync("Do you want to disconnect?", nullptr, MB_OKCANCEL, MB_ICONQUESTION, 2);
  });
  // Joined before any pumping, so the asynchronous call must return without waiting for the GUI
  // thread, or this would hang.
  worker.join();

  ASSERT_TRUE(Pump([] { return FindBox() != nullptr && FindBox()->IsShown(); }));
  CMessageBoxDialog* box = FindBox();
  EXPECT_FALSE(box->IsModal());
  EXPECT_EQ(box->GetTitle(), "Kelvarin SSH Client");
  EXPECT_EQ(BoxText(box), "Do you want to disconnect?");
  // MB_OKCANCEL names two buttons; Help comes on top with context 4002. The modal test, at context
  // 0, expects none.
  EXPECT_EQ(Labels(box), (std::vector<wxString>{"OK", "Cancel", "Help"}));
  // The last argument counts buttons from 1: 2 picks Cancel.
  EXPECT_EQ(box->GetDefaultItem(), ButtonWithId(box, wxID_CANCEL));
  EXPECT_EQ(GetLastMessage(1), "Do you want to disconnect?");

  Press(ButtonWithId(box, wxID_HELP));
  ASSERT_TRUE(Pump([&] { return help.controller() && help.controller()->GetHelpWindow(); }));
  wxHtmlWindow* page = help.controller()->GetHelpWindow()->GetHtmlWindow();
  ASSERT_TRUE(Pump([&] { return page->GetOpenedPage().EndsWith("confirmdisconnect.htm"); }))
      << page->GetOpenedPage();
  EXPECT_EQ(FindBox(), box);  // still open after Help
  EXPECT_TRUE(box->IsShown());
  // The context set by the worker must not carry over to a later box.
  EXPECT_EQ(GetHelpContext(), 0);

  Press(ButtonWithId(box, wxID_CANCEL));
  EXPECT_TRUE(Pump([] { return FindBox() == nullptr; }));

  // Help Contents: the book's default topic.
  ShowHelp(0);
  EXPECT_TRUE(Pump([&] { return page->GetOpenedPage().EndsWith("index.htm"); }))
      << page->GetOpenedPage();

  help.Shutdown();
  // `help` is a local, so the former backend returns before it goes out of scope.
  SetHelpBackend(previous_help);
}

TEST_F(MessageBoxGuiTest, ModalBoxIsOwnedByTheMainWindowOnceItsOwnerHasGone) {
  auto* main = new wxFrame(nullptr, wxID_ANY, "main");
  auto* other = new wxFrame(nullptr, wxID_ANY, "other");
  main->Show();
  other->Show();
  wxTheApp->SetTopWindow(main);
  SetMessageBoxOwner(other);
  other->Destroy();
  // `other` may be freed here, so its address is only compared.
  ASSERT_TRUE(Pump([&] {
    for (wxWindow* top : wxTopLevelWindows) {
      if (top == other) return false;
    }
    return true;
  }));

  // Answer the box from a timer, which the modal loop serves.
  wxWindow* parent = nullptr;
  wxString title;
  std::vector<wxString> labels;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    CMessageBoxDialog* box = FindBox();
    // Ticks before the box is modal do nothing; the next one, 20 ms later, tries again.
    if (!box || !box->IsModal()) return;
    timer.Stop();
    // Copied out now, since the box is closed by the time ShowMessageBox returns.
    parent = box->GetParent();
    title = box->GetTitle();
    labels = Labels(box);
    Press(ButtonWithId(box, wxID_NO));
  });
  timer.Start(20);
  int answer = ShowMessageBox("Save changes?", nullptr, MB_YESNOCANCEL, MB_ICONERROR, 1);
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(parent, main);
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(labels, (std::vector<wxString>{"Yes", "No", "Cancel"}));
  // SetUp does not reset the owner, so it is cleared here for later tests.
  SetMessageBoxOwner(nullptr);
}

}  // namespace

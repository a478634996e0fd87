// Real message boxes under X: an asynchronous box asked for from a worker
// thread comes up on the GUI thread with its caption, text and buttons; Help
// opens the box's topic in the help viewer and leaves the box open; a modal
// box is owned by the main window once its owner has gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/window_stacking.h"
#include "wxcommon/help.h"
#include "wxcommon/help_wx.h"
#include "wxcommon/lastmessages.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/messagebox_wx.h"

namespace {

class MessageBoxGuiTest : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    loop_ = new wxGUIEventLoop;
    activator_ = new wxEventLoopActivator(loop_);
    SetHelpContext(0);
  }
  void TearDown() override {
    for (wxWindow* top : wxTopLevelWindows) top->Destroy();
    Pump([] { return wxTopLevelWindows.empty(); });
    delete activator_;
    delete loop_;
  }

  // Serves the GUI until `done` holds; false after `ms` milliseconds.
  bool Pump(const std::function<bool()>& done, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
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

// Where the owner stands when the box opens: shown and settled, or shown
// just now, or hidden behind another window; or the owner set is a dialog
// that is no longer on the screen, and the box goes above the main window.
//
// An owner shown just now may reach the window manager after the box: the
// toolkit puts a frame on the screen only once the window manager has told
// it the sizes of the frame's borders, when it does not know them yet, as
// for the first frame a program shows.  The first case's owner is that
// frame, so that its box always comes first; the window manager then takes
// the box on as a window of its own, and puts the owner above it when the
// owner comes.
TEST_F(MessageBoxGuiTest, BoxOpensAboveItsOwner) {
  enum Owner { kSettled, kJustShown, kCovered, kHiddenDialog };
  struct Case {
    const char* name;
    Owner owner;
    bool modal;
    bool owner_after_box;  // the owner is not yet on the screen when the box is shown
  } cases[] = {
      {"owner just shown after the box, modal box", kJustShown, true, true},
      {"settled owner, modeless box", kSettled, false, false},
      {"owner just shown, modeless box", kJustShown, false, false},
      {"owner just shown, modal box", kJustShown, true, false},
      {"covered owner, modal box", kCovered, true, false},
      {"owner a hidden dialog, modal box", kHiddenDialog, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* owner = new wxFrame(nullptr, wxID_ANY, "box-owner", wxPoint(100, 100), wxSize(600, 400));
    auto* cover = new wxFrame(nullptr, wxID_ANY, "box-cover", wxPoint(120, 120), wxSize(600, 400));
    owner->Show();
    if (c.owner_after_box) {
      ASSERT_FALSE(gtk_widget_get_mapped(owner->GetHandle()))
          << "the toolkit put the program's first frame on the screen at once";
    }
    if (c.owner != kJustShown) {
      ASSERT_TRUE(Pump([] { return kvtest::WindowIdTitled("box-owner") != 0; }));
      Pump([] { return false; }, 300);  // let the window manager place it
    }
    if (c.owner == kCovered) {
      cover->Show();
      ASSERT_TRUE(Pump([] { return kvtest::WindowIdTitled("box-cover") != 0; }));
    }
    wxTheApp->SetTopWindow(owner);
    MessageBoxRequest request;
    request.text = "The connection to host 'example' was refused.";
    request.caption = "box-above-owner";
    request.style = MB_OK | MB_ICONHAND;
    request.owner = owner;
    if (c.owner == kHiddenDialog) {
      auto* dialog = new wxDialog(cover, wxID_ANY, "box-hidden-dialog");
      dialog->Show();
      ASSERT_TRUE(Pump([] { return kvtest::WindowIdTitled("box-hidden-dialog") != 0; }));
      dialog->Hide();
      cover->Show();
      ASSERT_TRUE(Pump([] { return kvtest::WindowIdTitled("box-cover") != 0; }));
      request.owner = dialog;
    }
    bool above = false;
    std::string seen;
    auto check = [&] {
      unsigned long box = kvtest::WindowIdTitled("box-above-owner");
      unsigned long main = kvtest::WindowIdTitled("box-owner");
      above = box && main && kvtest::StackedAbove(box, main);
      seen = std::to_string(box) + " over " + std::to_string(main) + " in " +
             kvtest::RunCommand({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output;
      return above;
    };
    if (c.modal) {
      // The modal loop serves the timer: it answers the box once the box
      // stands above its owner, or after ten seconds.  The timer is armed
      // anew once each look is over (a look runs three programs, longer
      // than the period on a loaded machine).  Even so the looks keep the
      // loop busy enough under load that what runs only when it is idle
      // comes late: the box must not wait for that to stand above its
      // owner (it raises itself when the owner is mapped).
      auto started = std::chrono::steady_clock::now();
      wxTimer timer;
      timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        CMessageBoxDialog* box = FindBox();
        if (!box || !box->IsShown() ||
            (!check() && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))) {
          timer.StartOnce(50);
          return;
        }
        kvtest::SaveScreenshot(c.owner_after_box          ? "modal-owner-after-box"
                               : c.owner == kCovered      ? "covered"
                               : c.owner == kHiddenDialog ? "hidden-dialog"
                                                          : "modal");
        Press(ButtonWithId(box, wxID_OK));
      });
      timer.StartOnce(50);
      DefaultMessageBoxBackend().ShowModal(request);
    } else {
      DefaultMessageBoxBackend().ShowModeless(request);
      // As long as the modal case waits: a loaded window manager may take
      // seconds to list a window just shown.
      Pump(check, 10000);
      kvtest::SaveScreenshot("modeless");
    }
    EXPECT_TRUE(above) << seen;
    for (wxWindow* top : wxTopLevelWindows) top->Destroy();
    ASSERT_TRUE(Pump([] { return wxTopLevelWindows.empty(); }));
  }
}

TEST_F(MessageBoxGuiTest, AsyncBoxFromAWorkerShowsAndStaysOpenForHelp) {
  WxHelpBackend help(KV_SOURCE_DIR "/client/res/help");
  HelpBackend* previous_help = SetHelpBackend(&help);

  std::thread worker([] {
    SetHelpContext(4002);
    ShowMessageBoxAsync("Do you want to disconnect?", nullptr, MB_OKCANCEL, MB_ICONQUESTION, 2);
  });
  worker.join();

  ASSERT_TRUE(Pump([] { return FindBox() != nullptr && FindBox()->IsShown(); }));
  CMessageBoxDialog* box = FindBox();
  EXPECT_FALSE(box->IsModal());
  EXPECT_EQ(box->GetTitle(), "Kelvarin SSH Client");
  EXPECT_EQ(BoxText(box), "Do you want to disconnect?");
  EXPECT_EQ(Labels(box), (std::vector<wxString>{"OK", "Cancel", "Help"}));
  EXPECT_EQ(box->GetDefaultItem(), ButtonWithId(box, wxID_CANCEL));
  EXPECT_EQ(GetLastMessage(1), "Do you want to disconnect?");

  Press(ButtonWithId(box, wxID_HELP));
  ASSERT_TRUE(Pump([&] { return help.controller() && help.controller()->GetHelpWindow(); }));
  wxHtmlWindow* page = help.controller()->GetHelpWindow()->GetHtmlWindow();
  ASSERT_TRUE(Pump([&] { return page->GetOpenedPage().EndsWith("confirmdisconnect.htm"); }))
      << page->GetOpenedPage();
  EXPECT_EQ(FindBox(), box);  // still open after Help
  EXPECT_TRUE(box->IsShown());
  EXPECT_EQ(GetHelpContext(), 0);

  Press(ButtonWithId(box, wxID_CANCEL));
  EXPECT_TRUE(Pump([] { return FindBox() == nullptr; }));

  // Help Contents: the book's default topic.
  ShowHelp(0);
  EXPECT_TRUE(Pump([&] { return page->GetOpenedPage().EndsWith("index.htm"); }))
      << page->GetOpenedPage();

  help.Shutdown();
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
    if (!box || !box->IsModal()) return;
    timer.Stop();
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
  SetMessageBoxOwner(nullptr);
}

}  // namespace

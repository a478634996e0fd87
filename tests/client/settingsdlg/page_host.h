// A small host for settings-page window tests: a frame that shows one page
// on a store of its own (a copy of the global settings), as the Settings
// dialog's sheet does, a click with the real mouse, and the steps run
// on a modal dialog once it is open.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>

#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settingsdlg/settingspage_wx.h"
#include "tests/client/settingsdlg/button_releases.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace kvtest {

// A window test suite of settings pages: a home of its own (the user base
// directory is made below it) and the global settings with their defaults.
class PageTestSuite : public WxTestSuite {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    setenv("HOME", home_->path().c_str(), 1);
    WxTestSuite::SetUpTestSuite();
    InitDefaultSettings();
  }
  static void TearDownTestSuite() {
    FreeGlobalSettings();
    WxTestSuite::TearDownTestSuite();
    delete home_;
    home_ = nullptr;
  }
  inline static TempDir* home_ = nullptr;
};

// A frame that shows one page on its own store (a copy of the global
// settings), as the Settings dialog's sheet does.
struct PageHost {
  // `make` builds the page on the host's store.
  explicit PageHost(const std::function<CSettingsPage*(CConfig*)>& make)
      : store(*GetSettings()), page(make(&store)) {}
  ~PageHost() {
    if (frame)
      frame->Destroy();
    else
      delete page;
  }
  // Makes the frame and the page's window, and waits until it is shown.
  void Show() {
    frame = new wxFrame(nullptr, wxID_ANY, "page", wxPoint(40, 40), wxSize(620, 460));
    ASSERT_TRUE(page->CreatePage(frame));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    frame->Raise();
    frame->Layout();
    ASSERT_TRUE(kvtest::PumpUntil([this] { return page->IsShownOnScreen(); }));
    // The window manager has taken the frame in (and placed it) once it
    // has activated it.
    kvtest::PumpUntil([this] { return frame->IsActive(); });
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame));
  }
  template <class T>
  T* Control(int id) {
    return dynamic_cast<T*>(page->FindWindow(id));
  }
  std::string Field(int id) { return Control<wxTextCtrl>(id)->GetValue().utf8_string(); }

  CConfig store;
  CSettingsPage* page;  // owned by the frame once shown
  wxFrame* frame = nullptr;
};

// One click in the middle of the left part of a control (where a box's
// square and a radio button's circle are) with the real mouse; returns once
// the click has come to the program and the program has handled it.
//
// The window manager takes every press on a window first (to raise and
// focus it) and holds the pointer until it lets the press go on to the
// window: a round trip to the display (kvtest::PumpDisplayEvents) is not
// enough, as a loaded window manager lets it go later.  So the click is
// waited for until its release has come.
inline void ClickOnce(wxWindow* control) {
  wxUIActionSimulator sim;
  // On a busy display the window manager may still move the window after
  // it looked settled: the pointer follows the control until it is on it.
  // The pointer comes from outside the control, so that the control sees
  // it enter even when it is already where the last click was (a button
  // counts a click only for a pointer it saw come in).
  wxRect first = control->GetScreenRect();
  sim.MouseMove(wxPoint(first.x - 4, first.y - 4));
  kvtest::PumpDisplayEvents();
  wxPoint at;
  for (int tries = 0; tries < 5; ++tries) {
    wxRect r = control->GetScreenRect();
    at = wxPoint(r.x + 8, r.y + r.height / 2);
    sim.MouseMove(at);
    EXPECT_TRUE(kvtest::PumpUntil([&] { return wxGetMousePosition() == at; }))
        << "the pointer did not reach " << at.x << "," << at.y;
    kvtest::PumpDisplayEvents();
    if (control->GetScreenRect().Contains(at)) break;
  }
  EXPECT_TRUE(control->GetScreenRect().Contains(at)) << "the control kept moving";
  ButtonReleasesSeen releases;
  sim.MouseClick();
  EXPECT_TRUE(kvtest::PumpUntil([&] { return releases.count() > 0; }, 10000))
      << "the click did not come to the program";
  kvtest::PumpPending();
}

// Clicks a control with the real mouse, as the user does (ClickOnce).
inline void ClickWithMouse(wxWindow* control) {
  // An enabled push button must report the click, once: the click is
  // waited for until its release has come to the program (ClickOnce).
  wxButton* button = dynamic_cast<wxButton*>(control);
  int clicks = 0;
  auto count = [&clicks](wxCommandEvent& event) {
    ++clicks;
    event.Skip();
  };
  const bool wait_for_click = button != nullptr && button->IsEnabled();
  if (wait_for_click) button->Bind(wxEVT_BUTTON, count);
  ClickOnce(control);
  if (wait_for_click) {
    kvtest::PumpUntil([&] { return clicks > 0; }, 5000);
    button->Unbind(wxEVT_BUTTON, count);
    EXPECT_EQ(1, clicks) << "the button did not report the click";
  }
}

// The modal dialog of class Dialog that is open now, or none.
template <class Dialog>
Dialog* OpenModal() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<Dialog*>(w))
      if (dialog->IsModal()) return dialog;
  return nullptr;
}

// Runs `steps` on the modal Dialog once it is open and on the screen,
// looking every 10 ms for five seconds (a GLib timeout, so that the input
// that opens the dialog is not held up); a dialog still open afterwards
// is cancelled.
template <class Dialog>
void WhenModalOpen(const std::function<void(Dialog*)>& steps) {
  struct Watch {
    std::function<void(Dialog*)> steps;
    int tries = 500;
  };
  g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        Dialog* dialog = OpenModal<Dialog>();
        if (!dialog || !dialog->IsShownOnScreen()) {
          if (--watch->tries > 0) return G_SOURCE_CONTINUE;
          ADD_FAILURE() << "no dialog open";
        } else {
          watch->steps(dialog);
          if ((dialog = OpenModal<Dialog>())) dialog->EndModal(wxID_CANCEL);
        }
        delete watch;
        return G_SOURCE_REMOVE;
      },
      new Watch{steps});
}

}  // namespace kvtest

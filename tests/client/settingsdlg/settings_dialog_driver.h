// Drives the modal Settings dialog from a window test: the command runs
// the dialog's own modal loop, and the test's steps run from a timer once
// the dialog is on screen.
#pragma once

#include <gtest/gtest.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>
#include <string>

#include "client/res/commandids.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingspage_wx.h"
#include "client/shell/clientapp_wx.h"
#include "tests/client/settingsdlg/button_releases.h"
#include "tests/fixtures/event_pump.h"

namespace settingstest {

// The Settings dialog on screen with its pages made, or null.
inline CDlgSettings* ShownSettingsDialog() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<CDlgSettings*>(w))
      if (dialog->IsShownOnScreen() && dialog->GetSheet()) {
        CSettingsPage* page = dialog->GetPage(dialog->GetActiveIndex());
        if (page && page->IsShownOnScreen()) return dialog;
      }
  return nullptr;
}

// Runs the application's Settings command; `steps` runs once the dialog is
// on screen with its page, the window manager has stopped moving it and
// has activated it, and must end it (a dialog left open is cancelled after
// 20 s, failing the test).  False when the dialog never opened.
inline bool RunSettingsCommand(const std::function<void(CDlgSettings*)>& steps) {
  wxTimer timer;
  bool started = false;
  // The 20 s count the time the timer waited, not the steps'.
  wxStopWatch clock;
  long steps_ms = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    CDlgSettings* dialog = ShownSettingsDialog();
    if (!started && dialog) {
      started = true;
      long begin = clock.Time();
      kvtest::WaitUntilPlaced(dialog);
      // Keys go to the window that has the input focus: the steps start
      // once the window manager has activated the dialog.
      kvtest::PumpUntil([&] { return dialog->IsActive(); });
      steps(dialog);
      steps_ms += clock.Time() - begin;
    } else if (clock.Time() - steps_ms > 20000 && dialog) {
      ADD_FAILURE() << "the dialog was left open";
      dialog->EndModal(wxID_CANCEL);
    }
  });
  // Looks for the dialog often: the steps start soon after it is shown.
  timer.Start(10);
  CSshClientApp::Get().OnCommand(kCmdSettings);
  timer.Stop();
  return started;
}

// A left click near the left edge of the window, vertically centred.
// Returns once the pointer is there and the program has handled the click
// (see kvtest::PumpDisplayEvents).
inline void ClickWindow(wxUIActionSimulator& sim, wxWindow* window) {
  wxRect rect = window->GetScreenRect();
  wxPoint at = rect.GetPosition() + wxSize(std::min(8, rect.width / 2), rect.height / 2);
  sim.MouseMove(at);
  EXPECT_TRUE(kvtest::PumpUntil([&] { return wxGetMousePosition() == at; }))
      << "the pointer did not reach " << at.x << "," << at.y;
  kvtest::PumpDisplayEvents();
  // The window manager holds a press on a window until it has raised and
  // focused it: the click is waited for until its release has come.
  kvtest::ButtonReleasesSeen releases;
  sim.MouseClick();
  EXPECT_TRUE(kvtest::PumpUntil([&] { return releases.count() > 0; }, 10000))
      << "the click did not come to the program";
  kvtest::PumpDisplayEvents();
}

// Replaces the text of a field by typing, as the user does.
inline void TypeIntoField(wxUIActionSimulator& sim, wxTextCtrl* field, const std::string& text) {
  ASSERT_NE(nullptr, field);
  field->SetFocus();
  ASSERT_TRUE(kvtest::PumpUntil([&] { return field->HasFocus(); })) << "no focus in the field";
  field->SelectAll();
  sim.Text(text.c_str());
  kvtest::PumpUntil([&] { return field->GetValue().utf8_string() == text; }, 3000);
  ASSERT_EQ(text, field->GetValue().utf8_string());
}

}  // namespace settingstest

// Drives the modal Settings dialog from a window test: the command runs
// the dialog's own modal loop, and the test's steps run from a timer once
// the dialog is on screen.
#pragma once

#include <gtest/gtest.h>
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
// on screen with its page and the window manager has stopped moving it, and
// must end it (a dialog left open is cancelled after 20 s, failing the
// test).  False when the dialog never opened.
inline bool RunSettingsCommand(const std::function<void(CDlgSettings*)>& steps) {
  wxTimer timer;
  bool started = false;
  int ticks = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    CDlgSettings* dialog = ShownSettingsDialog();
    if (!started && dialog) {
      started = true;
      kvtest::WaitUntilPlaced(dialog);
      steps(dialog);
    } else if (++ticks > 400 && dialog) {
      ADD_FAILURE() << "the dialog was left open";
      dialog->EndModal(wxID_CANCEL);
    }
  });
  timer.Start(50);
  CSshClientApp::Get().OnCommand(kCmdSettings);
  timer.Stop();
  return started;
}

// A left click near the left edge of the window, vertically centred.
inline void ClickWindow(wxUIActionSimulator& sim, wxWindow* window) {
  wxRect rect = window->GetScreenRect();
  sim.MouseMove(rect.GetPosition() + wxSize(std::min(8, rect.width / 2), rect.height / 2));
  kvtest::PumpUntil([] { return false; }, 60);
  sim.MouseClick();
  kvtest::PumpUntil([] { return false; }, 60);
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

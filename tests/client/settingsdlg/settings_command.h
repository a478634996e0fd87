// The Settings command run from a window test: the dialog opened on a
// page, and the test's steps run on it once the window manager has placed
// it on the screen.
#pragma once

#include <gtest/gtest.h>
#include <wx/timer.h>

#include <functional>

#include "client/res/commandids.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/settingspages.h"
#include "tests/fixtures/event_pump.h"

namespace kvtest {

// Runs the Settings command opened on `page`; `steps` runs once the dialog
// and that page are on the screen and the dialog has stopped moving, and
// must end the dialog (one left open is cancelled after 20 s).
inline void RunSettingsCommand(int page, const std::function<void(CDlgSettings*)>& steps) {
  CurrentSettingsPage = page;
  wxTimer timer;
  bool started = false;
  int ticks = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    CDlgSettings* dialog = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<CDlgSettings*>(w))
        if (d->IsShownOnScreen() && d->GetPage(page)->IsShownOnScreen()) dialog = d;
    if (!started && dialog) {
      started = true;
      wxPoint last = dialog->GetScreenPosition();
      int steady = 0;
      PumpUntil(
          [&] {
            wxPoint now = dialog->GetScreenPosition();
            steady = now == last ? steady + 1 : 0;
            last = now;
            return steady >= 5;
          },
          2000);
      steps(dialog);
    } else if (++ticks > 400 && dialog) {
      ADD_FAILURE() << "the dialog was left open";
      dialog->EndModal(wxID_CANCEL);
    }
  });
  timer.Start(50);
  CSshClientApp::Get().OnCommand(kCmdSettings);
  timer.Stop();
  EXPECT_TRUE(started) << "the Settings dialog did not open";
}

}  // namespace kvtest

// The Settings command run from a window test on a given page (see
// settings_dialog_driver.h for how the steps run).
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "client/shell/settingspages.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"

namespace kvtest {

// Runs the Settings command opened on `page`; `steps` runs once the dialog
// is on the screen and has stopped moving, and must end the dialog (one
// left open is cancelled after 20 s).
inline void RunSettingsCommand(int page, const std::function<void(CDlgSettings*)>& steps) {
  CurrentSettingsPage = page;
  EXPECT_TRUE(settingstest::RunSettingsCommand(steps)) << "the Settings dialog did not open";
}

}  // namespace kvtest

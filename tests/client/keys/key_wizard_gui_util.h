// Helpers of the key wizards' window tests: buttons pressed as a click
// presses them, and a wizard run with the test's steps inside it.
#pragma once

#include <functional>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/window.h>

#include "tests/fixtures/event_pump.h"

#include "tests/client/keys/key_wizard_test_util.h"

namespace kvtest {

// Presses a button the way a click does; false when it is missing or
// disabled.
inline bool PressButton(wxWindow* parent, int id) {
  wxWindow* button = parent->FindWindow(id);
  if (!button || !button->IsEnabled()) return false;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
  return true;
}

inline bool WindowEnabled(wxWindow* window) { return window && window->IsEnabled(); }

// Runs a modal wizard with the steps inside it: set_hook installs the
// wizard's hook, run runs the wizard and gives its result.  The steps must
// end the wizard; a wizard they leave open is a failure (and is closed).
template <typename Wizard, typename SetHook, typename Run>
auto RunWizardWith(SetHook set_hook, Run run, std::function<void(Wizard&)> steps) {
  set_hook([steps](Wizard* wizard) {
    wxTheApp->CallAfter([wizard, steps] {
      EXPECT_TRUE(WaitUntilPlaced(wizard, 10000)) << "the wizard did not show";
      steps(*wizard);
      if (wizard->IsModal()) {
        ADD_FAILURE() << "the steps left the wizard open";
        wizard->EndModal(wxID_CANCEL);
      }
    });
  });
  return run();
}

}  // namespace kvtest

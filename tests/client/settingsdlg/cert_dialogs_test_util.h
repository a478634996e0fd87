// The certificate imports' dialogs answered on screen: the password
// dialog and the two-field prompt, each filled and confirmed once it is
// open.  A `then` runs before OK is pressed, so that it can wait for the
// dialog that comes next.
#pragma once

#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "client/shell/authprompt_wx.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/fixtures/screenshot.h"

namespace certpagestest {

inline void PressOk(CAuthDialog* dialog) {
  wxWindow* ok = dialog->Control(kDlgResultOk);
  ASSERT_TRUE(ok->IsEnabled());
  wxCommandEvent event(wxEVT_BUTTON, kDlgResultOk);
  event.SetEventObject(ok);
  ok->GetEventHandler()->ProcessEvent(event);
}

// Types `password` into the password dialog titled `title` and confirms.
inline void AnswerPassword(const std::string& title, const std::string& password,
                           std::function<void()> then = {}) {
  kvtest::WhenModalOpen<CDlgPassword>([=](CDlgPassword* dialog) {
    EXPECT_EQ(title, dialog->GetTitle().utf8_string());
    static_cast<wxTextCtrl*>(dialog->Control(1004))->SetValue(wxString::FromUTF8(password));
    if (then) then();
    PressOk(dialog);
  });
}

// Fills the two fields of the prompt titled `title`, saves a screenshot
// named `shot` when one is given, and confirms.
inline void AnswerTwoFields(const std::string& title, const std::string& first,
                            const std::string& second, const char* shot = nullptr,
                            std::function<void()> then = {}) {
  kvtest::WhenModalOpen<CDlgTwoFields>([=](CDlgTwoFields* dialog) {
    EXPECT_EQ(title, dialog->GetTitle().utf8_string());
    static_cast<wxTextCtrl*>(dialog->Control(2156))->SetValue(wxString::FromUTF8(first));
    static_cast<wxTextCtrl*>(dialog->Control(2157))->SetValue(wxString::FromUTF8(second));
    if (shot) kvtest::SaveScreenshot(shot);
    if (then) then();
    PressOk(dialog);
  });
}

}  // namespace certpagestest

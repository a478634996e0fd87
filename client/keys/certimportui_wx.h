// The certificate imports' questions on screen: the program's message
// boxes, the password dialog and the two-field prompt, owned by a window.
#pragma once

#include <wx/weakref.h>
#include <wx/window.h>

#include "client/keys/certstore.h"
#include "client/keys/keyui_wx.h"

class CertImportUiOnScreen : public CertImportUi {
 public:
  explicit CertImportUiOnScreen(wxWindow* owner) : owner_(owner) {}
  int Box(const KeyBox& box) override { return boxes_.Box(box); }
  bool AskPassword(const std::string& title, std::string* password) override;
  bool AskTwoFields(TwoFieldPrompt* prompt) override;

 private:
  wxWeakRef<wxWindow> owner_;
  KeyUiOnScreen boxes_;
};

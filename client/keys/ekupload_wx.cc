// The external-key layer's upload runner over the upload check and dialog.
#include "client/keys/ekupload_wx.h"

#include <wx/app.h>

#include <string>

#include "client/keys/keyui_wx.h"
#include "client/keys/uploadkey.h"
#include "client/keys/uploadkey_wx.h"
#include "client/session/externalkeys.h"
#include "wxcommon/messagebox.h"

namespace {

bool UploadAllowed() {
  KeyUiOnScreen ui;
  return CheckKeyUploadAllowed(ui);
}

// Over the window that owns the boxes now (the page that asked), else the
// main window.
wxWindow* DialogParent() {
  wxWindow* owner = SetMessageBoxOwner(nullptr);
  SetMessageBoxOwner(owner);
  if (owner) return owner;
  return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

void RunUploadDialog(const std::string& key_name) {
  CDlgUploadKey dialog(DialogParent());
  dialog.SetKeyPath(key_name);
  dialog.ShowModal();
}

}  // namespace

void InstallExternalKeyUpload() { EkSetUploadKeyProcs(UploadAllowed, RunUploadDialog); }

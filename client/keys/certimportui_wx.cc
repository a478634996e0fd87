/*
 * Asks the import questions in modal dialogs over the owner window and hands typed values back
 * only after OK. On Cancel both functions return false and leave the caller's strings untouched.
 */
#include "client/keys/certimportui_wx.h"

#include "client/shell/authprompt_wx.h"
#include "qsh32/core/sshwipe.h"

bool CertImportUiOnScreen::AskPassword(const std::string& title, std::string* password) {
  CDlgPassword dialog(owner_.get());
  dialog.caption = title;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  // The swap avoids another copy of the password; the caller's former text lands in the dialog's
  // string and is wiped there.
  password->swap(dialog.password);
  ssh_wipe_string(&dialog.password);
  return true;
}

bool CertImportUiOnScreen::AskTwoFields(TwoFieldPrompt* prompt) {
  CDlgTwoFields dialog(owner_.get());
  dialog.SetTitle(prompt->title);
  dialog.SetMessage(prompt->message);
  for (int i = 0; i < 2; ++i) {
    dialog.SetLabel(i, prompt->labels[i]);
    dialog.SetPasswordChar(i, prompt->masked ? '*' : 0);
    dialog.SetValue(i, prompt->values[i]);
  }
  dialog.SetMatchRequired(prompt->match_required);
  if (dialog.ShowModal() != kDlgResultOk) return false;
  for (int i = 0; i < 2; ++i) {
    // The old value may be a passphrase, so it is wiped before being replaced.
    ssh_wipe_string(&prompt->values[i]);
    dialog.GetValue(i, &prompt->values[i]);
  }
  return true;
}

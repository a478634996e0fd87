// The Upload Public Key dialog (template 198) and the Authorization File
// editor (template 200): layout and wiring over the upload chain of
// uploadkey.h.  The opener calls CheckKeyUploadAllowed, then SetKeyPath,
// then ShowModal; the dialog always ends with wxID_CANCEL.
#pragma once

#include <memory>
#include <string>

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "client/keys/uploadkey.h"

class wxButton;

class CDlgUploadKey : public wxDialog, private KeyUploadView {
 public:
  explicit CDlgUploadKey(wxWindow* parent);
  ~CDlgUploadKey() override;

  // The local key without ".pub"; fills field 1250 with its name part.
  void SetKeyPath(const std::string& private_path);

  // Test seams: the SFTP session (default: over the current connection),
  // the boxes (default: the program's message boxes), the transfer jobs
  // (default: window-less CFileTransfer jobs).  Set before the run starts.
  void SetSessionHost(SftpSessionHost* host);
  void SetKeyUi(KeyUi* ui);
  void SetTransfers(KeyUploadTransfers* transfers);

  const KeyUploadChain& chain() const { return *chain_; }

 private:
  class JobTransfers;

  KeyUploadView* AsView() { return this; }
  // KeyUploadView
  KeyUi& Ui() override;
  bool EditAuthorization(std::string* text) override;
  bool IsWindowsServer() override;
  void ChainEnded() override;

  void OnUpload(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnNameChanged(wxCommandEvent& event);
  void UpdateControls();

  std::string key_path_;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* folder_ = nullptr;
  wxTextCtrl* auth_file_ = nullptr;
  wxCheckBox* view_ = nullptr;
  wxButton* upload_ = nullptr;
  std::unique_ptr<SftpSessionHost> own_session_;
  std::unique_ptr<KeyUi> own_ui_;
  std::unique_ptr<KeyUploadTransfers> own_transfers_;
  SftpSessionHost* session_ = nullptr;
  KeyUi* ui_ = nullptr;
  KeyUploadTransfers* transfers_ = nullptr;
  std::unique_ptr<KeyUploadChain> chain_;
  bool ended_ = false;
};

// The authorization file's text for editing: shown with CR LF, given back
// with LF.
class CDlgEditAuthorization : public wxDialog {
 public:
  CDlgEditAuthorization(wxWindow* parent, const std::string& text);
  // The edited text with every CR LF turned into LF.
  std::string GetText() const;
  wxTextCtrl* edit() const { return edit_; }

 private:
  wxTextCtrl* edit_ = nullptr;
};

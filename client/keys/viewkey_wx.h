// The key viewer (the key file shown as text, its public key copied to the
// clipboard) and the protocol choice it asks for an RSA key.  The texts
// and what Copy does come from the viewer's model (viewkey.h).
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

class wxTextCtrl;
class KeyUi;
struct ViewKeyFile;

// Control ids of the viewer.
enum {
  kViewKeyText = 1225,
  kViewKeyCopy = 1224,
};

// Control ids of the protocol choice.
enum {
  kKeyProtocolText = 1141,
  kKeyProtocolIcon = 1142,
  kKeyProtocolSsh2 = 1137,
  kKeyProtocolSsh1 = 1139,
};

// "View key": the file at path as text (read once, when the dialog is made;
// a file that cannot be opened shows its box first and leaves the viewer
// empty), "Copy to clipboard" and "Close".
class CDlgViewKey : public wxDialog {
 public:
  CDlgViewKey(wxWindow* parent, const std::string& path);
  ~CDlgViewKey() override;

  // The boxes of Copy and of the file's open go through ui (the program's
  // message boxes unless a test sets another).  ui must outlive the
  // dialog.
  void SetKeyUi(KeyUi* ui) { ui_ = ui; }
  // Asks the protocol for an RSA key: 1, 2, or 0 for Cancel.  The default
  // runs CKeyProtocolDlg; tests set their own.
  void SetProtocolChooser(int (*choose)(wxWindow* parent, void* context), void* context);

  // What Copy does (button 1224).
  void CopyToClipboard();
  // The text shown (the file with CR LF line ends).
  wxString ShownText() const;

 private:
  void OnCopy(wxCommandEvent&);
  int ChooseProtocol();

  std::string path_;
  std::unique_ptr<ViewKeyFile> file_;
  wxTextCtrl* text_ = nullptr;
  KeyUi* ui_ = nullptr;
  std::unique_ptr<KeyUi> own_ui_;
  int (*choose_)(wxWindow*, void*) = nullptr;
  void* choose_context_ = nullptr;
};

// Which protocol an RSA key is meant for: "SSH 2" ends with OK and 2,
// "SSH 1" with OK and 1, "Cancel" with Cancel (GetProtocol then keeps 2).
class CKeyProtocolDlg : public wxDialog {
 public:
  explicit CKeyProtocolDlg(wxWindow* parent);
  int GetProtocol() const { return protocol_; }

 private:
  void OnChoice(wxCommandEvent& event);

  int protocol_ = 2;
};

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
// empty, and Copy then does nothing), "Copy to clipboard" and "Close".
class CDlgViewKey : public wxDialog {
 public:
  // The boxes go through ui (the program's message boxes when null); ui
  // must outlive the dialog.
  CDlgViewKey(wxWindow* parent, const std::string& path, KeyUi* ui = nullptr);
  ~CDlgViewKey() override;

  // What "Copy to clipboard" does: nothing unless the file is an SSH2
  // public key file; an RSA key asks CKeyProtocolDlg first (Cancel copies
  // nothing); the text goes to the CLIPBOARD selection, then 20038 (or
  // 33130 when the clipboard does not take it).
  void CopyToClipboard();
  // The text shown (the file with CR LF line ends).
  wxString ShownText() const;

 private:
  std::string path_;
  std::unique_ptr<ViewKeyFile> file_;
  wxTextCtrl* text_ = nullptr;
  std::unique_ptr<KeyUi> own_ui_;
  KeyUi* ui_ = nullptr;
};

// Which protocol an RSA key is meant for: "SSH 2" ends with OK and 2,
// "SSH 1" with OK and 1 (wxID_OK), "Cancel" and Esc with wxID_CANCEL
// (GetProtocol then keeps 2).
class CKeyProtocolDlg : public wxDialog {
 public:
  explicit CKeyProtocolDlg(wxWindow* parent);
  int GetProtocol() const { return protocol_; }

 private:
  int protocol_ = 2;
};

// The key viewer and the protocol choice: layout and wiring over the
// viewer's model.
#include "client/keys/viewkey_wx.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcscreen.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>

#include "client/keys/keyui.h"
#include "client/keys/keyui_wx.h"
#include "client/keys/viewkey.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"

namespace {

// What the text box shows without scrolling.
constexpr int kShownColumns = 72;
constexpr int kShownLines = 12;

wxString Text(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// The character height in pixels of a font (its em, as the point size
// gives it on the screen).
int CharHeightInPixels(const wxFont& font) {
  int ppi = wxScreenDC().GetPPI().GetHeight();
  if (ppi <= 0) ppi = 96;
  return static_cast<int>(font.GetFractionalPointSize() * ppi / 72 + 0.5);
}

// The viewer's font: the terminal's face (the "Name" setting, matched by
// the font system as the terminal's is), at as many points as the box's
// own font is pixels high (8 when that is 0).
wxFont ViewerFont(const wxFont& box_font) {
  int points = CharHeightInPixels(box_font);
  if (points == 0) points = 8;
  CConfigStorage* settings = GetSettings();
  std::string face = settings ? settings->GetCString(setting::kFontName) : std::string();
  wxFontInfo info(points);
  info.Family(wxFONTFAMILY_TELETYPE);
  if (!face.empty()) info.FaceName(wxString::FromUTF8(face));
  wxFont font(info);
  if (!font.IsOk()) font = wxFont(wxFontInfo(points).Family(wxFONTFAMILY_TELETYPE));
  return font;
}

// Puts text on the CLIPBOARD selection; false when the clipboard does not
// take it.
bool PutOnClipboard(const std::string& text) {
  if (!wxTheClipboard->Open()) return false;
  wxTheClipboard->UsePrimarySelection(false);
  bool taken = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
  wxTheClipboard->Close();
  return taken;
}

}  // namespace

CDlgViewKey::CDlgViewKey(wxWindow* parent, const std::string& path, KeyUi* ui)
    : wxDialog(parent, wxID_ANY, Text(kStrViewKeyCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "kvViewKey"),
      path_(path) {
  if (!ui) {
    own_ui_ = std::make_unique<KeyUiOnScreen>();
    ui = own_ui_.get();
  }
  ui_ = ui;
  file_ = std::make_unique<ViewKeyFile>(ReadViewKeyFile(path, *ui_));

  auto* top = new wxBoxSizer(wxVERTICAL);
  text_ = new wxTextCtrl(this, kViewKeyText, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
  text_->SetFont(ViewerFont(text_->GetFont()));
  // Wide enough for a key file's lines (72 characters), twelve lines high,
  // and never wider than the screen.
  wxSize line = text_->GetTextExtent(wxString('M', kShownColumns));
  int width = std::min(line.GetWidth() + FromDIP(32), wxGetDisplaySize().GetWidth() * 9 / 10);
  text_->SetInitialSize(wxSize(width, line.GetHeight() * kShownLines + FromDIP(16)));
  // The toolkit's text box breaks lines at LF and takes a CR LF pair for
  // one break, so the file's own bytes show as the file reads.
  text_->ChangeValue(wxString::From8BitData(file_->lf_text.data(), file_->lf_text.size()));
  top->Add(text_, 1, wxEXPAND | wxALL, 8);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kViewKeyCopy, Text(kStrViewKeyCopy)), 0, wxRIGHT, 8);
  buttons->AddStretchSpacer();
  auto* close = new wxButton(this, wxID_CANCEL, Text(kStrViewKeyClose));
  buttons->Add(close);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  close->SetDefault();
  close->SetFocus();
  SetSizerAndFit(top);
  CentreOnParent();

  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { CopyToClipboard(); }, kViewKeyCopy);
}

CDlgViewKey::~CDlgViewKey() = default;

wxString CDlgViewKey::ShownText() const { return text_->GetValue(); }

void CDlgViewKey::CopyToClipboard() {
  if (!file_->opened) return;
  ViewKeyCopy copy = PlanViewKeyCopy(path_);
  if (copy.kind == ViewKeyCopyKind::kNothing) return;
  int protocol = 2;
  if (copy.kind == ViewKeyCopyKind::kAskProtocol) {
    CKeyProtocolDlg choice(this);
    if (choice.ShowModal() != wxID_OK) return;
    protocol = choice.GetProtocol();
  }
  std::string text = ViewKeyClipboardText(copy, protocol);
  KeyBox box;
  if (text.empty() || !PutOnClipboard(text)) {
    box.text = LoadResString(kStrClipboardFailed);
    box.icon = MB_ICONEXCLAMATION;
  } else {
    box.text = LoadResString(kStrKeyCopied);
    box.caption_id = kStrAppTitle;
    box.icon = MB_ICONINFORMATION;
  }
  ui_->Box(box);
}

CKeyProtocolDlg::CKeyProtocolDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Text(kStrAppTitle), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "kvKeyProtocol") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(this, kKeyProtocolIcon,
                              wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX)),
           0, wxRIGHT, 12);
  wxString question = Text(kStrKeyProtocolQuestion).Left(256);
  auto* label = new wxStaticText(this, kKeyProtocolText, question);
  label->Wrap(FromDIP(320));
  row->Add(label, 1, wxALIGN_CENTER_VERTICAL);
  top->Add(row, 0, wxEXPAND | wxALL, 12);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ssh2 = new wxButton(this, kKeyProtocolSsh2, Text(kStrKeyProtocolSsh2));
  buttons->Add(ssh2, 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, kKeyProtocolSsh1, Text(kStrKeyProtocolSsh1)), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, Text(kStrKeyProtocolCancel)));
  top->Add(buttons, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  ssh2->SetDefault();
  ssh2->SetFocus();
  SetSizerAndFit(top);
  CentreOnParent();

  auto choose = [this](int protocol) {
    protocol_ = protocol;
    EndModal(wxID_OK);
  };
  Bind(
      wxEVT_BUTTON, [choose](wxCommandEvent&) { choose(2); }, kKeyProtocolSsh2);
  Bind(
      wxEVT_BUTTON, [choose](wxCommandEvent&) { choose(1); }, kKeyProtocolSsh1);
}

// The authentication prompt dialogs, the key-conversion passphrase question
// and the dialog prompter of the password and keyboard-interactive methods.
#include "client/shell/authprompt_wx.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gdicmn.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "platform/pathutil.h"
#include "client/settings/settingids.h"
#include "client/shell/authprompt_text.h"
#include "client/shell/help.h"
#include "client/shell/messagebox.h"
#include "client/shell/wxtext.h"
#include "qsh32/core/sshmalloc.h"

namespace {

void WipeSecret(std::string* s) {
  if (!s->empty()) ssh_memzero(&(*s)[0], s->size());
  s->clear();
}

void WipeWxString(wxString* s) {
  for (wxString::iterator it = s->begin(); it != s->end(); ++it) *it = wxUniChar(' ');
  s->clear();
}

// The window a dialog is placed over: the owner while it lives, else the
// main window.
wxWindow* PlacementWindow(wxWindow* owner) {
  if (owner) return owner;
  return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

// The name part of a key path: after the last "/", or else the last "\".
std::string KeyFileName(const std::string& path) {
  std::string name;
  if (SplitPath(path, nullptr, &name)) return name;
  size_t backslash = path.find_last_of('\\');
  return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// CAuthDialog

CAuthDialog::CAuthDialog(wxWindow* owner, const wxString& caption, int width, int height,
                         long extra_style)
    : wxDialog(nullptr, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxDIALOG_NO_PARENT | extra_style),
      owner_(owner) {
  // Dialog units from the dialog font: a quarter of the mean letter width
  // and an eighth of the character height.  The mean is taken an eighth
  // wider than the letters measure, because the toolkit's fonts set words
  // wider against their letters' mean than the templates' font did, and
  // the templates' labels would be cut.
  int letters_width = GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").x;
  base_x_ = std::max(1, (letters_width * 9 / 8 / 26 + 1) / 2);
  base_y_ = std::max(1, GetCharHeight());
  SetClientSize(Dlu(0, 0, width, height).GetSize());
  SetAffirmativeId(kDlgResultOk);
  SetEscapeId(kDlgResultCancel);
  Bind(wxEVT_BUTTON, &CAuthDialog::OnButton, this);
  Bind(wxEVT_INIT_DIALOG, &CAuthDialog::OnInitDialog, this);
}

void CAuthDialog::Prepare() {
  if (prepared_) return;
  prepared_ = true;
  InitControls();
}

int CAuthDialog::ShowModal() {
  Prepare();
  wxWindow* over = PlacementWindow(owner_.get());
  if (over && over != this && over->IsShown()) {
    wxRect area = over->GetScreenRect();
    wxSize size = GetSize();
    Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
  } else {
    CentreOnScreen();
  }
  return wxDialog::ShowModal();
}

void CAuthDialog::OnInitDialog(wxInitDialogEvent& event) {
  if (focus_target_) focus_target_->SetFocus();
  event.Skip();
}

void CAuthDialog::OnButton(wxCommandEvent& event) { OnCommand(event.GetId()); }

void CAuthDialog::OnCommand(int id) {
  if (id == kDlgResultOk) {
    ReadControls();
    EndDialog(kDlgResultOk);
  } else if (id == kDlgResultCancel) {
    EndDialog(kDlgResultCancel);
  }
}

wxRect CAuthDialog::Dlu(int x, int y, int width, int height) const {
  auto horizontal = [this](int units) { return (units * base_x_ + 2) / 4; };
  auto vertical = [this](int units) { return (units * base_y_ + 4) / 8; };
  return wxRect(horizontal(x), vertical(y), horizontal(width), vertical(height));
}

wxStaticText* CAuthDialog::AddStatic(int id, const wxString& label, int x, int y, int width,
                                     int height, long style) {
  wxRect r = Dlu(x, y, width, height);
  return new wxStaticText(this, id, label, r.GetPosition(), r.GetSize(),
                          style | wxST_NO_AUTORESIZE);
}

wxTextCtrl* CAuthDialog::AddEdit(int id, int x, int y, int width, int height, bool masked,
                                 long style) {
  wxRect r = Dlu(x, y, width, height);
  return new wxTextCtrl(this, id, wxEmptyString, r.GetPosition(), r.GetSize(),
                        style | (masked ? wxTE_PASSWORD : 0));
}

wxButton* CAuthDialog::AddButton(int id, const wxString& label, int x, int y, int width,
                                 int height, bool is_default) {
  wxRect r = Dlu(x, y, width, height);
  auto* button = new wxButton(this, id, label, r.GetPosition(), r.GetSize());
  if (is_default) button->SetDefault();
  return button;
}

std::string CAuthDialog::TakeEntry(wxTextCtrl* edit) {
  wxString value = edit->GetValue();
  std::string text;
  {
    wxScopedCharBuffer utf8 = value.utf8_str();
    text.assign(utf8.data(), utf8.length());
    if (utf8.length() != 0) ssh_memzero(utf8.data(), utf8.length());
  }
  WipeWxString(&value);
  edit->ChangeValue(wxEmptyString);
  return text;
}

void CAuthDialog::ReadEntry(wxTextCtrl* edit, std::string* member) {
  WipeSecret(member);
  *member = TakeEntry(edit);
}

bool CAuthDialog::EntriesEqual(wxTextCtrl* a, wxTextCtrl* b) {
  wxString first = a->GetValue();
  wxString second = b->GetValue();
  bool equal = first == second;
  WipeWxString(&first);
  WipeWxString(&second);
  return equal;
}

// ---------------------------------------------------------------------------
// CDlgPassword

CDlgPassword::CDlgPassword(wxWindow* owner) : CAuthDialog(owner, "Enter Password", 250, 39) {}

CDlgPassword::~CDlgPassword() {
  WipeSecret(&password);
}

void CDlgPassword::InitControls() {
  if (!caption.empty()) wxDialog::SetTitle(WxTextFromBytes(caption));
  AddStatic(1204, "&Password:", 12, 14, 43, 8);
  edit_ = AddEdit(1004, 55, 12, 121, 13, true);
  edit_->ChangeValue(WxTextFromBytes(password));
  AddButton(kDlgResultOk, "OK", 193, 3, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 193, 20, 50, 14);
  SetFocusTarget(edit_);
}

void CDlgPassword::ReadControls() {
  ReadEntry(edit_, &password);
}

// ---------------------------------------------------------------------------
// CDlgChangePassword

CDlgChangePassword::CDlgChangePassword(wxWindow* owner)
    : CAuthDialog(owner, "Password change request", 293, 106) {}

CDlgChangePassword::~CDlgChangePassword() {
  WipeSecret(&old_password);
  WipeSecret(&new_password);
  WipeSecret(&retyped_password);
}

void CDlgChangePassword::InitControls() {
  old_ = AddEdit(1247, 101, 48, 121, 13, true);
  new_ = AddEdit(1005, 101, 64, 121, 13, true);
  retyped_ = AddEdit(1006, 101, 80, 121, 13, true);
  old_->ChangeValue(WxTextFromBytes(old_password));
  new_->ChangeValue(WxTextFromBytes(new_password));
  retyped_->ChangeValue(WxTextFromBytes(retyped_password));
  AddButton(kDlgResultOk, "OK", 236, 3, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 236, 20, 50, 14);
  AddStatic(1204, "&Old password:", 12, 48, 47, 8);
  AddStatic(1205, "&New password:", 12, 64, 50, 8);
  AddStatic(1206, "&Retype new password", 12, 80, 71, 8);
  wxStaticText* text = AddStatic(1266, wxEmptyString, 12, 12, 217, 31);
  text->SetLabelText(WxTextFromBytes(message));
  text->Wrap(text->GetSize().x);
  SetFocusTarget(old_);
}

void CDlgChangePassword::ReadControls() {
  ReadEntry(old_, &old_password);
  ReadEntry(new_, &new_password);
  ReadEntry(retyped_, &retyped_password);
}

// ---------------------------------------------------------------------------
// CDlgPassphrase

CDlgPassphrase::CDlgPassphrase(wxWindow* owner) : CAuthDialog(owner, wxEmptyString, 270, 89) {}

CDlgPassphrase::~CDlgPassphrase() {
  WipeSecret(&passphrase);
}

void CDlgPassphrase::InitControls() {
  wxDialog::SetTitle(WxTextFromBytes(caption));
  AddStatic(wxID_ANY, "&Passphrase:", 7, 73, 40, 8);
  edit_ = AddEdit(1102, 59, 71, 144, 13, true);
  edit_->ChangeValue(WxTextFromBytes(passphrase));
  AddButton(kDlgResultOk, "OK", 214, 6, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 214, 23, 50, 14);
  AddStatic(wxID_ANY, "Key &Comment:", 7, 35, 46, 8);
  wxTextCtrl* comment_edit =
      AddEdit(1100, 59, 35, 144, 31, false, wxTE_MULTILINE | wxTE_READONLY);
  comment_edit->ChangeValue(WxTextFromBytes(comment));
  wxStaticText* text = AddStatic(
      1275,
      "The remote host is willing to accept this key for authentication. Please enter the "
      "passphrase for the private key.\nEnter empty passphrase to skip this key.",
      7, 5, 202, 26);
  if (!message.empty()) text->SetLabelText(WxTextFromBytes(message));
  text->Wrap(text->GetSize().x);
  wxButton* skip = AddButton(kDlgResultSkipKey, "&Skip key", 214, 63, 50, 14);
  wxButton* remove = AddButton(kDlgResultDeleteKey, "&Delete key", 214, 45, 50, 14);
  skip->Show(offer_skip_delete);
  remove->Show(offer_skip_delete);
  SetFocusTarget(edit_);
}

void CDlgPassphrase::ReadControls() {
  ReadEntry(edit_, &passphrase);
}

void CDlgPassphrase::OnCommand(int id) {
  if (id == kDlgResultSkipKey || id == kDlgResultDeleteKey) {
    if (!offer_skip_delete) return;
    edit_->ChangeValue(wxEmptyString);
    EndDialog(id);
    return;
  }
  CAuthDialog::OnCommand(id);
}

// ---------------------------------------------------------------------------
// CDlgChangePassphrase

CDlgChangePassphrase::CDlgChangePassphrase(wxWindow* owner)
    : CAuthDialog(owner, "Change Passphrase", 296, 167) {}

CDlgChangePassphrase::~CDlgChangePassphrase() {
  WipeSecret(&new_passphrase);
  WipeSecret(&retyped_passphrase);
  WipeSecret(&old_passphrase);
}

void CDlgChangePassphrase::InitControls() {
  WipeSecret(&old_passphrase);
  if (!caption.empty()) wxDialog::SetTitle(WxTextFromBytes(caption));
  AddStatic(wxID_ANY, "&Old Passphrase:", 105, 78, 70, 8);
  old_ = AddEdit(1145, 190, 76, 94, 13, true);
  AddStatic(wxID_ANY, "&New Passphrase:", 105, 98, 74, 8);
  new_ = AddEdit(1143, 190, 96, 94, 13, true);
  AddStatic(wxID_ANY, "&Retype New Passphrase:", 105, 117, 83, 8);
  retyped_ = AddEdit(1144, 190, 115, 94, 13, true);
  new_->ChangeValue(WxTextFromBytes(new_passphrase));
  retyped_->ChangeValue(WxTextFromBytes(retyped_passphrase));
  ok_ = AddButton(kDlgResultOk, "OK", 182, 146, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 237, 146, 50, 14);
  AddStatic(1146, wxEmptyString, 164, 19, 120, 42, wxBORDER_SUNKEN)
      ->SetLabelText(WxTextFromBytes(comment));
  AddStatic(wxID_ANY, "Key Comment:", 105, 19, 49, 10);
  AddStatic(wxID_ANY, "Private Key File:", 105, 7, 52, 8);
  AddStatic(1147, wxEmptyString, 164, 7, 120, 8)->SetLabelText(WxTextFromBytes(key_file));
  new_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
  retyped_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
  UpdateOk();
  SetFocusTarget(old_);
}

void CDlgChangePassphrase::UpdateOk() { ok_->Enable(EntriesEqual(new_, retyped_)); }

void CDlgChangePassphrase::ReadControls() {
  ReadEntry(new_, &new_passphrase);
  ReadEntry(retyped_, &retyped_passphrase);
  ReadEntry(old_, &old_passphrase);
}

// ---------------------------------------------------------------------------
// CDlgEnterPin

CDlgEnterPin::CDlgEnterPin(wxWindow* owner)
    : CAuthDialog(owner, "Enter PIN", 243, 61, wxSTAY_ON_TOP) {}

CDlgEnterPin::~CDlgEnterPin() {
  WipeSecret(&pin);
}

void CDlgEnterPin::InitControls() {
  AddStatic(wxID_ANY, "Provider:", 7, 8, 29, 8);
  AddStatic(1298, wxEmptyString, 130, 7, 106, 8)->SetLabelText(WxTextFromBytes(provider));
  wxStaticText* text = AddStatic(1297, wxEmptyString, 7, 22, 114, 24);
  text->SetLabelText(WxTextFromBytes(message));
  text->Wrap(text->GetSize().x);
  edit_ = AddEdit(1279, 130, 20, 106, 13, true);
  edit_->ChangeValue(WxTextFromBytes(pin));
  AddButton(kDlgResultOk, "OK", 130, 40, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 186, 40, 50, 14);
  if (owner_) owner_->Raise();
  SetFocusTarget(edit_);
}

void CDlgEnterPin::ReadControls() {
  ReadEntry(edit_, &pin);
}

// ---------------------------------------------------------------------------
// CDlgTwoFields

CDlgTwoFields::CDlgTwoFields(wxWindow* owner) : CAuthDialog(owner, "Dialog", 227, 86) {}

CDlgTwoFields::~CDlgTwoFields() {
  for (std::string& value : values_) WipeSecret(&value);
}

void CDlgTwoFields::SetLabel(int index, const std::string& text) {
  if (index == 0 || index == 1) labels_[index] = text;
}

bool CDlgTwoFields::GetValue(int index, std::string* value) const {
  if (index != 0 && index != 1) return false;
  *value = values_[index];
  return true;
}

void CDlgTwoFields::SetValue(int index, const std::string& value) {
  if (index != 0 && index != 1) return;
  WipeSecret(&values_[index]);
  values_[index] = value;
}

void CDlgTwoFields::SetPasswordChar(int index, char character) {
  if (index == 0 || index == 1) password_char_[index] = character;
}

void CDlgTwoFields::InitControls() {
  if (!caption_.empty()) wxDialog::SetTitle(WxTextFromBytes(caption_));
  wxStaticText* text = AddStatic(2155, wxEmptyString, 7, 7, 211, 18);
  text->SetLabelText(WxTextFromBytes(message_));
  text->Wrap(text->GetSize().x);
  AddStatic(2153, WxTextFromBytes(labels_[0]), 7, 32, 123, 8);
  edits_[0] = AddEdit(2156, 136, 29, 82, 13, password_char_[0] != 0);
  AddStatic(2154, WxTextFromBytes(labels_[1]), 7, 49, 125, 8);
  edits_[1] = AddEdit(2157, 136, 46, 82, 13, password_char_[1] != 0);
  ok_ = AddButton(kDlgResultOk, "OK", 113, 65, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 168, 65, 50, 14);
  for (int i = 0; i < 2; ++i) {
    edits_[i]->ChangeValue(WxTextFromBytes(values_[i]));
    edits_[i]->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
  }
  UpdateOk();
  SetFocusTarget(edits_[0]);
}

void CDlgTwoFields::UpdateOk() {
  if (match_required_) ok_->Enable(EntriesEqual(edits_[0], edits_[1]));
}

void CDlgTwoFields::ReadControls() {
  for (int i = 0; i < 2; ++i) ReadEntry(edits_[i], &values_[i]);
}

// ---------------------------------------------------------------------------
// CDlgKbdInteractive

CDlgKbdInteractive::CDlgKbdInteractive(wxWindow* owner)
    : CAuthDialog(owner, "Enter Authentication Response", 250, 62) {}

CDlgKbdInteractive::~CDlgKbdInteractive() {
  for (std::string& answer : answers_) WipeSecret(&answer);
  for (std::string& answer : defaults_) WipeSecret(&answer);
}

void CDlgKbdInteractive::SetText(const std::string& caption, const std::string& instruction) {
  caption_ = caption;
  instruction_ = instruction;
}

void CDlgKbdInteractive::AddPrompt(const std::string& text, bool echo) {
  prompts_.push_back(text);
  echo_.push_back(echo);
  defaults_.emplace_back();
}

void CDlgKbdInteractive::SetDefaultAnswer(size_t index, const std::string& text) {
  if (index >= defaults_.size()) return;
  WipeSecret(&defaults_[index]);
  defaults_[index] = text;
}

bool CDlgKbdInteractive::GetAnswer(size_t index, std::string* text) const {
  if (index >= answers_.size()) return false;
  *text = answers_[index];
  return true;
}

void CDlgKbdInteractive::InitControls() {
  wxButton* ok = AddButton(kDlgResultOk, "OK", 137, 41, 50, 14, true);
  wxButton* cancel = AddButton(kDlgResultCancel, "Cancel", 193, 41, 50, 14);
  wxStaticText* instruction =
      AddStatic(2153, "Enter your authentication response.", 7, 7, 236, 24);
  if (!caption_.empty()) wxDialog::SetTitle(WxTextFromBytes(caption_));
  if (!instruction_.empty()) instruction->SetLabelText(WxTextFromBytes(instruction_));
  instruction->Wrap(instruction->GetSize().x);

  // Each row is a prompt above its entry, 48 pixels apart, below the
  // instruction.
  const int rows = static_cast<int>(std::min<size_t>(prompts_.size(), kMaxRows));
  const wxRect first = instruction->GetRect();
  wxRect row(first.x, first.y + 40, first.width, first.height * 10 / 17);
  for (int i = 0; i < rows; ++i) {
    auto* label = new wxStaticText(this, wxID_ANY, wxEmptyString, row.GetPosition(),
                                   row.GetSize(), wxST_NO_AUTORESIZE);
    label->SetLabelText(WxTextFromBytes(prompts_[i]));
    label->SetFont(instruction->GetFont());
    row.y += 18;
    long style = wxBORDER_SUNKEN | (echo_[i] ? 0 : wxTE_PASSWORD);
    auto* edit = new wxTextCtrl(this, kFirstEditId + i, wxEmptyString, row.GetPosition(),
                                row.GetSize(), style);
    if (!defaults_[i].empty()) edit->ChangeValue(WxTextFromBytes(defaults_[i]));
    edits_.push_back(edit);
    row.y += 30;
  }
  const int grow = rows * kRowHeight;
  wxSize client = GetClientSize();
  SetClientSize(client.x, client.y + grow);
  for (wxButton* button : {ok, cancel}) button->Move(button->GetPosition() + wxPoint(0, grow));
  if (!edits_.empty()) SetFocusTarget(edits_[0]);
}

void CDlgKbdInteractive::ReadControls() {
  for (std::string& answer : answers_) WipeSecret(&answer);
  answers_.clear();
  // Prompts beyond the rows shown have no entry and get no answer.
  for (wxTextCtrl* edit : edits_) answers_.push_back(TakeEntry(edit));
}

// ---------------------------------------------------------------------------
// CDlgPam

CDlgPam::CDlgPam(wxWindow* owner) : CAuthDialog(owner, "Pam Response", 293, 53) {}

CDlgPam::~CDlgPam() {
  WipeSecret(&answer);
}

void CDlgPam::InitControls() {
  wxStaticText* text = AddStatic(1287, wxEmptyString, 7, 20, 104, 24);
  text->SetLabelText(WxTextFromBytes(question));
  text->Wrap(text->GetSize().x);
  edit_ = AddEdit(1285, 117, 20, 112, 13, !echo);
  edit_->ChangeValue(WxTextFromBytes(answer));
  AddButton(kDlgResultOk, "OK", 236, 7, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 236, 24, 50, 14);
  AddStatic(wxID_ANY, "Server is asking the following question:", 7, 7, 123, 8);
  SetFocusTarget(edit_);
}

void CDlgPam::ReadControls() {
  ReadEntry(edit_, &answer);
}

// ---------------------------------------------------------------------------
// CDlgSecurIdPasscode and CDlgSecurIdNewPin

namespace {

constexpr size_t kSecurIdMaxEntry = 99;

// Cuts a SecurID entry to its buffer, at a character boundary; the bytes
// cut off are wiped.
void CutEntry(std::string* text) {
  if (text->size() <= kSecurIdMaxEntry) return;
  size_t keep = kSecurIdMaxEntry;
  while (keep > 0 && (static_cast<unsigned char>((*text)[keep]) & 0xC0) == 0x80) --keep;
  ssh_memzero(&(*text)[keep], text->size() - keep);
  text->resize(keep);
}

}  // namespace

CDlgSecurIdPasscode::CDlgSecurIdPasscode(wxWindow* owner)
    : CAuthDialog(owner, "Enter Passcode", 203, 41) {}

CDlgSecurIdPasscode::~CDlgSecurIdPasscode() {
  WipeSecret(&passcode);
}

void CDlgSecurIdPasscode::InitControls() {
  AddStatic(1204, "Wait for token to change", 4, 8, 131, 8)->Show(next_code);
  AddStatic(wxID_ANY, "&Passcode:", 4, 26, 34, 8);
  edit_ = AddEdit(1210, 49, 24, 89, 13, true);
  AddButton(kDlgResultOk, "OK", 149, 4, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 149, 23, 50, 14);
  SetFocusTarget(edit_);
}

void CDlgSecurIdPasscode::ReadControls() {
  ReadEntry(edit_, &passcode);
  CutEntry(&passcode);
}

CDlgSecurIdNewPin::CDlgSecurIdNewPin(wxWindow* owner) : CAuthDialog(owner, "New PIN", 200, 94) {}

CDlgSecurIdNewPin::~CDlgSecurIdNewPin() {
  WipeSecret(&pin);
  WipeSecret(&confirm);
}

void CDlgSecurIdNewPin::InitControls() {
  wxStaticText* text = AddStatic(1204, wxEmptyString, 7, 7, 186, 28);
  text->SetLabelText(WxTextFromBytes(message));
  text->Wrap(text->GetSize().x);
  AddStatic(wxID_ANY, "&New PIN:", 7, 41, 32, 8);
  pin_ = AddEdit(1212, 88, 38, 105, 13, true);
  AddStatic(wxID_ANY, "&Confirm new PIN:", 7, 57, 56, 8);
  confirm_ = AddEdit(1214, 88, 54, 105, 13, true);
  AddButton(kDlgResultOk, "OK", 89, 73, 50, 14, true);
  AddButton(kDlgResultCancel, "Cancel", 143, 73, 50, 14);
  SetFocusTarget(pin_);
}

void CDlgSecurIdNewPin::ReadControls() {
  ReadEntry(pin_, &pin);
  ReadEntry(confirm_, &confirm);
  CutEntry(&pin);
  CutEntry(&confirm);
}

// ---------------------------------------------------------------------------
// CDlgUserAuthBanner

CDlgUserAuthBanner::CDlgUserAuthBanner(const std::string& text, wxWindow* owner)
    : CAuthDialog(owner, "Server banner message", 385, 242), text_(text) {}

void CDlgUserAuthBanner::InitControls() {
  AddButton(kDlgResultCancel, "Ok", 167, 221, 50, 14, true);
  wxTextCtrl* edit =
      AddEdit(1225, 7, 7, 372, 202, false, wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);

  // The terminal font's face at the edit's character height, taken as
  // points.
  std::string face;
  if (CConfig* store = GetSettings()) face = store->GetCString(setting::kFontName);
  if (face.empty()) face = "Courier New";
  const wxFont current = edit->GetFont();
  const double ppi = wxGetDisplayPPI().y > 0 ? wxGetDisplayPPI().y : 96;
  int size = abs(static_cast<int>(current.GetFractionalPointSize() * ppi / 72 + 0.5));
  if (size == 0) size = 8;
  font_ = wxFont(wxFontInfo(size).Family(wxFONTFAMILY_TELETYPE).FaceName(WxTextFromBytes(face)));
  if (font_.IsOk()) edit->SetFont(font_);

  // The edit takes "\n" as its line break.
  edit->ChangeValue(WxTextFromBytes(text_));
  SetFocusTarget(FindWindow(kDlgResultCancel));
}

void ShowUserAuthBanner(const std::string& text, wxWindow* owner) {
  CDlgUserAuthBanner dialog(text, owner);
  dialog.ShowModal();
}

// ---------------------------------------------------------------------------
// AskKeyPassphrase

AskKeyPassphraseResult AskKeyPassphrase(const std::string& path, const std::string& comment,
                                        std::string* passphrase, wxWindow* owner) {
  const std::string name = KeyFileName(path);
  CDlgPassphrase dialog(owner);
  dialog.SetTitle(FillResString(AuthPromptString(kStrKeyPassphraseCaption), {name}));
  dialog.comment = comment;
  dialog.SetMessage(FillResString(AuthPromptString(kStrKeyConvertMessage), {name}));
  dialog.offer_skip_delete = true;
  switch (dialog.ShowModal()) {
    case kDlgResultOk:
      *passphrase = dialog.passphrase;
      return kAskKeyPassphraseOk;
    case kDlgResultSkipKey:
      return kAskKeyPassphraseSkip;
    case kDlgResultDeleteKey:
      return kAskKeyPassphraseDelete;
    default:
      return kAskKeyPassphraseCancel;
  }
}

int WxAskKeyPassphraseProc(const char* path, const char* comment, char* passphrase, size_t size,
                           void* context) {
  std::string typed;
  AskKeyPassphraseResult result = AskKeyPassphrase(path ? path : "", comment ? comment : "",
                                                   &typed, static_cast<wxWindow*>(context));
  if (result == kAskKeyPassphraseOk) {
    if (size == 0) {
      result = kAskKeyPassphraseCancel;
    } else {
      size_t length = std::min(typed.size(), size - 1);
      memcpy(passphrase, typed.data(), length);
      passphrase[length] = '\0';
    }
  }
  WipeSecret(&typed);
  return result;
}

// ---------------------------------------------------------------------------
// WxReportSink

int WxReportSink::ShowBox(const SshReportBox& box) {
  if (box.help_context != 0) SetHelpContext(box.help_context);
  int answer = ShowMessageBox(box.text, box.caption.empty() ? nullptr : box.caption.c_str(),
                              box.buttons, box.icon, 1);
  return answer == IDOK ? kSshAnswerOk : kSshAnswerCancel;
}

void WxReportSink::ShowBanner(const std::string& text) { ShowUserAuthBanner(text, owner_.get()); }

bool WxReportSink::AskPassword(std::string* password) {
  CDlgPassword dialog(owner_.get());
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *password = dialog.password;
  return true;
}

bool WxReportSink::AskPassphrase(const std::string& prompt, const std::string& comment,
                                 std::string* passphrase) {
  CDlgPassphrase dialog(owner_.get());
  dialog.SetTitle(prompt);
  dialog.comment = comment;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *passphrase = dialog.passphrase;
  return true;
}

bool WxReportSink::AskPam(const std::string& prompt, bool echo, std::string* answer) {
  CDlgPam dialog(owner_.get());
  dialog.question = prompt;
  dialog.echo = echo;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *answer = dialog.answer;
  return true;
}

// ---------------------------------------------------------------------------
// WxAuthPrompter

bool WxAuthPrompter::AskPassword(const std::string& caption, std::string* password) {
  CDlgPassword dialog(owner_.get());
  dialog.caption = caption;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *password = dialog.password;
  return true;
}

bool WxAuthPrompter::AskPasswordChange(const std::string& message, std::string* old_password,
                                       std::string* new_password, std::string* retyped) {
  CDlgChangePassword dialog(owner_.get());
  dialog.message = message;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *old_password = dialog.old_password;
  *new_password = dialog.new_password;
  *retyped = dialog.retyped_password;
  return true;
}

void WxAuthPrompter::ShowPasswordMismatch() {
  ShowMessageBox("Passwords didn't match!", nullptr, MB_OK, 0, 1);
}

bool WxAuthPrompter::AskKbdInteractive(const std::string& name, const std::string& instruction,
                                       const std::vector<SshAuthKbdPrompt>& prompts,
                                       std::vector<std::string>* answers) {
  CDlgKbdInteractive dialog(owner_.get());
  dialog.SetText(name, instruction);
  for (const SshAuthKbdPrompt& prompt : prompts) dialog.AddPrompt(prompt.text, prompt.echo);
  if (dialog.ShowModal() != kDlgResultOk) return false;
  answers->clear();
  for (size_t i = 0; i < dialog.GetAnswerCount(); ++i) {
    answers->emplace_back();
    dialog.GetAnswer(i, &answers->back());
  }
  return true;
}

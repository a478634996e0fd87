// The authentication prompt dialogs, the key-conversion passphrase question
// and the dialog prompter of the password and keyboard-interactive methods.
#include "client/shell/authprompt_wx.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gdicmn.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "platform/pathutil.h"
#include "client/settings/settingids.h"
#include "client/shell/authprompt_text.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "wxcommon/help.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/secretentry_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The window a dialog is placed over: the owner while it lives, else the
// main window.
wxWindow* PlacementWindow(wxWindow* owner) {
  // Callers pass what their owner reference yields at that moment, so null here also covers an
  // owner that has since been destroyed. The result may still be null when there is no application
  // object or no top window.
  if (owner) return owner;
  return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

// The name part of a key path: after the last "/", or else the last "\".
std::string KeyFileName(const std::string& path) {
  std::string name;
  if (SplitPath(path, nullptr, &name)) return name;
  // Reached only when SplitPath finds no name. For "C:\keys\id" the last backslash is at index 7
  // and the result is "id"; a path without a backslash is returned whole.
  size_t backslash = path.find_last_of('\\');
  return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// CAuthDialog

CAuthDialog::CAuthDialog(wxWindow* owner, const wxString& caption, int width, long extra_style)
    : wxDialog(nullptr, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxDIALOG_NO_PARENT | extra_style),
      owner_(owner) {
  // Dialog units from the dialog font: a quarter of the mean letter width
  // and an eighth of the character height.  The mean is taken an eighth
  // wider than the letters measure, because the toolkit's fonts set words
  // wider against their letters' mean than the templates' font did.
  int letters_width = GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").x;
  // Worked through: 52 letters measuring 364 pixels average 7; 364 * 9 / 8 is 409, over 26 letter
  // pairs gives 15, and (15 + 1) / 2 rounds to 8. The lower bound of 1 keeps later sizes from
  // collapsing to zero.
  base_x_ = std::max(1, (letters_width * 9 / 8 / 26 + 1) / 2);
  base_y_ = std::max(1, GetCharHeight());
  // The width is given in dialog units and can be converted only after base_x_ is known. With a
  // base of 8, 250 units become 500 pixels; Arrange uses this as the least width.
  min_width_ = DluX(width);
  SetAffirmativeId(kDlgResultOk);
  // The toolkit turns Esc and the close box into a press of the button with this id, so they
  // arrive in OnCommand like a click on Cancel. Each dialog therefore needs a button with that id.
  SetEscapeId(kDlgResultCancel);
  Bind(wxEVT_BUTTON, &CAuthDialog::OnButton, this);
  Bind(wxEVT_INIT_DIALOG, &CAuthDialog::OnInitDialog, this);
}

// The controls are built here and not in the constructor, because a base constructor cannot reach
// the derived InitControls and because callers fill in texts and defaults after construction. The
// flag keeps a second call from creating the controls twice.
void CAuthDialog::Prepare() {
  if (prepared_) return;
  prepared_ = true;
  InitControls();
}

int CAuthDialog::ShowModal() {
  // The controls must exist before the placement below, since GetSize is final only after
  // InitControls has fitted the window.
  Prepare();
  wxWindow* over = PlacementWindow(owner_.get());
  // The top window the toolkit reports can be this very dialog when the application has no other,
  // and a hidden window gives no useful position; both cases centre on the screen instead.
  if (over && over != this && over->IsShown()) {
    wxRect area = over->GetScreenRect();
    wxSize size = GetSize();
    // A 500 pixel wide dialog over a window at x 100 that is 800 wide lands at 100 + 300 / 2 =
    // 250. A dialog larger than the window gets a negative offset and overhangs it evenly.
    Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
  } else {
    CentreOnScreen();
  }
  return wxDialog::ShowModal();
}

void CAuthDialog::OnInitDialog(wxInitDialogEvent& event) {
  // The focus is set when the dialog is initialised for showing, not while it is being built.
  // Skipping the event keeps the toolkit's own initialisation running.
  if (focus_target_) focus_target_->SetFocus();
  event.Skip();
}

void CAuthDialog::OnButton(wxCommandEvent& event) { OnCommand(event.GetId()); }

// Ids other than OK and Cancel do nothing here, so a derived class with further buttons handles
// those first and passes the rest on.
void CAuthDialog::OnCommand(int id) {
  if (id == kDlgResultOk) {
    // The entries are read before the modal loop ends, so the members are filled when ShowModal
    // returns. Cancel skips this step and leaves the members as the caller set them.
    ReadControls();
    EndDialog(kDlgResultOk);
  } else if (id == kDlgResultCancel) {
    EndDialog(kDlgResultCancel);
  }
}

// Four horizontal units make one base width, and the added 2 rounds to the nearest pixel: 50 units
// at a base of 8 give 402 / 4 = 100.
int CAuthDialog::DluX(int units) const { return (units * base_x_ + 2) / 4; }

// Eight vertical units make one character height, rounded likewise: 31 units at a height of 16
// give 500 / 8 = 62.
int CAuthDialog::DluY(int units) const { return (units * base_y_ + 4) / 8; }

wxString CAuthDialog::Text(unsigned int id) { return WxTextFromBytes(LoadResString(id)); }

wxStaticText* CAuthDialog::AddStatic(int id, const wxString& label, long style) {
  return new wxStaticText(this, id, label, wxDefaultPosition, wxDefaultSize, style);
}

wxStaticText* CAuthDialog::AddMessage(int id, const wxString& text, int width, int height,
                                      long style) {
  // Created empty and with automatic resizing off, so that setting the text does not change the
  // width reserved for it.
  auto* message = new wxStaticText(this, id, wxEmptyString, wxDefaultPosition,
                                   wxSize(DluX(width), -1), style | wxST_NO_AUTORESIZE);
  // SetLabelText shows an ampersand as a character; passing the text as a label would turn it into
  // a mnemonic. That matters for messages that come from outside the string table.
  message->SetLabelText(text);
  message->Wrap(DluX(width));
  // The given height is a minimum only: text that wraps to more lines makes the control, and with
  // it the dialog, taller instead of being cut off.
  message->SetMinSize(wxSize(DluX(width), std::max(DluY(height), message->GetBestSize().y)));
  return message;
}

wxTextCtrl* CAuthDialog::AddEdit(int id, int width, bool masked, long style, int height) {
  // A height of zero or less leaves the height to the control, which suits entries of one line.
  wxSize size(DluX(width), height > 0 ? DluY(height) : -1);
  return new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, size,
                        style | (masked ? wxTE_PASSWORD : 0));
}

wxButton* CAuthDialog::AddButton(int id, const wxString& label, bool is_default) {
  auto* button = new wxButton(this, id, label);
  // Buttons are at least 50 units wide, but a longer label still widens its button.
  button->SetMinSize(wxSize(std::max(DluX(50), button->GetBestSize().x), -1));
  if (is_default) button->SetDefault();
  return button;
}

wxFlexGridSizer* CAuthDialog::Fields(
    std::initializer_list<std::pair<wxWindow*, wxWindow*>> rows) const {
  auto* grid = new wxFlexGridSizer(2, wxSize(DluX(6), DluY(4)));
  // The second column takes up spare width, so the fields grow while the labels keep their size.
  grid->AddGrowableCol(1);
  for (const auto& row : rows) {
    // Beside a field of several lines the label stands at its top.
    bool tall = row.second->GetMinSize().y > 2 * row.first->GetBestSize().y;
    grid->Add(row.first, 0, tall ? wxALIGN_TOP : wxALIGN_CENTER_VERTICAL);
    // In a grid sizer the vertical centring limits the expansion to the width, so an entry of one
    // line is not stretched to the height of a taller label.
    grid->Add(row.second, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  }
  return grid;
}

void CAuthDialog::Arrange(wxSizer* content, std::initializer_list<wxWindow*> buttons,
                          ButtonPlace place) {
  const int margin = DluX(7);
  const int gap = DluY(4);
  wxBoxSizer* column = new wxBoxSizer(place == kButtonsRight ? wxVERTICAL : wxHORIZONTAL);
  // The stretching space comes first and pushes a bottom row of buttons to the right edge.
  if (place == kButtonsBelow) column->AddStretchSpacer();
  for (wxWindow* button : buttons) {
    // A gap goes before every button but the first. In the bottom row the stretching space already
    // counts as one item, hence the threshold of 1 there and 0 in the column on the right.
    if (column->GetItemCount() > (place == kButtonsBelow ? 1u : 0u))
      column->AddSpacer(place == kButtonsRight ? gap : margin);
    column->Add(button, 0, place == kButtonsRight ? wxEXPAND : 0);
  }
  wxBoxSizer* top = new wxBoxSizer(place == kButtonsRight ? wxHORIZONTAL : wxVERTICAL);
  top->Add(content, 1, wxEXPAND | wxALL, margin);
  if (place == kButtonsRight)
    top->Add(column, 0, wxTOP | wxRIGHT | wxBOTTOM, margin);
  else
    top->Add(column, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, margin);
  // The minimum width has to be on the sizer before FitTo, which takes the window size from the
  // sizer's minimum.
  top->SetMinSize(wxSize(min_width_, -1));
  FitTo(top);
}

void CAuthDialog::FitTo(wxSizer* top) {
  // The size the controls need, even where it is more than the display
  // holds (a keyboard-interactive dialog of twenty rows): the toolkit's
  // own fitting would cut it to the display.
  SetSizer(top);
  // Measuring requires that all controls are already in the sizer, hidden ones included, so FitTo
  // comes last in the arrangement. The explicit Layout then places them, even if the client size
  // happened not to change.
  SetClientSize(top->GetMinSize());
  Layout();
}

std::string CAuthDialog::TakeEntry(wxTextCtrl* edit) { return TakeSecretEntry(edit); }

void CAuthDialog::ReadEntry(wxTextCtrl* edit, std::string* member) {
  // The old value is wiped first, because assigning a new string may release or reuse its buffer
  // with the former secret still in it.
  ssh_wipe_string(member);
  *member = TakeEntry(edit);
}

bool CAuthDialog::EntriesEqual(wxTextCtrl* a, wxTextCtrl* b) { return SecretEntriesEqual(a, b); }

// ---------------------------------------------------------------------------
// CDlgPassword

CDlgPassword::CDlgPassword(wxWindow* owner)
    : CAuthDialog(owner, Text(kStrPasswordCaption), 250) {}

CDlgPassword::~CDlgPassword() {
  // The typed password lives only as long as the dialog, so callers have to take it out before the
  // object goes out of scope.
  ssh_wipe_string(&password);
}

void CDlgPassword::InitControls() {
  // An empty caption keeps the title that the constructor took from the string table.
  if (!caption.empty()) wxDialog::SetTitle(WxTextFromBytes(caption));
  wxStaticText* label = AddStatic(1204, Text(kStrPasswordLabel));
  edit_ = AddEdit(1004, 121, true);
  // A password stored in the member before ShowModal appears as the masked default. ChangeValue
  // sets it without raising a text event.
  edit_->ChangeValue(WxTextFromBytes(password));
  wxButton* ok = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  Arrange(Fields({{label, edit_}}), {ok, cancel}, kButtonsRight);
  SetFocusTarget(edit_);
}

void CDlgPassword::ReadControls() {
  ReadEntry(edit_, &password);
}

// ---------------------------------------------------------------------------
// CDlgChangePassword

CDlgChangePassword::CDlgChangePassword(wxWindow* owner)
    : CAuthDialog(owner, Text(kStrChangePasswordCaption), 293) {}

CDlgChangePassword::~CDlgChangePassword() {
  ssh_wipe_string(&old_password);
  ssh_wipe_string(&new_password);
  ssh_wipe_string(&retyped_password);
}

void CDlgChangePassword::InitControls() {
  // The toolkit's tab order follows creation, so the three entries come before the buttons and the
  // labels are made last. The visible arrangement is decided separately by the sizers.
  old_ = AddEdit(1247, 121, true);
  new_ = AddEdit(1005, 121, true);
  retyped_ = AddEdit(1006, 121, true);
  old_->ChangeValue(WxTextFromBytes(old_password));
  new_->ChangeValue(WxTextFromBytes(new_password));
  retyped_->ChangeValue(WxTextFromBytes(retyped_password));
  wxButton* ok = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  wxStaticText* old_label = AddStatic(1204, Text(kStrOldPasswordLabel));
  wxStaticText* new_label = AddStatic(1205, Text(kStrNewPasswordLabel));
  wxStaticText* retyped_label = AddStatic(1206, Text(kStrRetypePasswordLabel));
  wxStaticText* text = AddMessage(1266, WxTextFromBytes(message), 217, 31);
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(text, 0, wxEXPAND | wxBOTTOM, DluY(6));
  content->Add(Fields({{old_label, old_}, {new_label, new_}, {retyped_label, retyped_}}), 0,
               wxEXPAND);
  Arrange(content, {ok, cancel}, kButtonsRight);
  SetFocusTarget(old_);
}

// The new password and its repetition are not compared in this dialog; both are handed over as
// typed and the caller decides what a difference means.
void CDlgChangePassword::ReadControls() {
  ReadEntry(old_, &old_password);
  ReadEntry(new_, &new_password);
  ReadEntry(retyped_, &retyped_password);
}

// ---------------------------------------------------------------------------
// CDlgPassphrase

CDlgPassphrase::CDlgPassphrase(wxWindow* owner) : CAuthDialog(owner, wxEmptyString, 270) {}

CDlgPassphrase::~CDlgPassphrase() {
  ssh_wipe_string(&passphrase);
}

void CDlgPassphrase::InitControls() {
  // The title is set without a test for empty, because this dialog's constructor supplies no title
  // to fall back on.
  wxDialog::SetTitle(WxTextFromBytes(caption));
  wxStaticText* label = AddStatic(wxID_ANY, Text(kStrPassphraseLabel));
  edit_ = AddEdit(1102, 144, true);
  edit_->ChangeValue(WxTextFromBytes(passphrase));
  wxButton* ok = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  wxStaticText* comment_label = AddStatic(wxID_ANY, Text(kStrKeyCommentEditLabel));
  // The key comment sits in a read-only field of several lines, so a long one can be scrolled and
  // copied without being editable.
  wxTextCtrl* comment_edit = AddEdit(1100, 144, false, wxTE_MULTILINE | wxTE_READONLY, 31);
  comment_edit->ChangeValue(WxTextFromBytes(comment));
  // An empty message keeps the template's text.
  wxStaticText* text = AddMessage(
      1275, message.empty() ? Text(kStrPassphraseMessage) : WxTextFromBytes(message), 202, 26);
  wxButton* skip = AddButton(kDlgResultSkipKey, Text(kStrSkipKeyButton));
  wxButton* remove = AddButton(kDlgResultDeleteKey, Text(kStrDeleteKeyButton));
  // Both buttons are always created and merely hidden when not offered. This precedes Arrange so
  // that hidden buttons are left out of the measured size.
  skip->Show(offer_skip_delete);
  remove->Show(offer_skip_delete);
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(text, 0, wxEXPAND | wxBOTTOM, DluY(6));
  content->Add(Fields({{comment_label, comment_edit}, {label, edit_}}), 1, wxEXPAND);
  Arrange(content, {ok, cancel, remove, skip}, kButtonsRight);
  SetFocusTarget(edit_);
}

void CDlgPassphrase::ReadControls() {
  ReadEntry(edit_, &passphrase);
}

void CDlgPassphrase::OnCommand(int id) {
  if (id == kDlgResultSkipKey || id == kDlgResultDeleteKey) {
    // Ignoring the ids here means that the two results cannot be returned to a caller that did not
    // offer them, whatever sends the command.
    if (!offer_skip_delete) return;
    // Skip and delete end the dialog without ReadControls, so the passphrase member keeps its
    // earlier value; whatever was typed is cleared from the entry.
    edit_->ChangeValue(wxEmptyString);
    EndDialog(id);
    return;
  }
  CAuthDialog::OnCommand(id);
}

// ---------------------------------------------------------------------------
// CDlgChangePassphrase

CDlgChangePassphrase::CDlgChangePassphrase(wxWindow* owner)
    : CAuthDialog(owner, Text(kStrChangePassphraseCaption), 296) {}

CDlgChangePassphrase::~CDlgChangePassphrase() {
  ssh_wipe_string(&new_passphrase);
  ssh_wipe_string(&retyped_passphrase);
  ssh_wipe_string(&old_passphrase);
}

void CDlgChangePassphrase::InitControls() {
  // The old passphrase must be typed each time: any value set beforehand is wiped and, unlike the
  // two new entries, the field gets no default.
  ssh_wipe_string(&old_passphrase);
  if (!caption.empty()) wxDialog::SetTitle(WxTextFromBytes(caption));
  wxStaticText* old_label = AddStatic(wxID_ANY, Text(kStrOldPassphraseLabel));
  old_ = AddEdit(1145, 94, true);
  wxStaticText* new_label = AddStatic(wxID_ANY, Text(kStrNewPassphraseLabel));
  new_ = AddEdit(1143, 94, true);
  wxStaticText* retyped_label = AddStatic(wxID_ANY, Text(kStrRetypePassphraseLabel));
  retyped_ = AddEdit(1144, 94, true);
  new_->ChangeValue(WxTextFromBytes(new_passphrase));
  retyped_->ChangeValue(WxTextFromBytes(retyped_passphrase));
  ok_ = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  wxStaticText* comment_text =
      AddMessage(1146, WxTextFromBytes(comment), 120, 42, wxBORDER_SUNKEN);
  wxStaticText* comment_label = AddStatic(wxID_ANY, Text(kStrKeyCommentLabel));
  wxStaticText* file_label = AddStatic(wxID_ANY, Text(kStrPrivateKeyFileLabel));
  wxStaticText* file_text = AddMessage(1147, WxTextFromBytes(key_file), 120, 8);
  wxFlexGridSizer* fields = Fields({{file_label, file_text},
                                    {comment_label, comment_text},
                                    {old_label, old_},
                                    {new_label, new_},
                                    {retyped_label, retyped_}});
  Arrange(fields, {ok_, cancel}, kButtonsBelow);
  // Each edit in either entry compares both again. The handlers may capture this because the
  // entries are children of the dialog and do not outlive it.
  new_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
  retyped_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
  // The defaults were put in by ChangeValue, which raises no text event, so the button's first
  // state has to be worked out here.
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
    : CAuthDialog(owner, Text(kStrEnterPinCaption), 243, wxSTAY_ON_TOP) {}

CDlgEnterPin::~CDlgEnterPin() {
  ssh_wipe_string(&pin);
}

void CDlgEnterPin::InitControls() {
  wxStaticText* label = AddStatic(wxID_ANY, Text(kStrProviderLabel));
  // The provider name and the message are both wrapped texts; the message takes the label's place
  // beside the PIN entry.
  wxStaticText* provider_text = AddMessage(1298, WxTextFromBytes(provider), 106, 8);
  wxStaticText* text = AddMessage(1297, WxTextFromBytes(message), 114, 24);
  edit_ = AddEdit(1279, 106, true);
  edit_->ChangeValue(WxTextFromBytes(pin));
  wxButton* ok = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  Arrange(Fields({{label, provider_text}, {text, edit_}}), {ok, cancel}, kButtonsBelow);
  // The owner comes forward first so that the dialog, which stays on top, appears above its own
  // window and not over an unrelated one. The owner may be gone by now, hence the test.
  if (owner_) owner_->Raise();
  SetFocusTarget(edit_);
}

void CDlgEnterPin::ReadControls() {
  ReadEntry(edit_, &pin);
}

// ---------------------------------------------------------------------------
// CDlgTwoFields

CDlgTwoFields::CDlgTwoFields(wxWindow* owner)
    : CAuthDialog(owner, Text(kStrTwoFieldsCaption), 227) {}

CDlgTwoFields::~CDlgTwoFields() {
  for (std::string& value : values_) ssh_wipe_string(&value);
}

void CDlgTwoFields::SetLabel(int index, const std::string& text) {
  if (index == 0 || index == 1) labels_[index] = text;
}

bool CDlgTwoFields::GetValue(int index, std::string* value) const {
  // Only 0 and 1 are valid. A refused index returns false and leaves the caller's string alone,
  // whereas the setters silently ignore it.
  if (index != 0 && index != 1) return false;
  *value = values_[index];
  return true;
}

void CDlgTwoFields::SetValue(int index, const std::string& value) {
  if (index != 0 && index != 1) return;
  ssh_wipe_string(&values_[index]);
  values_[index] = value;
}

void CDlgTwoFields::SetPasswordChar(int index, char character) {
  // Only whether the character is zero matters when the entries are built: zero shows the text,
  // anything else masks it with the toolkit's own symbol. It has to be set before the dialog is
  // shown.
  if (index == 0 || index == 1) password_char_[index] = character;
}

void CDlgTwoFields::InitControls() {
  if (!caption_.empty()) wxDialog::SetTitle(WxTextFromBytes(caption_));
  wxStaticText* text = AddMessage(2155, WxTextFromBytes(message_), 211, 18);
  wxStaticText* label0 = AddStatic(2153, WxTextFromBytes(labels_[0]));
  edits_[0] = AddEdit(2156, 82, password_char_[0] != 0);
  wxStaticText* label1 = AddStatic(2154, WxTextFromBytes(labels_[1]));
  edits_[1] = AddEdit(2157, 82, password_char_[1] != 0);
  ok_ = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(text, 0, wxEXPAND | wxBOTTOM, DluY(6));
  content->Add(Fields({{label0, edits_[0]}, {label1, edits_[1]}}), 0, wxEXPAND);
  Arrange(content, {ok_, cancel}, kButtonsBelow);
  for (int i = 0; i < 2; ++i) {
    // Both entries exist before the first handler is bound, since UpdateOk reads the two of them
    // together.
    edits_[i]->ChangeValue(WxTextFromBytes(values_[i]));
    edits_[i]->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOk(); });
  }
  UpdateOk();
  SetFocusTarget(edits_[0]);
}

void CDlgTwoFields::UpdateOk() {
  // When no match is required the button is never touched and stays enabled as created.
  if (match_required_) ok_->Enable(EntriesEqual(edits_[0], edits_[1]));
}

void CDlgTwoFields::ReadControls() {
  for (int i = 0; i < 2; ++i) ReadEntry(edits_[i], &values_[i]);
}

// ---------------------------------------------------------------------------
// CDlgKbdInteractive

CDlgKbdInteractive::CDlgKbdInteractive(wxWindow* owner)
    : CAuthDialog(owner, Text(kStrKbdCaption), 250) {}

CDlgKbdInteractive::~CDlgKbdInteractive() {
  ssh_wipe_strings(&answers_);
  ssh_wipe_strings(&defaults_);
}

void CDlgKbdInteractive::SetText(const std::string& caption, const std::string& instruction) {
  caption_ = caption;
  instruction_ = instruction;
}

// The three lists grow together, so one index always means the same prompt, its echo flag and its
// default. SetDefaultAnswer therefore works only after the prompt has been added.
void CDlgKbdInteractive::AddPrompt(const std::string& text, bool echo) {
  prompts_.push_back(text);
  echo_.push_back(echo);
  defaults_.emplace_back();
}

void CDlgKbdInteractive::SetDefaultAnswer(size_t index, const std::string& text) {
  if (index >= defaults_.size()) return;
  ssh_wipe_string(&defaults_[index]);
  defaults_[index] = text;
}

bool CDlgKbdInteractive::GetAnswer(size_t index, std::string* text) const {
  // Answers exist only after OK, so every index fails before that or after Cancel. Indexes of
  // prompts that got no row fail as well.
  if (index >= answers_.size()) return false;
  *text = answers_[index];
  return true;
}

void CDlgKbdInteractive::InitControls() {
  wxButton* ok = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  if (!caption_.empty()) wxDialog::SetTitle(WxTextFromBytes(caption_));
  wxStaticText* instruction = AddMessage(
      2153, instruction_.empty() ? Text(kStrKbdInstruction) : WxTextFromBytes(instruction_),
      236, 24);
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(instruction, 0, wxEXPAND);

  // Each row is a prompt above its entry, kRowHeight pixels in all: the
  // entry starts kLabelHeight pixels below the prompt.
  const int rows = static_cast<int>(std::min<size_t>(prompts_.size(), kMaxRows));
  // Taken from the instruction's minimum width, so prompts and entries line up with the text above
  // them.
  const int width = instruction->GetMinSize().x;
  for (int i = 0; i < rows; ++i) {
    auto* label = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxDefaultSize, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    // Prompt texts are set as literal text, ampersands included, and one that is too long for its
    // row ends in an ellipsis instead of widening the dialog.
    label->SetLabelText(WxTextFromBytes(prompts_[i]));
    label->SetFont(instruction->GetFont());
    label->SetMinSize(wxSize(width, kLabelHeight));
    // A prompt without echo gets a masked entry; the flag is the reverse of the masking.
    long style = wxBORDER_SUNKEN | (echo_[i] ? 0 : wxTE_PASSWORD);
    auto* edit = new wxTextCtrl(this, kFirstEditId + i, wxEmptyString, wxDefaultPosition,
                                wxDefaultSize, style);
    edit->SetMinSize(wxSize(width, kRowHeight - kLabelHeight));
    if (!defaults_[i].empty()) edit->ChangeValue(WxTextFromBytes(defaults_[i]));
    // Entries are kept in prompt order, which is what lets ReadControls match answers to prompts
    // by position.
    edits_.push_back(edit);
    content->Add(label, 0, wxEXPAND);
    content->Add(edit, 0, wxEXPAND);
  }
  Arrange(content, {ok, cancel}, kButtonsBelow);
  // A request may hold no prompts at all; the dialog then shows just the instruction and its
  // buttons, and OK yields an empty list of answers.
  if (!edits_.empty()) SetFocusTarget(edits_[0]);
}

void CDlgKbdInteractive::ReadControls() {
  ssh_wipe_strings(&answers_);
  // Prompts beyond the rows shown have no entry and get no answer.
  for (wxTextCtrl* edit : edits_) answers_.push_back(TakeEntry(edit));
}

// ---------------------------------------------------------------------------
// CDlgPam

CDlgPam::CDlgPam(wxWindow* owner) : CAuthDialog(owner, Text(kStrPamCaption), 293) {}

CDlgPam::~CDlgPam() {
  ssh_wipe_string(&answer);
}

void CDlgPam::InitControls() {
  wxStaticText* text = AddMessage(1287, WxTextFromBytes(question), 104, 24);
  // AddEdit expects whether to mask, so the echo flag is inverted.
  edit_ = AddEdit(1285, 112, !echo);
  edit_->ChangeValue(WxTextFromBytes(answer));
  wxButton* ok = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  wxStaticText* heading = AddStatic(wxID_ANY, Text(kStrPamQuestionLabel));
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(heading, 0, wxBOTTOM, DluY(4));
  content->Add(Fields({{text, edit_}}), 0, wxEXPAND);
  Arrange(content, {ok, cancel}, kButtonsRight);
  SetFocusTarget(edit_);
}

void CDlgPam::ReadControls() {
  ReadEntry(edit_, &answer);
}

// ---------------------------------------------------------------------------
// CDlgSecurIdPasscode and CDlgSecurIdNewPin

namespace {

constexpr size_t kSecurIdMaxEntry = 99;

// Cuts a SecurID entry to its buffer.
void CutEntry(std::string* text) { ssh_securid_dlg_cut(text, kSecurIdMaxEntry); }

}  // namespace

CDlgSecurIdPasscode::CDlgSecurIdPasscode(wxWindow* owner)
    : CAuthDialog(owner, Text(kStrPasscodeCaption), 203) {}

CDlgSecurIdPasscode::~CDlgSecurIdPasscode() {
  ssh_wipe_string(&passcode);
}

void CDlgSecurIdPasscode::InitControls() {
  wxStaticText* wait = AddStatic(1204, Text(kStrPasscodeWait));
  // The notice to wait is shown only when a following code is asked for. Its state is set before
  // Arrange measures the content.
  wait->Show(next_code);
  wxStaticText* label = AddStatic(wxID_ANY, Text(kStrPasscodeLabel));
  // No default is put into this entry, so a passcode set in the member beforehand is not shown and
  // OK replaces it.
  edit_ = AddEdit(1210, 89, true);
  wxButton* ok = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(wait, 0, wxBOTTOM, DluY(6));
  content->Add(Fields({{label, edit_}}), 0, wxEXPAND);
  Arrange(content, {ok, cancel}, kButtonsRight);
  SetFocusTarget(edit_);
}

void CDlgSecurIdPasscode::ReadControls() {
  ReadEntry(edit_, &passcode);
  // The cut follows the reading, so the caller receives at most kSecurIdMaxEntry of what was
  // typed, without a message about the rest.
  CutEntry(&passcode);
}

CDlgSecurIdNewPin::CDlgSecurIdNewPin(wxWindow* owner)
    : CAuthDialog(owner, Text(kStrNewPinCaption), 200) {}

CDlgSecurIdNewPin::~CDlgSecurIdNewPin() {
  ssh_wipe_string(&pin);
  ssh_wipe_string(&confirm);
}

void CDlgSecurIdNewPin::InitControls() {
  wxStaticText* text = AddMessage(1204, WxTextFromBytes(message), 186, 28);
  wxStaticText* pin_label = AddStatic(wxID_ANY, Text(kStrNewPinLabel));
  pin_ = AddEdit(1212, 105, true);
  wxStaticText* confirm_label = AddStatic(wxID_ANY, Text(kStrConfirmPinLabel));
  confirm_ = AddEdit(1214, 105, true);
  wxButton* ok = AddButton(kDlgResultOk, Text(kStrDlgOk), true);
  wxButton* cancel = AddButton(kDlgResultCancel, Text(kStrDlgCancel));
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(text, 0, wxEXPAND | wxBOTTOM, DluY(6));
  content->Add(Fields({{pin_label, pin_}, {confirm_label, confirm_}}), 0, wxEXPAND);
  Arrange(content, {ok, cancel}, kButtonsBelow);
  SetFocusTarget(pin_);
}

void CDlgSecurIdNewPin::ReadControls() {
  ReadEntry(pin_, &pin);
  ReadEntry(confirm_, &confirm);
  // Both entries are cut to the same limit, so a PIN and a confirmation that were typed alike
  // still agree. Comparing them is left to the caller.
  CutEntry(&pin);
  CutEntry(&confirm);
}

// ---------------------------------------------------------------------------
// CDlgUserAuthBanner

CDlgUserAuthBanner::CDlgUserAuthBanner(const std::string& text, wxWindow* owner)
    : CAuthDialog(owner, Text(kStrBannerCaption), 385), text_(text) {}

void CDlgUserAuthBanner::InitControls() {
  // The only button carries the Cancel id, so Enter, Esc, the close box and a click all end the
  // dialog the same way and ReadControls is not involved.
  wxButton* ok = AddButton(kDlgResultCancel, Text(kStrBannerOk), true);
  wxTextCtrl* edit = AddEdit(1225, 372, false, wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL, 202);

  // The terminal font's face at the edit's character height, taken as
  // points.
  std::string face;
  // The settings may be unavailable or hold no font name; either case falls through to the fixed
  // face below.
  if (CConfig* store = GetSettings()) face = store->GetCString(setting::kFontName);
  if (face.empty()) face = "Courier New";
  const wxFont current = edit->GetFont();
  // A display that reports no resolution is treated as having 96 pixels per inch, which keeps the
  // size from coming out as zero.
  const double ppi = wxGetDisplayPPI().y > 0 ? wxGetDisplayPPI().y : 96;
  // A 9 point font at 96 pixels per inch gives 9 * 96 / 72 + 0.5 = 12.5, cut to 12, and that pixel
  // count is then used as the point size. A result of zero becomes 8.
  int size = abs(static_cast<int>(current.GetFractionalPointSize() * ppi / 72 + 0.5));
  if (size == 0) size = 8;
  font_ = wxFont(wxFontInfo(size).Family(wxFONTFAMILY_TELETYPE).FaceName(WxTextFromBytes(face)));
  // If no usable font results, the edit keeps the one it was created with.
  if (font_.IsOk()) edit->SetFont(font_);

  // The edit takes "\n" as its line break.
  edit->ChangeValue(WxTextFromBytes(text_));
  // Arrange is not used because the button is centred here. The minimum width is not needed
  // either: 372 units of text plus 7 on each side make 386, just over the 385 given to the
  // constructor.
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(edit, 1, wxEXPAND | wxALL, DluX(7));
  top->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, DluX(7));
  FitTo(top);
  SetFocusTarget(ok);
}

void ShowUserAuthBanner(const std::string& text, wxWindow* owner) {
  CDlgUserAuthBanner dialog(text, owner);
  // Returns only after the banner has been dismissed. The result is dropped, as there is just one
  // way to answer.
  dialog.ShowModal();
}

// ---------------------------------------------------------------------------
// AskKeyPassphrase

AskKeyPassphraseResult AskKeyPassphrase(const std::string& path, const std::string& comment,
                                        std::string* passphrase, wxWindow* owner) {
  const std::string name = KeyFileName(path);
  CDlgPassphrase dialog(owner);
  // Title and message name the key by its file name alone; the full path is not shown.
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
    // Cancel and any unexpected result count as cancelled, and the caller's string is written only
    // in the OK case.
    default:
      return kAskKeyPassphraseCancel;
  }
}

int WxAskKeyPassphraseProc(const char* path, const char* comment, char* passphrase, size_t size,
                           void* context) {
  std::string typed;
  // The context pointer is cast straight back to a window, so it must have been passed as a
  // wxWindow pointer or null. Null path and comment are turned into empty strings first.
  AskKeyPassphraseResult result = AskKeyPassphrase(path ? path : "", comment ? comment : "",
                                                   &typed, static_cast<wxWindow*>(context));
  if (result == kAskKeyPassphraseOk) {
    // A buffer of size zero cannot take even the terminator, so nothing is written and the answer
    // is reported as cancelled. This also keeps size - 1 below from wrapping round.
    if (size == 0) {
      result = kAskKeyPassphraseCancel;
    } else {
      // One byte is kept for the terminator: with a size of 8, twelve typed bytes are cut to 7.
      // The caller is not told about the cut.
      size_t length = std::min(typed.size(), size - 1);
      memcpy(passphrase, typed.data(), length);
      passphrase[length] = '\0';
    }
  }
  // Wiped after every outcome, since this local copy is separate from the one the dialog's
  // destructor clears.
  ssh_wipe_string(&typed);
  return result;
}

// ---------------------------------------------------------------------------
// WxReportSink

int WxReportSink::ShowBox(const SshReportBox& box) {
  if (box.help_context != 0) SetHelpContext(box.help_context);
  // An empty caption is passed as a null pointer, which is how the message-box helper is asked for
  // its default title.
  int answer = ShowMessageBox(box.text, box.caption.empty() ? nullptr : box.caption.c_str(),
                              box.buttons, box.icon, 1);
  return answer == IDOK ? kSshAnswerOk : kSshAnswerCancel;
}

void WxReportSink::ShowBanner(const std::string& text) { ShowUserAuthBanner(text, owner_.get()); }

bool WxReportSink::AskPassword(std::string* password) {
  CDlgPassword dialog(owner_.get());
  // On anything but OK the caller's string stays untouched. After OK the password is copied out
  // before the dialog, leaving scope, wipes its own.
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *password = dialog.password;
  return true;
}

bool WxReportSink::AskPassphrase(const std::string& prompt, const std::string& comment,
                                 std::string* passphrase) {
  CDlgPassphrase dialog(owner_.get());
  // Only the title and the comment are supplied; with the message left empty the dialog shows its
  // standard text.
  dialog.SetTitle(prompt);
  dialog.comment = comment;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *passphrase = dialog.passphrase;
  return true;
}

bool WxReportSink::AskPam(const std::string& prompt, bool echo, std::string* answer) {
  CDlgPam dialog(owner_.get());
  dialog.question = prompt;
  // Both fields have to be set before ShowModal, because the entry is created masked or plain at
  // that point.
  dialog.echo = echo;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *answer = dialog.answer;
  return true;
}

// ---------------------------------------------------------------------------
// WxAuthPrompter

bool WxAuthPrompter::AskPassword(const std::string& caption, std::string* password) {
  CDlgPassword dialog(owner_.get());
  // An empty caption is allowed here and leaves the dialog's standard title in place.
  dialog.caption = caption;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *password = dialog.password;
  return true;
}

bool WxAuthPrompter::AskPasswordChange(const std::string& message, std::string* old_password,
                                       std::string* new_password, std::string* retyped) {
  CDlgChangePassword dialog(owner_.get());
  dialog.message = message;
  // All three strings are delivered together or not at all, and a new password that differs from
  // its repetition still counts as success.
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *old_password = dialog.old_password;
  *new_password = dialog.new_password;
  *retyped = dialog.retyped_password;
  return true;
}

void WxAuthPrompter::ShowPasswordMismatch() {
  ShowMessageBox(LoadResString(kStrPasswordMismatch), nullptr, MB_OK, 0, 1);
}

bool WxAuthPrompter::AskKbdInteractive(const std::string& name, const std::string& instruction,
                                       const std::vector<SshAuthKbdPrompt>& prompts,
                                       std::vector<std::string>* answers) {
  CDlgKbdInteractive dialog(owner_.get());
  dialog.SetText(name, instruction);
  // Prompts are added in the order received, so answer i belongs to prompt i.
  for (const SshAuthKbdPrompt& prompt : prompts) dialog.AddPrompt(prompt.text, prompt.echo);
  if (dialog.ShowModal() != kDlgResultOk) return false;
  // The caller's list is emptied only after OK, so a cancelled dialog does not disturb it. It may
  // end up shorter than the list of prompts when there were more of them than rows.
  answers->clear();
  for (size_t i = 0; i < dialog.GetAnswerCount(); ++i) {
    answers->emplace_back();
    // Each answer is written directly into its place in the list, so no temporary copy of a secret
    // is left behind to be wiped.
    dialog.GetAnswer(i, &answers->back());
  }
  return true;
}

// ---------------------------------------------------------------------------
// WxSecurIdPrompter

bool WxSecurIdPrompter::AskPasscode(bool next_code, std::string* passcode) {
  CDlgSecurIdPasscode dialog(owner_.get());
  dialog.next_code = next_code;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  // Swapping hands the typed text over without making another copy, and whatever the caller's
  // string held before is wiped by the dialog's destructor.
  passcode->swap(dialog.passcode);
  return true;
}

bool WxSecurIdPrompter::AskNewPin(const std::string& message, std::string* pin,
                                  std::string* confirm) {
  CDlgSecurIdNewPin dialog(owner_.get());
  dialog.message = message;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  // The PIN and its confirmation are swapped out the same way, and only after OK; a difference
  // between them is not checked here.
  pin->swap(dialog.pin);
  confirm->swap(dialog.confirm);
  return true;
}

void WxSecurIdPrompter::Warn(unsigned int, const std::string& text, const std::string& caption) {
  // The scope object stays alive until the box has closed, so the owner applies for as long as the
  // box is shown.
  MessageBoxOwnerScope scope(owner_.get());
  ShowMessageBox(text, caption.c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
}

bool WxSecurIdPrompter::AskYesNo(unsigned int, const std::string& text,
                                 const std::string& caption) {
  MessageBoxOwnerScope scope(owner_.get());
  // Only an explicit Yes returns true; closing the box in any other way counts as No.
  return ShowMessageBox(text, caption.c_str(), MB_YESNO, MB_ICONQUESTION, 1) == IDYES;
}

// The key properties dialog and its run over the key store.
#include "agent/ui/keyprops_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "agent/core/agentapp.h"
#include "agent/core/agentclock.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentservices.h"
#include "agent/core/keystore.h"
#include "agent/res/agentstrings.h"
#include "agent/res/dlgstrings.h"
#include "agent/ui/agentcommands_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Largest value of a signed 32-bit integer, the type ClampLifetimeSeconds returns.
constexpr uint64_t kMaxLifetime = 2147483647u;
// Largest value a uint32_t holds, so the narrowing cast at the end of ReadSeconds loses nothing.
constexpr uint64_t kMaxSeconds = 4294967295u;
// Wide enough for the 65 characters of the SHA-1 fingerprint.
constexpr int kFingerprintWidth = 270;

// The number in a field of digits; false when it holds none or one above
// what the field shows.
bool ReadSeconds(const wxString& text, uint32_t* seconds) {
  std::string digits = text.ToStdString();
  // Signs, spaces and letters are refused here, so the loop below can subtract '0' from each
  // character without a further check. On false, *seconds is left as it was.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit sum from overflowing however long the text is. For
    // "4294967296" the value is 429496729 after nine digits and 4294967296 after the tenth, one
    // above the limit, so the text is refused.
    if (value > kMaxSeconds) return false;
  }
  *seconds = static_cast<uint32_t>(value);
  return true;
}

std::string FromEntry(wxTextCtrl* edit) {
  const wxString value = edit->GetValue();
  return value.utf8_string();
}

}  // namespace

// 3600 passes unchanged, while 3000000000 becomes 2147483647; a bare cast would turn it into
// -1294967296.
int32_t ClampLifetimeSeconds(uint64_t seconds) {
  return static_cast<int32_t>(seconds > kMaxLifetime ? kMaxLifetime : seconds);
}

CDlgKeyProperties::CDlgKeyProperties(wxWindow* parent, AgentServices* services)
    : CAgentDialog(parent, services, wxEmptyString) {}

// Builds the controls from the public fields, so the caller has to fill those before this runs.
// OnOk later copies the controls back into the same fields.
void CDlgKeyProperties::InitControls() {
  SetTitle(WxTextFromBytes(name));
  const int width = 190;
  wxTextCtrl* type_edit = AddReadOnlyEntry(kIdPropType, type, width);
  name_ = new wxTextCtrl(this, kIdPropName, WxTextFromBytes(name), wxDefaultPosition,
                         wxSize(DluX(width), -1));
  comment_ = new wxTextCtrl(this, kIdPropComment, WxTextFromBytes(comment), wxDefaultPosition,
                            wxSize(DluX(width), -1));
  wxWindow* type_label = AddLabel(Text(kStrPropTypeLabel));
  wxWindow* name_label = AddLabel(Text(kStrPropNameLabel));
  wxWindow* comment_label = AddLabel(Text(kStrPropCommentLabel));
  ssh1_ = new wxCheckBox(this, kIdPropSsh1, Text(kStrPropSsh1Check));
  ssh1_->SetValue(ssh1);
  expiry_ = new wxCheckBox(this, kIdPropExpiry, Text(kStrPropExpiryCheck));
  expiry_->SetValue(expires);
  // The filter stops other characters from being typed, but an empty field or too large a number
  // still gets through, which is why OnOk calls ReadSeconds. The control keeps its own clone of
  // the validator, so a local object is enough.
  wxTextValidator digits(wxFILTER_DIGITS);
  seconds_ = new wxTextCtrl(this, kIdPropSeconds, wxString::Format("%u", unsigned(seconds)),
                            wxDefaultPosition, wxSize(DluX(50), -1), 0, digits);
  // The count can only be edited while the expiry box is ticked; the checkbox handler below keeps
  // the two in step.
  seconds_->Enable(expires);
  wxWindow* seconds_label = AddLabel(Text(kStrPropSecondsLabel));

  auto* prints = new wxStaticBoxSizer(wxVERTICAL, this, Text(kStrPropFingerprints));
  // The fingerprint controls are created as children of the static box, not of the dialog, because
  // wxWidgets expects this of controls laid out inside a wxStaticBoxSizer.
  wxWindow* box = prints->GetStaticBox();
  auto* sha1_edit = new wxTextCtrl(box, kIdPropSha1, WxTextFromBytes(sha1), wxDefaultPosition,
                                   wxSize(DluX(kFingerprintWidth), -1), wxTE_READONLY);
  auto* md5_edit = new wxTextCtrl(box, kIdPropMd5, WxTextFromBytes(md5), wxDefaultPosition,
                                  wxSize(DluX(kFingerprintWidth), -1), wxTE_READONLY);
  auto* print_grid = new wxFlexGridSizer(2, Dlu(6, 4));
  print_grid->AddGrowableCol(1);
  print_grid->Add(new wxStaticText(box, wxID_ANY, Text(kStrPropSha1Label)), 0,
                  wxALIGN_CENTER_VERTICAL);
  print_grid->Add(sha1_edit, 1, wxEXPAND);
  print_grid->Add(new wxStaticText(box, wxID_ANY, Text(kStrPropMd5Label)), 0,
                  wxALIGN_CENTER_VERTICAL);
  print_grid->Add(md5_edit, 1, wxEXPAND);
  prints->Add(print_grid, 0, wxEXPAND | wxALL, DluX(4));
  AddOkCancel();

  auto* expiry_row = new wxBoxSizer(wxHORIZONTAL);
  expiry_row->Add(expiry_, 0, wxALIGN_CENTER_VERTICAL);
  expiry_row->AddSpacer(DluX(4));
  expiry_row->Add(seconds_, 0, wxALIGN_CENTER_VERTICAL);
  expiry_row->AddSpacer(DluX(4));
  expiry_row->Add(seconds_label, 0, wxALIGN_CENTER_VERTICAL);

  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(Fields({{type_label, type_edit}, {name_label, name_}, {comment_label, comment_}}),
               0, wxEXPAND);
  content->AddSpacer(DluY(6));
  content->Add(ssh1_, 0);
  content->AddSpacer(DluY(4));
  content->Add(expiry_row, 0);
  content->AddSpacer(DluY(6));
  content->Add(prints, 0, wxEXPAND);
  Arrange(content);
  SetFocusTarget(name_);

  // The handlers are bound after the controls have their starting values, so filling them in does
  // not count as a change by the user.
  for (wxTextCtrl* edit : {name_, comment_, seconds_})
    edit->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
      MarkChanged();
      event.Skip();
    });
  ssh1_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { MarkChanged(); });
  expiry_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    seconds_->Enable(expiry_->GetValue());
    MarkChanged();
  });
}

// The flag goes one way: typing the old text back still leaves the dialog changed. The button is
// relabelled on the first change only, with a new layout because the label's width may differ.
void CDlgKeyProperties::MarkChanged() {
  if (!changed_) {
    OkButton()->SetLabel(Text(kStrApplyButton));
    Layout();
  }
  changed_ = true;
}

bool CDlgKeyProperties::OnOk() {
  uint32_t value = 0;
  // The number is checked before any field is copied back, so a refused entry leaves the public
  // fields with their former values.
  if (!ReadSeconds(seconds_->GetValue(), &value)) {
    AskId(kStrEnterPositiveInteger, kAgentBoxOk | kAgentBoxIconWarning);
    seconds_->SetFocus();
    seconds_->SelectAll();
    return false;
  }
  name = FromEntry(name_);
  comment = FromEntry(comment_);
  ssh1 = ssh1_->GetValue();
  expires = expiry_->GetValue();
  seconds = value;
  return true;
}

// Fills the dialog from the stored key, shows it, and writes the result through a copy of the
// record. If the index finds no key, no dialog opens and only the raising at the end takes place.
void RunKeyProperties(AgentCommands& commands, wxWindow* parent, int key_index) {
  CAgentApp& app = commands.App();
  if (const CAgentKey* key = app.Store().FindByIndex(key_index)) {
    CDlgKeyProperties dialog(parent, &app);
    dialog.type = key->Describe();
    dialog.name = key->GetName();
    dialog.comment = key->GetComment();
    dialog.ssh1 = key->GetSsh1Permission() != 0;
    dialog.expires = !key->NeverExpires();
    dialog.seconds = key->RemainingSeconds();
    dialog.md5 = KeyFingerprint(*key, kKeyFingerprintMd5);
    dialog.sha1 = KeyFingerprint(*key, kKeyFingerprintSha1);
    key = nullptr;  // requests served while the dialog is open may delete it

    // OK without any edit ends here too, with nothing written and nothing logged.
    if (commands.RunModalDialog(dialog) == wxID_OK && dialog.IsChanged()) {
      // The key is looked up anew by its index because the earlier pointer may be stale after the
      // dialog. If it is gone, saved stays false and the user gets the same message as after a
      // failed write.
      const CAgentKey* stored = app.Store().FindByIndex(key_index);
      bool saved = false;
      if (stored) {
        // The edits go to a copy, so the stored key is not touched before UpdateKeyRecord is
        // called with the complete set of changes.
        CAgentKey changed = *stored;
        changed.SetComment(dialog.comment);
        changed.SetName(dialog.name);
        changed.SetSsh1Permission(dialog.ssh1 ? 1 : 0);
        // OnOk accepts up to 4294967295 seconds, so the count is clamped here: 4294967295 is
        // stored as 2147483647. With the box unticked the number in the field is ignored.
        if (dialog.expires)
          changed.SetLifetime(ClampLifetimeSeconds(dialog.seconds));
        else
          changed.SetExpiry(kAgentTimeNever);
        saved = app.Store().UpdateKeyRecord(changed);
      }
      if (saved) {
        app.LogEvent(kAgentLogInfo, FormatAgentString(kStrPropertiesChanged, {dialog.name}),
                     nullptr);
      } else {
        // Makes parent the owner of the message box for the length of this block.
        MessageBoxOwnerScope owner(parent);
        app.MessageBoxId(kStrCannotSaveKey, kAgentBoxOk | kAgentBoxIconWarning);
      }
    }
  }
  commands.BringModalToFront();
}

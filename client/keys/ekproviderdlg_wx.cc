// The provider dialog's controls over the initialization string model.
#include "client/keys/ekproviderdlg_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/keys/ekconfig.h"
#include "client/res/resstrings.h"

namespace {

// Runs the dialog that edits one provider entry. ShowModal copies the public values into the
// controls and takes the string apart. From then on, a change of type or of a part reads all the
// controls back into the members, adjusts them and shows them again. The members and the controls
// therefore have to agree before a handler runs, because reading back overwrites the members. The
// handlers write to the public values while the dialog is still open, so those may differ from
// what the caller set even after a cancel.
enum : unsigned int {
  kStrCaption = 36129,
  kStrType = 36130,
  kStrInitString = 36131,
  kStrEnabled = 36132,
  kStrGroup = 36133,
  kStrDll = 36134,
  kStrSlots = 36135,
  kStrAdditional = 36136,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }
wxString Wx(const std::string& s) { return wxString::FromUTF8(s); }
std::string Utf8(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

}  // namespace

CDlgExternalKeyProvider::CDlgExternalKeyProvider(wxWindow* owner)
    : wxDialog(owner, wxID_ANY, Res(kStrCaption)) {
  const int gap = FromDIP(6);
  auto* fields = new wxFlexGridSizer(2, gap, gap);
  fields->AddGrowableCol(1);
  auto label = [&](unsigned int text) {
    fields->Add(new wxStaticText(this, wxID_ANY, Res(text)), 0, wxALIGN_CENTRE_VERTICAL);
  };
  label(kStrType);
  type_choice_ = new wxChoice(this, kIdType);
  fields->Add(type_choice_, 1, wxEXPAND);
  label(kStrInitString);
  init_field_ = new wxTextCtrl(this, kIdInitString, "", wxDefaultPosition,
                               wxSize(FromDIP(420), -1));
  fields->Add(init_field_, 1, wxEXPAND);
  // Fills the label column, so that the check box lands in the second column under the fields.
  fields->AddSpacer(0);
  enabled_box_ = new wxCheckBox(this, kIdEnabled, Res(kStrEnabled));
  fields->Add(enabled_box_);

  auto* group = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrGroup));
  auto* parts = new wxFlexGridSizer(2, gap, gap);
  parts->AddGrowableCol(1);
  // Runs parallel to part_ids: entry i of both describes the same field, so the two orders must
  // match.
  wxTextCtrl** part_fields[] = {&dll_field_, &slots_field_, &extra_field_};
  const std::pair<int, unsigned int> part_ids[] = {
      {kIdDll, kStrDll}, {kIdSlots, kStrSlots}, {kIdAdditional, kStrAdditional}};
  for (int i = 0; i < 3; ++i) {
    parts->Add(new wxStaticText(group->GetStaticBox(), wxID_ANY, Res(part_ids[i].second)), 0,
               wxALIGN_CENTRE_VERTICAL);
    *part_fields[i] = new wxTextCtrl(group->GetStaticBox(), part_ids[i].first);
    parts->Add(*part_fields[i], 1, wxEXPAND);
  }
  group->Add(parts, 1, wxEXPAND | wxALL, gap);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(fields, 0, wxEXPAND | wxALL, FromDIP(10));
  top->Add(group, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(10));
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, FromDIP(10));
  SetSizerAndFit(top);

  type_choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnTypeChanged(); });
  for (wxTextCtrl* field : {dll_field_, slots_field_, extra_field_})
    field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnPartChanged(); });
  // The string field and the check box have no handler of their own; OnOk picks up what was
  // entered there.
  Bind(wxEVT_BUTTON, &CDlgExternalKeyProvider::OnOk, this, wxID_OK);
}

int CDlgExternalKeyProvider::ShowModal() {
  OnInitDialog();
  CentreOnParent();
  return wxDialog::ShowModal();
}

void CDlgExternalKeyProvider::OnInitDialog() {
  type_choice_->Clear();
  type_choice_->Append(kEkTypePkcs11);
  type_choice_->SetSelection(type == kEkTypePkcs11 ? 0 : wxNOT_FOUND);
  dll_.clear();
  slots_.clear();
  extra_.clear();
  // OnTypeChanged reads the controls back, so they must show the values first. Otherwise text left
  // in the string field would replace init_string.
  ShowValues();
  OnTypeChanged();
  // Taking the parts apart is no change of a part: the string stays.
  Pkcs11InitParts parts{dll_, slots_, extra_};
  ParsePkcs11InitString(init_string, &parts);
  dll_ = parts.dll;
  slots_ = parts.slots;
  extra_ = parts.extra;
  ShowValues();
}

void CDlgExternalKeyProvider::ReadControls() {
  // With nothing selected the type stays as it was, so an entry of a type the list doesn't offer
  // keeps that type.
  if (type_choice_->GetSelection() == 0) type = kEkTypePkcs11;
  init_string = Utf8(init_field_);
  enabled = enabled_box_->GetValue();
  dll_ = Utf8(dll_field_);
  slots_ = Utf8(slots_field_);
  extra_ = Utf8(extra_field_);
}

void CDlgExternalKeyProvider::ShowValues() {
  // ChangeValue sends no text event: showing is no change of a part.
  auto show = [](wxTextCtrl* field, const std::string& value) {
    // Rewriting equal text would move the insertion point while the user types, so only fields
    // that differ are set.
    if (Utf8(field) != value) field->ChangeValue(Wx(value));
  };
  show(init_field_, init_string);
  enabled_box_->SetValue(enabled);
  show(dll_field_, dll_);
  show(slots_field_, slots_);
  show(extra_field_, extra_);
}

void CDlgExternalKeyProvider::OnTypeChanged() {
  // SetSelection sends no choice event, which is why OnInitDialog calls this handler itself.
  ReadControls();
  const bool pkcs11 = type == kEkTypePkcs11;
  for (wxTextCtrl* field : {dll_field_, slots_field_, extra_field_}) field->Enable(pkcs11);
  init_field_->SetEditable(!pkcs11);
}

void CDlgExternalKeyProvider::OnPartChanged() {
  ReadControls();
  // An emptied slots field counts as slot 0. ShowValues then puts the "0" into the field, so
  // deleting the last digit leaves "0" there.
  if (slots_.empty()) slots_ = "0";
  init_string = BuildPkcs11InitString(dll_, slots_, extra_);
  ShowValues();
}

void CDlgExternalKeyProvider::OnOk(wxCommandEvent& event) {
  ReadControls();
  // Lets the dialog's own OK handling run, which closes it with wxID_OK; without this the dialog
  // would stay open.
  event.Skip();
}

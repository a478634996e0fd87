// The remote Properties page: layout and wiring of its texts, boxes and
// digit fields over the rules of filepropsmodel.
#include "client/filetransfer/filepropspage_wx.h"

#include <wx/checkbox.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "client/filetransfer/filehelpers_wx.h"
#include "client/res/resstrings.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Builds the Properties panel and keeps its nine permission boxes and its digit fields in step.
// The boxes hold the actual choice: a click rewrites the fields through UpdateMaskTexts, while a
// valid typed value is parsed and written to the boxes. OnProcessSubfolders selects exact or mask
// mode, resets the boxes and shows the matching fields; the constructor ends with it to establish
// the first state. OnOK finally converts the boxes into the set and keep masks.
enum : unsigned {
  kStrType = 35164,
  kStrLocation = 35165,
  kStrSize = 35166,
  kStrModifiedDate = 35167,
  kStrRead = 35168,
  kStrOwner = 35171,
  kStrPermissionMask = 35174,
  kStrSetMask = 35175,
  kStrClearMask = 35176,
  kStrExplanation = 35177,
  kStrSubfolders = 35178,
};

wxString Text(unsigned id) { return WxTextFromBytes(LoadResString(id)); }

// The validator lets only digits be typed, yet 8 and 9 still pass, so the change handlers have to
// check the value. The control keeps its own copy of the validator, which is why a local one will
// do.
wxTextCtrl* DigitField(wxWindow* parent, int id) {
  wxTextValidator digits(wxFILTER_DIGITS);
  auto* field =
      new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxSize(60, -1), 0, digits);
  field->SetMaxLength(3);
  return field;
}

}  // namespace

CPageFileProperties::CPageFileProperties(wxWindow* parent, const FilePropertiesData& data)
    : wxPanel(parent, wxID_ANY), data_(data) {
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* head = new wxBoxSizer(wxHORIZONTAL);
  icon_ = new wxStaticBitmap(this, kIdPropsIcon, wxNullBitmap, wxDefaultPosition, wxSize(32, 32));
  head->Add(icon_, 0, wxALL, 4);
  head->Add(new wxStaticText(this, kIdPropsName, WxTextFromBytes(data_.name)), 1,
            wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  top->Add(head, 0, wxEXPAND);
  top->Add(new wxStaticLine(this, kIdPropsSeparatorName), 0, wxEXPAND | wxTOP | wxBOTTOM, 6);

  auto* facts = new wxFlexGridSizer(2, 6, 12);
  facts->AddGrowableCol(1);
  // The text member is a reference, so it must be bound to strings that outlive the loop, as those
  // of data_ do.
  const struct {
    unsigned label;
    int id;
    const std::string& text;
  } kFacts[] = {{kStrType, kIdPropsType, data_.type},
                {kStrLocation, kIdPropsLocation, data_.location},
                {kStrSize, kIdPropsSize, data_.size},
                {kStrModifiedDate, kIdPropsDate, data_.date}};
  for (const auto& fact : kFacts) {
    facts->Add(new wxStaticText(this, wxID_ANY, Text(fact.label)));
    facts->Add(new wxStaticText(this, fact.id, WxTextFromBytes(fact.text), wxDefaultPosition,
                                wxDefaultSize, wxST_ELLIPSIZE_MIDDLE),
               1, wxEXPAND);
  }
  top->Add(facts, 0, wxEXPAND | wxALL, 4);
  top->Add(new wxStaticLine(this, kIdPropsSeparatorPermissions), 0, wxEXPAND | wxTOP | wxBOTTOM, 6);

  auto* grid = new wxFlexGridSizer(4, 6, 16);
  grid->AddSpacer(0);
  // Captions are found by adding to the first id, so the three column strings (35168 to 35170) and
  // the three row strings (from 35171) must stay consecutive.
  for (int column = 0; column < 3; ++column)
    grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrRead + column)));
  for (int row = 0; row < 3; ++row) {
    grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrOwner + row)));
    for (int column = 0; column < 3; ++column) {
      int box = row * 3 + column;
      // The control ids must run in box order too. The style allows a mixed state set by code;
      // whether a click can reach it is decided in OnProcessSubfolders.
      boxes_[box] = new wxCheckBox(this, kIdPropsOwnerRead + box, wxString(), wxDefaultPosition,
                                   wxDefaultSize, wxCHK_3STATE);
      boxes_[box]->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateMaskTexts(); });
      grid->Add(boxes_[box], 0, wxALIGN_CENTER_HORIZONTAL);
    }
  }
  auto* permissions = new wxBoxSizer(wxHORIZONTAL);
  permissions->Add(grid, 0, wxALL, 4);

  auto* fields = new wxFlexGridSizer(2, 6, 8);
  permission_label_ = new wxStaticText(this, kIdPropsPermissionLabel, Text(kStrPermissionMask));
  permission_field_ = DigitField(this, kIdPropsPermissionMask);
  set_label_ = new wxStaticText(this, kIdPropsSetLabel, Text(kStrSetMask));
  set_field_ = DigitField(this, kIdPropsSetMask);
  clear_label_ = new wxStaticText(this, kIdPropsClearLabel, Text(kStrClearMask));
  clear_field_ = DigitField(this, kIdPropsClearMask);
  // The sizer has two columns and fills them in order, so each label must come directly before its
  // field.
  for (wxWindow* window :
       {static_cast<wxWindow*>(permission_label_), static_cast<wxWindow*>(permission_field_),
        static_cast<wxWindow*>(set_label_), static_cast<wxWindow*>(set_field_),
        static_cast<wxWindow*>(clear_label_), static_cast<wxWindow*>(clear_field_)})
    fields->Add(window, 0, wxALIGN_CENTER_VERTICAL);
  permissions->Add(fields, 0, wxLEFT | wxTOP, 12);
  top->Add(permissions, 0, wxEXPAND);

  explanation_ = new wxStaticText(this, kIdPropsExplanation, Text(kStrExplanation));
  explanation_->Wrap(380);
  top->Add(explanation_, 0, wxEXPAND | wxALL, 4);
  subfolders_ = new wxCheckBox(this, kIdPropsSubfolders, Text(kStrSubfolders));
  subfolders_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnProcessSubfolders(); });
  top->Add(subfolders_, 0, wxALL, 4);

  permission_field_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnPermissionMaskChanged(); });
  set_field_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnSetOrClearMaskChanged(); });
  clear_field_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnSetOrClearMaskChanged(); });
  // A box's own state updates would reach the frame's command rules.
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent&) {});

  SetSizer(top);
  // Sized with every control shown, so that no mode needs more room.
  SetMinSize(GetBestSize());
  // Must come before OnProcessSubfolders, which ignores the check box while it is hidden.
  subfolders_->Show(data_.has_folders);
  SetFileIcon();
  OnProcessSubfolders();
}

void CPageFileProperties::SetFileIcon() {
  // Without image lists, or with an index outside them, the icon simply stays blank.
  if (!CreateSystemImageLists()) return;
  int index = data_.folder_icon ? kFileImageFolder
                                : GetFileIconIndex("a" + PropertiesIconExtension(data_.name));
  wxImageList* images = GetLargeSystemImageList();
  if (images && index >= 0 && index < images->GetImageCount())
    icon_->SetBitmap(images->GetBitmap(index));
}

PermissionBoxes CPageFileProperties::GetBoxes() const {
  PermissionBoxes boxes{};
  for (int box = 0; box < kPermissionBoxCount; ++box) {
    switch (boxes_[box]->Get3StateValue()) {
      case wxCHK_CHECKED:
        boxes[box] = kBoxOn;
        break;
      case wxCHK_UNDETERMINED:
        boxes[box] = kBoxMixed;
        break;
      default:
        boxes[box] = kBoxOff;
    }
  }
  return boxes;
}

// Setting a state from code sends no check box event, so the fields are not rewritten while the
// user types. Typing 644 passes through 6 (others rw-) and 64 (group rw-, others r--) before all
// three rows are right.
void CPageFileProperties::SetBoxes(const PermissionBoxes& boxes) {
  for (int box = 0; box < kPermissionBoxCount; ++box) {
    wxCheckBoxState state = boxes[box] == kBoxOn      ? wxCHK_CHECKED
                            : boxes[box] == kBoxMixed ? wxCHK_UNDETERMINED
                                                      : wxCHK_UNCHECKED;
    boxes_[box]->Set3StateValue(state);
  }
}

void CPageFileProperties::OnProcessSubfolders() {
  process_subfolders_ = subfolders_->IsShown() && subfolders_->GetValue();
  mask_mode_ = ::IsMaskMode(data_.several, process_subfolders_);
  // Only mask mode lets clicks cycle through the mixed state. In exact mode each box must end up
  // on or off, since the permission field has no digit for a mixed one.
  for (wxCheckBox* box : boxes_) {
    long style = box->GetWindowStyleFlag();
    box->SetWindowStyleFlag(mask_mode_ ? style | wxCHK_ALLOW_3RD_STATE_FOR_USER
                                       : style & ~wxCHK_ALLOW_3RD_STATE_FOR_USER);
  }
  // Either branch replaces what the user had chosen so far. Exact mode is used only without a
  // multiple selection, so the states restored there contain no mixed box.
  SetBoxes(mask_mode_ ? AllMixed() : UnpackPermissionBoxes(data_.permission_states));
  permission_label_->Show(!mask_mode_);
  permission_field_->Show(!mask_mode_);
  for (wxWindow* window :
       {static_cast<wxWindow*>(set_label_), static_cast<wxWindow*>(set_field_),
        static_cast<wxWindow*>(clear_label_), static_cast<wxWindow*>(clear_field_),
        static_cast<wxWindow*>(explanation_)})
    window->Show(mask_mode_);
  Layout();
  // Comes last because it reads both the new mode and the new box states.
  UpdateMaskTexts();
}

void CPageFileProperties::WriteField(wxTextCtrl* field, const std::string& text) {
  // The page's own writes are not applied back to the boxes.
  mask_edit_armed_ = false;
  field->ChangeValue(wxString::FromUTF8(text));
  mask_edit_armed_ = true;
}

void CPageFileProperties::UpdateMaskTexts() {
  PermissionBoxes boxes = GetBoxes();
  // With owner read on, others' write off and the rest mixed, the set field shows "400" and the
  // clear field "002". Inverting the keep mask leaves just the bits of the boxes that are off.
  if (mask_mode_) {
    uint32_t set = 0, keep = 0;
    ComputePermissionMasks(boxes, &set, &keep);
    WriteField(set_field_, FormatMaskField(set));
    WriteField(clear_field_, FormatMaskField(~keep));
  }
  // Also written in mask mode, where the field is hidden; a mixed box makes it empty.
  WriteField(permission_field_, FormatPermissionField(boxes));
}

void CPageFileProperties::OnPermissionMaskChanged() {
  int value = 0;
  if (!ParseMaskField(permission_field_->GetValue().utf8_string(), &value)) {
    // The boxes still hold the last valid value, so rewriting the field from them undoes the bad
    // digit: 64 extended to 648 goes back to 64.
    UpdateMaskTexts();
    return;
  }
  if (mask_edit_armed_) SetBoxes(BoxesFromPermissionField(value));
}

void CPageFileProperties::OnSetOrClearMaskChanged() {
  int set_value = 0, clear_value = 0;
  // Both fields are read whichever one changed, because a box's state depends on its bit in each.
  bool set_valid = ParseMaskField(set_field_->GetValue().utf8_string(), &set_value);
  bool clear_valid = ParseMaskField(clear_field_->GetValue().utf8_string(), &clear_value);
  if (!set_valid || !clear_valid) {
    // One invalid field causes both to be rewritten from the boxes, padded to three digits: with
    // clear at 000, a set field of 4 extended to 48 comes back as "004".
    UpdateMaskTexts();
    return;
  }
  if (mask_edit_armed_) SetBoxes(BoxesFromSetAndClear(set_value, clear_value));
}

// The masks are taken from the boxes, not from the field texts. In exact mode, boxes for 644 give
// a set mask of 0644 and a keep mask lacking 0133, so the nine permission bits are replaced
// outright.
void CPageFileProperties::OnOK() { ComputePermissionMasks(GetBoxes(), &set_mask_, &keep_mask_); }

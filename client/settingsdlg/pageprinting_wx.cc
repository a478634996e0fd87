// The Printing settings page: layout, loading, the exchange with its
// controls and saving.
#include "client/settingsdlg/pageprinting_wx.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settingsdlg/fontcombo_wx.h"
#include "client/shell/messagebox.h"

namespace {

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// Shows `text` in a combo box as the data exchange does: the first entry
// that begins with it (any case) is selected; only when none does is the
// text put into the field as it is.
template <class Combo>
void SelectByPrefix(Combo* combo, const std::string& text) {
  int index = FindEntryBeginningWith(*combo, text);
  if (index != wxNOT_FOUND)
    combo->SetSelection(index);
  else
    combo->ChangeValue(wxString::FromUTF8(text));
}

const unsigned int kMarginLabels[CPagePrinting::kMarginCount] = {
    kStrMarginTopLabel, kStrMarginBottomLabel, kStrMarginLeftLabel, kStrMarginRightLabel};

}  // namespace

bool CPagePrinting::Create(wxWindow* parent) {
  if (!wxPanel::Create(parent, wxID_ANY)) return false;
  auto* top = new wxBoxSizer(wxVERTICAL);

  // Printer font.
  auto* font_box = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrPrinterFontGroup));
  wxWindow* font_parent = font_box->GetStaticBox();
  auto* help = new wxStaticText(font_parent, wxID_ANY, Res(kStrPrinterFontHelp));
  help->Wrap(FromDIP(380));
  font_box->Add(help, 0, wxALL, FromDIP(4));
  auto* font_grid = new wxFlexGridSizer(2, FromDIP(4), FromDIP(8));
  font_grid->AddGrowableCol(1);
  face_ = new CFontComboBox;
  face_->Create(font_parent);
  size_ = new wxComboBox(font_parent, wxID_ANY);
  script_ = new wxComboBox(font_parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           0, nullptr, wxCB_DROPDOWN);
  const std::pair<unsigned int, wxWindow*> font_rows[] = {
      {kStrFontNameLabel, face_}, {kStrFontSizeLabel, size_}, {kStrScriptLabel, script_}};
  for (const auto& row : font_rows) {
    font_grid->Add(new wxStaticText(font_parent, wxID_ANY, Res(row.first)), 0,
                   wxALIGN_CENTER_VERTICAL);
    font_grid->Add(row.second, 1, wxEXPAND);
  }
  font_box->Add(font_grid, 0, wxEXPAND | wxALL, FromDIP(4));
  top->Add(font_box, 0, wxEXPAND | wxALL, FromDIP(6));

  auto* lower = new wxBoxSizer(wxHORIZONTAL);
  // Margins.
  auto* margin_box = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrMarginsGroup));
  auto* margin_grid = new wxFlexGridSizer(2, FromDIP(4), FromDIP(8));
  for (int m = 0; m < kMarginCount; ++m) {
    margin_grid->Add(new wxStaticText(margin_box->GetStaticBox(), wxID_ANY, Res(kMarginLabels[m])),
                     0, wxALIGN_CENTER_VERTICAL);
    margins_[m] = new wxTextCtrl(margin_box->GetStaticBox(), wxID_ANY);
    margins_[m]->Bind(wxEVT_TEXT, &CPagePrinting::OnFieldChanged, this);
    margin_grid->Add(margins_[m]);
  }
  margin_box->Add(margin_grid, 0, wxALL, FromDIP(4));
  lower->Add(margin_box, 0, wxEXPAND | wxRIGHT, FromDIP(6));
  // Header and footer.
  auto* header_box = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrHeaderFooterGroup));
  title_ = new wxCheckBox(header_box->GetStaticBox(), wxID_ANY, Res(kStrTitleCheck));
  date_ = new wxCheckBox(header_box->GetStaticBox(), wxID_ANY, Res(kStrDateCheck));
  page_number_ = new wxCheckBox(header_box->GetStaticBox(), wxID_ANY, Res(kStrPageNumberCheck));
  for (wxCheckBox* check : {title_, date_, page_number_}) {
    check->Bind(wxEVT_CHECKBOX, &CPagePrinting::OnFieldChanged, this);
    header_box->Add(check, 0, wxALL, FromDIP(4));
  }
  lower->Add(header_box, 1, wxEXPAND);
  top->Add(lower, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(6));
  size_->Bind(wxEVT_COMBOBOX, &CPagePrinting::OnFieldChanged, this);
  SetSizerAndFit(top);

  LoadSettings();
  return true;
}

void CPagePrinting::LoadSettings() {
  loaded_ = true;
  const CConfig* store = store_ ? store_ : ::GetSettings();
  if (store) settings_.Load(*store);
  if (first_load_) {
    face_->SetScriptCombo(script_);
  }
  face_->SetCharSet(settings_.charset);
  if (first_load_) {
    face_->Init(kFaceMarksBitmap);
    face_->SetSizeCombo(size_);
    first_load_ = false;
  }
  face_->SelectFace(settings_.face);
  face_->SetSize(DecimalOrZero(settings_.size));
  combos_set_up_ = true;
  TransferToControls();
}

void CPagePrinting::SaveSettings(CConfig* fallback) const {
  if (!loaded_) return;
  CConfig* target = store_ ? store_ : fallback;
  if (!target) return;
  settings_.Save(target, settings_.chosen_script >= 0 ? -1 : face_->GetSelectedCharSet());
}

void CPagePrinting::OnConfirm() {
  int charset = face_->GetSelectedCharSet();
  settings_.chosen_script = charset >= 0 ? charset : 0;
}

void CPagePrinting::TransferToControls() {
  if (!combos_set_up_) return;
  SelectByPrefix(face_, settings_.face);
  SelectByPrefix(size_, settings_.size);
  const int values[kMarginCount] = {settings_.top, settings_.bottom, settings_.left,
                                    settings_.right};
  for (int m = 0; m < kMarginCount; ++m)
    margins_[m]->ChangeValue(wxString::Format("%d", values[m]));
  title_->SetValue(settings_.title);
  date_->SetValue(settings_.date);
  page_number_->SetValue(settings_.page_number);
}

bool CPagePrinting::TransferFromControls() {
  if (!combos_set_up_) return true;
  settings_.face = face_->GetValue().ToStdString();
  settings_.size = size_->GetValue().ToStdString();
  settings_.title = title_->GetValue();
  settings_.date = date_->GetValue();
  settings_.page_number = page_number_->GetValue();
  int* const values[kMarginCount] = {&settings_.top, &settings_.bottom, &settings_.left,
                                     &settings_.right};
  for (int m = 0; m < kMarginCount; ++m) {
    const int low = PrintingPageSettings::kMarginMin, high = PrintingPageSettings::kMarginMax;
    unsigned int check =
        CheckIntegerField(margins_[m]->GetValue().ToStdString(), low, high, values[m]);
    if (check == 0) continue;
    exchanging_ = true;
    ShowMessageBox(IntegerFieldMessage(check, low, high), nullptr, MB_OK, MB_ICONEXCLAMATION, 1);
    exchanging_ = false;
    margins_[m]->SetFocus();
    margins_[m]->SelectAll();
    return false;
  }
  return true;
}

void CPagePrinting::OnFieldChanged(wxCommandEvent& event) {
  // A field changed while its message is open waits for the next change.
  if (!exchanging_) TransferFromControls();
  event.Skip();
}

// (Declared with the other slots; the two headers still name one text twice.)
void RegisterPrintingPage();
void RegisterPrintingPage() {}

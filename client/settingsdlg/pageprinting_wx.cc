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
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"

namespace {

// Lays out the printing page and keeps settings_ in step with its controls. LoadSettings reads
// settings_ from the store, sets up the linked font combo boxes and then shows the values with
// UpdateData(false). Later edits come back through OnFieldChanged, which runs the exchange in the
// other direction. SaveSettings runs no exchange of its own, so what it writes is what the last
// one left in settings_. OnConfirm, called before SaveSettings, settles which script is saved.
wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// Shows `text` in a combo box as the data exchange does: the first entry
// that begins with it (any case) is selected; only when none does is the
// text put into the field as it is.
template <class Combo>
void SelectByPrefix(Combo* combo, const std::string& text) {
  // With the entries 8, 10 and 12, the text "1" selects 10, while "9" fits none and is put into
  // the field.
  int index = FindEntryBeginningWith(*combo, text);
  if (index != wxNOT_FOUND)
    combo->SetSelection(index);
  else
    combo->ChangeValue(wxString::FromUTF8(text));
}

// Both tables follow the order of the Margin enum. One index picks the label, the control id, the
// field in margins_ and the value in DoDataExchange, so a change of order must be made in all of
// them.
const unsigned int kMarginLabels[CPagePrinting::kMarginCount] = {
    kStrMarginTopLabel, kStrMarginBottomLabel, kStrMarginLeftLabel, kStrMarginRightLabel};
const int kMarginIds[CPagePrinting::kMarginCount] = {
    CPagePrinting::kIdTop, CPagePrinting::kIdBottom, CPagePrinting::kIdLeft,
    CPagePrinting::kIdRight};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPagePrinting, CSettingsPage);

CPagePrinting::CPagePrinting() : CSettingsPage(kTemplate) {}
CPagePrinting::CPagePrinting(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPagePrinting::CreateControls() {
  auto* top = new wxBoxSizer(wxVERTICAL);

  // Printer font.
  auto* font_box = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrPrinterFontGroup));
  // The controls of a static box sizer are made children of its box, as wxWidgets recommends; the
  // two groups below do the same.
  wxWindow* font_parent = font_box->GetStaticBox();
  auto* help = new wxStaticText(font_parent, wxID_ANY, Res(kStrPrinterFontHelp));
  help->Wrap(FromDIP(380));
  font_box->Add(help, 0, wxALL, FromDIP(4));
  auto* font_grid = new wxFlexGridSizer(2, FromDIP(4), FromDIP(8));
  font_grid->AddGrowableCol(1);
  face_ = new CFontComboBox;
  face_->Create(font_parent);
  face_->SetId(kIdFace);
  size_ = new wxComboBox(font_parent, kIdSize);
  script_ = new wxComboBox(font_parent, kIdScript, wxEmptyString, wxDefaultPosition, wxDefaultSize,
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
    margins_[m] = new wxTextCtrl(margin_box->GetStaticBox(), kMarginIds[m]);
    margins_[m]->Bind(wxEVT_TEXT, &CPagePrinting::OnFieldChanged, this);
    margin_grid->Add(margins_[m]);
  }
  margin_box->Add(margin_grid, 0, wxALL, FromDIP(4));
  lower->Add(margin_box, 0, wxEXPAND | wxRIGHT, FromDIP(6));
  // Header and footer.
  auto* header_box = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrHeaderFooterGroup));
  wxWindow* header_parent = header_box->GetStaticBox();
  title_ = new wxCheckBox(header_parent, kIdTitle, Res(kStrTitleCheck));
  date_ = new wxCheckBox(header_parent, kIdDate, Res(kStrDateCheck));
  page_number_ = new wxCheckBox(header_parent, kIdPageNumber, Res(kStrPageNumberCheck));
  for (wxCheckBox* check : {title_, date_, page_number_}) {
    check->Bind(wxEVT_CHECKBOX, &CPagePrinting::OnFieldChanged, this);
    header_box->Add(check, 0, wxALL, FromDIP(4));
  }
  lower->Add(header_box, 1, wxEXPAND);
  top->Add(lower, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(6));
  size_->Bind(wxEVT_COMBOBOX, &CPagePrinting::OnFieldChanged, this);
  SetSizerAndFit(top);
}

void CPagePrinting::LoadSettings() {
  SetLoaded();
  // Loading needs a store: Store() must not be null here.
  settings_.Load(*Store());
  // The script list is attached and the character set passed on before Init runs. The attaching
  // and Init happen only on the first load; a later load just sets new values.
  if (first_load_) face_->SetScriptCombo(script_);
  face_->SetCharSet(settings_.charset);
  if (first_load_) {
    face_->Init(kFaceMarksBitmap);
    face_->SetSizeCombo(size_);
    first_load_ = false;
  }
  face_->SelectFace(settings_.face);
  // The font combo takes the size as a number; the exchange below then shows the stored text
  // itself.
  face_->SetSize(DecimalOrZero(settings_.size));
  // This must come before UpdateData, since DoDataExchange does nothing until it is set.
  combos_set_up_ = true;
  UpdateData(false);
}

void CPagePrinting::SaveSettings(CConfig* fallback) {
  if (!IsLoaded()) return;
  CConfig* target = SaveStore(fallback);
  if (!target) return;
  // With chosen_script at 0 or above, as OnConfirm leaves it, -1 is passed in place of a character
  // set; with a negative one the set now selected in the font combo goes along.
  settings_.Save(target, settings_.chosen_script >= 0 ? -1 : face_->GetSelectedCharSet());
}

void CPagePrinting::OnConfirm() {
  int charset = face_->GetSelectedCharSet();
  // No selection (-1) becomes 0, so chosen_script is never negative after this and SaveSettings
  // passes -1.
  settings_.chosen_script = charset >= 0 ? charset : 0;
}

void CPagePrinting::DoDataExchange(CDataExchange* dx) {
  // Before the first load neither direction may run: the combo boxes are not filled yet, and
  // reading them would overwrite settings_ with their empty texts.
  if (!combos_set_up_) return;
  if (dx->IsSaving()) {
    settings_.face = face_->GetValue().utf8_string();
    settings_.size = size_->GetValue().utf8_string();
  } else {
    SelectByPrefix(face_, settings_.face);
    SelectByPrefix(size_, settings_.size);
  }
  // The order must be that of kMarginIds, or a margin would be stored under another side's name.
  int* const values[kMarginCount] = {&settings_.top, &settings_.bottom, &settings_.left,
                                     &settings_.right};
  for (int m = 0; m < kMarginCount; ++m)
    dx->Int(kMarginIds[m], values[m], PrintingPageSettings::kMarginMin,
            PrintingPageSettings::kMarginMax);
  dx->Check(kIdTitle, &settings_.title);
  dx->Check(kIdDate, &settings_.date);
  dx->Check(kIdPageNumber, &settings_.page_number);
}

void CPagePrinting::OnFieldChanged(wxCommandEvent& event) {
  // A change made while the exchange's message is open waits for the
  // next one.
  if (!exchanging_) {
    // A margin outside its range, such as 150 where 100 is the most, can bring up the exchange's
    // message, and events may arrive while it is open. The flag keeps them from starting a second
    // exchange inside the first.
    exchanging_ = true;
    UpdateData(true);
    exchanging_ = false;
  }
  // Skipped in both cases, so that other handlers of the same event still get it.
  event.Skip();
}

void RegisterPrintingPage() {
  RegisterSettingsPage(kPagePrinting,
                       [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
                         return new CPagePrinting(store, owner, index);
                       });
}

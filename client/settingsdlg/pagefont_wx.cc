// The Font page: layout, loading and saving.
#include "client/settingsdlg/pagefont_wx.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <stdint.h>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/fontcombo_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"

namespace {

enum : unsigned int {
  kStrFontHelp = 35690,
  kStrSynchronizeSize = 35691,
  kStrPageFontFaceLabel = 35344,    // "Font &Name:"
  kStrPageFontSizeLabel = 35345,    // "Font &Size:"
  kStrPageFontScriptLabel = 35346,  // "S&cript"
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageFont, CSettingsPage);

// The dynamic class macro above creates objects through this constructor, so it has to stay even
// though the registration below uses the other one. It hands the base class no store and no owner.
CPageFont::CPageFont() : CSettingsPage(kTemplate) {}
CPageFont::CPageFont(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageFont::CreateControls() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* help = new wxStaticText(this, wxID_ANY, Res(kStrFontHelp));
  help->Wrap(FromDIP(380));
  top->Add(help, 0, wxALL, FromDIP(6));

  auto* grid = new wxFlexGridSizer(2, FromDIP(6), FromDIP(8));
  grid->AddGrowableCol(1);
  face_ = new CFontComboBox;
  face_->Create(this, kIdFace);
  size_ = new wxComboBox(this, kIdSize);
  script_ = new wxComboBox(this, kIdScript, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                           nullptr, wxCB_DROPDOWN);
  // Each label is created just before its control in the loop, so the pairs fill the two-column
  // grid row by row and the tab order follows the same sequence.
  const std::pair<unsigned int, wxWindow*> rows[] = {{kStrPageFontFaceLabel, face_},
                                                     {kStrPageFontSizeLabel, size_},
                                                     {kStrPageFontScriptLabel, script_}};
  for (const auto& [label, control] : rows) {
    grid->Add(new wxStaticText(this, wxID_ANY, Res(label)), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(control, 1, wxEXPAND);
  }
  top->Add(grid, 0, wxEXPAND | wxALL, FromDIP(6));

  synchronize_ = new wxCheckBox(this, kIdSynchronizeSize, Res(kStrSynchronizeSize));
  top->Add(synchronize_, 0, wxALL, FromDIP(6));
  SetSizer(top);
}

// Runs again on later loads, but attaches the script and size lists and calls Init only the first
// time. Character set, face, size and check box are set from the store on every complete load.
void CPageFont::LoadSettings() {
  SetLoaded();
  const CConfig* store = Store();
  // The page already counts as loaded here, but combos_set_up_ is still false, so a later save
  // writes nothing from fields that were not filled.
  if (!store || !face_) return;
  if (first_load_) face_->SetScriptCombo(script_);
  face_->SetCharSet(store->GetInt(setting::kFontCharSet));
  if (first_load_) {
    face_->Init(kFaceMarksBitmap);
    face_->SetSizeCombo(size_);
    first_load_ = false;
  }
  // Cuts the name to kMaxFaceName bytes: a stored name of 300 bytes is looked up by its first 255.
  std::string name = store->GetCString(setting::kFontName).substr(0, kMaxFaceName);
  synchronize_size_ = store->GetBool(setting::kFontSynchronizeSize);
  face_->SelectFace(name);
  face_->SetSize(store->GetInt(setting::kFontSize));
  // Set only after face, script and size have all been given their stored values; SaveSettings
  // relies on it.
  combos_set_up_ = true;
  synchronize_->SetValue(synchronize_size_);
}

void CPageFont::SaveSettings(CConfig* fallback) {
  // Being loaded is not enough, because LoadSettings marks the page before it checks for a store
  // and controls.
  if (!IsLoaded() || !combos_set_up_) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  synchronize_size_ = synchronize_->GetValue();
  store->SetString(setting::kFontName, face_->GetValue().utf8_string().c_str());
  store->SetInt(setting::kFontSize, face_->GetSizeFieldPoints());
  store->SetBool(setting::kFontSynchronizeSize, synchronize_size_);
  // A negative result means that no script is selected; it is stored as 0, so -1 never reaches the
  // settings.
  int charset = face_->GetSelectedCharSet();
  store->SetInt(setting::kFontCharSet, charset >= 0 ? charset : 0);
}

void RegisterFontPage() {
  RegisterSettingsPage(kPageFont, [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
    return new CPageFont(store, owner, index);
  });
}

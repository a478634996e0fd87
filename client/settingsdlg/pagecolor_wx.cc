// The Colors page: layout, loading and saving, the pair on view and the
// colour chooser behind the swatches.
#include "client/settingsdlg/pagecolor_wx.h"

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/colorswatch_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"

namespace {

// Texts of the page.
enum : unsigned int {
  kStrPairGroup = 33110,  // "Colors"
  kStrNormal = 35671,
  kStrSelected = 35672,
  kStrDisconnected = 35673,
  kStrTextSwatch = 35674,
  kStrBackgroundSwatch = 35675,
  kStrReverseVideo = 35676,
  kStrReverseVideoNote = 35677,
  kStrAnsiColors = 35678,
  kStrAnsiColorsNote = 35679,
  kStrWindowsColors = 35680,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// The settings of the six colours, by pair and role.
const int kColorSettings[CPageColor::kPairCount][2] = {
    {setting::kTextColor, setting::kBackgroundColor},
    {setting::kSelectionTextColor, setting::kSelectionBackgroundColor},
    {setting::kDisconnectedColor, setting::kDisconnectedBacgroundColor},
};
// Indexed by pair, in step with kColorSettings; OnPairChosen searches it to turn a button's id
// back into a pair.
const int kPairIds[CPageColor::kPairCount] = {CPageColor::kIdNormal, CPageColor::kIdSelected,
                                              CPageColor::kIdDisconnected};

// A stored colour as the page holds it: the low 8 bits of each component.
wxColour StoredColor(const CConfig& store, int id) {
  // Start at 0, so a component that GetColor leaves unwritten counts as 0.
  int r = 0, g = 0, b = 0;
  store.GetColor(id, &r, &g, &b);
  // Larger values wrap instead of being clamped: a stored 300 becomes 44.
  return wxColour(r & 0xFF, g & 0xFF, b & 0xFF);
}

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageColor, CSettingsPage);

CPageColor::CPageColor() : CSettingsPage(kTemplate) {}
CPageColor::CPageColor(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageColor::CreateControls() {
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* pairs = new wxStaticBoxSizer(wxHORIZONTAL, this, Res(kStrPairGroup));
  // The radio buttons, labels and swatches are children of the static box, not of the page;
  // FindWindow on the page still reaches them, as it searches the children recursively.
  wxWindow* box = pairs->GetStaticBox();
  auto* radios = new wxBoxSizer(wxVERTICAL);
  const unsigned int pair_texts[kPairCount] = {kStrNormal, kStrSelected, kStrDisconnected};
  for (int pair = 0; pair < kPairCount; ++pair) {
    // Only the first button carries wxRB_GROUP. It opens the group the next two join, which makes
    // the three exclude one another.
    auto* radio = new wxRadioButton(box, kPairIds[pair], Res(pair_texts[pair]), wxDefaultPosition,
                                    wxDefaultSize, pair == 0 ? wxRB_GROUP : 0);
    radio->Bind(wxEVT_RADIOBUTTON, &CPageColor::OnPairChosen, this);
    radios->Add(radio, 0, wxALL, FromDIP(4));
  }
  pairs->Add(radios, 0, wxALL, FromDIP(4));
  // Two columns filled row by row, so each pass of the loop below adds one row: a label and its
  // swatch.
  auto* swatch_grid = new wxFlexGridSizer(2, FromDIP(8), FromDIP(8));
  const std::pair<unsigned int, int> swatch_rows[2] = {{kStrTextSwatch, kIdTextSwatch},
                                                       {kStrBackgroundSwatch, kIdBackgroundSwatch}};
  // Role doubles as an index here, with kText as 0 and kBackground as 1. The order of swatch_rows
  // has to match the enum.
  for (int role = kText; role <= kBackground; ++role) {
    swatch_grid->Add(new wxStaticText(box, wxID_ANY, Res(swatch_rows[role].first)), 0,
                     wxALIGN_CENTER_VERTICAL);
    swatches_[role] = new CColorSwatchButton(box, swatch_rows[role].second);
    swatches_[role]->Bind(wxEVT_BUTTON, &CPageColor::OnSwatch, this);
    swatch_grid->Add(swatches_[role]);
  }
  pairs->Add(swatch_grid, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(24));
  top->Add(pairs, 0, wxEXPAND | wxALL, FromDIP(6));

  const struct {
    int id;
    unsigned int text;
    unsigned int note;  // 0: none
  } checks[] = {{kIdReverseVideo, kStrReverseVideo, kStrReverseVideoNote},
                {kIdAnsiColors, kStrAnsiColors, kStrAnsiColorsNote},
                {kIdWindowsColors, kStrWindowsColors, 0}};
  for (const auto& check : checks) {
    auto* box_ctrl = new wxCheckBox(this, check.id, Res(check.text));
    top->Add(box_ctrl, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(8));
    // An id of 0 stands for no note, so the last box gets none.
    if (check.note) {
      auto* note = new wxStaticText(this, wxID_ANY, Res(check.note));
      note->Wrap(FromDIP(360));
      top->Add(note, 0, wxLEFT | wxRIGHT, FromDIP(30));
    }
  }
  // The loop keeps no pointers, so the box is looked up by its id, which works only after the loop
  // has created it.
  FindWindow(kIdWindowsColors)->Bind(wxEVT_CHECKBOX, &CPageColor::OnWindowsColors, this);
  SetSizer(top);
}

void CPageColor::DoDataExchange(CDataExchange* dx) {
  // The ids are listed in the order of Pair, so the position of the chosen button is the pair's
  // number.
  dx->Radio({kIdNormal, kIdSelected, kIdDisconnected}, &pair_);
  dx->Check(kIdReverseVideo, &reverse_video_);
  dx->Check(kIdAnsiColors, &ansi_colors_);
  dx->Check(kIdWindowsColors, &windows_colors_);
  // With no button chosen the index would be negative, and pair_ is used unchecked as an index
  // into colors_.
  if (dx->IsSaving() && pair_ < 0) pair_ = kPairNormal;
}

void CPageColor::LoadSettings() {
  SetLoaded();
  const CConfig* store = Store();
  reverse_video_ = store->GetBool(setting::kReverseVideo);
  ansi_colors_ = store->GetBool(setting::kLinuxColorCompat);
  windows_colors_ = store->GetBool(setting::kWindowsColors);
  // All three pairs are loaded at once, so switching between them later needs no access to the
  // store.
  for (int pair = 0; pair < kPairCount; ++pair)
    for (int role = kText; role <= kBackground; ++role)
      colors_[pair][role] = StoredColor(*store, kColorSettings[pair][role]);
  // Set before ShowPair, which picks the colours by it, and before UpdateData, which selects the
  // matching radio button.
  pair_ = kPairNormal;
  ShowPair();
  UpdateData(false);
  EnableColorChoice(windows_colors_);
}

void CPageColor::SaveSettings(CConfig* fallback) {
  // UpdateData takes in the three check boxes. The colours need no such step, since ChooseFor puts
  // each choice into colors_ at once.
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetBool(setting::kReverseVideo, reverse_video_);
  store->SetBool(setting::kLinuxColorCompat, ansi_colors_);
  store->SetBool(setting::kWindowsColors, windows_colors_);
  // The six colours are written even while the desktop's colours are used, so the user's own
  // choice is still there when that box is cleared.
  for (int pair = 0; pair < kPairCount; ++pair)
    for (int role = kText; role <= kBackground; ++role) {
      const wxColour& c = colors_[pair][role];
      store->SetColor(kColorSettings[pair][role], c.Red(), c.Green(), c.Blue());
    }
}

// Copies the pair at pair_ into the swatches, so pair_ must be a valid index. A swatch not yet
// created is passed over.
void CPageColor::ShowPair() {
  for (int role = kText; role <= kBackground; ++role)
    if (swatches_[role]) swatches_[role]->SetColor(colors_[pair_][role]);
}

void CPageColor::EnableColorChoice(bool windows_colors) {
  // Relies on the ids 1231 to 1235 being consecutive: three radio buttons, then two swatches. The
  // box itself, 1230, lies outside and stays usable. A new control with an id inside the range
  // would be switched along with them.
  for (int id = kIdNormal; id <= kIdBackgroundSwatch; ++id)
    if (wxWindow* control = FindWindow(id)) control->Enable(!windows_colors);
}

void CPageColor::OnPairChosen(wxCommandEvent& event) {
  // Works from the event's id instead of UpdateData: id 1232 matches entry 1, so pair_ becomes
  // kPairSelected.
  for (int pair = 0; pair < kPairCount; ++pair)
    if (kPairIds[pair] == event.GetId()) pair_ = pair;
  ShowPair();
}

// Uses the event's state, as windows_colors_ follows only at the next UpdateData(true).
void CPageColor::OnWindowsColors(wxCommandEvent& event) { EnableColorChoice(event.IsChecked()); }

void CPageColor::OnSwatch(wxCommandEvent& event) {
  // Both swatches share this handler, and the sender's id tells the role.
  ChooseFor(event.GetId() == kIdTextSwatch ? kText : kBackground);
}

// These two do what a click on the swatch does, without needing an event.
void CPageColor::OnTextSwatch() { ChooseFor(kText); }
void CPageColor::OnBackgroundSwatch() { ChooseFor(kBackground); }

void CPageColor::ChooseFor(Role role) {
  // The controls first: they say which pair is chosen.
  if (!UpdateData(true)) return;
  wxColour chosen;
  // Cancelling leaves both colors_ and the swatch as they were. The third argument tells the
  // chooser whether it is opened for a text colour.
  if (!ChooseColor(this, colors_[pair_][role], role == kText, &chosen)) return;
  // Built anew from the three components, which drops any transparency; the store takes only red,
  // green and blue as well.
  colors_[pair_][role] = wxColour(chosen.Red(), chosen.Green(), chosen.Blue());
  swatches_[role]->SetColor(colors_[pair_][role]);
}

// Registers a function that makes a new page for each call, bound to the store, owner and index it
// is given.
void RegisterColorPage() {
  RegisterSettingsPage(kPageColor,
                       [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
                         return new CPageColor(store, owner, index);
                       });
}

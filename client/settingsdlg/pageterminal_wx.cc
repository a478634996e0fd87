// The terminal page: layout, the type list, loading, the exchange with its
// controls (the size fields are checked also while disabled) and saving.
#include "client/settingsdlg/pageterminal_wx.h"

#include <strings.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"

namespace {

enum : unsigned int {
  kStrTerminalHelp = 35814,
  kStrType = 35815,
  kStrScrollBack = 35816,
  kStrX11Select = 35817,
  kStrPasteOnRight = 35818,
  kStrEmulate3Button = 35819,
  kStrDisableTerminal = 35820,
  kStrScrollBottom = 35821,
  kStrCursorBlinks = 35822,
  kStrFixedSize = 35823,
  kStrColumns = 35824,
  kStrRows = 35825,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// The buffer holds kMaxTypeText characters and the terminator, 256 bytes in all. It starts zeroed,
// so if GetString writes nothing the result is an empty string.
std::string ReadText(const CConfig& store, int id) {
  char buffer[PageTerminal::kMaxTypeText + 1] = "";
  store.GetString(id, buffer, sizeof buffer);
  return buffer;
}

wxCheckBox* AddCheck(wxSizer* sizer, wxWindow* page, int id, unsigned int label) {
  auto* box = new wxCheckBox(page, id, Res(label));
  sizer->Add(box, 0, wxTOP | wxBOTTOM, page->FromDIP(3));
  return box;
}

// The field accepts any text; number and range are checked only in DoDataExchange. The width is in
// device-independent pixels, and -1 keeps the default height.
wxTextCtrl* NumberField(wxWindow* page, int id, int width) {
  return new wxTextCtrl(page, id, wxEmptyString, wxDefaultPosition,
                        wxSize(page->FromDIP(width), -1));
}

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(PageTerminal, CSettingsPage);

PageTerminal::PageTerminal() : CSettingsPage(kTemplate) {}
PageTerminal::PageTerminal(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

// With the list "xterm,vt100,,ansi" and the type "VT100", reading stops at the empty name, so ansi
// is dropped. Sorting gives vt100, xterm; VT100 equals neither exactly and goes in front: VT100,
// vt100, xterm. An empty type also goes in front, because no entry taken from the list is empty.
std::vector<std::string> PageTerminal::TypeEntries(const std::string& type_list,
                                                   const std::string& type) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (;;) {
    size_t comma = type_list.find(',', start);
    std::string entry =
        type_list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Also ends the loop after a trailing comma: start then equals the length, and substr returns
    // an empty string there instead of throwing.
    if (entry.empty()) break;
    entries.push_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The sort is stable, so names that differ only in letter case keep the order they have in the
  // type list.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  // Runs after the sort so that the added type stays at the top. The comparison respects letter
  // case, unlike the sort.
  if (std::find(entries.begin(), entries.end(), type) == entries.end())
    entries.insert(entries.begin(), type);
  return entries;
}

void PageTerminal::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* help = new wxStaticText(this, wxID_ANY, Res(kStrTerminalHelp));
  column->Add(help, 0, wxBOTTOM, FromDIP(8));

  auto* grid = new wxFlexGridSizer(2, FromDIP(6), FromDIP(8));
  grid->Add(new wxStaticText(this, wxID_ANY, Res(kStrType)), 0, wxALIGN_CENTER_VERTICAL);
  // The combo box is not read-only, so a type missing from the list can be typed in; LoadSettings
  // fills the list later.
  grid->Add(new wxComboBox(this, kIdType, wxEmptyString, wxDefaultPosition,
                           wxSize(FromDIP(160), -1), 0, nullptr, wxCB_DROPDOWN));
  grid->Add(new wxStaticText(this, wxID_ANY, Res(kStrScrollBack)), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(NumberField(this, kIdScrollBack, 80));
  column->Add(grid, 0, wxBOTTOM, FromDIP(6));

  AddCheck(column, this, kIdX11Select, kStrX11Select);
  AddCheck(column, this, kIdPasteOnRight, kStrPasteOnRight);
  AddCheck(column, this, kIdEmulate3Button, kStrEmulate3Button);
  AddCheck(column, this, kIdDisableTerminal, kStrDisableTerminal);
  AddCheck(column, this, kIdScrollBottom, kStrScrollBottom);
  AddCheck(column, this, kIdCursorBlinks, kStrCursorBlinks);
  // Only this box needs a handler, because the two size fields depend on it while the dialog is
  // open. The other boxes are read by the exchange.
  AddCheck(column, this, kIdFixedSize, kStrFixedSize)
      ->Bind(wxEVT_CHECKBOX, &PageTerminal::OnFixedSize, this);

  auto* size = new wxBoxSizer(wxHORIZONTAL);
  size->Add(NumberField(this, kIdColumns, 60), 0, wxLEFT, FromDIP(20));
  size->Add(new wxStaticText(this, wxID_ANY, Res(kStrColumns)), 0,
            wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, FromDIP(6));
  size->Add(NumberField(this, kIdRows, 60), 0, wxLEFT, FromDIP(8));
  size->Add(new wxStaticText(this, wxID_ANY, Res(kStrRows)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT,
            FromDIP(6));
  column->Add(size, 0, wxTOP, FromDIP(4));

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(column, 1, wxEXPAND | wxALL, FromDIP(8));
  SetSizer(outer);
}

// Serves both directions: UpdateData(false) fills the controls from the members, and
// UpdateData(true) reads them back and checks the ranges. A setting added to the page needs a line
// here as well as in LoadSettings and SaveSettings.
void PageTerminal::DoDataExchange(CDataExchange* dx) {
  dx->Text(kIdType, &type_);
  dx->UInt(kIdScrollBack, &scrollback_, 1, kMaxScrollBack);
  dx->Check(kIdX11Select, &x11_select_);
  dx->Check(kIdPasteOnRight, &paste_on_right_);
  dx->Check(kIdEmulate3Button, &emulate_3_button_);
  dx->Check(kIdDisableTerminal, &terminal_disabled_);
  dx->Check(kIdScrollBottom, &scroll_bottom_);
  dx->Check(kIdCursorBlinks, &cursor_blinks_);
  dx->Check(kIdFixedSize, &fixed_size_);
  // Checked while disabled as well: a stored size out of range cannot be
  // saved back by a visit that did not look at it.
  dx->UInt(kIdColumns, &columns_, 1, kMaxColumns);
  dx->UInt(kIdRows, &rows_, 1, kMaxRows);
}

// Goes by the member and not by the check box, so fixed_size_ must be current before the call.
// LoadSettings can thus call it before the box itself has been filled.
void PageTerminal::EnableSizeFields() {
  for (int id : {kIdColumns, kIdRows})
    if (wxWindow* field = FindWindow(id)) field->Enable(fixed_size_);
}

void PageTerminal::OnFixedSize(wxCommandEvent& event) {
  // Taken from the event at once; otherwise the member would keep its old value until the next
  // exchange.
  fixed_size_ = event.IsChecked();
  EnableSizeFields();
}

void PageTerminal::LoadSettings() {
  SetLoaded();
  const CConfig* store = Store();
  type_ = ReadText(*store, setting::kTerminalType);
  std::string type_list = ReadText(*store, setting::kTypeList);
  store->LookupUInt(setting::kScrollBackBufferSize, &scrollback_);
  x11_select_ = store->GetBool(setting::kX11Select);
  paste_on_right_ = store->GetBool(setting::kPasteOnRight);
  emulate_3_button_ = store->GetBool(setting::kEmulate3ButtonMouse);
  // The setting says that terminals are enabled while the check box says they are disabled, so the
  // value is inverted here and again in SaveSettings.
  terminal_disabled_ = !store->GetBool(setting::kEnableTerminal);
  scroll_bottom_ = store->GetBool(setting::kTerminalScrollBottom);
  cursor_blinks_ = store->GetBool(setting::kCursorBlinks);
  fixed_size_ = store->GetBool(setting::kIsFixedSizeTerminal);
  store->LookupUInt(setting::kTerminalFixedXSize, &columns_);
  store->LookupUInt(setting::kTerminalFixedYSize, &rows_);

  if (auto* combo = dynamic_cast<wxComboBox*>(FindWindow(kIdType))) {
    // Emptying the list first keeps a second load from adding the entries twice.
    combo->Clear();
    for (const std::string& entry : TypeEntries(type_list, type_))
      combo->Append(wxString::FromUTF8(entry));
    // The search respects letter case, to match TypeEntries. With VT100 and vt100 both listed, the
    // stored spelling is selected and not its neighbour.
    combo->SetSelection(combo->FindString(wxString::FromUTF8(type_), true));
  }
  EnableSizeFields();
  // Comes last, once the members are loaded and the combo box has its entries, and writes the
  // members into the controls.
  UpdateData(false);
}

void PageTerminal::SaveSettings(CConfig* fallback) {
  // The exchange runs before the first write, so a number out of range leaves the whole store as
  // it was instead of half saved.
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetBool(setting::kCursorBlinks, cursor_blinks_);
  store->SetBool(setting::kX11Select, x11_select_);
  store->SetBool(setting::kEmulate3ButtonMouse, emulate_3_button_);
  store->SetUInt(setting::kScrollBackBufferSize, scrollback_);
  // Only the chosen type is written. A type typed by hand is therefore not added to the type list;
  // the next load shows it through TypeEntries, which puts it in front.
  store->SetString(setting::kTerminalType, type_.c_str());
  store->SetBool(setting::kEnableTerminal, !terminal_disabled_);
  store->SetBool(setting::kIsFixedSizeTerminal, fixed_size_);
  store->SetUInt(setting::kTerminalFixedXSize, columns_);
  store->SetUInt(setting::kTerminalFixedYSize, rows_);
  store->SetBool(setting::kTerminalScrollBottom, scroll_bottom_);
  store->SetBool(setting::kPasteOnRight, paste_on_right_);
}

void RegisterTerminalPage() {
  RegisterSettingsPage(kPageTerminal,
                       [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
                         return new PageTerminal(store, owner, index);
                       });
}

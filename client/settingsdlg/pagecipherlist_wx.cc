/*
 * Shows two check lists, ciphers and MACs, in which a row's place is its rank and its tick decides
 * whether its name is stored. LoadSettings reads both texts and the FIPS flag from the page's
 * store, sets the library's mode when no connection exists, and only then builds the rows from
 * source_ and the texts. Moves and ticks live in the list controls alone until SaveSettings reads
 * them back, so any refill drops them. ValidateSettings refuses a loaded page on which either list
 * has nothing checked.
 */
#include "client/settingsdlg/pagecipherlist_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/checklist_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/settingspages.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcrypto.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

enum : unsigned {
  kStrCipherListText = 35570,
  kStrMacListText = 35571,
  kStrCipherUp = 35572,
  kStrCipherDown = 35573,
  kStrMacUp = 35574,
  kStrMacDown = 35575,
  kStrFipsMode = 35576,
  kStrAboutCrypto = 35577,
};

// Width of the lists' one column, in pixels.
const int kColumnWidth = 120;
// The stored texts are read through 256 characters.
std::string ReadText(const CConfig* store, int id) { return store->GetCString(id).substr(0, 256); }

wxString Text(unsigned id) { return WxTextFromBytes(LoadResString(id)); }

// Asked while the page loads, to decide whether the FIPS box may be used and the library's mode
// set.
bool ConnectionExists() { return CSshClientApp::Get().connection().current() != nullptr; }

// Puts the rows into the list, replacing what it held.
void ShowRows(CCheckListCtrl* list, const std::vector<CheckListRow>& rows) {
  // The lists are filled again after each click on the FIPS box; without this the new rows would
  // be appended to the old ones.
  list->DeleteAllItems();
  for (const CheckListRow& row : rows)
    list->InsertItem(list->GetItemCount(), WxTextFromBytes(row.text), row.checked ? 1 : 0);
}

// Collects the rows from top to bottom, so the order on screen is the order handed on. A list that
// was not created contributes no rows.
std::string CheckedRows(const CCheckListCtrl* list) {
  std::vector<CheckListRow> rows;
  if (list)
    for (long i = 0; i < list->GetItemCount(); ++i)
      rows.push_back({list->GetItemText(i).utf8_string(), list->IsChecked(i)});
  return CheckedNames(rows);
}

}  // namespace

// wxWidgets can create the class by name through this macro, which needs the constructor without
// arguments.
wxIMPLEMENT_DYNAMIC_CLASS(CPageCipherList, CSettingsPage);

CPageCipherList::CPageCipherList() : CSettingsPage(kTemplate), source_(LibraryCipherListSource()) {}

CPageCipherList::CPageCipherList(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index), source_(LibraryCipherListSource()) {}

void CPageCipherList::CreateControls() {
  // The 24 pixels leave room for margins. A parent 500 wide gives 476; one 210 wide gives 186,
  // which is under 200 and becomes 420, as does a page without a parent.
  int wrap = GetParent() ? GetParent()->GetClientSize().GetWidth() - 24 : 0;
  if (wrap < 200) wrap = 420;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // One entry per list, so that both are built by the same loop. The list field points at the
  // member to fill, which is how ciphers_ and macs_ get their values.
  const struct {
    unsigned text;
    int list_id;
    CCheckListCtrl** list;
    int up_id, down_id;
    unsigned up_text, down_text;
    int height;  // share of the page's height
  } groups[] = {
      {kStrCipherListText, kIdCipherList, &ciphers_, kIdCipherUp, kIdCipherDown, kStrCipherUp,
       kStrCipherDown, 3},
      {kStrMacListText, kIdMacList, &macs_, kIdMacUp, kIdMacDown, kStrMacUp, kStrMacDown, 2},
  };
  for (const auto& group : groups) {
    auto* about = new wxStaticText(this, wxID_ANY, Text(group.text));
    about->Wrap(wrap);
    sizer->Add(about, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    CCheckListCtrl* list = new CCheckListCtrl(this, group.list_id);
    *group.list = list;
    row->Add(list, 1, wxEXPAND | wxRIGHT, 8);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    auto* up = new wxButton(this, group.up_id, Text(group.up_text));
    auto* down = new wxButton(this, group.down_id, Text(group.down_text));
    buttons->Add(up, 0, wxEXPAND | wxBOTTOM, 4);
    buttons->Add(down, 0, wxEXPAND);
    row->Add(buttons, 0);
    // The two rows share the free height 3 to 2: of 300 pixels the ciphers get 180 and the MACs
    // 120, as far as minimum sizes allow.
    sizer->Add(row, group.height, wxEXPAND | wxALL, 8);
    // The list pointer is captured by value, because the loop's variables are gone by the time a
    // button is clicked.
    up->Bind(wxEVT_BUTTON, [this, list](wxCommandEvent&) { OnUp(list); });
    down->Bind(wxEVT_BUTTON, [this, list](wxCommandEvent&) { OnDown(list); });
  }
  fips_box_ = new wxCheckBox(this, kIdFipsMode, Text(kStrFipsMode));
  sizer->Add(fips_box_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
  auto* about = new wxButton(this, kIdAboutCrypto, Text(kStrAboutCrypto));
  sizer->Add(about, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizer(sizer);
  fips_box_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnFipsMode(); });
  about->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAboutCryptoLibrary(); });
}

// Only the FIPS box passes through the exchange; the lists are read straight from their controls
// by CheckedRows.
void CPageCipherList::DoDataExchange(CDataExchange* dx) { dx->Check(kIdFipsMode, &fips_); }

void CPageCipherList::LoadSettings() {
  SetLoaded();
  CConfig* store = Store();
  std::string ciphers = ReadText(store, setting::kCiphers);
  std::string macs = ReadText(store, setting::kHmacAlgorithms);
  fips_ = store->GetBool(setting::kFIPSMode);
  // Puts the flag just read into the box; without it the box would still show its earlier state.
  UpdateData(false);
  // The library's mode must not change under a running connection.
  bool connected = ConnectionExists();
  if (fips_box_) fips_box_->Enable(!connected);
  // Comes before both fills, since the rows on offer depend on the library's mode.
  if (!connected) ssh_pytra_set_fips_mode(fips_ ? 1 : 0);
  FillCipherList(ciphers);
  FillMacList(macs);
}

void CPageCipherList::FillCipherList(const std::string& configured) {
  if (!ciphers_) return;
  // The images and the column are set up once, while the fill itself runs on every load and FIPS
  // click. Without the flag each refill would add another column.
  if (!cipher_list_set_up_) {
    ciphers_->LoadCheckImages(CCheckListCtrl::kCheckImages);
    ciphers_->AddColumn(kColumnWidth);
    cipher_list_set_up_ = true;
  }
  ShowRows(ciphers_, CipherListRows(source_, configured));
  // Selects the first row so that Up and Down have a row to work on at once. An empty list has no
  // row 0 to select.
  if (ciphers_->GetItemCount() > 0)
    ciphers_->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

// Works like FillCipherList but leaves no row selected, so the MAC buttons do nothing until the
// user picks one.
void CPageCipherList::FillMacList(const std::string& configured) {
  if (!macs_) return;
  if (!mac_list_set_up_) {
    macs_->LoadCheckImages(CCheckListCtrl::kCheckImages);
    macs_->AddColumn(kColumnWidth);
    mac_list_set_up_ = true;
  }
  ShowRows(macs_, MacListRows(source_, configured));
}

void CPageCipherList::FillLists() {
  CConfig* store = Store();
  FillCipherList(ReadText(store, setting::kCiphers));
  FillMacList(ReadText(store, setting::kHmacAlgorithms));
}

void CPageCipherList::OnFipsMode() {
  // Brings the box's new state into fips_ first; the next line would otherwise set the old mode
  // again.
  UpdateData(true);
  ssh_pytra_set_fips_mode(fips_ ? 1 : 0);
  // The lists show what the new mode offers, in the stored order; changes
  // not yet saved are lost.
  FillLists();
}

void CPageCipherList::MoveSelected(CCheckListCtrl* list, int delta) {
  if (!list) return;
  long row = list->GetFirstSelected();
  long target = row + delta;
  // Without a selection row is -1, and moving down would give target 0, so row needs its own test.
  // At the ends nothing moves: in a list of five, row 4 moved down gives target 5 and is refused.
  if (row < 0 || target < 0 || target >= list->GetItemCount()) return;
  const long state_mask = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
  wxListItem item;
  item.SetId(row);
  // The image has to be copied along with the text, because it is what shows the tick: ShowRows
  // inserts image 1 for a checked row and 0 for an unchecked one.
  item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE | wxLIST_MASK_STATE);
  item.SetStateMask(state_mask);
  if (!list->GetItem(item)) return;
  long state = item.GetState() & state_mask;
  // The row is read completely before it is deleted. The target needs no correction for the gap:
  // with A B C D and B moved down, deleting leaves A C D, and inserting at 2 gives A C B D.
  list->DeleteItem(row);
  long at = list->InsertItem(target, item.GetText(), item.GetImage());
  // The moved row stays selected, so repeated clicks carry the same row further.
  list->SetItemState(at, state, state_mask);
  list->EnsureVisible(at);
}

void CPageCipherList::OnUp(CCheckListCtrl* list) { MoveSelected(list, -1); }

void CPageCipherList::OnDown(CCheckListCtrl* list) { MoveSelected(list, 1); }

void CPageCipherList::OnAboutCryptoLibrary() {
  char* info = ssh_pytra_get_module_info_string();
  ShowMessageBox(info ? info : "", nullptr, MB_OK, MB_ICONEXCLAMATION, 0);
  // The string belongs to the caller and comes from the library's allocator, so it is released
  // with ssh_xfree, after the message box is done with it.
  ssh_xfree(info);
}

std::string CPageCipherList::GetCheckedCiphers() const { return CheckedRows(ciphers_); }

std::string CPageCipherList::GetCheckedMacs() const { return CheckedRows(macs_); }

bool CPageCipherList::ValidateSettings() {
  if (!IsLoaded()) return true;
  // An empty text means that no row is checked. The ciphers are tested first, so with both lists
  // unchecked only the cipher message appears.
  if (GetCheckedCiphers().empty()) {
    ShowMessageBoxById(kStrNoCipher, kStrErrorCaption, MB_OK, MB_ICONEXCLAMATION, 0);
    return false;
  }
  if (GetCheckedMacs().empty()) {
    ShowMessageBoxById(kStrNoMac, kStrErrorCaption, MB_OK, MB_ICONEXCLAMATION, 0);
    return false;
  }
  return true;
}

void CPageCipherList::SaveSettings(CConfig* fallback) {
  // A page that was not loaded has empty lists, and saving them would overwrite the stored names.
  if (!IsLoaded()) return;
  CConfig* store = SaveStore(fallback);
  // Order and choice are stored together in one text of the checked names; the places of unchecked
  // rows are not kept.
  store->SetString(setting::kCiphers, GetCheckedCiphers().c_str());
  store->SetString(setting::kHmacAlgorithms, GetCheckedMacs().c_str());
  // No UpdateData is needed here, because OnFipsMode copies the box into fips_ on every click.
  store->SetBool(setting::kFIPSMode, fips_);
}

void RegisterCipherListPage() {
  RegisterSettingsPage(kPageCipherList, [](CConfig* store, wxWindow* owner, int index) {
    return new CPageCipherList(store, owner, index);
  });
}

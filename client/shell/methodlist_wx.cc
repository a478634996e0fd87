/*
 * Shows an ordered list of method names in a panel, with up to four buttons for adding, deleting
 * and moving rows. The list control itself holds the data: edits delete and insert its rows, and
 * GetRows reads them back in order. The New button adds no row by itself; it pops up a menu whose
 * command goes to the parent window, and AddMethod appends a name. Adding, removing and moving set
 * modified_, while filling the list through SetRows leaves it alone.
 */
#include "client/shell/methodlist_wx.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "client/res/resstrings.h"
#include "client/shell/commandids_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The items of the three menus, in menu order.
const int kAuthItems[] = {34113, 34114, 34190, 34115, 34093, 34225};
const int kCipherItems[] = {34101, 34102, 34103, 34104, 34105, 34106,
                            34107, 34108, 34109, 34110, 3039};
const int kPubkeyItems[] = {3040, 3041, 3042, 3043, 34179, 3044, 3045};

}  // namespace

CMethodListBox::CMethodListBox(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
  list_ = new wxListCtrl(this, 1, wxDefaultPosition, wxDefaultSize,
                         wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
  list_->AppendColumn(wxString());
  // The index in these arrays is also the index in buttons_ and the bit number in
  // SetStandardButtons, so the order must stay the same in all three.
  const wxArtID art[4] = {wxART_NEW, wxART_DELETE, wxART_GO_UP, wxART_GO_DOWN};
  const char* tips[4] = {"New", "Delete", "Move Up", "Move Down"};
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  for (int i = 0; i < 4; ++i) {
    buttons_[i] = new wxBitmapButton(this, wxID_ANY,
                                     wxArtProvider::GetBitmap(art[i], wxART_BUTTON));
    buttons_[i]->SetToolTip(tips[i]);
    // All buttons start hidden; the owner picks the ones it wants with SetStandardButtons.
    buttons_[i]->Hide();
    row->Add(buttons_[i], 0, wxLEFT, 2);
  }
  buttons_[0]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CreateNewItem(); });
  buttons_[1]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelected(); });
  buttons_[2]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MoveSelected(-1); });
  buttons_[3]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MoveSelected(1); });
  wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(row, 0, wxEXPAND | wxBOTTOM, 2);
  sizer->Add(list_, 1, wxEXPAND);
  SetSizer(sizer);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CMethodListBox::OnActivated, this);
  list_->Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, &CMethodListBox::OnBeginEdit, this);
  list_->Bind(wxEVT_SIZE, &CMethodListBox::OnSize, this);
}

void CMethodListBox::SetStandardButtons(unsigned mask) {
  // Bit i shows button i: a mask of 5 (bits 0 and 2) shows New and Move Up and hides the other
  // two. The new layout closes the gaps.
  for (int i = 0; i < 4; ++i) buttons_[i]->Show((mask & (1u << i)) != 0);
  Layout();
}

void CMethodListBox::OnSize(wxSizeEvent& event) {
  // One column across the whole list.
  list_->SetColumnWidth(0, list_->GetClientSize().GetWidth());
  // Skipping lets the list control do its own size handling too.
  event.Skip();
}

void CMethodListBox::OnActivated(wxListEvent&) {
  // Rows are never edited in place.
}

void CMethodListBox::OnBeginEdit(wxListEvent& event) { event.Veto(); }

// Gives -1 when no row is selected, which the callers test before they touch a row.
int CMethodListBox::Selected() const {
  return static_cast<int>(list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void CMethodListBox::InsertRow(int row, const std::string& text, bool checked) {
  long at = list_->InsertItem(row, WxTextFromBytes(text));
  // The control accepts check states once its check boxes are enabled, so a plain list ignores the
  // argument.
  if (check_boxes_) list_->CheckItem(at, checked);
}

// A name already in the list is ignored and does not count as a change. The comparison is exact,
// including case.
void CMethodListBox::AddMethod(const std::string& name) {
  for (const std::string& row : GetRows())
    if (row == name) return;
  InsertRow(list_->GetItemCount(), name, false);
  modified_ = true;
}

std::vector<std::string> CMethodListBox::GetRows() const {
  std::vector<std::string> rows;
  for (int i = 0; i < list_->GetItemCount(); ++i)
    rows.push_back(list_->GetItemText(i).utf8_string());
  return rows;
}

// Replaces everything: the new rows start unchecked, and duplicates in the input are kept.
void CMethodListBox::SetRows(const std::vector<std::string>& rows) {
  list_->DeleteAllItems();
  for (const std::string& row : rows) InsertRow(list_->GetItemCount(), row, false);
}

void CMethodListBox::EnableCheckBoxes() {
  check_boxes_ = true;
  list_->EnableCheckBoxes(true);
}

void CMethodListBox::SetCheck(int row, bool state) {
  if (check_boxes_) list_->CheckItem(row, state);
}

bool CMethodListBox::GetCheck(int row) const {
  return check_boxes_ && list_->IsItemChecked(row);
}

// Any menu_kind other than the two tested gives the authentication menu. Each number serves as
// both command and string id, so an entry needs a string under its own number. The caller owns the
// menu.
wxMenu* CMethodListBox::CreateAddMenu() const {
  const int* items = kAuthItems;
  size_t count = sizeof kAuthItems / sizeof kAuthItems[0];
  if (menu_kind == kMenuCiphers) {
    items = kCipherItems;
    count = sizeof kCipherItems / sizeof kCipherItems[0];
  } else if (menu_kind == kMenuPubkeyMethods) {
    items = kPubkeyItems;
    count = sizeof kPubkeyItems / sizeof kPubkeyItems[0];
  }
  wxMenu* menu = new wxMenu;
  for (size_t i = 0; i < count; ++i)
    menu->Append(CommandToWxId(items[i]), WxTextFromBytes(LoadResString(items[i])));
  return menu;
}

void CMethodListBox::CreateNewItem() {
  if (!new_shows_menu_) return;
  wxMenu* menu = CreateAddMenu();
  // The commands go to the owner: the menu is shown by the parent window,
  // at the lower left corner of the New button.
  wxWindow* owner = GetParent() ? GetParent() : this;
  wxPoint at = owner->ScreenToClient(
      buttons_[0]->ClientToScreen(wxPoint(0, buttons_[0]->GetSize().GetHeight())));
  owner->PopupMenu(menu, at);
  // PopupMenu returns after the menu is dismissed and does not take ownership, so the menu is
  // deleted here.
  delete menu;
}

void CMethodListBox::RemoveSelected() {
  int row = Selected();
  if (row < 0 || !can_remove_) return;
  list_->DeleteItem(row);
  modified_ = true;
  int count = list_->GetItemCount();
  // The row that moves up into the gap is selected, or the new last row: deleting row 2 of 3
  // leaves two rows and selects row 1. Repeated deletes thus need no new click.
  if (count > 0) list_->SetItemState(row < count ? row : count - 1, wxLIST_STATE_SELECTED,
                                     wxLIST_STATE_SELECTED);
}

void CMethodListBox::MoveSelected(int delta) {
  int row = Selected();
  int target = row + delta;
  // The test on row is needed by itself: with nothing selected, row is -1 and a move down gives
  // target 0, which would look valid.
  if (row < 0 || target < 0 || target >= list_->GetItemCount()) return;
  // A move is a removal and an insertion; the row keeps its check state.
  std::string text = list_->GetItemText(row).utf8_string();
  if (check_boxes_) saved_check_ = list_->IsItemChecked(row);
  list_->DeleteItem(row);
  // The target index also holds after the deletion: moving B down in A, B, C gives A, C, and
  // inserting at 2 gives A, C, B.
  InsertRow(target, text, check_boxes_ && saved_check_);
  list_->SetItemState(target, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  modified_ = true;
}

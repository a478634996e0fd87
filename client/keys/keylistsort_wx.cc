// A report list sorted by one column: its rows read into the row model,
// sorted and written back.
#include "client/keys/keylistsort_wx.h"

#include <wx/listctrl.h>

#include <vector>

#include "client/keys/keylistsort.h"

namespace {

// The states a row carries along when it moves.
constexpr long kMovedStates =
    wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED | wxLIST_STATE_DROPHILITED | wxLIST_STATE_CUT;

}  // namespace

// The sort runs on a copy of the chosen rows only, so list row r lives at rows[r - first] until it
// is written back.
void SortListByColumn(wxListCtrl* list, int column, bool ascending, int first, int last) {
  if (!list || column < 0 || column >= list->GetColumnCount()) return;
  const long count = list->GetItemCount();
  if (first < 0) first = 0;
  // In a list of five rows, -1 and 9 both become 4. An empty list gives -1, and the next check
  // then returns.
  if (last < 0 || last >= count) last = static_cast<int>(count) - 1;
  if (first >= last) return;
  const int columns = list->GetColumnCount();
  std::vector<KeyListRow> rows;
  for (long r = first; r <= last; ++r) {
    KeyListRow row;
    for (int c = 0; c < columns; ++c) row.texts.push_back(list->GetItemText(r, c).utf8_string());
    wxListItem item;
    item.SetId(r);
    item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_DATA);
    list->GetItem(item);
    row.data = static_cast<long>(item.GetData());
    row.image = item.GetImage();
    row.state = static_cast<unsigned>(list->GetItemState(r, kMovedStates));
    rows.push_back(std::move(row));
  }
  // The model holds nothing but the range, so all of it is sorted: 0 and -1 here, not first and
  // last.
  SortKeyListRows(&rows, column, ascending, 0, -1);
  for (long r = first; r <= last; ++r) {
    const KeyListRow& row = rows[r - first];
    for (int c = 0; c < columns; ++c) list->SetItem(r, c, wxString::FromUTF8(row.texts[c]));
    list->SetItemData(r, row.data);
    list->SetItemImage(r, row.image);
    // The mask names all the moved states, so a state the row's former content had is also cleared
    // when the new content lacks it.
    list->SetItemState(r, static_cast<long>(row.state), kMovedStates);
  }
}

/*
 * Gives report lists their selection queries and two ways to put a row in. ListInsertRowWithImage
 * overwrites an existing row in place and leaves it unselected, while ListInsertRow deletes and
 * reinserts it, then makes it the sole selection. Both append when the index is negative or past
 * the last row, and both drop texts beyond the list's columns, so the columns must exist before
 * rows are added.
 */
#include "client/shell/listctrlbase.h"

#include "client/shell/wxtext.h"

CListCtrlBase::CListCtrlBase(wxWindow *parent, wxWindowID id, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style) {}

CListCtrlBase::~CListCtrlBase() = default;

long CListCtrlBase::GetSelectedIndex() const {
  return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

bool CListCtrlBase::HasSelection() const { return GetSelectedItemCount() > 0; }

void CListCtrlBase::SetFullRowSelect() { full_row_select_ = true; }

long ListInsertRowWithImage(wxListCtrl *list, long index, int image, wxUIntPtr data,
                            std::initializer_list<std::string> texts) {
  long row = index;
  // With 3 rows, an index of -1, 3 or 9 appends row 3; 0 to 2 reuse that row.
  if (index < 0 || index >= list->GetItemCount()) {
    wxListItem item;
    item.SetId(list->GetItemCount());
    item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_DATA);
    item.SetImage(image);
    item.SetData(data);
    row = list->InsertItem(item);
    if (row < 0) return row;
  } else {
    // A reused row keeps its old text in columns that get none from the caller.
    list->SetItemImage(row, image);
    list->SetItemPtrData(row, data);
    list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
  }
  int column = 0;
  for (const std::string &text : texts) {
    if (column >= list->GetColumnCount()) break;
    // Column 0 carries the row's image; the others none.
    list->SetItem(row, column, WxTextFromBytes(text), column == 0 ? image : -1);
    ++column;
  }
  return row;
}

long ListInsertRow(wxListCtrl *list, long index, wxUIntPtr data,
                   const std::vector<std::string> &texts) {
  if (texts.empty()) return -1;
  long count = list->GetItemCount();
  long row = index < 0 || index >= count ? count : index;
  // For index 2 of 5 rows, the old row 2 goes and the new one takes its position, so later rows
  // keep their indexes.
  if (row < count) list->DeleteItem(row);
  row = list->InsertItem(row, WxTextFromBytes(texts[0]));
  if (row < 0) return -1;
  for (size_t column = 1; column < texts.size(); ++column) {
    if (static_cast<int>(column) >= list->GetColumnCount()) break;
    list->SetItem(row, static_cast<long>(column), WxTextFromBytes(texts[column]));
  }
  list->SetItemPtrData(row, data);
  // Each search resumes after the row just cleared, so the loop ends once no selected row is left.
  for (long selected = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); selected >= 0;
       selected = list->GetNextItem(selected, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    list->SetItemState(selected, 0, wxLIST_STATE_SELECTED);
  list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list->SetFocus();
  return row;
}

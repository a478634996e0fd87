#include "wxcommon/listctrlbase_wx.h"

#include <algorithm>

#include "wxcommon/wxtext_wx.h"

CListCtrlBase::CListCtrlBase(wxWindow *parent, wxWindowID id, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style) {}

CListCtrlBase::~CListCtrlBase() = default;

long CListCtrlBase::GetSelectedIndex() const {
  return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

bool CListCtrlBase::HasSelection() const { return GetSelectedItemCount() > 0; }

void CListCtrlBase::SelectItem(long index) { ListSelectRow(this, index); }

void CListCtrlBase::SetFullRowSelect() { full_row_select_ = true; }

void ListSelectRow(wxListCtrl *list, long index) {
  const long both = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
  for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    list->SetItemState(row, 0, both);
  long count = list->GetItemCount();
  if (index >= count) index = count - 1;
  if (index < 0) index = count > 0 ? 0 : -1;
  // (The native control applies -1 to every row; with no rows that is none.)
  if (index >= 0) list->SetItemState(index, both, both);
  list->SetFocus();
}

wxWindow *ListRowsWindow(wxListCtrl *list) {
#ifdef __WXGTK__
  // wxListMainWindow derives from wxWindow first.
  for (wxWindow *child : list->GetChildren())
    if (static_cast<void *>(child) == static_cast<void *>(list->m_mainWin)) return child;
#endif
  return list;
}

namespace {

// Steps 1 to 4 of both inserts: the row's place, the replaced row deleted,
// the texts, image and item data.  -1 without a first text.
long PutRow(wxListCtrl *list, long index, int image, wxUIntPtr data,
            const std::vector<std::string> &texts) {
  long count = list->GetItemCount();
  long row = index < 0 || index >= count ? count : index;
  if (row < count) list->DeleteItem(row);
  if (texts.empty()) return -1;
  row = list->InsertItem(row, WxTextFromBytes(texts[0]), image);
  if (row < 0) return -1;
  for (size_t column = 1; column < texts.size(); ++column) {
    if (static_cast<int>(column) >= list->GetColumnCount()) break;
    list->SetItem(row, static_cast<long>(column), WxTextFromBytes(texts[column]));
  }
  list->SetItemPtrData(row, data);
  return row;
}

}  // namespace

long ListInsertRow(wxListCtrl *list, long index, wxUIntPtr data,
                   const std::vector<std::string> &texts) {
  long row = PutRow(list, index, -1, data, texts);
  if (row >= 0) ListSelectRow(list, row);
  return row;
}

long ListInsertRowWithImage(wxListCtrl *list, long index, int image, wxUIntPtr data,
                            const std::vector<std::string> &texts) {
  return PutRow(list, index, image, data, texts);
}

namespace {

// The room the control leaves around a text: the generic report list cuts a
// cell's text 8 pixels short of its column and the header's button draws
// its title inside its own padding; both get the same with a little to
// spare.
constexpr int kTextMargin = 16;

}  // namespace

int ListTextWidth(const wxListCtrl *list, const wxString &text) {
  return list->GetTextExtent(text).x + kTextMargin;
}

void ListFitColumn(wxListCtrl *list, int column, int least) {
  if (column < 0 || column >= list->GetColumnCount()) return;
  wxListItem title;
  title.SetMask(wxLIST_MASK_TEXT);
  int width = least;
  if (list->GetColumn(column, title))
    width = std::max(width, ListTextWidth(list, title.GetText()));
  for (long row = 0; row < list->GetItemCount(); ++row)
    width = std::max(width, ListTextWidth(list, list->GetItemText(row, column)));
  if (list->GetColumnWidth(column) != width) list->SetColumnWidth(column, width);
}

void ListFitColumns(wxListCtrl *list, const std::vector<int> &least) {
  for (int column = 0; column < list->GetColumnCount(); ++column)
    ListFitColumn(list, column,
                  static_cast<size_t>(column) < least.size() ? least[static_cast<size_t>(column)] : 0);
}

bool ListReadRow(const wxListCtrl *list, long index, wxUIntPtr *data,
                 std::initializer_list<std::string *> texts) {
  if (index < 0 || index >= list->GetItemCount()) return false;
  if (data) *data = list->GetItemData(index);
  int column = 0;
  for (std::string *text : texts) {
    // (The control asserts on a column it does not have.)
    if (text)
      *text = column < list->GetColumnCount()
                  ? std::string(list->GetItemText(index, column).utf8_str())
                  : std::string();
    ++column;
  }
  return true;
}

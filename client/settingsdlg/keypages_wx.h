// What the User Keys and Host Keys pages share: the list with its columns,
// the explanation over it, the selected rows, and the choice of files or a
// folder for their Import and Export.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "wxcommon/listctrlbase_wx.h"

class wxSizer;
class wxWindow;

// Adds the wrapped explanation (string `text_id`) to the top of a page.
void AddKeyPageText(wxSizer* sizer, wxWindow* page, unsigned int text_id);
// The report list of a key page: full-row selection, its columns (string
// id, width in pixels) in order.  The widths are the least: after a fill
// ListFitColumns with the returned widths widens a column whose title or
// texts need more.
CListCtrlBase* MakeKeyPageList(wxWindow* page, int id);
std::vector<int> AddKeyPageColumns(CListCtrlBase* list,
                                   std::initializer_list<std::pair<unsigned int, int>> columns);

// A click on the header of `column`: sorts the list by it (ascending for a
// new column, the other way for the same one); a column the list does not
// have does nothing.
struct KeyListSortState;
void SortKeyPageList(CListCtrlBase* list, KeyListSortState* sort, int column);

// The selected rows in list order.
std::vector<long> KeyPageSelectedRows(const CListCtrlBase* list);
// Removes the selected rows one at a time, from the first selected on,
// calling `remove(row)` before each row goes; then selects the row at the
// index of the last one removed (clamped to the list).
template <class Remove>
void RemoveSelectedKeyRows(CListCtrlBase* list, Remove remove);

// The destination folder of an Export (folder mode, title 61272, confirm
// button 61276, filter 61270), starting in `initial_folder`: the chosen
// folder without a trailing separator, or "" when the user cancelled.
std::string ChooseKeyExportFolder(wxWindow* parent, const std::string& initial_folder);
// The files of an Import (several, each must exist; confirm button 61276)
// with `title` and `filter` ("text|pattern|...||"), starting in
// `initial_folder`: the chosen folder and the names in it, false when the
// user cancelled.
bool ChooseKeyImportFiles(wxWindow* parent, const std::string& title, const std::string& filter,
                          const std::string& initial_folder, std::string* folder,
                          std::vector<std::string>* names);

template <class Remove>
void RemoveSelectedKeyRows(CListCtrlBase* list, Remove remove) {
  long last = -1;
  for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    remove(row);
    list->DeleteItem(row);
    last = row;
  }
  if (last >= 0) list->SelectItem(last);
}

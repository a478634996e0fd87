// The base of the programs' report lists (in the client the settings
// pages' tables, the file-transfer window's queue lists, the tunnel list):
// the selection queries, full-row selection, and the row helpers that
// insert, replace and read back a row with its item data and column texts
// on any report list.
//
// The row helpers take the column texts as a list; the end of the list
// stands for the terminating null of the texts, so an empty list is a row
// without a first text:
//
//   ListInsertRow(list, -1, data, {"web", "8080", "web.lan", "80"});  // appends
//   ListInsertRow(list, 2, data, {"ssh", "2222"});  // replaces row 2
//   std::string name, port;
//   ListReadRow(list, 2, &data, {&name, &port});
#pragma once

#include <wx/listctrl.h>

#include <initializer_list>
#include <string>
#include <vector>

class CListCtrlBase : public wxListCtrl {
 public:
  CListCtrlBase(wxWindow *parent, wxWindowID id, long style = wxLC_REPORT);
  ~CListCtrlBase() override;

  // The first selected row, or -1.
  long GetSelectedIndex() const;
  bool HasSelection() const;
  // Clears the selected and focused states of every selected row, then
  // selects and focuses the row at index clamped to the rows there are and
  // gives the list the keyboard focus.  An empty list selects none.
  void SelectItem(long index);
  // Rows are selected across all columns (GTK's report lists always do;
  // kept so callers state what they want).
  void SetFullRowSelect();
  bool IsFullRowSelect() const { return full_row_select_; }

 private:
  bool full_row_select_ = false;
};

// CListCtrlBase::SelectItem for any report list.
void ListSelectRow(wxListCtrl *list, long index);

// The child window of the list that draws the rows and gets their mouse
// clicks and keys (the generic control's), or the list itself.
wxWindow *ListRowsWindow(wxListCtrl *list);

// Inserts a row from its column texts: with index < 0 at the end, else the
// row at index is deleted first and the new row takes its place (an index
// past the end appends).  Sets the item data, then selects and focuses the
// new row alone (ListSelectRow).  The row's index, or -1 when there is no
// first text; a row deleted for the replacement then stays deleted.
long ListInsertRow(wxListCtrl *list, long index, wxUIntPtr data,
                   const std::vector<std::string> &texts);

// ListInsertRow with the row's image, leaving the selection as it is.
long ListInsertRowWithImage(wxListCtrl *list, long index, int image, wxUIntPtr data,
                            const std::vector<std::string> &texts);

// Sets a column's width to the widest of `least` (the width its table
// gives) and what its title and the texts of its rows need to show whole
// (ListTextWidth).  Called again after the rows change.
void ListFitColumn(wxListCtrl *list, int column, int least);
// ListFitColumn on every column, with the least widths in column order (a
// column past the end of `least` keeps 0 as its least width).
void ListFitColumns(wxListCtrl *list, const std::vector<int> &least);
// The width a title or cell text of the list needs: its extent in the
// list's font and the margins the control draws it with.
int ListTextWidth(const wxListCtrl *list, const wxString &text);

// Reads row `index` back: its item data into *data unless data is null,
// then column k's text into texts[k] for every string given ("" for a
// column the list does not have).  False (and
// nothing read) when there is no such row.
bool ListReadRow(const wxListCtrl *list, long index, wxUIntPtr *data,
                 std::initializer_list<std::string *> texts);

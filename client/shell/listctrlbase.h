// The base of the client's report lists (the file-transfer window's queue
// lists, the tunnel list): the selection queries, full-row selection, and
// the calls that insert or replace a row with its item data and texts.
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
  // Rows are selected across all columns (GTK's report lists always do;
  // kept so callers state what they want).
  void SetFullRowSelect();
  bool IsFullRowSelect() const { return full_row_select_; }

 private:
  bool full_row_select_ = false;
};

// Inserts a row (index -1: at the end) or replaces the row at index with
// the image, item data and the texts of columns 0, 1, ...; the row is not
// selected.  The row's index.
long ListInsertRowWithImage(wxListCtrl *list, long index, int image, wxUIntPtr data,
                            std::initializer_list<std::string> texts);

// Inserts a row from its column texts (index -1: appends; another index
// first deletes the row there and inserts in its place), sets the item
// data, then clears every selection, selects and focuses the new row and
// gives the list the keyboard focus.  The row's index, or -1 (nothing
// inserted) when no text is given.
long ListInsertRow(wxListCtrl *list, long index, wxUIntPtr data,
                   const std::vector<std::string> &texts);

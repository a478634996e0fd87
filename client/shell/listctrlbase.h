// The base of the report lists of the file-transfer window's transfer bar
// (the queue lists): the selection queries, full-row selection, and one
// call that inserts or replaces a row with its image, item data and texts.
#pragma once

#include <wx/listctrl.h>

#include <initializer_list>
#include <string>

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

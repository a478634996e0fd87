// Sorting a report list by one column's text (SortKeyListRows over the
// list's rows).
#pragma once

class wxListCtrl;

// Reads rows first..last (last -1: the last row) of the list, sorts them
// by `column`'s text and writes back every column's text, the item data,
// the image and the state of each row.  A column at or after the list's
// column count does nothing.
void SortListByColumn(wxListCtrl* list, int column, bool ascending, int first = 0, int last = -1);

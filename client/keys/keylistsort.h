// Sorting the rows of the key lists by one column's text, and the sort
// state of a list's header clicks.  The rows are a plain model here; the
// lists read into it and write it back (keylistsort_wx.h).
#pragma once

#include <string>
#include <vector>

// One list row: its column texts and what a row swap carries along.
struct KeyListRow {
  std::vector<std::string> texts;
  long data = 0;
  int image = -1;
  unsigned state = 0;
};

// Sorts rows first..last (last -1: the last row) by the text of `column`
// (byte-wise, case-sensitive; a row without that column sorts as "").  A
// recursive quicksort around the middle row's text that swaps whole rows,
// so rows of equal texts may change their order.  A range out of the rows
// is clamped; an empty range does nothing.
void SortKeyListRows(std::vector<KeyListRow>* rows, int column, bool ascending, int first,
                     int last);

// Which column the list was last sorted by and in which direction.
struct KeyListSortState {
  int column = -1;
  bool ascending = true;
  // A click on `column`'s header: ascending when it differs from the last
  // sorted column, the other direction when it is the same.  Returns the
  // column to sort.
  int Click(int column);
};

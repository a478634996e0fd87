// The key lists' column sort: a quicksort around the middle row that swaps
// whole rows.
#include "client/keys/keylistsort.h"

#include <utility>

namespace {

class RowSorter {
 public:
  RowSorter(std::vector<KeyListRow>* rows, size_t column, bool ascending)
      : rows_(*rows), column_(column), ascending_(ascending) {}

  // Sorts first..last.  The smaller part is sorted by recursion and the
  // larger one by the loop, so the stack stays shallow.
  void Sort(int first, int last) {
    while (first < last) {
      const std::string pivot = Text((first + last) / 2);
      int i = first;
      int j = last;
      do {
        while (Before(Text(i), pivot) && i < last) ++i;
        while (Before(pivot, Text(j)) && j > first) --j;
        if (i <= j) {
          if (Text(i) != Text(j)) std::swap(rows_[i], rows_[j]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - first < last - i) {
        if (first < j) Sort(first, j);
        first = i;
      } else {
        if (i < last) Sort(i, last);
        last = j;
      }
    }
  }

 private:
  const std::string& Text(int row) const {
    static const std::string kNone;
    const std::vector<std::string>& texts = rows_[row].texts;
    return column_ < texts.size() ? texts[column_] : kNone;
  }
  // a comes first: a < b ascending, a > b descending.
  bool Before(const std::string& a, const std::string& b) const {
    int order = a.compare(b);
    return ascending_ ? order < 0 : order > 0;
  }

  std::vector<KeyListRow>& rows_;
  size_t column_;
  bool ascending_;
};

}  // namespace

void SortKeyListRows(std::vector<KeyListRow>* rows, int column, bool ascending, int first,
                     int last) {
  if (!rows || column < 0 || rows->empty()) return;
  const int count = static_cast<int>(rows->size());
  if (first < 0) first = 0;
  if (last < 0 || last >= count) last = count - 1;
  if (first >= last) return;
  RowSorter(rows, static_cast<size_t>(column), ascending).Sort(first, last);
}

int KeyListSortState::Click(int clicked) {
  ascending = clicked == column ? !ascending : true;
  column = clicked;
  return clicked;
}

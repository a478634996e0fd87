// The Status list's link order, hits and layout.
#include "agent/ui/statuslinks.h"

#include "agent/ui/statussummary.h"

namespace {

// A null row counts as a row without links. The indices are not checked here, so each caller keeps
// them inside the list and the columns.
bool IsLinkAt(const std::vector<const StatusRow*>& rows, int row, int cell) {
  return rows[row] && rows[row]->cells[cell].IsLink();
}

}  // namespace

StatusLinkRef NextStatusLink(const std::vector<const StatusRow*>& rows, StatusLinkRef from) {
  const int count = static_cast<int>(rows.size());
  int row = 0, cell = 0;
  if (from.IsSet()) {
    row = from.row;
    // After a row's last cell this is one past the end: the inner loop runs zero times and the
    // search goes on at cell 0 of the next row.
    cell = from.cell + 1;
  }
  for (; row < count; ++row, cell = 0)
    for (; cell < kStatusColumnCount; ++cell)
      if (IsLinkAt(rows, row, cell)) return {row, cell};
  return {};
}

StatusLinkRef PrevStatusLink(const std::vector<const StatusRow*>& rows, StatusLinkRef from) {
  int row = static_cast<int>(rows.size()) - 1, cell = kStatusColumnCount - 1;
  if (from.IsSet()) {
    row = from.row;
    cell = from.cell - 1;
  }
  // A `from` below the list's end would index past `rows`. The forward search needs no such test,
  // as its loop condition already stops it.
  if (row >= static_cast<int>(rows.size())) return {};
  for (; row >= 0; --row, cell = kStatusColumnCount - 1)
    for (; cell >= 0; --cell)
      if (IsLinkAt(rows, row, cell)) return {row, cell};
  return {};
}

StatusLinkRef HitTestStatusLink(const std::vector<const StatusRow*>& rows, int row, int x) {
  if (row < 0 || row >= static_cast<int>(rows.size()) || !rows[row]) return {};
  for (int cell = 0; cell < kStatusColumnCount; ++cell) {
    const StatusCell& c = rows[row]->cells[cell];
    // An extent of 0 to 0 holds no x, so a cell reset that way is never hit.
    if (c.IsLink() && x >= c.text_left && x < c.text_right) return {row, cell};
  }
  return {};
}

size_t StatusLinkLength(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '|')) --end;
  return end;
}

int StatusTextLeft(int cell_left, int cell_right, bool right_aligned, int text_width) {
  return right_aligned ? cell_right - text_width : cell_left;
}

std::array<int, 3> StatusColumnWidths(int client_width, int units0, int units1, int unit) {
  if (units0 != 0 || units1 != 0) {
    const int w0 = units0 * unit, w1 = units1 * unit;
    return {w0, w1, client_width - w0 - w1};
  }
  // Integer division drops the remainders and the last column takes them: a width of 400 gives
  // 200, 133 and 67.
  const int w0 = client_width / 2, w1 = client_width / 3;
  return {w0, w1, client_width - w0 - w1};
}

bool StatusLinkIsCyan(unsigned char r, unsigned char g, unsigned char b) {
  // Blue is the high byte and decides first: black (0x000000) gives cyan, white (0xffffff) gives
  // blue. Green and red count only when b is exactly 0x40.
  const unsigned long value = (static_cast<unsigned long>(b) << 16) | (g << 8) | r;
  return value < 0x404040;
}

// The Status list's links and layout without a window: which link Tab and
// Shift+Tab go to, which link a point hits, where a cell's text and its
// link part are drawn, the column widths and the link colour of the
// low-colour mode.
//
// Links are the cells of the rows (StatusRow, agent/ui/statussummary.h)
// that have a link parameter or target.  A link is hit only on the extent
// its text was last drawn at (StatusCell::text_left, text_right); the
// trailing spaces and "|" of its text are drawn but are not part of it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

struct StatusRow;

// A link cell, or none (row -1).
struct StatusLinkRef {
  int row = -1;
  int cell = -1;
  bool IsSet() const { return row >= 0; }
  bool operator==(const StatusLinkRef& other) const {
    return row == other.row && cell == other.cell;
  }
  bool operator!=(const StatusLinkRef& other) const { return !(*this == other); }
};

// Tab: the first link after `from` in reading order (cells left to right,
// rows downwards), starting at row 0, cell 0 when `from` is none; none at
// the end.
StatusLinkRef NextStatusLink(const std::vector<const StatusRow*>& rows, StatusLinkRef from);
// Shift+Tab: the same backwards, starting at the last row's last cell when
// `from` is none.
StatusLinkRef PrevStatusLink(const std::vector<const StatusRow*>& rows, StatusLinkRef from);

// The link of row `row` whose drawn extent holds x (left edge included,
// right edge not); none when the row is outside the list or no link's
// extent holds it.
StatusLinkRef HitTestStatusLink(const std::vector<const StatusRow*>& rows, int row, int x);

// How many bytes at the start of a link's text make the link: the text
// without its trailing spaces and "|".
size_t StatusLinkLength(const std::string& text);

// The left edge of a cell's text `text_width` wide in the cell from
// cell_left to cell_right: at the left edge, or ending at the right edge
// when right-aligned.
int StatusTextLeft(int cell_left, int cell_right, bool right_aligned, int text_width);

// The three column widths in a client area `client_width` wide: units0
// and units1 times `unit` and the rest when either is non-zero; otherwise
// half, a third and the rest.
std::array<int, 3> StatusColumnWidths(int client_width, int units0, int units1, int unit);

// The low-colour mode's link colour on a window of colour (r, g, b): cyan
// when the colour's value 0x00bbggrr is below 0x404040, blue otherwise.
bool StatusLinkIsCyan(unsigned char r, unsigned char g, unsigned char b);

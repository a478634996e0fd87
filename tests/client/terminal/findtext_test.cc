// Find's positions: a selection's cell becomes the byte offset the search
// starts from, and a match's bytes become the cells the view selects, over
// text with multi-byte, wide and combining characters.
#include "client/terminal/findtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lines "ab", "éx", "中z" (a wide character), "e" with a combining acute,
// then an empty last line.
const std::string kText =
    "ab\r\n"             // bytes 0-1, CR LF 2-3
    "\xc3\xa9x\r\n"      // 4-6, CR LF 7-8
    "\xe4\xb8\xadz\r\n"  // 9-12, CR LF 13-14
    "e\xcc\x81q\r\n";    // 15-18, CR LF 19-20; the text ends at 21

TEST(FindText, ACellBecomesTheByteOffsetOfItsLine) {
  struct Case {
    int col, line;
    long offset;
  } cases[] = {
      {-1, -1, -1},                        // no selection
      {0, 0, 0},    {1, 0, 1}, {5, 0, 2},  // beyond the line's text: its end
      {0, 1, 4},    {1, 1, 6},             // after the two bytes of one cell
      {2, 2, 12},                          // after the two cells of the wide character
      {1, 2, 12},                          // the right half of a wide character: after it
      {1, 3, 18},                          // the combining mark takes no cell
      {0, 4, -1},                          // the empty last line starts at the end of the text
      {0, 9, -1},                          // no such line
      {3, -1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.offset, FindStartOffset(kText.data(), kText.size(), c.col, c.line))
        << "col " << c.col << " line " << c.line;
  EXPECT_EQ(-1, FindStartOffset(nullptr, 0, 0, 0));
}

TEST(FindText, AMatchBecomesItsLineFirstCellAndCells) {
  struct Case {
    long offset, len;
    int col, line, cells;
  } cases[] = {
      {0, 2, 0, 0, 2},  {1, 1, 1, 0, 1},  {4, 3, 0, 1, 2},  // "éx": three bytes, two cells
      {6, 1, 1, 1, 1},  {9, 3, 0, 2, 2},                    // the wide character alone
      {12, 1, 2, 2, 1}, {15, 4, 0, 3, 2},                   // "e", its mark and "q"
      {18, 1, 1, 3, 1}, {1, 5, 1, 0, 1},                    // a match over a line end is cut there
      {21, 0, 0, 4, 0},                                     // at the very end: the empty last line
  };
  for (const Case& c : cases) {
    FoundCells f = FindMatchCells(kText.data(), kText.size(), c.offset, c.len);
    EXPECT_EQ(c.line, f.line) << "offset " << c.offset;
    EXPECT_EQ(c.col, f.col) << "offset " << c.offset;
    EXPECT_EQ(c.cells, f.cells) << "offset " << c.offset;
  }
}

TEST(FindText, StartAndMatchAgreeOnEveryCellOfTheText) {
  // Every character's first cell maps to its offset and back.
  for (int line = 0; line < 4; ++line) {
    for (int col = 0; col < 3; ++col) {
      long offset = FindStartOffset(kText.data(), kText.size(), col, line);
      ASSERT_GE(offset, 0);
      FoundCells f = FindMatchCells(kText.data(), kText.size(), offset, 0);
      EXPECT_EQ(line, f.line);
      // Only a cell inside a wide character moves (to the one after it).
      if (line == 2 && col == 1)
        EXPECT_EQ(2, f.col);
      else
        EXPECT_EQ(col, f.col) << "col " << col << " line " << line;
    }
  }
}

}  // namespace

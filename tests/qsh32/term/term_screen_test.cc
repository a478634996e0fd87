// Host output replayed into a model of the view: screen text, attributes
// and cursor against what the VT100/VT220/xterm rules give.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/term/term.h"
#include "tests/fixtures/row_name.h"
#include "tests/qsh32/term/term_model.h"

namespace {

using termtest::Model;

// Feeds host output as raw bytes to a terminal engine and checks what comes out on three sides:
// the cells the draw callbacks painted into the model, the engine's own cells read back through
// term_read_character, and the last cursor position reported. A test builds a Model, calls Create,
// which makes the engine and paints the blank screen, and only then feeds it. Tables cover screen
// editing, character sets and attributes; the single tests after them cover double-size lines, the
// scrollback, a scrolled-back view and the order and effect of callbacks. Engine lines count from
// the oldest scrollback line, so reads of the screen add m.top.
#define ESC "\x1b"
// Fills all 40 cells of a 10 x 4 screen. There is no CR LF after the last row, because a line feed
// there would scroll the row of a's off the top before the case begins.
#define FILL "aaaaaaaaaa\r\nbbbbbbbbbb\r\ncccccccccc\r\ndddddddddd"

// The expected cursor counts from 0, while the positions in the sequences count from 1. A
// character written in the last column leaves the cursor at 9, not 10, as the wrap waits for the
// next character.
struct ScreenCase {
  const char* name;
  std::string input;
  std::vector<std::string> rows;  // 10 x 4, trailing blanks cut
  int col, row;                   // cursor afterwards
};

// Two traces: "repeat wraps" writes one dash and repeats it 12 times, so 13 dashes fill a row of
// 10 and leave 3 on the next, cursor at 3,2. With mode 69 on, CSI s is no save: it homes the
// cursor, so X replaces a, CSI u finds nothing saved and homes again, and Y replaces X, giving
// "Yb". A literal is cut after a hex escape when the next character is a hex digit: "\x18" "Ax"
// written as one would read \x18A as a single escape.
const ScreenCase kScreenCases[] = {
    {"text and CR LF", "ab\r\ncd", {"ab", "cd", "", ""}, 2, 1},
    {"cursor position", ESC "[2;3Hxy", {"", "  xy", "", ""}, 4, 1},
    {"relative moves stop at the margins",
     ESC "[3;5H" ESC "[2Aa" ESC "[9B" ESC "[2Db" ESC "[20Cc",
     {"    a", "", "", "   b     c"}, 9, 3},
    {"erase below", FILL ESC "[2;5H" ESC "[J", {"aaaaaaaaaa", "bbbb", "", ""}, 4, 1},
    {"erase above", FILL ESC "[2;5H" ESC "[1J", {"", "     bbbbb", "cccccccccc", "dddddddddd"}, 4, 1},
    {"erase all", FILL ESC "[2;5H" ESC "[2J", {"", "", "", ""}, 4, 1},
    {"erase line right, left, all",
     FILL ESC "[1;4H" ESC "[K" ESC "[2;4H" ESC "[1K" ESC "[3;4H" ESC "[2K",
     {"aaa", "    bbbbbb", "", "dddddddddd"}, 3, 2},
    {"line feed in a scrolling region", FILL ESC "[2;3r" ESC "[3;1H\n",
     {"aaaaaaaaaa", "cccccccccc", "", "dddddddddd"}, 0, 2},
    {"reverse index at the region top", FILL ESC "[2;3r" ESC "[2;1H" ESC "M",
     {"aaaaaaaaaa", "", "bbbbbbbbbb", "dddddddddd"}, 0, 1},
    {"insert line", FILL ESC "[2;1H" ESC "[L", {"aaaaaaaaaa", "", "bbbbbbbbbb", "cccccccccc"}, 0, 1},
    {"delete line", FILL ESC "[2;1H" ESC "[M", {"aaaaaaaaaa", "cccccccccc", "dddddddddd", ""}, 0, 1},
    {"insert characters", "abcdef" ESC "[1;3H" ESC "[2@", {"ab  cdef", "", "", ""}, 2, 0},
    {"delete characters", "abcdef" ESC "[1;3H" ESC "[2P", {"abef", "", "", ""}, 2, 0},
    {"erase characters", "abcdef" ESC "[1;2H" ESC "[3X", {"a   ef", "", "", ""}, 1, 0},
    {"auto-wrap", "0123456789AB", {"0123456789", "AB", "", ""}, 2, 1},
    {"no auto-wrap", ESC "[?7l0123456789AB", {"012345678B", "", "", ""}, 9, 0},
    {"origin mode", ESC "[2;3r" ESC "[?6h" ESC "[1;1Hx", {"", "x", "", ""}, 1, 1},
    {"save and restore cursor", ESC "[2;2H" ESC "7" ESC "[4;4H" ESC "8x", {"", " x", "", ""}, 2, 1},
    {"ANSI save and restore cursor", "ab" ESC "[sX" ESC "[2;5H" ESC "[uY", {"abY", "", "", ""}, 3, 0},
    {"CSI s sets the margins while their mode is on", ESC "[?69hab" ESC "[sX" ESC "[uY",
     {"Yb", "", "", ""}, 1, 0},
    {"tab stops every eight", "a\tb", {"a       b", "", "", ""}, 9, 0},
    {"backspace", "abc\b\bX", {"aXc", "", "", ""}, 2, 0},
    {"line drawing characters", ESC "(0lqk" ESC "(Bx", {"lqkx", "", "", ""}, 4, 0},
    {"alternate screen keeps the main one", "main" ESC "[?1049halt" ESC "[?1049l",
     {"main", "", "", ""}, 4, 0},
    {"alternate screen shows its own", "main" ESC "[?1049halt", {"    alt", "", "", ""}, 7, 0},
    {"control inside a sequence", ESC "[2\bC" "x", {"  x", "", "", ""}, 3, 0},
    {"cancelled sequence", ESC "[2\x18" "Ax", {"Ax", "", "", ""}, 2, 0},
    // More parameters or intermediates than a parser keeps: ignored.
    {"too many parameters", ESC "[?104::::::::::::::::::::::::::9lx" ESC "[1;2;3;4;5;6;7;8;9;1;2;3;4;5;6;7;8;9Hy",
     {"xy", "", "", ""}, 2, 0},
    {"too many parameters after an intermediate", ESC ",[::::::::::::::::::::9lx", {"x", "", "", ""}, 1, 0},
    {"intermediate before a sequence", ESC ",[2Cx", {"  x", "", "", ""}, 3, 0},
    {"overlong sequence", ESC "[" + std::string(100, '1') + "Cx", {"x", "", "", ""}, 1, 0},
    {"too many intermediates", ESC "((((((0qx", {"qx", "", "", ""}, 2, 0},
    {"repeated character", "ab" ESC "[3b" ESC "[bc", {"abbbbbc", "", "", ""}, 7, 0},
    {"repeat with nothing before", ESC "[5b" ESC "[bx", {"x", "", "", ""}, 1, 0},
    {"repeat wraps", "\r\n-" ESC "[12b", {"", "----------", "---", ""}, 3, 2},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ScreenCase.
// Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

// Only the TEST_P tests use this class. The plain TESTs that share its name derive from
// ::testing::Test, and gtest keeps them apart because the table's tests are registered with the
// prefix Vt.
class ScreenTest : public ::testing::TestWithParam<ScreenCase> {};

// Compares the rows twice, as painted and as the engine holds them, so that a missed repaint can
// be told from a wrong cell. A case must list one string for each row of the model: the loop
// indexes c.rows even when the comparison before it has failed.
void ExpectScreen(const Model& m, const ScreenCase& c) {
  EXPECT_EQ(m.Rows(), c.rows) << c.name;
  for (int r = 0; r < m.rows; ++r) EXPECT_EQ(m.EngineRow(r), c.rows[r]) << c.name << " row " << r;
  EXPECT_EQ(m.cursor_col, c.col) << c.name;
  EXPECT_EQ(m.cursor_row, c.row) << c.name;
  // Zero means that each drawn run had the length it claimed and text that fits its cell count.
  EXPECT_EQ(m.bad_runs, 0);
}

TEST_P(ScreenTest, WholeInputGivesTheScreen) {
  Model m(10, 4);
  m.Create();
  m.Feed(GetParam().input);
  ExpectScreen(m, GetParam());
}

// One byte per call makes the parser keep its state between calls, in the middle of a sequence
// too. Only the final screen is compared; what is painted on the way may differ from the whole
// feed.
TEST_P(ScreenTest, SequencesSplitAtEveryByteGiveTheSameScreen) {
  Model m(10, 4);
  m.Create();
  for (char c : GetParam().input) m.Feed(std::string(1, c));
  ExpectScreen(m, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Vt, ScreenTest, ::testing::ValuesIn(kScreenCases),
                         RowName());

// The character code stays 'l' or 'q'; only the character set bits of the attribute tell the view
// to draw a line piece. Cells 0 and 1 are written under the line-drawing set, and cell 2 after the
// switch back to ASCII.
TEST(ScreenTest, LineDrawingCellsCarryCharacterSetOne) {
  Model m(10, 4);
  m.Create();
  m.Feed(ESC "(0lq" ESC "(Bx");
  int ch;
  unsigned attr;
  ASSERT_TRUE(term_read_character(m.term, 0, m.top, &ch, &attr));
  EXPECT_EQ(ch, 'l');
  EXPECT_EQ(TERM_ATTR_CHARSET(attr), 1u);
  EXPECT_EQ(TERM_ATTR_CHARSET(m.attr[0][1]), 1u);
  term_read_character(m.term, 2, m.top, &ch, &attr);
  EXPECT_EQ(ch, 'x');
  EXPECT_EQ(TERM_ATTR_CHARSET(attr), 0u);
}

// 0x5f of the special graphics is a blank (a no-break space), and the
// line-drawing text after it stays line drawing; outside it, an underscore.
TEST(ScreenTest, SpecialGraphicsUnderscoreIsABlank) {
  for (bool split : {false, true}) {
    Model m(10, 4);
    m.Create();
    std::string input = ESC "(0_q_" ESC "(B_";
    if (split) {
      for (char c : input) m.Feed(std::string(1, c));
    } else {
      m.Feed(input);
    }
    // The input "_q_" is written under the line-drawing set and the last "_" under ASCII. The two
    // blanks carry set 0 although the set is still shifted in, and the q between them keeps set 1,
    // so a blank must not change the set for what follows.
    const struct {
      int ch;
      unsigned set;
    } kCells[] = {{0xa0, 0}, {'q', 1}, {0xa0, 0}, {'_', 0}};
    for (int c = 0; c < 4; ++c) {
      int ch;
      unsigned attr;
      ASSERT_TRUE(term_read_character(m.term, c, m.top, &ch, &attr));
      EXPECT_EQ(ch, kCells[c].ch) << c << (split ? " split" : "");
      EXPECT_EQ(TERM_ATTR_CHARSET(attr), kCells[c].set) << c << (split ? " split" : "");
    }
  }
}

// Saving and restoring the cursor keeps the character sets: the G0-G3
// designations and the sets shifted in.  `sets` marks the line-drawing
// cells of the first row with 1.
struct CharsetCase {
  const char* name;
  std::string input;
  const char* row;
  const char* sets;
};

// In "G0 designation" the save happens at column 5 with line drawing on. The two x's go to columns
// 5 and 6 in ASCII, then the restore brings back both column and set, and the next three q's cover
// them: two ASCII cells, six line-drawing cells, one ASCII cell. In the rows where nothing is
// saved, or a reset dropped it, ESC 8 homes the cursor with ASCII in G0, so the new q replaces
// cell 0 and reads as 0.
const CharsetCase kCharsetCases[] = {
    {"G0 designation", "A:" ESC "(0qqq" ESC "7" ESC "(Bxx" ESC "8qqq" ESC "(B|", "A:qqqqqq|",
     "001111110"},
    {"shift out to G1", ESC ")0\x0eqq" ESC "7\x0fxx" ESC "8qq\x0f|", "qqqq|", "11110"},
    {"locking shift to G2", ESC "*0" ESC "nqq" ESC "7\x0fxx" ESC "8qq\x0f|", "qqqq|", "11110"},
    {"G1 designation", ESC ")0" ESC "7" ESC ")B" ESC "8\x0eq\x0f", "q", "1"},
    {"nothing saved gives the defaults", ESC "(0qq" ESC "8q", "qq", "01"},
    {"alternate screen 1048", ESC "(0q" ESC "[?1048h" ESC "(Bx" ESC "[?1048lq", "qq", "11"},
    {"alternate screen 1049", ESC "(0q" ESC "[?1049h" ESC "(Bx" ESC "[?1049lq", "qq", "11"},
    {"reset forgets the saved sets", ESC "(0" ESC "7" ESC "c" ESC "8q", "q", "0"},
    {"soft reset forgets the saved sets", ESC "(0" ESC "7" ESC "[!p" ESC "8q", "q", "0"},
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class CharsetTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetTest, SaveAndRestoreCursorKeepTheCharacterSets) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "a byte at a time" : "whole");
    Model m(20, 3);
    m.Create();
    if (split) {
      for (char c : GetParam().input) m.Feed(std::string(1, c));
    } else {
      m.Feed(GetParam().input);
    }
    EXPECT_EQ(m.EngineRow(0), GetParam().row);
    std::string sets;
    // One digit is built for each expected character. EngineRow cuts trailing blanks, so a case
    // whose row ended in blanks could not match.
    for (size_t c = 0; c < strlen(GetParam().row); ++c) {
      int ch;
      unsigned attr;
      term_read_character(m.term, static_cast<int>(c), m.top, &ch, &attr);
      sets += TERM_ATTR_CHARSET(attr) == TERM_CHARSET_LINE_DRAWING ? '1' : '0';
    }
    EXPECT_EQ(sets, GetParam().sets);
  }
}

INSTANTIATE_TEST_SUITE_P(Vt, CharsetTest, ::testing::ValuesIn(kCharsetCases), RowName());

// The sgr string holds only the parameters; the test adds the ESC [ before and the m after. Colour
// index 8 stands for the default colour, and 0 to 7 are the eight real ones.
struct AttrCase {
  const char* sgr;
  unsigned bits;  // bold, underline, blink, reverse
  unsigned fg, bg;
};

// Larger palettes are brought down to eight indexes, where red counts 1, green 2 and blue 4.
// Colour 196 is 16 + 36 * 5, pure red, so 1; 21 is 16 + 5, pure blue, so 4. Of the greys, 244 has
// level 8 + 10 * 12 = 128 and becomes 7, while 240 has level 88 and becomes 0. The direct colour
// 200,200,10 has strong red and green, so 1 + 2 = 3.
const AttrCase kAttrCases[] = {
    {"", 0, 8, 8},
    {"1", TERM_ATTR_BOLD, 8, 8},
    {"4", TERM_ATTR_UNDERLINE, 8, 8},
    {"5", TERM_ATTR_BLINK, 8, 8},
    {"7", TERM_ATTR_REVERSE, 8, 8},
    {"1;4;5;7", TERM_ATTR_BOLD | TERM_ATTR_UNDERLINE | TERM_ATTR_BLINK | TERM_ATTR_REVERSE, 8, 8},
    {"1;22", 0, 8, 8},
    {"31", 0, 1, 8},
    {"42", 0, 8, 2},
    {"37;40", 0, 7, 0},
    {"91;104", 0, 1, 4},  // bright colours on the same eight indexes
    {"38;5;196", 0, 1, 8},
    {"38;5;21", 0, 4, 8},
    {"48;5;244", 0, 8, 7},
    {"48;5;240", 0, 8, 0},
    {"38;2;0;200;0", 0, 2, 8},
    {"38;2;200;200;10;48;2;0;0;0", 0, 3, 0},
    {"31;42;0", 0, 8, 8},
    {"31;39", 0, 8, 8},
};

void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.sgr; }

class AttrTest : public ::testing::TestWithParam<AttrCase> {};

// The mask 0xf takes the four style bits, so an unexpected style fails the case as well as a
// missing one. An empty sgr sends ESC [ m, which is a reset and leaves the defaults.
TEST_P(AttrTest, SgrGivesTheAttributeWord) {
  Model m(10, 4);
  m.Create();
  m.Feed(std::string(ESC "[") + GetParam().sgr + "mx");
  int ch;
  unsigned a;
  ASSERT_TRUE(term_read_character(m.term, 0, m.top, &ch, &a));
  EXPECT_EQ(a & 0xf, GetParam().bits);
  EXPECT_EQ(TERM_ATTR_FG(a), GetParam().fg);
  EXPECT_EQ(TERM_ATTR_BG(a), GetParam().bg);
  // Compares the whole word, including the bits that the checks before it mask out.
  EXPECT_EQ(m.attr[0][0], a);  // drawn as the engine holds it
}

// No name function is given, so gtest numbers the cases. The sgr strings could not serve as names:
// they hold semicolons, and the first one is empty.
INSTANTIATE_TEST_SUITE_P(Sgr, AttrTest, ::testing::ValuesIn(kAttrCases));

// The setting takes away colours only: both indexes fall back to 8 in the word given to the view,
// while bold from the same sequence is still drawn.
TEST(AttrTest, DisabledColoursDrawEverythingInTheDefaults) {
  Model m(10, 4);
  m.Create();
  term_receive_config_change(m.term, "DisableColors", "true");
  m.Feed(ESC "[31;42;1mx");
  EXPECT_EQ(TERM_ATTR_FG(m.attr[0][0]), 8u);
  EXPECT_EQ(TERM_ATTR_BG(m.attr[0][0]), 8u);
  EXPECT_EQ(m.attr[0][0] & TERM_ATTR_BOLD, TERM_ATTR_BOLD);
}

// Index 8 is resolved when a cell is drawn: with the default set to 3, a default-coloured cell
// reaches the view as 3. Setting the pen to 8 by name therefore undoes the green of SGR 32 and y
// is drawn with 3. The setting answers 0 for 9, as 8 is the highest index.
TEST(AttrTest, DefaultColourIndexesAndPenColourByName) {
  Model m(10, 4);
  m.Create();
  EXPECT_EQ(term_receive_config_change(m.term, "DefaultForegroundColor", "3"), 1);
  m.Feed("x");
  EXPECT_EQ(TERM_ATTR_FG(m.attr[0][0]), 3u);
  EXPECT_EQ(TERM_ATTR_FG(m.attr[0][5]), 3u);  // blanks were redrawn too
  m.Feed(ESC "[32m");
  EXPECT_EQ(term_receive_config_change(m.term, "ForegroundColor", "8"), 1);
  m.Feed("y");
  EXPECT_EQ(TERM_ATTR_FG(m.attr[0][1]), 3u);  // back to the default
  EXPECT_EQ(term_receive_config_change(m.term, "ForegroundColor", "9"), 0);
}

// Cell 3 of row 2 was never written, so its character reads as 0 and not as a space. The erase
// gives it the blue background but neither the bold nor the underline of the pen.
TEST(AttrTest, ErasedCellsTakeThePenBackgroundOnly) {
  Model m(10, 4);
  m.Create();
  m.Feed(ESC "[1;4;44m" ESC "[2J");
  int ch;
  unsigned a;
  term_read_character(m.term, 3, m.top + 2, &ch, &a);
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(TERM_ATTR_BG(a), 4u);
  EXPECT_EQ(a & 0xf, 0u);
  EXPECT_EQ(TERM_ATTR_BG(m.attr[2][3]), 4u);
}

// The size belongs to the line: ten columns hold five double-width cells, and the wrapped "fgh"
// lands on a line of normal width. The model paints cell i at column 2 * i with a blank after it,
// which is where the spaces in the expected row come from.
TEST(DoubleSizeTest, DoubleWidthLineDrawsHalfAsManyCellsTwiceAsWide) {
  Model m(10, 4);
  m.Create();
  m.Feed(ESC "#6" "abcdefgh");
  // Five characters fit; the sixth wraps.
  EXPECT_EQ(m.Row(0), "a b c d e");
  EXPECT_EQ(m.Row(1), "fgh");
  EXPECT_TRUE(m.attr[0][0] & TERM_ATTR_DOUBLE_WIDTH);
  // The model paints a double-width run only when this bit is set and skips it otherwise, so
  // without it row 0 would not have been filled.
  EXPECT_TRUE(m.attr[0][0] & TERM_ATTR_DRAWN_WIDTH_HALF);
  int ch;
  unsigned a;
  term_read_character(m.term, 2, m.top, &ch, &a);
  EXPECT_EQ(ch, 'b');  // columns count cells of the view
}

// The model spreads a double-height run over its own row and the next when the run has the
// drawn-height-half bit, and skips a double-height run without it. Both rows must end up as "H i",
// with bits 4 to 7 of the attribute all set on the upper one.
TEST(DoubleSizeTest, DoubleHeightUpperHalfDrawsBothRows) {
  Model m(10, 4);
  m.Create();
  m.Feed(ESC "#3" "Hi\r\n" ESC "#4" "Hi");
  EXPECT_EQ(m.Row(0), "H i");
  EXPECT_EQ(m.Row(1), "H i");
  EXPECT_EQ(m.attr[0][0] & 0xf0, 0xf0u);
  EXPECT_EQ(m.bad_runs, 0);
}

// A double-size line on a screen narrowed to one or two columns: the
// parser's shifts of it may reach past the line's cells (it counts half a
// column), and the engine keeps them inside.  Under the sanitizer build a
// cell read or written outside the line stops the test.
TEST(DoubleSizeTest, ShiftsOnANarrowedScreenStayInsideTheLine) {
  const char* const kSizes[] = {ESC "#3", ESC "#4", ESC "#6"};
  struct Shift {
    const char* name;
    const char* before;  // sent before the double-size line
    const char* shift;   // on the line after the screen was narrowed
    const char* left;    // what "x" then the shift at its start leave
  };
  // Traced at width 2, where the line has one cell holding x: insert mode pushes x out and leaves
  // the semicolon, ICH pushes it out and leaves an empty cell, and DCH deletes it.
  const Shift kShifts[] = {
      {"insert mode", ESC "[4h", ";", ";"},
      {"ICH", "", ESC "[@", ""},
      {"DCH", "", ESC "[P", ""},
  };
  for (const char* size : kSizes) {
    for (const Shift& shift : kShifts) {
      for (int width : {1, 2}) {
        // size + 1 skips the escape byte, so the trace message stays printable.
        SCOPED_TRACE(std::string(size + 1) + " " + shift.name + " width " + std::to_string(width));
        Model m(2, 2);
        m.Create();
        m.Feed(std::string(shift.before) + size + "2");
        term_receive_resize(m.term, width, 2);
        // The form feed acts as a second line feed, so the cursor ends on the bottom row, the
        // double-size line scrolls away, and the shift runs on a fresh line.
        m.Feed(std::string("\n\f") + shift.shift);
        // Makes the bottom row double size, writes x in its first cell and returns to that cell,
        // so that the shift acts on x.
        m.Feed(std::string(size) + "\rx\r" + shift.shift);
        EXPECT_EQ(m.bad_runs, 0);
        if (width == 1) continue;  // the parser gives such a line no cell at all
        // Two columns hold one double-width cell: the shift still works.
        EXPECT_EQ(m.Row(1), shift.left);
        int ch = -1;
        unsigned a;
        ASSERT_TRUE(term_read_character(m.term, 0, m.top + 1, &ch, &a));
        // For an empty string left[0] is its terminating zero, which is also what the engine
        // reports for an empty cell.
        EXPECT_EQ(ch, shift.left[0]);
      }
    }
  }
}

// Five lines on three rows push two into the scrollback, so 3 + 2 = 5 lines are in use. The total
// from term_get_scrollback_lines is the capacity and must not change as lines come in.
TEST(ScrollbackTest, LinesLeavingTheTopGoToTheScrollback) {
  Model m(10, 3);
  m.Create();
  int total = term_get_scrollback_lines(m.term);
  m.Feed("one\r\ntwo\r\nthree\r\nfour\r\nfive");
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"three", "four", "five"}));
  EXPECT_EQ(m.lines_in_use, 5);
  EXPECT_EQ(term_get_scrollback_lines(m.term), total);
  char* text;
  size_t len;
  // On success the caller owns the text and has to release it with ssh_xfree.
  ASSERT_TRUE(term_read_scrollback_buffer(m.term, &text, &len, "\n", 1));
  EXPECT_EQ(std::string(text, len), "one\ntwo\nthree\nfour\nfive");
  ssh_xfree(text);
  EXPECT_GT(m.moves, 0);  // scrolled by moving pixels
}

// The line feeds carry no CR, so x, y and z land in columns 0, 1 and 2, and the last row of the
// first region ends as "  z". Its two scrolls push nothing, since row 0 lies outside the region.
// The second region starts at row 0, so its two line feeds push two lines: 4 + 2 = 6.
TEST(ScrollbackTest, RegionBelowTheTopPushesNothing) {
  Model m(10, 4);
  m.Create();
  m.Feed(ESC "[2;4r" ESC "[4;1H" "x\ny\nz");
  EXPECT_EQ(m.lines_in_use, 4);
  m.Feed(ESC "[1;3r" ESC "[3;1H" "\n\n");  // a region from the top does push
  EXPECT_EQ(m.lines_in_use, 6);
  EXPECT_EQ(m.EngineRow(3), "  z");  // the row below the region stays
  EXPECT_EQ(m.Row(3), "  z");
}

// Five lines scroll the three-row alternate screen twice, yet the lines in use stay at 3. Leaving
// it shows the main screen, which was never written.
TEST(ScrollbackTest, AlternateScreenFeedsNoScrollback) {
  Model m(10, 3);
  m.Create();
  m.Feed(ESC "[?1049h" "1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(m.lines_in_use, 3);
  m.Feed(ESC "[?1049l");
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"", "", ""}));
}

TEST(ScrollbackTest, ClearingDropsSavedLinesOnly) {
  Model m(10, 3);
  m.Create();
  m.Feed("1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(term_clear_scrollback_buffer(m.term), 0);
  EXPECT_EQ(m.lines_in_use, 3);
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"3", "4", "5"}));
}

// Sizes include the four screen rows. The scrollback part is held between 0 and 30000, so 50000
// becomes 30000 and -10 becomes 0. With no scrollback, line "1" is lost for good, and growing the
// buffer later doesn't bring it back. The view then starts at 104 - 4 = 100.
TEST(ScrollbackTest, TotalIsRowsPlusTheScrollbackAndHasLimits) {
  Model m(10, 4);
  m.Create();
  term_resize_scrollback_buffer(m.term, 4 + 50000);
  EXPECT_EQ(term_get_scrollback_lines(m.term), 4 + 30000);
  term_resize_scrollback_buffer(m.term, 4 - 10);  // a negative scrollback
  EXPECT_EQ(term_get_scrollback_lines(m.term), 4);
  m.Feed("1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"2", "3", "4", "5"}));
  term_resize_scrollback_buffer(m.term, 4 + 100);
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"2", "3", "4", "5"}));
  EXPECT_EQ(m.top, 100);
}

TEST(ViewTest, OutputWhileScrolledBackKeepsTheShownLines) {
  Model m(10, 3);
  m.Create();
  m.Feed("1\r\n2\r\n3\r\n4\r\n5");
  int total = term_get_scrollback_lines(m.term);
  // The newest line is the last one of the buffer, so with five lines in use "1" sits at total -
  // 5. When "6" arrives the lines move up by one and the top must follow to total - 6 to keep
  // showing the same text.
  m.top = total - 5;  // the view shows lines "1" to "3"
  // The engine has to know the new position before the redraw. This call takes buffer lines, while
  // the redraw region takes rows of the view.
  term_receive_visible_region(m.term, 0, m.top, 10, m.top + 3);
  term_receive_redraw_region(m.term, 0, 0, 10, 3);
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"1", "2", "3"}));
  m.Feed("\r\n6");
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(m.top, total - 6);
  term_receive_config_change(m.term, "ScrollToEndOnOutput", "true");
  m.Feed("\r\n7");
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"5", "6", "7"}));
  EXPECT_EQ(m.top, total - 3);
}

// ---- the drawing contract

TEST(ContractTest, RedrawIsSynchronousAndRepaintsTheRegion) {
  // Size blanks the model's cells without telling the engine, so only what the redraw paints can
  // reappear. The right and bottom edges are exclusive: the first call covers row 1 alone, the
  // second columns 2 and 3 of row 0, the "ll" of hello. Draws are counted right after the call
  // because the painting must be finished when it returns.
  Model m(10, 4);
  m.Create();
  m.Feed("hello\r\nworld");
  m.Size(10, 4);  // the view lost its pixels
  int before = m.draws;
  term_receive_redraw_region(m.term, 0, 1, 10, 2);
  EXPECT_GT(m.draws, before);
  EXPECT_EQ(m.Row(0), "");
  EXPECT_EQ(m.Row(1), "world");
  term_receive_redraw_region(m.term, 2, 0, 4, 1);
  EXPECT_EQ(m.Row(0), "  ll");
}

TEST(ContractTest, MoveAnsweredZeroRedrawsTheDestination) {
  Model m(10, 4);
  m.move_answer = 0;
  m.Create();
  for (int i = 0; i < 20; ++i) m.Feed("line " + std::to_string(i) + "\r\n");
  m.Feed(ESC "[2;3r" ESC "[3;1H\n\n" ESC "[r");
  EXPECT_GT(m.moves, 0);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(m.Row(r), m.EngineRow(r)) << r;
  EXPECT_EQ(m.Row(0), "line 17");
}

// Mixes whole-screen scrolls with scrolls inside a region, inserted lines and a reverse index at
// the top, all in one Feed. Each detour ends by putting the cursor on the last row, so the next
// line feed scrolls the whole screen again. Both answers to a move must give the same picture as
// the engine's cells.
TEST(ContractTest, ModelFollowsTheEngineThroughMixedScrolling) {
  for (int answer : {0, 1}) {
    Model m(20, 6);
    m.move_answer = answer;
    m.Create();
    std::string s;
    for (int i = 0; i < 40; ++i) {
      s += "row " + std::to_string(i) + "\r\n";
      if (i % 7 == 3) s += ESC "[2;5r" ESC "[5;1H\n\nx" ESC "[r" ESC "[6;1H";
      if (i % 9 == 4) s += ESC "[3;1H" ESC "[2L" ESC "[6;1H";
      if (i % 11 == 5) s += ESC "[1;1H" ESC "M" ESC "[6;1H";
    }
    m.Feed(s);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(m.Row(r), m.EngineRow(r)) << "answer " << answer;
  }
}

TEST(ContractTest, CursorIsHiddenBeforeItsCellIsRedrawn) {
  Model m(10, 4);
  m.Create();
  m.Feed("ab");
  // Drops the callbacks of the first feed, so the searches see only the overwrite of b. The
  // backspace goes to column 1 and X leaves the cursor at 2.
  m.order.clear();
  m.Feed("\bX");
  auto hide = std::find(m.order.begin(), m.order.end(), "cursor-hide");
  auto text = std::find(m.order.begin(), m.order.end(), "text");
  ASSERT_NE(hide, m.order.end());
  ASSERT_NE(text, m.order.end());
  EXPECT_LT(hide - m.order.begin(), text - m.order.begin());
  EXPECT_EQ(m.order.back(), "cursor");
  EXPECT_EQ(m.cursor_col, 2);
}

// A report is ESC [ M and three bytes: the button plus 32, then column and row plus 33. Column 1
// gives 34, a double quote, and row 2 gives 35, a hash. The press has button 0, a space; the
// release has 3, again a hash.
TEST(ContractTest, ClearedMouseBitStopsReports) {
  Model m(10, 4);
  m.Create();
  term_receive_mouse_click(m.term, 1, 1, 0x10, 0);
  EXPECT_EQ(m.to_host, "");  // reporting is off
  m.Feed(ESC "[?1000h");
  // The pointer leads to the flags the engine itself uses, so clearing the bit takes effect at the
  // next click with no further call.
  SshTermFlags* flags = term_get_flags(m.term);
  EXPECT_EQ(flags->mouse_reporting & 1, 1);
  term_receive_mouse_click(m.term, 1, 2, 0x10, 0);
  term_receive_mouse_click(m.term, 1, 2, 0x10, 1);
  EXPECT_EQ(m.to_host, ESC "[M \"#" ESC "[M#\"#");
  m.to_host.clear();
  flags->mouse_reporting &= ~1;  // the view switches it off
  term_receive_mouse_click(m.term, 1, 2, 0x10, 0);
  EXPECT_EQ(m.to_host, "");
}

TEST(ContractTest, HostReverseVideoAndTitleReachTheView) {
  Model m(10, 4);
  m.Create();
  m.Feed(ESC "[?5h" ESC "]2;my title\x07" ESC "[?5l");
  // Asserts the count first, because the checks after it index the three entries.
  ASSERT_EQ(m.configs.size(), 3u);
  EXPECT_EQ(m.configs[0], std::make_pair(std::string("ReverseVideo"), std::string("True")));
  EXPECT_EQ(m.configs[1], std::make_pair(std::string("WindowTitle"), std::string("my title")));
  EXPECT_EQ(m.configs[2], std::make_pair(std::string("ReverseVideo"), std::string("False")));
  EXPECT_EQ(term_get_flags(m.term)->reverse_video, 0);
  // The view's own setting is kept, not echoed back.
  m.configs.clear();
  EXPECT_EQ(term_receive_config_change(m.term, "ReverseVideo", "true"), 1);
  EXPECT_EQ(term_get_flags(m.term)->reverse_video, 1);
  EXPECT_TRUE(m.configs.empty());
}

TEST(ContractTest, BellReachesTheView) {
  Model m(10, 4);
  m.Create();
  // The literal is cut in two because b is a hex digit: "\x07b" would be read as one escape. Two
  // bells in one feed must give two callbacks.
  m.Feed("a\x07" "b\x07");
  EXPECT_EQ(m.bells, 2);
}

}  // namespace

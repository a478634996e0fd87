// vttest's menus 1 "Test of cursor movements", 2 "Test of screen features"
// and 3 "Test of character sets": their host output, captured once from a
// pseudo-terminal (tests/fixtures/vttest/capture_menu.py), replayed into
// the engine; each screen is compared with what a VT100 shows by the rules
// that the screen itself states.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qsh32/term/term.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/term/term_model.h"

namespace {

using termtest::Model;
using Screen = std::vector<std::string>;

std::string Fixture(const std::string& name) {
  // Menu 1's files lie in the folder itself, the others' in menuN/.
  std::string text = kvtest::ReadTextFile(std::string(KV_TESTDATA_DIR) + "/vttest/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

Screen Blank(int cols) { return Screen(24, std::string(cols, ' ')); }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void Put(Screen* s, int row, int col, const std::string& text) {
  (*s)[row].replace(col, text.size(), text);
}

Screen Trimmed(Screen s) {
  for (std::string& r : s) r.erase(r.find_last_not_of(' ') + 1);
  return s;
}

// "The screen should be cleared, and have an unbroken border of *'s and
// +'s around the edge, and exactly in the middle there should be a frame
// of E's around this text with one (1) free position around it."
Screen BorderScreen(int cols) {
  Screen s = Blank(cols);
  s[0] = s[23] = std::string(cols, '*');
  for (int r = 1; r < 23; ++r) s[r][0] = s[r][cols - 1] = '*';
  for (int c = 1; c < cols - 1; ++c) s[1][c] = s[22][c] = '+';
  for (int r = 2; r < 22; ++r) s[r][1] = s[r][cols - 2] = '+';
  const std::vector<std::string> text = {
      "The screen should be cleared,  and have an unbroken bor-",
      "der of *'s and +'s around the edge,   and exactly in the",
      "middle  there should be a frame of E's around this  text",
      "with  one (1) free position around it.    Push <RETURN>"};
  // Four lines of 56 in the middle, a free cell around them, then the E's.
  int width = 56 + 4, height = 4 + 4;
  int left = (cols - width) / 2, top = (24 - height) / 2;
  for (int c = left; c < left + width; ++c) s[top][c] = s[top + height - 1][c] = 'E';
  for (int r = top; r < top + height; ++r) s[r][left] = s[r][left + width - 1] = 'E';
  for (size_t i = 0; i < text.size(); ++i) Put(&s, top + 2 + static_cast<int>(i), left + 2, text[i]);
  return s;
}

// "The left/right margins should have letters in order": the scrolling
// region of rows 3-21 has scrolled the early letters away and one blank
// line in at its bottom.
Screen AutowrapScreen(int cols) {
  Screen s = Blank(cols);
  Put(&s, 0, 0, "Test of autowrap, mixing control and print characters.");
  Put(&s, 1, 0, "The left/right margins should have letters in order:");
  const int region_top = 2, region_bottom = 20;  // rows 3 and 21
  int shown = region_bottom - region_top;         // the last row is blank
  for (int k = 0; k < shown; ++k) {
    char letter = static_cast<char>('Z' - shown + 1 + k);
    s[region_top + k][0] = letter;
    s[region_top + k][cols - 1] = static_cast<char>(letter - 'A' + 'a');
  }
  Put(&s, 21, 0, "Push <RETURN>");
  return s;
}

Screen ControlsInsideSequencesScreen() {
  Screen s = Blank(80);
  Put(&s, 0, 0, "Test of cursor-control characters inside ESC sequences.");
  Put(&s, 1, 0, "Below should be four identical lines:");
  for (int r = 3; r < 7; ++r) Put(&s, r, 0, "A B C D E F G H I");
  Put(&s, 8, 0, "Push <RETURN>");
  return s;
}

Screen LeadingZerosScreen() {
  Screen s = Blank(80);
  Put(&s, 0, 0, "Test of leading zeros in ESC sequences.");
  Put(&s, 1, 0,
      "Two lines below you should see the sentence \"This is a correct sentence\".");
  Put(&s, 3, 0, "This is a correct sentence");
  Put(&s, 19, 0, "Push <RETURN>");
  return s;
}

void ExpectScreen(const Model& m, const Screen& want, const char* name) {
  Screen expected = Trimmed(want);
  ASSERT_EQ(m.cols, static_cast<int>(want[0].size())) << name;
  EXPECT_EQ(m.Rows(), expected) << name;
  for (int r = 0; r < 24; ++r) EXPECT_EQ(m.EngineRow(r), expected[r]) << name << " row " << r;
  EXPECT_EQ(m.bad_runs, 0);
}

class VttestMenu1 : public ::testing::TestWithParam<int> {};

TEST_P(VttestMenu1, ScreensFollowTheVt100Rules) {
  Model m(80, 24);
  m.move_answer = GetParam();
  m.Create();
  m.Feed(Fixture("00-start.bin"));
  EXPECT_EQ(m.to_host, "\x1b[?1;2c");  // vttest asks who we are
  EXPECT_NE(m.Row(2).find("VT100 test program"), std::string::npos);

  m.Feed(Fixture("01-screen.bin"));
  ExpectScreen(m, BorderScreen(80), "border, 80 columns");
  EXPECT_EQ(m.cursor_row, 13);
  EXPECT_EQ(m.cursor_col, 67);

  m.Feed(Fixture("02-screen.bin"));
  ExpectScreen(m, BorderScreen(132), "border, 132 columns");

  m.Feed(Fixture("03-screen.bin"));
  ExpectScreen(m, AutowrapScreen(80), "autowrap, 80 columns");

  m.Feed(Fixture("04-screen.bin"));
  ExpectScreen(m, AutowrapScreen(132), "autowrap, 132 columns");

  m.Feed(Fixture("05-screen.bin"));
  ExpectScreen(m, ControlsInsideSequencesScreen(), "controls inside sequences");

  m.Feed(Fixture("06-screen.bin"));
  ExpectScreen(m, LeadingZerosScreen(), "leading zeros");

  m.Feed(Fixture("07-screen.bin"));
  EXPECT_NE(m.Row(2).find("VT100 test program"), std::string::npos);
}

TEST_P(VttestMenu1, SameScreensWhenTheOutputArrivesInSmallPieces) {
  Model m(80, 24);
  m.move_answer = GetParam();
  m.Create();
  std::string all = Fixture("00-start.bin") + Fixture("01-screen.bin");
  for (size_t i = 0; i < all.size(); i += 7) m.Feed(all.substr(i, 7));
  ExpectScreen(m, BorderScreen(80), "border in pieces");
}

INSTANTIATE_TEST_SUITE_P(MoveAnswer, VttestMenu1, ::testing::Values(0, 1));

// ---- menu 2

// A menu's host output fed screen by screen (Show(n) feeds screen n).
class MenuReplay {
 public:
  explicit MenuReplay(const std::string& menu) : menu_(menu) {
    m_.Create();
    m_.Feed(Fixture(menu + "/00-start.bin"));
    EXPECT_EQ(m_.to_host, "\x1b[?1;2c");
  }
  void Show(int n) {
    char name[32];
    snprintf(name, sizeof name, "/%02d-screen.bin", n);
    m_.Feed(Fixture(menu_ + name));
  }
  // The screen in reverse video: the light background.
  bool Light() const { return term_get_flags(m_.term)->reverse_video != 0; }
  unsigned Attr(int row, int col) const {
    int ch;
    unsigned a = 0;
    term_read_character(m_.term, col, m_.top + row, &ch, &a);
    return a;
  }
  int Char(int row, int col) const {
    int ch = 0;
    unsigned a;
    term_read_character(m_.term, col, m_.top + row, &ch, &a);
    return ch;
  }

  Model m_{80, 24};

 private:
  std::string menu_;
};

// "This should be three identical lines of *'s completely filling the top
// of the screen without any empty lines between."
Screen WrapScreen() {
  Screen s = Blank(80);
  for (int r = 0; r < 3; ++r) s[r] = std::string(80, '*');
  Put(&s, 4, 0, "This should be three identical lines of *'s completely filling");
  Put(&s, 5, 0, "the top of the screen without any empty lines between.");
  Put(&s, 6, 0, "(Test of WRAP AROUND mode setting.)");
  Put(&s, 7, 0, "Push <RETURN>");
  return s;
}

// "These two lines should look the same": a star every sixth column.
Screen TabScreen() {
  Screen s = Blank(80);
  for (int r = 0; r < 2; ++r)
    for (int c = 6; c < 80; c += 6) s[r][c] = '*';
  Put(&s, 3, 0, "Test of TAB setting/resetting. These two lines");
  Put(&s, 4, 0, "should look the same. Push <RETURN>");
  return s;
}

// The column ruler, then the sentence one column further right on each
// row, in the mode and on the background it names.
Screen ColumnModeScreen(int cols, const std::string& background) {
  Screen s = Blank(cols);
  Put(&s, 0, 0, Repeat("1234567890", cols / 10 + 1).substr(0, cols - 1));
  std::string text =
      "This is " + std::to_string(cols) + " column mode, " + background + " background.";
  for (int r = 2; r < 20; ++r) Put(&s, r, r, text);
  Put(&s, 19, 19 + static_cast<int>(text.size()), "Push <RETURN>");
  return s;
}

// Lines written at the top of a region while it scrolls down: the newest
// at the top, the older ones pushed down to the region's bottom.
Screen ScrollDownScreen(const std::string& kind, int top, int bottom) {
  Screen s = Blank(80);
  Put(&s, top - 1, 0, "Push <RETURN>");
  std::string region = "[" + std::to_string(top) + ".." + std::to_string(bottom) + "] size " +
                       std::to_string(bottom - top + 1);
  for (int r = top; r < bottom; ++r)
    Put(&s, r, 0, kind + " scroll down region " + region + " Line " + std::to_string(29 - r + top));
  return s;
}

Screen OriginModeScreen(bool region_at_bottom) {
  Screen s = Blank(80);
  Put(&s, 23, 0, "Origin mode test. This line should be at the bottom of the screen.");
  if (region_at_bottom)
    Put(&s, 22, 0, "This line should be the one above the bottom of the screen. Push <RETURN>");
  else
    Put(&s, 0, 0, "This line should be at the top of the screen. Push <RETURN>");
  return s;
}

// Each label of the graphic rendition pattern is drawn in what it names.
void ExpectRenditionLabels(const Model& m, const char* name) {
  int labels = 0;
  for (int r = 3; r < 18; r += 2) {
    std::string row = m.Row(r);
    size_t at = row.find_first_not_of(' ');
    while (at != std::string::npos) {
      size_t end = row.find("  ", at);
      if (end == std::string::npos) end = row.size();
      std::string label = row.substr(at, end - at);
      unsigned want = (label.find("bold") != std::string::npos ? TERM_ATTR_BOLD : 0) |
                      (label.find("underline") != std::string::npos ? TERM_ATTR_UNDERLINE : 0) |
                      (label.find("blink") != std::string::npos ? TERM_ATTR_BLINK : 0) |
                      (label.find("negative") != std::string::npos ? TERM_ATTR_REVERSE : 0);
      for (size_t c = at; c < end; ++c)
        EXPECT_EQ(m.attr[r][c] & 0xf, want) << name << " " << label << " column " << c;
      ++labels;
      at = row.find_first_not_of(' ', end);
    }
  }
  EXPECT_EQ(labels, 16) << name;
}

TEST(VttestMenu2, ScreensFollowTheVt100Rules) {
  MenuReplay t("menu2");
  Model& m = t.m_;
  t.Show(1);
  ExpectScreen(m, WrapScreen(), "wrap around");
  t.Show(2);
  ExpectScreen(m, TabScreen(), "tab stops");
  const struct {
    int cols;
    const char* background;
  } kModes[] = {{132, "light"}, {80, "light"}, {132, "dark"}, {80, "dark"}};
  int n = 3;
  for (const auto& mode : kModes) {
    t.Show(n++);
    std::string name = std::to_string(mode.cols) + " columns, " + mode.background;
    ExpectScreen(m, ColumnModeScreen(mode.cols, mode.background), name.c_str());
    EXPECT_EQ(t.Light(), std::string(mode.background) == "light") << name;
  }
  for (const char* kind : {"Soft", "Jump"}) {
    t.Show(n++);
    ExpectScreen(m, ScrollDownScreen(kind, 12, 13), kind);
    t.Show(n++);
    ExpectScreen(m, ScrollDownScreen(kind, 1, 24), kind);
  }
  t.Show(11);
  ExpectScreen(m, OriginModeScreen(true), "origin mode, region at the bottom");
  t.Show(12);
  ExpectScreen(m, OriginModeScreen(false), "origin mode, whole screen");
  for (int screen : {13, 14}) {
    t.Show(screen);
    bool light = screen == 14;
    EXPECT_EQ(m.Row(22), light ? "Light background. Push <RETURN>" : "Dark background. Push <RETURN>");
    EXPECT_EQ(m.Row(0), "                   Graphic rendition test pattern:");
    ExpectRenditionLabels(m, light ? "light" : "dark");
    EXPECT_EQ(t.Light(), light);
  }
  t.Show(15);
  // "There should be ten characters of each flavour, and a rectangle of 5 x
  // 4 A's filling the top left of the screen."
  for (int r = 0; r < 4; ++r) EXPECT_EQ(m.Row(r), "AAAAA") << r;
  const unsigned kFlavours[] = {0, TERM_ATTR_BOLD, TERM_ATTR_UNDERLINE, TERM_ATTR_BLINK,
                                TERM_ATTR_REVERSE};
  const struct {
    int row;
    char ch;
    bool line_drawing;
  } kKinds[] = {{9, '*', false}, {11, 'q', true}, {13, 'x', false}, {15, '`', true}};
  for (const auto& k : kKinds) {
    for (int f = 0; f < 5; ++f) {
      for (int c = 11 + 12 * f; c < 21 + 12 * f; ++c) {
        SCOPED_TRACE("row " + std::to_string(k.row) + " column " + std::to_string(c));
        EXPECT_EQ(t.Char(k.row, c), k.ch);
        EXPECT_EQ(t.Attr(k.row, c) & 0xf, kFlavours[f]);
        EXPECT_EQ(TERM_ATTR_CHARSET(t.Attr(k.row, c)),
                  k.line_drawing ? unsigned{TERM_CHARSET_LINE_DRAWING} : 0u);
      }
      EXPECT_EQ(t.Char(k.row, 21 + 12 * f), 0);
    }
  }
  EXPECT_EQ(m.Row(20), "Test of the SAVE/RESTORE CURSOR feature. There should");
  t.Show(16);
  EXPECT_NE(m.Row(2).find("VT100 test program"), std::string::npos);
  EXPECT_EQ(m.bad_runs, 0);
}

// ---- menu 3

// "These are the installed character sets": each set's 94 characters
// from 0x21, as G0 (left) and as G1 (right), in three rows of 32 (the
// first begins with the space).  B is ASCII; A, the British set, has the
// pound sign for '#'; 0, the special graphics, has a blank for '_' and
// line drawing and symbols from 0x60; 1 and 2, the alternate character ROM
// that a VT100 without it lacks, show the standard characters.
TEST(VttestMenu3, Vt100CharacterSetsShowWhatTheScreenStates) {
  MenuReplay t("menu3");
  t.Show(1);
  const Model& m = t.m_;
  EXPECT_EQ(m.Row(0), "         Selected as G0 (with SI)              Selected as G1 (with SO)");
  EXPECT_EQ(m.Row(23), "These are the installed character sets. Push <RETURN>");
  // Special graphics 0x60-0x7e: line-drawing cells holding their DEC byte,
  // the symbols among them (degree, plus-minus, pound, centred dot) too.
  auto special = [](int b, int* ch, unsigned* set) {
    *ch = b == '_' ? 0xa0 : b;
    *set = b >= 0x60 ? unsigned{TERM_CHARSET_LINE_DRAWING} : 0u;
  };
  const struct {
    int row;
    char set;
  } kSets[] = {{3, 'B'}, {7, 'A'}, {11, '0'}, {15, '1'}, {19, '2'}};
  for (const auto& set : kSets) {
    for (int line = 0; line < 3; ++line) {
      for (int col : {9, 47}) {
        for (int i = 0; i < 32; ++i) {
          int b = 0x20 + 32 * line + i;
          if (b == 0x20 || b == 0x7f) continue;
          int ch = b;
          unsigned cs = 0;
          // The British pound is the line-drawing set's own pound cell.
          if (set.set == 'A' && b == '#') ch = '}', cs = TERM_CHARSET_LINE_DRAWING;
          if (set.set == '0') special(b, &ch, &cs);
          SCOPED_TRACE(std::string("set ") + set.set + " byte " + std::to_string(b) + " column " +
                       std::to_string(col));
          EXPECT_EQ(t.Char(set.row + line, col + i), ch);
          EXPECT_EQ(TERM_ATTR_CHARSET(t.Attr(set.row + line, col + i)), cs);
        }
      }
    }
  }
  t.Show(2);
  EXPECT_NE(m.Row(2).find("VT100 test program"), std::string::npos);
  EXPECT_EQ(m.bad_runs, 0);
}

}  // namespace

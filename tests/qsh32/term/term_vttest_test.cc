// vttest, menu 1 "Test of cursor movements": its host output, captured once
// from a pseudo-terminal (tests/fixtures/vttest/capture_menu1.py), replayed
// into the engine; each screen is compared with what a VT100 shows by the
// rules that the screen itself states.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qsh32/term/term.h"
#include "tests/qsh32/term/term_model.h"

namespace {

using termtest::Model;
using Screen = std::vector<std::string>;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KV_TESTDATA_DIR) + "/vttest/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

Screen Blank(int cols) { return Screen(24, std::string(cols, ' ')); }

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

}  // namespace

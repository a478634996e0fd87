// The terminal's selection without a window, on a real engine: clicks
// counted into characters, words and lines, a drag before or after the
// anchor, trivial selections counting as none, and when the PRIMARY
// selection is asked again.
#include "client/terminal/termselection.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/term/term.h"
#include "tests/fuzz/term_fuzz_quiet.h"

namespace {

const int kCols = 30, kRows = 3;

// An engine showing `text` from its first screen row.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term_ = termfuzz::QuietTerm(kCols, kRows, nullptr, nullptr);
    ASSERT_NE(term_, nullptr);
    Show("hello world foo\r\nsecond line");
  }
  void TearDown() override { term_destroy(term_); }

  void Show(const char* text) {
    term_emulate_output(term_, reinterpret_cast<const unsigned char*>(text), strlen(text));
  }
  // The buffer line of a screen row.
  int Line(int row) const { return term_get_scrollback_lines(term_) - kRows + row; }
  std::string Selected() const {
    char* text = nullptr;
    size_t len = 0;
    std::string out;
    if (term_read_selection(term_, &text, &len, "\n") && text) out.assign(text, len);
    ssh_xfree(text);
    return out;
  }

  SshTerm term_ = nullptr;
  TermSelection selection_;
};

TEST_F(SelectionTest, EachQuickClickWidensTheUnit) {
  struct Case {
    int clicks;
    int mode;
  };
  const Case cases[] = {{1, TERM_SELECT_CHAR},
                        {2, TERM_SELECT_WORD},
                        {3, TERM_SELECT_LINE},
                        {4, TERM_SELECT_WRAPPED_LINE},
                        {5, TERM_SELECT_CHAR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clicks);
    TermSelection selection;
    for (int i = 0; i < c.clicks; i++) selection.Press(term_, 10000 + 100 * i, 7, Line(0));
    EXPECT_EQ(selection.click_count(), c.clicks);
    EXPECT_EQ(selection.Mode(), c.mode);
  }
}

TEST_F(SelectionTest, AClickAfterThePauseStartsAgain) {
  selection_.Press(term_, 10000, 7, Line(0));
  selection_.Press(term_, 10000 + TermSelection::kMultiClickMs - 1, 7, Line(0));
  EXPECT_EQ(selection_.click_count(), 2);
  selection_.Press(term_, 10000 + 3 * TermSelection::kMultiClickMs, 7, Line(0));
  EXPECT_EQ(selection_.click_count(), 1);
  EXPECT_EQ(selection_.Mode(), TERM_SELECT_CHAR);
}

TEST_F(SelectionTest, ClicksSelectTheWordOrTheLineUnderTheMouse) {
  selection_.Press(term_, 10000, 7, Line(0));
  EXPECT_FALSE(TermSelection::HasText(term_));  // one click selects nothing yet
  selection_.Press(term_, 10100, 7, Line(0));
  EXPECT_EQ(Selected(), "world");
  selection_.Press(term_, 10200, 7, Line(0));
  EXPECT_EQ(Selected(), "hello world foo");
  EXPECT_TRUE(TermSelection::HasText(term_));
}

TEST_F(SelectionTest, ADragRunsFromTheAnchorEitherWay) {
  // Double click on "world", then drag forward onto "second" and back
  // onto "hello": the anchor's word stays selected, widened by words.
  selection_.Press(term_, 10000, 7, Line(0));
  selection_.Press(term_, 10100, 7, Line(0));
  selection_.Extend(term_, 2, Line(1));
  EXPECT_EQ(Selected(), "world foo\nsecond");
  selection_.Extend(term_, 1, Line(0));
  EXPECT_EQ(Selected(), "hello world");
}

TEST_F(SelectionTest, WholeScreenAndEmptySelections) {
  TermSelection::SelectScreen(term_, Line(0), kCols, kRows);
  EXPECT_EQ(Selected().compare(0, 27, "hello world foo\nsecond line"), 0) << Selected();
  int col = 0, line = 0;
  TermSelection::StartOf(term_, kRows, &col, &line);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(line, 0);
  TermSelection::SelectNone(term_);
  EXPECT_FALSE(TermSelection::HasText(term_));
  TermSelection::StartOf(term_, kRows, &col, &line);
  EXPECT_EQ(col, -1);
  EXPECT_EQ(line, -1);
}

TEST_F(SelectionTest, ALoneBlankIsNoSelectionAndIsCleared) {
  // The blank between "hello" and "world", double clicked.
  selection_.Press(term_, 10000, 5, Line(0));
  selection_.Press(term_, 10100, 5, Line(0));
  ASSERT_EQ(Selected(), " ");
  EXPECT_FALSE(TermSelection::HasText(term_));
  EXPECT_FALSE(term_query_selection(term_));
}

}  // namespace

// The engine's cell buffer as the scrollback fills: lines get their cells
// as they are first used, so a large scrollback costs nothing before output
// comes, and it still keeps the newest lines in order when it grows past
// its limit and wraps round, when the screen is resized or the total is
// changed while it grows, and when it is cleared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/term/termbuffer.h"
#include "tests/fixtures/row_name.h"

namespace {

constexpr int kRows = 24;
constexpr int kCols = 80;

// Writes "line <n>" into the bottom screen row and pushes it into the
// scrollback, as output ending in a newline does.
void Output(term::Buffer* b, int n) {
  term::LineRef l = b->Screen(b->rows() - 1);
  b->ClearLine(l, 0);
  std::string text = "line " + std::to_string(n);
  for (size_t c = 0; c < text.size() && static_cast<int>(c) < b->cols(); ++c)
    l.chars[c] = static_cast<unsigned char>(text[c]);
  b->ScrollUp(0, b->rows(), 1, 0, true);
}

std::string Text(term::Buffer* b, int line) {
  term::LineRef l = b->Line(line);
  std::string s;
  for (int c = 0; c < b->cols() && l.chars[c]; ++c) s += static_cast<char>(l.chars[c]);
  return s;
}

// The lines of the scrollback, oldest first.
std::vector<std::string> Scrollback(term::Buffer* b) {
  std::vector<std::string> out;
  for (int l = b->first_used(); l < b->screen_top(); ++l) out.push_back(Text(b, l));
  return out;
}

// The written lines the buffer keeps (scrollback and screen), oldest first.
std::vector<std::string> Written(term::Buffer* b) {
  std::vector<std::string> out;
  for (int l = b->first_used(); l < b->total(); ++l)
    if (!Text(b, l).empty()) out.push_back(Text(b, l));
  return out;
}

std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n < to; ++n) out.push_back("line " + std::to_string(n));
  return out;
}

// Cells for the lines in use and at most one chunk's worth more.
void ExpectHoldsAboutWhatIsUsed(const term::Buffer& b) {
  EXPECT_GE(b.lines_held(), b.in_use() - b.rows());
  EXPECT_LE(b.lines_held(), b.in_use() + 64);
  EXPECT_LE(b.lines_held(), b.total());
}

TEST(BufferGrowth, LargeScrollbackHoldsCellsOnlyForTheLinesUsed) {
  term::Buffer b;
  b.Init(kRows + 30000, kRows, kCols);
  for (int r = 0; r < kRows; ++r) b.ClearLine(b.Screen(r), 0);
  EXPECT_LE(b.lines_held(), 64);
  for (int n = 0; n < 1000; ++n) Output(&b, n);
  EXPECT_EQ(b.in_use(), kRows + 1000);
  ExpectHoldsAboutWhatIsUsed(b);
  EXPECT_EQ(Written(&b), Numbered(0, 1000));
  // Lines above the used ones read as blank.
  EXPECT_EQ(Text(&b, b.first_used() - 1), "");
}

// Output past the scrollback's limit: the oldest lines go, the newest stay
// in order, and the buffer never holds more than its total.
struct WrapCase {
  const char* name;
  int lines;  // lines output
};
const int kTotal = kRows + 200;
const WrapCase kWrapCases[] = {
    {"OneShortOfFull", 199},
    {"JustFull", 200},
    {"OnePastFull", 201},
    {"RoundTheRingSeveralTimes", 3 * kTotal + 7},
};

class BufferWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(BufferWrap, NewestLinesStayInOrder) {
  term::Buffer b;
  b.Init(kTotal, kRows, kCols);
  const int lines = GetParam().lines;
  for (int n = 0; n < lines; ++n) Output(&b, n);
  // The bottom row is the blank line the last newline made.
  int kept = std::min(lines, kTotal - 1);
  EXPECT_EQ(b.in_use(), std::min(kRows + lines, kTotal));
  EXPECT_EQ(Written(&b), Numbered(lines - kept, lines));
  ExpectHoldsAboutWhatIsUsed(b);
}

INSTANTIATE_TEST_SUITE_P(Limit, BufferWrap, ::testing::ValuesIn(kWrapCases), RowName());

TEST(BufferGrowth, ResizeWhileGrowingKeepsTheLinesAndGrowsOnAfterwards) {
  term::Buffer b;
  b.Init(kRows + 1000, kRows, kCols);
  for (int n = 0; n < 100; ++n) Output(&b, n);
  // Narrower and taller: the texts fit, the screen takes lines back from
  // the scrollback.
  b.Resize(kRows + 6, 40, kRows - 1);
  EXPECT_EQ(Written(&b), Numbered(0, 100));
  EXPECT_EQ(Scrollback(&b).back(), "line 70");
  ExpectHoldsAboutWhatIsUsed(b);
  for (int n = 100; n < 400; ++n) Output(&b, n);
  EXPECT_EQ(Written(&b), Numbered(0, 400));
  ExpectHoldsAboutWhatIsUsed(b);
  // A smaller total keeps the newest lines and holds cells only for them.
  b.SetTotal(b.rows() + 50);
  EXPECT_EQ(Written(&b), Numbered(321, 400));
  ExpectHoldsAboutWhatIsUsed(b);
  // A larger one takes more output without losing those.
  b.SetTotal(b.rows() + 5000);
  for (int n = 400; n < 2000; ++n) Output(&b, n);
  EXPECT_EQ(Written(&b), Numbered(321, 2000));
  ExpectHoldsAboutWhatIsUsed(b);
}

TEST(BufferGrowth, ClearedScrollbackFillsAgainWithTheNewLinesOnly) {
  term::Buffer b;
  b.Init(kRows + 500, kRows, kCols);
  for (int n = 0; n < 300; ++n) Output(&b, n);
  b.ClearScrollback();
  EXPECT_EQ(b.in_use(), kRows);
  EXPECT_TRUE(Scrollback(&b).empty());
  for (int n = 300; n < 1200; ++n) Output(&b, n);
  // The screen kept its lines; the newest 523 written lines fill the rest.
  EXPECT_EQ(Written(&b), Numbered(1200 - (b.total() - 1), 1200));
  EXPECT_LE(b.lines_held(), b.total());
}

// A line's cells stay where they are while other lines get theirs: a
// reference taken first still reaches the line (the sanitizer build sees a
// stale one).
TEST(BufferGrowth, LineTakenBeforeTheStoreGrowsStaysValid) {
  term::Buffer b;
  b.Init(kRows + 5000, kRows, kCols);
  term::LineRef top = b.Screen(0);
  for (int l = b.screen_top() - 1; l > b.screen_top() - 2000; --l) b.ClearLine(b.Line(l), 0);
  EXPECT_GT(b.lines_held(), 1000);
  top.chars[3] = 'x';
  EXPECT_EQ(b.Screen(0).chars[3], static_cast<uint32_t>('x'));
}

}  // namespace

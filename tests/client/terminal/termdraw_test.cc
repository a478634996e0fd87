// Drawing rules of the terminal view: colours, run sizes, fonts, scroll
// arithmetic and the connection clock.
#include "client/terminal/termdraw.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/fixtures/row_name.h"

namespace {

// Six different small values, so a result shows which source slot it came from. A swapped text and
// background pair gives 2 and 1 instead of 1 and 2.
TermColorSources Sources() {
  TermColorSources s;
  s.text = 0x000001;
  s.background = 0x000002;
  s.disconnected_text = 0x000003;
  s.disconnected_background = 0x000004;
  s.selection_text = 0x000005;
  s.selection_background = 0x000006;
  return s;
}

// The third argument turns reverse video on and the fourth picks the system colours; both are off
// here. Palette entries 0 to 7 come from the bright table for text and from the normal table for
// backgrounds, while entry 8 holds the configured default colour.
TEST(TermColorsTest, SettingsFillTheSlotsAndPaletteEntryEight) {
  TermColors c = ComputeTerminalColors(Sources(), TermColorSources(), false, false);
  EXPECT_EQ(1u, c.text);
  EXPECT_EQ(2u, c.background);
  EXPECT_EQ(3u, c.disconnected_text);
  EXPECT_EQ(4u, c.disconnected_background);
  EXPECT_EQ(5u, c.selection_text);
  EXPECT_EQ(6u, c.selection_background);
  EXPECT_EQ(c.text, c.fg[8]);
  EXPECT_EQ(c.background, c.bg[8]);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(kTermBrightColors[i], c.fg[i]);
    EXPECT_EQ(kTermNormalColors[i], c.bg[i]);
  }
  // Red sits in the low byte of a colour value, so pure red is 0x0000FF and not 0xFF0000.
  EXPECT_EQ(0x0000FFu, c.fg[1]);  // red
}

TEST(TermColorsTest, ReverseVideoSwapsEachPairAndMirrorsThePalette) {
  TermColors c = ComputeTerminalColors(Sources(), TermColorSources(), true, false);
  EXPECT_EQ(2u, c.text);
  EXPECT_EQ(1u, c.background);
  EXPECT_EQ(4u, c.disconnected_text);
  EXPECT_EQ(3u, c.disconnected_background);
  EXPECT_EQ(6u, c.selection_text);
  EXPECT_EQ(5u, c.selection_background);
  // Host red in the foreground shows as bright cyan.
  EXPECT_EQ(kTermBrightColors[6], c.fg[1]);
  // Mirroring maps index i to 7 - i within the same table: foreground 1 takes bright entry 6,
  // background 0 takes normal entry 7.
  EXPECT_EQ(kTermNormalColors[7], c.bg[0]);
  // The brushes keep the colours the two settings gave.
  EXPECT_EQ(1u, c.text_brush);
  EXPECT_EQ(2u, c.background_brush);
}

// With the last argument true the second set of sources replaces the first: text is 0x111111 and
// not the 1 from Sources().
TEST(TermColorsTest, WindowsColorsTakeTheSystemColours) {
  TermColorSources system;
  system.text = 0x111111;
  system.background = 0x222222;
  system.disconnected_text = 0x333333;
  system.disconnected_background = 0x222222;
  system.selection_text = 0x555555;
  system.selection_background = 0x666666;
  TermColors c = ComputeTerminalColors(Sources(), system, false, true);
  EXPECT_EQ(0x111111u, c.text);
  EXPECT_EQ(0x666666u, c.selection_background);
}

// One row of the run colour table. The last two fields count only when drawn is true; rows that
// expect no drawing hold 0 there.
struct RunCase {
  const char* name;
  unsigned attr;
  bool session, blink_redraw, phase;
  bool drawn;
  TermColor text, background;
};

// Prints as its name in failures.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// fg index 1 / bg index 2 unless said; colours from Sources() without reverse.
const TermColor kFg1 = kTermBrightColors[1];
const TermColor kBg2 = kTermNormalColors[2];
// The foreground index sits in bits 8 to 11 and the background index in bits 12 to 15, so this is
// 0x2100: foreground 1 on background 2.
const unsigned kIdx = (1u << 8) | (2u << 12);

class RunColors : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunColors, FollowTheTable) {
  const RunCase& r = GetParam();
  TermColors c = ComputeTerminalColors(Sources(), TermColorSources(), false, false);
  TermRunState st;
  st.session_open = r.session;
  st.blink_redraw = r.blink_redraw;
  st.blink_phase = r.phase;
  // Both start at a value outside Sources(), so a call that returns true without setting them does
  // not pass as one of those colours.
  TermColor t = 0xDEAD, b = 0xDEAD;
  ASSERT_EQ(r.drawn, TermRunColors(r.attr, st, c, &t, &b)) << r.name;
  if (r.drawn) {
    EXPECT_EQ(r.text, t) << r.name;
    EXPECT_EQ(r.background, b) << r.name;
  }
}

// In the attribute, 0x4 is blink, 0x8 reverse and 0x10000 selected. Reverse is applied before
// blinking hides the text: 0xC in the hidden phase gives kFg1 twice, because kFg1 is by then the
// background. A selected blinking run keeps its text visible in the hidden phase, in the selection
// colours, and is skipped in the shown phase. The phase matters only during a blink redraw.
INSTANTIATE_TEST_SUITE_P(
    Table, RunColors,
    ::testing::Values(
        RunCase{"plain", kIdx, true, false, false, true, kFg1, kBg2},
        RunCase{"index 9 is the text colour", (9u << 8) | (15u << 12), true, false, false, true, 1, 2},
        RunCase{"index 8 is the text colour too", (8u << 8) | (8u << 12), true, false, false, true, 1, 2},
        RunCase{"reverse", kIdx | 0x8, true, false, false, true, kBg2, kFg1},
        RunCase{"selected", kIdx | 0x10000, true, false, false, true, 5, 6},
        RunCase{"reverse selected", kIdx | 0x10008, true, false, false, true, 6, 5},
        RunCase{"no session: disconnected colours", kIdx, false, false, false, true, 3, 4},
        RunCase{"blink redraw skips steady text", kIdx, true, true, false, false, 0, 0},
        RunCase{"blink, hidden phase", kIdx | 0x4, true, true, true, true, kBg2, kBg2},
        RunCase{"blink reverse, hidden phase", kIdx | 0xC, true, true, true, true, kFg1, kFg1},
        RunCase{"blink selected, hidden phase", kIdx | 0x10004, true, true, true, true, 5, 6},
        RunCase{"blink reverse selected, hidden", kIdx | 0x1000C, true, true, true, true, 6, 5},
        RunCase{"blink, shown phase", kIdx | 0x4, true, true, false, true, kFg1, kBg2},
        RunCase{"blink reverse, shown phase", kIdx | 0xC, true, true, false, true, kBg2, kFg1},
        RunCase{"blink selected, shown phase", kIdx | 0x10004, true, true, false, false, 0, 0},
        RunCase{"blink outside a redraw", kIdx | 0x4, true, false, true, true, kFg1, kBg2}),
    RowName());

// Bits 0x10 and 0x20 give the size, and each needs its drawn bit two places higher, 0x40 and 0x80.
// If one is missing the result is -1, not drawn: 0x30 with 0x40 alone lacks 0x80.
TEST(TermRunSizeTest, OnlyDrawnHalvesAreDrawnAndDoubleRunsGrow) {
  EXPECT_EQ(0, TermRunSize(0));
  EXPECT_EQ(-1, TermRunSize(0x10));
  EXPECT_EQ(1, TermRunSize(0x10 | 0x40));
  EXPECT_EQ(-1, TermRunSize(0x20 | 0x40));
  EXPECT_EQ(2, TermRunSize(0x20 | 0x80));
  EXPECT_EQ(-1, TermRunSize(0x30 | 0x40));
  EXPECT_EQ(3, TermRunSize(0x30 | 0xC0));
  // Arguments are column, row, length, size, cell width and cell height. The origin is not
  // doubled: x is 2 * 8 and y is 3 * 16, while the width is 4 * 8 * 2.
  TermRect r = TermRunRect(2, 3, 4, 3, 8, 16);
  EXPECT_EQ(16, r.x);
  EXPECT_EQ(48, r.y);
  EXPECT_EQ(64, r.width);   // twice the length in columns
  EXPECT_EQ(32, r.height);  // two rows
  TermRect n = TermRunRect(2, 3, 4, 0, 8, 16);
  EXPECT_EQ(32, n.width);
  EXPECT_EQ(16, n.height);
}

// For text the index is four times the two style bits plus the size: style 0x2 at size 1 gives 8 +
// 1 = 9. Text fonts thus fill 0 to 15.
TEST(TermRunFontTest, StyleSizeAndLineDrawingPickTheFont) {
  EXPECT_EQ(0, TermRunFontIndex(0, 0));
  EXPECT_EQ(4, TermRunFontIndex(0x1, 0));
  EXPECT_EQ(9, TermRunFontIndex(0x2, 1));
  EXPECT_EQ(15, TermRunFontIndex(0x3, 3));
  EXPECT_EQ(16, TermRunFontIndex(1u << 20, 0));
  // Line drawing fonts start at 16, and there style bit 0x2 adds 4 instead of 8: 16 + 4 + 2 = 22.
  EXPECT_EQ(22, TermRunFontIndex((1u << 20) | 0x2, 2));
  EXPECT_EQ(5, TermRunFontIndex((2u << 20) | 0x1, 1));  // other sets are text
}

// The selection colour wins even over background index 3. Without a session the index is ignored
// and the disconnected background is used; with one, an index above 7 falls back to the default
// background.
TEST(TermClearColorTest, SelectionWinsThenSessionDecides) {
  TermColors c = ComputeTerminalColors(Sources(), TermColorSources(), false, false);
  EXPECT_EQ(6u, TermClearColor(0x10000 | (3u << 12), true, c));
  EXPECT_EQ(kTermNormalColors[3], TermClearColor(3u << 12, true, c));
  EXPECT_EQ(2u, TermClearColor(9u << 12, true, c));
  EXPECT_EQ(4u, TermClearColor(3u << 12, false, c));
  EXPECT_EQ(2u, TermClearColor(0x8 | (9u << 12), true, c));  // reverse is not considered
}

// Points become pixels as 10 * 96 / 72, about 13, returned as a negative height. A nonzero third
// argument replaces the points and gives a positive height. The magnitude is at least 3 either
// way, which is why 1 point gives -3.
TEST(TermFontTest, HeightsAndBoldWeight) {
  EXPECT_EQ(-13, TermFontHeight(10, 96, 0));
  EXPECT_EQ(-3, TermFontHeight(1, 96, 0));  // 1 pt is about -1 px
  EXPECT_EQ(3, TermFontHeight(10, 96, 2));
  EXPECT_EQ(3, TermFontHeight(10, 96, 1));
  EXPECT_EQ(20, TermFontHeight(10, 96, 20));
  // The bold weight depends on the face name, and a partial match is not enough: "Courier" gets
  // 400 although "Courier New" gets 700.
  EXPECT_EQ(700, TermBoldWeight("Courier New"));
  EXPECT_EQ(700, TermBoldWeight("Lucida Sans Typewriter"));
  EXPECT_EQ(400, TermBoldWeight("Liberation Mono"));
  EXPECT_EQ(400, TermBoldWeight("Courier"));
}

// The margin of 4 is taken off both sides. The extra 7 and 15 pixels are the largest remainders
// that do not make another cell: (655 - 8) / 8 is 80, and one pixel more would give 81 columns.
TEST(TermCellsTest, ClientAreaLessMarginsByIntegerDivision) {
  int cols, rows;
  TermCellsForClient(8 * 80 + 8 + 7, 16 * 24 + 8 + 15, 4, 8, 16, &cols, &rows);
  EXPECT_EQ(80, cols);
  EXPECT_EQ(24, rows);
}

struct ScrollCase {
  TermScrollCode code;
  int top, thumb, want;
};

// Paging moves by the 24 rows and is then clamped: 480 + 24 = 504 becomes 500, and 103 - 24 = 79
// becomes 100. The thumb position is an absolute line, clamped the same way, and does not depend
// on the current top.
TEST(TermScrollTest, CommandsStayWithinTheUsedLines) {
  // first used line 100, last top 500, 24 rows.
  const ScrollCase cases[] = {
      {kTermLineUp, 300, 0, 299},     {kTermLineUp, 100, 0, 100},
      {kTermLineDown, 300, 0, 301},   {kTermLineDown, 500, 0, 500},
      {kTermPageUp, 300, 0, 276},     {kTermPageUp, 127, 0, 103},
      {kTermPageUp, 103, 0, 100},  // three lines below the first: to the first
      {kTermPageDown, 300, 0, 324},   {kTermPageDown, 480, 0, 500},
      {kTermThumb, 300, 50, 100},     {kTermThumb, 300, 900, 500},
      {kTermThumb, 300, 250, 250},    {kTermTop, 300, 0, 100},
      {kTermBottom, 300, 0, 500},
  };
  for (const ScrollCase& c : cases)
    EXPECT_EQ(c.want, TermScrollTarget(c.code, c.top, 100, 500, 24, c.thumb))
        << c.code << " " << c.top;
}

// Hours have at least two digits and grow beyond that: 363599 seconds is 100:59:59, with no carry
// into days.
TEST(TermClockTest, HoursAreNotWrapped) {
  EXPECT_EQ("00:00:00", TermClockText(0));
  EXPECT_EQ("01:01:01", TermClockText(3661));
  EXPECT_EQ("25:00:00", TermClockText(25 * 3600));
  EXPECT_EQ("100:59:59", TermClockText(100 * 3600 + 3599));
}

struct FrameCase {
  const char* name;
  long long drawn, now;
  bool defer;
  int due;  // milliseconds until the frame's end when deferred
};

// The wait is the drawn time plus 20 less now, so 105 leaves 15. With the clock set back to 50
// that sum would be 70, and it is capped at one frame.
TEST(TermFrameClockTest, OutputWithinAFrameWaitsForItsEnd) {
  // Frames of 20 ms; output drawn at once at `drawn`, more output at `now`.
  const FrameCase cases[] = {
      {"quiet frame: drawn at once", 100, 200, false, 0},
      {"a frame later exactly: drawn at once", 100, 120, false, 0},
      {"same moment: waits the whole frame", 100, 100, true, 20},
      {"within the frame: waits the rest", 100, 105, true, 15},
      {"last millisecond: waits at least one", 100, 119, true, 1},
      {"clock set back: waits no more than a frame", 100, 50, true, 20},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TermFrameClock clock(20);
    EXPECT_FALSE(clock.Defer(c.drawn)) << "a new clock draws at once";
    clock.Drawn(c.drawn);
    ASSERT_EQ(c.defer, clock.Defer(c.now));
    if (!c.defer) continue;
    EXPECT_EQ(c.due, clock.Schedule(c.now));
    EXPECT_TRUE(clock.scheduled());
    // Until the frame ends every output waits, however late.
    EXPECT_TRUE(clock.Defer(c.now + 1000));
  }
}

// InputSent lets the next output skip the wait, but not once a frame's end is scheduled, since the
// echo is then drawn with the rows already waiting.
TEST(TermFrameClockTest, TheEchoOfInputIsDrawnAtOnceUnlessAFrameIsDue) {
  // Frames of 20 ms; output drawn at once at 100, input sent at `input`
  // (after the frame's end was scheduled at 102 when `due`), the echo at
  // `echo`.
  const struct {
    const char* name;
    bool due;
    long long input, echo;
    bool defer;
  } cases[] = {
      {"echo within the frame: drawn at once", false, 105, 108, false},
      {"input at the same moment: drawn at once", false, 100, 100, false},
      {"echo after the frame: drawn at once", false, 105, 140, false},
      {"output streaming in: the echo waits for the frame's end", true, 105, 108, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TermFrameClock clock(20);
    clock.Drawn(100);
    if (c.due) clock.Schedule(102);
    clock.InputSent();
    EXPECT_EQ(c.defer, clock.Defer(c.echo));
  }
  // The echo drawn at once opens a frame of its own.
  TermFrameClock clock(20);
  clock.Drawn(100);
  clock.InputSent();
  ASSERT_FALSE(clock.Defer(108));
  // Drawing the echo uses up the exemption and restarts the frame at 108, so output at 110 waits
  // again.
  clock.Drawn(108);
  EXPECT_TRUE(clock.Defer(110));
}

TEST(TermFrameClockTest, MarkedRowsAreDrawnOnceAtTheFramesEnd) {
  TermFrameClock clock(20);
  clock.Drawn(0);
  clock.Schedule(5);
  // The bottom row is exclusive, so equal bounds mark no rows.
  clock.Mark(7, 7);  // nothing
  EXPECT_FALSE(clock.marked());
  clock.Mark(10, 12);
  clock.Mark(3, 5);
  clock.Mark(4, 11);
  int top = -1, bottom = -1;
  // Marks merge into one span from the lowest top to the highest bottom, here 3 to 12, even where
  // rows between were not marked. Taking it clears both the marks and the schedule.
  ASSERT_TRUE(clock.Take(20, &top, &bottom));
  EXPECT_EQ(3, top);
  EXPECT_EQ(12, bottom);
  EXPECT_FALSE(clock.scheduled());
  EXPECT_FALSE(clock.marked());
  // Taken rows are not drawn again; the next frame counts from the end.
  EXPECT_FALSE(clock.Take(21, &top, &bottom));
  // The take at 20 started a new frame, so 30 is still inside it and 41 is past its end.
  EXPECT_TRUE(clock.Defer(30));
  EXPECT_FALSE(clock.Defer(41));
  // Rows marked after the end wait for the next one.
  clock.Schedule(30);
  clock.Mark(0, 24);
  ASSERT_TRUE(clock.Take(45, &top, &bottom));
  EXPECT_EQ(0, top);
  EXPECT_EQ(24, bottom);
}

}  // namespace

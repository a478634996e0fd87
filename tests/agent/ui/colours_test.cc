// The colour scheme's strings, the band gradient, the rich-colour test and
// merging picture colours into a colour list.
#include "agent/ui/colours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Show(RgbColour c) {
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

TEST(ColourScheme, TextsAreReadAsThreeNumbersKeepingTheirLowBits) {
  struct Case {
    const char* text;
    RgbColour expected;
  } cases[] = {
      {"90,110,210", {90, 110, 210}},
      {"  90 ,110,210", {0, 0, 0}},  // no white space before a comma
      {"90,  110,\t210", {90, 110, 210}},
      {"\n 1,2,3 and more", {1, 2, 3}},
      {"256,257,511", {0, 1, 255}},
      {"-1,-2,+3", {255, 254, 3}},
      {"99999999999999999999999,0,0", {255, 0, 0}},  // 10^23 - 1 = -1 mod 256
      {"1,2", {0, 0, 0}},
      {"1,,3", {0, 0, 0}},
      {"a,b,c", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"1;2;3", {0, 0, 0}},
      {"12,-,3", {0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(ParseColourText(c.text)), Show(c.expected)) << '"' << c.text << '"';
}

TEST(ColourScheme, TheElevenSchemeColoursComeFromTheStringTable) {
  const RgbColour expected[] = {
      {255, 255, 255}, {90, 110, 210},  {235, 245, 255}, {215, 225, 240},
      {255, 255, 255}, {255, 255, 255}, {215, 235, 255}, {150, 170, 240},
      {210, 230, 240}, {100, 120, 190}, {180, 200, 240},
  };
  for (unsigned id = kColourBackground; id <= kColourNavPressedEnd; ++id)
    EXPECT_EQ(Show(ParseColourString(id)), Show(expected[id - 1])) << "colour " << id;
  EXPECT_EQ(Show(ParseColourString(65000)), "0,0,0") << "a missing string is black";
}

TEST(ColourScheme, RichColourMeansMoreThanEightBitsPerPixel) {
  EXPECT_FALSE(IsRichColourDepth(1));
  EXPECT_FALSE(IsRichColourDepth(8));
  EXPECT_TRUE(IsRichColourDepth(15));
  EXPECT_TRUE(IsRichColourDepth(16));
  EXPECT_TRUE(IsRichColourDepth(24));
}

// The bands must tile [0, span) exactly, in order.
void ExpectFullCover(const std::vector<GradientBand>& bands, int span) {
  int next = 0;
  for (const GradientBand& b : bands) {
    EXPECT_EQ(b.begin, next);
    EXPECT_GT(b.end, b.begin);
    next = b.end;
  }
  EXPECT_EQ(next, span);
}

TEST(GradientBands, ShortSpansDrawNothingAndEqualColoursGiveOneBand) {
  const RgbColour white(255, 255, 255), blue(90, 110, 210);
  EXPECT_TRUE(FillGradientBands(0, white, blue).empty());
  EXPECT_TRUE(FillGradientBands(1, white, blue).empty());
  EXPECT_TRUE(FillGradientBands(-5, white, blue).empty());

  std::vector<GradientBand> one = FillGradientBands(300, blue, blue);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].begin, 0);
  EXPECT_EQ(one[0].end, 300);
  EXPECT_EQ(Show(one[0].colour), Show(blue));
}

TEST(GradientBands, BandWidthFollowsTheLargestComponentDifference) {
  struct Case {
    int span;
    RgbColour from, to;
    size_t bands;
    int width;  // of every band but the last
  } cases[] = {
      // m = 165 (255 -> 90 in red): 330 / 165 = 2.
      {330, {255, 255, 255}, {90, 110, 210}, 165, 2},
      // 331 / 165 = 2 as well; the last band is cut at the span.
      {331, {255, 255, 255}, {90, 110, 210}, 166, 2},
      // span <= m: one pixel per band.
      {100, {0, 0, 0}, {200, 0, 0}, 100, 1},
      {200, {0, 0, 0}, {200, 0, 0}, 200, 1},
      // m = 20 (frame end 235 -> 215 in green and red): 174 / 20 = 8.
      {174, {255, 255, 255}, {235, 245, 255}, 22, 8},
      // span 2, m 1: width 2, one band.
      {2, {10, 10, 10}, {11, 10, 10}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("span " + std::to_string(c.span));
    std::vector<GradientBand> bands = FillGradientBands(c.span, c.from, c.to);
    ASSERT_EQ(bands.size(), c.bands);
    for (size_t n = 0; n + 1 < bands.size(); ++n) EXPECT_EQ(bands[n].end - bands[n].begin, c.width);
    ExpectFullCover(bands, c.span);
    EXPECT_EQ(Show(bands.front().colour), Show(c.from));
  }
}

TEST(GradientBands, BandColoursAreTruncatedFromTheirStart) {
  // white -> scheme border over 330: band i starts at 2i, colour
  // 255 + (90 - 255) * 2i / 330 etc., truncated.
  std::vector<GradientBand> bands = FillGradientBands(330, {255, 255, 255}, {90, 110, 210});
  ASSERT_EQ(bands.size(), 165u);
  // i = 2: red 255 - 165 * 2 / 330 = 254 exactly; green 255 - 145 * 2/330 =
  // 254.12 -> 254; blue 255 - 45 * 2 / 330 = 254.72 -> 254.
  EXPECT_EQ(Show(bands[1].colour), "254,254,254");
  // i = 164: red 255 - 82 = 173, green 255 - 72.06 = 182.93 -> 182,
  // blue 255 - 22.36 = 232.63 -> 232.
  EXPECT_EQ(Show(bands[82].colour), "173,182,232");
  // The last band (i = 328) stops short of the end colour.
  EXPECT_EQ(Show(bands.back().colour), "91,110,210");
  // Rising components truncate downwards too: 0 -> 3 over 4 pixels has
  // width 1 and colours 0, 0.75, 1.5, 2.25 -> 0, 0, 1, 2.
  std::vector<GradientBand> rising = FillGradientBands(4, {0, 0, 0}, {3, 0, 0});
  ASSERT_EQ(rising.size(), 4u);
  EXPECT_EQ(rising[1].colour.red, 0);
  EXPECT_EQ(rising[2].colour.red, 1);
  EXPECT_EQ(rising[3].colour.red, 2);
}

TEST(ColourMerge, ToleranceDecidesWhichPictureColoursAreAdded) {
  const std::vector<RgbColour> target = {{255, 255, 255}, {100, 100, 100}, {200, 0, 0}};
  const std::vector<RgbColour> picture = {
      {104, 96, 100},   // within 8 of 100,100,100
      {200, 0, 9},      // 9 from 200,0,0
      {0, 0, 0},        // black: never
      {255, 255, 255},  // already there
      {10, 200, 30},    // new
  };
  struct Case {
    int tolerance;
    std::vector<RgbColour> system;
    std::vector<std::string> added;
  } cases[] = {
      {0, {}, {"104,96,100", "200,0,9", "10,200,30"}},
      {8, {}, {"200,0,9", "10,200,30"}},
      {9, {}, {"10,200,30"}},
      // A system colour within the tolerance keeps a colour out.
      {8, {{14, 196, 30}}, {"200,0,9"}},
      {0, {{10, 200, 30}, {104, 96, 100}}, {"200,0,9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tolerance " + std::to_string(c.tolerance));
    std::vector<RgbColour> merged = target;
    EXPECT_EQ(MergeInto(&merged, picture, c.system, c.tolerance), c.added.size());
    ASSERT_EQ(merged.size(), target.size() + c.added.size());
    for (size_t n = 0; n < target.size(); ++n) EXPECT_EQ(Show(merged[n]), Show(target[n]));
    for (size_t n = 0; n < c.added.size(); ++n)
      EXPECT_EQ(Show(merged[target.size() + n]), c.added[n]);
  }
}

TEST(ColourMerge, OnlyTheNearestEntryCountsAndAddedColoursAreNotLookedUp) {
  // 50,50,50 is within 8 of 58,58,58 (squared distance 192), but its
  // nearest entry is 50,50,62 (squared 144, 12 away): it is added.
  // 52,52,58 has 50,50,62 nearest (squared 24), 4 away: not added.
  const std::vector<RgbColour> target = {{58, 58, 58}, {50, 50, 62}};
  std::vector<RgbColour> merged = target;
  EXPECT_EQ(MergeInto(&merged, {{50, 50, 50}, {52, 52, 58}}, {}, 8), 1u);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(Show(merged[2]), "50,50,50");

  // Colours added by this merge are not looked up: a repeated colour of the
  // picture is added twice, and an empty target takes every non-black one.
  std::vector<RgbColour> empty;
  EXPECT_EQ(MergeInto(&empty, {{1, 2, 3}, {1, 2, 3}, {0, 0, 0}}, {}, 8), 2u);
  EXPECT_EQ(empty.size(), 2u);
}

}  // namespace

// The colour scheme shared by the main window and its owner-drawn controls,
// and the window-free arithmetic behind their drawing: reading a scheme
// colour, the band-by-band gradient, the rich-colour test and merging
// picture colours into a colour list.  The wx drawing on top of it is in
// gradient_wx.h.
//
//   RgbColour border = ParseColourString(kColourBorder);   // 90,110,210
//   for (const GradientBand& b : FillGradientBands(height, from, to))
//     fill rows b.begin .. b.end - 1 with b.colour;
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;

  constexpr RgbColour() = default;
  constexpr RgbColour(uint8_t r, uint8_t g, uint8_t b) : red(r), green(g), blue(b) {}
  bool operator==(const RgbColour& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
  bool operator!=(const RgbColour& other) const { return !(*this == other); }
};

// The scheme's string ids and their uses.
enum SchemeColourId : unsigned {
  // Main window background; page frame fill; navigation list background;
  // Status list background and row gradient start.
  kColourBackground = 1,
  // Line along the top of the button band; page frame border; navigation
  // buttons' border and connecting line; Status list separator lines.
  kColourBorder = 2,
  // Page frame gradient end; Status list row gradient end.
  kColourFrameEnd = 3,
  // Button band gradient, left to right.
  kColourBandStart = 4,
  kColourBandEnd = 5,
  // Navigation button, normal.
  kColourNavNormalStart = 6,
  kColourNavNormalEnd = 7,
  // Navigation button, selected (the hover ring runs from end to start).
  kColourNavSelectedStart = 8,
  kColourNavSelectedEnd = 9,
  // Navigation button, selected while pressed; the end colour is also the
  // hover fill of the low-colour drawing.
  kColourNavPressedStart = 10,
  kColourNavPressedEnd = 11,
};

// Reads "red, green, blue" as scanf's "%d, %d, %d" does (white space before
// each number and after each comma, none allowed before a comma; anything
// after the third number is ignored) and keeps the low 8 bits of each
// number.  Black when fewer than three numbers can be read.
RgbColour ParseColourText(const std::string& text);
// The scheme colour of string `id` (ParseColourText on the agent's string
// table); black when the string is missing.
RgbColour ParseColourString(unsigned id);

// Whether a display of `bits_per_pixel` can show the scheme and its
// gradients: more than 8 bits per pixel (wx always has a gradient fill, so
// the higher threshold for displays without one never applies).
bool IsRichColourDepth(int bits_per_pixel);

// One solid band of a gradient: offsets [begin, end) along the span.
struct GradientBand {
  int begin = 0;
  int end = 0;
  RgbColour colour;
};

// The bands that draw a gradient from `from` to `to` over `span` pixels:
// none when span < 2; otherwise bands of width span / m (m the largest
// component difference of the two colours; the whole span when m is 0; 1
// when span <= m), the last one cut at the span, each in the colour
// from + (to - from) * i / span at its start i, truncated.  The bands cover
// the span without gaps or overlaps.
std::vector<GradientBand> FillGradientBands(int span, RgbColour from, RgbColour to);

// True when each component of a and b differs by at most `tolerance`.
bool ColoursWithin(RgbColour a, RgbColour b, int tolerance);

// Merges the colours of a picture into `target`: each colour of `source`,
// in order, is appended unless it is within `tolerance` of the entry of the
// original target nearest to it, is black, or is within `tolerance` of an
// entry of `system` (the display's fixed colours; empty on displays without
// a palette).  The appended colours follow the old entries in source order.
// Returns how many were appended.
size_t MergeInto(std::vector<RgbColour>* target, const std::vector<RgbColour>& source,
                 const std::vector<RgbColour>& system, int tolerance);

// The colour scheme's strings and the window-free gradient and palette
// arithmetic (see colours.h).
#include "agent/ui/colours.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "agent/res/agentstrings.h"

namespace {

// Reads colours from text of three numbers with commas, splits a gradient into bands and merges
// colour lists. Two measures of distance are in use: Nearest picks an entry by squared RGB
// distance, while the band width and the tolerance tests take the largest difference in one
// component.
void SkipSpace(const std::string& text, size_t* pos) {
  while (*pos < text.size() && std::isspace(static_cast<unsigned char>(text[*pos]))) ++*pos;
}

// One "%d": optional white space and sign, then at least one digit.  Keeps
// only the low 8 bits, so that no length of digits can overflow.
bool ReadNumber(const std::string& text, size_t* pos, uint8_t* low_bits) {
  SkipSpace(text, pos);
  bool negative = false;
  if (*pos < text.size() && (text[*pos] == '+' || text[*pos] == '-')) {
    negative = text[*pos] == '-';
    ++*pos;
  }
  // Masking at each digit gives the number modulo 256: 300 goes 3, 30, 44. A minus sign then takes
  // the complement, so -1 becomes 255.
  unsigned value = 0;
  size_t digits = 0;
  while (*pos < text.size() && std::isdigit(static_cast<unsigned char>(text[*pos]))) {
    value = (value * 10 + static_cast<unsigned>(text[*pos] - '0')) & 0xFF;
    ++*pos;
    ++digits;
  }
  if (digits == 0) return false;
  *low_bits = static_cast<uint8_t>(negative ? (0x100 - value) & 0xFF : value);
  return true;
}

int ComponentDistance(RgbColour a, RgbColour b) {
  return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green),
                   std::abs(a.blue - b.blue)});
}

// The target entry nearest to `colour` by the squared distance in RGB
// space, as the display's palette lookup chooses it.
const RgbColour* Nearest(const std::vector<RgbColour>& target, size_t count, RgbColour colour) {
  // Stays null when count is 0; on equal distances the earlier entry wins.
  const RgbColour* best = nullptr;
  long best_distance = std::numeric_limits<long>::max();
  for (size_t n = 0; n < count; ++n) {
    const RgbColour& c = target[n];
    long dr = c.red - colour.red, dg = c.green - colour.green, db = c.blue - colour.blue;
    long distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best_distance = distance;
      best = &c;
    }
  }
  return best;
}

}  // namespace

// White space is accepted before a number but not before a comma: "1, 2, 3" is read, while "1
// ,2,3" gives the default colour, as a missing number does. Text after the third number is
// ignored.
RgbColour ParseColourText(const std::string& text) {
  uint8_t c[3];
  size_t pos = 0;
  for (int n = 0; n < 3; ++n) {
    if (n > 0) {
      if (pos >= text.size() || text[pos] != ',') return RgbColour();
      ++pos;
    }
    if (!ReadNumber(text, &pos, &c[n])) return RgbColour();
  }
  return RgbColour(c[0], c[1], c[2]);
}

RgbColour ParseColourString(unsigned id) { return ParseColourText(LoadAgentString(id)); }

bool IsRichColourDepth(int bits_per_pixel) { return bits_per_pixel > 8; }

std::vector<GradientBand> FillGradientBands(int span, RgbColour from, RgbColour to) {
  std::vector<GradientBand> bands;
  if (span < 2) return bands;
  const int m = ComponentDistance(from, to);
  // Bands widen as the colours get closer: a span of 100 with a largest difference of 40 gives
  // bands 2 wide, and equal colours give one band of 100. A span no larger than the difference
  // gets bands of 1.
  int width = 1;
  if (span > m) width = m > 0 ? span / m : span;
  const double s = span;
  auto step = [&](uint8_t a, uint8_t b, int i) {
    return static_cast<uint8_t>(a + (static_cast<double>(b) - a) * i / s);
  };
  for (int i = 0; i < span; i += width) {
    GradientBand band;
    band.begin = i;
    // The last band is cut at span. Each band takes the colour of its first position.
    band.end = std::min(i + width, span);
    band.colour = RgbColour(step(from.red, to.red, i), step(from.green, to.green, i),
                            step(from.blue, to.blue, i));
    bands.push_back(band);
  }
  return bands;
}

bool ColoursWithin(RgbColour a, RgbColour b, int tolerance) {
  return ComponentDistance(a, b) <= tolerance;
}

size_t MergeInto(std::vector<RgbColour>* target, const std::vector<RgbColour>& source,
                 const std::vector<RgbColour>& system, int tolerance) {
  // Source colours are compared only with the entries present at the start, so two close colours
  // from source can both be added.
  const size_t old_count = target->size();
  std::vector<RgbColour> added;
  for (const RgbColour& colour : source) {
    // Only the nearest entry is tested: with tolerance 10, an entry off by (11, 0, 0) is nearer
    // than one off by (10, 10, 10), 121 against 300, so the colour is not skipped here.
    const RgbColour* nearest = Nearest(*target, old_count, colour);
    if (nearest && ColoursWithin(*nearest, colour, tolerance)) continue;
    if (colour == RgbColour()) continue;
    bool in_system = std::any_of(system.begin(), system.end(), [&](const RgbColour& s) {
      return ColoursWithin(s, colour, tolerance);
    });
    if (in_system) continue;
    added.push_back(colour);
  }
  target->insert(target->end(), added.begin(), added.end());
  return added.size();
}

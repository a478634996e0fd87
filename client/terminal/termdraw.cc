// Drawing rules of the terminal view: colours, run sizes and fonts, scroll
// arithmetic.
#include "client/terminal/termdraw.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "qsh32/term/term.h"

// Turns settings, cell attributes and window sizes into colours, rectangles, fonts and scroll
// positions, and paces drawing. ComputeTerminalColors builds one table from the source colours;
// TermRunColors and TermClearColor look a run up in it by the colour index in its attribute. The
// class from TermRunSize is the size that TermRunFontIndex and TermRunRect take, so a -1 must be
// dropped before either is called. TermFrameClock alone keeps state: Mark gathers rows, Schedule
// gives the wait, and Take hands the rows over and starts the next frame.
const TermColor kTermBrightColors[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                        0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
const TermColor kTermNormalColors[8] = {0x000000, 0x000080, 0x008000, 0x008080,
                                        0x800000, 0x800080, 0x808000, 0xC0C0C0};

TermColors ComputeTerminalColors(const TermColorSources& settings, const TermColorSources& system,
                                 bool reverse_video, bool windows_colors) {
  TermColors c;
  const TermColorSources& s = windows_colors ? system : settings;
  if (!reverse_video) {
    c.text = s.text;
    c.background = s.background;
    c.disconnected_text = s.disconnected_text;
    c.disconnected_background = s.disconnected_background;
    c.selection_text = s.selection_text;
    c.selection_background = s.selection_background;
  } else {
    c.background = s.text;
    c.text = s.background;
    c.disconnected_background = s.disconnected_text;
    c.disconnected_text = s.disconnected_background;
    c.selection_background = s.selection_text;
    c.selection_text = s.selection_background;
  }
  // Slot 8 is the default colour; TermRunColors falls back to the same colour for an index above
  // 8.
  c.fg[8] = c.text;
  c.bg[8] = c.background;
  for (int i = 0; i < 8; i++) {
    // Reverse video mirrors the palette as well: index 1 takes entry 6, so bright 0x0000FF becomes
    // 0xFFFF00.
    int k = reverse_video ? 7 - i : i;
    c.fg[i] = kTermBrightColors[k];
    c.bg[i] = kTermNormalColors[k];
  }
  // Taken from s, so reverse video does not swap these two; the disconnected brushes come from c
  // and do follow the swap.
  c.text_brush = s.text;
  c.background_brush = s.background;
  c.disconnected_text_brush = c.disconnected_text;
  c.disconnected_background_brush = c.disconnected_background;
  return c;
}

TermColorSources ColorSourcesFromConfig(const CConfig& config) {
  auto color = [&config](int id) {
    int r = 0, g = 0, b = 0;
    config.GetColor(id, &r, &g, &b);
    return TermRgb(r, g, b);
  };
  TermColorSources s;
  s.text = color(setting::kTextColor);
  s.background = color(setting::kBackgroundColor);
  s.disconnected_text = color(setting::kDisconnectedColor);
  s.disconnected_background = color(setting::kDisconnectedBacgroundColor);
  s.selection_text = color(setting::kSelectionTextColor);
  s.selection_background = color(setting::kSelectionBackgroundColor);
  return s;
}

int TermRunSize(unsigned int attr) {
  bool dw = attr & TERM_ATTR_DOUBLE_WIDTH, dh = attr & TERM_ATTR_DOUBLE_HEIGHT;
  bool w_half = attr & TERM_ATTR_DRAWN_WIDTH_HALF, h_half = attr & TERM_ATTR_DRAWN_HEIGHT_HALF;
  // A run doubled both ways needs both half flags; with just one of them it is -1.
  if (dw && dh) return (w_half && h_half) ? 3 : -1;
  if (dw) return w_half ? 1 : -1;
  if (dh) return h_half ? 2 : -1;
  return 0;
}

int TermRunFontIndex(unsigned int attr, int size) {
  if (TERM_ATTR_CHARSET(attr) == TERM_CHARSET_LINE_DRAWING)
    return ((attr & TERM_ATTR_UNDERLINE) ? 20 : 16) + size;
  // The masked bits serve directly as the style number, so the index stays within 0-15 only while
  // bold and underline are the two lowest attribute bits. Style 3 with size 2 gives 14.
  return 4 * static_cast<int>(attr & (TERM_ATTR_BOLD | TERM_ATTR_UNDERLINE)) + size;
}

bool TermRunColors(unsigned int attr, const TermRunState& state, const TermColors& colors,
                   TermColor* text, TermColor* background) {
  TermColor fg, bg;
  if (state.session_open) {
    unsigned fi = TERM_ATTR_FG(attr), bi = TERM_ATTR_BG(attr);
    fg = fi <= 8 ? colors.fg[fi] : colors.text;
    bg = bi <= 8 ? colors.bg[bi] : colors.background;
  } else {
    fg = colors.disconnected_text;
    bg = colors.disconnected_background;
  }
  bool P = state.blink_phase, K = attr & TERM_ATTR_BLINK, R = attr & TERM_ATTR_REVERSE,
       S = attr & TERM_ATTR_SELECTED;
  // A blink redraw touches blinking runs alone. In the invisible phase an unselected run gets its
  // text in the colour of its own background, which is fg when reversed; a selected run stays
  // readable.
  if (state.blink_redraw) {
    if (!K) return false;
    if (P) {
      if (!R && !S) { *text = bg; *background = bg; }
      else if (R && !S) { *text = fg; *background = fg; }
      else if (R && S) { *text = colors.selection_background; *background = colors.selection_text; }
      else { *text = colors.selection_text; *background = colors.selection_background; }
      return true;
    }
    // Selection colours are the same in both phases, so there is nothing to restore here.
    if (S) return false;
    if (R) { *text = bg; *background = fg; }
    else { *text = fg; *background = bg; }
    return true;
  }
  if (R && !S) { *text = bg; *background = fg; }
  else if (R && S) { *text = colors.selection_background; *background = colors.selection_text; }
  else if (S) { *text = colors.selection_text; *background = colors.selection_background; }
  else { *text = fg; *background = bg; }
  return true;
}

TermColor TermClearColor(unsigned int attr, bool session_open, const TermColors& colors) {
  // Selection is tested first, so it shows in a disconnected view too.
  if (attr & TERM_ATTR_SELECTED) return colors.selection_background;
  if (!session_open) return colors.disconnected_background;
  unsigned bi = TERM_ATTR_BG(attr);
  return bi <= 8 ? colors.bg[bi] : colors.background;
}

// Only the extent doubles, not the origin: col 3, len 2, size 3 with 8 x 16 cells gives x 24,
// width 32, height 32.
TermRect TermRunRect(int col, int row, int len, int size, int cell_w, int cell_h) {
  int wide = (size == 1 || size == 3) ? 2 : 1;
  int tall = (size == 2 || size == 3) ? 2 : 1;
  return TermRect{col * cell_w, row * cell_h, wide * len * cell_w, tall * cell_h};
}

int TermFontHeight(int points, int dpi, int explicit_height) {
  // Adding 36 rounds to the nearest pixel: 12 points at 96 dpi is (1152 + 36) / 72 = 16, returned
  // as -16. The product is taken in long long so that it cannot overflow int.
  int h = explicit_height != 0 ? explicit_height
                               : -static_cast<int>((static_cast<long long>(points) * dpi + 36) / 72);
  // The sign is kept, and a height of 0 passes through unchanged.
  if (h == -1 || h == -2) h = -3;
  if (h == 1 || h == 2) h = 3;
  return h;
}

int TermBoldWeight(const std::string& face) {
  if (face.compare(0, 11, "Courier New") == 0 || face.compare(0, 11, "Lucida Sans") == 0) return 700;
  return 400;
}

void TermCellsForClient(int client_w, int client_h, int margin, int cell_w, int cell_h,
                        int* cols, int* rows) {
  *cols = cell_w > 0 ? (client_w - 2 * margin) / cell_w : 0;
  *rows = cell_h > 0 ? (client_h - 2 * margin) / cell_h : 0;
}

void TermFixedSize(int setting_cols, int setting_rows, int* cols, int* rows) {
  *cols = std::min(500, std::max(2, setting_cols));
  *rows = std::min(500, std::max(1, setting_rows));
}

// Expects first <= last. Paging stops at the ends: with first 0 and 24 rows, page up from 30 gives
// 6, and from 20 gives 0.
int TermScrollTarget(TermScrollCode code, int top, int first, int last, int rows, int thumb) {
  switch (code) {
    case kTermLineUp: return top > first ? top - 1 : top;
    case kTermLineDown: return top < last ? top + 1 : top;
    case kTermPageUp: return top > first + rows ? top - rows : first;
    case kTermPageDown: return top + rows < last ? top + rows : last;
    case kTermThumb: return thumb < first ? first : (thumb > last ? last : thumb);
    case kTermTop: return first;
    case kTermBottom: return last;
  }
  return top;
}

// A negative time shows as zero; 90061 seconds gives "25:01:01".
std::string TermClockText(long elapsed) {
  if (elapsed < 0) elapsed = 0;
  char text[48];
  snprintf(text, sizeof text, "%02ld:%02ld:%02ld", elapsed / 3600, (elapsed / 60) % 60, elapsed % 60);
  return text;
}

int TermFrameClock::Schedule(long long now_ms) {
  scheduled_ = true;
  long long due = drawn_ms_ + frame_ms_ - now_ms;
  // With 16 ms frames, a draw at 1000 and output at 1010 leave 6 ms. An overdue frame still waits
  // 1 ms, and a clock that steps back cannot stretch the wait beyond one frame.
  return static_cast<int>(std::max(1LL, std::min<long long>(due, frame_ms_)));
}

// Keeps one span, so marking 2-4 and then 10-12 draws 2-12; an empty range must not widen it.
void TermFrameClock::Mark(int top, int bottom) {
  if (top >= bottom) return;
  if (!marked()) {
    top_ = top;
    bottom_ = bottom;
    return;
  }
  top_ = std::min(top_, top);
  bottom_ = std::max(bottom_, bottom);
}

bool TermFrameClock::Take(long long now_ms, int* top, int* bottom) {
  bool any = marked();
  *top = top_;
  *bottom = bottom_;
  top_ = bottom_ = 0;
  scheduled_ = false;
  // Set even when no rows were marked, so output right after an empty frame still waits.
  drawn_ms_ = now_ms;
  return any;
}

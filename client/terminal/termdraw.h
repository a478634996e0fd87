// The terminal view's drawing rules without a window: colour tables and
// palettes, the colours and size of a run of cells, the font of a run, the
// font height, scroll-bar arithmetic and window-to-cell sizes.
#pragma once

#include <stdint.h>

#include <string>

class CConfig;

// Colours are 0x00BBGGRR values.
typedef uint32_t TermColor;

inline TermColor TermRgb(int r, int g, int b) {
  return static_cast<TermColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline int TermRed(TermColor c) { return c & 0xFF; }
inline int TermGreen(TermColor c) { return (c >> 8) & 0xFF; }
inline int TermBlue(TermColor c) { return (c >> 16) & 0xFF; }

extern const TermColor kTermBrightColors[8];
extern const TermColor kTermNormalColors[8];

// The six colours as the settings (or the system) give them, in setting
// order: text, background, disconnected text, disconnected background,
// selection text, selection background.
struct TermColorSources {
  TermColor text, background, disconnected_text, disconnected_background, selection_text,
      selection_background;
};

struct TermColors {
  TermColor text = 0, background = 0;
  TermColor disconnected_text = 0, disconnected_background = 0;
  TermColor selection_text = 0, selection_background = 0;
  TermColor fg[9] = {}, bg[9] = {};
  // The brushes: from the colours TextColor and BackgroundColor gave
  // (whichever slot they went to) and the two disconnected colours.
  TermColor text_brush = 0, background_brush = 0;
  TermColor disconnected_text_brush = 0, disconnected_background_brush = 0;
};

// Palettes, colours and brushes.  `settings` are the colour settings;
// `system` (used when windows_colors) the system's window text, window,
// grey text, window, highlight text and highlight colours.
TermColors ComputeTerminalColors(const TermColorSources& settings, const TermColorSources& system,
                                 bool reverse_video, bool windows_colors);
// The six colour settings of a store.
TermColorSources ColorSourcesFromConfig(const CConfig& config);

// Size class of a run: 0 normal, 1 double width, 2 double height, 3 both;
// -1 when the run carries no drawn half and is not drawn.
int TermRunSize(unsigned int attr);
// Font-table index: 0-15 text fonts (4 x style + size), 16-19 line drawing,
// 20-23 underlined line drawing.
int TermRunFontIndex(unsigned int attr, int size);

struct TermRunState {
  bool session_open = false;
  bool blink_redraw = false;  // the blink timer is redrawing
  bool blink_phase = false;   // blinking text is invisible in this phase
};

// Text and background colour of a run; false when the run is not drawn.
bool TermRunColors(unsigned int attr, const TermRunState& state, const TermColors& colors,
                   TermColor* text, TermColor* background);
// The fill colour of a cleared area.
TermColor TermClearColor(unsigned int attr, bool session_open, const TermColors& colors);

// Pixel rectangle of a run of `len` cells at (col, row) (without margin).
struct TermRect {
  int x, y, width, height;
};
TermRect TermRunRect(int col, int row, int len, int size, int cell_w, int cell_h);

// Logical font height: -points scaled to dpi, or the explicit cell height;
// heights of magnitude 1 or 2 become 3.
int TermFontHeight(int points, int dpi, int explicit_height);
// Bold weight: 700 for faces beginning with "Courier New" or "Lucida Sans",
// otherwise 400.
int TermBoldWeight(const std::string& face);

// Cells that fit a client area (integer division, margin on every side).
void TermCellsForClient(int client_w, int client_h, int margin, int cell_w, int cell_h,
                        int* cols, int* rows);
// The fixed terminal size of the settings as the engine gets it: 2 to 500
// columns (one column has no room for a double-width cell) and 1 to 500
// rows.
void TermFixedSize(int setting_cols, int setting_rows, int* cols, int* rows);

// Scroll-bar commands.
enum TermScrollCode {
  kTermLineUp,
  kTermLineDown,
  kTermPageUp,
  kTermPageDown,
  kTermThumb,
  kTermTop,
  kTermBottom
};
// The new top line for a scroll command: first = first used line, last =
// total - rows.
int TermScrollTarget(TermScrollCode code, int top, int first, int last, int rows, int thumb);

// "%02d:%02d:%02d" of elapsed seconds, hours not wrapped.
std::string TermClockText(long elapsed_seconds);

// Host output drawn at most once a frame.  Output after a quiet frame is
// drawn at once (an echo shows without delay); output that follows within
// the frame only marks the rows it changed, and the marked rows are drawn
// together when the frame ends, so a flood costs one screen of drawing a
// frame whatever the number of chunks and lines.  Input sent to the host
// counts as a quiet frame: its echo is drawn at once, unless a frame's end
// is already due (output is streaming in).
class TermFrameClock {
 public:
  explicit TermFrameClock(int frame_ms) : frame_ms_(frame_ms) {}

  // Whether output arriving at now_ms waits for the frame's end.
  bool Defer(long long now_ms) const {
    return scheduled_ || now_ms - drawn_ms_ < frame_ms_;
  }
  // A frame end is due (the view's timer runs); milliseconds until then.
  int Schedule(long long now_ms);
  bool scheduled() const { return scheduled_; }
  int frame_ms() const { return frame_ms_; }
  // Rows [top, bottom) changed and are not yet drawn.
  void Mark(int top, int bottom);
  bool marked() const { return top_ < bottom_; }
  // The frame ends at now_ms: the rows to draw (false: none); the clock
  // then counts the next frame from now_ms.
  bool Take(long long now_ms, int* top, int* bottom);
  // Output drawn at once at now_ms.
  void Drawn(long long now_ms) { drawn_ms_ = now_ms; }
  // Input went to the host: the answer to it is drawn at once.
  void InputSent() {
    if (!scheduled_) drawn_ms_ = kLongAgo;
  }

 private:
  static constexpr long long kLongAgo = -(1LL << 40);
  int frame_ms_;
  long long drawn_ms_ = kLongAgo;
  bool scheduled_ = false;
  int top_ = 0, bottom_ = 0;
};

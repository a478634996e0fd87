// The terminal view's selection: clicks counted into a unit (character,
// word, line, wrapped line), the anchor and the two ends the engine is
// told, and the drag under way.
// Cells are (column, buffer line); the engine keeps the selected text.  No
// window here: the view turns mouse events into these calls.
//
//   TermSelection selection;
//   selection.Press(engine, now_ms, col, line);   // a click, or the next of a double click
//   selection.Extend(engine, col, line);          // the mouse moved with the button held
//   if (selection.HasText(engine)) ... copy ...
#pragma once

#include "qsh32/term/term.h"

class TermSelection {
 public:
  // Clicks closer together than this count as one double (triple ...) click.
  static constexpr long long kMultiClickMs = 500;

  // A press on a cell at now_ms.  The first click sets the anchor there
  // (an empty selection); each further click within kMultiClickMs widens
  // the unit and selects it around the anchor.
  void Press(SshTerm engine, long long now_ms, int col, int line);
  // The mouse reached a cell with the button held: the selection runs from
  // the anchor to it, both ends widened to the unit.
  void Extend(SshTerm engine, int col, int line);
  int click_count() const { return click_count_; }
  // The unit of the clicks so far (a TERM_SELECT_ mode).
  int Mode() const;

  // Whether the engine holds a selection worth copying: an empty one, a
  // lone line end or a lone blank is cleared and counts as none.
  static bool HasText(SshTerm engine);
  // Where the selection starts, lines counted from the first used line;
  // -1 and -1 when there is none.
  static void StartOf(SshTerm engine, int lines_in_use, int* col, int* line);
  // Whole-buffer, screen and empty selections.
  static void SelectAll(SshTerm engine, int lines_in_use, int columns);
  static void SelectScreen(SshTerm engine, int top_line, int columns, int rows);
  static void SelectNone(SshTerm engine);

  // The drag: from the press that starts it to the release, with the last
  // mouse position (cell-area pixels) for the autoscroll.
  void BeginDrag() { dragging_ = true; }
  void EndDrag() { dragging_ = false; }
  bool IsDragging() const { return dragging_; }
  void TrackMouse(int x, int y) {
    mouse_x_ = x;
    mouse_y_ = y;
  }
  int mouse_x() const { return mouse_x_; }
  int mouse_y() const { return mouse_y_; }

  // The click that gave the window the focus selects nothing; the mouse
  // moving ends that.
  void SetFocusClick(bool on) { focus_click_ = on; }
  bool IsFocusClick() const { return focus_click_; }
  // A right press that was the third button: its release is swallowed.
  void SetSwallowRightUp(bool on) { swallow_right_up_ = on; }
  bool IsSwallowingRightUp() const { return swallow_right_up_; }

 private:
  bool extend_forward_ = true;
  bool anchor_pending_ = false;
  int anchor_col_ = 0, anchor_line_ = 0;
  int start_col_ = 0, start_line_ = 0, end_col_ = 0, end_line_ = 0;
  long long last_click_ms_ = 0;
  int click_count_ = 0;
  int mouse_x_ = 0, mouse_y_ = 0;
  bool dragging_ = false;
  bool focus_click_ = false;
  bool swallow_right_up_ = false;
};

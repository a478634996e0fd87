// The terminal view's selection: clicks, anchor and ends.
#include "client/terminal/termselection.h"

#include <algorithm>

#include "qsh32/core/sshmalloc.h"

// Turns presses and drags into a region that the engine marks as selected. Press counts clicks and
// sets the anchor; Extend takes the unit from Mode, asks the engine for the unit's borders at the
// anchor and at the mouse, and sends the four resulting coordinates. The static calls work on the
// engine's selection alone and leave the click state untouched.
int TermSelection::Mode() const {
  static const int kModes[4] = {TERM_SELECT_CHAR, TERM_SELECT_WORD, TERM_SELECT_LINE,
                                TERM_SELECT_WRAPPED_LINE};
  // The fifth quick click starts over: (5 - 1) % 4 is 0, a character.
  return kModes[(std::max(1, click_count_) - 1) % 4];
}

void TermSelection::Press(SshTerm engine, long long now_ms, int col, int line) {
  click_count_ = now_ms - last_click_ms_ < kMultiClickMs ? click_count_ + 1 : 1;
  last_click_ms_ = now_ms;
  if (click_count_ == 1) {
    anchor_col_ = start_col_ = end_col_ = col;
    anchor_line_ = start_line_ = end_line_ = line;
    extend_forward_ = true;
    anchor_pending_ = true;
    term_receive_selection_region(engine, start_col_, start_line_, end_col_, end_line_);
    return;
  }
  Extend(engine, col, line);
}

void TermSelection::Extend(SshTerm engine, int col, int line) {
  int mode = Mode();
  if (anchor_pending_) {
    start_col_ = end_col_ = anchor_col_;
    start_line_ = end_line_ = anchor_line_;
    anchor_pending_ = false;
  }
  // The unit at the anchor stays selected in both directions: with the mouse before the anchor,
  // the anchor's unit gives the end and the mouse's unit the start, otherwise the other way round.
  bool before = line < anchor_line_ || (line == anchor_line_ && col < anchor_col_);
  if (before) {
    extend_forward_ = false;
    term_find_select_region(engine, anchor_col_, anchor_line_, mode, 0, &end_col_, &end_line_);
    term_find_select_region(engine, col, line, mode, 1, &start_col_, &start_line_);
  } else {
    extend_forward_ = true;
    term_find_select_region(engine, anchor_col_, anchor_line_, mode, 1, &start_col_,
                            &start_line_);
    term_find_select_region(engine, col, line, mode, 0, &end_col_, &end_line_);
  }
  term_receive_selection_region(engine, start_col_, start_line_, end_col_, end_line_);
}

bool TermSelection::HasText(SshTerm engine) {
  if (!engine || !term_query_selection(engine)) return false;
  char* text = nullptr;
  size_t len = 0;
  term_read_selection(engine, &text, &len, "\n");
  bool trivial = !text || len == 0 || (len == 1 && (text[0] == '\n' || text[0] == ' '));
  ssh_xfree(text);
  if (trivial) {
    SelectNone(engine);
    return false;
  }
  return true;
}

void TermSelection::StartOf(SshTerm engine, int lines_in_use, int* col, int* line) {
  *col = *line = -1;
  if (!engine) return;
  char* text = nullptr;
  size_t len = 0;
  bool none = !term_read_selection(engine, &text, &len, "\n") || !text || len == 0 ||
              (len == 1 && text[0] == '\n');
  // Freed before the test, since text may be set even when the selection counts as none.
  ssh_xfree(text);
  if (none) return;
  int start_col, start_line, end_col, end_line;
  if (!term_read_selection_coordinates(engine, &start_col, &start_line, &end_col, &end_line))
    return;
  int total = term_get_scrollback_lines(engine);
  if (lines_in_use < total) start_line -= total - lines_in_use;
  *col = start_col;
  *line = start_line;
}

void TermSelection::SelectAll(SshTerm engine, int lines_in_use, int columns) {
  int total = term_get_scrollback_lines(engine);
  term_receive_selection_region(engine, 0, total - lines_in_use, columns, total - 1);
}

void TermSelection::SelectScreen(SshTerm engine, int top_line, int columns, int rows) {
  term_receive_selection_region(engine, 0, top_line, columns, top_line + rows - 1);
}

void TermSelection::SelectNone(SshTerm engine) {
  // An empty region at the origin is what clears the selection.
  if (engine) term_receive_selection_region(engine, 0, 0, 0, 0);
}

// The terminal engine: libvterm's parser and state layer over our own cell
// buffer, with the drawing, keyboard, selection, printer and log services
// of term.h.  This file holds the entry points, re-entrancy, drawing, size,
// selection, settings, logs and text; the pre-filter's sink, libvterm's
// callbacks and the keys have files of their own (termengine_internal.h).
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fdio.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/term/termengine_internal.h"

using term::Action;
using term::Clamp;
using term::IsBlankCell;
using term::kColourFlip;
using term::kMaxSize;

namespace {

// A terminal created with 24 rows thus starts with 1024 buffer lines, since totals in this engine
// include the screen itself.
const int kDefaultScrollback = 1000;
// Counts scrollback only: DoSetTotal adds the screen rows, so with 24 rows the total is held
// between 24 and 30024.
const int kMaxScrollback = 30000;

// The return value says whether the text was a boolean at all; *out is written only then. Words
// match in any case, so "TRUE" and "on" both give true, while "yes", an empty string or null is
// refused.
bool ParseBool(const char* value, bool* out) {
  if (!value) return false;
  if (!strcasecmp(value, "true") || !strcasecmp(value, "on") || !strcmp(value, "1")) {
    *out = true;
    return true;
  }
  if (!strcasecmp(value, "false") || !strcasecmp(value, "off") || !strcmp(value, "0")) {
    *out = false;
    return true;
  }
  return false;
}

}  // namespace

// After term_destroy the logs are closed already; CloseLogs leaves both descriptors at -1, so
// running it again here closes nothing twice.
SshTermRec::~SshTermRec() {
  CloseLogs();
  if (vt) vterm_free(vt);
}

// ======================================================================
// Re-entrancy: every entry point counts itself; work that would change
// the buffer under a running call waits in the queue.

void SshTermRec::Leave() {
  // The operation is moved out and popped before it runs, because its callbacks may queue more.
  // The loop goes on until those have run too, in the order they came, and stops as soon as a
  // callback destroys the terminal.
  while (!dead && !queue.empty()) {
    Op op = std::move(queue.front());
    queue.pop_front();
    // Counts the queued operation as a running call, so entry points used from its callbacks find
    // the engine busy and queue their work. The null exit hook keeps this inner count from
    // starting Leave again.
    SshReentry<SshTermRec, nullptr> running(this);
    RunOp(op);
  }
  // Carries out the deletion that term_destroy put off while calls were still running. The object
  // is gone after this line, so nothing may touch a member later.
  if (dead) delete this;
}

// The meaning of a and b depends on the kind: columns and rows for kResize, the total line count
// for kScrollback. Echoed bytes take the same path as host bytes but stay out of the raw log.
void SshTermRec::RunOp(const Op& op) {
  switch (op.kind) {
    case Op::kOutput:
      ProcessOutput(reinterpret_cast<const uint8_t*>(op.bytes.data()), op.bytes.size(), true);
      break;
    case Op::kEcho:
      ProcessOutput(reinterpret_cast<const uint8_t*>(op.bytes.data()), op.bytes.size(), false);
      break;
    case Op::kResize:
      DoResize(op.a, op.b);
      break;
    case Op::kScrollback:
      DoSetTotal(op.a);
      break;
    case Op::kClearScrollback:
      DoClearScrollback();
      break;
  }
}

void SshTermRec::Queue(Op::Kind kind, std::string bytes, int a, int b) {
  Op op;
  op.kind = kind;
  op.bytes = std::move(bytes);
  op.a = a;
  op.b = b;
  queue.push_back(std::move(op));
}

// Bytes for libvterm from the engine itself (settings that libvterm
// keeps); they go in between sequences of the host's output.
void SshTermRec::Inject(const char* bytes) {
  // Appending keeps several waiting settings in the order they were made. If they cannot go in
  // now, they stay here until ProcessOutput tries again after the next output.
  inject += bytes;
  TryInject();
}

void SshTermRec::TryInject() {
  // The bytes have to wait while libvterm is running, as it must not be entered twice, and while
  // the pre-filter is inside a sequence, which they would cut in two.
  if (inject.empty() || in_vterm || !pre.AtGround()) return;
  std::string bytes;
  // Emptying the member before parsing lets a callback inject more bytes without changing the
  // string being read, and keeps these bytes from being sent twice.
  bytes.swap(inject);
  Parse(bytes.data(), bytes.size());
}

// ======================================================================
// Host output.

void SshTermRec::ProcessOutput(const uint8_t* bytes, size_t len, bool from_host) {
  // The raw log gets the bytes exactly as received, before the pre-filter sees them. If a write
  // fails, the log is closed and given up, and the terminal carries on with the output.
  if (from_host && raw_fd >= 0 && len > 0 &&
      !platform::WriteAll(raw_fd, reinterpret_cast<const char*>(bytes), len)) {
    close(raw_fd);
    raw_fd = -1;
  }
  pre.Feed(bytes, len);
  // Set for Flush, which may bring a scrolled-back view down to the screen, but only when there
  // was new output.
  output_since_flush = true;
  // The output just fed may have finished the sequence that was holding back injected settings.
  TryInject();
  Flush();
}

// ======================================================================
// Drawing.

// The cursor is about to be drawn over: the view forgets it and we redraw
// its cell.
void SshTermRec::BeginChange() {
  if (!cursor_shown) return;
  cursor_shown = false;
  int off = buf.screen_top() - vis_top;
  CursorCb(shown_col, shown_row, 1, TERM_CURSOR_FLAG_CELL_CHANGES);
  int srow = shown_row - off;
  if (srow >= 0 && srow < rows()) MarkDirty(srow, shown_col, shown_col + 1);
}

// Takes a screen row, not a view row, and ignores rows off the screen. The line's flags go along
// because a cell's place in the view depends on the line being double-width or not.
void SshTermRec::MarkDirty(int row, int from, int to) {
  if (row < 0 || row >= rows()) return;
  MarkDirtyOn(row, *buf.Screen(row).flags, from, to);
}

// Marks screen rows [top, bottom) over their full width, cutting the range to the screen first, so
// callers may pass rows that lie partly outside.
void SshTermRec::MarkRowsDirty(int top, int bottom) {
  for (int r = std::max(top, 0); r < std::min(bottom, rows()); ++r) {
    dirty_lo[r] = 0;
    dirty_hi[r] = cols();
  }
  any_dirty = true;
}

void SshTermRec::ClearDirty() {
  // A low of INT32_MAX with a high of 0 is the empty range: it fails the lo < hi test in
  // DrawDirty, and widening it by minimum and maximum gives just the first marked span.
  std::fill(dirty_lo.begin(), dirty_lo.end(), INT32_MAX);
  std::fill(dirty_hi.begin(), dirty_hi.end(), 0);
  any_dirty = all_dirty = false;
}

// Needed whenever the row count may have changed, since the mark arrays are sized here and other
// code indexes them by row. A waiting pixel move is dropped because everything is drawn anew.
void SshTermRec::ResetDrawState() {
  dirty_lo.assign(rows(), INT32_MAX);
  dirty_hi.assign(rows(), 0);
  all_dirty = any_dirty = true;
  move.active = false;
}

// Turns stored attributes into the view's. The stored colours are XORed with kColourFlip; after
// that bits 8-11 hold the foreground and bits 12-15 the background. A colour of 8 or more, or any
// colour while colours are disabled, becomes the default: foreground 2 on background 9 keeps the 2
// and takes default_bg.
uint32_t SshTermRec::ViewAttr(uint32_t a) const {
  uint32_t v = a ^ kColourFlip;
  uint32_t fg = (v >> 8) & 0xf, bg = (v >> 12) & 0xf;
  if (Sw(term::kSetDisableColors) || fg >= 8) fg = default_fg;
  if (Sw(term::kSetDisableColors) || bg >= 8) bg = default_bg;
  return (v & ~0xff00u) | fg << 8 | bg << 12;
}

// The selected columns of a buffer line, [*from, *to).
void SshTermRec::SelectedRange(int line, int* from, int* to) const {
  *from = *to = 0;
  if (!sel || line < sel_sl || line > sel_el) return;
  *from = line == sel_sl ? sel_sc : 0;
  *to = line == sel_el ? sel_ec : cols();
}

// Returns how many view columns one cell takes, 1 or 2. The size bits are to be ORed into the
// attributes, and the height is 2 only for a top half, whose drawing covers the row below as well.
uint8_t SshTermRec::RowSize(uint8_t fl, uint32_t* size_bits, int* height) {
  *height = 1;
  *size_bits = 0;
  if (fl & term::kLineTopHalf) {
    *size_bits = TERM_ATTR_DOUBLE_WIDTH | TERM_ATTR_DOUBLE_HEIGHT |
                 TERM_ATTR_DRAWN_WIDTH_HALF | TERM_ATTR_DRAWN_HEIGHT_HALF;
    *height = 2;
    return 2;
  }
  // A bottom half gets here for its own drawing only when the row above it is not its visible
  // upper half; it is then treated as an ordinary double-width row.
  if (fl & (term::kLineDoubleWidth | term::kLineBottomHalf)) {
    *size_bits = TERM_ATTR_DOUBLE_WIDTH | TERM_ATTR_DRAWN_WIDTH_HALF;
    return 2;
  }
  return 1;
}

// Draws view row vr, columns [c0, c1), in runs of equal attributes.
void SshTermRec::DrawRow(int vr, int c0, int c1) {
  // The column range is in view columns and is turned into cells below. Rows outside the view or
  // the buffer are skipped without a word to the caller.
  int line = vis_top + vr;
  if (vr < 0 || vr >= rows() || line < 0 || line >= buf.total()) return;
  term::LineRef l = buf.Line(line);
  uint8_t fl = *l.flags;
  // When the upper half is scrolled out above the view (vr is 0), there is no row to hand over to,
  // so the lower half is drawn by itself.
  if ((fl & term::kLineBottomHalf) && vr > 0 && line > 0 &&
      (*buf.Line(line - 1).flags & term::kLineTopHalf)) {
    DrawRow(vr - 1, c0, c1);  // the upper half draws both
    return;
  }
  uint32_t size_bits;
  int height;
  int scale = RowSize(fl, &size_bits, &height);
  // A top half on the last view row has no row below it, so its height is cut to 1.
  height = std::min(height, rows() - vr);
  int width = scale == 2 ? buf.LineWidth(l) : cols();
  // The start rounds down and the end rounds up, so a partly touched cell is drawn whole. At scale
  // 2, columns [3, 5) become cells [1, 3), which cover columns 2 to 5.
  int a = std::max(c0, 0) / scale;
  int b = std::min(width, (std::min(c1, cols()) + scale - 1) / scale);
  // A double-width character is drawn whole.
  if (a > 0 && a < width && l.chars[a] == term::kCellWideTail) --a;
  if (b > 0 && b < width && l.chars[b] == term::kCellWideTail) ++b;
  int sa, sb;
  SelectedRange(line, &sa, &sb);
  // Both ends round up, so a double-width cell counts as selected when its left column is. Columns
  // [3, 6) give cells [2, 3): cell 1 starts at column 2, before the selection, and stays
  // unselected.
  sa = (sa + scale - 1) / scale;
  sb = (sb + scale - 1) / scale;
  int i = a;
  // Drawing calls out to the view, which may destroy the terminal. The object lives on until
  // Leave, but no more drawing should follow.
  while (i < b && !dead) {
    uint32_t raw = l.attrs[i];
    bool selected = i >= sa && i < sb;
    int j = i + 1;
    while (j < b && l.attrs[j] == raw && (j >= sa && j < sb) == selected) ++j;
    uint32_t attr = ViewAttr(raw) | size_bits | (selected ? TERM_ATTR_SELECTED : 0);
    // Trailing blanks can be cleared as an area instead of drawn as text, except where underline
    // or reverse has to show on them.
    bool clearable = !(raw & (TERM_ATTR_UNDERLINE | TERM_ATTR_REVERSE));
    int text_end = j;
    if (clearable)
      while (text_end > i && IsBlankCell(l.chars[text_end - 1])) --text_end;
    if (text_end > i) DrawCells(vr, l, i, text_end, scale, attr);
    if (text_end < j) {
      int from = text_end * scale;
      ClearArea(from, vr, std::min((j - text_end) * scale, cols() - from), height, attr);
    }
    i = j;
  }
  // A double-width line leaves an odd last column.
  if (scale == 2 && c1 > width * 2 && width * 2 < cols())
    ClearArea(width * 2, vr, cols() - width * 2, height, ViewAttr(0));
}

// Draws cells [from, to) of a line in one attribute: plain characters in
// runs of one cell each, a double-width character or one with combining
// marks in a run of its own (the run's cell count tells them apart).
void SshTermRec::DrawCells(int vr, const term::LineRef& l, int from, int to, int scale,
                           uint32_t attr) {
  // Plain ASCII as far as it goes, without a look at each character.
  scratch.resize(to - from);
  // k is shared with the slower loop below, which takes over at the first cell that is not ASCII.
  // The buffer is sized for the whole run first and then cut to what was filled.
  int k = from;
  for (char* p = &scratch[0]; k < to && l.chars[k] < 0x80; ++k)
    *p++ = l.chars[k] ? static_cast<char>(l.chars[k]) : ' ';
  scratch.resize(k - from);
  // From here on, scratch holds the text of cells [start, k) still to be drawn. Whoever draws or
  // skips a cell separately must empty scratch and move start past it, or the cell count would no
  // longer match the text.
  int start = from;
  for (; k < to && !dead; ++k) {
    uint32_t c = l.chars[k];
    if (c < 0x80) {  // plain ASCII, or an empty cell
      scratch += c ? static_cast<char>(c) : ' ';
      continue;
    }
    // A cell with one code point and normal width joins the run, since it still takes exactly one
    // cell however many UTF-8 bytes it needs.
    bool wide = IsWideHead(l, k);
    if (!wide && !(c & term::kCellCluster) && c != term::kCellWideTail) {
      term::AppendUtf8(c, &scratch);
      continue;
    }
    // The waiting run goes out first, so that text reaches the view from left to right and the
    // special cell gets its own call.
    if (k > start) DrawText(start * scale, vr, scratch, k - start, attr);
    scratch.clear();
    start = k + 1;
    if (c == term::kCellWideTail) {
      // The right half: drawn with its character, or a blank alone.
      if (k > 0 && IsWideHead(l, k - 1)) continue;
      DrawText(k * scale, vr, " ", 1, attr);
      continue;
    }
    for (char32_t cp : buf.CellChars(c)) term::AppendUtf8(cp, &scratch);
    DrawText(k * scale, vr, scratch, wide ? 2 : 1, attr);
    scratch.clear();
    // Steps over the right half just drawn. The bound matters when an attribute change puts the
    // right half in the next run; there the check for a preceding head skips it.
    if (wide && k + 1 < to) ++k;
    start = k + 1;
  }
  if (to > start && !dead) DrawText(start * scale, vr, scratch, to - start, attr);
}

// Passes on a collected scroll as one pixel move. A positive count moves text up: for rows [0, 24)
// and a count of 1, 23 rows go from row 1 to row 0. With a count of -2, 22 rows go from row 0 to
// row 2.
void SshTermRec::FlushMove() {
  if (!move.active) return;
  // Cleared before the callback, so that a nested flush cannot send the same move a second time.
  move.active = false;
  int n = move.count, top = move.top, bottom = move.bottom;
  int h = bottom - top - std::abs(n);
  // With a count as large as the region no old row is left inside it, and there is nothing to
  // move.
  if (n == 0 || h <= 0) return;
  int src = n > 0 ? top + n : top, dst = n > 0 ? top : top - n;
  int moved = 0;
  if (!dead && cb_move) moved = cb_move(draw_ctx, 0, src, 0, dst, cols(), h, n, bottom - top, 0);
  // A view that has no move callback, or answers 0, did not shift its pixels, so the rows that
  // should have received them are drawn instead.
  if (!moved) MarkRowsDirty(dst, dst + h);
}

void SshTermRec::ReportCursor() {
  // cur_row and cur_col are screen cells, while the view wants view coordinates. On a double-width
  // line cell 5 therefore becomes column 10.
  int row = cur_row + buf.screen_top() - vis_top;
  int col = cur_col;
  if (cur_row >= 0 && cur_row < rows() && (*buf.Screen(cur_row).flags &
      (term::kLineDoubleWidth | term::kLineTopHalf | term::kLineBottomHalf)))
    col *= 2;
  bool visible = cur_visible && row >= 0 && row < rows();
  if (cursor_reported && cursor_shown == visible && col == shown_col && row == shown_row) return;
  // The old cursor cell has to be repaired before the new position is stored, because BeginChange
  // works from shown_col and shown_row.
  if (cursor_shown && (col != shown_col || row != shown_row)) {
    BeginChange();
    DrawDirty();
  }
  shown_col = col;
  shown_row = row;
  cursor_shown = visible;
  cursor_reported = true;
  // The position is passed on even when the row lies outside the view. cursor_shown is false then,
  // so BeginChange has no cursor cell to repair.
  CursorCb(col, row, cur_visible ? 1 : 0, 0);
}

// Marks are by screen row and drawing is by view row, so the offset is added and rows scrolled out
// of the view are dropped.
void SshTermRec::DrawDirty() {
  if (!any_dirty && !all_dirty) return;
  int off = buf.screen_top() - vis_top;
  if (all_dirty) {
    // Marks are cleared before drawing, here and below, so that any made by a callback during the
    // drawing survive for the next flush.
    ClearDirty();
    for (int vr = 0; vr < rows() && !dead; ++vr) DrawRow(vr, 0, cols());
    return;
  }
  // Works on copies because the callbacks reached from DrawRow can change the mark arrays.
  std::vector<int> lo(dirty_lo), hi(dirty_hi);
  ClearDirty();
  for (int r = 0; r < rows() && !dead; ++r)
    if (lo[r] < hi[r] && r + off >= 0 && r + off < rows()) DrawRow(r + off, lo[r], hi[r]);
}

// The engine moves the visible region itself: the view learns it from
// the next VisibleNotify and everything is drawn again.
void SshTermRec::SetTop(int top) {
  if (top == vis_top) return;
  // Must come before vis_top changes, as it uses the old top to find which screen row the shown
  // cursor is on.
  BeginChange();
  vis_top = top;
  all_dirty = true;
  move.active = false;
}

// Brings the view up to date: region, moved pixels, changed cells,
// cursor.
void SshTermRec::Flush() {
  // While term_create is still running, the caller has no handle yet, so the view is not called at
  // all.
  if (dead || creating) return;
  int st = buf.screen_top();
  // The view can never start below the screen's first line; this corrects a top left over from
  // before the buffer changed.
  if (vis_top > st) SetTop(st);
  if (output_since_flush && Sw(term::kSetScrollOnScreenOutput) && vis_top != st) SetTop(st);
  output_since_flush = false;
  // The view hears about the region before any drawing arrives for it. Both values are stored
  // ahead of the callback, so a nested flush does not repeat the notice.
  if (vis_top != notified_top || buf.in_use() != notified_in_use) {
    notified_top = vis_top;
    notified_in_use = buf.in_use();
    if (cb_visible)
      cb_visible(draw_ctx, 0, vis_top, cols(), vis_top + rows(), cols(), buf.in_use(), 0);
    if (dead) return;
  }
  // The move comes before the dirty rows because FlushMove may itself mark rows when the view
  // refuses it. The cursor goes last, on top of finished cells.
  FlushMove();
  DrawDirty();
  if (!dead) ReportCursor();
}

// ======================================================================
// Size.

void SshTermRec::DoResize(int c, int r) {
  // The buffer changes size first and libvterm second, then the margins, marks and view position
  // are rebuilt, and only after that do the view and the protocol hear of the new size.
  c = Clamp(c, 1, kMaxSize);
  r = Clamp(r, 1, kMaxSize);
  BeginChange();
  resize_delta = buf.Resize(r, c, cur_row);
  // Keeps TryInject from entering the parser while libvterm is changing its size. resize_delta
  // holds the buffer's result only for the length of this call.
  in_vterm = true;
  vterm_set_size(vt, r, c);
  in_vterm = false;
  resize_delta = 0;
  Parse("", 0);  // what came meanwhile
  // The margins go back to the whole screen, as with other terminals; the
  // parser would otherwise keep a top margin below the new last row and
  // scroll a region of negative height.
  std::string reset = "\x1b[r";
  if (lr_margins) reset += "\x1b[s";
  // The cursor is noted before parsing because setting the margins sends it home. Sequences count
  // from 1, so row 4, column 9 goes back as ESC [ 5 ; 10 H.
  int row = cur_row, col = cur_col;
  reset += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  Parse(reset.data(), reset.size());
  ResetDrawState();
  ClearSelection();
  wrap_row = -1;
  scroll_top = 0;
  scroll_bottom = -1;
  vis_top = buf.screen_top();
  // The region is reported directly below with TERM_CB_FLAG_NOTHING; storing it as notified keeps
  // Flush from reporting it again.
  notified_top = vis_top;
  notified_in_use = buf.in_use();
  cursor_reported = false;
  if (!dead && cb_visible)
    cb_visible(draw_ctx, 0, vis_top, c, vis_top + r, c, buf.in_use(), TERM_CB_FLAG_NOTHING);
  // dead is tested again before each callback, since the one before it may have destroyed the
  // terminal.
  if (!dead && cb_resize) cb_resize(draw_ctx, c, r, 0);
  if (!dead && cb_proto_resize) cb_proto_resize(proto_ctx, c, r);
  Flush();
}

void SshTermRec::DoSetTotal(int total) {
  // The total includes the screen, so it can never be less than the rows. With 24 rows, a request
  // for 10 lines gives 24 and therefore no scrollback.
  total = Clamp(total, rows(), rows() + kMaxScrollback);
  if (total == buf.total()) return;
  BeginChange();
  int shift = total - buf.total();
  buf.SetTotal(total);
  if (sel) {
    sel_sl += shift;
    sel_el += shift;
    // A smaller buffer may have lost the lines where the selection began; it is then dropped as a
    // whole instead of being shortened.
    if (sel_sl < buf.first_used()) ClearSelection();
  }
  vis_top = buf.screen_top();
  ResetDrawState();
  Flush();
}

void SshTermRec::DoClearScrollback() {
  BeginChange();
  buf.ClearScrollback();
  // A selection that starts in the scrollback goes completely, even if it ends on the screen.
  if (sel && sel_sl < buf.screen_top()) ClearSelection();
  if (vis_top < buf.screen_top()) all_dirty = true;
  SetTop(std::max(vis_top, buf.first_used()));
  Flush();
}

// ======================================================================
// Selection.

void SshTermRec::ClearSelection() {
  if (!sel) return;
  // Has to run while sel is still set, because without a selection it marks nothing and the
  // highlight would stay on the view.
  MarkSelectionDirty();
  sel = false;
}

// Marks the selected lines that the view shows; lines of the scrollback
// have no marks of their own, so they redraw everything.
void SshTermRec::MarkSelectionDirty() {
  if (!sel) return;
  int st = buf.screen_top();
  // Only the part of the selection inside the view is walked, however long it is; sel_el is
  // inclusive, hence the last view row rather than the one after it.
  int from = std::max(sel_sl, vis_top), to = std::min(sel_el, vis_top + rows() - 1);
  for (int line = from; line <= to; ++line) {
    if (line < st) {
      all_dirty = true;
      return;
    }
    MarkRowsDirty(line - st, line - st + 1);
  }
}

// ======================================================================
// Settings.

void SshTermRec::SetSwitch(term::SetSwitch s, bool on, bool toggled) {
  // The new value is stored first, and some cases then put the old one back because the real
  // change is made, or reported, elsewhere. Settings that libvterm keeps go through Inject and may
  // take effect only later, when the parser is between sequences.
  bool was = Sw(s);
  Sw(s) = on;
  switch (s) {
    case term::kSetAutoPrintOnExitLine:
      // SetAutoPrint meets the old value, not the requested one.
      Sw(s) = was;
      SetAutoPrint(on);
      break;
    case term::kSetAutolinefeed:
      newline_mode = on;
      Inject(on ? "\x1b[20h" : "\x1b[20l");
      break;
    case term::kSetAutowrap:
      Inject(on ? "\x1b[?7h" : "\x1b[?7l");
      break;
    case term::kSetInsertMode:
      insert_mode = on;
      Inject(on ? "\x1b[4h" : "\x1b[4l");
      break;
    case term::kSetReverseVideo:
      Sw(s) = was;  // libvterm reports the change
      Inject(on ? "\x1b[?5h" : "\x1b[?5l");
      break;
    case term::kSetShowCursor:
      Inject(on ? "\x1b[?25h" : "\x1b[?25l");
      break;
    case term::kSetCursorBlinks:
      Config("CursorBlinks", toggled ? "toggle" : on ? "true" : "false");
      break;
    // This switch and kSetLinuxColorCompat are opposites: setting either one writes the reverse
    // into the other. Colours are worked out at drawing time by ViewAttr, so a full redraw is
    // enough and no cell changes.
    case term::kSetDisableColors:
      Sw(term::kSetLinuxColorCompat) = !on;
      all_dirty = true;
      break;
    case term::kSetLinuxColorCompat:
      Sw(term::kSetDisableColors) = !on;
      all_dirty = true;
      break;
    case term::kSetEightBitControls:
      pre.SetEightBitControls(on);
      break;
    case term::kSetPrinterOn:
      Sw(s) = was;
      SetPrinterController(on);
      // The switch is read back from the pre-filter, so it shows the state actually reached and
      // not merely the one asked for.
      Sw(s) = pre.printer_controller();
      break;
    case term::kSetLockFunctionKeys:
      // Turning the switch off also releases keys already locked; turning it on locks nothing by
      // itself.
      if (!on) user_keys_locked = false;
      break;
    default:
      break;
  }
}

// Returns 1 when the setting was taken, 0 for an unknown name or a value that does not fit. Names
// must match in case. A null value counts as empty, which fails for booleans and numbers but is
// accepted as a terminal type.
int SshTermRec::ConfigChange(const char* name, const char* value) {
  if (!name) return 0;
  if (!value) value = "";
  bool b = false;
  bool is_bool = ParseBool(value, &b);
  static const struct {
    const char* name;
    term::SetSwitch sw;
  } kSwitches[] = {
      {"BSIsDel", term::kSetBackspaceIsDelete},
      {"DelIsBS", term::kSetDeleteIsBackspace},
      {"AutoWrap", term::kSetAutowrap},
      {"LockFunctionKeys", term::kSetLockFunctionKeys},
      {"ApplicationKeypad", term::kSetApplicationKeypad},
      {"ApplicationCursorKeys", term::kSetApplicationCursorKeys},
      {"EightBitControls", term::kSetEightBitControls},
      {"DisableColors", term::kSetDisableColors},
      {"FastScroll", term::kSetFastScroll},
      {"ScrollToEndOnOutput", term::kSetScrollOnScreenOutput},
      {"ScrollOnKey", term::kSetScrollOnKey},
      {"LocalEcho", term::kSetLocalEcho},
  };
  for (const auto& s : kSwitches) {
    if (strcmp(name, s.name) == 0) {
      if (!is_bool) return 0;
      SetSwitch(s.sw, b, false);
      Flush();
      return 1;
    }
  }
  if (!strcmp(name, "ReverseVideo")) {
    if (!is_bool) return 0;
    // The caller's own setting: kept in the flags, not reported back.
    flags.reverse_video = b;
    Sw(term::kSetReverseVideo) = b;
    return 1;
  }
  if (!strcmp(name, "ReturnIsCRLF")) {
    if (!is_bool) return 0;
    return_crlf = b;
    return 1;
  }
  if (!strcmp(name, "TerminalFixedSize")) {
    if (!is_bool) return 0;
    fixed_size = b;
    return 1;
  }
  if (!strcmp(name, "TerminalType")) {
    term_type = value;
    return 1;
  }
  if (!strcmp(name, "ForegroundColor") || !strcmp(name, "BackgroundColor") ||
      !strcmp(name, "DefaultForegroundColor") || !strcmp(name, "DefaultBackgroundColor")) {
    char* end;
    long v = strtol(value, &end, 10);
    // The entire value must be a number from 0 to 8, so "7" passes while "7x", "-1" and an empty
    // string are refused.
    if (*value == 0 || *end != 0 || v < 0 || v > 8) return 0;
    if (!strcmp(name, "ForegroundColor")) SetPenColour(true, static_cast<int>(v));
    else if (!strcmp(name, "BackgroundColor")) SetPenColour(false, static_cast<int>(v));
    else {
      (!strcmp(name, "DefaultForegroundColor") ? default_fg : default_bg) = static_cast<int>(v);
      // The default colours are put in by ViewAttr when cells are drawn, so a new default alters
      // text already on the screen and everything is drawn again. The pen colours above go through
      // SetPenColour instead.
      BeginChange();
      all_dirty = true;
      Flush();
    }
    return 1;
  }
  if (!strcmp(name, "CharSet")) {
    char* end;
    long v = strtol(value, &end, 10);
    if (*value == 0 || *end != 0) return 0;
    // Remembered even while an output map names a character set. ChooseCodePage prefers the map's
    // name, and the number counts again once a map without one is applied.
    charset_setting = static_cast<int>(v);
    ChooseCodePage();
    return 1;
  }
  return 0;
}

// The output map's name wins over the numeric setting, and a name that is not known falls back to
// the default page. The pre-filter must be told as well, as it is what decodes the host's bytes.
void SshTermRec::ChooseCodePage() {
  page = map_charset.empty() ? term::CodePageForCharset(charset_setting)
                             : term::CodePageByName(map_charset);
  if (!page) page = term::DefaultCodePage();
  pre.SetCodePage(page);
}

// The line table is built in layers: first each byte stands for itself, then the map's table
// replaces that, then the extra table replaces both. Without a map the character-set name is
// cleared, so charset_setting decides.
void SshTermRec::ApplyOutMap(const SshTermOutMapRec* om, const SshTermOutMapExtraRec* extra) {
  map_charset = om ? om->charset : std::string();
  pre.SetMap(om ? om->map : nullptr);
  for (int i = 0; i < 256; ++i) line_table[i] = static_cast<uint8_t>(i);
  if (om) memcpy(line_table, om->line, sizeof line_table);
  if (extra) memcpy(line_table, extra->line, sizeof line_table);
  // Must follow the assignment of map_charset, which it reads.
  ChooseCodePage();
}

// ======================================================================
// Logs.

void SshTermRec::CloseLogs() {
  if (log_fd >= 0) close(log_fd);
  if (raw_fd >= 0) close(raw_fd);
  log_fd = raw_fd = -1;
  pre.SetLogging(false);
}

// ======================================================================
// Text.

// The cells of a line as text: blanks as spaces, trailing blanks cut when
// the range reaches the line's end.
std::string SshTermRec::LineText(int line, int from, int to) {
  // The range is in view columns and is converted to cells: columns [0, 80) of a double-width line
  // are cells [0, 40). The end rounds up, so a half-covered cell is included.
  term::LineRef l = buf.Line(line);
  int scale = (*l.flags & (term::kLineDoubleWidth | term::kLineTopHalf |
                           term::kLineBottomHalf)) ? 2 : 1;
  int width = buf.LineWidth(l);
  int a = Clamp(from / scale, 0, width);
  int b = Clamp((to + scale - 1) / scale, a, width);
  // A wrapped line goes on in the next one, so its trailing blanks are part of the text and stay.
  if (b == width && !(*l.flags & term::kLineWrapped))
    while (b > a && IsBlankCell(l.chars[b - 1])) --b;
  std::string s;
  for (int c = a; c < b; ++c) AppendCellText(l, c, &s);
  return s;
}

// Line-drawing cells still hold the DEC byte, so 0x71 has to be turned into the horizontal line
// U+2500 instead of coming out as "q". This test must precede the ASCII one, which would catch it.
void SshTermRec::AppendCellText(const term::LineRef& l, int c, std::string* out) const {
  uint32_t w = l.chars[c];
  if (w == 0) {
    *out += ' ';
  } else if (TERM_ATTR_CHARSET(l.attrs[c]) == TERM_CHARSET_LINE_DRAWING && w < 0x100) {
    term::AppendUtf8(term::DecGraphicsChar(static_cast<uint8_t>(w)), out);
  } else if (w < 0x80) {
    *out += static_cast<char>(w);
  } else if (w == term::kCellWideTail) {
    // The left half already gave the whole character, so its right half adds nothing. A right half
    // left without its partner counts as a space.
    if (c == 0 || !IsWideHead(l, c - 1)) *out += ' ';
  } else {
    for (char32_t cp : buf.CellChars(w)) term::AppendUtf8(cp, out);
  }
}

// Cells with equal classes belong together: 0 is blank or past the end, 1 a word character, and
// other ASCII gets 0x100 plus its code. Double-clicking an "=" in "a==b" thus takes both signs
// (class 0x13d) and no letters. In URL mode there are only classes 0 and 1.
int SshTermRec::CellClass(int line, int col, int mode) {
  term::LineRef l = buf.Line(line);
  if (col >= buf.LineWidth(l)) return 0;
  // The right half of a double-width character goes with its left half.
  if (col > 0 && l.chars[col] == term::kCellWideTail && IsWideHead(l, col - 1)) --col;
  uint32_t c = buf.BaseChar(l.chars[col]);
  if (IsBlankCell(c)) return 0;
  bool word = c >= 0x80 || isalnum(static_cast<int>(c)) || c == '_';
  if (mode == TERM_SELECT_URL) {
    return word || strchr("-._~:/?#[]@!$&'()*+,;=%", c) ? 1 : 0;
  }
  return word ? 1 : 0x100 + static_cast<int>(c);
}

// Finds one edge of the region around a position: the start when dir is nonzero, else the end,
// which is exclusive. Columns in and out are view columns, while the search itself walks cells.
void SshTermRec::FindRegion(int col, int line, int mode, int dir, int* out_col, int* out_line) {
  int first = buf.first_used(), last = buf.total() - 1;
  line = Clamp(line, first, last);
  col = Clamp(col, 0, cols());
  auto scale_of = [&](int ln) {
    return (*buf.Line(ln).flags & (term::kLineDoubleWidth | term::kLineTopHalf |
                                   term::kLineBottomHalf)) ? 2 : 1;
  };
  // The wrapped flag sits on the line that continues, so line ln + 1 belongs to ln when ln carries
  // it.
  auto wrapped = [&](int ln) { return ln >= 0 && (*buf.Line(ln).flags & term::kLineWrapped); };
  switch (mode) {
    case TERM_SELECT_LINE:
      *out_line = line;
      *out_col = dir ? 0 : cols();
      return;
    case TERM_SELECT_WRAPPED_LINE:
      if (dir) {
        while (line > first && wrapped(line - 1)) --line;
        *out_col = 0;
      } else {
        while (line < last && wrapped(line)) ++line;
        *out_col = cols();
      }
      *out_line = line;
      return;
    case TERM_SELECT_WORD:
    case TERM_SELECT_URL: {
      int scale = scale_of(line);
      // The column may equal cols() after the clamp above, so it is held to the last cell: column
      // 80 of an 80-column line looks at cell 79.
      int c = std::min(col / scale, buf.LineWidth(buf.Line(line)) - 1);
      int cls = CellClass(line, c, mode);
      // No URL can start on a blank, so the position comes back unchanged and both directions give
      // an empty region. In word mode the run of blanks is selected instead.
      if (cls == 0 && mode == TERM_SELECT_URL) {
        *out_col = col;
        *out_line = line;
        return;
      }
      // Moves left while the class stays the same, and over to the previous line's last cell when
      // that line wraps into this one. Blanks (class 0) do not cross lines, or a run of them could
      // reach through many rows.
      if (dir) {
        for (;;) {
          if (c > 0 && CellClass(line, c - 1, mode) == cls) {
            --c;
          } else if (c == 0 && cls != 0 && line > first && wrapped(line - 1) &&
                     CellClass(line - 1, buf.LineWidth(buf.Line(line - 1)) - 1, mode) == cls) {
            --line;
            c = buf.LineWidth(buf.Line(line)) - 1;
          } else {
            break;
          }
        }
        *out_col = c * scale_of(line);
      } else {
        // The same walk to the right. c ends on the last matching cell, so one is added for the
        // exclusive end: a word in cells 3 to 5 gives column 6, or 12 on a double-width line.
        for (;;) {
          int width = buf.LineWidth(buf.Line(line));
          if (c + 1 < width && CellClass(line, c + 1, mode) == cls) {
            ++c;
          } else if (c + 1 == width && cls != 0 && line < last && wrapped(line) &&
                     CellClass(line + 1, 0, mode) == cls) {
            ++line;
            c = 0;
          } else {
            break;
          }
        }
        *out_col = (c + 1) * scale_of(line);
      }
      *out_line = line;
      return;
    }
    // Selection by character: the end is one column further, so that the character under the
    // pointer is included, but not past the last column.
    default:
      *out_line = line;
      *out_col = dir ? col : std::min(col + 1, cols());
      return;
  }
}

// One entry point of the engine: depth counting and what follows when the
// outermost call ends.
namespace {
// Runs when the outermost entry point returns. Leave may delete the engine, so an entry point must
// not use it once its Entry is gone.
void LastOut(SshTerm e) { e->Leave(); }
using Entry = SshReentry<SshTermRec, LastOut>;

// A destroyed terminal can still be reached from callbacks while outer calls unwind; this turns
// such calls away.
bool Usable(SshTerm e) { return e && !e->dead; }
}  // namespace

extern "C" {

SshTerm term_create(int cols, int rows, SshTermKeymap km, SshTermKeymapExtra,
                    SshTermOutMap om, SshTermDrawTextCB draw_text,
                    SshTermClearAreaCB clear_area, SshTermCursorCB cursor,
                    SshTermMoveCB move, SshTermResizeCB resize, SshTermBellCB bell,
                    SshTermVisibleNotifyCB visible_notify, SshTermConfigChangeCB config_change,
                    SshTermKeyToCharsCB key_to_chars, SshTermActionCB action,
                    SshTermPrinterCharCB printer_char, void* draw_ctx,
                    SshTermProtocolInputCB protocol_input,
                    SshTermProtocolResizeCB protocol_resize, void* proto_ctx) {
  auto* e = new SshTermRec;
  e->cb_draw_text = draw_text;
  e->cb_clear_area = clear_area;
  e->cb_cursor = cursor;
  e->cb_move = move;
  e->cb_resize = resize;
  e->cb_bell = bell;
  e->cb_visible = visible_notify;
  e->cb_config = config_change;
  e->cb_key_to_chars = key_to_chars;
  e->cb_action = action;
  e->cb_printer_char = printer_char;
  e->draw_ctx = draw_ctx;
  e->cb_input = protocol_input;
  e->cb_proto_resize = protocol_resize;
  e->proto_ctx = proto_ctx;

  // The sizes are limited before the buffer, the draw state and libvterm are set up from them, so
  // all three agree.
  cols = Clamp(cols, 1, kMaxSize);
  rows = Clamp(rows, 1, kMaxSize);
  e->buf.Init(rows + kDefaultScrollback, rows, cols);
  e->vis_top = e->buf.screen_top();
  e->ResetDrawState();
  e->Sw(term::kSetAutowrap) = true;
  e->Sw(term::kSetShowCursor) = true;
  e->Sw(term::kSetCursorBlinks) = true;
  e->Sw(term::kSetLinuxColorCompat) = true;
  e->Sw(term::kSetInterpretControls) = true;
  e->Sw(term::kSetScrollbar) = true;
  // The record is copied, so the engine does not hold on to the caller's pointer.
  if (km) {
    e->have_keymap = true;
    e->keymap = *km;
  }
  e->ApplyOutMap(om, nullptr);

  // Covers the reset below, whose callbacks already reach the engine; Flush does nothing while
  // this is set.
  e->creating = true;
  e->vt = vterm_new(rows, cols);
  vterm_set_utf8(e->vt, 1);
  e->state = vterm_obtain_state(e->vt);
  // Static because libvterm keeps the pointer to this table, not a copy; the same goes for the
  // fallbacks below.
  static const VTermStateCallbacks kState = {
      SshTermRec::OnPutGlyph, SshTermRec::OnMoveCursor, SshTermRec::OnScrollRect,
      SshTermRec::OnMoveRect, SshTermRec::OnErase,      nullptr,
      SshTermRec::OnSetPenAttr, SshTermRec::OnSetTermProp, SshTermRec::OnBell,
      SshTermRec::OnResize,   SshTermRec::OnSetLineInfo,
  };
  vterm_state_set_callbacks(e->state, &kState, e);
  static const VTermParserCallbacks kFallbacks = {
      nullptr, nullptr, nullptr, SshTermRec::OnUnknownCsi, SshTermRec::OnUnknownString,
      SshTermRec::OnUnknownString, nullptr,
  };
  vterm_state_set_unrecognised_fallbacks(e->state, &kFallbacks, e);
  vterm_output_set_callback(e->vt, SshTermRec::OnOutput, e);
  vterm_state_reset(e->state, 1);
  e->creating = false;
  return e;
}

void term_set_printer_output_cb(SshTerm e, SshTermPrintBlockCB print_block, void* ctx) {
  if (!e) return;
  e->cb_print_block = print_block;
  e->print_ctx = ctx;
}

// The logs close at once, but the memory is freed here only if no entry point is running.
// Otherwise dead stops further work and Leave deletes the object when the outermost call ends.
void term_destroy(SshTerm e) {
  if (!e || e->dead) return;
  e->CloseLogs();
  e->dead = true;
  if (Entry::Idle(e)) delete e;
}

SshTermFlags* term_get_flags(SshTerm e) { return e ? &e->flags : nullptr; }

// The count includes the screen rows, matching what term_resize_scrollback_buffer expects.
int term_get_scrollback_lines(SshTerm e) { return e ? e->buf.total() : 0; }

void term_resize_scrollback_buffer(SshTerm e, int total_lines) {
  if (!Usable(e)) return;
  // Called from inside a callback, the change has to wait: the caller further up may still be
  // reading the buffer it would rearrange. Leave runs it later.
  if (!Entry::Idle(e)) {
    e->Queue(SshTermRec::Op::kScrollback, std::string(), total_lines);
    return;
  }
  Entry entry(e);
  e->DoSetTotal(total_lines);
}

int term_clear_scrollback_buffer(SshTerm e) {
  if (!Usable(e)) return 0;
  if (!Entry::Idle(e)) {
    e->Queue(SshTermRec::Op::kClearScrollback, std::string());
    return 0;
  }
  Entry entry(e);
  e->DoClearScrollback();
  return 0;
}

void term_receive_resize(SshTerm e, int cols, int rows) {
  if (!Usable(e)) return;
  if (!Entry::Idle(e)) {
    e->Queue(SshTermRec::Op::kResize, std::string(), cols, rows);
    return;
  }
  Entry entry(e);
  e->DoResize(cols, rows);
}

// The region is in view coordinates with right and bottom exclusive. It is drawn straight from the
// buffer, without going through the dirty marks.
void term_receive_redraw_region(SshTerm e, int left, int top, int right, int bottom) {
  if (!Usable(e)) return;
  Entry entry(e);
  left = Clamp(left, 0, e->cols());
  right = Clamp(right, left, e->cols());
  top = Clamp(top, 0, e->rows());
  bottom = Clamp(bottom, top, e->rows());
  if (left >= right || top >= bottom) return;
  // A waiting move must reach the view first; sent later, it would shift the rows drawn here to
  // the wrong place.
  e->FlushMove();
  // Only a cursor inside the region is about to be painted over. BeginChange forgets it, and
  // ReportCursor at the end puts it back.
  if (e->cursor_shown && e->shown_row >= top && e->shown_row < bottom &&
      e->shown_col >= left && e->shown_col < right)
    e->BeginChange();
  for (int vr = top; vr < bottom && !e->dead; ++vr) e->DrawRow(vr, left, right);
  if (!e->dead) e->ReportCursor();
}

// The view tells of its own scrolling here, so the new top is stored as notified and is not sent
// back to it.
void term_receive_visible_region(SshTerm e, int, int top_line, int, int) {
  if (!Usable(e)) return;
  Entry entry(e);
  int top = Clamp(top_line, 0, e->buf.screen_top());
  if (top == e->vis_top) {
    e->notified_top = top;
    return;
  }
  if (e->cursor_shown) {
    // The view is about to move its pixels: take the cursor away first.
    e->cursor_shown = false;
    e->CursorCb(e->shown_col, e->shown_row, 0, 0);
  }
  // Changes not yet drawn were collected for the old position, so they are replaced by one full
  // redraw. Without any, the view's own pixels are good and nothing is redrawn.
  if (e->any_dirty || e->move.active) e->all_dirty = true;
  e->move.active = false;
  e->vis_top = top;
  e->notified_top = top;
  // Makes the next ReportCursor send the position even if row and column happen to be the same.
  e->cursor_reported = false;
}

void term_emulate_output(SshTerm e, const unsigned char* bytes, size_t len) {
  if (!Usable(e) || (!bytes && len)) return;
  // The bytes are copied into the queue, so the caller may reuse its buffer right away.
  if (!Entry::Idle(e)) {
    e->Queue(SshTermRec::Op::kOutput, std::string(reinterpret_cast<const char*>(bytes), len));
    return;
  }
  Entry entry(e);
  e->ProcessOutput(bytes, len, true);
}

void term_receive_keypress(SshTerm e, int ch) {
  if (!Usable(e)) return;
  Entry entry(e);
  e->SendTyped(ch);
}

void term_receive_raw_keypress(SshTerm e, int vk, int up, const TermKeyMsg* msg) {
  if (!Usable(e)) return;
  Entry entry(e);
  Action tmp;
  if (up) {
    const Action* a = e->Lookup(vk, e->Mods(), &tmp);
    // On release the modifier's own bit is still set in the mask and may keep its binding from
    // matching, so the key is tried again without modifiers. Caps is left alone here, so letting
    // go of the key does not clear its bit.
    if (!a) a = e->Lookup(vk, 0, &tmp);
    if (a && a->kind == Action::kModifier && a->arg != TERM_MOD_CAPS)
      e->mask &= ~static_cast<unsigned>(a->arg);
    return;
  }
  const Action* a = e->Lookup(vk, e->Mods(), &tmp);
  if (!a) {
    e->KeyToChars(vk, e->mask, 0, msg);
    return;
  }
  // Copied because running the action can call out, and a callback may change the bindings that
  // the pointer refers to.
  Action copy = *a;
  e->RunAction(copy, vk, msg);
}

int term_is_keypress_mapped(SshTerm e, int vk, int, const TermKeyMsg*) {
  if (!Usable(e)) return 0;
  Action tmp;
  return e->Lookup(vk, e->Mods(), &tmp) ? 1 : 0;
}

// Returns the previous mask, so a caller can set one for a while and then restore it.
unsigned int term_get_set_modifier_mask(SshTerm e, unsigned int mask) {
  if (!e) return 0;
  unsigned int old = e->mask;
  e->mask = mask;
  return old;
}

int term_add_mapping(SshTerm e, int vk, const char* mods, const char* action) {
  if (!e || !mods || !action) return -1;
  term::KeyEntry entry;
  entry.vk = vk;
  entry.mode = term::kModeNormal;
  // Both texts must parse before anything is stored; on failure the bindings stay as they were and
  // -1 is returned.
  if (!term::ParseModifierText(mods, &entry.mods) || !term::ParseAction(action, &entry.action))
    return -1;
  e->bindings.push_back(entry);
  return 0;
}

void term_remove_mappings(SshTerm e) {
  if (e) e->bindings.clear();
}

void term_protocol_input(const unsigned char* bytes, size_t len, SshTerm e) {
  if (!Usable(e) || !bytes) return;
  Entry entry(e);
  e->SendToHost(std::string(reinterpret_cast<const char*>(bytes), len));
}

void term_receive_mouse_click(SshTerm e, int col, int row, int button, int release) {
  // The click is dropped, not queued, when it arrives during a libvterm callback, because the
  // library must not be entered again.
  if (!Usable(e) || !(e->flags.mouse_reporting & 1) || e->in_vterm) return;
  Entry entry(e);
  int b = button == 0x2 ? 3 : 1;
  VTermModifier mod = static_cast<VTermModifier>(e->Mods());
  // The move comes first because libvterm reports a button at the last position it was given.
  // Positions outside the screen are pulled to its edge.
  vterm_mouse_move(e->vt, Clamp(row, 0, e->rows() - 1), Clamp(col, 0, e->cols() - 1), mod);
  vterm_mouse_button(e->vt, b, release == 0, mod);
}

// A selection whose start and end are the same point counts as none. The test relies on the ends
// being in order, which term_receive_selection_region sees to.
int term_query_selection(SshTerm e) {
  return e && e->sel && (e->sel_sl < e->sel_el || e->sel_sc < e->sel_ec) ? 1 : 0;
}

int term_read_selection(SshTerm e, char** text, size_t* len, const char* sep) {
  if (text) *text = nullptr;
  if (len) *len = 0;
  if (!term_query_selection(e) || !text) return 0;
  if (!sep) sep = "";
  std::string out;
  for (int line = e->sel_sl; line <= e->sel_el; ++line) {
    int from, to;
    e->SelectedRange(line, &from, &to);
    out += e->LineText(line, from, to);
    // A line that wraps is joined to the next without a separator, provided the selection reached
    // its right edge, so a long command copied from two rows comes out as one line.
    if (line < e->sel_el && !(*e->buf.Line(line).flags & term::kLineWrapped && to >= e->cols()))
      out += sep;
  }
  *text = static_cast<char*>(ssh_xmemdup(out.data(), out.size()));
  if (len) *len = out.size();
  return 1;
}

int term_read_selection_coordinates(SshTerm e, int* start_col, int* start_line, int* end_col,
                                    int* end_line) {
  if (!term_query_selection(e)) return 0;
  if (start_col) *start_col = e->sel_sc;
  if (start_line) *start_line = e->sel_sl;
  if (end_col) *end_col = e->sel_ec;
  if (end_line) *end_line = e->sel_el;
  return 1;
}

void term_receive_selection_region(SshTerm e, int start_col, int start_line, int end_col,
                                   int end_line) {
  if (!Usable(e)) return;
  Entry entry(e);
  e->BeginChange();
  e->ClearSelection();
  // Four zeros mean "no selection": the old one has been cleared above and no new one is made.
  if (start_col || start_line || end_col || end_line) {
    // Dragging upwards or to the left gives the ends in reverse; the rest of the engine expects
    // the start first.
    if (end_line < start_line || (end_line == start_line && end_col < start_col)) {
      std::swap(start_col, end_col);
      std::swap(start_line, end_line);
    }
    int first = e->buf.first_used(), last = e->buf.total() - 1;
    // A region that lies wholly outside the used lines selects nothing. One that overlaps them is
    // cut, with the column moved to the edge of the line it is cut to.
    if (end_line >= first && start_line <= last) {
      if (start_line < first) start_line = first, start_col = 0;
      if (end_line > last) end_line = last, end_col = e->cols();
      e->sel = true;
      e->sel_sc = Clamp(start_col, 0, e->cols());
      e->sel_sl = start_line;
      e->sel_ec = Clamp(end_col, 0, e->cols());
      e->sel_el = end_line;
      e->MarkSelectionDirty();
    }
  }
  e->Flush();
}

void term_find_select_region(SshTerm e, int col, int line, int mode, int dir, int* out_col,
                             int* out_line) {
  if (!e) return;
  int c = col, l = line;
  e->FindRegion(col, line, mode, dir, &c, &l);
  if (out_col) *out_col = c;
  if (out_line) *out_line = l;
}

// Takes a view column, so on a double-width line columns 6 and 7 both read cell 3. The character
// is -1 for the right half of a wide one and 0 past the line's width. Returns 0 only for a
// position outside the buffer.
int term_read_character(SshTerm e, int col, int line, int* ch, unsigned int* attr) {
  if (ch) *ch = 0;
  if (attr) *attr = 0;
  if (!e || line < 0 || line >= e->buf.total() || col < 0 || col >= e->cols()) return 0;
  term::LineRef l = e->buf.Line(line);
  uint32_t size_bits;
  int height;
  int scale = SshTermRec::RowSize(*l.flags, &size_bits, &height);
  int c = col / scale;
  int from, to;
  e->SelectedRange(line, &from, &to);
  bool selected = col >= from && col < to;
  uint32_t raw = c < e->buf.LineWidth(l) ? l.attrs[c] : 0;
  uint32_t word = c < e->buf.LineWidth(l) ? l.chars[c] : 0;
  if (ch) *ch = word == term::kCellWideTail ? -1 : static_cast<int>(e->buf.BaseChar(word));
  if (attr) *attr = e->ViewAttr(raw) | size_bits | (selected ? TERM_ATTR_SELECTED : 0);
  return 1;
}

int term_encode_host_text(SshTerm e, const char* utf8, size_t len, char** out, size_t* out_len) {
  if (out) *out = nullptr;
  if (out_len) *out_len = 0;
  if (!e || !out || (!utf8 && len)) return 0;
  std::string bytes;
  for (char32_t cp : term::DecodeUtf8(utf8, len))
    if (!e->EncodeForHost(cp, &bytes)) bytes += '?';
  *out = static_cast<char*>(ssh_xmemdup(bytes.data(), bytes.size()));
  if (out_len) *out_len = bytes.size();
  return 1;
}

// A flag of 0 drops empty lines at the end, nonzero keeps them: "a", "", "b", "", "" then gives
// three lines. Unlike the selection, wrapped lines are separated here too.
int term_read_scrollback_buffer(SshTerm e, char** text, size_t* len, const char* sep, int flag) {
  if (text) *text = nullptr;
  if (len) *len = 0;
  if (!e || !text) return 0;
  if (!sep) sep = "";
  std::vector<std::string> lines;
  for (int line = e->buf.first_used(); line < e->buf.total(); ++line)
    lines.push_back(e->LineText(line, 0, e->cols()));
  if (flag == 0)
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  *text = static_cast<char*>(ssh_xmemdup(out.data(), out.size()));
  if (len) *len = out.size();
  return 1;
}

// A null map resets the stored copy to an empty record and marks it as absent.
void term_update_keymap(SshTerm e, SshTermKeymap map, SshTermKeymapExtra) {
  if (!e) return;
  e->have_keymap = map != nullptr;
  e->keymap = map ? *map : SshTermKeymapRec();
}

void term_update_outputmap(SshTerm e, SshTermOutMap map, SshTermOutMapExtra extra) {
  if (!e) return;
  e->ApplyOutMap(map, extra);
}

// The engine takes over the descriptor, so it is closed even when there is no terminal to use it.
// Passing the one already in use must not close it.
void term_start_raw_logging(SshTerm e, int fd) {
  if (!e) {
    if (fd >= 0) close(fd);
    return;
  }
  if (e->raw_fd >= 0 && e->raw_fd != fd) close(e->raw_fd);
  e->raw_fd = fd;
}

void term_stop_raw_logging(SshTerm e) {
  if (!e || e->raw_fd < 0) return;
  close(e->raw_fd);
  e->raw_fd = -1;
}

void term_start_logging(SshTerm e, int fd) {
  if (!e) {
    if (fd >= 0) close(fd);
    return;
  }
  if (e->log_fd >= 0 && e->log_fd != fd) close(e->log_fd);
  e->log_fd = fd;
  // The pre-filter is told too, since the text log is written from its side; a negative descriptor
  // switches it off.
  e->pre.SetLogging(fd >= 0);
}

void term_stop_logging(SshTerm e, const char* footer, size_t len) {
  if (!e || e->log_fd < 0) return;
  // Lets the pre-filter pass on what it still holds while the log is open, ahead of the footer.
  e->pre.Flush();
  if (footer && len) platform::WriteAll(e->log_fd, footer, len);
  close(e->log_fd);
  e->log_fd = -1;
  e->pre.SetLogging(false);
}

int term_receive_config_change(SshTerm e, const char* name, const char* value) {
  if (!Usable(e)) return 0;
  Entry entry(e);
  return e->ConfigChange(name, value);
}

}  // extern "C"

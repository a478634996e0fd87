// The terminal engine's libvterm side: feeding the parser, and the state
// callbacks that write glyphs, scrolls, erases, pen and terminal
// properties into the cell buffer and mark what the view must redraw.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "qsh32/term/termengine_internal.h"

using term::Clamp;
using term::kBgMask;

namespace {

// Turns parsed terminal output into cells. Parse feeds bytes to libvterm, which calls the static
// On functions during the write with the engine as user; they change buf, pen and the cursor
// fields and record dirty cells or a pending scroll for the next redraw. BeginChange comes before
// a change to the buffer, and a return of 1 tells libvterm that the event is dealt with. wrap_row
// links OnPutGlyph, OnMoveCursor and AfterScroll: it remembers a row whose last cell was just
// filled, so that a line running on into the next row can be flagged as wrapped.
const uint32_t kCharsetLine = 1u << 20;

// Nearest of the eight host colours; 8 is the default colour.
int QuantiseColour(const VTermColor* c, bool foreground) {
  // The default test comes first because a default colour in libvterm still carries an indexed or
  // RGB value.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(c) : VTERM_COLOR_IS_DEFAULT_BG(c)) return 8;
  int r, g, b;
  if (VTERM_COLOR_IS_INDEXED(c)) {
    int i = c->indexed.idx;
    // The bright colours 8 to 15 fall onto the normal eight.
    if (i < 16) return i & 7;
    // The grey ramp has no hue, so it splits into black and white: 243 has level 118 and gives 0,
    // 244 has level 128 and gives 7.
    if (i >= 232) return (8 + (i - 232) * 10) >= 128 ? 7 : 0;
    // The rest is the 6x6x6 cube. Index 208 becomes 192, which is 5, 2, 0 in base 6 and so levels
    // 255, 135, 0; with red and green at 128 or more the result is 1 + 2 = 3.
    i -= 16;
    static const int kLevels[] = {0, 95, 135, 175, 215, 255};
    r = kLevels[i / 36];
    g = kLevels[(i / 6) % 6];
    b = kLevels[i % 6];
  } else {
    r = c->rgb.red;
    g = c->rgb.green;
    b = c->rgb.blue;
  }
  return (r >= 128 ? 1 : 0) | (g >= 128 ? 2 : 0) | (b >= 128 ? 4 : 0);
}

}  // namespace

// PrefilterSink
void SshTermRec::Parse(const char* bytes, size_t len) {
  if (dead) return;
  if (in_vterm) {  // libvterm is busy: right after the running write
    // A callback of the running write can lead back here, and libvterm must not be entered twice.
    // The bytes wait in deferred and are parsed in order once that write returns.
    deferred.append(bytes, len);
    return;
  }
  in_vterm = true;
  vterm_input_write(vt, bytes, len);
  while (!deferred.empty() && !dead) {
    std::string more;
    // The swap empties deferred before the write, as callbacks may append to it while more is
    // being read. The loop then picks up what they added.
    more.swap(deferred);
    vterm_input_write(vt, more.data(), more.size());
  }
  in_vterm = false;
}

// The character word of a glyph that is not plain ASCII: a DEC
// line-drawing character becomes its DEC byte with character set 1, a
// character with combining marks a cluster.
uint32_t SshTermRec::CellWord(const VTermGlyphInfo* info, uint32_t* attr) {
  uint32_t cp = info->chars[0];
  // A glyph with combining marks is not looked up, since a single DEC byte could not hold the
  // marks. 0 means that there is no DEC character for it.
  uint8_t dec = info->chars[1] ? 0 : term::DecGraphicsByte(cp);
  if (dec) {
    *attr |= kCharsetLine;
    // A zero entry in line_table means no translation, so the DEC byte itself is stored.
    return line_table[dec] ? line_table[dec] : dec;
  }
  int n = 1;
  while (n < VTERM_MAX_CHARS_PER_CELL && info->chars[n]) ++n;
  return buf.Intern(info->chars, n);
}

// Writes a glyph that is not plain ASCII on a plain line: returns the
// cells it takes.  Writing over half of a double-width character blanks
// the other half.
int SshTermRec::PutWideOrMarked(const VTermGlyphInfo* info, int row, int col, int width) {
  term::LineRef l = buf.Screen(row);
  int w = std::max(info->width, 1);
  // Read before the flag is set below: a line that had no double-width characters until now has no
  // halves to repair.
  bool wide_line = (*l.flags & term::kLineHasWide) != 0;
  if (w > 1) *l.flags |= term::kLineHasWide;
  int from = col;
  // The glyph lands on the right half of a wide character, so its left half becomes a blank. With
  // a wide character in columns 4 and 5, an x at 5 blanks 4 and marks columns 4 and 5 dirty.
  if (wide_line && l.chars[col] == term::kCellWideTail && col > 0) l.chars[--from] = ' ';
  uint32_t attr = pen;
  uint32_t cp = info->chars[0];
  l.chars[col] = cp >= 0x20 && cp < 0x80 && !info->chars[1] ? cp : CellWord(info, &attr);
  l.attrs[col] = attr;
  // Tail cells that would pass the end of the line are dropped.
  for (int i = 1; i < w && col + i < width; ++i) {
    l.chars[col + i] = term::kCellWideTail;
    l.attrs[col + i] = attr;
  }
  int to = std::min(col + w, width);
  // The cell after the glyph is a tail whose left half was just overwritten, so it is blanked and
  // added to the dirty range.
  if (wide_line && to < width && l.chars[to] == term::kCellWideTail) l.chars[to++] = ' ';
  MarkDirty(row, from, to);
  return w;
}

int SshTermRec::OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  if (pos.row < 0 || pos.row >= e->rows() || pos.col < 0) return 1;
  term::LineRef l = e->buf.Screen(pos.row);
  int width = e->buf.LineWidth(l);
  if (pos.col >= width) return 1;
  e->BeginChange();
  uint32_t cp = info->chars[0];
  int w = 1;
  // Plain ASCII on a line without wide characters needs no repair and no interning, so it is
  // stored directly. The rest goes through PutWideOrMarked.
  if (cp >= 0x20 && cp < 0x80 && !info->chars[1] && !(*l.flags & term::kLineHasWide)) {
    l.chars[pos.col] = cp;
    l.attrs[pos.col] = e->pen;
    e->MarkDirtyOn(pos.row, *l.flags, pos.col, pos.col + 1);
  } else {
    w = e->PutWideOrMarked(info, pos.row, pos.col, width);
  }
  // The row above was filled to its end and the text goes on in column 0, so that row is marked as
  // wrapped. On 80 columns a glyph at row 5, column 79 sets wrap_row to 5, and the next one at row
  // 6, column 0 flags row 5.
  if (e->wrap_row >= 0 && pos.col == 0 && pos.row == e->wrap_row + 1)
    *e->buf.Screen(e->wrap_row).flags |= term::kLineWrapped;
  // Whether the text goes on is not known until the next glyph, so an old wrap flag is cleared
  // here and the row is only remembered.
  if (pos.col + w >= width) {
    e->wrap_row = pos.row;
    *l.flags &= ~term::kLineWrapped;
  } else {
    e->wrap_row = -1;
  }
  return 1;
}

int SshTermRec::OnMoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  e->cur_row = pos.row;
  e->cur_col = pos.col;
  e->cur_visible = visible != 0;
  // A cursor that leaves the last column or the row ends the chance of a wrap: text written later
  // on the next row is a new line.
  if (e->wrap_row >= 0 && (pos.row != e->wrap_row || pos.col < e->buf.LineWidth(e->buf.Screen(pos.row)) - 1))
    e->wrap_row = -1;
  return 1;
}

// Cells of rows [top, bottom) and columns [left, right) move by (down,
// right); what they leave is cleared with the pen's background.  The
// rectangle is cut to the buffer first: on a double-width line of a screen
// one column wide the parser counts from column -1.
void SshTermRec::ShiftCells(VTermRect r, int down, int right) {
  r.start_row = std::max(r.start_row, 0);
  r.end_row = std::min(r.end_row, rows());
  r.start_col = std::max(r.start_col, 0);
  r.end_col = std::min(r.end_col, cols());
  uint32_t blank = pen & kBgMask;
  int w = r.end_col - r.start_col, h = r.end_row - r.start_row;
  if (w <= 0 || h <= 0) return;
  if (std::abs(down) >= h || std::abs(right) >= w) {
    for (int row = r.start_row; row < r.end_row; ++row)
      buf.ClearCells(buf.Screen(row), r.start_col, r.end_col, blank);
    return;
  }
  // A row takes its cells from row + down, so a positive value moves text up. Rows are then
  // handled from the top, otherwise from the bottom, so that a source row is read before it is
  // overwritten.
  int step = down > 0 ? 1 : -1;
  int first = down > 0 ? r.start_row : r.end_row - 1;
  for (int i = 0; i < h; ++i) {
    int row = first + i * step;
    term::LineRef to = buf.Screen(row);
    int src_row = row + down;
    if (src_row < r.start_row || src_row >= r.end_row) {
      buf.ClearCells(to, r.start_col, r.end_col, blank);
      continue;
    }
    term::LineRef from = buf.Screen(src_row);
    int lo = r.start_col, hi = r.end_col;
    // Destination columns [lo, hi) take source columns shifted by right.
    int dlo = right > 0 ? lo : lo - right;
    // For columns 10 to 19 and right = 2, columns 10 to 17 take 12 to 19, and 18 and 19 are
    // cleared. With right = -2, columns 12 to 19 take 10 to 17, and 10 and 11 are cleared.
    int dhi = right > 0 ? hi - right : hi;
    memmove(to.chars + dlo, from.chars + dlo + right, (dhi - dlo) * sizeof(uint32_t));
    *to.flags |= *from.flags & term::kLineHasWide;
    memmove(to.attrs + dlo, from.attrs + dlo + right, (dhi - dlo) * sizeof(uint32_t));
    if (right > 0) buf.ClearCells(to, hi - right, hi, blank);
    else if (right < 0) buf.ClearCells(to, lo, lo - right, blank);
  }
  for (int row = r.start_row; row < r.end_row; ++row) MarkDirty(row, r.start_col, r.end_col);
}

int SshTermRec::OnScrollRect(VTermRect rect, int downward, int rightward, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  e->BeginChange();
  // Full-width scrolls move whole lines inside buf and can feed the scrollback; part-width or
  // sideways ones have to copy cells.
  bool full_width = rect.start_col == 0 && rect.end_col >= e->cols();
  if (rightward != 0 || !full_width) {
    e->ShiftCells(rect, downward, rightward);
    return 1;
  }
  int top = rect.start_row, bottom = std::min(rect.end_row, e->rows());
  uint32_t blank = e->pen & kBgMask;
  int pushed = 0;
  if (downward > 0) {
    // Lines go to the scrollback only from the main screen and only when the region starts at its
    // top row.
    pushed = e->buf.ScrollUp(top, bottom, downward, blank, !e->buf.alt() && top == 0);
  } else {
    e->buf.ScrollDown(top, bottom, -downward, blank);
  }
  e->AfterScroll(top, bottom, downward, pushed);
  return 1;
}

void SshTermRec::AfterScroll(int top, int bottom, int n, int pushed) {
  int height = bottom - top;
  // A larger count would push the row ranges below outside the region.
  n = Clamp(n, -height, height);
  int st = buf.screen_top();
  // The selection follows lines into the scrollback; inside a scrolling
  // region it is dropped.
  if (sel) {
    // Lines pushed into the scrollback lower the index of the lines before them, so the
    // selection's indexes drop by the same number. If its start has fallen out of the buffer, the
    // selection is cut to the first line still held.
    if (pushed > 0 && (sel_sl < st || top == 0)) {
      sel_sl -= pushed;
      sel_el -= pushed;
      if (sel_el < buf.first_used()) ClearSelection();
      else if (sel_sl < buf.first_used()) sel_sl = buf.first_used(), sel_sc = 0;
    } else if (sel_el >= st + top && sel_sl < st + bottom) {
      ClearSelection();
    }
  }
  // The remembered row moves with its text. When a wrap on the bottom row scrolls by one, wrap_row
  // becomes the row above, and the next glyph at column 0 still matches wrap_row + 1.
  if (wrap_row >= top && wrap_row < bottom) {
    wrap_row -= n;
    if (wrap_row < top || wrap_row >= bottom) wrap_row = -1;
  }
  if (vis_top != st) {
    // The user looks at the scrollback: keep showing the same lines.
    if (pushed > 0) SetTop(std::max(vis_top - pushed, 0));
    all_dirty = true;
    MarkRowsDirty(top, bottom);
    return;
  }
  // Scrolls are added up into one pending move as long as region and direction stay the same. A
  // different one has to flush the earlier move first.
  if (move.active && (move.top != top || move.bottom != bottom || (move.count > 0) != (n > 0)))
    FlushMove();
  // Dirty ranges travel with their rows, and the rows that came in are dirty in full. For rows 0
  // to 23 and n = 1, the range of row 5 goes to row 4 and row 23 is marked.
  if (n > 0) {
    for (int r = top; r < bottom - n; ++r) {
      dirty_lo[r] = dirty_lo[r + n];
      dirty_hi[r] = dirty_hi[r + n];
    }
    MarkRowsDirty(bottom - n, bottom);
  } else {
    for (int r = bottom - 1; r >= top - n; --r) {
      dirty_lo[r] = dirty_lo[r + n];
      dirty_hi[r] = dirty_hi[r + n];
    }
    MarkRowsDirty(top, top - n);
  }
  any_dirty = true;
  if (!move.active) {
    move.active = true;
    move.top = top;
    move.bottom = bottom;
    move.count = 0;
  }
  move.count += n;
  // Nothing of the old region is left on the screen, so it is redrawn instead of moved.
  if (std::abs(move.count) >= height) {
    move.active = false;
    MarkRowsDirty(top, bottom);
  }
}

int SshTermRec::OnMoveRect(VTermRect dest, VTermRect src, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  e->BeginChange();
  int h = dest.end_row - dest.start_row, w = dest.end_col - dest.start_col;
  // Moving down copies from the last row up, so that overlapping source rows are read before they
  // are overwritten.
  bool down = dest.start_row > src.start_row;
  for (int i = 0; i < h; ++i) {
    int k = down ? h - 1 - i : i;
    term::LineRef to = e->buf.Screen(dest.start_row + k);
    term::LineRef from = e->buf.Screen(src.start_row + k);
    memmove(to.chars + dest.start_col, from.chars + src.start_col, w * sizeof(uint32_t));
    *to.flags |= *from.flags & term::kLineHasWide;
    memmove(to.attrs + dest.start_col, from.attrs + src.start_col, w * sizeof(uint32_t));
    e->MarkDirty(dest.start_row + k, dest.start_col, dest.end_col);
  }
  return 1;
}

int SshTermRec::OnErase(VTermRect rect, int, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  e->BeginChange();
  uint32_t blank = e->pen & kBgMask;
  for (int row = std::max(rect.start_row, 0); row < std::min(rect.end_row, e->rows()); ++row) {
    term::LineRef l = e->buf.Screen(row);
    e->buf.ClearCells(l, rect.start_col, rect.end_col, blank);
    // With its last cell erased, the line no longer runs on into the next one.
    if (rect.end_col >= e->buf.LineWidth(l)) *l.flags &= ~term::kLineWrapped;
    e->MarkDirty(row, rect.start_col, rect.end_col);
  }
  return 1;
}

int SshTermRec::OnSetPenAttr(VTermAttr attr, VTermValue* val, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  uint32_t bit = 0;
  switch (attr) {
    case VTERM_ATTR_BOLD: bit = TERM_ATTR_BOLD; break;
    case VTERM_ATTR_UNDERLINE: bit = TERM_ATTR_UNDERLINE; break;
    case VTERM_ATTR_BLINK: bit = TERM_ATTR_BLINK; break;
    case VTERM_ATTR_REVERSE: bit = TERM_ATTR_REVERSE; break;
    case VTERM_ATTR_FOREGROUND:
      e->SetPenColour(true, QuantiseColour(&val->color, true));
      return 1;
    case VTERM_ATTR_BACKGROUND:
      e->SetPenColour(false, QuantiseColour(&val->color, false));
      return 1;
    default:
      return 1;
  }
  // libvterm gives underline as a style number, and a nonzero style counts as underlined.
  bool on = attr == VTERM_ATTR_UNDERLINE ? val->number != 0 : val->boolean != 0;
  e->pen = on ? e->pen | bit : e->pen & ~bit;
  return 1;
}

void SshTermRec::SetPenColour(bool foreground, int index) {
  // Flipping bit 3 stores the default colour 8 as 0, so a pen of 0 means default colours. Colour 1
  // becomes 9: 0x0900 as foreground, 0x9000 as background.
  uint32_t field = static_cast<uint32_t>(index ^ 8) & 0xf;
  if (foreground) pen = (pen & ~0x0f00u) | field << 8;
  else pen = (pen & ~0xf000u) | field << 12;
}

// A title as the view gets it: the host's UTF-8 without control
// characters.
std::string SshTermRec::TitleText(const char* utf8) {
  std::string out;
  // The filter works on decoded characters, since the bytes 0x80 to 0x9f also occur inside valid
  // UTF-8 letters.
  for (char32_t cp : term::DecodeUtf8(utf8, strlen(utf8)))
    if (cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0)) term::AppendUtf8(cp, &out);
  return out;
}

int SshTermRec::OnSetTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      e->cur_visible = val->boolean != 0;
      e->Sw(term::kSetShowCursor) = e->cur_visible;
      break;
    case VTERM_PROP_CURSORBLINK:
      if ((val->boolean != 0) != e->vt_blink) {
        e->vt_blink = val->boolean != 0;
        e->Sw(term::kSetCursorBlinks) = e->vt_blink;
        e->Config("CursorBlinks", e->vt_blink ? "true" : "false");
      }
      break;
    case VTERM_PROP_ALTSCREEN:
      if ((val->boolean != 0) != e->buf.alt()) {
        e->BeginChange();
        e->buf.SetAlt(val->boolean != 0);
        e->wrap_row = -1;
        // The screen's lines are exchanged, so a selection that reaches them is dropped; one
        // wholly in the scrollback stays.
        if (e->sel && e->sel_el >= e->buf.screen_top()) e->ClearSelection();
        e->MarkRowsDirty(0, e->rows());
        // A pending move refers to the other screen's rows, and the full redraw marked above
        // replaces it.
        e->move.active = false;
      }
      break;
    case VTERM_PROP_TITLE:
      if (val->string) e->Config("WindowTitle", TitleText(val->string).c_str());
      break;
    case VTERM_PROP_REVERSE:
      if ((val->boolean != 0) != e->vt_reverse) {
        e->vt_reverse = val->boolean != 0;
        e->flags.reverse_video = e->vt_reverse;
        e->Sw(term::kSetReverseVideo) = e->vt_reverse;
        e->Config("ReverseVideo", e->vt_reverse ? "True" : "False");
      }
      break;
    case VTERM_PROP_MOUSE: {
      bool on = val->number != VTERM_PROP_MOUSE_NONE;
      bool was = (e->flags.mouse_reporting & 1) != 0;
      // Bit 0 alone belongs to the host's mouse mode and the other bits are kept. A change from
      // one tracking mode to another is not reported.
      e->flags.mouse_reporting = on ? e->flags.mouse_reporting | 1 : e->flags.mouse_reporting & ~1;
      if (on != was) e->Config("MouseButtonsEnabled", on ? "1" : "0");
      break;
    }
    default:
      break;
  }
  return 1;
}

int SshTermRec::OnBell(void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  if (!e->dead && e->cb_bell) e->cb_bell(e->draw_ctx);
  return 1;
}

int SshTermRec::OnResize(int, int, VTermPos* delta, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  // libvterm adds this to its cursor row, so the cursor follows the text when a resize moves rows.
  if (delta) delta->row = e->resize_delta;
  return 1;
}

int SshTermRec::OnSetLineInfo(int row, const VTermLineInfo* info, const VTermLineInfo*, void* user) {
  auto* e = static_cast<SshTermRec*>(user);
  if (row < 0 || row >= e->rows()) return 1;
  e->BeginChange();
  uint8_t* fl = e->buf.Screen(row).flags;
  *fl &= term::kLineWrapped | term::kLineHasWide;
  if (info->doublewidth) *fl |= term::kLineDoubleWidth;
  if (info->doubleheight == 1) *fl |= term::kLineTopHalf;
  if (info->doubleheight == 2) *fl |= term::kLineBottomHalf;
  e->MarkRowsDirty(row - 1, row + 2);
  return 1;
}

void SshTermRec::OnOutput(const char* s, size_t len, void* user) {
  static_cast<SshTermRec*>(user)->ToHost(s, len);
}

int SshTermRec::OnUnknownCsi(const char*, const long[], int, const char*, char, void*) { return 1; }

int SshTermRec::OnUnknownString(const char*, size_t, void*) { return 1; }

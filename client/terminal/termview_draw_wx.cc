// The terminal view's drawing: runs of cells, cleared areas and DEC line
// drawing into the backing bitmap, the cursor, scrolling the bitmap and
// the scroll bar, and the size of the terminal and its frame.  The rules
// without a window (colours, run sizes, fonts) are in termdraw.cc.
#include <glib.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cstdlib>

#include "client/terminal/termview_internal.h"
#include "client/terminal/termview_wx.h"

using termview::kResizeByView;

namespace {

wxColour WxColor(TermColor c) { return wxColour(TermRed(c), TermGreen(c), TermBlue(c)); }

// The Unicode character of a DEC special-graphics byte that is drawn as a
// glyph of the font, not by the view itself (lines, the checkerboard, scan
// lines, control pictures).
wxUniChar DecGlyph(unsigned char b) {
  switch (b) {
    case '`': return 0x25C6;
    case 'f': return 0x00B0;
    case 'g': return 0x00B1;
    case 'y': return 0x2264;
    case 'z': return 0x2265;
    case '{': return 0x03C0;
    case '|': return 0x2260;
    case '}': return 0x00A3;
    case '~': return 0x00B7;
    default: return b;
  }
}

// The scan line (1 to 9 from the top; 5, the middle, is the box-drawing
// line) of a horizontal scan-line byte; 0 for the others.
int ScanLine(unsigned char b) {
  switch (b) {
    case 'o': return 1;
    case 'p': return 3;
    case 'r': return 7;
    case 's': return 9;
    default: return 0;
  }
}

// The two letters of a control-picture byte (drawn small, the first at the
// top left, the second at the bottom right); nullptr for the others.
const char* ControlPicture(unsigned char b) {
  switch (b) {
    case 'b': return "HT";
    case 'c': return "FF";
    case 'd': return "CR";
    case 'e': return "LF";
    case 'h': return "NL";
    case 'i': return "VT";
    default: return nullptr;
  }
}

void DrawControlPicture(wxDC& dc, const char* letters, int x, int y, int w, int h) {
  wxFont font = dc.GetFont();
  wxFont small = font;
  small.SetPixelSize(wxSize(0, std::max(4, h / 2)));
  dc.SetFont(small);
  dc.DrawText(wxString(letters[0]), x, y);
  dc.DrawText(wxString(letters[1]), x + w / 2, y + h / 2);
  dc.SetFont(font);
}

// Which arms of a box-drawing byte reach the cell's edges: 1 left, 2 right,
// 4 up, 8 down; 0 when the byte is not a box part.
int BoxArms(unsigned char b) {
  switch (b) {
    case 'j': return 1 | 4;
    case 'k': return 1 | 8;
    case 'l': return 2 | 8;
    case 'm': return 2 | 4;
    case 'n': return 15;
    case 'q': return 1 | 2;
    case 't': return 2 | 4 | 8;
    case 'u': return 1 | 4 | 8;
    case 'v': return 1 | 2 | 4;
    case 'w': return 1 | 2 | 8;
    case 'x': return 4 | 8;
    default: return 0;
  }
}

// The checkerboard of the special graphics (0x61): every other pixel in
// the text colour, over the background the run was painted with.
void DrawStipple(wxDC& dc, int x, int y, int w, int h, const wxColour& fg) {
  if (w <= 0 || h <= 0) return;
  wxImage image(w, h);
  image.InitAlpha();
  unsigned char* rgb = image.GetData();
  unsigned char* alpha = image.GetAlpha();
  for (int i = 0; i < w * h; i++) {
    rgb[3 * i] = fg.Red();
    rgb[3 * i + 1] = fg.Green();
    rgb[3 * i + 2] = fg.Blue();
    alpha[i] = (x + y + i / w + i % w) % 2 ? 255 : 0;  // one pattern across cells
  }
  dc.DrawBitmap(wxBitmap(image), x, y, true);
}

// UTF-8 text in its composed form (NFC), for drawing.
wxString Composed(const char* text, int len) {
  gchar* nfc = g_utf8_normalize(text, len, G_NORMALIZE_NFC);
  wxString out = nfc ? wxString::FromUTF8(nfc) : wxString::FromUTF8(text, len);
  g_free(nfc);
  return out;
}

// Text in the DC's font and text colour, transparent background.  Drawn
// through the DC's graphics context where it has one: the DC itself would
// lay the text out a second time only to learn its bounding box.
void DrawPlainText(wxDC* dc, const wxString& text, int x, int y) {
  if (wxGraphicsContext* gc = dc->GetGraphicsContext()) gc->DrawText(text, x, y);
  else dc->DrawText(text, x, y);
}

// Copies a block of pixels inside the backing bitmap.
bool BlitWithin(wxMemoryDC* dc, int sx, int sy, int dx, int dy, int w, int h) {
  if (w <= 0 || h <= 0) return true;
  wxBitmap block(w, h);
  wxMemoryDC tmp(block);
  if (!tmp.Blit(0, 0, w, h, dc, sx, sy)) return false;
  return dc->Blit(dx, dy, w, h, &tmp, 0, 0);
}

}  // namespace

void CSshTermEmulView::EnsureBacking() {
  wxSize client = GetClientSize();
  int w = std::max(1, client.x), h = std::max(1, client.y);
  if (!backing_.IsOk() || backing_.GetWidth() != w || backing_.GetHeight() != h) {
    if (mem_dc_) mem_dc_->SelectObject(wxNullBitmap);
    backing_ = wxBitmap(w, h);
    if (!mem_dc_) mem_dc_.reset(new wxMemoryDC);
    mem_dc_->SelectObject(backing_);
  }
  bool reverse = flags_ && flags_->reverse_video;
  TermColor fill = session_.channel() ? (reverse ? colors_.text_brush : colors_.background_brush)
                             : (reverse ? colors_.disconnected_text_brush
                                        : colors_.disconnected_background_brush);
  mem_dc_->SetBrush(wxBrush(WxColor(fill)));
  mem_dc_->SetPen(*wxTRANSPARENT_PEN);
  mem_dc_->DrawRectangle(0, 0, w, h);
  if (output_frame_.deferring) MarkAllRows();
  if (engine_) {
    bool drawn = cursor_drawn_;
    cursor_drawn_ = false;
    term_receive_redraw_region(engine_, 0, 0, columns_, rows_);
    if (drawn && cursor_visible_) ShowCursor(reported_col_, reported_row_);
  }
  Refresh(false);
}

void CSshTermEmulView::Invalidate(const wxRect& rect) {
  if (output_frame_.awaiting_echo) {
    output_frame_.held = output_frame_.held.IsEmpty() ? rect : output_frame_.held.Union(rect);
    return;
  }
  RefreshRect(rect, false);
}

void CSshTermEmulView::AwaitEcho() {
  output_frame_.clock.InputSent();
  if (output_frame_.awaiting_echo) return;
  output_frame_.awaiting_echo = true;
  output_frame_.echo_timer.StartOnce(output_frame_.clock.frame_ms());
}

void CSshTermEmulView::ShowHeld() {
  if (!output_frame_.awaiting_echo) return;
  output_frame_.awaiting_echo = false;
  output_frame_.echo_timer.Stop();
  // Painted now: left to the toolkit's next frame, the echo would wait
  // for it when something else was painted just before.
  if (!output_frame_.held.IsEmpty()) {
    RefreshRect(output_frame_.held, false);
    Update();
  }
  output_frame_.held = wxRect();
}

void CSshTermEmulView::MarkRows(int top, int bottom) {
  output_frame_.clock.Mark(std::max(0, top), std::min(rows_, bottom));
}

void CSshTermEmulView::MarkAllIfPending() {
  if (output_frame_.clock.marked()) MarkAllRows();
}

void CSshTermEmulView::EndFrame() {
  if (output_frame_.deferring) {
    // Output is being taken in (a box it raised runs the event loop):
    // the frame ends after it.
    output_frame_.timer.StartOnce(output_frame_.clock.frame_ms());
    return;
  }
  output_frame_.timer.Stop();
  int top = 0, bottom = 0;
  bool rows = output_frame_.clock.Take(OutputClockMs(), &top, &bottom);
  if (rows && engine_ && mem_dc_) {
    term_receive_redraw_region(engine_, 0, top, columns_, bottom);
    if (cursor_drawn_ && reported_row_ >= top && reported_row_ < bottom)
      DrawCell(reported_col_, reported_row_, true);
  }
  if (output_frame_.cursor_report_pending) {
    output_frame_.cursor_report_pending = false;
    if (frame_) frame_->OnCursorPosition(reported_col_ + 1, reported_row_ + 1);
  }
}

wxString CSshTermEmulView::CellText(const char* text, int len) {
  return wxString::FromUTF8(text, static_cast<size_t>(len));
}

void CSshTermEmulView::DrawLineChars(wxDC& dc, const TermRect& rect, const char* text, int len,
                                     int cell_w, TermColor fg, TermColor bg) {
  (void)bg;
  wxPen pen(WxColor(fg), std::max(1, cell_height_ / 12));
  dc.SetPen(pen);
  dc.SetTextForeground(WxColor(fg));
  for (int i = 0; i < len; i++) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    int x0 = rect.x + i * cell_w, y0 = rect.y;
    int cx = x0 + cell_w / 2, cy = y0 + rect.height / 2;
    int arms = BoxArms(b);
    if (arms) {
      if (arms & 1) dc.DrawLine(x0, cy, cx + 1, cy);
      if (arms & 2) dc.DrawLine(cx, cy, x0 + cell_w, cy);
      if (arms & 4) dc.DrawLine(cx, y0, cx, cy + 1);
      if (arms & 8) dc.DrawLine(cx, cy, cx, y0 + rect.height);
    } else if (b == 'a') {
      DrawStipple(dc, x0, y0, cell_w, rect.height, WxColor(fg));
    } else if (ScanLine(b)) {
      int y = y0 + ScanLine(b) * rect.height / 10;
      dc.DrawLine(x0, y, x0 + cell_w - 1, y);
    } else if (ControlPicture(b)) {
      DrawControlPicture(dc, ControlPicture(b), x0, y0, cell_w, rect.height);
    } else if (b != ' ' && b != 0) {
      // On the baseline of the letters beside it.
      DrawOnBaseline(&dc, wxString(DecGlyph(b)), x0, y0, rect.height);
    }
  }
}

// Text whose glyphs may come from a fallback font with another ascent:
// drawn on the cell font's baseline, unless that would lift its top out of
// the cell; then it starts at the cell's top (or, taller than the cell,
// is centred on it).
void CSshTermEmulView::DrawOnBaseline(wxDC* dc, const wxString& text, int x, int y,
                                      int cell_h) const {
  wxCoord w = 0, h = 0, descent = 0, ref_h = 0, ref_descent = 0;
  dc->GetTextExtent("M", &w, &ref_h, &ref_descent);
  dc->GetTextExtent(text, &w, &h, &descent);
  int offset = text_top_ + (ref_h - ref_descent) - (h - descent);
  if (offset < 0) offset = std::min(0, (cell_h - static_cast<int>(h)) / 2);
  dc->DrawText(text, x, y + offset);
}

void CSshTermEmulView::DrawTextRun(int col, int row, const char* text, int len,
                                   unsigned int attr, int cells) {
  if (len <= 0 || !mem_dc_ || cell_width_ <= 0) return;
  if (output_frame_.deferring) {
    MarkRows(row, row + (TermRunSize(attr) >= 2 ? 2 : 1));
    return;
  }
  wxString shown = CellText(text, len);
  if (cells < 0) cells = static_cast<int>(shown.length());
  if (cells <= 0) return;
  int size = TermRunSize(attr);
  if (size < 0) return;
  TermRunState state;
  state.session_open = IsSessionOpen();
  state.blink_redraw = blink_.redraw;
  state.blink_phase = blink_.phase;
  TermColor fg, bg;
  if (!TermRunColors(attr, state, colors_, &fg, &bg)) return;
  TermRect rect = TermRunRect(col, row, cells, size, cell_width_, cell_height_);
  rect.x += kMargin;
  rect.y += kMargin;
  bool line_drawing = TERM_ATTR_CHARSET(attr) == TERM_CHARSET_LINE_DRAWING;
  const wxFont& font = fonts_[TermRunFontIndex(attr, size)];

  // Double sizes: draw at normal size, then scale into place.
  wxBitmap scratch;
  wxMemoryDC scratch_dc;
  wxDC* dc = mem_dc_.get();
  TermRect target = rect;
  if (size != 0) {
    scratch = wxBitmap(cells * cell_width_, cell_height_);
    scratch_dc.SelectObject(scratch);
    dc = &scratch_dc;
    target = TermRect{0, 0, cells * cell_width_, cell_height_};
  }
  dc->SetClippingRegion(target.x, target.y, target.width, target.height);
  dc->SetPen(*wxTRANSPARENT_PEN);
  dc->SetBrush(wxBrush(WxColor(bg)));
  dc->DrawRectangle(target.x, target.y, target.width, target.height);
  dc->SetFont(font.IsOk() ? font : *wxNORMAL_FONT);
  dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc->SetTextForeground(WxColor(fg));
  if (line_drawing) {
    DrawLineChars(*dc, target, text, len, cell_width_, fg, bg);
    if (attr & TERM_ATTR_UNDERLINE) {
      dc->SetPen(wxPen(WxColor(fg)));
      dc->DrawLine(target.x, target.y + target.height - 1, target.x + target.width,
                   target.y + target.height - 1);
    }
  } else {
    bool ascii = true;
    for (int i = 0; i < len && ascii; i++) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) {
      DrawPlainText(dc, shown, target.x, target.y + text_top_);
    } else if (static_cast<int>(shown.length()) != cells) {
      // One character with its marks, drawn precomposed where Unicode has
      // such a character (a face often lacks the marks alone), or a
      // double-width character.
      DrawOnBaseline(dc, Composed(text, len), target.x, target.y, cell_height_);
    } else {
      // One call per cell keeps glyphs of a fallback font in their cells.
      for (size_t i = 0; i < shown.length(); i++)
        DrawOnBaseline(dc, wxString(shown[i]), target.x + static_cast<int>(i) * cell_width_,
                       target.y, cell_height_);
    }
  }
  dc->DestroyClippingRegion();
  if (size != 0) {
    mem_dc_->StretchBlit(rect.x, rect.y, rect.width, rect.height, &scratch_dc, 0, 0,
                         target.width, target.height);
    scratch_dc.SelectObject(wxNullBitmap);
  }
  Invalidate(wxRect(rect.x, rect.y, rect.width, rect.height));
  if (draw_observer_) draw_observer_(row, col, shown, attr);
  RestoreCursorUnder(col, row, size & 1 ? 2 * cells : cells, size >= 2 ? 2 : 1);
}

void CSshTermEmulView::RestoreCursorUnder(int col, int row, int width, int height) {
  if (!cursor_drawn_ || drawing_cell_) return;
  if (reported_col_ >= col && reported_col_ < col + width && reported_row_ >= row &&
      reported_row_ < row + height)
    DrawCell(reported_col_, reported_row_, true);
}

void CSshTermEmulView::ClearArea(int col, int row, int width, int height, unsigned int attr) {
  if (blink_.redraw || width <= 0 || height <= 0 || !mem_dc_) return;
  if (output_frame_.deferring) {
    MarkRows(row, row + height);
    return;
  }
  TermColor color = TermClearColor(attr, IsSessionOpen(), colors_);
  wxRect rect(kMargin + col * cell_width_, kMargin + row * cell_height_, width * cell_width_,
              height * cell_height_);
  mem_dc_->SetPen(*wxTRANSPARENT_PEN);
  mem_dc_->SetBrush(wxBrush(WxColor(color)));
  mem_dc_->DrawRectangle(rect);
  Invalidate(rect);
  RestoreCursorUnder(col, row, width, height);
}

// A cell redrawn on its own: for the cursor with the colours swapped.
void CSshTermEmulView::DrawCell(int col, int row, bool as_cursor) {
  if (!engine_) return;
  int ch = 0;
  unsigned int attr = 0;
  if (!term_read_character(engine_, col, top_line_ + row, &ch, &attr)) return;
  // The cursor covers one cell whatever the line's size.
  attr &= ~static_cast<unsigned int>(TERM_ATTR_SIZE_MASK);
  if (as_cursor) attr ^= TERM_ATTR_REVERSE;
  // A double-width character is drawn whole.
  int next = 0;
  unsigned int next_attr = 0;
  bool wide = ch > 0 && term_read_character(engine_, col + 1, top_line_ + row, &next, &next_attr) &&
              next == -1;
  std::string c;
  termview::AppendCellChar(ch < 0 ? 0 : ch, &c);
  bool redraw = blink_.redraw;
  blink_.redraw = false;
  auto observer = std::move(draw_observer_);
  draw_observer_ = nullptr;
  drawing_cell_ = true;
  DrawTextRun(col, row, c.data(), static_cast<int>(c.size()), attr, wide ? 2 : 1);
  drawing_cell_ = false;
  draw_observer_ = std::move(observer);
  blink_.redraw = redraw;
}

void CSshTermEmulView::ReportCursorPosition(int col, int row) {
  if (col == reported_col_ && row == reported_row_) return;
  reported_col_ = col;
  reported_row_ = row;
  // Within a frame of host output only the frame's last position is shown.
  output_frame_.cursor_report_pending = output_frame_.deferring;
  if (!output_frame_.deferring && frame_) frame_->OnCursorPosition(col + 1, row + 1);
}

void CSshTermEmulView::ShowCursor(int col, int row) {
  if (cursor_visible_ && !cursor_drawn_ && IsSessionOpen()) {
    DrawCell(col, row, true);
    cursor_drawn_ = true;
  } else if (!IsSessionOpen() && cursor_drawn_) {
    HideCursor(col, row);
    return;
  }
  if (IsSessionOpen()) saved_cursor_visible_ = cursor_visible_;
  ReportCursorPosition(col, row);
}

void CSshTermEmulView::HideCursor(int col, int row) {
  if (!cursor_visible_ && cursor_drawn_) {
    DrawCell(reported_col_, reported_row_, false);
    cursor_drawn_ = false;
  }
  ReportCursorPosition(col, row);
}

void CSshTermEmulView::DrawCursor(int col, int row, int visible, int flags) {
  if (flags & TERM_CB_FLAG_NOTHING) return;
  if (flags == TERM_CURSOR_FLAG_CELL_CHANGES) {
    // The engine redraws the cell under the cursor next.
    cursor_visible_ = false;
    cursor_drawn_ = false;
    return;
  }
  if (!has_focus_) {
    ReportCursorPosition(col, row);
    return;
  }
  if (blink_.redraw || !IsSessionOpen()) return;
  if (row >= rows_) {
    cursor_visible_ = false;
    HideCursor(col, row);
    return;
  }
  if (cursor_drawn_ && (col != reported_col_ || row != reported_row_)) {
    bool v = cursor_visible_;
    cursor_visible_ = false;
    HideCursor(reported_col_, reported_row_);
    cursor_visible_ = v;
  }
  cursor_visible_ = visible != 0;
  if (cursor_visible_) ShowCursor(col, row);
  else HideCursor(col, row);
}

void CSshTermEmulView::ScrollToLine(int top, bool force) {
  if (!engine_) return;
  int total = term_get_scrollback_lines(engine_);
  int first = std::max(0, total - lines_in_use_);
  bool hidden = false;
  if (cursor_drawn_) {
    hidden = true;
    cursor_visible_ = false;
    HideCursor(reported_col_, reported_row_);
  }
  int delta = top - top_line_;
  top_line_ = top;
  AdjustScrollBar(first, total, top, 0);
  term_receive_visible_region(engine_, left_column_, top, left_column_ + columns_, top + rows_);
  if (delta != 0 || force) {
    if (output_frame_.deferring) {
      MarkAllRows();
    } else if (std::abs(delta) < rows_ && !force && IsWindowFullyVisible()) {
      ScrollWindowBitmap(-delta);
      if (delta > 0) term_receive_redraw_region(engine_, 0, rows_ - delta, columns_, rows_);
      else term_receive_redraw_region(engine_, 0, 0, columns_, -delta);
    } else {
      term_receive_redraw_region(engine_, 0, 0, columns_, rows_);
    }
  }
  if (hidden) {
    cursor_visible_ = true;
    ShowCursor(reported_col_, reported_row_);
  }
}

void CSshTermEmulView::AdjustScrollBar(int first, int end, int position, int page) {
  if (page == 0) page = rows_;
  if (position < first) position = first;
  position = std::min(position, end - 1);
  int range = std::max(0, end - first);
  wxSize before = GetClientSize();
  SetScrollbar(wxVERTICAL, std::max(0, position - first), page, range, true);
  // The toolkit may widen the scroll bar when it first gets a range: the
  // client area then shrinks with no size event, and the last column would
  // sit under the bar.  The frame grows to keep the terminal's size; a
  // frame that cannot grow gives the terminal the cells that fit.
  wxSize after = GetClientSize();
  if (after == before || frame_resizing_ || !engine_) return;
  wxTopLevelWindow* top = frame_ ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this))
                                 : nullptr;
  if (top && !top->IsMaximized() && !top->IsFullScreen()) {
    ResizeFrameWindow(columns_, rows_);
  } else {
    wxSizeEvent changed(GetSize(), GetId());
    changed.SetEventObject(this);
    GetEventHandler()->ProcessEvent(changed);
  }
}

void CSshTermEmulView::ScrollWindowBitmap(int n) {
  if (n == 0 || !mem_dc_) return;
  if (output_frame_.deferring) {
    MarkAllRows();
    return;
  }
  MarkAllIfPending();
  int k = std::abs(n);
  int width = kMargin + columns_ * cell_width_;
  int height = (rows_ - k) * cell_height_;
  if (height <= 0) return;
  if (n > 0) {
    BlitWithin(mem_dc_.get(), 0, kMargin, 0, kMargin + n * cell_height_, width, height);
  } else {
    BlitWithin(mem_dc_.get(), 0, kMargin + k * cell_height_, 0, kMargin, width, height + kMargin);
  }
  Refresh(false);
}

int CSshTermEmulView::DrawMove(int scol, int srow, int dcol, int drow, int width, int height) {
  if (!mem_dc_) return 0;
  cursor_visible_ = !cursor_visible_;
  HideCursor(reported_col_, reported_row_);
  cursor_visible_ = !cursor_visible_;
  if (output_frame_.deferring) {
    // Drawn at the frame's end from what the engine then holds.
    MarkRows(drow, drow + height);
    return 1;
  }
  MarkAllIfPending();
  if (!BlitWithin(mem_dc_.get(), kMargin + scol * cell_width_, kMargin + srow * cell_height_,
                  kMargin + dcol * cell_width_, kMargin + drow * cell_height_,
                  width * cell_width_, height * cell_height_))
    return 0;
  Invalidate(wxRect(kMargin + dcol * cell_width_, kMargin + drow * cell_height_,
                    width * cell_width_, height * cell_height_));
  return 1;
}

void CSshTermEmulView::VisibleNotify(int left, int top, int cols, int lines_in_use, int flags) {
  bool changed = left != left_column_ || top != top_line_ || lines_in_use != lines_in_use_;
  left_column_ = left;
  visible_columns_ = cols;
  lines_in_use_ = lines_in_use;
  if (flags & TERM_CB_FLAG_NOTHING) {
    top_line_ = top;
    return;
  }
  if (changed) ScrollToLine(top, false);
}

void CSshTermEmulView::DrawResize(int cols, int rows, int flags) {
  if (flags & TERM_CB_FLAG_NOTHING) return;
  if (flags == kResizeByView) SetStatusPane(2, wxString::Format(" %dx%d", cols, rows));
  if (cols < 1 || cols > 500 || rows < 1 || rows > 500) return;
  wxSize client = GetClientSize();
  bool untouched = client.x == resize_client_width_ && client.y == resize_client_height_;
  if (flags == kResizeByView || (untouched && (rows != rows_ || cols != columns_)))
    ResizeFrameWindow(cols, rows);
  columns_ = cols;
  rows_ = rows;
  client = GetClientSize();
  resize_client_width_ = client.x;
  resize_client_height_ = client.y;
  if (!engine_) return;
  int top = top_line_;
  int total = term_get_scrollback_lines(engine_);
  if (top + rows >= total) top = total - rows;
  ScrollToLine(std::max(0, top), true);
}

void CSshTermEmulView::ResizeFrameWindow(int cols, int rows) {
  wxWindow* frame = frame_ ? frame_->GetFrameWindow() : nullptr;
  if (!frame) return;
  wxSize client = GetClientSize();
  wxSize want(cols * cell_width_ + 2 * kMargin, rows * cell_height_ + 2 * kMargin);
  wxSize size = frame->GetSize();
  wxSize next(size.x + want.x - client.x, size.y + want.y - client.y);
  frame_resizing_ = true;
  if (next != size) frame->SetSize(next);
  else Refresh(false);
  frame_resizing_ = false;
}

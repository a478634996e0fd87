// Fuzz target for host output through the terminal engine.  The first two
// bytes choose the screen size, the switches and how the rest is cut into
// chunks; between chunks the engine is also asked to redraw, resize, select
// and read back, as the view does.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qsh32/core/sshmalloc.h"
#include <string>

#include "qsh32/term/term.h"
#include "qsh32/term/termcodepage.h"

namespace {

struct Sink {
  int cols, rows;
};

void DrawText(void* ctx, int col, int row, const char* text, int len, unsigned attr, int cells,
              int, int) {
  Sink* s = static_cast<Sink*>(ctx);
  // The contract: a run holds no zero byte and lies on the screen.
  if (static_cast<int>(strlen(text)) != len || len <= 0 || row < 0 || row >= s->rows ||
      col < 0 || col >= s->cols)
    abort();
  // Valid UTF-8 that fits its cells (the last of which begins on the
  // screen): one character per cell, or one cell's character with marks or
  // a double-width character.
  std::u32string chars = term::DecodeUtf8(text, len);
  std::string again;
  for (char32_t c : chars) term::AppendUtf8(c, &again);
  int scale = attr & TERM_ATTR_DOUBLE_WIDTH ? 2 : 1;
  if (again != std::string(text, len) || cells < 1 || col + (cells - 1) * scale >= s->cols ||
      (static_cast<int>(chars.size()) != cells && cells > 2))
    abort();
}
void ClearArea(void* ctx, int col, int row, int w, int h, unsigned) {
  Sink* s = static_cast<Sink*>(ctx);
  if (w <= 0 || h <= 0 || col < 0 || row < 0 || col + w > s->cols || row >= s->rows) abort();
}
void Cursor(void*, int, int, int, int) {}
int Move(void*, int, int, int, int, int, int, int, int, int) { return 1; }
void Resize(void* ctx, int c, int r, int) {
  Sink* s = static_cast<Sink*>(ctx);
  if (c < 1 || c > 500 || r < 1 || r > 500) abort();
  s->cols = c;
  s->rows = r;
}
void Bell(void*) {}
void Visible(void*, int, int, int, int, int, int, int) {}
int Config(void*, const char*, const char* value) { return value != nullptr; }
void KeyToChars(void*, int, unsigned, int, const TermKeyMsg*) {}
void Action(void*, int) {}
void PrinterChar(void*, int, int) {}
void Input(void*, const unsigned char*, size_t, int) {}
void ProtoResize(void*, int, int) {}
void PrintBlock(void*, const char*, size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Sink sink;
  sink.cols = 2 + data[0] % 40;
  sink.rows = 1 + (data[0] / 40) % 6;
  uint8_t opts = data[1];
  SshTerm t = term_create(sink.cols, sink.rows, nullptr, nullptr, nullptr, DrawText, ClearArea,
                          Cursor, Move, Resize, Bell, Visible, Config, KeyToChars, Action,
                          PrinterChar, &sink, Input, ProtoResize, &sink);
  term_set_printer_output_cb(t, PrintBlock, &sink);
  term_resize_scrollback_buffer(t, sink.rows + (opts & 0x3) * 3);
  if (opts & 0x4) term_receive_config_change(t, "EightBitControls", "true");
  if (opts & 0x8) term_receive_config_change(t, "CharSet", "255");
  size_t chunk = 1 + ((opts >> 4) & 0x7) * 5;
  size_t at = 2;
  int step = 0;
  while (at < size) {
    size_t n = size - at < chunk ? size - at : chunk;
    term_emulate_output(t, data + at, n);
    at += n;
    ++step;
    int total = term_get_scrollback_lines(t);
    switch (step % 5) {
      case 0:
        term_receive_redraw_region(t, 0, 0, sink.cols, sink.rows);
        break;
      case 1:
        term_receive_selection_region(t, 0, total - 3, sink.cols, total - 1);
        break;
      case 2: {
        char* text;
        size_t len;
        if (term_read_selection(t, &text, &len, "\r\n")) ssh_xfree(text);
        if (term_read_scrollback_buffer(t, &text, &len, "\n", step & 1)) ssh_xfree(text);
        // The chunk as pasted text for the host.
        if (term_encode_host_text(t, reinterpret_cast<const char*>(data + at - n), n, &text, &len))
          ssh_xfree(text);
        break;
      }
      case 3:
        if (opts & 0x80) term_receive_resize(t, 1 + data[at - 1] % 50, 1 + data[at - 1] % 7);
        break;
      case 4: {
        term_receive_visible_region(t, 0, total - sink.rows - (step % 3), sink.cols, total);
        int ch;
        unsigned a;
        for (int c = 0; c < sink.cols; ++c) term_read_character(t, c, total - 1, &ch, &a);
        break;
      }
    }
  }
  term_destroy(t);
  return 0;
}

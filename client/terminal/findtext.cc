// Cells and byte offsets in the terminal's text for Find.
#include "client/terminal/findtext.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>

namespace {

// The length of the UTF-8 sequence at text[i] (1 for a stray byte) and its
// code point.
size_t DecodeAt(const char* text, size_t len, size_t i, uint32_t* cp) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  size_t n = b < 0x80             ? 1
             : (b & 0xE0) == 0xC0 ? 2
             : (b & 0xF0) == 0xE0 ? 3
             : (b & 0xF8) == 0xF0 ? 4
                                  : 1;
  if (i + n > len) n = 1;
  uint32_t value = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      *cp = b;
      return 1;
    }
    value = (value << 6) | (c & 0x3F);
  }
  *cp = value;
  return n;
}

// The cells a character takes on the terminal.
int CellsOf(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (g_unichar_iszerowidth(cp)) return 0;
  return g_unichar_iswide(cp) ? 2 : 1;
}

}  // namespace

long FindStartOffset(const char* text, size_t len, int col, int line) {
  if (!text || col < 0 || line < 0) return -1;
  size_t i = 0;
  // Each line up to its CR, then two bytes further.
  for (int l = 0; l < line; ++l) {
    while (i < len && text[i] != '\r') ++i;
    if (i >= len) return -1;
    i += 2;
  }
  // The characters before the cell, and the marks that combine with the
  // last of them.
  int cells = 0;
  while (i < len && text[i] != '\r') {
    uint32_t cp = 0;
    size_t n = DecodeAt(text, len, i, &cp);
    int w = CellsOf(cp);
    if (cells >= col && w > 0) break;
    cells += w;
    i += n;
  }
  return i < len ? static_cast<long>(i) : -1;
}

FoundCells FindMatchCells(const char* text, size_t len, long offset, long match_len) {
  FoundCells found;
  if (!text || offset < 0) return found;
  size_t end = std::min(len, static_cast<size_t>(offset));
  for (size_t i = 0; i < end;) {
    if (text[i] == '\r') {
      ++found.line;
      found.col = 0;
      i += i + 1 < len && text[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    uint32_t cp = 0;
    size_t n = DecodeAt(text, len, i, &cp);
    found.col += CellsOf(cp);
    i += n;
  }
  size_t stop = std::min(len, end + static_cast<size_t>(std::max(0L, match_len)));
  for (size_t i = end; i < stop && text[i] != '\r' && text[i] != '\n';) {
    uint32_t cp = 0;
    size_t n = DecodeAt(text, len, i, &cp);
    found.cells += CellsOf(cp);
    i += n;
  }
  return found;
}

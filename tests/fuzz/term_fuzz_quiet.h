// Shared by the terminal fuzz targets that do not look at the screen: a
// terminal engine whose every callback does nothing.
#pragma once

#include <stddef.h>

#include "qsh32/term/term.h"

namespace termfuzz {

namespace quiet {
inline void DrawText(void*, int, int, const char*, int, unsigned, int, int, int) {}
inline void ClearArea(void*, int, int, int, int, unsigned) {}
inline void Cursor(void*, int, int, int, int) {}
inline int Move(void*, int, int, int, int, int, int, int, int, int) { return 0; }
inline void Resize(void*, int, int, int) {}
inline void Bell(void*) {}
inline void Visible(void*, int, int, int, int, int, int, int) {}
inline int Config(void*, const char*, const char*) { return 1; }
inline void KeyToChars(void*, int, unsigned, int, const TermKeyMsg*) {}
inline void Action(void*, int) {}
inline void PrinterChar(void*, int, int) {}
inline void Input(void*, const unsigned char*, size_t, int) {}
inline void ProtoResize(void*, int, int) {}
}  // namespace quiet

// A cols x rows engine with the given maps (NULL: the compiled-in ones).
inline SshTerm QuietTerm(int cols, int rows, SshTermKeymap km, SshTermOutMap om) {
  using namespace quiet;
  return term_create(cols, rows, km, nullptr, om, DrawText, ClearArea, Cursor, Move, Resize,
                     Bell, Visible, Config, KeyToChars, Action, PrinterChar, nullptr, Input,
                     ProtoResize, nullptr);
}

}  // namespace termfuzz

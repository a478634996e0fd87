// Positions for the terminal's Find: the terminal's text (every buffer line,
// joined by CR LF, in UTF-8) is searched as bytes, while the view selects
// cells.  These turn a selection's cell into the byte offset a search starts
// from, and a match's bytes back into the cells to select.
//
//   long pos = FindStartOffset(text, len, col, line);   // -1: from no place
//   ... search from pos ...
//   FoundCells found = FindMatchCells(text, len, offset, match_len);
//   view->SelectFoundText(found.col, found.line, found.cells);
//
// A character takes the cells the terminal gives it: two for a wide one,
// none for a combining mark, one otherwise.
#pragma once

#include <stddef.h>

// The byte offset of cell `col` on line `line` of the text.  A cell beyond
// the end of its line's text gives the end of that line; a negative
// position, a line the text does not have, or an offset at or beyond the
// end of the text gives -1.
long FindStartOffset(const char* text, size_t len, int col, int line);

// A match as cells: its line (counted from 0: every CR starts a line, the
// LF after it belongs to no line), its first cell and how many cells it
// covers on that line (a match running over a line end is cut there).
struct FoundCells {
  int col = 0;
  int line = 0;
  int cells = 0;
};
FoundCells FindMatchCells(const char* text, size_t len, long offset, long match_len);

// Text search for the terminal's Find: plain and regular-expression
// search forwards and backwards from a position in a copy of the text.
//
// Rules:
//   - A match that begins exactly at the position is never returned, so
//     repeated searches step from match to match: forwards the search
//     starts at pos + 1 (at 0 when pos is -1); backwards it gives the last
//     match that begins before pos (the last in the text when pos is -1).
//     The search does not wrap around.
//   - Plain search honours match case (ASCII letters) and whole word: the
//     bytes on both sides of a match are not letters, digits or "_".
//   - Regular expressions are PCRE2 syntax on bytes; they are matched with
//     case and without the whole-word rule (write (?i) and \b for those).
//     "^" and "$" match at line starts and ends (CR, LF or CR LF), "." does
//     not match a line end, and "{n,0}" means n or more, as "{n,}".  Empty
//     matches are skipped.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshSearchRec* SshSearch;

SshSearch ssh_search_create(void);
void ssh_search_free(SshSearch search);  // NULL is ignored

// The text is copied; the caller may free it at once.
void ssh_search_set_text(SshSearch search, const char* text, size_t len);
// A byte offset into the text, or -1 for none.
void ssh_search_set_pos(SshSearch search, long pos);
void ssh_search_set_style(SshSearch search, int match_case, int whole_word);

// direction 1 towards the end, -1 towards the start.  The offset of the
// match, or -1.
long ssh_search_find_str(SshSearch search, const char* pattern, size_t len, int direction);
// Returns 0 when the pattern is not a valid regular expression; otherwise
// 1, with *offset the match's offset (-1 when there is none) and *match_len
// its length.
int ssh_search_find_regex(SshSearch search, const char* pattern, size_t len, int direction,
                          long* offset, long* match_len);

#ifdef __cplusplus
}
#endif

// Escape-aware helpers for glob patterns and comma lists: a character
// counts as escaped when an odd number of escape characters stands right
// before it.  The glob wildcards are the eight characters *?[](|)#.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// -1 (all bits set) when an odd number of escape characters stands right
// before position, counting back no further than start; else 0.  Both
// pointers must be given (0 otherwise), and position must not lie before
// start.
int ssh_glob_is_escaped(const char* position, const char* start, char escape);

// The first occurrence of ch in text that is not escaped, or NULL (also for
// a NULL text and for ch == '\0').
const char* ssh_glob_find_unescaped(const char* text, char ch, char escape);

// The leftmost wildcard of text that is not escaped, or NULL (also for a
// NULL text).
const char* ssh_glob_first_wildcard(const char* text, char escape);

// A new copy (free with ssh_xfree) in which each escape character is
// dropped and the character after it copied as it stands, even another
// escape character; an escape character that ends the text is dropped.
// NULL gives NULL.
char* ssh_glob_remove_escapes(const char* text, char escape);

#ifdef __cplusplus
}
#endif

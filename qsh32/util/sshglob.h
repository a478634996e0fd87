// Escape-aware character search for glob patterns and comma lists: a
// character counts as escaped when an odd number of escape characters stands
// right before it.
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

#ifdef __cplusplus
}
#endif

// Wildcard matching of a whole text against a pattern:
//
//   ssh_match_pattern("Save changes to profile 'work'?", "Save changes to*")  -> true
//
// In a pattern "*" matches any run of bytes (also none), "?" any one byte,
// and "\" makes the byte after it stand for itself ("\*", "\?", "\\"); a
// "\" that ends the pattern stands for itself.  Every other byte matches
// only itself.  The time is at most proportional to the product of the two
// lengths; no recursion.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// True when the whole text matches the pattern; false when either is NULL.
bool ssh_match_pattern(const char* text, const char* pattern);

// A new copy of text (free with ssh_xfree) in which every "*", "?" and "\"
// is preceded by "\", so that as a pattern it matches exactly the text.
// NULL gives NULL.
char* ssh_match_escape(const char* text);

#ifdef __cplusplus
}
#endif

// Base64 (the standard alphabet with "=" padding) and the armour around
// Base64 bodies in key and certificate files.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Encodes len bytes as one line of padded Base64: a NUL-terminated heap
// text freed with ssh_xfree.
char* ssh_buf_to_base64(const unsigned char* data, size_t len);

// Decodes Base64 text of len bytes.  Blanks, tabs and line ends anywhere are
// skipped; any other character outside the alphabet, misplaced or missing
// padding, or unused bits that are not zero make the text invalid.
// Returns a heap array (a NUL follows the bytes; freed with ssh_xfree) and
// sets *out_len, or returns NULL for invalid text.
unsigned char* ssh_base64_to_buf(const unsigned char* text, size_t len, size_t* out_len);

// Returns a NUL-terminated heap copy of text without blanks, tabs, CR and
// LF, and sets *out_len (may be NULL) to its length.
unsigned char* ssh_base64_remove_whitespace(const unsigned char* text, size_t len,
                                            size_t* out_len);

// Finds the body between an armour's begin line ("----" ... "BEGIN" ...)
// and end line ("----" ... "END" ...), leaving out the header lines that
// open the body ("Name: value", continued by lines after one that ends in
// a backslash).  Returns a NUL-terminated heap copy of the body (still with
// its line ends) and sets *out_len (may be NULL), or returns NULL when the
// text has no complete armour.
unsigned char* ssh_base64_remove_headers(const unsigned char* text, size_t len,
                                         size_t* out_len);

#ifdef __cplusplus
}
#endif

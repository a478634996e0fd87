// Helpers shared by the protocol modules: message output, comma lists,
// path tests and the process's one regular-expression context.
#pragma once

#include "qsh32/util/sshregex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Formats into a 4096-byte buffer (a longer text is cut to 4095
// characters), writes the text to standard error and returns the number of
// characters written.
int ssh_app_emit_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The first item of a comma-separated list: the text before the first comma
// that is not escaped by a backslash, escapes left in place, or a copy of the
// whole text when there is no such comma.  A new text freed with ssh_xfree
// (NULL for a NULL list).
char* ssh_app_list_first_item(const char* list);

// The process's one regular-expression context, made on the first call and
// kept until the process ends.  GUI thread only.
SshRegexContext ssh_app_get_global_regex_context(void);

// True when the path begins with "/" or "\" (so also with "\\"), or its
// second character is ":"; false for NULL and the empty text.
bool ssh_app_path_is_absolute(const char* path);

#ifdef __cplusplus
}
#endif

// Console line reading, with echo or without (for passwords), from the
// controlling terminal or a given descriptor.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the prompt (when not NULL) to fd, then reads one line from fd into
// buf (size > 0): the line without its "\n" and a NUL; of a longer line the
// first size - 1 characters are kept and the rest is read and dropped.
// Without echo, the terminal's echo is switched off for the read (a line
// end is still shown) and the terminal's previous mode is put back before
// returning, on every path.  A descriptor that is no terminal is read as
// it is.  Returns the length of the line, or -1 on an error or when the
// input ends before any character.
int ssh_read_line_fd(int fd, const char* prompt, bool echo, char* buf, size_t size);

// A line from the controlling terminal (/dev/tty) as a heap text (freed
// with ssh_xfree, or ssh_xfree_secret for a hidden one), or NULL; NULL too
// when there is no terminal.
char* ssh_console_read_line(const char* prompt, bool hidden);

#ifdef __cplusplus
}
#endif

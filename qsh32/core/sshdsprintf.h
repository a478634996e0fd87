// printf into a new heap text, freed by the caller with ssh_xfree.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// NULL when the C library refuses the format (for instance an invalid wide
// character); memory never runs out (the program ends instead).
char* ssh_dsprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* ssh_dvsprintf(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
// Never NULL: a refused format is a fatal error.
char* ssh_xdsprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* ssh_xdvsprintf(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));

#ifdef __cplusplus
}
#endif

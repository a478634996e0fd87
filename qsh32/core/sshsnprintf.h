// Bounded formatting for the library and the protocol modules.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats like snprintf into str, which always ends with a NUL when size is
// above 0; a text longer than size - 1 characters is cut.  Unlike snprintf
// the result is the number of characters actually stored (without the NUL),
// never the length the whole text would have had: a result of size - 1 may
// mean the text was cut.  With size 0 nothing is stored and the result is
// 0; a format the C library refuses stores "" and gives 0.
int ssh_snprintf(char* str, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int ssh_vsnprintf(char* str, size_t size, const char* format, va_list ap)
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

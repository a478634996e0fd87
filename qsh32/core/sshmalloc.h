// Allocation for the library and the protocol modules: these calls never
// return null; running out of memory ends the program.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* ssh_xmalloc(size_t size);
void* ssh_xcalloc(size_t count, size_t size);
void* ssh_xrealloc(void* ptr, size_t size);
char* ssh_xstrdup(const char* s);
void* ssh_xmemdup(const void* data, size_t len);  // adds a NUL after len bytes
void ssh_xfree(void* ptr);

// Overwrites len bytes in a way the compiler keeps (for secrets).
void ssh_memzero(void* ptr, size_t len);
// Wipes a NUL-terminated secret, then frees it.
void ssh_xfree_secret(char* s);

#ifdef __cplusplus
}
#endif

// Allocation that never fails back to the caller.
#include "qsh32/core/sshmalloc.h"

#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void OutOfMemory(size_t size) {
  std::fprintf(stderr, "out of memory allocating %zu bytes\n", size);
  std::abort();
}

}  // namespace

extern "C" {

void* ssh_xmalloc(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) OutOfMemory(size);
  return p;
}

void* ssh_xcalloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void* p = std::calloc(count, size);
  if (!p) OutOfMemory(count * size);
  return p;
}

void* ssh_xrealloc(void* ptr, size_t size) {
  void* p = std::realloc(ptr, size ? size : 1);
  if (!p) OutOfMemory(size);
  return p;
}

char* ssh_xstrdup(const char* s) {
  if (!s) s = "";
  return static_cast<char*>(ssh_xmemdup(s, std::strlen(s)));
}

void* ssh_xmemdup(const void* data, size_t len) {
  char* p = static_cast<char*>(ssh_xmalloc(len + 1));
  if (len) std::memcpy(p, data, len);
  p[len] = '\0';
  return p;
}

void ssh_xfree(void* ptr) { std::free(ptr); }

// The C library's wipe: its stores are never left out as dead, and it
// clears a decrypted packet at the speed of its memset, several times
// faster than a store loop of the crypto library's own.
void ssh_memzero(void* ptr, size_t len) {
  if (ptr && len) explicit_bzero(ptr, len);
}

void ssh_xfree_secret(char* s) {
  if (!s) return;
  ssh_memzero(s, std::strlen(s));
  std::free(s);
}

}  // extern "C"

// Allocating printf.
#include "qsh32/core/sshdsprintf.h"

#include <cstdio>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"

extern "C" {

// Text is formatted twice: a pass without a buffer measures it, then a second writes it into a
// heap block of that length plus the terminator. The variadic forms wrap the va_list ones.
char* ssh_dvsprintf(const char* format, va_list ap) {
  va_list probe;
  // The measuring pass uses up its argument list, so it gets a copy and ap stays fresh for the
  // second.
  va_copy(probe, ap);
  const int len = std::vsnprintf(nullptr, 0, format, probe);
  va_end(probe);
  if (len < 0) return nullptr;
  char* text = static_cast<char*>(ssh_xmalloc(static_cast<size_t>(len) + 1));
  if (std::vsnprintf(text, static_cast<size_t>(len) + 1, format, ap) != len) {
    ssh_xfree(text);
    return nullptr;
  }
  return text;
}

char* ssh_dsprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* text = ssh_dvsprintf(format, ap);
  va_end(ap);
  return text;
}

char* ssh_xdvsprintf(const char* format, va_list ap) {
  char* text = ssh_dvsprintf(format, ap);
  if (!text) ssh_fatal("cannot format \"%s\"", format);
  return text;
}

char* ssh_xdsprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* text = ssh_xdvsprintf(format, ap);
  va_end(ap);
  return text;
}

}  // extern "C"

// Bounded formatting that always terminates and reports what it stored.
#include "qsh32/core/sshsnprintf.h"

#include <cstdio>

extern "C" {

int ssh_vsnprintf(char* str, size_t size, const char* format, va_list ap) {
  if (!str || size == 0) return 0;
  int n = std::vsnprintf(str, size, format, ap);
  if (n < 0) {
    str[0] = '\0';
    return 0;
  }
  if (static_cast<size_t>(n) >= size) return static_cast<int>(size - 1);
  return n;
}

int ssh_snprintf(char* str, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = ssh_vsnprintf(str, size, format, ap);
  va_end(ap);
  return n;
}

}  // extern "C"

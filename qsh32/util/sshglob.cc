// Escape-aware character search for glob patterns and comma lists.
#include "qsh32/util/sshglob.h"

extern "C" {

int ssh_glob_is_escaped(const char* position, const char* start, char escape) {
  if (!position || !start || position < start) return 0;
  bool escaped = false;
  for (const char* p = position; p > start && p[-1] == escape; --p) escaped = !escaped;
  return escaped ? -1 : 0;
}

const char* ssh_glob_find_unescaped(const char* text, char ch, char escape) {
  if (!text || ch == '\0') return nullptr;
  for (const char* p = text; *p; ++p) {
    if (*p == ch && !ssh_glob_is_escaped(p, text, escape)) return p;
  }
  return nullptr;
}

}  // extern "C"

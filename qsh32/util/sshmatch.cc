// Wildcard matching with "*", "?" and "\".
#include "qsh32/util/sshmatch.h"

#include <string.h>

#include "qsh32/core/sshmalloc.h"

namespace {

bool IsSpecial(char c) { return c == '*' || c == '?' || c == '\\'; }

}  // namespace

extern "C" {

bool ssh_match_pattern(const char* text, const char* pattern) {
  if (!text || !pattern) return false;
  const char* t = text;
  const char* p = pattern;
  // Where to go on after the last "*": the pattern behind it, and the text
  // position it has swallowed up to.
  const char* star_pattern = nullptr;
  const char* star_text = nullptr;
  while (*t) {
    if (*p == '*') {
      star_pattern = ++p;
      star_text = t;
      continue;
    }
    if (*p == '?') {
      p++;
      t++;
      continue;
    }
    if (*p) {
      bool escaped = *p == '\\' && p[1] != '\0';
      char want = escaped ? p[1] : *p;
      if (want == *t) {
        p += escaped ? 2 : 1;
        t++;
        continue;
      }
    }
    if (!star_pattern) return false;
    // Let the last "*" swallow one more byte and try again behind it.
    p = star_pattern;
    t = ++star_text;
  }
  while (*p == '*') p++;
  return *p == '\0';
}

char* ssh_match_escape(const char* text) {
  if (!text) return nullptr;
  size_t extra = 0;
  for (const char* s = text; *s; s++) extra += IsSpecial(*s);
  char* out = static_cast<char*>(ssh_xmalloc(strlen(text) + extra + 1));
  char* o = out;
  for (const char* s = text; *s; s++) {
    if (IsSpecial(*s)) *o++ = '\\';
    *o++ = *s;
  }
  *o = '\0';
  return out;
}

}  // extern "C"

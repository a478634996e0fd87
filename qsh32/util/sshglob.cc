// Escape-aware helpers for glob patterns and comma lists.
#include "qsh32/util/sshglob.h"

#include <string.h>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"

// Both searches walk the text forward and ask the same backward-looking test about each matching
// character. Escape removal instead makes one forward pass, pairing each escape with its
// successor. Nothing is kept between calls.
#define SSH_DEBUG_MODULE "SshGlob"

namespace {

const char kWildcards[] = "*?[](|)#";

}  // namespace

extern "C" {

int ssh_glob_is_escaped(const char* position, const char* start, char escape) {
  if (!position || !start || position < start) return 0;
  bool escaped = false;
  // Each escape in the run flips the result, so two before a '*' give true, then false: not
  // escaped.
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

const char* ssh_glob_first_wildcard(const char* text, char escape) {
  if (!text) return nullptr;
  for (const char* p = text; *p; ++p) {
    // The loop ends before the NUL, which strchr would otherwise find in kWildcards.
    if (strchr(kWildcards, *p) && !ssh_glob_is_escaped(p, text, escape)) {
      SSH_DEBUG(9, ("First wildcard of %s at %ld.", text, (long)(p - text)));
      return p;
    }
  }
  return nullptr;
}

char* ssh_glob_remove_escapes(const char* text, char escape) {
  if (!text) return nullptr;
  char* out = static_cast<char*>(ssh_xmalloc(strlen(text) + 1));
  char* o = out;
  for (const char* p = text; *p; ++p) {
    if (*p == escape) {
      // Without this break, a trailing escape would let the loop's ++p step past the NUL.
      if (!*++p) break;
    }
    *o++ = *p;
  }
  *o = '\0';
  return out;
}

}  // extern "C"

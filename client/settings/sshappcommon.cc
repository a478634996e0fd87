// Helpers shared by the protocol modules: message output, comma lists,
// path tests and the process's one regular-expression context.
#include "client/settings/sshappcommon.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshsnprintf.h"
#include "qsh32/util/sshglob.h"

#define SSH_DEBUG_MODULE "SshAppCommon"

namespace {

SshRegexContext global_regex_context = nullptr;

}  // namespace

extern "C" {

int ssh_app_emit_message(const char* format, ...) {
  char buffer[4096];
  va_list ap;
  va_start(ap, format);
  // The result is used as the count for fwrite, so this relies on ssh_vsnprintf returning the
  // length stored, unlike C's vsnprintf, which returns the length the full text would need.
  int length = ssh_vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  fwrite(buffer, 1, static_cast<size_t>(length), stderr);
  fflush(stderr);
  return length;
}

char* ssh_app_list_first_item(const char* list) {
  if (!list) return nullptr;
  const char* comma = ssh_glob_find_unescaped(list, ',', '\\');
  if (!comma) return ssh_xstrdup(list);
  // Copies the bytes before the comma, so "a\,b,c" gives "a\,b" and ",x" gives an empty text.
  return static_cast<char*>(ssh_xmemdup(list, static_cast<size_t>(comma - list)));
}

SshRegexContext ssh_app_get_global_regex_context(void) {
  // The test and the creation are not locked, hence the limit to one thread.
  if (!global_regex_context) {
    SSH_DEBUG(5, ("Allocating global SshRegex context."));
    global_regex_context = ssh_regex_create_context();
  }
  return global_regex_context;
}

bool ssh_app_path_is_absolute(const char* path) {
  if (!path || path[0] == '\0') return false;
  // Reading path[1] is within bounds because path[0] is not the terminator; for a one-character
  // path it is the terminator.
  return path[0] == '/' || path[0] == '\\' || path[1] == ':';
}

}  // extern "C"

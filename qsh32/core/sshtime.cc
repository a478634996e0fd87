// The library's clock and the readable text of a time.
#include "qsh32/core/sshtime.h"

#include <ctime>

#include "qsh32/core/sshmalloc.h"

SshTime ssh_time(void) { return static_cast<SshTime>(time(nullptr)); }

char* ssh_readable_time_string(SshTime time, int local_time) {
  time_t t = static_cast<time_t>(time);
  struct tm tm;
  char text[64];
  bool ok = local_time ? localtime_r(&t, &tm) != nullptr : gmtime_r(&t, &tm) != nullptr;
  if (!ok || strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &tm) == 0) text[0] = '\0';
  return ssh_xstrdup(text);
}

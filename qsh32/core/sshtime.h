// The library's clock: seconds since the epoch, and the readable text of a
// time that key comments carry ("Thu Dec 17 12:05:12 2026").
#pragma once

#include <stdint.h>

typedef int64_t SshTime;

// Now, in seconds since the epoch.
SshTime ssh_time(void);

// "%a %b %d %H:%M:%S %Y" of the time, in local time when local_time is
// nonzero, else in UTC.  Heap text, freed with ssh_xfree; "" when the time
// cannot be shown.
char* ssh_readable_time_string(SshTime time, int local_time);

// Stopwatches on the monotonic clock: time accumulates while the watch
// runs; stopping keeps the total, starting again adds to it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// May be embedded in a record; ssh_time_measure_reset sets it up.
typedef struct SshTimeMeasureRec {
  int64_t accumulated_us;
  int64_t started_us;  // monotonic start of the running period
  bool running;
} *SshTimeMeasure;

SshTimeMeasure ssh_time_measure_allocate(void);  // reset, not running
void ssh_time_measure_free(SshTimeMeasure tm);
// Zero and stopped.
void ssh_time_measure_reset(SshTimeMeasure tm);
// Starting a running watch or stopping a stopped one changes nothing.
void ssh_time_measure_start(SshTimeMeasure tm);
void ssh_time_measure_stop(SshTimeMeasure tm);
bool ssh_time_measure_running(SshTimeMeasure tm);
// The total in whole seconds (rounded down) and in microseconds.
uint64_t ssh_time_measure_get_value(SshTimeMeasure tm);
uint64_t ssh_time_measure_get_usec(SshTimeMeasure tm);

#ifdef __cplusplus
}
#endif

// Stopwatches.
#include "qsh32/core/sshtimemeasure.h"

#include <glib.h>

#include "qsh32/core/sshmalloc.h"

extern "C" {

// Keeps a running total in microseconds: starting records the monotonic clock, stopping adds the
// span since then, and reading a running watch adds the open span without storing it.
SshTimeMeasure ssh_time_measure_allocate(void) {
  auto tm = static_cast<SshTimeMeasure>(ssh_xcalloc(1, sizeof(SshTimeMeasureRec)));
  ssh_time_measure_reset(tm);
  return tm;
}

void ssh_time_measure_free(SshTimeMeasure tm) { ssh_xfree(tm); }

void ssh_time_measure_reset(SshTimeMeasure tm) {
  tm->accumulated_us = 0;
  tm->started_us = 0;
  tm->running = false;
}

void ssh_time_measure_start(SshTimeMeasure tm) {
  // A second start must not move started_us, or the time run so far would be lost.
  if (tm->running) return;
  tm->started_us = g_get_monotonic_time();
  tm->running = true;
}

void ssh_time_measure_stop(SshTimeMeasure tm) {
  if (!tm->running) return;
  tm->accumulated_us += g_get_monotonic_time() - tm->started_us;
  tm->running = false;
}

bool ssh_time_measure_running(SshTimeMeasure tm) { return tm->running; }

uint64_t ssh_time_measure_get_usec(SshTimeMeasure tm) {
  int64_t total = tm->accumulated_us;
  if (tm->running) total += g_get_monotonic_time() - tm->started_us;
  return total < 0 ? 0 : static_cast<uint64_t>(total);
}

uint64_t ssh_time_measure_get_value(SshTimeMeasure tm) {
  // Integer division drops the fraction: 2,999,999 microseconds give 2.
  return ssh_time_measure_get_usec(tm) / G_USEC_PER_SEC;
}

}  // extern "C"

// Test helper: runs the library's event loop with a time limit.
#pragma once

#include <glib.h>

#include "qsh32/core/ssheloop.h"

namespace kvtest {

// Runs the loop until nothing is left to watch; false when it had to be
// stopped after limit_ms (the guard is a plain GLib timer, which the loop
// does not count as work).
inline bool RunLoop(int limit_ms = 5000) {
  bool timed_out = false;
  guint guard = g_timeout_add(
      limit_ms,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        ssh_event_loop_abort();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  ssh_event_loop_run();
  if (!timed_out) g_source_remove(guard);
  return !timed_out;
}

}  // namespace kvtest

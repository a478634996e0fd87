// Shared by the fuzz targets that run the library's event loop: serves
// what is ready now without ever waiting, so that a pending timer (a
// refusal delay, a key-exchange time-out) costs an input nothing, and
// takes what a stream holds for its reader.
#pragma once

#include <glib.h>

#include <string>

#include "qsh32/net/sshstream.h"

namespace fuzzloop {

// Turns the loop until a turn finds nothing ready (at most `limit` turns).
inline void Drain(int limit = 100000) {
  for (int i = 0; i < limit && g_main_context_iteration(nullptr, FALSE); i++) {
  }
}

// Everything the stream has to give now.
inline std::string ReadAvailable(SshStream stream) {
  std::string out;
  unsigned char buf[4096];
  int n;
  while ((n = ssh_stream_read(stream, buf, sizeof buf)) > 0)
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  return out;
}

}  // namespace fuzzloop

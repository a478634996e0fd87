// What a terminal view sent to its host in the window tests.
#pragma once

#include <string>

#include "client/terminal/terminalhost.h"
#include "tests/fixtures/event_pump.h"

namespace kvtest {

// Appends what the view wrote to the host's peer end to *got, pumping the
// event loops until *got holds at least `want` bytes, the peer is gone or
// ms have passed.
inline void ReadFromView(StreamPairTerminalHost& host, std::string* got, size_t want, int ms) {
  PumpUntil([&]() {
    unsigned char buf[1024];
    for (;;) {
      if (!host.PeerStream()) return true;
      int n = ssh_stream_read(host.PeerStream(), buf, sizeof buf);
      if (n <= 0) break;
      got->append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return got->size() >= want;
  }, ms);
}

}  // namespace kvtest

// The tunnel window's list without its window: the rows of one refresh
// (the profile's local and remote tunnels and the X11 row) with their
// status, open channels and byte totals, worked out from the settings and
// a snapshot of the connection; the refresh state and the elapsed time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/shell/tunnelsnapshot.h"

class CConfig;

enum { kTunnelListColumns = 7 };

struct TunnelRow {
  std::string cells[kTunnelListColumns];
};

// The status code of a tunnel: -1 not connected, 0 failed, 1 active,
// 2 not ready.  kind: 1 local, 2 remote, 3 X11.
int GetTunnelStatus(const TunnelSnapshot& snapshot, int kind, const std::string& remote_host,
                    const std::string& listen_port, const std::string& host,
                    const std::string& port);
// The number of the tunnel's forwarded connections, with its two byte
// totals added to *first and *second; -1 without a connection.
int GetTunnelStatistics(const TunnelSnapshot& snapshot, int kind, const std::string& remote_host,
                        const std::string& listen_port, const std::string& host,
                        const std::string& port, int64_t* first, int64_t* second);
// "Not connected", "Failed", "Active", "Not ready" or "?".
std::string GetTunnelStatusText(int status);

// The rows of one refresh: local tunnels, remote tunnels (at most 44 of
// each), then the X11 row when X11 forwarding is on.  settings: the
// profile store; global: where "ClearHostname" is read.
std::vector<TunnelRow> BuildTunnelRows(const CConfig& settings, const CConfig& global,
                                       const TunnelSnapshot& snapshot);

// "%02d:%02d:%02d" of whole hours (which may run past two digits),
// minutes and seconds.
std::string FormatElapsedTime(int64_t seconds);

// The refresh state: 0 idle, 1 a refresh runs, 2 another refresh was asked
// for meanwhile, 3 another with rebuild.
class TunnelRefreshState {
 public:
  // True when the caller runs the refresh now; false when one runs and
  // the request was noted.
  bool Begin(bool rebuild);
  // At the end of a pass: true when another pass must run (*rebuild says
  // whether it rebuilds); false when the refresh is done (state 0).
  bool Again(bool* rebuild);
  int state() const { return state_; }

 private:
  int state_ = 0;
};

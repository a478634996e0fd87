// The tunnel window's list without its window: the rows of one refresh
// (the profile's local and remote tunnels and the X11 row) with their
// status, open channels and byte totals, worked out from the settings and
// a snapshot of the connection; the refresh state and the elapsed time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CConfig;

// One tunnel the connection was asked for.
struct TunnelRecordInfo {
  int kind = 0;  // 1 local, 2 remote, 3 X11
  int listen_port = -1;
  int target_port = -1;
  std::string target_host;
  int status = 0;  // 1 active, anything else failed
  uint64_t bytes_first = 0;
  uint64_t bytes_second = 0;
};

// One forwarded connection of the connection layer, with the live byte
// counts of its channel while one is open.
struct ActiveForwardInfo {
  int type = 0;  // 0 local, 1 remote, 2 X11
  std::string listen_port, target_host, target_port;
  int channel_id = -1;
  bool has_statistic = false;
  uint64_t received = 0;  // the channel statistic's first output
  uint64_t sent = 0;      // and its second
};

// What one refresh reads of the connection; the list keeps nothing of the
// connection between refreshes.
struct TunnelSnapshot {
  bool connected = false;
  // An SSH2 connection layer exists (SSH1 has no channel statistics).
  bool has_connection_layer = false;
  std::vector<TunnelRecordInfo> records;
  std::vector<ActiveForwardInfo> forwards;
};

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

// What the connection tells of its tunnels at one moment: the tunnels it
// was asked for and the forwarded connections of its connection layer.
// The tunnel list reads one such snapshot per refresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

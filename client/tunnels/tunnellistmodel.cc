/*
 * Turns a connection snapshot and the stored settings into text rows for a list of tunnels.
 * BuildTunnelRows reads the settings and hands each tunnel to MakeRow, which asks GetTunnelStatus
 * and GetTunnelStatistics about it. Both look the tunnel up in the snapshot by kind, ports and
 * host, since rows and records share no id. Nothing is cached between calls, so each refresh needs
 * a fresh snapshot. TunnelRefreshState stands apart and folds requests that arrive during a
 * refresh into one further pass.
 */
#include "client/tunnels/tunnellistmodel.h"

#include <cinttypes>
#include <cstdio>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"

namespace {

enum {
  kStringRemoteHost = 3104,
  kStringFailed = 3105,
  kStringActive = 3106,
  kStringNotReady = 3107,
  kStringNotConnected = 3108,
};

enum { kKindLocal = 1, kKindRemote = 2, kKindX11 = 3 };

// A port text read as a number: decimal digits only, at most 65535; -1 for
// anything else, which never meets a tunnel.
int PortNumber(const std::string& text) {
  // The length limit counts leading zeros: "0022" reads as 22, but eleven digits give -1 whatever
  // their value.
  if (text.empty() || text.size() > 10) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > 65535) return -1;
  }
  return static_cast<int>(value);
}

bool SamePort(const std::string& a, const std::string& b) {
  int first = PortNumber(a);
  // Two unreadable texts both give -1, so without the test for first >= 0 they would count as the
  // same port.
  return first >= 0 && first == PortNumber(b);
}

// The tunnel's record: kind 3 takes the first X11 record; the others need
// the kind, both ports as numbers and the host text exactly.
const TunnelRecordInfo* FindRecord(const TunnelSnapshot& snapshot, int kind,
                                   const std::string& listen_port, const std::string& host,
                                   const std::string& port) {
  int listen = PortNumber(listen_port);
  int target = PortNumber(port);
  for (const TunnelRecordInfo& record : snapshot.records) {
    if (record.kind != kind) continue;
    // This must come before the port tests, because the X11 row passes empty ports, which read as
    // -1 and would match nothing.
    if (kind == kKindX11) return &record;
    if (listen >= 0 && record.listen_port == listen && target >= 0 &&
        record.target_port == target && record.target_host == host) {
      return &record;
    }
  }
  return nullptr;
}

// A forward's type is 0 local, 1 remote, 2 X11: one less than the kind.
bool ForwardMatches(const ActiveForwardInfo& forward, int kind, const std::string& listen_port,
                    const std::string& host, const std::string& port) {
  if (forward.type != kind - 1) return false;
  if (kind == kKindX11) return true;
  return SamePort(forward.listen_port, listen_port) && SamePort(forward.target_port, port) &&
         forward.target_host == host;
}

// The seven cells of one tunnel.
TunnelRow MakeRow(const TunnelSnapshot& snapshot, int kind, const std::string& remote_host,
                  const std::string& name, const std::string& source, const std::string& target,
                  const std::string& protocol, const std::string& listen_port,
                  const std::string& host, const std::string& port) {
  TunnelRow row;
  row.cells[0] = name;
  row.cells[1] = source;
  row.cells[2] = target;
  row.cells[3] = protocol == "ftp" ? "ftp" : "tcp";
  int status = GetTunnelStatus(snapshot, kind, remote_host, listen_port, host, port);
  row.cells[4] = GetTunnelStatusText(status);
  // Both totals must start at zero, as GetTunnelStatistics adds to what they hold and leaves them
  // alone when it returns early.
  int64_t first = 0;
  int64_t second = 0;
  int channels =
      GetTunnelStatistics(snapshot, kind, remote_host, listen_port, host, port, &first, &second);
  // The count of -1 never reaches the cell, since without a connection the status is -1 too.
  if (status == 1) row.cells[5] = std::to_string(channels);
  // Status plays no part here, so a failed tunnel still shows the bytes it moved; a tunnel with no
  // traffic keeps an empty cell.
  if (snapshot.connected && first + second != 0) {
    char text[64];
    snprintf(text, sizeof(text), "%" PRId64 "/%" PRId64, first, second);
    row.cells[6] = text;
  }
  return row;
}

std::string RemoteHostText(const CConfig& settings, const CConfig& global) {
  if (global.GetBool(setting::kClearHostname)) return LoadResString(kStringRemoteHost);
  char buffer[257];
  settings.GetString(setting::kHostName, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace

int GetTunnelStatus(const TunnelSnapshot& snapshot, int kind, const std::string&,
                    const std::string& listen_port, const std::string& host,
                    const std::string& port) {
  // Tested first, so records left in a disconnected snapshot can't make a tunnel look active.
  if (!snapshot.connected) return -1;
  const TunnelRecordInfo* record = FindRecord(snapshot, kind, listen_port, host, port);
  if (!record) return 2;
  return record->status == 1 ? 1 : 0;
}

int GetTunnelStatistics(const TunnelSnapshot& snapshot, int kind, const std::string&,
                        const std::string& listen_port, const std::string& host,
                        const std::string& port, int64_t* first, int64_t* second) {
  if (!snapshot.connected) return -1;
  // Returns before the record is read, so its stored bytes are not added either.
  if (!snapshot.has_connection_layer) return 0;
  int count = 0;
  int64_t total_first = *first;
  int64_t total_second = *second;
  for (const ActiveForwardInfo& forward : snapshot.forwards) {
    if (!ForwardMatches(forward, kind, listen_port, host, port)) continue;
    // Counted before the statistic is checked: a forward without a channel or statistic raises the
    // count but adds no bytes.
    ++count;
    if (forward.channel_id != -1 && forward.has_statistic) {
      // The channel statistic's outputs go crosswise, as the connection
      // adds a closing channel's statistic to the record.
      total_first += static_cast<int64_t>(forward.sent);
      total_second += static_cast<int64_t>(forward.received);
    }
  }
  // The record supplies the bytes of closed channels: with 300 sent on an open one and bytes_first
  // at 1000, the first total grows by 1300.
  if (const TunnelRecordInfo* record = FindRecord(snapshot, kind, listen_port, host, port)) {
    total_first += static_cast<int64_t>(record->bytes_first);
    total_second += static_cast<int64_t>(record->bytes_second);
  }
  *first = total_first;
  *second = total_second;
  return count;
}

std::string GetTunnelStatusText(int status) {
  switch (status) {
    case -1: return LoadResString(kStringNotConnected);
    case 0: return LoadResString(kStringFailed);
    case 1: return LoadResString(kStringActive);
    case 2: return LoadResString(kStringNotReady);
    default: return "?";
  }
}

std::vector<TunnelRow> BuildTunnelRows(const CConfig& settings, const CConfig& global,
                                       const TunnelSnapshot& snapshot) {
  std::vector<TunnelRow> rows;
  std::string remote_host = RemoteHostText(settings, global);
  for (bool local : {true, false}) {
    int kind = local ? kKindLocal : kKindRemote;
    for (int n = 0; n < setting::kMaxTunnelEntries; ++n) {
      std::string protocol, listen_port, host, port, application, name;
      // The first entry that can't be read ends this direction's list, so entries after a gap are
      // not shown.
      if (settings.ReadTunnelSetting(local, n, &protocol, &listen_port, &host, &port, &application,
                                     &name) != 1) {
        break;
      }
      std::string source = local ? "<localhost>:" + listen_port : remote_host + ":" + listen_port;
      // The joined source and target texts are for display only; matching uses the separate port
      // and host values.
      rows.push_back(MakeRow(snapshot, kind, remote_host, name, source, host + ":" + port, protocol,
                             listen_port, host, port));
    }
  }
  if (settings.GetBool(setting::kForwardX11)) {
    std::string source =
        "<localhost>:" + std::to_string(6000 + settings.GetInt(setting::kX11Display));
    rows.push_back(
        MakeRow(snapshot, kKindX11, remote_host, "<x11>", source, "<x11>", "tcp", "", "", ""));
  }
  return rows;
}

std::string FormatElapsedTime(int64_t seconds) {
  if (seconds < 0) seconds = 0;  // a clock set back shows no negative time
  char text[48];
  // For example, 3725 seconds gives 01:02:05, and 360000 gives 100:00:00.
  snprintf(text, sizeof(text), "%02" PRId64 ":%02d:%02d", seconds / 3600,
           static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

// A caller that gets true must call Again after each pass until it returns false; otherwise the
// state never returns to 0 and later requests are only noted.
bool TunnelRefreshState::Begin(bool rebuild) {
  if (state_ != 0) {
    int wanted = rebuild ? 3 : 2;
    // The state only rises here, so a plain request (2) can't cancel a rebuild (3) already asked
    // for.
    if (wanted > state_) state_ = wanted;
    return false;
  }
  state_ = 1;
  return true;
}

bool TunnelRefreshState::Again(bool* rebuild) {
  if (state_ == 2 || state_ == 3) {
    // Written only when another pass is due; after a false return the caller's value is unchanged.
    if (rebuild) *rebuild = state_ == 3;
    // Back to 1 before the next pass starts, so requests made during that pass are noted afresh.
    state_ = 1;
    return true;
  }
  state_ = 0;
  return false;
}

// What the client knows of the remote host of the last connection, for the
// troubleshooting report: the version line the server sent, whether it is
// a Unix host and how that was decided, and the negotiated algorithms.
// Process-wide; safe to call from any thread.
#pragma once

#include <string>

struct RemoteHostInfo {
  std::string version;
  int is_unix = 0;
  int how = -1;
  std::string negotiated_algorithms;
};

// how: 0 user specified, 1 the version string said Windows, 2 or more the
// file-transfer server said, -1 unknown.
void SetRemoteVersion(const std::string& text);
void SetRemoteHostType(int is_unix, int how);
void SetNegotiatedAlgorithms(const std::string& text);
RemoteHostInfo GetRemoteHostInfo();

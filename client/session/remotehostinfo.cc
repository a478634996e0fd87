// The remote host as the troubleshooting report shows it.
#include "client/session/remotehostinfo.h"

#include <mutex>

namespace {

// Keeps one process-wide record of the remote host behind a mutex: each setter replaces only its
// own fields, and the getter returns a copy made under the lock, so a caller never holds a
// reference into shared data.
std::mutex g_mutex;
RemoteHostInfo g_remote;

}  // namespace

void SetRemoteVersion(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_remote.version = text;
}

void SetRemoteHostType(int is_unix, int how) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_remote.is_unix = is_unix;
  g_remote.how = how;
}

void SetNegotiatedAlgorithms(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_remote.negotiated_algorithms = text;
}

RemoteHostInfo GetRemoteHostInfo() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_remote;
}

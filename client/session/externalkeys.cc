// The client's external-key layer.
#include "client/session/externalkeys.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "client/session/agentcheck.h"

namespace {
SshExternalKeys g_layer = nullptr;
}  // namespace

int EkInitialize() { return 0; }

void EkDestroy() {
  ssh_client_ek_destroy(g_layer);
  g_layer = nullptr;
}

SshExternalKeys EkGetHandle() { return g_layer; }

bool IsAgentAvailable() {
  std::string path = MessageWindowSocketPath(SSH_AGENT_WINDOW_TITLE);
  struct sockaddr_un address;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int result;
  do {
    result = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  close(fd);
  return result == 0;
}

void OpenAgentGui() {}

// The agent's reachability through its message-window socket.
#include "client/session/agentcheck.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/userinfo.h"

std::string MessageWindowSocketPath(const std::string& title) {
  std::string runtime = platform::RuntimeDir();
  if (runtime.empty()) return "";
  std::string name = title;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return runtime + "/kelvarin-msgwin/" + name;
}

int IsAgentAvailable() {
  std::string path = MessageWindowSocketPath(SSH_AGENT_WINDOW_TITLE);
  struct sockaddr_un address;
  if (path.empty() || path.size() >= sizeof address.sun_path) return 0;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    return 0;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int result;
  do {
    result = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  close(fd);
  return result == 0 ? 1 : 0;
}

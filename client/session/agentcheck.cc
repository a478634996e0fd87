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
    // A slash would split the title into directories, so "a/b" becomes the single file name "a_b".
    // An empty runtime directory has already given an empty path.
    if (c == '/') c = '_';
  }
  return runtime + "/kelvarin-msgwin/" + name;
}

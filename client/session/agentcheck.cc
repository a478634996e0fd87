// The agent's reachability through its message-window socket.
#include "client/session/agentcheck.h"

#include <unistd.h>

#include "platform/msgwindow.h"

int IsAgentAvailable() {
  int fd = platform::MessageWindowConnect(SSH_AGENT_WINDOW_TITLE);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

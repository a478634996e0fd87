// Whether the authentication agent can be reached: the socket of its
// message window, and the check made before agent forwarding is asked for.
#pragma once

#include <string>

// The agent's window title, and the socket its message window listens on:
// the message-window transport's folder under the per-user runtime folder,
// the title as the file name ("/" written "_").
#define SSH_AGENT_WINDOW_TITLE "Kelvarin SSH Authentication Agent"
std::string MessageWindowSocketPath(const std::string& title);

// Non-zero while the authentication agent can be reached: its socket
// exists, belongs to this user and accepts a connection.
int IsAgentAvailable();

// The socket of the authentication agent's message window.
#pragma once

#include <string>

// The agent's window title, and the socket its message window listens on:
// the message-window transport's folder under the per-user runtime folder,
// the title as the file name ("/" written "_").
#define SSH_AGENT_WINDOW_TITLE "Kelvarin SSH Authentication Agent"
std::string MessageWindowSocketPath(const std::string& title);

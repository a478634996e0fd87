// Whether the authentication agent can be reached: the socket of its
// message window, and the check made before agent forwarding is asked for.
#pragma once

#include <string>

// The agent's window title; its socket is
// platform::MessageWindowSocketPath(SSH_AGENT_WINDOW_TITLE).
#define SSH_AGENT_WINDOW_TITLE "Kelvarin SSH Authentication Agent"


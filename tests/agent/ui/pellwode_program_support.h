// The pellwode program started as a user starts it, for the tests that
// drive it from outside: where the built program is, keys pressed on the
// display (xdotool), its windows found by their title, and its socket in
// the user folders of the test (tests/fixtures/agent_process.h).
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "agent/core/agentapp.h"
#include "platform/msgwindow.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/poll_until.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/shown_windows.h"
#include "tests/fixtures/test_sshd.h"

namespace pellwodetest {

// Every window and box of the agent carries its title.
const std::string kTitle = CAgentApp::kWindowTitle;

inline std::string PellwodePath() {
  return kvtest::ProgramFolder() + "/../../../agent/pellwode";
}

// Keys pressed one after the other on the window that has the focus.
inline bool Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "50"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return kvtest::RunCommand(argv, {}, "", 10).status == 0;
}

// Makes the window active, then presses the keys.
inline bool KeysTo(const std::string& window, const std::vector<std::string>& keys) {
  kvtest::RunCommand({"xdotool", "windowactivate", "--sync", window}, {}, "", 10);
  return Keys(keys);
}

// Answers a window of the agent with keys: presses them on it until it
// goes, three times at most, since on a busy machine the window manager
// may take the keys before the window is active.  False when it stays.
inline bool AnswerWith(const std::string& window, const std::vector<std::string>& keys) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!KeysTo(window, keys)) return false;
    auto gone = [&] {
      for (const std::string& id : kvtest::ShownWindows(kTitle))
        if (id == window) return false;
      return true;
    };
    if (kvtest::PollUntil(gone, 7000)) return true;
  }
  return false;
}

// A new box or window of the agent, besides those in `known`.
inline std::string NewWindow(const std::vector<std::string>& known, int timeout_ms = 10000) {
  return kvtest::NewShownWindow(kTitle, known, timeout_ms);
}

// The agent's socket for clients in the user folders `dirs`.
inline std::string SocketPath(const kvtest::AgentDirs& dirs) {
  kvtest::EnvScope env(dirs.EnvVars());
  return platform::MessageWindowSocketPath(kTitle);
}

inline bool Listening(const kvtest::AgentDirs& dirs) {
  return access(SocketPath(dirs).c_str(), F_OK) == 0;
}

}  // namespace pellwodetest

// The current user and the per-user folders of the desktop.
#pragma once

#include <string>

namespace platform {

// Login name of the process's user ("" when it has none).
std::string UserName();
// The user's home folder, without a trailing "/".
std::string HomeDir();
// Per-user application-data folder: $XDG_CONFIG_HOME, else ~/.config.
std::string AppDataDir();
// Per-user runtime folder: $XDG_RUNTIME_DIR, else /tmp/kelvarin-<uid>
// (created 0700 when missing; "" when that folder is not ours alone).
std::string RuntimeDir();
// Absolute path of the running program.
std::string ExecutablePath();

}  // namespace platform

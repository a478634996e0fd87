// Opening a URL or a file with the desktop's handler ("xdg-open"), started
// from an argument vector: the target is one argument and never passes
// through a shell.
#pragma once

#include <string>

namespace platform {

// Starts the handler for target and returns without waiting for it (a
// child watch of the event loop reaps the handler).  False for an empty target or when
// the handler could not be started.
bool ShellOpen(const std::string& target);

// Starts the handler and waits for it: its exit status (0 when the desktop
// took the target), or -1 when it could not be started or did not exit
// normally.
int ShellOpenAndWait(const std::string& target);

// Starts `program` (searched in PATH) with target as its one argument and
// returns without waiting, as ShellOpen does for the desktop's handler.
// False for an empty target or when the program could not be started.
bool ShellOpenWith(const std::string& program, const std::string& target);

// The program started in place of "xdg-open" (tests); "" restores it.
void SetShellOpenProgram(const std::string& program);

}  // namespace platform

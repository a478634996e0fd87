// Opening a URL or a file with the desktop's handler, without a shell.
#include "platform/shellopen.h"

#include <glib.h>

#include "platform/process.h"

namespace platform {
namespace {

std::string g_program;

std::string Handler() { return g_program.empty() ? "xdg-open" : g_program; }

// Starts program with the target; its pid, or -1.
pid_t Spawn(const std::string& program, const std::string& target) {
  if (target.empty()) return -1;
  // A file name starting with "-" would be taken for an option.
  std::string arg = target[0] == '-' ? "./" + target : target;
  return SpawnProcess({program, arg});
}

}  // namespace

void SetShellOpenProgram(const std::string& program) { g_program = program; }

bool ShellOpen(const std::string& target) { return ShellOpenWith(Handler(), target); }

bool ShellOpenWith(const std::string& program, const std::string& target) {
  pid_t pid = Spawn(program, target);
  if (pid < 0) return false;
  // Nobody waits for the handler: a child watch of the event loop (the GLib
  // default main context) reaps it.
  g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
  return true;
}

int ShellOpenAndWait(const std::string& target) {
  pid_t pid = Spawn(Handler(), target);
  return pid < 0 ? -1 : WaitProcess(pid);
}

}  // namespace platform

// Opening a URL or a file with the desktop's handler, without a shell.
#include "platform/shellopen.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::string g_program;

// Starts the handler; its pid, or -1.
pid_t Spawn(const std::string& target) {
  if (target.empty()) return -1;
  std::string program = g_program.empty() ? "xdg-open" : g_program;
  // A file name starting with "-" would be taken for an option.
  std::string arg = target[0] == '-' ? "./" + target : target;
  char* argv[] = {program.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Our sockets and files are none of the handler's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own session, so that it outlives a terminal we were started from.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void SetShellOpenProgram(const std::string& program) { g_program = program; }

bool ShellOpen(const std::string& target) {
  pid_t pid = Spawn(target);
  if (pid < 0) return false;
  std::thread([pid] { Wait(pid); }).detach();
  return true;
}

int ShellOpenAndWait(const std::string& target) {
  pid_t pid = Spawn(target);
  return pid < 0 ? -1 : Wait(pid);
}

}  // namespace platform

// One timed run of another program for the benchmarks: standard input from
// a file, standard output counted through a pipe (or thrown away),
// standard error kept in a file; the wall time and the child's own CPU
// time (user + system, from the kernel's accounting of the reaped child).
//
//   TimedChild run = RunTimed({"ssh", ...}, "/dev/null", err_file, true);
//   if (run.status == 0 && run.output_bytes == expected) ...
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace benchtest {

struct TimedChild {
  int status = -1;            // exit status; -1 when it did not exit normally
  unsigned long long output_bytes = 0;  // read from its standard output
  std::string output_head;    // the first bytes of it (up to 4 KiB)
  double wall_s = 0;
  double cpu_s = 0;
};

inline double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

inline double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs argv (argv[0] searched in PATH) with the current environment plus
// `env` entries ("NAME=value").  With count_output its standard output is
// read here and counted; otherwise it goes to /dev/null.
inline TimedChild RunTimed(const std::vector<std::string>& argv, const std::string& input,
                           const std::string& errors, bool count_output,
                           const std::vector<std::string>& env = {}) {
  TimedChild result;
  int out[2] = {-1, -1};
  if (count_output && pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  if (count_output)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; e++) envp.push_back(*e);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const double start = Now();
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (count_output) close(out[1]);
  if (spawned != 0) {
    if (count_output) close(out[0]);
    return result;
  }
  if (count_output) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      ssize_t n = read(out[0], buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (result.output_head.size() < 4096)
        result.output_head.append(buffer.data(),
                                  std::min<size_t>(static_cast<size_t>(n),
                                                   4096 - result.output_head.size()));
      result.output_bytes += static_cast<unsigned long long>(n);
    }
    close(out[0]);
  }
  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.wall_s = Now() - start;
  result.cpu_s = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

}  // namespace benchtest

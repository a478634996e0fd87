// Starting another program without a shell and without our descriptors.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <utility>

// Starts programs through posix_spawnp and gathers their output and exit status. SpawnProcess
// queues the child's descriptor changes as file actions, keeps our pipe ends in local owners, and
// moves them into the caller's ChildStreams only once the child runs. ReadProcessOutput builds on
// it: spawn, read until end of file or the deadline, then reap with WaitProcess. A child started
// directly stays a zombie until its caller reaps it.
extern char** environ;

namespace platform {
namespace {

// Owns the two attribute records of one spawn.
struct SpawnAttributes {
  // Pairing these with the destructor lets SpawnProcess return early, as when a pipe cannot be
  // made, without leaking either record.
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttributes() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv) { return SpawnProcess(argv, nullptr); }

pid_t SpawnProcess(const std::vector<std::string>& argv, ChildStreams* streams) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which must stay unchanged until the spawn below has
  // returned.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnAttributes spawn;
  // Every end is close-on-exec: the child keeps only the copies made here.
  UniqueFd out_read, out_write, err_read, err_write, in_ours, in_child;
  if (streams && streams->output_to_pipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    out_read.Reset(fds[0]);
    out_write.Reset(fds[1]);
    posix_spawn_file_actions_adddup2(&spawn.actions, out_write.get(), STDOUT_FILENO);
  }
  if (streams && streams->errors_to_pipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    err_read.Reset(fds[0]);
    err_write.Reset(fds[1]);
    posix_spawn_file_actions_adddup2(&spawn.actions, err_write.get(), STDERR_FILENO);
  } else if (streams && streams->errors_to_null) {
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order they are added, so this must follow the standard error ones:
  // descriptor 2 then already leads to its pipe or /dev/null. A pipe for standard output takes
  // precedence.
  if (streams && streams->output_to_errors && !streams->output_to_pipe)
    posix_spawn_file_actions_adddup2(&spawn.actions, STDERR_FILENO, STDOUT_FILENO);
  if (streams && streams->input_from_pipe) {
    // A socket rather than a pipe: send() with MSG_NOSIGNAL reports a
    // reader gone without raising SIGPIPE.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    in_ours.Reset(fds[0]);
    in_child.Reset(fds[1]);
    // Shutting one direction on each end makes the pair one-way, like a pipe.
    shutdown(in_ours.get(), SHUT_RD);
    shutdown(in_child.get(), SHUT_WR);
    posix_spawn_file_actions_adddup2(&spawn.actions, in_child.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // This has to be the last action, since the dup2 actions above still need the pipe ends numbered
  // 3 and up.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  // What we ignore or block (SIGPIPE above all) is not the child's choice.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);
  // Without these flags the mask and the default set prepared above would be ignored.
  posix_spawnattr_setflags(&spawn.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), environ);
  if (rc != 0) return -1;
  // The child's ends close with the locals on return. Were our copy of a write end to stay open,
  // reading the pipe would never reach end of file.
  if (out_read.valid()) streams->output = std::move(out_read);
  if (err_read.valid()) streams->errors = std::move(err_read);
  if (in_ours.valid()) streams->input = std::move(in_ours);
  return pid;
}

bool WriteToChild(int fd, const void* data, size_t len) { return SendAll(fd, data, len); }

int ReadProcessOutput(const std::vector<std::string>& argv, std::string* output, int timeout_ms,
                      size_t limit) {
  output->clear();
  ChildStreams streams;
  streams.output_to_pipe = true;
  streams.errors_to_null = true;
  pid_t pid = SpawnProcess(argv, &streams);
  if (pid < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    // The time left is worked out afresh on each turn, so a steady trickle of output cannot
    // stretch the deadline: 3 s into a 10 s limit, poll waits 7 s at most.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    struct pollfd wait_for = {streams.output.get(), POLLIN, 0};
    int ready = left > 0 ? poll(&wait_for, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    ssize_t n = read(streams.output.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output beyond the limit is still read and dropped, so the child does not block on a full
    // pipe. With a limit of 5000, two reads of 4096 keep 4096 and then 904 bytes.
    if (output->size() < limit)
      output->append(buf, std::min(static_cast<size_t>(n), limit - output->size()));
  }
  // The kill must come before the wait, which would otherwise last until the child ended by
  // itself.
  if (timed_out) kill(pid, SIGKILL);
  int status = WaitProcess(pid);
  return timed_out ? -1 : status;
}

int WaitProcess(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The regular-file test matters because folders usually pass the X_OK check too.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool ProgramExists(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return IsExecutableFile(program);
  const char* path = getenv("PATH");
  // An empty PATH entry is the current folder, as for the shell.
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0;;) {
    size_t end = folders.find(':', start);
    // The last entry has no colon after it and takes the rest of the string. "/bin::/opt" tries
    // "/bin", then ".", then "/opt".
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    if (IsExecutableFile((folder.empty() ? "." : folder) + "/" + program)) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace platform

// Starting another program: from an argument vector (never through a
// shell), with standard input from /dev/null, every descriptor above
// standard error closed in the child (our sockets and files are none of its
// business), every signal at its default action and none blocked, and in a
// session of its own so that it outlives a terminal we were started from.
//
//   pid_t pid = platform::SpawnProcess({"/usr/bin/tarnwick", profile});
//   if (pid < 0) ...;                  // could not be started
//   int status = platform::WaitProcess(pid);  // or leave it to a child watch
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/fdio.h"

namespace platform {

// Standard output and error of a child other than ours.
struct ChildStreams {
  // Asked for by the caller:
  bool output_to_pipe = false;  // standard output into a pipe
  bool errors_to_null = false;  // standard error to /dev/null
  // Given back by SpawnProcess when the child started: our reading end of
  // the output pipe (close-on-exec), at end of file once the child and
  // everything it started have closed theirs.
  UniqueFd output;
};

// Starts argv[0] (searched in PATH when it holds no "/") with argv as its
// arguments and the current environment.  The child's pid, or -1 for an
// empty vector or a program that could not be started.  The caller reaps
// the child (WaitProcess, or a child watch of the event loop).
pid_t SpawnProcess(const std::vector<std::string>& argv);
// The same with the streams asked for in *streams (none when null).
pid_t SpawnProcess(const std::vector<std::string>& argv, ChildStreams* streams);

// Waits for the child: its exit status, or -1 when it did not exit
// normally or is not our child.
int WaitProcess(pid_t pid);

}  // namespace platform

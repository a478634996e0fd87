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

// Standard input, output and error of a child other than ours.
struct ChildStreams {
  // Asked for by the caller:
  bool input_from_pipe = false;   // standard input from us (else /dev/null)
  bool output_to_pipe = false;    // standard output into a pipe
  bool errors_to_null = false;    // standard error to /dev/null
  bool errors_to_pipe = false;    // standard error into a pipe of its own
  bool output_to_errors = false;  // standard output where standard error goes
  // Given back by SpawnProcess when the child started, all close-on-exec:
  // our reading ends of the output and error pipes, at end of file once
  // the child and everything it started have closed theirs; our writing
  // end of the child's standard input (a stream socket: write to it with
  // WriteToChild, which sees a child gone as EPIPE instead of a SIGPIPE),
  // closed by us to give the child its end of file.
  UniqueFd input;
  UniqueFd output;
  UniqueFd errors;
};

// Starts argv[0] (searched in PATH when it holds no "/") with argv as its
// arguments and the current environment.  The child's pid, or -1 for an
// empty vector or a program that could not be started.  The caller reaps
// the child (WaitProcess, or a child watch of the event loop).
pid_t SpawnProcess(const std::vector<std::string>& argv);
// The same with the streams asked for in *streams (none when null).
pid_t SpawnProcess(const std::vector<std::string>& argv, ChildStreams* streams);

// Writes all len bytes to a child's standard input (ChildStreams::input).
// False on the first failure, with errno saying why (EPIPE: the child has
// closed its end or gone).
bool WriteToChild(int fd, const void* data, size_t len);

// Whether SpawnProcess could start `program`: a name without "/" is looked
// for in the folders of PATH, a path is taken as it is; either must be an
// executable regular file.
bool ProgramExists(const std::string& program);

// Runs argv with its standard error discarded and returns its exit status
// (-1: not started, killed after `timeout_ms` without ending, or did not
// exit normally); its standard output, up to `limit` bytes, in *output.
int ReadProcessOutput(const std::vector<std::string>& argv, std::string* output,
                      int timeout_ms = 10000, size_t limit = 1 << 20);

// Waits for the child: its exit status, or -1 when it did not exit
// normally or is not our child.
int WaitProcess(pid_t pid);

}  // namespace platform

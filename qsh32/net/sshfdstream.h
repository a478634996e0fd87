// Streams over file descriptors (sockets and pipes), served by the event
// loop.  The descriptors are switched to non-blocking mode.
#pragma once

#include <stdbool.h>

#include "qsh32/net/sshstream.h"

#ifdef __cplusplus
extern "C" {
#endif

// A stream reading and writing one descriptor (a socket).  Ending the
// output shuts the socket down for writing.  NULL when the descriptor
// cannot be watched.
SshStream ssh_stream_fd_wrap(int fd, bool close_on_destroy);
// A stream reading read_fd and writing write_fd (pipes to a process);
// either may be -1.  Ending the output closes write_fd.
SshStream ssh_stream_fd_wrap2(int read_fd, int write_fd, bool close_on_destroy);

// The descriptor a stream of this module reads (or, without one, writes),
// or -1 for any other stream.
int ssh_stream_fd_get_fd(SshStream stream);

#ifdef __cplusplus
}
#endif

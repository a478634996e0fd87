// A stream over a pipe whose reader has gone reports the write as closed
// and leaves the program running, whatever SIGPIPE's disposition is.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshstream.h"

namespace {

TEST(FdStream, WriteToAPipeWithoutReaderFailsWithoutKillingTheProgram) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        ssh_event_loop_initialize();
        int fds[2];
        if (pipe(fds) != 0) _exit(3);
        close(fds[0]);
        SshStream stream = ssh_stream_fd_wrap2(-1, fds[1], true);
        const unsigned char bytes[] = "data";
        int n = ssh_stream_write(stream, bytes, sizeof bytes);
        sigset_t pending;
        sigpending(&pending);
        ssh_stream_destroy(stream);
        ssh_event_loop_uninitialize();
        // The write must not succeed, and no SIGPIPE may be left pending.
        _exit(n > 0 ? 4 : sigismember(&pending, SIGPIPE) ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

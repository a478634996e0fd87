// A stream over a pipe whose reader has gone reports the write as closed
// and leaves the program running, whatever SIGPIPE's disposition is; a
// stream over a file or a device writes every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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

TEST(FdStream, WritesToAFileAndToADeviceArriveWhole) {
  ssh_event_loop_initialize();
  char path[] = "/tmp/kv_fdstream_XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  std::string data;
  for (int i = 0; i < 200000; i++) data += static_cast<char>('a' + i % 23);
  for (int fd : {file, null_fd}) {
    SshStream stream = ssh_stream_fd_wrap2(-1, fd, false);
    size_t written = 0;
    while (written < data.size()) {
      int n = ssh_stream_write(stream, reinterpret_cast<const unsigned char*>(data.data()) + written,
                               data.size() - written);
      ASSERT_GT(n, 0);
      written += static_cast<size_t>(n);
    }
    ssh_stream_destroy(stream);
  }
  std::string back(data.size() + 1, '\0');
  ASSERT_EQ(pread(file, &back[0], back.size(), 0), static_cast<ssize_t>(data.size()));
  back.resize(data.size());
  EXPECT_EQ(back, data);
  close(file);
  close(null_fd);
  ssh_event_loop_uninitialize();
}

}  // namespace

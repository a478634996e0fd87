// A stream over a pipe whose reader has gone reports the write as closed
// and leaves the program running, whatever SIGPIPE's disposition is; a
// stream over a file or a device writes every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshstream.h"
#include "tests/qsh32/core/run_loop.h"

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

// A reader that reads whatever it is told is there, recording each read's
// result; the peer's next action runs when the reader has waited.
struct Reader {
  SshStream stream = nullptr;
  std::vector<int> results;  // each read's return value
  std::string got;
  int peer = -1;
};

void ReadAll(SshStreamNotification n, void* context) {
  auto* r = static_cast<Reader*>(context);
  if (n != SSH_STREAM_INPUT_AVAILABLE) return;
  for (;;) {
    unsigned char buf[64];
    int got = ssh_stream_read(r->stream, buf, sizeof buf);
    r->results.push_back(got);
    if (got > 0) {
      r->got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(got));
      continue;
    }
    if (got == 0) {
      ssh_stream_destroy(r->stream);
      r->stream = nullptr;
      return;
    }
    // Waiting: the peer ends its side.
    shutdown(r->peer, SHUT_WR);
    return;
  }
}

// A short read from a socket means the descriptor is drained: the stream then
// waits for the loop without another read, and still sees the next bytes and
// the end of the input when they come.
TEST(FdStream, ShortReadWaitsForThePollAndStillSeesMoreInputAndTheEnd) {
  ssh_event_loop_initialize();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Reader r;
  r.peer = fds[1];
  r.stream = ssh_stream_fd_wrap(fds[0], true);
  ASSERT_NE(r.stream, nullptr);
  ASSERT_EQ(write(fds[1], "first", 5), 5);
  unsigned char buf[64];
  ASSERT_EQ(ssh_stream_read(r.stream, buf, sizeof buf), 5);
  // Bytes that come after the short read wait for the loop's report.
  ASSERT_EQ(write(fds[1], "more", 4), 4);
  EXPECT_EQ(ssh_stream_read(r.stream, buf, sizeof buf), -1);
  ssh_stream_set_callback(r.stream, ReadAll, &r);
  ASSERT_TRUE(kvtest::RunLoop());
  EXPECT_EQ(r.got, "more");
  // The short read of "more" is followed by a wait, not by a read that
  // finds nothing; the end of the input is read after it.
  EXPECT_EQ(r.results, (std::vector<int>{4, -1, 0}));
  EXPECT_EQ(r.stream, nullptr);
  close(fds[1]);
  ssh_event_loop_uninitialize();
}

// A regular file is read to its end without waits, whatever each read took.
TEST(FdStream, FileIsReadToItsEndWithoutWaits) {
  ssh_event_loop_initialize();
  char path[] = "/tmp/kv_fdstream_XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  ASSERT_EQ(write(file, "abc", 3), 3);
  ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
  SshStream stream = ssh_stream_fd_wrap(file, true);
  unsigned char buf[16];
  EXPECT_EQ(ssh_stream_read(stream, buf, sizeof buf), 3);
  EXPECT_EQ(ssh_stream_read(stream, buf, sizeof buf), 0);
  ssh_stream_destroy(stream);
  ssh_event_loop_uninitialize();
}

}  // namespace

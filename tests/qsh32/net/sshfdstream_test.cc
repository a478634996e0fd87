// A stream over a pipe whose reader has gone reports the write as closed
// and leaves the program running, whatever SIGPIPE's disposition is; a
// stream over a file or a device writes every byte; a stream over a socket
// or a pipe whose read came up short waits for the watch before it reads
// again, and still hears of every later byte and of the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshstream.h"
#include "tests/qsh32/net/net_test_support.h"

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

// Reads what the stream has whenever it says there is more.
struct Reader {
  SshStream stream;
  std::string data;
  bool ended = false;
  int blocked_reads = 0;  // reads that gave -1

  static void OnEvent(SshStreamNotification, void* context) {
    Reader* r = static_cast<Reader*>(context);
    unsigned char buf[4096];
    for (;;) {
      int n = ssh_stream_read(r->stream, buf, sizeof buf);
      if (n > 0) {
        r->data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        continue;
      }
      if (n == 0) r->ended = true;
      if (n < 0) r->blocked_reads++;
      return;
    }
  }
};

class FdStreamShortRead : public ::testing::TestWithParam<bool> {};

// Each chunk is shorter than the reader's buffer, so every read that gets
// one comes up short; the chunks written after it must still be reported.
TEST_P(FdStreamShortRead, LaterBytesAndTheEndAreStillReported) {
  ssh_event_loop_initialize();
  int fds[2];
  if (GetParam())
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  else
    ASSERT_EQ(pipe(fds), 0);
  Reader r;
  r.stream = ssh_stream_fd_wrap2(fds[0], -1, true);
  ssh_stream_set_callback(r.stream, Reader::OnEvent, &r);
  std::string sent;
  for (int chunk = 0; chunk < 3; chunk++) {
    std::string bytes(100 + chunk, static_cast<char>('a' + chunk));
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    sent += bytes;
    ASSERT_TRUE(nettest::RunUntil([&] { return r.data.size() == sent.size(); }, 5000))
        << "chunk " << chunk << ": " << r.data.size() << " of " << sent.size() << " bytes";
  }
  close(fds[1]);
  EXPECT_TRUE(nettest::RunUntil([&] { return r.ended; }, 5000));
  EXPECT_EQ(r.data, sent);
  ssh_stream_destroy(r.stream);
  nettest::RunPending();
  ssh_event_loop_uninitialize();
}

INSTANTIATE_TEST_SUITE_P(Descriptors, FdStreamShortRead, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Socket" : "Pipe");
                         });

// A regular file is read to its end at once: a short read there is its end,
// not a drained queue.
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

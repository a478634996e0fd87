// A bulk command output through a session channel against OpenSSH's sshd
// on loopback: the channel opens with its fixed window and packet size (as
// sshd logs them on receiving the open) and every byte of a file the host
// cats arrives in order, whether the channel's stream is a descriptor (a
// pipe, as the command-line driver's standard output) or an in-process
// stream pair (as a terminal window's).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshchsession.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "tests/client/session/session_test_stack.h"
#include "tests/client/session/sshchannel_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"

namespace {

using sessiontest::SessionEvents;
using sessiontest::SshdLogin;
using ssh2test::Endpoint;
using ssh2test::RunUntil;

// Bytes that no shift, repeat or loss leaves equal: a linear
// congruential sequence, about 150 windows' worth.
std::string Payload() {
  std::string s(15 * 1000 * 1000 + 4321, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

// What a pipe's read end gives, drained as the loop reports it.
struct PipeReader {
  int fd = -1;
  std::string data;
  bool ended = false;

  static void OnReadable(unsigned, void* context) {
    PipeReader* r = static_cast<PipeReader*>(context);
    char buf[65536];
    for (;;) {
      ssize_t n = read(r->fd, buf, sizeof buf);
      if (n > 0) {
        r->data.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        r->ended = true;
        ssh_io_unregister_fd(r->fd, false);
        r->fd = -1;
      }
      return;
    }
  }
};

enum class Consumer { kPipe, kStreamPair };

class SessionBulkAgainstSshd : public ::testing::TestWithParam<Consumer> {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0755);
    file_ = dir_.file("payload.bin");
    kvtest::WriteTextFile(file_, Payload(), 0644);
    sshd_ = std::make_unique<kvtest::TestSshd>(std::vector<std::string>{},
                                               kvtest::SshdConfig::kStock);
    ASSERT_TRUE(sshd_->Start()) << sshd_->log();
    login_ = std::make_unique<SshdLogin>(*sshd_);
    ASSERT_TRUE(login_->LogIn()) << sshd_->log();
  }
  void TearDown() override {
    if (pipe_.fd >= 0) ssh_io_unregister_fd(pipe_.fd, false);
    app_.reset();
    login_.reset();
  }

  // Runs `cat` of the file on the host into the consumer; what arrived.
  std::string CatThrough(Consumer consumer) {
    SshStream channel_end = nullptr;
    if (consumer == Consumer::kPipe) {
      int fds[2];
      EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
      pipe_.fd = fds[0];
      ssh_io_register_fd(pipe_.fd, PipeReader::OnReadable, &pipe_);
      ssh_io_set_fd_request(pipe_.fd, SSH_IO_READ);
      // No input: the command's standard input ends at once.
      channel_end = ssh_stream_fd_wrap2(-1, fds[1], true);
    } else {
      SshStream app_end;
      ssh_stream_pair_create(&channel_end, &app_end);
      app_ = std::make_unique<Endpoint>(app_end);
    }
    const std::string command = "cat " + file_;
    ssh_channel_session_start(80, 24, login_->common, channel_end, nullptr, true, false,
                              command.c_str(), false, nullptr, nullptr, false,
                              SessionEvents::OnOpen, SessionEvents::OnClose, &events_);
    auto& received = consumer == Consumer::kPipe ? pipe_.data : app_->received;
    const size_t want = Payload().size();
    RunUntil(
        [&] {
          return !events_.closed.empty() &&
                 (consumer == Consumer::kPipe ? pipe_.ended : received.size() >= want);
        },
        60000);
    return received;
  }

  kvtest::TempDir dir_;
  std::string file_;
  std::unique_ptr<kvtest::TestSshd> sshd_;
  std::unique_ptr<SshdLogin> login_;
  SessionEvents events_;
  PipeReader pipe_;
  std::unique_ptr<Endpoint> app_;
};

TEST_P(SessionBulkAgainstSshd, CatArrivesWholeAndInOrderUnderTheFixedWindow) {
  const std::string got = CatThrough(GetParam());
  const std::string want = Payload();
  ASSERT_EQ(events_.closed, std::vector<uint32_t>{0}) << sshd_->log();
  ASSERT_EQ(got.size(), want.size());
  size_t first_difference = 0;
  while (first_difference < want.size() && got[first_difference] == want[first_difference])
    first_difference++;
  EXPECT_EQ(first_difference, want.size()) << "the bytes differ from this offset on";
  // sshd's record of the open: the session channel's window and packet.
  EXPECT_NE(sshd_->log().find("ctype session rchan 0 win 100000 max 8192"), std::string::npos)
      << sshd_->log();
}

INSTANTIATE_TEST_SUITE_P(Consumers, SessionBulkAgainstSshd,
                         ::testing::Values(Consumer::kPipe, Consumer::kStreamPair),
                         [](const ::testing::TestParamInfo<Consumer>& info) {
                           return std::string(info.param == Consumer::kPipe ? "Pipe"
                                                                            : "StreamPair");
                         });

}  // namespace

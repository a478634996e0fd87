// curl through a "socks" tunnel: SOCKS 4 and SOCKS 5 with the host name
// resolved by the tunnel, against a local python3 http.server, with the
// body intact.  A local TCP connect stands in for the channel.
#include <gtest/gtest.h>

#include <string>

#include "client/session/sshsocksfilter.h"
#include "qsh32/core/ssheloop.h"
#include "tests/client/session/socks_filter_test_support.h"
#include "tests/fixtures/test_sshd.h"

namespace {

class SocksFilterCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    // A body with every byte value, large enough to need many reads.
    for (int i = 0; i < 300000; i++) body_.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
    kvtest::WriteTextFile(dir_.file("payload.bin"), body_, 0644);
    server_ = std::make_unique<nettest::Child>(
        std::vector<std::string>{"python3", "-c", nettest::kHttpServerScript, dir_.path()});
    ASSERT_TRUE(nettest::RunUntil(
        [&] {
          server_->Poll();
          return server_->output().find('\n') != std::string::npos;
        },
        10000))
        << server_->output();
    http_port_ = server_->output().substr(0, server_->output().find('\n'));
    tunnel_ = std::make_unique<sockstest::SocksTunnel>(true);
    ASSERT_TRUE(tunnel_->ok());
  }
  void TearDown() override {
    tunnel_.reset();
    server_.reset();
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }

  kvtest::TempDir dir_;
  std::string body_;
  std::unique_ptr<nettest::Child> server_;
  std::string http_port_;
  std::unique_ptr<sockstest::SocksTunnel> tunnel_;
};

struct CurlCase {
  const char* option;
  const char* host;         // as curl names it in the URL
  const char* target_host;  // what reaches the tunnel
};

TEST_F(SocksFilterCurlTest, CurlGetsTheBodyIntactThroughTheTunnel) {
  const CurlCase cases[] = {
      {"--socks4", "127.0.0.1", "127.0.0.1"},
      {"--socks5-hostname", "localhost", "localhost"},
      {"--socks5", "127.0.0.1", "127.0.0.1"},
  };
  for (const CurlCase& c : cases) {
    SCOPED_TRACE(c.option);
    size_t index = tunnel_->forwards_.size();
    const std::string out = dir_.file(std::string("got") + c.option);
    nettest::Child curl({"curl", "-sS", "--max-time", "20", c.option,
                         "127.0.0.1:" + tunnel_->port(), "-o", out,
                         "http://" + std::string(c.host) + ":" + http_port_ + "/payload.bin"});
    ASSERT_TRUE(nettest::RunUntil([&] { return curl.Poll(); }, 30000));
    EXPECT_EQ(curl.exit_status(), 0) << curl.output();
    EXPECT_TRUE(kvtest::ReadTextFile(out) == body_) << "body differs";
    ASSERT_GT(tunnel_->forwards_.size(), index);
    EXPECT_EQ(tunnel_->forwards_[index]->target_host, c.target_host);
    EXPECT_EQ(tunnel_->forwards_[index]->target_port, http_port_);
  }
}

}  // namespace

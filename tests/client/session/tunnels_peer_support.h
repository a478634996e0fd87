// Tunnels through OpenSSH's sshd on loopback serving real applications:
// our client stack logged in to the fixture sshd, python3 servers started
// as child processes, curl run while the event loop turns, and the sums
// of a tunnel's statistics callbacks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshforward.h"
#include "tests/client/session/sshforward_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/net/net_test_support.h"

namespace tunneltest {

// A python3 program that prints its listening port on its first line.
class PortServer {
 public:
  explicit PortServer(const std::vector<std::string>& argv) : child_(argv) {}
  // Waits for the port line; false when none came.
  bool Ready() {
    bool ok = forwardtest::RunUntil(
        [&] {
          child_.Poll();
          return child_.output().find('\n') != std::string::npos;
        },
        15000);
    if (ok) port_ = child_.output().substr(0, child_.output().find('\n'));
    return ok && !port_.empty() && port_.find_first_not_of("0123456789") == std::string::npos;
  }
  const std::string& port() const { return port_; }
  std::string output() {
    child_.Poll();
    return child_.output();
  }

 private:
  nettest::Child child_;
  std::string port_;
};

struct CurlResult {
  int status = -1;
  std::string output;
};

// Runs curl (arguments after the program name) while our event loop turns.
inline CurlResult RunCurl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  nettest::Child curl(argv);
  CurlResult r;
  if (!forwardtest::RunUntil([&] { return curl.Poll(); }, 90000)) {
    r.output = "(curl did not end)";
    return r;
  }
  r.status = curl.exit_status();
  r.output = curl.output();
  return r;
}

// Totals of a tunnel's statistics callbacks (sent, received).
inline uint64_t SentTotal(const forwardtest::Traffic& t) {
  uint64_t n = 0;
  for (const auto& c : t.calls) n += c.first;
  return n;
}
inline uint64_t ReceivedTotal(const forwardtest::Traffic& t) {
  uint64_t n = 0;
  for (const auto& c : t.calls) n += c.second;
  return n;
}

// A body with every byte value, large enough to need many windows.
inline std::string Body(size_t size) {
  std::string body;
  body.reserve(size);
  for (size_t i = 0; i < size; i++) body.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
  return body;
}

// The fixture sshd, our stack logged in to it with the test account's
// password, and a folder served by the test's application server.
class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_forward_install();
    ASSERT_TRUE(sshd_.Start()) << sshd_.log();
    login_ = std::make_unique<forwardtest::SshdLogin>(sshd_);
    ASSERT_TRUE(login_->LogIn()) << sshd_.log();
    common_ = login_->common;
  }
  void TearDown() override {
    login_.reset();
    nettest::RunPending();
  }

  // Starts a local tunnel of `protocol` to 127.0.0.1:target_port; its port.
  std::string StartTunnel(const std::string& target_port, const char* protocol) {
    std::string port = std::to_string(kvtest::FreeLoopbackPort());
    if (!ssh_channel_start_local_forward(common_, "127.0.0.1", port.c_str(), "127.0.0.1",
                                         target_port.c_str(), protocol,
                                         forwardtest::Traffic::Cb, &traffic_))
      return "";
    return port;
  }

  // Runs curl with args and "-o <file>" and expects `expected` in the file,
  // its bytes counted as received by the tunnel's statistics; the
  // server's output tells more on failure.
  void ExpectFetched(std::vector<std::string> args, const std::string& expected,
                     PortServer& server) {
    const uint64_t before = ReceivedTotal(traffic_);
    const std::string out = dir_.file("got.bin");
    args.insert(args.begin(), {"-o", out});
    CurlResult r = RunCurl(args);
    EXPECT_EQ(0, r.status) << r.output << server.output() << sshd_.log();
    EXPECT_TRUE(kvtest::ReadTextFile(out) == expected) << "the body differs";
    EXPECT_TRUE(forwardtest::RunUntil(
        [&] { return ReceivedTotal(traffic_) - before >= expected.size(); }, 10000))
        << "received through the tunnel: " << ReceivedTotal(traffic_) - before;
  }

  kvtest::TempDir dir_;
  kvtest::TestSshd sshd_;
  std::unique_ptr<forwardtest::SshdLogin> login_;
  SshCommon common_ = nullptr;
  forwardtest::Traffic traffic_;
};

}  // namespace tunneltest

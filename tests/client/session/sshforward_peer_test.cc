// TCP forwarding through OpenSSH's sshd on loopback to a python3 echo
// server: a local and a remote forward carry data both ways, and each
// forwarded connection reports exactly the bytes it carried.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/session/sshforward.h"
#include "tests/client/session/sshforward_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"

namespace forwardtest {
namespace {

constexpr char kEchoServer[] = R"(
import socket, sys, threading
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
def serve(c):
    while True:
        d = c.recv(65536)
        if not d:
            break
        c.sendall(d)
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

// The echo server as a child process.
class EchoServer : public SpawnedServer {
 public:
  EchoServer() : EchoServer(std::to_string(kvtest::FreeLoopbackPort())) {}

 private:
  explicit EchoServer(const std::string& port)
      : SpawnedServer({"python3", "-c", kEchoServer, port}, port, false) {}
};

class SshdForwards : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_forward_install();
    ASSERT_TRUE(sshd_.Start()) << sshd_.log();
    ASSERT_TRUE(echo_.Ready());
    login_ = std::make_unique<SshdLogin>(sshd_);
    ASSERT_TRUE(login_->LogIn()) << sshd_.log();
    common_ = login_->common;
  }

  // Sends `data` through a connection to port and reads the echo until the
  // far side ends.
  std::string RoundTrip(const std::string& port, const std::string& data) {
    TcpClient app(port);
    if (!app.WaitConnected()) return "(no connection)";
    app.end->Write(data);
    app.end->EndOutput();
    RunUntil([&] { return app.end->input_ended; }, 20000);
    return app.end->received;
  }

  static void ForwardReply(bool success, const unsigned char*, size_t, void* context) {
    *static_cast<int*>(context) = success ? 1 : 0;
  }

  kvtest::TestSshd sshd_;
  EchoServer echo_;
  Traffic traffic_;
  std::unique_ptr<SshdLogin> login_;
  SshCommon common_ = nullptr;
};

TEST_F(SshdForwards, LocalForwardCarriesDataBothWaysAndCountsIt) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_TRUE(ssh_channel_start_local_forward(common_, "127.0.0.1", port.c_str(), "127.0.0.1",
                                              echo_.port().c_str(), "tcp", Traffic::Cb,
                                              &traffic_));
  const std::string data = ssh2test::Pattern(100000);
  EXPECT_EQ(RoundTrip(port, data), data) << sshd_.log();
  ASSERT_TRUE(RunUntil([&] { return !traffic_.calls.empty(); }, 10000));
  EXPECT_EQ(traffic_.calls[0], std::make_pair(uint64_t{data.size()}, uint64_t{data.size()}));

  // A second connection is counted on its own.
  EXPECT_EQ(RoundTrip(port, "short"), "short");
  ASSERT_TRUE(RunUntil([&] { return traffic_.calls.size() == 2; }, 10000));
  EXPECT_EQ(traffic_.calls[1], std::make_pair(uint64_t{5}, uint64_t{5}));
}

TEST_F(SshdForwards, RemoteForwardCarriesDataBothWaysAndCountsIt) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  int reply = -1;
  // sshd names the connected address as it was requested, so the text
  // match finds the forward.
  ssh_channel_start_remote_forward(common_, "0.0.0.0", port.c_str(), "127.0.0.1",
                                   echo_.port().c_str(), "tcp", ForwardReply, &reply,
                                   Traffic::Cb, &traffic_);
  ASSERT_TRUE(RunUntil([&] { return reply >= 0; }, 10000));
  ASSERT_EQ(reply, 1) << sshd_.log();
  const std::string data = ssh2test::Pattern(70000);
  EXPECT_EQ(RoundTrip(port, data), data) << sshd_.log();
  ASSERT_TRUE(RunUntil([&] { return !traffic_.calls.empty(); }, 10000));
  EXPECT_EQ(traffic_.calls[0], std::make_pair(uint64_t{data.size()}, uint64_t{data.size()}));
}

}  // namespace
}  // namespace forwardtest

// Real SOCKS peers: OpenSSH's dynamic forwarding (ssh -D, against the
// loopback sshd) carries our SOCKS 4 and SOCKS 5 connects to an echo
// server, and curl as a SOCKS 4 and SOCKS 5 client gets its CONNECT
// answered by the test server built on our server codec.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "qsh32/net/sshtcp.h"
#include "tests/fixtures/ssh_dynamic_forward.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using kvtest::TestSshd;
using nettest::Child;
using nettest::ConnectOutcome;
using nettest::RunUntil;

// Runs the library's SOCKS code in both roles against other programs, each test on an event loop
// of its own. In the first test ssh_tcp_connect is the client, and a message that comes back from
// the echo server proves the tunnel. In the parameterized test curl is the client, run as a child
// process, and what the test server recorded is compared with what curl was asked for. Waiting is
// done by RunUntil, whose limit turns a hang into a failed assertion.
class SocksPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override {
    // The locals of the test body are gone by now; whatever their destruction left queued runs
    // here, while the loop still exists.
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }
};

TEST_F(SocksPeerTest, OpenSshDynamicForwardCarriesSocks4AndSocks5) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  kvtest::SshDynamicForward forward;
  // Declared after sshd, so it is destroyed first, while the server it was started with still
  // exists.
  ASSERT_TRUE(forward.Start(&sshd)) << forward.log() << "\n" << sshd.log();
  nettest::EchoServer echo;
  ASSERT_TRUE(echo.ok());
  std::string url = forward.url();

  struct Case {
    unsigned int version;
    const char* target;  // SOCKS 4 sends the address, SOCKS 5 the name
  } cases[] = {{4, "127.0.0.1"}, {5, "localhost"}, {4, "localhost"}, {5, "127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("SOCKS ") + std::to_string(c.version) + " to " + c.target);
    // One attempt of at most 20 seconds, less than the 30000 ms wait below, so a stalled connect
    // ends with its own code.
    SshTcpConnectParamsStruct params{url.c_str(), c.version, 1, 20, 0};
    ConnectOutcome o;
    ssh_tcp_connect(c.target, echo.port().c_str(), &params, ConnectOutcome::Callback, &o);
    ASSERT_TRUE(RunUntil([&] { return o.done; }, 30000));
    ASSERT_EQ(o.code, SSH_TCP_OK) << forward.log();
    nettest::Conn conn(o.stream);
    std::string message = "echo via ssh -D, SOCKS " + std::to_string(c.version);
    conn.Send(message);
    // The echo may arrive in pieces, so the wait is for the full length and the text is compared
    // afterwards.
    ASSERT_TRUE(RunUntil([&] { return conn.received.size() >= message.size(); }, 30000))
        << conn.received;
    EXPECT_EQ(conn.received, message);
  }
  EXPECT_EQ(echo.connections(), 4);
}

struct CurlCase {
  const char* name;
  const char* option;
  const char* url;
  unsigned int version;
  const char* target_seen;
};

void PrintTo(const CurlCase& c, std::ostream* os) { *os << c.name; }

class CurlSocksTest : public SocksPeerTest, public ::testing::WithParamInterface<CurlCase> {};

TEST_P(CurlSocksTest, ConnectIsAnswered) {
  const CurlCase& c = GetParam();
  nettest::SocksTestServer server;
  ASSERT_TRUE(server.ok());
  // -q comes first because only there does it keep curl from reading the user's configuration; -s
  // with -S drops the progress meter but keeps error messages.
  Child curl({"curl", "-q", "-s", "-S", "--max-time", "20", c.option,
              "127.0.0.1:" + server.port(), c.url});
  ASSERT_TRUE(RunUntil([&] { return curl.Poll(); }, 30000)) << curl.output();
  EXPECT_EQ(curl.exit_status(), 0) << curl.output();
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].version, c.version);
  // 1 is CONNECT in both SOCKS versions.
  EXPECT_EQ(server.requests[0].command, 1u);
  EXPECT_EQ(server.requests[0].host + ":" + server.requests[0].port, c.target_seen);
  EXPECT_EQ(server.http_answers, 1);
  EXPECT_EQ(curl.output(), std::string("tunnel to ") + c.target_seen + "\n");
}

// With --socks5-hostname curl leaves the name to the proxy, so target.example must arrive as
// typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurlSocksTest,
    ::testing::Values(CurlCase{"socks4", "--socks4", "http://127.0.0.1:8080/", 4,
                               "127.0.0.1:8080"},
                      CurlCase{"socks5_hostname", "--socks5-hostname",
                               "http://target.example:8080/", 5, "target.example:8080"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

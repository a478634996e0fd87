// TCP connect and listen on loopback: data both ways with the ends'
// addresses, the result code of every way a connect fails (directly and
// through a SOCKS server built on the library's codec that refuses each way
// SOCKS can), time-outs made certain by a peer that never answers, and
// unknown hosts that need no name server.
#include "qsh32/net/sshtcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/qsh32/net/net_test_support.h"

namespace {

using nettest::ConnectOutcome;
using nettest::RunUntil;

// Drives ssh_tcp_connect and the listener functions on an event loop that is set up and ended
// around each test. Tests that need just a result use Connect, which starts the operation and runs
// the loop until the ConnectOutcome is filled in. The parameterized fixtures derive from this one,
// so their tables hold only the input and the expected code. ClosedPort provides a refusal,
// SilentPeer provides silence, and the SOCKS test server provides a chosen reply. A stream that
// comes out of a connect is the test's to destroy or to hand to a Conn.
class TcpTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override {
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }

  ConnectOutcome Connect(const std::string& host, const std::string& port,
                         const SshTcpConnectParamsStruct* params, int limit_ms = 10000) {
    ConnectOutcome o;
    ssh_tcp_connect(host.c_str(), port.c_str(), params, ConnectOutcome::Callback, &o);
    // Checked before the loop runs, the one moment when a callback made inside ssh_tcp_connect can
    // be told from a deferred one.
    EXPECT_FALSE(o.done) << "the callback ran inside the call";
    EXPECT_TRUE(RunUntil([&] { return o.done; }, limit_ms)) << "no result";
    return o;
  }
};

// A port nobody listens on: one we listened on a moment ago.
std::string ClosedPort() {
  // Port "0" lets the system pick a free port, which has to be read back before the listener is
  // destroyed.
  SshTcpListener l = ssh_tcp_make_listener("127.0.0.1", "0", nullptr,
                                           [](SshTcpError, SshStream s, void*) {
                                             ssh_stream_destroy(s);
                                           },
                                           nullptr);
  std::string port = nettest::Port(l);
  ssh_tcp_destroy_listener(l);
  return port;
}

// A listener whose accept queue is full: further connection attempts are
// never answered (their SYNs are dropped).
class SilentPeer {
 public:
  SilentPeer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // On Linux a backlog of 0 still lets one finished connection wait to be accepted. The filler
    // below takes that place, and since nothing here calls accept, it keeps it.
    listen(listen_fd_, 0);
    socklen_t len = sizeof sa;
    // The bind was made with port 0, so the real port is known only now; sa then also serves as
    // the filler's target.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = std::to_string(ntohs(sa.sin_port));
    filler_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // This connect blocks until the handshake is done, so the queue is already full when the
    // constructor returns.
    connect(filler_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // Closing the listening socket turns silence into refusal, so the peer must outlive the connects
  // aimed at it.
  ~SilentPeer() {
    close(filler_fd_);
    close(listen_fd_);
  }
  const std::string& port() const { return port_; }

 private:
  int listen_fd_;
  int filler_fd_;
  std::string port_;
};

TEST_F(TcpTest, ConnectedStreamsCarryDataAndKnowTheirEnds) {
  // The accepted connection is kept here because it has to live on after the accept callback
  // returns.
  struct Server {
    std::unique_ptr<nettest::Conn> conn;
    std::string remote_port, local_address;
  } server;
  SshTcpListener l = ssh_tcp_make_listener(
      "127.0.0.1", "0", nullptr,
      [](SshTcpError error, SshStream s, void* p) {
        auto* srv = static_cast<Server*>(p);
        EXPECT_EQ(error, SSH_TCP_NEW_CONNECTION);
        char text[100];
        EXPECT_TRUE(ssh_tcp_get_remote_port(s, text, sizeof text));
        srv->remote_port = text;
        EXPECT_TRUE(ssh_tcp_get_local_address(s, text, sizeof text));
        srv->local_address = text;
        srv->conn = std::make_unique<nettest::Conn>(s);
        // The answer waits for the client's end of output. It therefore holds the whole message,
        // and it also shows that a stream whose input has ended can still send.
        srv->conn->on_input = [](nettest::Conn* c) {
          if (c->ended) {
            c->Send("got " + c->received);
            c->EndOutput();
          }
        };
      },
      &server);
  ASSERT_NE(l, nullptr);
  std::string port = nettest::Port(l);

  ConnectOutcome o = Connect("127.0.0.1", port, nullptr);
  ASSERT_EQ(o.code, SSH_TCP_OK);
  ASSERT_NE(o.stream, nullptr);
  char text[100];
  EXPECT_TRUE(ssh_tcp_get_remote_address(o.stream, text, sizeof text));
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_TRUE(ssh_tcp_get_remote_port(o.stream, text, sizeof text));
  EXPECT_EQ(text, port);
  EXPECT_TRUE(ssh_tcp_get_local_port(o.stream, text, sizeof text));
  std::string local_port = text;
  // A buffer too small for the text gets as much of "UNKNOWN" as fits.
  char tiny[4];
  // The loopback address needs 10 bytes with its terminator, so the call fails; the 4 bytes hold
  // three letters and the zero.
  EXPECT_FALSE(ssh_tcp_get_remote_address(o.stream, tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "UNK");

  nettest::Conn client(o.stream);
  client.Send("hello");
  client.EndOutput();
  // The client's input ends only after the server has sent its answer and ended its output, so the
  // text is complete here and the accept callback has filled in server.
  ASSERT_TRUE(RunUntil([&] { return client.ended; }));
  EXPECT_EQ(client.received, "got hello");
  // Both ends describe one connection: the port the server sees as remote is the one the client
  // has as local.
  EXPECT_EQ(server.remote_port, local_port);
  EXPECT_EQ(server.local_address, "127.0.0.1");
  ssh_tcp_destroy_listener(l);
}

TEST_F(TcpTest, AddressQueriesOnOtherStreamsSayUnknown) {
  SshStream a, b;
  ssh_stream_pair_create(&a, &b);
  char text[100];
  // A pair end has no socket behind it. The query returns false but still fills the buffer, so the
  // text can be printed either way.
  EXPECT_FALSE(ssh_tcp_get_remote_address(a, text, sizeof text));
  EXPECT_STREQ(text, "UNKNOWN");
  EXPECT_FALSE(ssh_tcp_get_local_port(b, text, sizeof text));
  EXPECT_STREQ(text, "UNKNOWN");
  EXPECT_TRUE(ssh_tcp_get_host_name(text, sizeof text));
  EXPECT_GT(strlen(text), 0u);
  ssh_stream_destroy(a);
  ssh_stream_destroy(b);
}

struct DirectCase {
  const char* name;
  const char* host;
  // When true, port is null in the table and a port is picked at run time.
  bool closed_port;          // else the port below
  const char* port;
  unsigned int protocol_mask;
  SshTcpError expected;
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class DirectFailureTest : public TcpTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectFailureTest, GivesItsCode) {
  const DirectCase& c = GetParam();
  // The std::string is built from c.port only when closed_port is false, so the null in the other
  // rows is never read.
  std::string port = c.closed_port ? ClosedPort() : c.port;
  SshTcpConnectParamsStruct params{nullptr, 4, 2, 5, c.protocol_mask};
  ConnectOutcome o = Connect(c.host, port, &params);
  EXPECT_EQ(o.code, c.expected);
  EXPECT_EQ(o.stream, nullptr);
}

// The .invalid domain is reserved and never resolves; its second row adds capitals and a trailing
// dot. The family row asks for IPv4 only but gives an IPv6 literal, which leaves no usable
// address.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectFailureTest,
    ::testing::Values(
        DirectCase{"refused", "127.0.0.1", true, nullptr, 0, SSH_TCP_REFUSED},
        DirectCase{"refused_on_every_address_of_a_name", "localhost", true, nullptr, 0,
                   SSH_TCP_REFUSED},
        DirectCase{"reserved_invalid_domain_is_unknown", "no-such-host.invalid", false, "22", 0,
                   SSH_TCP_NO_ADDRESS},
        DirectCase{"reserved_invalid_domain_any_case", "Host.INVALID.", false, "22", 0,
                   SSH_TCP_NO_ADDRESS},
        DirectCase{"no_address_in_the_asked_family", "::1", false, "22", SSH_IP_TYPE_MASK_IP4,
                   SSH_TCP_NO_ADDRESS},
        DirectCase{"unknown_service_is_a_plain_failure", "127.0.0.1", false, "no-such-service",
                   0, SSH_TCP_FAILURE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpTest, PeerThatNeverAnswersTimesOut) {
  SilentPeer peer;
  SshTcpConnectParamsStruct params{nullptr, 4, 1, 1, 0};
  auto start = std::chrono::steady_clock::now();
  ConnectOutcome o = Connect("127.0.0.1", peer.port(), &params);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.code, SSH_TCP_TIMEOUT);
  // The time-out is 1 second; 100 ms of slack allows for timer rounding. The upper bound shows
  // that the configured time-out ended the attempt, well before the 10000 ms limit in Connect.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(TcpTest, EachAttemptHasItsOwnTimeOut) {
  SilentPeer peer;
  SshTcpConnectParamsStruct params{nullptr, 4, 2, 1, 0};
  auto start = std::chrono::steady_clock::now();
  ConnectOutcome o = Connect("127.0.0.1", peer.port(), &params);
  EXPECT_EQ(o.code, SSH_TCP_TIMEOUT);
  // Two attempts of 1 second make 2000 ms, less 100 ms of slack. One time-out shared by both would
  // end near 1000 ms and fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(TcpTest, AbortedConnectNeverCallsBack) {
  SilentPeer peer;
  ConnectOutcome o;
  SshOperationHandle h =
      ssh_tcp_connect("127.0.0.1", peer.port().c_str(), nullptr, ConnectOutcome::Callback, &o);
  // Lets the first connect get under way, so the abort meets an operation in progress and not one
  // merely queued.
  nettest::RunPending();
  ssh_operation_abort(h);
  // A lookup abandoned on its worker thread must not call back either.
  SshOperationHandle h2 = ssh_tcp_connect("localhost", "22", nullptr, ConnectOutcome::Callback, &o);
  ssh_operation_abort(h2);
  // The condition is never true, so the loop runs for the full 300 ms and a late callback from
  // either operation has time to show itself in o.
  RunUntil([] { return false; }, 300);
  EXPECT_FALSE(o.done);
}

TEST_F(TcpTest, ListenerMayBeDestroyedFromItsCallback) {
  struct Once {
    SshTcpListener listener;
    int accepted = 0;
  } once{nullptr};
  // The listener is stored only after this call returns; that is early enough, because the
  // callback that reads it runs later from the loop.
  once.listener = ssh_tcp_make_listener(
      "127.0.0.1", "0", nullptr,
      [](SshTcpError, SshStream s, void* p) {
        auto* o = static_cast<Once*>(p);
        o->accepted++;
        ssh_stream_destroy(s);
        ssh_tcp_destroy_listener(o->listener);
      },
      &once);
  std::string port = nettest::Port(once.listener);
  ConnectOutcome first = Connect("127.0.0.1", port, nullptr);
  EXPECT_EQ(first.code, SSH_TCP_OK);
  // The system completes the handshake on its own, so the client can be connected before the
  // accept callback has run; hence the separate wait.
  ASSERT_TRUE(RunUntil([&] { return once.accepted == 1; }));
  ssh_stream_destroy(first.stream);
  ConnectOutcome second = Connect("127.0.0.1", port, nullptr);
  // The refusal shows that destroying the listener inside its callback really closed the listening
  // socket.
  EXPECT_EQ(second.code, SSH_TCP_REFUSED);
  EXPECT_EQ(once.accepted, 1);
}

TEST_F(TcpTest, ListenerRefusesAPortInUse) {
  nettest::EchoServer echo;
  ASSERT_TRUE(echo.ok());
  // Cleared first, so that a value left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(ssh_tcp_make_listener("127.0.0.1", echo.port().c_str(), nullptr,
                                  [](SshTcpError, SshStream, void*) {}, nullptr),
            nullptr);
  EXPECT_EQ(EADDRINUSE, errno) << "the reason is left for the caller";
}

TEST_F(TcpTest, AListenerOnAnAddressOfAnotherMachineLeavesTheReason) {
  errno = 0;
  // The address belongs to a block reserved for documentation, so no interface should carry it and
  // the bind has to fail.
  EXPECT_EQ(ssh_tcp_make_listener("192.0.2.1", "0", nullptr, [](SshTcpError, SshStream, void*) {},
                                  nullptr),
            nullptr);
  EXPECT_EQ(EADDRNOTAVAIL, errno) << strerror(errno);
}

// Through the SOCKS test server: each reply code the server sends and the
// code the connect reports.
struct SocksCase {
  const char* name;
  unsigned int version;
  // The raw code the server puts in its reply; its meaning depends on version, as the two
  // protocols number their replies differently.
  unsigned int reply;
  SshTcpError expected;
};

void PrintTo(const SocksCase& c, std::ostream* os) { *os << c.name; }

class SocksReplyTest : public TcpTest, public ::testing::WithParamInterface<SocksCase> {};

TEST_P(SocksReplyTest, MapsTheServersAnswer) {
  const SocksCase& c = GetParam();
  nettest::SocksTestServer server;
  ASSERT_TRUE(server.ok());
  if (c.version == 4)
    server.reply_v4 = c.reply;
  else
    server.reply_v5 = c.reply;
  std::string url = server.url();
  SshTcpConnectParamsStruct params{url.c_str(), c.version, 1, 5, 0};
  ConnectOutcome o = Connect("localhost", "8022", &params);
  EXPECT_EQ(o.code, c.expected);
  // With one attempt allowed there is exactly one request, also when the server refuses it.
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].version, c.version);
  EXPECT_EQ(server.requests[0].command, 1u);
  // SOCKS 4 sends the address found here, SOCKS 5 the name.
  EXPECT_EQ(server.requests[0].host, c.version == 4 ? "127.0.0.1" : "localhost");
  EXPECT_EQ(server.requests[0].port, "8022");
  // Only the rows that expect SSH_TCP_OK hand out a stream.
  if (o.stream) {
    // The tunnel starts right after the reply: nothing of it was eaten.
    nettest::Conn tunnel(o.stream);
    tunnel.Send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(RunUntil([&] { return tunnel.ended; }));
    EXPECT_NE(tunnel.received.find("tunnel to "), std::string::npos) << tunnel.received;
  }
}

// In version 4 the rejections 91 to 93 all become SSH_TCP_REFUSED, and a code outside the
// protocol, such as 17, becomes SSH_TCP_FAILURE. Version 5 tells more apart: 6, for instance, is
// reported as SSH_TCP_TIMEOUT although no timer of ours ran out, while 1, 7 and 8 share the plain
// failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocksReplyTest,
    ::testing::Values(SocksCase{"v4_granted", 4, 90, SSH_TCP_OK},
                      SocksCase{"v4_rejected", 4, 91, SSH_TCP_REFUSED},
                      SocksCase{"v4_no_identd", 4, 92, SSH_TCP_REFUSED},
                      SocksCase{"v4_identd_mismatch", 4, 93, SSH_TCP_REFUSED},
                      SocksCase{"v4_unknown_code", 4, 17, SSH_TCP_FAILURE},
                      SocksCase{"v5_success", 5, 0, SSH_TCP_OK},
                      SocksCase{"v5_general_failure", 5, 1, SSH_TCP_FAILURE},
                      SocksCase{"v5_not_allowed", 5, 2, SSH_TCP_REFUSED},
                      SocksCase{"v5_network_unreachable", 5, 3, SSH_TCP_UNREACHABLE},
                      SocksCase{"v5_host_unreachable", 5, 4, SSH_TCP_UNREACHABLE},
                      SocksCase{"v5_connection_refused", 5, 5, SSH_TCP_REFUSED},
                      SocksCase{"v5_ttl_expired", 5, 6, SSH_TCP_TIMEOUT},
                      SocksCase{"v5_command_not_supported", 5, 7, SSH_TCP_FAILURE},
                      SocksCase{"v5_address_type_not_supported", 5, 8, SSH_TCP_FAILURE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpTest, UnknownHostThroughSocksNeverReachesTheServer) {
  nettest::SocksTestServer server;
  std::string url = server.url();
  // Version 5 could leave the name to the proxy, yet this one has to be turned down before any
  // request goes out, just as with version 4.
  for (unsigned int version : {4u, 5u}) {
    SshTcpConnectParamsStruct params{url.c_str(), version, 1, 5, 0};
    ConnectOutcome o = Connect("nowhere.invalid", "22", &params);
    EXPECT_EQ(o.code, SSH_TCP_NO_ADDRESS) << "version " << version;
  }
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(TcpTest, SilentSocksServerTimesOut) {
  nettest::SocksTestServer server;
  // Must be set before the first connect. The proxy can then be reached but does not reply, so the
  // 1 second has to cover the SOCKS exchange too.
  server.silent = true;
  std::string url = server.url();
  for (unsigned int version : {4u, 5u}) {
    SshTcpConnectParamsStruct params{url.c_str(), version, 1, 1, 0};
    EXPECT_EQ(Connect("127.0.0.1", "22", &params).code, SSH_TCP_TIMEOUT) << version;
  }
}

TEST_F(TcpTest, SocksServerProblemsArePlainFailures) {
  // Kept in a variable because urls stores only a pointer to its characters.
  std::string closed = "socks://127.0.0.1:" + ClosedPort();
  // In order: a proxy that refuses, a proxy name that does not resolve, a wrong scheme, a port
  // above 65535 and an empty host. The first gives SSH_TCP_FAILURE and not SSH_TCP_REFUSED, so a
  // refusal by the proxy is not mistaken for one by the target.
  const char* urls[] = {closed.c_str(), "socks://unreachable-proxy.invalid:1080",
                        "http://127.0.0.1:1080", "socks://127.0.0.1:99999", "socks://:1080"};
  for (const char* url : urls) {
    SshTcpConnectParamsStruct params{url, 5, 1, 5, 0};
    EXPECT_EQ(Connect("127.0.0.1", "22", &params).code, SSH_TCP_FAILURE) << url;
  }
}

TEST_F(TcpTest, ServerThatSpeaksNoSocksIsAPlainFailure) {
  // An echo server answers the greeting with the greeting: no SOCKS reply.
  nettest::EchoServer echo;
  std::string url = "socks://127.0.0.1:" + echo.port() + "/";
  SshTcpConnectParamsStruct params{url.c_str(), 5, 1, 2, 0};
  EXPECT_EQ(Connect("127.0.0.1", "22", &params).code, SSH_TCP_FAILURE);
  // Proves that the URL was understood and the peer reached, so the failure comes from the answer
  // and not from an earlier step.
  EXPECT_EQ(echo.connections(), 1);
}

}  // namespace

// TCP forwarding against our server role over the fake transport, with
// real loopback sockets on this side: local listeners, remote forwards
// matched by text, one-shot data forwards, refusal reasons and the byte
// counters of each forwarded connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/session/sshforward_test_support.h"
#include "tests/fixtures/test_sshd.h"

namespace forwardtest {
namespace {

// The warning comes back as a buffer the caller owns, so it is copied into the string before
// ssh_xfree releases it.
std::string LastWarning() {
  char* w = ssh_get_last_warning();
  std::string s = w;
  ssh_xfree(w);
  return s;
}

// Each test gets its own connection stack and its own counters. The helpers pass traffic_ as the
// context of the traffic callback, so finished connections from both kinds of forward are
// collected in traffic_.calls.
class ForwardTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so tests may use stack_.common
  // without checking it.
  void SetUp() override { ASSERT_TRUE(stack_.Up()); }

  // Returns whether the listener could be started. The default target name needs no resolving on
  // this side; it travels to the server as text inside the channel open.
  bool StartLocal(const std::string& port, const char* protocol = nullptr,
                  const std::string& host = "db.internal", const std::string& target = "5432") {
    return ssh_channel_start_local_forward(stack_.common, "127.0.0.1", port.c_str(),
                                           host.c_str(), target.c_str(), protocol, Traffic::Cb,
                                           &traffic_);
  }
  // Returns before the server has answered; the answer arrives in stack_.forward_results once the
  // event loop runs. The target is fixed to loopback, where the test servers listen.
  void StartRemote(const std::string& bind_address, const std::string& bind_port,
                   const std::string& target_port, const char* protocol = nullptr) {
    ssh_channel_start_remote_forward(stack_.common, bind_address.c_str(), bind_port.c_str(),
                                     "127.0.0.1", target_port.c_str(), protocol,
                                     ForwardStack::ForwardResult, &stack_, Traffic::Cb,
                                     &traffic_);
  }

  // Members are destroyed in reverse order of declaration. Declared after stack_, this would be
  // gone while the stack still held its address as callback context.
  Traffic traffic_;  // outlives the stack
  ForwardStack stack_;
};

// ---------------------------------------------------------------------------
// Local forwards

TEST_F(ForwardTest, ListenPortAbove65535IsRefusedBeforeAnyListener) {
  struct Case {
    const char* port;
    bool started;
  } cases[] = {{"65536", false}, {"99999", false}, {"65535", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // New records go to the head of the list, so comparing the head before and after shows whether
    // one was added. The rows share one stack, so the list need not be empty here.
    LocalForwardRecord before = ssh_forward_local_list(stack_.common);
    EXPECT_EQ(StartLocal(c.port), c.started);
    LocalForwardRecord head = ssh_forward_local_list(stack_.common);
    if (c.started) {
      // Fatal, since the head is read next and would be null if the list were still empty.
      ASSERT_NE(head, before);
      EXPECT_STREQ(head->listenPort, c.port);
      EXPECT_NE(head->listener, nullptr);
    } else {
      EXPECT_EQ(head, before);
      EXPECT_EQ(LastWarning(), std::string("Tried to forward port above 65535 (") + c.port + ").");
    }
  }
}

TEST_F(ForwardTest, PortInUseGivesFalseAndNoRecord) {
  // Holds its port for the whole test, so the forward's attempt to listen there fails.
  TcpServer busy;
  EXPECT_FALSE(StartLocal(busy.port()));
  EXPECT_EQ(ssh_forward_local_list(stack_.common), nullptr);
}

TEST_F(ForwardTest, LocalConnectionCarriesDataBothWaysAndReportsItsCounters) {
  // The number is picked first and bound later by the forward, so the test relies on no other
  // process taking the port in between.
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_TRUE(StartLocal(port));
  stack_.direct_reply = "hello world!";
  TcpClient app(port);
  ASSERT_TRUE(app.WaitConnected());
  app.end->Write("hello");
  // Waits for both directions before the close, so the byte counts checked later are complete.
  ASSERT_TRUE(RunUntil([&] { return !stack_.direct.empty() && stack_.direct[0]->end->received == "hello" &&
                                    app.end->received == "hello world!"; }));
  // Target and originator as the server was asked.
  EXPECT_EQ(stack_.direct[0]->payload,
            Str("db.internal") + U32(5432) + Str("127.0.0.1") + U32(std::stoul(app.LocalPort())));
  // While the connection is open it has one active record and one channel; both counts must be
  // back at zero after the close.
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_LOCAL), 1u);
  EXPECT_EQ(stack_.common->numChannels, 1);

  // Ending the application's output is what brings the connection down; the traffic callback
  // reports only once it has ended.
  app.end->EndOutput();
  ASSERT_TRUE(RunUntil([&] { return !traffic_.calls.empty(); }));
  // (second, first): bytes sent to the server, then bytes received.
  ASSERT_EQ(traffic_.calls.size(), 1u);
  // "hello" is 5 bytes towards the server and "hello world!" is 12 bytes back.
  EXPECT_EQ(traffic_.calls[0], std::make_pair(uint64_t{5}, uint64_t{12}));
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_LOCAL), 0u);
  EXPECT_EQ(stack_.common->numChannels, 0);
}

TEST_F(ForwardTest, InterleavedConnectionsEachReportTheirOwnChannel) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_TRUE(StartLocal(port));
  TcpClient first(port), second(port);
  ASSERT_TRUE(first.WaitConnected());
  ASSERT_TRUE(second.WaitConnected());
  ASSERT_TRUE(RunUntil([&] { return stack_.direct.size() == 2; }));
  // The sizes differ widely and the later connection writes first, so a counter shared or swapped
  // between the two would show up in the totals.
  second.end->Write(std::string(1000, 'b'));
  first.end->Write(std::string(10, 'a'));
  first.end->EndOutput();
  second.end->EndOutput();
  ASSERT_TRUE(RunUntil([&] { return traffic_.calls.size() == 2; }));
  std::vector<std::pair<uint64_t, uint64_t>> calls = traffic_.calls;
  // The two may finish in either order. Sorting puts the 10-byte connection first, so the checks
  // don't depend on it.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls[0], std::make_pair(uint64_t{10}, uint64_t{0}));
  EXPECT_EQ(calls[1], std::make_pair(uint64_t{1000}, uint64_t{0}));
  // Each channel names its own originator.
  std::vector<std::string> payloads, expected;
  for (const auto& d : stack_.direct) payloads.push_back(d->payload);
  for (TcpClient* c : {&first, &second})
    expected.push_back(Str("db.internal") + U32(5432) + Str("127.0.0.1") +
                       U32(std::stoul(c->LocalPort())));
  // Channel opens may reach the server in another order than the clients connected, so both sides
  // are sorted before they are compared.
  std::sort(payloads.begin(), payloads.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(payloads, expected);
}

TEST_F(ForwardTest, FtpDataForwardTakesExactlyOneConnection) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  // Upper case on purpose: the name must still select the one-shot behaviour.
  ASSERT_TRUE(StartLocal(port, "FTP-DATA"));
  TcpClient first(port);
  ASSERT_TRUE(first.WaitConnected());
  ASSERT_TRUE(RunUntil([&] { return stack_.direct.size() == 1; }));
  // The listener is dropped once the first connection is taken, but the record stays in the list
  // with a null pointer.
  EXPECT_EQ(ssh_forward_local_list(stack_.common)->listener, nullptr);
  TcpClient second(port);
  EXPECT_FALSE(second.WaitConnected());
  // Lets the event loop run on, so that a late second open would have time to appear before the
  // count is checked.
  Settle(50);
  EXPECT_EQ(stack_.direct.size(), 1u);
}

TEST_F(ForwardTest, ListenerEventOtherThanNewConnectionIsNotFatal) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_TRUE(StartLocal(port));
  // The record is the context the listener callback works on, so the call below looks like an
  // event from this forward's own listener, with no stream attached.
  LocalForwardRecord record = ssh_forward_local_list(stack_.common);
  // As an accept failure (EMFILE and the like) would be reported.
  ssh_channel_dtcp_incoming_connection(SSH_TCP_FAILURE, nullptr, record);
  TcpClient app(port);
  ASSERT_TRUE(app.WaitConnected());
  // The new connection still gets a channel, so the failure event left the listener in place.
  EXPECT_TRUE(RunUntil([&] { return stack_.direct.size() == 1; }));
}

TEST_F(ForwardTest, ProtocolNamesInAnyCaseAndUnknownOnesFallBackToTcp) {
  struct Case {
    const char* protocol;
    const char* warning;  // nullptr: none
  } cases[] = {{nullptr, nullptr},
               {"TcP", nullptr},
               {"HTTP", "forwarding protocol \"http\" defaults to \"tcp\""},
               {"gopher", "forwarding protocol \"gopher\" defaults to \"tcp\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol ? c.protocol : "(none)");
    std::string port = std::to_string(kvtest::FreeLoopbackPort());
    ASSERT_TRUE(StartLocal(port, c.protocol));
    // The record keeps the spelling it was given, such as "TcP" or "HTTP", and null becomes "tcp".
    // Only the warning text shows the name in lower case.
    EXPECT_STREQ(ssh_forward_local_list(stack_.common)->protocol, c.protocol ? c.protocol : "tcp");
    // Overwrites whatever warning the previous row left. As it comes after the start, it also
    // proves that the fallback is announced when a connection arrives and not when the forward is
    // set up.
    ssh_warning("marker");
    // The stack lives through all rows, so opens are counted from here and not from zero.
    size_t opened = stack_.direct.size();
    TcpClient app(port);
    ASSERT_TRUE(app.WaitConnected());
    ASSERT_TRUE(RunUntil([&] { return stack_.direct.size() == opened + 1; }));
    EXPECT_EQ(LastWarning(), c.warning ? c.warning : "marker");
  }
}

TEST_F(ForwardTest, DestroyingTheConnectionClosesLocalPorts) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_TRUE(StartLocal(port));
  // Cleared first so that the destroy call below doesn't run the handler installed there.
  stack_.common->onDestroyed = nullptr;
  ssh_common_destroy(stack_.common);
  // Leaves the stack without a pointer to the object just destroyed.
  stack_.common = nullptr;
  TcpClient app(port);
  EXPECT_FALSE(app.WaitConnected());
}

// SOCKS 5: greeting without authentication, then CONNECT to a host name.
std::string Socks5Greeting() { return std::string("\x05\x01\x00", 3); }
// The explicit length 4 keeps the zero byte, which would otherwise end the literal after two
// bytes. The host length is a single byte, so names are limited to 255 characters. The port goes
// high byte first: 8001 becomes 0x1f 0x41.
std::string Socks5Connect(const std::string& host, uint16_t port) {
  return std::string("\x05\x01\x00\x03", 4) + static_cast<char>(host.size()) + host +
         static_cast<char>(port >> 8) + static_cast<char>(port & 255);
}

TEST_F(ForwardTest, InterleavedSocksConnectionsEachKeepTheirOwnForward) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_TRUE(StartLocal(port, "SOCKS"));
  TcpClient slow(port), quick(port);
  ASSERT_TRUE(slow.WaitConnected());
  ASSERT_TRUE(quick.WaitConnected());
  slow.end->Write(Socks5Greeting());
  // The two bytes are the server's choice of authentication method. The slow client now stalls
  // between greeting and request while the quick one runs through.
  ASSERT_TRUE(RunUntil([&] { return slow.end->received.size() == 2; }));
  // Both negotiations are under way; the record is listed from the accept on.
  quick.end->Write(Socks5Greeting() + Socks5Connect("quick.example", 8001) + std::string(100, 'q'));
  // The 100 payload bytes were written together with the handshake. They must be passed on to the
  // channel and not be lost with the negotiation input.
  ASSERT_TRUE(RunUntil([&] { return stack_.direct.size() == 1 && stack_.direct[0]->end->received.size() == 100; }));
  // Four bytes of length, the 13 characters of the name and four bytes of port; the originator
  // that follows is left out of the comparison.
  EXPECT_EQ(stack_.direct[0]->payload.substr(0, 4 + 13 + 4), Str("quick.example") + U32(8001));
  // Two active records but only one channel open so far: the slow connection counts although its
  // target is still unknown.
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_LOCAL), 2u);
  slow.end->Write(Socks5Connect("slow.example", 8002) + std::string(10, 's'));
  // Index 1 although this client connected first, because a channel is opened when the request is
  // complete and not at the accept.
  ASSERT_TRUE(RunUntil([&] { return stack_.direct.size() == 2 && stack_.direct[1]->end->received.size() == 10; }));
  EXPECT_EQ(stack_.direct[1]->payload.substr(0, 4 + 12 + 4), Str("slow.example") + U32(8002));
  // Success replies: version 5, code 0.
  EXPECT_EQ(quick.end->received.substr(0, 4), std::string("\x05\x00\x05\x00", 4));

  quick.end->EndOutput();
  slow.end->EndOutput();
  ASSERT_TRUE(RunUntil([&] { return traffic_.calls.size() == 2; }));
  std::vector<std::pair<uint64_t, uint64_t>> calls = traffic_.calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls[0], std::make_pair(uint64_t{10}, uint64_t{0}));
  // Handshake bytes are not counted: the quick client also sent 3 bytes of greeting and 20 of
  // request, yet only its 100 payload bytes are reported.
  EXPECT_EQ(calls[1], std::make_pair(uint64_t{100}, uint64_t{0}));
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_LOCAL), 0u);
}

TEST_F(ForwardTest, RefusedSocksRequestLeavesNoForwardBehind) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_TRUE(StartLocal(port, "socks"));
  TcpClient app(port);
  ASSERT_TRUE(app.WaitConnected());
  // SOCKS 4 BIND (command 2) is not served.
  app.end->Write(std::string("\x04\x02\x00\x50\x0a\x00\x00\x01user\x00", 13));
  ASSERT_TRUE(RunUntil([&] { return app.end->received.size() >= 8; }));
  // The second byte of a SOCKS 4 reply is the result: 90 means granted, 91 rejected.
  EXPECT_EQ(static_cast<unsigned char>(app.end->received[1]), 91);
  app.end->Close();
  // The accept had already listed a record, so it has to go away even though no channel was ever
  // opened for it.
  ASSERT_TRUE(RunUntil([&] { return stack_.ActiveCount(SSH_FORWARD_KIND_LOCAL) == 0; }, 6000));
  EXPECT_TRUE(stack_.direct.empty());
  EXPECT_EQ(stack_.common->numChannels, 0);
}

TEST_F(ForwardTest, FtpTunnelMakesOneShotDataTunnelsForPassiveAndActiveMode) {
  std::string port = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_TRUE(StartLocal(port, "ftp", "ftp.internal", "21"));
  TcpClient app(port);
  ASSERT_TRUE(app.WaitConnected());
  ASSERT_TRUE(RunUntil([&] { return stack_.direct.size() == 1; }));
  Endpoint* server = stack_.direct[0]->end.get();

  // Passive reply from the server: a local listener on 127.0.0.1 stands in.
  uint16_t data_port = static_cast<uint16_t>(kvtest::FreeLoopbackPort());
  // A passive reply gives the port as two decimal bytes, high times 256 plus low.
  server->Write("227 Entering Passive Mode (10,0,0,5," + std::to_string(data_port >> 8) + "," +
                std::to_string(data_port & 255) + ")\r\n");
  // By the time the rewritten reply reaches the application the data listener must exist, so this
  // wait also makes the new record available at the head of the list.
  ASSERT_TRUE(RunUntil([&] { return app.end->received.find("\r\n") != std::string::npos; }));
  LocalForwardRecord data = ssh_forward_local_list(stack_.common);
  ASSERT_STREQ(data->protocol, "ftp-data");
  // The data forward leads to the address named in the server's reply, not to the host of the
  // control connection.
  EXPECT_STREQ(data->targetHost, "10.0.0.5");
  EXPECT_EQ(data->targetPort, std::to_string(data_port));
  int q = std::stoi(data->listenPort);
  // The application sees loopback and the new listen port q in place of the server's own address
  // and port.
  EXPECT_EQ(app.end->received, "227 Entering Passive Mode (127,0,0,1," + std::to_string(q >> 8) +
                                   "," + std::to_string(q & 255) + ")\r\n");
  TcpClient transfer(data->listenPort);
  ASSERT_TRUE(transfer.WaitConnected());
  ASSERT_TRUE(RunUntil([&] { return stack_.direct.size() == 2; }));
  EXPECT_EQ(stack_.direct[1]->payload.substr(0, 4 + 8 + 4), Str("10.0.0.5") + U32(data_port));

  // Active mode from the application: the server is asked to listen.
  app.end->Write("PORT 127,0,0,1,31,144\r\n");
  ASSERT_TRUE(RunUntil([&] { return !stack_.global_requests.empty(); }));
  EXPECT_EQ(stack_.global_requests[0].first, "tcpip-forward");
  // The port bytes 31,144 stand for 31 * 256 + 144 = 8080.
  EXPECT_EQ(stack_.global_requests[0].second, Str("127.0.0.1") + U32(8080));
  // The whole command with its line end is 23 bytes. It passes through unchanged, because the
  // server is asked to listen on the very address and port it names.
  ASSERT_TRUE(RunUntil([&] { return server->received.size() >= 23; }));
  EXPECT_EQ(server->received, "PORT 127,0,0,1,31,144\r\n");
  RemoteForwardRecord remote = ssh_forward_remote_list(stack_.common);
  ASSERT_NE(remote, nullptr);
  EXPECT_STREQ(remote->protocol, "ftp-data");
  EXPECT_STREQ(remote->targetHost, "127.0.0.1");
  // Connections to the server's port 8080 are brought back to the same port on this side, where
  // the application waits for its data.
  EXPECT_STREQ(remote->targetPort, "8080");
}

// ---------------------------------------------------------------------------
// Remote forwards

TEST_F(ForwardTest, RemoteForwardRequestCarriesBindAddressAndPort) {
  StartRemote("0.0.0.0", "8080", "22");
  ASSERT_TRUE(RunUntil([&] { return !stack_.forward_results.empty(); }));
  EXPECT_TRUE(stack_.forward_results[0]);
  ASSERT_EQ(stack_.global_requests.size(), 1u);
  EXPECT_EQ(stack_.global_requests[0].first, "tcpip-forward");
  EXPECT_EQ(stack_.global_requests[0].second, Str("0.0.0.0") + U32(8080));
}

TEST_F(ForwardTest, RefusedRemoteForwardKeepsItsRecord) {
  // Set before the request goes out, so the server refuses it.
  stack_.answer_global = false;
  StartRemote("0.0.0.0", "8081", "22");
  ASSERT_TRUE(RunUntil([&] { return !stack_.forward_results.empty(); }));
  EXPECT_FALSE(stack_.forward_results[0]);
  // A refusal reaches the caller only through the result callback; the record stays in the list.
  ASSERT_NE(ssh_forward_remote_list(stack_.common), nullptr);
  EXPECT_STREQ(ssh_forward_remote_list(stack_.common)->bindPort, "8081");
}

TEST_F(ForwardTest, IncomingOpensMatchBindAddressAndPortAsText) {
  TcpServer target("ok");
  struct Case {
    const char* bind_address;
    // Kept as text. An open for port 8080 is compared as "8080", so a forward configured as
    // "08080" doesn't match although the number is the same.
    const char* bind_port;
    const char* open_address;
    uint32_t open_port;
    int result;
  } cases[] = {
      {"0.0.0.0", "8080", "0.0.0.0", 8080, SSH_OPEN_OK},
      {"0.0.0.0", "08080", "0.0.0.0", 8080, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED},
      {"0.0.0.0", "8080", "127.0.0.1", 8080, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED},
      {"localhost", "8080", "LOCALHOST", 8080, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED},
      {"0.0.0.0", "8080", "0.0.0.0", 8081, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bind_address) + ":" + c.bind_port + " vs " + c.open_address +
                 ":" + std::to_string(c.open_port));
    // A separate stack for each row, so a forward from an earlier row can't match by accident.
    ForwardStack stack;
    ASSERT_TRUE(stack.Up());
    // Both callbacks are null here: a forward may be started without anyone listening for its
    // result or its traffic.
    ssh_channel_start_remote_forward(stack.common, c.bind_address, c.bind_port, "127.0.0.1",
                                     target.port().c_str(), nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
    ServerOpen* open = stack.OpenForwarded(c.open_address, c.open_port);
    // The result is negative until the open has been answered, whether by success or by a refusal.
    ASSERT_TRUE(RunUntil([&] { return open->result >= 0; }));
    EXPECT_EQ(open->result, c.result);
    EXPECT_EQ(stack.common->numChannels, c.result == SSH_OPEN_OK ? 1 : 0);
  }
}

TEST_F(ForwardTest, NewestOfTwoEqualRemoteForwardsServes) {
  // Each server sends its own greeting on connection, so the text that arrives tells which forward
  // was used.
  TcpServer older("", "older"), newer("", "newer");
  StartRemote("0.0.0.0", "9000", older.port());
  StartRemote("0.0.0.0", "9000", newer.port());
  ServerOpen* open = stack_.OpenForwarded("0.0.0.0", 9000);
  ASSERT_TRUE(RunUntil([&] { return open->end->received == "newer"; }));
  EXPECT_TRUE(older.conns.empty());
}

TEST_F(ForwardTest, RemoteConnectionCarriesDataBothWaysAndReportsItsCounters) {
  TcpServer target("pong!!");
  StartRemote("0.0.0.0", "9001", target.port());
  ServerOpen* open = stack_.OpenForwarded("0.0.0.0", 9001, "198.51.100.4", 51000);
  ASSERT_TRUE(RunUntil([&] { return open->result == SSH_OPEN_OK; }));
  open->end->Write("ping");
  ASSERT_TRUE(RunUntil([&] { return open->end->received == "pong!!"; }));
  ASSERT_EQ(target.conns.size(), 1u);
  EXPECT_EQ(target.conns[0]->received, "ping");
  // Fatal, because the next statement takes the first element of the container.
  ASSERT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_REMOTE), 1u);
  // Only borrowed from the container. The record is removed when the connection ends, so the
  // pointer must not be used after the EndOutput below.
  ActiveForwardRecord* af = static_cast<ActiveForwardRecord*>(
      ssh_adt_get(stack_.common->remoteForwards, ssh_adt_enumerate_start(stack_.common->remoteForwards)));
  EXPECT_STREQ(af->originatorAddress, "198.51.100.4");
  EXPECT_STREQ(af->listenPort, "9001");
  EXPECT_STREQ(af->targetPort, target.port().c_str());

  open->end->EndOutput();
  ASSERT_TRUE(RunUntil([&] { return !traffic_.calls.empty(); }));
  // Seen from this side as with local forwards: 6 bytes "pong!!" sent to the server, then 4 bytes
  // "ping" received from it.
  EXPECT_EQ(traffic_.calls[0], std::make_pair(uint64_t{6}, uint64_t{4}));
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_REMOTE), 0u);
}

TEST_F(ForwardTest, UnreachableTargetIsRefusedWithConnectFailed) {
  // Nothing listens on this port, so the connect to the target is refused.
  std::string closed = std::to_string(kvtest::FreeLoopbackPort());
  StartRemote("0.0.0.0", "9002", closed);
  ServerOpen* open = stack_.OpenForwarded("0.0.0.0", 9002);
  ASSERT_TRUE(RunUntil([&] { return open->result >= 0; }));
  EXPECT_EQ(open->result, SSH_OPEN_CONNECT_FAILED);
  EXPECT_EQ(stack_.common->numChannels, 0);
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_REMOTE), 0u);
}

TEST_F(ForwardTest, MalformedForwardedOpenIsRefusedWithResourceShortage) {
  StartRemote("0.0.0.0", "9003", "22");
  std::string good = Str("0.0.0.0") + U32(9003) + Str("10.0.0.1") + U32(1);
  // One byte short, one byte too long, and empty: trailing data is refused just like missing data.
  for (const std::string& data : {good.substr(0, good.size() - 1), good + "x", std::string()}) {
    OpenAnswer r;
    ssh_channel_ftcp_open(stack_.common->conn, "forwarded-tcpip", 7,
                          reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                          OpenAnswer::Completion, &r, stack_.common);
    // Checked without running the event loop, so a malformed open must be answered before the
    // handler returns.
    EXPECT_EQ(r.result, SSH_OPEN_RESOURCE_SHORTAGE);
  }
}

TEST_F(ForwardTest, FtpDataRemoteForwardIsCancelledAfterItsConnection) {
  TcpServer target;
  StartRemote("127.0.0.1", "9004", target.port(), "ftp-data");
  ServerOpen* open = stack_.OpenForwarded("127.0.0.1", 9004);
  // Request 0 is the original tcpip-forward and request 1 the cancel. Waiting for both matters
  // because the cancel need not have arrived when the open is answered.
  ASSERT_TRUE(RunUntil([&] { return open->result >= 0 && stack_.global_requests.size() == 2; }));
  EXPECT_EQ(open->result, SSH_OPEN_OK);
  EXPECT_EQ(stack_.global_requests[1].first, "cancel-tcpip-forward");
  // The cancel repeats the address and port of the original request, which is how the server knows
  // which listener to close.
  EXPECT_EQ(stack_.global_requests[1].second, Str("127.0.0.1") + U32(9004));
}

}  // namespace
}  // namespace forwardtest

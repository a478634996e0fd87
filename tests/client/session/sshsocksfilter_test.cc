// The SOCKS filter on raw loopback connections: refusals with their codes
// and the delay before the close, CONNECT requests of each version handed
// over with every byte after the request left in the stream, and the
// connection ending or aborted before the request.
#include "client/session/sshsocksfilter.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "tests/client/session/socks_filter_test_support.h"

namespace {

// Drives the SOCKS filter over real loopback connections: requests are built byte by byte, and the
// tests check the replies, the hand-over and the way the connection ends. The fixture owns one
// tunnel and its client connections, and the tunnel keeps a record for each forward and a count of
// finished filters. Client and filter share one event loop, so a test sends, pumps the loop until
// a condition holds and only then checks. Messages are made from integers because many contain
// zero bytes, which would cut a C string short.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

class SocksFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  // Clients and tunnel go first, then the pending events run, so that whatever their closing
  // queued is handled while the event loop still exists.
  void TearDown() override {
    clients_.clear();
    tunnel_.reset();
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }
  void StartTunnel() {
    tunnel_ = std::make_unique<sockstest::SocksTunnel>(false);
    ASSERT_TRUE(tunnel_->ok());
  }
  // A client connection to the tunnel.
  nettest::Conn* Connect() {
    // The callback writes into this local, so the loop is pumped here until the outcome is in.
    nettest::ConnectOutcome outcome;
    ssh_tcp_connect("127.0.0.1", tunnel_->port().c_str(), nullptr,
                    nettest::ConnectOutcome::Callback, &outcome);
    EXPECT_TRUE(nettest::RunUntil([&] { return outcome.done; }));
    EXPECT_EQ(outcome.code, SSH_TCP_OK);
    clients_.push_back(std::make_unique<nettest::Conn>(outcome.stream));
    // The vector holds owning pointers, so the raw pointer returned stays valid when later
    // connections make the vector grow.
    return clients_.back().get();
  }
  std::unique_ptr<sockstest::SocksTunnel> tunnel_;
  std::vector<std::unique_ptr<nettest::Conn>> clients_;
};

struct RefusalCase {
  const char* name;
  std::string sent;
  std::string reply;  // the whole answer, method reply included
};

TEST_F(SocksFilterTest, RefusalsCarryTheirCodeAndCloseAfterTheDelay) {
  const std::string v5_greeting = Bytes({5, 1, 0});
  // Reserved byte 0, address type 1 for IPv4, four address bytes and two port bytes. With the
  // version and the code in front this makes a ten-byte SOCKS 5 reply.
  const std::string v5_refusal_tail = Bytes({0, 1, 0, 0, 0, 0, 0, 1});  // "0.0.0.0" port 1
  const RefusalCase cases[] = {
      {"v4 BIND", Bytes({4, 2, 0, 80, 10, 0, 0, 1}) + "user" + std::string(1, '\0'),
       Bytes({0, 91, 0, 1, 0, 0, 0, 0})},
      {"v5 UDP ASSOCIATE", v5_greeting + Bytes({5, 3, 0, 1, 10, 0, 0, 1, 0, 80}),
       Bytes({5, 0}) + Bytes({5, 7}) + v5_refusal_tail},
      {"v5 BIND", v5_greeting + Bytes({5, 2, 0, 1, 10, 0, 0, 1, 0, 80}),
       Bytes({5, 0}) + Bytes({5, 7}) + v5_refusal_tail},
      {"v5 greeting, then a v4 request", v5_greeting + Bytes({4, 1, 0, 80, 10, 0, 0, 1, 0}),
       Bytes({5, 0}) + Bytes({5, 1}) + v5_refusal_tail},
  };
  StartTunnel();
  // All at once, so that the delays run side by side.
  std::vector<nettest::Conn*> conns;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) conns.push_back(Connect());
  // Taken before the first send, so the measured time cannot come out shorter than the delay
  // itself.
  const gint64 start = g_get_monotonic_time();
  for (size_t i = 0; i < conns.size(); i++) conns[i]->Send(cases[i].sent);
  ASSERT_TRUE(nettest::RunUntil(
      [&] {
        for (size_t i = 0; i < conns.size(); i++)
          if (conns[i]->received.size() < cases[i].reply.size()) return false;
        return true;
      },
      2500))
      << "a refusal must arrive before the close";
  for (size_t i = 0; i < conns.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(conns[i]->received, cases[i].reply);
    EXPECT_FALSE(conns[i]->ended);
  }
  ASSERT_TRUE(nettest::RunUntil(
      [&] {
        for (auto* c : conns)
          if (!c->ended) return false;
        return true;
      },
      6000));
  const double seconds = (g_get_monotonic_time() - start) / 1e6;
  // Run one after another, four delays of about three seconds would take about twelve, so the
  // upper bound also shows that one waiting connection does not hold up the others.
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 5.0);
  ASSERT_TRUE(nettest::RunUntil([&] { return tunnel_->done_calls == 4; }));
  for (const auto& f : tunnel_->forwards_) {
    EXPECT_TRUE(f->in_list);
    EXPECT_EQ(f->opened, 0);
  }
}

// The reply size leaves out the method reply, which is empty for version 4, so offsets into the
// reply start behind it.
struct ConnectCase {
  const char* name;
  std::string request;
  std::string method_reply;
  int reply_code_at;  // index of the reply code in the reply
  int reply_code;
  size_t reply_size;
  const char* host;
  const char* port;
};

TEST_F(SocksFilterTest, ConnectRequestsAreHandedOverWithTheBytesBehindThem) {
  const ConnectCase cases[] = {
      {"v4", Bytes({4, 1, 0x1f, 0x90, 10, 1, 2, 3}) + "bob" + std::string(1, '\0'), "", 1, 90, 8,
       "10.1.2.3", "8080"},
      {"v4a with a host name",
       Bytes({4, 1, 0, 80, 0, 0, 0, 1}) + std::string(1, '\0') + "www.example.test" +
           std::string(1, '\0'),
       "", 1, 90, 8, "www.example.test", "80"},
      {"v5 with an address", Bytes({5, 1, 0}) + Bytes({5, 1, 0, 1, 192, 168, 7, 9, 0, 22}),
       Bytes({5, 0}), 1, 0, 10, "192.168.7.9", "22"},
      {"v5 with a host name",
       Bytes({5, 2, 2, 0}) + Bytes({5, 1, 0, 3, 9}) + "host.test" + Bytes({0x01, 0xbb}),
       Bytes({5, 0}), 1, 0, 10, "host.test", "443"},
  };
  StartTunnel();
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before connecting, so it is the position at which this connection's forward will
    // appear.
    size_t index = tunnel_->forwards_.size();
    nettest::Conn* conn = Connect();
    // The application writes its first data right behind the request.
    conn->Send(c.request + "GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(nettest::RunUntil([&] {
      return tunnel_->forwards_.size() > index && tunnel_->forwards_[index]->opened == 1 &&
             conn->received.size() >= c.method_reply.size() + c.reply_size;
    }));
    sockstest::FakeForward* f = tunnel_->forwards_[index].get();
    EXPECT_TRUE(f->in_list);
    EXPECT_EQ(f->target_host, c.host);
    EXPECT_EQ(f->target_port, c.port);
    EXPECT_EQ(f->originator, "127.0.0.1");
    ASSERT_EQ(conn->received.size(), c.method_reply.size() + c.reply_size);
    EXPECT_EQ(conn->received.substr(0, c.method_reply.size()), c.method_reply);
    const std::string reply = conn->received.substr(c.method_reply.size());
    EXPECT_EQ(static_cast<unsigned char>(reply[c.reply_code_at]), c.reply_code);
    // The bound port of the success reply is the tunnel's listen port.
    const size_t port_at = reply[0] == 0 ? 2 : reply.size() - 2;
    const int bound_port = static_cast<unsigned char>(reply[port_at]) * 256 +
                           static_cast<unsigned char>(reply[port_at + 1]);
    EXPECT_EQ(std::to_string(bound_port), tunnel_->port());
    // Nothing of what followed the request was taken from the stream.
    nettest::Conn handed(f->handed);
    // The Conn above has taken the stream over, so the forward must not keep a pointer to it.
    f->handed = nullptr;
    ASSERT_TRUE(nettest::RunUntil([&] { return handed.received.size() >= 18; }));
    EXPECT_EQ(handed.received, "GET / HTTP/1.0\r\n\r\n");
    // And the handed stream still reaches the application.
    handed.Send("hello");
    ASSERT_TRUE(nettest::RunUntil(
        [&] { return conn->received.size() >= c.method_reply.size() + c.reply_size + 5; }));
    EXPECT_EQ(conn->received.substr(c.method_reply.size() + c.reply_size), "hello");
  }
  EXPECT_TRUE(nettest::RunUntil([&] { return tunnel_->done_calls == 4; }));
}

TEST_F(SocksFilterTest, AConnectionClosedBeforeTheRequestOpensNothing) {
  // In order: nothing at all, half a greeting, a full greeting without a request, a request cut
  // off after three bytes, and a version 4 request cut off inside its address.
  const std::string partial[] = {"", Bytes({5}), Bytes({5, 1, 0}), Bytes({5, 1, 0, 5, 1, 0}),
                                 Bytes({4, 1, 0, 80, 1, 2})};
  StartTunnel();
  for (const std::string& sent : partial) {
    nettest::Conn* conn = Connect();
    if (!sent.empty()) conn->Send(sent);
    nettest::RunPending();
    conn->Close();
  }
  // Each of the five must still report that it is done, and within a limit shorter than the
  // refusal delay.
  ASSERT_TRUE(nettest::RunUntil([&] { return tunnel_->done_calls == 5; }, 2500));
  for (const auto& f : tunnel_->forwards_) EXPECT_EQ(f->opened, 0);
}

TEST_F(SocksFilterTest, MalformedGreetingsEndTheConnection) {
  // An unknown version, a greeting that offers only method 2, and one that offers no methods.
  const std::string bad[] = {Bytes({6, 1, 0}), Bytes({5, 1, 2}), Bytes({5, 0})};
  StartTunnel();
  std::vector<nettest::Conn*> conns;
  for (const std::string& sent : bad) {
    conns.push_back(Connect());
    conns.back()->Send(sent);
  }
  // The limit is below the three seconds or so of a refusal, so these connections must end without
  // that delay.
  ASSERT_TRUE(nettest::RunUntil(
      [&] {
        for (auto* c : conns)
          if (!c->ended) return false;
        return true;
      },
      2500));
  EXPECT_EQ(tunnel_->done_calls, 3);
  for (const auto& f : tunnel_->forwards_) EXPECT_EQ(f->opened, 0);
}

TEST_F(SocksFilterTest, AbortEndsTheFilterWithoutItsDoneCall) {
  StartTunnel();
  nettest::Conn* conn = Connect();
  conn->Send(Bytes({5, 1, 0}));
  // The two bytes are the method reply. Waiting for them places the abort between greeting and
  // request, with the filter in the middle of its work.
  ASSERT_TRUE(nettest::RunUntil([&] { return conn->received.size() == 2; }));
  ASSERT_EQ(tunnel_->handles_.size(), 1u);
  ssh_operation_abort(tunnel_->handles_[0]);
  // The abort still has to close the client's connection, although nobody is told that the filter
  // is done.
  ASSERT_TRUE(nettest::RunUntil([&] { return conn->ended; }));
  // A request sent now reaches no one.
  nettest::RunPending();
  EXPECT_EQ(tunnel_->done_calls, 0);
  EXPECT_EQ(tunnel_->forwards_[0]->opened, 0);
}

}  // namespace

// SSH1 channels against scripted server messages and real local peers on
// loopback: local forwards (opening, refusal, data both ways, the close
// handshake), the server's openings for accepted remote forwards and for
// ports never asked for, X11 with the cookie swapped or refused, agent
// channels with and without the notice, channel numbers, a local peer that
// does not read, and messages for channels that cannot take them.
#include <sys/socket.h>

#include <memory>

#include "client/session/sshchagent.h"
#include "client/session/sshchx11.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/util/sshzlib.h"
#include "tests/client/ssh1/ssh1session_test_support.h"
#include "tests/fixtures/test_sshd.h"

namespace ssh1test {
namespace {

using nettest::Conn;
using nettest::EchoServer;

// A loopback listener that keeps every accepted connection.
class Peers {
 public:
  // Port "0" leaves the choice of a free port to the system, and port() reads back what was
  // chosen. A listener that could not be made is kept as null, so a test checks ok() before it
  // uses port(). The object passes its own address as the callback context and so must stay where
  // it is while listening.
  explicit Peers(const std::string& port = "0") {
    listener_ = ssh_tcp_make_listener("127.0.0.1", port.c_str(), nullptr, Accept, this);
  }
  ~Peers() {
    // The destructor body runs before the members go, so the listener is gone before the vector
    // that Accept fills.
    if (listener_) ssh_tcp_destroy_listener(listener_);
  }
  bool ok() const { return listener_ != nullptr; }
  std::string port() const { return nettest::Port(listener_); }
  std::vector<std::unique_ptr<Conn>> conns;

 private:
  static void Accept(SshTcpError, SshStream stream, void* context) {
    static_cast<Peers*>(context)->conns.push_back(std::make_unique<Conn>(stream));
  }
  SshTcpListener listener_ = nullptr;
};

// A client of a local forward's listener.
std::unique_ptr<Conn> ConnectTo(const std::string& port) {
  // The connect finishes later through a callback, which writes to these locals by way of ctx. A
  // failed connect also delivers a null stream, so done is kept apart from result: waiting on
  // result alone could not tell a failure from a connect still in progress.
  SshStream result = nullptr;
  bool done = false;
  struct Ctx {
    SshStream* result;
    bool* done;
  } ctx{&result, &done};
  // The callback is a plain function pointer, so the lambda may capture nothing and reaches the
  // locals through the context argument.
  ssh_tcp_connect(
      "127.0.0.1", port.c_str(), nullptr,
      [](SshTcpError, SshStream stream, void* context) {
        Ctx* c = static_cast<Ctx*>(context);
        *c->result = stream;
        *c->done = true;
      },
      &ctx);
  RunUntil([&] { return done; });
  return result ? std::make_unique<Conn>(result) : nullptr;
}

// Tests play the server by calling Server() with a message and read the client's replies from
// core_.sent. WaitFor consumes that record in order, while DataSentOn rereads all of it.
class Ssh1ChannelTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    client_.ssh1AllocatePty = 0;
    // The state is set directly, with no login or session set-up run first. Ssh1X11Test sets it
    // back to go through the session start.
    c_->state = SSH1_STATE_INTERACTIVE;
  }

  // A local forward to host:port, listening on a free port; returns the
  // listen port.
  std::string LocalForward(const std::string& target = "svc.example:7") {
    // The spec reads listen port, target host, target port, for instance "40001:svc.example:7".
    // The target need not exist, because the client only passes its name on to the server in
    // PORT_OPEN.
    std::string port = std::to_string(kvtest::FreeLoopbackPort());
    AddForward(&config_->LocalForward, port + ":" + target);
    EXPECT_TRUE(ssh1_local_forward_start(c_, config_->LocalForward, "127.0.0.1"));
    return port;
  }

  // Waits for the next message of a type; its fields.
  std::string WaitFor(unsigned type) {
    // The search starts at seen_ and leaves it just behind the match, so each call finds a newer
    // message. Messages of other types passed on the way are skipped for good, so calls must
    // follow the order in which the client sends. If nothing comes, the test is marked failed and
    // an empty string is returned.
    std::string fields;
    bool found = RunUntil([&] {
      for (size_t i = seen_; i < core_.sent.size(); i++) {
        if (core_.sent[i].type == type) {
          fields = core_.sent[i].data;
          seen_ = i + 1;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(found) << "no message of type " << type;
    return fields;
  }

  // Data the client sent on a remote channel number, joined.
  std::string DataSentOn(uint32_t remote) {
    // This looks through the whole record whatever seen_ says, so it can be polled inside RunUntil
    // while data trickles in. The result is cumulative: channels of one test that share a remote
    // number would have their data mixed.
    std::string all;
    for (const Sent& s : core_.sent) {
      if (s.type != SSH1_MSG_CHANNEL_DATA) continue;
      Fields f(s.data);
      if (f.U32() == remote) all += f.Str();
    }
    return all;
  }

  size_t ChannelCount() {
    size_t n = 0;
    // A channel in the middle of its close handshake still counts until it is taken off the list.
    for (Ssh1Channel* ch = c_->channels; ch != nullptr; ch = ch->next) n++;
    return n;
  }

  // A local-forward channel accepted and confirmed by the server as
  // remote number `remote`; its local number.
  uint32_t OpenLocalChannel(Conn** peer_out, uint32_t remote) {
    std::string port = LocalForward();
    // The fixture owns this connection and the caller gets a bare pointer, which a second call of
    // this method would leave dangling.
    peer_ = ConnectTo(port);
    EXPECT_NE(peer_, nullptr);
    Fields open(WaitFor(SSH1_MSG_PORT_OPEN));
    uint32_t local = open.U32();
    // The confirmation is addressed by the client's own number, taken from PORT_OPEN, and then
    // tells the client which number the server wants on the replies.
    EXPECT_EQ(Server(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION, U32(local) + U32(remote)), 1);
    *peer_out = peer_.get();
    return local;
  }

  // An agent channel (mode 2) whose local peer is a socket pair with
  // small buffers that the test reads by hand; its local number.  The
  // notice is read off first.
  uint32_t OpenSlowPeerChannel(uint32_t remote, int* peer_fd) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Small buffers on both ends fill after a few kilobytes, so nearly everything the server sends
    // stays queued inside the client until the test reads.
    int size = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    slow_peer_ = ssh_stream_fd_wrap(fds[0], true);
    // The connect proc is a plain function pointer without captures, so the stream has to be
    // handed over through the static slow_peer_.
    ssh_channel_agent_set_connect_proc([](const char*, SshAgentConnectResultProc result,
                                          void* ctx) { result(slow_peer_, ctx); });
    // Modes 0 and 1 refuse the agent channel, and an opening with agent forwarding off is a
    // protocol error, so both settings must be in place before the opening is sent.
    config_->Ssh1AgentCompatibility = 2;
    c_->agent_forwarding_on = 1;
    EXPECT_EQ(Server(SSH1_SMSG_AGENT_OPEN, U32(remote)), 1);
    // The hook can be removed at once because the opening calls it before Server returns.
    ssh_channel_agent_set_connect_proc(nullptr);
    Fields confirm(WaitFor(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION));
    EXPECT_EQ(confirm.U32(), remote);
    uint32_t local = confirm.U32();
    size_t notice_len = 0;
    // The notice is built only to learn its length and freed straight away. Taking exactly that
    // many bytes off the socket leaves the tests with nothing but the server's data to compare.
    ssh_xfree(ssh_channel_agent_make_notice("", "UNKNOWN", 0, &notice_len));
    std::string notice;
    EXPECT_TRUE(RunUntil([&] {
      // Reading one byte at a time never takes anything behind the notice, and MSG_DONTWAIT
      // returns to the event loop, which has to run for the client to write more.
      char b;
      while (notice.size() < notice_len && recv(fds[1], &b, 1, MSG_DONTWAIT) == 1) notice += b;
      return notice.size() == notice_len;
    }));
    *peer_fd = fds[1];
    // The caller now owns the peer descriptor and closes it.
    return local;
  }
  static inline SshStream slow_peer_ = nullptr;

  std::unique_ptr<Conn> peer_;
};

TEST_F(Ssh1ChannelTest, LocalForwardOpensTowardsTheServerAndCarriesDataBothWays) {
  // With this flag PORT_OPEN carries one more string, the description of who connected, which is
  // checked below.
  c_->protocol_flags = SSH1_PROTOFLAG_HOST_IN_FWD_OPEN;
  // The port is given in hexadecimal to show that the parser takes it: 0x1bb is 256 + 176 + 11 =
  // 443, the number expected in PORT_OPEN.
  std::string port = LocalForward("svc.example:0x1bb");
  std::unique_ptr<Conn> peer = ConnectTo(port);
  ASSERT_NE(peer, nullptr);
  peer->Send("early bytes");
  Fields open(WaitFor(SSH1_MSG_PORT_OPEN));
  uint32_t local = open.U32();
  EXPECT_EQ(local, 1u);
  EXPECT_EQ(open.Str(), "svc.example");
  EXPECT_EQ(open.U32(), 443u);
  std::string description = open.Str();
  // The connecting port differs from run to run, so only the text before it is compared; rfind
  // with position 0 matches at the start or not at all.
  EXPECT_EQ(description.rfind("Local port " + port + ", connection from 127.0.0.1 port ", 0), 0u)
      << description;
  EXPECT_TRUE(open.Done());
  // Nothing is read from the peer before the server answers.
  RunUntil([] { return false; }, 100);
  EXPECT_EQ(DataSentOn(0), "");
  // The channel exists but has not been confirmed, so data for it is a protocol error, for which
  // Server returns 0 instead of 1.
  EXPECT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str("x")), 0);
  EXPECT_EQ(core_.errors, std::vector<std::string>{"Server sent channel_data to a forming channel."});
}

TEST_F(Ssh1ChannelTest, ConfirmedLocalChannelRelaysAndClosesFromThePeerSide) {
  Conn* peer = nullptr;
  // The server's number 77 differs from the local one, so a message sent with the wrong side's
  // number would be noticed.
  uint32_t local = OpenLocalChannel(&peer, 77);
  peer->Send("request");
  ASSERT_TRUE(RunUntil([&] { return DataSentOn(77) == "request"; }));
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str("answer")), 1);
  ASSERT_TRUE(RunUntil([&] { return peer->received == "answer"; }));
  // The peer ends: CLOSE goes out; the server's CLOSE is confirmed; its
  // CLOSE_CONFIRMATION completes the handshake and the channel goes.
  peer->EndOutput();
  EXPECT_EQ(Fields(WaitFor(SSH1_MSG_CHANNEL_CLOSE)).U32(), 77u);
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_CLOSE, U32(local)), 1);
  EXPECT_EQ(Fields(WaitFor(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION)).U32(), 77u);
  // Both sides have sent CLOSE, but the client's own CLOSE is not confirmed yet, so the channel
  // must stay and keep its number taken.
  EXPECT_EQ(ChannelCount(), 1u);
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, U32(local)), 1);
  ASSERT_TRUE(RunUntil([&] { return ChannelCount() == 0; }));
  ASSERT_TRUE(RunUntil([&] { return peer->ended; }));
  EXPECT_TRUE(core_.errors.empty());
}

TEST_F(Ssh1ChannelTest, CloseStartedByTheServerEndsThePeerAfterItsData) {
  int peer_fd = -1;
  uint32_t local = OpenSlowPeerChannel(5, &peer_fd);
  // More than the socket takes at once: most of it is still buffered when
  // the server's close arrives.
  std::string words;
  // Numbered words make a lost, repeated or reordered block visible, which a run of equal bytes
  // would not.
  for (int i = 0; words.size() < 1000000; i++) words += "word " + std::to_string(i) + "\n";
  for (size_t off = 0; off < words.size(); off += 100000)
    ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str(words.substr(off, 100000))), 1);
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_CLOSE, U32(local)), 1);
  // The peer has read none of these words yet, so the confirmation must not wait for the buffered
  // output to drain.
  EXPECT_EQ(Fields(WaitFor(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION)).U32(), 5u);
  std::string got;
  bool ended = false;
  ASSERT_TRUE(RunUntil([&] {
    char buf[65536];
    ssize_t n;
    while ((n = recv(peer_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, n);
    // A result of 0 is the end of the stream, while -1 here means there is nothing to read for
    // now. Only 0 shows that the client closed after delivering the data.
    ended = n == 0;
    return ended;
  }));
  EXPECT_EQ(got.size(), words.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of a megabyte each.
  EXPECT_TRUE(got == words);
  close(peer_fd);
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, U32(local)), 1);
  EXPECT_EQ(Fields(WaitFor(SSH1_MSG_CHANNEL_CLOSE)).U32(), 5u);
  ASSERT_TRUE(RunUntil([&] { return ChannelCount() == 0; }));
}

TEST_F(Ssh1ChannelTest, RefusedOpeningClosesThePeerUnread) {
  std::string port = LocalForward();
  std::unique_ptr<Conn> peer = ConnectTo(port);
  peer->Send("never read");
  uint32_t local = Fields(WaitFor(SSH1_MSG_PORT_OPEN)).U32();
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_OPEN_FAILURE, U32(local)), 1);
  // A refused opening needs no close handshake: the channel is gone as soon as the failure has
  // been handled.
  EXPECT_EQ(ChannelCount(), 0u);
  ASSERT_TRUE(RunUntil([&] { return peer->ended; }));
  EXPECT_EQ(DataSentOn(0), "");
  // DataSentOn looks at one remote number only, so this loop rules out data sent under any other
  // number.
  for (const Sent& s : core_.sent) EXPECT_NE(s.type, static_cast<unsigned>(SSH1_MSG_CHANNEL_DATA));
}

TEST_F(Ssh1ChannelTest, ServerOpeningForAnAcceptedRemoteForwardReachesItsTarget) {
  EchoServer echo;
  ASSERT_TRUE(echo.ok());
  AddForward(&config_->RemoteForward, "2200:127.0.0.1:" + echo.port());
  Ssh1RemoteForward* rf = static_cast<Ssh1RemoteForward*>(ssh_xcalloc(1, sizeof *rf));
  rf->entry = config_->RemoteForward;
  // The entry is put on the list by hand to stand for a remote forward the server has accepted.
  // The server's opening then names the forward's target host and port, not the listening port
  // 2200.
  c_->remote_forwards = rf;
  ASSERT_EQ(Server(SSH1_MSG_PORT_OPEN, U32(31) + Str("127.0.0.1") +
                                           U32(static_cast<uint32_t>(std::stoi(echo.port())))),
            1);
  Fields confirm(WaitFor(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION));
  EXPECT_EQ(confirm.U32(), 31u);
  uint32_t local = confirm.U32();
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str("ping")), 1);
  // The ping travels to the echo server and comes back as client data on the server's number 31.
  ASSERT_TRUE(RunUntil([&] { return DataSentOn(31) == "ping"; }));
}

TEST_F(Ssh1ChannelTest, ServerOpeningNeverAskedForIsDeniedAndTheSessionGoesOn) {
  AddForward(&config_->RemoteForward, "2200:127.0.0.1:22");
  Ssh1RemoteForward* rf = static_cast<Ssh1RemoteForward*>(ssh_xcalloc(1, sizeof *rf));
  rf->entry = config_->RemoteForward;
  c_->remote_forwards = rf;
  c_->protocol_flags = SSH1_PROTOFLAG_HOST_IN_FWD_OPEN;
  struct Case {
    std::string host;
    uint32_t port;
  } cases[] = {{"10.9.8.7", 25}, {"127.0.0.1", 23}, {"localhost", 22}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host);
    core_.warnings.clear();
    // The result is 1 because a denial is an ordinary answer: it costs a warning and an
    // OPEN_FAILURE, not the session.
    ASSERT_EQ(Server(SSH1_MSG_PORT_OPEN, U32(12) + Str(k.host) + U32(k.port) + Str("peer.example")),
              1);
    EXPECT_EQ(NewTypes(), std::vector<unsigned>{SSH1_MSG_CHANNEL_OPEN_FAILURE});
    EXPECT_EQ(Fields(Last().data).U32(), 12u);
    EXPECT_EQ(core_.warnings, std::vector<std::string>{"Server tried to open channel to " + k.host +
                                                       ":" + std::to_string(k.port) +
                                                       " from peer.example.  Denied."});
  }
  EXPECT_TRUE(core_.errors.empty());
  EXPECT_EQ(c_->state, SSH1_STATE_INTERACTIVE);
  EXPECT_EQ(ChannelCount(), 0u);
}

TEST_F(Ssh1ChannelTest, MessagesForChannelsThatCannotTakeThemAreProtocolErrors) {
  Conn* peer = nullptr;
  uint32_t open_local = OpenLocalChannel(&peer, 40);
  // A dying channel: all four close flags, output still buffered towards
  // a peer that stopped reading is not needed: mark it directly.
  Ssh1Channel* ch = c_->channels;
  ASSERT_EQ(ch->local, open_local);
  struct Case {
    const char* what;
    unsigned type;
    // The malformed cases stop short or run over. "Short data" announces 9 bytes and brings 2,
    // "short close" has one byte of a four-byte channel number, and the trailing "!" lies behind a
    // string that is itself complete.
    std::string fields;
    bool dying;
    // The text is compared whole. It does not always name the message that was sent: a CLOSE is
    // reported as eof, and an opening confirmation as a denial or failure.
    const char* error;
  } cases[] = {
      {"data to a nonexistent channel", SSH1_MSG_CHANNEL_DATA, U32(999) + Str("x"), false,
       "Server sent channel_data to nonexistent channel."},
      {"data to a dying channel", SSH1_MSG_CHANNEL_DATA, U32(open_local) + Str("x"), true,
       "Server sent channel_data to a dying channel."},
      {"close of a nonexistent channel", SSH1_MSG_CHANNEL_CLOSE, U32(999), false,
       "Server sent eof to nonexistent channel."},
      {"confirmation of a nonexistent close", SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, U32(999), false,
       "Server sent output_closed to nonexistent channel."},
      {"confirmation of a nonexistent channel", SSH1_MSG_CHANNEL_OPEN_CONFIRMATION,
       U32(999) + U32(1), false, "Server denied nonexistent channel."},
      {"confirmation of an open channel", SSH1_MSG_CHANNEL_OPEN_CONFIRMATION,
       U32(open_local) + U32(1), false, "Server denied channel that is not forming."},
      {"short data", SSH1_MSG_CHANNEL_DATA, U32(open_local) + U32(9) + "ab", false,
       "Malformed msg_channel_data packet."},
      {"short close", SSH1_MSG_CHANNEL_CLOSE, "\x01", false, "Malformed channel_input_eof packet."},
      {"short confirmation", SSH1_MSG_CHANNEL_OPEN_CONFIRMATION, U32(open_local), false,
       "Malformed msg_channel_open_failure packet."},
      {"data with trailing bytes", SSH1_MSG_CHANNEL_DATA, U32(open_local) + Str("x") + "!", false,
       "Trash in the tail of the packet."},
      {"short port open", SSH1_MSG_PORT_OPEN, U32(1) + Str("h"), false,
       "Malformed msg_port_open packet."},
      {"x11 open without forwarding", SSH1_SMSG_X11_OPEN, U32(1), false, "Unexpected x11_open."},
      {"agent open without forwarding", SSH1_SMSG_AGENT_OPEN, U32(1), false,
       "Unexpected agent_open."},
      {"short agent open", SSH1_SMSG_AGENT_OPEN, "", false, "Malformed smsg_agent_open packet."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    core_.errors.clear();
    // Each case ends in a protocol error, so the state is set again to let the next one start from
    // a working session.
    c_->state = SSH1_STATE_INTERACTIVE;
    ch->dying = k.dying;
    EXPECT_EQ(Server(k.type, k.fields), 0);
    EXPECT_EQ(core_.errors, std::vector<std::string>{k.error});
  }
  ch->dying = 0;
}

TEST_F(Ssh1ChannelTest, LocalNumbersSkipNumbersInUse) {
  Conn* peer = nullptr;
  uint32_t first = OpenLocalChannel(&peer, 1);
  EXPECT_EQ(first, 1u);
  c_->last_local_channel = 0xFFFFFFFFu;  // the next number wraps to 1, in use
  // The listener of the first forward is still open, so another connection to it makes a second
  // channel while the first one keeps number 1.
  std::unique_ptr<Conn> second = ConnectTo(config_->LocalForward->local_port);
  // WaitFor is already past the first PORT_OPEN and so returns the second. Number 1 is taken,
  // which leaves 2.
  EXPECT_EQ(Fields(WaitFor(SSH1_MSG_PORT_OPEN)).U32(), 2u);
}

// A local peer that does not read: its buffer passes 1 MiB and the reader
// of the server pauses until the peer has taken it.
TEST_F(Ssh1ChannelTest, PeerThatDoesNotReadPausesTheServerReaderUntilItCatchesUp) {
  int peer_fd = -1;
  uint32_t local = OpenSlowPeerChannel(3, &peer_fd);
  std::string chunk(200000, 'q');
  for (int i = 0; i < 5; i++) ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str(chunk)), 1);
  EXPECT_EQ(c_->congested_channels, 0);  // 1,000,000 bytes: not yet above 1 MiB
  // The sixth chunk brings the total to 1,200,000 bytes, above 1,048,576. The seventh finds the
  // channel already congested, and the count stays at 1 because it counts channels, not messages.
  for (int i = 0; i < 2; i++) ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str(chunk)), 1);
  EXPECT_EQ(c_->congested_channels, 1);
  RunUntil([] { return false; }, 300);
  EXPECT_EQ(c_->congested_channels, 1);  // the peer still reads nothing
  // The count is noted while the reader is paused, so a higher value later proves that reading
  // from the server has started again.
  int reads_before = core_.reads;
  size_t got = 0;
  ASSERT_TRUE(RunUntil([&] {
    char buf[65536];
    ssize_t n;
    while ((n = recv(peer_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got += static_cast<size_t>(n);
    return c_->congested_channels == 0 && core_.reads > reads_before;
  }));
  ASSERT_TRUE(RunUntil([&] {
    char buf[65536];
    ssize_t n;
    while ((n = recv(peer_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got += static_cast<size_t>(n);
    // Congestion ends before the buffer is empty, so the bytes taken in the first loop stay in got
    // and this loop fetches the rest, up to 7 * 200,000 = 1,400,000.
    return got == 7 * chunk.size();
  }));
  close(peer_fd);
}

// ---------------------------------------------------------------------------
// X11

const std::string kCookieName = "MIT-MAGIC-COOKIE-1";

// The high byte comes first: a length of 18 becomes the bytes 0 and 18.
std::string Be16(size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 255)}; }
// Zeros fill up to a multiple of four: 18 bytes get 2 more and 16 get none. The outer remainder is
// what keeps a multiple of four from getting 4.
std::string Pad4(const std::string& s) { return s + std::string((4 - s.size() % 4) % 4, '\0'); }
// An X connection set-up packet, most significant byte first.
std::string XSetup(const std::string& name, const std::string& data) {
  // The explicit length 2 keeps the zero byte, at which a plain literal would end. The header has
  // 12 bytes and carries the unpadded lengths; with the 18-byte name padded to 20 and a 16-byte
  // cookie the packet is 48 bytes long.
  return std::string("B\0", 2) + Be16(11) + Be16(0) + Be16(name.size()) + Be16(data.size()) +
         std::string(2, '\0') + Pad4(name) + Pad4(data);
}

// The session start runs for real here, because that is where the client makes its fake and real
// cookies. A Peers listener plays the local X server.
class Ssh1X11Test : public Ssh1ChannelTest {
 protected:
  void SetUp() override {
    Ssh1ChannelTest::SetUp();
    ASSERT_TRUE(xserver_.ok());
    // The display number is the listener's port less the X11 base port, so the client arrives at
    // the listener's port when it adds the base again.
    config_->x11_display = std::stoi(xserver_.port()) - SSH_X11_BASE_PORT;
    config_->ForwardX11 = 1;
    c_->state = SSH1_STATE_AUTHENTICATED;
    ASSERT_EQ(ssh1_session_start(c_), 1);
    // The cookies are 16 raw bytes that may contain zeros, so the length is given. The server side
    // presents the fake one and the X server must receive the real one.
    fake_ = std::string(reinterpret_cast<char*>(c_->x11_fake_data), 16);
    real_ = std::string(reinterpret_cast<char*>(c_->x11_real_data), 16);
    // With no pty to ask for, a single SUCCESS leads to the interactive state.
    ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
    ASSERT_EQ(c_->state, SSH1_STATE_INTERACTIVE);
  }
  // An X11 channel from the server; its local number.
  uint32_t OpenX11(uint32_t remote) {
    EXPECT_EQ(Server(SSH1_SMSG_X11_OPEN, U32(remote)), 1);
    Fields confirm(WaitFor(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION));
    EXPECT_EQ(confirm.U32(), remote);
    uint32_t local = confirm.U32();
    // This waits for exactly one connection, so a test that opens several channels must clear
    // conns before each opening.
    EXPECT_TRUE(RunUntil([&] { return xserver_.conns.size() == 1; }));
    return local;
  }
  Peers xserver_;
  std::string fake_, real_;
};

TEST_F(Ssh1X11Test, FakeCookieReachesTheXServerAsTheRealOneEvenWhenSplit) {
  uint32_t local = OpenX11(8);
  std::string packet = XSetup(kCookieName, fake_);
  // The first 20 bytes hold the 12-byte header and 8 bytes of the protocol name, so the cookie has
  // not arrived and cannot be checked.
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str(packet.substr(0, 20))), 1);
  RunUntil([] { return false; }, 100);
  EXPECT_EQ(xserver_.conns[0]->received, "");  // held until whole
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str(packet.substr(20) + "more")), 1);
  // Both cookies have the same length, so only the cookie bytes change. What follows the set-up
  // packet in the same message must pass through untouched.
  std::string expected = XSetup(kCookieName, real_) + "more";
  ASSERT_TRUE(RunUntil([&] { return xserver_.conns[0]->received.size() >= expected.size(); }));
  EXPECT_EQ(xserver_.conns[0]->received, expected);
  xserver_.conns[0]->Send("X reply");
  ASSERT_TRUE(RunUntil([&] { return DataSentOn(8) == "X reply"; }));
  EXPECT_TRUE(core_.warnings.empty());
}

TEST_F(Ssh1X11Test, WrongCookieOrProtocolNeverReachesTheXServer) {
  std::string wrong = fake_;
  // One flipped bit in one byte is enough to make the cookie wrong.
  wrong[3] ^= 0x40;
  struct Case {
    std::string packet;
    std::string warning;
  } cases[] = {
      {XSetup(kCookieName, wrong), "X11 auth data does not match fake data."},
      {XSetup("XDM-AUTHORIZATION-1", fake_),
       "X11 connection requests different authentication protocol: 'MIT-MAGIC-COOKIE-1' vs. "
       "'XDM-AUTHORIZATION-1'."},
      {"Q" + XSetup(kCookieName, fake_).substr(1),
       "Initial X11 packet contains bad byte order byte: 0x51"},
  };
  uint32_t remote = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.warning);
    core_.warnings.clear();
    xserver_.conns.clear();
    uint32_t local = OpenX11(remote);
    ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str(k.packet)), 1);
    // The channel was confirmed before its first data could be judged, so the refusal takes the
    // form of a CLOSE and the full handshake follows.
    EXPECT_EQ(Fields(WaitFor(SSH1_MSG_CHANNEL_CLOSE)).U32(), remote);
    EXPECT_EQ(core_.warnings, std::vector<std::string>{k.warning});
    // The server confirms, then its X client goes: the handshake ends.
    ASSERT_EQ(Server(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, U32(local)), 1);
    ASSERT_EQ(Server(SSH1_MSG_CHANNEL_CLOSE, U32(local)), 1);
    EXPECT_EQ(Fields(WaitFor(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION)).U32(), remote);
    ASSERT_TRUE(RunUntil([&] { return xserver_.conns[0]->ended; }));
    EXPECT_EQ(xserver_.conns[0]->received, "");
    remote++;
  }
  EXPECT_TRUE(core_.errors.empty());
}

// ---------------------------------------------------------------------------
// Agent

struct AgentEnds {
  static inline int connects = 0;
  static inline SshStream far = nullptr;
  // The hook has no context of its own, so its results go into statics. It answers before it
  // returns: the near end goes to the client, and the far end is kept for the test to play the
  // agent.
  static void Connect(const char* name, SshAgentConnectResultProc result, void* context) {
    connects++;
    EXPECT_STREQ(name, SSH_AGENT_NAME_SSH1);
    SshStream near = nullptr;
    ssh_stream_pair_create(&near, &far);
    result(near, context);
  }
};

class Ssh1AgentChannelTest : public Ssh1ChannelTest {
 protected:
  void SetUp() override {
    Ssh1ChannelTest::SetUp();
    // The statics outlive a test, so the count and the stream are reset before each one.
    AgentEnds::connects = 0;
    AgentEnds::far = nullptr;
    ssh_channel_agent_set_connect_proc(AgentEnds::Connect);
    c_->agent_forwarding_on = 1;
    client_.ssh1Host = const_cast<char*>("ssh1.example");
  }
  void TearDown() override {
    // The hook is shared by the whole process and must not stay set for tests of other fixtures.
    ssh_channel_agent_set_connect_proc(nullptr);
    Ssh1ChannelTest::TearDown();
    // The far end is destroyed here only if the test has not handed it to a Conn. The session is
    // torn down first, and RunPending then lets work queued by the destruction finish.
    if (AgentEnds::far) ssh_stream_destroy(AgentEnds::far);
    RunPending();
  }
};

TEST_F(Ssh1AgentChannelTest, SshTwoCompatibleAgentGetsTheNoticeBeforeTheRequests) {
  config_->Ssh1AgentCompatibility = 2;
  ASSERT_EQ(Server(SSH1_SMSG_AGENT_OPEN, U32(4)), 1);
  ASSERT_EQ(AgentEnds::connects, 1);
  Fields confirm(WaitFor(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION));
  EXPECT_EQ(confirm.U32(), 4u);
  uint32_t local = confirm.U32();
  ASSERT_EQ(Server(SSH1_MSG_CHANNEL_DATA, U32(local) + Str("REQUEST")), 1);
  Conn agent(AgentEnds::far);
  // The Conn has taken the stream over, so clearing the pointer keeps TearDown from destroying it
  // a second time.
  AgentEnds::far = nullptr;
  size_t notice_len = 0;
  // The host name must be the one SetUp put in ssh1Host, as the notice is compared byte for byte.
  unsigned char* notice = ssh_channel_agent_make_notice("ssh1.example", "UNKNOWN", 0, &notice_len);
  std::string expected(reinterpret_cast<char*>(notice), notice_len);
  ssh_xfree(notice);
  // Agent messages start with a four-byte length, so index 4 is the message type.
  EXPECT_EQ(static_cast<unsigned char>(expected[4]), 206u);
  // The 7 is the length of "REQUEST", which was sent before the agent end was read and must still
  // arrive behind the notice.
  ASSERT_TRUE(RunUntil([&] { return agent.received.size() >= expected.size() + 7; }));
  EXPECT_EQ(agent.received, expected + "REQUEST");
  agent.Send("ANSWER");
  ASSERT_TRUE(RunUntil([&] { return DataSentOn(4) == "ANSWER"; }));
  agent.Close();
}

TEST_F(Ssh1AgentChannelTest, TraditionalAgentProtocolIsRefused) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    config_->Ssh1AgentCompatibility = mode;
    // Forwarding is on, so the opening itself is legal and Server returns 1. The refusal is an
    // OPEN_FAILURE sent without trying to reach an agent, as the connect count of 0 shows.
    ASSERT_EQ(Server(SSH1_SMSG_AGENT_OPEN, U32(6)), 1);
    EXPECT_EQ(NewTypes(), std::vector<unsigned>{SSH1_MSG_CHANNEL_OPEN_FAILURE});
    EXPECT_EQ(Fields(Last().data).U32(), 6u);
  }
  EXPECT_EQ(AgentEnds::connects, 0);
  EXPECT_EQ(ChannelCount(), 0u);
  EXPECT_TRUE(core_.errors.empty());
}

}  // namespace
}  // namespace ssh1test

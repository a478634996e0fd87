// X11 forwarding: the cookie check of the first X packet as a table, and
// whole "x11" channels from our server role to a fake X server on
// loopback (credentials shared by the sessions of a connection, the real
// cookie put in place, refusals, and xauth run without a shell).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "tests/client/session/sshforward_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"

namespace forwardtest {
namespace {

// Builds X connection setup packets by hand and follows them through the client's cookie filter,
// first by calling the check on a buffer, then through live channels. X11CheckTest needs no
// connection: it pairs fixed credentials with a packet and looks at the verdict and the bytes.
// X11ChannelTest plays both ends, as the X client writing into a server-opened channel and as the
// X server receiving what the filter lets through. There RequestX11 must come before OpenX11,
// because the fake cookie it returns is what a packet has to present and an unrequested channel is
// refused.
const std::string kName = "MIT-MAGIC-COOKIE-1";
const std::string kFake = "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab\xac\xad\xae\xaf";
// The length is given because the first byte is zero: built from a plain C string, the cookie
// would come out empty.
const std::string kReal("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

// Both helpers keep only the low 16 bits of the value. Le16(18) gives the bytes 12 00 in hex,
// Be16(18) gives 00 12.
std::string Le16(size_t v) { return std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8)}; }
std::string Be16(size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 255)}; }
// Fills up to a multiple of four. A size of 18 gets 2 zero bytes; for 16 the outer modulo turns 4
// into 0, so nothing is added.
std::string Pad(const std::string& s) { return s + std::string((4 - s.size() % 4) % 4, '\0'); }

// The X connection setup packet: byte order, protocol 11.0, name and data.
std::string SetupPacket(char order, const std::string& name, const std::string& data,
                        size_t name_len_field = std::string::npos) {
  bool le = order == 'l';
  // Only the announced length changes, never the name bytes that follow, so a packet can claim a
  // name of 9998 while carrying none. The default npos announces the true size.
  size_t nl = name_len_field == std::string::npos ? name.size() : name_len_field;
  auto u16 = [&](size_t v) { return le ? Le16(v) : Be16(v); };
  // The header is 1 + 1 + 5 * 2 = 12 bytes, counting the two zero bytes at its end. The lengths
  // announced are those before padding, so the reader has to round them up itself: 18 and 16 make
  // a packet of 12 + 20 + 16 = 48 bytes.
  return std::string(1, order) + '\0' + u16(11) + u16(0) + u16(nl) + u16(data.size()) +
         std::string(2, '\0') + Pad(name) + Pad(data);
}

// ---------------------------------------------------------------------------
// The check of the first packet

class X11CheckTest : public ::testing::Test {
 protected:
  // The credentials point straight into the constant strings. The casts only satisfy the field
  // types: a check that wrote to these buffers would modify const objects and disturb the other
  // tests.
  X11CheckTest() {
    creds_.protocol = reinterpret_cast<unsigned char*>(const_cast<char*>(kName.data()));
    creds_.protocolLen = kName.size();
    creds_.fakeCookie = reinterpret_cast<unsigned char*>(const_cast<char*>(kFake.data()));
    creds_.fakeCookieLen = kFake.size();
    creds_.realCookie = reinterpret_cast<unsigned char*>(const_cast<char*>(kReal.data()));
  }
  // Works on the caller's string in place, since an accepted packet is rewritten there. The packet
  // must not be empty, as the address of its first byte is taken.
  SshX11CheckResult Check(std::string* packet) {
    return ssh_channel_x11_check_packet(&creds_, reinterpret_cast<unsigned char*>(&(*packet)[0]),
                                        packet->size());
  }
  SshX11Credentials creds_ = {};
};

TEST_F(X11CheckTest, MatchingCookieIsReplacedAndNothingElseChanges) {
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(order);
    // The 11 extra bytes stand for X traffic arriving together with the setup packet. They must
    // neither hold up the verdict nor be altered.
    std::string sent = SetupPacket(order, kName, kFake) + "later bytes";
    ASSERT_EQ(sent.size(), 48u + 11u);
    std::string packet = sent;
    EXPECT_EQ(Check(&packet), SSH_X11_CHECK_ACCEPT);
    std::string expected = sent;
    expected.replace(32, 16, kReal);  // name 18 padded to 20, after the 12-byte header
    EXPECT_EQ(packet, expected);
  }
}

TEST_F(X11CheckTest, Decisions) {
  const std::string good = SetupPacket('l', kName, kFake);
  std::string wrong_cookie = kFake;
  // Only the last byte differs (af becomes ae), so a comparison that stopped early would let this
  // cookie through.
  wrong_cookie[15] ^= 1;
  // Hold means that more bytes are needed, so it carries no failure. A bad byte order or an
  // oversized name is rejected as soon as the header shows it, without waiting for the rest. In
  // the swapped row, name length 18 (00 12) reads as 0x1200 = 4608 and data length 16 as 0x1000 =
  // 4096, which is still held, while 9998 is too long.
  struct Case {
    const char* what;
    std::string bytes;
    SshX11CheckResult result;
    SshX11CheckFailure failure;
  } cases[] = {
      {"first 5 bytes", good.substr(0, 5), SSH_X11_CHECK_HOLD, SSH_X11_FAILED_NONE},
      {"11 bytes", good.substr(0, 11), SSH_X11_CHECK_HOLD, SSH_X11_FAILED_NONE},
      {"one byte short", good.substr(0, good.size() - 1), SSH_X11_CHECK_HOLD,
       SSH_X11_FAILED_NONE},
      {"bad byte order", "x" + good.substr(1), SSH_X11_CHECK_REJECT, SSH_X11_FAILED_BYTE_ORDER},
      {"name of 9998 announced, header only", SetupPacket('B', "", "", 9998).substr(0, 12),
       SSH_X11_CHECK_REJECT, SSH_X11_FAILED_TOO_LONG},
      {"other protocol", SetupPacket('l', "MIT-MAGIC-COOKIE-2", kFake), SSH_X11_CHECK_REJECT,
       SSH_X11_FAILED_PROTOCOL},
      {"shorter name", SetupPacket('l', kName.substr(0, 17), kFake), SSH_X11_CHECK_REJECT,
       SSH_X11_FAILED_PROTOCOL},
      {"wrong cookie", SetupPacket('l', kName, wrong_cookie), SSH_X11_CHECK_REJECT,
       SSH_X11_FAILED_COOKIE},
      {"short cookie", SetupPacket('l', kName, kFake.substr(0, 8)), SSH_X11_CHECK_REJECT,
       SSH_X11_FAILED_COOKIE},
      {"no cookie", SetupPacket('l', kName, ""), SSH_X11_CHECK_REJECT, SSH_X11_FAILED_COOKIE},
      {"byte order swapped", SetupPacket('B', kName, kFake).replace(0, 1, "l"),
       SSH_X11_CHECK_HOLD,  // lengths read the other way round: 4608+... bytes wanted
       SSH_X11_FAILED_NONE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = c.bytes;
    EXPECT_EQ(Check(&c.bytes), c.result);
    EXPECT_EQ(c.bytes, before);  // only an accepted packet is changed
    SshX11CheckDetail detail;
    // Judging must agree with checking. The second call sees the same input because no row is
    // accepted, so the first call left the bytes alone.
    EXPECT_EQ(ssh_channel_x11_judge_packet(&creds_, reinterpret_cast<unsigned char*>(&c.bytes[0]),
                                           c.bytes.size(), &detail),
              c.result);
    EXPECT_EQ(detail.failure, c.failure);
    EXPECT_EQ(c.bytes, before);
  }
}

TEST_F(X11CheckTest, RefusalTellsWhatTheClientPresented) {
  std::string packet = SetupPacket('B', "XDM-AUTHORIZATION-1", kFake);
  SshX11CheckDetail detail;
  ASSERT_EQ(ssh_channel_x11_judge_packet(&creds_, reinterpret_cast<unsigned char*>(&packet[0]),
                                         packet.size(), &detail),
            SSH_X11_CHECK_REJECT);
  // The name is compared through its length, without its padding: 19 bytes here, although the
  // packet carries 20.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(detail.name), detail.nameLen),
            "XDM-AUTHORIZATION-1");
  // An unknown byte order leaves the lengths unreadable, so the offending byte itself is what the
  // detail has to report.
  std::string bad = "Q" + SetupPacket('B', kName, kFake).substr(1);
  ssh_channel_x11_judge_packet(&creds_, reinterpret_cast<unsigned char*>(&bad[0]), bad.size(),
                               &detail);
  EXPECT_EQ(detail.byteOrder, static_cast<unsigned>('Q'));
}

// ---------------------------------------------------------------------------
// Whole channels

// Session requests the server saw, with payloads.
struct SessionRequests {
  SshConnServerSessionParamsStruct params = {};
  std::vector<std::pair<std::string, std::string>> seen;
  // The context is this object's own address, so it must not be copied or moved once constructed.
  // It must also outlive the server that calls Observe.
  SessionRequests() {
    params.observe = Observe;
    params.context = this;
  }
  SshConnChannelTypeStruct Type() { return ssh2test::ServerSessionType(&params); }
  static void Observe(SshConnServerSession, const char* name, const unsigned char* data,
                      size_t len, void* context) {
    static_cast<SessionRequests*>(context)->seen.push_back(
        {name, std::string(reinterpret_cast<const char*>(data), len)});
  }
};

// Members are destroyed in reverse order, so the declaration order matters: opens_ goes before the
// stack, while requests_, traffic_ and sessions_, which callbacks point into, go after it.
class X11ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session type has to be registered before Up, which brings up the server that will accept
    // the sessions.
    stack_.server_types.push_back(requests_.Type());
    ASSERT_TRUE(stack_.Up());
    // The fake X server's port decides the display number.
    display_ = std::stoi(xserver_.port()) - SSH_X11_BASE_PORT;
    stack_.config()->x11_display = display_;
    // xauth stand-in: records its arguments, prints a known cookie.
    args_ = dir_.file("args");
    std::string script = dir_.file("xauth");
    kvtest::WriteTextFile(script,
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_ +
                              "'\necho 'host/unix:0  MIT-MAGIC-COOKIE-1  "
                              "00112233445566778899aabbccddeeff'\n",
                          0700);
    // The config gets a heap copy, because script is a local string that is gone when SetUp
    // returns.
    stack_.config()->XauthPath = ssh_xstrdup(script.c_str());
    // The value is copied at once, since the setenv below may invalidate the pointer from getenv.
    // The separate flag tells an unset variable from an empty one, so that TearDown can restore
    // either.
    const char* display = getenv("DISPLAY");
    saved_display_ = display ? display : "";
    had_display_ = display != nullptr;
    setenv("DISPLAY", ":0", 1);
    stack_.common->x11TrafficCallback = Traffic::Cb;
    stack_.common->x11TrafficContext = &traffic_;
  }

  // Opens a session channel and sends "x11-req" on it; the fake cookie
  // the server was given.
  std::string RequestX11(ssh2test::ClientSession** opened = nullptr) {
    // Sessions are held by pointer, so the address handed out through opened stays valid when the
    // vector grows.
    sessions_.push_back(std::make_unique<ssh2test::ClientSession>());
    ssh2test::ClientSession* session = sessions_.back().get();
    if (opened) *opened = session;
    session->Open(stack_.common->conn);
    EXPECT_TRUE(RunUntil([&] { return session->open_result == SSH_OPEN_OK; }));
    // Counting first lets a second call wait for its own request instead of finding the one from
    // an earlier session.
    size_t before = requests_.seen.size();
    ssh_channel_x11_send_request(stack_.common, session->id);
    EXPECT_TRUE(RunUntil([&] { return requests_.seen.size() > before; }));
    const auto& r = requests_.seen.back();
    EXPECT_EQ(r.first, "x11-req");
    std::string payload = r.second;
    // FALSE, protocol name, 32 lower-case hex digits, screen 0.
    EXPECT_EQ(payload.size(), 1u + 4 + 18 + 4 + 32 + 4);
    // Offsets follow from the layout: 1 + 4 + 18 = 23 for the length of the hex text, 27 for its
    // digits, 27 + 32 = 59 for the screen number.
    EXPECT_EQ(payload.substr(0, 23), ssh2test::Bool(false) + Str(kName));
    std::string hex = payload.substr(27, 32);
    EXPECT_EQ(payload.substr(23, 4), U32(32));
    EXPECT_EQ(payload.substr(59), U32(0));
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    std::string cookie;
    // Each pair of digits becomes one byte, so 32 digits give the 16 raw bytes that a setup packet
    // carries.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      cookie += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return cookie;
  }

  // Opens an "x11" channel from the server side. One end of a stream pair goes to the channel; the
  // other becomes open->end, where the test writes and reads as the remote X client. The answer
  // arrives through Done, so callers wait until result is no longer negative.
  ServerOpen* OpenX11(const std::string& type_data_originator = "10.1.2.3") {
    auto open = std::make_unique<ServerOpen>();
    SshStream mine, theirs;
    ssh_stream_pair_create(&mine, &theirs);
    open->end = std::make_unique<Endpoint>(mine);
    ssh_conn_server_open_x11(stack_.server_conn, theirs, type_data_originator.c_str(), 5555,
                             false, ServerOpen::Done, open.get());
    // Moving the pointer into the vector leaves the ServerOpen at the same address, so the context
    // given to Done remains valid.
    opens_.push_back(std::move(open));
    return opens_.back().get();
  }

  void TearDown() override {
    if (had_display_)
      setenv("DISPLAY", saved_display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  std::string saved_display_;
  bool had_display_ = false;
  kvtest::TempDir dir_;
  std::string args_;
  TcpServer xserver_{"reply"};
  int display_ = 0;
  Traffic traffic_;
  SessionRequests requests_;
  // Client session channels; they outlive the connection.
  std::vector<std::unique_ptr<ssh2test::ClientSession>> sessions_;
  ForwardStack stack_;
  std::vector<std::unique_ptr<ServerOpen>> opens_;
};

TEST_F(X11ChannelTest, FirstPacketGetsTheRealCookieAndLaterBytesPassUntouched) {
  std::string fake = RequestX11();
  ServerOpen* open = OpenX11();
  ASSERT_TRUE(RunUntil([&] { return open->result >= 0; }));
  ASSERT_EQ(open->result, SSH_OPEN_OK);
  std::string packet = SetupPacket('l', kName, fake);
  // The split falls inside the header, and the pause lets the first 5 bytes travel alone. The
  // filter has to keep them and judge the packet once the rest is there.
  open->end->Write(packet.substr(0, 5));
  Settle(50);
  open->end->Write(packet.substr(5) + "TAIL");
  // 48 bytes of setup packet plus the 4 of "TAIL".
  ASSERT_TRUE(RunUntil([&] { return !xserver_.conns.empty() && xserver_.conns[0]->received.size() >= 52; }));
  std::string expected = packet + "TAIL";
  expected.replace(32, 16, kReal);  // the xauth cookie
  EXPECT_EQ(xserver_.conns[0]->received, expected);
  // The X server's answer comes back unfiltered.
  ASSERT_TRUE(RunUntil([&] { return open->end->received == "reply"; }));
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_X11), 1u);

  open->end->EndOutput();
  ASSERT_TRUE(RunUntil([&] { return !traffic_.calls.empty(); }));
  // The first number counts bytes from the X server ("reply", 5), the second those sent to it
  // (52). The replaced cookie has the same length, so the count is unaffected.
  EXPECT_EQ(traffic_.calls[0], std::make_pair(uint64_t{5}, uint64_t{expected.size()}));
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_X11), 0u);
}

TEST_F(X11ChannelTest, XauthRunsWithoutAShellAndSessionsShareTheCredentials) {
  std::string pwned = dir_.file("pwned");
  // A shell that parsed this value would run touch and create the file. The display must reach
  // xauth as one argument, metacharacters included.
  std::string display = ":0;touch " + pwned + ";$(touch " + pwned + ")";
  setenv("DISPLAY", display.c_str(), 1);
  std::string cookie1 = RequestX11();
  std::string cookie2 = RequestX11();
  EXPECT_EQ(cookie1, cookie2);
  EXPECT_NE(cookie1, kReal);  // the server never sees the real cookie
  // The script writes one argument per line, so exactly two lines prove that the display was not
  // split.
  EXPECT_EQ(kvtest::ReadTextFile(args_), "list\n" + display + "\n");
  struct stat st;
  EXPECT_NE(stat(pwned.c_str(), &st), 0);
}

TEST_F(X11ChannelTest, XauthGetsNoneOfTheClientsDescriptors) {
  // The stand-in lists what its shell holds (the shell keeps its script
  // open as well) and answers as before.
  std::string fds = dir_.file("fds");
  // The same path as in SetUp, so the configured XauthPath now runs this script.
  std::string script = dir_.file("xauth");
  kvtest::WriteTextFile(script,
                        "#!/bin/sh\nls -l /proc/$$/fd | cat > '" + fds +
                            "'\necho 'host/unix:0  MIT-MAGIC-COOKIE-1  "
                            "00112233445566778899aabbccddeeff'\n",
                        0700);
  // A descriptor as a careless part of the client might leave it.
  int inheritable = open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  // A descriptor made by dup2 has no close-on-exec flag, so 57 would pass to xauth unless the
  // client closes it when starting the child.
  ASSERT_EQ(dup2(inheritable, 57), 57);
  RequestX11();
  close(57);
  close(inheritable);
  std::string listing = kvtest::ReadTextFile(fds);
  EXPECT_NE(listing.find(" 0 -> /dev/null"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" 1 -> pipe:"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" 2 -> /dev/null"), std::string::npos) << listing;
  // The leading space keeps the number whole: without it, a search for 0 would also match 10.
  EXPECT_EQ(listing.find(" 57 -> "), std::string::npos) << listing;
}

TEST_F(X11ChannelTest, BadFirstPacketClosesThatConnectionOnly) {
  ssh2test::ClientSession* session = nullptr;
  std::string fake = RequestX11(&session);
  std::string wrong = fake;
  wrong[0] ^= 0x55;
  // The last row sends 20 of 48 bytes, which the filter can only hold. It is the end of input that
  // has to close the connection there; the other rows are rejected on their bytes.
  struct Case {
    const char* what;
    std::string bytes;
    bool end_input;
  } cases[] = {
      {"wrong cookie", SetupPacket('l', kName, wrong), false},
      {"bad byte order", "Q" + SetupPacket('l', kName, fake).substr(1), false},
      {"name of 9998", SetupPacket('B', "", "", 9998).substr(0, 12), false},
      {"end inside the packet", SetupPacket('B', kName, fake).substr(0, 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t xconns = xserver_.conns.size();
    ServerOpen* open = OpenX11();
    ASSERT_TRUE(RunUntil([&] { return open->result >= 0; }));
    ASSERT_EQ(open->result, SSH_OPEN_OK);
    open->end->Write(c.bytes);
    if (c.end_input) open->end->EndOutput();
    ASSERT_TRUE(RunUntil([&] { return open->end->input_ended; }));
    // The X server is connected before the first packet is judged, so a refusal shows up there as
    // a new connection that ends without having received a byte.
    ASSERT_TRUE(RunUntil([&] { return xserver_.conns.size() > xconns && xserver_.conns.back()->input_ended; }));
    EXPECT_EQ(xserver_.conns.back()->received, "");
    EXPECT_EQ(session->destroyed, 0);
  }
  EXPECT_NE(stack_.common, nullptr);
  // The records go when the channels have closed on both sides.
  EXPECT_TRUE(RunUntil([&] { return stack_.ActiveCount(SSH_FORWARD_KIND_X11) == 0; }));
  EXPECT_EQ(stack_.ActiveCount(SSH_FORWARD_KIND_X11), 0u);
}

TEST_F(X11ChannelTest, XServerWithoutTcpIsReachedThroughItsUnixSocket) {
  int display = kvtest::FreeLoopbackPort() - SSH_X11_BASE_PORT;  // nobody on TCP
  std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
  mkdir("/tmp/.X11-unix", 01777);
  struct stat st;
  // Stops before bind if the path exists, which also keeps the unlink at the end from removing
  // another server's socket.
  ASSERT_NE(stat(path.c_str(), &st), 0) << path << " is in use";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  // With a backlog the kernel completes the client's connect before accept is called, so this
  // single thread can wait for the open result first.
  ASSERT_EQ(listen(fd, 1), 0);
  stack_.config()->x11_display = display;

  std::string fake = RequestX11();
  ServerOpen* open = OpenX11();
  ASSERT_TRUE(RunUntil([&] { return open->result >= 0; }));
  EXPECT_EQ(open->result, SSH_OPEN_OK);
  std::string packet = SetupPacket('B', kName, fake);
  open->end->Write(packet);
  int conn = accept(fd, nullptr, nullptr);  // the connection is already made
  ASSERT_GE(conn, 0);
  char buf[64];
  ssize_t n = 0;
  RunUntil([&] {
    // Peeking leaves the bytes queued, so each round sees the packet from its start and n is the
    // total so far. Not waiting lets RunUntil go on driving the channel when nothing has arrived.
    n = recv(conn, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    return n >= static_cast<ssize_t>(packet.size());
  });
  ASSERT_EQ(n, static_cast<ssize_t>(packet.size()));
  packet.replace(32, 16, kReal);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), packet);
  close(conn);
  close(fd);
  unlink(path.c_str());
}

TEST_F(X11ChannelTest, RefusedOpensUseReasonTwo) {
  // Not requested on this connection yet.
  ServerOpen* unrequested = OpenX11();
  ASSERT_TRUE(RunUntil([&] { return unrequested->result >= 0; }));
  EXPECT_EQ(unrequested->result, SSH_OPEN_CONNECT_FAILED);

  RequestX11();
  // No X server on the display.
  stack_.config()->x11_display = kvtest::FreeLoopbackPort() - SSH_X11_BASE_PORT;
  ServerOpen* nobody = OpenX11();
  ASSERT_TRUE(RunUntil([&] { return nobody->result >= 0; }));
  EXPECT_EQ(nobody->result, SSH_OPEN_CONNECT_FAILED);

  // Malformed type data.
  for (const std::string& data : {Str("10.0.0.1"), Str("10.0.0.1") + U32(1) + "x", std::string("\0\0", 2)}) {
    OpenAnswer r;
    // Called directly to pass in raw data. The result is read without running the loop, so
    // malformed data has to be answered before x11_open returns.
    x11_open(stack_.common->conn, "x11", 3, reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), OpenAnswer::Completion, &r, stack_.common);
    EXPECT_EQ(r.result, SSH_OPEN_CONNECT_FAILED);
  }
  EXPECT_EQ(stack_.common->numChannels, 0);
}

}  // namespace
}  // namespace forwardtest

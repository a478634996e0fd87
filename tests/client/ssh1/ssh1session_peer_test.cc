// The SSH1 session and its channels against the SSH-1 server role of the
// tests: the order of the set-up requests as the server saw them (1.5 and
// 1.3), denied requests, type-ahead, the terminal's size, a flood into a
// terminal that takes nothing, a slow server reader, local and remote
// forwards carrying data both ways, a port opening never asked for, and
// the agent channel with and without the notice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#define SSH1_TEST_KEYS KV_SOURCE_DIR "/tests/fixtures/ssh1"

#include "client/session/sshchagent.h"
#include "qsh32/net/sshtcp.h"
#include "client/ssh1/ssh1channel.h"
#include "client/session/sshchx11.h"
#include "platform/process.h"
#include "tests/client/session/sshforward_test_support.h"
#include "tests/client/ssh1/ssh1session_test_harness.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/net/net_test_support.h"

namespace ssh1peer {
namespace {

std::vector<std::string> V(std::initializer_list<std::string> l) { return l; }

TEST(Ssh1SessionPeer, FullProtocolAsksInOrderAndRunsTheShell) {
  Harness h;
  h.config->ForwardAgent = 1;
  h.config->ForwardX11 = 1;
  ASSERT_EQ(ssh_config_parse_forward(&h.config->RemoteForward, "0:127.0.0.1:9"), 0);  // skipped
  std::string p = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_EQ(ssh_config_parse_forward(&h.config->RemoteForward, (p + ":127.0.0.1:9").c_str()), 0);
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive()) << ::testing::PrintToString(h.events)
                                   << ::testing::PrintToString(h.warnings);
  h.Type("echo ready\n");
  ASSERT_TRUE(h.WaitOutput("ready"));
  EXPECT_EQ(h.EventsStarting("REQUEST", 2),
            V({"REQUEST pty", "REQUEST forward", "REQUEST agent", "REQUEST x11"}))
      << ::testing::PrintToString(h.events);
  EXPECT_TRUE(h.HasEvent("SHELL"));
  h.Type("exit 3\n");
  ASSERT_TRUE(h.WaitDone());
  EXPECT_EQ(h.status, 3);
}

TEST(Ssh1SessionPeer, TerminalOnlyServerGetsThePtyThenTheShell) {
  Harness h;
  h.server.version = "SSH-1.3-KvTestServer_1.0";
  h.config->ForwardAgent = 1;
  h.config->ForwardX11 = 1;
  ASSERT_EQ(ssh_config_parse_forward(&h.config->RemoteForward, "2201:127.0.0.1:9"), 0);
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive());
  h.Type("exit 0\n");
  ASSERT_TRUE(h.WaitDone());
  EXPECT_EQ(h.EventsStarting("REQUEST", 2), V({"REQUEST pty"}))
      << ::testing::PrintToString(h.events);
  EXPECT_TRUE(h.HasEvent("SHELL"));
  EXPECT_EQ(h.status, 0);
}

// Compression accepted: everything after the answer travels compressed,
// a megabyte of output too.
TEST(Ssh1SessionPeer, AcceptedCompressionCarriesTheSession) {
  Harness h;
  h.config->Compression = 1;
  h.config->CompressionLevel = 6;
  h.client.ssh1AllocatePty = 0;
  h.client.ssh1Command = const_cast<char*>("flood 1000000;exit 4");
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive());
  SshTransportStatisticsStruct stats = {};
  ssh1_client_get_info(h.handle(), &stats);
  EXPECT_STREQ(stats.compression_c_to_s, "zlib");
  EXPECT_STREQ(stats.compression_s_to_c, "zlib");
  ASSERT_TRUE(Pump([&] { return h.Output().size() >= 1000000 && h.done; }, 60000))
      << ::testing::PrintToString(h.events) << ::testing::PrintToString(h.warnings);
  EXPECT_EQ(h.EventsStarting("REQUEST", 2), V({"REQUEST compression"}));
  EXPECT_EQ(h.Output().size(), 1000000u);
  EXPECT_EQ(h.status, 4);
}

TEST(Ssh1SessionPeer, DeniedCompressionKeepsNone) {
  Harness h;
  h.server.allow_compression = false;
  h.config->Compression = 1;
  h.config->CompressionLevel = 6;
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive());
  SshTransportStatisticsStruct stats = {};
  ssh1_client_get_info(h.handle(), &stats);
  EXPECT_STREQ(stats.compression_c_to_s, "none");
  EXPECT_STREQ(stats.compression_s_to_c, "none");
  EXPECT_TRUE(h.HasWarning("Remote server denied compression."));
  h.Type("echo fine\n");
  EXPECT_TRUE(h.WaitOutput("fine"));
}

TEST(Ssh1SessionPeer, FirstOfTwoRemoteForwardsDeniedOnlyTheSecondServes) {
  nettest::EchoServer echo;
  ASSERT_TRUE(echo.ok());
  Harness h;
  h.server.denied_forwards = {1};
  std::string first = std::to_string(kvtest::FreeLoopbackPort());
  std::string second = std::to_string(kvtest::FreeLoopbackPort());
  // Parsed to the head: the one given last is asked for first.
  ASSERT_EQ(ssh_config_parse_forward(&h.config->RemoteForward, (second + ":127.0.0.1:" + echo.port()).c_str()),
            0);
  ASSERT_EQ(ssh_config_parse_forward(&h.config->RemoteForward, (first + ":127.0.0.1:" + echo.port()).c_str()),
            0);
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive());
  ASSERT_NE(h.conn()->remote_forwards, nullptr);
  EXPECT_STREQ(h.conn()->remote_forwards->entry->local_port, second.c_str());
  EXPECT_EQ(h.conn()->remote_forwards->next, nullptr);
  // The server listens for the accepted one: data comes back through it.
  std::unique_ptr<nettest::Conn> conn;
  SshStream stream = nullptr;
  ssh_tcp_connect(
      "127.0.0.1", second.c_str(), nullptr,
      [](SshTcpError, SshStream s, void* ctx) { *static_cast<SshStream*>(ctx) = s; }, &stream);
  ASSERT_TRUE(Pump([&] { return stream != nullptr; }));
  conn = std::make_unique<nettest::Conn>(stream);
  conn->Send("through the remote forward");
  EXPECT_TRUE(Pump([&] { return conn->received == "through the remote forward"; }));
}

TEST(Ssh1SessionPeer, TypeAheadReachesTheShellFirst) {
  Harness h;
  h.Type("echo typed early\n");
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitOutput("typed early"));
  EXPECT_TRUE(h.HasEvent("SHELL"));
}

TEST(Ssh1SessionPeer, WindowSizeGoesOnlyOnceTheSessionRuns) {
  Harness h;
  ASSERT_TRUE(h.Start());
  ssh1_client_window_change(h.handle(), 132, 43, 0, 0);  // during the key exchange
  ASSERT_TRUE(h.WaitInteractive());
  h.Type("echo one\n");
  ASSERT_TRUE(h.WaitOutput("one"));
  ssh1_client_window_change(h.handle(), 100, 40, 0, 0);
  h.Type("echo two\n");
  ASSERT_TRUE(h.WaitOutput("two"));
  ASSERT_TRUE(Pump([&] { return h.EventsStarting("WINDOW").size() == 2; }));
  EXPECT_EQ(h.EventsStarting("WINDOW"), V({"WINDOW 43 132", "WINDOW 40 100"}));
  // The first size came right after the shell, before any input.
  size_t shell = 0, window = 0;
  for (size_t i = 0; i < h.events.size(); i++) {
    if (h.events[i] == "SHELL") shell = i;
    if (h.events[i] == "WINDOW 43 132") window = i;
  }
  EXPECT_GT(window, shell);
  EXPECT_EQ(h.outcome.status, 1);  // still running
}

// The terminal takes nothing while a megabyte comes: the client stops
// reading the server, and everything arrives once the terminal reads.
TEST(Ssh1SessionPeer, FloodIntoATerminalThatTakesNothingArrivesWhole) {
  Harness h;
  h.client.ssh1Command = const_cast<char*>("flood 1000000;exit 0");
  h.client.ssh1AllocatePty = 0;
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive());
  // Not reading: the reader pauses with the terminal buffers a little above
  // the limit.
  Pump([] { return false; }, 1500);
  Ssh1Connection* c = h.conn();
  ASSERT_NE(c, nullptr);
  EXPECT_LT(ssh_buffer_len(c->stdout_buf), 2 * SSH1_TERMINAL_HIGH_WATER + 300000u);
  EXPECT_FALSE(h.done);  // the end waits until the terminal took everything
  ASSERT_TRUE(Pump([&] { return h.Output().size() >= 1000000 && h.done; }, 60000));
  std::string expected;
  static const char kPattern[] = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  for (size_t i = 0; i < 1000000; i++) expected += kPattern[i % (sizeof kPattern - 1)];
  EXPECT_EQ(h.Output().size(), expected.size());
  EXPECT_EQ(Sha256::Of(h.Output()), Sha256::Of(expected));
  EXPECT_EQ(h.status, 0);
}

// A server that reads slowly: input is not read from the terminal while
// more than 1 MiB waits for the server, and all of it arrives.
TEST(Ssh1SessionPeer, SlowServerReaderKeepsTheOutgoingBufferBounded) {
  Harness h;
  h.server.slow_reader = 256 * 1024;
  h.client.ssh1AllocatePty = 0;
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive());
  std::string lines;
  while (lines.size() < 3 * 1024 * 1024) lines += "print .\n";
  lines += "echo end-of-input\n";
  size_t most = 0;
  size_t off = 0;
  ASSERT_TRUE(Pump(
      [&] {
        if (h.done) return true;
        most = std::max(most, ssh_buffer_len(h.conn()->outgoing));
        if (off < lines.size()) {
          size_t chunk = std::min<size_t>(65536, lines.size() - off);
          h.Type(lines.substr(off, chunk));
          off += chunk;
          return false;
        }
        return h.Output().find("end-of-input") != std::string::npos;
      },
      120000));
  EXPECT_FALSE(h.done);
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, SSH1_OUTPUT_HIGH_WATER + 64 * 1024);
}

// A local forward through the server to an echo server: 50 MB each way.
TEST(Ssh1SessionPeer, LocalForwardCarriesFiftyMegabytesEachWay) {
  nettest::EchoServer echo;
  ASSERT_TRUE(echo.ok());
  Harness h;
  h.client.ssh1AllocatePty = 0;
  std::string listen = std::to_string(kvtest::FreeLoopbackPort());
  ASSERT_EQ(ssh_config_parse_forward(&h.config->LocalForward, (listen + ":127.0.0.1:" + echo.port()).c_str()),
            0);
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive());
  SshStream stream = nullptr;
  ssh_tcp_connect(
      "127.0.0.1", listen.c_str(), nullptr,
      [](SshTcpError, SshStream s, void* ctx) { *static_cast<SshStream*>(ctx) = s; }, &stream);
  ASSERT_TRUE(Pump([&] { return stream != nullptr; }));
  nettest::Conn conn(stream);
  const size_t kTotal = 50u * 1000 * 1000;
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>((i * 131 + 7) % 251);
  size_t sent = 0, got = 0;
  Sha256 sent_sha, got_sha;
  ASSERT_TRUE(Pump(
      [&] {
        // At most 8 MB in flight: the echo server and the channels buffer it.
        if (sent < kTotal && sent - got < 8u * 1024 * 1024) {
          size_t n = std::min(block.size(), kTotal - sent);
          std::string piece = block.substr(0, n);
          piece[0] = static_cast<char>(sent / block.size());
          sent_sha.Update(piece);
          conn.Send(piece);
          sent += n;
        }
        if (!conn.received.empty()) {
          got_sha.Update(conn.received);
          got += conn.received.size();
          conn.received.clear();
        }
        return got >= kTotal;
      },
      240000))
      << "sent " << sent << " got " << got;
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(got_sha.Hex(), sent_sha.Hex());
}

TEST(Ssh1SessionPeer, PortOpeningNeverAskedForIsDeniedAndTheSessionGoesOn) {
  Harness h;
  h.client.ssh1AllocatePty = 0;
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.WaitInteractive());
  h.Type("portopen 10.1.2.3 25\n");
  h.Type("echo still here\n");
  ASSERT_TRUE(h.WaitOutput("still here"));
  bool found = false;
  for (const std::string& w : h.warnings)
    if (w.rfind("Server tried to open channel to 10.1.2.3:25 from ", 0) == 0 &&
        w.size() > 10 && w.compare(w.size() - 10, 10, ".  Denied.") == 0)
      found = true;
  EXPECT_TRUE(found) << ::testing::PrintToString(h.warnings) << ::testing::PrintToString(h.events);
  EXPECT_FALSE(h.done);
}

// A display whose TCP port and socket are free.
int FreeDisplay() {
  for (int d = 173; d < 300; d++) {
    struct stat st;
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(d);
    std::string lock = "/tmp/.X" + std::to_string(d) + "-lock";
    if (stat(sock.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0) continue;
    forwardtest::TcpClient probe(std::to_string(SSH_X11_BASE_PORT + d));
    if (probe.WaitConnected()) continue;
    return d;
  }
  return 0;
}

// xdpyinfo in the server's shell reaches a test Xvfb through the X11
// channel; a client with another cookie is turned away, the session goes
// on.
TEST(Ssh1SessionPeer, XClientOnTheServerReachesTheLocalXServer) {
  ASSERT_TRUE(platform::ProgramExists("Xvfb") && platform::ProgramExists("xdpyinfo") &&
              platform::ProgramExists("xauth"))
      << "Xvfb, xdpyinfo or xauth is missing (scripts/packages.txt)";
  int display = FreeDisplay();
  ASSERT_GT(display, 0);
  forwardtest::SpawnedServer xvfb({"Xvfb", ":" + std::to_string(display), "-listen", "tcp", "-ac",
                                   "-screen", "0", "640x480x24"},
                                  std::to_string(SSH_X11_BASE_PORT + display), true);
  ASSERT_TRUE(xvfb.Ready());
  Harness h;
  h.server.scripted = false;
  h.server.scratch = ::testing::TempDir();
  h.client.ssh1AllocatePty = 0;
  h.client.ssh1Command = const_cast<char*>(
      "xdpyinfo | grep dimensions; "
      "f=$(mktemp); xauth -f \"$f\" add \"$DISPLAY\" MIT-MAGIC-COOKIE-1 "
      "0123456789abcdef0123456789abcdef 2>/dev/null; "
      "XAUTHORITY=\"$f\" xdpyinfo >/dev/null 2>&1; echo wrong-cookie-rc=$?; rm -f \"$f\"; "
      "exit 0");
  h.config->ForwardX11 = 1;
  h.config->x11_display = display;
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(Pump([&] { return h.Output().find("wrong-cookie-rc=") != std::string::npos && h.done; },
                   20000))
      << h.Output() << ::testing::PrintToString(h.warnings) << ::testing::PrintToString(h.events);
  EXPECT_NE(h.Output().find("dimensions:    640x480 pixels"), std::string::npos) << h.Output();
  EXPECT_EQ(h.Output().find("wrong-cookie-rc=0"), std::string::npos) << h.Output();
  bool refused = h.HasWarning("X11 auth data does not match fake data.");
  for (const std::string& w : h.warnings)
    refused = refused || w.rfind("X11 connection requests different authentication protocol", 0) == 0;
  EXPECT_TRUE(refused) << ::testing::PrintToString(h.warnings);
  EXPECT_EQ(h.status, 0);
}

// The agent: a fake agent on the far end of a stream pair answers what
// it reads.
struct FakeAgent {
  static inline int connects = 0;
  static inline std::unique_ptr<nettest::Conn> far;
  static void Connect(const char*, SshAgentConnectResultProc result, void* context) {
    connects++;
    SshStream near = nullptr, other = nullptr;
    ssh_stream_pair_create(&near, &other);
    far = std::make_unique<nettest::Conn>(other);
    far->Send("AGENT-HELLO");
    result(near, context);
  }
};

TEST(Ssh1SessionPeer, AgentChannelWithTheNoticeOnlyInModeTwo) {
  for (int mode : {2, 0}) {
    SCOPED_TRACE(mode);
    FakeAgent::connects = 0;
    FakeAgent::far.reset();
    ssh_channel_agent_set_connect_proc(FakeAgent::Connect);
    Harness h;
    h.client.ssh1AllocatePty = 0;
    h.config->ForwardAgent = 1;
    h.config->Ssh1AgentCompatibility = mode;
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitInteractive());
    h.Type("agent\n");
    if (mode == 2) {
      // The agent's greeting reaches the server's side, which prints it.
      // "AGENT-HELLO" in hex.
      ASSERT_TRUE(h.WaitOutput("agent: 4147454e542d48454c4c4f")) << h.Output();
      EXPECT_EQ(FakeAgent::connects, 1);
      ASSERT_TRUE(Pump([&] { return FakeAgent::far->received.size() >= 5; }));
      EXPECT_EQ(static_cast<unsigned char>(FakeAgent::far->received[4]), 206u);
    } else {
      ASSERT_TRUE(h.WaitOutput("agent: refused"));
      EXPECT_EQ(FakeAgent::connects, 0);
    }
    h.Type("exit 0\n");
    ASSERT_TRUE(h.WaitDone());
    ssh_channel_agent_set_connect_proc(nullptr);
    FakeAgent::far.reset();
  }
}

}  // namespace
}  // namespace ssh1peer

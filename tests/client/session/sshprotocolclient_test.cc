// The connection object without a real SSH server: the method table, the
// SOCKS parameters, and the protocol-1 policy against a loopback server
// that announces only protocol 1.
#include "client/session/sshprotocolclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/session/sshconnectprep.h"
#include "client/settings/config.h"
#include "client/settings/settingscatalogue.h"
#include "client/ssh1/ssh1protocol.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcrypto.h"
#include "client/session/sshseams.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/client/session/channel_types_scope.h"
#include "tests/client/session/userdir_test_support.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace {

std::vector<std::string> Names(AuthMethodEntry* table) {
  std::vector<std::string> names;
  for (int i = 0; i < SSH_CLIENT_METHOD_SLOTS && table[i].name != nullptr; i++)
    names.push_back(table[i].name);
  return names;
}

TEST(AuthMethodTable, KnownNamesInTheSettingsOrderEachOnceAtMostSix) {
  const std::string pam = SSH_AUTH_METHOD_PAM, securid = SSH_AUTH_METHOD_SECURID;
  struct Case {
    const char* methods;
    std::vector<std::string> expected;
  } cases[] = {
      {"password,publickey", {"password", "publickey"}},
      {"foo,publickey", {"publickey"}},
      {"", {}},
      {"password,", {"password"}},
      {"Password,publickey ", {}},  // case-sensitive, no trimming
      {"publickey,keyboard-interactive,password,gssapi-with-mic",
       {"publickey", "keyboard-interactive", "password", "gssapi-with-mic"}},
      // Eight names with repeats: each once, and never past the table.
      {"password,password,publickey,publickey,keyboard-interactive,gssapi-with-mic,"
       "pam-1@kelvarin.com,securid-1@kelvarin.com",
       {"password", "publickey", "keyboard-interactive", "gssapi-with-mic", pam, securid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.methods);
    AuthMethodEntry* table = CSshProtocolClient::BuildAuthMethodList(c.methods);
    EXPECT_EQ(Names(table), c.expected);
    // The last slot always ends the table.
    EXPECT_EQ(table[SSH_CLIENT_METHOD_SLOTS - 1].name, nullptr);
    EXPECT_EQ(table[SSH_CLIENT_METHOD_SLOTS - 1].method, nullptr);
    CSshProtocolClient::ReleaseAuthMethodList(table, nullptr);
  }
}

TEST(SocksParameters, UrlAndVersion) {
  struct Case {
    const char* server;
    const char* port;
    const char* url;
  } cases[] = {
      {"gw", "1081", "socks://gw:1081"},
      {"socks://proxy:9050", "1081", "socks://proxy:9050"},
      {"gw", nullptr, "socks://gw"},
      {"", "1080", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CSshProtocolClient::SocksUrl(c.server, c.port), c.url);
  }
  EXPECT_EQ(CSshProtocolClient::SocksVersion(5), 5u);
  EXPECT_EQ(CSshProtocolClient::SocksVersion(4), 4u);
  EXPECT_EQ(CSshProtocolClient::SocksVersion(0), 4u);
}

// A loopback server that sends one identification line (and whatever
// follows it in the same write) and then reads what the client sends until
// the client goes, the client's first line has come, or it gives up on the
// client when told (GiveUp).
class VersionOnlyServer {
 public:
  explicit VersionOnlyServer(const std::string& line) {
    fd_ = kvtest::ListenOnLoopback(&port_, 1);
    thread_ = std::thread([this, line] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        conn_ = c;
      }
      (void)!write(c, line.data(), line.size());
      char buffer[4096];
      timeval tv = {3, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ssize_t n;
      while (!stop_ && (n = read(c, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<size_t>(n));
        if (received_.find('\n') != std::string::npos) break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        close(c);
        conn_ = -1;
      }
      closed_ = true;
    });
  }
  ~VersionOnlyServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string port() const { return std::to_string(port_); }

  // Closes the client's connection from the server's side.
  void GiveUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
  }
  // The server has closed the client's connection.
  bool closed() const { return closed_; }
  // Everything the client sent.
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  int fd_;
  int port_ = 0;
  std::mutex mutex_;
  int conn_ = -1;  // the accepted connection while it is open
  std::string received_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

struct Recorder : public SshReportSink, public SshAuthPrompter, public HostKeyPrompts {
  std::vector<unsigned int> boxes;
  std::vector<std::string> texts;
  std::deque<int> answers;
  std::function<void()> while_open;  // runs inside each box
  int ShowBox(const SshReportBox& box) override {
    boxes.push_back(box.text_id);
    texts.push_back(box.text);
    if (while_open) while_open();
    if (answers.empty()) return kSshAnswerOk;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  void ShowBanner(const std::string&) override {}
  bool AskPassword(std::string*) override { return false; }
  bool AskPassphrase(const std::string&, const std::string&, std::string*) override {
    return false;
  }
  bool AskPam(const std::string&, bool, std::string*) override { return false; }
  bool AskPassword(const std::string&, std::string*) override { return false; }
  bool AskPasswordChange(const std::string&, std::string*, std::string*,
                         std::string*) override {
    return false;
  }
  void ShowPasswordMismatch() override {}
  bool AskKbdInteractive(const std::string&, const std::string&,
                         const std::vector<SshAuthKbdPrompt>&,
                         std::vector<std::string>*) override {
    return false;
  }
  int HostKeyMessage(int, const std::string&, const std::string&) override {
    return kHostKeyButtonCancel;
  }
  void HostKeyBox(int, const std::string&) override {}
};

struct Outcome {
  std::vector<unsigned int> boxes;
  std::vector<std::string> box_texts;
  bool before_ssh1 = false;
  bool destroyed = false;
  // The SSH2 transport handed its stream over to the SSH1 client.
  bool handed_over = false;
  // The configuration's Ssh1MaskPasswordLength when the SSH1 client took
  // over (-1: it did not).
  int mask_password_length = -1;
  // What the server received from the client.
  std::string received;
};

struct RunState {
  CSshProtocolClient* connection = nullptr;
  bool before_ssh1 = false;
  bool destroyed = false;
  bool handed_over = false;
  int mask_password_length = -1;
};

void OnBeforeSsh1(void* app) {
  RunState* s = static_cast<RunState*>(app);
  s->before_ssh1 = true;
  s->mask_password_length = s->connection->m_client->config->Ssh1MaskPasswordLength;
}

void OnDestroyed(void* app) {
  RunState* s = static_cast<RunState*>(app);
  s->destroyed = true;
  s->handed_over = s->connection->transportContext != nullptr &&
                   ssh_transport_handed_over(s->connection->transportContext);
  CSshProtocolClient::SetCurrentConnection(nullptr);
  delete s->connection;
  s->connection = nullptr;
}

// server_gives_up: each box stays open, the event loop running, until the
// server has closed the connection.
// size: a terminal size given to the connection before it connects (0 x 0:
// none).
Outcome ConnectToVersionServer(const std::string& line, int level, bool fips,
                               std::deque<int> answers, bool server_gives_up = false,
                               bool mask_disabled = false,
                               std::pair<int, int> size = {0, 0}) {
  VersionOnlyServer server(line);
  CConfig store;
  RegisterDefaultSettings(&store);
  store.SetInt(setting::kSsh1WarningLevel, level);
  store.SetBool(setting::kFIPSMode, fips);
  store.SetBool(setting::kSecurityMaskDisabled, mask_disabled);
  Recorder recorder;
  recorder.answers = answers;
  if (server_gives_up) {
    recorder.while_open = [&server] {
      server.GiveUp();
      EXPECT_TRUE(ssh2test::RunUntil([&server] { return server.closed(); }, 5000));
    };
  }
  RunState state;
  state.connection = new CSshProtocolClient(&store);
  SshConnectionUi ui{&recorder, &recorder, &recorder};
  state.connection->SetUserInterface(ui);
  EXPECT_TRUE(PrepareConnection(state.connection, store, &recorder));
  if (size.first > 0)
    state.connection->SetWindowSize(nullptr, static_cast<uint32_t>(size.first),
                                    static_cast<uint32_t>(size.second));
  state.connection->Connect(
      "127.0.0.1", "alice", "", server.port().c_str(), "", nullptr, "password,publickey", 10,
      [](int, void*) {}, [](int, int, const char*, void*) {}, [](int, void*) {}, OnDestroyed,
      nullptr, OnBeforeSsh1, &state);
  ssh2test::RunUntil([&] { return state.destroyed; }, 15000);
  if (state.connection != nullptr) {
    CSshProtocolClient::SetCurrentConnection(nullptr);
    delete state.connection;
  }
  ssh2test::Settle(50);
  Outcome out;
  out.boxes = recorder.boxes;
  out.box_texts = recorder.texts;
  out.before_ssh1 = state.before_ssh1;
  out.destroyed = state.destroyed;
  out.handed_over = state.handed_over;
  out.mask_password_length = state.mask_password_length;
  out.received = server.received();
  return out;
}

class Ssh1PolicyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UsePrivateHomeAndEventLoop();
    // The program's SSH1 client takes the servers the policy lets through;
    // the table registered before comes back at the suite's end.
    entries_before_ = ssh1_protocol_set_entries(nullptr);
    ssh1_client_register();
  }
  static void TearDownTestSuite() { ssh1_protocol_set_entries(entries_before_); }
  void TearDown() override { ssh_pytra_set_fips_mode(0); }

  inline static const Ssh1ProtocolEntries* entries_before_ = nullptr;
  // The channel types each connection installs go with the case.
  sessiontest::ChannelTypesScope channel_types_;
};

TEST_F(Ssh1PolicyTest, AProtocol1ServerIsHandedToTheSsh1ClientByPolicy) {
  const std::string v15 = "SSH-1.5-FakeServer_1.0\r\n";
  // The SSH1 client answers with its own version line; this server then
  // closes, which the client reports as its exit-status box.
  const std::string reply = "SSH-1.5-1.5.4 KELVARIN\n";
  struct Case {
    const char* name;
    std::string line;
    int level;
    bool fips;
    std::deque<int> answers;
    std::vector<unsigned int> boxes;  // in order
    bool handed_over;
    std::string received;  // what the server got
  } cases[] = {
      {"level 0 allows", v15, 0, false, {}, {33279}, true, reply},
      {"level 1, OK", v15, 1, false, {kSshAnswerOk}, {33320, 33279}, true, reply},
      {"level 1, Cancel: nothing follows", v15, 1, false, {kSshAnswerCancel}, {33320}, false, ""},
      {"level 2 refuses: nothing follows", v15, 2, false, {}, {33319}, false, ""},
      {"FIPS mode refuses whatever the level", v15, 0, true, {}, {3220}, false, ""},
      {"FIPS mode, level 1", v15, 1, true, {}, {3220}, false, ""},
      // The SSH1 client refuses this version inside its wrap: the
      // connection still ends in order, from the event loop.
      {"a version the SSH1 client refuses", "SSH-1.7-FakeServer_1.0\r\n", 0, false, {}, {33279},
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = ConnectToVersionServer(c.line, c.level, c.fips, c.answers);
    EXPECT_TRUE(out.destroyed);
    EXPECT_EQ(out.boxes, c.boxes);
    EXPECT_EQ(out.before_ssh1, c.handed_over);
    EXPECT_EQ(out.handed_over, c.handed_over);
    // Refused: the SSH2 transport goes on silently (the server closes
    // after its line).
    if (c.handed_over) {
      EXPECT_EQ(out.received, c.received);
    }
  }
  Outcome refused = ConnectToVersionServer("SSH-1.7-FakeServer_1.0\r\n", 0, false, {});
  ASSERT_EQ(refused.box_texts.size(), 1u);
  EXPECT_NE(refused.box_texts[0].find("Protocol version 1.7 is not supported."),
            std::string::npos)
      << refused.box_texts[0];
}

TEST_F(Ssh1PolicyTest, TheSsh1ClientMasksThePasswordLengthUnlessTheSettingDisablesIt) {
  struct Case {
    bool mask_disabled;
    int mask_password_length;  // 1: sent without length masking
  } cases[] = {{false, 0}, {true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask_disabled);
    Outcome out = ConnectToVersionServer("SSH-1.5-FakeServer_1.0\r\n", 0, false, {}, false,
                                         c.mask_disabled);
    ASSERT_TRUE(out.handed_over);
    EXPECT_EQ(out.mask_password_length, c.mask_password_length);
  }
}

TEST_F(Ssh1PolicyTest, Version199IsProtocol2) {
  Outcome out = ConnectToVersionServer("SSH-1.99-FakeServer_1.0\r\n", 2, false, {});
  EXPECT_FALSE(out.handed_over);
  EXPECT_FALSE(out.before_ssh1);
  EXPECT_EQ(out.received.compare(0, 8, "SSH-2.0-"), 0) << out.received;
  for (unsigned int box : out.boxes) {
    EXPECT_NE(box, 33319u);
    EXPECT_NE(box, 33320u);
    EXPECT_NE(box, 3220u);
  }
}

TEST_F(Ssh1PolicyTest, TheServerClosingWhileTheSsh1QuestionIsOpenEndsCleanly) {
  // The server gives up while the question is open (the event loop
  // running): after OK the connection still ends in order (the sanitizer
  // build checks the memory).
  Outcome out = ConnectToVersionServer("SSH-1.5-FakeServer_1.0\r\n", 1, false, {kSshAnswerOk},
                                       true);
  EXPECT_TRUE(out.destroyed);
  ASSERT_FALSE(out.boxes.empty());
  EXPECT_EQ(out.boxes[0], 33320u);
}

// The hand-over itself, with a stand-in SSH1 client that only looks at what
// it was given.
struct HandOverProbe {
  CSshProtocolClient* connection = nullptr;
  std::string version;
  size_t wanted = 0;        // bytes to read before ending
  std::string first_bytes;  // what the stream held after the server's line
  SshStream stream = nullptr;
  Ssh1ProtocolDoneCB done = nullptr;
  void* context = nullptr;
  SshOperationHandle handle = nullptr;
  // Ending inside the wrap (as the client does for a version it refuses).
  bool end_inside = false;
  // The user disconnects once the bytes are in, instead of the client
  // ending.
  bool user_disconnects = false;
  bool aborted = false;
  bool inside = false;
  bool common_alive_after_done = false;
  int closed_calls = 0;
  bool closed_inside = false;
  // Terminal sizes the client was given, in order.
  std::vector<std::pair<int, int>> sizes;
  // The connection's transport names while the client ran, and whether it
  // had statistics before and after the client ended.
  std::string names;
  bool statistics_while_running = false;
  bool statistics_after_end = true;
};
HandOverProbe g_probe;

void ProbeSize(SshOperationHandle handle, int columns, int rows, int, int) {
  EXPECT_EQ(handle, g_probe.handle);
  g_probe.sizes.emplace_back(columns, rows);
}

void ProbeInfo(SshOperationHandle handle, SshTransportStatisticsStruct* block) {
  EXPECT_EQ(handle, g_probe.handle);
  block->cipher_c_to_s = block->cipher_s_to_c = "3des-icbc";
  block->mac_c_to_s = block->mac_s_to_c = "crc32";
  block->compression_c_to_s = block->compression_s_to_c = "zlib";
}

void ProbeAbort(void*) {
  g_probe.aborted = true;
  if (g_probe.stream) ssh_stream_destroy(g_probe.stream);
  g_probe.stream = nullptr;
}

void UserDisconnects(void*) { g_probe.connection->Disconnect(); }

void ProbeRead(SshStreamNotification, void*) {
  unsigned char buffer[64];
  int n;
  while (g_probe.stream && (n = ssh_stream_read(g_probe.stream, buffer, sizeof buffer)) > 0)
    g_probe.first_bytes.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  if (g_probe.first_bytes.size() < g_probe.wanted) return;
  CSshProtocolClient* connection = g_probe.connection;
  char *cipher = nullptr, *mac = nullptr, *compression = nullptr;
  connection->GetTransportInfo(&cipher, &mac, &compression);
  g_probe.names = std::string(cipher ? cipher : "-") + " " + (mac ? mac : "-") + " " +
                  (compression ? compression : "-");
  ssh_xfree(cipher), ssh_xfree(mac), ssh_xfree(compression);
  SshTransportStatisticsStruct statistics;
  g_probe.statistics_while_running = connection->GetTransportStatistics(&statistics);
  // A size while the client runs goes straight to it.
  connection->SetWindowSize(nullptr, 132, 50);
  if (g_probe.user_disconnects) {
    ssh_stream_set_callback(g_probe.stream, nullptr, nullptr);
    ssh_register_timeout(0, 0, UserDisconnects, nullptr);
    return;
  }
  ssh_operation_unregister(g_probe.handle);
  ProbeAbort(nullptr);
  g_probe.done(-1, g_probe.context);
  g_probe.statistics_after_end = connection->GetTransportStatistics(&statistics);
}

void ProbeClosed(int, void*) {
  g_probe.closed_calls++;
  g_probe.closed_inside = g_probe.inside;
}

SshOperationHandle ProbeWrap(SshStream stream, const char* version, SshClient*,
                             Ssh1ProtocolDoneCB done, UserKeyFileEntry* key_files, SshKeyCheckCB,
                             Ssh1AskPasswordCB, Ssh1AskPassphraseCB, void* context) {
  ssh_user_key_file_list_free(key_files);
  g_probe.connection = static_cast<CSshProtocolClient*>(context);
  g_probe.version = version;
  g_probe.connection->SetSsh1TerminalStream(nullptr, ProbeClosed, nullptr);
  if (g_probe.end_inside) {
    ssh_stream_destroy(stream);
    g_probe.inside = true;
    ssh_warning("The probe refused the server.");
    done(-1, context);
    ssh_warning("A later warning.");
    g_probe.inside = false;
    g_probe.common_alive_after_done = g_probe.connection->m_client->common != nullptr;
    return nullptr;
  }
  g_probe.stream = stream;
  g_probe.done = done;
  g_probe.context = context;
  g_probe.handle = ssh_operation_register(ProbeAbort, nullptr);
  // Input already there is reported from the event loop.
  ssh_stream_set_callback(stream, ProbeRead, nullptr);
  return g_probe.handle;
}

class Ssh1HandOverTest : public Ssh1PolicyTest {
 protected:
  void SetUp() override {
    g_probe = HandOverProbe();
    before_ = ssh1_protocol_set_entries(&kProbe);
  }
  void TearDown() override {
    ssh1_protocol_set_entries(before_);
    Ssh1PolicyTest::TearDown();
  }
  static constexpr Ssh1ProtocolEntries kProbe = {ProbeWrap, ProbeInfo, ProbeSize};
  const Ssh1ProtocolEntries* before_ = nullptr;
};

TEST_F(Ssh1HandOverTest, TheStreamStartsRightAfterTheServersLineAndNothingWasSentBefore) {
  // The server's first packet comes in the same write as its line: the
  // transport reads the line byte by byte and leaves the rest.
  const std::string packet("\x00\x00\x00\x0c\x00\x00\x00\x02"
                           "abcdefghijkl",
                           20);
  g_probe.wanted = packet.size();
  Outcome out = ConnectToVersionServer("SSH-1.5-FakeServer_1.0\r\n" + packet, 0, false, {},
                                       false, false, {100, 40});
  EXPECT_TRUE(out.destroyed);
  EXPECT_TRUE(out.handed_over);
  EXPECT_EQ(g_probe.version, "SSH-1.5-FakeServer_1.0");
  EXPECT_EQ(g_probe.first_bytes, packet);
  // Our SSH2 version line never went out.
  EXPECT_EQ(out.received, "");
  EXPECT_EQ(g_probe.closed_calls, 1);
  // The size given before the client existed reached it right after its
  // wrap, the one given while it ran at once.
  std::vector<std::pair<int, int>> sizes = {{100, 40}, {132, 50}};
  EXPECT_EQ(g_probe.sizes, sizes);
  // The status pane's names came from the client's statistics while it ran.
  EXPECT_EQ(g_probe.names, "3des-icbc crc32 zlib");
  EXPECT_TRUE(g_probe.statistics_while_running);
  EXPECT_FALSE(g_probe.statistics_after_end);
}

TEST_F(Ssh1HandOverTest, ADisconnectAbortsTheClientAndEndsTheTerminalsSession) {
  g_probe.wanted = 1;
  g_probe.user_disconnects = true;
  Outcome out = ConnectToVersionServer("SSH-1.5-FakeServer_1.0\r\nx", 0, false, {});
  EXPECT_TRUE(out.destroyed);
  EXPECT_TRUE(g_probe.aborted);
  // The terminal heard the end, so that its window can connect again.
  EXPECT_EQ(g_probe.closed_calls, 1);
  // Ended by the user: no exit-status box.
  for (unsigned int box : out.boxes) EXPECT_NE(box, 33279u);
}

TEST_F(Ssh1HandOverTest, AClientEndingInsideItsWrapIsTornDownFromTheEventLoop) {
  g_probe.end_inside = true;
  Outcome out = ConnectToVersionServer("SSH-1.5-FakeServer_1.0\r\n", 0, false, {});
  EXPECT_TRUE(out.destroyed);
  EXPECT_TRUE(out.handed_over);
  // Nothing was torn down while the transport's version check still ran.
  EXPECT_TRUE(g_probe.common_alive_after_done);
  EXPECT_EQ(g_probe.closed_calls, 1);
  EXPECT_FALSE(g_probe.closed_inside);
  // The box shows the warning that ended the session, once.
  ASSERT_EQ(out.boxes, std::vector<unsigned int>{33279});
  EXPECT_NE(out.box_texts[0].find("The probe refused the server."), std::string::npos)
      << out.box_texts[0];
}

}  // namespace

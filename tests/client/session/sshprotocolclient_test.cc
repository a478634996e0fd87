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
#include <vector>

#include "client/session/sshconnectprep.h"
#include "client/settings/config.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshcrypto.h"
#include "tests/client/session/ssh1_wrap_recorder.h"
#include "tests/client/session/userdir_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace {

using sessiontest::Ssh1LastWrapCall;
using sessiontest::Ssh1WrapCall;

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

// A loopback server that sends one identification line and then waits
// for the client to go, or gives up on it when told (GiveUp).
class VersionOnlyServer {
 public:
  explicit VersionOnlyServer(const std::string& line) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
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
      while (!stop_ && read(c, buffer, sizeof buffer) > 0) {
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

 private:
  int fd_;
  int port_ = 0;
  std::mutex mutex_;
  int conn_ = -1;  // the accepted connection while it is open
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

struct Recorder : public SshReportSink, public SshAuthPrompter, public HostKeyPrompts {
  std::vector<unsigned int> boxes;
  std::deque<int> answers;
  std::function<void()> while_open;  // runs inside each box
  int ShowBox(const SshReportBox& box) override {
    boxes.push_back(box.text_id);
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
  bool before_ssh1 = false;
  bool destroyed = false;
  int wrap_calls = 0;
  Ssh1WrapCall wrap;
};

struct RunState {
  CSshProtocolClient* connection = nullptr;
  bool before_ssh1 = false;
  bool destroyed = false;
};

void OnDestroyed(void* app) {
  RunState* s = static_cast<RunState*>(app);
  s->destroyed = true;
  CSshProtocolClient::SetCurrentConnection(nullptr);
  delete s->connection;
  s->connection = nullptr;
}

// server_gives_up: each box stays open, the event loop running, until the
// server has closed the connection.
Outcome ConnectToVersionServer(const std::string& line, int level, bool fips,
                               std::deque<int> answers, bool server_gives_up = false,
                               bool mask_disabled = false) {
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
  sessiontest::RecordSsh1WrapCalls();
  int calls_before = Ssh1LastWrapCall().calls;
  state.connection->Connect(
      "127.0.0.1", "alice", "", server.port().c_str(), "", nullptr, "password,publickey", 10,
      [](int, void*) {}, [](int, int, const char*, void*) {}, [](int, void*) {}, OnDestroyed,
      nullptr, [](void* app) { static_cast<RunState*>(app)->before_ssh1 = true; }, &state);
  ssh2test::RunUntil([&] { return state.destroyed; }, 15000);
  if (state.connection != nullptr) {
    CSshProtocolClient::SetCurrentConnection(nullptr);
    delete state.connection;
  }
  ssh2test::Settle(50);
  Outcome out;
  out.boxes = recorder.boxes;
  out.before_ssh1 = state.before_ssh1;
  out.destroyed = state.destroyed;
  out.wrap_calls = Ssh1LastWrapCall().calls - calls_before;
  out.wrap = Ssh1LastWrapCall();
  return out;
}

class Ssh1PolicyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UsePrivateHomeAndEventLoop(); }
  void TearDown() override { ssh_pytra_set_fips_mode(0); }
};

TEST_F(Ssh1PolicyTest, AProtocol1ServerIsHandedToTheSsh1ClientByPolicy) {
  const std::string v15 = "SSH-1.5-FakeServer_1.0\r\n";
  struct Case {
    const char* name;
    std::string line;
    int level;
    bool fips;
    std::deque<int> answers;
    std::vector<unsigned int> boxes;  // in order; the first ones only
    bool handed_over;
  } cases[] = {
      // The SSH1 client of this build ends at once with status -1, which
      // its exit-status box reports.
      {"level 0 allows", v15, 0, false, {}, {33279}, true},
      {"level 1, OK", v15, 1, false, {kSshAnswerOk}, {33320, 33279}, true},
      {"level 1, Cancel: nothing follows", v15, 1, false, {kSshAnswerCancel}, {33320}, false},
      {"level 2 refuses: nothing follows", v15, 2, false, {}, {33319}, false},
      {"FIPS mode refuses whatever the level", v15, 0, true, {}, {3220}, false},
      {"FIPS mode, level 1", v15, 1, true, {}, {3220}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = ConnectToVersionServer(c.line, c.level, c.fips, c.answers);
    EXPECT_TRUE(out.destroyed);
    EXPECT_EQ(out.boxes, c.boxes);
    EXPECT_EQ(out.before_ssh1, c.handed_over);
    EXPECT_EQ(out.wrap_calls, c.handed_over ? 1 : 0);
    if (c.handed_over) {
      EXPECT_EQ(out.wrap.version, "SSH-1.5-FakeServer_1.0");
      EXPECT_TRUE(out.wrap.had_stream);
      EXPECT_TRUE(out.wrap.had_key_check);
      EXPECT_TRUE(out.wrap.had_ask_password);
      EXPECT_TRUE(out.wrap.had_ask_passphrase);
    }
  }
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
    ASSERT_EQ(out.wrap_calls, 1);
    EXPECT_EQ(out.wrap.mask_password_length, c.mask_password_length);
  }
}

TEST_F(Ssh1PolicyTest, Version199IsProtocol2) {
  Outcome out = ConnectToVersionServer("SSH-1.99-FakeServer_1.0\r\n", 2, false, {});
  EXPECT_EQ(out.wrap_calls, 0);
  EXPECT_FALSE(out.before_ssh1);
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

}  // namespace

// The connection object in process against real peers on loopback: the
// cipher and MAC settings decide what the client offers (read back from
// the transport statistics), against OpenSSH's sshd and against our own
// server role, which also offers the ciphers sshd no longer has; and a
// server that lets the user in on the first request needs no prompt.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "client/session/sshconnectprep.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshtcp.h"
#include "tests/client/session/userdir_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/sshtransport_test_support.h"

namespace {

// What the user saw, in order ("box <id> <text>", "prompt password", ...),
// answering every prompt from a queue and accepting unknown host keys
// without storing them.
struct SeenByUser : public SshReportSink, public SshAuthPrompter, public HostKeyPrompts {
  std::vector<std::string> events;
  std::deque<std::string> passwords;

  int ShowBox(const SshReportBox& box) override {
    events.push_back("box " + std::to_string(box.text_id) + " " + box.text);
    return kSshAnswerOk;
  }
  void ShowBanner(const std::string& text) override { events.push_back("banner " + text); }
  bool AskPassword(std::string*) override { return Prompt("ssh1 password"); }
  bool AskPassphrase(const std::string&, const std::string&, std::string*) override {
    return Prompt("passphrase");
  }
  bool AskPam(const std::string&, bool, std::string*) override { return Prompt("pam"); }
  bool AskPassword(const std::string&, std::string* password) override {
    if (!Prompt("password") || passwords.empty()) return false;
    *password = passwords.front();
    passwords.pop_front();
    return true;
  }
  bool AskPasswordChange(const std::string&, std::string*, std::string*, std::string*) override {
    return Prompt("change");
  }
  void ShowPasswordMismatch() override { events.push_back("mismatch"); }
  bool AskKbdInteractive(const std::string&, const std::string&,
                         const std::vector<SshAuthKbdPrompt>&,
                         std::vector<std::string>*) override {
    return Prompt("kbd");
  }
  int HostKeyMessage(int, const std::string&, const std::string&) override {
    return kHostKeyButtonNo;
  }
  void HostKeyBox(int, const std::string&) override {}

  bool Prompt(const std::string& kind) {
    events.push_back("prompt " + kind);
    return false;
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& e : events) n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

// One connection from the settings to its end: logged in, the negotiated
// names are read and the user disconnects.
struct Session {
  CConfig store;
  SeenByUser user;
  CSshProtocolClient* connection = nullptr;
  bool authenticated = false;
  bool destroyed = false;
  std::string cipher, mac;

  Session() { RegisterDefaultSettings(&store); }
  ~Session() {
    ssh_cancel_timeouts(DisconnectNow, this);
    if (connection == nullptr) return;
    CSshProtocolClient::SetCurrentConnection(nullptr);
    delete connection;
    ssh2test::Settle(50);
  }

  // false when the settings refused to connect at all.
  bool Run(const std::string& port, const std::string& methods, const std::string& password) {
    connection = new CSshProtocolClient(&store);
    connection->SetUserInterface(SshConnectionUi{&user, &user, &user});
    if (!PrepareConnection(connection, store, &user)) return false;
    connection->Connect("127.0.0.1", kvtest::TestUser().c_str(), password.c_str(), port.c_str(),
                        "", nullptr, methods.c_str(), 10, [](int, void*) {},
                        [](int, int, const char*, void*) {}, OnAuthenticated, OnDestroyed,
                        nullptr, nullptr, this);
    ssh2test::RunUntil([this] { return destroyed; }, 30000);
    return true;
  }

 private:
  static void OnAuthenticated(int result, void* context) {
    Session* s = static_cast<Session*>(context);
    if (result == 0) return;
    s->authenticated = true;
    char *cipher = nullptr, *mac = nullptr;
    s->connection->GetTransportInfo(&cipher, &mac, nullptr);
    s->cipher = cipher ? cipher : "";
    s->mac = mac ? mac : "";
    ssh_xfree(cipher);
    ssh_xfree(mac);
    // As the Disconnect command does, after the library's call returned.
    ssh_register_timeout(0, 0, DisconnectNow, s);
  }
  static void DisconnectNow(void* context) {
    Session* s = static_cast<Session*>(context);
    if (s->connection == nullptr) return;
    s->connection->SetReportErrors(0);
    s->connection->Disconnect();
  }
  static void OnDestroyed(void* context) {
    Session* s = static_cast<Session*>(context);
    s->destroyed = true;
    CSshProtocolClient::SetCurrentConnection(nullptr);
    delete s->connection;
    s->connection = nullptr;
  }
};

// Our transport's server role on a loopback port, offering every cipher
// and MAC the client knows, with a user-authentication layer that lets
// anyone in on their first request and notes the method it named.
class AnyoneInServer {
 public:
  AnyoneInServer() {
    const std::string ciphers =
        "aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,blowfish-cbc,cast128-cbc,arcfour";
    const std::string macs = "hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96";
    params_.HostKeys({&transtest::DssKey(), &transtest::RsaKey()})
        .Ciphers(ciphers, ciphers)
        .Macs(macs, macs);
    listener_ = ssh_tcp_make_listener("127.0.0.1", "0", nullptr, Accept, this);
  }
  ~AnyoneInServer() {
    if (wrapper_) ssh_packet_wrapper_destroy(wrapper_);
    if (listener_) ssh_tcp_destroy_listener(listener_);
    nettest::RunPending();
  }
  std::string port() const { return nettest::Port(listener_); }
  std::vector<std::string> methods;  // named by the requests, in order

 private:
  static void Accept(SshTcpError, SshStream stream, void* context) {
    AnyoneInServer* s = static_cast<AnyoneInServer*>(context);
    if (stream == nullptr) return;
    if (s->wrapper_) {
      ssh_stream_destroy(stream);
      return;
    }
    SshStream upper = ssh_transport_server_wrap(stream, "4.0.0 test server", "ssh-userauth",
                                                s->params_.get(), nullptr, nullptr, nullptr,
                                                nullptr, 1);
    s->wrapper_ = ssh_packet_wrap(upper, Received, nullptr, nullptr, s);
    ssh_packet_wrapper_can_receive(s->wrapper_, true);
  }
  static void Received(unsigned int type, const unsigned char* data, size_t len, void* context) {
    AnyoneInServer* s = static_cast<AnyoneInServer*>(context);
    if (type != SSH_CROSS_PACKET || len == 0 || data[0] != 50) return;
    const unsigned char* method;
    size_t method_len;
    if (ssh_decode_array(data + 1, len - 1, SSH_FORMAT_UINT32_STR_NOCOPY, nullptr, nullptr,
                         SSH_FORMAT_UINT32_STR_NOCOPY, nullptr, nullptr,
                         SSH_FORMAT_UINT32_STR_NOCOPY, &method, &method_len, SSH_FORMAT_END) == 0)
      return;
    s->methods.emplace_back(reinterpret_cast<const char*>(method), method_len);
    const unsigned char success = 52;
    ssh_packet_wrapper_send(s->wrapper_, SSH_CROSS_PACKET, &success, 1);
  }

  transtest::Params params_;
  SshTcpListener listener_ = nullptr;
  SshPacketWrapper wrapper_ = nullptr;
};

class ConnectionPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UsePrivateHomeAndEventLoop(); }
};

struct AlgorithmCase {
  const char* ciphers;
  const char* macs;  // nullptr: the setting's default
  const char* cipher;  // negotiated; nullptr: no login
  const char* mac;     // negotiated; nullptr: not checked
};

void ExpectNegotiated(Session& s, const AlgorithmCase& c) {
  if (c.cipher == nullptr) {
    EXPECT_FALSE(s.authenticated);
    ASSERT_EQ(s.user.Count("box "), 1u) << testing::PrintToString(s.user.events);
    EXPECT_NE(s.user.events[0].find("No matching cipher"), std::string::npos)
        << s.user.events[0];
    return;
  }
  ASSERT_TRUE(s.authenticated) << testing::PrintToString(s.user.events);
  EXPECT_EQ(s.cipher, c.cipher);
  if (c.mac != nullptr) {
    EXPECT_EQ(s.mac, c.mac);
  }
}

TEST_F(ConnectionPeerTest, TheCipherAndMacSettingsDecideWhatSshdNegotiates) {
  kvtest::TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  // The first name the setting lists that the server has wins; "aes"
  // (after aes192) does not move it.
  const AlgorithmCase cases[] = {
      {"3des", "hmac-md5", "3des-cbc", "hmac-md5"},
      {"aes256,3des", nullptr, "aes256-cbc", nullptr},
      {"arcfour", nullptr, nullptr, nullptr},
      {"aes192,aes", "hmac-sha1-96", "aes192-cbc", "hmac-sha1-96"},
  };
  for (const AlgorithmCase& c : cases) {
    SCOPED_TRACE(std::string(c.ciphers) + " / " + (c.macs ? c.macs : "default"));
    Session s;
    s.store.SetString(setting::kCiphers, c.ciphers);
    if (c.macs) s.store.SetString(setting::kHmacAlgorithms, c.macs);
    ASSERT_TRUE(s.Run(std::to_string(sshd.port()), "password", kvtest::TestPassword()));
    ExpectNegotiated(s, c);
  }
}

TEST_F(ConnectionPeerTest, TheCipherAndMacSettingsDecideWhatOurServerNegotiates) {
  // Our server offers the standard lists, aes128-cbc and hmac-sha1 first.
  const AlgorithmCase cases[] = {
      {"blowfish,aes", "hmac-sha1-96", "blowfish-cbc", "hmac-sha1-96"},
      {"cast,3des", "hmac-md5-96", "cast128-cbc", "hmac-md5-96"},
  };
  for (const AlgorithmCase& c : cases) {
    SCOPED_TRACE(c.ciphers);
    AnyoneInServer server;
    Session s;
    s.store.SetString(setting::kCiphers, c.ciphers);
    s.store.SetString(setting::kHmacAlgorithms, c.macs);
    ASSERT_TRUE(s.Run(server.port(), "password", ""));
    ExpectNegotiated(s, c);
  }
}

TEST_F(ConnectionPeerTest, AServerThatAcceptsTheFirstRequestNeedsNoPrompt) {
  AnyoneInServer server;
  Session s;
  // No preset password and no answer: a password prompt would cancel.
  ASSERT_TRUE(s.Run(server.port(), "password,keyboard-interactive", ""));
  EXPECT_TRUE(s.authenticated) << testing::PrintToString(s.user.events);
  EXPECT_EQ(s.user.Count("prompt "), 0u) << testing::PrintToString(s.user.events);
  EXPECT_EQ(server.methods, std::vector<std::string>{"none"});
}

}  // namespace

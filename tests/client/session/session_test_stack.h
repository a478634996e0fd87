// Client connection layers (SshCommon) logged in for the session tests:
// one to our server role over the fake transport with a password, one to
// the loopback sshd as the test account; and a recorder of channel-open
// answers.
#pragma once

#include <string>
#include <vector>

#include "client/session/sshcommon.h"
#include "client/session/sshconfig.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshconn.h"
#include "tests/client/session/channel_types_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_sshd_link.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace sessiontest {

// Records the answer an open handler gives through its completion.
struct OpenAnswer {
  int result = -1;
  static void Completion(int result, SshStream, bool, bool, size_t, size_t, const unsigned char*,
                         size_t, SshConnChannelRequestProc, SshConnChannelDestroyProc, void*,
                         void* context) {
    static_cast<OpenAnswer*>(context)->result = result;
  }
};

// The client side is a real SshCommon; the server side is the server role
// of the connection protocol with the tables the test gives it.  The
// channel types a stack installs go again when the stack does.
class CommonOverFake {
  ChannelTypesScope channel_types_;  // first: it outlives the layers

 public:
  CommonOverFake() : config_(ssh_config_allocate(1)) {}
  ~CommonOverFake() {
    Down();
    ssh_config_free(config_);
  }
  CommonOverFake(const CommonOverFake&) = delete;
  CommonOverFake& operator=(const CommonOverFake&) = delete;

  // Extra server channel types.
  std::vector<SshConnChannelTypeStruct> server_types;
  ssh2test::FakeTransport transport;
  ssh2test::TestClient client;
  ssh2test::ConnRecorder server_rec;
  SshCommon common = nullptr;
  SshConn server_conn = nullptr;
  bool authenticated = false;
  int destroyed = 0;
  std::vector<std::string> disconnects;

  SshConfig config() { return config_; }
  // Takes over another configuration record (before logging in).
  void UseConfig(SshConfig config) {
    ssh_config_free(config_);
    config_ = config;
  }

  // Ends both sides and lets their deferred work run; once only.
  void Down() {
    if (down_) return;
    down_ = true;
    if (common) {
      common->onDestroyed = nullptr;
      ssh_common_destroy(common);
      common = nullptr;
    }
    if (server_conn) ssh_conn_destroy(server_conn);
    server_conn = nullptr;
    ssh2test::Settle();
  }

 protected:
  // Logs in as alice with a password; the server serves server_types and
  // extra_types (in that order) and the global requests (terminated).
  bool LogIn(const SshConnGlobalRequestStruct* requests,
             const std::vector<SshConnChannelTypeStruct>& extra_types, bool keep_open) {
    client.passwords = {"pw"};
    SshStream client_auth = ssh_auth_client_wrap(
        transport.TakeClientStream(), "alice", "ssh-connection",
        ssh2test::MethodTable({{"password", ssh2test::PasswordMethod}}), &client, nullptr,
        nullptr, ssh2test::ReleaseTable, nullptr);
    std::vector<SshAuthServerMethodStruct> methods = {ssh2test::ServerPassword("pw")};
    SshAuthServerParamsStruct params = {};
    params.methods = methods.data();
    params.num_methods = methods.size();
    SshStream server_auth = ssh_auth_server_wrap(transport.TakeServerStream(), &params);
    std::vector<SshConnChannelTypeStruct> st = server_types;
    st.insert(st.end(), extra_types.begin(), extra_types.end());
    st.push_back({nullptr, nullptr, nullptr});
    server_conn = ssh_conn_wrap(server_auth, "ssh-connection", requests, st.data(),
                                ssh2test::ConnRecorder::OnDisconnect,
                                ssh2test::ConnRecorder::OnDebug,
                                ssh2test::ConnRecorder::OnSpecial, nullptr, &server_rec);
    common = ssh_common_wrap(nullptr, client_auth, 1, config_, "h", OnDisconnect, nullptr,
                             OnAuthenticated, OnDestroyed, nullptr, this);
    common->keepOpen = keep_open ? 1 : 0;
    transport.Start();
    return ssh2test::RunUntil([this] {
             return (authenticated && server_rec.authenticated) || !disconnects.empty();
           }) &&
           authenticated && server_rec.authenticated;
  }

 private:
  static void OnDisconnect(int, bool, const char* message, void* context) {
    static_cast<CommonOverFake*>(context)->disconnects.push_back(message ? message : "");
  }
  static void OnAuthenticated(const char*, int success, void* context) {
    if (success) static_cast<CommonOverFake*>(context)->authenticated = true;
  }
  static void OnDestroyed(void* context) {
    CommonOverFake* self = static_cast<CommonOverFake*>(context);
    self->destroyed++;
    self->common = nullptr;
  }

  SshConfig config_;
  bool down_ = false;
};

// Our transport, authentication and common layers logged in to sshd with
// the test account's password.
class SshdLogin {
 public:
  explicit SshdLogin(const kvtest::TestSshd& sshd, bool keep_open = true)
      : keep_open_(keep_open), tcp_(sshd) {
    config_ = ssh_config_allocate(1);
    config_->ForwardAgent = 0;
  }
  ~SshdLogin() {
    if (common) {
      common->onDestroyed = nullptr;
      ssh_common_destroy(common);
    }
    ssh2test::Settle(100);
    ssh_config_free(config_);
  }
  SshdLogin(const SshdLogin&) = delete;
  SshdLogin& operator=(const SshdLogin&) = delete;

  bool LogIn() {
    SshStream tcp = tcp_.Wait();
    if (!tcp) return false;
    client_.passwords = {kvtest::TestPassword()};
    SshStream auth = ssh_auth_client_wrap(
        ssh2test::SshdClientTransport(tcp), kvtest::TestUser().c_str(), "ssh-connection",
        ssh2test::MethodTable({{"password", ssh2test::PasswordMethod}}), &client_, nullptr,
        nullptr, ssh2test::ReleaseTable, nullptr);
    common = ssh_common_wrap(nullptr, auth, 1, config_, "127.0.0.1", OnDisconnect, nullptr,
                             OnAuthenticated, OnDestroyed, nullptr, this);
    common->keepOpen = keep_open_ ? 1 : 0;
    return ssh2test::RunUntil([&] { return authenticated_ || disconnected_; }, 20000) &&
           authenticated_;
  }

  SshConfig config() { return config_; }
  SshCommon common = nullptr;
  int destroyed = 0;

 private:
  static void OnDisconnect(int, bool, const char*, void* context) {
    static_cast<SshdLogin*>(context)->disconnected_ = true;
  }
  static void OnAuthenticated(const char*, int success, void* context) {
    if (success) static_cast<SshdLogin*>(context)->authenticated_ = true;
  }
  static void OnDestroyed(void* context) {
    SshdLogin* self = static_cast<SshdLogin*>(context);
    self->common = nullptr;
    self->destroyed++;
  }

  bool keep_open_;
  SshConfig config_;
  ssh2test::TestClient client_;
  ssh2test::SshdTcp tcp_;
  bool authenticated_ = false;
  bool disconnected_ = false;
};

}  // namespace sessiontest

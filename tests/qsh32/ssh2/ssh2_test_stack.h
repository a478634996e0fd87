// A client stack and a server stack (authentication and connection layers)
// joined by the fake transport, for the in-process tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "qsh32/ssh2/sshconn.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"

namespace ssh2test {

class Stack {
 public:
  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() {
    if (client_conn) ssh_conn_destroy(client_conn);
    if (server_conn) ssh_conn_destroy(server_conn);
    Settle();
  }

  // Tables of the connection layers (set before Build; no terminator).
  std::vector<SshConnChannelTypeStruct> client_types, server_types;
  std::vector<SshConnGlobalRequestStruct> client_requests, server_requests;
  std::string user = "alice";

  FakeTransport transport;
  TestClient client;
  ConnRecorder client_rec, server_rec;
  std::vector<std::string> banners;
  int released = 0;
  SshConn client_conn = nullptr;
  SshConn server_conn = nullptr;

  void Build(const std::vector<AuthMethodEntry>& methods,
             const std::vector<SshAuthServerMethodStruct>& server_methods,
             const char* required = nullptr, const char* banner = nullptr, bool start = true) {
    SshStream client_auth = ssh_auth_client_wrap(
        transport.TakeClientStream(), user.c_str(), "ssh-connection", MethodTable(methods),
        &client, OnBanner, this, ReleaseTable, &released);
    SshAuthServerParamsStruct params = {};
    params.methods = server_methods.data();
    params.num_methods = server_methods.size();
    params.required = required;
    params.banner = banner;
    SshStream server_auth = ssh_auth_server_wrap(transport.TakeServerStream(), &params);
    std::vector<SshConnChannelTypeStruct> ct = client_types, st = server_types;
    ct.push_back({nullptr, nullptr, nullptr});
    st.push_back({nullptr, nullptr, nullptr});
    std::vector<SshConnGlobalRequestStruct> cr = client_requests, sr = server_requests;
    cr.push_back({nullptr, nullptr, nullptr});
    sr.push_back({nullptr, nullptr, nullptr});
    client_conn = ssh_conn_wrap(client_auth, "ssh-connection", cr.data(), ct.data(),
                                ConnRecorder::OnDisconnect, ConnRecorder::OnDebug,
                                ConnRecorder::OnSpecial, nullptr, &client_rec);
    server_conn = ssh_conn_wrap(server_auth, "ssh-connection", sr.data(), st.data(),
                                ConnRecorder::OnDisconnect, ConnRecorder::OnDebug,
                                ConnRecorder::OnSpecial, nullptr, &server_rec);
    if (start) transport.Start();
  }

  bool RunUntilAuthenticated(int limit_ms = 5000) {
    return RunUntil(
        [this] {
          return (client_rec.authenticated && server_rec.authenticated) ||
                 !client_rec.disconnects.empty();
        },
        limit_ms) &&
           client_rec.authenticated && server_rec.authenticated;
  }

  bool RunUntilClientDisconnect(int limit_ms = 5000) {
    return RunUntil([this] { return !client_rec.disconnects.empty(); }, limit_ms);
  }

 private:
  static void OnBanner(const char* text, void* context) {
    static_cast<Stack*>(context)->banners.push_back(text);
  }
};

// Two bare connection layers (no channel types, no global requests) on
// the authentication layers that the fake transport joins, for the tests
// of client methods that bring their own method context.  Owners call
// Close before what the client methods use goes away.
class BareConnPair {
 public:
  BareConnPair() = default;
  BareConnPair(const BareConnPair&) = delete;
  BareConnPair& operator=(const BareConnPair&) = delete;
  ~BareConnPair() {
    if (client_conn || server_conn) Close();
  }

  FakeTransport transport;
  ConnRecorder client_rec, server_rec;
  SshConn client_conn = nullptr, server_conn = nullptr;

  // Builds both stacks as alice and starts the transport.
  void Join(const std::vector<AuthMethodEntry>& methods, void* client_context,
            const std::vector<SshAuthServerMethodStruct>& server_methods,
            const char* required = nullptr) {
    SshStream client_auth =
        ssh_auth_client_wrap(transport.TakeClientStream(), "alice", "ssh-connection",
                             MethodTable(methods), client_context, nullptr, nullptr,
                             ReleaseTable, nullptr);
    SshAuthServerParamsStruct params = {};
    params.methods = server_methods.data();
    params.num_methods = server_methods.size();
    params.required = required;
    SshStream server_auth = ssh_auth_server_wrap(transport.TakeServerStream(), &params);
    SshConnChannelTypeStruct types[] = {{nullptr, nullptr, nullptr}};
    SshConnGlobalRequestStruct requests[] = {{nullptr, nullptr, nullptr}};
    client_conn = ssh_conn_wrap(client_auth, "ssh-connection", requests, types,
                                ConnRecorder::OnDisconnect, ConnRecorder::OnDebug,
                                ConnRecorder::OnSpecial, nullptr, &client_rec);
    server_conn = ssh_conn_wrap(server_auth, "ssh-connection", requests, types,
                                ConnRecorder::OnDisconnect, ConnRecorder::OnDebug,
                                ConnRecorder::OnSpecial, nullptr, &server_rec);
    transport.Start();
  }

  // Ends both sides as a disconnect does (may run inside a prompt).
  void Close(bool settle = true) {
    if (client_conn) ssh_conn_destroy(std::exchange(client_conn, nullptr));
    if (server_conn) ssh_conn_destroy(std::exchange(server_conn, nullptr));
    if (settle) Settle();
  }

  // Runs until both sides are logged in or the client was disconnected.
  bool RunUntilLoginSettled(int limit_ms) {
    return RunUntil(
        [this] {
          return (client_rec.authenticated && server_rec.authenticated) ||
                 !client_rec.disconnects.empty();
        },
        limit_ms);
  }
  // The client's disconnect reason, or -1 when none came within limit_ms.
  int DisconnectReason(int limit_ms) {
    RunUntil([this] { return !client_rec.disconnects.empty(); }, limit_ms);
    return client_rec.disconnects.empty() ? -1 : client_rec.disconnects[0].reason;
  }
};

// Server method entries from the scripts.
inline SshAuthServerMethodStruct ServerPassword(const char* password, const char* change = nullptr,
                                                const char* new_password = nullptr,
                                                SshAuthScriptStats* stats = nullptr) {
  SshAuthScriptPasswordStruct s = {"alice", password, change, new_password, stats};
  SshAuthServerMethodStruct e;
  ssh_auth_script_password(&s, &e);
  return e;
}

}  // namespace ssh2test

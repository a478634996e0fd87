// Our SSH2 server role on a loopback port: the transport with an RSA host
// key, password and publickey logins for one user, and the "session"
// channel of ServerCommands.  One connection at a time; conn is the last.
#pragma once

#include <string>

#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/net/net_test_support.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"

namespace ssh2test {

class TcpServer {
 public:
  TcpServer() {
    host_key_ = {"ssh-rsa", cryptotest::SharedRsaKey(), nullptr, 0};
    host_blob_ = BlobOf(cryptotest::SharedRsaKey());
    host_key_.blob = reinterpret_cast<const unsigned char*>(host_blob_.data());
    host_key_.blob_len = host_blob_.size();
    listener_ = ssh_tcp_make_listener("127.0.0.1", "0", nullptr, Accept, this);
  }
  ~TcpServer() {
    if (listener_) ssh_tcp_destroy_listener(listener_);
    if (conn) ssh_conn_destroy(conn);
    Settle(100);
  }
  std::string port() const { return nettest::Port(listener_); }

  std::string password = "server-pw-9";
  std::string banner = "Test server: authorised use only.";  // "": none
  std::string authorized_blob;
  ServerCommands commands;
  ConnRecorder rec;
  SshAuthScriptStats password_stats = {}, publickey_stats = {};
  SshConn conn = nullptr;

 private:
  static void Accept(SshTcpError, SshStream stream, void* context) {
    TcpServer* s = static_cast<TcpServer*>(context);
    SshTransportParams params = ssh_transport_create_params();
    params->host_keys = &s->host_key_;
    params->num_host_keys = 1;
    for (char** list : {&params->compressions_c_to_s, &params->compressions_s_to_c}) {
      ssh_xfree(*list);
      *list = ssh_xstrdup("none,zlib");
    }
    SshStream transport = ssh_transport_server_wrap(stream, "4.0.0 test server", "ssh-userauth",
                                                    params, nullptr, nullptr, nullptr, nullptr, 0);
    ssh_transport_destroy_params(params);
    SshAuthServerMethodStruct entries[2];
    SshAuthScriptPasswordStruct pw = {"tester", s->password.c_str(), nullptr, nullptr,
                                      &s->password_stats};
    ssh_auth_script_password(&pw, &entries[0]);
    const unsigned char* keys[] = {reinterpret_cast<const unsigned char*>(s->authorized_blob.data())};
    size_t key_len = s->authorized_blob.size();
    SshAuthScriptPublicKeyStruct pk = {};
    pk.user = "tester";
    pk.keys = keys;
    pk.key_lens = &key_len;
    pk.num_keys = 1;
    pk.stats = &s->publickey_stats;
    ssh_auth_script_publickey(&pk, &entries[1]);
    SshAuthServerParamsStruct auth_params = {};
    auth_params.methods = entries;
    auth_params.num_methods = 2;
    auth_params.banner = s->banner.empty() ? nullptr : s->banner.c_str();
    SshStream auth = ssh_auth_server_wrap(transport, &auth_params);
    SshConnChannelTypeStruct types[] = {s->commands.Type(), {nullptr, nullptr, nullptr}};
    SshConnGlobalRequestStruct no_requests = {nullptr, nullptr, nullptr};
    s->conn = ssh_conn_wrap(auth, "ssh-connection", &no_requests, types,
                            ConnRecorder::OnDisconnect, ConnRecorder::OnDebug,
                            ConnRecorder::OnSpecial, nullptr, &s->rec);
  }

  SshTransportHostKeyStruct host_key_;
  std::string host_blob_;
  SshTcpListener listener_ = nullptr;
};

}  // namespace ssh2test

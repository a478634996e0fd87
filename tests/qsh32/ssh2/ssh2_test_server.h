// Our SSH2 server role on a loopback port: the transport with an RSA host
// key, the authentication layer with a method list, and the "session"
// channel of ServerCommands.  By default the methods are password and
// publickey for the user "tester"; `methods` replaces them, and the host
// key, the port and the banner can be set (kv_ssh2_server takes them from
// its options).  Connections are served one after another; conn is the
// last, the earlier ones live until the server goes.
#pragma once

#include <string.h>

#include <functional>
#include <string>
#include <vector>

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
  // port "0": a free one.  listening() tells whether the port could be had.
  explicit TcpServer(const std::string& port = "0") {
    SetHostKey(cryptotest::SharedRsaKey());
    listener_ = ssh_tcp_make_listener("127.0.0.1", port.c_str(), nullptr, Accept, this);
  }
  ~TcpServer() {
    if (listener_) ssh_tcp_destroy_listener(listener_);
    for (SshTcpListener l : more_listeners_) ssh_tcp_destroy_listener(l);
    for (SshConn c : earlier_) ssh_conn_destroy(c);
    if (conn) ssh_conn_destroy(conn);
    Settle(100);
  }
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  bool listening() const { return listener_ != nullptr; }
  std::string port() const { return nettest::Port(listener_); }

  // An RSA or DSA key (not owned; it must outlive the server) for the
  // connections that come after the call.
  void SetHostKey(SshPrivateKey key) {
    host_blob_ = BlobOf(key);
    const char* family = nullptr;
    ssh_private_key_get_info(key, SSH_PKF_KEY_TYPE, &family, SSH_PKF_END);
    host_key_ = {family && strcmp(family, "dl-modp") == 0 ? "ssh-dss" : "ssh-rsa", key,
                 reinterpret_cast<const unsigned char*>(host_blob_.data()), host_blob_.size()};
  }

  // An X.509 host key: key signs, and the DER certificate goes out as the
  // host key blob under "x509v3-sign-rsa" or "x509v3-sign-dss".
  void SetHostCertificate(SshPrivateKey key, const std::string& certificate_der) {
    SetHostKey(key);
    host_blob_ = certificate_der;
    host_key_.algorithm =
        strcmp(host_key_.algorithm, "ssh-dss") == 0 ? "x509v3-sign-dss" : "x509v3-sign-rsa";
    host_key_.blob = reinterpret_cast<const unsigned char*>(host_blob_.data());
    host_key_.blob_len = host_blob_.size();
  }

  // Listens on another local address ("::1") at the same port as well;
  // false when that port cannot be had there.
  bool ListenAlso(const char* address) {
    SshTcpListener l = ssh_tcp_make_listener(address, port().c_str(), nullptr, Accept, this);
    if (!l) return false;
    more_listeners_.push_back(l);
    return true;
  }

  // The method entries of a new connection's layer, in the order offered
  // (the layer owns their contexts, so each connection needs its own).
  // Unset: password and publickey below.
  std::function<std::vector<SshAuthServerMethodStruct>()> methods;

  std::string password = "server-pw-9";
  std::string banner = "Test server: authorised use only.";  // "": none
  std::string authorized_blob;
  ServerCommands commands;
  ConnRecorder rec;
  SshAuthScriptStats password_stats = {}, publickey_stats = {};
  SshConn conn = nullptr;

 private:
  std::vector<SshAuthServerMethodStruct> DefaultMethods() {
    std::vector<SshAuthServerMethodStruct> entries(2);
    SshAuthScriptPasswordStruct pw = {"tester", password.c_str(), nullptr, nullptr,
                                      &password_stats};
    ssh_auth_script_password(&pw, &entries[0]);
    const unsigned char* keys[] = {reinterpret_cast<const unsigned char*>(authorized_blob.data())};
    size_t key_len = authorized_blob.size();
    SshAuthScriptPublicKeyStruct pk = {};
    pk.user = "tester";
    pk.keys = keys;
    pk.key_lens = &key_len;
    pk.num_keys = 1;
    pk.stats = &publickey_stats;
    ssh_auth_script_publickey(&pk, &entries[1]);
    return entries;
  }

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
    std::vector<SshAuthServerMethodStruct> entries =
        s->methods ? s->methods() : s->DefaultMethods();
    SshAuthServerParamsStruct auth_params = {};
    auth_params.methods = entries.data();
    auth_params.num_methods = entries.size();
    auth_params.banner = s->banner.empty() ? nullptr : s->banner.c_str();
    SshStream auth = ssh_auth_server_wrap(transport, &auth_params);
    SshConnChannelTypeStruct types[] = {s->commands.Type(), {nullptr, nullptr, nullptr}};
    SshConnGlobalRequestStruct no_requests = {nullptr, nullptr, nullptr};
    if (s->conn) s->earlier_.push_back(s->conn);
    s->conn = ssh_conn_wrap(auth, "ssh-connection", &no_requests, types,
                            ConnRecorder::OnDisconnect, ConnRecorder::OnDebug,
                            ConnRecorder::OnSpecial, nullptr, &s->rec);
  }

  SshTransportHostKeyStruct host_key_;
  std::string host_blob_;
  SshTcpListener listener_ = nullptr;
  std::vector<SshTcpListener> more_listeners_;
  std::vector<SshConn> earlier_;
};

}  // namespace ssh2test

// A client connection layer (SshCommon) with the forwarding channel types,
// logged in to our server role over the fake transport, and loopback TCP
// helpers for the forwarding tests: the server records global requests
// and "direct-tcpip" opens and serves those with a scripted reply.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/session/sshchx11.h"
#include "client/session/sshcommon.h"
#include "client/session/sshconfig.h"
#include "client/session/sshforward.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshconnserver.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/client/session/session_test_stack.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_endpoint.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace forwardtest {

using sessiontest::OpenAnswer;
using ssh2test::Endpoint;
using ssh2test::RunUntil;
using ssh2test::Settle;
using ssh2test::Str;
using ssh2test::U32;

// Statistics callbacks as they arrive: (A, B).
struct Traffic {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  static void Cb(uint64_t a, uint64_t b, void* context) {
    static_cast<Traffic*>(context)->calls.push_back({a, b});
  }
};

// A loopback TCP server; each accepted connection gets `greeting` and,
// after its first input, `reply`; with echo set, everything read is sent
// back.  Output ends when the peer's does.
class TcpServer {
 public:
  explicit TcpServer(std::string reply = "", std::string greeting = "", bool echo = false)
      : reply_(std::move(reply)), greeting_(std::move(greeting)), echo_(echo) {
    Listen("0");
  }
  void Listen(const std::string& port) {
    listener_ = ssh_tcp_make_listener("127.0.0.1", port.c_str(), nullptr, Accept, this);
    char buf[16] = "";
    if (listener_) ssh_tcp_listener_get_local_port(listener_, buf, sizeof buf);
    port_ = buf;
  }
  ~TcpServer() {
    if (listener_) ssh_tcp_destroy_listener(listener_);
  }
  const std::string& port() const { return port_; }
  std::vector<std::unique_ptr<Endpoint>> conns;

 private:
  static void Accept(SshTcpError, SshStream stream, void* context) {
    TcpServer* self = static_cast<TcpServer*>(context);
    auto e = std::make_unique<Endpoint>(stream);
    Endpoint* raw = e.get();
    auto replied = std::make_shared<bool>(false);
    auto echoed = std::make_shared<size_t>(0);
    raw->on_input = [self, replied, echoed](Endpoint& ep) {
      if (!*replied && !ep.received.empty()) {
        *replied = true;
        if (!self->reply_.empty()) ep.Write(self->reply_);
      }
      if (self->echo_) {
        ep.Write(ep.received.substr(*echoed));
        *echoed = ep.received.size();
      }
      if (ep.input_ended) ep.EndOutput();
    };
    if (!self->greeting_.empty()) raw->Write(self->greeting_);
    self->conns.push_back(std::move(e));
  }
  SshTcpListener listener_ = nullptr;
  std::string port_, reply_, greeting_;
  bool echo_;
};

// A loopback TCP client.
class TcpClient {
 public:
  explicit TcpClient(const std::string& port) {
    ssh_tcp_connect("127.0.0.1", port.c_str(), nullptr, Done, this);
  }
  bool WaitConnected() {
    RunUntil([this] { return done; });
    return end != nullptr;
  }
  std::string LocalPort() const {
    char buf[16] = "";
    ssh_tcp_get_local_port(stream_, buf, sizeof buf);
    return buf;
  }
  bool done = false;
  std::unique_ptr<Endpoint> end;

 private:
  static void Done(SshTcpError error, SshStream stream, void* context) {
    TcpClient* self = static_cast<TcpClient*>(context);
    self->done = true;
    if (error == SSH_TCP_OK && stream) {
      self->stream_ = stream;
      self->end = std::make_unique<Endpoint>(stream);
    }
  }
  SshStream stream_ = nullptr;
};

// A helper program run as a child process for a test and stopped when
// this goes away; Ready waits until it accepts connections on port.
class SpawnedServer {
 public:
  SpawnedServer(const std::vector<std::string>& argv, std::string port, bool quiet)
      : port_(std::move(port)) {
    std::vector<gchar*> args;
    for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD;
    if (quiet) flags |= G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL;
    g_spawn_async(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(flags), nullptr,
                  nullptr, &pid_, nullptr);
  }
  ~SpawnedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  SpawnedServer(const SpawnedServer&) = delete;
  SpawnedServer& operator=(const SpawnedServer&) = delete;

  // A loaded machine can take seconds to start an interpreter, so the wait
  // is generous; a helper that ended (its port taken, say) fails it at once.
  bool Ready() {
    for (int i = 0; i < 400 && pid_ > 0; i++) {
      TcpClient probe(port_);
      if (probe.WaitConnected()) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      Settle(50);
    }
    return false;
  }
  const std::string& port() const { return port_; }

 private:
  std::string port_;
  GPid pid_ = 0;
};

// What the server saw of one "direct-tcpip" open; its end of the channel.
struct DirectOpen {
  std::string payload;
  std::unique_ptr<Endpoint> end;
};

// One channel the server opened towards the client.
struct ServerOpen {
  int result = -1;
  std::unique_ptr<Endpoint> end;
  static void Done(int result, int, const unsigned char*, size_t, void* context) {
    static_cast<ServerOpen*>(context)->result = result;
  }
};

class ForwardStack : public sessiontest::CommonOverFake {
 public:
  ForwardStack() {
    ssh_forward_install();
    ssh_channel_x11_install();
  }
  ~ForwardStack() {
    direct.clear();
    Down();
  }

  // Global requests the server saw: name and payload.
  std::vector<std::pair<std::string, std::string>> global_requests;
  bool answer_global = true;
  // What the server's "direct-tcpip" channels send right after opening.
  std::string direct_reply;
  std::vector<std::unique_ptr<DirectOpen>> direct;
  std::vector<bool> forward_results;  // answers to our tcpip-forward requests

  // Logs in; the server serves server_types besides "direct-tcpip".
  bool Up() {
    SshConnGlobalRequestStruct requests[] = {{"tcpip-forward", GlobalRequest, this},
                                             {"cancel-tcpip-forward", GlobalRequest, this},
                                             {nullptr, nullptr, nullptr}};
    return LogIn(requests, {{"direct-tcpip", DirectOpenHandler, this}}, true);
  }

  // The server opens "forwarded-tcpip" as if a connection had arrived at
  // address:port.
  ServerOpen* OpenForwarded(const std::string& address, uint32_t port,
                            const std::string& originator = "192.0.2.7",
                            uint32_t originator_port = 40001) {
    auto open = std::make_unique<ServerOpen>();
    SshStream mine, theirs;
    ssh_stream_pair_create(&mine, &theirs);
    open->end = std::make_unique<Endpoint>(mine);
    ssh_conn_server_open_forwarded_tcpip(server_conn, theirs, address.c_str(), port,
                                         originator.c_str(), originator_port, ServerOpen::Done,
                                         open.get());
    server_opens.push_back(std::move(open));
    return server_opens.back().get();
  }
  std::vector<std::unique_ptr<ServerOpen>> server_opens;

  static void ForwardResult(bool success, const unsigned char*, size_t, void* context) {
    static_cast<ForwardStack*>(context)->forward_results.push_back(success);
  }

  size_t ActiveCount(int kind) {
    SshADTContainer list = kind == SSH_FORWARD_KIND_LOCAL    ? common->localForwards
                           : kind == SSH_FORWARD_KIND_REMOTE ? common->remoteForwards
                                                             : common->x11Forwards;
    return ssh_adt_num_objects(list);
  }

 private:
  static bool GlobalRequest(SshConn, const char* name, const unsigned char* data, size_t len,
                            SshBuffer, void* context) {
    ForwardStack* self = static_cast<ForwardStack*>(context);
    self->global_requests.push_back({name, std::string(reinterpret_cast<const char*>(data), len)});
    return self->answer_global;
  }
  static void DirectOpenHandler(SshConn, const char*, int, const unsigned char* data, size_t len,
                                SshConnOpenCompletionProc completion, void* completion_context,
                                void* context) {
    ForwardStack* self = static_cast<ForwardStack*>(context);
    auto open = std::make_unique<DirectOpen>();
    open->payload.assign(reinterpret_cast<const char*>(data), len);
    SshStream mine, theirs;
    ssh_stream_pair_create(&mine, &theirs);
    open->end = std::make_unique<Endpoint>(mine);
    Endpoint* e = open->end.get();
    e->on_input = [](Endpoint& ep) {
      if (ep.input_ended) ep.EndOutput();
    };
    if (!self->direct_reply.empty()) e->Write(self->direct_reply);
    self->direct.push_back(std::move(open));
    completion(SSH_OPEN_OK, theirs, true, true, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
               completion_context);
  }
};

using sessiontest::SshdLogin;

}  // namespace forwardtest

// Small peers for the network tests, all running on the library's event
// loop: an echo server, a SOCKS server built on the library's server codec
// that answers as told, and a loop runner with a deadline.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshsocks.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/util/sshbuffer.h"

namespace nettest {

// A quiet HTTP server for `python3 -c`: serves the folder given as its one
// argument on a free loopback port, which it prints on its first line.
constexpr char kHttpServerScript[] =
    "import http.server, sys\n"
    "class H(http.server.SimpleHTTPRequestHandler):\n"
    "    def log_message(self, *a): pass\n"
    "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0),\n"
    "    lambda *a, **k: H(*a, directory=sys.argv[1], **k))\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

// The same for a transfer that must last: each file goes out in pieces of
// 32 KB at a steady pace (about 1.5 MB a second), so that a download
// through a tunnel spans several refreshes of what watches it.  Paced by
// the reader instead (curl --limit-rate), the loopback sockets between
// took in megabytes at once, and the tunnel had carried the whole file
// before its second refresh.
constexpr char kPacedHttpServerScript[] =
    "import http.server, os, sys, time\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "    def log_message(self, *a): pass\n"
    "    def do_GET(self):\n"
    "        data = open(os.path.join(sys.argv[1], self.path.lstrip('/')), 'rb').read()\n"
    "        self.send_response(200)\n"
    "        self.send_header('Content-Length', str(len(data)))\n"
    "        self.end_headers()\n"
    "        for i in range(0, len(data), 32768):\n"
    "            self.wfile.write(data[i:i + 32768])\n"
    "            self.wfile.flush()\n"
    "            time.sleep(0.02)\n"
    "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

// Turns the loop until done() holds; false when limit_ms passed first.
inline bool RunUntil(const std::function<bool()>& done, int limit_ms = 10000) {
  ssh_event_loop_initialize();
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000;
  // Wakes the loop now and then so that done() is looked at.
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// Runs whatever is due now (zero-delay timeouts and ready descriptors).
inline void RunPending(int turns = 20) {
  for (int i = 0; i < turns; i++) g_main_context_iteration(nullptr, FALSE);
}

inline std::string Port(SshTcpListener listener) {
  char text[16];
  return ssh_tcp_listener_get_local_port(listener, text, sizeof text) ? text : "";
}

// One accepted or connected stream that reads everything into `received`
// and writes `pending` out; `on_input` may answer.
class Conn {
 public:
  explicit Conn(SshStream stream) : stream_(stream) {
    ssh_buffer_init(&out_);
    ssh_stream_set_callback(stream_, Event, this);
  }
  ~Conn() {
    if (stream_) ssh_stream_destroy(stream_);
    ssh_buffer_uninit(&out_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void Send(const std::string& data) {
    ssh_buffer_append(&out_, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    Flush();
  }
  void Close() {
    if (stream_) ssh_stream_destroy(stream_);
    stream_ = nullptr;
  }
  void EndOutput() { eof_after_flush_ = true; Flush(); }

  std::string received;
  bool ended = false;
  std::function<void(Conn*)> on_input;

 private:
  static void Event(SshStreamNotification n, void* context) {
    Conn* c = static_cast<Conn*>(context);
    if (n == SSH_STREAM_CAN_OUTPUT) c->Flush();
    if (n == SSH_STREAM_INPUT_AVAILABLE || n == SSH_STREAM_DISCONNECTED) c->Drain();
  }
  void Drain() {
    unsigned char buf[4096];
    for (;;) {
      if (!stream_) return;
      int n = ssh_stream_read(stream_, buf, sizeof buf);
      if (n < 0) return;
      if (n == 0) {
        ended = true;
        if (on_input) on_input(this);
        return;
      }
      received.append(reinterpret_cast<char*>(buf), n);
      if (on_input) on_input(this);
    }
  }
  void Flush() {
    while (stream_ && ssh_buffer_len(&out_) > 0) {
      int n = ssh_stream_write(stream_, ssh_buffer_ptr(&out_), ssh_buffer_len(&out_));
      if (n <= 0) return;
      ssh_buffer_consume(&out_, n);
    }
    if (stream_ && eof_after_flush_ && ssh_buffer_len(&out_) == 0) {
      eof_after_flush_ = false;
      ssh_stream_output_eof(stream_);
    }
  }

  SshStream stream_;
  SshBufferStruct out_;
  bool eof_after_flush_ = false;
};

// Echoes every connection on a loopback port.
class EchoServer {
 public:
  explicit EchoServer(const char* address = "127.0.0.1") {
    listener_ = ssh_tcp_make_listener(address, "0", nullptr, Accept, this);
  }
  ~EchoServer() {
    if (listener_) ssh_tcp_destroy_listener(listener_);
  }
  bool ok() const { return listener_ != nullptr; }
  std::string port() const { return Port(listener_); }
  int connections() const { return static_cast<int>(conns_.size()); }

 private:
  static void Accept(SshTcpError, SshStream stream, void* context) {
    auto* self = static_cast<EchoServer*>(context);
    auto conn = std::make_unique<Conn>(stream);
    conn->on_input = [](Conn* c) {
      if (!c->received.empty()) {
        c->Send(c->received);
        c->received.clear();
      }
      if (c->ended) c->EndOutput();
    };
    self->conns_.push_back(std::move(conn));
  }
  SshTcpListener listener_ = nullptr;
  std::vector<std::unique_ptr<Conn>> conns_;
};

// A SOCKS 4/5 server on the library's server codec.  It answers every
// CONNECT with `reply_code` (per version), never answers when `silent`,
// and after a success answers an HTTP request with a text naming the
// target it was asked for.
class SocksTestServer {
 public:
  struct Request {
    unsigned int version;
    unsigned int command;
    std::string host;
    std::string port;
  };

  SocksTestServer() { listener_ = ssh_tcp_make_listener("127.0.0.1", "0", nullptr, Accept, this); }
  ~SocksTestServer() {
    if (listener_) ssh_tcp_destroy_listener(listener_);
    for (auto& s : sessions_) ssh_buffer_uninit(&s->in);
  }
  bool ok() const { return listener_ != nullptr; }
  std::string url() const { return "socks://127.0.0.1:" + Port(listener_); }
  std::string port() const { return Port(listener_); }

  unsigned int reply_v4 = SSH_SOCKS4_REPLY_GRANTED;
  unsigned int reply_v5 = SSH_SOCKS5_REPLY_SUCCESS;
  bool silent = false;
  std::vector<Request> requests;
  int http_answers = 0;

 private:
  struct Session {
    SocksTestServer* server;
    std::unique_ptr<Conn> conn;
    SshBufferStruct in;
    int stage = 0;  // 0 greeting, 1 request, 2 serving HTTP, 3 done
    unsigned int version = 0;
    Request request{};
  };

  static void Accept(SshTcpError, SshStream stream, void* context) {
    auto* self = static_cast<SocksTestServer*>(context);
    auto s = std::make_unique<Session>();
    s->server = self;
    ssh_buffer_init(&s->in);
    s->conn = std::make_unique<Conn>(stream);
    Session* raw = s.get();
    s->conn->on_input = [raw](Conn* c) {
      ssh_buffer_append(&raw->in, reinterpret_cast<const unsigned char*>(c->received.data()),
                        c->received.size());
      c->received.clear();
      raw->server->Step(raw);
    };
    self->sessions_.push_back(std::move(s));
  }

  static void SendGenerated(Session* s, SshSocksError (*generate)(SshBuffer, const SocksInfoStruct*),
                            const SocksInfoStruct& info) {
    SshBufferStruct out;
    ssh_buffer_init(&out);
    generate(&out, &info);
    s->conn->Send(std::string(reinterpret_cast<char*>(ssh_buffer_ptr(&out)), ssh_buffer_len(&out)));
    ssh_buffer_uninit(&out);
  }

  void Step(Session* s) {
    if (silent) return;
    if (s->stage == 0) {
      SocksInfoStruct info{};
      if (ssh_socks_server_parse_methods(&s->in, &info) != SSH_SOCKS_SUCCESS) return;
      s->version = info.socks_version_number;
      SendGenerated(s, ssh_socks_server_generate_method, info);
      s->stage = 1;
    }
    if (s->stage == 1) {
      SocksInfoStruct info{};
      if (ssh_socks_server_parse_open(&s->in, &info) != SSH_SOCKS_SUCCESS) return;
      s->request = {info.socks_version_number, info.command_code, info.ip, info.port};
      requests.push_back(s->request);
      ssh_socks_info_clear(&info);
      unsigned int code = s->version == 4 ? reply_v4 : reply_v5;
      SocksInfoStruct reply{};
      reply.socks_version_number = s->version;
      reply.command_code = code;
      reply.ip = const_cast<char*>("127.0.0.1");
      reply.port = const_cast<char*>("4242");
      SendGenerated(s, ssh_socks_server_generate_reply, reply);
      bool granted = code == (s->version == 4 ? SSH_SOCKS4_REPLY_GRANTED : SSH_SOCKS5_REPLY_SUCCESS);
      s->stage = granted ? 2 : 3;
      if (!granted) s->conn->EndOutput();
    }
    if (s->stage == 2) {
      std::string text(reinterpret_cast<char*>(ssh_buffer_ptr(&s->in)), ssh_buffer_len(&s->in));
      if (text.find("\r\n\r\n") == std::string::npos) return;
      std::string body = "tunnel to " + s->request.host + ":" + s->request.port + "\n";
      s->conn->Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      s->conn->EndOutput();
      http_answers++;
      s->stage = 3;
    }
  }

  SshTcpListener listener_ = nullptr;
  std::vector<std::unique_ptr<Session>> sessions_;
};

// The outcome of one ssh_tcp_connect.
struct ConnectOutcome {
  bool done = false;
  SshTcpError code = SSH_TCP_FAILURE;
  SshStream stream = nullptr;
  static void Callback(SshTcpError code, SshStream stream, void* context) {
    auto* o = static_cast<ConnectOutcome*>(context);
    o->done = true;
    o->code = code;
    o->stream = stream;
  }
};

// A child process started without a shell, in its own process group;
// its standard output and error are collected.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Collects output; true once the process has ended.
  bool Poll() {
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0) output_.append(buf, n);
    if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    if (exited_) {
      while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0) output_.append(buf, n);
    }
    return exited_;
  }
  int exit_status() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
};

}  // namespace nettest

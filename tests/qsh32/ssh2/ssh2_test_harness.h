// Test harness for the authentication and connection layers: a fake
// transport that joins a client stack and a server stack in process
// (passing SSH messages through, as a transport does once the keys are in
// use), recorders for what the layers report, and a loop runner.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshencode.h"

namespace ssh2test {

// Runs the event loop until done() holds (checked every millisecond) or
// limit_ms has passed; returns done().
inline bool RunUntil(const std::function<bool()>& done, int limit_ms = 5000) {
  if (done()) return true;
  struct State {
    const std::function<bool()>* done;
    bool check_alive = true;
    bool guard_alive = true;
  } state{&done};
  guint check = g_timeout_add(
      1,
      [](gpointer p) -> gboolean {
        State* s = static_cast<State*>(p);
        if (!(*s->done)()) return G_SOURCE_CONTINUE;
        s->check_alive = false;
        ssh_event_loop_abort();
        return G_SOURCE_REMOVE;
      },
      &state);
  guint guard = g_timeout_add(
      limit_ms,
      [](gpointer p) -> gboolean {
        static_cast<State*>(p)->guard_alive = false;
        ssh_event_loop_abort();
        return G_SOURCE_REMOVE;
      },
      &state);
  ssh_event_loop_dont_check_termination();
  ssh_event_loop_run();
  if (state.check_alive) g_source_remove(check);
  if (state.guard_alive) g_source_remove(guard);
  return done();
}

// Lets pending zero-delay work run (deferred destruction and the like).
inline void Settle(int ms = 30) {
  RunUntil([] { return false; }, ms);
}

// SSH wire helpers.
inline std::string U32(uint32_t v) {
  std::string s(4, '\0');
  ssh_put_uint32(reinterpret_cast<unsigned char*>(&s[0]), v);
  return s;
}
inline std::string Str(const std::string& text) { return U32(static_cast<uint32_t>(text.size())) + text; }
inline std::string Bool(bool b) { return std::string(1, b ? '\1' : '\0'); }
inline std::string Byte(unsigned int b) { return std::string(1, static_cast<char>(b)); }

// Collects every diagnostic line at the highest level.
class DebugCapture {
 public:
  DebugCapture() {
    ssh_debug_set_global_level(99);
    ssh_debug_register_callback(
        [](const SshDebugMessage* m, void* context) {
          static_cast<DebugCapture*>(context)->text_ += std::string(m->text ? m->text : "") + "\n";
        },
        this);
  }
  ~DebugCapture() {
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_global_level(0);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

inline std::string HexOf(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Stands in for two transports joined back to back: SSH messages pass
// from one side's upper stream to the other's, a DISCONNECT from above is
// reported back up on both sides and ends both, a rekey request is
// answered with ALGORITHMS on both sides.
class FakeTransport {
 public:
  struct Frame {
    unsigned int type;
    std::string data;
  };

  FakeTransport() {
    SshStream c_mine, s_mine;
    ssh_stream_pair_create(&c_mine, &client_end_);
    ssh_stream_pair_create(&s_mine, &server_end_);
    client_ = ssh_packet_wrap(c_mine, FromClient, ClientEnded, nullptr, this);
    server_ = ssh_packet_wrap(s_mine, FromServer, ServerEnded, nullptr, this);
    ssh_packet_wrapper_can_receive(client_, true);
    ssh_packet_wrapper_can_receive(server_, true);
  }
  ~FakeTransport() {
    if (client_end_) ssh_stream_destroy(client_end_);
    if (server_end_) ssh_stream_destroy(server_end_);
    ssh_packet_wrapper_destroy(client_);
    ssh_packet_wrapper_destroy(server_);
  }
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;

  SshStream TakeClientStream() { return std::exchange(client_end_, nullptr); }
  SshStream TakeServerStream() { return std::exchange(server_end_, nullptr); }

  // What a transport sends up once the first key exchange is done and the
  // service was accepted.
  void Start(const std::string& session_id = "fake-session-identifier-0123") {
    for (SshPacketWrapper w : {client_, server_}) {
      Send(w, SSH_CROSS_ALGORITHMS, Algorithms());
      Send(w, SSH_CROSS_SESSION_ID, Str(session_id));
      Send(w, SSH_CROSS_STARTUP, "");
      Send(w, SSH_CROSS_SERVICE_ACCEPT, Str("ssh-userauth"));
    }
  }

  // Injects an SSH message (number first) as if the peer had sent it.
  void ToClient(const std::string& message) { Send(client_, SSH_CROSS_PACKET, message); }
  void ToServer(const std::string& message) { Send(server_, SSH_CROSS_PACKET, message); }
  void CrossToClient(unsigned int type, const std::string& data) { Send(client_, type, data); }

  // Sees every message on its way; false drops it.  from_client tells the
  // direction; the message may be changed.
  std::function<bool(bool from_client, std::string* message)> tap;

  std::vector<std::string> from_client;  // SSH messages each side sent
  std::vector<std::string> from_server;
  std::vector<Frame> cross_from_client;  // other frames each side sent down
  std::vector<Frame> cross_from_server;
  bool client_closed = false;
  bool server_closed = false;
  int disconnect_reason = -1;            // of the first DISCONNECT from above

  static std::string Algorithms() {
    std::string s;
    for (const char* n : {"diffie-hellman-group14-sha1", "ssh-rsa", "ssh-rsa", "aes128-cbc",
                          "aes128-cbc", "hmac-sha1", "hmac-sha1", "none", "none"})
      s += Str(n);
    return s;
  }

  size_t CountFromClient(unsigned int msg) const { return Count(from_client, msg); }
  size_t CountFromServer(unsigned int msg) const { return Count(from_server, msg); }

 private:
  static size_t Count(const std::vector<std::string>& v, unsigned int msg) {
    size_t n = 0;
    for (const std::string& m : v)
      if (!m.empty() && static_cast<unsigned char>(m[0]) == msg) n++;
    return n;
  }

  static void Send(SshPacketWrapper w, unsigned int type, const std::string& data) {
    ssh_packet_wrapper_send(w, type, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
  }

  void Disconnect(bool from_client_side, const std::string& data) {
    uint32_t reason = 0;
    const unsigned char* text = nullptr;
    size_t text_len = 0;
    ssh_decode_array(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     SSH_FORMAT_UINT32, &reason, SSH_FORMAT_UINT32_STR_NOCOPY, &text, &text_len,
                     SSH_FORMAT_END);
    if (disconnect_reason < 0) disconnect_reason = static_cast<int>(reason);
    std::string description(reinterpret_cast<const char*>(text), text ? text_len : 0);
    SshPacketWrapper self = from_client_side ? client_ : server_;
    SshPacketWrapper peer = from_client_side ? server_ : client_;
    Send(self, SSH_CROSS_DISCONNECT, Bool(true) + U32(reason) + Str(description) + Str(""));
    Send(peer, SSH_CROSS_DISCONNECT, Bool(false) + U32(reason) + Str(description) + Str(""));
    ssh_packet_wrapper_send_eof(self);
    ssh_packet_wrapper_send_eof(peer);
  }

  void Frame_(bool from_client_side, unsigned int type, const unsigned char* data, size_t len) {
    std::string bytes(reinterpret_cast<const char*>(data), len);
    if (type == SSH_CROSS_PACKET) {
      if (tap && !tap(from_client_side, &bytes)) return;
      (from_client_side ? from_client : from_server).push_back(bytes);
      Send(from_client_side ? server_ : client_, SSH_CROSS_PACKET, bytes);
      return;
    }
    (from_client_side ? cross_from_client : cross_from_server).push_back(Frame{type, bytes});
    if (type == SSH_CROSS_DISCONNECT) {
      Disconnect(from_client_side, bytes);
    } else if (type == SSH_CROSS_REKEY_REQUEST) {
      Send(client_, SSH_CROSS_ALGORITHMS, Algorithms());
      Send(server_, SSH_CROSS_ALGORITHMS, Algorithms());
    }
  }

  static void FromClient(unsigned int type, const unsigned char* data, size_t len, void* ctx) {
    static_cast<FakeTransport*>(ctx)->Frame_(true, type, data, len);
  }
  static void FromServer(unsigned int type, const unsigned char* data, size_t len, void* ctx) {
    static_cast<FakeTransport*>(ctx)->Frame_(false, type, data, len);
  }
  // A side that goes away drops the connection, as a closed socket does.
  static void ClientEnded(void* ctx) {
    FakeTransport* t = static_cast<FakeTransport*>(ctx);
    t->client_closed = true;
    ssh_packet_wrapper_send_eof(t->server_);
  }
  static void ServerEnded(void* ctx) {
    FakeTransport* t = static_cast<FakeTransport*>(ctx);
    t->server_closed = true;
    ssh_packet_wrapper_send_eof(t->client_);
  }

  SshStream client_end_ = nullptr;
  SshStream server_end_ = nullptr;
  SshPacketWrapper client_ = nullptr;
  SshPacketWrapper server_ = nullptr;
};

// What a connection protocol reported to its owner.
struct ConnRecorder {
  struct Disconnect {
    int reason;
    bool local;
    std::string message;
  };
  std::vector<Disconnect> disconnects;
  std::vector<FakeTransport::Frame> specials;
  std::vector<std::string> debug_texts;
  std::string authenticated_user;
  bool authenticated = false;

  static void OnDisconnect(int reason, bool local, const char* message, void* context) {
    static_cast<ConnRecorder*>(context)->disconnects.push_back({reason, local, message});
  }
  static void OnDebug(bool, const char* message, void* context) {
    static_cast<ConnRecorder*>(context)->debug_texts.push_back(message);
  }
  static void OnSpecial(int type, const unsigned char* data, size_t len, void* context) {
    ConnRecorder* r = static_cast<ConnRecorder*>(context);
    r->specials.push_back({static_cast<unsigned int>(type),
                           std::string(reinterpret_cast<const char*>(data), len)});
    if (type == SSH_CROSS_AUTHENTICATED) {
      const unsigned char* user;
      size_t user_len;
      if (ssh_decode_array(data, len, SSH_FORMAT_UINT32_STR_NOCOPY, &user, &user_len,
                           SSH_FORMAT_END)) {
        r->authenticated = true;
        r->authenticated_user.assign(reinterpret_cast<const char*>(user), user_len);
      }
    }
  }
  size_t CountSpecial(unsigned int type) const {
    size_t n = 0;
    for (const auto& s : specials)
      if (s.type == type) n++;
    return n;
  }
};

}  // namespace ssh2test

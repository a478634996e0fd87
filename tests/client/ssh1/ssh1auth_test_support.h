// The authentication module of the SSH1 client in process, without the
// packet layer: a connection record set up as key exchange leaves it, and a
// scripted server that reads the messages the module sends and answers at
// the message level (password, RSA challenges, with a leading zero when
// asked) from the event loop, as a real server's packets would arrive.
//
// The neighbouring modules (packet layer, destruction, session start) are
// replaced by the small test-only definitions at the end of this file:
// include it in one test program only.
#pragma once

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/sshkeyfile.h"
#include "client/ssh1/ssh1auth.h"
#include "client/ssh1/ssh1conn.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/util/ssh1encode.h"
#include "qsh32/util/sshuser.h"
#include "tests/fixtures/ssh1_challenge.h"
#include "tests/qsh32/net/net_test_support.h"

namespace ssh1authtest {

// One message the client sent: its type and what follows the type byte.
struct Sent {
  unsigned type;
  std::string data;
};

// What the neighbouring modules were asked for.
struct Layers {
  std::vector<Sent> sent;
  std::vector<std::string> protocol_errors;
  int destroyed = 0;
  int session_started = 0;
  // Called for every message sent (the scripted server).
  std::function<void(const Sent&)> on_send;
};
Layers& TheLayers();

// Everything the library reported: warnings and debug lines.
struct Reported {
  std::vector<std::string> warnings;
  std::string all;  // every line, warnings and debug, for secret checks
};

// The server: answers the client's authentication messages.
class ScriptedServer {
 public:
  // Authorised RSA keys (the server encrypts challenges with them).
  std::vector<SshPrivateKey> keys;
  std::string password;  // empty: no password is accepted
  bool leading_zero = false;
  // Counts.
  int password_attempts = 0;
  int rsa_requests = 0;
  int responses = 0;
  std::vector<std::string> responses_seen;  // each response, 16 bytes
  std::vector<std::string> passwords_seen;

  ScriptedServer(Ssh1Connection* c, const unsigned char* session_id) : c_(c) {
    sid_.assign(reinterpret_cast<const char*>(session_id), SSH1_SESSION_ID_LEN);
  }
  ~ScriptedServer() { ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this); }

  void Read(const Sent& m) {
    switch (m.type) {
      case SSH1_CMSG_USER: Reply(SSH1_SMSG_FAILURE); break;
      case SSH1_CMSG_AUTH_PASSWORD: {
        ++password_attempts;
        sshwire::Reader r(reinterpret_cast<const unsigned char*>(m.data.data()), m.data.size());
        std::string pw;
        ssh1_decode_string(r, &pw);
        passwords_seen.push_back(pw);
        Reply(!password.empty() && pw == password ? SSH1_SMSG_SUCCESS : SSH1_SMSG_FAILURE);
        break;
      }
      case SSH1_CMSG_AUTH_RSA: {
        ++rsa_requests;
        sshwire::Reader r(reinterpret_cast<const unsigned char*>(m.data.data()), m.data.size());
        const unsigned char* n;
        size_t n_len;
        if (!ssh1_decode_mp(r, &n, &n_len)) return Reply(SSH1_SMSG_FAILURE);
        for (SshPrivateKey key : keys) {
          if (Modulus(key) != std::string(reinterpret_cast<const char*>(n), n_len)) continue;
          kvtest::Ssh1Challenge challenge = kvtest::MakeSsh1Challenge(key, sid_, leading_zero);
          expected_ = challenge.response;
          SshBuffer msg = ssh_xbuffer_allocate();
          ssh1_encode_mp(msg, reinterpret_cast<const unsigned char*>(challenge.encrypted.data()),
                         challenge.encrypted.size());
          Reply(SSH1_SMSG_AUTH_RSA_CHALLENGE,
                std::string(reinterpret_cast<const char*>(ssh_buffer_ptr(msg)),
                            ssh_buffer_len(msg)));
          ssh_buffer_free(msg);
          return;
        }
        Reply(SSH1_SMSG_FAILURE);
        break;
      }
      case SSH1_CMSG_AUTH_RSA_RESPONSE:
        ++responses;
        responses_seen.push_back(m.data);
        Reply(m.data == expected_ && !expected_.empty() ? SSH1_SMSG_SUCCESS : SSH1_SMSG_FAILURE);
        break;
      default: break;
    }
  }

  // Sends a message to the client from the loop.
  void Reply(unsigned type, const std::string& data = "") {
    queue_.push_back({type, data});
    ssh_register_timeout(0, 0, Deliver, this);
  }

  static std::string Modulus(SshPrivateKey key) {
    SshPublicKey pub = ssh_private_key_derive_public_key(key);
    unsigned char* blob = nullptr;
    size_t len = ssh_encode_pubkeyblob(pub, &blob);
    ssh_public_key_free(pub);
    sshwire::Reader r(blob, len);
    std::vector<unsigned char> n;
    r.String(nullptr);
    r.MpInt(nullptr);
    r.MpInt(&n);
    ssh_xfree(blob);
    return std::string(n.begin(), n.end());
  }

 private:
  static void Deliver(void* context) {
    ScriptedServer* self = static_cast<ScriptedServer*>(context);
    if (self->queue_.empty()) return;
    Sent m = self->queue_.front();
    self->queue_.erase(self->queue_.begin());
    Ssh1Connection* c = self->c_;
    if (c->state == SSH1_STATE_DESTROYING) return;
    Ssh1Entry entry(c);
    ssh1_auth_dispatch(c, m.type, reinterpret_cast<const unsigned char*>(m.data.data()),
                       m.data.size());
  }

  Ssh1Connection* c_;
  std::string sid_;
  std::string expected_;
  std::vector<Sent> queue_;
};

// The client's side: a record in state 2 (session key sent) of a 1.5
// server offering RSA and password, the client record with its user and
// configuration, and the prompts answered from lists.
class Harness {
 public:
  // Answers of the password prompt in order; nullptr = Cancel.
  std::vector<const char*> passwords;
  // Answers of the passphrase prompt in order; nullptr = Cancel.
  std::vector<const char*> passphrases;
  int password_prompts = 0;
  // How many warnings had come when each password prompt opened.
  std::vector<size_t> warnings_at_password_prompt;
  int passphrase_prompts = 0;
  std::vector<std::string> passphrase_prompt_paths;
  std::vector<std::pair<std::string, int>> authenticated;  // user, result
  Reported reported;

  Harness() {
    c_ = static_cast<Ssh1Connection*>(ssh_xcalloc(1, sizeof(Ssh1Connection)));
    config_ = ssh_config_allocate(1);
    user_ = ssh_user_initialize("alice", false);
    client_.config = config_;
    client_.user_data = user_;
    client_.ssh1User = ssh_xstrdup("alice");
    client_.onAuthenticated = [](const char* user, int result, void* context) {
      Harness* self = static_cast<Harness*>(static_cast<void*>(context));
      self->authenticated.emplace_back(user ? user : "", result);
    };
    client_.connection = reinterpret_cast<CSshProtocolClient*>(this);
    c_->client = &client_;
    c_->state = SSH1_STATE_SESSION_KEY_SENT;
    c_->major_matched = 1;
    c_->minor = 5;
    c_->version = 15;
    c_->full_protocol = 1;
    c_->supported_auths = (1u << SSH1_AUTH_RSA) | (1u << SSH1_AUTH_PASSWORD);
    for (int i = 0; i < SSH1_SESSION_ID_LEN; ++i)
      c_->session_id[i] = static_cast<unsigned char>(0xA0 + i);
    c_->password_prompt = AskPassword;
    c_->passphrase_prompt = AskPassphrase;
    c_->context = this;
    server_.reset(new ScriptedServer(c_, c_->session_id));
    TheLayers() = Layers();
    TheLayers().on_send = [this](const Sent& m) { server_->Read(m); };
    ssh_debug_register_callback(Report, &reported);
    ssh_debug_set_global_level(9);
  }
  ~Harness() {
    ssh_debug_set_global_level(0);
    ssh_debug_register_callback(nullptr, nullptr);
    server_.reset();
    if (c_->state != SSH1_STATE_DESTROYING) ssh1_auth_free(c_);
    // What a connection that ended leaves behind goes from the loop.
    nettest::RunUntil([] { return false; }, 50);
    ssh_xfree(client_.ssh1User);
    client_.ssh1User = nullptr;
    client_.config = nullptr;
    client_.user_data = nullptr;
    ssh_config_free(config_);
    ssh_user_free(user_, false);
    memset(c_, 'F', sizeof *c_);
    ssh_xfree(c_);
  }

  Ssh1Connection* c() { return c_; }
  SshConfig config() { return config_; }
  SshUser user() { return user_; }
  ScriptedServer& server() { return *server_; }

  // The key files of the list handed over at the start (the module frees it).
  void SetKeyFiles(const std::vector<std::string>& paths) {
    UserKeyFileEntry* list =
        static_cast<UserKeyFileEntry*>(ssh_xcalloc(paths.size() + 1, sizeof(UserKeyFileEntry)));
    for (size_t i = 0; i < paths.size(); ++i) list[i].path = ssh_xstrdup(paths[i].c_str());
    c_->key_files = list;
  }

  // The server accepts the session key; then the loop runs until the
  // connection is authenticated or ended (false when neither came).
  bool Run(int limit_ms = 20000) {
    server_->Reply(SSH1_SMSG_SUCCESS);
    return nettest::RunUntil([this] { return Ended() || TheLayers().session_started > 0; },
                             limit_ms);
  }
  bool Ended() const { return TheLayers().destroyed > 0; }

  // The lengths of the ignore packets sent, and where the password packet
  // stood among them (-1 for none).
  std::vector<size_t> IgnoreLengths(int* password_at = nullptr) const {
    std::vector<size_t> out;
    if (password_at) *password_at = -1;
    for (const Sent& m : TheLayers().sent) {
      if (m.type == SSH1_CMSG_AUTH_PASSWORD && password_at && *password_at < 0)
        *password_at = static_cast<int>(out.size());
      if (m.type != SSH1_MSG_IGNORE) continue;
      sshwire::Reader r(reinterpret_cast<const unsigned char*>(m.data.data()), m.data.size());
      std::string s;
      ssh1_decode_string(r, &s);
      out.push_back(s.size());
    }
    return out;
  }
  std::vector<unsigned> SentTypes() const {
    std::vector<unsigned> out;
    for (const Sent& m : TheLayers().sent)
      if (m.type != SSH1_MSG_IGNORE) out.push_back(m.type);
    return out;
  }
  bool Warned(const std::string& text) const {
    for (const std::string& w : reported.warnings)
      if (w == text) return true;
    return false;
  }

 private:
  static int AskPassword(char** out, void* context) {
    Harness* self = static_cast<Harness*>(context);
    *out = nullptr;
    self->warnings_at_password_prompt.push_back(self->reported.warnings.size());
    size_t i = static_cast<size_t>(self->password_prompts++);
    const char* answer = i < self->passwords.size() ? self->passwords[i] : nullptr;
    if (!answer) return 0;
    *out = ssh_xstrdup(answer);
    return 1;
  }
  static int AskPassphrase(char** out, const char* key_path, const char*, void* context) {
    Harness* self = static_cast<Harness*>(context);
    *out = nullptr;
    self->passphrase_prompt_paths.push_back(key_path);
    size_t i = static_cast<size_t>(self->passphrase_prompts++);
    const char* answer = i < self->passphrases.size() ? self->passphrases[i] : nullptr;
    if (!answer) return 0;
    *out = ssh_xstrdup(answer);
    return 1;
  }
  static void Report(const SshDebugMessage* m, void* context) {
    Reported* r = static_cast<Reported*>(context);
    if (m->kind == SSH_DEBUG_KIND_WARNING) r->warnings.push_back(m->text);
    r->all += m->text;
    r->all += '\n';
  }

  Ssh1Connection* c_;
  SshClient client_;
  SshConfig config_;
  SshUser user_;
  std::unique_ptr<ScriptedServer> server_;
};

}  // namespace ssh1authtest

// ---- Test-only definitions of the neighbouring modules ----

ssh1authtest::Layers& ssh1authtest::TheLayers() {
  static Layers layers;
  return layers;
}

int ssh1_send_packet(SshBuffer msg, Ssh1Connection* c) {
  if (c->state == SSH1_STATE_DESTROYING || ssh_buffer_len(msg) == 0) return 0;
  const unsigned char* p = ssh_buffer_ptr(msg);
  ssh1authtest::Sent m{p[0], std::string(reinterpret_cast<const char*>(p) + 1,
                                         ssh_buffer_len(msg) - 1)};
  ssh1authtest::TheLayers().sent.push_back(m);
  if (ssh1authtest::TheLayers().on_send) ssh1authtest::TheLayers().on_send(m);
  return 1;
}

int ssh1_protocol_destroy(Ssh1Connection* c, int) {
  if (c->state != SSH1_STATE_DESTROYING) {
    ssh1_auth_free(c);
    c->saved_state = c->state;
    c->state = SSH1_STATE_DESTROYING;
    ++ssh1authtest::TheLayers().destroyed;
  }
  return 0;
}

int ssh1_protocol_error(const char* text, Ssh1Connection* c) {
  ssh1authtest::TheLayers().protocol_errors.push_back(text);
  ssh_warning("SSH1 PROTOCOL ERROR: %s", text);
  c->exit_status = -1;
  return ssh1_protocol_destroy(c, 0);
}

int ssh1_session_start(Ssh1Connection*) {
  ++ssh1authtest::TheLayers().session_started;
  return 1;
}

void ssh1_terminal_callback(SshStreamNotification, void*) {}
void ssh1_stderr_callback(SshStreamNotification, void*) {}
void ssh1_connection_last_out(Ssh1Connection*) {}

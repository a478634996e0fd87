// Scripted client methods for the tests: each speaks its method's wire
// format through the method interface of the authentication layer, with
// answers taken from a TestClient record instead of prompts.  Keyboard-
// interactive and pam answer from a zero-delay timeout, as the real
// methods' state machines do; the others answer within the call.
#pragma once

#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/util/sshencode.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace ssh2test {

// The SSH public key blob of a private key.
inline std::string BlobOf(SshPrivateKey key) {
  // The derived public key and the encoded blob both belong to this function. The bytes are copied
  // into the string before ssh_xfree releases the blob, so the caller has nothing to free.
  SshPublicKey pub = ssh_private_key_derive_public_key(key);
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(pub, &blob);
  ssh_public_key_free(pub);
  std::string out(reinterpret_cast<const char*>(blob), len);
  ssh_xfree(blob);
  return out;
}

// One record per simulated client, reached by each method through its client pointer. The test
// fills in the answers beforehand, and the methods write back what they saw. It has to outlive the
// authentication, since the methods keep no copy of it.
struct TestClient {
  std::vector<std::string> log;  // method starts and packets, in order

  // password: one password per start; none left cancels.
  std::vector<std::string> passwords;
  // Moves on by one with each start and is not reset, so with two passwords the third start
  // cancels.
  size_t password_next = 0;
  bool change_cancel = false;
  std::string change_old, change_new;
  std::vector<std::string> change_prompts;

  // keyboard-interactive: the answers of each round; none left disables.
  std::vector<std::vector<std::string>> kbd_answers;
  // Counts rounds across the whole record, not per start: a second start of the method continues
  // with the next unused set of answers.
  size_t kbd_round = 0;
  std::vector<std::string> kbd_prompts;  // "name|instruction|prompt,echo;..."

  // pam-1: the answers to the prompts of each round.
  std::vector<std::vector<std::string>> pam_answers;
  size_t pam_round = 0;
  std::vector<std::string> pam_texts;

  // securid-1.
  std::string passcode, next_code, pin;
  bool take_system_pin = false;
  std::string pin_rules;  // "min-max/mode/alnum/system pin" as received

  // publickey: keys in order, with the signature forms to use.
  struct Key {
    // Borrowed: the methods sign with it but do not free it, so the test keeps ownership. blob is
    // what goes on the wire, and nothing here checks that it belongs to the key.
    SshPrivateKey key;
    std::string blob;
    std::string algorithm;
  };
  std::vector<Key> keys;
  // Switches for variant wire forms. pk_draft leaves the algorithm name out of the request, and
  // both it and the method name out of the signed data. raw_session_id signs the identifier
  // without its length, bare_signature sends the signature without its algorithm wrapper, and
  // rsa_md5 picks the other scheme for ssh-rsa keys.
  bool pk_draft = false, sign_userauth_service = false, raw_session_id = false,
       bare_signature = false, rsa_md5 = false;
  int pk_ok = 0;
  std::string session_id;  // as the layer handed it

  // gssapi-with-mic: object identifiers offered, tokens to send, the MIC.
  std::vector<std::string> gss_offered;
  std::vector<std::string> gss_tokens;
  std::vector<std::string> gss_server_tokens;
  // Sent as it stands; no MIC is computed, so a server stub has to compare against this text.
  std::string gss_mic = "mic-bytes";
  bool gss_exchange_complete = false;
  std::vector<unsigned int> gss_errors;  // 64 and 65 as received
};

// Null data hands the layer a null buffer, while an empty string hands it an allocated buffer of
// length 0. The buffer is freed as soon as the completion returns, so it is valid only during that
// call.
inline void Complete(SshAuthCompletionProc completion, void* context, AuthMethodResult result,
                     const char* user, const std::string* data) {
  SshBuffer b = nullptr;
  if (data) {
    b = ssh_xbuffer_allocate();
    ssh_buffer_append(b, reinterpret_cast<const unsigned char*>(data->data()), data->size());
  }
  completion(result, user, b, context);
  ssh_buffer_free(b);
}

// A null reply becomes an empty string, on which the first read through Parse then fails.
inline std::string Payload(SshBuffer reply) {
  return reply ? std::string(reinterpret_cast<const char*>(ssh_buffer_ptr(reply)),
                             ssh_buffer_len(reply))
               : std::string();
}

// A completion made later, from a zero-delay timeout; kept in the state
// slot so that an abort cancels it.
struct Deferred {
  // The method's own state slot. While it points here the timeout is pending, which is how Abort
  // finds it.
  void** slot;
  SshAuthCompletionProc completion;
  void* context;
  AuthMethodResult result;
  // user and data are copies, because the timeout runs after the method call that supplied them
  // has returned.
  std::string user;
  std::string data;

  static void Run(void* p) {
    // The slot is cleared before the completion runs: the completion may lead to a new step that
    // stores its own state there, and an abort made inside it must not delete d a second time. d
    // itself is deleted last because Complete still reads its strings.
    Deferred* d = static_cast<Deferred*>(p);
    *d->slot = nullptr;
    Complete(d->completion, d->context, d->result, d->user.c_str(), &d->data);
    delete d;
  }
  // Expects an empty slot, since the pointer is overwritten without releasing what was there.
  static void Later(void** slot, SshAuthCompletionProc completion, void* context,
                    AuthMethodResult result, const char* user, const std::string& data) {
    Deferred* d = new Deferred{slot, completion, context, result, user, data};
    *slot = d;
    ssh_register_timeout(0, 0, Run, d);
  }
  static void Abort(void** slot) {
    // A null slot means that nothing is pending, either because no answer was scheduled or because
    // Run has already taken it. The timeout is cancelled before the delete, as it holds the same
    // pointer.
    Deferred* d = static_cast<Deferred*>(*slot);
    if (!d) return;
    ssh_cancel_timeouts(Run, d);
    delete d;
    *slot = nullptr;
  }
};

// Small reader over a reply, for the test methods only.
class Parse {
 public:
  // Keeps a reference, not a copy, so the string must be a named one that outlives the reader.
  // That is why the methods store Payload's result in a local first.
  explicit Parse(const std::string& s) : s_(s) {}
  bool U32(uint32_t* v) {
    // A short read leaves both the position and *v as they were, so callers initialise their
    // variables and may check ok() once at the end.
    if (pos_ + 4 > s_.size()) return ok_ = false;
    *v = ssh_get_uint32(reinterpret_cast<const unsigned char*>(s_.data()) + pos_);
    pos_ += 4;
    return true;
  }
  bool Str(std::string* out) {
    // The length is read first and then checked against what is left. For the bytes 0 0 0 3 a b c
    // the position goes from 0 to 4 to 7. If the length is too large, the position stays after the
    // length field and *out is unchanged.
    uint32_t n;
    if (!U32(&n) || pos_ + n > s_.size()) return ok_ = false;
    *out = s_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool Byte(unsigned int* v) {
    if (pos_ >= s_.size()) return ok_ = false;
    *v = static_cast<unsigned char>(s_[pos_++]);
    return true;
  }
  bool ok() const { return ok_; }

 private:
  const std::string& s_;
  size_t pos_ = 0;
  // Once false it stays false, so a single test after several reads covers them all.
  bool ok_ = true;
};

inline TestClient* Client(void* client) { return static_cast<TestClient*>(client); }

inline void PasswordMethod(AuthMethodOp op, const char* user, unsigned int reply_type,
                           SshBuffer reply, const unsigned char*, size_t, void** slot,
                           SshAuthCompletionProc completion, void* context, void* client) {
  TestClient* c = Client(client);
  // This method answers within the call and keeps nothing in the slot, so an abort has nothing to
  // release.
  if (op == SSH_AUTH_OP_ABORT) {
    *slot = nullptr;
    return;
  }
  if (op == SSH_AUTH_OP_START) {
    c->log.push_back("password");
    if (c->password_next >= c->passwords.size()) {
      Complete(completion, context, SSH_AUTH_RESULT_CANCEL, user, nullptr);
      return;
    }
    // The leading FALSE marks a plain password request; the change request further down sends TRUE
    // with the old and the new password.
    std::string data = Bool(false) + Str(c->passwords[c->password_next++]);
    Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, &data);
    return;
  }
  if (op == SSH_AUTH_OP_CONTINUE && reply_type == SSH_MSG_USERAUTH_PASSWD_CHANGEREQ) {
    // Parsing starts at the prompt, so the reply is taken as the message body without its number.
    std::string payload = Payload(reply), prompt, language;
    Parse p(payload);
    p.Str(&prompt);
    p.Str(&language);
    // Recorded before the cancel check, so a test can see the prompt even when the client declines
    // the change.
    c->change_prompts.push_back(prompt);
    if (c->change_cancel) {
      Complete(completion, context, SSH_AUTH_RESULT_CANCEL, user, nullptr);
      return;
    }
    std::string data = Bool(true) + Str(c->change_old) + Str(c->change_new);
    Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, &data);
    return;
  }
  Complete(completion, context, SSH_AUTH_RESULT_NO_ACTION, user, nullptr);
}

inline void KbdMethod(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                      const unsigned char*, size_t, void** slot, SshAuthCompletionProc completion,
                      void* context, void* client) {
  TestClient* c = Client(client);
  if (op == SSH_AUTH_OP_ABORT) {
    Deferred::Abort(slot);
    return;
  }
  if (op == SSH_AUTH_OP_START) {
    c->log.push_back("keyboard-interactive");
    // The language tag and an empty list of submethods, which leaves the choice to the server.
    std::string data = Str("en") + Str("");
    Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, &data);
    return;
  }
  if (op != SSH_AUTH_OP_CONTINUE || reply_type != SSH_MSG_USERAUTH_INFO_REQUEST) {
    Complete(completion, context, SSH_AUTH_RESULT_NO_ACTION, user, nullptr);
    return;
  }
  std::string payload = Payload(reply), name, instruction, language;
  Parse p(payload);
  uint32_t n = 0;
  p.Str(&name);
  p.Str(&instruction);
  p.Str(&language);
  p.U32(&n);
  std::string seen = name + "|" + instruction + "|";
  // Stops at the first failed read, so a prompt count larger than the message does not keep the
  // loop going.
  for (uint32_t i = 0; i < n && p.ok(); i++) {
    std::string prompt;
    unsigned int echo = 0;
    p.Str(&prompt);
    p.Byte(&echo);
    // With the name "Login", no instruction and one hidden prompt "PIN: ", the recorded text is
    // "Login||PIN: ,0;".
    seen += prompt + "," + (echo ? "1" : "0") + ";";
  }
  c->kbd_prompts.push_back(seen);
  // A malformed request or a used-up script disables the method. The round counter stays where it
  // is in both cases.
  if (!p.ok() || c->kbd_round >= c->kbd_answers.size()) {
    Deferred::Later(slot, completion, context, SSH_AUTH_RESULT_DISABLE, user, "");
    return;
  }
  const std::vector<std::string>& answers = c->kbd_answers[c->kbd_round++];
  // A continuation carries its own message number, unlike the data of SEND_REQUEST, which starts
  // at the method's own fields.
  std::string packet = Byte(SSH_MSG_USERAUTH_INFO_RESPONSE) + U32(n);
  // Sends exactly one answer per prompt, as the protocol requires. With two prompts and the single
  // answer "x" it sends "x" and an empty string; surplus answers are dropped.
  for (uint32_t i = 0; i < n; i++) packet += Str(i < answers.size() ? answers[i] : "");
  Deferred::Later(slot, completion, context, SSH_AUTH_RESULT_SEND_CONTINUATION, user, packet);
}

inline void PamMethod(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                      const unsigned char*, size_t, void** slot, SshAuthCompletionProc completion,
                      void* context, void* client) {
  TestClient* c = Client(client);
  if (op == SSH_AUTH_OP_ABORT) {
    Deferred::Abort(slot);
    return;
  }
  if (op == SSH_AUTH_OP_START) {
    c->log.push_back("pam");
    std::string data = Bool(false);
    Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, &data);
    return;
  }
  if (op != SSH_AUTH_OP_CONTINUE || reply_type != 60) {
    Complete(completion, context, SSH_AUTH_RESULT_NO_ACTION, user, nullptr);
    return;
  }
  std::string payload = Payload(reply);
  Parse p(payload);
  uint32_t n = 0;
  p.U32(&n);
  // When the script has run out, the round is still answered, with empty strings.
  // Keyboard-interactive disables itself at that point instead.
  std::vector<std::string> answers =
      c->pam_round < c->pam_answers.size() ? c->pam_answers[c->pam_round] : std::vector<std::string>();
  c->pam_round++;
  size_t next_answer = 0;
  std::string data = Bool(true) + U32(n);
  for (uint32_t i = 0; i < n; i++) {
    unsigned int style = 0;
    std::string text;
    p.Byte(&style);
    p.Str(&text);
    c->pam_texts.push_back(text);
    std::string answer;
    // Only these two styles use up an answer; other messages get an empty one. For the styles
    // 0x41, 0x43, 0x42 and the answers "a", "b", the replies are "a", "" and "b".
    if ((style == 0x41 || style == 0x42) && next_answer < answers.size())
      answer = answers[next_answer++];
    data += Byte(0) + Str(answer);
  }
  // Checked once after the loop; the response built from a malformed message is thrown away here.
  if (!p.ok()) {
    Deferred::Later(slot, completion, context, SSH_AUTH_RESULT_DISABLE, user, "");
    return;
  }
  Deferred::Later(slot, completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, data);
}

inline void SecurIdMethod(AuthMethodOp op, const char* user, unsigned int reply_type,
                          SshBuffer reply, const unsigned char*, size_t, void** slot,
                          SshAuthCompletionProc completion, void* context, void* client) {
  TestClient* c = Client(client);
  if (op == SSH_AUTH_OP_ABORT) {
    *slot = nullptr;
    return;
  }
  if (op == SSH_AUTH_OP_START) {
    c->log.push_back("securid");
    std::string data = Bool(false) + Str(c->passcode);
    Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, &data);
    return;
  }
  if (reply_type == 60) {
    c->log.push_back("next-code");
    std::string data = Bool(true) + Str(c->next_code);
    // Reported with a result of its own rather than SEND_REQUEST, although the data has the same
    // shape: TRUE and then the code.
    Complete(completion, context, SSH_AUTH_RESULT_NEXT_CODE, user, &data);
    return;
  }
  if (reply_type == 61) {
    std::string payload = Payload(reply), system_pin;
    Parse p(payload);
    uint32_t min = 0, max = 0;
    unsigned int mode = 0, alnum = 0;
    p.U32(&min);
    p.U32(&max);
    p.Byte(&mode);
    p.Byte(&alnum);
    p.Str(&system_pin);
    // Limits of 4 and 8, mode 0, alnum 1 and the system pin "1234" are recorded as "4-8/0/1/1234".
    c->pin_rules = std::to_string(min) + "-" + std::to_string(max) + "/" + std::to_string(mode) +
                   "/" + std::to_string(alnum) + "/" + system_pin;
    std::string data = Bool(true) + Str(c->take_system_pin ? system_pin : c->pin);
    Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, &data);
    return;
  }
  Complete(completion, context, SSH_AUTH_RESULT_NO_ACTION, user, nullptr);
}

// publickey as the client method does it: a query per key, then the
// signature for the first key the server accepts.
struct PublicKeyState {
  size_t current = 0;
  // Tells a refused query from a refused signature when a FAILURE arrives.
  bool signature_sent = false;
};

inline void PublicKeyTryNext(TestClient* c, PublicKeyState* s, const char* user, void** slot,
                             SshAuthCompletionProc completion, void* context) {
  if (s->current >= c->keys.size()) {
    // The state is released and the slot emptied before the completion, which may bring another
    // method into the same slot.
    delete s;
    *slot = nullptr;
    Complete(completion, context, SSH_AUTH_RESULT_DISABLE, user, nullptr);
    return;
  }
  const TestClient::Key& k = c->keys[s->current];
  // FALSE makes this a query only: the server says whether the key would do, and nothing is signed
  // yet.
  std::string data = Bool(false) + (c->pk_draft ? "" : Str(k.algorithm)) + Str(k.blob);
  Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST_ALL, user, &data);
}

inline void PublicKeySign(TestClient* c, PublicKeyState* s, const char* user,
                          const unsigned char* sid, size_t sid_len,
                          SshAuthCompletionProc completion, void* context) {
  const TestClient::Key& k = c->keys[s->current];
  std::string session(reinterpret_cast<const char*>(sid), sid_len);
  // The server rebuilds these bytes from the session identifier and the request, so order and
  // length prefixes have to match exactly. The 50 is the number of the USERAUTH_REQUEST message,
  // which is part of what is signed.
  std::string signed_data = (c->raw_session_id ? session : Str(session)) + Byte(50) + Str(user) +
                            Str(c->sign_userauth_service ? "ssh-userauth" : "ssh-connection") +
                            (c->pk_draft ? "" : Str("publickey")) + Bool(true) +
                            (c->pk_draft ? "" : Str(k.algorithm)) + Str(k.blob);
  // This changes the key object itself, so the scheme is set before each signature rather than
  // relying on what an earlier one left.
  if (k.algorithm == "ssh-rsa") ssh_compat_rsa_private_key_change_scheme(k.key, c->rsa_md5 ? 0 : 1);
  unsigned char* raw = nullptr;
  size_t raw_len = 0;
  ssh_private_key_sign(k.key, reinterpret_cast<const unsigned char*>(signed_data.data()),
                       signed_data.size(), &raw, &raw_len);
  std::string signature(reinterpret_cast<const char*>(raw), raw_len);
  ssh_xfree(raw);
  // The usual form nests two strings in the field. For ssh-rsa with a 256-byte signature that is 4
  // + 7 + 4 + 256 = 271 bytes, and Str adds 4 more when the field goes into the request.
  std::string field = c->bare_signature ? signature : Str(k.algorithm) + Str(signature);
  std::string data = Bool(true) + (c->pk_draft ? "" : Str(k.algorithm)) + Str(k.blob) + Str(field);
  // Set before the completion, so that a reply handled inside that call already finds it; s is not
  // touched afterwards.
  s->signature_sent = true;
  Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST_ALL, user, &data);
}

inline void PublicKeyMethod(AuthMethodOp op, const char* user, unsigned int reply_type,
                            SshBuffer reply, const unsigned char* sid, size_t sid_len,
                            void** slot, SshAuthCompletionProc completion, void* context,
                            void* client) {
  TestClient* c = Client(client);
  PublicKeyState* s = static_cast<PublicKeyState*>(*slot);
  // Recorded on every call, an abort included, so the test sees the identifier from the latest
  // one.
  c->session_id.assign(reinterpret_cast<const char*>(sid), sid_len);
  if (op == SSH_AUTH_OP_ABORT) {
    delete s;
    *slot = nullptr;
    return;
  }
  if (op == SSH_AUTH_OP_START) {
    c->log.push_back("publickey");
    s = new PublicKeyState;
    *slot = s;
    PublicKeyTryNext(c, s, user, slot, completion, context);
    return;
  }
  // A reply that comes after the state was released is ignored, with no completion made.
  if (!s) return;
  switch (reply_type) {
    case SSH_MSG_USERAUTH_PK_OK:
      c->pk_ok++;
      PublicKeySign(c, s, user, sid, sid_len, completion, context);
      return;
    case SSH_MSG_USERAUTH_FAILURE: {
      std::string payload = Payload(reply), list;
      Parse p(payload);
      unsigned int partial = 0;
      p.Str(&list);
      p.Byte(&partial);
      // A partial success after a signature means that this key was accepted but the server wants
      // a further method. The state is dropped without a completion, and the remaining keys are
      // not tried.
      if (s->signature_sent && partial) {
        delete s;
        *slot = nullptr;
        c->log.push_back("publickey partial");
        return;
      }
      // The next key starts again with a query, so a failure must not be read as an answer to the
      // earlier signature.
      s->signature_sent = false;
      s->current++;
      PublicKeyTryNext(c, s, user, slot, completion, context);
      return;
    }
    case SSH_MSG_USERAUTH_SUCCESS:
      delete s;
      *slot = nullptr;
      return;
    default:
      delete s;
      *slot = nullptr;
      Complete(completion, context, SSH_AUTH_RESULT_NO_ACTION, user, nullptr);
  }
}

struct GssState {
  size_t next_token = 0;
};

inline void GssSendNext(TestClient* c, GssState* s, const char* user, void** slot,
                        SshAuthCompletionProc completion, void* context) {
  // With the tokens "a" and "b", the first call sends "a" and returns to wait for the server; the
  // second sends "b" and goes straight on to the final packet. With no tokens the final packet is
  // sent at once.
  if (s->next_token < c->gss_tokens.size()) {
    std::string packet = Byte(SSH_MSG_USERAUTH_GSSAPI_TOKEN) + Str(c->gss_tokens[s->next_token++]);
    bool last = s->next_token == c->gss_tokens.size();
    // The last token must not wait for a reply, because the final packet follows in this same call
    // through a second completion. s is still in the slot during this one.
    Complete(completion, context,
             last ? SSH_AUTH_RESULT_SEND_NO_WAIT : SSH_AUTH_RESULT_SEND_CONTINUATION, user, &packet);
    if (!last) return;
  }
  // The context is complete: the MIC (or exchange complete) ends it.
  delete s;
  *slot = nullptr;
  std::string final_packet = c->gss_exchange_complete
                                 ? Byte(SSH_MSG_USERAUTH_GSSAPI_EXCHANGE_COMPLETE)
                                 : Byte(SSH_MSG_USERAUTH_GSSAPI_MIC) + Str(c->gss_mic);
  Complete(completion, context, SSH_AUTH_RESULT_SEND_FINAL, user, &final_packet);
}

inline void GssapiMethod(AuthMethodOp op, const char* user, unsigned int reply_type,
                         SshBuffer reply, const unsigned char*, size_t, void** slot,
                         SshAuthCompletionProc completion, void* context, void* client) {
  TestClient* c = Client(client);
  GssState* s = static_cast<GssState*>(*slot);
  if (op == SSH_AUTH_OP_ABORT) {
    delete s;
    *slot = nullptr;
    return;
  }
  if (op == SSH_AUTH_OP_START) {
    c->log.push_back("gssapi");
    s = new GssState;
    *slot = s;
    // The number of mechanisms, then each object identifier as a string.
    std::string data = U32(static_cast<uint32_t>(c->gss_offered.size()));
    for (const std::string& oid : c->gss_offered) data += Str(oid);
    Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, &data);
    return;
  }
  if (!s) return;
  std::string payload = Payload(reply), value;
  Parse p(payload);
  switch (reply_type) {
    case SSH_MSG_USERAUTH_GSSAPI_RESPONSE: {
      p.Str(&value);
      bool offered = false;
      for (const std::string& oid : c->gss_offered)
        if (oid == value) offered = true;
      // The server has to choose one of the offered mechanisms; anything else, or an unreadable
      // reply, disables the method.
      if (!p.ok() || !offered) {
        c->log.push_back("gssapi unknown mechanism");
        delete s;
        *slot = nullptr;
        Complete(completion, context, SSH_AUTH_RESULT_DISABLE, user, nullptr);
        return;
      }
      GssSendNext(c, s, user, slot, completion, context);
      return;
    }
    case SSH_MSG_USERAUTH_GSSAPI_TOKEN:
      p.Str(&value);
      c->gss_server_tokens.push_back(value);
      GssSendNext(c, s, user, slot, completion, context);
      return;
    case SSH_MSG_USERAUTH_GSSAPI_ERROR:
    case SSH_MSG_USERAUTH_GSSAPI_ERRTOK:
      // As the real method: noted; the failure that follows ends it.
      c->gss_errors.push_back(reply_type);
      return;
    default:
      return;
  }
}

// A method that cancels at once, and one that can never act.
inline void CancelMethod(AuthMethodOp op, const char* user, unsigned int, SshBuffer,
                         const unsigned char*, size_t, void** slot,
                         SshAuthCompletionProc completion, void* context, void* client) {
  if (op == SSH_AUTH_OP_ABORT) {
    *slot = nullptr;
    return;
  }
  // Logged on every call except an abort, so a repeated call shows up as another entry.
  Client(client)->log.push_back("cancel");
  Complete(completion, context, SSH_AUTH_RESULT_CANCEL, user, nullptr);
}

inline void IdleMethod(AuthMethodOp op, const char* user, unsigned int, SshBuffer,
                       const unsigned char*, size_t, void** slot,
                       SshAuthCompletionProc completion, void* context, void* client) {
  if (op == SSH_AUTH_OP_ABORT) {
    *slot = nullptr;
    return;
  }
  Client(client)->log.push_back("idle");
  Complete(completion, context, SSH_AUTH_RESULT_NO_ACTION, user, nullptr);
}

// The method table in the layer's form, released by the layer.
inline AuthMethodEntry* MethodTable(const std::vector<AuthMethodEntry>& entries) {
  // One entry more than given, for the null pair that marks the end of the table.
  AuthMethodEntry* table = new AuthMethodEntry[entries.size() + 1];
  for (size_t i = 0; i < entries.size(); i++) table[i] = entries[i];
  table[entries.size()] = AuthMethodEntry{nullptr, nullptr};
  return table;
}

inline void ReleaseTable(AuthMethodEntry* table, void* context) {
  // A test may pass an int as context to count the releases; with null they go uncounted.
  if (context) ++*static_cast<int*>(context);
  // Matches the new[] in MethodTable, so only tables made there belong here.
  delete[] table;
}

}  // namespace ssh2test

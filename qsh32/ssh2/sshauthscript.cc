// Scripted server methods: each script is a small object behind the server
// method interface; its per-attempt progress lives in the layer's state
// slot and goes when the layer aborts the attempt.
#include "qsh32/ssh2/sshauthscript.h"

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshx509.h"
#include "qsh32/util/sshwire.h"

// Plays the server side of SSH user authentication from values prepared in advance, which decide
// the packets sent and whether the client is accepted. The exported functions at the end turn a
// caller's struct into a heap-held Script and fill a method entry with it. From then on RunScript
// is the way in: it hands a new request to Request and other client packets to Continue, and those
// answer through Call, which also keeps the counters. A Script is shared by the attempts that use
// its entry, while Progress belongs to one attempt. Certificate decisions may arrive after the
// handler has returned, so they carry their own copies of what the answer needs.
#define SSH_DEBUG_MODULE "Ssh2AuthScript"

namespace {

using sshwire::Reader;
using sshwire::Writer;

// Method packets of the vendor methods.
constexpr unsigned int kPamConversation = 60;
// Equal to kPamConversation without conflict: numbers 60 to 79 are reused by every authentication
// method, so the method in progress gives the packet its meaning.
constexpr unsigned int kSecurIdNextCode = 60;
constexpr unsigned int kSecurIdNewPin = 61;

// A text that is wiped when it goes (script passwords, PINs).
class Secret {
 public:
  Secret() = default;
  // A null text leaves the secret unset, which is different from an empty one: "" is set and
  // matches an empty answer, while an unset secret matches nothing. Callers that want null to mean
  // "accept anything" must test set() or hold no Secret at all.
  explicit Secret(const char* text) : set_(text != nullptr), text_(text ? text : "") {}
  // Copying is barred so that no second copy of the text is made behind the owner's back. This is
  // why Prompt and PamMessage hold their Secret through a unique_ptr: they can still be moved into
  // vectors.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(); }
  void Assign(const unsigned char* data, size_t len) {
    // Wipes before assigning, because assign may move to a new buffer and release the old one, or
    // leave the tail of a longer old text behind. The data must therefore not point into this
    // object's own text.
    Wipe();
    text_.assign(reinterpret_cast<const char*>(data), len);
    set_ = true;
  }
  bool set() const { return set_; }
  // Whether the client's bytes are this text.
  bool Matches(const unsigned char* data, size_t len) const {
    // Lengths are compared first, so memcmp stays within both buffers; the zero-length case skips
    // memcmp, which must not be given a null pointer.
    return set_ && len == text_.size() && (len == 0 || memcmp(data, text_.data(), len) == 0);
  }
  const std::string& str() const { return text_; }

 private:
  void Wipe() { ssh_wipe_string(&text_); }
  bool set_ = false;
  std::string text_;
};

// Null and "" become the same here. Where a script needs the difference, the constructor records
// it in a flag of its own, as any_user_ and change_prompt_ do.
std::string Copy(const char* text) { return text ? text : ""; }

// Keeps embedded zero bytes, unlike Copy; null data gives an empty string whatever the length
// says.
std::string Bytes(const unsigned char* data, size_t len) {
  return data ? std::string(reinterpret_cast<const char*>(data), len) : std::string();
}

// What one call of the method may answer.
class Call {
 public:
  // Holds only pointers, so it is cheap to copy; a certificate question keeps a copy to answer
  // after the handler's own Call is gone. The stats may be null, in which case nothing is counted.
  Call(SshAuthServerCompletionProc completion, void* context, SshAuthScriptStats* stats)
      : completion_(completion), context_(context), stats_(stats) {}

  void Accept() {
    // The counter is raised before the completion runs, so a completion that looks at the stats
    // already sees this answer.
    if (stats_) stats_->accepted++;
    completion_(SSH_AUTH_SERVER_ACCEPT, nullptr, 0, context_);
  }
  void Reject() {
    if (stats_) stats_->rejected++;
    completion_(SSH_AUTH_SERVER_REJECT, nullptr, 0, context_);
  }
  void Send(const Writer& w) {
    if (stats_) stats_->packets++;
    completion_(SSH_AUTH_SERVER_SEND, w.data(), w.size(), context_);
  }
  // Sends a last packet and fails the attempt in one answer, so it counts as both a packet and a
  // rejection. The GSSAPI error replies use it.
  void SendAndReject(const Writer& w) {
    if (stats_) {
      stats_->packets++;
      stats_->rejected++;
    }
    completion_(SSH_AUTH_SERVER_SEND_AND_REJECT, w.data(), w.size(), context_);
  }
  // Neither this answer nor a protocol error touches the counters: requests can therefore exceed
  // the sum of accepted, rejected and packets.
  void Wait() { completion_(SSH_AUTH_SERVER_WAIT, nullptr, 0, context_); }
  void ProtocolError() { completion_(SSH_AUTH_SERVER_PROTOCOL_ERROR, nullptr, 0, context_); }

 private:
  SshAuthServerCompletionProc completion_;
  void* context_;
  SshAuthScriptStats* stats_;
};

// Progress of one attempt, kept in the state slot.
struct Progress {
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { DropPending(); }
  // Each script gives stage its own meaning, with 0 as the starting value; round indexes the
  // scripted rounds or tokens. A handler that ends or restarts an exchange must reset what it
  // uses, since the next request of the attempt sees the same object.
  int stage = 0;
  size_t round = 0;
  // An answer still to come (a certificate being decided): dropped when
  // the attempt goes, so that it never reaches the layer.
  std::function<void()> drop_pending;
  // The function is swapped out before it is called, so the slot is already empty while it runs
  // and a second call does nothing. This keeps a question from being cancelled and freed twice.
  void DropPending() {
    std::function<void()> drop;
    drop.swap(drop_pending);
    if (drop) drop();
  }
};

class Script {
 public:
  // A null user in the script lets any user name through; an empty one matches only an empty name.
  // The stats object is not copied, so the caller must keep it alive as long as the script.
  Script(const char* user, SshAuthScriptStats* stats)
      : any_user_(user == nullptr), user_(Copy(user)), stats_(stats) {}
  // Virtual because DestroyScript deletes the concrete scripts through this base.
  virtual ~Script() = default;

  // A USERAUTH_REQUEST of the method; the progress survives requests.
  virtual void Request(Call& call, Progress& progress, const std::string& user, Reader& data,
                       const unsigned char* session_id, size_t session_id_len) = 0;
  // A client packet 60-79.
  virtual void Continue(Call& call, Progress&, unsigned int, Reader&) { call.ProtocolError(); }

  bool UserOk(const std::string& user) const { return any_user_ || user == user_; }
  SshAuthScriptStats* stats() const { return stats_; }

 private:
  bool any_user_;
  std::string user_;
  SshAuthScriptStats* stats_;
};

// The single method function behind every entry; method_context selects the script. An abort only
// frees the attempt's progress, other operations need a Progress and a Call. Operations other than
// abort and request are taken as client packets and go to Continue.
void RunScript(SshAuthServerOp op, const char* user, unsigned int msg_type,
               const unsigned char* data, size_t len, const unsigned char* session_id,
               size_t session_id_len, void** state_slot, SshAuthServerCompletionProc completion,
               void* completion_context, void* method_context) {
  Script* script = static_cast<Script*>(method_context);
  Progress* progress = static_cast<Progress*>(*state_slot);
  if (op == SSH_AUTH_SERVER_OP_ABORT) {
    // Deleting the progress also runs its pending drop, which cancels an open certificate
    // question. A null progress is fine, as for an attempt aborted before its first request. The
    // slot is cleared so that a later operation starts afresh.
    delete progress;
    *state_slot = nullptr;
    return;
  }
  // Created on first use and stored before the handler runs, so an abort can find it even if it
  // comes while the handler waits for a decision.
  if (!progress) {
    progress = new Progress;
    *state_slot = progress;
  }
  Call call(completion, completion_context, script->stats());
  Reader reader(data, len);
  if (op == SSH_AUTH_SERVER_OP_REQUEST) {
    if (script->stats()) script->stats()->requests++;
    script->Request(call, *progress, user ? user : "", reader, session_id, session_id_len);
  } else {
    script->Continue(call, *progress, msg_type, reader);
  }
}

// The cast back is valid because Fill stores the context as a Script pointer, not as a pointer to
// the derived class.
void DestroyScript(void* context) { delete static_cast<Script*>(context); }

// The entry takes ownership of the script and releases it through destroy. The name is not copied,
// so it must outlive the entry; the callers pass constants.
void Fill(SshAuthServerMethodStruct* entry, const char* name, Script* script) {
  entry->name = name;
  entry->method = RunScript;
  entry->context = script;
  entry->destroy = DestroyScript;
}

// ---------------------------------------------------------------------------

class PasswordScript : public Script {
 public:
  // A null change_prompt means no change is asked for, while an empty one still asks with an empty
  // text. A null new_password accepts any replacement.
  explicit PasswordScript(const SshAuthScriptPasswordStruct* s)
      : Script(s->user, s->stats),
        password_(s->password),
        change_prompt_(s->change_prompt != nullptr),
        prompt_(Copy(s->change_prompt)),
        new_password_(s->new_password) {}

  void Request(Call& call, Progress& progress, const std::string& user, Reader& data,
               const unsigned char*, size_t) override {
    bool change = false;
    const unsigned char* pw;
    size_t pw_len;
    const unsigned char* new_pw = nullptr;
    size_t new_len = 0;
    // The new password is on the wire only when the change flag is set, so it is read only then.
    // AtEnd rules out a plain request that carries extra fields.
    if (!data.Boolean(&change) || !data.View(&pw, &pw_len) ||
        (change && !data.View(&new_pw, &new_len)) || !data.AtEnd()) {
      call.ProtocolError();
      return;
    }
    // The old password is checked for a change request too, before the new one is looked at. A
    // script with a null password has an unset secret and so rejects every attempt.
    if (!UserOk(user) || !password_.Matches(pw, pw_len)) {
      call.Reject();
      return;
    }
    if (change) {
      if (new_password_.set() && !new_password_.Matches(new_pw, new_len)) {
        call.Reject();
        return;
      }
      // Changes the script itself, not the attempt's progress, so later attempts through this
      // entry must use the new password. With "old" scripted and a change to "new" accepted, a
      // following request with "old" is rejected.
      password_.Assign(new_pw, new_len);
      progress.stage = 0;
      call.Accept();
      return;
    }
    // Reached with the right password: instead of accepting, the server demands a change, and the
    // client has to come back with the change flag set. The prompt stays in force after a change,
    // so the next plain login is asked again.
    if (change_prompt_) {
      progress.stage = 1;
      Writer w;
      w.Byte(SSH_MSG_USERAUTH_PASSWD_CHANGEREQ).String(prompt_).String("en");
      call.Send(w);
      return;
    }
    call.Accept();
  }

 private:
  Secret password_;
  bool change_prompt_;
  std::string prompt_;
  Secret new_password_;
};

// ---------------------------------------------------------------------------

struct Prompt {
  std::string text;
  bool echo;
  // Null accepts any answer to this prompt.
  std::unique_ptr<Secret> expected;
};

struct KbdRound {
  std::string name, instruction;
  std::vector<Prompt> prompts;
};

// Reads n answers and compares each with its prompt's expected text.
bool AnswersMatch(Reader& data, const std::vector<Prompt>& prompts) {
  bool all = true;
  for (const Prompt& p : prompts) {
    const unsigned char* answer;
    size_t len;
    if (!data.View(&answer, &len)) return false;
    if (p.expected && !p.expected->Matches(answer, len)) all = false;
  }
  return all && data.AtEnd();
}

class KbdScript : public Script {
 public:
  // Copies the whole script, so the caller's rounds and prompts may go once this returns.
  explicit KbdScript(const SshAuthScriptKbdStruct* s) : Script(s->user, s->stats) {
    for (size_t i = 0; i < s->num_rounds; i++) {
      KbdRound round;
      round.name = Copy(s->rounds[i].name);
      round.instruction = Copy(s->rounds[i].instruction);
      for (size_t j = 0; j < s->rounds[i].num_prompts; j++) {
        const SshAuthScriptPromptStruct& p = s->rounds[i].prompts[j];
        round.prompts.push_back(Prompt{Copy(p.prompt), p.echo,
                                       p.expected ? std::make_unique<Secret>(p.expected)
                                                  : nullptr});
      }
      rounds_.push_back(std::move(round));
    }
  }

  void Request(Call& call, Progress& progress, const std::string& user, Reader& data,
               const unsigned char*, size_t) override {
    // The request's two strings, the language tag and the submethods, must be present but do not
    // influence the script.
    if (!data.String(nullptr) || !data.String(nullptr) || !data.AtEnd()) {
      call.ProtocolError();
      return;
    }
    if (!UserOk(user)) {
      call.Reject();
      return;
    }
    // A new request starts the conversation over from the first round, even if an earlier one was
    // left half way.
    progress.round = 0;
    SendRound(call, progress);
  }

  void Continue(Call& call, Progress& progress, unsigned int msg, Reader& data) override {
    uint32_t count = 0;
    if (msg != SSH_MSG_USERAUTH_INFO_RESPONSE || !data.Uint32(&count)) {
      call.ProtocolError();
      return;
    }
    // After the last round the index equals the number of rounds, so a further response is out of
    // turn; the test also guards the indexing below.
    if (progress.round >= rounds_.size()) {
      call.ProtocolError();
      return;
    }
    const KbdRound& round = rounds_[progress.round];
    // Counts are compared first because AnswersMatch reads exactly one answer per prompt. A round
    // without prompts still expects a response, with a count of 0.
    if (count != round.prompts.size() || !AnswersMatch(data, round.prompts)) {
      call.Reject();
      return;
    }
    progress.round++;
    SendRound(call, progress);
  }

 private:
  // Sends the current round, or accepts when none is left. With two rounds, round 0 goes out on
  // the request, round 1 after the first good response, and the second good response raises the
  // index to 2 and accepts. A script with no rounds accepts at once.
  void SendRound(Call& call, Progress& progress) {
    if (progress.round >= rounds_.size()) {
      call.Accept();
      return;
    }
    const KbdRound& round = rounds_[progress.round];
    Writer w;
    w.Byte(SSH_MSG_USERAUTH_INFO_REQUEST).String(round.name).String(round.instruction).String("");
    w.Uint32(static_cast<uint32_t>(round.prompts.size()));
    for (const Prompt& p : round.prompts) w.String(p.text).Boolean(p.echo);
    call.Send(w);
  }

  std::vector<KbdRound> rounds_;
};

// ---------------------------------------------------------------------------

struct PamMessage {
  unsigned int style;
  std::string text;
  // Null accepts any text; an empty secret demands an empty one.
  std::unique_ptr<Secret> expected;
};

struct PamRound {
  std::vector<PamMessage> messages;
  // A raw round sends raw_bytes in place of the encoded messages, and the client's answers to it
  // are parsed but not compared.
  bool raw = false;
  std::string raw_bytes;
};

class PamScript : public Script {
 public:
  PamScript(const SshAuthScriptPamStruct* s, const SshAuthScriptRawStruct* raw)
      : Script(s->user, s->stats) {
    for (size_t i = 0; i < s->num_rounds; i++) {
      PamRound round;
      // The raw array runs parallel to the rounds, so when given it must have num_rounds entries.
      // An entry with null data leaves its round in the normal form.
      round.raw = raw && raw[i].data != nullptr;
      if (round.raw) round.raw_bytes = Bytes(raw[i].data, raw[i].len);
      for (size_t j = 0; j < s->rounds[i].num_messages; j++) {
        const SshAuthScriptPamMessageStruct& m = s->rounds[i].messages[j];
        bool prompt = m.style == 0x41 || m.style == 0x42;
        // Messages that are not prompts must be answered with an empty text, so "" is expected of
        // them whatever the script says. For a prompt a null expected text stays null and any
        // answer passes.
        const char* expected = prompt ? m.expected : "";
        round.messages.push_back(PamMessage{
            m.style, Copy(m.text), expected ? std::make_unique<Secret>(expected) : nullptr});
      }
      rounds_.push_back(std::move(round));
    }
  }

  // The whole conversation runs through requests: the leading flag tells a start (false) from
  // answers (true). Continue is left to the base class, which reports a protocol error.
  void Request(Call& call, Progress& progress, const std::string& user, Reader& data,
               const unsigned char*, size_t) override {
    bool response = false;
    if (!data.Boolean(&response)) {
      call.ProtocolError();
      return;
    }
    if (!response) {
      if (!data.AtEnd()) {
        call.ProtocolError();
        return;
      }
      if (!UserOk(user)) {
        call.Reject();
        return;
      }
      progress.round = 0;
      // Stage 1 marks an open conversation; answers that arrive in another stage are rejected
      // below.
      progress.stage = 1;
      SendRound(call, progress);
      return;
    }
    uint32_t count = 0;
    if (!data.Uint32(&count)) {
      call.ProtocolError();
      return;
    }
    // The range test comes before the round is looked up, since the index can equal the number of
    // rounds.
    if (progress.stage != 1 || !UserOk(user) || progress.round >= rounds_.size()) {
      call.Reject();
      return;
    }
    const PamRound& round = rounds_[progress.round];
    // For a normal round this equality is what keeps messages[i] in range in the loop below. A raw
    // round has no such bound, and its answers never index the messages.
    if (!round.raw && count != round.messages.size()) {
      call.Reject();
      return;
    }
    bool all = true;
    // The client's count is not trusted to match the data: if it says 5 and two answers follow,
    // the third read fails and ends in a protocol error.
    for (uint32_t i = 0; i < count; i++) {
      unsigned int code;
      const unsigned char* answer;
      size_t len;
      if (!data.Byte(&code) || !data.View(&answer, &len)) {
        call.ProtocolError();
        return;
      }
      if (round.raw) continue;
      const PamMessage& m = round.messages[i];
      // A non-zero code fails the round even if the text is right. Reading continues after a
      // mismatch, so a malformed packet is still reported as a protocol error and not as a
      // rejection.
      if (code != 0 || (m.expected && !m.expected->Matches(answer, len))) all = false;
    }
    if (!data.AtEnd()) {
      call.ProtocolError();
      return;
    }
    if (!all) {
      // Closes the conversation: after a wrong answer the client has to start again with a request
      // whose flag is false.
      progress.stage = 0;
      call.Reject();
      return;
    }
    progress.round++;
    SendRound(call, progress);
  }

 private:
  void SendRound(Call& call, Progress& progress) {
    if (progress.round >= rounds_.size()) {
      progress.stage = 0;
      call.Accept();
      return;
    }
    const PamRound& round = rounds_[progress.round];
    Writer w;
    // The packet type is written for raw rounds as well; the raw bytes replace only what follows
    // it.
    w.Byte(kPamConversation);
    if (round.raw) {
      w.Raw(round.raw_bytes.data(), round.raw_bytes.size());
    } else {
      w.Uint32(static_cast<uint32_t>(round.messages.size()));
      for (const PamMessage& m : round.messages) w.Byte(m.style).String(m.text);
    }
    call.Send(w);
  }

  std::vector<PamRound> rounds_;
};

// ---------------------------------------------------------------------------

class SecurIdScript : public Script {
 public:
  // Names what the next follow-up request must carry. The full path with both steps scripted is
  // passcode, packet 61, PIN, packet 60, next code, accept; steps that are not scripted are
  // skipped.
  enum Stage { kPasscode = 0, kPin = 1, kNextCode = 2 };

  explicit SecurIdScript(const SshAuthScriptSecurIdStruct* s)
      : Script(s->user, s->stats),
        passcode_(s->passcode),
        new_pin_(s->new_pin),
        min_(s->min_pin_length),
        max_(s->max_pin_length),
        mode_(s->pin_mode),
        alphanumeric_(s->alphanumeric),
        system_pin_(Copy(s->system_pin)),
        expected_pin_(s->expected_pin),
        next_code_(s->next_code),
        raw_new_pin_(s->raw_new_pin.data != nullptr),
        raw_new_pin_bytes_(Bytes(s->raw_new_pin.data, s->raw_new_pin.len)) {}

  void Request(Call& call, Progress& progress, const std::string& user, Reader& data,
               const unsigned char*, size_t) override {
    bool follow_up = false;
    const unsigned char* value;
    size_t len;
    if (!data.Boolean(&follow_up) || !data.View(&value, &len) || !data.AtEnd()) {
      call.ProtocolError();
      return;
    }
    if (!UserOk(user)) {
      call.Reject();
      return;
    }
    // A request without the follow-up flag always restarts from the passcode, dropping a PIN or
    // next-code step that was open.
    if (!follow_up) {
      progress.stage = kPasscode;
      if (!passcode_.Matches(value, len)) {
        call.Reject();
        return;
      }
      AfterPasscode(call, progress);
      return;
    }
    switch (progress.stage) {
      case kPin:
        // An empty PIN leaves the token in new-PIN mode.
        if (len == 0 || (expected_pin_.set() && !expected_pin_.Matches(value, len))) {
          progress.stage = kPasscode;
          call.Reject();
          return;
        }
        AfterPin(call, progress);
        return;
      case kNextCode:
        // Reset before the comparison, so each challenge allows one code, right or wrong.
        progress.stage = kPasscode;
        if (next_code_.Matches(value, len))
          call.Accept();
        else
          call.Reject();
        return;
      // A follow-up flag with no open question lands here, as kPasscode has no case of its own.
      default:
        call.Reject();
        return;
    }
  }

 private:
  void AfterPasscode(Call& call, Progress& progress) {
    if (new_pin_) {
      progress.stage = kPin;
      Writer w;
      w.Byte(kSecurIdNewPin);
      // Raw bytes stand in for the whole body after the packet type: limits, mode, alphanumeric
      // flag and system PIN.
      if (raw_new_pin_)
        w.Raw(raw_new_pin_bytes_.data(), raw_new_pin_bytes_.size());
      else
        w.Uint32(min_).Uint32(max_).Byte(mode_).Boolean(alphanumeric_).String(system_pin_);
      call.Send(w);
      return;
    }
    AfterPin(call, progress);
  }
  // Shared by the passcode step, when no new PIN is wanted, and by the PIN step. An unset next
  // code finishes the attempt; a set one costs the client another round.
  void AfterPin(Call& call, Progress& progress) {
    if (next_code_.set()) {
      progress.stage = kNextCode;
      Writer w;
      w.Byte(kSecurIdNextCode);
      call.Send(w);
      return;
    }
    progress.stage = kPasscode;
    call.Accept();
  }

  Secret passcode_;
  bool new_pin_;
  uint32_t min_, max_;
  unsigned int mode_;
  bool alphanumeric_;
  std::string system_pin_;
  Secret expected_pin_;
  Secret next_code_;
  bool raw_new_pin_;
  std::string raw_new_pin_bytes_;
};

// ---------------------------------------------------------------------------

struct PublicKeyDeleter {
  void operator()(SshPublicKey key) const { ssh_public_key_free(key); }
};
using PublicKeyPtr = std::unique_ptr<SshPublicKeyRec, PublicKeyDeleter>;

// The blob type is a plain C string from the library's allocator, so it must go back through
// ssh_xfree and not delete.
struct CharDeleter {
  void operator()(char* p) const { ssh_xfree(p); }
};

class PublicKeyScript : public Script {
 public:
  explicit PublicKeyScript(const SshAuthScriptPublicKeyStruct* s)
      : Script(s->user, s->stats),
        pk_draft_(s->pk_draft),
        sign_userauth_service_(s->sign_userauth_service),
        raw_session_id_(s->raw_session_id),
        bare_signature_(s->bare_signature),
        rsa_md5_(s->rsa_md5),
        certificate_(s->certificate),
        certificate_cancel_(s->certificate_cancel),
        certificate_context_(s->certificate_context) {
    // Whole key blobs are stored, and a client key is known only if its blob is equal byte for
    // byte.
    for (size_t i = 0; i < s->num_keys; i++) keys_.push_back(Bytes(s->keys[i], s->key_lens[i]));
  }

  // Handles both forms of the request: a query without a signature, answered with PK_OK, and a
  // signed request, which is verified. Parsing is finished before any key or user is judged, so
  // malformed data is a protocol error for every user.
  void Request(Call& call, Progress& progress, const std::string& user, Reader& data,
               const unsigned char* session_id, size_t session_id_len) override {
    bool signed_request = false;
    std::string algorithm, blob;
    // The draft form carries no algorithm name, only the blob; the name is then taken from the
    // blob's own type further down.
    if (!data.Boolean(&signed_request) || (!pk_draft_ && !data.String(&algorithm)) ||
        !data.String(&blob)) {
      call.ProtocolError();
      return;
    }
    const unsigned char* signature = nullptr;
    size_t signature_len = 0;
    if (signed_request && !data.View(&signature, &signature_len)) {
      call.ProtocolError();
      return;
    }
    if (!data.AtEnd()) {
      call.ProtocolError();
      return;
    }
    std::unique_ptr<char, CharDeleter> type(ssh_pubkeyblob_type(
        reinterpret_cast<const unsigned char*>(blob.data()), blob.size()));
    bool known = false;
    for (const std::string& k : keys_)
      if (k == blob) known = true;
    // A certificate the callback decides on.
    const bool by_certificate =
        !known && certificate_ && type && ssh_pki_is_x509_algorithm(type.get());
    if (!UserOk(user) || !(known || by_certificate) || !type ||
        (!pk_draft_ && !AlgorithmFits(algorithm, type.get()))) {
      call.Reject();
      return;
    }
    if (pk_draft_) algorithm = type.get();
    if (!signed_request) {
      Writer w;
      w.Byte(SSH_MSG_USERAUTH_PK_OK).String(algorithm).String(blob);
      if (by_certificate)
        AskCertificate(call, progress, user, blob, &w);
      else
        call.Send(w);
      return;
    }
    // Rebuilds the exact bytes the client signed. Field order, the session id's form and the
    // omitted draft fields all matter: one differing byte makes the verification fail.
    Writer signed_data;
    if (raw_session_id_)
      signed_data.Raw(session_id, session_id_len);
    else
      signed_data.String(session_id, session_id_len);
    signed_data.Byte(SSH_MSG_USERAUTH_REQUEST).String(user);
    signed_data.String(sign_userauth_service_ ? "ssh-userauth" : "ssh-connection");
    if (!pk_draft_) signed_data.String("publickey");
    signed_data.Boolean(true);
    if (!pk_draft_) signed_data.String(algorithm);
    signed_data.String(blob);
    // The signature is checked first, so for a signed request the callback is asked only once the
    // client has proved that it holds the private key.
    if (!Verify(algorithm, blob, signature, signature_len, signed_data))
      call.Reject();
    else if (by_certificate)
      AskCertificate(call, progress, user, blob, nullptr);
    else
      call.Accept();
  }

 private:
  // One certificate the callback decides on; its answer sends the PK_OK
  // of a query, or accepts a signed request.
  struct CertificateQuestion {
    PublicKeyScript* script;
    Progress* progress;
    Call call;
    bool query;
    std::string pk_ok;  // the PK_OK packet of a query
    void* handle = nullptr;
    // True while the certificate callback is still on the stack. An answer given in that time is
    // only recorded, and AskCertificate delivers it after the callback returns.
    bool in_call = true;
    bool answered = false;
    bool ok = false;
  };

  static void CertificateDone(bool ok, const char* message, void* context) {
    CertificateQuestion* q = static_cast<CertificateQuestion*>(context);
    SSH_DEBUG(4, ("certificate %s%s%s", ok ? "accepted" : "refused", message ? ": " : "",
                  message ? message : ""));
    q->answered = true;
    q->ok = ok;
    // Answering at once during the callback would delete q while AskCertificate still needs it, so
    // only a late answer is delivered from here.
    if (!q->in_call) Answer(q);
  }

  // Gives the layer the answer and forgets the question.
  static void Answer(CertificateQuestion* q) {
    // Everything needed is copied out first, because q is deleted before the layer is told. The
    // completion may end the attempt; by then nothing refers to q any more.
    Call call = q->call;
    bool ok = q->ok, query = q->query;
    Writer pk_ok;
    pk_ok.Raw(reinterpret_cast<const unsigned char*>(q->pk_ok.data()), q->pk_ok.size());
    // Clears the drop without running it: the question is answered, so there is nothing to cancel,
    // and a later drop would free q again.
    q->progress->drop_pending = nullptr;
    delete q;
    if (!ok)
      call.Reject();
    else if (query)
      call.Send(pk_ok);
    else
      call.Accept();
  }

  void AskCertificate(Call& call, Progress& progress, const std::string& user,
                      const std::string& der, const Writer* pk_ok) {
    // An attempt has at most one open question. An earlier one is cancelled here, so its answer
    // cannot be taken for the new request's.
    progress.DropPending();
    // The Call and the PK_OK bytes are copied because the originals belong to stack frames that
    // are gone when a late answer comes. A null pk_ok marks a signed request, whose good answer is
    // an accept instead of a packet.
    CertificateQuestion* q = new CertificateQuestion{
        this, &progress, call, pk_ok != nullptr,
        pk_ok ? std::string(reinterpret_cast<const char*>(pk_ok->data()), pk_ok->size())
              : std::string()};
    // Installed before the callback is started, so the question has an owner from the beginning.
    // The cancel function is called only if a handle was stored, that is, if the callback returned
    // with the decision still open.
    progress.drop_pending = [q] {
      if (q->handle && q->script->certificate_cancel_)
        q->script->certificate_cancel_(q->handle, q->script->certificate_context_);
      delete q;
    };
    void* handle = certificate_(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                user.c_str(), CertificateDone, q, certificate_context_);
    q->in_call = false;
    // Decided within the call: Answer deletes q, so the handle must not be stored afterwards and
    // is not used.
    if (q->answered) {
      Answer(q);
      return;
    }
    q->handle = handle;
  }

  // The request's algorithm is the key's own, or for an RSA key one of
  // its SHA-2 signature forms (RFC 8332).
  static bool AlgorithmFits(const std::string& algorithm, const char* key_type) {
    // For example, a key of type "ssh-rsa" may be used with "rsa-sha2-256", but a key of another
    // type needs exactly its own name.
    if (algorithm == key_type) return true;
    return strcmp(key_type, "ssh-rsa") == 0 &&
           (algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512");
  }

  // The key is decoded anew for each request, so the scheme set below affects only this one
  // verification. Each failure to decode, inspect or set up the key counts as a bad signature, and
  // the caller rejects.
  bool Verify(const std::string& algorithm, const std::string& blob,
              const unsigned char* signature, size_t signature_len, const Writer& data) const {
    PublicKeyPtr key(ssh_decode_pubkeyblob(reinterpret_cast<const unsigned char*>(blob.data()),
                                           blob.size()));
    if (!key) return false;
    const char* family = nullptr;
    if (ssh_public_key_get_info(key.get(), SSH_PKF_KEY_TYPE, &family, SSH_PKF_END) !=
        SSH_CRYPTO_OK)
      return false;
    // Only keys of the "if-modn" family have their scheme set, and it must happen before
    // verifying, since the key object carries the scheme into the check.
    if (family && strcmp(family, "if-modn") == 0 &&
        ssh_compat_rsa_public_key_change_scheme(key.get(), rsa_md5_ ? 0 : 1) != SSH_CRYPTO_OK)
      return false;
    // The wrapped form names the signature (the key's algorithm, the plain
    // name for a certificate, or an rsa-sha2 form, which fixes the hash).
    bool ok = bare_signature_
                  ? ssh_public_key_verify_signature(key.get(), signature, signature_len,
                                                    data.data(), data.size())
                  : ssh_ssh2_signature_verify(key.get(), algorithm.c_str(), signature,
                                              signature_len, data.data(), data.size());
    SSH_DEBUG(4, ("%s signature %s", algorithm.c_str(), ok ? "verified" : "rejected"));
    return ok;
  }

  std::vector<std::string> keys_;
  bool pk_draft_, sign_userauth_service_, raw_session_id_, bare_signature_, rsa_md5_;
  SshAuthScriptCertificateProc certificate_;
  SshAuthScriptCertificateCancelProc certificate_cancel_;
  void* certificate_context_;
};

// ---------------------------------------------------------------------------

struct GssToken {
  // Set when the script gives no expected token, so that an empty expected token can still demand
  // an empty one.
  bool any;
  std::string expected;
  // Tells a null reply, which sends nothing, from an empty reply, which sends an empty token.
  bool has_reply;
  std::string reply;
};

class GssapiScript : public Script {
 public:
  enum Stage { kIdle = 0, kTokens = 1 };

  explicit GssapiScript(const SshAuthScriptGssapiStruct* s)
      : Script(s->user, s->stats),
        mechanism_(Bytes(s->mechanism, s->mechanism_len)),
        any_mic_(s->mic == nullptr),
        mic_(Bytes(s->mic, s->mic_len)),
        accept_exchange_complete_(s->accept_exchange_complete),
        fault_(s->fault),
        major_(s->major_status),
        minor_(s->minor_status),
        error_message_(Copy(s->error_message)) {
    for (size_t i = 0; i < s->num_tokens; i++) {
      const SshAuthScriptTokenStruct& t = s->tokens[i];
      tokens_.push_back(GssToken{t.expected == nullptr, Bytes(t.expected, t.expected_len),
                              t.reply != nullptr, Bytes(t.reply, t.reply_len)});
    }
  }

  void Request(Call& call, Progress& progress, const std::string& user, Reader& data,
               const unsigned char*, size_t) override {
    uint32_t count = 0;
    if (!data.Uint32(&count)) {
      call.ProtocolError();
      return;
    }
    bool offered = false;
    // The whole list is read even after a match, since the end-of-data check below depends on it.
    for (uint32_t i = 0; i < count; i++) {
      std::string oid;
      if (!data.String(&oid)) {
        call.ProtocolError();
        return;
      }
      if (oid == mechanism_) offered = true;
    }
    if (!data.AtEnd()) {
      call.ProtocolError();
      return;
    }
    // Drops any exchange in progress before the decision, so a rejected request leaves no earlier
    // one open.
    progress.stage = kIdle;
    // The unoffered-mechanism fault lets the exchange go on with a mechanism the client did not
    // list; otherwise a missing offer is rejected.
    if (!UserOk(user) || fault_ == SSH_AUTH_SCRIPT_GSSAPI_NO_MECHANISM ||
        (!offered && fault_ != SSH_AUTH_SCRIPT_GSSAPI_UNOFFERED_MECHANISM)) {
      call.Reject();
      return;
    }
    std::string selected = mechanism_;
    // Cuts the last byte of the name sent to the client: 11 bytes go out as 10. The emptiness test
    // keeps size() - 1 from wrapping around.
    if (fault_ == SSH_AUTH_SCRIPT_GSSAPI_TRUNCATED_MECHANISM && !selected.empty())
      selected.resize(selected.size() - 1);
    progress.stage = kTokens;
    progress.round = 0;
    Writer w;
    w.Byte(SSH_MSG_USERAUTH_GSSAPI_RESPONSE).String(selected);
    call.Send(w);
  }

  void Continue(Call& call, Progress& progress, unsigned int msg, Reader& data) override {
    // The exchange must have been opened by a request; after it ends, in success or failure,
    // further packets are protocol errors.
    if (progress.stage != kTokens) {
      call.ProtocolError();
      return;
    }
    switch (msg) {
      case SSH_MSG_USERAUTH_GSSAPI_TOKEN:
        TakeToken(call, progress, data);
        return;
      case SSH_MSG_USERAUTH_GSSAPI_MIC: {
        const unsigned char* mic;
        size_t len;
        if (!data.View(&mic, &len) || !data.AtEnd()) {
          call.ProtocolError();
          return;
        }
        // The MIC ends the exchange whatever the result, so it cannot be tried twice.
        progress.stage = kIdle;
        // All scripted tokens must have been used up first: with two scripted, a MIC after one
        // token finds round at 1 and is rejected. The bad-MIC fault rejects even a matching value.
        bool ok = progress.round == tokens_.size() && fault_ != SSH_AUTH_SCRIPT_GSSAPI_BAD_MIC &&
                  (any_mic_ || Bytes(mic, len) == mic_);
        if (ok)
          call.Accept();
        else
          call.Reject();
        return;
      }
      case SSH_MSG_USERAUTH_GSSAPI_EXCHANGE_COMPLETE:
        progress.stage = kIdle;
        // Accepted without a MIC, but only if the script allows it and the tokens are used up.
        // Extra data here leads to a rejection, not a protocol error.
        if (data.AtEnd() && accept_exchange_complete_ && progress.round == tokens_.size())
          call.Accept();
        else
          call.Reject();
        return;
      default:
        call.ProtocolError();
        return;
    }
  }

 private:
  void TakeToken(Call& call, Progress& progress, Reader& data) {
    std::string token;
    if (!data.String(&token) || !data.AtEnd()) {
      call.ProtocolError();
      return;
    }
    // The two error faults come before the comparison, so they strike on the first well-formed
    // token whatever it contains.
    if (fault_ == SSH_AUTH_SCRIPT_GSSAPI_ERROR_MESSAGE) {
      progress.stage = kIdle;
      Writer w;
      w.Byte(SSH_MSG_USERAUTH_GSSAPI_ERROR).Uint32(major_).Uint32(minor_).String(error_message_);
      w.String("en");
      call.SendAndReject(w);
      return;
    }
    if (fault_ == SSH_AUTH_SCRIPT_GSSAPI_ERROR_TOKEN) {
      progress.stage = kIdle;
      Writer w;
      w.Byte(SSH_MSG_USERAUTH_GSSAPI_ERRTOK).String("error-token");
      call.SendAndReject(w);
      return;
    }
    // The range test must stay first, as it protects both look-ups; it also rejects a token beyond
    // the scripted ones.
    if (progress.round >= tokens_.size() ||
        (!tokens_[progress.round].any && tokens_[progress.round].expected != token)) {
      progress.stage = kIdle;
      call.Reject();
      return;
    }
    // Takes the current entry and then advances, so after the last token round equals the number
    // of tokens, which the closing packets require.
    const GssToken& t = tokens_[progress.round++];
    if (!t.has_reply) {
      // Nothing is sent, but the exchange stays open for the client's next packet, such as the MIC
      // after a final token.
      call.Wait();
      return;
    }
    Writer w;
    w.Byte(SSH_MSG_USERAUTH_GSSAPI_TOKEN).String(t.reply);
    call.Send(w);
  }

  std::string mechanism_;
  bool any_mic_;
  std::string mic_;
  bool accept_exchange_complete_;
  SshAuthScriptGssapiFault fault_;
  uint32_t major_, minor_;
  std::string error_message_;
  std::vector<GssToken> tokens_;
};

}  // namespace

extern "C" {

// Like the functions below, it copies the texts and bytes out of the script struct, which may be
// released afterwards. The stats pointer is kept as it is. The entry's destroy must be called once
// to free the script.
void ssh_auth_script_password(const SshAuthScriptPasswordStruct* script,
                              SshAuthServerMethodStruct* entry) {
  Fill(entry, "password", new PasswordScript(script));
}

void ssh_auth_script_kbd_interactive(const SshAuthScriptKbdStruct* script,
                                     SshAuthServerMethodStruct* entry) {
  Fill(entry, "keyboard-interactive", new KbdScript(script));
}

void ssh_auth_script_pam(const SshAuthScriptPamStruct* script, SshAuthServerMethodStruct* entry) {
  Fill(entry, SSH_AUTH_METHOD_PAM, new PamScript(script, nullptr));
}

// Rounds whose raw entry has data send those bytes; the others behave as in ssh_auth_script_pam. A
// null raw array makes the two functions equal.
void ssh_auth_script_pam_raw(const SshAuthScriptPamStruct* script,
                             const SshAuthScriptRawStruct* raw, SshAuthServerMethodStruct* entry) {
  Fill(entry, SSH_AUTH_METHOD_PAM, new PamScript(script, raw));
}

void ssh_auth_script_securid(const SshAuthScriptSecurIdStruct* script,
                             SshAuthServerMethodStruct* entry) {
  Fill(entry, SSH_AUTH_METHOD_SECURID, new SecurIdScript(script));
}

// The key blobs are copied, but the certificate callbacks and their context are kept by pointer
// and must stay valid until the entry is destroyed.
void ssh_auth_script_publickey(const SshAuthScriptPublicKeyStruct* script,
                               SshAuthServerMethodStruct* entry) {
  Fill(entry, "publickey", new PublicKeyScript(script));
}

void ssh_auth_script_gssapi(const SshAuthScriptGssapiStruct* script,
                            SshAuthServerMethodStruct* entry) {
  Fill(entry, "gssapi-with-mic", new GssapiScript(script));
}

}  // extern "C"

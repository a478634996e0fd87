// Reading kv_ssh2_server's script, and the method entries it stands for.
#include "tests/tools/ssh2_server_script.h"

#include <ctype.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshmalloc.h"

namespace kvserver {
namespace {

// Line ends are not listed here, since Parse removes them itself.
const char kBlanks[] = " \t";

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(kBlanks);
  // Text made up of blanks alone has no first character to keep and becomes empty.
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(kBlanks);
  return text.substr(start, end - start + 1);
}

// Empty parts are kept, so n separators give n + 1 parts: "a;;b" yields "a", "" and "b", and empty
// text yields one empty part. Parse needs this to count lines, and ParsePam to allow a round
// without messages.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// "0x1f" or decimal, within 32 bits.
bool Number(const std::string& text, uint32_t* value) {
  // A bare "0x" is too short to count as hex, so it is read as decimal and fails at the "x".
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  // The limit on digits keeps the sum far inside 64 bits. Leading zeros count towards it, so a
  // decimal number of eleven digits is refused even when its value is small.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
  uint64_t v = 0;
  for (char c : digits) {
    if (hex ? !isxdigit(static_cast<unsigned char>(c)) : !isdigit(static_cast<unsigned char>(c)))
      return false;
    // For "0x1f" the value goes from 1 to 1 * 16 + 15 = 31.
    v = v * (hex ? 16 : 10) +
        static_cast<uint64_t>(isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                      : tolower(c) - 'a' + 10);
  }
  // Ten decimal digits can reach 9999999999, so the range still needs this test; 4294967295 is the
  // largest number accepted.
  if (v > 0xffffffffu) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Pairs of hex digits (blanks between bytes are not allowed).
bool HexBytes(const std::string& text, std::string* bytes) {
  // Empty text passes and gives no bytes, so a caller that needs at least one has to check for
  // itself. After a failure further down, the output may hold the pairs read so far.
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint32_t byte = 0;
    std::string pair = text.substr(i, 2);
    if (!isxdigit(static_cast<unsigned char>(pair[0])) ||
        !isxdigit(static_cast<unsigned char>(pair[1])) || !Number("0x" + pair, &byte))
      return false;
    bytes->push_back(static_cast<char>(byte));
  }
  return true;
}

// A line's NAME=VALUE fields and bare flags.  A word with no "=" that is
// no flag continues the value before it, so values may hold blanks.
class Fields {
 public:
  // The words are read from left to right, and "last" names the field that a plain word continues.
  // "passcode=12 34 new-pin mode=1" gives passcode "12 34", the flag new-pin and mode "1". On
  // failure the fields read so far stay in the object, which the callers then drop.
  bool Read(const std::string& text, const std::set<std::string>& names,
            const std::set<std::string>& flags, std::string* error) {
    std::string last;
    std::string spaced = text;
    for (char& c : spaced)
      if (c == '\t') c = ' ';
    for (const std::string& raw : Split(spaced, ' ')) {
      std::string word = Trim(raw);
      // Repeated blanks give empty parts, which are skipped, so a value holds single blanks
      // however many the line had.
      if (word.empty()) continue;
      size_t eq = word.find('=');
      if (eq == std::string::npos) {
        // Flags are looked up before a word can continue a value, so a value cannot contain a
        // separate word that is spelled like a flag.
        if (flags.count(word)) {
          if (!flags_.insert(word).second) return Fail(error, word + " given twice");
          // A flag also closes the value before it: a plain word after the flag is an error and
          // does not join the earlier field.
          last.clear();
          continue;
        }
        if (last.empty()) return Fail(error, "unexpected \"" + word + "\"");
        values_[last] += " " + word;
        continue;
      }
      std::string name = word.substr(0, eq);
      if (!names.count(name)) return Fail(error, "unknown field \"" + name + "\"");
      if (values_.count(name)) return Fail(error, name + "= given twice");
      std::string value = word.substr(eq + 1);
      // A value never holds "=", and a later word that does is taken as a new field: "message=a
      // b=c" fails with an unknown field "b".
      if (value.find('=') != std::string::npos) return Fail(error, "\"=\" in the value of " + name);
      values_[name] = value;
      last = name;
    }
    return true;
  }
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  bool Flag(const std::string& name) const { return flags_.count(name) != 0; }
  // A missing field and an empty one both give an empty text; callers that care about the
  // difference ask Has first.
  std::string Get(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? "" : it->second;
  }
  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  static bool Fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
  }
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
};

// "Code:=1234|PIN:=77;Once more:=again" becomes two rounds, the first with two prompts and the
// second with one. A trailing ";" or "|" leaves an empty item, which is refused because it has no
// "=".
bool ParseKbd(const std::string& arg, ScriptMethod* m, std::string* error) {
  if (arg.empty()) {
    *error = "keyboard-interactive needs PROMPT=ANSWER";
    return false;
  }
  for (const std::string& round_text : Split(arg, ';')) {
    std::vector<KbdPrompt> round;
    for (const std::string& item : Split(round_text, '|')) {
      std::vector<std::string> parts = Split(item, '=');
      // Exactly one "=" gives two parts. The answer may be empty, as in "Code:=".
      if (parts.size() != 2) {
        *error = "\"" + Trim(item) + "\" is not PROMPT=ANSWER";
        return false;
      }
      round.push_back(KbdPrompt{Trim(parts[0]), Trim(parts[1])});
    }
    m->kbd_rounds.push_back(std::move(round));
  }
  return true;
}

bool ParsePamMessage(const std::string& item, PamMessage* out, std::string* error) {
  // Only the first colon divides the item, so the text may contain others: "41:Password:=secret"
  // has style 0x41, text "Password:" and answer "secret".
  size_t colon = item.find(':');
  uint32_t style = 0;
  if (colon == std::string::npos) {
    *error = "\"" + Trim(item) + "\" is not STYLE:TEXT";
    return false;
  }
  std::string style_text = Trim(item.substr(0, colon));
  bool prefixed = style_text.size() > 2 && style_text[0] == '0' &&
                  (style_text[1] == 'x' || style_text[1] == 'X');
  // The style is hex with or without its prefix, so "41" means 0x41, which is 65. "100" would be
  // 256 and is refused, as is an empty style.
  if (!Number(prefixed ? style_text : "0x" + style_text, &style) || style > 0xff) {
    *error = "style \"" + style_text + "\" is not a byte in hex";
    return false;
  }
  std::vector<std::string> parts = Split(item.substr(colon + 1), '=');
  if (parts.size() > 2) {
    *error = "more than one \"=\" in \"" + Trim(item) + "\"";
    return false;
  }
  out->style = style;
  out->text = Trim(parts[0]);
  // This keeps an empty answer apart from none at all: "41:PIN:=" expects an empty text, while
  // "41:PIN:" expects nothing, which Entries passes on as a null pointer.
  out->has_expected = parts.size() == 2;
  if (out->has_expected) out->expected = Trim(parts[1]);
  if (out->has_expected && style != 0x41 && style != 0x42) {
    *error = "only the prompts 0x41 and 0x42 take an answer";
    return false;
  }
  return true;
}

bool ParsePam(const std::string& arg, ScriptMethod* m, std::string* error) {
  // An empty argument still gives one round, which has no messages.
  for (const std::string& round_text : Split(arg, ';')) {
    PamRound round;
    std::string text = Trim(round_text);
    // A raw round is recognised before the split at commas, and its bytes stand for the whole
    // round in place of messages. "raw:" with nothing after it is a raw round of zero bytes.
    if (text.compare(0, 4, "raw:") == 0) {
      round.raw = true;
      if (!HexBytes(Trim(text.substr(4)), &round.raw_bytes)) {
        *error = "raw: needs pairs of hex digits";
        return false;
      }
    } else if (!text.empty()) {
      for (const std::string& item : Split(text, ',')) {
        PamMessage message;
        if (!ParsePamMessage(item, &message, error)) return false;
        round.messages.push_back(std::move(message));
      }
    }
    m->pam_rounds.push_back(std::move(round));
  }
  return true;
}

bool ParseSecurId(const std::string& arg, ScriptMethod* m, std::string* error) {
  Fields f;
  if (!f.Read(arg,
              {"passcode", "next", "mode", "min", "max", "alnum", "pin", "expect", "raw"},
              {"new-pin"}, error))
    return false;
  SecurIdScript& s = m->securid;
  if (!f.Has("passcode")) {
    *error = "securid needs passcode=";
    return false;
  }
  s.passcode = f.Get("passcode");
  s.has_next = f.Has("next");
  s.next = f.Get("next");
  s.new_pin = f.Flag("new-pin");
  // These fields are refused without the flag, so a forgotten new-pin is reported and the values
  // are not silently ignored.
  for (const char* name : {"mode", "min", "max", "alnum", "pin", "expect", "raw"}) {
    if (f.Has(name) && !s.new_pin) {
      *error = std::string(name) + "= belongs to new-pin";
      return false;
    }
  }
  // Without new-pin the remaining members keep their initial values.
  if (!s.new_pin) return true;
  s.raw = f.Has("raw");
  if (s.raw && !HexBytes(f.Get("raw"), &s.raw_bytes)) {
    *error = "raw= needs pairs of hex digits";
    return false;
  }
  for (auto field : {std::make_pair("mode", &s.mode), std::make_pair("min", &s.min),
                     std::make_pair("max", &s.max)}) {
    if (!f.Has(field.first)) {
      // Raw bytes make mode, min and max optional, but one that is given must still be a number.
      if (s.raw) continue;
      *error = std::string("new-pin needs ") + field.first + "=";
      return false;
    }
    if (!Number(f.Get(field.first), field.second)) {
      *error = std::string(field.first) + "= is no number";
      return false;
    }
  }
  // Number accepts 32 bits, so the one-byte range is checked separately: mode=255 passes and
  // mode=256 does not.
  if (s.mode > 0xff) {
    *error = "mode= is one byte";
    return false;
  }
  std::string alnum = f.Has("alnum") ? f.Get("alnum") : "0";
  if (alnum != "0" && alnum != "1") {
    *error = "alnum= is 0 or 1";
    return false;
  }
  s.alphanumeric = alnum == "1";
  s.pin = f.Get("pin");
  // The separate mark lets an empty expect= differ from a missing one, which reaches the method as
  // a null pointer.
  s.has_expect = f.Has("expect");
  s.expect = f.Get("expect");
  return true;
}

// Both the short name and the name of the constant are understood.
// "SSH_AUTH_SCRIPT_GSSAPI_BAD_MIC" is lowered and its underscores become hyphens, then the prefix
// is cut off and "bad-mic" is looked up. The name is taken by value because it is rewritten here.
bool FaultByName(std::string name, SshAuthScriptGssapiFault* fault) {
  for (char& c : name) c = c == '_' ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, SshAuthScriptGssapiFault> kFaults[] = {
      {"ok", SSH_AUTH_SCRIPT_GSSAPI_OK},
      {"no-mechanism", SSH_AUTH_SCRIPT_GSSAPI_NO_MECHANISM},
      {"unoffered-mechanism", SSH_AUTH_SCRIPT_GSSAPI_UNOFFERED_MECHANISM},
      {"truncated-mechanism", SSH_AUTH_SCRIPT_GSSAPI_TRUNCATED_MECHANISM},
      {"error-message", SSH_AUTH_SCRIPT_GSSAPI_ERROR_MESSAGE},
      {"error-token", SSH_AUTH_SCRIPT_GSSAPI_ERROR_TOKEN},
      {"bad-mic", SSH_AUTH_SCRIPT_GSSAPI_BAD_MIC},
  };
  const std::string prefix = "ssh-auth-script-gssapi-";
  if (name.compare(0, prefix.size(), prefix) == 0) name = name.substr(prefix.size());
  for (const auto& f : kFaults) {
    if (name == f.first) {
      *fault = f.second;
      return true;
    }
  }
  return false;
}

bool ParseGssapi(const std::string& arg, ScriptMethod* m, std::string* error) {
  Fields f;
  if (!f.Read(arg, {"oid", "fault", "major", "minor", "message"}, {}, error)) return false;
  GssapiScript& g = m->gssapi;
  // HexBytes accepts empty text, so an oid= without digits needs the last test.
  if (!f.Has("oid") || !HexBytes(f.Get("oid"), &g.oid) || g.oid.empty()) {
    *error = "gssapi needs oid= in hex";
    return false;
  }
  // Without fault= the script keeps the fault that GssapiScript starts with.
  if (f.Has("fault") && !FaultByName(f.Get("fault"), &g.fault)) {
    *error = "unknown fault \"" + f.Get("fault") + "\"";
    return false;
  }
  for (auto field : {std::make_pair("major", &g.major), std::make_pair("minor", &g.minor)}) {
    if (f.Has(field.first) && !Number(f.Get(field.first), field.second)) {
      *error = std::string(field.first) + "= is no number";
      return false;
    }
  }
  g.message = f.Get("message");
  return true;
}

// The whole argument as one text, which must not be empty.
bool TakeText(const std::string& arg, std::string* out, const char* missing, std::string* error) {
  *out = arg;
  if (arg.empty()) *error = missing;
  return !arg.empty();
}

// The keyword selects the method kind, and the rest of the line goes to that kind's own parser.
// The caller adds the line number to the error, so the messages made here leave it out.
bool ParseLine(const std::string& keyword, const std::string& arg, ScriptMethod* m,
               std::string* error) {
  static const std::pair<const char*, MethodKind> kKinds[] = {
      {"password", MethodKind::kPassword},   {"keyboard-interactive", MethodKind::kKeyboardInteractive},
      {"publickey", MethodKind::kPublicKey}, {"pam", MethodKind::kPam},
      {"securid", MethodKind::kSecurId},     {"gssapi", MethodKind::kGssapi},
  };
  bool known = false;
  for (const auto& k : kKinds) {
    if (keyword == k.first) {
      m->kind = k.second;
      known = true;
    }
  }
  if (!known) {
    *error = "unknown method \"" + keyword + "\"";
    return false;
  }
  switch (m->kind) {
    case MethodKind::kPassword:
      return TakeText(arg, &m->password, "password needs a text", error);
    case MethodKind::kKeyboardInteractive:
      return ParseKbd(arg, m, error);
    case MethodKind::kPublicKey:
      // This word is taken by the script format; a key file of that name can still be given as
      // "./certificates".
      if (arg == "certificates") {
        m->certificates = true;
        return true;
      }
      return TakeText(arg, &m->key_file, "publickey needs a file", error);
    case MethodKind::kPam:
      return ParsePam(arg, m, error);
    case MethodKind::kSecurId:
      return ParseSecurId(arg, m, error);
    case MethodKind::kGssapi:
      return ParseGssapi(arg, m, error);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Reporting wrapper: stands between the layer and a method for one
// connection.  The layer's completion context is the same for every call
// of one entry, so the wrapper keeps the latest.

struct Reporter {
  // The wrapped entry is a copy, and its context belongs to the reporter, which destroys it in
  // DestroyReporter. The user and the completion below are set again on every call except an
  // abort.
  SshAuthServerMethodStruct inner;
  std::string name;
  std::function<void(const AuthReport&)> report;
  std::string user;
  SshAuthServerCompletionProc completion = nullptr;
  void* completion_context = nullptr;
};

// The outcome and message of an answer; number: the sent packet's.
std::pair<std::string, std::string> Outcome(SshAuthServerResult result, const std::string& number) {
  switch (result) {
    case SSH_AUTH_SERVER_ACCEPT:
      return {"ok", "success"};
    case SSH_AUTH_SERVER_SEND:
      return {"sent", "packet " + number};
    case SSH_AUTH_SERVER_WAIT:
      return {"sent", "waiting"};
    case SSH_AUTH_SERVER_SEND_AND_REJECT:
      return {"refused", "packet " + number + " then failure"};
    case SSH_AUTH_SERVER_PROTOCOL_ERROR:
      return {"protocol-error", "disconnect"};
    case SSH_AUTH_SERVER_REJECT:
    // A result with no case of its own is reported as a plain refusal.
    default:
      return {"refused", "failure"};
  }
}

void ReportCompletion(SshAuthServerResult result, const unsigned char* packet, size_t len,
                      void* context) {
  Reporter* r = static_cast<Reporter*>(context);
  std::pair<std::string, std::string> outcome =
      Outcome(result, packet && len > 0 ? std::to_string(packet[0]) : "-");
  // The report goes out before the layer learns the result, so the line is written before the
  // login moves on. The reporter is not touched after the completion call.
  r->report(AuthReport{r->user, r->name, outcome.first, outcome.second});
  r->completion(result, packet, len, r->completion_context);
}

void ReportingMethod(SshAuthServerOp op, const char* user, unsigned int msg_type,
                     const unsigned char* data, size_t len, const unsigned char* session_id,
                     size_t session_id_len, void** state_slot,
                     SshAuthServerCompletionProc completion, void* completion_context,
                     void* method_context) {
  Reporter* r = static_cast<Reporter*>(method_context);
  // An abort leaves the user and the completion of the running request as they were.
  if (op != SSH_AUTH_SERVER_OP_ABORT) {
    r->user = user ? user : "";
    r->completion = completion;
    r->completion_context = completion_context;
  }
  // The method gets ReportCompletion and the reporter in place of the layer's own pair, so its
  // answer passes through here whether it comes at once or later. The state slot stays the layer's
  // own, as the reporter keeps no state there.
  r->inner.method(op, user, msg_type, data, len, session_id, session_id_len, state_slot,
                  ReportCompletion, r, r->inner.context);
}

void DestroyReporter(void* context) {
  Reporter* r = static_cast<Reporter*>(context);
  // The wrapped entry is destroyed first, while the reporter it answers to still exists.
  if (r->inner.destroy) r->inner.destroy(r->inner.context);
  delete r;
}

}  // namespace

const char* MethodName(MethodKind kind) {
  switch (kind) {
    case MethodKind::kPassword:
      return "password";
    case MethodKind::kKeyboardInteractive:
      return "keyboard-interactive";
    case MethodKind::kPublicKey:
      return "publickey";
    case MethodKind::kPam:
      return SSH_AUTH_METHOD_PAM;
    case MethodKind::kSecurId:
      return SSH_AUTH_METHOD_SECURID;
    case MethodKind::kGssapi:
      return "gssapi-with-mic";
  }
  return "";
}

namespace {

// The texts a line keeps, which the format forbids to hold a separator
// (a PAM text, say, may not take the "|" of another method's rounds).
bool TextsHoldNoSeparator(const ScriptMethod& m) {
  // A method's own separators are used up when its line is split, but those of the others remain:
  // a prompt "a,b" gets through ParseKbd and is stopped here. Passwords and other single texts are
  // not checked and may hold these characters.
  auto clean = [](const std::string& text) {
    return text.find_first_of(";,=|") == std::string::npos;
  };
  for (const auto& round : m.kbd_rounds)
    for (const KbdPrompt& p : round)
      if (!clean(p.prompt) || !clean(p.answer)) return false;
  for (const PamRound& round : m.pam_rounds)
    for (const PamMessage& msg : round.messages)
      if (!clean(msg.text) || !clean(msg.expected)) return false;
  return true;
}

}  // namespace

// The lines are collected in a local list that replaces the old one at the end, so a script with
// an error leaves the methods of the earlier one in place.
bool ServerScript::Parse(const std::string& text, std::string* error) {
  std::vector<ScriptMethod> methods;
  int number = 0;
  for (std::string line : Split(text, '\n')) {
    // Blank lines and comments are counted as well, so the number in an error is the one an editor
    // shows.
    number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trim(line);
    // "#" starts a comment only at the beginning of a line; in "password a#b" it is part of the
    // password.
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find_first_of(kBlanks);
    std::string keyword = line.substr(0, blank);
    std::string arg = blank == std::string::npos ? "" : Trim(line.substr(blank));
    ScriptMethod m;
    m.line = number;
    std::string why;
    bool ok = ParseLine(keyword, arg, &m, &why);
    if (ok && !TextsHoldNoSeparator(m)) {
      why = "a text may not hold \";\", \",\", \"=\" or \"|\"";
      ok = false;
    }
    // Each kind may appear once, so "publickey FILE" and "publickey certificates" exclude each
    // other. An error found earlier keeps its message, because this test applies only while the
    // line is still good.
    for (const ScriptMethod& earlier : methods) {
      if (ok && earlier.kind == m.kind) {
        why = keyword + " is listed twice";
        ok = false;
      }
    }
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    methods.push_back(std::move(m));
  }
  methods_ = std::move(methods);
  return true;
}

// This has to run between Parse and Entries, since Entries hands out the key bytes that are stored
// here.
bool ServerScript::LoadKeys(const std::string& folder, std::string* error) {
  for (ScriptMethod& m : methods_) {
    if (m.kind != MethodKind::kPublicKey || m.certificates) continue;
    // The first character can be read without a check because ParseLine refuses an empty file
    // name.
    std::string path = m.key_file[0] == '/' ? m.key_file : folder + "/" + m.key_file;
    unsigned char* blob = nullptr;
    size_t blob_len = 0;
    SshKeyBlobMagic magic =
        ssh_key_blob_read(nullptr, path.c_str(), 1, nullptr, &blob, &blob_len, 0);
    // Any other kind of file, a private key included, is an error. The buffer is released on this
    // path as well as on the good one.
    if (magic != SSH_KEY_MAGIC_PUBLIC) {
      ssh_xfree(blob);
      *error = "line " + std::to_string(m.line) + ": no public key in " + path;
      return false;
    }
    m.key_blob.assign(reinterpret_cast<const char*>(blob), blob_len);
    ssh_xfree(blob);
  }
  return true;
}

// The entries hold pointers to the counters in this script. Counts therefore add up over all
// connections, and the script must neither go away nor be parsed again while entries are in use.
std::vector<SshAuthServerMethodStruct> ServerScript::Entries(const std::string& user) {
  // A null user means that any user may log in.
  const char* who = user.empty() ? nullptr : user.c_str();
  std::vector<SshAuthServerMethodStruct> entries(methods_.size());
  for (size_t i = 0; i < methods_.size(); i++) {
    ScriptMethod& m = methods_[i];
    SshAuthServerMethodStruct* e = &entries[i];
    switch (m.kind) {
      case MethodKind::kPassword: {
        SshAuthScriptPasswordStruct s = {who, m.password.c_str(), nullptr, nullptr, &m.stats};
        ssh_auth_script_password(&s, e);
        break;
      }
      case MethodKind::kKeyboardInteractive: {
        std::vector<std::vector<SshAuthScriptPromptStruct>> prompts;
        std::vector<SshAuthScriptKbdRoundStruct> rounds;
        for (const auto& round : m.kbd_rounds) {
          prompts.emplace_back();
          for (const KbdPrompt& p : round)
            prompts.back().push_back({p.prompt.c_str(), false, p.answer.c_str()});
        }
        // The pointers are taken in a second loop, when the lists have stopped growing, because
        // adding a prompt can move the ones already stored.
        for (const auto& p : prompts) rounds.push_back({"", "", p.data(), p.size()});
        SshAuthScriptKbdStruct s = {who, rounds.data(), rounds.size(), &m.stats};
        ssh_auth_script_kbd_interactive(&s, e);
        break;
      }
      case MethodKind::kPublicKey: {
        const unsigned char* keys[] = {reinterpret_cast<const unsigned char*>(m.key_blob.data())};
        size_t key_len = m.key_blob.size();
        SshAuthScriptPublicKeyStruct s = {};
        s.user = who;
        s.keys = keys;
        s.key_lens = &key_len;
        // With certificates no key was loaded, so the count of 0 keeps the empty blob from being
        // offered as a key.
        s.num_keys = m.certificates ? 0 : 1;
        s.stats = &m.stats;
        // These values come from SetCertificateAuthority, which has to be called before the
        // entries are made.
        if (m.certificates) {
          s.certificate = certificate_;
          s.certificate_cancel = certificate_cancel_;
          s.certificate_context = certificate_context_;
        }
        ssh_auth_script_publickey(&s, e);
        break;
      }
      case MethodKind::kPam: {
        std::vector<std::vector<SshAuthScriptPamMessageStruct>> messages;
        std::vector<SshAuthScriptPamRoundStruct> rounds;
        std::vector<SshAuthScriptRawStruct> raw;
        for (const PamRound& round : m.pam_rounds) {
          messages.emplace_back();
          for (const PamMessage& msg : round.messages)
            messages.back().push_back(
                {msg.style, msg.text.c_str(), msg.has_expected ? msg.expected.c_str() : nullptr});
          // Every round adds one element, so that this list and the rounds keep the same index;
          // null marks a round without raw bytes. c_str is never null, so a raw round of zero
          // bytes still counts as raw.
          raw.push_back({round.raw ? reinterpret_cast<const unsigned char*>(round.raw_bytes.c_str())
                                   : nullptr,
                         round.raw_bytes.size()});
        }
        for (const auto& list : messages) rounds.push_back({list.data(), list.size()});
        SshAuthScriptPamStruct s = {who, rounds.data(), rounds.size(), &m.stats};
        ssh_auth_script_pam_raw(&s, raw.data(), e);
        break;
      }
      case MethodKind::kSecurId: {
        const SecurIdScript& c = m.securid;
        SshAuthScriptSecurIdStruct s = {};
        s.user = who;
        s.passcode = c.passcode.c_str();
        s.new_pin = c.new_pin;
        s.min_pin_length = c.min;
        s.max_pin_length = c.max;
        s.pin_mode = c.mode;
        s.alphanumeric = c.alphanumeric;
        s.system_pin = c.pin.c_str();
        s.expected_pin = c.has_expect ? c.expect.c_str() : nullptr;
        s.next_code = c.has_next ? c.next.c_str() : nullptr;
        s.stats = &m.stats;
        // Otherwise the raw bytes stay null and zero from the initialisation above.
        if (c.raw)
          s.raw_new_pin = {reinterpret_cast<const unsigned char*>(c.raw_bytes.c_str()),
                           c.raw_bytes.size()};
        ssh_auth_script_securid(&s, e);
        break;
      }
      case MethodKind::kGssapi: {
        const GssapiScript& g = m.gssapi;
        SshAuthScriptGssapiStruct s = {};
        s.user = who;
        s.mechanism = reinterpret_cast<const unsigned char*>(g.oid.data());
        s.mechanism_len = g.oid.size();
        s.fault = g.fault;
        s.major_status = g.major;
        s.minor_status = g.minor;
        s.error_message = g.message.c_str();
        s.stats = &m.stats;
        ssh_auth_script_gssapi(&s, e);
        break;
      }
    }
  }
  return entries;
}

// The wrappers take over the given entries: destroying a wrapper destroys the entry inside it, so
// the caller must not destroy the originals as well.
std::vector<SshAuthServerMethodStruct> ReportingEntries(
    const std::vector<SshAuthServerMethodStruct>& entries,
    std::function<void(const AuthReport&)> report) {
  std::vector<SshAuthServerMethodStruct> wrapped;
  for (const SshAuthServerMethodStruct& e : entries) {
    // From here the reporter belongs to the wrapped entry and is freed by its destroy function.
    Reporter* r = new Reporter;
    r->inner = e;
    r->name = e.name;
    r->report = report;
    wrapped.push_back({e.name, ReportingMethod, r, DestroyReporter});
  }
  return wrapped;
}

std::string StatsLine(const ScriptMethod& m) {
  return std::string("STATS ") + MethodName(m.kind) + " requests=" +
         std::to_string(m.stats.requests) + " packets=" + std::to_string(m.stats.packets) +
         " accepted=" + std::to_string(m.stats.accepted) +
         " rejected=" + std::to_string(m.stats.rejected);
}

}  // namespace kvserver

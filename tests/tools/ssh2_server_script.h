// The script of kv_ssh2_server: which login methods the server offers, in
// which order, and what each expects.  One method a line; blank lines and
// lines that begin with "#" are skipped.  Texts may not hold ";", ",",
// "=" or "|" (they separate the parts), and lose the blanks around them.
//
//   password PW
//   keyboard-interactive PROMPT=ANSWER[|PROMPT=ANSWER...][;ROUND...]
//       one round of prompts per ";"-separated part (echo off)
//   publickey FILE.pub
//       our SSH2 public key file or an OpenSSH one-line key; a relative
//       name is taken from the script's folder
//   publickey certificates
//       X.509 certificates (x509v3-sign-rsa/-dss keys), each decided by the
//       script's certificate authority (SetCertificateAuthority)
//   pam ROUND[;ROUND...]
//       ROUND = STYLE:TEXT[=EXPECTED][,STYLE:TEXT...], STYLE in hex ("0x41"
//       or "41"); only the prompts 0x41 and 0x42 take an expected answer
//       (without one any answer goes).  An empty ROUND has no messages;
//       ROUND = raw:HEX sends HEX after the packet's number as it is.
//   securid passcode=P [next=N] [new-pin (mode=M min=A max=B | raw=HEX)
//                                        [alnum=0|1] [pin=S] [expect=S]]
//   gssapi oid=HEX [fault=NAME] [major=N] [minor=N] [message=T]
//       oid: the mechanism's DER object identifier; NAME: no-mechanism,
//       unoffered-mechanism, truncated-mechanism, error-message,
//       error-token, bad-mic (or as qsh32/ssh2/sshauthscript.h spells
//       them); numbers decimal or 0x hex.
//
// A value of a field runs to the next field, so message=T and the other
// texts may hold blanks.  A method may be listed once.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshauthscript.h"

namespace kvserver {

enum class MethodKind { kPassword, kKeyboardInteractive, kPublicKey, kPam, kSecurId, kGssapi };

struct KbdPrompt {
  std::string prompt, answer;
};

struct PamMessage {
  unsigned int style = 0;
  std::string text;
  bool has_expected = false;
  std::string expected;
};

struct PamRound {
  std::vector<PamMessage> messages;
  bool raw = false;
  std::string raw_bytes;
};

struct SecurIdScript {
  std::string passcode;
  bool has_next = false;
  std::string next;
  bool new_pin = false;
  uint32_t mode = 0, min = 0, max = 0;
  bool alphanumeric = false;
  std::string pin;
  bool has_expect = false;
  std::string expect;
  bool raw = false;
  std::string raw_bytes;
};

struct GssapiScript {
  std::string oid;
  SshAuthScriptGssapiFault fault = SSH_AUTH_SCRIPT_GSSAPI_OK;
  uint32_t major = 0, minor = 0;
  std::string message;
};

struct ScriptMethod {
  MethodKind kind = MethodKind::kPassword;
  int line = 0;  // in the script
  std::string password;
  std::vector<std::vector<KbdPrompt>> kbd_rounds;
  std::string key_file;
  std::string key_blob;  // read by LoadKeys
  bool certificates = false;  // "publickey certificates"
  std::vector<PamRound> pam_rounds;
  SecurIdScript securid;
  GssapiScript gssapi;
  SshAuthScriptStats stats = {};
};

// The method's SSH name.
const char* MethodName(MethodKind kind);

class ServerScript {
 public:
  // Reads the whole script; false with *error ("line N: what is wrong")
  // at the first bad line, and then nothing is kept.
  bool Parse(const std::string& text, std::string* error);
  // Reads the keys of the publickey lines (relative names from folder).
  bool LoadKeys(const std::string& folder, std::string* error);

  // Fresh method entries for one connection's layer, in script order,
  // for the user (empty: any user).  Each method counts into its line's
  // stats, so the script must outlive the layers.
  std::vector<SshAuthServerMethodStruct> Entries(const std::string& user);

  const std::vector<ScriptMethod>& methods() const { return methods_; }

  // What decides the certificates of a "publickey certificates" line (see
  // SshAuthScriptPublicKeyStruct); the context must outlive the layers.
  void SetCertificateAuthority(SshAuthScriptCertificateProc decide,
                               SshAuthScriptCertificateCancelProc cancel, void* context) {
    certificate_ = decide;
    certificate_cancel_ = cancel;
    certificate_context_ = context;
  }
  bool WantsCertificates() const {
    for (const ScriptMethod& m : methods_)
      if (m.certificates) return true;
    return false;
  }

 private:
  std::vector<ScriptMethod> methods_;
  SshAuthScriptCertificateProc certificate_ = nullptr;
  SshAuthScriptCertificateCancelProc certificate_cancel_ = nullptr;
  void* certificate_context_ = nullptr;
};

// What a method answered to one request or method packet of the client:
// ok (logged in), refused, sent (a round answered, no decision yet) or
// protocol-error, with a short text ("packet 60", "failure" ...).
struct AuthReport {
  std::string user;
  std::string method;
  std::string outcome;
  std::string message;
  std::string Line() const { return "AUTH " + user + " " + method + " " + outcome + " " + message; }
};

// Wraps the entries so that every answer of a method is reported, once,
// before the layer acts on it.  The wrappers go with the layer.
std::vector<SshAuthServerMethodStruct> ReportingEntries(
    const std::vector<SshAuthServerMethodStruct>& entries,
    std::function<void(const AuthReport&)> report);

// "STATS method requests=N packets=N accepted=N rejected=N".
std::string StatsLine(const ScriptMethod& method);

}  // namespace kvserver

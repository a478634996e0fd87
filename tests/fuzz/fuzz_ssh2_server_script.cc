// Arbitrary bytes as a kv_ssh2_server script: a script is taken whole or
// not at all, what it keeps obeys the format's rules, and the method
// entries it stands for are built, wrapped and freed cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/ssh2_server_script.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "script invariant broken: %s\n", what);
    abort();
  }
}

// A text as the script keeps it: no separator, no line end, no blank at
// either end.
void CheckText(const std::string& text) {
  Check(text.find_first_of(";,=|\n") == std::string::npos, "separator kept in a text");
  Check(text.empty() || (text.front() != ' ' && text.back() != ' '), "text not trimmed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kvserver::ServerScript script;
  std::string error;
  if (!script.Parse(text, &error)) {
    Check(error.rfind("line ", 0) == 0, "an error names its line");
    Check(script.methods().empty(), "a bad script keeps nothing");
    return 0;
  }
  std::set<kvserver::MethodKind> kinds;
  int last_line = 0;
  for (const kvserver::ScriptMethod& m : script.methods()) {
    Check(kinds.insert(m.kind).second, "a method listed once");
    Check(m.line > last_line, "methods in file order");
    last_line = m.line;
    for (const auto& round : m.kbd_rounds) {
      Check(!round.empty(), "a keyboard-interactive round has a prompt");
      for (const kvserver::KbdPrompt& p : round) {
        CheckText(p.prompt);
        CheckText(p.answer);
      }
    }
    for (const kvserver::PamRound& round : m.pam_rounds) {
      Check(!round.raw || round.messages.empty(), "a raw round has no messages");
      for (const kvserver::PamMessage& msg : round.messages) {
        Check(msg.style <= 0xff, "a style is a byte");
        Check(!msg.has_expected || msg.style == 0x41 || msg.style == 0x42,
              "only prompts expect an answer");
        CheckText(msg.text);
        CheckText(msg.expected);
      }
    }
    if (m.kind == kvserver::MethodKind::kSecurId) Check(m.securid.mode <= 0xff, "mode is a byte");
    if (m.kind == kvserver::MethodKind::kGssapi) Check(!m.gssapi.oid.empty(), "an OID is given");
  }
  // Without key files the keys are empty: the entries still build.
  for (const std::string& user : {std::string(), std::string("tester")}) {
    std::vector<SshAuthServerMethodStruct> entries = kvserver::ReportingEntries(
        script.Entries(user), [](const kvserver::AuthReport&) {});
    Check(entries.size() == script.methods().size(), "one entry a method");
    for (size_t i = 0; i < entries.size(); i++) {
      Check(std::string(entries[i].name) == kvserver::MethodName(script.methods()[i].kind),
            "entries in script order");
      entries[i].destroy(entries[i].context);
    }
  }
  return 0;
}

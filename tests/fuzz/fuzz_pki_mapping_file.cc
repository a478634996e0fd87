// Arbitrary bytes as a certificate mapping file: read into a PKI block,
// with the reader's promises about the rules it keeps checked.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client/session/sshpki.h"
#include "client/session/sshpkimap.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/util/sshregex.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

// Writes the input to a scratch file, reads it twice into one block and aborts at the first broken
// promise, named on stderr. Both reads must return SSH_PKI_OK whatever the bytes, so bad content
// can only show in which rules are kept. CheckRule inspects those after the first read; the second
// is judged by the rule count alone.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mapping file reader invariant broken: %s\n", what);
    abort();
  }
}

void Quiet(const SshDebugMessage* message, void* context) {
  (void)message;
  (void)context;
}

bool HasBlank(const std::string& text) {
  return text.find_first_of(" \t\n\r\f\v") != std::string::npos;
}

void CheckRule(SshPkiMapRule rule) {
  // Relies on the enum's order: a kind added outside these two ends fails here.
  Check(rule->kind >= SSH_PKI_RULE_SUBJECT && rule->kind <= SSH_PKI_RULE_EMAIL_REGEX, "kind");
  Check(!rule->account.empty() && !HasBlank(rule->account), "account is one word");
  switch (rule->kind) {
    case SSH_PKI_RULE_SUBJECT:
      Check(!rule->dn.empty(), "subject has a name");
      break;
    case SSH_PKI_RULE_SERIAL_AND_ISSUER:
      Check(rule->serial != nullptr && !rule->serial_text.empty(), "serial kept");
      // npos means that no other character was found: "12a" stops at index 2 and "-5" at 0, so a
      // sign fails too.
      Check(rule->serial_text.find_first_not_of("0123456789") == std::string::npos,
            "serial is decimal");
      Check(!rule->dn.empty(), "issuer has a name");
      break;
    case SSH_PKI_RULE_EMAIL:
      // An empty address passes, and must be tested first because back() on an empty string is
      // undefined.
      Check(rule->email.empty() || (rule->email.back() != ' ' && rule->email.back() != '\t'),
            "no trailing blanks");
      break;
    // Any other kind in the range must carry a pattern that compiles; a new kind without one needs
    // its own case.
    default: {
      SshRegexContext context = ssh_regex_create_context();
      SshRegexMatcher regex = ssh_regex_create(context, rule->regex.c_str(),
                                               SSH_REGEX_SYNTAX_EGREP);
      Check(regex != nullptr, "kept regexes compile");
      ssh_regex_free(regex);
      ssh_regex_free_context(context);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ssh_debug_register_callback(Quiet, nullptr);
  const std::string path = fuzzscratch::Dir("pkimap") + "/users.map";
  {
    // The inner scope closes the stream, which flushes the bytes to disk before the reader opens
    // the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  SshPki pki = nullptr;
  Check(ssh_pki_create(&pki) == SSH_PKI_OK, "object made");
  SshPkiBlock block = ssh_pki_add_block(pki);
  Check(block != nullptr, "block made");
  Check(ssh_pki_read_mapping_file(block, path.c_str(), nullptr) == SSH_PKI_OK, "file read");
  for (SshPkiMapRule rule : block->rules) CheckRule(rule);
  // Reading again appends the same rules.
  size_t first = block->rules.size();
  Check(ssh_pki_read_mapping_file(block, path.c_str(), nullptr) == SSH_PKI_OK, "read again");
  // Three rules after the first read must be six now, and none stays none.
  Check(block->rules.size() == 2 * first, "the same rules again");
  ssh_pki_free(pki);
  ssh_debug_register_callback(nullptr, nullptr);
  // The scratch folder is removed at exit with rmdir, which fails unless it is empty.
  unlink(path.c_str());
  return 0;
}

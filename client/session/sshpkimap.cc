// Certificate-to-account mapping: PKI blocks, the mapping-file reader, the
// rules, the external mapper and the authorization that tries the blocks.
#include "client/session/sshpkimap.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "client/session/sshpki_internal.h"
#include "client/settings/sshappcommon.h"
#include "platform/process.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshfsm.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshx509.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshregex.h"
#include "qsh32/util/sshuserfile.h"

// Decides whether a certificate may log in as a given account by trying the PKI blocks of a PKI
// object in the order they were added. Set-up fills a block with CA certificates and either
// mapping rules or an external mapper program. An authorization then verifies the certificate
// against the current block's CAs and, when that succeeds, asks the mapper or the rules about the
// account. A failed check or unmatched rules lead to the next block, while the first acceptance or
// a mapper's refusal ends the run. The run object carries the state between event-loop callbacks
// and is freed just before its result is delivered.
#define SSH_DEBUG_MODULE "Ssh2Pki"

struct SshPkiAuthRun;

// The mapping's part of a PKI object: the blocks and the authorizations
// that are running.
struct SshPkiAuthorizationRec {
  // Owned here and tried from the front. A running authorization refers to its block by index, so
  // the order and the positions must stay stable while runs exist.
  std::vector<SshPkiBlock> blocks;
  // Lets the destructor end authorizations that are still going. FreeRun takes a run out of this
  // list through its pki pointer.
  std::vector<SshPkiAuthRun*> runs;
};

namespace {

const int kDefaultMapperTimeout = 10;
// The limit is inclusive: 1048576 bytes of output are still accepted, and the read that would pass
// that size makes the mapper refuse.
const size_t kMaxMapperOutput = 1 << 20;
const size_t kMapperReadSize = 256;
// The longest line of a mapping file, its newline counted.
const size_t kMaxMappingLine = 4094;

const char kCommentPattern[] = "^~s*#.*";
const char kEmptyPattern[] = "^~s*~n?$";
const char kRulePattern[] = "^~s*(~S+)~s+(~S+)~s+(.+)";
const char kSerialPattern[] = "^(~d+)~s+(.+)$";
const char kMarkerPattern[] = "^([-%]*)%subst%(.*)$";

struct RegexFree {
  void operator()(SshRegexMatcher r) const { ssh_regex_free(r); }
};
using RegexPtr = std::unique_ptr<SshRegexMatcherRec, RegexFree>;

// Gives an empty pointer when the pattern cannot be compiled, so callers test the result before
// matching with it.
RegexPtr Compile(const char* pattern, int syntax) {
  return RegexPtr(ssh_regex_create(ssh_app_get_global_regex_context(), pattern, syntax));
}

// Copies the text of a group out of the last match and frees the library's string. A missing group
// comes back as an empty string, so callers cannot tell it from a group that matched nothing.
std::string Submatch(SshRegexMatcher regex, int n) {
  char* text = ssh_regex_get_submatch(regex, n);
  std::string result = text ? text : "";
  ssh_xfree(text);
  return result;
}

// A distinguished name in its canonical form; false when the text is not
// a name.
bool CanonicalDn(const std::string& text, std::string* canonical) {
  SshDN dn = ssh_dn_allocate();
  char* encoded = nullptr;
  // Decoding and re-encoding puts rule names and certificate names into the same spelling, so that
  // a plain string comparison can decide equality. The output string is written only on success,
  // which lets CertificateName fall back to the name as it was read.
  bool ok = dn && ssh_dn_decode_ldap(text.c_str(), dn) && ssh_dn_encode_ldap(dn, &encoded);
  if (ok) *canonical = encoded;
  ssh_xfree(encoded);
  ssh_dn_free(dn);
  return ok;
}

// A name of the certificate, canonical where it can be made so.
std::string CertificateName(SshX509Certificate cert, bool issuer) {
  char* text = nullptr;
  bool got = issuer ? ssh_x509_cert_get_issuer_name(cert, &text)
                    : ssh_x509_cert_get_subject_name(cert, &text);
  std::string name = got && text ? text : "";
  ssh_xfree(text);
  std::string canonical;
  if (!name.empty() && CanonicalDn(name, &canonical)) return canonical;
  return name;
}

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The serial number of a DER certificate.
BnPtr CertificateSerial(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 advances the pointer it is given, so it works on the local p and not on the string's
  // own data. The long-lived result is the BIGNUM; the X509 object is freed before returning.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return nullptr;
  BnPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr));
  X509_free(x);
  return bn;
}

// The big number with one bit set.
SshMPInteger SingleBit(int bit) {
  // Built as a hexadecimal text: the first digit gives the bit within its group of four and each
  // zero shifts by four more. For bit 6, 6 % 4 picks '4' and 6 / 4 adds one zero, giving hex 40,
  // which is 64 or 2 to the power 6. A big number puts no fixed word size on the number of blocks.
  std::string hex(1, "1248"[bit % 4]);
  hex.append(static_cast<size_t>(bit / 4), '0');
  SshMPInteger mp = ssh_mprz_malloc();
  ssh_mprz_set_str(mp, hex.c_str(), 16);
  return mp;
}

// Makes the mapping's part on first use. A PKI object that never got a block therefore has none,
// and ssh_pki_block_count reports 0 for it.
SshPkiAuthorizationRec* Authorization(SshPki pki) {
  if (!pki->authorization) pki->authorization.reset(new SshPkiAuthorizationRec);
  return pki->authorization.get();
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

SshPkiBlock ssh_pki_add_block(SshPki pki) {
  if (!pki) return nullptr;
  SshPkiBlock block = new SshPkiBlockRec;
  // Numbers start at 0 and are not reused within a PKI object, so every block gets a bit of its
  // own in the trusted set. That bit is what keeps a check for one block from accepting the CAs of
  // another.
  block->number = pki->block_counter++;
  block->trusted_set = SingleBit(block->number);
  Authorization(pki)->blocks.push_back(block);
  return block;
}

size_t ssh_pki_block_count(SshPki pki) {
  return pki && pki->authorization ? pki->authorization->blocks.size() : 0;
}

// The count is 0 for a NULL pki or one without a mapping part, so the index test alone also guards
// the dereference behind it.
SshPkiBlock ssh_pki_block_at(SshPki pki, size_t index) {
  return index < ssh_pki_block_count(pki) ? pki->authorization->blocks[index] : nullptr;
}

// Puts a CA into the shared certificate manager, trusted for this block's bit. On each failure
// path the certificate is freed here; once ssh_cm_add succeeds it belongs to the manager's cache,
// and the block just keeps a pointer to it. Unlike ssh_pki_add_ca_certificate, a CA that is
// already in the cache counts as a failure and is not recorded in the block.
int ssh_pki_block_add_ca(SshPki pki, SshPkiBlock block, const unsigned char* der, size_t len) {
  if (!pki || !pki->cm || !block) return SSH_PKI_FAILED;
  SshCMCertificate cert = ssh_cm_cert_allocate(pki->cm);
  if (!cert) return SSH_PKI_FAILED;
  if (ssh_cm_cert_set_ber(cert, der, len) != SSH_CM_STATUS_OK) {
    ssh_cm_cert_free(cert);
    return SSH_PKI_FAILED;
  }
  if (ssh_cm_cert_force_trusted(cert) != SSH_CM_STATUS_OK) {
    ssh_warning("Could not mark CA certificate as trusted");
    ssh_cm_cert_free(cert);
    return SSH_PKI_FAILED;
  }
  // The label must be on the certificate before it goes into the cache, because ssh_pki_try_block
  // later passes the same number to limit the check to this block's CAs.
  ssh_cm_cert_set_trusted_set(cert, block->trusted_set);
  SshCMStatus status = ssh_cm_add(cert);
  if (status != SSH_CM_STATUS_OK) {
    if (status == SSH_CM_STATUS_ALREADY_EXISTS) ssh_warning("CA certificate already in cache");
    ssh_cm_cert_free(cert);
    return SSH_PKI_FAILED;
  }
  SshPkiBlockCa ca;
  ca.len = len;
  ca.cert = cert;
  block->cas.push_back(ca);
  return SSH_PKI_OK;
}

// The first program wins: a later call changes nothing and returns the failure code. The path is
// copied, so the caller keeps its own string.
int ssh_pki_block_set_external_mapper(SshPkiBlock block, const char* program) {
  if (block->external_mapper) {
    SSH_DEBUG(2, ("External mapper already specified, ignoring"));
    return SSH_PKI_FAILED;
  }
  block->external_mapper = ssh_xstrdup(program);
  SSH_DEBUG(2, ("External mapper %s added", program));
  return SSH_PKI_OK;
}

int ssh_pki_block_set_mapper_timeout(SshPkiBlock block, int seconds) {
  // -1 marks a timeout that has not been set. As with the mapper itself, the first value stays and
  // later ones are refused.
  if (block->mapper_timeout != -1) {
    SSH_DEBUG(2, ("External mapper timeout already specified, ignoring"));
    return SSH_PKI_FAILED;
  }
  block->mapper_timeout = seconds;
  return SSH_PKI_OK;
}

// The serial number is freed by hand because the rule record does not release it when deleted.
// Rules should therefore be disposed of here and not with a bare delete.
void ssh_pki_free_rule(SshPkiMapRule rule) {
  if (!rule) return;
  ssh_mprz_free(rule->serial);
  delete rule;
}

void ssh_pki_free_block(SshPkiBlock block) {
  if (!block) return;
  for (SshPkiMapRule rule : block->rules) ssh_pki_free_rule(rule);
  // The CA objects belong to the manager's cache.
  ssh_mprz_free(block->trusted_set);
  ssh_xfree(block->external_mapper);
  delete block;
}

// ---------------------------------------------------------------------------
// The mapping file

namespace {

// Compiled once for a whole mapping file. The matchers hold the groups of their latest match, so
// submatches must be copied out before the same matcher is used on another line.
struct LinePatterns {
  RegexPtr comment = Compile(kCommentPattern, SSH_REGEX_SYNTAX_SSH);
  RegexPtr empty = Compile(kEmptyPattern, SSH_REGEX_SYNTAX_SSH);
  RegexPtr rule = Compile(kRulePattern, SSH_REGEX_SYNTAX_SSH);
  RegexPtr serial = Compile(kSerialPattern, SSH_REGEX_SYNTAX_SSH);
  bool ok() const { return comment && empty && rule && serial; }
};

// The rule of one line, or none (the line's warning given).
SshPkiMapRule ParseRule(const LinePatterns& patterns, const std::string& account,
                        const std::string& type, const std::string& rest, int line,
                        const char* path) {
  std::string keyword = type;
  // Keywords are matched without regard to case, so "SubjectRegex" and "subjectregex" are the
  // same. The account name keeps its case and is compared exactly later.
  std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  std::unique_ptr<SshPkiMapRuleRec> rule(new SshPkiMapRuleRec);
  rule->account = account;
  if (keyword == "subject") {
    rule->kind = SSH_PKI_RULE_SUBJECT;
    SSH_DEBUG(10, ("Original DN: '%s'", rest.c_str()));
    if (!CanonicalDn(rest, &rule->dn)) {
      ssh_warning("Invalid DN (subject or issuer name) on line %d of mapping file %s", line, path);
      return nullptr;
    }
    SSH_DEBUG(10, ("Re-encoded DN: '%s'", rule->dn.c_str()));
  } else if (keyword == "subjectregex" || keyword == "emailregex") {
    bool subject = keyword == "subjectregex";
    rule->kind = subject ? SSH_PKI_RULE_SUBJECT_REGEX : SSH_PKI_RULE_EMAIL_REGEX;
    // This compilation only tests the expression, so that a bad line is reported with its number.
    // The matcher is dropped at once; the rule keeps the text and MatchRegexRule compiles it again
    // for each use.
    if (!Compile(rest.c_str(), SSH_REGEX_SYNTAX_EGREP)) {
      if (subject)
        ssh_warning("Invalid regexp on line %d of mapping file %s, ignoring line (or ran out of "
                    "memory)",
                    line, path);
      else
        ssh_warning("Invalid regexp on line %d of mapping file %s, ignoring line (or running out "
                    "of memory)",
                    line, path);
      return nullptr;
    }
    rule->regex = rest;
  } else if (keyword == "serialandissuer") {
    rule->kind = SSH_PKI_RULE_SERIAL_AND_ISSUER;
    if (!ssh_regex_match_cstr(patterns.serial.get(), rest.c_str())) {
      ssh_warning("Could not parse parameters on line %d of mapping file %s", line, path);
      return nullptr;
    }
    std::string digits = Submatch(patterns.serial.get(), 1);
    std::string issuer = Submatch(patterns.serial.get(), 2);
    rule->serial = ssh_mprz_malloc();
    if (!ssh_mprz_set_str(rule->serial, digits.c_str(), 10)) {
      // The unique_ptr deletes the record but not the serial inside it, so each failure after the
      // allocation has to free the number first.
      ssh_mprz_free(rule->serial);
      ssh_warning("Could not parse the serial number on line %d of mapping file %s", line, path);
      return nullptr;
    }
    SSH_DEBUG(10, ("Original DN: '%s'", issuer.c_str()));
    if (!CanonicalDn(issuer, &rule->dn)) {
      ssh_mprz_free(rule->serial);
      ssh_warning("Invalid DN (subject or issuer name) on line %d of mapping file %s", line, path);
      return nullptr;
    }
    SSH_DEBUG(10, ("Re-encoded DN: '%s'", rule->dn.c_str()));
    // The decimal text is what MatchRule converts and compares with the certificate, so it is kept
    // beside the parsed number.
    rule->serial_text = digits;
  } else if (keyword == "email") {
    rule->kind = SSH_PKI_RULE_EMAIL;
    std::string email = rest;
    while (!email.empty() && (email.back() == ' ' || email.back() == '\t')) email.pop_back();
    rule->email = email;
  } else {
    ssh_warning("Unrecognized keyword %s on line %d of mapping file %s", keyword.c_str(), line,
                path);
    return nullptr;
  }
  return rule.release();
}

}  // namespace

// Appends the file's rules to the block in file order. Bad lines are warned about and skipped, and
// the call still returns SSH_PKI_OK; it fails only when the file cannot be opened or the line
// patterns cannot be compiled. Rules already read stay in the block when a line that is too long
// stops the reading.
int ssh_pki_read_mapping_file(SshPkiBlock block, const char* path, SshUser user) {
  (void)user;  // the file is read as this process's user
  SSH_DEBUG(2, ("Reading mapping file %s", path));
  SshUserFile file = ssh_userfile_open(path, O_RDONLY, 0755);
  if (!file) {
    ssh_warning("Could not open mapping file %s", path);
    return SSH_PKI_FAILED;
  }
  LinePatterns patterns;
  if (!patterns.ok()) {
    ssh_userfile_close(file);
    return SSH_PKI_FAILED;
  }
  char buffer[SSH_USERFILE_LINE_MAX + 1];
  int number = 0;
  while (ssh_userfile_gets(buffer, sizeof(buffer), file)) {
    number++;
    std::string line = buffer;
    // Measured before the newline is taken off, so 4093 characters plus a newline still pass.
    // Reading stops here because the remainder of an overlong line could otherwise be taken for a
    // rule of its own.
    if (line.size() > kMaxMappingLine) {
      ssh_warning("Line %d of mapping file %s too long, ignoring rest of file", number, path);
      break;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Comments have to be sorted out before the rule pattern is tried: "# bob subject CN=x" would
    // also fit it, with "#" as the account.
    if (ssh_regex_match_cstr(patterns.comment.get(), line.c_str())) {
      SSH_DEBUG(10, ("Ignoring comment line"));
      continue;
    }
    if (ssh_regex_match_cstr(patterns.empty.get(), line.c_str())) {
      SSH_DEBUG(10, ("Ignoring empty line"));
      continue;
    }
    if (!ssh_regex_match_cstr(patterns.rule.get(), line.c_str())) {
      ssh_warning("Syntax error on line %d of mapping file %s (or ran out of memory)", number,
                  path);
      continue;
    }
    // For "bob SerialAndIssuer 4711 CN=Test CA" the groups are "bob", "SerialAndIssuer" and "4711
    // CN=Test CA"; ParseRule then splits the last one into the serial 4711 and the issuer name.
    // The third group runs to the end of the line, so names may contain blanks.
    std::string account = Submatch(patterns.rule.get(), 1);
    std::string type = Submatch(patterns.rule.get(), 2);
    std::string rest = Submatch(patterns.rule.get(), 3);
    SSH_DEBUG(10, ("Account=%s Type=%s Rest=%s", account.c_str(), type.c_str(), rest.c_str()));
    SshPkiMapRule rule = ParseRule(patterns, account, type, rest, number, path);
    if (rule) block->rules.push_back(rule);
  }
  ssh_userfile_close(file);
  return SSH_PKI_OK;
}

// ---------------------------------------------------------------------------
// Authorization

namespace {
struct Mapper;
}  // namespace

// One authorization in progress. It owns its copy of the certificate, the decoded form, the
// running check and the mapper, and it ends through FinishRun with a result, or through AbortRun
// or the destruction of the PKI object without one.
struct SshPkiAuthRun {
  SshPki pki = nullptr;
  SshPkiAuthorizeCB callback = nullptr;
  void* context = nullptr;
  std::string der;
  std::string user;
  SshX509Certificate decoded = nullptr;
  size_t current = 0;    // the block being tried
  int block_number = 0;  // counted from 1, for the diagnostics
  SshOperationHandle handle = nullptr;  // the caller's
  SshOperationHandle check = nullptr;   // the certificate check running
  // A check that answered inside its own call.
  bool in_check_call = false;
  // Set by CheckDone together with answer_ok when the check calls back before returning;
  // ssh_pki_try_block reads both right after the call.
  bool answered = false;
  int answer_ok = 0;
  std::vector<std::string> emails;
  Mapper* mapper = nullptr;
};

namespace {

void FinishRun(SshPkiAuthRun* run, bool ok, const char* message);
void BlockDone(SshPkiAuthRun* run, bool accepted);

// --- the external mapper ------------------------------------------------------

// The watch of a mapper process: the process is killed when its mapper
// goes before it has ended, and reaped by the event loop in any case.
struct ChildWatch {
  bool exited = false;
  bool orphaned = false;
};

// The watch is shared by the event loop and the mapper, and whichever lets go last deletes it. If
// the mapper object has already gone, that is this call; otherwise the exit is just noted and
// FreeMapper deletes the watch. The exit status is logged but has no influence on the outcome.
void ReapMapper(pid_t pid, int status, void* context) {
  ChildWatch* watch = static_cast<ChildWatch*>(context);
  SSH_DEBUG(6, ("External mapper %d ended with status %d", static_cast<int>(pid), status));
  if (watch->orphaned)
    delete watch;
  else
    watch->exited = true;
}

struct Mapper {
  SshPkiAuthRun* run = nullptr;
  pid_t pid = -1;
  ChildWatch* watch = nullptr;
  SshStream stream = nullptr;
  SshFSM fsm = nullptr;
  SshFSMThread writer = nullptr;
  SshFSMThread reader = nullptr;
  // Bytes of the certificate already sent, so a write that was suspended resumes where it stopped.
  size_t written = 0;
  std::string output;
  bool too_much = false;
  // The outcome, handed to the run from a zero-delay timeout once the
  // machine, the stream and the process are done with.
  bool ended = false;
  bool ok = false;
  std::string refusal;
};

void FreeMapper(Mapper* m) {
  // Covers both the time limit and a pending DeliverMapper, either of which would otherwise run
  // with a freed mapper. The state machine goes next, before the stream its threads read and
  // write.
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, m);
  if (m->fsm) ssh_fsm_destroy(m->fsm);
  if (m->stream) ssh_stream_destroy(m->stream);
  if (m->watch) {
    // An exited process must not be killed: it has been reaped, and its process id may by now
    // belong to another process.
    if (m->watch->exited) {
      delete m->watch;
    } else {
      // Still running (a mapper that hangs): ended here, reaped later.
      kill(m->pid, SIGKILL);
      m->watch->orphaned = true;
    }
  }
  delete m;
}

void DeliverMapper(void* context) {
  Mapper* m = static_cast<Mapper*>(context);
  SshPkiAuthRun* run = m->run;
  bool ok = m->ok;
  std::string refusal = m->refusal;
  // Detached from the run before anything else, because BlockDone and FinishRun lead to FreeRun,
  // which would free the mapper a second time. The outcome was copied to locals for the same
  // reason.
  run->mapper = nullptr;
  FreeMapper(m);
  if (ok) {
    BlockDone(run, true);
    return;
  }
  // A mapper's refusal ends the authorization.
  FinishRun(run, false, refusal.c_str());
}

void MapperTimeout(void* context);

// Records the first outcome and ignores later ones, so a timeout, a disconnect and the end of the
// output can race without harm. It is called from state-machine steps and stream callbacks, where
// the machine and the stream are still in use, so it leaves the freeing to DeliverMapper.
void MapperEnd(Mapper* m, bool ok, const char* refusal) {
  if (m->ended) return;
  m->ended = true;
  m->ok = ok;
  m->refusal = refusal ? refusal : "";
  ssh_cancel_timeouts(MapperTimeout, m);
  // Nothing more is read or written; the rest goes after this step.
  ssh_stream_set_callback(m->stream, nullptr, nullptr);
  ssh_register_timeout(0, 0, DeliverMapper, m);
}

void MapperTimeout(void* context) {
  Mapper* m = static_cast<Mapper*>(context);
  MapperEnd(m, false, "Timeout before reading from external mapper complete");
}

// Sends the DER certificate to the mapper's standard input. A negative result means the pipe is
// full: the thread sleeps until MapperStreamEvent reports room, and the loop then goes on from the
// written count.
SSH_FSM_STEP(MapperWrite) {
  Mapper* m = static_cast<Mapper*>(fsm_context);
  if (m->ended) return SSH_FSM_FINISH;
  const std::string& der = m->run->der;
  while (m->written < der.size()) {
    int n = ssh_stream_write(m->stream,
                             reinterpret_cast<const unsigned char*>(der.data()) + m->written,
                             der.size() - m->written);
    if (n < 0) return SSH_FSM_SUSPENDED;
    if (n == 0) {
      MapperEnd(m, false, "Error when writing to external mapper");
      return SSH_FSM_FINISH;
    }
    m->written += static_cast<size_t>(n);
  }
  // Closes the sending direction so that a mapper reading to the end of its input sees the
  // certificate as complete, while its output can still be read.
  ssh_stream_output_eof(m->stream);
  SSH_DEBUG(4, ("Wrote %d bytes to external mapper", static_cast<int>(m->written)));
  return SSH_FSM_FINISH;
}

// Whether the user name is a whole line of the output, newline included.
bool UserListed(const std::string& output, const std::string& user) {
  size_t start = 0;
  while (start < output.size()) {
    size_t newline = output.find('\n', start);
    // Without a closing newline the name may have been cut short, so it does not count. With
    // "alice\nbob\n" and user "bob", the first newline is at 5 and "alice" differs; the search
    // resumes at 6, finds the newline at 9 and matches the three characters between.
    if (newline == std::string::npos) break;  // a last line without newline
    if (output.compare(start, newline - start, user) == 0 && newline - start == user.size()) {
      SSH_DEBUG(6, ("Username %s matched with a name in a list from external mapper.",
                    user.c_str()));
      return true;
    }
    start = newline + 1;
  }
  SSH_DEBUG(6, ("List of usernames from external mapper exhausted, no match."));
  return false;
}

// Collects the output until the mapper closes it, and decides only then. A mapper that prints the
// right name but keeps its output open is therefore ended by the timeout and refused.
SSH_FSM_STEP(MapperRead) {
  Mapper* m = static_cast<Mapper*>(fsm_context);
  if (m->ended) return SSH_FSM_FINISH;
  unsigned char buffer[kMapperReadSize];
  for (;;) {
    int n = ssh_stream_read(m->stream, buffer, sizeof(buffer));
    if (n < 0) return SSH_FSM_SUSPENDED;
    if (n == 0) break;
    if (m->output.size() + static_cast<size_t>(n) > kMaxMapperOutput) {
      // More than any list of names: refused without reading on.
      SSH_DEBUG(4, ("External mapper wrote more than %u bytes",
                    static_cast<unsigned>(kMaxMapperOutput)));
      m->too_much = true;
      break;
    }
    m->output.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  if (!m->too_much && UserListed(m->output, m->run->user))
    MapperEnd(m, true, nullptr);
  else
    MapperEnd(m, false, "No match for username in list returned by external mapper");
  return SSH_FSM_FINISH;
}

const SshFSMStateDebugStruct kMapperStates[] = {
    {"mapper_write", "Write the certificate to the external mapper", MapperWrite},
    {"mapper_read", "Read the names the external mapper lists", MapperRead},
};

// Wakes the thread waiting for the reported direction. The thread pointers are tested because a
// thread that has finished is cleared by WriterGone or ReaderGone while the other may still be
// running.
void MapperStreamEvent(SshStreamNotification notification, void* context) {
  Mapper* m = static_cast<Mapper*>(context);
  SSH_DEBUG(4, ("Entered, notification %d", static_cast<int>(notification)));
  switch (notification) {
    case SSH_STREAM_INPUT_AVAILABLE:
      if (m->reader) ssh_fsm_continue(m->reader);
      break;
    case SSH_STREAM_CAN_OUTPUT:
      if (m->writer) ssh_fsm_continue(m->writer);
      break;
    case SSH_STREAM_DISCONNECTED:
      MapperEnd(m, false, "Stream disconnect before getting data from external mapper");
      break;
  }
}

void WriterGone(SshFSM, void* context) { static_cast<Mapper*>(context)->writer = nullptr; }
void ReaderGone(SshFSM, void* context) { static_cast<Mapper*>(context)->reader = nullptr; }

// Starts the block's mapper for the run (the program alone as its
// argument vector, no shell); a mapper that cannot be started refuses.
void StartMapper(SshPkiAuthRun* run, SshPkiBlock block) {
  platform::ChildStreams streams;
  streams.input_from_pipe = true;
  streams.output_to_pipe = true;
  pid_t pid = platform::SpawnProcess({block->external_mapper}, &streams);
  if (pid < 0) {
    // The warning about the pipe is given only when the program exists, since a missing program is
    // a different cause. The run is refused in both cases.
    if (platform::ProgramExists(block->external_mapper))
      ssh_warning("Couldn't create pipe to connect to %s.", block->external_mapper);
    FinishRun(run, false, "Could not execute external mapper successfully");
    return;
  }
  Mapper* m = new Mapper;
  m->run = run;
  m->pid = pid;
  m->watch = new ChildWatch;
  if (!ssh_event_loop_register_process(pid, ReapMapper, m->watch)) {
    delete m->watch;
    m->watch = nullptr;
  }
  // The mapper's output becomes the reading side and its input the writing side. Release hands
  // both descriptors over to the stream.
  m->stream = ssh_stream_fd_wrap2(streams.output.Release(), streams.input.Release(), true);
  run->mapper = m;
  if (!m->stream) {
    run->mapper = nullptr;
    FreeMapper(m);
    FinishRun(run, false, "Could not execute external mapper successfully");
    return;
  }
  SshStream stream = m->stream;
  m->fsm = ssh_fsm_create(m);
  ssh_fsm_register_debug_names(m->fsm, kMapperStates,
                               static_cast<int>(sizeof(kMapperStates) / sizeof(kMapperStates[0])));
  // Writing and reading are separate threads so that neither waits for the other. A mapper that
  // starts to print before it has read the whole certificate cannot bring both sides to a
  // standstill on full pipes.
  m->writer = ssh_fsm_thread_create(m->fsm, MapperWrite, nullptr, WriterGone, m);
  m->reader = ssh_fsm_thread_create(m->fsm, MapperRead, nullptr, ReaderGone, m);
  ssh_fsm_set_thread_name(m->writer, "writer");
  ssh_fsm_set_thread_name(m->reader, "reader");
  ssh_stream_set_callback(stream, MapperStreamEvent, m);
  // A negative value, which includes the unset -1, gives the default of 10 seconds, while 0 is
  // used as it is. The one timer covers the whole exchange, from sending the certificate to the
  // end of the output.
  int seconds = block->mapper_timeout < 0 ? kDefaultMapperTimeout : block->mapper_timeout;
  ssh_register_timeout(seconds, 0, MapperTimeout, m);
}

// --- rules ----------------------------------------------------------------------

void DumpRule(SshPkiMapRule rule) {
  switch (rule->kind) {
    case SSH_PKI_RULE_SUBJECT:
      SSH_DEBUG(10, ("Rule Type=Subject SubjectDN=%s", rule->dn.c_str()));
      break;
    case SSH_PKI_RULE_SUBJECT_REGEX:
      SSH_DEBUG(10, ("Rule Type=SubjectRegex SubjectDN=%s", rule->regex.c_str()));
      break;
    case SSH_PKI_RULE_SERIAL_AND_ISSUER:
      SSH_DEBUG(10, ("Rule Type=SerialAndIssuer Serial=%s IssuerDN=%s", rule->serial_text.c_str(),
                     rule->dn.c_str()));
      break;
    case SSH_PKI_RULE_EMAIL:
      SSH_DEBUG(10, ("Rule Type=Email AltNameEmail=%s", rule->email.c_str()));
      break;
    default:
      SSH_DEBUG(10, ("Rule Type=EmailRegex AltNameEmail=%s", rule->regex.c_str()));
      break;
  }
}

// A regex rule against the texts (e-mail addresses or the subject name).
bool MatchRegexRule(SshPkiMapRule rule, const std::vector<std::string>& texts,
                    const std::string& user) {
  RegexPtr marker = Compile(kMarkerPattern, SSH_REGEX_SYNTAX_SSH);
  RegexPtr regex = Compile(rule->regex.c_str(), SSH_REGEX_SYNTAX_EGREP);
  if (!marker || !regex) {
    SSH_DEBUG(2, ("Could not allocate regex matchers"));
    return false;
  }
  // With the marker in the account field, the account is built from the certificate; without it,
  // the field must equal the requested user, and that is settled before any text is tried.
  const bool substitute = ssh_regex_match_cstr(marker.get(), rule->account.c_str());
  if (!substitute && rule->account != user) return false;
  std::string prefix = substitute ? Submatch(marker.get(), 1) : "";
  std::string suffix = substitute ? Submatch(marker.get(), 2) : "";
  const bool subject = rule->kind == SSH_PKI_RULE_SUBJECT_REGEX;
  for (const std::string& text : texts) {
    if (!ssh_regex_match_cstr(regex.get(), text.c_str())) continue;
    if (subject)
      SSH_DEBUG(6, ("SubjectRegex \"%s\" matched to subject name \"%s\"", rule->regex.c_str(),
                    text.c_str()));
    else
      SSH_DEBUG(6, ("EmailRegex \"%s\" matched to email \"%s\"", rule->regex.c_str(),
                    text.c_str()));
    if (!substitute) return true;
    std::string account = prefix + Submatch(regex.get(), 1) + suffix;
    SSH_DEBUG(6, ("User account formed from this rule is %s, trying to log as %s",
                  account.c_str(), user.c_str()));
    if (account == user) return true;
  }
  return false;
}

// Answers whether one rule maps the verified certificate to the requested user. Account, names and
// e-mail addresses are compared exactly, case included. The addresses are those the certificate
// check reported for the current block.
bool MatchRule(SshPkiAuthRun* run, SshPkiMapRule rule) {
  DumpRule(rule);
  switch (rule->kind) {
    case SSH_PKI_RULE_SUBJECT:
      return rule->account == run->user && CertificateName(run->decoded, false) == rule->dn;
    case SSH_PKI_RULE_SERIAL_AND_ISSUER: {
      if (rule->account != run->user || CertificateName(run->decoded, true) != rule->dn)
        return false;
      BnPtr serial = CertificateSerial(run->der);
      BIGNUM* wanted = nullptr;
      // Compared as numbers and not as text, so a rule with serial "007" matches a certificate
      // with serial 7. BN_dec2bn allocates the number because wanted starts as NULL, and BN_free
      // accepts NULL when the conversion was never reached.
      bool equal = serial && BN_dec2bn(&wanted, rule->serial_text.c_str()) > 0 &&
                   BN_cmp(serial.get(), wanted) == 0;
      BN_free(wanted);
      return equal;
    }
    case SSH_PKI_RULE_EMAIL:
      return rule->account == run->user &&
             std::find(run->emails.begin(), run->emails.end(), rule->email) != run->emails.end();
    case SSH_PKI_RULE_SUBJECT_REGEX: {
      char* subject = nullptr;
      std::vector<std::string> texts;
      // The subject is matched as the library spells it, not in the canonical form that Subject
      // rules use, so an expression has to be written for that spelling. If no name can be read,
      // the list is empty and the rule does not match.
      if (ssh_x509_cert_get_subject_name(run->decoded, &subject) && subject)
        texts.push_back(subject);
      ssh_xfree(subject);
      return MatchRegexRule(rule, texts, run->user);
    }
    case SSH_PKI_RULE_EMAIL_REGEX:
      return MatchRegexRule(rule, run->emails, run->user);
  }
  return false;
}

// --- trying the blocks -------------------------------------------------------------

void FreeRun(SshPkiAuthRun* run) {
  // The check and the mapper hold the run as their context, so both are stopped before it is
  // deleted. The caller's handle is not dealt with here; each caller clears or unregisters it
  // first.
  if (run->check) ssh_operation_abort(run->check);
  run->check = nullptr;
  if (run->mapper) FreeMapper(run->mapper);
  run->mapper = nullptr;
  if (run->decoded) ssh_x509_cert_free(run->decoded);
  if (run->pki && run->pki->authorization) {
    std::vector<SshPkiAuthRun*>& runs = run->pki->authorization->runs;
    runs.erase(std::remove(runs.begin(), runs.end(), run), runs.end());
  }
  delete run;
}

void AbortRun(void* context) {
  SshPkiAuthRun* run = static_cast<SshPkiAuthRun*>(context);
  // The abort itself uses up the handle, so it is just forgotten here. The user's callback is not
  // called.
  run->handle = nullptr;
  FreeRun(run);
}

void ssh_pki_try_block(SshPkiAuthRun* run);

// The answer of the current block's certificate check.
void BlockChecked(SshPkiAuthRun* run, int ok) {
  SshPkiBlock block = run->pki->authorization->blocks[run->current];
  SSH_DEBUG(5, ("Trying to verify certificate using Pki block %d, CRLs %s, result = %s",
                run->block_number, block->crls_disabled ? "OFF" : "ON",
                ok ? "valid" : "invalid"));
  if (!ok) {
    BlockDone(run, false);
    return;
  }
  // A mapper takes precedence: when a block has one, its rules are not looked at. StartMapper may
  // already have finished and freed the run on return, so nothing may touch the run after it.
  if (block->external_mapper) {
    StartMapper(run, block);
    return;
  }
  for (SshPkiMapRule rule : block->rules) {
    if (MatchRule(run, rule)) {
      BlockDone(run, true);
      return;
    }
  }
  SSH_DEBUG(5, ("All rules on current Pki block exhausted, no matches."));
  BlockDone(run, false);
}

// Takes the result of a certificate check. The addresses are copied because the arrays are freed
// when this callback returns, whereas the rules need them later. Clearing the list first keeps the
// addresses of an earlier block's check out of this one.
void CheckDone(int ok, int, int, char**, size_t, char** emails, size_t num_emails,
               void* context) {
  SshPkiAuthRun* run = static_cast<SshPkiAuthRun*>(context);
  run->check = nullptr;
  run->emails.clear();
  for (size_t i = 0; i < num_emails; ++i) run->emails.push_back(emails[i]);
  // Going on from here could free the run while ssh_pki_try_block is still waiting for the call to
  // return and about to use it.
  if (run->in_check_call) {
    // Answered inside the call: taken up once the call has returned.
    run->answered = true;
    run->answer_ok = ok;
    return;
  }
  BlockChecked(run, ok);
}

// Starts the certificate check for the current block. It may run through the whole authorization
// before returning, in which case the run is already deleted, so callers must not use the run
// afterwards.
void ssh_pki_try_block(SshPkiAuthRun* run) {
  SshPkiBlock block = run->pki->authorization->blocks[run->current];
  run->block_number++;
  // Set anew for each attempt from the block's own setting, because the flag sits on certificate
  // objects in the shared manager and decides whether revocation lists of these issuers are
  // consulted.
  for (SshPkiBlockCa& ca : block->cas) {
    if (block->crls_disabled)
      ssh_cm_cert_non_crl_issuer(ca.cert);
    else
      ssh_cm_cert_make_crl_issuer(ca.cert);
  }
  run->answered = false;
  run->in_check_call = true;
  SshOperationHandle check = ssh_pki_check_server_certificate(
      run->pki, reinterpret_cast<const unsigned char*>(run->der.data()), run->der.size(),
      block->trusted_set, CheckDone, run);
  run->in_check_call = false;
  if (run->answered) {
    BlockChecked(run, run->answer_ok);
    return;
  }
  // Reached only when the answer is still to come. The handle is kept so that FreeRun can abort
  // the check, and CheckDone clears it once the answer arrives.
  run->check = check;
}

// Moves on to the next block or ends the run. When checks answer at once, this and
// ssh_pki_try_block call each other, one level deeper per block.
void BlockDone(SshPkiAuthRun* run, bool accepted) {
  if (accepted) {
    FinishRun(run, true, nullptr);
    return;
  }
  run->current++;
  if (run->current < run->pki->authorization->blocks.size()) {
    ssh_pki_try_block(run);
    return;
  }
  SSH_DEBUG(2, ("All Pki blocks examined, no matches."));
  FinishRun(run, false, "All Pki blocks examined, no matches for specified username.");
}

// Ends a run with its one result.
void FinishRun(SshPkiAuthRun* run, bool ok, const char* message) {
  if (run->handle) ssh_operation_unregister(run->handle);
  run->handle = nullptr;
  // Everything the callback needs is copied out first, since FreeRun deletes the run. Calling back
  // last means that the callback finds no trace of the run in the PKI object and may start another
  // authorization.
  SshPkiAuthorizeCB callback = run->callback;
  void* context = run->context;
  std::string text = message ? message : "";
  FreeRun(run);
  callback(ok ? 1 : 0, ok ? nullptr : text.c_str(), context);
}

}  // namespace

// Starts an authorization and returns a handle that aborts it. With no blocks, an undecodable
// certificate or an invalid PKI object, the callback gets its refusal inside this call and NULL is
// returned. The certificate and the user name are copied, so the caller's buffers need not outlive
// the call.
SshOperationHandle ssh_pki_authorize_user(SshPki pki, const unsigned char* der, size_t len,
                                          const char* user, SshPkiAuthorizeCB callback,
                                          void* context) {
  if (!pki || ssh_pki_block_count(pki) == 0) {
    callback(0, "No certificate authorization configured", context);
    return nullptr;
  }
  SshPkiAuthRun* run = new SshPkiAuthRun;
  run->pki = pki;
  run->callback = callback;
  run->context = context;
  run->der.assign(reinterpret_cast<const char*>(der), der ? len : 0);
  run->user = user ? user : "";
  // Entered in the list before the first possible failure, so that FinishRun and FreeRun work the
  // same way for early refusals as for later results.
  pki->authorization->runs.push_back(run);
  run->decoded = ssh_x509_cert_allocate(0);
  if (!run->decoded || !der ||
      ssh_x509_cert_decode(reinterpret_cast<const unsigned char*>(run->der.data()),
                           run->der.size(), run->decoded) != 0) {
    FinishRun(run, false, "Could not decode the received certificate");
    return nullptr;
  }
  if (!pki->valid) {
    FinishRun(run, false, "PKI context has been invalidated by an earlier error");
    return nullptr;
  }
  run->handle = ssh_operation_register(AbortRun, run);
  // Copied now because the run may be deleted by the time ssh_pki_try_block returns.
  SshOperationHandle handle = run->handle;
  // A check that fails before its search starts answers inside its call,
  // so the result may come before this returns: the handle is retired
  // then, and aborting it does nothing.
  ssh_pki_try_block(run);
  return handle;
}

// Ends the runs before freeing the blocks, since a running check or mapper still depends on its
// block. Aborting a check needs the certificate manager as well, so this has to happen while the
// manager exists.
void SshPkiAuthorizationFree::operator()(SshPkiAuthorizationRec* authorization) const {
  if (!authorization) return;
  // Runs still going end without a result.
  while (!authorization->runs.empty()) {
    SshPkiAuthRun* run = authorization->runs.back();
    authorization->runs.pop_back();
    if (run->handle) ssh_operation_unregister(run->handle);
    run->handle = nullptr;
    // With the pointer cleared, FreeRun does not reach back into the list that is being emptied
    // here; the run has already been popped from it.
    run->pki = nullptr;
    FreeRun(run);
  }
  for (SshPkiBlock block : authorization->blocks) ssh_pki_free_block(block);
  delete authorization;
}

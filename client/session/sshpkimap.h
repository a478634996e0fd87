// Certificate-to-account mapping of a server's user authentication: the
// PKI blocks of user_pki (each with its own trusted CAs, a CRL switch, and
// either rules read from a mapping file or an external mapper program),
// and the authorization that decides whether a client certificate may log
// in as an account.
//
//   SshPkiBlock block = ssh_pki_add_block(pki);
//   ssh_pki_block_add_ca(pki, block, ca_der, ca_len);
//   ssh_pki_read_mapping_file(block, "/etc/ssh2/users.map", user);
//   SshOperationHandle op =
//       ssh_pki_authorize_user(pki, der, len, "bob", OnAuthorized, context);
//   ... OnAuthorized(1, NULL, context) or (0, "why", context) later ...
//
// Blocks are tried in the order they were added: a block whose CAs verify
// the certificate (a search limited to the block's trusted set) decides by
// its mapper, or else by its rules in file order; a block that does not
// accept hands over to the next one.  Everything runs on the event loop's
// thread.  Results are 0 for success and -11 (SSH_PKI_FAILED) for failure.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "client/session/sshpki.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/crypto/sshcm.h"
#include "qsh32/crypto/sshmp.h"
#include "qsh32/util/sshuser.h"

// The kinds of mapping rules, as the mapping file's keywords name them.
enum SshPkiMapRuleKind {
  SSH_PKI_RULE_SUBJECT = 0,            // "subject"
  SSH_PKI_RULE_SUBJECT_REGEX = 1,      // "subjectregex"
  SSH_PKI_RULE_SERIAL_AND_ISSUER = 2,  // "serialandissuer"
  SSH_PKI_RULE_EMAIL = 3,              // "email"
  SSH_PKI_RULE_EMAIL_REGEX = 4         // "emailregex"
};

// One line of a mapping file.
struct SshPkiMapRuleRec {
  int kind = SSH_PKI_RULE_SUBJECT;
  std::string account;
  std::string dn;                  // canonical subject or issuer (kinds 0 and 2)
  SshMPInteger serial = nullptr;   // kind 2
  std::string serial_text;         // kind 2: the decimal digits as written
  std::string email;               // kind 3
  std::string regex;               // egrep syntax (kinds 1 and 4)
};
typedef SshPkiMapRuleRec* SshPkiMapRule;

// A trusted CA of a block: the manager's object (the cache owns it).
struct SshPkiBlockCa {
  size_t len = 0;
  SshCMCertificate cert = nullptr;
};

struct SshPkiBlockRec {
  std::vector<SshPkiMapRule> rules;  // file order
  std::vector<SshPkiBlockCa> cas;
  int crls_disabled = 0;
  SshMPInteger trusted_set = nullptr;  // the bit of the block's number
  int number = 0;                      // counted from 0
  char* external_mapper = nullptr;     // none at creation
  int mapper_timeout = -1;             // seconds; -1: 10 seconds are used
};
typedef SshPkiBlockRec* SshPkiBlock;

// The result of an authorization: (1, NULL, context) on acceptance, or
// (0, message, context) on refusal; the message is valid during the call.
typedef void (*SshPkiAuthorizeCB)(int ok, const char* message, void* context);

// Appends a new block to the object's blocks (its number's bit as its
// trusted set); NULL when it cannot be made.
SshPkiBlock ssh_pki_add_block(SshPki pki);
// The blocks, in order.
size_t ssh_pki_block_count(SshPki pki);
SshPkiBlock ssh_pki_block_at(SshPki pki, size_t index);

// Adds a trusted CA certificate (DER) to the block: cached (a certificate
// already cached fails with "CA certificate already in cache"), forced
// trusted and put into the block's trusted set.  0 or -11.
int ssh_pki_block_add_ca(SshPki pki, SshPkiBlock block, const unsigned char* der, size_t len);
// The mapper program and its timeout in seconds; only the first call of
// each takes effect (a second one gives -11).
int ssh_pki_block_set_external_mapper(SshPkiBlock block, const char* program);
int ssh_pki_block_set_mapper_timeout(SshPkiBlock block, int seconds);

// Reads a mapping file's rules into the block (appended after those it
// has).  Bad lines are warned about and dropped; 0 after reading, -11 when
// the file cannot be opened.  user may be NULL.
int ssh_pki_read_mapping_file(SshPkiBlock block, const char* path, SshUser user);

// Decides whether the certificate (DER) may log in as user.  The result
// comes once through callback: inside this call for the refusals found
// before any block was tried (NULL is returned then) and when every check
// fails before its search could start, later from the event loop
// otherwise; the returned handle aborts the authorization (no result is
// delivered then).  The certificate and the user name are copied.
SshOperationHandle ssh_pki_authorize_user(SshPki pki, const unsigned char* der, size_t len,
                                          const char* user, SshPkiAuthorizeCB callback,
                                          void* context);

void ssh_pki_free_block(SshPkiBlock block);
void ssh_pki_free_rule(SshPkiMapRule rule);

// The check of the server's host key: the key files of the host-key
// directories, the questions about unknown and changed keys, storing
// accepted keys, the fingerprint text the questions show, and host
// certificates (x509v3 keys), which the PKI object verifies against the
// trusted CAs and which must name the host.  The questions go through
// HostKeyPrompts, so the decisions run without a window; the connection
// object supplies the boxes.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "client/session/sshpki.h"
#include "qsh32/core/sshoperation.h"

class CConfig;
class HostKeyCheckOwner;

typedef void (*SshClientKeyCheckDone)(int result, void* completion_context);

// Dialog results of the host-key boxes.
enum {
  kHostKeyButtonOk = 1,
  kHostKeyButtonCancel = 2,
  kHostKeyButtonYes = 6,
  kHostKeyButtonNo = 7,
};

// The kinds of HostKeyMessage.
enum {
  kHostKeyMessageEmptyName = 1,    // box 33244: the server gave no host name
  kHostKeyMessageNoDatabase = 2,   // box 33246: no host-key directory; Yes/No
  kHostKeyMessageUnknown = 3,      // box 33247 (host, fingerprint); Yes/No/Cancel
  kHostKeyMessageWriteFailed = 4,  // box 33245 (path); OK
  kHostKeyMessageChanged = 5,      // boxes 33249 then 33328 (path, fingerprint):
                                   // Yes-Yes 6, Yes-No 2, otherwise 7
};

// String ids of the other boxes of the check.
enum {
  kHostKeyTextStrictUnknown = 20030,   // no key known and strict checking on (host)
  kHostKeyTextCertInvalid = 33376,     // the host certificate is not valid
  kHostKeyTextCertWrongName = 33377,   // the certificate does not name the host (host)
};

// The questions and boxes of the check.  Every call is modal: the library
// may run while it is open, and the caller keeps the connection alive
// until it returns.
class HostKeyPrompts {
 public:
  virtual ~HostKeyPrompts() = default;
  // The host-key boxes by kind; returns the button (for kind 5 the
  // combined answer of its two boxes).
  virtual int HostKeyMessage(int kind, const std::string& first, const std::string& second) = 0;
  // A box with one string-table text and its argument ("" when none).
  virtual void HostKeyBox(int text_id, const std::string& argument) = 0;
};

// What a check needs to know of its connection.
struct HostKeyCheckSettings {
  std::string directory;   // the SSH2 (or SSH1) host-key directory
  std::string port;        // the port as text
  std::string login_user;  // the login name (subject of stored key files)
  bool strict = false;     // unknown hosts are refused without a question
  bool lazy = false;       // no port in file names; localhost keys stored silently
};

// The settings of the store: Strict and LazyHostKeyCheck.
HostKeyCheckSettings HostKeyCheckSettingsFromStore(const CConfig& store,
                                                   const std::string& directory,
                                                   const std::string& port,
                                                   const std::string& login_user);

// The file of a host's key: directory + "/key_" + port + "_" (no port part
// when lazy) + the escaped host + ".pub".  Letters are lower-cased, digits,
// "." and "-" kept, every other byte written "_" and three octal digits.
// The path stays within 1023 characters.
std::string ssh_client_host_key_path(const std::string& directory, const std::string& port,
                                     const std::string& host, bool lazy);

// The fingerprint text of a key blob (SHA-1, Bubble Babble); "" when the
// hash is not available.
std::string keycheck_make_fingerprint(const unsigned char* blob, size_t len);

// The certificate check's answer for a host certificate (an
// SshPkiCheckCB; context: the pending check of a HostKeyChecker): invalid
// gives box 33376, valid without a DNS name equal to the host box 33377,
// valid with one accepts; then the connection's reportErrors and the
// transport's completion get the result.
void CheckHostCertificateName(int ok, int reserved1, int reserved2, char** dns_names,
                              size_t num_dns_names, char** emails, size_t num_emails,
                              void* context);

// The checks of one connection: the decisions, the key accepted at the
// connection's first key exchange (a re-exchange that presents it again is
// accepted without a question), and the running check of a host
// certificate, which the connection aborts when it goes (the checker's
// destructor does too).
class HostKeyChecker {
 public:
  explicit HostKeyChecker(HostKeyPrompts* prompts) : prompts_(prompts) {}
  ~HostKeyChecker();
  HostKeyChecker(const HostKeyChecker&) = delete;
  HostKeyChecker& operator=(const HostKeyChecker&) = delete;

  // A plain host key (not a certificate): 1 accepts the key, 0 rejects it.
  // rekey is true during a re-exchange of the connection.  *report_errors
  // receives the connection's new reportErrors (the result: a rejected key
  // shows no disconnection box).
  int Check(const HostKeyCheckSettings& settings, const char* host, const unsigned char* blob,
            size_t blob_len, const char* algorithm, bool rekey, int* report_errors);

  // A host certificate (DER) of an x509v3 host key: verified by pki against
  // its trusted CAs (NULL: refused as not valid), and the answer comes
  // later through completion, after owner->SetReportErrors (owner may be
  // NULL).  Nothing is stored and nothing asked.  A check still running is
  // aborted first.
  void CheckCertificate(SshPki pki, const char* host, const unsigned char* der, size_t len,
                        SshClientKeyCheckDone completion, void* completion_context,
                        HostKeyCheckOwner* owner);
  // Ends the running certificate check without an answer (nothing when
  // none runs).  Call before pki is freed.
  void AbortCertificateCheck();
  bool CertificateCheckRunning() const { return pending_ != nullptr; }

 private:
  struct PendingCertificate;
  friend void CheckHostCertificateName(int, int, int, char**, size_t, char**, size_t, void*);
  int CertificateResult(bool ok, const std::string& host, char** dns_names, size_t count);

  int Decide(const HostKeyCheckSettings& settings, const std::string& host,
             const std::vector<unsigned char>& key, bool rekey);
  int UnknownHost(const HostKeyCheckSettings& settings, const std::string& host,
                  const std::string& path, const std::vector<unsigned char>& key, bool rekey);
  int ChangedKey(const HostKeyCheckSettings& settings, const std::string& host,
                 const std::string& path, const std::vector<unsigned char>& key, bool rekey);
  bool SameAsFirstKey(const std::vector<unsigned char>& key, bool rekey) const;
  void Store(const HostKeyCheckSettings& settings, const std::string& host,
             const std::string& path, const std::vector<unsigned char>& key);

  HostKeyPrompts* prompts_;
  bool have_first_key_ = false;
  std::vector<unsigned char> first_key_;
  // The running certificate check (owned) and its operation.
  PendingCertificate* pending_ = nullptr;
  SshOperationHandle certificate_check_ = nullptr;
};

// What the connection object gives the library's key check as its
// context.
class HostKeyCheckOwner {
 public:
  virtual ~HostKeyCheckOwner() = default;
  virtual HostKeyChecker& GetHostKeyChecker() = 0;
  virtual HostKeyCheckSettings GetHostKeyCheckSettings() = 0;
  // True while a re-exchange of this connection runs.
  virtual bool IsRekeyInProgress() = 0;
  virtual void SetReportErrors(int flag) = 0;
  // The PKI object that verifies host certificates (NULL: none).
  virtual SshPki GetHostPki() = 0;
};

// The transport's host-key check: context is the connection's
// HostKeyCheckOwner (it must be given).  Answers completion exactly once:
// at once for a plain key, later for a host certificate (x509v3 names),
// unless the owner aborts that check first (its checker's
// AbortCertificateCheck): then never.
void ssh_client_key_check(const char* server_name, const unsigned char* blob, size_t blob_len,
                          const char* algorithm, SshClientKeyCheckDone completion,
                          void* completion_context, void* context);

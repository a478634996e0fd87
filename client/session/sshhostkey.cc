// The host-key check: key file names, reading and comparing the stored
// key, the questions about unknown and changed keys, and storing.
#include "client/session/sshhostkey.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshtime.h"
#include "qsh32/crypto/sshfingerprint.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshx509.h"

// Decides whether a server's host key is accepted. A plain key goes from ssh_client_key_check
// through Check to Decide, which compares it with the stored file and passes an unknown or changed
// key to the method that asks about it; Store writes a key that is to be kept. A certificate goes
// to CheckCertificate, and its answer arrives in CheckHostCertificateName, possibly before the
// call returns. On both paths the owner's report flag is set before the completion runs. Between
// calls the checker keeps the first accepted key and the one running certificate check.
#define SSH_DEBUG_MODULE "winProtHostKey"

namespace {

// The directory and prefix are cut here; host bytes are added while the
// path is at most kHostLimit long, so path + ".pub" stays within 1023.
const size_t kPrefixLimit = 1003;
// The length is tested before each host byte, so the longest result is 1014 characters, plus four
// for an escaped byte, plus four for ".pub": 1022. A prefix cut at 1003 still leaves room for 12
// plain host characters or three escaped ones.
const size_t kHostLimit = 1014;

struct UserFree {
  void operator()(SshUserRec* user) const { ssh_user_free(user, false); }
};

bool IsLocalHost(const std::string& host) {
  return strcasecmp(host.c_str(), "localhost") == 0 || host == "127.0.0.1";
}

// stat follows symbolic links, so a link to a directory counts. A path that cannot be examined
// counts as absent.
bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The library's string has to be freed here, so it is copied first.
std::string TimeText() {
  char* text = ssh_readable_time_string(ssh_time(), 1);
  std::string result = text;
  ssh_xfree(text);
  return result;
}

// The stored key of a file: true when the file holds an SSH2 public key
// envelope equal to key.
enum class StoredKey { kNone, kSame, kDifferent };

// A file that cannot be read as a key envelope gives kNone and so leads to the unknown-host path.
// An envelope that is not a public key gives kDifferent even if its bytes match, and leads to the
// changed-key path.
StoredKey ReadStoredKey(SshUser user, const std::string& path,
                        const std::vector<unsigned char>& key) {
  unsigned char* blob = nullptr;
  size_t blob_len = 0;
  SshKeyBlobMagic kind = ssh_key_blob_read(user, path.c_str(), 0, nullptr, &blob, &blob_len, 0);
  if (kind == SSH_KEY_MAGIC_FAIL) return StoredKey::kNone;
  // Comparing the lengths first keeps memcmp inside both buffers, and the zero-length test keeps
  // null pointers away from it.
  bool same = kind == SSH_KEY_MAGIC_PUBLIC && blob_len == key.size() &&
              (blob_len == 0 || std::memcmp(blob, key.data(), blob_len) == 0);
  // The envelope may have turned out to be a private key, so its bytes are wiped before the memory
  // is released.
  if (blob) ssh_memzero(blob, blob_len);
  ssh_xfree(blob);
  return same ? StoredKey::kSame : StoredKey::kDifferent;
}

}  // namespace

HostKeyCheckSettings HostKeyCheckSettingsFromStore(const CConfig& store,
                                                   const std::string& directory,
                                                   const std::string& port,
                                                   const std::string& login_user) {
  HostKeyCheckSettings settings;
  settings.directory = directory;
  settings.port = port;
  settings.login_user = login_user;
  settings.strict = store.GetBool(setting::kStrict);
  settings.lazy = store.GetBool(setting::kLazyHostKeyCheck);
  return settings;
}

// Port "22" and host "Web_1" give "/key_22_web_1371.pub" under the directory, since "_" is octal
// 137. With lazy the name is "/key_web_1371.pub", so one file serves the host on every port.
std::string ssh_client_host_key_path(const std::string& directory, const std::string& port,
                                     const std::string& host, bool lazy) {
  std::string path = directory + "/key_";
  if (!lazy) path += port + "_";
  if (path.size() > kPrefixLimit) path.resize(kPrefixLimit);
  // The byte must be unsigned: a negative char passed to "%03o" would print as a large value with
  // far more than three digits.
  for (unsigned char c : host) {
    if (path.size() > kHostLimit) break;
    if (c >= 'A' && c <= 'Z') {
      path += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      path += static_cast<char>(c);
    } else {
      // Holds the underscore, three octal digits (at most 377) and the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "_%03o", c);
      path += escaped;
    }
  }
  return path + ".pub";
}

// Hashes the blob and renders the digest as text. A failure gives a warning and an empty string
// instead of an error code. The checker uses the text only in its questions; its decisions compare
// whole blobs.
std::string keycheck_make_fingerprint(const unsigned char* blob, size_t len) {
  static const char kHash[] = "sha1";
  if (!ssh_hash_supported(kHash)) {
    ssh_warning("keycheck_make_fingerprint: Hash \"%s\" not supported, even though it is "
                "required in the draft. Please report this to the system administrator.",
                kHash);
    return std::string();
  }
  unsigned char digest[SSH_MAX_HASH_DIGEST_LENGTH];
  if (ssh_hash_of_buffer(kHash, blob, len, digest) != SSH_CRYPTO_OK) {
    ssh_warning("keycheck_make_fingerprint: Couldn't initialize hash function.");
    return std::string();
  }
  char* text = ssh_fingerprint(digest, ssh_hash_digest_length(kHash), SSH_FINGERPRINT_BABBLE);
  std::string result = text ? text : "";
  ssh_xfree(text);
  return result;
}

int HostKeyChecker::Check(const HostKeyCheckSettings& settings, const char* host,
                          const unsigned char* blob, size_t blob_len,
                          const char* /*algorithm*/, bool rekey, int* report_errors) {
  SSH_DEBUG(2, ("CBKeyCheck"));
  // A null blob becomes an empty key, whatever blob_len says.
  std::vector<unsigned char> key(blob, blob + (blob ? blob_len : 0));
  int result;
  if (!host || !*host) {
    SSH_DEBUG(2, ("ssh_client_key_check: server_name is NULL or zero-length"));
    prompts_->HostKeyMessage(kHostKeyMessageEmptyName, std::string(), std::string());
    result = 0;
  } else {
    result = Decide(settings, host, key, rekey);
  }
  // Only the first key accepted outside a re-exchange is remembered, however it came to be
  // accepted. SameAsFirstKey needs it for keys that were accepted without being stored, because
  // the files would still report them as unknown or changed at the next re-exchange.
  if (result == 1 && !rekey && !have_first_key_) {
    first_key_ = key;
    have_first_key_ = true;
  }
  *report_errors = result;
  return result;
}

// The directory is tested before the file is read, so a missing directory gets its own question
// instead of looking like an unknown host. Yes then accepts the key without storing it.
int HostKeyChecker::Decide(const HostKeyCheckSettings& settings, const std::string& host,
                           const std::vector<unsigned char>& key, bool rekey) {
  const std::string path =
      ssh_client_host_key_path(settings.directory, settings.port, host, settings.lazy);
  if (!DirectoryExists(settings.directory)) {
    int answer = prompts_->HostKeyMessage(kHostKeyMessageNoDatabase, std::string(),
                                          std::string());
    return answer == kHostKeyButtonYes ? 1 : 0;
  }
  SSH_DEBUG(6, ("key_check: checking %s", path.c_str()));
  std::unique_ptr<SshUserRec, UserFree> user(
      ssh_user_initialize(settings.login_user.c_str(), false));
  switch (ReadStoredKey(user.get(), path, key)) {
    case StoredKey::kNone:
      return UnknownHost(settings, host, path, key, rekey);
    case StoredKey::kSame:
      return 1;
    case StoredKey::kDifferent:
      break;
  }
  return ChangedKey(settings, host, path, key, rekey);
}

bool HostKeyChecker::SameAsFirstKey(const std::vector<unsigned char>& key, bool rekey) const {
  return rekey && have_first_key_ && key == first_key_;
}

// The order of the tests matters. Strict refuses first, even for localhost under lazy; lazy then
// stores a localhost key silently; a repeated first key passes; only then is the user asked. Yes
// stores and accepts, No accepts without storing, and Cancel or another answer rejects.
int HostKeyChecker::UnknownHost(const HostKeyCheckSettings& settings, const std::string& host,
                                const std::string& path, const std::vector<unsigned char>& key,
                                bool rekey) {
  if (settings.strict) {
    prompts_->HostKeyBox(kHostKeyTextStrictUnknown, host);
    return 0;
  }
  if (settings.lazy && IsLocalHost(host)) {
    Store(settings, host, path, key);
    return 1;
  }
  // A key accepted at the first exchange without storing comes again.
  if (SameAsFirstKey(key, rekey)) return 1;
  switch (prompts_->HostKeyMessage(kHostKeyMessageUnknown, host,
                                   keycheck_make_fingerprint(key.data(), key.size()))) {
    case kHostKeyButtonYes:
      // Store returns nothing, so a failed write shows its own box but the key is still accepted.
      Store(settings, host, path, key);
      return 1;
    case kHostKeyButtonNo:
      return 1;
    default:
      return 0;
  }
}

// The box gets the path of the key file here, not the host name.
int HostKeyChecker::ChangedKey(const HostKeyCheckSettings& settings, const std::string& host,
                               const std::string& path, const std::vector<unsigned char>& key,
                               bool rekey) {
  if (settings.lazy && IsLocalHost(host)) {
    Store(settings, host, path, key);
    return 1;
  }
  if (SameAsFirstKey(key, rekey)) return 1;
  switch (prompts_->HostKeyMessage(kHostKeyMessageChanged, path,
                                   keycheck_make_fingerprint(key.data(), key.size()))) {
    case kHostKeyButtonYes:
      Store(settings, host, path, key);
      return 1;
    // The button codes mean something else than in UnknownHost: the combined answer 2 (Yes, then
    // No) accepts without storing, while 7 falls to the default and rejects. The two switches
    // cannot be merged.
    case kHostKeyButtonCancel:
      return 1;
    default:
      return 0;
  }
}

void HostKeyChecker::Store(const HostKeyCheckSettings& settings, const std::string& host,
                           const std::string& path, const std::vector<unsigned char>& key) {
  std::unique_ptr<SshUserRec, UserFree> user(
      ssh_user_initialize(settings.login_user.c_str(), false));
  const char* user_name = ssh_user_name(user.get());
  // The file's comment reads like "host key for example.com, accepted by admin", followed by the
  // time. A missing user name becomes an empty string, since a null pointer cannot be appended.
  std::string comment = "host key for " + host + ", accepted by " +
                        (user_name ? user_name : "") + " " + TimeText();
  if (ssh_key_blob_write(user.get(), path.c_str(), 0600, SSH_KEY_MAGIC_PUBLIC, comment.c_str(),
                         key.data(), key.size(), 0) != 0) {
    ssh_warning("Unable to write host key %s", path.c_str());
    prompts_->HostKeyMessage(kHostKeyMessageWriteFailed, path, std::string());
    return;
  }
  SSH_DEBUG(2, ("Host key saved to %s", path.c_str()));
  SSH_DEBUG(2, ("%s", comment.c_str()));
}

// --- host certificates -----------------------------------------------------------

// A running host-certificate check: whom to answer, and the host its
// certificate must name.
struct HostKeyChecker::PendingCertificate {
  // The checker is held as a plain pointer, so it must outlive the check; its destructor aborts a
  // running one for that reason.
  HostKeyChecker* checker;
  HostKeyCheckOwner* owner;
  SshClientKeyCheckDone completion;
  void* completion_context;
  // A copy, because the answer may come after the caller's string is gone.
  std::string host;
};

HostKeyChecker::~HostKeyChecker() { AbortCertificateCheck(); }

// The members are cleared first, so the checker already counts as idle while the operation is
// aborted. An aborted check never calls CheckHostCertificateName, so the context has to be deleted
// here, and only after the abort, since the operation refers to it until then.
void HostKeyChecker::AbortCertificateCheck() {
  if (!pending_) return;
  SshOperationHandle handle = certificate_check_;
  PendingCertificate* pending = pending_;
  certificate_check_ = nullptr;
  pending_ = nullptr;
  ssh_operation_abort(handle);
  delete pending;
}

void HostKeyChecker::CheckCertificate(SshPki pki, const char* host, const unsigned char* der,
                                      size_t len, SshClientKeyCheckDone completion,
                                      void* completion_context, HostKeyCheckOwner* owner) {
  SSH_DEBUG(2, ("CBKeyCheck"));
  AbortCertificateCheck();
  SSH_DEBUG(4, ("Checking certificate validity"));
  PendingCertificate* pending =
      new PendingCertificate{this, owner, completion, completion_context, host ? host : ""};
  // Set before the PKI call because a check that fails at once calls CheckHostCertificateName
  // inside that call, which clears pending_ and frees the context. The comparison after the call
  // detects this and keeps the handle only for a check that is still open.
  pending_ = pending;
  if (!pki) {
    // Without a PKI object the ordinary callback is run with ok 0, so the box, the report flag and
    // the completion follow the same path as for an invalid certificate.
    CheckHostCertificateName(0, 0, 0, nullptr, 0, nullptr, 0, pending);
    return;
  }
  SshOperationHandle handle =
      ssh_pki_check_server_certificate(pki, der, len, nullptr, CheckHostCertificateName, pending);
  // A check that failed at once has answered already.
  if (pending_ == pending) certificate_check_ = handle;
}

int HostKeyChecker::CertificateResult(bool ok, const std::string& host, char** dns_names,
                                      size_t count) {
  if (!ok) {
    prompts_->HostKeyBox(kHostKeyTextCertInvalid, std::string());
    return 0;
  }
  for (size_t i = 0; i < count; ++i) {
    if (dns_names[i] && host == dns_names[i]) {
      SSH_DEBUG(2, ("Host certificate valid and signed by a trusted CA, accepting"));
      return 1;
    }
  }
  prompts_->HostKeyBox(kHostKeyTextCertWrongName, host);
  return 0;
}

void CheckHostCertificateName(int ok, int, int, char** dns_names, size_t num_dns_names, char**,
                              size_t, void* context) {
  // Takes over the context that CheckCertificate allocated, so it is freed on return. The DNS
  // names belong to the caller and are valid only during this call.
  std::unique_ptr<HostKeyChecker::PendingCertificate> pending(
      static_cast<HostKeyChecker::PendingCertificate*>(context));
  HostKeyChecker* checker = pending->checker;
  // From here on nothing is left to abort.
  checker->pending_ = nullptr;
  checker->certificate_check_ = nullptr;
  int result = checker->CertificateResult(ok == 1, pending->host, dns_names, num_dns_names);
  if (pending->owner) pending->owner->SetReportErrors(result);
  if (pending->completion) pending->completion(result, pending->completion_context);
}

void ssh_client_key_check(const char* server_name, const unsigned char* blob, size_t blob_len,
                          const char* algorithm, SshClientKeyCheckDone completion,
                          void* completion_context, void* context) {
  SSH_ASSERT(context != 0);
  HostKeyCheckOwner* owner = static_cast<HostKeyCheckOwner*>(context);
  // A certificate algorithm with an empty server name goes to Check instead, which shows the
  // empty-name box and rejects.
  if (server_name && *server_name && algorithm && ssh_pki_is_x509_algorithm(algorithm)) {
    owner->GetHostKeyChecker().CheckCertificate(owner->GetHostPki(), server_name, blob, blob_len,
                                                completion, completion_context, owner);
    return;
  }
  int report_errors = 1;
  int result = owner->GetHostKeyChecker().Check(owner->GetHostKeyCheckSettings(), server_name,
                                                blob, blob_len, algorithm,
                                                owner->IsRekeyInProgress(), &report_errors);
  owner->SetReportErrors(report_errors);
  if (completion) completion(result, completion_context);
}

// The certificate files of the user's directory: records, imports of
// X.509, PKCS #7 and PKCS #12 files, and deleting.
#include "client/keys/certstore.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "client/keys/keyfilecopy.h"
#include "client/res/resstrings.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "platform/atomicfile.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshpkcs12.h"
#include "qsh32/crypto/sshpkcs7.h"
#include "qsh32/util/sshfileio.h"

namespace {

enum : unsigned int {
  kStrErrorCaption = 33208,
  kStrEmptyPassphraseCaption = 33220,
  kStrEmptyPassphrase = 33221,
  kStrWriteErrorCaption = 33224,
  kStrWriteError = 33225,
  kStrReadError = 33255,
  kStrReadErrorCaption = 33258,
  kStrAfter2038 = 37413,
  kStrCouldNotImport = 37414,
  kStrImported = 37415,
  kStrImportedWithKey = 37416,
  kStrNoKey = 37417,
  kStrPkcs7DecodeFailed = 37418,
  kStrPkcs7NoKeys = 37419,
  kStrPkcs12DecodeFailed = 37420,
  kStrAskIntegrity = 37421,
  kStrAskPackage = 37422,
  kStrAskSafe = 37423,
  kStrIntegrityFailed = 37424,
  kStrSafeFailed = 37425,
  kStrKeyBagFailed = 37426,
  kStrShroudedBagFailed = 37427,
  kStrCertBagFailed = 37428,
  kStrCaReadFailed = 37429,
  kStrPkcs12NoKeys = 37430,
  kStrNothingImported = 37431,
  kStrPkcs12Imported = 37432,
  kStrPkcs12Incomplete = 37433,
  kStrKeyPromptTitle = 37434,
  kStrKeyPrompt = 37435,
  kStrPassphraseLabel = 37436,
  kStrConfirmLabel = 37437,
  kStrAskShrouded = 37438,
  kStrSuccessCaption = 37439,
  kStrNamedReadFailed = 37470,
  kStrNamedDecodeFailed = 37471,
  kStrNamedIntegrityFailed = 37472,
  kStrNamedAskPackage = 37473,
  kStrNamedTitle = 37476,
  kStrNamedText = 37477,
  kStrNamedKeyLabel = 37478,
  kStrNamedCaLabel = 37479,
  kStrNamedKeyPrompt = 37480,
  kStrMismatch = 37481,
  kStrMismatchCaption = 37482,
};

// These deleters pair each library object with its own free function, so the early returns of the
// imports below release what was decoded so far.
struct CertDeleter {
  void operator()(SshX509CertificateRec* cert) const { ssh_x509_cert_free(cert); }
};
using CertPtr = std::unique_ptr<SshX509CertificateRec, CertDeleter>;
struct Pfx12Deleter {
  void operator()(SshPkcs12PFXRec* pfx) const { ssh_pkcs12_pfx_free(pfx); }
};
using PfxPtr = std::unique_ptr<SshPkcs12PFXRec, Pfx12Deleter>;
struct KeyDeleter {
  void operator()(SshPrivateKeyRec* key) const { ssh_private_key_free(key); }
};
using KeyPtr = std::unique_ptr<SshPrivateKeyRec, KeyDeleter>;

void Show(KeyUi& ui, unsigned int text, unsigned int caption,
          unsigned int icon = MB_ICONEXCLAMATION) {
  ui.Box(MakeKeyBox(LoadResString(text), caption, MB_OK, icon));
}
void ShowText(KeyUi& ui, std::string text, unsigned int caption) {
  ui.Box(MakeKeyBox(std::move(text), caption, MB_OK, MB_ICONEXCLAMATION));
}

// A heap text of the library as a string (freed here); "" for none.
std::string TakeText(char* text) {
  std::string out = text ? text : "";
  ssh_xfree(text);
  return out;
}

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char of a non-ASCII name can have. The length stays the same, so offsets found in the result
  // also fit the original text.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value that starts at `at` of the original text, up to the next ",".
std::string ValueAt(const std::string& dn, size_t at) {
  size_t end = dn.find(',', at);
  return dn.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

CertPtr DecodeDer(const unsigned char* der, size_t len) {
  CertPtr cert(ssh_x509_cert_allocate(0));
  // The decoder reports success with 0. On failure the allocated certificate is freed by its
  // pointer, and the caller gets null.
  if (!cert || ssh_x509_cert_decode(der, len, cert.get()) != 0) return nullptr;
  return cert;
}

// The display name of a certificate name, else its first alternative
// e-mail address.
std::string ShownName(bool have_name, char* name, bool have_alt, SshX509Name alt) {
  // Both branches take the text, so it is freed even when the library reported no name. Only a
  // reported name is cut down to its display part.
  std::string shown = have_name ? CertificateDisplayName(TakeText(name)) : TakeText(name);
  if (shown.empty() && have_alt && alt) {
    char* email = nullptr;
    if (ssh_x509_name_pop_email(alt, &email)) shown = TakeText(email);
  }
  // Frees the alternative names whether or not they were used, so the caller must not touch `alt`
  // or `name` after this call.
  ssh_x509_name_free(alt);
  return shown;
}

// Only the last extension is dropped: "me.old.crt" gives "me.old", and a name without a dot is
// returned whole.
std::string Title(const std::string& path) {
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Lower case and without the dot, so "ME.P12" gives "p12". A name with no dot, or one ending in a
// dot, gives an empty string.
std::string Extension(const std::string& path) {
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : Lower(name.substr(dot + 1));
}

// Writes `bytes` to a new file at target with `mode`, never over an
// existing one: the bytes go to a temporary file beside it, which is then
// linked in place (failing when the name is taken) and removed.
bool WriteNewFile(const std::string& target, const std::string& bytes, mode_t mode) {
  std::string temp = target + ".XXXXXX";
  // mkstemp replaces the X's inside `temp` itself, so the string then holds the real name that
  // link and unlink need below.
  int fd = mkstemp(&temp[0]);
  if (fd < 0) return false;
  // Sets the exact mode, since mkstemp creates the file for the owner alone and fchmod is not
  // subject to the umask.
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  // A write may take only part of the data, so the loop goes on from `done`. An interrupted call
  // is repeated; any other error, or a write of nothing, ends it as a failure.
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data is flushed before the file gets its final name, so a failed flush never shows up as a
  // finished target.
  ok = ok && fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is closed even when an earlier
  // step failed.
  ok = close(fd) == 0 && ok;
  ok = ok && link(temp.c_str(), target.c_str()) == 0;
  // Runs on success and failure alike. After a successful link the target is a second name of the
  // same file, so removing the temporary name leaves it intact.
  unlink(temp.c_str());
  return ok;
}

bool WriteDer(const std::string& path, const unsigned char* der, size_t len) {
  // ssh_write_file reports success as nonzero, the reverse of the decode calls here, where 0 is
  // success.
  return ssh_write_file(path.c_str(), der, len) != 0;
}

// Reads a whole file for an import; reports a failure with 33255.
bool ReadImportFile(const std::string& path, std::string* bytes, KeyUi& ui) {
  int error = platform::ReadWholeFile(path, SSH_READ_FILE_DEFAULT_LIMIT, bytes);
  if (error == 0) return true;
  ShowText(ui, FormatResString(kStrReadError, {path, FileExceptionCause(error)}),
           kStrReadErrorCaption);
  return false;
}

// ---- PKCS #12 --------------------------------------------------------------

// One PKCS #12 import.  The certificates page names its files after the
// package (step by step free base names, the n-th key with the n-th user
// certificate); the older page after the bases the user typed.
class Pkcs12Import {
 public:
  Pkcs12Import(const std::string& path, const CertificateFolders& to, CertImportUi& ui, bool named)
      : path_(path), to_(to), ui_(ui), named_(named), title_(Title(path)) {}
  ~Pkcs12Import() { ssh_wipe_string(&password_); }

  bool Run();

 private:
  unsigned int Text(unsigned int page_text, unsigned int named_text) const {
    return named_ ? named_text : page_text;
  }
  // The password dialog; false on Cancel (password_ then has none).
  bool AskPassword(unsigned int prompt);
  // Null means no password was given, which differs from an empty password that the user confirmed
  // with OK.
  const char* Password() const { return have_password_ ? password_.c_str() : nullptr; }
  bool ProcessSafe(SshPkcs12Safe safe);
  bool ProcessBag(SshPkcs12Safe safe, unsigned int index);
  // A certificate that could not be written is not counted and fails the
  // bag; whatever the last bag gave, the import does not end as a success.
  bool StoreCertificate(const unsigned char* der, size_t len);
  bool WriteKey(SshPrivateKey key);
  // The certificates page's step: a new base only when fewer were handed
  // out than max(keys, user certificates).
  void TakeBase();
  std::string NamedPath(const std::string& folder, const std::string& base, int n,
                        const char* ext) const;

  std::string path_;
  CertificateFolders to_;
  CertImportUi& ui_;
  // True for the older page, false for the certificates page. It selects the file naming, the
  // message texts, whether a failed bag ends its safe, and whether a closing summary is shown.
  bool named_;
  std::string title_;
  std::string password_;
  bool have_password_ = false;
  // These counts also number the files, so they go up before a target name is formed; a
  // certificate that cannot be written takes its count back.
  int keys_ = 0, user_certs_ = 0, ca_certs_ = 0;
  int bases_ = 0;
  bool write_failed_ = false;
  std::string base_;
  std::string key_base_, ca_base_;  // the older page's names
};

bool Pkcs12Import::AskPassword(unsigned int prompt) {
  // The previous password is wiped before the new one is asked for. An accepted password stays in
  // password_ and is tried first on later encrypted safes and shrouded keys.
  ssh_wipe_string(&password_);
  have_password_ = ui_.AskPassword(LoadResString(prompt), &password_);
  return have_password_;
}

// Expects the caller to have raised keys_ or user_certs_ already. For "me.p12" holding a key and
// then its certificate, the key makes `wanted` 1 and takes base "me"; the certificate leaves
// `wanted` at 1 and reuses it, giving "me.crt". A second key then raises `wanted` to 2, and the
// search yields "me_1".
void Pkcs12Import::TakeBase() {
  int wanted = std::max(keys_, user_certs_);
  if (bases_ >= wanted) return;
  bases_ = wanted;
  base_ = FreeCertificateBase(to_.user, title_);
}

std::string Pkcs12Import::NamedPath(const std::string& folder, const std::string& base, int n,
                                    const char* ext) const {
  // The first file carries the plain name and numbering starts at 2: base "work" with ".crt" gives
  // "work.crt", then "work_2.crt".
  std::string name = n <= 1 ? base : base + "_" + std::to_string(n);
  return JoinPath(folder, name + ext);
}

// Repeats the passphrase prompt until the key is written, the write fails or the user cancels;
// only a written key returns true. The key stays owned by the caller.
bool Pkcs12Import::WriteKey(SshPrivateKey key) {
  ++keys_;
  std::string target;
  if (named_) {
    target = NamedPath(to_.user, key_base_, keys_, "");
  } else {
    TakeBase();
    target = base_;
  }
  TwoFieldPrompt prompt;
  prompt.title = LoadResString(kStrKeyPromptTitle);
  prompt.message = FormatResString(Text(kStrKeyPrompt, kStrNamedKeyPrompt), {BaseName(target)});
  prompt.labels[0] = LoadResString(kStrPassphraseLabel);
  prompt.labels[1] = LoadResString(kStrConfirmLabel);
  prompt.masked = true;
  prompt.match_required = true;
  for (;;) {
    // Each round starts with empty fields, so a rejected passphrase is neither shown again nor
    // left in memory.
    ssh_wipe_string(&prompt.values[0]);
    ssh_wipe_string(&prompt.values[1]);
    if (!ui_.AskTwoFields(&prompt)) break;
    // Checked here as well as requested through match_required, so a key is not written under a
    // mistyped passphrase whatever the prompt lets through. The certificates page asks again
    // without a message.
    if (prompt.values[0] != prompt.values[1]) {
      if (named_) ShowText(ui_, LoadResString(kStrMismatch), kStrMismatchCaption);
      continue;
    }
    // An empty passphrase is asked about as at every other key write.
    if (prompt.values[0].empty() &&
        ui_.Box(MakeKeyBox(LoadResString(kStrEmptyPassphrase), kStrEmptyPassphraseCaption, MB_YESNO,
                           MB_ICONQUESTION)) != IDYES)
      continue;
    int rc = ssh_privkey_write(nullptr, target.c_str(), prompt.values[0].c_str(), nullptr, key, 0);
    // The passphrase is no longer needed once the write has returned, so both fields are wiped
    // before the result is looked at.
    ssh_wipe_string(&prompt.values[0]);
    ssh_wipe_string(&prompt.values[1]);
    if (rc != 0) {
      ShowText(ui_, FormatResString(kStrWriteError, {target}), kStrWriteErrorCaption);
      return false;
    }
    return true;
  }
  // Reached only through Cancel; the prompt may still hold what was typed.
  ssh_wipe_string(&prompt.values[0]);
  ssh_wipe_string(&prompt.values[1]);
  return false;
}

// Decodes the certificate only to choose its folder and name; the bytes written are the package's
// own DER.
bool Pkcs12Import::StoreCertificate(const unsigned char* der, size_t len) {
  CertPtr cert = DecodeDer(der, len);
  if (!cert) {
    Show(ui_, kStrCaReadFailed, kStrErrorCaption);
    return false;
  }
  if (IsCaCertificate(cert.get())) {
    ++ca_certs_;
    std::string target = named_ ? NamedPath(to_.ca, ca_base_, ca_certs_, ".crt")
                                : FreeCertificateName(to_.ca, title_, "crt");
    if (WriteDer(target, der, len)) return true;
    // Gives the number back, so the next CA certificate of a named import uses it and the final
    // count covers written files only.
    --ca_certs_;
    write_failed_ = true;
    return false;
  }
  ++user_certs_;
  std::string target;
  if (named_) {
    target = NamedPath(to_.user, key_base_, user_certs_, ".crt");
  } else {
    // The count was raised just above, which is what lets TakeBase decide whether this certificate
    // needs a new base or shares the one its key took.
    TakeBase();
    target = base_ + ".crt";
  }
  if (WriteDer(target, der, len)) return true;
  --user_certs_;
  write_failed_ = true;
  return false;
}

bool Pkcs12Import::ProcessBag(SshPkcs12Safe safe, unsigned int index) {
  int type = -1;
  SshPkcs12Bag bag = nullptr;
  if (ssh_pkcs12_safe_get_bag(safe, index, &type, &bag) != 0) return false;
  switch (type) {
    case SSH_PKCS12_BAG_KEY: {
      SshPrivateKey raw = nullptr;
      if (ssh_pkcs12_bag_get_key(bag, &raw) != 0) {
        Show(ui_, kStrKeyBagFailed, kStrErrorCaption);
        return false;
      }
      KeyPtr key(raw);
      return WriteKey(key.get());
    }
    case SSH_PKCS12_BAG_SHROUDED_KEY: {
      SshPrivateKey raw = nullptr;
      // Tries the password already at hand first, which may be null. Only if that fails is the
      // user asked, once for this bag; Cancel fails the bag without a message.
      if (ssh_pkcs12_bag_get_shrouded_key(bag, Password(), &raw) != 0) {
        if (!AskPassword(kStrAskShrouded)) return false;
        // Null marks the second failure for the check below, whatever the call left in the
        // pointer.
        if (ssh_pkcs12_bag_get_shrouded_key(bag, Password(), &raw) != 0) raw = nullptr;
      }
      if (!raw) {
        Show(ui_, kStrShroudedBagFailed, kStrErrorCaption);
        return false;
      }
      KeyPtr key(raw);
      return WriteKey(key.get());
    }
    case SSH_PKCS12_BAG_CERT: {
      unsigned char* der = nullptr;
      size_t len = 0;
      if (ssh_pkcs12_bag_get_cert(bag, &der, &len) != 0) {
        Show(ui_, kStrCertBagFailed, kStrErrorCaption);
        return false;
      }
      StoreCertificate(der, len);
      // The DER bytes belong to this function and are freed once StoreCertificate has written or
      // rejected them.
      ssh_xfree(der);
      return true;
    }
    // A bag of another type counts as failed, which on the certificates page also ends the reading
    // of its safe.
    default: return false;
  }
}

// The bags of a plain or decrypted safe: the certificates page stops at
// the first that fails, the older page reads them all.  The result is the
// last bag's.
bool Pkcs12Import::ProcessSafe(SshPkcs12Safe safe) {
  // A safe without bags counts as a success.
  bool ok = true;
  unsigned int count = ssh_pkcs12_safe_get_num_bags(safe);
  for (unsigned int i = 0; i < count; ++i) {
    ok = ProcessBag(safe, i);
    if (!ok && !named_) break;
  }
  return ok;
}

// Works in a fixed order: read, decode, check integrity, ask for names (older page only), then
// store the contents safe by safe. Nothing is written before the integrity step and the names are
// done, so a Cancel up to there leaves no files behind.
bool Pkcs12Import::Run() {
  std::string bytes;
  int error = platform::ReadWholeFile(path_, SSH_READ_FILE_DEFAULT_LIMIT, &bytes);
  if (error != 0) {
    if (named_)
      Show(ui_, kStrNamedReadFailed, kStrErrorCaption);
    else
      ShowText(ui_, FormatResString(kStrReadError, {path_, FileExceptionCause(error)}),
               kStrReadErrorCaption);
    return false;
  }
  int integrity = -1;
  SshPkcs12PFX raw = nullptr;
  if (ssh_pkcs12_pfx_decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            &integrity, &raw) != 0) {
    Show(ui_, Text(kStrPkcs12DecodeFailed, kStrNamedDecodeFailed), kStrErrorCaption);
    return false;
  }
  // From here the package is freed on each return. The safes are read out of it, so it has to
  // outlive the loop below.
  PfxPtr pfx(raw);
  if (integrity == SSH_PKCS12_INTEGRITY_PASSWORD) {
    // Without the password the integrity check cannot be made, so Cancel ends the import here.
    if (!AskPassword(kStrAskIntegrity)) return false;
    if (ssh_pkcs12_pfx_verify_hmac(pfx.get(), Password()) != 0) {
      Show(ui_, Text(kStrIntegrityFailed, kStrNamedIntegrityFailed), kStrErrorCaption);
      return false;
    }
  } else {
    // Cancel is accepted here because there is no password check to pass. Password() is then null,
    // and an encrypted safe or shrouded key that does not open asks for itself.
    AskPassword(Text(kStrAskPackage, kStrNamedAskPackage));
  }
  if (named_) {
    TwoFieldPrompt names;
    names.title = LoadResString(kStrNamedTitle);
    names.message = LoadResString(kStrNamedText);
    names.labels[0] = LoadResString(kStrNamedKeyLabel);
    names.labels[1] = LoadResString(kStrNamedCaLabel);
    if (!ui_.AskTwoFields(&names)) return false;
    // A name is a file name in its folder, never a path elsewhere.
    key_base_ = BaseName(names.values[0]);
    ca_base_ = BaseName(names.values[1]);
  }

  bool last_ok = true;
  unsigned int safes = ssh_pkcs12_pfx_get_num_safe(pfx.get());
  for (unsigned int s = 0; s < safes; ++s) {
    int protection = -1;
    SshPkcs12Safe safe = nullptr;
    if (ssh_pkcs12_pfx_get_safe(pfx.get(), s, &protection, &safe) != 0) continue;
    if (protection == SSH_PKCS12_SAFE_ENCRYPT_NONE) {
      last_ok = ProcessSafe(safe);
    } else if (protection == SSH_PKCS12_SAFE_ENCRYPT_PASSWORD) {
      // The password from the integrity step is tried first; the user is asked only when it does
      // not open this safe.
      if (ssh_pkcs12_safe_decrypt_password(safe, Password()) != 0) {
        // Cancel stops the whole import, not just this safe. The result still tells whether
        // earlier safes had already added to the counts.
        if (!AskPassword(kStrAskSafe)) return keys_ + user_certs_ + ca_certs_ > 0;
        if (ssh_pkcs12_safe_decrypt_password(safe, Password()) != 0) {
          Show(ui_, kStrSafeFailed, kStrErrorCaption);
          continue;
        }
      }
      last_ok = ProcessSafe(safe);
    }
  }

  bool wrote = keys_ + user_certs_ + ca_certs_ > 0;
  // The older page gets no closing message from here, only the result.
  if (named_) return wrote;
  // The order of these tests decides the message. Missing keys come first: one user certificate
  // and no key gives 0 < 1, so that text is shown although a file was written. Full success needs
  // both a good last bag and no failed certificate write.
  if (keys_ < user_certs_)
    Show(ui_, kStrPkcs12NoKeys, kStrErrorCaption);
  else if (!wrote)
    Show(ui_, kStrNothingImported, kStrErrorCaption);
  else if (last_ok && !write_failed_)
    Show(ui_, kStrPkcs12Imported, kStrSuccessCaption, MB_ICONINFORMATION);
  else
    Show(ui_, kStrPkcs12Incomplete, kStrErrorCaption);
  return wrote;
}

}  // namespace

// Prefers the first CN, then the last OU, the first O and the first C. "C=FI, O=Lab, CN=Ann" gives
// "Ann", and "OU=Dev, OU=Web, O=Lab" gives "Web". The search runs on a lower-case copy while the
// value is cut from the original, which keeps its case.
std::string CertificateDisplayName(const std::string& dn) {
  const std::string lower = Lower(dn);
  size_t at = lower.find("cn=");
  if (at != std::string::npos) return ValueAt(dn, at + 3);
  at = lower.rfind("ou=");
  if (at != std::string::npos) return ValueAt(dn, at + 3);
  at = lower.find("o=");
  if (at != std::string::npos) return ValueAt(dn, at + 2);
  at = lower.find("c=");
  if (at != std::string::npos) return ValueAt(dn, at + 2);
  return std::string();
}

std::string CertificateExpirationText(const SshX509Time& not_after) {
  if (not_after.year >= 2039) return LoadResString(kStrAfter2038);
  struct tm utc = {};
  // struct tm counts years from 1900 and months from 0, so December 2030 becomes 130 and 11.
  utc.tm_year = static_cast<int>(not_after.year) - 1900;
  utc.tm_mon = static_cast<int>(not_after.month) - 1;
  utc.tm_mday = static_cast<int>(not_after.day);
  utc.tm_hour = static_cast<int>(not_after.hour);
  utc.tm_min = static_cast<int>(not_after.minute);
  utc.tm_sec = static_cast<int>(not_after.second);
  // timegm reads the fields as UTC and localtime_r turns them into the user's zone, so the day may
  // differ from the certificate's: 00:30 UTC on 1 January is still 31 December five hours west.
  time_t when = timegm(&utc);
  struct tm local = {};
  localtime_r(&when, &local);
  char text[64];
  size_t n = strftime(text, sizeof text, "%x", &local);
  return std::string(text, n);
}

SshX509Certificate ReadCertificateFile(const std::string& path) {
  // Base64 is tried first, then the general reader. Text that one reader accepts but that does not
  // decode as a certificate still leads to the next.
  for (auto read : {ssh_read_file_base64, ssh_read_gen_file}) {
    unsigned char* der = nullptr;
    size_t len = 0;
    if (!read(path.c_str(), &der, &len)) continue;
    CertPtr cert = DecodeDer(der, len);
    ssh_xfree(der);
    // Ownership passes to the caller, who must free the certificate with ssh_x509_cert_free.
    if (cert) return cert.release();
  }
  return nullptr;
}

// On false the record has not been touched. A certificate that decodes but lacks a name or
// validity still gives a record, with those texts empty.
bool ReadCertificateRecord(const std::string& path, CertificateRecord* record) {
  CertPtr cert(ReadCertificateFile(path));
  if (!cert) return false;
  record->path = path;
  char* name = nullptr;
  SshX509Name alt = nullptr;
  bool have_name = ssh_x509_cert_get_subject_name(cert.get(), &name);
  bool have_alt = ssh_x509_cert_get_subject_alternative_names(cert.get(), &alt, nullptr);
  record->issued_to = ShownName(have_name, name, have_alt, alt);
  // ShownName has freed both values. Clearing them keeps a failing issuer call from leaving stale
  // pointers to be freed a second time.
  name = nullptr;
  alt = nullptr;
  have_name = ssh_x509_cert_get_issuer_name(cert.get(), &name);
  have_alt = ssh_x509_cert_get_issuer_alternative_names(cert.get(), &alt, nullptr);
  record->issued_by = ShownName(have_name, name, have_alt, alt);
  SshX509Time not_before = {}, not_after = {};
  record->expiration = ssh_x509_cert_get_validity(cert.get(), &not_before, &not_after)
                           ? CertificateExpirationText(not_after)
                           : std::string();
  return true;
}

std::vector<CertificateRecord> ListCertificateRecords(CertificateListKind kind) {
  std::vector<std::string> files;
  if (kind == kPersonalCertificates)
    ListUserCertificateFiles(&files);
  else
    ListCACertificateFiles(&files);
  std::vector<CertificateRecord> records;
  for (const std::string& path : files) {
    CertificateRecord record;
    // Files that cannot be read as certificates are left out of the list without a message.
    if (ReadCertificateRecord(path, &record)) records.push_back(std::move(record));
  }
  return records;
}

bool IsCaCertificate(SshX509Certificate cert) {
  size_t path_length = 0;
  bool ca = false, critical = false;
  // When the certificate has basic constraints, their CA flag alone decides. Without them it
  // counts as a CA if subject and issuer are the same text, as in a self-signed root; both names
  // must be readable, so two missing names do not match.
  if (ssh_x509_cert_get_basic_constraints(cert, &path_length, &ca, &critical)) return ca;
  char* subject = nullptr;
  char* issuer = nullptr;
  bool have_subject = ssh_x509_cert_get_subject_name(cert, &subject);
  bool have_issuer = ssh_x509_cert_get_issuer_name(cert, &issuer);
  std::string s = TakeText(subject), i = TakeText(issuer);
  return have_subject && have_issuer && s == i;
}

std::string FreeCertificateBase(const std::string& folder, const std::string& title) {
  std::string base = JoinPath(folder, title);
  // Both names must be free because a key is stored as the bare base and its certificate as base
  // plus ".crt". With title "me", an existing "me.crt" alone is enough to move on to "me_1".
  for (int n = 1; FileExists(base) || FileExists(base + ".crt"); ++n)
    base = JoinPath(folder, title + "_" + std::to_string(n));
  return base;
}

std::string FreeCertificateName(const std::string& folder, const std::string& title,
                                const std::string& ext) {
  std::string name = JoinPath(folder, title + "." + ext);
  // Numbers start at 1 after the plain name: "me.crt", "me_1.crt", "me_2.crt".
  for (int n = 1; FileExists(name); ++n)
    name = JoinPath(folder, title + "_" + std::to_string(n) + "." + ext);
  return name;
}

bool DeleteCertificateFiles(const std::string& path, bool with_key) {
  // A file that is already missing counts as deleted; errno is read only when unlink has failed.
  bool gone = unlink(path.c_str()) == 0 || errno == ENOENT;
  // The key's name is the path less its last four characters, so "me.crt" leads to "me". The
  // result covers the certificate only, as a certificate may have no key file.
  if (with_key && path.size() > 4) unlink(path.substr(0, path.size() - 4).c_str());
  return gone;
}

CertificateFolders UserCertificateFolders() {
  return {GetUserDirectory(kUserDirUserCertificates), GetUserDirectory(kUserDirCACertificates)};
}

bool ImportCertificateFile(const std::string& path, const CertificateFolders& to,
                           CertImportUi& ui) {
  CertPtr cert(ReadCertificateFile(path));
  std::string bytes;
  // The decoded certificate serves only to validate and classify the file. The raw bytes are read
  // separately so that the copy keeps the source's encoding, base64 included.
  if (!cert || platform::ReadWholeFile(path, SSH_READ_FILE_DEFAULT_LIMIT, &bytes) != 0) {
    Show(ui, kStrCouldNotImport, kStrErrorCaption);
    return false;
  }
  const bool ca = IsCaCertificate(cert.get());
  const std::string& folder = ca ? to.ca : to.user;
  const std::string ext = Extension(path);
  // The file's own name, else "title_n" with ".cer" for a ".cer" file and
  // ".crt" for any other.
  std::string target = JoinPath(folder, BaseName(path));
  const std::string numbered_ext = ext == "cer" ? ".cer" : ".crt";
  // If "me.cer" is taken the copy becomes "me_1.cer", while a taken "me.pem" becomes "me_1.crt".
  for (int n = 1; FileExists(target); ++n)
    target = JoinPath(folder, Title(path) + "_" + std::to_string(n) + numbered_ext);
  // Should the name be taken after the search above, this fails instead of overwriting the other
  // file.
  if (!WriteNewFile(target, bytes, 0644)) {
    Show(ui, kStrCouldNotImport, kStrErrorCaption);
    return false;
  }
  if (ca) {
    Show(ui, kStrImported, kStrSuccessCaption, MB_ICONINFORMATION);
    return true;
  }
  // The key beside the source: its path less "." and the extension.
  std::string source_key = JoinPath(DirName(path), Title(path));
  std::string key_bytes;
  // Without an extension the key path would be the certificate file itself, and the certificate
  // would be copied as its own key.
  if (ext.empty() ||
      platform::ReadWholeFile(source_key, SSH_READ_FILE_DEFAULT_LIMIT, &key_bytes) != 0) {
    Show(ui, kStrNoKey, kStrErrorCaption);
    // The certificate is already in place, so a missing key is reported but the import still
    // counts as done.
    return true;
  }
  // Built from the target's name, not the source's, so a certificate stored as "me_1.crt" gets its
  // key as "me_1" and the two stay a pair.
  std::string target_key = JoinPath(DirName(target), Title(target));
  // A key file replaced keeps its mode; a new one is private.
  int error = platform::WriteFileAtomically(target_key, key_bytes, 0600);
  // Wiped before the result is examined, so the key's bytes are cleared on both outcomes.
  ssh_wipe_string(&key_bytes);
  if (error != 0)
    ShowText(ui, FormatResString(kStrWriteError, {target_key}), kStrWriteErrorCaption);
  else
    Show(ui, kStrImportedWithKey, kStrSuccessCaption, MB_ICONINFORMATION);
  return true;
}

bool ImportPkcs7File(const std::string& path, const CertificateFolders& to, CertImportUi& ui) {
  std::string bytes;
  if (!ReadImportFile(path, &bytes, ui)) return false;
  SshPkcs7 p7 = nullptr;
  if (ssh_pkcs7_decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &p7) !=
      0) {
    Show(ui, kStrPkcs7DecodeFailed, kStrErrorCaption);
    return false;
  }
  unsigned char** ders = nullptr;
  size_t* lens = nullptr;
  size_t count = ssh_pkcs7_get_certificates(p7, &ders, &lens);
  const std::string title = Title(path);
  int written = 0;
  bool user = false;
  for (size_t i = 0; i < count; ++i) {
    CertPtr cert = DecodeDer(ders[i], lens[i]);
    if (cert) {
      bool ca = IsCaCertificate(cert.get());
      if (!ca) user = true;
      // The free name is looked up anew for each certificate, after the previous one was written,
      // so three CA certificates from "chain.p7b" become "chain.crt", "chain_1.crt" and
      // "chain_2.crt".
      if (WriteDer(FreeCertificateName(ca ? to.ca : to.user, title, "crt"), ders[i], lens[i]))
        ++written;
    }
    // The library hands over each DER block as well as the two arrays, so the blocks are freed one
    // by one here, decoded or not, before the arrays go.
    ssh_xfree(ders[i]);
  }
  ssh_xfree(ders);
  ssh_xfree(lens);
  ssh_pkcs7_free(p7);
  if (written == 0) return false;
  // One user certificate is enough for the text about missing keys, since this import stores
  // certificates only; the files written still make it return true.
  if (user)
    Show(ui, kStrPkcs7NoKeys, kStrErrorCaption);
  else
    Show(ui, kStrImported, kStrSuccessCaption, MB_ICONINFORMATION);
  return true;
}

bool ImportPkcs12File(const std::string& path, const CertificateFolders& to, CertImportUi& ui) {
  // The import object is a temporary, so its destructor wipes the password as soon as Run has
  // returned.
  return Pkcs12Import(path, to, ui, false).Run();
}

bool ImportPkcs12Named(const std::string& path, const CertificateFolders& to, CertImportUi& ui) {
  return Pkcs12Import(path, to, ui, true).Run();
}

void ImportCertificatesFile(const std::string& path, const CertificateFolders& to,
                            CertImportUi& ui) {
  // The extension alone picks the importer, in any letter case; whatever is not a known package
  // type is tried as a single certificate.
  const std::string ext = Extension(path);
  if (ext == "pfx" || ext == "p12")
    ImportPkcs12File(path, to, ui);
  else if (ext == "spc" || ext == "p7b")
    ImportPkcs7File(path, to, ui);
  else
    ImportCertificateFile(path, to, ui);
}

// The stored host keys: list rows, delete, export, import and the
// known-hosts reader.
#include "client/keys/hostkeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "client/keys/keyfilecopy.h"
#include "client/res/resstrings.h"
#include "client/session/sshhostkey.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshmp.h"
#include "qsh32/crypto/sshnamelist.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"

namespace {

// String ids of texts the user keys page owns too.
constexpr unsigned int kStrUnableToFingerprint = 61269;
constexpr unsigned int kStrPublicKeyFilter = 61270;
constexpr unsigned int kStrFileExists = 61271;
constexpr unsigned int kStrFileExistsCaption = 33223;

// A known-hosts line keeps this many characters.
constexpr size_t kLineLimit = 1023;
// The port every known-hosts key is stored under.
constexpr char kKnownHostsPort[] = "22";
// The RSA key type of a known-hosts key.
constexpr char kRsaKeyType[] =
    "if-modn{sign{rsa-pkcs1-sha1,rsa-pkcs1-md5,rsa-pkcs1-none},"
    "encrypt{rsa-pkcs1v2-oaep,rsa-pkcs1-none,rsa-none-none}}";

struct UserFree {
  void operator()(SshUserRec* user) const { ssh_user_free(user, false); }
};
using UserPtr = std::unique_ptr<SshUserRec, UserFree>;

struct MpFree {
  void operator()(SshMPIntegerRec* mp) const { ssh_mprz_free(mp); }
};
using MpPtr = std::unique_ptr<SshMPIntegerRec, MpFree>;

struct PublicKeyFree {
  void operator()(SshPublicKeyRec* key) const { ssh_public_key_free(key); }
};

// A blob read from any key file may be a private key.
void WipeAndFree(unsigned char* blob, size_t len) {
  // A read that gave no blob leaves the pointer null, as KeyFileKind sets it beforehand. The wipe
  // has to come before the free, while the memory still belongs to this code.
  if (!blob) return;
  ssh_memzero(blob, len);
  ssh_xfree(blob);
}

// The envelope kind of a key file (SSH_KEY_MAGIC_FAIL when it holds none).
SshKeyBlobMagic KeyFileKind(const std::string& path) {
  UserPtr user(ssh_user_initialize(nullptr, false));
  unsigned char* blob = nullptr;
  size_t blob_len = 0;
  // The blob is read only to learn its kind, and the bytes are wiped unseen. The kind comes from
  // the file's contents, so the extension plays no part.
  SshKeyBlobMagic kind =
      ssh_key_blob_read(user.get(), path.c_str(), 0, nullptr, &blob, &blob_len, 0);
  WipeAndFree(blob, blob_len);
  return kind;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(const std::string& line, size_t* at) {
  while (*at < line.size() && IsBlank(line[*at])) ++*at;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks, then a run of decimal digits; false when no digit follows.
bool ParseDecimalNumber(const std::string& line, size_t* at, std::string* digits) {
  // The blanks are optional and *at moves past them even when no digit follows. For " 35 x" the
  // digits are "35" and *at stops at 3, on the blank before the x.
  SkipBlanks(line, at);
  size_t start = *at;
  while (*at < line.size() && IsDigit(line[*at])) ++*at;
  if (*at == start) return false;
  digits->assign(line, start, *at - start);
  return true;
}

// The number of bits (read and dropped), then e and n.
bool ParseKnownHostsNumbers(const std::string& line, size_t* at, SshMPInteger e, SshMPInteger n,
                            size_t* modulus_end) {
  std::string digits;
  // The bit count only has to be present. Its digits are overwritten by those of e and never
  // compared with the real size of n.
  if (!ParseDecimalNumber(line, at, &digits)) return false;
  if (!ParseDecimalNumber(line, at, &digits) || !ssh_mprz_set_str(e, digits.c_str(), 10)) {
    return false;
  }
  if (!ParseDecimalNumber(line, at, &digits) || !ssh_mprz_set_str(n, digits.c_str(), 10)) {
    return false;
  }
  *modulus_end = *at;
  // The end of the modulus was recorded before these blanks are skipped, so it is the position
  // just after the last digit of n. ImportKnownHostsFile relies on that when it compares it with
  // the length of a cut line.
  SkipBlanks(line, at);
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

KeyBox WarningBox(std::string text) {
  KeyBox box;
  box.text = std::move(text);
  box.icon = MB_ICONEXCLAMATION;
  return box;
}

enum class StoreResult { kWritten, kNotWritten, kCancelled };

// Stores one host's key in the SSH1 host-key folder under the name the
// host-key check looks for.
StoreResult StoreKnownHostKey(SshUser user, const std::string& folder, const std::string& host,
                              const std::vector<unsigned char>& blob, KeyUi& ui) {
  std::string path = ssh_client_host_key_path(folder, kKnownHostsPort, host, false);
  std::string name = BaseName(path);
  if (IsRegularFile(path)) {
    KeyBox ask;
    ask.text = FormatResString(kStrFileExists, {name});
    ask.caption_id = kStrFileExistsCaption;
    ask.buttons = MB_YESNOCANCEL;
    ask.icon = MB_ICONQUESTION;
    // The second of Yes, No and Cancel is No, so a bare Enter keeps the key already stored.
    ask.default_button = 2;
    int answer = ui.Box(ask);
    // Cancel has its own result because it ends the whole known-hosts file, while any other answer
    // but Yes passes over this one host.
    if (answer == IDCANCEL) return StoreResult::kCancelled;
    if (answer != IDYES) return StoreResult::kNotWritten;
  }
  std::string comment = FormatResString(kStrHostKeyImportedComment, {host});
  // The host text can itself be nearly a full line long, so the finished comment is held to the
  // same limit as a line.
  if (comment.size() > kLineLimit) comment.resize(kLineLimit);
  if (ssh_key_blob_write(user, path.c_str(), 0600, SSH_KEY_MAGIC_PUBLIC, comment.c_str(),
                         blob.data(), blob.size(), 0) != 0) {
    ui.Box(WarningBox(FormatResString(kStrHostKeyWriteFailed, {name})));
    return StoreResult::kNotWritten;
  }
  return StoreResult::kWritten;
}

// ParseKnownHostsLine, also telling where the modulus ends.
bool ParseKnownHostsFields(const std::string& line, std::string* host,
                           std::vector<unsigned char>* blob, size_t* modulus_end) {
  size_t at = 0;
  SkipBlanks(line, &at);
  // ImportKnownHostsFile strips the LF before it calls, so the LF test matters only for a line
  // handed to ParseKnownHostsLine with its ending still on.
  if (at >= line.size() || line[at] == '#' || line[at] == '\n') return false;
  size_t start = at;
  while (at < line.size() && !IsBlank(line[at])) ++at;
  std::string field = line.substr(start, at - start);

  MpPtr e(ssh_mprz_malloc()), n(ssh_mprz_malloc());
  if (!ParseKnownHostsNumbers(line, &at, e.get(), n.get(), modulus_end)) return false;

  SshPublicKey defined = nullptr;
  if (ssh_public_key_define(&defined, kRsaKeyType, SSH_PKF_PUBLIC_E, e.get(), SSH_PKF_MODULO_N,
                            n.get(), SSH_PKF_END) != SSH_CRYPTO_OK ||
      !defined) {
    return false;
  }
  std::unique_ptr<SshPublicKeyRec, PublicKeyFree> key(defined);
  unsigned char* bytes = nullptr;
  size_t len = 0;
  if (ssh_public_key_export(key.get(), &bytes, &len) != SSH_CRYPTO_OK) return false;
  blob->assign(bytes, bytes + len);
  ssh_xfree(bytes);
  // Numbers that make no key the library can read back (an even or too
  // short modulus) would be stored as a host key that no check can use.
  char* type = ssh_pubkeyblob_type(blob->data(), blob->size());
  const bool readable = type != nullptr && std::strcmp(type, "ssh-rsa") == 0;
  ssh_xfree(type);
  // The host is assigned only after this test, so a rejected line leaves *host as it was. *blob
  // has already been overwritten by then, so callers must not use it after false.
  if (!readable) return false;
  *host = field;
  return true;
}

}  // namespace

std::string HostKeyFiles::PathOf(size_t index) const {
  // With two ssh2 and three ssh1 paths, index 3 becomes 3 - 2 = 1 and gives ssh1[1], while index 5
  // becomes 3, past the end, and gives the empty string.
  if (index < ssh2.size()) return ssh2[index];
  index -= ssh2.size();
  return index < ssh1.size() ? ssh1[index] : std::string();
}

bool ListHostKeyFiles(HostKeyFiles* files, KeyUi& ui) {
  // When listing the SSH2 folder fails, the || below skips the SSH1 listing altogether, so without
  // this clear the old ssh1 entries would remain.
  files->ssh1.clear();
  // The one-argument call picks a different overload, so this is no recursion.
  if (ListHostKeyFiles(&files->ssh2) < 0 || ListSsh1KeyFiles(&files->ssh1) < 0) {
    ui.Box(WarningBox(LoadResString(kStrHostKeysListFailed)));
    return false;
  }
  return true;
}

void SplitHostKeyFileName(const std::string& name, std::string* host, std::string* port) {
  host->clear();
  port->clear();
  size_t first = name.find('_');
  size_t last = name.rfind('_');
  // In "key_22_example.com.pub" the underscores are at 3 and 6, so the port is the two characters
  // from 4, "22". The last dot is at 18, so the host is the eleven characters from 7,
  // "example.com".
  if (first == std::string::npos || first == 0 || last == 0 || first == last) return;
  *port = name.substr(first + 1, last - first - 1);
  // Searching from the end keeps the dots inside a host name. When no dot follows the last
  // underscore, the port found above stays set and the host stays empty.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && dot > last) {
    *host = name.substr(last + 1, dot - last - 1);
  }
}

std::vector<HostKeyRow> MakeHostKeyRows(const HostKeyFiles& files) {
  UserPtr user(ssh_user_initialize(nullptr, false));
  std::vector<HostKeyRow> rows;
  for (size_t i = 0; i < files.size(); ++i) {
    HostKeyRow row;
    std::string path = files.PathOf(i);
    row.type = i < files.ssh2.size() ? "ssh2" : "ssh1";
    row.file_name = BaseName(path);
    SplitHostKeyFileName(row.file_name, &row.host, &row.port);
    unsigned char* blob = nullptr;
    size_t blob_len = 0;
    if (ssh_key_blob_read(user.get(), path.c_str(), 1, nullptr, &blob, &blob_len, 0) !=
            SSH_KEY_MAGIC_FAIL &&
        blob) {
      row.fingerprint = keycheck_make_fingerprint(blob, blob_len);
    } else {
      row.fingerprint = LoadResString(kStrUnableToFingerprint);
    }
    // Reached on both branches, so a blob that came with a failed read is released as well. The
    // pointer starts as null for each row, so no row frees the blob of an earlier one.
    ssh_xfree(blob);
    // The position in the joined list, so PathOf(row.index) leads from a row back to its file even
    // if the rows are put in another order.
    row.index = i;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool IsKeyBlobFile(const std::string& path) { return KeyFileKind(path) != SSH_KEY_MAGIC_FAIL; }

unsigned int HostKeyCopyMode(const std::string& path) {
  SshKeyBlobMagic kind = KeyFileKind(path);
  // A file that holds no envelope falls on the 0600 side together with the private keys: only a
  // kind known to be public is made readable to others.
  return kind == SSH_KEY_MAGIC_PUBLIC || kind == SSH_KEY_MAGIC_SSH1_PUBLIC ? 0644 : 0600;
}

bool ParseKnownHostsLine(const std::string& line, std::string* host,
                         std::vector<unsigned char>* blob) {
  size_t modulus_end = 0;
  return ParseKnownHostsFields(line, host, blob, &modulus_end);
}

int ImportKnownHostsFile(const std::string& path, KeyUi& ui) {
  // The deleter closes the file on every way out, including the early return on Cancel.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return 0;
  UserPtr user(ssh_user_initialize(nullptr, false));
  const std::string folder = GetUserDirectory(kUserDirSsh1HostKeys);
  int count = 0;
  std::string line;
  bool cut = false;
  // An int holds the result because a byte of 0xFF in the file must stay distinct from EOF.
  for (int c; (c = std::fgetc(file.get())) != EOF;) {
    if (c != '\n') {
      // Characters past the limit are still consumed up to the LF, so the tail of a long line is
      // never taken for a line of its own.
      if (line.size() < kLineLimit) {
        line.push_back(static_cast<char>(c));
      } else {
        cut = true;
      }
      continue;
    }
    std::string field;
    std::vector<unsigned char> blob;
    size_t modulus_end = 0;
    bool parsed = ParseKnownHostsFields(line, &field, &blob, &modulus_end);
    // A modulus that runs up to the cut may have lost digits: no key.
    if (cut && modulus_end == line.size()) parsed = false;
    // The reset comes before the continue, so a rejected line leaves neither text nor cut mark for
    // the next one.
    line.clear();
    cut = false;
    if (!parsed) continue;
    // The host field may list several hosts: "a,b,c".
    for (const std::string& host : ssh_name_list_split(field)) {
      // Every host in the field gets the same key under its own file name. Cancel leaves both
      // loops, and the files written before it stay and are counted.
      switch (StoreKnownHostKey(user.get(), folder, host, blob, ui)) {
        case StoreResult::kWritten: ++count; break;
        case StoreResult::kNotWritten: break;
        case StoreResult::kCancelled: return count;
      }
    }
  }
  return count;
}

int ImportHostKeyFiles(const std::vector<std::string>& paths, KeyUi& ui,
                       const std::function<void()>& after_known_hosts) {
  const std::string folder = GetUserDirectory(kUserDirHostKeys);
  int count = 0;
  for (const std::string& path : paths) {
    if (IsKeyBlobFile(path)) {
      // Any kind of envelope takes this branch, so a private key file chosen here is copied too,
      // and HostKeyCopyMode then gives it 0600.
      KeyCopyItem item{path, JoinPath(folder, BaseName(path)),
                       static_cast<mode_t>(HostKeyCopyMode(path))};
      switch (CopyOneKeyFile(item, ui)) {
        case KeyCopyResult::kCopied: ++count; break;
        // The -1 replaces the count, but keys copied or imported before the Cancel remain in their
        // folders.
        case KeyCopyResult::kCancelled: return -1;
        case KeyCopyResult::kSkipped:
        case KeyCopyResult::kFailed: break;
      }
      continue;
    }
    // A Cancel inside a known-hosts file ends that file only. It shows here as a smaller count,
    // and the loop goes on with the next path.
    int imported = ImportKnownHostsFile(path, ui);
    if (imported == 0) ui.Box(WarningBox(FormatResString(kStrHostKeyReadFailed, {path})));
    count += imported;
    if (after_known_hosts) after_known_hosts();
  }
  return count;
}

std::string HostKeyImportFilter() {
  std::string filter = LoadResString(kStrPublicKeyFilter);
  // After the first entry's name and pattern.
  size_t first_bar = filter.find('|');
  size_t second_bar =
      first_bar == std::string::npos ? std::string::npos : filter.find('|', first_bar + 1);
  // For "A|*.pub|B|*.*" the bars are at 1 and 7, so the entry goes in after position 7, just
  // before "B". It is inserted as it stands, so the resource text must bring its own closing bar.
  std::string entry = LoadResString(kStrHostKeysKnownHostsFilter);
  if (second_bar == std::string::npos) return filter + entry;
  return filter.substr(0, second_bar + 1) + entry + filter.substr(second_bar + 1);
}

bool DeleteHostKeyFile(const std::string& path, KeyUi& ui) {
  // A file that is already gone counts as a failure too, since unlink reports it as an error.
  if (unlink(path.c_str()) == 0) return true;
  KeyBox box;
  box.text = FormatResString(kStrHostKeysDeleteFailed, {path});
  box.icon = MB_ICONERROR;
  ui.Box(box);
  return false;
}

bool ExportHostKeyFiles(const std::vector<std::string>& paths, const std::string& dest_folder,
                        KeyUi& ui) {
  for (const std::string& path : paths) {
    KeyCopyItem item{path, JoinPath(dest_folder, BaseName(path)),
                     static_cast<mode_t>(HostKeyCopyMode(path))};
    // Files copied before a Cancel stay in dest_folder. If an SSH2 and an SSH1 key share a base
    // name, the second one finds the first as its target and raises the overwrite question.
    if (CopyOneKeyFile(item, ui) == KeyCopyResult::kCancelled) return false;
  }
  return true;
}

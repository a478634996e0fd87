// The user's certificates and their keys: listing, import, delete and the
// passphrase change of the older user certificates page.
#include "client/settingsdlg/usercerts.h"

#include <errno.h>
#include <unistd.h>

#include <set>

#include "client/keys/keyfilecopy.h"
#include "client/keys/keyui_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshx509.h"
#include "qsh32/util/sshfileio.h"
#include "wxcommon/messagebox.h"

namespace {

enum : unsigned int {
  kStrEmptyPassphrase = 33221,
  kStrEmptyPassphraseCaption = 33220,
  kStrWriteErrorCaption = 33224,
  kStrWriteError = 33225,
  kStrDeleteKeyError = 33231,
  kStrWrongPassphraseCaption = 33251,
  kStrChangedCaption = 61280,
  kStrChanged = 61281,
  kStrWrongPassphrase = 61214,
  kStrDeleteCertError = 35740,
};

int Show(const std::string& text, unsigned int caption, unsigned int buttons, unsigned int icon,
         int default_button = 1) {
  // The caption string is held in a local so that the pointer passed to the message box stays
  // valid during the call. A caption id of 0 passes a null caption instead.
  std::string caption_text = caption ? LoadResString(caption) : std::string();
  return ShowMessageBox(text, caption ? caption_text.c_str() : nullptr, buttons, icon,
                        default_button);
}

// Tries the key without a passphrase just to get at its comment; a key that does not open this way
// gives "". The key and comment are released on the failure path as well.
std::string CommentOfKey(const std::string& key_path) {
  char* comment = nullptr;
  SshPrivateKey key = nullptr;
  std::string text;
  if (ssh_privkey_read(nullptr, key_path.c_str(), nullptr, &comment, &key) == 0 && comment)
    text = comment;
  ssh_private_key_free(key);
  ssh_xfree(comment);
  return text;
}

// The certificate's SSH type name, or "" when it does not decode.
std::string CertificateType(const std::string& cert_path) {
  // Both buffers start out null and are released outside the success checks, so a file that reads
  // but does not decode leaks nothing.
  unsigned char* der = nullptr;
  size_t len = 0;
  std::string type;
  if (ssh_read_file(cert_path.c_str(), &der, &len)) {
    char* name = nullptr;
    if (ssh_pki_decode_x509cert(der, len, nullptr, &name) && name) type = name;
    ssh_xfree(name);
  }
  ssh_xfree(der);
  return type;
}

// A file that does not exist counts as removed, so a delete that failed halfway can be repeated.
bool Unlinked(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

// The dot is looked for in the file name only, so one in a folder name is not taken for an
// extension. For "/a.b/x.crt" the name is "x.crt" with its dot at 1, so 4 characters are cut and
// "/a.b/x" is left; "/a.b/x" itself comes back unchanged.
std::string UserCertificateKeyPath(const std::string& cert_path) {
  std::string name = BaseName(cert_path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return cert_path;
  return cert_path.substr(0, cert_path.size() - (name.size() - dot));
}

std::vector<UserCertificateRow> ListUserCertificateRows() {
  std::vector<std::string> files;
  ListUserCertificateFiles(&files);
  std::vector<UserCertificateRow> rows;
  for (const std::string& cert : files) {
    UserCertificateRow row;
    row.type = CertificateType(cert);
    // An empty type marks a file that did not decode; it is skipped before its key file is opened.
    if (row.type.empty()) continue;
    row.cert_path = cert;
    row.key_path = UserCertificateKeyPath(cert);
    row.name = BaseName(row.key_path);
    row.comment = CommentOfKey(row.key_path);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool ImportUserCertificates(const std::vector<std::string>& chosen, const std::string& target_dir) {
  static const std::string kCrt = ".crt";
  // Keyed by target path and filled before the copy is tried. Choosing both "x" and "x.crt"
  // therefore handles the pair once, and of two sources with the same name from different folders
  // only the first is used.
  std::set<std::string> copied;
  KeyUiOnScreen screen;
  for (const std::string& path : chosen) {
    std::string base = path;
    // Either file of a pair may be chosen: "x.crt" is cut to "x" and "x" stays as it is, so both
    // lead to the same two sources. The suffix match is case-sensitive.
    if (base.size() > kCrt.size() &&
        base.compare(base.size() - kCrt.size(), kCrt.size(), kCrt) == 0)
      base.resize(base.size() - kCrt.size());
    for (const std::string& source : {base, base + kCrt}) {
      std::string target = JoinPath(target_dir, BaseName(source));
      if (!copied.insert(target).second) continue;
      KeyCopyResult result = CopyOneKeyFile({source, target, 0600}, screen);
      // Cancel ends the whole import, but files copied earlier in the call stay in place.
      if (result == KeyCopyResult::kCancelled) return false;
      // A pair whose first file failed is not copied further.
      if (result == KeyCopyResult::kFailed) break;
    }
  }
  return true;
}

bool DeleteUserCertificate(const UserCertificateRow& row) {
  bool ok = true;
  // The certificate is still tried when the key could not be removed, so one call can report two
  // failures.
  if (!Unlinked(row.key_path)) {
    Show(FormatResString(kStrDeleteKeyError, {row.key_path}), 0, MB_OK, MB_ICONERROR);
    ok = false;
  }
  if (!Unlinked(row.cert_path)) {
    Show(FormatResString(kStrDeleteCertError, {row.cert_path}), 0, MB_OK, MB_ICONERROR);
    ok = false;
  }
  return ok;
}

bool ChangeUserKeyPassphrase(const std::string& key_path, const std::string& comment,
                             const PassphraseChangeRunner& run_dialog) {
  PassphraseChangeDialog dialog;
  dialog.key_file = BaseName(key_path);
  dialog.comment = comment;
  dialog.title = FormatResString(61207, {dialog.key_file});
  bool written = false;
  // Each turn shows the same dialog object again, so title, comment and new passphrase carry over
  // to the next attempt. A wrong old passphrase or a declined empty one comes back here; a write
  // attempt ends the loop whether it worked or not.
  while (run_dialog(&dialog)) {
    SshPrivateKey key = nullptr;
    char* own_comment = nullptr;
    // Success is judged by whether a key came back, not by the return code. The comment is
    // released even without a key, since it may have been set before the failure.
    ssh_privkey_read(nullptr, key_path.c_str(), dialog.old_passphrase.c_str(), &own_comment, &key);
    // Wiped right after its one use, before a message box can keep the function waiting.
    ssh_wipe_string(&dialog.old_passphrase);
    if (!key) {
      ssh_xfree(own_comment);
      Show(LoadResString(kStrWrongPassphrase), kStrWrongPassphraseCaption, MB_OK,
           MB_ICONEXCLAMATION);
      continue;
    }
    // The question is asked only for an empty new passphrase, and only once the old one has opened
    // the key. Declining releases the key because the next turn reads it from the file again.
    if (dialog.new_passphrase.empty() &&
        Show(LoadResString(kStrEmptyPassphrase), kStrEmptyPassphraseCaption, MB_YESNO,
             MB_ICONQUESTION) != IDYES) {
      ssh_private_key_free(key);
      ssh_xfree(own_comment);
      continue;
    }
    // The key keeps the comment it has; the one shown may be empty when the
    // key needed a passphrase to be listed.
    const char* keep = own_comment ? own_comment : comment.c_str();
    // `keep` may point into own_comment, so that buffer must not be freed until the write is done.
    int rc =
        ssh_privkey_write(nullptr, key_path.c_str(), dialog.new_passphrase.c_str(), keep, key, 0);
    ssh_private_key_free(key);
    ssh_xfree(own_comment);
    if (rc != 0) {
      Show(FormatResString(kStrWriteError, {key_path}), kStrWriteErrorCaption, MB_OK,
           MB_ICONEXCLAMATION);
    } else {
      Show(LoadResString(kStrChanged), kStrChangedCaption, MB_OK, MB_ICONINFORMATION);
      written = true;
    }
    break;
  }
  // Leaving through Cancel skips the wipe inside the loop, and the new passphrase is wiped nowhere
  // else, so both are cleared here.
  ssh_wipe_string(&dialog.old_passphrase);
  ssh_wipe_string(&dialog.new_passphrase);
  return written;
}

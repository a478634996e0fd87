// The user's private key files and their one-time conversion to PKCS #8.
#include "client/session/sshuserkeys.h"

#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/util/sshprofile.h"

// Lists the key and certificate files in the user's directory, imports private keys and rewrites
// those not yet in PKCS #8. An offer first checks a flag in the profile store, then the files; on
// a yes, each outdated key is imported, with a passphrase prompt if needed, and written back under
// the same passphrase. The flag is set when all went well or the user declined, and ends later
// offers. Key blobs and passphrases are wiped before their memory is released.
#define SSH_DEBUG_MODULE "SshUnixUserFiles"

namespace {

const char kUserKeys[] = "UserKeys";
const char kUserCertificates[] = "UserCertificates";
const char kFlagSection[] = "Settings";
const char kFlagName[] = "KeysConvertedPKCS8";
// Longest passphrase the prompt gives.
const size_t kPassphraseMax = 256;
// The export form the conversion switches the library to, for good.
const int kConvertExportFormat = 1;

// Shared by the whole process; the context is handed back unchanged with each prompt.
SshAskKeyPassphraseProc g_prompt = nullptr;
void* g_prompt_context = nullptr;

bool IsPrivateKind(SshKeyBlobMagic kind) {
  return kind == SSH_KEY_MAGIC_PRIVATE || kind == SSH_KEY_MAGIC_PRIVATE_ENCRYPTED ||
         kind == SSH_KEY_MAGIC_SSH1_PRIVATE || kind == SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED;
}

// Clears the caller's pointer as well, so calling it again on the same variable does nothing.
void FreeSecret(char** text) {
  if (*text) ssh_xfree_secret(*text);
  *text = nullptr;
}

// len must be the blob's full length, as it sets how much is wiped.
void FreeBlob(unsigned char* blob, size_t len) {
  if (!blob) return;
  ssh_memzero(blob, len);
  ssh_xfree(blob);
}

// The regular files of dir whose names hold no ".", in name order.
std::vector<std::string> NamesWithoutDot(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    // Keeps "mykey" but drops "mykey.pub", so a key pair is listed once, by its private file.
    if (strchr(e->d_name, '.')) continue;  // also "." and ".."
    struct stat st;
    std::string path = dir + "/" + e->d_name;
    // stat follows symbolic links, so a link to a regular file is listed too.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Adds the folder's files to the list while there is room.
void AddFolder(const std::string& userdir, const char* folder, int certificate,
               std::vector<SshUserIdentityStruct>* list) {
  std::string dir = userdir + "/" + folder;
  int found = 0;
  for (const std::string& name : NamesWithoutDot(dir)) {
    // One slot stays free for the empty entry that ends the array. The limit covers both folders
    // together: keys are added first, and certificates get the room that is left.
    if (list->size() >= SSH_USER_MAX_IDENTITIES - 1) break;
    list->push_back({ssh_xstrdup((dir + "/" + name).c_str()), certificate});
    found++;
  }
  if (certificate)
    SSH_DEBUG(2, ("Found %d certificates from %s", found, dir.c_str()));
  else
    SSH_DEBUG(2, ("Found %d keys from %s", found, dir.c_str()));
}

// Asks the installed prompt; no prompt counts as cancel.
int AskKeyPassphrase(const char* path, const char* comment, std::string* passphrase) {
  if (!g_prompt) return SSH_ASK_KEY_PASSPHRASE_CANCEL;
  char buf[kPassphraseMax + 1] = {};
  int answer = g_prompt(path, comment ? comment : "", buf, sizeof buf, g_prompt_context);
  // Ends the text even if the prompt filled all 257 bytes of the buffer.
  buf[kPassphraseMax] = '\0';
  // For other answers the caller's string stays as it was.
  if (answer == SSH_ASK_KEY_PASSPHRASE_OK) passphrase->assign(buf);
  ssh_memzero(buf, sizeof buf);
  return answer;
}

void DeleteKeyPair(const char* path) {
  std::string pub = std::string(path) + ".pub";
  if (unlink(path) != 0) SSH_DEBUG(2, ("could not delete %s", path));
  if (unlink(pub.c_str()) != 0) SSH_DEBUG(2, ("could not delete %s", pub.c_str()));
}

// Returns the key, SSH_USER_KEY_SKIPPED after a skip or delete, or null on cancel. The marker is
// not a real key and must not be freed.
SshPrivateKey ImportAsk(SshUser user, const char* path, char** passphrase, char** comment) {
  // Tries without a passphrase first, so an unprotected key never raises a prompt; *passphrase
  // then stays as the caller set it.
  SshPrivateKey key = ssh_user_key_import(user, path, nullptr, comment);
  if (key) return key;
  for (;;) {
    std::string answer;
    switch (AskKeyPassphrase(path, comment ? *comment : nullptr, &answer)) {
      case SSH_ASK_KEY_PASSPHRASE_SKIP:
        return SSH_USER_KEY_SKIPPED;
      case SSH_ASK_KEY_PASSPHRASE_DELETE:
        DeleteKeyPair(path);
        return SSH_USER_KEY_SKIPPED;
      case SSH_ASK_KEY_PASSPHRASE_OK:
        break;
      default:
        return nullptr;
    }
    // Drops the previous wrong attempt, so that on success *passphrase holds the one that opened
    // the key.
    FreeSecret(passphrase);
    *passphrase = ssh_xstrdup(answer.c_str());
    ssh_wipe_string(&answer);
    // The first import already gave the caller its comment; the copies from later attempts are
    // thrown away.
    char* ignored = nullptr;
    key = ssh_user_key_import(user, path, *passphrase, &ignored);
    ssh_xfree(ignored);
    if (key) return key;
  }
}

}  // namespace

// Null means there is no user directory. With a directory but no files, the result is an array
// holding only the end entry. Free it with ssh_user_free_identities.
SshUserIdentity ssh_user_list_identities(SshUser user, const char* host, void* config) {
  (void)host;
  char* dir = ssh_userdir_get(user, config, true);
  if (!dir) {
    SSH_DEBUG(2, ("no user directory."));
    return nullptr;
  }
  std::vector<SshUserIdentityStruct> list;
  AddFolder(dir, kUserKeys, 0, &list);
  AddFolder(dir, kUserCertificates, 1, &list);
  ssh_xfree(dir);
  // The zeroed memory supplies the null path that ends the list, so the end needs no separate
  // write.
  SshUserIdentity out = static_cast<SshUserIdentity>(
      ssh_xcalloc(SSH_USER_MAX_IDENTITIES, sizeof(SshUserIdentityStruct)));
  std::copy(list.begin(), list.end(), out);
  return out;
}

void ssh_user_free_identities(SshUserIdentity list) {
  if (!list) return;
  for (SshUserIdentity e = list; e->path; ++e) ssh_xfree(e->path);
  ssh_xfree(list);
}

// Returns the number of pairs, 0 when the folder holds no public keys, or -1 when it cannot be
// opened; in the last two cases both arrays are null.
int ssh_user_list_userkeys(const char* userdir, char*** variables, char*** values) {
  *variables = nullptr;
  *values = nullptr;
  std::string dir = std::string(userdir ? userdir : "") + "/" + kUserKeys;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    SSH_DEBUG(1, ("You have no keys in '%s'", dir.c_str()));
    return -1;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    size_t len = strlen(e->d_name);
    // At least one character must precede the suffix: "a.pub" has length 5 and gives "a", while a
    // file named just ".pub" is passed over. The suffix matches in any letter case.
    if (len >= 5 && strcasecmp(e->d_name + len - 4, ".pub") == 0)
      names.emplace_back(e->d_name, len - 4);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  if (names.empty()) return 0;
  *variables = static_cast<char**>(ssh_xcalloc(names.size(), sizeof(char*)));
  *values = static_cast<char**>(ssh_xcalloc(names.size(), sizeof(char*)));
  for (size_t i = 0; i < names.size(); ++i) {
    (*variables)[i] = ssh_xstrdup("IdKey");
    (*values)[i] = ssh_xstrdup((std::string(kUserKeys) + "/" + names[i]).c_str());
  }
  return static_cast<int>(names.size());
}

// count must be the value returned with the arrays, since they carry no end mark; a count of -1
// skips the loop.
void ssh_user_free_userkeys(int count, char** variables, char** values) {
  for (int i = 0; i < count; ++i) {
    if (variables) ssh_xfree(variables[i]);
    if (values) ssh_xfree(values[i]);
  }
  ssh_xfree(variables);
  ssh_xfree(values);
}

// Returns 0 only for a private key already in PKCS #8. Anything else gives 1, including a file
// that does not read as a private key.
int ssh_user_key_needs_pkcs8(SshUser user, const char* path) {
  unsigned char* blob = nullptr;
  size_t len = 0;
  SshKeyBlobMagic kind = ssh_key_blob_read(user, path, 0, nullptr, &blob, &len, 0);
  if (!IsPrivateKind(kind)) {
    FreeBlob(blob, len);
    return 1;
  }
  SshPrivateKey key = nullptr;
  int format = SSH_PK_FORMAT_UNKNOWN;
  // The import is run only to learn the format. An encrypted PKCS #8 key rejects the empty
  // passphrase but still reports its format, so it counts as current without asking the user.
  SshCryptoStatus st = ssh_pytra_private_key_import_with_passphrase(blob, len, "", &key, &format);
  if (key) ssh_private_key_free(key);
  FreeBlob(blob, len);
  bool current = (st == SSH_CRYPTO_OK || st == SSH_CRYPTO_INVALID_PASSPHRASE) &&
                 format == SSH_PK_FORMAT_PKCS8;
  return current ? 0 : 1;
}

// Null covers both a file of another kind and a passphrase that does not fit; the caller cannot
// tell them apart. A null passphrase is tried as an empty one.
SshPrivateKey ssh_user_key_import(SshUser user, const char* path, const char* passphrase,
                                  char** comment) {
  unsigned char* blob = nullptr;
  size_t len = 0;
  SshKeyBlobMagic kind = ssh_key_blob_read(user, path, 0, comment, &blob, &len, 0);
  SshPrivateKey key = nullptr;
  if (kind == SSH_KEY_MAGIC_PRIVATE || kind == SSH_KEY_MAGIC_PRIVATE_ENCRYPTED) {
    if (ssh_private_key_import_with_passphrase(blob, len, passphrase ? passphrase : "", &key) !=
        SSH_CRYPTO_OK)
      key = nullptr;
  }
  FreeBlob(blob, len);
  return key;
}

void ssh_user_keys_set_passphrase_prompt(SshAskKeyPassphraseProc prompt, void* context) {
  g_prompt = prompt;
  g_prompt_context = context;
}

SshPrivateKey ssh_user_key_import_ask(SshUser user, const char* path, char** passphrase,
                                      char** comment) {
  char* unused_passphrase = nullptr;
  // Gives ImportAsk a place to store attempts when the caller does not want the passphrase; it is
  // wiped below. A caller's own *passphrase must be null or a string that ssh_xfree_secret can
  // free, because a retry replaces it.
  if (!passphrase) passphrase = &unused_passphrase;
  // The prompt shows this comment, so it must be defined even if the first import sets none.
  if (comment) *comment = nullptr;
  SshPrivateKey key = ImportAsk(user, path, passphrase, comment);
  FreeSecret(&unused_passphrase);
  return key;
}

// True means that nothing is left to convert, false that at least one file needs it. Without a
// user directory the flag is set at once; when a scan finds nothing to do it stays unset, and the
// next call scans again.
bool ssh_user_keys_need_pkcs8(void) {
  bool converted = false;
  if (ProfileGetBool(kFlagSection, kFlagName, &converted) && converted) return true;
  SshUser user = ssh_user_initialize(nullptr, true);
  SshUserIdentity list = user ? ssh_user_list_identities(user, nullptr, nullptr) : nullptr;
  if (!list) {
    if (user) ssh_user_free(user, true);
    ssh_user_keys_mark_converted();
    return true;
  }
  bool nothing_to_do = true;
  for (SshUserIdentity e = list; e->path && nothing_to_do; ++e)
    if (ssh_user_key_needs_pkcs8(user, e->path)) nothing_to_do = false;
  ssh_user_free_identities(list);
  ssh_user_free(user, true);
  return nothing_to_do;
}

// True only if no key was skipped, cancelled or failed to write. With three old keys and the
// second skipped, the first and third are still converted but the result is false. A cancel stops
// the loop and leaves the remaining keys as they are.
bool ssh_user_keys_convert_pkcs8(SshUser user, const char* host) {
  bool result = true;
  SshUserIdentity list = ssh_user_list_identities(user, host, nullptr);
  for (SshUserIdentity e = list; e && e->path; ++e) {
    // Lets an interrupted conversion be repeated: keys finished earlier are passed over without a
    // prompt.
    if (!ssh_user_key_needs_pkcs8(user, e->path)) continue;
    char* passphrase = nullptr;
    char* comment = nullptr;
    SshPrivateKey key = ssh_user_key_import_ask(user, e->path, &passphrase, &comment);
    // Must be tested before the key is used, since the marker is not null and would otherwise be
    // written and freed like a key.
    if (key == SSH_USER_KEY_SKIPPED) {
      result = false;
    } else if (!key) {
      result = false;
      FreeSecret(&passphrase);
      ssh_xfree(comment);
      break;
    } else {
      ssh_pytra_set_pk_export_format(kConvertExportFormat);
      // The file is replaced atomically: a failed write leaves the old key
      // untouched and counts as a failed conversion.
      if (ssh_privkey_write(user, e->path, passphrase ? passphrase : "", comment, key, 0) != 0) {
        SSH_DEBUG(1, ("could not write the converted key %s", e->path));
        result = false;
      }
      ssh_private_key_free(key);
    }
    FreeSecret(&passphrase);
    ssh_xfree(comment);
  }
  ssh_user_free_identities(list);
  return result;
}

void ssh_user_keys_mark_converted(void) {
  // A failure is only logged; the flag then stays unset and the files are checked again next time.
  if (!ProfileSetBool(kFlagSection, kFlagName, true))
    SSH_DEBUG(2, ("could not set %s in the profile store", kFlagName));
}

SshConvertOfferResult ssh_user_keys_offer_conversion(bool fips_mode,
                                                     SshConvertKeysPromptProc ask,
                                                     SshConvertKeysDoneProc done,
                                                     void* context) {
  // A true result from ssh_user_keys_need_pkcs8 means there is nothing to convert, hence no
  // question.
  if (fips_mode || ssh_user_keys_need_pkcs8()) return SSH_CONVERT_OFFER_NOT_ASKED;
  // Without an ask callback the offer counts as postponed, which leaves the flag alone so that it
  // can be made again.
  switch (ask ? ask(context) : SSH_CONVERT_KEYS_LATER) {
    case SSH_CONVERT_KEYS_YES: {
      SshUser user = ssh_user_initialize(nullptr, true);
      bool converted = user && ssh_user_keys_convert_pkcs8(user, nullptr);
      if (user) ssh_user_free(user, true);
      // The flag stays unset after a partial conversion too, so a later offer can deal with the
      // remaining keys.
      if (!converted) return SSH_CONVERT_OFFER_FAILED;
      ssh_user_keys_mark_converted();
      if (done) done(context);
      return SSH_CONVERT_OFFER_CONVERTED;
    }
    case SSH_CONVERT_KEYS_LATER:
      return SSH_CONVERT_OFFER_POSTPONED;
    default:
      // Any other answer is a lasting no: the keys keep their format and the flag stops further
      // offers.
      ssh_user_keys_mark_converted();
      return SSH_CONVERT_OFFER_DECLINED;
  }
}

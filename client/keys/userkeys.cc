// The user's key pairs: the list rows, delete, export, import, the
// command-line client's identification file and the hand-off to the agent.
#include "client/keys/userkeys.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <utility>

#include "client/keys/keyfilecopy.h"
#include "client/res/resstrings.h"
#include "client/session/sshhostkey.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/util/sshfileio.h"

namespace {

// Builds the rows of the key list and carries out what can be done to the pairs: deleting, copying
// in and out, listing them for the command-line client, and loading one into the agent. A private
// path is the handle for a pair, and the public path is derived from it. Two small owners, one for
// a raw blob and one for a decoded key with its comment, release what the SSH library allocates,
// so early returns need no cleanup for those. Boxes go through the caller's KeyUi. The agent
// request is the one operation that outlives its call, so its callback lives on the heap until the
// answer arrives.
enum : unsigned int {
  kStrAppTitle = 128,
  kStrAgentPassphrase = 3205,
  kStrAgentFailed = 3207,
  kStrAgentAdded = 3208,
  kStrAgentRefused = 3209,
  kStrImported = 20040,
  kStrConfirmDeleteCaption = 33182,
  kStrConfirmDelete = 33230,
  kStrDeletePrivateError = 33231,
  kStrDeletePublicError = 33232,
  kStrPassphraseTitle = 33298,
  kStrIdentificationCaption = 34207,
  kStrIdentificationQuestion = 34208,
  kStrIdentificationFailed = 34209,
  kStrIdentificationWritten = 34210,
  kStrNoFingerprint = 61269,
};

// The two modes must stay different: the import also uses the mode to tell which half of a pair it
// has just copied.
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kPublicMode = 0644;

// A blob read from a key file, freed (wiped) when it goes.
struct KeyFileBlob {
  SshKeyBlobMagic kind = SSH_KEY_MAGIC_FAIL;
  unsigned char* blob = nullptr;
  size_t len = 0;

  explicit KeyFileBlob(const std::string& path) {
    kind = ssh_key_blob_read(nullptr, path.c_str(), 1, nullptr, &blob, &len, 0);
    // A failed read leaves the length at 0, so the destructor cannot wipe by a length that
    // describes no blob.
    if (kind == SSH_KEY_MAGIC_FAIL) len = 0;
  }
  ~KeyFileBlob() {
    if (blob) ssh_memzero(blob, len);
    ssh_xfree(blob);
  }
  // Not copyable, because two owners of one pointer would free it twice.
  KeyFileBlob(const KeyFileBlob&) = delete;
  KeyFileBlob& operator=(const KeyFileBlob&) = delete;
  bool ok() const { return kind != SSH_KEY_MAGIC_FAIL && blob != nullptr; }
};

// The type column's text for a public key file.
std::string ShownType(const std::string& public_path) {
  // Shortens the two classic names; another algorithm's name, or the "?" of an unreadable file,
  // passes through unchanged.
  std::string type = GetPublicKeyType(public_path);
  if (type == "ssh-dss") return "dsa";
  if (type == "ssh-rsa") return "rsa";
  return type;
}

std::string Fingerprint(const std::string& public_path) {
  KeyFileBlob key(public_path);
  std::string text;
  // The fingerprint is taken while the blob is alive. An unreadable file and an empty fingerprint
  // both end in the same replacement text.
  if (key.ok()) text = keycheck_make_fingerprint(key.blob, key.len);
  return text.empty() ? LoadResString(kStrNoFingerprint) : text;
}

// A private key read from its file, freed with its comment.
struct ReadKey {
  SshPrivateKey key = nullptr;
  char* comment = nullptr;

  // Tries the passphrase; true when the key decoded.
  bool Try(const std::string& path, const std::string& passphrase) {
    // Drops the result of an earlier attempt first, so the passphrase loop can reuse one object
    // without leaking a comment or a key.
    Clear();
    // A false result may still leave a comment behind: GetPrivateKeyComment relies on that for
    // keys that need a passphrase.
    return ssh_privkey_read(nullptr, path.c_str(), passphrase.c_str(), &comment, &key) == 0 &&
           key != nullptr;
  }
  void Clear() {
    ssh_private_key_free(key);
    // Both pointers are reset because the destructor calls this again after an explicit Clear.
    key = nullptr;
    ssh_xfree(comment);
    comment = nullptr;
  }
  ~ReadKey() { Clear(); }
};

// The agent's answer handed on to the caller's function, which the request
// owns until then.
void AgentAnswered(int status, void* context) {
  // Takes ownership back from the raw pointer, so the function object is freed once it has run, or
  // at once when the caller gave an empty one.
  std::unique_ptr<std::function<void(int)>> done(static_cast<std::function<void(int)>*>(context));
  if (*done) (*done)(status);
}

}  // namespace

std::string UserPublicKeyPath(const std::string& private_path) { return private_path + ".pub"; }

std::string GetPrivateKeyComment(const std::string& private_path) {
  ReadKey read;
  // The result is ignored on purpose, since only the comment matters here. It is copied into the
  // string before the destructor frees it.
  read.Try(private_path, "");
  return read.comment ? read.comment : "";
}

std::string GetPublicKeyType(const std::string& public_path) {
  KeyFileBlob key(public_path);
  if (!key.ok()) return "?";
  char* name = ssh_pubkeyblob_type(key.blob, key.len);
  std::string type = name ? name : "?";
  ssh_xfree(name);
  return type;
}

std::vector<std::string> ListUserKeyPaths() {
  std::vector<std::string> paths;
  // A negative count means failure, and anything gathered up to then is dropped instead of shown
  // as a partial list.
  if (ListUserPrivateKeyFiles(&paths) < 0) paths.clear();
  return paths;
}

std::vector<UserKeyRow> MakeUserKeyRows(const std::vector<std::string>& paths) {
  std::vector<UserKeyRow> rows;
  rows.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string public_path = UserPublicKeyPath(paths[i]);
    // Each row reads the public file twice, for type and fingerprint, and the private file once. A
    // file that cannot be read still gives a row, with its fallback texts.
    rows.push_back({ShownType(public_path), BaseName(paths[i]), GetPrivateKeyComment(paths[i]),
                    Fingerprint(public_path), i});
  }
  return rows;
}

bool ConfirmDeleteUserKeys(KeyUi& ui) {
  return ui.Box(MakeKeyBox(LoadResString(kStrConfirmDelete), kStrConfirmDeleteCaption,
                           MB_YESNOCANCEL, MB_ICONQUESTION, 3)) == IDYES;
}

bool DeleteUserKeyPair(const std::string& private_path, KeyUi& ui) {
  bool deleted = true;
  const std::pair<std::string, unsigned int> files[] = {
      {private_path, kStrDeletePrivateError},
      {UserPublicKeyPath(private_path), kStrDeletePublicError}};
  for (const auto& [path, error] : files) {
    // A failure on the private file does not stop the loop, so the public file is still tried and
    // each failure gets its own box.
    if (unlink(path.c_str()) != 0) {
      ui.Box(MakeKeyBox(FormatResString(error, {path}), 0, MB_OK, MB_ICONERROR));
      deleted = false;
    }
  }
  return deleted;
}

bool ExportUserKeyPairs(const std::vector<std::string>& private_paths,
                        const std::string& dest_folder, KeyUi& ui) {
  for (const std::string& path : private_paths) {
    for (const auto& [source, mode] : {std::make_pair(path, kPrivateMode),
                                       std::make_pair(UserPublicKeyPath(path), kPublicMode)}) {
      KeyCopyItem item{source, JoinPath(dest_folder, BaseName(source)), mode};
      // Only Cancel ends the export; other results move on to the next file. Files copied before a
      // Cancel stay in the destination.
      if (CopyOneKeyFile(item, ui) == KeyCopyResult::kCancelled) return false;
    }
  }
  return true;
}

int ImportUserKeyPairs(const std::string& folder, const std::vector<std::string>& names,
                       KeyUi& ui) {
  static const std::string kPub = ".pub";
  const std::string target_folder = GetUserDirectory(kUserDirUserKeys);
  // Source paths already tried. Choosing both "id" and "id.pub" gives the name "id" twice; the
  // second round finds both files here, so the pair is copied and counted once.
  std::set<std::string> handled;
  int pairs = 0;
  for (std::string name : names) {
    // The length test comes first because for a name shorter than four characters the subtraction
    // would wrap around.
    if (name.size() >= kPub.size() &&
        name.compare(name.size() - kPub.size(), kPub.size(), kPub) == 0)
      name.resize(name.size() - kPub.size());
    for (const auto& [file, mode] :
         {std::make_pair(name, kPrivateMode), std::make_pair(name + kPub, kPublicMode)}) {
      std::string source = JoinPath(folder, file);
      if (!handled.insert(source).second) continue;
      KeyCopyItem item{source, JoinPath(target_folder, file), mode};
      KeyCopyResult result = CopyOneKeyFile(item, ui);
      // -1 replaces the count even when pairs were already copied, and those copies are not
      // removed.
      if (result == KeyCopyResult::kCancelled) return -1;
      if (result == KeyCopyResult::kCopied && mode == kPrivateMode) ++pairs;
    }
  }
  return pairs;
}

void ShowKeyImportSummary(int count, KeyUi& ui) {
  ui.Box(
      MakeKeyBox(FormatResString(kStrImported, {count}), kStrAppTitle, MB_OK, MB_ICONEXCLAMATION));
}

std::string IdentificationFileText(const std::vector<std::string>& paths) {
  static const char* const kHeader[] = {
      "#This file lists the keys that the command line client velterm2.exe offers",
      "#to the server in public key authentication.",
      "#This file is only used by velterm2.exe.",
      "#",
      "#Format of entries is:",
      "#  IdKey UserKeys/<my_private_key>",
      "#  CertKey UserCertificates/<my_private_key>",
      "",
  };
  std::string text;
  for (const char* line : kHeader) text.append(line).append("\r\n");
  // For a path ending in "/id" the line is "IdKey UserKeys/id"; the folder part is fixed text and
  // not taken from the path. With no paths the file holds just the header.
  for (const std::string& path : paths) text.append("IdKey UserKeys/" + BaseName(path) + "\r\n");
  return text;
}

std::string IdentificationFilePath() {
  return JoinPath(GetUserDirectory(kUserDirBase), "identification");
}

bool WriteIdentificationFile(const std::vector<std::string>& paths, KeyUi& ui) {
  if (ui.Box(MakeKeyBox(LoadResString(kStrIdentificationQuestion), kStrIdentificationCaption,
                        MB_OKCANCEL, MB_ICONEXCLAMATION)) != IDOK)
    return false;
  std::string text = IdentificationFileText(paths);
  // This writer reports success as non-zero, unlike the key reading call, where 0 is success.
  bool written =
      ssh_write_file(IdentificationFilePath().c_str(),
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 0;
  ui.Box(MakeKeyBox(LoadResString(written ? kStrIdentificationWritten : kStrIdentificationFailed),
                    kStrIdentificationCaption, MB_OK, MB_ICONEXCLAMATION));
  return written;
}

AgentPassphrasePrompt MakeAgentPassphrasePrompt(const std::string& private_path) {
  std::string name = BaseName(private_path);
  return {FormatResString(kStrAgentPassphrase, {name}),
          FormatResString(kStrPassphraseTitle, {name}), GetPrivateKeyComment(private_path)};
}

bool AddUserKeyToAgent(const std::string& private_path,
                       const std::function<bool(std::string* passphrase)>& ask_passphrase,
                       KeyUi& ui, std::function<void(int status)> done) {
  auto fail = [&ui] {
    ui.Box(MakeKeyBox(LoadResString(kStrAgentFailed), 0, MB_OK, MB_ICONEXCLAMATION));
    return false;
  };
  // 1: the public key must be an SSH2 one.
  KeyFileBlob pub(UserPublicKeyPath(private_path));
  // The kind is checked as well as the blob, because a file that holds some other kind of key also
  // reads successfully.
  if (!pub.ok() || pub.kind != SSH_KEY_MAGIC_PUBLIC) return fail();

  // 3: the empty passphrase first, then each one typed until Cancel.
  ReadKey read;
  if (!read.Try(private_path, "")) {
    std::string passphrase;
    bool decoded = false;
    while (!decoded) {
      // Wipes the rejected passphrase before asking again, which also hands the prompt an empty
      // string. A missing prompt function counts as Cancel.
      ssh_wipe_string(&passphrase);
      if (!ask_passphrase || !ask_passphrase(&passphrase)) break;
      decoded = read.Try(private_path, passphrase);
    }
    ssh_wipe_string(&passphrase);
    if (!decoded) return fail();
  }
  // Must be built before read.Clear() below, which frees the comment it copies from.
  std::string comment = BaseName(private_path) + ": " + (read.comment ? read.comment : "");

  // 4: the key unencrypted, wiped on every path from here on.
  unsigned char* exported = nullptr;
  size_t exported_len = 0;
  SshCryptoStatus st =
      ssh_private_key_export(read.key, "none", nullptr, 0, &exported, &exported_len);
  read.Clear();
  // Resets pointer and length after freeing, so a second call would do no harm. Each exit below
  // runs it before showing a box or returning.
  auto wipe_export = [&] {
    if (exported) ssh_memzero(exported, exported_len);
    ssh_xfree(exported);
    exported = nullptr;
    exported_len = 0;
  };
  if (st != SSH_CRYPTO_OK || !exported) {
    wipe_export();
    return fail();
  }

  // 5: the agent.
  PellwodeHandle handle = PELLWODE_Available(0, 0);
  if (!handle) {
    wipe_export();
    return fail();
  }

  // 6 and 7: the entry, and the request (the library copies the private
  // blob and wipes its copy after sending).
  PellwodeKeyEntry entry = {1, -1, 1, comment.c_str(), pub.blob, pub.len};
  // On the heap because the answer comes after this function has returned. Once the request is
  // accepted, AgentAnswered frees it.
  auto* context = new std::function<void(int)>(std::move(done));
  int rc = PELLWODE_AddKeyPair(handle, -1, AgentAnswered, context, &entry, exported, exported_len);
  wipe_export();
  // A refused request is taken to mean that the callback will not run, so the context is deleted
  // here. Deleting it after an accepted request would free it twice.
  if (rc != 0) {
    delete context;
    return fail();
  }
  return true;
}

// Status 1 (refused) and -1 (no answer) share one text; only 0 reports success.
KeyBox AgentAddResultBox(int status) {
  return MakeKeyBox(LoadResString(status == 0 ? kStrAgentAdded : kStrAgentRefused), 0, MB_OK,
                    MB_ICONEXCLAMATION);
}

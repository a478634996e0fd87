// Decoding a login's private key files ahead (see sshkeyreadahead.h).
#include "client/session/sshkeyreadahead.h"

#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkexport.h"

namespace {

// The file's envelope, when it is an encrypted SSH2 private key.
bool ReadEncryptedKeyBlob(SshUser user, const std::string& path, std::vector<unsigned char>* out) {
  char* comment = nullptr;
  unsigned char* blob = nullptr;
  size_t len = 0;
  SshKeyBlobMagic kind = ssh_key_blob_read(user, path.c_str(), 0, &comment, &blob, &len, 0);
  ssh_xfree(comment);
  if (kind == SSH_KEY_MAGIC_FAIL) return false;
  bool wanted = kind == SSH_KEY_MAGIC_PRIVATE_ENCRYPTED;
  if (wanted) out->assign(blob, blob + len);
  ssh_memzero(blob, len);
  ssh_xfree(blob);
  return wanted;
}

}  // namespace

PrivateKeyReadAhead::PrivateKeyReadAhead(SshUser user, const std::vector<std::string>& paths)
    : user_(user) {
  for (const std::string& path : paths) {
    Entry e;
    e.path = path;
    if (ReadEncryptedKeyBlob(user_, path, &e.blob)) entries_.push_back(std::move(e));
  }
  if (!entries_.empty()) worker_ = std::thread([this] { Run(); });
}

PrivateKeyReadAhead::~PrivateKeyReadAhead() {
  if (worker_.joinable()) worker_.join();
  for (Entry& e : entries_) {
    ssh_private_key_free(e.key);
    ssh_wipe_vector(&e.blob);
  }
}

void PrivateKeyReadAhead::Run() {
  // The entries' paths and blobs do not change while the worker runs; only
  // key and done are shared.
  for (Entry& e : entries_) {
    SshPrivateKey key = nullptr;
    if (ssh_private_key_import_with_passphrase(e.blob.data(), e.blob.size(), "", &key) !=
        SSH_CRYPTO_OK) {
      ssh_private_key_free(key);
      key = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    e.key = key;
    e.done = true;
    decoded_.notify_all();
  }
}

SshPrivateKey PrivateKeyReadAhead::Take(const std::string& path) {
  for (Entry& e : entries_) {
    if (e.path != path) continue;
    SshPrivateKey key;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      decoded_.wait(lock, [&e] { return e.done; });
      key = e.key;
      e.key = nullptr;
    }
    if (key == nullptr) return nullptr;
    // The file may have been replaced meanwhile: the key counts only for
    // the bytes it was decoded from.
    std::vector<unsigned char> now;
    bool same = ReadEncryptedKeyBlob(user_, path, &now) && now == e.blob;
    ssh_wipe_vector(&now);
    if (same) {
      ++taken_;
      return key;
    }
    ssh_private_key_free(key);
    return nullptr;
  }
  return nullptr;
}

// The fixture of the user-key model tests: one private home for the whole
// test program (the user folder is fixed at its first use), LC_ALL=C and
// TZ=UTC, and every case starting with an empty UserKeys folder and no
// "identification" file.  Key pairs are written with our key writer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshssh1key.h"
#include "tests/fixtures/key_file_checks.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"

namespace kvtest {

// The permission bits of a file, or -1 when it is missing.
inline int FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The wire blob of a key's public half.
inline std::string PublicBlobOf(SshPrivateKey key) { return ssh2test::BlobOf(key); }

// The SSH1 public key file's line of a key ("bits e n comment").
inline std::string Ssh1PublicLine(SshPrivateKey key, const char* comment) {
  SshPublicKey pub = ssh_private_key_derive_public_key(key);
  unsigned char* line = nullptr;
  size_t line_len = 0;
  std::string text;
  if (ssh1_encode_pubkeyblob(pub, comment, &line, &line_len) == SSH_CRYPTO_OK)
    text.assign(reinterpret_cast<char*>(line), line_len);
  ssh_public_key_free(pub);
  ssh_xfree(line);
  return text;
}

// Writes `path` (the private key under the passphrase, with the comment)
// and `path`.pub.
inline bool WriteKeyPair(const std::string& path, SshPrivateKey key, const char* passphrase,
                         const char* comment) {
  if (ssh_privkey_write(nullptr, path.c_str(), passphrase, comment, key, 0) != 0) return false;
  SshPublicKey pub = ssh_private_key_derive_public_key(key);
  int rc = ssh_pubkey_write(nullptr, (path + ".pub").c_str(), comment, pub, 0);
  ssh_public_key_free(pub);
  return rc == 0;
}

class UserKeysSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (home_) return;
    home_ = new PrivateHome;
    home_->Enter();
    for (const char* sub : {"run", "data", "cache"}) mkdir(home_->file(sub).c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", home_->file("run").c_str(), 1);
    setenv("XDG_DATA_HOME", home_->file("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", home_->file("cache").c_str(), 1);
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
  }
  void SetUp() override {
    for (const std::string& name : FolderNames(KeysDir()))
      ASSERT_EQ(0, unlink((KeysDir() + "/" + name).c_str())) << name;
    unlink((GetUserDirectory(kUserDirBase) + "/identification").c_str());
  }

  static std::string KeysDir() { return GetUserDirectory(kUserDirUserKeys); }
  static std::string InKeys(const std::string& name) { return KeysDir() + "/" + name; }

  // The home stays for the whole program: the user folder is kept from its
  // first use.
  static PrivateHome* home_;
};

inline PrivateHome* UserKeysSuite::home_ = nullptr;

}  // namespace kvtest

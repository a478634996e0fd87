// The fixture of the user-key model tests: the program's home
// (tests/fixtures/program_home.h: the user folder is fixed at its first
// use), LC_ALL=C and TZ=UTC, and every case starting with an empty UserKeys
// folder and no "identification" file.  Key pairs are written with our key
// writer.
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
#include "tests/fixtures/program_home.h"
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
};

}  // namespace kvtest

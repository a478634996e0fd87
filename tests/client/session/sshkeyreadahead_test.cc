// The private keys decoded ahead of a login: which files the worker takes,
// and that a key is handed out only for the bytes the file still holds.
#include "client/session/sshkeyreadahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/crypto/sshpk.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using pubkeytest::BlobOf;
using pubkeytest::SecondRsaKey;
using pubkeytest::WriteKeyPair;

// What a file holds when the read-ahead starts, and what happens to it
// before the key is asked for.
enum class File { kEmptyPassphrase, kPassphrase, kPlain, kMissing };
enum class Then { kNothing, kReplacedByAnotherKey, kRemoved };

struct Case {
  const char* label;
  File file;
  Then then;
  size_t files;       // files the worker decodes
  bool key_given;     // Take hands out the first key
};

TEST(PrivateKeyReadAheadTest, AKeyIsGivenOnlyForTheBytesItWasDecodedFrom) {
  const Case cases[] = {
      {"encrypted under the empty passphrase", File::kEmptyPassphrase, Then::kNothing, 1, true},
      {"under a passphrase: the normal read asks", File::kPassphrase, Then::kNothing, 1, false},
      {"plain key: read as before", File::kPlain, Then::kNothing, 0, false},
      {"no file", File::kMissing, Then::kNothing, 0, false},
      {"replaced by another key meanwhile", File::kEmptyPassphrase, Then::kReplacedByAnotherKey,
       1, false},
      {"removed meanwhile", File::kEmptyPassphrase, Then::kRemoved, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kvtest::TempDir dir;
    const std::string path = dir.file("id_rsa");
    if (c.file == File::kEmptyPassphrase)
      WriteKeyPair(nullptr, path, cryptotest::SharedRsaKey(), "", "ahead");
    if (c.file == File::kPassphrase)
      WriteKeyPair(nullptr, path, cryptotest::SharedRsaKey(), "secret", "ahead");
    if (c.file == File::kPlain) {
      unsigned char* blob = nullptr;
      size_t len = 0;
      ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_export(cryptotest::SharedRsaKey(), "none", nullptr,
                                                      0, &blob, &len));
      ASSERT_EQ(0, ssh_key_blob_write(nullptr, path.c_str(), 0600, SSH_KEY_MAGIC_PRIVATE, "plain",
                                      blob, len, 0));
      ssh_memzero(blob, len);
      ssh_xfree(blob);
    }

    PrivateKeyReadAhead ahead(nullptr, {path, dir.file("not_there")});
    EXPECT_EQ(c.files, ahead.files());
    if (c.then == Then::kReplacedByAnotherKey)
      WriteKeyPair(nullptr, path, SecondRsaKey(), "", "another");
    if (c.then == Then::kRemoved) {
      ASSERT_EQ(0, unlink(path.c_str()));
    }

    SshPrivateKey key = ahead.Take(path);
    EXPECT_EQ(c.key_given, key != nullptr);
    if (key != nullptr) {
      // The same key the file gives when read now.
      SshPrivateKey read = nullptr;
      char* comment = nullptr;
      ASSERT_EQ(0, ssh_privkey_read(nullptr, path.c_str(), "", &comment, &read));
      ssh_xfree(comment);
      EXPECT_EQ(BlobOf(read), BlobOf(key));
      ssh_private_key_free(read);
    }
    ssh_private_key_free(key);
    EXPECT_EQ(c.key_given ? 1u : 0u, ahead.taken());
    // A path is given out once; a path never listed gets nothing.
    EXPECT_EQ(nullptr, ahead.Take(path));
    EXPECT_EQ(nullptr, ahead.Take(dir.file("other")));
  }
}

// Keys nobody took go with the read-ahead (the sanitizer build sees a
// leak otherwise), also while the worker may still be decoding them.
TEST(PrivateKeyReadAheadTest, UntakenKeysGoWithTheReadAhead) {
  kvtest::TempDir dir;
  std::vector<std::string> paths;
  for (const char* name : {"a", "b", "c"}) {
    paths.push_back(dir.file(name));
    WriteKeyPair(nullptr, paths.back(), cryptotest::SharedRsaKey(), "", name);
  }
  PrivateKeyReadAhead ahead(nullptr, paths);
  EXPECT_EQ(3u, ahead.files());
  SshPrivateKey middle = ahead.Take(paths[1]);
  EXPECT_NE(nullptr, middle);
  ssh_private_key_free(middle);
}

}  // namespace

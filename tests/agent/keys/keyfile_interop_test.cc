// Key files both ways between the client and the agent: pairs the client
// writes (encrypted, and under an empty passphrase) are read, stored and
// sign in the agent; what the agent writes back under a new passphrase the
// client's reader opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "agent/core/agentkey.h"
#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "tests/agent/core/agent_key_test_util.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using agentkeytest::RecordingServices;
using kvtest::TempDir;

// These deleters hand the library's objects back to its own free functions. unique_ptr does not
// call them for null, so a failed read or import can be wrapped as it is.
struct UserFree {
  void operator()(SshUserRec* u) const { ssh_user_free(u, false); }
};
struct LibPrivateFree {
  void operator()(SshPrivateKeyRec* k) const { ssh_private_key_free(k); }
};
struct LibPublicFree {
  void operator()(SshPublicKeyRec* k) const { ssh_public_key_free(k); }
};
using LibPrivate = std::unique_ptr<SshPrivateKeyRec, LibPrivateFree>;
using LibPublic = std::unique_ptr<SshPublicKeyRec, LibPublicFree>;

int FileMode(const std::string& path) {
  struct stat st;
  // The mask drops the file type and keeps the permission and special bits. A file that cannot be
  // examined gives -1, which equals no mode.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The library's key of a module key, through its plain PKCS #8 body.
LibPrivate LibraryKey(PytraPrivateKey handle) {
  std::vector<unsigned char> p8 = pytratest::PrivateBlob(handle, "");
  SshPrivateKey key = nullptr;
  // The import's result is not looked at here: a key left null becomes an empty pointer, which the
  // caller asserts on.
  ssh_private_key_import(p8.data(), p8.size(), nullptr, 0, &key);
  return LibPrivate(key);
}

std::vector<unsigned char> BlobOf(SshPublicKey key) {
  unsigned char* blob = nullptr;
  // The library allocates the blob, so it is copied into the vector and released with ssh_xfree,
  // not with free or delete.
  size_t len = ssh_encode_pubkeyblob(key, &blob);
  std::vector<unsigned char> v(blob, blob + len);
  ssh_xfree(blob);
  return v;
}

TEST(KeyFileInterop, ClientKeyFilesAreStoredAndSignInTheAgentAndComeBackReadable) {
  // The user record is declared before the loop and so outlives every key and file made with it.
  std::unique_ptr<SshUserRec, UserFree> user(ssh_user_initialize("ann", false));
  const std::string agent_pw = "agent passphrase";
  struct Case {
    const char* name;
    PytraPrivateKey handle;
    std::string file_pw;
    std::string export_pw;
  } cases[] = {
      {"rsa, encrypted", pytratest::SharedRsaKey(), "file pw", "new pw"},
      {"rsa, empty passphrase", pytratest::SharedRsaKey(), "", "other pw"},
      {"dsa, encrypted", pytratest::SharedDsaKey(), "dsa pw", "new pw"},
      {"dsa, exported without passphrase", pytratest::SharedDsaKey(), "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own directory, since all of them use the same file names and a leftover
    // file could hide a failed write.
    TempDir dir;
    LibPrivate lib = LibraryKey(c.handle);
    ASSERT_TRUE(lib);
    LibPublic lib_pub(ssh_private_key_derive_public_key(lib.get()));
    std::string pub_path = dir.file("id_key.pub"), prv_path = dir.file("id_key");
    ASSERT_EQ(0, ssh_pubkey_write(user.get(), pub_path.c_str(), "ann@box", lib_pub.get(), 0));
    ASSERT_EQ(0, ssh_privkey_write(user.get(), prv_path.c_str(), c.file_pw.c_str(), "ann@box",
                                   lib.get(), 0));

    // Import as the Keys page does: public file, private file, its passphrase.
    CAgentKey key;
    key.SetFromFileName(pub_path);
    ASSERT_TRUE(key.ReadPublicKeyFile());
    EXPECT_EQ(key.GetName(), "id_key");
    EXPECT_EQ(key.GetComment(), "ann@box");
    EXPECT_EQ(key.GetBlob(), BlobOf(lib_pub.get()));
    // The private key is given a pointer to `key`, which is declared first and is therefore
    // destroyed after it.
    CAgentPrivateKey priv(prv_path, &key);
    ASSERT_TRUE(priv.ReadPrivateKeyFile());
    // The empty passphrase must open only the file written with one, here the second case; for the
    // others it has to be refused.
    EXPECT_EQ(priv.TestPassphrase(""), c.file_pw.empty());
    EXPECT_TRUE(priv.TestPassphrase(c.file_pw));
    // From here on the pair opens with the agent's passphrase, so the check, the signing and the
    // export below all use agent_pw and no longer file_pw.
    ASSERT_TRUE(priv.Reencrypt(c.file_pw, agent_pw));
    EXPECT_TRUE(VerifyKeyPair(priv, agent_pw, key));

    // The stored pair signs.
    RecordingServices services;
    std::vector<unsigned char> data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'}, sig;
    ASSERT_TRUE(priv.PerformPrivateKeyOp(services, "hash-and-sign", "local client", agent_pw,
                                         data.data(), data.size(), &sig));
    // The handle tells the key type, which picks the scheme. The client library verifies with its
    // own public key, so a signature that only the agent's code accepts would fail.
    bool rsa = c.handle == pytratest::SharedRsaKey();
    EXPECT_TRUE(
        ssh_public_key_verify_with_scheme(lib_pub.get(), rsa ? "rsa-pkcs1-sha1" : "dsa-nist-sha1",
                                          sig.data(), sig.size(), data.data(), data.size()));

    // Exported again under a new passphrase: the client reads both files.
    priv.SetComment(key.GetComment());
    std::string out_pub = dir.file("back.pub"), out_prv = dir.file("back");
    ASSERT_TRUE(WritePublicKeyFile(key, out_pub));
    // agent_pw opens the stored key and export_pw protects the file; in the last case export_pw is
    // empty.
    ASSERT_TRUE(WritePrivateKeyFile(priv, out_prv, agent_pw, c.export_pw));
    EXPECT_EQ(FileMode(out_prv), 0600);
    EXPECT_EQ(FileMode(out_pub), 0644);
    char* comment = nullptr;
    SshPrivateKey read = nullptr;
    ASSERT_EQ(0,
              ssh_privkey_read(user.get(), out_prv.c_str(), c.export_pw.c_str(), &comment, &read));
    // The owner takes the key as soon as the read has succeeded, so later failures cannot leak it;
    // `read` stays usable as a plain pointer.
    LibPrivate read_owner(read);
    EXPECT_STREQ(comment, "ann@box");
    ssh_xfree(comment);
    LibPublic read_pub(ssh_private_key_derive_public_key(read));
    EXPECT_TRUE(ssh_public_key_equal(read_pub.get(), lib_pub.get()));
    // The agent's passphrase must not open the exported file, and the reader reports that as 2.
    // With an empty export passphrase there is nothing for a wrong one to fail on, so that case is
    // left out.
    if (!c.export_pw.empty()) {
      // The pointer still holds the comment freed above. Without the reset, a read that sets no
      // comment would lead to a second free of it.
      comment = nullptr;
      SshPrivateKey wrong = nullptr;
      EXPECT_EQ(2,
                ssh_privkey_read(user.get(), out_prv.c_str(), agent_pw.c_str(), &comment, &wrong));
      ssh_xfree(comment);
      ssh_private_key_free(wrong);
    }
    comment = nullptr;
    LibPublic pub_back(ssh_pubkey_read(user.get(), out_pub.c_str(), &comment, 0));
    ASSERT_TRUE(pub_back);
    EXPECT_STREQ(comment, "ann@box");
    ssh_xfree(comment);
    // Comparing with the key that the client first wrote closes the circle: the public half is
    // unchanged after import and export.
    EXPECT_TRUE(ssh_public_key_equal(pub_back.get(), lib_pub.get()));
  }
}

}  // namespace

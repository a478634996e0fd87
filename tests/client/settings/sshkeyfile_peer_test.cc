// Key files against independent tools: OpenSSH's ssh-keygen and PuTTY's
// puttygen read our public key files, we read theirs, `openssl pkey` opens
// the body of our encrypted private key file, and SSH-1 key files pass
// both ways with puttygen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/crypto/sshssh1key.h"
#include "qsh32/util/sshbase64.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/crypto/openssl_util.h"

namespace {

using namespace cryptotest;
using kvtest::CommandResult;
using kvtest::ReadTextFile;
using kvtest::RunCommand;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Brings each key to a form that both sides can produce, an OpenSSH "type base64" line, a DER
// public key or an SSH-1 public line, and requires the two to be equal. The fixture supplies a
// temporary folder and a user record, which this deleter releases through ssh_user_free. Within a
// test the order of steps matters, because a tool reads the file that an earlier step wrote. The
// external programs must be installed, since their exit status is part of what is checked.
struct UserDeleter {
  void operator()(SshUserRec* user) const { ssh_user_free(user, false); }
};

// Gives the line without a comment, so a caller that expects one appends it after a space.
std::string OpenSshLineOf(SshPrivateKey key) {
  PublicKey pub(ssh_private_key_derive_public_key(key));
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(pub.key, &blob);
  std::vector<unsigned char> b = Take(blob, len);
  char* type = ssh_pubkeyblob_type(b.data(), b.size());
  return TakeText(type) + " " + TakeText(ssh_buf_to_base64(b.data(), b.size()));
}

// Without a newline, find gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The test framework builds a new fixture object for each test, so files and user do not carry
// over. Members are destroyed in reverse order, the user before the folder.
class KeyFilePeer : public ::testing::Test {
 protected:
  KeyFilePeer() : user_(ssh_user_initialize("ann", false)) {}
  std::string Path(const std::string& name) const { return dir_.file(name); }
  // A failed ASSERT here returns only from this helper; the calling test goes on.
  void WritePublic(const std::string& name, SshPrivateKey key, const char* comment) {
    PublicKey pub(ssh_private_key_derive_public_key(key));
    ASSERT_EQ(0, ssh_pubkey_write(user_.get(), Path(name).c_str(), comment, pub.key, 0));
  }
  TempDir dir_;
  std::unique_ptr<SshUserRec, UserDeleter> user_;
};

TEST_F(KeyFilePeer, SshKeygenAndPuttygenReadOurPublicKeyFiles) {
  // The twelve parts come to 289 characters, well past the 72-byte line limit of RFC 4716, so the
  // comment header has to be continued over several lines.
  std::string long_comment;
  for (int i = 0; i < 12; ++i) long_comment += "part" + std::to_string(i) + " of a long comment ";
  // Drops the final space. Trailing spaces are stripped from puttygen's line below, so a comment
  // that ended in one could not match.
  long_comment.pop_back();
  struct {
    SshPrivateKey key;
    std::string comment;
  } cases[] = {{SharedRsaKey(), "ann@box"}, {SharedDsaKey(), ""}, {SharedRsaKey(), long_comment}};
  for (const auto& c : cases) {
    // Each round overwrites the same file, so the tools always see the key of the current case.
    WritePublic("id.pub", c.key, c.comment.c_str());
    std::string expected = OpenSshLineOf(c.key);
    CommandResult keygen = RunCommand({"ssh-keygen", "-i", "-m", "RFC4716", "-f", Path("id.pub")});
    EXPECT_EQ(0, keygen.status) << keygen.output;
    // The converted line carries no comment, so it is compared with the bare type and base64.
    EXPECT_EQ(expected, FirstLine(keygen.output));
    CommandResult putty = RunCommand(
        {"puttygen", Path("id.pub"), "-O", "public-openssh", "-o", Path("putty.pub")});
    // This has to stop the test: after a failure putty.pub would be absent or left over from the
    // previous round.
    ASSERT_EQ(0, putty.status) << putty.output;
    std::string line = FirstLine(ReadTextFile(Path("putty.pub")));
    while (!line.empty() && line.back() == ' ') line.pop_back();  // after an empty comment
    EXPECT_EQ(expected + (c.comment.empty() ? "" : " " + c.comment), line);
  }
}

TEST_F(KeyFilePeer, WeReadSshKeygenExportsAndOpenSshKeyLines) {
  // The dsa round needs an ssh-keygen that can still generate such keys; otherwise the ASSERT ends
  // the test.
  for (const char* type : {"rsa", "dsa"}) {
    std::string key = Path(std::string("id_") + type);
    ASSERT_EQ(0, RunCommand({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "peer key", "-f", key})
                     .status);
    CommandResult exported = RunCommand({"ssh-keygen", "-e", "-m", "RFC4716", "-f", key + ".pub"});
    ASSERT_EQ(0, exported.status);
    WriteTextFile(Path("exported.pub"), exported.output);
    // The inner find below stops at the space after the type, the outer one at the space after the
    // base64. For "ssh-rsa AAAA peer key" these are positions 7 and 12, so the cut leaves "ssh-rsa
    // AAAA" even though the comment itself contains a space.
    std::string openssh_line = ReadTextFile(key + ".pub");
    // "type base64 comment": the first two fields.
    std::string line_blob = openssh_line.substr(0, openssh_line.find(' ', openssh_line.find(' ') + 1));
    char* comment = nullptr;
    unsigned char* blob = nullptr;
    size_t len = 0;
    ASSERT_EQ(SSH_KEY_MAGIC_PUBLIC, ssh_key_blob_read(user_.get(), Path("exported.pub").c_str(), 0,
                                                      &comment, &blob, &len, 0))
        << exported.output;
    std::string c = TakeText(comment);
    // The export replaces "peer key" with a comment of ssh-keygen's own that names the local user
    // and host, so only its fixed words are looked for.
    EXPECT_NE(std::string::npos, c.find("converted by")) << c;
    std::vector<unsigned char> b = Take(blob, len);
    EXPECT_EQ(line_blob, TakeText(ssh_pubkeyblob_type(b.data(), b.size())) + " " +
                             TakeText(ssh_buf_to_base64(b.data(), b.size())));
    // The OpenSSH one-line file itself, through the converting reader.
    EXPECT_EQ(SSH_KEY_MAGIC_PUBLIC, ssh_key_blob_read(user_.get(), (key + ".pub").c_str(), 1,
                                                      &comment, &blob, &len, 0));
    // Unlike the export, the one-line file still has its original comment, while its blob must
    // equal the exported one.
    EXPECT_EQ("peer key", TakeText(comment));
    EXPECT_EQ(b, Take(blob, len));
  }
}

TEST_F(KeyFilePeer, WeReadPuttygensPublicKeyFilesWithLongComments) {
  std::string comment;
  for (int i = 0; i < 12; ++i) comment += "part" + std::to_string(i) + " of a long comment ";
  comment.pop_back();
  // An empty passphrase file lets puttygen store the key without a passphrase and without
  // prompting for one.
  WriteTextFile(Path("empty"), "");
  ASSERT_EQ(0, RunCommand({"puttygen", "-t", "rsa", "-b", "1024", "-C", comment, "-o",
                           Path("k.ppk"), "--new-passphrase", Path("empty"), "-q"})
                   .status);
  ASSERT_EQ(0, RunCommand({"puttygen", Path("k.ppk"), "-O", "public", "-o", Path("k.pub")}).status);
  // The same key is exported a second time as a one-line file, which serves as the reference for
  // what we read from k.pub.
  ASSERT_EQ(0, RunCommand({"puttygen", Path("k.ppk"), "-O", "public-openssh", "-o",
                           Path("k.openssh")})
                   .status);
  char* got_comment = nullptr;
  unsigned char* blob = nullptr;
  size_t len = 0;
  ASSERT_EQ(SSH_KEY_MAGIC_PUBLIC,
            ssh_key_blob_read(user_.get(), Path("k.pub").c_str(), 0, &got_comment, &blob, &len, 0));
  EXPECT_EQ(comment, TakeText(got_comment));
  std::vector<unsigned char> b = Take(blob, len);
  // The comparison includes the comment, so the folding of the long header must be undone exactly,
  // with no character lost or added at a line break.
  EXPECT_EQ(FirstLine(ReadTextFile(Path("k.openssh"))),
            "ssh-rsa " + TakeText(ssh_buf_to_base64(b.data(), b.size())) + " " + comment);
}

TEST_F(KeyFilePeer, OpensslOpensTheBodyOfOurEncryptedPrivateKeyFile) {
  for (SshPrivateKey key : {SharedRsaKey(), SharedDsaKey()}) {
    ASSERT_EQ(0, ssh_privkey_write(user_.get(), Path("id").c_str(), "open sesame", "c", key, 0));
    unsigned char* blob = nullptr;
    size_t len = 0;
    // No passphrase is passed here: the envelope is opened but the body comes back still
    // encrypted, ready for openssl.
    ASSERT_EQ(SSH_KEY_MAGIC_PRIVATE_ENCRYPTED,
              ssh_key_blob_read(user_.get(), Path("id").c_str(), 0, nullptr, &blob, &len, 0));
    std::vector<unsigned char> body = Take(blob, len);
    // Building the string from iterators keeps zero bytes, at which a C string would end.
    WriteTextFile(Path("body.der"), std::string(body.begin(), body.end()));
    // The wrong passphrase must fail; otherwise success with the right one would not show that the
    // body is encrypted.
    CommandResult wrong = RunCommand({"openssl", "pkey", "-inform", "DER", "-in", Path("body.der"),
                                      "-passin", "pass:wrong", "-noout"});
    EXPECT_NE(0, wrong.status);
    CommandResult pub = RunCommand({"openssl", "pkey", "-inform", "DER", "-in", Path("body.der"),
                                    "-passin", "pass:open sesame", "-pubout", "-outform", "DER",
                                    "-out", Path("spki.der")});
    ASSERT_EQ(0, pub.status) << pub.output;
    // The same public key as ours.
    EVP_PKEY* ours = PkeyOf(key);
    std::vector<unsigned char> spki = DerOf(ours, i2d_PUBKEY);
    // Both sides are DER SubjectPublicKeyInfo, so equal keys give equal bytes. An EXPECT lets the
    // test go on to free the key even on a mismatch.
    EXPECT_EQ(std::string(spki.begin(), spki.end()), ReadTextFile(Path("spki.der")));
    EVP_PKEY_free(ours);
  }
}

TEST_F(KeyFilePeer, Ssh1PrivateKeysPassBothWaysWithPuttygen) {
  // The newline ends the line in the passphrase file and is not part of the passphrase, as the
  // read with "ssh1 phrase" below shows.
  WriteTextFile(Path("pass"), "ssh1 phrase\n");
  CommandResult gen = RunCommand({"puttygen", "-t", "rsa1", "-b", "1024", "-C", "made by puttygen",
                                  "-o", Path("k1"), "--new-passphrase", Path("pass"), "-q"});
  ASSERT_EQ(0, gen.status) << gen.output;
  PrivateKey key;
  char* comment = nullptr;
  // A wrong passphrase gives 2 and leaves the comment null, so the same variables can be used for
  // the second attempt.
  EXPECT_EQ(2, ssh_privkey_read(user_.get(), Path("k1").c_str(), "not it", &comment, key.out()));
  EXPECT_EQ(nullptr, comment);
  ASSERT_EQ(0, ssh_privkey_read(user_.get(), Path("k1").c_str(), "ssh1 phrase", &comment, key.out()));
  EXPECT_EQ("made by puttygen", TakeText(comment));
  // Their public line is our key's line.
  CommandResult pub = RunCommand({"puttygen", Path("k1"), "--old-passphrase", Path("pass"), "-O",
                                  "public", "-o", Path("k1.pub")});
  ASSERT_EQ(0, pub.status) << pub.output;
  PublicKey derived(ssh_private_key_derive_public_key(key.key));
  unsigned char* line = nullptr;
  size_t len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_encode_pubkeyblob(derived.key, "made by puttygen", &line, &len));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line), len), ReadTextFile(Path("k1.pub")));
  ssh_xfree(line);
  // And they read the file we write.
  unsigned char* file = nullptr;
  // The key that came from puttygen is encoded again under a new passphrase and comment, so its
  // public line should differ from the first one only in the comment.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_encode_privkeyblob(key.key, "ours now", "rewritten", &file, &len));
  std::vector<unsigned char> bytes = Take(file, len);
  WriteTextFile(Path("ours"), std::string(bytes.begin(), bytes.end()));
  WriteTextFile(Path("pass2"), "ours now\n");
  CommandResult back = RunCommand({"puttygen", Path("ours"), "--old-passphrase", Path("pass2"),
                                   "-O", "public", "-o", Path("ours.pub")});
  ASSERT_EQ(0, back.status) << back.output;
  // line and len are used again, which is why the first line was freed above.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_encode_pubkeyblob(derived.key, "rewritten", &line, &len));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line), len), ReadTextFile(Path("ours.pub")));
  ssh_xfree(line);
}

}  // namespace

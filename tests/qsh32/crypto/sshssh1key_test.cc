// SSH-1 key files: the private key file layout, passphrases, damage, and
// the public key line.
#include "qsh32/crypto/sshssh1key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;

// Writes the shared RSA key out as an SSH-1 private key file and as an SSH-1 public key line, then
// reads both back. EncodeFile gives the private file tests their bytes, under a passphrase that
// may be empty; its EXPECT reports a failed encode but lets the test go on. A successful read is
// judged by comparing public keys, a refusal by the status returned.
std::vector<unsigned char> EncodeFile(const char* pass, const char* comment) {
  unsigned char* file = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSH_CRYPTO_OK, ssh1_encode_privkeyblob(SharedRsaKey(), pass, comment, &file, &len));
  return Take(file, len);
}

TEST(Ssh1PrivateFile, LayoutOfTheHead) {
  std::vector<unsigned char> file = EncodeFile("pw", "my comment");
  std::string id = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
  ASSERT_GT(file.size(), id.size() + 10);
  EXPECT_EQ(id, std::string(file.begin(), file.begin() + static_cast<long>(id.size())));
  // The id is 32 bytes long, so the NUL is byte 32, the cipher byte 33, the reserved word 34 to
  // 37, the bit count 38 to 41, and n begins at 42.
  size_t at = id.size();
  EXPECT_EQ(0, file[at]);                                           // NUL after the id
  EXPECT_EQ(SSH1_CIPHER_3DES, file[at + 1]);                         // cipher
  EXPECT_EQ("00000000", ToHex(&file[at + 2], 4));                    // reserved
  EXPECT_EQ("00000400", ToHex(&file[at + 6], 4));                    // 1024 bits
  EXPECT_EQ("0400", ToHex(&file[at + 10], 2));                       // n: 1024-bit mpint
  int cipher = -1;
  char* comment = nullptr;
  // No passphrase is passed, so cipher and comment must be readable while the key itself stays
  // encrypted.
  ASSERT_TRUE(ssh1_privkeyblob_recognize(file.data(), file.size(), &cipher, &comment));
  EXPECT_EQ(SSH1_CIPHER_3DES, cipher);
  EXPECT_EQ("my comment", TakeText(comment));
  // An empty passphrase selects no cipher. The variable still holds 3DES from the call above, so
  // NONE can only have been written by the next one.
  std::vector<unsigned char> plain = EncodeFile("", "x");
  ASSERT_TRUE(ssh1_privkeyblob_recognize(plain.data(), plain.size(), &cipher, nullptr));
  EXPECT_EQ(SSH1_CIPHER_NONE, cipher);
}

TEST(Ssh1PrivateFile, RoundTripsAndRefusesAWrongPassphrase) {
  // A passphrase offered for an unencrypted file is ignored; an empty one offered for an encrypted
  // file counts as a wrong passphrase.
  struct {
    const char* written_with;
    const char* read_with;
    SshCryptoStatus status;
  } cases[] = {{"pw", "pw", SSH_CRYPTO_OK},
               {"pw", "wrong", SSH_CRYPTO_INVALID_PASSPHRASE},
               {"pw", "", SSH_CRYPTO_INVALID_PASSPHRASE},
               {"", "", SSH_CRYPTO_OK},
               {"", "not needed", SSH_CRYPTO_OK}};
  PublicKey orig(ssh_private_key_derive_public_key(SharedRsaKey()));
  for (const auto& c : cases) {
    std::vector<unsigned char> file = EncodeFile(c.written_with, "c");
    PrivateKey key;
    char* comment = nullptr;
    EXPECT_EQ(c.status, ssh1_decode_privkeyblob(file.data(), file.size(), c.read_with, &comment,
                                                key.out()))
        << c.written_with << " / " << c.read_with;
    if (c.status == SSH_CRYPTO_OK) {
      EXPECT_EQ("c", TakeText(comment));
      PublicKey back(ssh_private_key_derive_public_key(key.key));
      EXPECT_TRUE(ssh_public_key_equal(orig.key, back.key));
    } else {
      // A refusal must hand out neither comment nor key, so the caller has nothing to free.
      EXPECT_EQ(nullptr, comment);
      EXPECT_EQ(nullptr, key.key);
    }
  }
}

TEST(Ssh1PrivateFile, DamagedFilesAreRefused) {
  std::vector<unsigned char> file = EncodeFile("pw", "c");
  PrivateKey key;
  // The cuts fall inside the id (10), inside the bit count at bytes 38 to 41 (40), and three bytes
  // before the end.
  for (size_t cut : {size_t{10}, size_t{40}, file.size() - 3}) {
    EXPECT_NE(SSH_CRYPTO_OK, ssh1_decode_privkeyblob(file.data(), cut, "pw", nullptr, key.out()))
        << cut;
  }
  std::vector<unsigned char> other = file;
  // Byte 33 is the cipher byte: 32 bytes of id, then the NUL.
  other[33] = 6;  // Blowfish-encrypted files are not read
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED,
            ssh1_decode_privkeyblob(other.data(), other.size(), "pw", nullptr, key.out()));
  std::vector<unsigned char> plain = EncodeFile("", "c");
  // Without a cipher the flip changes just this byte, and the status must say damage, not a wrong
  // passphrase.
  plain[plain.size() - 9] ^= 0xff;  // inside p
  EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA,
            ssh1_decode_privkeyblob(plain.data(), plain.size(), "", nullptr, key.out()));
  // The SSH-1 format holds RSA keys only, so a DSA key must be refused on writing.
  PrivateKey dsa;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedDsaKey(), dsa.out()));
  unsigned char* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh1_encode_privkeyblob(dsa.key, "", "", &out, &len));
}

TEST(Ssh1PublicLine, SpacingLineEndsAndComments) {
  PublicKey pub(ssh_private_key_derive_public_key(SharedRsaKey()));
  unsigned char* line = nullptr;
  size_t len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_encode_pubkeyblob(pub.key, nullptr, &line, &len));
  std::string numbers(reinterpret_cast<char*>(line), len - 1);  // without "\n"
  ssh_xfree(line);
  std::string spaced = numbers;
  // Each replacement is three characters long and ends in a blank. Searching on from at + 3 steps
  // over it; from at + 1 the loop would find that blank again and never end.
  for (size_t at = spaced.find(' '); at != std::string::npos; at = spaced.find(' ', at + 3))
    spaced.replace(at, 1, " \t ");
  // Blanks before the comment are dropped but those after it are kept, as "two words " shows. One
  // line end, "\n" or "\r\n", is cut off; text after it makes the line invalid, as does a missing
  // third number.
  struct {
    std::string text;
    bool ok;
    const char* comment;
  } cases[] = {{numbers, true, ""},
               {numbers + "\n", true, ""},
               {numbers + " ann@box\r\n", true, "ann@box"},
               {numbers + "  two words ", true, "two words "},
               {"  " + spaced + "\tc", true, "c"},
               {numbers + "x", false, ""},
               {numbers + "\nsecond line", false, ""},
               {"1024 65537", false, ""},
               {"bits 65537 " + numbers, false, ""},
               {"", false, ""}};
  for (const auto& c : cases) {
    PublicKey key;
    char* comment = nullptr;
    SshCryptoStatus st = ssh1_decode_pubkeyblob(reinterpret_cast<const unsigned char*>(c.text.data()),
                                                c.text.size(), &comment, key.out());
    EXPECT_EQ(c.ok, st == SSH_CRYPTO_OK) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.comment, TakeText(comment));
      EXPECT_TRUE(ssh_public_key_equal(pub.key, key.key));
    }
  }
}

}  // namespace

// Private key blobs: what the export writes (PKCS #8, PBES2 with
// PBKDF2-HMAC-SHA1, 10000 iterations, DES-EDE3-CBC) and the
// format-reporting import over every read form, with right and wrong
// passphrases.
#include "qsh32/crypto/sshpkexport.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/crypto/openssl_util.h"

namespace {

using namespace cryptotest;

// Checks the private key export and import from both sides. Export makes blobs that one test takes
// apart with OpenSSL's own ASN.1 types and others import again, comparing public halves to see
// that the key survived. MakeBody turns the plain export into the older forms for a table of
// import cases, each with a status and a reported format. The remaining tests import PKCS #8 that
// OpenSSL wrote, a blob with an extreme iteration count, and blobs cut short or with a byte too
// many.
std::vector<unsigned char> Export(SshPrivateKey key, const char* cipher, const char* pass) {
  unsigned char* blob = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_private_key_export_with_passphrase(key, cipher, pass, &blob, &len));
  return Take(blob, len);
}

// Peels the blob layer by layer: the outer X509_SIG names PBES2, its parameters name the key
// derivation and the cipher, and the derivation's parameters hold the iteration count.
TEST(PrivateKeyExport, EncryptedBodyIsPbes2Pbkdf2Sha1TenThousandDes3) {
  std::vector<unsigned char> der = Export(SharedRsaKey(), "3des-cbc", "secret");
  // The d2i functions move the pointer they are given past what they read, so they get a copy.
  const unsigned char* p = der.data();
  X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(nullptr, sig);
  const X509_ALGOR* alg = nullptr;
  // alg points into sig and must not be freed or used after it.
  X509_SIG_get0(sig, &alg, nullptr);
  EXPECT_EQ(NID_pbes2, OBJ_obj2nid(alg->algorithm));
  // OpenSSL keeps these parameters as undecoded DER, so each level needs a parse of its own.
  const unsigned char* q = alg->parameter->value.sequence->data;
  PBE2PARAM* pbe2 = d2i_PBE2PARAM(nullptr, &q, alg->parameter->value.sequence->length);
  ASSERT_NE(nullptr, pbe2);
  EXPECT_EQ(NID_id_pbkdf2, OBJ_obj2nid(pbe2->keyfunc->algorithm));
  EXPECT_EQ(NID_des_ede3_cbc, OBJ_obj2nid(pbe2->encryption->algorithm));
  const unsigned char* r = pbe2->keyfunc->parameter->value.sequence->data;
  PBKDF2PARAM* kdf =
      d2i_PBKDF2PARAM(nullptr, &r, pbe2->keyfunc->parameter->value.sequence->length);
  ASSERT_NE(nullptr, kdf);
  EXPECT_EQ(10000, ASN1_INTEGER_get(kdf->iter));
  // HMAC-SHA1 is PKCS #5's default PRF, which DER leaves out.
  if (kdf->prf) {
    EXPECT_EQ(NID_hmacWithSHA1, OBJ_obj2nid(kdf->prf->algorithm));
  }
  PBKDF2PARAM_free(kdf);
  PBE2PARAM_free(pbe2);
  X509_SIG_free(sig);
}

// Two keys, two ciphers and three passphrases make twelve blobs. With "none" the passphrase
// protects nothing and the import must still accept it; with "3des-cbc" even the empty one has to
// work in both directions.
TEST(PrivateKeyExport, RoundTripsUnderEveryPassphraseAndCipher) {
  for (SshPrivateKey key : {SharedRsaKey(), SharedDsaKey()}) {
    for (const char* cipher : {"3des-cbc", "none"}) {
      for (const char* pass : {"", "pässwörd", "a much longer passphrase with blanks"}) {
        std::vector<unsigned char> blob = Export(key, cipher, pass);
        PrivateKey back;
        ASSERT_EQ(SSH_CRYPTO_OK,
                  ssh_private_key_import_with_passphrase(blob.data(), blob.size(), pass, back.out()))
            << cipher << " '" << pass << "'";
        // The keys are compared by their public halves, derived afresh from the original and from
        // the imported key.
        PublicKey a(ssh_private_key_derive_public_key(key)),
            b(ssh_private_key_derive_public_key(back.key));
        EXPECT_TRUE(ssh_public_key_equal(a.key, b.key));
      }
    }
  }
  unsigned char* blob = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED,
            ssh_private_key_export_with_passphrase(SharedRsaKey(), "aes128-cbc", "x", &blob, &len));
  // A refused cipher leaves the output pointer null, so there is nothing to free.
  EXPECT_EQ(nullptr, blob);
}

TEST(PrivateKeyExport, ExportFormatSwitchIsKeptAndChangesNothing) {
  // The setting outlasts this test, so the old value is put back at the end for the tests that
  // follow.
  int old = ssh_pytra_get_pk_export_format();
  ssh_pytra_set_pk_export_format(0);
  std::vector<unsigned char> a = Export(SharedRsaKey(), "none", "");
  ssh_pytra_set_pk_export_format(1);
  EXPECT_EQ(1, ssh_pytra_get_pk_export_format());
  // Cipher "none" has no salt or IV that could make two exports of one key differ, so the bytes
  // can be compared.
  std::vector<unsigned char> b = Export(SharedRsaKey(), "none", "");
  EXPECT_EQ(a, b);  // plain PKCS #8 either way
  ssh_pytra_set_pk_export_format(old);
}

// The format-reporting import over every read form.
enum class Body { kPkcs8Plain, kPkcs8Encrypted, kOldPlain, kOldEncrypted, kGarbage };

struct ImportCase {
  const char* label;
  Body body;
  // Chooses the shared DSA key as the source instead of the RSA one.
  bool dsa;
  const char* passphrase;  // given to the import
  SshCryptoStatus status;
  // Expected even when the passphrase is wrong, because the format is told from the outer
  // structure.
  int format;
};

// MakeBody encrypts with this and the rows that should succeed pass it to the import, so both have
// to use the same constant.
const char kRight[] = "right one";

// Format 2 goes with the PKCS #8 bodies, 1 with the old ones and -1 with data that is neither. An
// empty passphrase on an encrypted body counts as a wrong passphrase, not as corrupt data.
const ImportCase kImportCases[] = {
    {"pkcs8 plain, no passphrase", Body::kPkcs8Plain, false, "", SSH_CRYPTO_OK, 2},
    {"pkcs8 plain, passphrase not needed", Body::kPkcs8Plain, false, "anything", SSH_CRYPTO_OK, 2},
    {"pkcs8 encrypted, right", Body::kPkcs8Encrypted, false, kRight, SSH_CRYPTO_OK, 2},
    {"pkcs8 encrypted, wrong", Body::kPkcs8Encrypted, false, "wrong", SSH_CRYPTO_INVALID_PASSPHRASE, 2},
    {"pkcs8 encrypted, empty", Body::kPkcs8Encrypted, false, "", SSH_CRYPTO_INVALID_PASSPHRASE, 2},
    {"pkcs8 encrypted dsa, right", Body::kPkcs8Encrypted, true, kRight, SSH_CRYPTO_OK, 2},
    {"old plain rsa", Body::kOldPlain, false, "", SSH_CRYPTO_OK, 1},
    {"old plain dsa", Body::kOldPlain, true, "", SSH_CRYPTO_OK, 1},
    {"old encrypted, right", Body::kOldEncrypted, false, kRight, SSH_CRYPTO_OK, 1},
    {"old encrypted, wrong", Body::kOldEncrypted, false, "wrong", SSH_CRYPTO_INVALID_PASSPHRASE, 1},
    {"old encrypted dsa, right", Body::kOldEncrypted, true, kRight, SSH_CRYPTO_OK, 1},
    {"old encrypted dsa, wrong", Body::kOldEncrypted, true, "", SSH_CRYPTO_INVALID_PASSPHRASE, 1},
    {"not a key", Body::kGarbage, false, "", SSH_CRYPTO_CORRUPT_DATA, -1},
};

// Test names show the case, not its bytes.
void PrintTo(const ImportCase& v, std::ostream* os) { *os << v.label; }

// Every real form starts from the same plain PKCS #8 export, so the import can be held against the
// source key whichever form it reads.
std::vector<unsigned char> MakeBody(Body body, SshPrivateKey key) {
  std::vector<unsigned char> plain8 = Export(key, "none", "");
  switch (body) {
    case Body::kPkcs8Plain:
      return plain8;
    case Body::kPkcs8Encrypted:
      return Export(key, "3des-cbc", kRight);
    case Body::kOldPlain:
      return OldPlainFromPkcs8(plain8);
    case Body::kOldEncrypted:
      return OldEncryptedFromPkcs8(plain8, kRight);
    case Body::kGarbage:
      return Bytes("0123456789 this is no DER");
  }
  // Reached only by a value outside the enum; the test asserts that the body is not empty.
  return {};
}

class FormatReportingImport : public ::testing::TestWithParam<ImportCase> {};

TEST_P(FormatReportingImport, ReportsTheFormatBeforeAndWithoutDecrypting) {
  const ImportCase& c = GetParam();
  SshPrivateKey source = c.dsa ? SharedDsaKey() : SharedRsaKey();
  std::vector<unsigned char> body = MakeBody(c.body, source);
  ASSERT_FALSE(body.empty());
  PrivateKey key;
  // A value no row expects, so an import that never sets the format is noticed.
  int format = 12345;
  EXPECT_EQ(c.status, ssh_pytra_private_key_import_with_passphrase(body.data(), body.size(),
                                                                    c.passphrase, key.out(), &format));
  EXPECT_EQ(c.format, format);
  if (c.status == SSH_CRYPTO_OK) {
    // Fatal, because the lines below derive a public key from it.
    ASSERT_NE(nullptr, key.key);
    PublicKey a(ssh_private_key_derive_public_key(source)),
        b(ssh_private_key_derive_public_key(key.key));
    EXPECT_TRUE(ssh_public_key_equal(a.key, b.key));
  } else {
    // A failed import must not hand out a key.
    EXPECT_EQ(nullptr, key.key);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, FormatReportingImport, ::testing::ValuesIn(kImportCases),
                         [](const ::testing::TestParamInfo<ImportCase>& info) {
                           // gtest allows only letters, digits and underscores here, so "old
                           // encrypted, right" becomes "old_encrypted__right". Labels must stay
                           // distinct after this change, since test names may not repeat.
                           std::string n;
                           for (const char* p = info.param.label; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// PKCS #8 as OpenSSL writes it with a cipher and iteration count of our
// choice.
std::vector<unsigned char> OpensslPkcs8(const char* cipher_name, int iterations,
                                        const char* pass) {
  EVP_PKEY* pkey = PkeyOf(SharedRsaKey());
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(pkey);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cipher_name, nullptr);
  // With a null salt of length 0 and a null IV, OpenSSL makes random ones. The PRF is HMAC-SHA256,
  // unlike the SHA-1 of our own export.
  X509_ALGOR* pbe =
      PKCS5_pbe2_set_iv_ex(cipher, iterations, nullptr, 0, nullptr, NID_hmacWithSHA256, nullptr);
  // The set0 call hands pbe over to sig, which frees it; info stays ours and is freed below. A
  // length of -1 means the passphrase ends at its zero byte.
  X509_SIG* sig = PKCS8_set0_pbe_ex(pass, -1, info, pbe, nullptr, nullptr);
  std::vector<unsigned char> out = DerOf(sig, i2d_X509_SIG);
  X509_SIG_free(sig);
  EVP_CIPHER_free(cipher);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(pkey);
  return out;
}

TEST(PrivateKeyImport, OtherPkcs8WritersAreReadWithinAnIterationLimit) {
  std::vector<unsigned char> aes = OpensslPkcs8("AES-256-CBC", 2048, "pw");
  PrivateKey key;
  int format = 0;
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_pytra_private_key_import_with_passphrase(aes.data(), aes.size(), "pw",
                                                                        key.out(), &format));
  EXPECT_EQ(SSH_PK_FORMAT_PKCS8, format);
  // A file that would make the key derivation run for minutes is refused
  // at once (the count is read before anything is derived).  Its
  // ciphertext is never reached, so it is made without deriving a key.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  // Only the parameters are built here, with two billion iterations written into them; no key is
  // derived.
  X509_ALGOR* pbe =
      PKCS5_pbe2_set_iv_ex(cipher, 2000000000, nullptr, 0, nullptr, NID_hmacWithSHA256, nullptr);
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* data = nullptr;
  // Both pointers lead into sig, so filling them in completes the structure.
  X509_SIG_getm(sig, &alg, &data);
  // X509_ALGOR_set0 takes ownership of what it is given, hence the copies; pbe keeps its own parts
  // and is freed separately below.
  X509_ALGOR_set0(alg, OBJ_dup(pbe->algorithm), V_ASN1_SEQUENCE,
                  ASN1_STRING_dup(pbe->parameter->value.sequence));
  // Sixteen bytes are one AES block, a plausible length for CBC ciphertext.
  ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
  std::vector<unsigned char> slow = DerOf(sig, i2d_X509_SIG);
  X509_SIG_free(sig);
  X509_ALGOR_free(pbe);
  EVP_CIPHER_free(cipher);
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_pytra_private_key_import_with_passphrase(
                                        slow.data(), slow.size(), "pw", key.out(), &format));
  EXPECT_EQ(SSH_PK_FORMAT_PKCS8, format);
}

TEST(PrivateKeyImport, TruncatedAndTrailingBytesAreNoKey) {
  std::vector<unsigned char> body = Export(SharedRsaKey(), "3des-cbc", kRight);
  // One byte short, half the blob, and a single byte. Even with the right passphrase, none may be
  // taken for a wrong passphrase or get a format.
  for (size_t cut : {body.size() - 1, body.size() / 2, size_t{1}}) {
    PrivateKey key;
    int format = 0;
    EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA, ssh_pytra_private_key_import_with_passphrase(
                                           body.data(), cut, kRight, key.out(), &format));
    EXPECT_EQ(-1, format);
  }
  // The blob is whole again here, with one zero byte behind it: the import must use up its input
  // to the end.
  body.push_back(0);
  PrivateKey key;
  EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA,
            ssh_private_key_import_with_passphrase(body.data(), body.size(), kRight, key.out()));
}

}  // namespace

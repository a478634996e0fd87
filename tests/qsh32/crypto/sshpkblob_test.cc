// SSH wire forms of keys: public key blobs of the four algorithm names,
// certificates as keys, signature blobs, the SSH-1 key line and
// fingerprint texts.
#include "qsh32/crypto/sshpkblob.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "qsh32/crypto/sshfingerprint.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/crypto/sshssh1key.h"
#include "qsh32/crypto/sshx509.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/crypto/openssl_util.h"

namespace {

using namespace cryptotest;

// Encodes the public half of a private key. The encoder returns the length and hands the buffer
// back through the pointer; a length of 0 counts as failure.
std::vector<unsigned char> BlobOf(SshPrivateKey key) {
  PublicKey pub(ssh_private_key_derive_public_key(key));
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(pub.key, &blob);
  EXPECT_GT(len, 0u);
  return Take(blob, len);
}

// A self-signed certificate for the key, made by OpenSSL.
std::vector<unsigned char> CertificateFor(SshPrivateKey key) {
  // A separate OpenSSL object made from the key, freed at the end along with the certificate.
  EVP_PKEY* pkey = PkeyOf(key);
  X509* cert = X509_new();
  // X.509 counts versions from zero, so 2 stands for version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  // Valid from now for 3600 seconds, which is an hour.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, pkey);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("host.example"), -1, -1, 0);
  // Using the subject as issuer as well, and signing with the key's own private half, is what
  // makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  // Has to come after all the setters, because the signature covers the fields as they stand at
  // this point.
  X509_sign(cert, pkey, EVP_sha256());
  std::vector<unsigned char> out = DerOf(cert, i2d_X509);
  X509_free(cert);
  EVP_PKEY_free(pkey);
  return out;
}

// The first 18 bytes are fixed by the key type and exponent: 4 for a length, 7 for the name, 4 for
// a length and 3 for 01 00 01. What follows depends on the modulus, so it is checked by decoding
// the blob and comparing keys.
TEST(PublicKeyBlobs, RsaBlobLayoutAndRoundTrip) {
  std::vector<unsigned char> blob = BlobOf(SharedRsaKey());
  // string "ssh-rsa", mpint e = 65537.
  EXPECT_EQ("00000007" + ToHex(Bytes("ssh-rsa")) + "00000003010001",
            ToHex(std::vector<unsigned char>(blob.begin(), blob.begin() + 18)));
  EXPECT_EQ("ssh-rsa", TakeText(ssh_pubkeyblob_type(blob.data(), blob.size())));
  PublicKey back(ssh_decode_pubkeyblob(blob.data(), blob.size()));
  PublicKey orig(ssh_private_key_derive_public_key(SharedRsaKey()));
  ASSERT_NE(nullptr, back.key);
  EXPECT_TRUE(ssh_public_key_equal(orig.key, back.key));
}

TEST(PublicKeyBlobs, DssBlobRoundTrip) {
  std::vector<unsigned char> blob = BlobOf(SharedDsaKey());
  EXPECT_EQ("ssh-dss", TakeText(ssh_pubkeyblob_type(blob.data(), blob.size())));
  PublicKey back(ssh_decode_pubkeyblob(blob.data(), blob.size()));
  PublicKey orig(ssh_private_key_derive_public_key(SharedDsaKey()));
  EXPECT_TRUE(ssh_public_key_equal(orig.key, back.key));
}

TEST(PublicKeyBlobs, BrokenBlobsHaveNoType) {
  std::vector<unsigned char> rsa = BlobOf(SharedRsaKey());
  std::vector<std::vector<unsigned char>> broken;
  // Without its last byte, the final length field promises more than the blob holds.
  broken.emplace_back(rsa.begin(), rsa.end() - 1);  // cut
  broken.push_back(rsa);
  broken.back().push_back(0);                       // trailing byte
  broken.push_back(rsa);
  // Index 4 is the first letter of the name, just after its 4-byte length.
  broken.back()[4] = 'x';                           // "xsh-rsa"
  broken.push_back({});
  broken.push_back(Bytes("\x30\x03\x02\x01\x00"));  // DER, but no certificate
  for (const auto& b : broken) {
    // Both calls must refuse the same input, so that no blob gets a type without a key or a key
    // without a type.
    EXPECT_EQ(nullptr, ssh_pubkeyblob_type(b.data(), b.size())) << ToHex(b);
    EXPECT_EQ(nullptr, ssh_decode_pubkeyblob(b.data(), b.size()));
  }
}

TEST(Certificates, CertificateBlobsNameTheirKeyType) {
  // Pairs each shared key with the algorithm name its certificate must report.
  struct {
    SshPrivateKey key;
    const char* type;
  } cases[] = {{SharedRsaKey(), "x509v3-sign-rsa"}, {SharedDsaKey(), "x509v3-sign-dss"}};
  for (const auto& c : cases) {
    std::vector<unsigned char> der = CertificateFor(c.key);
    EXPECT_EQ(c.type, TakeText(ssh_pubkeyblob_type(der.data(), der.size())));
    PublicKey from_cert;
    char* type = nullptr;
    // Gives the key and an allocated type text in one call; both must agree with the calls that
    // take the blob alone.
    ASSERT_TRUE(ssh_pki_decode_x509cert(der.data(), der.size(), from_cert.out(), &type));
    EXPECT_EQ(c.type, TakeText(type));
    PublicKey orig(ssh_private_key_derive_public_key(c.key));
    EXPECT_TRUE(ssh_public_key_equal(orig.key, from_cert.key));
    EXPECT_TRUE(ssh_pki_is_x509_algorithm(c.type));
    // One byte after the end of the DER makes the certificate invalid. The outputs are null here
    // because only the answer counts.
    der.push_back(0);
    EXPECT_FALSE(ssh_pki_decode_x509cert(der.data(), der.size(), nullptr, nullptr));
  }
  EXPECT_FALSE(ssh_pki_is_x509_algorithm("ssh-rsa"));
}

// The two flags choose the key and whether its public half travels as a plain blob or inside a
// certificate. The algorithm name must suit both.
struct SigCase {
  bool dsa;
  bool certificate;
  const char* algorithm;
};

// Test names show the case, not its bytes.
void PrintTo(const SigCase& v, std::ostream* os) { *os << v.algorithm; }

class SignatureBlobs : public ::testing::TestWithParam<SigCase> {};

TEST_P(SignatureBlobs, CreateAndVerifyWithTheKeysAlgorithmName) {
  const SigCase& c = GetParam();
  SshPrivateKey key = c.dsa ? SharedDsaKey() : SharedRsaKey();
  // The verifying key is decoded from wire bytes, as the receiving side would get it, while
  // signing uses the private key directly.
  std::vector<unsigned char> keyblob = c.certificate ? CertificateFor(key) : BlobOf(key);
  PublicKey pub(ssh_decode_pubkeyblob(keyblob.data(), keyblob.size()));
  ASSERT_NE(nullptr, pub.key);
  std::vector<unsigned char> data = Bytes("exchange hash");
  unsigned char* sig = nullptr;
  size_t len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_ssh2_signature_create(key, c.algorithm, data.data(), data.size(), &sig, &len));
  std::vector<unsigned char> blob = Take(sig, len);
  // string name, string raw (40 bytes for DSA).
  std::string name = c.algorithm;
  // The name starts after its 4-byte length and must be the algorithm asked for, not a shorter
  // plain name.
  EXPECT_EQ(ToHex(Bytes(name)), ToHex(std::vector<unsigned char>(blob.begin() + 4,
                                                                  blob.begin() + 4 + name.size())));
  if (c.dsa) {
    // For ssh-dss this is 4 + 7 + 4 + 40 = 55 bytes. RSA is left out, since its size follows the
    // modulus.
    EXPECT_EQ(4 + name.size() + 4 + 40, blob.size());
  }
  EXPECT_TRUE(ssh_ssh2_signature_verify(pub.key, c.algorithm, blob.data(), blob.size(),
                                        data.data(), data.size()));
  data[0] ^= 1;
  EXPECT_FALSE(ssh_ssh2_signature_verify(pub.key, c.algorithm, blob.data(), blob.size(),
                                         data.data(), data.size()));
  // Flipping the same bit again restores the data, so the next two refusals come only from the
  // name and from the extra byte.
  data[0] ^= 1;
  const char* other = c.dsa ? "ssh-rsa" : "ssh-dss";
  EXPECT_FALSE(ssh_ssh2_signature_verify(pub.key, other, blob.data(), blob.size(), data.data(),
                                         data.size()));
  blob.push_back(0);
  EXPECT_FALSE(ssh_ssh2_signature_verify(pub.key, c.algorithm, blob.data(), blob.size(),
                                         data.data(), data.size()));
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, SignatureBlobs,
                         ::testing::Values(SigCase{false, false, "ssh-rsa"},
                                           SigCase{false, false, "rsa-sha2-256"},
                                           SigCase{false, false, "rsa-sha2-512"},
                                           SigCase{true, false, "ssh-dss"},
                                           SigCase{false, true, "x509v3-sign-rsa"},
                                           SigCase{true, true, "x509v3-sign-dss"}));

// The SHA-2 forms of an RSA key hash as their names say, whatever scheme
// the key has selected: the raw signatures differ, and each verifies only
// under its own name.
TEST(SignatureBlobs, RsaSha2FormsFixTheirHash) {
  PublicKey pub(ssh_private_key_derive_public_key(SharedRsaKey()));
  std::vector<unsigned char> data = Bytes("exchange hash");
  const char* const names[] = {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"};
  std::vector<std::vector<unsigned char>> blobs;
  for (const char* name : names) {
    unsigned char* sig = nullptr;
    size_t len = 0;
    ASSERT_EQ(SSH_CRYPTO_OK,
              ssh_ssh2_signature_create(SharedRsaKey(), name, data.data(), data.size(), &sig, &len));
    blobs.push_back(Take(sig, len));
  }
  for (size_t i = 0; i < 3; i++) {
    for (size_t j = 0; j < 3; j++) {
      // Runs all nine pairs of signing and checking name; only the three where both are the same
      // may pass.
      EXPECT_EQ(i == j, ssh_ssh2_signature_verify(pub.key, names[j], blobs[i].data(),
                                                  blobs[i].size(), data.data(), data.size()))
          << names[i] << " checked as " << names[j];
      if (i != j) {
        // 40 hex digits are 20 bytes, the 4 + 12 + 4 in front of the raw signature for the two
        // SHA-2 names. For that pair the check therefore compares the signatures and not just the
        // differing names.
        EXPECT_NE(ToHex(blobs[i]).substr(40), ToHex(blobs[j]).substr(40));
      }
    }
  }
  // The raw signature of rsa-sha2-512 is PKCS #1 over SHA-512.
  const unsigned char* raw = blobs[2].data() + 4 + strlen(names[2]) + 4;
  // Removes the same 20 bytes of lengths and name, leaving 128 for the 1024-bit key. The calls
  // below name the scheme themselves, so the one selected in the key plays no part.
  size_t raw_len = blobs[2].size() - (4 + strlen(names[2]) + 4);
  EXPECT_TRUE(ssh_public_key_verify_with_scheme(pub.key, "rsa-pkcs1-sha512", raw, raw_len,
                                                data.data(), data.size()));
  EXPECT_FALSE(ssh_public_key_verify_with_scheme(pub.key, "rsa-pkcs1-sha256", raw, raw_len,
                                                 data.data(), data.size()));
  // A scheme of the other key type gives a plain refusal.
  EXPECT_FALSE(ssh_public_key_verify_with_scheme(pub.key, "dsa-nist-sha1", raw, raw_len,
                                                 data.data(), data.size()));
}

TEST(SignatureBlobs, CertificateKeysAlsoAcceptThePlainSignatureName) {
  std::vector<unsigned char> cert = CertificateFor(SharedRsaKey());
  PublicKey pub(ssh_decode_pubkeyblob(cert.data(), cert.size()));
  std::vector<unsigned char> data = Bytes("x");
  unsigned char* sig = nullptr;
  size_t len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_ssh2_signature_create(SharedRsaKey(), "ssh-rsa", data.data(), 1, &sig, &len));
  std::vector<unsigned char> blob = Take(sig, len);
  // The blob carries the name ssh-rsa although the certificate's algorithm is asked for, and the
  // pair is accepted because both mean the same kind of key. The DSS certificate name stays
  // refused.
  EXPECT_TRUE(ssh_ssh2_signature_verify(pub.key, "x509v3-sign-rsa", blob.data(), blob.size(),
                                        data.data(), 1));
  EXPECT_FALSE(ssh_ssh2_signature_verify(pub.key, "x509v3-sign-dss", blob.data(), blob.size(),
                                         data.data(), 1));
}

TEST(Ssh1Line, RsaBlobBecomesTheOneLineFormAndBack) {
  std::vector<unsigned char> blob = BlobOf(SharedRsaKey());
  std::string line = TakeText(ssh_decode_pubkeyblob_ssh1_style(blob.data(), blob.size(), "me@host"));
  // The line opens with the modulus size in bits and the exponent, both in decimal; position 0
  // means nothing stands before them.
  EXPECT_EQ(0u, line.find("1024 65537 "));
  // " me@host" has 8 characters, so finding it 8 from the end shows that the comment closes the
  // line with no newline after it.
  EXPECT_EQ(line.size() - 8, line.rfind(" me@host"));
  PublicKey key;
  char* comment = nullptr;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_decode_pubkeyblob(reinterpret_cast<const unsigned char*>(line.data()),
                                                  line.size(), &comment, key.out()));
  EXPECT_EQ("me@host", TakeText(comment));
  PublicKey orig(ssh_private_key_derive_public_key(SharedRsaKey()));
  EXPECT_TRUE(ssh_public_key_equal(orig.key, key.key));
  std::vector<unsigned char> dss = BlobOf(SharedDsaKey());
  // The SSH-1 line has room for RSA numbers only, so a DSA blob gives null.
  EXPECT_EQ(nullptr, ssh_decode_pubkeyblob_ssh1_style(dss.data(), dss.size(), "x"));
}

TEST(Fingerprints, BubbleBabbleAndHexForms) {
  // Lengths 0, 10 and 9 cover empty, even and odd input, which end differently in this encoding.
  // Two bytes make one group and a last group closes the text: 10 / 2 + 1 = 6 groups for the
  // digits.
  struct {
    std::string input;
    const char* babble;
  } cases[] = {{"", "xexax"},
               {"1234567890", "xesef-disof-gytuf-katof-movif-baxux"},
               {"Pineapple", "xigak-nyryk-humil-bosek-sonax"}};
  for (const auto& c : cases) {
    std::vector<unsigned char> d = Bytes(c.input);
    EXPECT_EQ(c.babble, TakeText(ssh_fingerprint(d.data(), d.size(), SSH_FINGERPRINT_BABBLE)));
  }
  std::vector<unsigned char> d = Hex("00ff10ab");
  EXPECT_EQ("00:ff:10:ab", TakeText(ssh_fingerprint(d.data(), d.size(), SSH_FINGERPRINT_HEX)));
  EXPECT_EQ("00:FF:10:AB", TakeText(ssh_fingerprint(d.data(), d.size(), SSH_FINGERPRINT_HEX_UPPER)));
  // A SHA-1 digest always gives eleven groups of five letters.
  std::vector<unsigned char> sha1(20, 0x5c);
  std::string f = TakeText(ssh_fingerprint(sha1.data(), 20, SSH_FINGERPRINT_BABBLE));
  // Eleven groups of five letters and ten dashes: 55 + 10 = 65.
  EXPECT_EQ(65u, f.size());
  EXPECT_EQ('x', f.front());
  EXPECT_EQ('x', f.back());
}

}  // namespace

// Signatures against the openssl command line: our ssh-rsa and ssh-dss
// signatures verify with `openssl dgst -verify`, and we verify signatures
// that `openssl dgst -sign` made with keys of its own.
#include <gtest/gtest.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <vector>

#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/util/sshencode.h"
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

// Passes signatures between our code and the openssl program through files in a temporary
// directory, once in each direction. Ours are taken out of the SSH blob by RawOf, and DSA ones
// rewritten as DER by DssRawToDer, before openssl checks them. Signatures from openssl go the
// other way, through DssDerToRaw for DSA and then into an SSH blob. In both directions the same
// signature is also tried on changed data and must fail.
std::string Str(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }
std::vector<unsigned char> Vec(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The raw signature inside an SSH signature blob.
std::vector<unsigned char> RawOf(const std::vector<unsigned char>& blob) {
  // With the NOCOPY formats these point into blob itself, so the raw part is copied into a new
  // vector on return.
  const unsigned char *name = nullptr, *raw = nullptr;
  size_t name_len = 0, raw_len = 0;
  EXPECT_TRUE(ssh_decode_array_exact(blob.data(), blob.size(), SSH_FORMAT_UINT32_STR_NOCOPY, &name,
                                     &name_len, SSH_FORMAT_UINT32_STR_NOCOPY, &raw, &raw_len,
                                     SSH_FORMAT_END));
  return std::vector<unsigned char>(raw, raw + raw_len);
}

// r || s (20 bytes each) as the DER that OpenSSL verifies, and back.
std::vector<unsigned char> DssRawToDer(const std::vector<unsigned char>& raw) {
  DSA_SIG* sig = DSA_SIG_new();
  // DSA_SIG_set0 takes over both numbers, so freeing sig frees them too.
  DSA_SIG_set0(sig, BN_bin2bn(raw.data(), 20, nullptr), BN_bin2bn(raw.data() + 20, 20, nullptr));
  std::vector<unsigned char> out = DerOf(sig, i2d_DSA_SIG);
  DSA_SIG_free(sig);
  return out;
}

std::vector<unsigned char> DssDerToRaw(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  DSA_SIG* sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  // Two halves of 20 bytes, the size of a 160-bit q.
  std::vector<unsigned char> raw(40, 0);
  const BIGNUM *r = nullptr, *s = nullptr;
  // r and s still belong to sig, so they are written out before it is freed.
  DSA_SIG_get0(sig, &r, &s);
  // Padding on the left keeps the halves in place: an r of 19 bytes gets one zero byte in front,
  // and s still starts at offset 20.
  BN_bn2binpad(r, raw.data(), 20);
  BN_bn2binpad(s, raw.data() + 20, 20);
  DSA_SIG_free(sig);
  return raw;
}

// Our key's public half as a PEM file for openssl.
void WritePublicPem(SshPrivateKey key, const std::string& path) {
  EVP_PKEY* pkey = PkeyOf(key);
  // A fatal assertion leaves only this function, not the test that called it.
  ASSERT_NE(nullptr, pkey);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, pkey);
  char* text = nullptr;
  // The text lies inside the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  long n = BIO_get_mem_data(bio, &text);
  WriteTextFile(path, std::string(text, static_cast<size_t>(n)));
  BIO_free(bio);
  EVP_PKEY_free(pkey);
}

TEST(SignaturePeer, OpensslVerifiesOurSshRsaAndSshDssSignatures) {
  TempDir dir;
  std::string data = "exchange hash H of this connection";
  WriteTextFile(dir.file("data"), data);
  struct {
    SshPrivateKey key;
    const char* algorithm;
  } cases[] = {{SharedRsaKey(), "ssh-rsa"}, {SharedDsaKey(), "ssh-dss"}};
  for (const auto& c : cases) {
    // The same file names serve both algorithms; each round overwrites the key and signature of
    // the one before.
    WritePublicPem(c.key, dir.file("pub.pem"));
    unsigned char* sig = nullptr;
    size_t len = 0;
    std::vector<unsigned char> d = Vec(data);
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_ssh2_signature_create(c.key, c.algorithm, d.data(), d.size(), &sig, &len));
    std::vector<unsigned char> raw = RawOf(Take(sig, len));
    // The raw RSA signature is already in the form openssl reads; only r and s need the DER
    // wrapping.
    std::vector<unsigned char> for_openssl =
        std::string(c.algorithm) == "ssh-dss" ? DssRawToDer(raw) : raw;
    WriteTextFile(dir.file("sig"), Str(for_openssl));
    // Both ssh-rsa and ssh-dss sign a SHA-1 digest, so openssl has to be told to use it.
    CommandResult ok = RunCommand({"openssl", "dgst", "-sha1", "-verify", dir.file("pub.pem"),
                                   "-signature", dir.file("sig"), dir.file("data")});
    EXPECT_EQ(0, ok.status) << c.algorithm << ": " << ok.output;
    EXPECT_NE(std::string::npos, ok.output.find("Verified OK"));
    // One extra character must turn success into failure, which shows that the first result
    // depended on the data.
    WriteTextFile(dir.file("data2"), data + ".");
    CommandResult bad = RunCommand({"openssl", "dgst", "-sha1", "-verify", dir.file("pub.pem"),
                                    "-signature", dir.file("sig"), dir.file("data2")});
    EXPECT_NE(0, bad.status) << c.algorithm;
  }
}

TEST(SignaturePeer, WeVerifySignaturesMadeByOpenssl) {
  TempDir dir;
  std::string data = "signed by openssl";
  WriteTextFile(dir.file("data"), data);
  ASSERT_EQ(0, RunCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                           "rsa_keygen_bits:1024", "-out", dir.file("rsa.pem")})
                   .status);
  // DSA takes two steps: the parameters first, then a key made from them. The 160-bit q is what
  // makes r and s fit the 20 bytes each that DssDerToRaw writes.
  ASSERT_EQ(0, RunCommand({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                           "dsa_paramgen_bits:1024", "-pkeyopt", "dsa_paramgen_q_bits:160",
                           "-out", dir.file("dsaparam.pem")})
                   .status);
  ASSERT_EQ(0, RunCommand({"openssl", "genpkey", "-paramfile", dir.file("dsaparam.pem"), "-out",
                           dir.file("dsa.pem")})
                   .status);
  struct {
    const char* file;
    const char* algorithm;
  } cases[] = {{"rsa.pem", "ssh-rsa"}, {"dsa.pem", "ssh-dss"}};
  for (const auto& c : cases) {
    // Their key reaches us as PKCS #8 DER, their signature from the command line.
    ASSERT_EQ(0, RunCommand({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", dir.file(c.file),
                             "-outform", "DER", "-out", dir.file("key.der")})
                     .status);
    // Signs with the original PEM file, not the converted one, so openssl's signature does not
    // depend on our import.
    ASSERT_EQ(0, RunCommand({"openssl", "dgst", "-sha1", "-sign", dir.file(c.file), "-out",
                             dir.file("sig"), dir.file("data")})
                     .status);
    std::vector<unsigned char> der = Vec(ReadTextFile(dir.file("key.der")));
    PrivateKey key;
    ASSERT_EQ(SSH_CRYPTO_OK,
              ssh_private_key_import_with_passphrase(der.data(), der.size(), "", key.out()));
    PublicKey pub(ssh_private_key_derive_public_key(key.key));
    std::vector<unsigned char> sig = Vec(ReadTextFile(dir.file("sig")));
    // From here on both algorithms have the bare bytes that go into an SSH blob.
    std::vector<unsigned char> raw = std::string(c.algorithm) == "ssh-dss" ? DssDerToRaw(sig) : sig;
    unsigned char* blob = nullptr;
    // Algorithm name and signature, each behind a four-byte length: "ssh-rsa" starts with 00 00 00
    // 07. This is the layout RawOf takes apart.
    size_t blob_len = ssh_encode_array_alloc(
        &blob, SSH_FORMAT_UINT32_STR, reinterpret_cast<const unsigned char*>(c.algorithm),
        strlen(c.algorithm), SSH_FORMAT_UINT32_STR, raw.data(), raw.size(), SSH_FORMAT_END);
    std::vector<unsigned char> sig_blob = Take(blob, blob_len);
    std::vector<unsigned char> d = Vec(data);
    EXPECT_TRUE(ssh_ssh2_signature_verify(pub.key, c.algorithm, sig_blob.data(), sig_blob.size(),
                                          d.data(), d.size()))
        << c.algorithm;
    // Changed only after the good check; the signature blob stays the same, so the data alone
    // causes the refusal.
    d.push_back('!');
    EXPECT_FALSE(ssh_ssh2_signature_verify(pub.key, c.algorithm, sig_blob.data(), sig_blob.size(),
                                           d.data(), d.size()));
  }
}

}  // namespace

// Fuzz target for the agent's key-file reader: the bytes are read as a
// public and as a private key file.  A public key that reads is described
// and fingerprinted in the fixed forms, and written and read back to the
// same blob and comment; a private body that reads is tried under a
// passphrase.  The Base64 decoder's output encodes and decodes again to
// the same bytes.
//
// The bytes are also the plaintext of an encrypted private key: encrypted
// under the target's passphrase in both encrypted forms (PKCS #8 PBES2 and
// the old DES-EDE3 one), the decryption under the passphrase hands the
// mutated plaintext to the key parsers.  A key that opens re-encrypts
// without a passphrase and opens again.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/core/agentkey.h"
#include "qsh32/util/sshfileio.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

const char kPassphrase[] = "fuzz";

// Fetched once for the whole run.
EVP_CIPHER* Des3() {
  static EVP_CIPHER* des3 = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  if (!des3) abort();
  return des3;
}

void CheckBase64(const uint8_t* data, size_t size) {
  unsigned int len = 0;
  const char* text = reinterpret_cast<const char*>(data);
  int rc = pytra_DecodeBase64(text, size, nullptr, &len);
  if (rc != PYTRA_ERROR_BUFFER_TOO_SMALL) return;
  std::vector<unsigned char> bytes(len);
  if (pytra_DecodeBase64(text, size, bytes.data(), &len) != PYTRA_OK) abort();
  bytes.resize(len);
  unsigned int text_len = 0;
  if (pytra_EncodeBase64(bytes.data(), len, 60, nullptr, &text_len, 0) !=
      PYTRA_ERROR_BUFFER_TOO_SMALL)
    abort();
  std::string again(text_len, '\0');
  if (pytra_EncodeBase64(bytes.data(), len, 60, &again[0], &text_len, 0) != PYTRA_OK) abort();
  unsigned int back_len = 0;
  if (pytra_DecodeBase64(again.data(), text_len - 1, nullptr, &back_len) !=
          PYTRA_ERROR_BUFFER_TOO_SMALL ||
      back_len != len)
    abort();
  std::vector<unsigned char> back(back_len);
  if (pytra_DecodeBase64(again.data(), text_len - 1, back.data(), &back_len) != PYTRA_OK ||
      back != bytes)
    abort();
}

void CheckPublic(const std::string& path) {
  CAgentKey key;
  key.SetFromFileName(path);
  if (!key.ReadPublicKeyFile()) return;
  std::string describe = key.Describe();
  std::string md5 = KeyFingerprint(key, kKeyFingerprintMd5);
  std::string sha1 = KeyFingerprint(key, kKeyFingerprintSha1);
  if (md5.size() != 48 || md5.back() != ':') abort();
  if (sha1.size() != 65 || sha1.front() != 'x' || sha1.back() != 'x') abort();
  if (key.GetComment() != CleanComment(key.GetComment())) abort();
  // Written without a header, or with the end line's text inside the
  // header, a file does not read back (the reader takes the first end line).
  if (key.GetComment().empty() ||
      key.GetComment().find("---- END SSH2 PUBLIC KEY ----") != std::string::npos)
    return;
  std::string again = path + ".again";
  if (!WritePublicKeyFile(key, again)) abort();
  CAgentKey back;
  back.SetFromFileName(again);
  if (!back.ReadPublicKeyFile() || back.GetBlob() != key.GetBlob() ||
      back.GetComment() != key.GetComment() || back.Describe() != describe)
    abort();
  unlink(again.c_str());
}

void CheckPrivate(const std::string& path, CAgentKey* owner) {
  CAgentPrivateKey priv(path, owner);
  if (!priv.ReadPrivateKeyFile()) return;
  priv.TestPassphrase(kPassphrase);
}

// The plaintext as a PKCS #8 EncryptedPrivateKeyInfo: PBES2 with
// PBKDF2-HMAC-SHA1 (one round, for speed) and DES-EDE3-CBC, as the
// library writes it.
std::vector<unsigned char> EncryptPbes2(const uint8_t* data, size_t size) {
  std::vector<unsigned char> der;
  X509_ALGOR* pbe = PKCS5_pbe2_set_iv_ex(Des3(), 1, nullptr, 0, nullptr, NID_hmacWithSHA1, nullptr);
  unsigned char* cipher = nullptr;
  int cipher_len = 0;
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* sig_alg = nullptr;
  ASN1_OCTET_STRING* sig_data = nullptr;
  if (sig) X509_SIG_getm(sig, &sig_alg, &sig_data);
  if (pbe && sig_alg && sig_data &&
      PKCS12_pbe_crypt_ex(pbe, kPassphrase, static_cast<int>(strlen(kPassphrase)), data,
                          static_cast<int>(size), &cipher, &cipher_len, 1, nullptr, nullptr) &&
      X509_ALGOR_copy(sig_alg, pbe) == 1 && ASN1_OCTET_STRING_set(sig_data, cipher, cipher_len)) {
    unsigned char* out = nullptr;
    int n = i2d_X509_SIG(sig, &out);
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
  }
  OPENSSL_free(cipher);
  X509_SIG_free(sig);
  X509_ALGOR_free(pbe);
  if (der.empty()) abort();
  return der;
}

// A DER element with its tag and length.
std::vector<unsigned char> Der(unsigned char tag, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> out = {tag};
  size_t n = body.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    std::vector<unsigned char> len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<unsigned char>(n & 0xff));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The plaintext in the old encrypted form: SEQUENCE { des-ede3-cbc, salt,
// ciphertext } under the key MD5-derived from the passphrase and the salt,
// the salt being the IV.
std::vector<unsigned char> EncryptOld(const uint8_t* data, size_t size) {
  unsigned char salt[8];
  unsigned char key[24];
  std::vector<unsigned char> cipher(size + 8);
  int n1 = 0, n2 = 0;
  static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = md5 && ctx && RAND_bytes(salt, sizeof salt) == 1 &&
            EVP_BytesToKey(Des3(), md5, salt, reinterpret_cast<const unsigned char*>(kPassphrase),
                           static_cast<int>(strlen(kPassphrase)), 1, key, nullptr) > 0 &&
            EVP_EncryptInit_ex2(ctx, Des3(), key, salt, nullptr) == 1 &&
            EVP_EncryptUpdate(ctx, cipher.data(), &n1, data, static_cast<int>(size)) == 1 &&
            EVP_EncryptFinal_ex(ctx, cipher.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) abort();
  cipher.resize(static_cast<size_t>(n1 + n2));
  // OID 1.2.840.113549.3.7 (des-ede3-cbc).
  std::vector<unsigned char> body = Der(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x03, 0x07});
  std::vector<unsigned char> s = Der(0x04, std::vector<unsigned char>(salt, salt + sizeof salt));
  std::vector<unsigned char> c = Der(0x04, cipher);
  body.insert(body.end(), s.begin(), s.end());
  body.insert(body.end(), c.begin(), c.end());
  return Der(0x30, body);
}

void CheckEncrypted(const std::vector<unsigned char>& blob, CAgentKey* owner) {
  CAgentPrivateKey priv(owner);
  priv.SetBlob(blob.data(), blob.size());
  if (!priv.TestPassphrase(kPassphrase)) return;
  if (!priv.Reencrypt(kPassphrase, "") || !priv.TestPassphrase("")) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckBase64(data, size);
  std::string path = fuzzscratch::Dir("agentkey") + "/key";
  if (!ssh_write_file(path.c_str(), data, size)) abort();
  CheckPublic(path);
  CAgentKey owner;
  CheckPrivate(path, &owner);
  unlink(path.c_str());
  CheckEncrypted(EncryptPbes2(data, size), &owner);
  CheckEncrypted(EncryptOld(data, size), &owner);
  return 0;
}

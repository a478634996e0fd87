// The OpenSSL side of the crypto tests: our keys as OpenSSL keys, DER of
// OpenSSL objects, and private key bodies in the old format built with
// OpenSSL's own code, so that the library's reader is checked against an
// independent writer: plain bodies are OpenSSL's traditional DER,
// encrypted bodies carry the IV (salt) and ciphertext of OpenSSL's
// traditional PEM encryption (DES-EDE3-CBC under EVP_BytesToKey with MD5).
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkexport.h"

namespace cryptotest {

inline EVP_PKEY* PkeyFromPkcs8(const std::vector<unsigned char>& p8) {
  const unsigned char* p = p8.data();
  return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(p8.size()));
}

// Our key as an OpenSSL key (freed by the caller with EVP_PKEY_free).
inline EVP_PKEY* PkeyOf(SshPrivateKey key) {
  unsigned char* p8 = nullptr;
  size_t len = 0;
  if (ssh_private_key_export(key, "none", nullptr, 0, &p8, &len) != SSH_CRYPTO_OK) return nullptr;
  std::vector<unsigned char> der(p8, p8 + len);
  ssh_xfree(p8);
  return PkeyFromPkcs8(der);
}

// The DER of an OpenSSL object through its i2d function.
template <typename T, typename Encode>
std::vector<unsigned char> DerOf(T* value, Encode encode) {
  unsigned char* der = nullptr;
  int n = encode(value, &der);
  std::vector<unsigned char> out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// PKCS #1 (RSA) or the traditional DSA DER of a plain PKCS #8 body.
inline std::vector<unsigned char> OldPlainFromPkcs8(const std::vector<unsigned char>& p8) {
  EVP_PKEY* key = PkeyFromPkcs8(p8);
  std::vector<unsigned char> out;
  if (key) out = DerOf(key, i2d_PrivateKey);
  EVP_PKEY_free(key);
  return out;
}

// SEQUENCE { OID des-ede3-cbc, OCTET STRING salt, OCTET STRING ciphertext }
// from OpenSSL's encrypted traditional PEM of the key.
inline std::vector<unsigned char> OldEncryptedFromPkcs8(const std::vector<unsigned char>& p8,
                                                        const std::string& passphrase) {
  std::vector<unsigned char> out;
  EVP_PKEY* key = PkeyFromPkcs8(p8);
  BIO* bio = BIO_new(BIO_s_mem());
  if (!key || !bio ||
      !PEM_write_bio_PrivateKey_traditional(
          bio, key, EVP_des_ede3_cbc(),
          reinterpret_cast<const unsigned char*>(passphrase.data()),
          static_cast<int>(passphrase.size()), nullptr, nullptr)) {
    BIO_free(bio);
    EVP_PKEY_free(key);
    return out;
  }
  char* text = nullptr;
  long text_len = BIO_get_mem_data(bio, &text);
  std::string pem(text, static_cast<size_t>(text_len));
  BIO_free(bio);
  EVP_PKEY_free(key);
  // "DEK-Info: DES-EDE3-CBC,<16 hex digits>", a blank line, Base64, END.
  size_t dek = pem.find("DES-EDE3-CBC,");
  size_t body = pem.find("\n\n");
  size_t end = pem.find("-----END");
  if (dek == std::string::npos || body == std::string::npos || end == std::string::npos)
    return out;
  std::string iv_hex = pem.substr(dek + 13, 16);
  std::vector<unsigned char> iv;
  for (size_t i = 0; i < 16; i += 2)
    iv.push_back(static_cast<unsigned char>(std::stoi(iv_hex.substr(i, 2), nullptr, 16)));
  std::string b64;
  for (char c : pem.substr(body + 2, end - body - 2))
    if (c != '\n') b64 += c;
  std::vector<unsigned char> cipher(b64.size());
  int n = EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return out;
  size_t pad = b64.size() >= 2 && b64[b64.size() - 2] == '=' ? 2 : (b64.back() == '=' ? 1 : 0);
  cipher.resize(static_cast<size_t>(n) - pad);

  STACK_OF(ASN1_TYPE)* seq = sk_ASN1_TYPE_new_null();
  ASN1_TYPE* oid = ASN1_TYPE_new();
  ASN1_TYPE_set(oid, V_ASN1_OBJECT, OBJ_nid2obj(NID_des_ede3_cbc));
  sk_ASN1_TYPE_push(seq, oid);
  for (const std::vector<unsigned char>* bytes : {&iv, &cipher}) {
    ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(s, bytes->data(), static_cast<int>(bytes->size()));
    ASN1_TYPE* t = ASN1_TYPE_new();
    ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, s);
    sk_ASN1_TYPE_push(seq, t);
  }
  out = DerOf(seq, i2d_ASN1_SEQUENCE_ANY);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return out;
}

}  // namespace cryptotest

// Helpers shared by the crypto sources only: owners for OpenSSL objects,
// provider start-up and the policy test.  Not for use outside qsh32/crypto.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/crypto/sshcrypto.h"
#include "qsh32/crypto/sshx509.h"

namespace sshcrypto {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct EvpCipherFree {
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct EvpMdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct EvpMacFree {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct EvpMacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

using UniquePkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using UniquePkeyCtx = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using UniqueCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree>;
using UniqueCipher = std::unique_ptr<EVP_CIPHER, EvpCipherFree>;
using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using UniqueMd = std::unique_ptr<EVP_MD, EvpMdFree>;
using UniqueMac = std::unique_ptr<EVP_MAC, EvpMacFree>;
using UniqueMacCtx = std::unique_ptr<EVP_MAC_CTX, EvpMacCtxFree>;
using UniqueBn = std::unique_ptr<BIGNUM, BnFree>;
using UniqueBnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using UniqueX509 = std::unique_ptr<X509, X509Free>;

// A byte vector that wipes itself when it goes (key material).
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t n) : bytes_(n) {}
  SecureBytes(const unsigned char* p, size_t n) : bytes_(p, p + n) {}
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  ~SecureBytes() { wipe(); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void resize(size_t n);  // shrinking wipes the bytes cut off
  void append(const unsigned char* p, size_t n);
  void wipe();
  // A heap copy (ssh_xmalloc) for handing out through the C interface.
  unsigned char* release_copy() const;

 private:
  std::vector<unsigned char> bytes_;
};

// Loads the default and legacy providers once; later calls do nothing.
void ensure_providers();

// Fetches an algorithm after ensure_providers; NULL when unavailable.
UniqueCipher fetch_cipher(const char* openssl_name);
UniqueMd fetch_md(const char* openssl_name);

// True while the policy switch is on.
bool fips_mode();

// The names of a comma-separated list, empty items dropped (NULL: none).
std::vector<std::string> split_list(const char* list);
// Joins names with commas into a heap text (ssh_xstrdup).
char* join_list(const std::vector<std::string>& names);

// The names of an algorithm table that are usable now, in table order.
template <typename Def, size_t N, typename Usable>
char* usable_names(const Def (&table)[N], Usable usable) {
  std::vector<std::string> names;
  for (const Def& d : table)
    if (usable(&d)) names.push_back(d.ssh_name);
  return join_list(names);
}

// A list in canonical names: canonical(name) gives the library's name of
// a usable algorithm or NULL; each name once, order kept; NULL when
// nothing is left.
char* canonical_list(const char* list, const char* (*canonical)(const char* name));

// A new certificate object (type 0) sharing a decoded certificate: it takes
// its own reference.  NULL when x509 is NULL.
SshX509Certificate share_x509(X509* x509);

// Big-endian unsigned bytes of a number (no leading zeros; empty for 0).
std::vector<unsigned char> bn_bytes(const BIGNUM* bn);
// The same for a secret number, in wiped storage.
SecureBytes bn_secret_bytes(const BIGNUM* bn);

}  // namespace sshcrypto

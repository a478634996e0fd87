// Crypto module start-up (providers), the FIPS policy switch, status texts
// and the small helpers the crypto sources share.
#include "qsh32/crypto/sshcrypto.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/core/sshsnprintf.h"
#include "qsh32/crypto/sshcrypto_internal.h"
#include "qsh32/crypto/sshnamelist.h"

namespace sshcrypto {

namespace {

// Holds the process-wide crypto state: the OpenSSL providers, loaded once on first need, and an
// atomic policy flag that takes effect only where code asks for it. Algorithm fetches load the
// providers first. The byte container wipes its block before shrinking, growing, being overwritten
// or dying, so key material does not linger in freed heap memory. The other functions turn name
// lists and big numbers into owned values and statuses into fixed texts.
std::atomic<int> g_fips_mode{0};
std::once_flag g_providers_once;
// Kept for the whole run.
OSSL_PROVIDER* g_default_provider = nullptr;
OSSL_PROVIDER* g_legacy_provider = nullptr;

}  // namespace

// The old contents are wiped first because the vector's move assignment would free that block with
// key bytes still in it. Without the self check, a move onto itself would wipe its own data.
SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecureBytes::resize(size_t n) {
  if (n < bytes_.size()) {
    // A vector keeps its capacity when it shrinks, so the cut bytes would stay in the block; going
    // from 48 to 32 clears bytes 32 to 47.
    ssh_memzero(bytes_.data() + n, bytes_.size() - n);
    bytes_.resize(n);
    return;
  }
  // Growing may move the bytes: copy through a fresh block so that the old
  // one is wiped.
  std::vector<unsigned char> fresh(n);
  if (!bytes_.empty()) memcpy(fresh.data(), bytes_.data(), bytes_.size());
  wipe();
  bytes_.swap(fresh);
}

// p must not point into this object, since resize wipes the old block before p is read. With n of
// 0, p may be null.
void SecureBytes::append(const unsigned char* p, size_t n) {
  size_t old = bytes_.size();
  resize(old + n);
  if (n) memcpy(bytes_.data() + old, p, n);
}

void SecureBytes::wipe() {
  ssh_wipe_vector(&bytes_);
}

// The copy is outside this class's wiping, so its receiver has to wipe and free it.
unsigned char* SecureBytes::release_copy() const {
  return static_cast<unsigned char*>(ssh_xmemdup(bytes_.data(), bytes_.size()));
}

void ensure_providers() {
  std::call_once(g_providers_once, [] {
    // Loading any provider by hand stops the automatic default one, so
    // both are named.  The legacy one may be missing; its ciphers then
    // drop out of the supported lists.
    g_default_provider = OSSL_PROVIDER_load(nullptr, "default");
    g_legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
  });
}

UniqueCipher fetch_cipher(const char* openssl_name) {
  ensure_providers();
  return UniqueCipher(EVP_CIPHER_fetch(nullptr, openssl_name, nullptr));
}

UniqueMd fetch_md(const char* openssl_name) {
  ensure_providers();
  return UniqueMd(EVP_MD_fetch(nullptr, openssl_name, nullptr));
}

bool fips_mode() { return g_fips_mode.load() != 0; }

std::vector<std::string> split_list(const char* list) {
  return list ? ssh_name_list_split(list) : std::vector<std::string>();
}

char* join_list(const std::vector<std::string>& names) {
  return ssh_xstrdup(ssh_name_list_join(names).c_str());
}

// Duplicates are compared after mapping, so aliases collapse: if a and b both map to x and c maps
// to NULL, "a,c,b" gives "x".
char* canonical_list(const char* list, const char* (*canonical)(const char* name)) {
  std::vector<std::string> names;
  for (const std::string& n : split_list(list)) {
    const char* c = canonical(n.c_str());
    if (!c) continue;
    bool seen = false;
    for (const std::string& m : names) seen = seen || m == c;
    if (!seen) names.push_back(c);
  }
  return names.empty() ? nullptr : join_list(names);
}

// 256 gives the two bytes 01 00; zero has a byte count of 0 and skips the conversion.
std::vector<unsigned char> bn_bytes(const BIGNUM* bn) {
  std::vector<unsigned char> out(static_cast<size_t>(BN_num_bytes(bn)));
  if (!out.empty()) BN_bn2bin(bn, out.data());
  return out;
}

SecureBytes bn_secret_bytes(const BIGNUM* bn) {
  SecureBytes out(static_cast<size_t>(BN_num_bytes(bn)));
  if (!out.empty()) BN_bn2bin(bn, out.data());
  return out;
}

}  // namespace sshcrypto

const char* ssh_crypto_status_message(SshCryptoStatus status) {
  switch (status) {
    case SSH_CRYPTO_OK:
      return "success";
    case SSH_CRYPTO_UNSUPPORTED:
      return "algorithm or key type not supported";
    case SSH_CRYPTO_CORRUPT_DATA:
      return "data is corrupt or in an unknown format";
    case SSH_CRYPTO_INVALID_PASSPHRASE:
      return "passphrase is not correct";
    case SSH_CRYPTO_KEY_TOO_SHORT:
      return "key is too short";
    case SSH_CRYPTO_OPERATION_FAILED:
      return "cryptographic operation failed";
    case SSH_CRYPTO_REFUSED_BY_POLICY:
      return "algorithm not allowed in FIPS mode";
    case SSH_CRYPTO_DATA_TOO_LONG:
      return "input is too long";
    case SSH_CRYPTO_BLOCK_SIZE_ERROR:
      return "input length is not a multiple of the block size";
    case SSH_CRYPTO_SIGNATURE_CHECK_FAILED:
      return "signature check failed";
    case SSH_CRYPTO_INVALID_ARGUMENT:
      return "invalid argument";
    case SSH_CRYPTO_ABORTED:
      return "operation aborted";
  }
  return "unknown error";
}

// Any nonzero value is stored as 1, so the getter returns only 0 or 1. The loaded OpenSSL
// providers are not changed.
int ssh_pytra_set_fips_mode(int on) {
  sshcrypto::g_fips_mode.store(on ? 1 : 0);
  return 0;
}

int ssh_pytra_get_fips_mode(void) { return sshcrypto::g_fips_mode.load(); }

char* ssh_pytra_get_module_info_string(void) {
  // Must run before the text is built, or a legacy provider not loaded yet would be reported as
  // unavailable.
  sshcrypto::ensure_providers();
  char text[512];
  ssh_snprintf(text, sizeof text,
               "Crypto library: %s\n"
               "Providers: default%s\n"
               "FIPS mode: %s (algorithm policy of this program; not a validated module)",
               OpenSSL_version(OPENSSL_VERSION),
               sshcrypto::g_legacy_provider ? ", legacy" : " (legacy provider not available)",
               sshcrypto::fips_mode() ? "on" : "off");
  return ssh_xstrdup(text);
}

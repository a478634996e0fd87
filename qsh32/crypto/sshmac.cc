// HMACs by SSH name over OpenSSL's EVP_MAC.
#include "qsh32/crypto/sshmac.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "qsh32/crypto/sshcrypto_internal.h"

using namespace sshcrypto;

namespace {

// Computes and checks HMACs by SSH name, using a table that gives the underlying digest, its full
// length and the length sent. Allocation keys an EVP_MAC context; start, update and final then
// process one message, and verify finishes through final before comparing. The "none" entry has no
// context, and the other methods take a null ctx as the sign to do nothing.
struct MacDef {
  const char* ssh_name;
  const char* digest;  // NULL for "none"
  size_t digest_len;
  size_t mac_len;      // truncated length sent on the wire
  bool fips_allowed;
};

const MacDef kMacs[] = {
    {"hmac-sha1", "SHA1", 20, 20, true},
    {"hmac-sha1-96", "SHA1", 20, 12, true},
    {"hmac-md5", "MD5", 16, 16, false},
    {"hmac-md5-96", "MD5", 16, 12, false},
    {"none", nullptr, 0, 0, true},
};

const MacDef* find_mac(const char* name) {
  if (!name) return nullptr;
  for (const MacDef& m : kMacs)
    if (strcasecmp(name, m.ssh_name) == 0) return &m;
  return nullptr;
}

bool usable(const MacDef* def) { return def && (def->fips_allowed || !fips_mode()); }

}  // namespace

struct SshMacRec {
  const MacDef* def = nullptr;
  UniqueMacCtx ctx;
};

SshCryptoStatus ssh_mac_allocate(const char* name, const unsigned char* key, size_t keylen,
                                 SshMac* mac) {
  *mac = nullptr;
  const MacDef* def = find_mac(name);
  if (!def) return SSH_CRYPTO_UNSUPPORTED;
  if (!usable(def)) return SSH_CRYPTO_REFUSED_BY_POLICY;
  // The key must be at least as long as the full digest, also for truncated MACs: hmac-sha1-96
  // needs 20 bytes although it sends 12. A longer key is passed on whole, and "none" ignores the
  // key.
  if (def->digest && (keylen < def->digest_len || !key)) return SSH_CRYPTO_KEY_TOO_SHORT;
  auto rec = std::make_unique<SshMacRec>();
  rec->def = def;
  if (def->digest) {
    ensure_providers();
    UniqueMac hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!hmac) return SSH_CRYPTO_UNSUPPORTED;
    // The context holds its own reference to the algorithm, so hmac may be released at the end of
    // this block.
    rec->ctx.reset(EVP_MAC_CTX_new(hmac.get()));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(def->digest),
                                         0),
        OSSL_PARAM_construct_end()};
    if (!rec->ctx || EVP_MAC_init(rec->ctx.get(), key, keylen, params) != 1)
      return SSH_CRYPTO_OPERATION_FAILED;
  }
  *mac = rec.release();
  return SSH_CRYPTO_OK;
}

void ssh_mac_free(SshMac mac) { delete mac; }

// Needed before each further message, since ssh_mac_final does not restart the context as
// ssh_hash_final does.
void ssh_mac_start(SshMac mac) {
  // Keeps the key given at allocation.
  if (mac && mac->ctx) EVP_MAC_init(mac->ctx.get(), nullptr, 0, nullptr);
}

void ssh_mac_update(SshMac mac, const unsigned char* data, size_t len) {
  if (mac && mac->ctx && len) EVP_MAC_update(mac->ctx.get(), data, len);
}

SshCryptoStatus ssh_mac_final(SshMac mac, unsigned char* out) {
  if (!mac) return SSH_CRYPTO_INVALID_ARGUMENT;
  // For "none" this succeeds without touching out, matching its length of 0.
  if (!mac->ctx) return SSH_CRYPTO_OK;
  unsigned char full[EVP_MAX_MD_SIZE];
  size_t n = 0;
  // OpenSSL produces the untruncated HMAC, so it goes to a local buffer large enough for any
  // digest; writing straight to out would overrun a caller that reserved only ssh_mac_length
  // bytes.
  if (EVP_MAC_final(mac->ctx.get(), full, &n, sizeof full) != 1 || n != mac->def->digest_len)
    return SSH_CRYPTO_OPERATION_FAILED;
  // Truncation keeps the leading bytes: hmac-md5-96 copies the first 12 of 16.
  memcpy(out, full, mac->def->mac_len);
  OPENSSL_cleanse(full, sizeof full);
  return SSH_CRYPTO_OK;
}

bool ssh_mac_verify(SshMac mac, const unsigned char* expected, size_t len) {
  // The length is settled before anything is computed, so the comparison below covers exactly the
  // bytes that final wrote. It also means "none" verifies only with len 0.
  if (!mac || len != mac->def->mac_len) return false;
  if (!mac->ctx) return true;
  unsigned char computed[EVP_MAX_MD_SIZE];
  if (ssh_mac_final(mac, computed) != SSH_CRYPTO_OK) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, unlike memcmp, whose timing could
  // reveal how much of a guess was right.
  bool equal = CRYPTO_memcmp(computed, expected, len) == 0;
  OPENSSL_cleanse(computed, sizeof computed);
  return equal;
}

size_t ssh_mac_length(SshMac mac) { return mac ? mac->def->mac_len : 0; }

size_t ssh_mac_get_length(const char* name) {
  const MacDef* def = find_mac(name);
  return def ? def->mac_len : 0;
}

size_t ssh_mac_get_key_length(const char* name) {
  const MacDef* def = find_mac(name);
  return def ? def->digest_len : 0;
}

const char* ssh_mac_get_native_name(const char* name) {
  const MacDef* def = find_mac(name);
  return def ? def->ssh_name : nullptr;
}

int ssh_mac_supported(const char* name) { return usable(find_mac(name)) ? 1 : 0; }

char* ssh_mac_get_supported(void) { return usable_names(kMacs, usable); }

char* ssh_hash_list_canonicalize(const char* list) {
  // The callback gives the table's spelling for a usable name, so "HMAC-SHA1" becomes "hmac-sha1",
  // and null for one that is unknown or refused by the policy.
  return canonical_list(list, [](const char* name) -> const char* {
    const MacDef* def = find_mac(name);
    return usable(def) ? def->ssh_name : nullptr;
  });
}

// Hash functions by name over OpenSSL's EVP digests.
#include "qsh32/crypto/sshhash.h"

#include <strings.h>

#include <string>
#include <vector>

#include "qsh32/crypto/sshcrypto_internal.h"

using namespace sshcrypto;

namespace {

// Computes digests by SSH name, with a small table that maps each name to its OpenSSL name, length
// and FIPS permission. Allocation looks the name up, applies the policy and starts a context;
// update feeds it and final writes the digest and restarts it. The policy is checked at
// allocation, not again on update or final. ssh_hash_of_buffer runs the whole sequence for one
// buffer.
struct HashDef {
  const char* ssh_name;
  const char* openssl_name;
  size_t digest_len;
  bool fips_allowed;
};

const HashDef kHashes[] = {
    {"sha1", "SHA1", 20, true},
    {"md5", "MD5", 16, false},
    {"sha256", "SHA256", 32, true},
    {"sha512", "SHA512", 64, true},
};

const HashDef* find_hash(const char* name) {
  if (!name) return nullptr;
  for (const HashDef& h : kHashes)
    if (strcasecmp(name, h.ssh_name) == 0) return &h;
  return nullptr;
}

// Accepts the null that find_hash returns for an unknown name, so callers can chain the two
// without a check between them.
bool usable(const HashDef* def) { return def && (def->fips_allowed || !fips_mode()); }

}  // namespace

struct SshHashRec {
  const HashDef* def = nullptr;
  UniqueMd md;
  UniqueMdCtx ctx;
};

SshCryptoStatus ssh_hash_allocate(const char* name, SshHash* hash) {
  *hash = nullptr;
  const HashDef* def = find_hash(name);
  if (!def) return SSH_CRYPTO_UNSUPPORTED;
  // Tested after the lookup so that callers can tell a known but refused hash from an unknown one.
  if (!usable(def)) return SSH_CRYPTO_REFUSED_BY_POLICY;
  auto rec = std::make_unique<SshHashRec>();
  rec->def = def;
  rec->md = fetch_md(def->openssl_name);
  rec->ctx.reset(EVP_MD_CTX_new());
  // An early return here destroys rec, which frees whatever was obtained, and *hash stays null.
  if (!rec->md || !rec->ctx || EVP_DigestInit_ex2(rec->ctx.get(), rec->md.get(), nullptr) != 1)
    return SSH_CRYPTO_UNSUPPORTED;
  *hash = rec.release();
  return SSH_CRYPTO_OK;
}

void ssh_hash_free(SshHash hash) { delete hash; }

void ssh_hash_reset(SshHash hash) {
  if (hash) EVP_DigestInit_ex2(hash->ctx.get(), hash->md.get(), nullptr);
}

void ssh_hash_update(SshHash hash, const unsigned char* data, size_t len) {
  if (hash && len) EVP_DigestUpdate(hash->ctx.get(), data, len);
}

SshCryptoStatus ssh_hash_final(SshHash hash, unsigned char* digest) {
  if (!hash || !digest) return SSH_CRYPTO_INVALID_ARGUMENT;
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(hash->ctx.get(), digest, &n) != 1) return SSH_CRYPTO_OPERATION_FAILED;
  // A finished EVP context takes no more data until it is initialised again; restarting it here
  // lets the same handle hash the next message.
  ssh_hash_reset(hash);
  return SSH_CRYPTO_OK;
}

size_t ssh_hash_digest_length(const char* name) {
  const HashDef* def = find_hash(name);
  return def ? def->digest_len : 0;
}

int ssh_hash_supported(const char* name) { return usable(find_hash(name)) ? 1 : 0; }

SshCryptoStatus ssh_hash_of_buffer(const char* name, const void* data, size_t len,
                                   unsigned char* digest) {
  SshHash hash;
  SshCryptoStatus st = ssh_hash_allocate(name, &hash);
  if (st != SSH_CRYPTO_OK) return st;
  ssh_hash_update(hash, static_cast<const unsigned char*>(data), len);
  // The status is kept rather than returned at once, so the context is freed even when final
  // fails, for example on a null digest.
  st = ssh_hash_final(hash, digest);
  ssh_hash_free(hash);
  return st;
}

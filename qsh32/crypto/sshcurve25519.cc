// X25519 over OpenSSL's EVP "X25519" keys.
#include "qsh32/crypto/sshcurve25519.h"

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcrypto_internal.h"

using namespace sshcrypto;

// Wraps one X25519 private key in an opaque record that the caller owns and frees. Both ways of
// making a key, random or from given bytes, end in the same helper, which exports the public value
// and creates the record. The agreement step then combines the record with a peer's raw public
// value.
struct SshX25519Rec {
  UniquePkey mine;
};

namespace {

// Takes ownership of key, so a failure frees it. It leaves *x alone on failure, and both callers
// have already set that to null; a null key is reported here too.
SshCryptoStatus finish(UniquePkey key, SshX25519* x, unsigned char pub[SSH_X25519_KEY_LENGTH]) {
  size_t len = SSH_X25519_KEY_LENGTH;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 ||
      len != SSH_X25519_KEY_LENGTH)
    return SSH_CRYPTO_OPERATION_FAILED;
  *x = new SshX25519Rec{std::move(key)};
  return SSH_CRYPTO_OK;
}

}  // namespace

SshCryptoStatus ssh_x25519_generate(SshX25519* x, unsigned char pub[SSH_X25519_KEY_LENGTH]) {
  *x = nullptr;
  ensure_providers();
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  return finish(UniquePkey(key), x, pub);
}

SshCryptoStatus ssh_x25519_from_private(const unsigned char priv[SSH_X25519_KEY_LENGTH],
                                        SshX25519* x, unsigned char pub[SSH_X25519_KEY_LENGTH]) {
  *x = nullptr;
  ensure_providers();
  UniquePkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, priv,
                                                 SSH_X25519_KEY_LENGTH));
  return finish(std::move(key), x, pub);
}

void ssh_x25519_free(SshX25519 x) { delete x; }

SshCryptoStatus ssh_x25519_compute(SshX25519 x, const unsigned char* peer, size_t peer_len,
                                   unsigned char secret[SSH_X25519_KEY_LENGTH]) {
  if (!x || !peer) return SSH_CRYPTO_INVALID_ARGUMENT;
  if (peer_len != SSH_X25519_KEY_LENGTH) return SSH_CRYPTO_CORRUPT_DATA;
  UniquePkey theirs(
      EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer, peer_len));
  // The context is made per call, so one record can serve several agreements.
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, x->mine.get(), nullptr));
  size_t n = SSH_X25519_KEY_LENGTH;
  // OpenSSL refuses the all-zero result of a small-order point itself.
  if (!theirs || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), theirs.get(), 0) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  // The peer's value is blamed for a failed derivation, hence corrupt data, and partial output is
  // wiped.
  if (EVP_PKEY_derive(ctx.get(), secret, &n) != 1 || n != SSH_X25519_KEY_LENGTH) {
    ssh_memzero(secret, SSH_X25519_KEY_LENGTH);
    return SSH_CRYPTO_CORRUPT_DATA;
  }
  // ORs all 32 bytes without stopping early, so the time does not show where the first nonzero
  // byte lies; a single 01 is enough to pass.
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= secret[i];
  return any ? SSH_CRYPTO_OK : SSH_CRYPTO_CORRUPT_DATA;
}

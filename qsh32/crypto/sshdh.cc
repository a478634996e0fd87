// Diffie-Hellman over OpenSSL's EVP "DH" keys with explicit groups.
#include "qsh32/crypto/sshdh.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstring>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshcrypto_internal.h"

using namespace sshcrypto;

namespace {

// Builds Diffie-Hellman groups as OpenSSL parameter keys, makes our key pair in a group and
// derives the shared secret from a peer's public value. Whether a group comes from its number, a
// size request or raw bytes, it ends in make_dh, which checks it and creates the handle. The
// handle carries state between calls: ssh_dh_generate stores the key pair that ssh_dh_compute
// needs. Results leave as heap copies, and ssh_dh_free releases the handle.
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

const unsigned int kMinBits = 1024;
const unsigned int kMaxBits = 8192;

struct WellKnownGroup {
  unsigned int bits;
  BIGNUM* (*prime)(BIGNUM*);
};

// Keep this in ascending order: ssh_dh_allocate_group picks entries by position, and the tie rule
// in ssh_dh_gex_choose_group relies on larger groups coming later.
const WellKnownGroup kGroups[] = {
    {1024, BN_get_rfc2409_prime_1024}, {1536, BN_get_rfc3526_prime_1536},
    {2048, BN_get_rfc3526_prime_2048}, {3072, BN_get_rfc3526_prime_3072},
    {4096, BN_get_rfc3526_prime_4096}, {6144, BN_get_rfc3526_prime_6144},
    {8192, BN_get_rfc3526_prime_8192},
};

}  // namespace

struct SshDHRec {
  // p and g stay beside the EVP key because ssh_dh_compute checks the peer's value against p and
  // builds the peer's key from both.
  UniqueBn p;
  UniqueBn g;
  UniquePkey params;  // the group as an EVP key template
  // Null until a key pair has been made; another ssh_dh_generate replaces it.
  UniquePkey mine;    // our key pair after ssh_dh_generate
};

namespace {

SshCryptoStatus make_dh(UniqueBn p, UniqueBn g, SshDH* dh) {
  *dh = nullptr;
  ensure_providers();
  int bits = BN_num_bits(p.get());
  // BN_num_bits counts from the highest set bit, so leading zero bytes in the input do not matter.
  // A zero p has 0 bits and stops here, before 1 is subtracted from it.
  if (bits < static_cast<int>(kMinBits) || bits > static_cast<int>(kMaxBits))
    return SSH_CRYPTO_UNSUPPORTED;
  // The generator must lie in 1 < g < p - 1.
  UniqueBn pm1(BN_dup(p.get()));
  // g = 1 generates only 1, and g = p - 1 only 1 and p - 1, so neither gives a usable range of
  // public values.
  if (!pm1 || !BN_sub_word(pm1.get(), 1) || BN_cmp(g.get(), BN_value_one()) <= 0 ||
      BN_cmp(g.get(), pm1.get()) >= 0)
    return SSH_CRYPTO_CORRUPT_DATA;

  // The builder refers to p and g until OSSL_PARAM_BLD_to_param copies them into the array, so
  // they may move into the record only after that.
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get()))
    return SSH_CRYPTO_OPERATION_FAILED;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  EVP_PKEY* pkey = nullptr;
  // EVP_PKEY_KEY_PARAMETERS imports the group alone, without a key; ssh_dh_generate later uses the
  // result as its template.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEY_PARAMETERS, params.get()) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  auto rec = std::make_unique<SshDHRec>();
  rec->params.reset(pkey);
  rec->p = std::move(p);
  rec->g = std::move(g);
  *dh = rec.release();
  return SSH_CRYPTO_OK;
}

SshCryptoStatus make_well_known(const WellKnownGroup& group, SshDH* dh) {
  // Given null, the OpenSSL function allocates a new BIGNUM, which UniqueBn then owns.
  UniqueBn p(group.prime(nullptr));
  UniqueBn g(BN_new());
  if (!p || !g || !BN_set_word(g.get(), 2)) return SSH_CRYPTO_OPERATION_FAILED;
  return make_dh(std::move(p), std::move(g), dh);
}

// Goes through a temporary vector, which is wiped so that the caller's copy is the one left.
unsigned char* heap_bytes(const BIGNUM* bn, size_t* len) {
  std::vector<unsigned char> v = bn_bytes(bn);
  *len = v.size();
  unsigned char* out = static_cast<unsigned char*>(ssh_xmemdup(v.data(), v.size()));
  ssh_wipe_vector(&v);
  return out;
}

}  // namespace

SshCryptoStatus ssh_dh_allocate_group(int group, SshDH* dh) {
  *dh = nullptr;
  // Positions in kGroups: 0 is 1024 bits, 2 is 2048 and 4 is 4096.
  if (group == 1) return make_well_known(kGroups[0], dh);
  if (group == 14) return make_well_known(kGroups[2], dh);
  if (group == 16) return make_well_known(kGroups[4], dh);
  return SSH_CRYPTO_UNSUPPORTED;
}

SshCryptoStatus ssh_dh_allocate(const unsigned char* p, size_t p_len, const unsigned char* g,
                                size_t g_len, SshDH* dh) {
  *dh = nullptr;
  // The limit is 1025 bytes: 1024 for 8192 bits, and one for a leading zero byte. It also keeps
  // the casts to int below exact. A length of 0 passes, becomes the number 0 and is refused by
  // make_dh.
  if (!p || !g || p_len > kMaxBits / 8 + 1 || g_len > kMaxBits / 8 + 1)
    return SSH_CRYPTO_INVALID_ARGUMENT;
  UniqueBn pb(BN_bin2bn(p, static_cast<int>(p_len), nullptr));
  UniqueBn gb(BN_bin2bn(g, static_cast<int>(g_len), nullptr));
  if (!pb || !gb) return SSH_CRYPTO_OPERATION_FAILED;
  return make_dh(std::move(pb), std::move(gb), dh);
}

SshCryptoStatus ssh_dh_gex_choose_group(unsigned int min, unsigned int n, unsigned int max,
                                        SshDH* dh) {
  *dh = nullptr;
  const WellKnownGroup* best = nullptr;
  unsigned int best_distance = 0;
  for (const WellKnownGroup& group : kGroups) {
    if (group.bits < min || group.bits > max) continue;
    // The values are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
    unsigned int distance = group.bits > n ? group.bits - n : n - group.bits;
    // With <= a later, larger group wins a tie: for n = 2560, 2048 and 3072 are both 512 away, and
    // 3072 stays.
    if (!best || distance <= best_distance) {
      best = &group;
      best_distance = distance;
    }
  }
  // Reached when no size lies in the range, such as min 2100 and max 3000, or when min exceeds
  // max.
  if (!best) return SSH_CRYPTO_UNSUPPORTED;
  return make_well_known(*best, dh);
}

void ssh_dh_free(SshDH dh) { delete dh; }

unsigned int ssh_dh_group_bits(SshDH dh) {
  return dh ? static_cast<unsigned int>(BN_num_bits(dh->p.get())) : 0;
}

SshCryptoStatus ssh_dh_get_group(SshDH dh, unsigned char** p, size_t* p_len, unsigned char** g,
                                 size_t* g_len) {
  if (!dh) return SSH_CRYPTO_INVALID_ARGUMENT;
  *p = heap_bytes(dh->p.get(), p_len);
  *g = heap_bytes(dh->g.get(), g_len);
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh_dh_generate(SshDH dh, unsigned char** pub, size_t* pub_len) {
  *pub = nullptr;
  *pub_len = 0;
  if (!dh) return SSH_CRYPTO_INVALID_ARGUMENT;
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, dh->params.get(), nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  // The record owns the key from here, so it is freed with the handle even if reading the public
  // value fails.
  dh->mine.reset(key);
  BIGNUM* y = nullptr;
  // y starts null, so OpenSSL allocates the number and it has to be freed here.
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PUB_KEY, &y) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  UniqueBn owned(y);
  *pub = heap_bytes(y, pub_len);
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh_dh_compute(SshDH dh, const unsigned char* peer, size_t peer_len,
                               unsigned char** secret, size_t* secret_len) {
  *secret = nullptr;
  *secret_len = 0;
  // A null peer passes only with length 0; it then counts as the number 0 and fails the range
  // check.
  if (!dh || !dh->mine || (!peer && peer_len)) return SSH_CRYPTO_INVALID_ARGUMENT;
  if (peer_len > kMaxBits / 8 + 1) return SSH_CRYPTO_CORRUPT_DATA;
  UniqueBn f(BN_bin2bn(peer, static_cast<int>(peer_len), nullptr));
  UniqueBn pm1(BN_dup(dh->p.get()));
  if (!f || !pm1 || !BN_sub_word(pm1.get(), 1)) return SSH_CRYPTO_OPERATION_FAILED;
  // With f equal to 0, 1 or p - 1 the secret could only be 0, 1 or p - 1, whatever our private
  // value is.
  if (BN_cmp(f.get(), BN_value_one()) <= 0 || BN_cmp(f.get(), pm1.get()) >= 0)
    return SSH_CRYPTO_CORRUPT_DATA;

  // The peer's value as a key of the same group.
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  // Uses the handle's own p and g, because derivation needs both keys in the same group.
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, dh->p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, dh->g.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, f.get()))
    return SSH_CRYPTO_OPERATION_FAILED;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  UniquePkeyCtx fctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  EVP_PKEY* peer_key = nullptr;
  if (!params || !fctx || EVP_PKEY_fromdata_init(fctx.get()) != 1 ||
      EVP_PKEY_fromdata(fctx.get(), &peer_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  UniquePkey peer_owned(peer_key);

  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, dh->mine.get(), nullptr));
  size_t n = 0;
  // The 0 tells OpenSSL not to validate the peer key again here. Deriving into a null buffer only
  // asks how much room the secret needs.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer_key, 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  SecureBytes k(n);
  // This call sets n to the length written, so the code below goes by n and not by the buffer's
  // size.
  if (EVP_PKEY_derive(ctx.get(), k.data(), &n) != 1) return SSH_CRYPTO_OPERATION_FAILED;
  // Dropping leading zeros turns 00 00 5A 10 into 5A 10. Testing skip < n first keeps the scan
  // inside the buffer.
  size_t skip = 0;
  while (skip < n && k.data()[skip] == 0) ++skip;
  *secret = static_cast<unsigned char*>(ssh_xmemdup(k.data() + skip, n - skip));
  *secret_len = n - skip;
  return SSH_CRYPTO_OK;
}

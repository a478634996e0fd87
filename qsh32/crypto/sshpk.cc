// RSA and DSA keys with named schemes over OpenSSL's EVP_PKEY.
#include "qsh32/crypto/sshpk.h"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"

using namespace sshcrypto;

namespace {

// Keeps RSA and DSA keys as records that pair an OpenSSL EVP_PKEY with the schemes the key may use
// for each operation. A type string is parsed into those scheme lists, tagged variadic arguments
// supply a size or the key's numbers, and the key is then generated or built and stored with its
// lists. Signing, verifying, encrypting and decrypting normally take the scheme currently selected
// in the record, so a selection made on a key changes what later calls do. The records point into
// one constant scheme table and own their EVP_PKEY. DSA signatures are converted between OpenSSL's
// DER form and a fixed-width pair on their way out and in.
enum Op { kSign = 0, kEncrypt = 1, kDh = 2, kOpCount = 3 };

// One row per scheme and operation. A null digest means the caller's bytes go into the RSA
// operation unhashed; padding is read for RSA only, so the DSA rows carry 0.
struct SchemeDef {
  const char* name;
  KeyFamily family;
  Op op;
  const char* digest;  // hash taken before signing, or the OAEP hash
  int padding;         // RSA padding mode
  // Checked when a signature is made or verified, not when a scheme is selected.
  bool fips_allowed;
};

// Row order matters: for a key without explicit scheme lists, the first row of its family and
// operation is the default. For RSA that is rsa-pkcs1-sha1 to sign and rsa-pkcs1v2-oaep to
// encrypt. A name may occur once per operation, as rsa-pkcs1-none does.
const SchemeDef kSchemes[] = {
    {"rsa-pkcs1-sha1", KeyFamily::kRsa, kSign, "SHA1", RSA_PKCS1_PADDING, true},
    {"rsa-pkcs1-md5", KeyFamily::kRsa, kSign, "MD5", RSA_PKCS1_PADDING, false},
    {"rsa-pkcs1-none", KeyFamily::kRsa, kSign, nullptr, RSA_PKCS1_PADDING, true},
    {"rsa-pkcs1-sha256", KeyFamily::kRsa, kSign, "SHA256", RSA_PKCS1_PADDING, true},
    {"rsa-pkcs1-sha512", KeyFamily::kRsa, kSign, "SHA512", RSA_PKCS1_PADDING, true},
    {"rsa-pkcs1v2-oaep", KeyFamily::kRsa, kEncrypt, "SHA1", RSA_PKCS1_OAEP_PADDING, true},
    {"rsa-pkcs1-none", KeyFamily::kRsa, kEncrypt, nullptr, RSA_PKCS1_PADDING, true},
    {"rsa-none-none", KeyFamily::kRsa, kEncrypt, nullptr, RSA_NO_PADDING, true},
    {"dsa-nist-sha1", KeyFamily::kDsa, kSign, "SHA1", 0, true},
    {"plain", KeyFamily::kDsa, kDh, nullptr, 0, true},
};

// Indexed by Op, so the order must follow the enum; parse_type turns a matching index straight
// into an operation.
const char* const kOpNames[kOpCount] = {"sign", "encrypt", "dh"};

const char* family_name(KeyFamily f) { return f == KeyFamily::kRsa ? "if-modn" : "dl-modp"; }

// The operation is part of the lookup because rsa-pkcs1-none names both a signing and an
// encryption row. The pointer returned refers to the static table and stays valid for the life of
// the program.
const SchemeDef* find_scheme(KeyFamily family, int op, const std::string& name) {
  for (const SchemeDef& s : kSchemes)
    if (s.family == family && s.op == op && name == s.name) return &s;
  return nullptr;
}

// The schemes a key may use and the one in force for each operation, both indexed by Op. Copying
// is cheap and independent: the copy has its own lists and selections but shares the table rows.
struct Schemes {
  std::vector<const SchemeDef*> allowed[kOpCount];
  // Null means that the key has no scheme for the operation, and callers report that as
  // unsupported.
  const SchemeDef* selected[kOpCount] = {nullptr, nullptr, nullptr};

  // Appends to the lists without clearing them, so it must be called on a fresh Schemes; otherwise
  // rows would appear twice.
  void all_of(KeyFamily family) {
    for (const SchemeDef& s : kSchemes)
      if (s.family == family) allowed[s.op].push_back(&s);
    for (int op = 0; op < kOpCount; ++op)
      selected[op] = allowed[op].empty() ? nullptr : allowed[op][0];
  }

  // Selects name for every operation whose list holds it.
  SshCryptoStatus select(const char* name) {
    if (!name) return SSH_CRYPTO_INVALID_ARGUMENT;
    bool found = false;
    // The search does not stop at the first match, since one name can serve several operations.
    // Selecting rsa-pkcs1-none on an unrestricted RSA key changes both signing and encryption,
    // while rsa-pkcs1-sha256 changes signing and leaves the encryption choice alone.
    for (int op = 0; op < kOpCount; ++op) {
      for (const SchemeDef* s : allowed[op]) {
        if (strcmp(s->name, name) == 0) {
          selected[op] = s;
          found = true;
        }
      }
    }
    return found ? SSH_CRYPTO_OK : SSH_CRYPTO_UNSUPPORTED;
  }

  // Unlike select, this touches one operation only. A null or unlisted name leaves the selection
  // as it was and gives SSH_CRYPTO_UNSUPPORTED.
  SshCryptoStatus select_for(int op, const char* name) {
    for (const SchemeDef* s : allowed[op]) {
      if (name && strcmp(s->name, name) == 0) {
        selected[op] = s;
        return SSH_CRYPTO_OK;
      }
    }
    return SSH_CRYPTO_UNSUPPORTED;
  }
};

// Parses "family{op{scheme,...},op{...}}" or a bare family name.
bool parse_type(const char* type, KeyFamily* family, Schemes* schemes) {
  if (!type) return false;
  const char* p = type;
  // Takes the characters up to the next brace, comma or end of text and leaves p on that
  // delimiter. The result may be empty, and the lookups that follow reject an empty name because
  // no operation or scheme has one.
  auto word = [&p]() {
    const char* start = p;
    while (*p && *p != '{' && *p != '}' && *p != ',') ++p;
    return std::string(start, p);
  };
  std::string fam = word();
  if (fam == "if-modn")
    *family = KeyFamily::kRsa;
  else if (fam == "dl-modp")
    *family = KeyFamily::kDsa;
  else
    return false;
  *schemes = Schemes();
  // A bare family name allows every scheme in the table for that family, with the table's
  // defaults.
  if (*p == '\0') {
    schemes->all_of(*family);
    return true;
  }
  if (*p++ != '{') return false;
  // One round per operation. For
  // "if-modn{sign{rsa-pkcs1-sha256,rsa-pkcs1-md5},encrypt{rsa-none-none}}" the first round fills
  // the sign list with two rows and the second fills encrypt with one; dh stays empty.
  for (;;) {
    std::string op_name = word();
    int op = -1;
    for (int i = 0; i < kOpCount; ++i)
      if (op_name == kOpNames[i]) op = i;
    if (op < 0 || *p++ != '{') return false;
    for (;;) {
      // The scheme must belong to this family and this operation, so
      // "dl-modp{sign{rsa-pkcs1-sha1}}" fails here although the name exists in the table.
      const SchemeDef* s = find_scheme(*family, op, word());
      if (!s) return false;
      schemes->allowed[op].push_back(s);
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p++ != '}') return false;
      break;
    }
    if (*p == ',') {
      ++p;
      continue;
    }
    // The outer brace must be the last character. If the first test finds the end of the text
    // instead of a brace, the short circuit keeps the second from reading beyond the terminator.
    if (*p++ != '}' || *p != '\0') return false;
    break;
  }
  // The first scheme written for an operation becomes its default, so the order in the type string
  // is significant. In the example above signing starts with rsa-pkcs1-sha256.
  for (int op = 0; op < kOpCount; ++op)
    schemes->selected[op] = schemes->allowed[op].empty() ? nullptr : schemes->allowed[op][0];
  return true;
}

struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// Builds an EVP_PKEY from named numbers, with selection telling OpenSSL whether to expect a public
// key or a full pair. A null number makes the whole call fail, which is how a number missing from
// a define call is caught.
UniquePkey from_params(const char* name, int selection,
                       const std::vector<std::pair<const char*, const BIGNUM*>>& values) {
  ensure_providers();
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  // The builder keeps only the BIGNUM pointers until OSSL_PARAM_BLD_to_param copies the values
  // out, so the caller's numbers must stay alive until then.
  for (const auto& v : values)
    if (!v.second || !OSSL_PARAM_BLD_push_BN(bld.get(), v.first, v.second)) return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params.get()) != 1)
    return nullptr;
  return UniquePkey(pkey);
}

// Largest key numbers accepted from outside (as SSH2's mpints allow).
const int kMaxModulusBits = 16384;
const int kMaxSubgroupBits = 512;

// Whether a private key's halves belong together.
bool pairwise_ok(EVP_PKEY* pkey) {
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  // The OpenSSL check can return negative values for errors, so only exactly 1 counts as a match.
  return ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
}

}  // namespace

// What public and private keys have in common. It has no virtual destructor, so a record must be
// deleted through its own type and not through this base.
struct KeyRecBase {
  UniquePkey pkey;
  KeyFamily family = KeyFamily::kRsa;
  Schemes schemes;
};
// Separate types with the same content, so that the compiler rejects a public key where a private
// one is needed.
struct SshPublicKeyRec : KeyRecBase {};
struct SshPrivateKeyRec : KeyRecBase {};

namespace sshcrypto {

// The pointer is borrowed: the record goes on owning the EVP_PKEY, which is gone once the key is
// freed.
EVP_PKEY* public_key_pkey(SshPublicKey key) { return key ? key->pkey.get() : nullptr; }
EVP_PKEY* private_key_pkey(SshPrivateKey key) { return key ? key->pkey.get() : nullptr; }
// The key must not be null here, unlike in the two accessors above.
KeyFamily public_key_family(SshPublicKey key) { return key->family; }
KeyFamily private_key_family(SshPrivateKey key) { return key->family; }

namespace {

// Takes over an existing EVP_PKEY and allows it every scheme of its family. A null key or one that
// is neither RSA nor DSA gives nullptr, and the EVP_PKEY passed in is then released with the
// parameter.
template <typename Rec>
Rec* wrap(UniquePkey pkey) {
  if (!pkey) return nullptr;
  KeyFamily family;
  if (EVP_PKEY_is_a(pkey.get(), "RSA"))
    family = KeyFamily::kRsa;
  else if (EVP_PKEY_is_a(pkey.get(), "DSA"))
    family = KeyFamily::kDsa;
  else
    return nullptr;
  Rec* rec = new Rec;
  rec->pkey = std::move(pkey);
  rec->family = family;
  rec->schemes.all_of(family);
  return rec;
}

}  // namespace

SshPublicKey wrap_public_key(UniquePkey pkey) { return wrap<SshPublicKeyRec>(std::move(pkey)); }
SshPrivateKey wrap_private_key(UniquePkey pkey) {
  return wrap<SshPrivateKeyRec>(std::move(pkey));
}

// OpenSSL allocates a new BIGNUM because bn starts out null, and the caller owns it. A parameter
// the key does not have gives a null result.
UniqueBn pkey_bn(const EVP_PKEY* pkey, const char* param) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, param, &bn) != 1) return nullptr;
  return UniqueBn(bn);
}

UniquePkey rsa_public_from(const BIGNUM* e, const BIGNUM* n) {
  return from_params("RSA", EVP_PKEY_PUBLIC_KEY,
                     {{OSSL_PKEY_PARAM_RSA_N, n}, {OSSL_PKEY_PARAM_RSA_E, e}});
}

UniquePkey rsa_private_from(const BIGNUM* e, const BIGNUM* n, const BIGNUM* d,
                            const BIGNUM* p, const BIGNUM* q) {
  // The size limit comes before the arithmetic so that an oversized modulus is turned away without
  // doing the work.
  if (!e || !n || !d || !p || !q || BN_num_bits(n) > kMaxModulusBits) return nullptr;
  // The halves must belong together: n = p q, and d inverts e modulo p - 1
  // and q - 1.  (OpenSSL's own pairwise test also tests the primes, which
  // takes seconds for large keys.)
  UniqueBnCtx bctx(BN_CTX_new());
  // With p = 5, q = 11, n = 55, e = 3 and d = 27: p1 is 4 and q1 is 10, dp is 27 mod 4 = 3 and dq
  // is 27 mod 10 = 7. Then 3 * 3 = 9 is 1 modulo 4 and 3 * 7 = 21 is 1 modulo 10, so the numbers
  // agree. The zero tests must precede BN_mod, which cannot divide by zero when a factor is 1.
  UniqueBn pq(BN_new()), p1(BN_dup(p)), q1(BN_dup(q)), dp(BN_new()), dq(BN_new()), t(BN_new());
  if (!bctx || !pq || !p1 || !q1 || !dp || !dq || !t || !BN_mul(pq.get(), p, q, bctx.get()) ||
      BN_cmp(pq.get(), n) != 0 || !BN_sub_word(p1.get(), 1) || !BN_sub_word(q1.get(), 1) ||
      BN_is_zero(p1.get()) || BN_is_zero(q1.get()) ||
      !BN_mod(dp.get(), d, p1.get(), bctx.get()) || !BN_mod(dq.get(), d, q1.get(), bctx.get()) ||
      !BN_mod_mul(t.get(), e, dp.get(), p1.get(), bctx.get()) || !BN_is_one(t.get()) ||
      !BN_mod_mul(t.get(), e, dq.get(), q1.get(), bctx.get()) || !BN_is_one(t.get()))
    return nullptr;
  // The CRT coefficient, the inverse of q modulo p; in the example 11 is 1 modulo 5, so it is 1.
  // No inverse exists when p and q share a factor, for instance when they are equal, and the key
  // is refused.
  UniqueBn qinv(BN_mod_inverse(nullptr, q, p, bctx.get()));
  if (!qinv) return nullptr;
  // The exponents and the coefficient are derived above rather than taken from the caller, so they
  // cannot disagree with d, p and q.
  return from_params("RSA", EVP_PKEY_KEYPAIR,
                     {{OSSL_PKEY_PARAM_RSA_N, n},
                      {OSSL_PKEY_PARAM_RSA_E, e},
                      {OSSL_PKEY_PARAM_RSA_D, d},
                      {OSSL_PKEY_PARAM_RSA_FACTOR1, p},
                      {OSSL_PKEY_PARAM_RSA_FACTOR2, q},
                      {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
                      {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()},
                      {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()}});
}

UniquePkey dsa_public_from(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g,
                           const BIGNUM* y) {
  return from_params("DSA", EVP_PKEY_PUBLIC_KEY,
                     {{OSSL_PKEY_PARAM_FFC_P, p},
                      {OSSL_PKEY_PARAM_FFC_Q, q},
                      {OSSL_PKEY_PARAM_FFC_G, g},
                      {OSSL_PKEY_PARAM_PUB_KEY, y}});
}

UniquePkey dsa_private_from(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* y,
                            const BIGNUM* x) {
  // Bounded so that checking y = g^x mod p stays quick.
  if (!p || !q || !x || BN_num_bits(p) > kMaxModulusBits || BN_num_bits(q) > kMaxSubgroupBits ||
      BN_cmp(x, q) >= 0)
    return nullptr;
  // A missing g or y is not tested above because from_params rejects null numbers.
  UniquePkey pkey = from_params("DSA", EVP_PKEY_KEYPAIR,
                                {{OSSL_PKEY_PARAM_FFC_P, p},
                                 {OSSL_PKEY_PARAM_FFC_Q, q},
                                 {OSSL_PKEY_PARAM_FFC_G, g},
                                 {OSSL_PKEY_PARAM_PUB_KEY, y},
                                 {OSSL_PKEY_PARAM_PRIV_KEY, x}});
  // Building the key does not prove that y belongs to x, so the pair is checked before anyone can
  // use it.
  if (!pkey || !pairwise_ok(pkey.get())) return nullptr;
  return pkey;
}

}  // namespace sshcrypto

namespace {

// The values a define or generate call passes.
struct KeyArgs {
  // Zero stands for no size given, and generate_va refuses it because it lies below the minimum.
  unsigned int bits = 0;
  // Scheme names by Op; null keeps the default that came from the type string.
  const char* select[kOpCount] = {nullptr, nullptr, nullptr};
  // The numbers are borrowed from the caller's integers and are not freed here. One that was not
  // passed stays null.
  const BIGNUM* e = nullptr;
  const BIGNUM* n = nullptr;
  const BIGNUM* d = nullptr;
  const BIGNUM* p = nullptr;
  const BIGNUM* q = nullptr;
  const BIGNUM* g = nullptr;
  const BIGNUM* y = nullptr;
  const BIGNUM* x = nullptr;
};

// The number each tag fills.
const BIGNUM** number_for(KeyArgs* args, int tag) {
  switch (tag) {
    case SSH_PKF_PUBLIC_E:
      return &args->e;
    case SSH_PKF_MODULO_N:
      return &args->n;
    case SSH_PKF_SECRET_D:
      return &args->d;
    case SSH_PKF_PRIME_P:
      return &args->p;
    case SSH_PKF_PRIME_Q:
      return &args->q;
    case SSH_PKF_GENERATOR_G:
      return &args->g;
    case SSH_PKF_PUBLIC_Y:
      return &args->y;
    case SSH_PKF_SECRET_X:
      return &args->x;
    default:
      return nullptr;
  }
}

// Reads tag and value pairs up to SSH_PKF_END, which the caller must supply. Each value must have
// exactly the type its tag implies, since va_arg cannot check it. When a tag is repeated the last
// value wins.
bool read_key_args(va_list ap, KeyArgs* args) {
  for (;;) {
    int tag = va_arg(ap, int);
    if (tag == SSH_PKF_END) return true;
    if (tag == SSH_PKF_SIZE) {
      args->bits = va_arg(ap, unsigned int);
    } else if (tag == SSH_PKF_SIGN || tag == SSH_PKF_ENCRYPT || tag == SSH_PKF_DH) {
      // The subtraction turns the tag into an Op, so the sign, encrypt and dh tags must be
      // consecutive and in the order of the enum. get_info_va relies on the same layout.
      args->select[tag - SSH_PKF_SIGN] = va_arg(ap, const char*);
    } else if (tag == SSH_PKF_INVERSE_U) {
      (void)va_arg(ap, SshMPInteger);  // recomputed from p and q
    } else if (const BIGNUM** number = number_for(args, tag)) {
      *number = mp_bn(va_arg(ap, SshMPInteger));
    } else {
      // The type of an unknown tag's value is not known, so the rest of the list cannot be read
      // and the call has to give up.
      return false;
    }
  }
}

// Only names in the lists from the type string are accepted. With
// "if-modn{sign{rsa-pkcs1-sha256}}", asking for rsa-pkcs1-sha1 fails although the table has it.
SshCryptoStatus apply_selections(Schemes* schemes, const KeyArgs& args) {
  for (int op = 0; op < kOpCount; ++op)
    if (args.select[op] && schemes->select_for(op, args.select[op]) != SSH_CRYPTO_OK)
      return SSH_CRYPTO_UNSUPPORTED;
  return SSH_CRYPTO_OK;
}

// The common last step of generating and defining: it puts key, family and lists into a record and
// applies the caller's selections. A null pkey is reported as corrupt data, which covers numbers
// that were missing or did not fit together.
template <typename Rec>
SshCryptoStatus finish_key(UniquePkey pkey, KeyFamily family, const Schemes& schemes,
                           const KeyArgs& args, Rec** out) {
  if (!pkey) return SSH_CRYPTO_CORRUPT_DATA;
  auto rec = std::make_unique<Rec>();
  rec->pkey = std::move(pkey);
  rec->family = family;
  rec->schemes = schemes;
  SshCryptoStatus st = apply_selections(&rec->schemes, args);
  // The unique_ptr frees the record and its key on this path, and out keeps the null its callers
  // stored beforehand.
  if (st != SSH_CRYPTO_OK) return st;
  *out = rec.release();
  return SSH_CRYPTO_OK;
}

// Lives on the stack of generate_va and is reached through the context's app data, so it must
// outlast the generation. The aborted flag separates a stop asked for by the callback from a
// genuine failure, as OpenSSL reports both as a failed call.
struct ProgressState {
  SshKeygenProgressCB callback;
  void* context;
  bool aborted;
};

int progress_trampoline(EVP_PKEY_CTX* ctx) {
  ProgressState* state = static_cast<ProgressState*>(EVP_PKEY_CTX_get_app_data(ctx));
  if (!state || !state->callback) return 1;
  // Item 0 of the keygen info is passed on as the progress value. A callback that returns 0 stops
  // the generation, because the 0 returned from here makes OpenSSL give up.
  if (state->callback(EVP_PKEY_CTX_get_keygen_info(ctx, 0), state->context) == 0) {
    state->aborted = true;
    return 0;
  }
  return 1;
}

void set_progress(EVP_PKEY_CTX* ctx, ProgressState* state) {
  EVP_PKEY_CTX_set_app_data(ctx, state);
  EVP_PKEY_CTX_set_cb(ctx, progress_trampoline);
}

UniquePkey generate_rsa(unsigned int bits, ProgressState* progress) {
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1)
    return nullptr;
  // Set after the init call and before the generation starts, so the callback sees the whole
  // search for primes.
  set_progress(ctx.get(), progress);
  if (EVP_PKEY_keygen(ctx.get(), &pkey) != 1) return nullptr;
  return UniquePkey(pkey);
}

UniquePkey generate_dsa(unsigned int bits, ProgressState* progress) {
  UniquePkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  // The FIPS 186-2 construction allows a 160-bit q at every size.
  char type[] = "fips186_2";
  // The parameters hold a pointer to type, not a copy, and the array is used again for the second
  // context, so both must live to the end of the function. A length of 0 lets OpenSSL measure the
  // string.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_FFC_TYPE, type, 0),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* param_key = nullptr;
  if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 160) != 1 ||
      EVP_PKEY_CTX_set_params(pctx.get(), params) != 1)
    return nullptr;
  set_progress(pctx.get(), progress);
  if (EVP_PKEY_paramgen(pctx.get(), &param_key) != 1) return nullptr;
  // Takes ownership at once, so that the domain parameters are freed on every later return.
  UniquePkey param_owned(param_key);
  // DSA needs two stages: the first context made p, q and g, and this one draws x and y within
  // them. Both report to the same progress state, so the callback can stop either.
  UniquePkeyCtx kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, param_key, nullptr));
  EVP_PKEY* pkey = nullptr;
  // The same type again, or OpenSSL refuses keys below 1024 bits.
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 ||
      EVP_PKEY_CTX_set_params(kctx.get(), params) != 1)
    return nullptr;
  set_progress(kctx.get(), progress);
  if (EVP_PKEY_keygen(kctx.get(), &pkey) != 1) return nullptr;
  return UniquePkey(pkey);
}

SshCryptoStatus generate_va(SshPrivateKey* key, SshKeygenProgressCB cb, void* context,
                            const char* type, va_list ap) {
  *key = nullptr;
  KeyFamily family;
  Schemes schemes;
  KeyArgs args;
  if (!parse_type(type, &family, &schemes)) return SSH_CRYPTO_UNSUPPORTED;
  if (!read_key_args(ap, &args)) return SSH_CRYPTO_INVALID_ARGUMENT;
  // The range also makes the later casts to int harmless. Leaving out SSH_PKF_SIZE ends here too,
  // since bits is then 0.
  if (args.bits < 512 || args.bits > 16384) return SSH_CRYPTO_INVALID_ARGUMENT;
  ensure_providers();
  ProgressState progress{cb, context, false};
  UniquePkey pkey = family == KeyFamily::kRsa ? generate_rsa(args.bits, &progress)
                                              : generate_dsa(args.bits, &progress);
  // Tested before the null key, since an aborted run also returns no key and would otherwise be
  // reported as a failed operation.
  if (progress.aborted) return SSH_CRYPTO_ABORTED;
  if (!pkey) return SSH_CRYPTO_OPERATION_FAILED;
  return finish_key(std::move(pkey), family, schemes, args, key);
}

// Answers tag and pointer pairs in order up to SSH_PKF_END. A failure stops the loop at once, but
// results already written for earlier tags remain.
template <typename Rec>
SshCryptoStatus get_info_va(Rec* key, bool is_private, va_list ap) {
  if (!key) return SSH_CRYPTO_INVALID_ARGUMENT;
  const bool rsa = key->family == KeyFamily::kRsa;
  for (;;) {
    int tag = va_arg(ap, int);
    const char* param = nullptr;
    switch (tag) {
      case SSH_PKF_END:
        return SSH_CRYPTO_OK;
      case SSH_PKF_SIZE:
        *va_arg(ap, unsigned int*) = static_cast<unsigned int>(EVP_PKEY_get_bits(key->pkey.get()));
        continue;
      case SSH_PKF_KEY_TYPE:
        *va_arg(ap, const char**) = family_name(key->family);
        continue;
      case SSH_PKF_SIGN:
      case SSH_PKF_ENCRYPT:
      case SSH_PKF_DH: {
        // A null scheme is reported as a null name, not as an error.
        const SchemeDef* s = key->schemes.selected[tag - SSH_PKF_SIGN];
        *va_arg(ap, const char**) = s ? s->name : nullptr;
        continue;
      }
      case SSH_PKF_PUBLIC_E:
        param = rsa ? OSSL_PKEY_PARAM_RSA_E : nullptr;
        break;
      case SSH_PKF_MODULO_N:
        param = rsa ? OSSL_PKEY_PARAM_RSA_N : nullptr;
        break;
      case SSH_PKF_SECRET_D:
        param = rsa && is_private ? OSSL_PKEY_PARAM_RSA_D : nullptr;
        break;
      // For RSA the primes are secret and come only from a private key, while for DSA p and q are
      // public domain parameters that either kind of key gives out.
      case SSH_PKF_PRIME_P:
        param = rsa ? (is_private ? OSSL_PKEY_PARAM_RSA_FACTOR1 : nullptr) : OSSL_PKEY_PARAM_FFC_P;
        break;
      case SSH_PKF_PRIME_Q:
        param = rsa ? (is_private ? OSSL_PKEY_PARAM_RSA_FACTOR2 : nullptr) : OSSL_PKEY_PARAM_FFC_Q;
        break;
      case SSH_PKF_INVERSE_U:
        param = rsa && is_private ? OSSL_PKEY_PARAM_RSA_COEFFICIENT1 : nullptr;
        break;
      case SSH_PKF_GENERATOR_G:
        param = rsa ? nullptr : OSSL_PKEY_PARAM_FFC_G;
        break;
      case SSH_PKF_PUBLIC_Y:
        param = rsa ? nullptr : OSSL_PKEY_PARAM_PUB_KEY;
        break;
      case SSH_PKF_SECRET_X:
        param = !rsa && is_private ? OSSL_PKEY_PARAM_PRIV_KEY : nullptr;
        break;
      default:
        return SSH_CRYPTO_INVALID_ARGUMENT;
    }
    SshMPInteger out = va_arg(ap, SshMPInteger);
    // A null param means that the number does not exist for this family or is secret and was asked
    // of a public key.
    if (!param) return SSH_CRYPTO_UNSUPPORTED;
    UniqueBn bn = pkey_bn(key->pkey.get(), param);
    if (!bn) return SSH_CRYPTO_UNSUPPORTED;
    mp_set_bn(out, bn.get());
  }
}

// Meaningful for RSA only, where the size is the modulus length, 256 for 2048 bits. For DSA
// OpenSSL gives the longest DER signature instead, so DSA code uses dsa_q_bytes.
size_t modulus_bytes(const KeyRecBase* key) {
  int n = EVP_PKEY_get_size(key->pkey.get());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t dsa_q_bytes(const EVP_PKEY* pkey) {
  UniqueBn q = pkey_bn(pkey, OSSL_PKEY_PARAM_FFC_Q);
  return q ? static_cast<size_t>(BN_num_bytes(q.get())) : 0;
}

unsigned char* heap_copy(const std::vector<unsigned char>& v, size_t* len) {
  *len = v.size();
  return static_cast<unsigned char*>(ssh_xmemdup(v.data(), v.size()));
}

// Outside FIPS mode every scheme passes; within it rsa-pkcs1-md5 is the one refused. The mode is
// read on each call, so a change takes effect on existing keys.
bool policy_allows(const SchemeDef* s) { return s->fips_allowed || !fips_mode(); }

// A digest signature (RSA PKCS #1 with a hash, DSA) in OpenSSL's format.
bool digest_sign(EVP_PKEY* pkey, const char* digest, const unsigned char* data, size_t len,
                 std::vector<unsigned char>* sig) {
  UniqueMdCtx md(EVP_MD_CTX_new());
  size_t n = 0;
  if (!md || EVP_DigestSignInit_ex(md.get(), nullptr, digest, nullptr, nullptr, pkey, nullptr) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, data, len) != 1)
    return false;
  // The first call gives only an upper bound, and a DER signature from DSA often comes out
  // shorter. The second call puts the real length in n, so the buffer is cut again afterwards.
  sig->resize(n);
  if (EVP_DigestSign(md.get(), sig->data(), &n, data, len) != 1) return false;
  sig->resize(n);
  return true;
}

bool digest_verify(EVP_PKEY* pkey, const char* digest, const unsigned char* sig, size_t siglen,
                   const unsigned char* data, size_t len) {
  UniqueMdCtx md(EVP_MD_CTX_new());
  return md &&
         EVP_DigestVerifyInit_ex(md.get(), nullptr, digest, nullptr, nullptr, pkey, nullptr) == 1 &&
         EVP_DigestVerify(md.get(), sig, siglen, data, len) == 1;
}

// DSA signatures travel as r and s, each as long as q.
bool dsa_der_to_raw(const std::vector<unsigned char>& der, size_t q_len,
                    std::vector<unsigned char>* raw) {
  const unsigned char* p = der.data();
  DSA_SIG* sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to sig, so they must be written out before DSA_SIG_free.
  DSA_SIG_get0(sig, &r, &s);
  // Padding each half on the left keeps the width fixed: with a 20-byte q, r fills bytes 0 to 19
  // and s fills 20 to 39, and a 19-byte r gets one leading zero. A number too long for its half
  // makes BN_bn2binpad return -1.
  raw->assign(2 * q_len, 0);
  bool ok = BN_bn2binpad(r, raw->data(), static_cast<int>(q_len)) >= 0 &&
            BN_bn2binpad(s, raw->data() + q_len, static_cast<int>(q_len)) >= 0;
  DSA_SIG_free(sig);
  return ok;
}

// Splits the input in the middle, so len must be even; verify_with makes sure of that by demanding
// exactly twice the length of q.
bool dsa_raw_to_der(const unsigned char* raw, size_t len, std::vector<unsigned char>* der) {
  DSA_SIG* sig = DSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw, static_cast<int>(len / 2), nullptr);
  BIGNUM* s = BN_bin2bn(raw + len / 2, static_cast<int>(len / 2), nullptr);
  // On success DSA_SIG_set0 hands r and s to sig, and freeing sig frees them. On failure they are
  // still ours, so all three are released separately.
  if (!sig || !r || !s || DSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    DSA_SIG_free(sig);
    return false;
  }
  // A null pointer makes i2d_DSA_SIG allocate the buffer itself, and it must be returned with
  // OPENSSL_free.
  unsigned char* out = nullptr;
  int n = i2d_DSA_SIG(sig, &out);
  DSA_SIG_free(sig);
  if (n <= 0) return false;
  der->assign(out, out + n);
  OPENSSL_free(out);
  return true;
}

// A raw RSA operation through EVP_PKEY_sign/verify/encrypt/decrypt.
using PkeyInit = int (*)(EVP_PKEY_CTX*);
using PkeyOp = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

// The init and op functions must be a matching pair, such as EVP_PKEY_sign_init with
// EVP_PKEY_sign. The padding can be set only after init.
bool rsa_raw(EVP_PKEY* pkey, PkeyInit init, PkeyOp op, const SchemeDef* s,
             const unsigned char* in, size_t in_len, SecureBytes* out) {
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), s->padding) != 1)
    return false;
  // Both the OAEP hash and the mask function's hash are set to the scheme's digest, as the two
  // sides must agree on each.
  if (s->padding == RSA_PKCS1_OAEP_PADDING &&
      (EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), s->digest, nullptr) != 1 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), s->digest, nullptr) != 1))
    return false;
  // The first call asks for the buffer size and the second does the work. After decryption with
  // padding the real length is usually smaller, hence the second resize.
  size_t n = 0;
  if (op(ctx.get(), nullptr, &n, in, in_len) != 1) return false;
  out->resize(n);
  if (op(ctx.get(), out->data(), &n, in, in_len) != 1) return false;
  out->resize(n);
  return true;
}

}  // namespace

SshCryptoStatus ssh_private_key_generate(SshPrivateKey* key, const char* type, ...) {
  va_list ap;
  va_start(ap, type);
  SshCryptoStatus st = generate_va(key, nullptr, nullptr, type, ap);
  va_end(ap);
  return st;
}

SshCryptoStatus ssh_pytra_private_key_generate(SshPrivateKey* key, SshKeygenProgressCB progress,
                                               void* context, const char* type, ...) {
  va_list ap;
  va_start(ap, type);
  SshCryptoStatus st = generate_va(key, progress, context, type, ap);
  va_end(ap);
  return st;
}

namespace {

template <typename Rec>
SshCryptoStatus define_va(Rec** key, bool is_private, const char* type, va_list ap) {
  *key = nullptr;
  KeyFamily family;
  Schemes schemes;
  KeyArgs args;
  // Arguments are read before the type is parsed, yet an unusable type is still the error reported
  // first when both are bad.
  bool args_ok = read_key_args(ap, &args);
  if (!parse_type(type, &family, &schemes)) return SSH_CRYPTO_UNSUPPORTED;
  if (!args_ok) return SSH_CRYPTO_INVALID_ARGUMENT;
  UniquePkey pkey;
  if (family == KeyFamily::kRsa)
    pkey = is_private ? rsa_private_from(args.e, args.n, args.d, args.p, args.q)
                      : rsa_public_from(args.e, args.n);
  else
    pkey = is_private ? dsa_private_from(args.p, args.q, args.g, args.y, args.x)
                      : dsa_public_from(args.p, args.q, args.g, args.y);
  return finish_key(std::move(pkey), family, schemes, args, key);
}

// Duplicates the EVP_PKEY instead of sharing it and carries over the lists and current selections,
// so changing or freeing one key leaves the other alone.
template <typename Rec>
SshCryptoStatus copy_key(const Rec* key, Rec** copy) {
  *copy = nullptr;
  if (!key) return SSH_CRYPTO_INVALID_ARGUMENT;
  UniquePkey dup(EVP_PKEY_dup(key->pkey.get()));
  if (!dup) return SSH_CRYPTO_OPERATION_FAILED;
  auto rec = std::make_unique<Rec>();
  rec->pkey = std::move(dup);
  rec->family = key->family;
  rec->schemes = key->schemes;
  *copy = rec.release();
  return SSH_CRYPTO_OK;
}

}  // namespace

SshCryptoStatus ssh_public_key_define(SshPublicKey* key, const char* type, ...) {
  va_list ap;
  va_start(ap, type);
  SshCryptoStatus st = define_va(key, false, type, ap);
  va_end(ap);
  return st;
}

SshCryptoStatus ssh_private_key_define(SshPrivateKey* key, const char* type, ...) {
  va_list ap;
  va_start(ap, type);
  SshCryptoStatus st = define_va(key, true, type, ap);
  va_end(ap);
  return st;
}

SshCryptoStatus ssh_public_key_get_info(SshPublicKey key, ...) {
  va_list ap;
  va_start(ap, key);
  SshCryptoStatus st = get_info_va(key, false, ap);
  va_end(ap);
  return st;
}

SshCryptoStatus ssh_private_key_get_info(SshPrivateKey key, ...) {
  va_list ap;
  va_start(ap, key);
  SshCryptoStatus st = get_info_va(key, true, ap);
  va_end(ap);
  return st;
}

// Deleting through the concrete type also frees the EVP_PKEY; a null key is ignored.
void ssh_public_key_free(SshPublicKey key) { delete key; }
void ssh_private_key_free(SshPrivateKey key) { delete key; }

SshCryptoStatus ssh_private_key_copy(SshPrivateKey key, SshPrivateKey* copy) {
  return copy_key(key, copy);
}

SshCryptoStatus ssh_public_key_copy(SshPublicKey key, SshPublicKey* copy) {
  return copy_key(key, copy);
}

// Rebuilds the key from its public numbers, so the result holds no private part. The scheme lists
// and selections come along, so the public key verifies with the scheme the private key signs with
// at this moment; later selections do not carry over.
SshPublicKey ssh_private_key_derive_public_key(SshPrivateKey key) {
  if (!key) return nullptr;
  EVP_PKEY* pkey = key->pkey.get();
  UniquePkey pub;
  if (key->family == KeyFamily::kRsa) {
    UniqueBn e = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_E), n = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_N);
    if (e && n) pub = rsa_public_from(e.get(), n.get());
  } else {
    UniqueBn p = pkey_bn(pkey, OSSL_PKEY_PARAM_FFC_P), q = pkey_bn(pkey, OSSL_PKEY_PARAM_FFC_Q),
             g = pkey_bn(pkey, OSSL_PKEY_PARAM_FFC_G), y = pkey_bn(pkey, OSSL_PKEY_PARAM_PUB_KEY);
    if (p && q && g && y) pub = dsa_public_from(p.get(), q.get(), g.get(), y.get());
  }
  if (!pub) return nullptr;
  SshPublicKeyRec* rec = new SshPublicKeyRec;
  rec->pkey = std::move(pub);
  rec->family = key->family;
  rec->schemes = key->schemes;
  return rec;
}

bool ssh_public_key_equal(SshPublicKey a, SshPublicKey b) {
  // Only the key numbers count, not the selected schemes. Two null keys are not equal, and the
  // comparison with 1 keeps OpenSSL's negative results for mismatched types from passing as a
  // match.
  return a && b && EVP_PKEY_eq(a->pkey.get(), b->pkey.get()) == 1;
}

SshCryptoStatus ssh_private_key_select_scheme(SshPrivateKey key, const char* scheme) {
  return key ? key->schemes.select(scheme) : SSH_CRYPTO_INVALID_ARGUMENT;
}

namespace {

SshCryptoStatus compat_change(KeyRecBase* key, int use_sha1) {
  if (!key) return SSH_CRYPTO_INVALID_ARGUMENT;
  if (key->family != KeyFamily::kRsa) return SSH_CRYPTO_UNSUPPORTED;
  // MD5 is turned away here already, before the selection changes, instead of at the next
  // signature.
  if (!use_sha1 && fips_mode()) return SSH_CRYPTO_REFUSED_BY_POLICY;
  // The scheme must be in the key's own signing list, so a key defined with a narrower type string
  // can get SSH_CRYPTO_UNSUPPORTED.
  return key->schemes.select_for(kSign, use_sha1 ? "rsa-pkcs1-sha1" : "rsa-pkcs1-md5");
}

}  // namespace

SshCryptoStatus ssh_compat_rsa_private_key_change_scheme(SshPrivateKey key, int use_sha1) {
  return compat_change(key, use_sha1);
}

SshCryptoStatus ssh_compat_rsa_public_key_change_scheme(SshPublicKey key, int use_sha1) {
  return compat_change(key, use_sha1);
}

namespace {

// Both outputs are cleared first, so they must be valid pointers and hold null and 0 after any
// failure. Null data is accepted only with length 0.
SshCryptoStatus sign_with(SshPrivateKey key, const SchemeDef* s, const unsigned char* data,
                          size_t len, unsigned char** signature, size_t* signature_len) {
  *signature = nullptr;
  *signature_len = 0;
  if (!key || (!data && len)) return SSH_CRYPTO_INVALID_ARGUMENT;
  if (!s) return SSH_CRYPTO_UNSUPPORTED;
  if (!policy_allows(s)) return SSH_CRYPTO_REFUSED_BY_POLICY;
  EVP_PKEY* pkey = key->pkey.get();
  std::vector<unsigned char> sig;
  if (key->family == KeyFamily::kDsa) {
    std::vector<unsigned char> der;
    size_t q_len = dsa_q_bytes(pkey);
    if (!q_len || !digest_sign(pkey, s->digest, data, len, &der) ||
        !dsa_der_to_raw(der, q_len, &sig))
      return SSH_CRYPTO_OPERATION_FAILED;
  } else if (s->digest) {
    if (!digest_sign(pkey, s->digest, data, len, &sig)) return SSH_CRYPTO_OPERATION_FAILED;
  } else {
    if (len > modulus_bytes(key) - 11) return SSH_CRYPTO_DATA_TOO_LONG;
    SecureBytes out;
    // Without a digest the caller's bytes are padded and signed as they are; no hash is taken and
    // no hash identifier is added.
    if (!rsa_raw(pkey, EVP_PKEY_sign_init, EVP_PKEY_sign, s, data, len, &out))
      return SSH_CRYPTO_OPERATION_FAILED;
    sig.assign(out.data(), out.data() + out.size());
  }
  *signature = heap_copy(sig, signature_len);
  return SSH_CRYPTO_OK;
}

bool verify_with(SshPublicKey key, const SchemeDef* s, const unsigned char* signature,
                 size_t signature_len, const unsigned char* data, size_t len) {
  if (!key || !signature || (!data && len)) return false;
  if (!s || !policy_allows(s)) return false;
  EVP_PKEY* pkey = key->pkey.get();
  if (key->family == KeyFamily::kDsa) {
    std::vector<unsigned char> der;
    size_t q_len = dsa_q_bytes(pkey);
    // The length must be exact, as there is no way to tell where r ends once leading zeros are
    // dropped: with a 20-byte q only 40 bytes are accepted.
    return q_len && signature_len == 2 * q_len &&
           dsa_raw_to_der(signature, signature_len, &der) &&
           digest_verify(pkey, s->digest, der.data(), der.size(), data, len);
  }
  // Some peers send RSA signatures without their leading zero bytes.
  size_t mod_len = modulus_bytes(key);
  if (signature_len > mod_len) return false;
  // Zeros go in front so that the number is unchanged and the length equals the modulus, which
  // OpenSSL insists on. A 255-byte signature under a 256-byte modulus gets one zero.
  std::vector<unsigned char> sig(mod_len - signature_len, 0);
  sig.insert(sig.end(), signature, signature + signature_len);
  if (s->digest) return digest_verify(pkey, s->digest, sig.data(), sig.size(), data, len);
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), s->padding) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), data, len) == 1;
}

}  // namespace

SshCryptoStatus ssh_private_key_sign(SshPrivateKey key, const unsigned char* data, size_t len,
                                     unsigned char** signature, size_t* signature_len) {
  return sign_with(key, key ? key->schemes.selected[kSign] : nullptr, data, len, signature,
                   signature_len);
}

SshCryptoStatus ssh_private_key_sign_with_scheme(SshPrivateKey key, const char* scheme,
                                                 const unsigned char* data, size_t len,
                                                 unsigned char** signature,
                                                 size_t* signature_len) {
  // Looks in the whole table for the key's family, so neither the key's own list nor its selection
  // has a say, and the selection stays unchanged.
  const SchemeDef* s = key && scheme ? find_scheme(key->family, kSign, scheme) : nullptr;
  return sign_with(key, s, data, len, signature, signature_len);
}

bool ssh_public_key_verify_signature(SshPublicKey key, const unsigned char* signature,
                                     size_t signature_len, const unsigned char* data,
                                     size_t len) {
  return verify_with(key, key ? key->schemes.selected[kSign] : nullptr, signature,
                     signature_len, data, len);
}

bool ssh_public_key_verify_with_scheme(SshPublicKey key, const char* scheme,
                                       const unsigned char* signature, size_t signature_len,
                                       const unsigned char* data, size_t len) {
  // The name is resolved as in signing, and an unknown one makes the verification return false.
  const SchemeDef* s = key && scheme ? find_scheme(key->family, kSign, scheme) : nullptr;
  return verify_with(key, s, signature, signature_len, data, len);
}

size_t ssh_public_key_max_encrypt_output_len(SshPublicKey key) {
  return key && key->family == KeyFamily::kRsa ? modulus_bytes(key) : 0;
}

size_t ssh_public_key_max_encrypt_input_len(SshPublicKey key) {
  if (!key || key->family != KeyFamily::kRsa) return 0;
  const SchemeDef* s = key->schemes.selected[kEncrypt];
  size_t n = modulus_bytes(key);
  if (!s) return 0;
  // PKCS #1 v1.5 padding takes at least 11 bytes, and OAEP takes twice the hash length plus 2,
  // which for SHA-1 is 2 * 20 + 2 = 42. A 2048-bit key thus takes 245 or 214 bytes, and all 256
  // without padding. An OAEP scheme with another hash would need its own figure.
  size_t overhead = s->padding == RSA_PKCS1_PADDING ? 11
                    : s->padding == RSA_PKCS1_OAEP_PADDING ? 42
                                                           : 0;
  return n > overhead ? n - overhead : 0;
}

size_t ssh_private_key_max_signature_output_len(SshPrivateKey key) {
  if (!key) return 0;
  // r and s are each as long as q, so a 160-bit q gives 40 bytes.
  if (key->family == KeyFamily::kDsa) return 2 * dsa_q_bytes(key->pkey.get());
  return modulus_bytes(key);
}

SshCryptoStatus ssh_public_key_encrypt(SshPublicKey key, const unsigned char* data, size_t len,
                                       unsigned char** out, size_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  if (!key || (!data && len)) return SSH_CRYPTO_INVALID_ARGUMENT;
  const SchemeDef* s = key->schemes.selected[kEncrypt];
  if (key->family != KeyFamily::kRsa || !s) return SSH_CRYPTO_UNSUPPORTED;
  if (len > ssh_public_key_max_encrypt_input_len(key)) return SSH_CRYPTO_DATA_TOO_LONG;
  // Raw RSA works on a number as long as the modulus.
  SecureBytes in;
  // The zeros go in front of the data, which keeps its value as a number: 5 bytes under a 256-byte
  // modulus get 251 zeros. With the other paddings the data goes in at its own length.
  if (s->padding == RSA_NO_PADDING) in.resize(modulus_bytes(key) - len);
  in.append(data, len);
  SecureBytes result;
  if (!rsa_raw(key->pkey.get(), EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, s, in.data(), in.size(),
               &result))
    return SSH_CRYPTO_OPERATION_FAILED;
  *out = result.release_copy();
  *out_len = result.size();
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh_private_key_decrypt(SshPrivateKey key, const unsigned char* data,
                                        size_t len, unsigned char** out, size_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  if (!key || !data) return SSH_CRYPTO_INVALID_ARGUMENT;
  // Decryption uses the same slot as encryption, so both sides must have the same scheme selected.
  const SchemeDef* s = key->schemes.selected[kEncrypt];
  if (key->family != KeyFamily::kRsa || !s) return SSH_CRYPTO_UNSUPPORTED;
  size_t mod_len = modulus_bytes(key);
  if (len > mod_len) return SSH_CRYPTO_DATA_TOO_LONG;
  // Restores leading zeros that a sender may have dropped from the ciphertext, so that it is as
  // long as the modulus. With rsa-none-none the result is also of full modulus length, and zeros
  // added in encryption are still in front.
  std::vector<unsigned char> in(mod_len - len, 0);
  in.insert(in.end(), data, data + len);
  SecureBytes result;
  if (!rsa_raw(key->pkey.get(), EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, s, in.data(), in.size(),
               &result))
    return SSH_CRYPTO_OPERATION_FAILED;
  *out = result.release_copy();
  *out_len = result.size();
  return SSH_CRYPTO_OK;
}

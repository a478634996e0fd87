// Symmetric ciphers by SSH name over OpenSSL's EVP ciphers.
#include "qsh32/crypto/sshcipher.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher_defaults.h"
#include "qsh32/crypto/sshcrypto_internal.h"

using namespace sshcrypto;

namespace {

// Finds ciphers by name in one table and runs them through OpenSSL contexts. Allocation turns a
// table row and a key into a context; each transform then moves that context's chain or counter
// on, so consecutive calls continue one stream until the IV is set again. The list functions
// filter names by the same two conditions that allocation checks, availability and FIPS
// permission. A row without an OpenSSL name is either "none", which copies its input, or a cipher
// that is known by name but cannot be used.
struct CipherDef {
  const char* ssh_name;
  const char* short_name;    // NULL: reached only by its SSH name and "aes"
  const char* openssl_name;  // NULL: never available here
  size_t key_len;            // default (and least) key length
  size_t max_key_len;        // above key_len for variable-key ciphers
  size_t block_len;
  size_t iv_len;
  bool fips_allowed;
};

// The library's order; the short-name list follows it.  Counter mode
// (RFC 4344) comes first: CBC in SSH leaks plaintext to an attacker who
// sees the packets.
const CipherDef kCiphers[] = {
    {"aes128-ctr", nullptr, "AES-128-CTR", 16, 16, 16, 16, true},
    {"aes192-ctr", nullptr, "AES-192-CTR", 24, 24, 16, 16, true},
    {"aes256-ctr", nullptr, "AES-256-CTR", 32, 32, 16, 16, true},
    {"aes128-cbc", "aes128", "AES-128-CBC", 16, 16, 16, 16, true},
    {"aes192-cbc", "aes192", "AES-192-CBC", 24, 24, 16, 16, true},
    {"aes256-cbc", "aes256", "AES-256-CBC", 32, 32, 16, 16, true},
    {"3des-cbc", "3des", "DES-EDE3-CBC", 24, 24, 8, 8, true},
    {"blowfish-cbc", "blowfish", "BF-CBC", 16, 56, 8, 8, false},
    {"cast128-cbc", "cast", "CAST5-CBC", 16, 16, 8, 8, false},
    {"twofish-cbc", "twofish", nullptr, 32, 32, 16, 16, false},
    {"twofish128-cbc", "twofish128", nullptr, 16, 16, 16, 16, false},
    {"twofish192-cbc", "twofish192", nullptr, 24, 24, 16, 16, false},
    {"twofish256-cbc", "twofish256", nullptr, 32, 32, 16, 16, false},
    {"idea-cbc", "idea", "IDEA-CBC", 16, 16, 8, 8, false},
    {"arcfour", "arcfour", "RC4", 16, 256, 1, 0, false},
    {"des-cbc", "des", "DES-CBC", 8, 8, 8, 8, false},
    {"none", "none", nullptr, 0, 0, 8, 0, true},
};

// "aes" is the settings' name for AES: alone it names the 128-bit CBC
// form; in a list it stands for the counter-mode forms and that one.
const char kAesAlias[] = "aes";
const char* const kAesListForms[] = {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc"};
// Must follow the table: a row inserted above aes128-cbc without raising this index would make
// "aes" name another cipher.
constexpr size_t kAes128Cbc = 3;  // index in kCiphers

const CipherDef* find_cipher(const char* name) {
  if (!name) return nullptr;
  // Tested apart because no table row carries the alias.
  if (strcasecmp(name, kAesAlias) == 0) return &kCiphers[kAes128Cbc];
  for (const CipherDef& c : kCiphers)
    if (strcasecmp(name, c.ssh_name) == 0 || (c.short_name && strcasecmp(name, c.short_name) == 0))
      return &c;
  return nullptr;
}

// The Twofish rows lack an OpenSSL name too; only the zero key length tells "none" from them.
bool is_none(const CipherDef* def) { return def->openssl_name == nullptr && def->key_len == 0; }

constexpr size_t kCipherCount = sizeof(kCiphers) / sizeof(kCiphers[0]);

// Whether OpenSSL offers each cipher does not change while we run.
bool available(const CipherDef* def) {
  // Filled once, on first use, with one entry per table row in table order.
  static const std::vector<bool> offered = [] {
    std::vector<bool> v(kCipherCount);
    for (size_t i = 0; i < kCipherCount; ++i)
      v[i] = is_none(&kCiphers[i]) ||
             (kCiphers[i].openssl_name && fetch_cipher(kCiphers[i].openssl_name) != nullptr);
    return v;
  }();
  // def must point into kCiphers, since its distance from the first row is the index; a copy of a
  // row would not do.
  return offered[static_cast<size_t>(def - kCiphers)];
}

// Takes NULL, so the result of a failed lookup can be passed straight in. Availability is cached,
// but the FIPS mode is asked anew for each cipher that is not allowed under it.
bool usable(const CipherDef* def) {
  return def && available(def) && (def->fips_allowed || !fips_mode());
}

}  // namespace

struct SshCipherRec {
  const CipherDef* def = nullptr;
  UniqueCipherCtx ctx;  // NULL for "none"
  bool encrypt = true;
};

// *cipher stays NULL on every failure, and rec owns the half-built context until release, so the
// early returns free it. The checks run in order: a short key for a cipher that policy refuses
// reports the policy, not the key.
SshCryptoStatus ssh_cipher_allocate(const char* name, const unsigned char* key, size_t keylen,
                                    bool for_encryption, SshCipher* cipher) {
  *cipher = nullptr;
  const CipherDef* def = find_cipher(name);
  if (!def || !available(def)) return SSH_CRYPTO_UNSUPPORTED;
  if (!def->fips_allowed && fips_mode()) return SSH_CRYPTO_REFUSED_BY_POLICY;
  // "none" has key length 0 and so passes with a NULL key.
  if (keylen < def->key_len || (def->key_len && !key)) return SSH_CRYPTO_KEY_TOO_SHORT;

  auto rec = std::make_unique<SshCipherRec>();
  rec->def = def;
  rec->encrypt = for_encryption;
  if (!is_none(def)) {
    UniqueCipher evp = fetch_cipher(def->openssl_name);
    rec->ctx.reset(EVP_CIPHER_CTX_new());
    // Variable-key ciphers take the key as given up to their maximum: Blowfish uses all of a
    // 20-byte key but only 56 bytes of a 100-byte one. A fixed-key cipher such as aes128-ctr uses
    // 16 bytes of a 32-byte key.
    size_t use_len = def->max_key_len > def->key_len
                         ? (keylen < def->max_key_len ? keylen : def->max_key_len)
                         : def->key_len;
    unsigned char zero_iv[16] = {0};
    EVP_CIPHER_CTX* ctx = rec->ctx.get();
    // The cipher is set without a key first, because the key length must be settled before the key
    // is loaded. The second init passes -1 to keep the direction. With padding off, output is as
    // long as input.
    if (!ctx || EVP_CipherInit_ex2(ctx, evp.get(), nullptr, nullptr, for_encryption ? 1 : 0,
                                   nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(use_len)) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_CipherInit_ex2(ctx, nullptr, key, def->iv_len ? zero_iv : nullptr, -1, nullptr) != 1)
      return SSH_CRYPTO_OPERATION_FAILED;
  }
  *cipher = rec.release();
  return SSH_CRYPTO_OK;
}

void ssh_cipher_free(SshCipher cipher) { delete cipher; }

SshCryptoStatus ssh_cipher_set_iv(SshCipher cipher, const unsigned char* iv) {
  if (!cipher || !iv) return SSH_CRYPTO_INVALID_ARGUMENT;
  // "none" and arcfour have no IV: the call succeeds and changes nothing.
  if (!cipher->ctx || cipher->def->iv_len == 0) return SSH_CRYPTO_OK;
  // The NULL cipher and key keep those already loaded; only the chain restarts.
  if (EVP_CipherInit_ex2(cipher->ctx.get(), nullptr, nullptr, iv, -1, nullptr) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh_cipher_get_iv(SshCipher cipher, unsigned char* iv) {
  if (!cipher || !iv) return SSH_CRYPTO_INVALID_ARGUMENT;
  // Here success leaves the caller's buffer unwritten.
  if (!cipher->ctx || cipher->def->iv_len == 0) return SSH_CRYPTO_OK;
  if (EVP_CIPHER_CTX_get_updated_iv(cipher->ctx.get(), iv, cipher->def->iv_len) != 1)
    return SSH_CRYPTO_OPERATION_FAILED;
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh_cipher_transform(SshCipher cipher, unsigned char* dest,
                                     const unsigned char* src, size_t len) {
  if (!cipher || (len && (!dest || !src))) return SSH_CRYPTO_INVALID_ARGUMENT;
  // Counter mode is held to whole blocks as well: 20 bytes for aes128-ctr are refused. "none" has
  // no context and takes any length.
  if (len % cipher->def->block_len != 0 && cipher->ctx) return SSH_CRYPTO_BLOCK_SIZE_ERROR;
  if (!cipher->ctx) {
    if (dest != src && len) memmove(dest, src, len);
    return SSH_CRYPTO_OK;
  }
  // EVP takes an int length: go in slices.
  const size_t kSlice = 1u << 30;
  // The slice size is a multiple of every block length in the table (1, 8 and 16), so no block is
  // split and each update returns as many bytes as it took. A failure in a later slice leaves the
  // earlier ones written and the chain moved on.
  while (len > 0) {
    size_t n = len < kSlice ? len : kSlice;
    int out = 0;
    if (EVP_CipherUpdate(cipher->ctx.get(), dest, &out, src, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(out) != n)
      return SSH_CRYPTO_OPERATION_FAILED;
    dest += n;
    src += n;
    len -= n;
  }
  return SSH_CRYPTO_OK;
}

// Gives the least length for variable-key ciphers (16 for Blowfish), and answers for known ciphers
// that cannot be used as well.
size_t ssh_cipher_get_key_length(const char* name) {
  const CipherDef* def = find_cipher(name);
  return def ? def->key_len : 0;
}

size_t ssh_cipher_get_block_length(const char* name) {
  const CipherDef* def = find_cipher(name);
  return def ? def->block_len : 0;
}

size_t ssh_cipher_get_iv_length(const char* name) {
  const CipherDef* def = find_cipher(name);
  return def ? def->iv_len : 0;
}

int ssh_cipher_supported(const char* name) { return usable(find_cipher(name)) ? 1 : 0; }

char* ssh_cipher_get_supported(void) { return usable_names(kCiphers, usable); }

char* ssh_cipher_get_supported_short_form(void) {
  std::vector<std::string> names;
  for (const CipherDef& c : kCiphers) {
    if (!usable(&c) || !c.short_name) continue;
    // The alias goes just ahead of "aes128", and only when that cipher is usable.
    if (&c == &kCiphers[kAes128Cbc]) names.push_back(kAesAlias);
    names.push_back(c.short_name);
  }
  return join_list(names);
}

char* ssh_cipher_get_default_cipher_list(void) {
  std::vector<std::string> names;
  // Names stay as the default list spells them, so "aes" is not expanded; "twofish" drops out
  // because its row has no OpenSSL name.
  for (const std::string& n : split_list(SSH_CIPHER_DEFAULT_LIST))
    if (usable(find_cipher(n.c_str()))) names.push_back(n);
  return join_list(names);
}

const char* ssh_cipher_get_native_name(const char* name) {
  const CipherDef* def = find_cipher(name);
  return def ? def->ssh_name : nullptr;
}

char* ssh_cipher_list_canonicalize(const char* list) {
  std::vector<std::string> names;
  // Compares table names rather than the caller's spelling, so "3des,3DES-CBC" gives one entry, at
  // the place of the first.
  auto add = [&names](const CipherDef* def) {
    if (!usable(def)) return;
    for (const std::string& m : names)
      if (m == def->ssh_name) return;
    names.push_back(def->ssh_name);
  };
  for (const std::string& n : split_list(list)) {
    // The alias is caught before the lookup, which would yield aes128-cbc alone. "aes128,aes"
    // becomes "aes128-cbc,aes128-ctr,aes192-ctr,aes256-ctr" when all are usable: the CBC form
    // keeps its earlier place.
    if (strcasecmp(n.c_str(), kAesAlias) != 0) {
      add(find_cipher(n.c_str()));
      continue;
    }
    for (const char* form : kAesListForms) add(find_cipher(form));
  }
  return names.empty() ? nullptr : join_list(names);
}

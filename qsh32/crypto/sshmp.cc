// Multiple-precision integers over OpenSSL's BIGNUM.
#include "qsh32/crypto/sshmp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <string.h>

#include <cctype>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"

#define SSH_DEBUG_MODULE "SshMP"

struct SshMPIntegerRec {
  BIGNUM* bn;
};

namespace sshcrypto {

BIGNUM* mp_bn(SshMPInteger mp) { return mp ? mp->bn : nullptr; }

void mp_set_bn(SshMPInteger mp, const BIGNUM* bn) {
  if (mp && bn) BN_copy(mp->bn, bn);
}

}  // namespace sshcrypto

SshMPInteger ssh_mprz_malloc(void) {
  SshMPIntegerRec* mp = new SshMPIntegerRec;
  mp->bn = BN_secure_new();
  if (!mp->bn) mp->bn = BN_new();
  if (!mp->bn) ssh_fatal("ssh_mprz_malloc: out of memory");
  return mp;
}

void ssh_mprz_free(SshMPInteger mp) {
  if (!mp) return;
  BN_clear_free(mp->bn);
  delete mp;
}

void ssh_mprz_set_ui(SshMPInteger mp, unsigned long value) { BN_set_word(mp->bn, value); }

unsigned long ssh_mprz_get_ui(SshMPInteger mp) {
  // BN_get_word gives all ones when the value does not fit: mask first.
  BIGNUM* low = BN_dup(mp->bn);
  unsigned long value = 0;
  if (low) {
    BN_mask_bits(low, static_cast<int>(8 * sizeof(unsigned long)));
    value = BN_get_word(low);
    BN_free(low);
  }
  return value;
}

void ssh_mprz_set(SshMPInteger dest, SshMPInteger src) { BN_copy(dest->bn, src->bn); }

int ssh_mprz_set_str(SshMPInteger mp, const char* text, unsigned int base) {
  if (!mp || !text || !*text || (base != 10 && base != 16)) return 0;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (base == 10 ? !isdigit(c) : !isxdigit(c)) return 0;
  }
  BIGNUM* bn = nullptr;
  int used = base == 10 ? BN_dec2bn(&bn, text) : BN_hex2bn(&bn, text);
  if (!bn || used != static_cast<int>(strlen(text))) {
    BN_free(bn);
    return 0;
  }
  BN_copy(mp->bn, bn);
  BN_clear_free(bn);
  return 1;
}

char* ssh_mprz_get_str(SshMPInteger mp, unsigned int base) {
  char* s = base == 16 ? BN_bn2hex(mp->bn) : BN_bn2dec(mp->bn);
  if (!s) return ssh_xstrdup("");
  char* out = ssh_xstrdup(s);
  OPENSSL_free(s);
  return out;
}

void ssh_mprz_set_buf(SshMPInteger mp, const unsigned char* buf, size_t len) {
  if (!buf || len == 0) {
    BN_zero(mp->bn);
    return;
  }
  BN_bin2bn(buf, static_cast<int>(len), mp->bn);
}

unsigned char* ssh_mprz_get_buf(SshMPInteger mp, size_t* len) {
  size_t n = static_cast<size_t>(BN_num_bytes(mp->bn));
  unsigned char* out = static_cast<unsigned char*>(ssh_xmalloc(n ? n : 1));
  if (n) BN_bn2bin(mp->bn, out);
  *len = n;
  return out;
}

size_t ssh_mprz_bit_size(SshMPInteger mp) { return static_cast<size_t>(BN_num_bits(mp->bn)); }

int ssh_mprz_cmp(SshMPInteger a, SshMPInteger b) {
  int c = BN_cmp(a->bn, b->bn);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int ssh_mprz_cmp_ui(SshMPInteger a, unsigned long b) {
  BIGNUM* bn = BN_new();
  BN_set_word(bn, b);
  int c = BN_cmp(a->bn, bn);
  BN_free(bn);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

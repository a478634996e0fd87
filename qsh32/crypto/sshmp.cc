// Multiple-precision integers over OpenSSL's BIGNUM.
#include "qsh32/crypto/sshmp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <string.h>

#include <cctype>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"

// Wraps an OpenSSL BIGNUM in a heap record that owns it from ssh_mprz_malloc until ssh_mprz_free.
// Other crypto code reaches the number through mp_bn, which lends the pointer without giving up
// ownership, and mp_set_bn, which copies a value in. The bit functions treat the same integer as a
// growable set.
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
  // Secure memory is preferred because the value may be a private key component; ordinary memory
  // is the fallback, and only failure of both is fatal.
  if (!mp->bn) mp->bn = BN_new();
  if (!mp->bn) ssh_fatal("ssh_mprz_malloc: out of memory");
  return mp;
}

void ssh_mprz_free(SshMPInteger mp) {
  if (!mp) return;
  // Clears the digits before releasing them, which BN_free would not promise.
  BN_clear_free(mp->bn);
  delete mp;
}

void ssh_mprz_set_ui(SshMPInteger mp, unsigned long value) { BN_set_word(mp->bn, value); }

void ssh_mprz_set(SshMPInteger dest, SshMPInteger src) { BN_copy(dest->bn, src->bn); }

int ssh_mprz_set_str(SshMPInteger mp, const char* text, unsigned int base) {
  if (!mp || !text || !*text || (base != 10 && base != 16)) return 0;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Checked up front because the OpenSSL parsers accept a leading minus sign and stop quietly at
    // the first bad character; "-5" and "12x" are both refused here.
    if (base == 10 ? !isdigit(c) : !isxdigit(c)) return 0;
  }
  BIGNUM* bn = nullptr;
  int used = base == 10 ? BN_dec2bn(&bn, text) : BN_hex2bn(&bn, text);
  if (!bn || used != static_cast<int>(strlen(text))) {
    BN_free(bn);
    return 0;
  }
  // Parsing went into a temporary, so a failure above leaves the caller's value unchanged.
  BN_copy(mp->bn, bn);
  BN_clear_free(bn);
  return 1;
}

size_t ssh_mprz_bit_size(SshMPInteger mp) { return static_cast<size_t>(BN_num_bits(mp->bn)); }

void ssh_mprz_set_bit(SshMPInteger mp, unsigned int bit) {
  if (!BN_set_bit(mp->bn, static_cast<int>(bit))) ssh_fatal("ssh_mprz_set_bit: out of memory");
}

int ssh_mprz_test_bit(SshMPInteger mp, unsigned int bit) {
  return BN_is_bit_set(mp->bn, static_cast<int>(bit)) ? 1 : 0;
}

bool ssh_mprz_and_is_zero(SshMPInteger a, SshMPInteger b) {
  // Bits beyond the shorter number are zero in it and cannot be shared: for 8 and 7 only bits 0 to
  // 2 are compared. If either is 0 the loop does not run and the result is true.
  int bits = BN_num_bits(a->bn) < BN_num_bits(b->bn) ? BN_num_bits(a->bn) : BN_num_bits(b->bn);
  for (int i = 0; i < bits; ++i)
    if (BN_is_bit_set(a->bn, i) && BN_is_bit_set(b->bn, i)) return false;
  return true;
}

void ssh_mprz_or(SshMPInteger a, SshMPInteger b) {
  for (int i = 0, bits = BN_num_bits(b->bn); i < bits; ++i)
    if (BN_is_bit_set(b->bn, i)) ssh_mprz_set_bit(a, static_cast<unsigned int>(i));
}

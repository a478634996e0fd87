// Non-negative multiple-precision integers for key components (RSA
// modulus and exponents, DSA parameters), over OpenSSL's BIGNUM.
#pragma once

#include <stddef.h>

typedef struct SshMPIntegerRec* SshMPInteger;

// A new integer with the value 0; never NULL.
SshMPInteger ssh_mprz_malloc(void);
// Wipes and frees the integer (NULL is ignored).
void ssh_mprz_free(SshMPInteger mp);

void ssh_mprz_set_ui(SshMPInteger mp, unsigned long value);
// The value when it fits in an unsigned long, else the lowest bits.
unsigned long ssh_mprz_get_ui(SshMPInteger mp);
void ssh_mprz_set(SshMPInteger dest, SshMPInteger src);

// Reads digits in base 10 or 16 (the whole text must be digits of the
// base).  Returns 1, or 0 with the value unchanged.
int ssh_mprz_set_str(SshMPInteger mp, const char* text, unsigned int base);
// The value as digits in base 10 or 16 (upper-case), a heap text.
char* ssh_mprz_get_str(SshMPInteger mp, unsigned int base);

// From and to unsigned big-endian bytes; get_buf gives a heap copy
// without leading zeros (*len 0 for the value 0).
void ssh_mprz_set_buf(SshMPInteger mp, const unsigned char* buf, size_t len);
unsigned char* ssh_mprz_get_buf(SshMPInteger mp, size_t* len);

// Number of significant bits (0 for 0).
size_t ssh_mprz_bit_size(SshMPInteger mp);
// -1, 0 or 1 as a is below, equal to or above b.
int ssh_mprz_cmp(SshMPInteger a, SshMPInteger b);
int ssh_mprz_cmp_ui(SshMPInteger a, unsigned long b);

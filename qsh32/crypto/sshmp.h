// Non-negative multiple-precision integers for key components (RSA
// modulus and exponents, DSA parameters), over OpenSSL's BIGNUM.
#pragma once

#include <stdbool.h>
#include <stddef.h>

typedef struct SshMPIntegerRec* SshMPInteger;

// A new integer with the value 0; never NULL.
SshMPInteger ssh_mprz_malloc(void);
// Wipes and frees the integer (NULL is ignored).
void ssh_mprz_free(SshMPInteger mp);

void ssh_mprz_set_ui(SshMPInteger mp, unsigned long value);
void ssh_mprz_set(SshMPInteger dest, SshMPInteger src);

// Reads digits in base 10 or 16 (the whole text must be digits of the
// base).  Returns 1, or 0 with the value unchanged.
int ssh_mprz_set_str(SshMPInteger mp, const char* text, unsigned int base);

// Number of significant bits (0 for 0).
size_t ssh_mprz_bit_size(SshMPInteger mp);

// Bit operations for bit sets kept in an integer (bit 0 the lowest).
// Sets the bit (the value grows as needed).
void ssh_mprz_set_bit(SshMPInteger mp, unsigned int bit);
// 1 when the bit is set, else 0.
int ssh_mprz_test_bit(SshMPInteger mp, unsigned int bit);
// true when a and b have no set bit in common (also when either is 0).
bool ssh_mprz_and_is_zero(SshMPInteger a, SshMPInteger b);
// a becomes a OR b.
void ssh_mprz_or(SshMPInteger a, SshMPInteger b);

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
void ssh_mprz_set(SshMPInteger dest, SshMPInteger src);

// Reads digits in base 10 or 16 (the whole text must be digits of the
// base).  Returns 1, or 0 with the value unchanged.
int ssh_mprz_set_str(SshMPInteger mp, const char* text, unsigned int base);

// Number of significant bits (0 for 0).
size_t ssh_mprz_bit_size(SshMPInteger mp);

// Diffie-Hellman over prime groups: the well-known groups 1 (1024 bits,
// RFC 2409), 14 (2048 bits) and 16 (4096 bits, RFC 3526), and the groups
// that group exchange brings.  Numbers pass as unsigned big-endian magnitudes.
#pragma once

#include <stddef.h>

#include "qsh32/crypto/sshcrypto.h"

typedef struct SshDHRec* SshDH;

// Group 1, 14 or 16 with generator 2.
SshCryptoStatus ssh_dh_allocate_group(int group, SshDH* dh);
// A group from its prime and generator (group exchange).  Primes below
// 1024 or above 8192 bits are refused.
SshCryptoStatus ssh_dh_allocate(const unsigned char* p, size_t p_len, const unsigned char* g,
                                size_t g_len, SshDH* dh);
// The server's choice for a group-exchange request: the well-known group
// (1024, 1536, 2048, 3072, 4096, 6144 or 8192 bits) nearest to n within
// [min, max], preferring the larger on a tie.
SshCryptoStatus ssh_dh_gex_choose_group(unsigned int min, unsigned int n, unsigned int max,
                                        SshDH* dh);
void ssh_dh_free(SshDH dh);

unsigned int ssh_dh_group_bits(SshDH dh);
// Heap copies of the prime and the generator (freed with ssh_xfree).
SshCryptoStatus ssh_dh_get_group(SshDH dh, unsigned char** p, size_t* p_len, unsigned char** g,
                                 size_t* g_len);

// Makes our secret and gives our public value (heap copy).
SshCryptoStatus ssh_dh_generate(SshDH dh, unsigned char** pub, size_t* pub_len);
// Checks the peer's public value (1 < f < p - 1) and gives the shared
// secret without leading zeros (heap copy: wipe it before freeing).  Needs
// ssh_dh_generate first.
SshCryptoStatus ssh_dh_compute(SshDH dh, const unsigned char* peer, size_t peer_len,
                               unsigned char** secret, size_t* secret_len);

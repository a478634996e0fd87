// X25519 key agreement (RFC 7748) for the curve25519-sha256 key exchange
// (RFC 8731).  Public values and the shared secret are the curve's raw
// 32-byte strings.
#pragma once

#include <stddef.h>

#include "qsh32/crypto/sshcrypto.h"

#define SSH_X25519_KEY_LENGTH 32

typedef struct SshX25519Rec* SshX25519;

// A fresh key pair; *pub gets our public value.
SshCryptoStatus ssh_x25519_generate(SshX25519* x, unsigned char pub[SSH_X25519_KEY_LENGTH]);
// The key pair of a given private value (known-answer tests).
SshCryptoStatus ssh_x25519_from_private(const unsigned char priv[SSH_X25519_KEY_LENGTH],
                                        SshX25519* x, unsigned char pub[SSH_X25519_KEY_LENGTH]);
void ssh_x25519_free(SshX25519 x);

// The shared secret with the peer's public value.  A peer value of the
// wrong length, or one that gives the all-zero secret (a point of small
// order), is SSH_CRYPTO_CORRUPT_DATA.  Wipe the secret after use.
SshCryptoStatus ssh_x25519_compute(SshX25519 x, const unsigned char* peer, size_t peer_len,
                                   unsigned char secret[SSH_X25519_KEY_LENGTH]);

// Hash functions by name: "sha1", "md5", "sha256", "sha512".  While FIPS mode is on
// "md5" is refused.
#pragma once

#include <stddef.h>

#include "qsh32/crypto/sshcrypto.h"

typedef struct SshHashRec* SshHash;

// Largest digest of the hashes here.
#define SSH_MAX_HASH_DIGEST_LENGTH 64

SshCryptoStatus ssh_hash_allocate(const char* name, SshHash* hash);
void ssh_hash_free(SshHash hash);
void ssh_hash_reset(SshHash hash);
void ssh_hash_update(SshHash hash, const unsigned char* data, size_t len);
// Writes the digest (ssh_hash_digest_length bytes) and resets the hash.
SshCryptoStatus ssh_hash_final(SshHash hash, unsigned char* digest);
size_t ssh_hash_digest_length(const char* name);

// Nonzero when the hash is known and allowed now.
int ssh_hash_supported(const char* name);

// The digest of one buffer.
SshCryptoStatus ssh_hash_of_buffer(const char* name, const void* data, size_t len,
                                   unsigned char* digest);

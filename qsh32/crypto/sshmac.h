// Message authentication codes by SSH name: hmac-sha1, hmac-sha1-96,
// hmac-md5, hmac-md5-96 (and "none").  Verification compares in constant
// time.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/crypto/sshcrypto.h"

typedef struct SshMacRec* SshMac;

// A MAC context with the key (at least ssh_mac_get_key_length bytes; an
// HMAC takes all keylen bytes).  "none" gives a context with length 0.
SshCryptoStatus ssh_mac_allocate(const char* name, const unsigned char* key, size_t keylen,
                                 SshMac* mac);
void ssh_mac_free(SshMac mac);

// One MAC: start, any number of updates, then final or verify.
void ssh_mac_start(SshMac mac);
void ssh_mac_update(SshMac mac, const unsigned char* data, size_t len);
// Writes ssh_mac_length bytes to out.
SshCryptoStatus ssh_mac_final(SshMac mac, unsigned char* out);
// Finishes the MAC and compares it with expected (len bytes, which must be
// the MAC's length) in constant time.  true when they are equal.
bool ssh_mac_verify(SshMac mac, const unsigned char* expected, size_t len);

size_t ssh_mac_length(SshMac mac);
// By name; 0 for an unknown name.
size_t ssh_mac_get_length(const char* name);
size_t ssh_mac_get_key_length(const char* name);

// The library's spelling of a MAC name (any letter case); NULL when
// unknown.  Static text.
const char* ssh_mac_get_native_name(const char* name);

// Nonzero when the MAC is known and allowed by the FIPS policy.
int ssh_mac_supported(const char* name);
// The usable names, "hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96,none"
// outside FIPS mode.  Heap text.
char* ssh_mac_get_supported(void);

// The usable MAC names of a list (any letter case), each once, order kept,
// in the library's spelling.  NULL when nothing is left.
char* ssh_hash_list_canonicalize(const char* list);

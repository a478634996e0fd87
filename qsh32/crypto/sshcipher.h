// Symmetric ciphers by their SSH names ("aes128-ctr", "aes128-cbc",
// "3des-cbc", "blowfish-cbc", "cast128-cbc", "arcfour", "des-cbc", "none"),
// and the short names of the settings ("aes", "3des", "blowfish", "cast",
// "arcfour", "des", ...).  Each context keeps its own chaining (or counter)
// state, so SSH-1's three-chain 3DES is three "des-cbc" contexts.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/crypto/sshcrypto.h"

typedef struct SshCipherRec* SshCipher;

// A cipher context.  key must hold at least the cipher's key length
// (ssh_cipher_get_key_length); fixed-key ciphers use the first that many
// bytes, Blowfish and arcfour use all keylen bytes (up to 56 and 256).
// The IV starts as zeros.  "none" gives a context that copies.
SshCryptoStatus ssh_cipher_allocate(const char* name, const unsigned char* key, size_t keylen,
                                    bool for_encryption, SshCipher* cipher);
void ssh_cipher_free(SshCipher cipher);

// Sets the IV (ssh_cipher_get_iv_length bytes) and restarts the chain.
SshCryptoStatus ssh_cipher_set_iv(SshCipher cipher, const unsigned char* iv);
// Copies the current IV (the last ciphertext block of CBC).
SshCryptoStatus ssh_cipher_get_iv(SshCipher cipher, unsigned char* iv);

// Encrypts or decrypts len bytes from src to dest (they may be the same).
// For block ciphers len must be a multiple of the block length.
SshCryptoStatus ssh_cipher_transform(SshCipher cipher, unsigned char* dest,
                                     const unsigned char* src, size_t len);

// Lengths by SSH or short name; 0 for an unknown name.  The block length
// of a stream cipher is 1 (8 is reported for "none", as SSH pads to it).
size_t ssh_cipher_get_key_length(const char* name);
size_t ssh_cipher_get_block_length(const char* name);
size_t ssh_cipher_get_iv_length(const char* name);

// Nonzero when the cipher (SSH or short name) can be used now: known,
// available from OpenSSL, and allowed by the FIPS policy.
int ssh_cipher_supported(const char* name);

// The usable SSH names ("aes128-ctr,...,aes128-cbc,...,none") and short
// names ("aes,aes128,...,none"; the counter-mode forms have none), in the
// library's order.  Heap texts.
char* ssh_cipher_get_supported(void);
char* ssh_cipher_get_supported_short_form(void);

// The default list of the settings (short names) cut to what is usable.
char* ssh_cipher_get_default_cipher_list(void);

// The SSH name of a short or SSH name ("aes" -> "aes128-cbc", "aes128" ->
// "aes128-cbc"); NULL when unknown.  Static text.
const char* ssh_cipher_get_native_name(const char* name);

// Turns a list of short and SSH names (any letter case) into SSH names:
// unknown and unusable names dropped, each name once, order kept.  "aes"
// becomes "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc" in its place (the
// key-size names aes128, aes192 and aes256 stay CBC).  NULL when nothing
// is left.
char* ssh_cipher_list_canonicalize(const char* list);

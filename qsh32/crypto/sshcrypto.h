// The crypto module of the library: status codes shared by every crypto
// call, the algorithm policy switch (FIPS mode) and the module's own
// description.  Everything under qsh32/crypto runs on OpenSSL 3; the
// legacy provider is loaded beside the default one for the old ciphers.
#pragma once

#include <stdbool.h>

// Results of the crypto calls.  0 is success; the others say why a call
// failed.  ssh_crypto_status_message gives a fixed text for each.
typedef enum {
  SSH_CRYPTO_OK = 0,
  SSH_CRYPTO_UNSUPPORTED = 1,             // algorithm, key type or scheme unknown
  SSH_CRYPTO_CORRUPT_DATA = 2,            // input does not decode
  SSH_CRYPTO_INVALID_PASSPHRASE = 3,      // the passphrase does not open the key
  SSH_CRYPTO_KEY_TOO_SHORT = 4,           // key material shorter than needed
  SSH_CRYPTO_OPERATION_FAILED = 5,        // the operation itself failed
  SSH_CRYPTO_REFUSED_BY_POLICY = 6,       // not allowed while FIPS mode is on
  SSH_CRYPTO_DATA_TOO_LONG = 7,           // input too long for the key or scheme
  SSH_CRYPTO_BLOCK_SIZE_ERROR = 8,        // length not a multiple of the block size
  SSH_CRYPTO_SIGNATURE_CHECK_FAILED = 9,  // signature does not verify
  SSH_CRYPTO_INVALID_ARGUMENT = 10,       // missing or inconsistent arguments
  SSH_CRYPTO_ABORTED = 11                 // stopped by the caller (key generation)
} SshCryptoStatus;

// A fixed English text for a status ("passphrase is not correct", ...);
// never NULL, also for values outside the list.
const char* ssh_crypto_status_message(SshCryptoStatus status);

// Switches the algorithm policy.  While FIPS mode is on, only the AES CBC
// ciphers, 3des-cbc, hmac-sha1 and hmac-sha1-96 (and the SHA hashes)
// remain; MD5, RC4, Blowfish, CAST and single DES are refused, and so are
// private keys in the old (pre-PKCS #8) format.  This is a policy inside
// this library, not a validated module.  Returns 0.
int ssh_pytra_set_fips_mode(int on);
int ssh_pytra_get_fips_mode(void);

// A few lines describing the crypto module (OpenSSL version, providers,
// policy), as a heap text freed with ssh_xfree.
char* ssh_pytra_get_module_info_string(void);

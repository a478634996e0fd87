// Private keys as byte blobs, under a passphrase.
//
// Written form (always): PKCS #8 DER.  With the cipher "3des-cbc" it is an
// EncryptedPrivateKeyInfo (PBES2, PBKDF2-HMAC-SHA1 with 10000 iterations,
// DES-EDE3-CBC), also under an empty passphrase; with "none" a plain
// PrivateKeyInfo.  `openssl pkey -inform DER` reads both.
//
// Read forms: the two above, and the old format of earlier versions: a
// PKCS #1 RSAPrivateKey or the traditional DSA private key DER, either
// plain or encrypted as SEQUENCE { OID des-ede3-cbc, OCTET STRING salt (8
// bytes), OCTET STRING ciphertext }, where the ciphertext is the
// CBC-encrypted, PKCS #5-padded DER under the key MD5-derived from the
// passphrase and the salt (one round of EVP_BytesToKey) and the IV is the
// salt.  The old format is read for conversion only, and not in FIPS mode.
#pragma once

#include <stddef.h>

#include "qsh32/crypto/sshpk.h"

// Formats reported by the format-reporting import.
#define SSH_PK_FORMAT_UNKNOWN (-1)
#define SSH_PK_FORMAT_OLD 1
#define SSH_PK_FORMAT_PKCS8 2

// The export format switch of the key conversion.  Every format value
// writes PKCS #8 here (it is the only form this version writes); the value
// is kept and reported.  Returns 0.
int ssh_pytra_set_pk_export_format(int format);
int ssh_pytra_get_pk_export_format(void);

// Exports the key under the passphrase (passphrase_len bytes; NULL means
// empty) with the cipher "3des-cbc" or "none".  *blob is a heap copy to
// be wiped before it is freed.
SshCryptoStatus ssh_private_key_export(SshPrivateKey key, const char* cipher,
                                       const unsigned char* passphrase, size_t passphrase_len,
                                       unsigned char** blob, size_t* blob_len);
// The same with the PBKDF2 round count given (1 to 1000000); the crypto
// module's test hook writes fewer rounds than the files have.
SshCryptoStatus ssh_pytra_private_key_export_with_rounds(SshPrivateKey key, const char* cipher,
                                                         const unsigned char* passphrase,
                                                         size_t passphrase_len, int rounds,
                                                         unsigned char** blob, size_t* blob_len);
// The same as ssh_private_key_export with a NUL-terminated passphrase
// (NULL means empty).
SshCryptoStatus ssh_private_key_export_with_passphrase(SshPrivateKey key, const char* cipher,
                                                       const char* passphrase,
                                                       unsigned char** blob, size_t* blob_len);

// Imports any read form.  A plain body needs no passphrase (the one given
// is not used).  SSH_CRYPTO_INVALID_PASSPHRASE when an encrypted body does
// not open; SSH_CRYPTO_CORRUPT_DATA when the bytes are no key;
// SSH_CRYPTO_REFUSED_BY_POLICY for the old format in FIPS mode.
SshCryptoStatus ssh_private_key_import(const unsigned char* blob, size_t blob_len,
                                       const unsigned char* passphrase, size_t passphrase_len,
                                       SshPrivateKey* key);
SshCryptoStatus ssh_private_key_import_with_passphrase(const unsigned char* blob,
                                                       size_t blob_len, const char* passphrase,
                                                       SshPrivateKey* key);
// As ssh_private_key_import_with_passphrase, and *format tells the form
// from the DER structure before anything is decrypted, so it is reported
// also when the passphrase is wrong (SSH_PK_FORMAT_PKCS8 or
// SSH_PK_FORMAT_OLD; SSH_PK_FORMAT_UNKNOWN for bytes of no known form).
SshCryptoStatus ssh_pytra_private_key_import_with_passphrase(const unsigned char* blob,
                                                             size_t blob_len,
                                                             const char* passphrase,
                                                             SshPrivateKey* key, int* format);

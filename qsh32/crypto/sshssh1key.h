// SSH-1 RSA key files: the private key file "SSH PRIVATE KEY FILE FORMAT
// 1.1" (cipher 0 none or 3 SSH-1 3DES under the MD5 of the passphrase)
// and the public key line "bits e n comment".
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/crypto/sshpk.h"

// Cipher numbers of SSH-1.
#define SSH1_CIPHER_NONE 0
#define SSH1_CIPHER_3DES 3

// SSH-1's "3DES": three separate DES-CBC chains with zero IVs; encrypting
// runs encrypt(k1), decrypt(k2), encrypt(k3), decrypting the reverse.  The
// key is 24 bytes k1 k2 k3, or 16 bytes k1 k2 with k3 = k1 (key files).
// len must be a multiple of 8.
SshCryptoStatus ssh1_3des_transform(const unsigned char* key, size_t key_len, bool encrypt,
                                    unsigned char* data, size_t len);

// true when the bytes are an SSH-1 private key file as far as it can be
// read without the passphrase; *cipher and *comment (heap text) may be
// NULL.
bool ssh1_privkeyblob_recognize(const unsigned char* blob, size_t len, int* cipher,
                                char** comment);

// Decodes a whole SSH-1 private key file.  The passphrase is used only
// when the file is encrypted (NULL means empty).  *comment (may be NULL)
// gets the file's comment as a heap text.  SSH_CRYPTO_INVALID_PASSPHRASE
// when the check bytes do not match.
SshCryptoStatus ssh1_decode_privkeyblob(const unsigned char* blob, size_t len,
                                        const char* passphrase, char** comment,
                                        SshPrivateKey* key);
// Encodes an RSA key as an SSH-1 private key file: cipher 3 under a
// non-empty passphrase, else cipher 0.  *blob is a heap copy to be wiped
// before it is freed.
SshCryptoStatus ssh1_encode_privkeyblob(SshPrivateKey key, const char* passphrase,
                                        const char* comment, unsigned char** blob,
                                        size_t* blob_len);

// The public key line "bits e n [comment]" (decimal numbers separated by
// blanks; the comment is the rest of the line).
SshCryptoStatus ssh1_decode_pubkeyblob(const unsigned char* blob, size_t len, char** comment,
                                       SshPublicKey* key);
// Writes the line for an RSA key, ended by "\n".
SshCryptoStatus ssh1_encode_pubkeyblob(SshPublicKey key, const char* comment,
                                       unsigned char** blob, size_t* blob_len);

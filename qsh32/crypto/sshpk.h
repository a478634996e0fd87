// Public and private keys (RSA and DSA) driven by key type names and
// scheme names:
//
//   "if-modn{sign{rsa-pkcs1-sha1,rsa-pkcs1-md5,rsa-pkcs1-none,
//                 rsa-pkcs1-sha256,rsa-pkcs1-sha512},
//            encrypt{rsa-pkcs1v2-oaep,rsa-pkcs1-none,rsa-none-none}}"
//   "dl-modp{sign{dsa-nist-sha1},dh{plain}}"
//
// A type names the key family ("if-modn" RSA, "dl-modp" DSA) and, in
// braces, the schemes the key may use for each operation; the first of
// each list is selected at first.  A bare family name allows every scheme
// the library knows for it.
//
// Signatures are the raw scheme output: the PKCS #1 signature for RSA,
// r and s (each as long as q) for DSA.  The SSH wrappers are in
// sshpkblob.h.  Output buffers are heap arrays freed with ssh_xfree (wipe
// decrypted data first).
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/core/sshoperation.h"
#include "qsh32/crypto/sshcrypto.h"
#include "qsh32/crypto/sshmp.h"

typedef struct SshPublicKeyRec* SshPublicKey;
typedef struct SshPrivateKeyRec* SshPrivateKey;

// Tags of the variadic define, generate and get_info calls; each list
// ends with SSH_PKF_END.  Argument types (define/generate | get_info):
typedef enum {
  SSH_PKF_END = 0,
  SSH_PKF_SIZE = 1,         // unsigned int bits (generate) | unsigned int*
  SSH_PKF_KEY_TYPE = 2,     // -                             | const char** family
  SSH_PKF_SIGN = 3,         // const char* scheme to select  | const char** (NULL: none)
  SSH_PKF_ENCRYPT = 4,      // const char* scheme to select  | const char**
  SSH_PKF_DH = 5,           // const char* scheme to select  | const char**
  SSH_PKF_PUBLIC_E = 17,    // SshMPInteger value            | SshMPInteger set to the value
  SSH_PKF_MODULO_N = 18,
  SSH_PKF_SECRET_D = 19,
  SSH_PKF_PRIME_P = 20,     // RSA prime p, or DSA modulus p
  SSH_PKF_PRIME_Q = 21,     // RSA prime q, or DSA subgroup order q
  SSH_PKF_INVERSE_U = 22,   // RSA q^-1 mod p (get_info only; define computes it)
  SSH_PKF_GENERATOR_G = 23,
  SSH_PKF_PUBLIC_Y = 24,
  SSH_PKF_SECRET_X = 25
} SshPkField;

// Progress of a key generation; returning 0 stops it (the generation
// then fails with SSH_CRYPTO_ABORTED).  Runs on the generating thread.
typedef int (*SshKeygenProgressCB)(int event, void* context);

// Generates a key of the type: SSH_PKF_SIZE with the bits is required.
// RSA keys get the public exponent 65537; DSA keys a 160-bit q at every
// size, so that their signatures fit ssh-dss.
SshCryptoStatus ssh_private_key_generate(SshPrivateKey* key, const char* type, ...);
SshCryptoStatus ssh_pytra_private_key_generate(SshPrivateKey* key, SshKeygenProgressCB progress,
                                               void* context, const char* type, ...);

// Keys from their components.  RSA public: E and N; RSA private: E, N, D,
// P and Q.  DSA public: P, Q, G and Y; DSA private: also X.
SshCryptoStatus ssh_public_key_define(SshPublicKey* key, const char* type, ...);
SshCryptoStatus ssh_private_key_define(SshPrivateKey* key, const char* type, ...);

SshCryptoStatus ssh_public_key_get_info(SshPublicKey key, ...);
SshCryptoStatus ssh_private_key_get_info(SshPrivateKey key, ...);

void ssh_public_key_free(SshPublicKey key);
void ssh_private_key_free(SshPrivateKey key);
SshCryptoStatus ssh_private_key_copy(SshPrivateKey key, SshPrivateKey* copy);
SshCryptoStatus ssh_public_key_copy(SshPublicKey key, SshPublicKey* copy);
// The public half with the same schemes; NULL on failure.
SshPublicKey ssh_private_key_derive_public_key(SshPrivateKey key);
// true when both keys hold the same public numbers.
bool ssh_public_key_equal(SshPublicKey a, SshPublicKey b);

// Selects a scheme by name for every operation whose list on the key
// holds it (rsa-pkcs1-none is both a signature and an encryption scheme).
SshCryptoStatus ssh_private_key_select_scheme(SshPrivateKey key, const char* scheme);
// For an RSA key: the signature scheme rsa-pkcs1-sha1 (use_sha1 nonzero)
// or rsa-pkcs1-md5 (servers that hash with MD5).
SshCryptoStatus ssh_compat_rsa_private_key_change_scheme(SshPrivateKey key, int use_sha1);
SshCryptoStatus ssh_compat_rsa_public_key_change_scheme(SshPublicKey key, int use_sha1);

// Signs data with the selected signature scheme (the hash is taken here).
SshCryptoStatus ssh_private_key_sign(SshPrivateKey key, const unsigned char* data, size_t len,
                                     unsigned char** signature, size_t* signature_len);
// The result of an asynchronous signature; the signature is valid during
// the call only.
typedef void (*SshPrivateKeySignCB)(SshCryptoStatus status, const unsigned char* signature,
                                    size_t signature_len, void* context);
// Signs now and hands the result to callback from a zero-delay timeout of
// the event loop, never inside this call.  The key and data need not
// outlive the call.  Aborting the returned handle before the callback ran
// means the callback never runs.
SshOperationHandle ssh_private_key_sign_async(SshPrivateKey key, const unsigned char* data,
                                              size_t len, SshPrivateKeySignCB callback,
                                              void* context);

// Checks a raw signature with the selected signature scheme.
bool ssh_public_key_verify_signature(SshPublicKey key, const unsigned char* signature,
                                     size_t signature_len, const unsigned char* data,
                                     size_t len);

// The same with a signature scheme of the key's family named here,
// whatever the key's selection (an SSH signature name fixes its hash:
// rsa-sha2-256 is rsa-pkcs1-sha256).  SSH_CRYPTO_UNSUPPORTED, or false,
// for a scheme the family does not have.
SshCryptoStatus ssh_private_key_sign_with_scheme(SshPrivateKey key, const char* scheme,
                                                 const unsigned char* data, size_t len,
                                                 unsigned char** signature,
                                                 size_t* signature_len);
bool ssh_public_key_verify_with_scheme(SshPublicKey key, const char* scheme,
                                       const unsigned char* signature, size_t signature_len,
                                       const unsigned char* data, size_t len);

// RSA encryption with the selected encryption scheme (rsa-pkcs1-none is
// PKCS #1 v1.5 padding, as SSH-1 uses; rsa-none-none is raw RSA of an
// input as long as the modulus).
SshCryptoStatus ssh_public_key_encrypt(SshPublicKey key, const unsigned char* data, size_t len,
                                       unsigned char** out, size_t* out_len);
SshCryptoStatus ssh_private_key_decrypt(SshPrivateKey key, const unsigned char* data,
                                        size_t len, unsigned char** out, size_t* out_len);
size_t ssh_public_key_max_encrypt_input_len(SshPublicKey key);
size_t ssh_public_key_max_encrypt_output_len(SshPublicKey key);
size_t ssh_private_key_max_signature_output_len(SshPrivateKey key);

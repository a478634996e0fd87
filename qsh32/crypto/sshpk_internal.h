// Key internals shared by the crypto sources (blobs, PKCS #8, SSH-1 key
// files, X.509): the OpenSSL key inside a key record and the way back.
#pragma once

#include <openssl/evp.h>

#include "qsh32/crypto/sshcrypto_internal.h"
#include "qsh32/crypto/sshmp.h"
#include "qsh32/crypto/sshpk.h"

namespace sshcrypto {

enum class KeyFamily { kRsa, kDsa };

EVP_PKEY* public_key_pkey(SshPublicKey key);
EVP_PKEY* private_key_pkey(SshPrivateKey key);
KeyFamily public_key_family(SshPublicKey key);
KeyFamily private_key_family(SshPrivateKey key);

// Wraps an OpenSSL RSA or DSA key with the family's default schemes; NULL
// (and the key freed) for other key types.
SshPublicKey wrap_public_key(UniquePkey pkey);
SshPrivateKey wrap_private_key(UniquePkey pkey);

// The big number inside an SshMPInteger, and setting one from a BIGNUM.
BIGNUM* mp_bn(SshMPInteger mp);
void mp_set_bn(SshMPInteger mp, const BIGNUM* bn);

// Builds OpenSSL keys from numbers (NULL on failure).  RSA private keys
// get their CRT values computed from p, q and d.
UniquePkey rsa_public_from(const BIGNUM* e, const BIGNUM* n);
UniquePkey rsa_private_from(const BIGNUM* e, const BIGNUM* n, const BIGNUM* d,
                            const BIGNUM* p, const BIGNUM* q);
UniquePkey dsa_public_from(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* y);
UniquePkey dsa_private_from(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* y,
                            const BIGNUM* x);

// A named number of an OpenSSL key (OSSL_PKEY_PARAM_RSA_N, ...).
UniqueBn pkey_bn(const EVP_PKEY* pkey, const char* param);

}  // namespace sshcrypto

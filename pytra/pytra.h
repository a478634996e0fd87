// The agent's crypto module: key import and export, signing, decryption,
// generation, hashes, Base64 and the passphrase verifier, as C calls over
// the library's crypto (qsh32/crypto).
//
// Conventions every call keeps:
//   - 0 is success; PYTRA_ERROR_BUFFER_TOO_SMALL (1070) means the output
//     buffer is missing or too small and the length argument now holds the
//     size needed; any other failure is PYTRA_ERROR_BASE + the library's
//     SshCryptoStatus (1002 corrupt data, 1003 wrong passphrase, ...).
//   - A caller that fills a buffer asks first without one, requires 1070,
//     allocates that size and asks again:
//
//       unsigned int len = 0;
//       if (pytra_PublicKeyExport(key, PYTRA_FORMAT_PUBLIC_BLOB, 0, NULL, &len, 0) !=
//           PYTRA_ERROR_BUFFER_TOO_SMALL) ...fail...
//       std::vector<unsigned char> blob(len);
//       if (pytra_PublicKeyExport(key, PYTRA_FORMAT_PUBLIC_BLOB, 0, blob.data(), &len, 0)) ...
//       blob.resize(len);
//
//   - Except the version, status, decoding and block calls, every call
//     takes a reserved 0 last (anything else: PYTRA_ERROR_BASE +
//     SSH_CRYPTO_INVALID_ARGUMENT).
//   - Parameter blocks are typed structs whose size word must equal the
//     struct's size and whose tag (where the struct has one) must match;
//     a wrong block fails with PYTRA_ERROR_BASE + SSH_CRYPTO_INVALID_ARGUMENT.
//   - Handles are freed by their Free call, which wipes the key material.
//     Buffers that receive private blobs or decrypted bytes belong to the
//     caller, who wipes them.
//   - Calls may be made from any thread on distinct handles; generation is
//     meant to run on a worker thread of the caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PYTRA_OK 0
#define PYTRA_ERROR_BASE 1000
#define PYTRA_ERROR_BUFFER_TOO_SMALL 1070

typedef struct PytraPrivateKeyRec* PytraPrivateKey;
typedef struct PytraPublicKeyRec* PytraPublicKey;
typedef struct PytraHashRec* PytraHash;

// ---- module mode, version and status ----

#define PYTRA_MODE_NON_FIPS 0
#define PYTRA_MODE_FIPS 1

// Mode 1 is applied only where OpenSSL's FIPS provider loads (then the
// library's FIPS policy is switched on too); otherwise it fails and the
// mode stays 0.  Mode 0 is always applied.
int pytra_SetModuleMode(int mode, int reserved);
// The mode in force.
int pytra_GetModuleMode(int reserved);

// Capability bits of pytra_GetModuleVersion.
#define PYTRA_CAP_INTERNATIONAL 1u
#define PYTRA_CAP_SELFTEST 2u
#define PYTRA_CAP_FIPS140 4u  // only where the FIPS provider loads
#define PYTRA_CAP_BIGNUM 8u
#define PYTRA_CAP_DL 16u
#define PYTRA_CAP_RSA 32u

#define PYTRA_VERSION_MAJOR 1u
#define PYTRA_VERSION_MINOR 0u

// Major, minor, build number and capability bits (any pointer may be NULL).
int pytra_GetModuleVersion(unsigned int* major, unsigned int* minor, unsigned int* build,
                           unsigned int* capabilities);

#define PYTRA_STATUS_UNINITIALISED 0
#define PYTRA_STATUS_SELF_TESTING 1
#define PYTRA_STATUS_READY 2
#define PYTRA_STATUS_UNLOADING 3
#define PYTRA_STATUS_ERROR 4

// The module status: the first call runs the known-answer checks (SHA-1,
// MD5, PBKDF2-HMAC-SHA256, Base64); 2 when they passed, else 4.
int pytra_GetModuleStatus(void);

// ---- Base64 ----

// The text length (a final NUL counted) of data_len bytes encoded with
// line_width characters a line (0: one line); lines are joined by LF, the
// last line has no line end.
int pytra_GetBase64Length(unsigned int data_len, unsigned int line_width, unsigned int* text_len,
                          int reserved);
// Encodes into text (NUL-terminated); *text_len is the buffer size on
// entry and the length with the NUL on return.
int pytra_EncodeBase64(const unsigned char* data, unsigned int data_len, unsigned int line_width,
                       char* text, unsigned int* text_len, int reserved);
// Decodes text_len characters (blanks and line ends skipped; anything else
// outside the alphabet fails with PYTRA_ERROR_BASE + SSH_CRYPTO_CORRUPT_DATA).
// *data_len is the buffer size on entry and the decoded length on return.
int pytra_DecodeBase64(const char* text, unsigned int text_len, unsigned char* data,
                       unsigned int* data_len);

// ---- private keys ----

// The private blob (format 2) is PKCS #8 DER: an EncryptedPrivateKeyInfo
// (PBES2, PBKDF2-HMAC-SHA1 10000 rounds, DES-EDE3-CBC) under a passphrase,
// a plain PrivateKeyInfo without one.  Older PKCS #1 / DSA bodies import
// too.
#define PYTRA_FORMAT_PRIVATE_BLOB 2
// The public blob (format 3) is the SSH wire blob ("ssh-rsa", "ssh-dss").
#define PYTRA_FORMAT_PUBLIC_BLOB 3

// Imports a private blob.  With has_passphrase 1 the passphrase
// (passphrase_len bytes) opens an encrypted body; with 0 (NULL, 0, 0) an
// encrypted body is tried under the empty passphrase.  A plain body
// imports under any passphrase.  A wrong passphrase gives
// PYTRA_ERROR_BASE + SSH_CRYPTO_INVALID_PASSPHRASE.
int pytra_PrivateKeyImport(PytraPrivateKey* key, const unsigned char* passphrase,
                           unsigned int passphrase_len, int has_passphrase,
                           const unsigned char* blob, unsigned int blob_len, int reserved);

// Export parameters under a passphrase: the library writes exactly this
// one scheme, so the values are checked, not chosen.
#define PYTRA_KDF_PBKDF2 1u
#define PYTRA_EXPORT_ITERATIONS 10000u
#define PYTRA_CIPHER_DES_EDE3_CBC 4u
#define PYTRA_CIPHER_KEY_LENGTH 24u
#define PYTRA_PRF_HMAC_SHA1_LENGTH 20u
typedef struct {
  uint32_t size;  // sizeof(PytraExportParams)
  const unsigned char* passphrase;
  uint32_t passphrase_len;
  uint32_t kdf;         // PYTRA_KDF_PBKDF2
  uint32_t iterations;  // PYTRA_EXPORT_ITERATIONS
  uint32_t cipher;      // PYTRA_CIPHER_DES_EDE3_CBC
  uint32_t key_length;  // PYTRA_CIPHER_KEY_LENGTH
  uint32_t prf_length;  // PYTRA_PRF_HMAC_SHA1_LENGTH
} PytraExportParams;

// Fills the block for the passphrase with the scheme's values (the
// passphrase is referenced, not copied).
int pytra_ExportParamsInit(PytraExportParams* params, const unsigned char* passphrase,
                           unsigned int passphrase_len);

// Exports the key in format 2 (reserved0 is 0).  With params the blob is
// encrypted under params->passphrase (no_passphrase must be 0); without
// (NULL, no_passphrase 1) it is a plain PrivateKeyInfo.  1070 protocol.
int pytra_PrivateKeyExport(PytraPrivateKey key, int format, int reserved0,
                           const PytraExportParams* params, int no_passphrase, unsigned char* blob,
                           unsigned int* blob_len, int reserved);

// Key information (information kind 1).
#define PYTRA_INFO_KEY 1
#define PYTRA_KEY_INFO_TAG 0x38cc9e0fu
#define PYTRA_KEY_KIND_DSA 0u
#define PYTRA_KEY_KIND_RSA 1u
typedef struct {
  uint32_t size;          // in: sizeof(PytraKeyInfo)
  uint32_t tag;           // in: PYTRA_KEY_INFO_TAG
  uint32_t kind;          // out: PYTRA_KEY_KIND_*
  const char* algorithm;  // out: "DSA" or "RSA" (static text)
  uint32_t bits;          // out: modulus (RSA) or p (DSA) size in bits
} PytraKeyInfo;

int pytra_PrivateKeyGetData(PytraPrivateKey key, int info_kind, PytraKeyInfo* info, int reserved);
int pytra_PublicKeyGetData(PytraPublicKey key, int info_kind, PytraKeyInfo* info, int reserved);

// Signing modes.
//   PYTRA_SIGN_DSA (1): SHA-1 of the data, signed with DSA; r and s, 20
//     bytes each (40 bytes).  No parameter block.
//   PYTRA_SIGN_RSA (2): with hash_data the digest of the data by the
//     block's hash (SHA-1, MD5, SHA-256 or SHA-512), otherwise the data
//     itself, which must then be such a digest (20, 16, 32 or 64 bytes);
//     PKCS #1 v1.5 with the DigestInfo of that hash.  The signature is as
//     long as the modulus.
#define PYTRA_SIGN_DSA 1
#define PYTRA_SIGN_RSA 2
#define PYTRA_RSA_SIGN_TAG 0x7afab04du
#define PYTRA_PADDING_PKCS1 4u
// Hashes of an RSA signature (MD5 keeps the value of the old MD5 flag).
#define PYTRA_RSA_HASH_SHA1 0u
#define PYTRA_RSA_HASH_MD5 1u
#define PYTRA_RSA_HASH_SHA256 2u
#define PYTRA_RSA_HASH_SHA512 3u
typedef struct {
  uint32_t size;       // sizeof(PytraRsaSignParams)
  uint32_t tag;        // PYTRA_RSA_SIGN_TAG
  uint32_t hash_data;  // 1: the module hashes the data; 0: the data is the digest
  uint32_t hash;       // PYTRA_RSA_HASH_*
  uint32_t padding;    // PYTRA_PADDING_PKCS1
} PytraRsaSignParams;

// Signs; *signature_len is the buffer size on entry and the signature's
// length on return.  1070 protocol.  A mode that does not fit the key's
// kind fails with PYTRA_ERROR_BASE + SSH_CRYPTO_UNSUPPORTED.
int pytra_PrivateKeySign(PytraPrivateKey key, int mode, const PytraRsaSignParams* params,
                         const unsigned char* data, unsigned int data_len, unsigned char* signature,
                         unsigned int* signature_len, int reserved);

// Decryption mode 2: RSA with PKCS #1 v1.5 padding.  The size query
// answers the modulus length (an upper bound); the decryption sets the
// plaintext length.
#define PYTRA_DECRYPT_RSA_PKCS1 2
int pytra_PrivateKeyDecrypt(PytraPrivateKey key, int mode, int reserved0, const unsigned char* data,
                            unsigned int data_len, unsigned char* plaintext,
                            unsigned int* plaintext_len, int reserved);

// ---- generation ----

#define PYTRA_ALGORITHM_DSA 0
#define PYTRA_ALGORITHM_RSA 1
#define PYTRA_BLOCK_DSS_KEY 5
#define PYTRA_BLOCK_RSA_KEY 7
#define PYTRA_DSS_KEY_TAG 0x5d55b10cu
#define PYTRA_RSA_KEY_TAG 0x7a5b10c7u

typedef struct {
  uint32_t size;           // sizeof(PytraDssKeyParams), set by the caller before init
  uint32_t tag;            // set by pytra_DSSKeyStructInit
  uint32_t bits;           // size of p
  uint32_t subprime_bits;  // size of q: 160
} PytraDssKeyParams;

typedef struct {
  uint32_t size;  // sizeof(PytraRsaKeyParams), set by the caller before init
  uint32_t tag;   // set by pytra_RSAKeyStructInit
  uint32_t bits;  // modulus size
} PytraRsaKeyParams;

// Prepare and clear the generation blocks (kind 5 DSS, 7 RSA); the size
// word must be set first.  Init sets the tag and the defaults (2048 bits;
// q of 160 bits), Zeroize clears every word.
int pytra_DSSKeyStructInit(int kind, PytraDssKeyParams* block);
int pytra_DSSKeyStructZeroize(int kind, PytraDssKeyParams* block);
int pytra_RSAKeyStructInit(int kind, PytraRsaKeyParams* block);
int pytra_RSAKeyStructZeroize(int kind, PytraRsaKeyParams* block);

// Called now and then during a generation, on the generating thread;
// returning 0 stops it (the generation then fails with PYTRA_ERROR_BASE +
// SSH_CRYPTO_ABORTED and gives no key).
typedef int (*PytraProgressCallback)(int event, void* context);

// Generates a key: algorithm 0 DSA with a block of kind 5, 1 RSA with a
// block of kind 7.  Runs in the calling thread until done or stopped.
int pytra_PrivateKeyGenerate(PytraPrivateKey* key, int algorithm, int block_kind, const void* block,
                             int reserved0, PytraProgressCallback progress, void* context);

int pytra_PrivateKeyDerivePublic(PytraPublicKey* public_key, PytraPrivateKey key, int reserved);
// Free a handle (NULL is allowed); the key material is wiped.
int pytra_PrivateKeyFree(PytraPrivateKey key, int reserved);
int pytra_PublicKeyFree(PytraPublicKey key, int reserved);

// ---- public keys ----

// Imports an SSH wire blob ("ssh-rsa" or "ssh-dss").
int pytra_PublicKeyImport(PytraPublicKey* key, const unsigned char* blob, unsigned int blob_len,
                          int reserved);
// Exports format 3 (reserved0 is 0).  1070 protocol.
int pytra_PublicKeyExport(PytraPublicKey key, int format, int reserved0, unsigned char* blob,
                          unsigned int* blob_len, int reserved);
// *result non-zero when the private key's public numbers are the public key's.
int pytra_PKVerifyKeyPair(PytraPrivateKey private_key, PytraPublicKey public_key, int* result,
                          int reserved);

// ---- hashes ----

#define PYTRA_HASH_SHA1 0  // 20 bytes
#define PYTRA_HASH_MD5 1   // 16 bytes

int pytra_HashOfBuffer(int algorithm, const unsigned char* data, unsigned int data_len,
                       unsigned char* digest, int reserved);
int pytra_HashAlloc(PytraHash* hash, int algorithm, int reserved);
int pytra_HashUpdate(PytraHash hash, const unsigned char* data, unsigned int data_len,
                     int reserved);
// Writes the digest; the hash starts over afterwards.
int pytra_HashFinal(PytraHash hash, unsigned char* digest, int reserved);
int pytra_HashFree(PytraHash hash, int reserved);

// ---- passphrase verifier ----
//
// A record that tells whether a passphrase is the one it was made from,
// without holding anything that tests a guess faster than the KDF:
//   "PWV1" | KDF id (u32 LE, 1 = PBKDF2-HMAC-SHA256) | rounds (u32 LE,
//   600000) | salt (16 random bytes) | PBKDF2 output (32 bytes)
// 60 bytes.  The check compares in constant time (CRYPTO_memcmp).

#define PYTRA_VERIFIER_LENGTH 60u
#define PYTRA_VERIFIER_KDF_PBKDF2_SHA256 1u
#define PYTRA_VERIFIER_ROUNDS 600000u

// Makes a new record (fresh salt) for the passphrase; 1070 protocol.
int pytra_PassphraseVerifierMake(const unsigned char* passphrase, unsigned int passphrase_len,
                                 unsigned char* record, unsigned int* record_len, int reserved);
// Checks a passphrase: 0 with *matches 1 or 0 for a well-formed record;
// PYTRA_ERROR_BASE + SSH_CRYPTO_CORRUPT_DATA for anything that is not such
// a record (other length, magic, KDF id or round count), which the caller
// treats as no record at all.
int pytra_PassphraseVerifierCheck(const unsigned char* passphrase, unsigned int passphrase_len,
                                  const unsigned char* record, unsigned int record_len,
                                  int* matches, int reserved);

#ifdef __cplusplus
}
#endif

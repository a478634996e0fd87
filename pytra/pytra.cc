// The agent's crypto module: each call checks its arguments and blocks,
// hands the work to the library's crypto (keys, PKCS #8 bodies, wire blobs,
// hashes, Base64) and answers in the module's conventions (1070 for a
// small buffer, 1000 + the library's status for any other failure).
#include "pytra/pytra.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/byteorder.h"
#include "pytra/pytra_testing.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcrypto.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/util/sshbase64.h"
#include "qsh32/util/sshrand.h"

// The caller holds a pointer to this record as its key handle. The record owns the library key, so
// releasing a handle takes two steps, the library key first and then the record, as
// pytra_PrivateKeyFree does.
struct PytraPrivateKeyRec {
  SshPrivateKey key;
};
struct PytraPublicKeyRec {
  SshPublicKey key;
};
// digest_len is looked up from the hash name when the handle is allocated. The record owns hash
// until pytra_HashFree.
struct PytraHashRec {
  SshHash hash;
  size_t digest_len;
};

namespace {

constexpr unsigned int kBuildNumber = 34;

int Fail(SshCryptoStatus status) { return PYTRA_ERROR_BASE + static_cast<int>(status); }
// The same sum as Fail, kept as a constant because nearly every argument check returns it.
const int kInvalid = PYTRA_ERROR_BASE + SSH_CRYPTO_INVALID_ARGUMENT;

// A heap buffer of the library that is wiped and freed when it goes.
struct LibraryBytes {
  // Stays null until a library call fills it, so the early returns after a failed call have no
  // bytes to wipe.
  unsigned char* data = nullptr;
  size_t len = 0;
  bool secret = false;
  explicit LibraryBytes(bool is_secret) : secret(is_secret) {}
  ~LibraryBytes() {
    // The wipe covers len bytes, so len must still hold the buffer's true length when the object
    // goes out of scope.
    if (data && secret) ssh_memzero(data, len);
    ssh_xfree(data);
  }
  // Copying is ruled out because two owners would free the same buffer twice.
  LibraryBytes(const LibraryBytes&) = delete;
  LibraryBytes& operator=(const LibraryBytes&) = delete;
};

// Hands bytes out under the 1070 protocol; nothing to hand out needs no
// buffer.
int HandOut(const unsigned char* bytes, size_t len, unsigned char* out, unsigned int* out_len) {
  // out_len works both ways: it brings in the capacity of out and takes back the length of the
  // result. Without it neither can be passed, so null is refused even when there is nothing to
  // copy.
  if (!out_len) return kInvalid;
  if (!len) {
    *out_len = 0;
    return PYTRA_OK;
  }
  // Nothing is copied in part. With a 256-byte result and a capacity of 100, *out_len becomes 256
  // and the caller tries again with a larger buffer. A null out is answered the same way, whatever
  // *out_len held.
  if (!out || *out_len < len) {
    *out_len = static_cast<unsigned int>(len);
    return PYTRA_ERROR_BUFFER_TOO_SMALL;
  }
  if (len) memcpy(out, bytes, len);
  *out_len = static_cast<unsigned int>(len);
  return PYTRA_OK;
}

// Translates the library's key family name into the module's kind. For a null or other name it
// returns false and leaves *kind unset, so callers must not read kind after a failure.
bool KeyKind(const char* family, uint32_t* kind) {
  if (!family) return false;
  if (strcmp(family, "if-modn") == 0) {
    *kind = PYTRA_KEY_KIND_RSA;
    return true;
  }
  if (strcmp(family, "dl-modp") == 0) {
    *kind = PYTRA_KEY_KIND_DSA;
    return true;
  }
  return false;
}

// Both fields must be right before a block's other fields are used: size shows that the caller was
// built with the same layout, tag that the block is of the expected type. A null block fails too.
template <typename Block>
bool BlockOk(const Block* block, uint32_t tag) {
  return block && block->size == sizeof(Block) && block->tag == tag;
}

// Writes info only once the family is known, so a refused key leaves the caller's block as it was.
// algorithm points to a string literal, which the caller must not free.
int FillInfo(const char* family, unsigned int bits, PytraKeyInfo* info) {
  uint32_t kind;
  if (!KeyKind(family, &kind)) return Fail(SSH_CRYPTO_UNSUPPORTED);
  info->kind = kind;
  info->algorithm = kind == PYTRA_KEY_KIND_RSA ? "RSA" : "DSA";
  info->bits = bits;
  return PYTRA_OK;
}

// Reads family and size in one query, whose argument list must end with SSH_PKF_END. False covers
// both a failed query and a key that is neither RSA nor DSA; the callers report either as
// unsupported. bits may be null when only the kind matters.
bool PrivateInfo(SshPrivateKey key, uint32_t* kind, unsigned int* bits) {
  const char* family = nullptr;
  unsigned int size = 0;
  if (ssh_private_key_get_info(key, SSH_PKF_KEY_TYPE, &family, SSH_PKF_SIZE, &size, SSH_PKF_END) !=
          SSH_CRYPTO_OK ||
      !KeyKind(family, kind))
    return false;
  if (bits) *bits = size;
  return true;
}

// Null marks an unknown algorithm, which the hash calls refuse as an invalid argument before they
// use the name.
const char* HashName(int algorithm) {
  switch (algorithm) {
    case PYTRA_HASH_SHA1: return "sha1";
    case PYTRA_HASH_MD5: return "md5";
    default: return nullptr;
  }
}

// The hashes of an RSA signature: the library's scheme that hashes the
// data, and for a digest signed as given its length and the DER prefix of
// its PKCS #1 DigestInfo.  Indexed by PYTRA_RSA_HASH_*.
struct RsaHash {
  const char* scheme;
  size_t digest_len;
  std::vector<unsigned char> digest_info;
};
// pytra_PrivateKeySign bounds its index by the number of rows here, so a new row can be chosen by
// callers as soon as it is added. Reordering rows would sign with the wrong hash.
const RsaHash kRsaHashes[] = {
    {"rsa-pkcs1-sha1",
     20,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {"rsa-pkcs1-md5",
     16,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10}},
    {"rsa-pkcs1-sha256",
     32,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20}},
    {"rsa-pkcs1-sha512",
     64,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
      0x05, 0x00, 0x04, 0x40}},
};

// ---- known-answer checks ----

bool HashMatches(const char* name, const char* input, const unsigned char* expected, size_t len) {
  // Sized for the library's largest digest, because the hash call writes a full digest whatever
  // len says; len only limits the comparison.
  unsigned char digest[SSH_MAX_HASH_DIGEST_LENGTH];
  return ssh_hash_of_buffer(name, input, strlen(input), digest) == SSH_CRYPTO_OK &&
         memcmp(digest, expected, len) == 0;
}

// Checks SHA-1, MD5, PBKDF2 and Base64 decoding against fixed answers, and stops at the first
// mismatch. The result does not tell which one failed.
bool KnownAnswersPass() {
  static const unsigned char kSha1Abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81,
                                             0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50,
                                             0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  static const unsigned char kMd5Abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                            0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  // PBKDF2-HMAC-SHA256("password", "salt", 1 round), the first 32 bytes.
  static const unsigned char kPbkdf2[32] = {0x12, 0x0f, 0xb6, 0xcf, 0xfc, 0xf8, 0xb3, 0x2c,
                                            0x43, 0xe7, 0x22, 0x52, 0x56, 0xc4, 0xf8, 0x37,
                                            0xa8, 0x65, 0x48, 0xc9, 0x2c, 0xcc, 0x35, 0x48,
                                            0x08, 0x05, 0x98, 0x7c, 0xb7, 0x0b, 0xe1, 0x7b};
  unsigned char dk[32];
  if (!HashMatches("sha1", "abc", kSha1Abc, sizeof kSha1Abc) ||
      !HashMatches("md5", "abc", kMd5Abc, sizeof kMd5Abc) ||
      PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 1,
                        EVP_sha256(), sizeof dk, dk) != 1 ||
      memcmp(dk, kPbkdf2, sizeof dk) != 0)
    return false;
  size_t len = 0;
  unsigned char* decoded =
      ssh_base64_to_buf(reinterpret_cast<const unsigned char*>("YWJj"), 4, &len);
  // The pointer and the length are tested before memcmp, so a failed or short decode is never
  // read. The four characters must give exactly the three bytes "abc".
  bool ok = decoded && len == 3 && memcmp(decoded, "abc", 3) == 0;
  ssh_xfree(decoded);
  return ok;
}

// Guards the known-answer checks in pytra_GetModuleStatus, so they run once and their outcome
// stays for the life of the process.
std::once_flag g_status_once;
std::atomic<int> g_status{PYTRA_STATUS_UNINITIALISED};
std::atomic<int> g_mode{PYTRA_MODE_NON_FIPS};
// Zero means no override, here and in the export count below; the built-in count then applies.
std::atomic<unsigned int> g_verifier_rounds_for_testing{0};
std::atomic<unsigned int> g_export_rounds_for_testing{0};

// True when OpenSSL's FIPS provider loads here (tried in a scratch
// context, so the program's own context is left alone).
bool FipsProviderLoads() {
  // Nothing is cached: each call creates a context, tries the provider and tears both down again.
  // The provider has to be unloaded before the context it was loaded into is freed.
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  if (!ctx) return false;
  OSSL_PROVIDER* fips = OSSL_PROVIDER_try_load(ctx, "fips", 0);
  bool ok = fips != nullptr;
  if (fips) OSSL_PROVIDER_unload(fips);
  OSSL_LIB_CTX_free(ctx);
  return ok;
}

// Making and checking a verifier both take their count from here. A record made under one count is
// refused as corrupt once the override changes.
unsigned int VerifierRounds() {
  unsigned int rounds = g_verifier_rounds_for_testing.load();
  return rounds ? rounds : PYTRA_VERIFIER_ROUNDS;
}

// pytra_ExportParamsInit and pytra_PrivateKeyExport both read this, so the override must not
// change between the two calls or the export is refused.
unsigned int ExportRounds() {
  unsigned int rounds = g_export_rounds_for_testing.load();
  return rounds ? rounds : PYTRA_EXPORT_ITERATIONS;
}

using platform::GetLe32;
using platform::PutLe32;

// The record starts with a 4-byte mark, a 4-byte derivation id and a 4-byte round count, which
// puts the salt at 12. The salt ends at 12 + 16 = 28, where the hash starts, and the hash ends at
// 60.
constexpr size_t kVerifierSaltOffset = 12;
constexpr size_t kVerifierSaltLength = 16;
constexpr size_t kVerifierHashOffset = 28;
constexpr size_t kVerifierHashLength = 32;

// Fills out with kVerifierHashLength bytes. Both callers refuse a null passphrase that comes with
// a length, so null arrives here only with length 0 and counts as an empty passphrase. True only
// when OpenSSL reports 1.
bool VerifierDerive(const unsigned char* passphrase, unsigned int passphrase_len,
                    const unsigned char* salt, unsigned int rounds, unsigned char* out) {
  static const char kEmpty[] = "";
  return PKCS5_PBKDF2_HMAC(passphrase ? reinterpret_cast<const char*>(passphrase) : kEmpty,
                           static_cast<int>(passphrase_len), salt, kVerifierSaltLength,
                           static_cast<int>(rounds), EVP_sha256(), kVerifierHashLength, out) == 1;
}

}  // namespace

extern "C" {

// Storing 0 brings back the built-in count.
void pytra_SetVerifierRoundsForTesting(unsigned int rounds) {
  g_verifier_rounds_for_testing.store(rounds);
}

void pytra_SetExportRoundsForTesting(unsigned int rounds) {
  g_export_rounds_for_testing.store(rounds);
}

// ---- mode, version, status ----

int pytra_SetModuleMode(int mode, int reserved) {
  if (reserved) return kInvalid;
  if (mode == PYTRA_MODE_NON_FIPS) {
    // The library keeps its own mode flag, which the signing code asks, while g_mode only answers
    // pytra_GetModuleMode. Both must be set together or the reported mode and the one in force
    // drift apart.
    ssh_pytra_set_fips_mode(0);
    g_mode.store(PYTRA_MODE_NON_FIPS);
    return PYTRA_OK;
  }
  if (mode != PYTRA_MODE_FIPS) return kInvalid;
  // Tested before either flag changes, so a failed switch leaves the earlier mode in force.
  if (!FipsProviderLoads()) return Fail(SSH_CRYPTO_UNSUPPORTED);
  ssh_pytra_set_fips_mode(1);
  g_mode.store(PYTRA_MODE_FIPS);
  return PYTRA_OK;
}

int pytra_GetModuleMode(int reserved) {
  (void)reserved;
  return g_mode.load();
}

int pytra_GetModuleVersion(unsigned int* major, unsigned int* minor, unsigned int* build,
                           unsigned int* capabilities) {
  // Each output is optional; a null pointer skips that value.
  if (major) *major = PYTRA_VERSION_MAJOR;
  if (minor) *minor = PYTRA_VERSION_MINOR;
  if (build) *build = kBuildNumber;
  if (capabilities) {
    unsigned int caps = PYTRA_CAP_INTERNATIONAL | PYTRA_CAP_SELFTEST | PYTRA_CAP_BIGNUM |
                        PYTRA_CAP_DL | PYTRA_CAP_RSA;
    // The provider is tried only when capabilities are asked for, so a plain version query does
    // not pay for it. The bit says that the mode could be switched on, not that it is.
    if (FipsProviderLoads()) caps |= PYTRA_CAP_FIPS140;
    *capabilities = caps;
  }
  return PYTRA_OK;
}

int pytra_GetModuleStatus(void) {
  // The first caller runs the checks, and others arriving meanwhile wait in call_once. The load
  // below therefore gives the final result, ready or error. An error is not tried again.
  std::call_once(g_status_once, [] {
    g_status.store(PYTRA_STATUS_SELF_TESTING);
    g_status.store(KnownAnswersPass() ? PYTRA_STATUS_READY : PYTRA_STATUS_ERROR);
  });
  return g_status.load();
}

// ---- Base64 ----

int pytra_GetBase64Length(unsigned int data_len, unsigned int line_width, unsigned int* text_len,
                          int reserved) {
  if (reserved || !text_len) return kInvalid;
  // Every started group of 3 bytes gives 4 characters: 5 bytes give (5 + 2) / 3 * 4 = 8. The cast
  // comes before the addition so that it is done in size_t.
  size_t chars = (static_cast<size_t>(data_len) + 2) / 3 * 4;
  // Breaks go between lines, not after the last one: 8 characters at width 4 need (8 - 1) / 4 = 1
  // break, and with the NUL the length is 10. Testing chars keeps chars - 1 from wrapping for
  // empty data. Width 0 means a single line.
  size_t breaks = line_width && chars ? (chars - 1) / line_width : 0;
  *text_len = static_cast<unsigned int>(chars + breaks + 1);
  return PYTRA_OK;
}

int pytra_EncodeBase64(const unsigned char* data, unsigned int data_len, unsigned int line_width,
                       char* text, unsigned int* text_len, int reserved) {
  if (reserved || !text_len || (!data && data_len)) return kInvalid;
  unsigned int needed = 0;
  // The result needs no check, because the arguments that could make it fail were refused above.
  pytra_GetBase64Length(data_len, line_width, &needed, 0);
  // Even empty data needs one byte for the NUL, so unlike HandOut this asks for a buffer in that
  // case.
  if (!text || *text_len < needed) {
    *text_len = needed;
    return PYTRA_ERROR_BUFFER_TOO_SMALL;
  }
  static const unsigned char kNothing = 0;
  char* line = ssh_buf_to_base64(data ? data : &kNothing, data_len);
  size_t chars = strlen(line);
  char* out = text;
  // The break goes in front of character i at each multiple of the width except 0, which gives
  // exactly the number counted in pytra_GetBase64Length. The two must change together, or the text
  // overruns the length checked above.
  for (size_t i = 0; i < chars; ++i) {
    if (line_width && i && i % line_width == 0) *out++ = '\n';
    *out++ = line[i];
  }
  *out = '\0';
  // The text gives back the data when decoded, so the library's copy is wiped before it is freed.
  // chars was taken earlier because the wipe destroys the terminator.
  ssh_memzero(line, chars);
  ssh_xfree(line);
  *text_len = needed;
  return PYTRA_OK;
}

int pytra_DecodeBase64(const char* text, unsigned int text_len, unsigned char* data,
                       unsigned int* data_len) {
  if (!data_len || (!text && text_len)) return kInvalid;
  // Marked secret because the module cannot tell what the text holds. A sizing call decodes
  // everything too, and its copy is wiped on return.
  LibraryBytes decoded(true);
  decoded.data = ssh_base64_to_buf(reinterpret_cast<const unsigned char*>(text ? text : ""),
                                   text_len, &decoded.len);
  if (!decoded.data) return Fail(SSH_CRYPTO_CORRUPT_DATA);
  return HandOut(decoded.data, decoded.len, data, data_len);
}

// ---- private keys ----

int pytra_PrivateKeyImport(PytraPrivateKey* key, const unsigned char* passphrase,
                           unsigned int passphrase_len, int has_passphrase,
                           const unsigned char* blob, unsigned int blob_len, int reserved) {
  // has_passphrase must be exactly 0 or 1. With 1, a null passphrase is accepted only at length 0.
  if (reserved || !key || !blob || !blob_len || (has_passphrase != 0 && has_passphrase != 1) ||
      (has_passphrase && !passphrase && passphrase_len))
    return kInvalid;
  *key = nullptr;
  SshPrivateKey imported = nullptr;
  SshCryptoStatus status =
      has_passphrase ? ssh_private_key_import(blob, blob_len, passphrase, passphrase_len, &imported)
                     : ssh_private_key_import(blob, blob_len, nullptr, 0, &imported);
  if (status != SSH_CRYPTO_OK) return Fail(status);
  uint32_t kind;
  // The library may read key types this module does not handle. No record owns the key yet, so it
  // has to be freed here; *key stays null.
  if (!PrivateInfo(imported, &kind, nullptr)) {
    ssh_private_key_free(imported);
    return Fail(SSH_CRYPTO_UNSUPPORTED);
  }
  *key = new PytraPrivateKeyRec{imported};
  return PYTRA_OK;
}

// Fills in the one set of parameters that pytra_PrivateKeyExport accepts. The passphrase is kept
// as a pointer, not copied, so the caller must keep its bytes alive and unchanged until the export
// is done.
int pytra_ExportParamsInit(PytraExportParams* params, const unsigned char* passphrase,
                           unsigned int passphrase_len) {
  if (!params || (!passphrase && passphrase_len)) return kInvalid;
  params->size = sizeof(PytraExportParams);
  params->passphrase = passphrase;
  params->passphrase_len = passphrase_len;
  params->kdf = PYTRA_KDF_PBKDF2;
  params->iterations = ExportRounds();
  params->cipher = PYTRA_CIPHER_DES_EDE3_CBC;
  params->key_length = PYTRA_CIPHER_KEY_LENGTH;
  params->prf_length = PYTRA_PRF_HMAC_SHA1_LENGTH;
  return PYTRA_OK;
}

int pytra_PrivateKeyExport(PytraPrivateKey key, int format, int reserved0,
                           const PytraExportParams* params, int no_passphrase, unsigned char* blob,
                           unsigned int* blob_len, int reserved) {
  if (reserved || reserved0 || !key || !blob_len) return kInvalid;
  if (format != PYTRA_FORMAT_PRIVATE_BLOB) return Fail(SSH_CRYPTO_UNSUPPORTED);
  // An unencrypted export has to be asked for outright: params null and no_passphrase exactly 1.
  // Giving both params and no_passphrase is a contradiction and is refused.
  if (params) {
    if (no_passphrase || params->size != sizeof(PytraExportParams) ||
        (!params->passphrase && params->passphrase_len))
      return kInvalid;
    // These fields are compared, not used to choose anything: the export below is fixed to
    // 3des-cbc and ExportRounds(). Refusing other values keeps a caller from believing that its
    // own setting took effect.
    if (params->kdf != PYTRA_KDF_PBKDF2 || params->iterations != ExportRounds() ||
        params->cipher != PYTRA_CIPHER_DES_EDE3_CBC ||
        params->key_length != PYTRA_CIPHER_KEY_LENGTH ||
        params->prf_length != PYTRA_PRF_HMAC_SHA1_LENGTH)
      return Fail(SSH_CRYPTO_UNSUPPORTED);
  } else if (no_passphrase != 1) {
    return kInvalid;
  }
  // Holds the private key body, hence the wipe on every way out, including a sizing call, which
  // does the whole export.
  LibraryBytes out(true);
  SshCryptoStatus status =
      params ? ssh_pytra_private_key_export_with_rounds(key->key, "3des-cbc", params->passphrase,
                                                        params->passphrase_len,
                                                        static_cast<int>(ExportRounds()),
                                                        &out.data, &out.len)
             : ssh_private_key_export(key->key, "none", nullptr, 0, &out.data, &out.len);
  if (status != SSH_CRYPTO_OK) return Fail(status);
  return HandOut(out.data, out.len, blob, blob_len);
}

int pytra_PrivateKeyGetData(PytraPrivateKey key, int info_kind, PytraKeyInfo* info, int reserved) {
  // The caller must set the block's size and tag before the call; they are checked here, not
  // filled in.
  if (reserved || !key || info_kind != PYTRA_INFO_KEY || !BlockOk(info, PYTRA_KEY_INFO_TAG))
    return kInvalid;
  const char* family = nullptr;
  unsigned int bits = 0;
  SshCryptoStatus status = ssh_private_key_get_info(key->key, SSH_PKF_KEY_TYPE, &family,
                                                    SSH_PKF_SIZE, &bits, SSH_PKF_END);
  if (status != SSH_CRYPTO_OK) return Fail(status);
  return FillInfo(family, bits, info);
}

int pytra_PublicKeyGetData(PytraPublicKey key, int info_kind, PytraKeyInfo* info, int reserved) {
  if (reserved || !key || info_kind != PYTRA_INFO_KEY || !BlockOk(info, PYTRA_KEY_INFO_TAG))
    return kInvalid;
  const char* family = nullptr;
  unsigned int bits = 0;
  SshCryptoStatus status = ssh_public_key_get_info(key->key, SSH_PKF_KEY_TYPE, &family,
                                                   SSH_PKF_SIZE, &bits, SSH_PKF_END);
  if (status != SSH_CRYPTO_OK) return Fail(status);
  return FillInfo(family, bits, info);
}

int pytra_PrivateKeySign(PytraPrivateKey key, int mode, const PytraRsaSignParams* params,
                         const unsigned char* data, unsigned int data_len, unsigned char* signature,
                         unsigned int* signature_len, int reserved) {
  if (reserved || !key || !signature_len || (!data && data_len)) return kInvalid;
  uint32_t kind;
  if (!PrivateInfo(key->key, &kind, nullptr)) return Fail(SSH_CRYPTO_UNSUPPORTED);
  static const unsigned char kNothing = 0;
  // The library gets a valid pointer even for empty input, where data may be null.
  const unsigned char* in = data ? data : &kNothing;
  LibraryBytes sig(false);
  SshCryptoStatus status;
  if (mode == PYTRA_SIGN_DSA) {
    // DSA has no choice of hash or padding here, so a parameter block is refused rather than
    // ignored.
    if (params) return kInvalid;
    if (kind != PYTRA_KEY_KIND_DSA) return Fail(SSH_CRYPTO_UNSUPPORTED);
    status = ssh_private_key_sign_with_scheme(key->key, "dsa-nist-sha1", in, data_len, &sig.data,
                                              &sig.len);
  } else if (mode == PYTRA_SIGN_RSA) {
    // The bound on params->hash has to hold before kRsaHashes is indexed below. hash_data is a
    // switch: 1 has the library hash the data, 0 means the data already is the digest.
    if (!BlockOk(params, PYTRA_RSA_SIGN_TAG) || params->padding != PYTRA_PADDING_PKCS1 ||
        params->hash_data > 1 || params->hash >= sizeof kRsaHashes / sizeof kRsaHashes[0])
      return kInvalid;
    if (kind != PYTRA_KEY_KIND_RSA) return Fail(SSH_CRYPTO_UNSUPPORTED);
    const RsaHash& hash = kRsaHashes[params->hash];
    if (params->hash_data) {
      status = ssh_private_key_sign_with_scheme(key->key, hash.scheme, in, data_len, &sig.data,
                                                &sig.len);
    } else {
      // The data is the digest: it gets the DigestInfo, then the padding.
      if (data_len != hash.digest_len) return Fail(SSH_CRYPTO_INVALID_ARGUMENT);
      // The scheme used below names no hash, so the library could not tell that the digest is MD5.
      // The rule has to be applied here, while the hash is still known.
      if (params->hash == PYTRA_RSA_HASH_MD5 && ssh_pytra_get_fips_mode())
        return Fail(SSH_CRYPTO_REFUSED_BY_POLICY);
      // Works on a copy, since the table row is shared by all calls. For SHA-256 the 19-byte
      // prefix and the 32-byte digest make 51 bytes to be padded and signed.
      std::vector<unsigned char> info = hash.digest_info;
      info.insert(info.end(), in, in + data_len);
      status = ssh_private_key_sign_with_scheme(key->key, "rsa-pkcs1-none", info.data(),
                                                info.size(), &sig.data, &sig.len);
    }
  } else {
    return kInvalid;
  }
  if (status != SSH_CRYPTO_OK) return Fail(status);
  // The length is known only after signing, so a call made just to learn the size does the full
  // private key operation.
  return HandOut(sig.data, sig.len, signature, signature_len);
}

int pytra_PrivateKeyDecrypt(PytraPrivateKey key, int mode, int reserved0, const unsigned char* data,
                            unsigned int data_len, unsigned char* plaintext,
                            unsigned int* plaintext_len, int reserved) {
  if (reserved || reserved0 || !key || !plaintext_len || !data || !data_len) return kInvalid;
  if (mode != PYTRA_DECRYPT_RSA_PKCS1) return kInvalid;
  uint32_t kind;
  unsigned int bits = 0;
  if (!PrivateInfo(key->key, &kind, &bits) || kind != PYTRA_KEY_KIND_RSA)
    return Fail(SSH_CRYPTO_UNSUPPORTED);
  // A sizing call is answered without decrypting, with the modulus size rounded up to bytes: 2048
  // bits give 2055 / 8 = 256. That is an upper bound, as the padding takes part of it; the final
  // call sets the real length.
  if (!plaintext) {
    *plaintext_len = (bits + 7) / 8;
    return PYTRA_ERROR_BUFFER_TOO_SMALL;
  }
  // ssh_private_key_decrypt takes no scheme name, so the scheme has to be selected on the key
  // beforehand.
  SshCryptoStatus status = ssh_private_key_select_scheme(key->key, "rsa-pkcs1-none");
  if (status != SSH_CRYPTO_OK) return Fail(status);
  LibraryBytes out(true);
  status = ssh_private_key_decrypt(key->key, data, data_len, &out.data, &out.len);
  if (status != SSH_CRYPTO_OK) return Fail(status);
  return HandOut(out.data, out.len, plaintext, plaintext_len);
}

// ---- generation ----

int pytra_DSSKeyStructInit(int kind, PytraDssKeyParams* block) {
  // The caller sets size first; this call adds the tag that pytra_PrivateKeyGenerate looks for,
  // and the defaults. bits may be changed afterwards.
  if (kind != PYTRA_BLOCK_DSS_KEY || !block || block->size != sizeof(PytraDssKeyParams))
    return kInvalid;
  block->tag = PYTRA_DSS_KEY_TAG;
  block->bits = 2048;
  block->subprime_bits = 160;
  return PYTRA_OK;
}

int pytra_DSSKeyStructZeroize(int kind, PytraDssKeyParams* block) {
  if (kind != PYTRA_BLOCK_DSS_KEY || !block) return kInvalid;
  // Size and tag are cleared as well, so the block no longer passes BlockOk. To use it again, set
  // size and run the init call once more.
  ssh_memzero(block, sizeof *block);
  return PYTRA_OK;
}

int pytra_RSAKeyStructInit(int kind, PytraRsaKeyParams* block) {
  if (kind != PYTRA_BLOCK_RSA_KEY || !block || block->size != sizeof(PytraRsaKeyParams))
    return kInvalid;
  block->tag = PYTRA_RSA_KEY_TAG;
  block->bits = 2048;
  return PYTRA_OK;
}

int pytra_RSAKeyStructZeroize(int kind, PytraRsaKeyParams* block) {
  if (kind != PYTRA_BLOCK_RSA_KEY || !block) return kInvalid;
  ssh_memzero(block, sizeof *block);
  return PYTRA_OK;
}

int pytra_PrivateKeyGenerate(PytraPrivateKey* key, int algorithm, int block_kind, const void* block,
                             int reserved0, PytraProgressCallback progress, void* context) {
  if (reserved0 || !key || !block) return kInvalid;
  *key = nullptr;
  const char* family;
  unsigned int bits;
  // algorithm and block_kind must name the same family, because block_kind alone tells what the
  // untyped block pointer refers to. A mixed pair is refused before the block is read.
  if (algorithm == PYTRA_ALGORITHM_DSA && block_kind == PYTRA_BLOCK_DSS_KEY) {
    auto* dss = static_cast<const PytraDssKeyParams*>(block);
    if (!BlockOk(dss, PYTRA_DSS_KEY_TAG)) return kInvalid;
    // The generator below is given only the key size, so any other subprime size is refused
    // instead of being silently dropped.
    if (dss->subprime_bits != 160) return Fail(SSH_CRYPTO_UNSUPPORTED);
    family = "dl-modp";
    bits = dss->bits;
  } else if (algorithm == PYTRA_ALGORITHM_RSA && block_kind == PYTRA_BLOCK_RSA_KEY) {
    auto* rsa = static_cast<const PytraRsaKeyParams*>(block);
    if (!BlockOk(rsa, PYTRA_RSA_KEY_TAG)) return kInvalid;
    family = "if-modn";
    bits = rsa->bits;
  } else {
    return kInvalid;
  }
  SshPrivateKey generated = nullptr;
  // progress and context go to the library unchanged. *key was set to null above and stays so if
  // generation fails.
  SshCryptoStatus status = ssh_pytra_private_key_generate(&generated, progress, context, family,
                                                          SSH_PKF_SIZE, bits, SSH_PKF_END);
  if (status != SSH_CRYPTO_OK) return Fail(status);
  *key = new PytraPrivateKeyRec{generated};
  return PYTRA_OK;
}

int pytra_PrivateKeyDerivePublic(PytraPublicKey* public_key, PytraPrivateKey key, int reserved) {
  if (reserved || !public_key || !key) return kInvalid;
  *public_key = nullptr;
  // The caller owns the resulting handle and releases it with pytra_PublicKeyFree, separately from
  // the private key.
  SshPublicKey derived = ssh_private_key_derive_public_key(key->key);
  if (!derived) return Fail(SSH_CRYPTO_OPERATION_FAILED);
  *public_key = new PytraPublicKeyRec{derived};
  return PYTRA_OK;
}

int pytra_PrivateKeyFree(PytraPrivateKey key, int reserved) {
  if (reserved) return kInvalid;
  // Freeing null succeeds. With a nonzero reserved argument nothing is freed and the handle stays
  // valid.
  if (key) {
    ssh_private_key_free(key->key);
    delete key;
  }
  return PYTRA_OK;
}

int pytra_PublicKeyFree(PytraPublicKey key, int reserved) {
  if (reserved) return kInvalid;
  if (key) {
    ssh_public_key_free(key->key);
    delete key;
  }
  return PYTRA_OK;
}

// ---- public keys ----

int pytra_PublicKeyImport(PytraPublicKey* key, const unsigned char* blob, unsigned int blob_len,
                          int reserved) {
  if (reserved || !key || !blob || !blob_len) return kInvalid;
  *key = nullptr;
  char* type = ssh_pubkeyblob_type(blob, blob_len);
  // Only the two plain key types pass, so blobs of other types are turned away before they are
  // decoded. type may be null for a blob whose name cannot be read, and is tested before the
  // comparison.
  bool plain = type && (strcmp(type, "ssh-rsa") == 0 || strcmp(type, "ssh-dss") == 0);
  ssh_xfree(type);
  if (!plain) return Fail(SSH_CRYPTO_CORRUPT_DATA);
  SshPublicKey decoded = ssh_decode_pubkeyblob(blob, blob_len);
  if (!decoded) return Fail(SSH_CRYPTO_CORRUPT_DATA);
  *key = new PytraPublicKeyRec{decoded};
  return PYTRA_OK;
}

int pytra_PublicKeyExport(PytraPublicKey key, int format, int reserved0, unsigned char* blob,
                          unsigned int* blob_len, int reserved) {
  if (reserved || reserved0 || !key || !blob_len) return kInvalid;
  if (format != PYTRA_FORMAT_PUBLIC_BLOB) return Fail(SSH_CRYPTO_UNSUPPORTED);
  LibraryBytes out(false);
  out.len = ssh_encode_pubkeyblob(key->key, &out.data);
  // The encoder reports failure as length 0. Without this test HandOut would take it for an empty
  // result and return success.
  if (!out.len) return Fail(SSH_CRYPTO_OPERATION_FAILED);
  return HandOut(out.data, out.len, blob, blob_len);
}

int pytra_PKVerifyKeyPair(PytraPrivateKey private_key, PytraPublicKey public_key, int* result,
                          int reserved) {
  if (reserved || !private_key || !public_key || !result) return kInvalid;
  *result = 0;
  // Compares public halves, deriving one from the private key. A mismatch is not an error: the
  // call returns PYTRA_OK with *result 0, so callers must look at *result as well.
  SshPublicKey derived = ssh_private_key_derive_public_key(private_key->key);
  if (!derived) return Fail(SSH_CRYPTO_OPERATION_FAILED);
  *result = ssh_public_key_equal(derived, public_key->key) ? 1 : 0;
  ssh_public_key_free(derived);
  return PYTRA_OK;
}

// ---- hashes ----

int pytra_HashOfBuffer(int algorithm, const unsigned char* data, unsigned int data_len,
                       unsigned char* digest, int reserved) {
  const char* name = HashName(algorithm);
  if (reserved || !name || !digest || (!data && data_len)) return kInvalid;
  static const unsigned char kNothing = 0;
  // digest comes without a capacity, so the caller must provide room for the whole digest: 20
  // bytes for SHA-1, 16 for MD5.
  SshCryptoStatus status = ssh_hash_of_buffer(name, data ? data : &kNothing, data_len, digest);
  return status == SSH_CRYPTO_OK ? PYTRA_OK : Fail(status);
}

int pytra_HashAlloc(PytraHash* hash, int algorithm, int reserved) {
  const char* name = HashName(algorithm);
  if (reserved || !name || !hash) return kInvalid;
  *hash = nullptr;
  SshHash h = nullptr;
  SshCryptoStatus status = ssh_hash_allocate(name, &h);
  if (status != SSH_CRYPTO_OK) return Fail(status);
  *hash = new PytraHashRec{h, ssh_hash_digest_length(name)};
  return PYTRA_OK;
}

int pytra_HashUpdate(PytraHash hash, const unsigned char* data, unsigned int data_len,
                     int reserved) {
  if (reserved || !hash || (!data && data_len)) return kInvalid;
  // An empty update changes nothing and may come with null data, which is then not passed on.
  if (data_len) ssh_hash_update(hash->hash, data, data_len);
  return PYTRA_OK;
}

int pytra_HashFinal(PytraHash hash, unsigned char* digest, int reserved) {
  if (reserved || !hash || !digest) return kInvalid;
  // Writes the full digest with no capacity check, as in pytra_HashOfBuffer. The handle still has
  // to be released with pytra_HashFree.
  SshCryptoStatus status = ssh_hash_final(hash->hash, digest);
  return status == SSH_CRYPTO_OK ? PYTRA_OK : Fail(status);
}

int pytra_HashFree(PytraHash hash, int reserved) {
  if (reserved) return kInvalid;
  if (hash) {
    ssh_hash_free(hash->hash);
    delete hash;
  }
  return PYTRA_OK;
}

// ---- passphrase verifier ----

int pytra_PassphraseVerifierMake(const unsigned char* passphrase, unsigned int passphrase_len,
                                 unsigned char* record, unsigned int* record_len, int reserved) {
  if (reserved || !record_len || (!passphrase && passphrase_len)) return kInvalid;
  // Answered before the derivation, so asking for the size costs no rounds and draws no random
  // bytes.
  if (!record || *record_len < PYTRA_VERIFIER_LENGTH) {
    *record_len = PYTRA_VERIFIER_LENGTH;
    return PYTRA_ERROR_BUFFER_TOO_SMALL;
  }
  // The record is built here and copied out only when complete, so a failed derivation leaves the
  // caller's buffer untouched.
  unsigned char out[PYTRA_VERIFIER_LENGTH];
  unsigned int rounds = VerifierRounds();
  memcpy(out, "PWV1", 4);
  PutLe32(out + 4, PYTRA_VERIFIER_KDF_PBKDF2_SHA256);
  PutLe32(out + 8, rounds);
  // A fresh salt for each record means that the same passphrase gives a different record every
  // time. Records cannot be compared with each other, only checked with
  // pytra_PassphraseVerifierCheck.
  ssh_random_get_bytes(out + kVerifierSaltOffset, kVerifierSaltLength);
  if (!VerifierDerive(passphrase, passphrase_len, out + kVerifierSaltOffset, rounds,
                      out + kVerifierHashOffset)) {
    ssh_memzero(out, sizeof out);
    return Fail(SSH_CRYPTO_OPERATION_FAILED);
  }
  memcpy(record, out, sizeof out);
  *record_len = PYTRA_VERIFIER_LENGTH;
  ssh_memzero(out, sizeof out);
  return PYTRA_OK;
}

int pytra_PassphraseVerifierCheck(const unsigned char* passphrase, unsigned int passphrase_len,
                                  const unsigned char* record, unsigned int record_len,
                                  int* matches, int reserved) {
  if (reserved || !matches || (!passphrase && passphrase_len) || (!record && record_len))
    return kInvalid;
  *matches = 0;
  // The length is tested first, so the reads after it stay inside the record; this also stops a
  // null record, which can only come with length 0. The stored round count must equal the current
  // one, so a record cannot choose how much work the check does.
  if (record_len != PYTRA_VERIFIER_LENGTH || memcmp(record, "PWV1", 4) != 0 ||
      GetLe32(record + 4) != PYTRA_VERIFIER_KDF_PBKDF2_SHA256 ||
      GetLe32(record + 8) != VerifierRounds())
    return Fail(SSH_CRYPTO_CORRUPT_DATA);
  unsigned char derived[kVerifierHashLength];
  // A wrong passphrase is not a failure: the call returns PYTRA_OK with *matches 0, while a
  // malformed record gives an error. CRYPTO_memcmp below takes the same time wherever the first
  // difference lies, which memcmp does not promise.
  if (!VerifierDerive(passphrase, passphrase_len, record + kVerifierSaltOffset, VerifierRounds(),
                      derived)) {
    ssh_memzero(derived, sizeof derived);
    return Fail(SSH_CRYPTO_OPERATION_FAILED);
  }
  *matches = CRYPTO_memcmp(derived, record + kVerifierHashOffset, kVerifierHashLength) == 0;
  ssh_memzero(derived, sizeof derived);
  return PYTRA_OK;
}

}  // extern "C"

// Private key blobs: PKCS #8 export and import, and import of the old
// format, with the format told from the DER structure alone.
#include "qsh32/crypto/sshpkexport.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"

using namespace sshcrypto;

namespace {

// Writes private keys as PKCS #8 and reads PKCS #8 or an older layout, each plain or encrypted.
// The export functions end in ssh_pytra_private_key_export_with_rounds, which builds the DER in
// wiped storage. The import functions end in import_blob, where parse_form recognises the form and
// a switch takes the matching way to an EVP_PKEY, which wrap_private_key turns into the caller's
// handle. The returned status separates corrupt data, a wrong passphrase, refusal by policy and
// unsupported input.
std::atomic<int> g_export_format{1};

const int kPbkdf2Iterations = 10000;
// Above this a file would only make us spin (our own files use 10000).
const long kMaxIterations = 1000000;
// The salt also serves as the CBC IV in decrypt_old, so it must be one DES block of 8 bytes.
const size_t kOldSaltLength = 8;
// 1 << 20 is 1048576 bytes. The limit also keeps the narrowing casts of blob lengths to long and
// int within range.
const size_t kMaxBlobLength = 1 << 20;

struct P8InfoFree {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct X509SigFree {
  void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
struct AlgorFree {
  void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
};
struct SeqFree {
  // Frees the elements along with the stack, so pointers taken from an element end with the Parsed
  // that owns it.
  void operator()(STACK_OF(ASN1_TYPE) * p) const { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
};
using UniqueP8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8InfoFree>;
using UniqueX509Sig = std::unique_ptr<X509_SIG, X509SigFree>;
using UniqueSeq = std::unique_ptr<STACK_OF(ASN1_TYPE), SeqFree>;

// i2d output of key material, copied into wiped storage.
template <typename T, typename F>
bool der_of(T* value, F encode, SecureBytes* out) {
  unsigned char* der = nullptr;
  int n = encode(value, &der);
  if (n <= 0) return false;
  // Emptied first, so that append replaces earlier contents of out rather than extending them.
  out->resize(0);
  out->append(der, static_cast<size_t>(n));
  // The encoder's own buffer holds the key too and is wiped before it is freed.
  OPENSSL_clear_free(der, static_cast<size_t>(n));
  return true;
}

// The forms an import can meet.
enum class Form { kUnknown, kPkcs8Plain, kPkcs8Encrypted, kOldPlain, kOldEncrypted };

// On return from parse_form only the holder that belongs to form is set; with kUnknown all three
// are empty.
struct Parsed {
  Form form = Form::kUnknown;
  UniqueP8Info p8;
  UniqueX509Sig sig;
  UniqueSeq seq;
};

bool consumed_all(const unsigned char* start, const unsigned char* p, size_t len) {
  return p == start + len;
}

int element_type(STACK_OF(ASN1_TYPE) * seq, int i) {
  return ASN1_TYPE_get(sk_ASN1_TYPE_value(seq, i));
}

// True for an empty sequence as well, so the caller tests the count first.
bool all_integers(STACK_OF(ASN1_TYPE) * seq) {
  for (int i = 0; i < sk_ASN1_TYPE_num(seq); ++i)
    if (element_type(seq, i) != V_ASN1_INTEGER) return false;
  return true;
}

// Tells the form from the DER structure; nothing is decrypted.
Parsed parse_form(const unsigned char* blob, size_t len) {
  Parsed r;
  if (!blob || len == 0 || len > kMaxBlobLength) return r;
  const long n = static_cast<long>(len);
  const unsigned char* p = blob;
  r.sig.reset(d2i_X509_SIG(nullptr, &p, n));
  // A decoder may succeed on a prefix of the blob; only one that used every byte decides the form.
  if (r.sig && consumed_all(blob, p, len)) {
    r.form = Form::kPkcs8Encrypted;
    return r;
  }
  r.sig.reset();
  // The decode before may have moved p, so each try starts at the blob again.
  p = blob;
  r.p8.reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n));
  if (r.p8 && consumed_all(blob, p, len)) {
    r.form = Form::kPkcs8Plain;
    return r;
  }
  r.p8.reset();
  p = blob;
  // The loosest decoder comes last: it takes any SEQUENCE, the PKCS #8 forms among them, and would
  // hide the two tried above.
  r.seq.reset(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, n));
  if (!r.seq || !consumed_all(blob, p, len)) {
    r.seq.reset();
    return r;
  }
  STACK_OF(ASN1_TYPE)* seq = r.seq.get();
  int count = sk_ASN1_TYPE_num(seq);
  // Nine integers are an RSA key and six a DSA key. These type tests are what allow integer_at and
  // decrypt_old to read the value union without looking at the type again.
  if ((count == 9 || count == 6) && all_integers(seq)) {
    r.form = Form::kOldPlain;
  } else if (count == 3 && element_type(seq, 0) == V_ASN1_OBJECT &&
             element_type(seq, 1) == V_ASN1_OCTET_STRING &&
             element_type(seq, 2) == V_ASN1_OCTET_STRING &&
             OBJ_obj2nid(sk_ASN1_TYPE_value(seq, 0)->value.object) == NID_des_ede3_cbc &&
             ASN1_STRING_length(sk_ASN1_TYPE_value(seq, 1)->value.octet_string) ==
                 static_cast<int>(kOldSaltLength)) {
    r.form = Form::kOldEncrypted;
  } else {
    r.seq.reset();
  }
  return r;
}

UniqueBn integer_at(STACK_OF(ASN1_TYPE) * seq, int i) {
  // The element must be an INTEGER. A negative value yields null like a failed conversion, and is
  // wiped since it may come from a private key.
  BIGNUM* bn = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr);
  if (bn && BN_is_negative(bn)) {
    BN_clear_free(bn);
    return nullptr;
  }
  return UniqueBn(bn);
}

// PKCS #1 RSAPrivateKey (version, n, e, d, p, q, dp, dq, qinv) or the
// traditional DSA key (version, p, q, g, y, x).
UniquePkey decode_old_plain(STACK_OF(ASN1_TYPE) * seq) {
  int count = sk_ASN1_TYPE_num(seq);
  std::vector<UniqueBn> v;
  for (int i = 0; i < count; ++i) {
    v.push_back(integer_at(seq, i));
    if (!v.back()) return nullptr;
  }
  // The version must be 0, so multi-prime RSA keys, which carry version 1, are not taken.
  if (!BN_is_zero(v[0].get())) return nullptr;
  // The file has n before e, but the call passes e (v[2]) before n (v[1]). The last three RSA
  // values are only checked for sign and not passed on.
  if (count == 9) return rsa_private_from(v[2].get(), v[1].get(), v[3].get(), v[4].get(), v[5].get());
  return dsa_private_from(v[1].get(), v[2].get(), v[3].get(), v[4].get(), v[5].get());
}

bool iterations_ok(const ASN1_INTEGER* iter) {
  // ASN1_INTEGER_get gives 0 for a null pointer and -1 for a number too large for a long, so the
  // lower bound refuses both. A count of 1000000 passes and 1000001 does not.
  long n = ASN1_INTEGER_get(iter);
  return n >= 1 && n <= kMaxIterations;
}

// Only password schemes with an iteration count we are willing to run:
// PBES2 with PBKDF2, and the PKCS #5 v1.5 and PKCS #12 schemes.
bool pbe_acceptable(const X509_SIG* sig) {
  // Reads only the parameters and derives no key, so import_blob can refuse an excessive count
  // before the costly work starts.
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig, &alg, nullptr);
  if (!alg || !alg->parameter) return false;
  // The schemes other than PBES2 are read as PBEPARAM, a salt and a count; parameters of another
  // shape do not unpack and are refused.
  if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
    PBEPARAM* pbe = static_cast<PBEPARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
    bool ok = pbe && iterations_ok(pbe->iter);
    PBEPARAM_free(pbe);
    return ok;
  }
  PBE2PARAM* pbe2 = static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
  bool ok = false;
  // In PBES2 the count sits one level deeper, inside the parameters of the key derivation
  // function. Any function but PBKDF2, scrypt for example, leaves ok false.
  if (pbe2 && OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2 && pbe2->keyfunc->parameter) {
    PBKDF2PARAM* kdf = static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
    ok = kdf && iterations_ok(kdf->iter);
    PBKDF2PARAM_free(kdf);
  }
  PBE2PARAM_free(pbe2);
  return ok;
}

SshCryptoStatus decrypt_old(STACK_OF(ASN1_TYPE) * seq, const unsigned char* pass,
                            size_t pass_len, UniquePkey* out) {
  const ASN1_OCTET_STRING* salt = sk_ASN1_TYPE_value(seq, 1)->value.octet_string;
  const ASN1_OCTET_STRING* data = sk_ASN1_TYPE_value(seq, 2)->value.octet_string;
  UniqueCipher cipher = fetch_cipher("DES-EDE3-CBC");
  UniqueMd md5 = fetch_md("MD5");
  if (!cipher || !md5) return SSH_CRYPTO_UNSUPPORTED;
  SecureBytes key(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher.get())));
  const unsigned char* iv = ASN1_STRING_get0_data(salt);
  // One round of MD5 over passphrase and salt gives 16 bytes; the 24-byte key takes a second
  // digest chained on the first and uses 24 of the 32 bytes. The IV output is null because the
  // salt itself is the IV.
  if (EVP_BytesToKey(cipher.get(), md5.get(), iv, pass, static_cast<int>(pass_len), 1,
                     key.data(), nullptr) <= 0)
    return SSH_CRYPTO_OPERATION_FAILED;
  int in_len = ASN1_STRING_length(data);
  // Decryption may write up to one block more than its input; 16 spare bytes cover the 8 of DES.
  SecureBytes plain(static_cast<size_t>(in_len) + 16);
  UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
  int n1 = 0, n2 = 0;
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), iv, nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &n1, ASN1_STRING_get0_data(data), in_len) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + n1, &n2) != 1)
    return SSH_CRYPTO_INVALID_PASSPHRASE;
  // Cut to the real length, as parse_form refuses trailing bytes: 40 bytes in with 3 of padding
  // give n1 = 32 and n2 = 5, so 37 remain.
  plain.resize(static_cast<size_t>(n1 + n2));
  // A wrong passphrase can by chance leave valid padding, so the plaintext must also read as an
  // old plain key before it is accepted.
  Parsed inner = parse_form(plain.data(), plain.size());
  if (inner.form != Form::kOldPlain) return SSH_CRYPTO_INVALID_PASSPHRASE;
  *out = decode_old_plain(inner.seq.get());
  return *out ? SSH_CRYPTO_OK : SSH_CRYPTO_INVALID_PASSPHRASE;
}

SshCryptoStatus import_blob(const unsigned char* blob, size_t len, const unsigned char* pass,
                            size_t pass_len, SshPrivateKey* key, int* format) {
  *key = nullptr;
  // Set to the detected format before any decryption below, so the caller learns it even when the
  // passphrase is wrong or policy refuses the key.
  if (format) *format = SSH_PK_FORMAT_UNKNOWN;
  ensure_providers();
  // A null passphrase becomes an empty one with length 0, whatever length came with it; the code
  // below can then rely on a non-null pointer.
  if (!pass) pass_len = 0;
  static const unsigned char kEmpty[1] = {0};
  if (!pass) pass = kEmpty;
  Parsed parsed = parse_form(blob, len);
  UniquePkey pkey;
  switch (parsed.form) {
    case Form::kUnknown:
      return SSH_CRYPTO_CORRUPT_DATA;
    case Form::kPkcs8Encrypted: {
      if (format) *format = SSH_PK_FORMAT_PKCS8;
      // Must precede PKCS8_decrypt_ex, which would run whatever iteration count the file names.
      if (!pbe_acceptable(parsed.sig.get())) return SSH_CRYPTO_UNSUPPORTED;
      UniqueP8Info info(PKCS8_decrypt_ex(parsed.sig.get(), reinterpret_cast<const char*>(pass),
                                         static_cast<int>(pass_len), nullptr, nullptr));
      if (!info) return SSH_CRYPTO_INVALID_PASSPHRASE;
      pkey.reset(EVP_PKCS82PKEY(info.get()));
      // Decryption can by chance give something well formed that is no key, so this too is
      // reported as a wrong passphrase.
      if (!pkey) return SSH_CRYPTO_INVALID_PASSPHRASE;
      break;
    }
    case Form::kPkcs8Plain:
      if (format) *format = SSH_PK_FORMAT_PKCS8;
      pkey.reset(EVP_PKCS82PKEY(parsed.p8.get()));
      if (!pkey) return SSH_CRYPTO_CORRUPT_DATA;
      break;
    case Form::kOldPlain:
      if (format) *format = SSH_PK_FORMAT_OLD;
      // FIPS mode refuses the old format as a whole, plain keys included, before any number in it
      // is used.
      if (fips_mode()) return SSH_CRYPTO_REFUSED_BY_POLICY;
      pkey = decode_old_plain(parsed.seq.get());
      if (!pkey) return SSH_CRYPTO_CORRUPT_DATA;
      break;
    case Form::kOldEncrypted: {
      if (format) *format = SSH_PK_FORMAT_OLD;
      if (fips_mode()) return SSH_CRYPTO_REFUSED_BY_POLICY;
      SshCryptoStatus st = decrypt_old(parsed.seq.get(), pass, pass_len, &pkey);
      if (st != SSH_CRYPTO_OK) return st;
      break;
    }
  }
  *key = wrap_private_key(std::move(pkey));
  // The key decoded, so a null handle here means wrap_private_key did not accept it.
  return *key ? SSH_CRYPTO_OK : SSH_CRYPTO_UNSUPPORTED;
}

}  // namespace

int ssh_pytra_set_pk_export_format(int format) {
  g_export_format.store(format);
  return 0;
}

int ssh_pytra_get_pk_export_format(void) { return g_export_format.load(); }

SshCryptoStatus ssh_private_key_export(SshPrivateKey key, const char* cipher,
                                       const unsigned char* passphrase, size_t passphrase_len,
                                       unsigned char** blob, size_t* blob_len) {
  return ssh_pytra_private_key_export_with_rounds(key, cipher, passphrase, passphrase_len,
                                                  kPbkdf2Iterations, blob, blob_len);
}

SshCryptoStatus ssh_pytra_private_key_export_with_rounds(SshPrivateKey key, const char* cipher,
                                                         const unsigned char* passphrase,
                                                         size_t passphrase_len, int rounds,
                                                         unsigned char** blob, size_t* blob_len) {
  *blob = nullptr;
  *blob_len = 0;
  EVP_PKEY* pkey = private_key_pkey(key);
  // The upper limit is the one iterations_ok applies, so a count accepted here also passes on
  // import.
  if (!pkey || !cipher || rounds < 1 || rounds > kMaxIterations)
    return SSH_CRYPTO_INVALID_ARGUMENT;
  bool encrypt;
  if (strcmp(cipher, "3des-cbc") == 0)
    encrypt = true;
  else if (strcmp(cipher, "none") == 0)
    encrypt = false;
  else
    return SSH_CRYPTO_UNSUPPORTED;
  if (!passphrase) passphrase_len = 0;
  ensure_providers();
  UniqueP8Info info(EVP_PKEY2PKCS8(pkey));
  if (!info) return SSH_CRYPTO_OPERATION_FAILED;
  SecureBytes out;
  if (!encrypt) {
    if (!der_of(info.get(), i2d_PKCS8_PRIV_KEY_INFO, &out)) return SSH_CRYPTO_OPERATION_FAILED;
  } else {
    UniqueCipher des3 = fetch_cipher("DES-EDE3-CBC");
    if (!des3) return SSH_CRYPTO_UNSUPPORTED;
    // With no salt and no IV given, OpenSSL draws random ones, so exporting the same key twice
    // yields different bytes. Both are stored in the algorithm parameters, where the import finds
    // them.
    std::unique_ptr<X509_ALGOR, AlgorFree> pbe(PKCS5_pbe2_set_iv_ex(
        des3.get(), rounds, nullptr, 0, nullptr, NID_hmacWithSHA1, nullptr));
    if (!pbe) return SSH_CRYPTO_OPERATION_FAILED;
    static const char kEmpty[1] = {0};
    const char* pass = passphrase ? reinterpret_cast<const char*>(passphrase) : kEmpty;
    // PKCS8_set0_pbe_ex takes over the algorithm on success.
    UniqueX509Sig sig(PKCS8_set0_pbe_ex(pass, static_cast<int>(passphrase_len), info.get(),
                                        pbe.get(), nullptr, nullptr));
    // On failure pbe is still ours and its deleter frees it. The release has to stay after this
    // test: earlier it would leak here, and without it a success would free the algorithm twice.
    if (!sig) return SSH_CRYPTO_OPERATION_FAILED;
    (void)pbe.release();
    if (!der_of(sig.get(), i2d_X509_SIG, &out)) return SSH_CRYPTO_OPERATION_FAILED;
  }
  *blob = out.release_copy();
  *blob_len = out.size();
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh_private_key_export_with_passphrase(SshPrivateKey key, const char* cipher,
                                                       const char* passphrase,
                                                       unsigned char** blob, size_t* blob_len) {
  // strlen ends the passphrase at its first zero byte; one that contains zero bytes needs
  // ssh_private_key_export with an explicit length.
  return ssh_private_key_export(key, cipher, reinterpret_cast<const unsigned char*>(passphrase),
                                passphrase ? strlen(passphrase) : 0, blob, blob_len);
}

SshCryptoStatus ssh_private_key_import(const unsigned char* blob, size_t blob_len,
                                       const unsigned char* passphrase, size_t passphrase_len,
                                       SshPrivateKey* key) {
  return import_blob(blob, blob_len, passphrase, passphrase_len, key, nullptr);
}

SshCryptoStatus ssh_private_key_import_with_passphrase(const unsigned char* blob,
                                                       size_t blob_len, const char* passphrase,
                                                       SshPrivateKey* key) {
  return import_blob(blob, blob_len, reinterpret_cast<const unsigned char*>(passphrase),
                     passphrase ? strlen(passphrase) : 0, key, nullptr);
}

// Differs from ssh_private_key_import_with_passphrase only in passing format on, which may be null
// and is filled on failure too.
SshCryptoStatus ssh_pytra_private_key_import_with_passphrase(const unsigned char* blob,
                                                             size_t blob_len,
                                                             const char* passphrase,
                                                             SshPrivateKey* key, int* format) {
  return import_blob(blob, blob_len, reinterpret_cast<const unsigned char*>(passphrase),
                     passphrase ? strlen(passphrase) : 0, key, format);
}

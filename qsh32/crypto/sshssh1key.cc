// SSH-1 RSA key files and SSH-1's three-chain 3DES.
#include "qsh32/crypto/sshssh1key.h"

#include <openssl/core_names.h>
#include <string.h>

#include <cctype>
#include <string>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshpk_internal.h"
#include "qsh32/util/sshrand.h"
#include "qsh32/util/sshwire.h"

using namespace sshcrypto;

namespace {

// The file identification, with its NUL.
const char kId[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
// The count is 33 bytes, and parse_head compares all of them, so the 32 characters without the NUL
// behind them are not accepted as a key file.
const size_t kIdLen = sizeof kId;  // includes the NUL
// This limit of 1 MiB holds for private files and public lines alike. It also keeps the length of
// a number inside a file within the int that BN_bin2bn takes.
const size_t kMaxFile = 1 << 20;

// A number or a text inside the file's bytes (not copied, so that no copy
// of a secret number is left behind).
struct Field {
  // Points into the caller's blob or into a decrypted buffer, so a Field must not be used after
  // that buffer is gone; bn() makes a separate number that may outlive it.
  const unsigned char* data = nullptr;
  size_t len = 0;
  UniqueBn bn() const { return UniqueBn(BN_bin2bn(data, static_cast<int>(len), nullptr)); }
};

struct CipherFree {
  void operator()(SshCipher c) const { ssh_cipher_free(c); }
};

// The MD5 of the passphrase: the 16-byte key of an encrypted file.
SshCryptoStatus passphrase_key(const char* passphrase, SecureBytes* key) {
  // MD5 gives exactly 16 bytes, which ssh1_3des_transform takes as k1 and k2 with k3 = k1. A NULL
  // passphrase hashes as zero bytes, the same as "".
  key->resize(16);
  const char* p = passphrase ? passphrase : "";
  return ssh_hash_of_buffer("md5", p, strlen(p), key->data());
}

// Returns the index of the first byte that is no blank. A result equal to the start index means
// there was no blank, which is how ssh1_decode_pubkeyblob notices a missing separator.
size_t skip_blanks(const char* s, size_t i, size_t n) {
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// A run of decimal digits at s[i...].
bool read_decimal(const char* s, size_t* i, size_t n, UniqueBn* out) {
  // On success *i stands behind the last digit and *out owns the number; on failure *out is
  // unchanged, but *i may have moved.
  size_t start = *i;
  while (*i < n && isdigit(static_cast<unsigned char>(s[*i]))) ++*i;
  // At least one digit is needed. The cap of 5000 digits (about 16600 bits) bounds the cost of
  // BN_dec2bn, which grows faster than the length of the text.
  if (*i == start || *i - start > 5000) return false;
  std::string digits(s + start, *i - start);
  BIGNUM* bn = nullptr;
  if (!BN_dec2bn(&bn, digits.c_str())) return false;
  out->reset(bn);
  return true;
}

}  // namespace

SshCryptoStatus ssh1_3des_transform(const unsigned char* key, size_t key_len, bool encrypt,
                                    unsigned char* data, size_t len) {
  if (!key || (key_len != 16 && key_len != 24) || (!data && len))
    return SSH_CRYPTO_INVALID_ARGUMENT;
  if (len % 8) return SSH_CRYPTO_BLOCK_SIZE_ERROR;
  // With 16 bytes the third key is the first one again, so the last pass of a key file uses k1.
  const unsigned char* k[3] = {key, key + 8, key_len == 24 ? key + 16 : key};
  // Encrypting applies E(k1), D(k2), E(k3); decrypting D(k3), E(k2), D(k1).
  for (int step = 0; step < 3; ++step) {
    // Encrypting takes keys 0, 1, 2 and decrypting 2, 1, 0. The middle pass runs against the
    // overall direction, so decrypting gives D(k3), E(k2), D(k1).
    int which = encrypt ? step : 2 - step;
    bool enc = (step == 1) ? !encrypt : encrypt;
    SshCipher c = nullptr;
    // A new cipher object for each pass gives each its own CBC chain over the whole buffer. This
    // is not the usual 3DES-CBC with one chain around all three, and merging the passes would make
    // existing files unreadable.
    SshCryptoStatus st = ssh_cipher_allocate("des-cbc", k[which], 8, enc, &c);
    // The owner takes the cipher before the status is looked at, so it is released on the error
    // returns too.
    std::unique_ptr<SshCipherRec, CipherFree> owner(c);
    if (st != SSH_CRYPTO_OK) return st;
    // Works in place: an error in a later pass leaves data changed by the passes before it, and
    // the caller must discard it.
    st = ssh_cipher_transform(c, data, data, len);
    if (st != SSH_CRYPTO_OK) return st;
  }
  return SSH_CRYPTO_OK;
}

namespace {

// The readable head of a private key file: everything before the secret
// part.
struct Ssh1Head {
  unsigned int cipher = 0;
  Field n, e, comment;
  const unsigned char* secret = nullptr;
  size_t secret_len = 0;
};

// Reads without a passphrase and copies nothing: the fields and secret point into blob, which must
// stay alive as long as head is used.
bool parse_head(const unsigned char* blob, size_t len, Ssh1Head* head) {
  if (!blob || len < kIdLen || len > kMaxFile || memcmp(blob, kId, kIdLen) != 0) return false;
  // The cipher, a reserved word, the bit count, n, e and the comment.
  sshwire::Reader r(blob + kIdLen, len - kIdLen);
  // The reserved word and the bit count are stepped over with NULL targets; the size of the key
  // comes from n itself.
  if (!r.Byte(&head->cipher) || !r.Uint32(nullptr) || !r.Uint32(nullptr) ||
      !r.MpIntSsh1(&head->n.data, &head->n.len) || !r.MpIntSsh1(&head->e.data, &head->e.len) ||
      !r.View(&head->comment.data, &head->comment.len))
    return false;
  r.Rest(&head->secret, &head->secret_len);
  return true;
}

}  // namespace

bool ssh1_privkeyblob_recognize(const unsigned char* blob, size_t len, int* cipher,
                                char** comment) {
  Ssh1Head head;
  if (!parse_head(blob, len, &head)) return false;
  // Whatever cipher number the file names is reported; whether it is supported is decided in
  // ssh1_decode_privkeyblob.
  if (cipher) *cipher = static_cast<int>(head.cipher);
  if (comment) *comment = static_cast<char*>(ssh_xmemdup(head.comment.data, head.comment.len));
  return true;
}

SshCryptoStatus ssh1_decode_privkeyblob(const unsigned char* blob, size_t len,
                                        const char* passphrase, char** comment,
                                        SshPrivateKey* key) {
  *key = nullptr;
  Ssh1Head head;
  if (!parse_head(blob, len, &head)) return SSH_CRYPTO_CORRUPT_DATA;
  if (head.cipher != SSH1_CIPHER_NONE && head.cipher != SSH1_CIPHER_3DES)
    return SSH_CRYPTO_UNSUPPORTED;
  // A copy of its own, because decryption works in place and blob is const; SecureBytes keeps the
  // opened secret out of ordinary heap memory handling.
  SecureBytes priv(head.secret, head.secret_len);
  if (head.cipher == SSH1_CIPHER_3DES) {
    // A length that is no multiple of 8 means a damaged file, so it is reported as such here and
    // not as the block size error of the transform.
    if (priv.size() % 8) return SSH_CRYPTO_CORRUPT_DATA;
    SecureBytes k;
    SshCryptoStatus st = passphrase_key(passphrase, &k);
    if (st == SSH_CRYPTO_OK)
      st = ssh1_3des_transform(k.data(), k.size(), false, priv.data(), priv.size());
    if (st != SSH_CRYPTO_OK) return st;
  }
  // Two check bytes twice, then d, q^-1 mod p, q and p (read in place).
  const unsigned char* check;
  // u has to be read to reach q and p behind it, but it is not handed to rsa_private_from.
  Field d, u, q, p;
  sshwire::Reader r(priv.data(), priv.size());
  // A wrong passphrase is not noticed by the cipher; it shows as numbers that do not parse or as
  // check bytes that differ. Random check bytes still match once in 65536 times, and then the key
  // construction below has to refuse them. Padding behind p is ignored. In an unencrypted file the
  // same mismatch can only be damage.
  if (!r.Bytes(4, &check) || !r.MpIntSsh1(&d.data, &d.len) || !r.MpIntSsh1(&u.data, &u.len) ||
      !r.MpIntSsh1(&q.data, &q.len) || !r.MpIntSsh1(&p.data, &p.len) || check[0] != check[2] ||
      check[1] != check[3])
    return head.cipher == SSH1_CIPHER_NONE ? SSH_CRYPTO_CORRUPT_DATA
                                           : SSH_CRYPTO_INVALID_PASSPHRASE;
  UniqueBn nb = head.n.bn(), eb = head.e.bn(), db = d.bn(), pb = p.bn(), qb = q.bn();
  UniquePkey pkey;
  if (nb && eb && db && pb && qb)
    pkey = rsa_private_from(eb.get(), nb.get(), db.get(), pb.get(), qb.get());
  if (!pkey) return SSH_CRYPTO_CORRUPT_DATA;
  *key = wrap_private_key(std::move(pkey));
  if (!*key) return SSH_CRYPTO_CORRUPT_DATA;
  // Set only after the key is complete, so a failed call leaves no comment to free.
  if (comment)
    *comment = static_cast<char*>(ssh_xmemdup(head.comment.data, head.comment.len));
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh1_encode_privkeyblob(SshPrivateKey key, const char* passphrase,
                                        const char* comment, unsigned char** blob,
                                        size_t* blob_len) {
  *blob = nullptr;
  *blob_len = 0;
  EVP_PKEY* pkey = private_key_pkey(key);
  // The format has room for RSA numbers only, so other key families are turned away before any
  // parameter is read.
  if (!pkey || private_key_family(key) != KeyFamily::kRsa) return SSH_CRYPTO_UNSUPPORTED;
  UniqueBn n = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_N), e = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_E),
           d = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_D), p = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
           q = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2),
           u = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  // A key that has n, e and d but lacks the primes or the coefficient cannot be written, as the
  // file stores them all.
  if (!n || !e || !d || !p || !q || !u) return SSH_CRYPTO_UNSUPPORTED;
  // NULL and "" both mean an unencrypted file.
  bool encrypt = passphrase && *passphrase;
  const char* text = comment ? comment : "";

  // The secret part: check bytes, d, q^-1 mod p, q, p, padded to 8.
  SecureBytes db = bn_secret_bytes(d.get()), ub = bn_secret_bytes(u.get()),
              qb = bn_secret_bytes(q.get()), pb = bn_secret_bytes(p.get());
  unsigned char check[4];
  // Two random bytes, then repeated: A7 31 becomes A7 31 A7 31. The decoder compares byte 0 with 2
  // and byte 1 with 3.
  ssh_random_get_bytes(check, 2);
  check[2] = check[0];
  check[3] = check[1];
  sshwire::Writer secret;  // wiped when it goes
  secret.Raw(check, sizeof check).MpIntSsh1(db.data(), db.size()).MpIntSsh1(ub.data(), ub.size());
  secret.MpIntSsh1(qb.data(), qb.size()).MpIntSsh1(pb.data(), pb.size());
  if (!secret.End()) return SSH_CRYPTO_OPERATION_FAILED;
  SecureBytes priv(secret.data(), secret.size());
  // Rounds up to whole DES blocks, also for an unencrypted file: 125 bytes become (125 + 7) / 8 *
  // 8 = 128, and 128 stay 128.
  priv.resize((priv.size() + 7) / 8 * 8);
  if (encrypt) {
    SecureBytes k;
    SshCryptoStatus st = passphrase_key(passphrase, &k);
    if (st == SSH_CRYPTO_OK) st = ssh1_3des_transform(k.data(), k.size(), true, priv.data(), priv.size());
    if (st != SSH_CRYPTO_OK) return st;
  }

  std::vector<unsigned char> nb = bn_bytes(n.get()), eb = bn_bytes(e.get());
  sshwire::Writer head;
  // The order has to match parse_head: identification with NUL, cipher byte, reserved word, bit
  // count, n, e, comment, and then the secret part with no length in front.
  head.Raw(kId, kIdLen).Byte(encrypt ? SSH1_CIPHER_3DES : SSH1_CIPHER_NONE).Uint32(0);
  head.Uint32(static_cast<uint32_t>(BN_num_bits(n.get())));
  head.MpIntSsh1(nb.data(), nb.size()).MpIntSsh1(eb.data(), eb.size()).String(text);
  if (!head.End()) return SSH_CRYPTO_OPERATION_FAILED;
  SecureBytes all(head.data(), head.size());
  all.append(priv.data(), priv.size());
  *blob = all.release_copy();
  *blob_len = all.size();
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh1_decode_pubkeyblob(const unsigned char* blob, size_t len, char** comment,
                                       SshPublicKey* key) {
  *key = nullptr;
  if (!blob || len > kMaxFile) return SSH_CRYPTO_CORRUPT_DATA;
  const char* s = reinterpret_cast<const char*>(blob);
  // One line; a final line end is allowed.
  size_t n = len;
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) --n;
  // Only the end of the line was trimmed, so a line break left over means a second line, and a NUL
  // would cut the comment short for readers of C strings.
  for (size_t i = 0; i < n; ++i)
    if (s[i] == '\n' || s[i] == '\r' || s[i] == '\0') return SSH_CRYPTO_CORRUPT_DATA;
  size_t i = skip_blanks(s, 0, n);
  UniqueBn bits, e, m;
  // i and j take turns as the end of a number and the end of the blanks behind it. In "1024 65537
  // 99 me" the first number ends at 4 and the blanks at 5; equal indexes mean that two fields are
  // not separated.
  if (!read_decimal(s, &i, n, &bits)) return SSH_CRYPTO_CORRUPT_DATA;
  size_t j = skip_blanks(s, i, n);
  if (j == i || !read_decimal(s, &j, n, &e)) return SSH_CRYPTO_CORRUPT_DATA;
  i = skip_blanks(s, j, n);
  if (i == j || !read_decimal(s, &i, n, &m)) return SSH_CRYPTO_CORRUPT_DATA;
  j = skip_blanks(s, i, n);
  if (j < n && j == i) return SSH_CRYPTO_CORRUPT_DATA;  // digits run into text
  if (BN_is_zero(m.get())) return SSH_CRYPTO_CORRUPT_DATA;
  UniquePkey pkey = rsa_public_from(e.get(), m.get());
  if (!pkey) return SSH_CRYPTO_CORRUPT_DATA;
  *key = wrap_public_key(std::move(pkey));
  if (!*key) return SSH_CRYPTO_CORRUPT_DATA;
  // The rest from the first non-blank byte, without the line end; its length is 0 when the line
  // stops after n.
  if (comment) *comment = static_cast<char*>(ssh_xmemdup(s + j, n - j));
  return SSH_CRYPTO_OK;
}

SshCryptoStatus ssh1_encode_pubkeyblob(SshPublicKey key, const char* comment,
                                       unsigned char** blob, size_t* blob_len) {
  *blob = nullptr;
  *blob_len = 0;
  EVP_PKEY* pkey = public_key_pkey(key);
  if (!pkey || public_key_family(key) != KeyFamily::kRsa) return SSH_CRYPTO_UNSUPPORTED;
  UniqueBn e = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_E), n = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_N);
  if (!e || !n) return SSH_CRYPTO_UNSUPPORTED;
  char* et = BN_bn2dec(e.get());
  char* nt = BN_bn2dec(n.get());
  std::string line;
  // Both conversions allocate and may fail; line then stays empty, and the two texts are freed on
  // either path before that is tested.
  if (et && nt) {
    line = std::to_string(BN_num_bits(n.get())) + " " + et + " " + nt;
    if (comment && *comment) {
      // The line must stay one line.
      std::string text(comment);
      // Control characters, tabs among them, become blanks. A line break in the comment would
      // otherwise make a line that ssh1_decode_pubkeyblob rejects.
      for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      line += " " + text;
    }
    line += "\n";
  }
  OPENSSL_free(et);
  OPENSSL_free(nt);
  if (line.empty()) return SSH_CRYPTO_OPERATION_FAILED;
  *blob = static_cast<unsigned char*>(ssh_xmemdup(line.data(), line.size()));
  *blob_len = line.size();
  return SSH_CRYPTO_OK;
}

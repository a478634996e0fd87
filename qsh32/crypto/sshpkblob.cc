// SSH wire forms of public keys and signatures.
#include "qsh32/crypto/sshpkblob.h"

#include <openssl/core_names.h>
#include <string.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"
#include "qsh32/crypto/sshssh1key.h"
#include "qsh32/crypto/sshx509.h"
#include "qsh32/util/sshwire.h"

using namespace sshcrypto;

namespace {

// An mpint's magnitude as a number.
UniqueBn bn_of(const std::vector<unsigned char>& magnitude) {
  // An empty magnitude gives zero, not NULL, so the callers test for zero where that value can't
  // be used.
  return UniqueBn(BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
}

// The writer's bytes as a heap copy for the C interface (with a NUL after
// them); 0 and NULL when a field did not go in.
size_t heap_copy(sshwire::Writer& w, unsigned char** out) {
  *out = nullptr;
  if (!w.End()) return 0;
  *out = static_cast<unsigned char*>(ssh_xmemdup(w.data(), w.size()));
  return w.size();
}

// The algorithm name at the front of a blob, and the bytes after it.
bool split_name(const unsigned char* blob, size_t len, std::string* name,
                const unsigned char** rest, size_t* rest_len) {
  sshwire::Reader r(blob, len);
  if (!r.String(name)) return false;
  r.Rest(rest, rest_len);
  return true;
}

// Returns the key of a plain blob whose fields fill it exactly, otherwise NULL. *name is set as
// soon as the name field is read, so it can hold text even when the result is NULL; callers must
// test the key before they use the name.
UniquePkey decode_plain_blob(const unsigned char* blob, size_t len, std::string* name) {
  const unsigned char* rest;
  size_t rest_len;
  if (!blob || !split_name(blob, len, name, &rest, &rest_len)) return nullptr;
  if (*name == "ssh-rsa") {
    std::vector<unsigned char> e, n;
    sshwire::Reader r(rest, rest_len);
    // The numbers stand in wire order, e before n, though most RSA interfaces name n first. AtEnd
    // refuses a blob with bytes left over after the last number.
    if (!r.MpInt(&e) || !r.MpInt(&n) || !r.AtEnd()) return nullptr;
    UniqueBn eb = bn_of(e), nb = bn_of(n);
    if (!eb || !nb || BN_is_zero(nb.get())) return nullptr;
    return rsa_public_from(eb.get(), nb.get());
  }
  if (*name == "ssh-dss") {
    std::vector<unsigned char> p, q, g, y;
    sshwire::Reader r(rest, rest_len);
    if (!r.MpInt(&p) || !r.MpInt(&q) || !r.MpInt(&g) || !r.MpInt(&y) || !r.AtEnd()) return nullptr;
    UniqueBn pb = bn_of(p), qb = bn_of(q), gb = bn_of(g), yb = bn_of(y);
    if (!pb || !qb || !gb || !yb || BN_is_zero(pb.get()) || BN_is_zero(qb.get())) return nullptr;
    return dsa_public_from(pb.get(), qb.get(), gb.get(), yb.get());
  }
  return nullptr;
}

// 0x30 is the DER tag of a SEQUENCE, which opens a certificate. A plain blob starts with the
// four-byte length of its name, 00 00 00 07 for ssh-rsa, so it doesn't match.
bool looks_like_der(const unsigned char* blob, size_t len) {
  return blob && len > 1 && blob[0] == 0x30;
}

// The signature name a key type uses, and the one a certificate key also
// accepts.
bool signature_name_ok(const char* algorithm, const std::string& name) {
  // The names must be equal except for certificate keys, so a signature named ssh-rsa is refused
  // when rsa-sha2-256 was asked for, and the other way round.
  if (name == algorithm) return true;
  if (strcmp(algorithm, "x509v3-sign-rsa") == 0) return name == "ssh-rsa";
  if (strcmp(algorithm, "x509v3-sign-dss") == 0) return name == "ssh-dss";
  return false;
}

// The RSA signature names of RFC 8332: the same ssh-rsa key, hashed with
// SHA-2.
struct Sha2Form {
  const char* name;
  const char* scheme;
};
const Sha2Form kRsaSha2Forms[] = {{"rsa-sha2-256", "rsa-pkcs1-sha256"},
                                  {"rsa-sha2-512", "rsa-pkcs1-sha512"}};

// The scheme an algorithm name fixes, or NULL for the key's own.
const char* fixed_scheme(const char* algorithm) {
  for (const Sha2Form& f : kRsaSha2Forms)
    if (strcmp(algorithm, f.name) == 0) return f.scheme;
  // NULL makes the callers sign or verify with the scheme selected on the key.
  return nullptr;
}

bool is_dss(const char* algorithm) {
  return strcmp(algorithm, "ssh-dss") == 0 || strcmp(algorithm, "x509v3-sign-dss") == 0;
}

// r and s of 20 bytes each, the length that a 160-bit q gives.
const size_t kDssSignatureLength = 40;
const char kRsaName[] = "ssh-rsa";
const char kDssName[] = "ssh-dss";

}  // namespace

char* ssh_pubkeyblob_type(const unsigned char* blob, size_t len) {
  std::string name;
  // The whole key is decoded just to learn its name, so a blob with a known name but damaged
  // numbers gets no type.
  if (decode_plain_blob(blob, len, &name)) return ssh_xstrdup(name.c_str());
  char* type = nullptr;
  if (looks_like_der(blob, len) && ssh_pki_decode_x509cert(blob, len, nullptr, &type)) return type;
  return nullptr;
}

size_t ssh_encode_pubkeyblob(SshPublicKey key, unsigned char** blob) {
  *blob = nullptr;
  EVP_PKEY* pkey = public_key_pkey(key);
  if (!pkey) return 0;
  // Just the key's numbers are read, so a key that came out of a certificate is also written in
  // its plain ssh-rsa or ssh-dss form.
  if (public_key_family(key) == KeyFamily::kRsa) {
    UniqueBn e = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_E), n = pkey_bn(pkey, OSSL_PKEY_PARAM_RSA_N);
    if (!e || !n) return 0;
    std::vector<unsigned char> eb = bn_bytes(e.get()), nb = bn_bytes(n.get());
    sshwire::Writer w;
    w.String(kRsaName).MpInt(eb.data(), eb.size()).MpInt(nb.data(), nb.size());
    return heap_copy(w, blob);
  }
  UniqueBn p = pkey_bn(pkey, OSSL_PKEY_PARAM_FFC_P), q = pkey_bn(pkey, OSSL_PKEY_PARAM_FFC_Q),
           g = pkey_bn(pkey, OSSL_PKEY_PARAM_FFC_G), y = pkey_bn(pkey, OSSL_PKEY_PARAM_PUB_KEY);
  if (!p || !q || !g || !y) return 0;
  std::vector<unsigned char> pb = bn_bytes(p.get()), qb = bn_bytes(q.get()),
                             gb = bn_bytes(g.get()), yb = bn_bytes(y.get());
  sshwire::Writer w;
  w.String(kDssName).MpInt(pb.data(), pb.size()).MpInt(qb.data(), qb.size());
  w.MpInt(gb.data(), gb.size()).MpInt(yb.data(), yb.size());
  return heap_copy(w, blob);
}

SshCryptoStatus ssh_public_key_export(SshPublicKey key, unsigned char** blob, size_t* len) {
  *len = ssh_encode_pubkeyblob(key, blob);
  return *len != 0 ? SSH_CRYPTO_OK : SSH_CRYPTO_OPERATION_FAILED;
}

SshPublicKey ssh_decode_pubkeyblob(const unsigned char* blob, size_t len) {
  std::string name;
  UniquePkey pkey = decode_plain_blob(blob, len, &name);
  // The plain forms are tried first; wrapping gives the key the default schemes of its family.
  if (pkey) return wrap_public_key(std::move(pkey));
  SshPublicKey key = nullptr;
  if (looks_like_der(blob, len) && ssh_pki_decode_x509cert(blob, len, &key, nullptr)) return key;
  return nullptr;
}

SshCryptoStatus ssh_ssh2_signature_create(SshPrivateKey key, const char* algorithm,
                                          const unsigned char* data, size_t len,
                                          unsigned char** sig_blob, size_t* sig_blob_len) {
  *sig_blob = nullptr;
  *sig_blob_len = 0;
  if (!key || !algorithm) return SSH_CRYPTO_INVALID_ARGUMENT;
  unsigned char* raw = nullptr;
  size_t raw_len = 0;
  // rsa-sha2-256 signs with rsa-pkcs1-sha256 whatever the key has selected, while ssh-rsa has no
  // fixed scheme and follows the selection.
  const char* scheme = fixed_scheme(algorithm);
  SshCryptoStatus st =
      scheme ? ssh_private_key_sign_with_scheme(key, scheme, data, len, &raw, &raw_len)
             : ssh_private_key_sign(key, data, len, &raw, &raw_len);
  if (st != SSH_CRYPTO_OK) return st;
  // A DSA key with a 256-bit q makes 64 bytes, which can't be sent under this name. The raw
  // signature is freed here because the normal path below isn't reached.
  if (is_dss(algorithm) && raw_len != kDssSignatureLength) {
    ssh_xfree(raw);
    return SSH_CRYPTO_UNSUPPORTED;
  }
  // The blob carries the algorithm name as the caller gave it, not the scheme name, and the raw
  // signature is freed whether or not the writing worked.
  sshwire::Writer w;
  *sig_blob_len = heap_copy(w.String(algorithm).String(raw, raw_len), sig_blob);
  ssh_xfree(raw);
  return *sig_blob_len ? SSH_CRYPTO_OK : SSH_CRYPTO_OPERATION_FAILED;
}

bool ssh_ssh2_signature_verify(SshPublicKey key, const char* algorithm,
                               const unsigned char* sig_blob, size_t sig_blob_len,
                               const unsigned char* data, size_t len) {
  if (!key || !algorithm || !sig_blob) return false;
  const unsigned char* name = nullptr;
  const unsigned char* raw = nullptr;
  size_t name_len = 0, raw_len = 0;
  sshwire::Reader r(sig_blob, sig_blob_len);
  // Both views point into sig_blob, so nothing is copied or freed here. Bytes after the raw
  // signature make the whole blob invalid.
  if (!r.View(&name, &name_len) || !r.View(&raw, &raw_len) || !r.AtEnd()) return false;
  if (!signature_name_ok(algorithm, std::string(reinterpret_cast<const char*>(name), name_len)))
    return false;
  if (is_dss(algorithm) && raw_len != kDssSignatureLength) return false;
  const char* scheme = fixed_scheme(algorithm);
  // A fixed RSA scheme used with a DSA key ends as false, because that family doesn't have the
  // scheme.
  if (scheme) return ssh_public_key_verify_with_scheme(key, scheme, raw, raw_len, data, len);
  return ssh_public_key_verify_signature(key, raw, raw_len, data, len);
}

char* ssh_decode_pubkeyblob_ssh1_style(const unsigned char* blob, size_t len,
                                       const char* comment) {
  std::string name;
  UniquePkey pkey = decode_plain_blob(blob, len, &name);
  // A DSA blob decodes without error but has no SSH-1 form, so the name is tested too.
  if (!pkey || name != "ssh-rsa") return nullptr;
  SshPublicKey key = wrap_public_key(std::move(pkey));
  unsigned char* line = nullptr;
  size_t line_len = 0;
  SshCryptoStatus st = ssh1_encode_pubkeyblob(key, comment, &line, &line_len);
  ssh_public_key_free(key);
  if (st != SSH_CRYPTO_OK) return nullptr;
  // Overwriting the last byte both drops the line end and terminates the text, so the buffer needs
  // no extra room.
  line[line_len - 1] = '\0';  // the text without its line end
  return reinterpret_cast<char*>(line);
}

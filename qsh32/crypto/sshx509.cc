// X.509 certificates as SSH public keys.
#include "qsh32/crypto/sshx509.h"

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <string.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"

using namespace sshcrypto;

bool ssh_pki_decode_x509cert(const unsigned char* der, size_t len, SshPublicKey* key,
                             char** type_name) {
  if (!der || len == 0 || len > 0x7fffffff) return false;
  ensure_providers();
  const unsigned char* p = der;
  UniqueX509 cert(d2i_X509(nullptr, &p, static_cast<long>(len)));
  if (!cert || p != der + len) return false;
  EVP_PKEY* pub = X509_get_pubkey(cert.get());  // counted reference
  if (!pub) return false;
  UniquePkey owned(pub);
  const char* name;
  if (EVP_PKEY_is_a(pub, "RSA"))
    name = "x509v3-sign-rsa";
  else if (EVP_PKEY_is_a(pub, "DSA"))
    name = "x509v3-sign-dss";
  else
    return false;
  if (key) {
    *key = wrap_public_key(std::move(owned));
    if (!*key) return false;
  }
  if (type_name) *type_name = ssh_xstrdup(name);
  return true;
}

bool ssh_pki_is_x509_algorithm(const char* name) {
  return name && (strcmp(name, "x509v3-sign-rsa") == 0 || strcmp(name, "x509v3-sign-dss") == 0);
}

struct SshX509CertificateRec {
  UniqueX509 cert;
};

SshX509Certificate ssh_x509_cert_allocate(int type) {
  return type == 0 ? new SshX509CertificateRec : nullptr;
}

void ssh_x509_cert_free(SshX509Certificate cert) { delete cert; }

int ssh_x509_cert_decode(const unsigned char* der, size_t len, SshX509Certificate cert) {
  if (!cert || !der || len == 0 || len > 0x7fffffff) return 1;
  ensure_providers();
  const unsigned char* p = der;
  UniqueX509 decoded(d2i_X509(nullptr, &p, static_cast<long>(len)));
  if (!decoded || p != der + len) return 1;
  cert->cert = std::move(decoded);
  return 0;
}

bool ssh_x509_cert_get_subject_name(SshX509Certificate cert, char** name) {
  if (!cert || !cert->cert) return false;
  X509_NAME* subject = X509_get_subject_name(cert->cert.get());
  if (!subject || X509_NAME_entry_count(subject) == 0) return false;
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return false;
  bool ok = X509_NAME_print_ex(out, subject, 0, XN_FLAG_RFC2253) >= 0;
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  if (ok && name) *name = static_cast<char*>(ssh_xmemdup(data, n > 0 ? static_cast<size_t>(n) : 0));
  BIO_free(out);
  return ok;
}

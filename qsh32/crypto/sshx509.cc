// X.509 certificates as SSH public keys.
#include "qsh32/crypto/sshx509.h"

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

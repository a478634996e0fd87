// Fuzz target for the PKCS #7 bundle reader: any bytes are refused or give
// a list of certificates, each one whole certificate that OpenSSL reads.
#include <openssl/x509.h>
#include <stdint.h>
#include <stdlib.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  SshPkcs7 p7 = nullptr;
  if (ssh_pkcs7_decode(data, size, &p7) != 0) {
    if (p7) abort();
    return 0;
  }
  unsigned char** ders = nullptr;
  size_t* lens = nullptr;
  size_t n = ssh_pkcs7_get_certificates(p7, &ders, &lens);
  if ((n == 0) != (ders == nullptr) || (n == 0) != (lens == nullptr)) abort();
  for (size_t i = 0; i < n; i++) {
    const unsigned char* p = ders[i];
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(lens[i]));
    if (!cert || p != ders[i] + lens[i]) abort();
    X509_free(cert);
    ssh_xfree(ders[i]);
  }
  ssh_xfree(ders);
  ssh_xfree(lens);
  ssh_pkcs7_free(p7);
  return 0;
}

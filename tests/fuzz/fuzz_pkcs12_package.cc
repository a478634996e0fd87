// Fuzz target for the PKCS #12 reader: any bytes are refused or give a
// package whose safes and bags can all be walked; certificates taken out
// of bags are whole certificates, keys of plain key bags are freed again.
// The password MAC is checked only under a small iteration count, and
// encrypted parts are not opened (their key derivation may be made to
// take any time).
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <stdint.h>
#include <stdlib.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkcs12.h"

namespace {

bool MacIsCheap(const uint8_t* data, size_t size) {
  const unsigned char* p = data;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(size));
  if (!p12) return false;
  const ASN1_INTEGER* iter = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
  long n = iter ? ASN1_INTEGER_get(iter) : 1;
  PKCS12_free(p12);
  return n > 0 && n <= 2048;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  SshPkcs12PFX pfx = nullptr;
  int integrity = -1;
  if (ssh_pkcs12_pfx_decode(data, size, &integrity, &pfx) != 0) {
    if (pfx) abort();
    return 0;
  }
  if (integrity != SSH_PKCS12_INTEGRITY_NONE && integrity != SSH_PKCS12_INTEGRITY_PASSWORD) abort();
  if (integrity == SSH_PKCS12_INTEGRITY_PASSWORD && MacIsCheap(data, size))
    (void)ssh_pkcs12_pfx_verify_hmac(pfx, "password");
  for (unsigned int s = 0; s < ssh_pkcs12_pfx_get_num_safe(pfx); s++) {
    int protection = -1;
    SshPkcs12Safe safe = nullptr;
    if (ssh_pkcs12_pfx_get_safe(pfx, s, &protection, &safe) != 0 || !safe) abort();
    if (protection != SSH_PKCS12_SAFE_ENCRYPT_NONE && ssh_pkcs12_safe_get_num_bags(safe) != 0)
      abort();  // nothing of a closed safe can be read
    for (unsigned int b = 0; b < ssh_pkcs12_safe_get_num_bags(safe); b++) {
      int type = -1;
      SshPkcs12Bag bag = nullptr;
      if (ssh_pkcs12_safe_get_bag(safe, b, &type, &bag) != 0 || !bag) abort();
      if (type == SSH_PKCS12_BAG_CERT) {
        unsigned char* der = nullptr;
        size_t len = 0;
        if (ssh_pkcs12_bag_get_cert(bag, &der, &len) == 0) {
          const unsigned char* p = der;
          X509* cert = d2i_X509(nullptr, &p, static_cast<long>(len));
          if (!cert || p != der + len) abort();
          X509_free(cert);
          ssh_xfree(der);
        }
      } else if (type == SSH_PKCS12_BAG_KEY) {
        SshPrivateKey key = nullptr;
        if (ssh_pkcs12_bag_get_key(bag, &key) == 0) ssh_private_key_free(key);
      }
    }
  }
  ssh_pkcs12_pfx_free(pfx);
  return 0;
}

// Fuzz target for the raw PKIMessage reader (body type and extraCerts of
// an answer nobody has checked yet): any bytes are refused or give
// certificate views that lie inside the input, in order, without overlap,
// each one whole DER SEQUENCE.  A message that OpenSSL decodes and
// re-encodes to the very same bytes (so it is DER) must be read, with
// OpenSSL's body type.
#include <openssl/cmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int body = -1;
  SshCmpBlob* certs = nullptr;
  size_t n = 0;
  const bool read = ssh_cmp_read_message(data, size, &body, &certs, &n);
  if (!read && (certs || n)) abort();
  const unsigned char* last_end = data;
  for (size_t i = 0; i < n; ++i) {
    if (certs[i].der < last_end || certs[i].len < 2 ||
        certs[i].der + certs[i].len > data + size || certs[i].der[0] != 0x30)
      abort();
    last_end = certs[i].der + certs[i].len;
  }
  if (read && (body < 0 || body > 30)) abort();
  ssh_xfree(certs);

  const unsigned char* p = data;
  OSSL_CMP_MSG* msg = size ? d2i_OSSL_CMP_MSG(nullptr, &p, static_cast<long>(size)) : nullptr;
  if (msg && p == data + size) {
    unsigned char* der = nullptr;
    int len = i2d_OSSL_CMP_MSG(msg, &der);
    if (len == static_cast<int>(size) && memcmp(der, data, size) == 0) {
      if (!read || body != OSSL_CMP_MSG_get_bodytype(msg)) abort();
    }
    OPENSSL_free(der);
  }
  OSSL_CMP_MSG_free(msg);
  return 0;
}

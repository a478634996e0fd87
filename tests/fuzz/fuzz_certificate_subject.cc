// Fuzz target for the subject text of a token certificate: any bytes give
// either "" or "X509 Certificate: " and a non-empty name without control
// characters (the text goes into a tree view).  Bytes that OpenSSL decodes
// as one whole certificate with a subject name give a text; others give "".
#include <openssl/x509.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "client/session/externalkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string text = EkFormatCertificateSubject(data, size);
  const unsigned char* p = data;
  X509* cert = size ? d2i_X509(nullptr, &p, static_cast<long>(size)) : nullptr;
  const bool named = cert && p == data + size &&
                     X509_NAME_entry_count(X509_get_subject_name(cert)) > 0;
  X509_free(cert);
  if (!named) {
    if (!text.empty()) abort();
    return 0;
  }
  static const std::string kPrefix = "X509 Certificate: ";
  if (text.size() <= kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) abort();
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) abort();
  return 0;
}

// PKCS #7 signed-data envelopes read as certificate bundles (".p7b"
// files): DER or PEM, the certificates handed out as DER copies.
#include "qsh32/crypto/sshpkcs7.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <string.h>

#include <memory>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcrypto_internal.h"

using namespace sshcrypto;

// Turns a PKCS #7 envelope into a list of DER certificates. ssh_pkcs7_decode picks PEM or DER by
// the first bytes and accepts only signed or signed-and-enveloped content; the record then owns
// the decoded structure until ssh_pkcs7_free. ssh_pkcs7_get_certificates hands out copies that do
// not depend on the record.
struct SshPkcs7Rec {
  PKCS7* p7 = nullptr;
  ~SshPkcs7Rec() { PKCS7_free(p7); }
};

namespace {

bool LooksLikePem(const unsigned char* data, size_t len) {
  static const char kMarker[] = "-----BEGIN ";
  size_t i = 0;
  while (i < len && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) i++;
  // sizeof counts the terminator, so the marker is 11 bytes. i never passes len, so the
  // subtraction cannot wrap, and the length test keeps memcmp inside the data.
  return len - i >= sizeof kMarker - 1 && memcmp(data + i, kMarker, sizeof kMarker - 1) == 0;
}

// The certificates of a signed (or signed and enveloped) envelope.
STACK_OF(X509)* Certificates(PKCS7* p7) {
  // The stack is borrowed from the envelope and is null when it carries no certificates.
  if (PKCS7_type_is_signed(p7)) return p7->d.sign ? p7->d.sign->cert : nullptr;
  if (PKCS7_type_is_signedAndEnveloped(p7))
    return p7->d.signed_and_enveloped ? p7->d.signed_and_enveloped->cert : nullptr;
  return nullptr;
}

}  // namespace

int ssh_pkcs7_decode(const unsigned char* data, size_t len, SshPkcs7* p7) {
  if (!data || len == 0 || len > 0x7fffffff || !p7) return 1;
  ensure_providers();
  PKCS7* decoded = nullptr;
  if (LooksLikePem(data, len)) {
    BIO* in = BIO_new_mem_buf(data, static_cast<int>(len));
    if (!in) return 1;
    decoded = PEM_read_bio_PKCS7(in, nullptr, nullptr, nullptr);
    BIO_free(in);
  } else {
    const unsigned char* p = data;
    decoded = d2i_PKCS7(nullptr, &p, static_cast<long>(len));
    // DER must fill the input exactly; PEM has no such test, as text may follow its end line.
    if (decoded && p != data + len) {
      PKCS7_free(decoded);
      decoded = nullptr;
    }
  }
  if (!decoded) return 1;
  if (!PKCS7_type_is_signed(decoded) && !PKCS7_type_is_signedAndEnveloped(decoded)) {
    PKCS7_free(decoded);
    return 1;
  }
  *p7 = new SshPkcs7Rec;
  (*p7)->p7 = decoded;
  return 0;
}

void ssh_pkcs7_free(SshPkcs7 p7) { delete p7; }

size_t ssh_pkcs7_get_certificates(SshPkcs7 p7, unsigned char*** ders, size_t** lens) {
  // Cleared first, so each return of 0 leaves the given outputs NULL.
  if (ders) *ders = nullptr;
  if (lens) *lens = nullptr;
  if (!p7 || !ders || !lens) return 0;
  STACK_OF(X509)* certs = Certificates(p7->p7);
  int n = certs ? sk_X509_num(certs) : 0;
  if (n <= 0) return 0;
  // Sized for all n, though fewer may be filled.
  unsigned char** out = static_cast<unsigned char**>(ssh_xmalloc(sizeof(unsigned char*) * n));
  size_t* out_lens = static_cast<size_t*>(ssh_xmalloc(sizeof(size_t) * n));
  size_t count = 0;
  for (int i = 0; i < n; i++) {
    unsigned char* der = nullptr;
    int der_len = i2d_X509(sk_X509_value(certs, i), &der);
    if (der_len <= 0) continue;
    // Inside an envelope OpenSSL takes some certificates that it refuses
    // on their own (an end-of-contents mark as algorithm parameters): only
    // what reads back whole as a certificate is handed out.
    const unsigned char* p = der;
    X509* again = d2i_X509(nullptr, &p, der_len);
    bool whole = again && p == der + der_len;
    X509_free(again);
    if (!whole) {
      OPENSSL_free(der);
      continue;
    }
    // Indexed by count, not i: if the second of three certificates is left out, entries 0 and 1
    // are filled and 2 is returned, with no gap.
    out[count] = static_cast<unsigned char*>(ssh_xmemdup(der, static_cast<size_t>(der_len)));
    out_lens[count] = static_cast<size_t>(der_len);
    OPENSSL_free(der);
    count++;
  }
  if (count == 0) {
    ssh_xfree(out);
    ssh_xfree(out_lens);
    return 0;
  }
  *ders = out;
  *lens = out_lens;
  return count;
}

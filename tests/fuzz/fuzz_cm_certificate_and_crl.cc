// Fuzz target for certificates and CRLs that reach the certificate
// manager from outside (CA folders, fetched CRLs, a server's host
// certificate): the input is a 2-byte big-endian length, that many bytes
// of certificate and the rest a CRL (DER or PEM).  The manager takes what
// decodes, makes the certificate an anchor and searches it; the search
// answers exactly once, from the event loop, OK only for a certificate
// that was cached (then with the certificate itself in the list).  The
// same bytes set a second time share the cached decoding.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "qsh32/crypto/sshcm.h"
#include "qsh32/crypto/sshcm_internal.h"
#include "tests/fuzz/fuzz_loop.h"

namespace {

struct Answer {
  int calls = 0;
  SshCMStatus status = SSH_CM_STATUS_FAILURE;
  std::string der;
};

void OnResult(void* context, SshCMSearchInfo info, SshCMCertList list) {
  Answer* a = static_cast<Answer*>(context);
  a->calls++;
  a->status = info->status;
  size_t len = 0;
  const unsigned char* der = ssh_cm_cert_list_ber(list, 0, &len);
  if (der) a->der.assign(reinterpret_cast<const char*>(der), len);
  ssh_cm_cert_list_free(nullptr, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const size_t cert_len = (static_cast<size_t>(data[0]) << 8 | data[1]);
  if (cert_len > size - 2) return 0;
  const unsigned char* cert_der = data + 2;
  const unsigned char* crl = cert_der + cert_len;
  const size_t crl_len = size - 2 - cert_len;

  SshCMContext cm = ssh_cm_allocate();
  if (!cm) abort();
  SshCMStatus crl_status = ssh_cm_add_crl(cm, crl, crl_len);
  if (crl_status != SSH_CM_STATUS_OK && crl_status != SSH_CM_STATUS_FAILURE) abort();

  SshCMCertificate cert = ssh_cm_cert_allocate(cm);
  unsigned int id = 0;
  if (ssh_cm_cert_set_ber(cert, cert_der, cert_len) == SSH_CM_STATUS_OK) {
    size_t len = 0;
    const unsigned char* kept = ssh_cm_cert_get_ber(cert, &len);
    if (len != cert_len || std::string(reinterpret_cast<const char*>(kept), len) !=
                               std::string(reinterpret_cast<const char*>(cert_der), cert_len))
      abort();
    // The URLs a certificate names are read before anything is fetched.
    sshcm::OcspUrls(cert->x509.get());
    sshcm::CrlDistributionPoints(cert->x509.get());
    if (ssh_cm_cert_force_trusted(cert) != SSH_CM_STATUS_OK) abort();
    if (ssh_cm_add(cert) != SSH_CM_STATUS_OK) abort();
    id = ssh_cm_cert_get_cache_id(cert);
    if (id == 0) abort();
    // The same bytes again share the cached decoding and find the cached
    // certificate; the caller's object goes on its own.
    SshCMCertificate again = ssh_cm_cert_allocate(cm);
    if (ssh_cm_cert_set_ber(again, cert_der, cert_len) != SSH_CM_STATUS_OK) abort();
    if (again->x509.get() != cert->x509.get()) abort();
    if (ssh_cm_add(again) != SSH_CM_STATUS_ALREADY_EXISTS) abort();
    if (ssh_cm_cert_get_cache_id(again) != id) abort();
    ssh_cm_cert_free(again);
  } else {
    ssh_cm_cert_free(cert);
  }

  Answer answer;
  SshCMSearchConstraints search = ssh_cm_search_allocate();
  SshCertDBKey* keys = nullptr;
  ssh_cm_key_set_cache_id(&keys, id ? id : 1);
  ssh_cm_search_set_keys(search, keys);
  ssh_cm_search_set_ocsp_vs_crl(search, 2);
  SshCMStatus found = ssh_cm_find(cm, search, OnResult, &answer);
  if (found != SSH_CM_STATUS_OK) abort();  // no databases: decided at once
  if (answer.calls != 0) abort();          // answers come later
  fuzzloop::Drain();
  if (answer.calls != 1) abort();
  if (answer.status == SSH_CM_STATUS_OK &&
      (id == 0 || answer.der != std::string(reinterpret_cast<const char*>(cert_der), cert_len)))
    abort();
  ssh_cm_free(cm);
  if (answer.calls != 1) abort();
  return 0;
}

// The PKI object over the certificate manager: trusted CA certificates,
// the external databases, the check of a server's certificate, and the
// client's loading of trusted CA certificates and CRLs on connect.
#include "client/session/sshpki.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/session/sshpki_internal.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshadt.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshfileio.h"

// Wraps the certificate manager in a PKI object that holds trusted CAs and checks server
// certificates against them. LoadTrustedCAs fills the configuration's host object from CA files,
// the system bundle and CRL files, and creates that object on first use. A check decodes the
// certificate, puts it in the manager's cache and searches for it by cache id. The search's
// outcome is stored in a check context and delivered from the event loop, while a certificate that
// cannot be searched for is refused inside the call. The returned handle can abort the check until
// its completion runs.
#define SSH_DEBUG_MODULE "Ssh2Pki"

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

const char kDefaultSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
// Shared by the whole process; ssh_pki_set_system_bundle_for_testing replaces it.
std::string g_system_bundle = kDefaultSystemBundle;

// Names of the search-state bits, by bit number; NULL for the bits that
// have none.
const char* const kSearchStateNames[32] = {
    "certificate-algorithm-mismatch",
    "certificate-key-usage-mismatch",
    "certificate-not-in-time-interval",
    nullptr,
    "certificate-was-invalid",
    "certificate-signature-invalid",
    "certificate-was-revoked",
    "certificate-was-not-added-to-the-cache",
    "certificate-decoding-failed",
    "certificate-was-not-found",
    "certificate-chain-looped",
    "certificate-critical-extension",
    "certificate-ca-invalid",
    nullptr,
    "crl-was-too-old",
    "crl-was-invalid",
    "crl-signature-invalid",
    "crl-was-not-found",
    "crl-was-not-added-to-the-cache",
    "crl-decoding-failed",
    "crl-valid-only-in-future",
    "crl-duplicate-serial-number",
    "time-interval-was-invalid",
    "time-information-unavailable",
    "database-method-search-timeout",
    "database-method-search-failed",
    "path-was-not-verified",
    "maximum-path-length-reached",
};

}  // namespace

// On failure *result is null, so a caller may test either the status or the pointer.
int ssh_pki_create(SshPki* result) {
  SshPki pki = new SshPkiRec;
  pki->cm = ssh_cm_allocate();
  if (!pki->cm) {
    delete pki;
    *result = nullptr;
    return SSH_PKI_FAILED;
  }
  *result = pki;
  return SSH_PKI_OK;
}

// Accepts null, which ssh_config_release_pkis relies on for objects that were never created.
// Checks still running must be aborted first, because their contexts use pki and its manager.
void ssh_pki_free(SshPki pki) {
  if (!pki) return;
  // The mapping's authorizations hold searches of the manager.
  pki->authorization.reset();
  ssh_cm_free(pki->cm);
  delete pki;
}

// Null arguments become empty strings, and the manager is given pointers to the object's own
// copies.
void ssh_pki_set_socks(SshPki pki, const char* socks_server, const char* http_proxy) {
  pki->socks_server = socks_server ? socks_server : "";
  pki->http_proxy = http_proxy ? http_proxy : "";
  ssh_cm_edb_set_local_network(pki->cm, pki->socks_server.c_str(), pki->http_proxy.c_str(), 0);
}

int ssh_pki_init_ocsp(SshPki pki) {
  if (!ssh_cm_edb_ocsp_init(pki->cm)) return SSH_PKI_FAILED;
  pki->ocsp = true;
  return SSH_PKI_OK;
}

int ssh_pki_init_http(SshPki pki) {
  if (!ssh_cm_edb_http_init(pki->cm)) return SSH_PKI_FAILED;
  pki->http = true;
  return SSH_PKI_OK;
}

// The flag and the server list change only after the manager has accepted the setup, so after a
// failure the getters still report the earlier state.
int ssh_pki_init_ldap(SshPki pki, const char* servers) {
  if (!ssh_cm_edb_ldap_init(pki->cm, servers)) return SSH_PKI_FAILED;
  pki->ldap = true;
  pki->ldap_servers = servers ? servers : "";
  return SSH_PKI_OK;
}

namespace {

// Compares the whole DER encoding, length first so that std::equal stays inside der. The result
// points into pki->cas, so use it before the list changes.
const SshPkiRec::CaEntry* FindCa(SshPki pki, const unsigned char* der, size_t len) {
  for (const SshPkiRec::CaEntry& ca : pki->cas)
    if (ca.der.size() == len && std::equal(ca.der.begin(), ca.der.end(), der)) return &ca;
  return nullptr;
}

}  // namespace

// Decodes the certificate, marks it as trusted, adds it to the manager and records its bytes in
// pki->cas for ssh_pki_ca_count and ssh_pki_has_ca_certificate. After a successful add the manager
// keeps the object; on every other path it is freed here.
int ssh_pki_add_ca_certificate(SshPki pki, const unsigned char* der, size_t len, int no_crl) {
  if (!der || len == 0) return SSH_PKI_FAILED;
  SshCMCertificate cert = ssh_cm_cert_allocate(pki->cm);
  if (!cert) return SSH_PKI_FAILED;
  if (ssh_cm_cert_set_ber(cert, der, len) != SSH_CM_STATUS_OK ||
      ssh_cm_cert_force_trusted(cert) != SSH_CM_STATUS_OK) {
    ssh_cm_cert_free(cert);
    return SSH_PKI_FAILED;
  }
  // Set before ssh_cm_add, while the object still belongs to this function.
  if (no_crl) ssh_cm_cert_non_crl_issuer(cert);
  switch (ssh_cm_add(cert)) {
    case SSH_CM_STATUS_OK:
      break;
    // A duplicate counts as success, so a CA found both in a file and in the system bundle is
    // counted twice by LoadTrustedCAs.
    case SSH_CM_STATUS_ALREADY_EXISTS:
      ssh_cm_cert_free(cert);
      ssh_warning("CA certificate already in cache");
      return SSH_PKI_OK;
    default:
      ssh_cm_cert_free(cert);
      return SSH_PKI_FAILED;
  }
  if (!FindCa(pki, der, len)) pki->cas.push_back({std::vector<unsigned char>(der, der + len), no_crl});
  return SSH_PKI_OK;
}

bool ssh_pki_is_valid(SshPki pki) { return pki && pki->valid; }

size_t ssh_pki_ca_count(SshPki pki) { return pki->cas.size(); }

// *no_crl is written only when the certificate is found, so otherwise the caller's value stays as
// it was.
bool ssh_pki_has_ca_certificate(SshPki pki, const unsigned char* der, size_t len, int* no_crl) {
  const SshPkiRec::CaEntry* ca = der ? FindCa(pki, der, len) : nullptr;
  if (!ca) return false;
  if (no_crl) *no_crl = ca->no_crl;
  return true;
}

bool ssh_pki_ocsp_enabled(SshPki pki) { return pki->ocsp; }
bool ssh_pki_http_enabled(SshPki pki) { return pki->http; }
std::string ssh_pki_ldap_servers(SshPki pki) { return pki->ldap_servers; }
std::string ssh_pki_socks_server(SshPki pki) { return pki->socks_server; }
std::string ssh_pki_http_proxy(SshPki pki) { return pki->http_proxy; }

// --- the server-certificate check ---------------------------------------------

namespace {

struct X509CertFree {
  void operator()(SshX509CertificateRec* cert) const { ssh_x509_cert_free(cert); }
};

}  // namespace

// The context of one server-certificate check, from the call until its
// completion has run or the check was aborted.
struct SshPkiCheck {
  SshPki pki = nullptr;
  SshOperationHandle operation = nullptr;
  SshPkiCheckCB callback = nullptr;
  void* context = nullptr;
  // The certificate's contents, sharing the manager's decoding.
  std::unique_ptr<SshX509CertificateRec, X509CertFree> x509;
  // Starts as failed, so only a search that reports success can lead to acceptance.
  int result = SSH_PKI_FAILED;
  // The manager's search is running (its callback has not come yet).
  bool searching = false;
};

namespace {

// Runs the callback before ssh_pki_check_server_certificate returns its null handle. Callers must
// have their own state ready before they start a check.
void FailAtOnce(SshPkiCheckCB callback, void* context) {
  if (callback) callback(0, 0, 0, nullptr, 0, nullptr, 0, context);
}

// Every name of one kind that the alternative names hold, in their order.
template <typename Pop>
std::vector<char*> PopAll(SshX509Name names, Pop pop) {
  // Each popped name is a separate allocation that now belongs to the caller; FreeNames releases
  // them. Without alternative names the result is empty.
  std::vector<char*> out;
  char* name = nullptr;
  while (names && pop(names, &name)) out.push_back(name);
  return out;
}

void FreeNames(std::vector<char*>* names) {
  for (char* name : *names) ssh_xfree(name);
  names->clear();
}

// Last step of a check that was not aborted. It owns the context and frees it on return.
void CheckCompletion(void* context) {
  std::unique_ptr<SshPkiCheck> check(static_cast<SshPkiCheck*>(context));
  // Unregistered before the callback, so that the handle can no longer lead to CheckAbort, which
  // would delete the context a second time.
  ssh_operation_unregister(check->operation);
  check->operation = nullptr;
  if (!check->callback) return;
  std::vector<char*> dns, emails;
  bool ok = false;
  if (check->result == SSH_PKI_OK) {
    if (check->x509) {
      // A valid certificate without alternative names still reports ok, with zero names; it is
      // then up to the callback to refuse it, as the host-key check does.
      ok = true;
      SshX509Name names = nullptr;
      if (ssh_x509_cert_get_subject_alternative_names(check->x509.get(), &names, nullptr)) {
        emails = PopAll(names, ssh_x509_name_pop_email);
        dns = PopAll(names, ssh_x509_name_pop_dns);
        ssh_x509_name_free(names);
      }
    }
  }
  if (ok)
    check->callback(1, 0, 0, dns.data(), dns.size(), emails.data(), emails.size(),
                    check->context);
  else
    check->callback(0, 0, 0, nullptr, 0, nullptr, 0, check->context);
  // The name arrays were lent to the callback only for the call, so it must copy whatever it wants
  // to keep.
  FreeNames(&dns);
  FreeNames(&emails);
}

// Only the search status counts; the list of certificates found is freed unread. A missing info is
// a failure and is logged with state 0, which prints as "nil".
void CheckSearchDone(void* context, SshCMSearchInfo info, SshCMCertList list) {
  SshPkiCheck* check = static_cast<SshPkiCheck*>(context);
  check->searching = false;
  if (list) ssh_cm_cert_list_free(check->pki->cm, list);
  if (!info || info->status != SSH_CM_STATUS_OK) {
    check->result = SSH_PKI_FAILED;
    SSH_DEBUG(2, ("Certificate vefification failed."));
    ssh_pki_dump_search_state(info ? info->state : 0, 2);
  } else {
    check->result = SSH_PKI_OK;
  }
  // The result goes through a zero timeout because the manager may call this function from inside
  // ssh_cm_find. Delivering it directly would free the context while
  // ssh_pki_check_server_certificate still needs its operation handle.
  ssh_register_timeout(0, 0, CheckCompletion, check);
}

// The operation's abort: nothing is delivered, and the search (when it
// still runs) and the completion are dropped with the context.
void CheckAbort(void* context) {
  SshPkiCheck* check = static_cast<SshPkiCheck*>(context);
  // Once the search has called back, only the timeout is left to cancel. Without that cancellation
  // CheckCompletion would run on a deleted context.
  if (check->searching) ssh_cm_find_abort(check->pki->cm, CheckSearchDone, check);
  ssh_cancel_timeouts(CheckCompletion, check);
  delete check;
}

}  // namespace

SshOperationHandle ssh_pki_check_server_certificate(SshPki pki, const unsigned char* der,
                                                    size_t len, SshMPInteger trusted_set,
                                                    SshPkiCheckCB callback, void* context) {
  SshCMCertificate cert = ssh_cm_cert_allocate(pki->cm);
  if (!cert || !der || len == 0 || ssh_cm_cert_set_ber(cert, der, len) != SSH_CM_STATUS_OK) {
    ssh_cm_cert_free(cert);
    FailAtOnce(callback, context);
    return nullptr;
  }
  // Fetched before ssh_cm_add, because cert is freed below when the cache already holds the
  // certificate.
  std::unique_ptr<SshX509CertificateRec, X509CertFree> x509(ssh_cm_cert_get_x509(cert));
  unsigned int cache_id = 0;
  switch (ssh_cm_add(cert)) {
    case SSH_CM_STATUS_OK:
      cache_id = ssh_cm_cert_get_cache_id(cert);  // the cache keeps the object
      break;
    case SSH_CM_STATUS_ALREADY_EXISTS:
      // The id must be read before the object is freed; the search then finds the cached entry
      // through it.
      cache_id = ssh_cm_cert_get_cache_id(cert);
      ssh_cm_cert_free(cert);
      break;
    default:
      ssh_cm_cert_free(cert);
      FailAtOnce(callback, context);
      return nullptr;
  }
  SshCMSearchConstraints search = ssh_cm_search_allocate();
  SshCertDBKey* keys = nullptr;
  // A cache id of 0 counts as no id. Whatever was allocated up to here is released before the
  // refusal.
  if (!search || cache_id == 0 || !ssh_cm_key_set_cache_id(&keys, cache_id)) {
    if (search) ssh_cm_search_free(search);
    if (keys) ssh_cm_key_free(keys);
    FailAtOnce(callback, context);
    return nullptr;
  }
  // From here on the keys belong to the search and are not freed separately.
  ssh_cm_search_set_keys(search, keys);
  ssh_cm_search_set_ocsp_vs_crl(search, 2);
  if (trusted_set) ssh_cm_search_set_trusted_set(search, trusted_set);

  // The context is complete, with its operation registered and searching set, before ssh_cm_find
  // starts, since CheckSearchDone may run within that call and clears searching.
  SshPkiCheck* check = new SshPkiCheck;
  check->pki = pki;
  check->callback = callback;
  check->context = context;
  check->x509 = std::move(x509);
  check->operation = ssh_operation_register(CheckAbort, check);
  check->searching = true;
  switch (ssh_cm_find(pki->cm, search, CheckSearchDone, check)) {
    case SSH_CM_STATUS_SEARCHING:
    case SSH_CM_STATUS_OK:
      // Decided at once or not: the result comes from the event loop, and
      // until it has come the handle aborts the check.
      return check->operation;
    default:
      // The search did not start, so the operation is unregistered instead of aborted, and the
      // refusal is delivered at once.
      ssh_operation_unregister(check->operation);
      delete check;
      FailAtOnce(callback, context);
      return nullptr;
  }
}

// Lists the names of the set bits, lowest first. State 0x240 has bits 6 and 9 set and gives
// "certificate-was-revoked" and "certificate-was-not-found".
std::string ssh_pki_search_state_text(uint32_t state) {
  std::string text = "\nsearch-state = \n{\n";
  if (state == 0) {
    text += "  nil\n";
  } else {
    for (int bit = 0; bit < 32; ++bit) {
      // The constant is unsigned because shifting a signed 1 into bit 31 would overflow.
      if (!(state & (UINT32_C(1) << bit))) continue;
      text += "  ";
      if (kSearchStateNames[bit]) {
        text += kSearchStateNames[bit];
        text += "\n";
      }
    }
  }
  text += "}";
  return text;
}

void ssh_pki_dump_search_state(uint32_t state, int level) {
  ssh_debug_output(SSH_DEBUG_MODULE, level, ssh_pki_search_state_text(state).c_str());
}

// --- the configuration's PKI objects ----------------------------------------

SshPki ssh_config_prepare_host_pki(SshConfig config) {
  // Built on first use and then kept in the configuration, which owns it until
  // ssh_config_release_pkis. Callers must not free the returned pointer.
  if (!config->host_pki) {
    SshPki pki = nullptr;
    if (ssh_pki_create(&pki) != SSH_PKI_OK) return nullptr;
    ssh_pki_set_socks(pki, config->SocksServer, nullptr);
    ssh_pki_init_ocsp(pki);
    ssh_pki_init_http(pki);
    config->host_pki = pki;
  }
  // The HostCa keywords read their certificates before the object existed.
  SshADTContainer pending = config->host_ca_certificates;
  if (pending) {
    // Each certificate carries its own CRL flag from its keyword. A refused one only causes a
    // warning, and the container is cleared afterwards so that the next call does not offer the
    // same certificates again.
    for (SshADTHandle h = ssh_adt_enumerate_start(pending); h != SSH_ADT_INVALID;
         h = ssh_adt_enumerate_next(pending, h)) {
      SshHostCaCertificate ca = static_cast<SshHostCaCertificate>(ssh_adt_get(pending, h));
      if (ssh_pki_add_ca_certificate(config->host_pki, ca->der, ca->len, ca->no_crls) !=
          SSH_PKI_OK)
        ssh_warning("Could not add CA certificate as a trusted CA for host authentication.");
    }
    ssh_adt_clear(pending);
  }
  return config->host_pki;
}

void ssh_config_release_pkis(SshConfig config) {
  ssh_pki_free(config->host_pki);
  ssh_pki_free(config->user_pki);
  // Clearing the pointers prevents a second release and lets ssh_config_prepare_host_pki build a
  // new object.
  config->host_pki = nullptr;
  config->user_pki = nullptr;
}

void ssh_pki_set_system_bundle_for_testing(const char* path) {
  g_system_bundle = path ? path : kDefaultSystemBundle;
}

namespace {

// Offers one CA file: its Base64 body, and its raw bytes when that cannot
// be read or is refused.  True when a certificate was accepted.
bool AddCaFile(SshPki pki, const std::string& path, int no_crl) {
  // The first pass suits PEM-like text files, the second binary DER. A file whose Base64 reading
  // succeeds but yields no acceptable certificate still gets the second pass.
  for (int raw = 0; raw < 2; ++raw) {
    unsigned char* data = nullptr;
    size_t len = 0;
    int read = raw ? ssh_read_gen_file(path.c_str(), &data, &len)
                   : ssh_read_file_base64(path.c_str(), &data, &len);
    if (!read) continue;
    int status = ssh_pki_add_ca_certificate(pki, data, len, no_crl);
    ssh_xfree(data);
    if (status == SSH_PKI_OK) return true;
  }
  SSH_DEBUG(2, ("CA certificate file %s refused", path.c_str()));
  return false;
}

// Adds every "*.crl" file (PEM or DER) of the CACertificates folder to the
// manager; the count of CRLs taken.
int AddCrlFiles(SshPki pki) {
  std::vector<std::string> files;
  ListDirectoryFiles(&files, GetUserDirectory(kUserDirCACertificates), "*.crl");
  int added = 0;
  for (const std::string& path : files) {
    unsigned char* data = nullptr;
    size_t len = 0;
    if (!ssh_read_gen_file(path.c_str(), &data, &len)) continue;
    SshCMStatus status = ssh_cm_add_crl(pki->cm, data, len);
    ssh_xfree(data);
    // A CRL the manager already holds counts as taken, so loading the same folder again gives the
    // same count.
    if (status == SSH_CM_STATUS_OK || status == SSH_CM_STATUS_ALREADY_EXISTS) {
      ++added;
      SSH_DEBUG(4, ("CRL %s added", path.c_str()));
    } else {
      SSH_DEBUG(2, ("CRL file %s refused", path.c_str()));
    }
  }
  return added;
}

// Offers every certificate of the system's PEM bundle.
int AddSystemBundle(SshPki pki, int no_crl) {
  BioPtr bio(BIO_new_file(g_system_bundle.c_str(), "r"));
  if (!bio) {
    SSH_DEBUG(1, ("Cannot open the system certificate store %s", g_system_bundle.c_str()));
    return 0;
  }
  int added = 0;
  // Each read continues where the last one stopped in the BIO. The loop ends at the first read
  // that yields no certificate, normally at the end of the file.
  while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    char subject[2048];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof(subject));
    SSH_DEBUG(6, ("Adding system CA : %s", subject));
    // Must start as null: i2d_X509 then allocates the buffer itself, and OPENSSL_free releases it
    // below. A negative length means that the encoding failed.
    unsigned char* der = nullptr;
    int len = i2d_X509(cert.get(), &der);
    if (len > 0 && ssh_pki_add_ca_certificate(pki, der, static_cast<size_t>(len), no_crl) ==
                       SSH_PKI_OK)
      ++added;
    else
      SSH_DEBUG(2, ("Adding system CA failed"));
    OPENSSL_free(der);
  }
  return added;
}

}  // namespace

// Returns how many CA certificates were accepted from the files and the system bundle; those from
// the HostCa keywords and the CRLs are not counted. Without a host PKI object nothing is loaded
// and the result is 0.
int LoadTrustedCAs(SshConfig config, const CConfig& settings) {
  SshPki pki = ssh_config_prepare_host_pki(config);
  if (!pki) return 0;
  // Applies to the CA files and the system bundle alike, but not to the HostCa certificates, which
  // were added with their own flags.
  const int no_crl = settings.GetBool(setting::kDisableCRLs) ? 1 : 0;
  int added = 0;
  std::vector<std::string> files;
  ListCACertificateFiles(&files);
  for (const std::string& path : files)
    if (AddCaFile(pki, path, no_crl)) ++added;
  if (settings.GetBool(setting::kPKIIncludeSystemCAs)) added += AddSystemBundle(pki, no_crl);
  AddCrlFiles(pki);
  std::string ldap = settings.GetCString(setting::kPkiLdapServers);
  // The user PKI object is optional and gets the same LDAP servers as the host object.
  if (config->user_pki) ssh_pki_init_ldap(config->user_pki, ldap.c_str());
  ssh_pki_init_ldap(pki, ldap.c_str());
  SSH_DEBUG(4, ("%d trusted CA certificates loaded", added));
  return added;
}

int LoadTrustedCAs(SshConfig config) { return LoadTrustedCAs(config, *GetSettings()); }

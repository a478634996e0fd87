// The PKI object over an OpenSSL certificate store, and the client's
// loading of trusted CA certificates on connect.
#include "client/session/sshpki.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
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
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshfileio.h"

#define SSH_DEBUG_MODULE "Ssh2Pki"

using sshpki::BioPtr;
using sshpki::X509Ptr;

namespace {

const char kDefaultSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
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

// Exactly one DER certificate, nothing after it.
X509Ptr DecodeCertificate(const unsigned char* der, size_t len) {
  if (!der || len == 0 || len > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der;
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(len)));
  if (!cert || p != der + len) return nullptr;
  return cert;
}

}  // namespace


namespace {

// The store's copy of cert, or none.
X509* FindInStore(SshPki pki, X509* cert) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(pki->store.get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (held && X509_cmp(held, cert) == 0) return held;
  }
  return nullptr;
}

bool IsNonCrlIssuer(SshPki pki, X509* cert) {
  for (const X509Ptr& held : pki->non_crl_issuers)
    if (X509_cmp(held.get(), cert) == 0) return true;
  return false;
}

}  // namespace

int ssh_pki_create(SshPki* result) {
  SshPki pki = new SshPkiRec;
  pki->store.reset(X509_STORE_new());
  if (!pki->store) {
    delete pki;
    *result = nullptr;
    return SSH_PKI_FAILED;
  }
  *result = pki;
  return SSH_PKI_OK;
}

void ssh_pki_free(SshPki pki) { delete pki; }

void ssh_pki_set_socks(SshPki pki, const char* socks_server, const char* http_proxy) {
  pki->socks_server = socks_server ? socks_server : "";
  pki->http_proxy = http_proxy ? http_proxy : "";
}

int ssh_pki_init_ocsp(SshPki pki) {
  pki->ocsp = true;
  return SSH_PKI_OK;
}

int ssh_pki_init_http(SshPki pki) {
  pki->http = true;
  return SSH_PKI_OK;
}

int ssh_pki_init_ldap(SshPki pki, const char* servers) {
  pki->ldap = true;
  pki->ldap_servers = servers ? servers : "";
  return SSH_PKI_OK;
}

int ssh_pki_add_ca_certificate(SshPki pki, const unsigned char* der, size_t len, int no_crl) {
  X509Ptr cert = DecodeCertificate(der, len);
  if (!cert) return SSH_PKI_FAILED;
  if (FindInStore(pki, cert.get())) {
    ssh_warning("CA certificate already in cache");
    return SSH_PKI_OK;
  }
  if (X509_STORE_add_cert(pki->store.get(), cert.get()) != 1) return SSH_PKI_FAILED;
  if (no_crl) pki->non_crl_issuers.push_back(std::move(cert));
  return SSH_PKI_OK;
}

bool ssh_pki_is_valid(SshPki pki) { return pki && pki->valid; }

size_t ssh_pki_ca_count(SshPki pki) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(pki->store.get());
  size_t count = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) ++count;
  return count;
}

bool ssh_pki_has_ca_certificate(SshPki pki, const unsigned char* der, size_t len, int* no_crl) {
  X509Ptr cert = DecodeCertificate(der, len);
  if (!cert || !FindInStore(pki, cert.get())) return false;
  if (no_crl) *no_crl = IsNonCrlIssuer(pki, cert.get()) ? 1 : 0;
  return true;
}

bool ssh_pki_ocsp_enabled(SshPki pki) { return pki->ocsp; }
bool ssh_pki_http_enabled(SshPki pki) { return pki->http; }
std::string ssh_pki_ldap_servers(SshPki pki) { return pki->ldap_servers; }
std::string ssh_pki_socks_server(SshPki pki) { return pki->socks_server; }
std::string ssh_pki_http_proxy(SshPki pki) { return pki->http_proxy; }

std::string ssh_pki_search_state_text(uint32_t state) {
  std::string text = "\nsearch-state = \n{\n";
  if (state == 0) {
    text += "  nil\n";
  } else {
    for (int bit = 0; bit < 32; ++bit) {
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

// Offers every certificate of the system's PEM bundle.
int AddSystemBundle(SshPki pki, int no_crl) {
  BioPtr bio(BIO_new_file(g_system_bundle.c_str(), "r"));
  if (!bio) {
    SSH_DEBUG(1, ("Cannot open the system certificate store %s", g_system_bundle.c_str()));
    return 0;
  }
  int added = 0;
  while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    char subject[2048];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof(subject));
    SSH_DEBUG(6, ("Adding system CA : %s", subject));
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

int LoadTrustedCAs(SshConfig config, const CConfig& settings) {
  SshPki pki = ssh_config_prepare_host_pki(config);
  if (!pki) return 0;
  const int no_crl = settings.GetBool(setting::kDisableCRLs) ? 1 : 0;
  int added = 0;
  std::vector<std::string> files;
  ListCACertificateFiles(&files);
  for (const std::string& path : files)
    if (AddCaFile(pki, path, no_crl)) ++added;
  if (settings.GetBool(setting::kPKIIncludeSystemCAs)) added += AddSystemBundle(pki, no_crl);
  std::string ldap = settings.GetCString(setting::kPkiLdapServers);
  if (config->user_pki) ssh_pki_init_ldap(config->user_pki, ldap.c_str());
  ssh_pki_init_ldap(pki, ldap.c_str());
  SSH_DEBUG(4, ("%d trusted CA certificates loaded", added));
  return added;
}

int LoadTrustedCAs(SshConfig config) { return LoadTrustedCAs(config, *GetSettings()); }

// The PKI object of an SSH configuration: the certificate manager with the
// trusted CA certificates of host authentication, the external databases
// (OCSP, HTTP, LDAP) and local-network settings that certificate checks
// use, the check of a server's certificate, and the diagnostic dump of a
// search state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "client/session/sshconfig.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/crypto/sshmp.h"

class CConfig;

// Result codes of the PKI calls.
enum { SSH_PKI_OK = 0, SSH_PKI_FAILED = -11 };

// Makes a PKI object (valid, no CA certificates, no databases); returns 0.
int ssh_pki_create(SshPki* result);
// Frees the object and everything it holds; NULL is ignored.
void ssh_pki_free(SshPki pki);

// The local-network settings for the external databases: a SOCKS server
// and an HTTP proxy (either may be NULL).
void ssh_pki_set_socks(SshPki pki, const char* socks_server, const char* http_proxy);
// Adds the OCSP, HTTP and LDAP external databases for the certificate
// checks; 0, or -11 when the manager refuses.  servers may be NULL or ""
// (no LDAP server; ldap:// distribution points are still fetched).
int ssh_pki_init_ocsp(SshPki pki);
int ssh_pki_init_http(SshPki pki);
int ssh_pki_init_ldap(SshPki pki, const char* servers);

// Adds a trusted CA certificate (DER).  no_crl: revocation lists of this
// issuer are not checked.  0 when added or already present (the latter
// with the warning "CA certificate already in cache"); -11 when the bytes
// are not one certificate or the store refuses it.
int ssh_pki_add_ca_certificate(SshPki pki, const unsigned char* der, size_t len, int no_crl);

// What the object holds, for the certificate checks and the diagnostics.
bool ssh_pki_is_valid(SshPki pki);
size_t ssh_pki_ca_count(SshPki pki);
// True when the certificate (DER) is one of the trusted CAs; *no_crl then
// tells whether its revocation lists are skipped (may be NULL).
bool ssh_pki_has_ca_certificate(SshPki pki, const unsigned char* der, size_t len, int* no_crl);
bool ssh_pki_ocsp_enabled(SshPki pki);
bool ssh_pki_http_enabled(SshPki pki);
// The LDAP servers given to ssh_pki_init_ldap ("" when none).
std::string ssh_pki_ldap_servers(SshPki pki);
std::string ssh_pki_socks_server(SshPki pki);
std::string ssh_pki_http_proxy(SshPki pki);

// The result of a server-certificate check: ok (1 when the certificate
// verified), two zeros, then the DNS names and the e-mail addresses of
// its subject alternative names; the arrays and texts are freed when the
// callback returns.
typedef void (*SshPkiCheckCB)(int ok, int reserved1, int reserved2, char** dns_names,
                              size_t num_dns_names, char** emails, size_t num_emails,
                              void* context);
// Verifies a certificate (DER) against the trusted CAs, limited to the
// trusted set when one is given (NULL: none).  The result comes later
// from the event loop, and the returned handle aborts the check (nothing
// is delivered then); NULL when there is nothing to abort.  A check that
// fails before it could start calls back at once, inside this call.
SshOperationHandle ssh_pki_check_server_certificate(SshPki pki, const unsigned char* der,
                                                    size_t len, SshMPInteger trusted_set,
                                                    SshPkiCheckCB callback, void* context);

// The search-state bits as the text the dump writes: "\nsearch-state = \n{\n",
// two blanks and a name per set bit (two blanks alone for a bit without a
// name), or "  nil\n" when no bit is set, then "}".
std::string ssh_pki_search_state_text(uint32_t state);
// Writes that text as one debug text of module "Ssh2Pki" at level.
void ssh_pki_dump_search_state(uint32_t state, int level);

// Makes the configuration's host_pki when it has none, with the local
// network of the configuration's SOCKS server and the OCSP and HTTP
// databases, and moves the pending HostCa certificates into it.  Returns
// the host_pki.
SshPki ssh_config_prepare_host_pki(SshConfig config);
// Frees host_pki and user_pki and clears the fields; call before the
// configuration is freed.
void ssh_config_release_pkis(SshConfig config);

// The client's CA set-up on every connect: prepares host_pki, then offers
// every certificate file of the user's CACertificates folder ("*.crt" then
// "*.cer", Base64 first, raw bytes when that fails) and, with
// PKIIncludeSystemCAs on, every certificate of the system's CA bundle, with
// the CRL flag of DisableCRLs; PkiLdapServers goes to user_pki (when there
// is one) and host_pki.  Returns the number of certificates accepted.
int LoadTrustedCAs(SshConfig config, const CConfig& settings);
// The same with the global settings.
int LoadTrustedCAs(SshConfig config);

// The system's CA bundle (PEM, /etc/ssl/certs/ca-certificates.crt); tests
// point it elsewhere (NULL restores it).
void ssh_pki_set_system_bundle_for_testing(const char* path);

// The certificate manager: a cache of X.509 certificates and CRLs, the
// trusted CAs among them, and searches that find a certificate in the
// cache and verify its path to a trusted CA with revocation checks
// (CRL files, CRLs fetched from HTTP or LDAP distribution points and
// servers, OCSP responders).  Everything runs on the event loop's thread;
// fetches run through the event loop (HTTP, OCSP) or a worker thread
// (LDAP) and never block it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/crypto/sshmp.h"
#include "qsh32/crypto/sshx509.h"

typedef struct SshCMContextRec* SshCMContext;
typedef struct SshCMCertificateRec* SshCMCertificate;
typedef struct SshCMSearchConstraintsRec* SshCMSearchConstraints;
typedef struct SshCMCertListRec* SshCMCertList;
typedef struct SshCertDBKeyRec SshCertDBKey;

// Result codes.  ssh_cm_add: OK (added, the cache owns the certificate
// object from now on) or ALREADY_EXISTS (an equal certificate is cached;
// the caller still owns its object).  ssh_cm_find: OK (the search is done
// and its callback has been scheduled) or SEARCHING (the callback comes
// later).  Anything else is a failure.
typedef enum {
  SSH_CM_STATUS_OK = 0,
  SSH_CM_STATUS_ALREADY_EXISTS = 1,
  SSH_CM_STATUS_FAILURE = 2,
  SSH_CM_STATUS_NOT_FOUND = 3,
  SSH_CM_STATUS_SEARCHING = 4
} SshCMStatus;

// The search-state bits of a finished search (bit numbers; the PKI
// module's dump names them).
enum {
  SSH_CM_SSTATE_CERT_ALG_MISMATCH = 0,
  SSH_CM_SSTATE_CERT_KEY_USAGE_MISMATCH = 1,
  SSH_CM_SSTATE_CERT_NOT_IN_INTERVAL = 2,
  SSH_CM_SSTATE_CERT_INVALID = 4,
  SSH_CM_SSTATE_CERT_INVALID_SIGNATURE = 5,
  SSH_CM_SSTATE_CERT_REVOKED = 6,
  SSH_CM_SSTATE_CERT_NOT_ADDED = 7,
  SSH_CM_SSTATE_CERT_DECODE_FAILED = 8,
  SSH_CM_SSTATE_CERT_NOT_FOUND = 9,
  SSH_CM_SSTATE_CERT_CHAIN_LOOP = 10,
  SSH_CM_SSTATE_CERT_CRITICAL_EXT = 11,
  SSH_CM_SSTATE_CERT_CA_INVALID = 12,
  SSH_CM_SSTATE_CRL_OLD = 14,
  SSH_CM_SSTATE_CRL_INVALID = 15,
  SSH_CM_SSTATE_CRL_INVALID_SIGNATURE = 16,
  SSH_CM_SSTATE_CRL_NOT_FOUND = 17,
  SSH_CM_SSTATE_CRL_NOT_ADDED = 18,
  SSH_CM_SSTATE_CRL_DECODE_FAILED = 19,
  SSH_CM_SSTATE_CRL_IN_FUTURE = 20,
  SSH_CM_SSTATE_CRL_DUPLICATE_SERIAL = 21,
  SSH_CM_SSTATE_INTERVAL_NOT_VALID = 22,
  SSH_CM_SSTATE_TIMES_UNAVAILABLE = 23,
  SSH_CM_SSTATE_DB_METHOD_TIMEOUT = 24,
  SSH_CM_SSTATE_DB_METHOD_FAILED = 25,
  SSH_CM_SSTATE_PATH_NOT_VERIFIED = 26,
  SSH_CM_SSTATE_PATH_LENGTH_REACHED = 27
};

// ---- The manager ----------------------------------------------------------

// A new, empty manager (no certificates, no databases); NULL only when
// OpenSSL cannot make a store.
SshCMContext ssh_cm_allocate(void);
// Frees the manager, its cache and its databases.  Searches still running
// end first: each gets its callback with SSH_CM_STATUS_FAILURE and the
// state bit DB_METHOD_FAILED, called before this returns.
void ssh_cm_free(SshCMContext cm);

// The network that the external databases reach their servers through: a
// SOCKS server ("socks://host:port" or "host:port"; NULL or "" for none),
// an HTTP proxy ("http://host:port"; NULL or "" for none), and the time a
// fetch may take in milliseconds (0: 15000).  The texts are copied.
void ssh_cm_edb_set_local_network(SshCMContext cm, const char* socks_server,
                                  const char* http_proxy, unsigned int timeout_msecs);
// The external databases.  OCSP asks the responder named in a
// certificate's authority-information access; HTTP fetches the http://
// CRL distribution points of a certificate; LDAP fetches the ldap://
// distribution points and asks the servers given here (comma-separated
// "host:port" or "ldap://host:port" entries; NULL or "" for none) for the
// issuer entry's certificateRevocationList;binary.  true when added.
bool ssh_cm_edb_ocsp_init(SshCMContext cm);
bool ssh_cm_edb_http_init(SshCMContext cm);
bool ssh_cm_edb_ldap_init(SshCMContext cm, const char* servers);

// Adds a CRL (PEM or DER) to the cache.  OK, ALREADY_EXISTS or FAILURE
// (not a CRL).  Its signature is checked when it is used.
SshCMStatus ssh_cm_add_crl(SshCMContext cm, const unsigned char* data, size_t len);

// ---- Certificates -----------------------------------------------------------

// A new certificate object of the manager, without a certificate yet.
SshCMCertificate ssh_cm_cert_allocate(SshCMContext cm);
// Frees an object that the cache does not own (never added, or added with
// ALREADY_EXISTS).  NULL is ignored.
void ssh_cm_cert_free(SshCMCertificate cert);
// Sets the DER bytes (exactly one certificate).  OK or FAILURE.  Bytes the
// cache already holds share its decoding instead of being decoded again.
SshCMStatus ssh_cm_cert_set_ber(SshCMCertificate cert, const unsigned char* der, size_t len);
// The DER bytes (the object keeps them); NULL before set_ber.
const unsigned char* ssh_cm_cert_get_ber(SshCMCertificate cert, size_t* len);
// The certificate's contents as an X.509 object (sshx509.h) sharing its
// decoding, without decoding it again; freed with ssh_x509_cert_free and
// valid after the certificate is freed.  NULL before set_ber.
SshX509Certificate ssh_cm_cert_get_x509(SshCMCertificate cert);
// Makes the certificate a trust anchor (a CA certificate or an
// intermediate: a path that reaches it is verified).  OK or FAILURE.
SshCMStatus ssh_cm_cert_force_trusted(SshCMCertificate cert);
// Revocation lists of this issuer are not checked / are required (the
// default for a trusted CA added without non_crl_issuer).
void ssh_cm_cert_non_crl_issuer(SshCMCertificate cert);
void ssh_cm_cert_make_crl_issuer(SshCMCertificate cert);
// Puts a trust anchor into the trusted sets whose bits are set in
// set (copied).  An anchor in no set serves every search; one in sets
// serves only searches limited to one of them, and searches without a
// limit.
void ssh_cm_cert_set_trusted_set(SshCMCertificate cert, SshMPInteger set);
// Caches the certificate (see SshCMStatus).  When an equal certificate is
// already cached, its trust, CRL flag and trusted sets are those of the
// cached one, extended by those set on this object.
SshCMStatus ssh_cm_add(SshCMCertificate cert);
// The cache id of a cached certificate, or of the cached certificate
// equal to this one (after ALREADY_EXISTS); 0 when there is none.
unsigned int ssh_cm_cert_get_cache_id(SshCMCertificate cert);

// ---- Searches ---------------------------------------------------------------

// What to search: a list of keys (the search takes its ownership).
SshCertDBKey* ssh_cm_key_set_cache_id(SshCertDBKey** keys, unsigned int cache_id);
void ssh_cm_key_free(SshCertDBKey* keys);

SshCMSearchConstraints ssh_cm_search_allocate(void);
// Frees constraints that were not given to ssh_cm_find.
void ssh_cm_search_free(SshCMSearchConstraints search);
void ssh_cm_search_set_keys(SshCMSearchConstraints search, SshCertDBKey* keys);
// 0 CRLs only, 1 OCSP only, 2 OCSP first and CRLs when the responder does
// not answer (or the certificate names none).
void ssh_cm_search_set_ocsp_vs_crl(SshCMSearchConstraints search, int mode);
// Only trust anchors of these sets (copied) end a path.
void ssh_cm_search_set_trusted_set(SshCMSearchConstraints search, SshMPInteger set);

typedef struct {
  SshCMStatus status;  // OK: a certificate found and its path verified
  uint32_t state;      // the search-state bits (1u << SSH_CM_SSTATE_...)
} SshCMSearchInfoStruct, *SshCMSearchInfo;

// The end of a search: list holds the verified certificate (the caller
// frees it with ssh_cm_cert_list_free), NULL on failure.
typedef void (*SshCMSearchResult)(void* context, SshCMSearchInfo info, SshCMCertList list);

// Starts a search (takes the constraints).  The callback always comes
// from the event loop, never inside this call, exactly once unless the
// search is aborted.  Returns SEARCHING while the search waits for a
// fetch, OK when it was decided at once, FAILURE (no callback) for
// constraints without keys.
SshCMStatus ssh_cm_find(SshCMContext cm, SshCMSearchConstraints search,
                        SshCMSearchResult callback, void* context);
// Ends the searches of callback/context without a callback (a fetch in
// progress is dropped).
void ssh_cm_find_abort(SshCMContext cm, SshCMSearchResult callback, void* context);

void ssh_cm_cert_list_free(SshCMContext cm, SshCMCertList list);
size_t ssh_cm_cert_list_count(SshCMCertList list);
// The DER of the list's n-th certificate (the list keeps the bytes).
const unsigned char* ssh_cm_cert_list_ber(SshCMCertList list, size_t n, size_t* len);

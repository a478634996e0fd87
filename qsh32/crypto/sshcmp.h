// CMP (certificate management protocol, version 2) exchanges with a
// certification authority over HTTP: the PKI session that says where the CA
// is and how long an exchange may take, certificate enrolment (ir / cr
// with certConf and pkiConf), the general message that asks a CA for its
// certificates, PKI service discovery, and a reader for the parts of a raw
// PKIMessage that are used before anything in it is trusted.
//
//   SshPkiSession s = ssh_pki_session_create(1, "http://127.0.0.1:8080/",
//                                            NULL, NULL, 60, 86400);
//   SshPkiEnrollParamsStruct p = {...};
//   SshOperationHandle op = ssh_pki_enroll(s, &p, on_done, me);
//   ssh_pki_session_free(s);   // the exchange keeps what it needs
//
// Rules every caller may rely on:
// - Every call here is made on the event loop's thread.  An exchange runs
//   on a worker thread of its own; each message it sends is handed to the
//   event loop, which POSTs it ("application/pkixcmp") with ssh_http_request
//   through the session's SOCKS server or HTTP proxy and hands the answer
//   back.  So the socket work, the callbacks below and the certificate
//   confirmation callback all run on the event loop's thread.
// - The result callback comes later from the event loop, exactly once,
//   unless the handle is aborted first.  Aborting closes the HTTP stream in
//   flight and ends the exchange at once: no callback follows (also not the
//   confirmation callback), and the worker ends by itself.
// - Secrets (the shared secret of the MAC) are copied into the exchange
//   and wiped when it ends; nothing here logs them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/core/sshadt.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/crypto/sshpk.h"

// ---- PKI session ------------------------------------------------------------

typedef struct SshPkiSessionRec* SshPkiSession;

// type 1: CMP over HTTP (the only kind).  url is "http://host[:port]/path";
// http_proxy "http://host:port", socks_server "socks://host:port" or
// "host:port" (NULL or "" for none).  message_timeout_secs bounds each
// message (0: 60), total_timeout_secs the whole exchange including polls
// (0: no bound beyond each message's).  NULL for another type or a URL
// that is not http://.
SshPkiSession ssh_pki_session_create(int type, const char* url, const char* http_proxy,
                                     const char* socks_server, unsigned int message_timeout_secs,
                                     unsigned int total_timeout_secs);
// Exchanges started on the session keep their own copies: freeing it stops
// none of them.
void ssh_pki_session_free(SshPkiSession session);

// ---- Results ----------------------------------------------------------------

typedef enum {
  SSH_PKI_STATUS_OK = 0,       // the exchange ended as it should
  SSH_PKI_STATUS_FAILED = 1,   // the CA refused, an answer failed its checks
                               // (protection, our key, the CA certificate),
                               // or could not be decoded
  SSH_PKI_STATUS_DELAYED = 2,  // the CA answered "waiting" (not supported)
  SSH_PKI_STATUS_NO_ANSWER = 3  // no answer came: connection failed, timed
                                // out, an HTTP error, the total time ran out
} SshPkiStatus;

// Bytes of one DER certificate (or other DER item), valid during the call.
typedef struct {
  const unsigned char* der;
  size_t len;
} SshCmpBlob;

typedef struct {
  SshPkiStatus status;
  // Body type of the last answer (SSH_CMP_BODY_*), -1 when none came.
  int body_type;
  // What went wrong, for a debug line (no secrets); NULL when nothing did.
  const char* error_text;
  // The certificate issued (enrolment, OK only).
  SshCmpBlob certificate;
  // The extraCerts of the last answer, as it came (nothing in them has been
  // checked; a general message's answer is read this way).
  const SshCmpBlob* extra_certs;
  size_t num_extra_certs;
} SshPkiResponseStruct;

typedef void (*SshPkiResponseCB)(const SshPkiResponseStruct* response, void* context);

// Body types of a PKIMessage.
#define SSH_CMP_BODY_IR 0
#define SSH_CMP_BODY_IP 1
#define SSH_CMP_BODY_CR 2
#define SSH_CMP_BODY_CP 3
#define SSH_CMP_BODY_RR 11
#define SSH_CMP_BODY_PKICONF 19
#define SSH_CMP_BODY_GENM 21
#define SSH_CMP_BODY_GENP 22
#define SSH_CMP_BODY_ERROR 23
#define SSH_CMP_BODY_CERTCONF 24
#define SSH_CMP_BODY_POLLREQ 25

// ---- Enrolment ----------------------------------------------------------------

// The confirmation callback: runs on the event loop when a certificate
// has come and passed the library's checks (its public key is ours; it
// chains to the CA certificate), before certConf is sent.  0 accepts it;
// anything else rejects it (the value is the PKIFailureInfo bit number
// plus one) and the exchange then ends FAILED.
typedef int (*SshPkiCertConfCB)(const unsigned char* cert, size_t cert_len, void* context);

// One attribute of a name: its short name ("C", "O", "OU", "CN", ...) or
// dotted identifier, and its value (UTF-8, taken whole: "Acme, Inc" is one
// value).  A name is a list of them in the certificate's order, the most
// significant first (C, O, OU, CN), one attribute per RDN.
typedef struct {
  const char* type;
  const char* value;
} SshPkiNameEntryStruct;

typedef struct {
  int body_type;               // SSH_CMP_BODY_IR or SSH_CMP_BODY_CR
  SshPrivateKey private_key;   // the key to be certified; signs the POP
  const SshPkiNameEntryStruct* subject;  // num_subject entries; 0: no subject
  size_t num_subject;
  const char* const* emails;   // subject alternative names (rfc822Name), not critical
  size_t num_emails;
  // Key usage as the certificate's first octet and the next count bits
  // (128 digitalSignature, 64 nonRepudiation, 32 keyEncipherment, 16
  // dataEncipherment, 8 keyAgreement, 4 keyCertSign, 2 cRLSign, 1
  // encipherOnly, 0x8000 decipherOnly); 0 for none.  Not critical.
  unsigned int key_usage;
  // Extended key usages in order (dotted object identifiers), not critical.
  const char* const* extended_key_usages;
  size_t num_extended_key_usages;
  // true: proof of possession by a signature with private_key; false:
  // "RA verified".
  bool pop_signature;
  // The CA's certificate (DER): the recipient name, the trust anchor for
  // signed answers and for the certificate issued.  Required.
  const unsigned char* ca_cert;
  size_t ca_cert_len;
  // Password-based MAC protection (OWF SHA-1, MAC HMAC-SHA1): the
  // reference number is the senderKID, the secret is the key.  Without
  // both the requests go unprotected (the proof of possession still signs
  // them), as OpenSSL signs a message only with a certificate of our own.
  const unsigned char* reference;
  size_t reference_len;
  const unsigned char* secret;
  size_t secret_len;
  SshPkiCertConfCB certconf;  // NULL: accept what passed the checks
  void* certconf_context;
} SshPkiEnrollParamsStruct;

// Sends the request, confirms the certificate (certConf, then pkiConf) and
// calls back with the outcome.  The parameters are copied.  Never NULL: a
// request that cannot be made (no key, no CA certificate, an unknown
// attribute name) is reported FAILED from the event loop.
SshOperationHandle ssh_pki_enroll(SshPkiSession session, const SshPkiEnrollParamsStruct* params,
                                  SshPkiResponseCB callback, void* context);

// Asks the CA for its certificates with an unprotected general message (no
// content) and reports the extraCerts of the answer as they came: the
// answer's protection is not checked (there is no trust anchor yet), so
// nothing in it may be trusted until the user has chosen it.  OK when an
// answer came that holds a PKIMessage other than an error message.
SshOperationHandle ssh_pki_get_ca_certificates(SshPkiSession session, SshPkiResponseCB callback,
                                               void* context);

// ---- Raw messages -------------------------------------------------------------

// Reads a DER PKIMessage far enough for the above, without checking it:
// its body type and its extraCerts ([1] SEQUENCE OF Certificate), each a
// view into der.  *certs is a heap array (ssh_xfree; NULL when none).
// false for bytes that are not one whole PKIMessage.
bool ssh_cmp_read_message(const unsigned char* der, size_t len, int* body_type,
                          SshCmpBlob** certs, size_t* num_certs);

// ---- PKI service discovery ------------------------------------------------------

// One service found: its kind ("CMP", ...) and its URL.
typedef struct {
  const char* type;
  const char* url;
} SshPdServiceStruct;

// services: a list of SshPdServiceStruct* (the library's, valid during the
// call), or NULL when discovery could not start.
typedef void (*SshPdFindCB)(SshADTContainer services, void* context);

// Looks for PKI services for up to timeout_msecs.  This system has no
// discovery service, so the answer is an empty list, from the event loop.
// flags: 0.  Aborting the handle drops the answer.
SshOperationHandle ssh_pd_find_services(unsigned int flags, unsigned int timeout_msecs,
                                        SshPdFindCB callback, void* context);

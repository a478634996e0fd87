// CMP enrolment: a certificate template for a new key pair, the request to
// a CA through the library's PKI session (password-based MAC with the
// reference number and the key), the issued certificate saved beside the
// key before it is confirmed, and one report per enrolment to the
// process-wide completion callback.
//
//   const SshPkiNameEntryStruct subject[] = {{"C", "FI"}, {"O", "Acme, Inc"},
//                                             {"CN", "Bob"}};
//   SshCmpEnrollTemplate t = ssh_cmp_enroll_make_template(pub, prv, 128,
//       subject, 3, emails, num_emails, 1, 0, ca_pub);
//   ssh_cmp_enroll_set_callback(OnEnrollmentDone, page);
//   SshCmpEnrollTargetStruct target = {"/home/u/.../UserCertificates/MyKey1"};
//   SshCmpEnrollId id = ssh_cmp_enroll_start(session, 0, t, prv, NULL, ca,
//       NULL, ref, ref_len, key, key_len, &target);
//   ssh_cmp_enroll_free_template(t);
//
// Rules every caller may rely on:
// - Everything runs on the event loop's (GUI) thread; reports come from the
//   event loop, never inside ssh_cmp_enroll_start.
// - Each started enrolment ends in exactly one report, with its id: 0
//   success (the certificate is in "<target>.crt" and confirmed), 1
//   failure, 2 delayed (the CA asked us to wait: not supported).  A report
//   is dropped when no callback is set at that moment, and never comes for
//   an aborted enrolment.  A caller that runs one enrolment at a time
//   compares the id and drops the others.
// - ssh_cmp_enroll_abort ends an enrolment at once: nothing is saved after
//   it (a certificate already saved stays, as it was saved before it was
//   confirmed) and no report follows.
// - The key and the reference number are copied and wiped when the
//   enrolment ends; they never reach a log.
#pragma once

#include <stddef.h>

#include "qsh32/crypto/sshcmp.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshx509.h"

// Statuses of a report.
#define SSH_CMP_ENROLL_OK 0
#define SSH_CMP_ENROLL_FAILED 1
#define SSH_CMP_ENROLL_DELAYED 2

// Request types a caller may choose.
#define SSH_CMP_ENROLL_INITIALIZATION_REQUEST 0
#define SSH_CMP_ENROLL_CERTIFICATION_REQUEST 2
#define SSH_CMP_ENROLL_REVOCATION_REQUEST 11

// Identifies one enrolment; never reused in a process.  0: none.
typedef unsigned long SshCmpEnrollId;

typedef void (*SshCmpEnrollCB)(int status, SshCmpEnrollId id, void* context);

// Replaces the completion callback (NULL: reports are dropped).
void ssh_cmp_enroll_set_callback(SshCmpEnrollCB callback, void* context);

// A certificate template: what the request asks the CA to certify.
typedef struct SshCmpEnrollTemplateRec* SshCmpEnrollTemplate;

// A new template for the key pair (both keys are copied): the subject
// entries in the certificate's order (C, O, OU, CN; each value whole, so
// "Acme, Inc" stays one organization; none for no subject), the e-mail
// addresses as subject alternative names (num_emails of them; not
// critical), the key usage when not 0 (the certificate's bit values: 128
// digitalSignature, 64 nonRepudiation, 32 keyEncipherment, ...; not
// critical), the extended key usages ikeIntermediate, emailProtection and
// clientAuth (not critical), proof of possession by signature when pop is
// set (else "RA verified").  archive (key archival for the CA, whose
// public key is ca_public_key) is not supported: a template asking for it
// is not made.  Everything is copied.  NULL when the keys are missing or
// do not match, an entry has no type or value, or archive is set.
SshCmpEnrollTemplate ssh_cmp_enroll_make_template(
    SshPublicKey public_key, SshPrivateKey private_key, unsigned int key_usage,
    const SshPkiNameEntryStruct* subject, size_t num_subject, const char* const* emails,
    size_t num_emails, int pop, int archive, SshPublicKey ca_public_key);
void ssh_cmp_enroll_free_template(SshCmpEnrollTemplate templ);

// Where the certificate goes: path names the file without its extension
// (".crt" is added).
typedef struct {
  const char* path;
} SshCmpEnrollTargetStruct;

// Starts an enrolment: request type 0 (ir) or 2 (cr), the template, the
// private key (it signs the proof of possession and must be the
// template's), the CA certificate, the reference number and the key (the
// shared secret: with both, the requests carry the password-based MAC;
// without, they go unprotected), the save target.  Requests are never
// signed with another key, and OpenSSL names the sender after the subject,
// so other_key and ra_name must be NULL.  Everything is copied; the caller
// may free its objects at once.  The id of the enrolment, or 0 when
// nothing could be sent (a missing or unusable argument, a request type
// other than 0 or 2): no report follows then.
SshCmpEnrollId ssh_cmp_enroll_start(SshPkiSession session, int request_type,
                                    SshCmpEnrollTemplate templ, SshPrivateKey private_key,
                                    SshPrivateKey other_key, SshX509Certificate ca_cert,
                                    const char* ra_name, const unsigned char* reference,
                                    size_t reference_len, const unsigned char* key,
                                    size_t key_len, const SshCmpEnrollTargetStruct* target);

// Ends an enrolment at once (unknown or finished ids are ignored).
void ssh_cmp_enroll_abort(SshCmpEnrollId id);

// The enrolment's request: builds it from the template, protects it (the
// MAC with a key and a reference number; a signature otherwise) and sends
// it on the session; the exchange's outcome goes to callback(context).
// NULL when it could not be made (see ssh_cmp_enroll_start).  The
// certificate confirmation callback runs before certConf is sent.
SshOperationHandle ssh_cmp_enroll_send_request(
    SshPkiSession session, int request_type, SshCmpEnrollTemplate templ,
    SshPrivateKey private_key, SshPrivateKey other_key, SshX509Certificate ca_cert,
    const char* ra_name, const unsigned char* reference, size_t reference_len,
    const unsigned char* key, size_t key_len, SshPkiCertConfCB certconf, void* certconf_context,
    SshPkiResponseCB callback, void* context);

// Handles the outcome of an enrolment's exchange (context: the enrolment)
// and makes its one report.
void ssh_cmp_enroll_response(const SshPkiResponseStruct* response, void* context);

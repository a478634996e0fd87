// X.509 certificates as SSH public keys (x509v3-sign-rsa, x509v3-sign-dss).
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/crypto/sshpk.h"

// Decodes a DER certificate (nothing may follow it) and gives its public
// key (*key, freed with ssh_public_key_free) and the SSH name of its type
// (*type_name, "x509v3-sign-rsa" or "x509v3-sign-dss", a heap text).
// Either output may be NULL.  false for anything but an RSA or DSA
// certificate; the outputs are then untouched.
bool ssh_pki_decode_x509cert(const unsigned char* der, size_t len, SshPublicKey* key,
                             char** type_name);

// true when the SSH public key algorithm name is one of the certificate
// names above.
bool ssh_pki_is_x509_algorithm(const char* name);

// A decoded X.509 certificate.
typedef struct SshX509CertificateRec* SshX509Certificate;
// A new, empty certificate object; type must be 0.  NULL otherwise.
SshX509Certificate ssh_x509_cert_allocate(int type);
void ssh_x509_cert_free(SshX509Certificate cert);
// Decodes DER bytes (nothing may follow them) into cert: 0 on success.
int ssh_x509_cert_decode(const unsigned char* der, size_t len, SshX509Certificate cert);
// The subject name as RFC 4514 text ("CN=Bob,O=Acme,C=FI"), a heap text
// freed with ssh_xfree; false for a certificate without a subject name.
bool ssh_x509_cert_get_subject_name(SshX509Certificate cert, char** name);

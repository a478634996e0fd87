// X.509 certificates: as SSH public keys (x509v3-sign-rsa,
// x509v3-sign-dss), their contents, distinguished names and object
// identifiers.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/crypto/sshmp.h"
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
// A new, empty object: type 0 a certificate, 1 a certification request
// (PKCS #10).  NULL for other types.
SshX509Certificate ssh_x509_cert_allocate(int type);
void ssh_x509_cert_free(SshX509Certificate cert);
// Decodes DER bytes (nothing may follow them) into cert: 0 on success.
int ssh_x509_cert_decode(const unsigned char* der, size_t len, SshX509Certificate cert);
// The subject name as RFC 4514 text ("CN=Bob,O=Acme,C=FI", canonical as
// below), a heap text freed with ssh_xfree; false for a certificate (or
// request) without a subject name.
bool ssh_x509_cert_get_subject_name(SshX509Certificate cert, char** name);

// ---- Certificate contents ---------------------------------------------------
// Every name below is RFC 4514 text ("CN=Bob,O=Acme,C=FI") in the
// canonical form of ssh_dn_encode_ldap (UTF-8 values as they are); texts
// are heap texts freed with ssh_xfree.  The getters give false when the certificate
// lacks the field (or nothing was decoded).

// Forgets what the object holds (it can decode again).
void ssh_x509_cert_reset(SshX509Certificate cert);
// The DER of a decoded certificate (heap bytes); 0 on success.
int ssh_x509_cert_encode(SshX509Certificate cert, unsigned char** der, size_t* len);
bool ssh_x509_cert_get_issuer_name(SshX509Certificate cert, char** name);
// The serial number (set into serial, made by the caller).
bool ssh_x509_cert_get_serial_number(SshX509Certificate cert, SshMPInteger serial);

// A point of time in UTC, as the certificate gives it (years beyond 2038
// are kept).
typedef struct {
  unsigned int year, month, day, hour, minute, second;
} SshX509Time;
bool ssh_x509_cert_get_validity(SshX509Certificate cert, SshX509Time* not_before,
                                SshX509Time* not_after);

// A list of alternative names (e-mail addresses, DNS names, ...), read
// from the front.
typedef struct SshX509NameRec* SshX509Name;
void ssh_x509_name_free(SshX509Name names);
// The subject's / issuer's alternative names (*names NULL when false;
// critical may be NULL).
bool ssh_x509_cert_get_subject_alternative_names(SshX509Certificate cert, SshX509Name* names,
                                                 bool* critical);
bool ssh_x509_cert_get_issuer_alternative_names(SshX509Certificate cert, SshX509Name* names,
                                                bool* critical);
// Takes the next e-mail address / DNS name off the list (a heap text);
// false when none is left.  Names of other kinds stay.
bool ssh_x509_name_pop_email(SshX509Name names, char** email);
bool ssh_x509_name_pop_dns(SshX509Name names, char** dns);
// Appends an e-mail address to *names (a new list when *names is NULL).
void ssh_x509_name_push_email(SshX509Name* names, const char* email);

// Basic constraints: the CA flag and the path length (SIZE_MAX when the
// extension sets none); false when the certificate has no such extension.
bool ssh_x509_cert_get_basic_constraints(SshX509Certificate cert, size_t* path_length,
                                         bool* ca, bool* critical);
// The certificate's public key (freed with ssh_public_key_free).
bool ssh_x509_cert_get_public_key(SshX509Certificate cert, SshPublicKey* key);
// Key usage bits as the extension numbers them (bit 0 digitalSignature,
// 1 nonRepudiation, 2 keyEncipherment, ... 8 decipherOnly), as the value
// 1u << bit.
bool ssh_x509_cert_get_key_usage(SshX509Certificate cert, uint32_t* usage, bool* critical);

// ---- Distinguished names -------------------------------------------------------
// A parsed distinguished name.  ssh_dn_decode_ldap reads RFC 4514 text
// (escapes "\," "\+" "\\" "\"" "\<" "\>" "\;" "\=" "\#", "\XX" hex pairs,
// "#hex" values, blanks around separators); false for text that is not a
// name.  ssh_dn_encode_ldap prints it canonically (short attribute names,
// values escaped as RFC 4514 asks, no blanks around separators), the form
// in which two names are compared.
typedef struct SshDNRec* SshDN;
SshDN ssh_dn_allocate(void);
void ssh_dn_free(SshDN dn);
bool ssh_dn_decode_ldap(const char* text, SshDN dn);
bool ssh_dn_encode_ldap(SshDN dn, char** text);

// ---- Object identifiers -----------------------------------------------------
typedef struct {
  const char* std_name;  // "ikeIntermediate", "emailProtection", "clientAuth", ...
  const char* oid;       // dotted form
} SshOidStruct;
// The identifier of a standard name; NULL when unknown.
const SshOidStruct* ssh_oid_find_by_std_name(const char* std_name);

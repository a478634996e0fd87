// PKCS #7 (CMS) signed-data envelopes as certificate bundles: the
// certificates they carry.
#pragma once

#include <stddef.h>

typedef struct SshPkcs7Rec* SshPkcs7;

// Decodes DER or PEM ("-----BEGIN PKCS7-----").  0 on success (*p7 set),
// non-zero otherwise.
int ssh_pkcs7_decode(const unsigned char* data, size_t len, SshPkcs7* p7);
void ssh_pkcs7_free(SshPkcs7 p7);
// The certificates of the envelope, in its order, leaving out any that
// does not read back as a certificate on its own: *ders and *lens are
// heap arrays of heap DER copies (free each ders[i] and both arrays with
// ssh_xfree).  Returns the count (0: both NULL).
size_t ssh_pkcs7_get_certificates(SshPkcs7 p7, unsigned char*** ders, size_t** lens);

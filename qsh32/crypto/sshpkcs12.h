// PKCS #12 (PFX) packages: integrity check, safes, and the key and
// certificate bags in them.  Passwords are UTF-8 texts (NULL: none).
// Files written with the old algorithms (RC2, 3DES) are read as well.
#pragma once

#include <stddef.h>

#include "qsh32/crypto/sshpk.h"

typedef struct SshPkcs12PFXRec* SshPkcs12PFX;
typedef struct SshPkcs12SafeRec* SshPkcs12Safe;  // owned by its PFX
typedef struct SshPkcs12BagRec* SshPkcs12Bag;    // owned by its safe

// Integrity modes.
enum { SSH_PKCS12_INTEGRITY_NONE = 0, SSH_PKCS12_INTEGRITY_PUBKEY = 1,
       SSH_PKCS12_INTEGRITY_PASSWORD = 2 };
// Safe protections.
enum { SSH_PKCS12_SAFE_ENCRYPT_NONE = 0, SSH_PKCS12_SAFE_ENCRYPT_PASSWORD = 1,
       SSH_PKCS12_SAFE_ENCRYPT_PUBKEY = 2 };
// Bag types.
enum { SSH_PKCS12_BAG_KEY = 0, SSH_PKCS12_BAG_SHROUDED_KEY = 1, SSH_PKCS12_BAG_CERT = 2,
       SSH_PKCS12_BAG_OTHER = 3 };

// Decodes DER bytes.  0 on success (*pfx and *integrity set).
int ssh_pkcs12_pfx_decode(const unsigned char* data, size_t len, int* integrity,
                          SshPkcs12PFX* pfx);
void ssh_pkcs12_pfx_free(SshPkcs12PFX pfx);
// Checks the password MAC.  0 when it matches.
int ssh_pkcs12_pfx_verify_hmac(SshPkcs12PFX pfx, const char* password);
unsigned int ssh_pkcs12_pfx_get_num_safe(SshPkcs12PFX pfx);
// The index-th safe and its protection.  0 on success.
int ssh_pkcs12_pfx_get_safe(SshPkcs12PFX pfx, unsigned int index, int* protection,
                            SshPkcs12Safe* safe);
// Decrypts a password-protected safe in place.  0 on success (its bags
// can then be read); a wrong password leaves it encrypted.
int ssh_pkcs12_safe_decrypt_password(SshPkcs12Safe safe, const char* password);
// Bags of a plain or decrypted safe.
unsigned int ssh_pkcs12_safe_get_num_bags(SshPkcs12Safe safe);
int ssh_pkcs12_safe_get_bag(SshPkcs12Safe safe, unsigned int index, int* type,
                            SshPkcs12Bag* bag);
// The key of a key bag / of a shrouded key bag (decrypted with the
// password); freed with ssh_private_key_free.  0 on success.
int ssh_pkcs12_bag_get_key(SshPkcs12Bag bag, SshPrivateKey* key);
int ssh_pkcs12_bag_get_shrouded_key(SshPkcs12Bag bag, const char* password, SshPrivateKey* key);
// The X.509 certificate of a certificate bag (heap DER).  0 on success.
int ssh_pkcs12_bag_get_cert(SshPkcs12Bag bag, unsigned char** der, size_t* len);

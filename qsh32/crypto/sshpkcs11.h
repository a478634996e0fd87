// The "pkcs11" external-key provider: keys and certificates on tokens
// (smart cards) reached through a PKCS #11 module that the library loads
// itself.  Every call into a module runs on one worker thread of that
// module; the results come back to the event loop.
//
// Usage:
//   ssh_pkcs11_ek_register();   // once, before ssh_client_ek_initialize
//   ...
//   ssh_client_ek_add_provider(layer, SSH_PKCS11_EK_TYPE,
//                              "dll(/usr/lib/x/module.so) slots(0) ");
//
// Providers naming the same module share one loaded module (initialised
// once, finalised when the last of them goes), each with its own slots.
// The PIN is asked through ssh_client_ek_ask_pin when a key first signs;
// the token stays logged in until it goes, the provider is disabled or the
// layer is destroyed.
#pragma once

#include <string>
#include <vector>

#include "qsh32/crypto/sshexternalkey.h"
#include "qsh32/crypto/sshpk.h"

#define SSH_PKCS11_EK_TYPE "pkcs11"

// Registers the "pkcs11" type with the external-key layer (not an agent
// type).
void ssh_pkcs11_ek_register(void);

// How often the providers look for tokens coming and going (milliseconds;
// 2000 unless a test shortens it).  Applies to providers made afterwards.
void ssh_pkcs11_set_poll_interval_ms(unsigned int ms);

// A provider's initialization string, "dll(PATH) slots(LIST) " and
// anything else (ignored).
struct SshPkcs11InitString {
  std::string module;                // absolute path or bare file name
  std::vector<unsigned long> slots;  // empty: every slot
};
// false when the string names no module, the module path is relative with
// a "/" in it, or a slot id is not a number (decimal or 0x-hexadecimal).
// A slot list of "0" alone means every slot.
bool ssh_pkcs11_parse_init_string(const char* s, SshPkcs11InitString* out);

// The attribute values of a public-key object as the token gives them
// (big-endian bytes).  RSA: modulus and public_exponent; DSA: prime,
// subprime, base and value.
struct SshPkcs11Attributes {
  std::string modulus;
  std::string public_exponent;
  std::string prime;
  std::string subprime;
  std::string base;
  std::string value;
};
// The public key of a token object of key type key_type (CKK_RSA or
// CKK_DSA); NULL for other types and for numbers that make no valid key.
// Freed with ssh_public_key_free.
SshPublicKey ssh_pkcs11_public_key_from_attributes(unsigned long key_type,
                                                   const SshPkcs11Attributes& attributes);

// Fingerprint texts of a digest (a hash of a public key blob).
#pragma once

#include <stddef.h>

typedef enum {
  // Bubble Babble: "xeqob-...-xux" (five letters per two bytes).
  SSH_FINGERPRINT_BABBLE = 0,
  SSH_FINGERPRINT_BABBLE_UPPER = 1,
  // Two hexadecimal digits per byte, separated by colons.
  SSH_FINGERPRINT_HEX = 2,
  SSH_FINGERPRINT_HEX_UPPER = 3
} SshFingerprintType;

// The text as a heap string (freed with ssh_xfree); NULL for an unknown
// type.
char* ssh_fingerprint(const unsigned char* digest, size_t len, SshFingerprintType type);

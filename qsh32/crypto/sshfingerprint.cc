// Fingerprint texts: Bubble Babble and colon-separated hexadecimal.
#include "qsh32/crypto/sshfingerprint.h"

#include <cctype>
#include <string>

#include "qsh32/core/sshmalloc.h"

namespace {

// Turns digest bytes into readable text, either as pronounceable five-letter groups or as
// hexadecimal pairs. ssh_fingerprint picks the encoder from the type, runs upper over the result
// for the two upper-case types, and returns a heap copy that the caller owns. The encoders only
// read the digest and keep no state between calls.
std::string bubble_babble(const unsigned char* d, size_t len) {
  static const char kVowels[] = "aeiouy";
  static const char kConsonants[] = "bcdfghklmnprstvzx";
  std::string out = "x";
  unsigned int seed = 1;
  // The extra round carries the tail: 20 bytes give 11 rounds, the last holding only the checksum,
  // while 5 bytes give 3 rounds, the last encoding the lone fifth byte.
  size_t rounds = len / 2 + 1;
  for (size_t i = 0; i < rounds; ++i) {
    if (i + 1 < rounds || len % 2) {
      unsigned int b1 = d[2 * i];
      out += kVowels[(((b1 >> 6) & 3) + seed) % 6];
      out += kConsonants[(b1 >> 2) & 15];
      out += kVowels[((b1 & 3) + seed / 6) % 6];
      if (i + 1 < rounds) {
        unsigned int b2 = d[2 * i + 1];
        out += kConsonants[(b2 >> 4) & 15];
        out += '-';
        out += kConsonants[b2 & 15];
        // The checksum stays within 0 to 35, so seed / 6 is at most 5 and can index the six vowels
        // directly.
        seed = (seed * 5 + b1 * 7 + b2) % 36;
      }
    } else {
      out += kVowels[seed % 6];
      out += kConsonants[16];
      out += kVowels[seed / 6];
    }
  }
  out += 'x';
  return out;
}

std::string hex_colons(const unsigned char* d, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    if (i) out += ':';
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

char* ssh_fingerprint(const unsigned char* digest, size_t len, SshFingerprintType type) {
  // A null digest is accepted with length 0: Bubble Babble then yields "xexax" and hexadecimal an
  // empty text.
  if (!digest && len) return nullptr;
  std::string text;
  switch (type) {
    case SSH_FINGERPRINT_BABBLE:
      text = bubble_babble(digest, len);
      break;
    case SSH_FINGERPRINT_BABBLE_UPPER:
      text = upper(bubble_babble(digest, len));
      break;
    case SSH_FINGERPRINT_HEX:
      text = hex_colons(digest, len);
      break;
    case SSH_FINGERPRINT_HEX_UPPER:
      text = upper(hex_colons(digest, len));
      break;
    default:
      return nullptr;
  }
  return ssh_xstrdup(text.c_str());
}

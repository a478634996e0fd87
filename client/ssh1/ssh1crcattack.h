// The CRC compensation attack detector of the SSH-1 packet layer: before
// an encrypted packet is decrypted, repeated cipher blocks (and a block
// equal to the inbound IV, when the cipher has one) are tested for the
// pattern that would let inserted blocks cancel out in the packet's CRC-32.
//
//   Ssh1CrcDetector d;                   // one per connection
//   ssh1_crc_detector_init(&d);
//   if (ssh1_crc_attack_detect(&d, body, body_len, NULL)) ... end the connection ...
//   ssh1_crc_detector_free(&d);
//
// Packets of up to 56 bytes are compared block by block; longer ones go
// through a hash table of block indexes that only grows (at least 1.5
// entries per block, by factors of 4) and is kept with the connection.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The table of one connection.  Counts and sizes are size_t: a packet of
// the largest length (32,769 blocks) takes the table to 65,536 entries.
struct Ssh1CrcDetector {
  uint16_t* table;  // entries: a block index, or the free and the IV marks
  size_t entries;   // a power of two; 0 once freed
};

// Cipher block size the detector works in.
#define SSH1_CRC_ATTACK_BLOCK 8
// Longest packet compared directly, without the table.
#define SSH1_CRC_ATTACK_DIRECT_MAX 56
// Longest data the table can index (its entries are 16 bits, and two
// values are marks): longer data is reported as an attack.
#define SSH1_CRC_ATTACK_MAX_BLOCKS ((size_t)0xfffe)

// The checksum the detector reasons about: the packet's own CRC-32
// (crc32_buffer) in use; another routine only for checking the detector.
typedef uint32_t (*Ssh1CrcFunction)(const unsigned char* data, size_t len);

// Sets up the table (4,096 entries).
void ssh1_crc_detector_init(Ssh1CrcDetector* detector);
// Releases the table; the record may be freed or set up again.
void ssh1_crc_detector_free(Ssh1CrcDetector* detector);

// Looks at the encrypted part of one packet (len a multiple of 8; a
// partial last block is not looked at).  iv: the inbound cipher's 8-byte
// IV, or NULL when the cipher's IV is not to be examined.  1 when an
// attack is detected, 0 otherwise.
int ssh1_crc_attack_detect(Ssh1CrcDetector* detector, const unsigned char* data, size_t len,
                           const unsigned char* iv);
// The same over another checksum routine.
int ssh1_crc_attack_detect_crc(Ssh1CrcDetector* detector, const unsigned char* data,
                               size_t len, const unsigned char* iv, Ssh1CrcFunction crc);

// The CRC compensation attack detector: repeated blocks of an encrypted
// SSH-1 packet, and whether their pattern would cancel in its CRC-32.
#include "client/ssh1/ssh1crcattack.h"

#include <string.h>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/ssh1encode.h"

#define SSH_DEBUG_MODULE "Ssh1CrcAttack"

namespace {

constexpr size_t kBlock = SSH1_CRC_ATTACK_BLOCK;
constexpr size_t kInitialEntries = 4096;
constexpr uint16_t kFree = 0xffff;
constexpr uint16_t kIvMark = 0xfffe;

bool SameBlock(const unsigned char* a, const unsigned char* b) { return memcmp(a, b, kBlock) == 0; }

// The first 4 bytes of a block, big-endian.
uint32_t Hash(const unsigned char* block) {
  return static_cast<uint32_t>(block[0]) << 24 | static_cast<uint32_t>(block[1]) << 16 |
         static_cast<uint32_t>(block[2]) << 8 | block[3];
}

// c becomes the checksum of the 4 bytes of (b ^ c), least significant first.
void Update(uint32_t* c, uint32_t b, Ssh1CrcFunction crc) {
  uint32_t v = b ^ *c;
  const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 24)};
  *c = crc(bytes, 4);
}

// Whether the blocks equal to s (and the IV, when it equals s) cancel out
// in the checksum.
bool Check(const unsigned char* s, const unsigned char* data, size_t blocks,
           const unsigned char* iv, Ssh1CrcFunction crc) {
  uint32_t c = 0;
  if (iv && SameBlock(s, iv)) {
    Update(&c, 1, crc);
    Update(&c, 0, crc);
  }
  for (size_t j = 0; j < blocks; ++j) {
    Update(&c, SameBlock(s, data + j * kBlock) ? 1 : 0, crc);
    Update(&c, 0, crc);
  }
  return c == 0;
}

int Detected() {
  SSH_DEBUG(5, ("CRC compensation attack detected."));
  return 1;
}

int CheckedOk() {
  SSH_DEBUG(8, ("CRC compensation checked OK."));
  return 0;
}

// Small packets: every block against the IV and the blocks before it.  A
// first block equal to the IV that does not cancel ends the examination.
int DetectDirect(const unsigned char* data, size_t blocks, const unsigned char* iv,
                 Ssh1CrcFunction crc) {
  for (size_t j = 0; j < blocks; ++j) {
    const unsigned char* c = data + j * kBlock;
    if (iv && SameBlock(c, iv)) {
      if (Check(c, data, blocks, iv, crc)) return Detected();
      break;
    }
    for (size_t k = 0; k < j; ++k) {
      if (SameBlock(c, data + k * kBlock)) {
        if (Check(c, data, blocks, iv, crc)) return Detected();
        break;
      }
    }
  }
  return CheckedOk();
}

// Grows the table to at least 1.5 entries per block.
void Grow(Ssh1CrcDetector* d, size_t blocks) {
  size_t n = d->entries;
  while (n < blocks * 3 / 2) n *= 4;
  if (n == d->entries) return;
  SSH_DEBUG(7, ("Resizing CRC attack buffer from %zu to %zu bytes.", d->entries * sizeof(uint16_t),
                n * sizeof(uint16_t)));
  // The table holds block indexes only; its old contents are not needed.
  ssh_xfree(d->table);
  d->table = static_cast<uint16_t*>(ssh_xmalloc(n * sizeof(uint16_t)));
  d->entries = n;
}

}  // namespace

void ssh1_crc_detector_init(Ssh1CrcDetector* d) {
  SSH_DEBUG(5, ("Initializing CRC compensation attack detector."));
  d->entries = kInitialEntries;
  SSH_DEBUG(7, ("Initial CRC attack buffer is %zu bytes.", d->entries * sizeof(uint16_t)));
  d->table = static_cast<uint16_t*>(ssh_xmalloc(d->entries * sizeof(uint16_t)));
}

void ssh1_crc_detector_free(Ssh1CrcDetector* d) {
  SSH_DEBUG(5, ("Freeing CRC compensation attack detector."));
  ssh_xfree(d->table);
  d->table = nullptr;
  d->entries = 0;
}

int ssh1_crc_attack_detect_crc(Ssh1CrcDetector* d, const unsigned char* data, size_t len,
                               const unsigned char* iv, Ssh1CrcFunction crc) {
  size_t blocks = len / kBlock;
  if (blocks > SSH1_CRC_ATTACK_MAX_BLOCKS) {
    SSH_DEBUG(2, ("%zu blocks are too many to examine", blocks));
    return Detected();
  }
  if (!d->table) ssh1_crc_detector_init(d);
  Grow(d, blocks);
  if (len <= SSH1_CRC_ATTACK_DIRECT_MAX) return DetectDirect(data, blocks, iv, crc);

  const size_t mask = d->entries - 1;
  uint16_t* h = d->table;
  for (size_t i = 0; i < d->entries; ++i) h[i] = kFree;
  if (iv) h[Hash(iv) & mask] = kIvMark;
  for (size_t j = 0; j < blocks; ++j) {
    const unsigned char* c = data + j * kBlock;
    size_t i = Hash(c) & mask;
    for (; h[i] != kFree; i = (i + 1) & mask) {
      bool same = h[i] == kIvMark ? SameBlock(c, iv) : SameBlock(c, data + h[i] * kBlock);
      if (!same) continue;
      if (Check(c, data, blocks, iv, crc)) return Detected();
      break;
    }
    h[i] = static_cast<uint16_t>(j);
  }
  return CheckedOk();
}

int ssh1_crc_attack_detect(Ssh1CrcDetector* d, const unsigned char* data, size_t len,
                           const unsigned char* iv) {
  return ssh1_crc_attack_detect_crc(d, data, len, iv, crc32_buffer);
}

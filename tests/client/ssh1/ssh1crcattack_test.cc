// The CRC compensation attack detector: it agrees with a plain model of the
// rule over many packets, finds the published cancelling pattern wherever
// it sits in a packet (also through the IV), switches from the direct
// comparison to the table above 56 bytes, and grows its table with the
// packet, up to the largest packet's 65,536 entries.
#include "client/ssh1/ssh1crcattack.h"

#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/util/ssh1encode.h"

namespace {

using Block = std::vector<unsigned char>;  // 8 bytes
using Bytes = std::vector<unsigned char>;

// Block positions (from the first block of the pattern) that all hold the
// same block S: their contributions to the SSH-1 CRC cancel out.
const size_t kPattern[] = {0, 6, 9, 10, 16, 20, 21, 22, 24, 25, 27, 28, 30, 31, 32};
constexpr size_t kPatternSpan = 33;

struct Detector {
  Ssh1CrcDetector d;
  Detector() { ssh1_crc_detector_init(&d); }
  ~Detector() { ssh1_crc_detector_free(&d); }
};

// Checksums other than the protocol's, to give the rule something to find.
// Parity: c becomes c ^ b, so S cancels when it occurs an even number of
// times.
uint32_t ParityCrc(const unsigned char* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}
// Rotation: S cancels when its positions pair up modulo 16 blocks.
uint32_t RotatingCrc(const unsigned char* p, size_t n) {
  uint32_t v = ParityCrc(p, n);
  return v << 1 | v >> 31;
}
// zlib's own CRC-32 (register and result inverted): not the protocol's.
uint32_t ZlibCrc(const unsigned char* p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

Bytes Join(const std::vector<Block>& blocks) {
  Bytes out;
  for (const Block& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The rule, written out plainly: the checksum chain over the packet with a
// 1 for every block equal to S (and for the IV first, when it equals S).
bool Cancels(const Block& s, const std::vector<Block>& blocks, const Block* iv,
             Ssh1CrcFunction crc) {
  uint32_t c = 0;
  auto update = [&](uint32_t b) {
    uint32_t v = b ^ c;
    unsigned char le[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                           static_cast<unsigned char>(v >> 16),
                           static_cast<unsigned char>(v >> 24)};
    c = crc(le, 4);
  };
  if (iv && *iv == s) {
    update(1);
    update(0);
  }
  for (const Block& b : blocks) {
    update(b == s ? 1 : 0);
    update(0);
  }
  return c == 0;
}

// Small packets: in order, a block equal to the IV decides alone (the
// examination stops there); otherwise the first earlier equal block
// decides for this block.  Larger packets: any block that repeats the IV
// or an earlier block and cancels.
bool Model(const std::vector<Block>& blocks, const Block* iv, Ssh1CrcFunction crc) {
  bool direct = blocks.size() * 8 <= 56;
  for (size_t j = 0; j < blocks.size(); ++j) {
    if (iv && blocks[j] == *iv) {
      if (Cancels(blocks[j], blocks, iv, crc)) return true;
      if (direct) return false;
      continue;
    }
    for (size_t k = 0; k < j; ++k) {
      if (blocks[k] == blocks[j]) {
        if (Cancels(blocks[j], blocks, iv, crc)) return true;
        break;
      }
    }
  }
  return false;
}

Block MakeBlock(std::mt19937& rng) {
  Block b(8);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// A packet of `total` blocks, all different, with S at `offset` + each
// position of the pattern.
std::vector<Block> WithPattern(const Block& s, size_t total, size_t offset, std::mt19937& rng,
                               size_t leave_out = SIZE_MAX) {
  std::vector<Block> blocks;
  for (size_t i = 0; i < total; ++i) {
    Block b = MakeBlock(rng);
    b[0] = static_cast<unsigned char>(i);  // distinct from each other
    b[1] = static_cast<unsigned char>(i >> 8);
    b[7] = static_cast<unsigned char>(s[7] ^ 0x80);  // distinct from S
    blocks.push_back(b);
  }
  for (size_t p : kPattern)
    if (p != leave_out) blocks[offset + p] = s;
  return blocks;
}

int Detect(Ssh1CrcDetector* d, const std::vector<Block>& blocks, const Block* iv,
           Ssh1CrcFunction crc = crc32_buffer) {
  Bytes data = Join(blocks);
  return ssh1_crc_attack_detect_crc(d, data.data(), data.size(), iv ? iv->data() : nullptr, crc);
}

TEST(Ssh1CrcAttack, AgreesWithThePlainRuleOnRandomPackets) {
  // Few different blocks, so that repeats, IV matches and cancelling
  // patterns are common; lengths on both sides of 56 bytes.
  std::mt19937 rng(44);
  const Ssh1CrcFunction crcs[] = {ParityCrc, RotatingCrc};
  Detector det;
  int detected[2] = {0, 0};
  for (int round = 0; round < 20000; ++round) {
    Ssh1CrcFunction crc = crcs[round % 2];
    std::vector<Block> alphabet = {MakeBlock(rng), MakeBlock(rng), MakeBlock(rng)};
    // Same first 4 bytes for two of them: they share a hash chain.
    memcpy(alphabet[1].data(), alphabet[0].data(), 4);
    size_t n = 1 + rng() % 40;
    std::vector<Block> blocks;
    for (size_t i = 0; i < n; ++i)
      blocks.push_back(rng() % 4 == 0 ? MakeBlock(rng) : alphabet[rng() % 3]);
    Block iv = alphabet[rng() % 3];
    const Block* ivp = rng() % 2 ? &iv : nullptr;
    bool want = Model(blocks, ivp, crc);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " blocks");
    ASSERT_EQ(want ? 1 : 0, Detect(&det.d, blocks, ivp, crc));
    detected[want]++;
  }
  // Both answers were exercised many times.
  EXPECT_GT(detected[0], 2000);
  EXPECT_GT(detected[1], 2000);
}

TEST(Ssh1CrcAttack, PublishedPatternIsFoundAnywhereInThePacket) {
  std::mt19937 rng(7);
  Detector det;
  for (int trial = 0; trial < 4; ++trial) {
    Block s = MakeBlock(rng);
    for (size_t offset = 0; offset + kPatternSpan <= 64; ++offset) {
      SCOPED_TRACE("offset " + std::to_string(offset));
      // A 512-byte body.
      std::vector<Block> blocks = WithPattern(s, 64, offset, rng);
      EXPECT_EQ(1, Detect(&det.d, blocks, nullptr));
      // zlib's CRC would not cancel: the detector must use the protocol's.
      EXPECT_EQ(0, Detect(&det.d, blocks, nullptr, ZlibCrc));
      // Without its last block the pattern does not cancel.
      EXPECT_EQ(0, Detect(&det.d, WithPattern(s, 64, offset, rng, 32), nullptr));
    }
  }
}

TEST(Ssh1CrcAttack, PatternThroughTheIv) {
  // The IV stands first in the chain: it takes the pattern's position 0
  // and the packet's blocks the other positions, one earlier.
  std::mt19937 rng(3);
  Block s = MakeBlock(rng);
  std::vector<Block> blocks = WithPattern(s, 40, 0, rng);
  blocks.erase(blocks.begin());  // position p is now block p - 1
  Block other = MakeBlock(rng);
  Detector det;
  EXPECT_EQ(1, Detect(&det.d, blocks, &s));
  EXPECT_EQ(0, Detect(&det.d, blocks, nullptr));
  EXPECT_EQ(0, Detect(&det.d, blocks, &other));
}

TEST(Ssh1CrcAttack, DirectComparisonUpTo56BytesThenTheTable) {
  // With the parity checksum a block occurring twice cancels, and a block
  // equal to the IV occurring twice (three with the IV) does not.  The
  // direct comparison stops at a block equal to the IV; the table goes on
  // and finds the pair behind it.
  std::mt19937 rng(5);
  Block a = MakeBlock(rng), b = MakeBlock(rng);
  auto packet = [&](size_t total) {
    std::vector<Block> blocks = {a, a, b, b};
    while (blocks.size() < total) blocks.push_back(MakeBlock(rng));
    return blocks;
  };
  struct Case {
    size_t blocks;
    bool iv;
    int want;
  };
  const Case cases[] = {
      {7, true, 0},   // 56 bytes, direct: stops at the IV
      {8, true, 1},   // 64 bytes, table: finds b, b
      {7, false, 1},  // direct without an IV finds a, a
      {6, true, 0},
      {9, true, 1},
  };
  Detector det;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks" + (c.iv ? " with IV" : ""));
    EXPECT_EQ(c.want, Detect(&det.d, packet(c.blocks), c.iv ? &a : nullptr, ParityCrc));
  }
  // With the protocol's checksum a repeated pair in 48 bytes passes.
  EXPECT_EQ(0, Detect(&det.d, {a, b, a, b, b, a}, nullptr));
  EXPECT_EQ(0, Detect(&det.d, {}, nullptr));
}

class DebugLines {
 public:
  DebugLines() {
    ssh_debug_set_module_level("Ssh1CrcAttack", 9);
    ssh_debug_register_callback(
        [](const SshDebugMessage* m, void* context) {
          static_cast<DebugLines*>(context)->text_ += std::string(m->text ? m->text : "") + "\n";
        },
        this);
  }
  ~DebugLines() {
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_clear_modules();
  }
  std::string Take() {
    std::string t = text_;
    text_.clear();
    return t;
  }

 private:
  std::string text_;
};

TEST(Ssh1CrcAttack, TableGrowsWithThePacketUpToTheLargest) {
  DebugLines lines;
  Detector det;
  EXPECT_NE(std::string::npos, lines.Take().find("Initial CRC attack buffer is 8192 bytes."));
  EXPECT_EQ(4096u, det.d.entries);

  std::mt19937 rng(11);
  Block s = MakeBlock(rng);
  // At least 1.5 entries per block (rounded down): 2,731 blocks fit in
  // 4,096 entries, 2,732 do not.
  EXPECT_EQ(1, Detect(&det.d, WithPattern(s, 2731, 100, rng), nullptr));
  EXPECT_EQ(4096u, det.d.entries);
  EXPECT_EQ(std::string::npos, lines.Take().find("Resizing"));
  Detector det2;
  EXPECT_EQ(1, Detect(&det2.d, WithPattern(s, 2732, 100, rng), nullptr));
  EXPECT_EQ(16384u, det2.d.entries);
  lines.Take();
  // 65,544 bytes: 8,193 blocks need 12,289 entries.
  std::vector<Block> blocks = WithPattern(s, 8193, 8193 - kPatternSpan, rng);
  EXPECT_EQ(1, Detect(&det.d, blocks, nullptr));
  EXPECT_EQ(16384u, det.d.entries);
  EXPECT_NE(std::string::npos,
            lines.Take().find("Resizing CRC attack buffer from 8192 to 32768 bytes."));

  // The largest packet (length 262,144 plus 8 bytes of padding): 32,769
  // blocks, 65,536 entries; the pattern at its very end is still found.
  blocks = WithPattern(s, 32769, 32769 - kPatternSpan, rng);
  EXPECT_EQ(1, Detect(&det.d, blocks, nullptr));
  EXPECT_EQ(65536u, det.d.entries);
  EXPECT_NE(std::string::npos,
            lines.Take().find("Resizing CRC attack buffer from 32768 to 131072 bytes."));
  blocks[32769 - 1] = MakeBlock(rng);
  EXPECT_EQ(0, Detect(&det.d, blocks, nullptr));

  // A small packet afterwards keeps the table.
  EXPECT_EQ(0, Detect(&det.d, WithPattern(s, 64, 0, rng, 0), nullptr));
  EXPECT_EQ(65536u, det.d.entries);
  EXPECT_EQ(std::string::npos, lines.Take().find("Resizing"));
}

TEST(Ssh1CrcAttack, DataTooLongToIndexIsRefused) {
  // Every block different: the table finds no repeat.
  Bytes data((SSH1_CRC_ATTACK_MAX_BLOCKS + 1) * 8);
  for (size_t i = 0; i < data.size(); i += 8) {
    data[i] = static_cast<unsigned char>(i >> 19);
    data[i + 1] = static_cast<unsigned char>(i >> 11);
    data[i + 2] = static_cast<unsigned char>(i >> 3);
  }
  Detector det;
  EXPECT_EQ(1, ssh1_crc_attack_detect(&det.d, data.data(), data.size(), nullptr));
  EXPECT_EQ(0, ssh1_crc_attack_detect(&det.d, data.data(), data.size() - 8, nullptr));
}

}  // namespace

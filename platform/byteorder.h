// Little-endian 32-bit words in byte buffers: the registry's numbers, the
// message-window frame headers, the agent's request fields and the key
// store's verifier records all hold their words this way.
#pragma once

#include <cstdint>

namespace platform {

// The word stored in the four bytes at p, lowest byte first.
inline uint32_t GetLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Stores value in the four bytes at p, lowest byte first.
inline void PutLe32(unsigned char* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace platform

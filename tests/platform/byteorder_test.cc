// Little-endian words: the byte order read and written, at any offset of a buffer.
#include "platform/byteorder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ByteOrderTest, WordsAreStoredLowestByteFirst) {
  struct Case {
    uint32_t value;
    unsigned char bytes[4];
  } cases[] = {
      {0x00000000u, {0x00, 0x00, 0x00, 0x00}},
      {0x00000001u, {0x01, 0x00, 0x00, 0x00}},
      {0x12345678u, {0x78, 0x56, 0x34, 0x12}},
      {0x80000000u, {0x00, 0x00, 0x00, 0x80}},
      {0xfffffffeu, {0xfe, 0xff, 0xff, 0xff}},
      {0xffffffffu, {0xff, 0xff, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(platform::GetLe32(c.bytes), c.value);
    // Written between guard bytes, which stay as they were.
    unsigned char out[6] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    platform::PutLe32(out + 1, c.value);
    EXPECT_EQ(out[0], 0xaa);
    EXPECT_EQ(0, std::memcmp(out + 1, c.bytes, 4));
    EXPECT_EQ(out[5], 0xaa);
  }
}

TEST(ByteOrderTest, ReadsAtAnyOffsetOfABuffer) {
  const unsigned char record[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  EXPECT_EQ(platform::GetLe32(record), 0x04030201u);
  EXPECT_EQ(platform::GetLe32(record + 1), 0x05040302u);
  EXPECT_EQ(platform::GetLe32(record + 3), 0x07060504u);
}

}  // namespace

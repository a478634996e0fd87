// The SSH-1 packet checksum and message fields: known checksums, the bytes
// each encoder appends, what each decoder takes, and the bytes left over.
#include "qsh32/util/ssh1encode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/qsh32/util/util_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using utiltest::FromHex;
using utiltest::ToHex;

std::string HexOf(SshBuffer b) { return ToHex(ssh_buffer_ptr(b), ssh_buffer_len(b)); }

struct BufferOwner {
  SshBuffer b = ssh_xbuffer_allocate();
  ~BufferOwner() { ssh_buffer_free(b); }
};

TEST(Ssh1Crc, KnownChecksums) {
  const std::string digits = "123456789";
  EXPECT_EQ(0x2DFD2D88u,
            crc32_buffer(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()));
  EXPECT_EQ(0u, crc32_buffer(nullptr, 0));
  // zlib's plain CRC-32 of the same bytes is another number.
  EXPECT_NE(crc32(0, reinterpret_cast<const Bytef*>(digits.data()), 9),
            crc32_buffer(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()));
}

TEST(Ssh1Crc, UserPacketWithoutCipher) {
  // USER "alice": length 14, two zero padding bytes, type 4, the string,
  // then the checksum over padding, type and data.
  BufferOwner msg;
  ASSERT_TRUE(ssh1_encode_data(msg.b, "\0\0", 2));
  ASSERT_TRUE(ssh1_encode_byte(msg.b, 4));
  ASSERT_TRUE(ssh1_encode_string(msg.b, "alice", 5));
  uint32_t crc = crc32_buffer(ssh_buffer_ptr(msg.b), ssh_buffer_len(msg.b));
  EXPECT_EQ(0xb88a7a93u, crc);

  BufferOwner packet;
  ASSERT_TRUE(ssh1_encode_int(packet.b, static_cast<uint32_t>(ssh_buffer_len(msg.b) - 2 + 4)));
  ASSERT_TRUE(ssh1_encode_data(packet.b, ssh_buffer_ptr(msg.b), ssh_buffer_len(msg.b)));
  ASSERT_TRUE(ssh1_encode_int(packet.b, crc));
  EXPECT_EQ("0000000e000004" "00000005616c696365" "b88a7a93", HexOf(packet.b));
}

TEST(Ssh1Crc, LongInputMatchesPiecewise) {
  // A buffer fed in one go equals the register carried through zlib by
  // hand (the SSH-1 form is zlib's with both inversions undone).
  Bytes data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  uLong reg = 0xFFFFFFFFul;
  reg = crc32(reg, data.data(), 40000);
  reg = crc32(reg, data.data() + 40000, 60000);
  EXPECT_EQ(static_cast<uint32_t>(reg ^ 0xFFFFFFFFul), crc32_buffer(data.data(), data.size()));
}

TEST(Ssh1Encode, FieldBytes) {
  BufferOwner out;
  const unsigned char mp[] = {0x00, 0x00, 0x01, 0x00, 0x01};  // 65537 with leading zeros
  const unsigned char big[] = {0x80, 0x00};
  ASSERT_TRUE(ssh1_encode_byte(out.b, 0x1ff));  // the low 8 bits
  ASSERT_TRUE(ssh1_encode_int(out.b, 0x01020304));
  ASSERT_TRUE(ssh1_encode_string(out.b, "ab", 2));
  ASSERT_TRUE(ssh1_encode_string(out.b, nullptr, 0));
  ASSERT_TRUE(ssh1_encode_data(out.b, "xyz", 3));
  ASSERT_TRUE(ssh1_encode_mp(out.b, mp, sizeof mp));
  ASSERT_TRUE(ssh1_encode_mp(out.b, big, sizeof big));
  ASSERT_TRUE(ssh1_encode_mp(out.b, nullptr, 0));
  EXPECT_EQ("ff" "01020304" "000000026162" "00000000" "78797a" "0011010001" "00108000" "0000",
            HexOf(out.b));
}

TEST(Ssh1Encode, FailedFieldAppendsNothing) {
  BufferOwner out;
  ASSERT_TRUE(ssh1_encode_byte(out.b, 7));
  // 65,536 bits do not fit in the 16-bit count.
  Bytes wide(8192, 0xff);
  EXPECT_FALSE(ssh1_encode_mp(out.b, wide.data(), wide.size()));
  // 65,535 bits do.
  Bytes widest(8192, 0xff);
  widest[0] = 0x7f;
  EXPECT_TRUE(ssh1_encode_mp(out.b, widest.data(), widest.size()));
  EXPECT_EQ(1u + 2 + 8192, ssh_buffer_len(out.b));
  EXPECT_EQ("ffff", ToHex(ssh_buffer_ptr(out.b) + 1, 2));

  BufferOwner small;
  ssh_buffer_set_max_size(small.b, 6);
  ASSERT_TRUE(ssh1_encode_int(small.b, 1));
  EXPECT_FALSE(ssh1_encode_string(small.b, "a", 1));  // 5 bytes, 2 left
  EXPECT_FALSE(ssh1_encode_data(small.b, "abc", 3));
  EXPECT_FALSE(ssh1_encode_int(small.b, 2));
  EXPECT_TRUE(ssh1_encode_data(small.b, "ab", 2));
  EXPECT_EQ("00000001" "6162", HexOf(small.b));
  EXPECT_FALSE(ssh1_encode_data(small.b, nullptr, 1));
  EXPECT_FALSE(ssh1_encode_byte(nullptr, 1));
}

TEST(Ssh1Decode, ReadsEachFieldAndCountsBytesLeft) {
  Bytes msg = FromHex("2a 01020304 00000002 6869 414243 0011 010001 0000 ff");
  sshwire::Reader r(msg.data(), msg.size());
  unsigned int byte = 0;
  uint32_t value = 0;
  const unsigned char* text = nullptr;
  size_t text_len = 0;
  const unsigned char* raw = nullptr;
  const unsigned char* mag = nullptr;
  size_t mag_len = 99;

  ASSERT_TRUE(ssh1_decode_byte(r, &byte));
  EXPECT_EQ(0x2au, byte);
  EXPECT_EQ(msg.size() - 1, ssh1_decode_bytes_left(r));
  ASSERT_TRUE(ssh1_decode_int(r, &value));
  EXPECT_EQ(0x01020304u, value);
  ASSERT_TRUE(ssh1_decode_string(r, &text, &text_len));
  EXPECT_EQ("hi", std::string(reinterpret_cast<const char*>(text), text_len));
  EXPECT_EQ(text, msg.data() + 9);  // not copied
  ASSERT_TRUE(ssh1_decode_data(r, 3, &raw));
  EXPECT_EQ("ABC", std::string(reinterpret_cast<const char*>(raw), 3));
  ASSERT_TRUE(ssh1_decode_mp(r, &mag, &mag_len));
  EXPECT_EQ("010001", ToHex(mag, mag_len));
  ASSERT_TRUE(ssh1_decode_mp(r, &mag, &mag_len));
  EXPECT_EQ(0u, mag_len);
  EXPECT_EQ(1u, ssh1_decode_bytes_left(r));
  EXPECT_FALSE(ssh1_decode_done(r));  // trailing byte
  ASSERT_TRUE(ssh1_decode_byte(r, nullptr));
  EXPECT_EQ(0u, ssh1_decode_bytes_left(r));
  EXPECT_TRUE(ssh1_decode_done(r));
}

TEST(Ssh1Decode, ShortInputFailsAndStaysFailed) {
  struct Case {
    const char* name;
    const char* hex;
    bool (*read)(sshwire::Reader&);
  };
  const Case cases[] = {
      {"int of 3 bytes", "010203", [](sshwire::Reader& r) { return ssh1_decode_int(r, nullptr); }},
      {"byte of none", "", [](sshwire::Reader& r) { return ssh1_decode_byte(r, nullptr); }},
      {"string past the end", "00000004 616263",
       [](sshwire::Reader& r) {
         std::string s = "keep";
         bool ok = ssh1_decode_string(r, &s);
         return ok || s != "keep";  // the output stays unchanged
       }},
      {"string of 4 GiB", "ffffffff 61",
       [](sshwire::Reader& r) { return ssh1_decode_string(r, nullptr, nullptr); }},
      {"data past the end", "6162",
       [](sshwire::Reader& r) { return ssh1_decode_data(r, 3, nullptr); }},
      {"mp count without bytes", "0009 01",
       [](sshwire::Reader& r) { return ssh1_decode_mp(r, nullptr, nullptr); }},
      {"mp of one byte count", "00", [](sshwire::Reader& r) {
         return ssh1_decode_mp(r, nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes msg = FromHex(c.hex);
    sshwire::Reader r(msg.data(), msg.size());
    EXPECT_FALSE(c.read(r));
    EXPECT_EQ(0u, ssh1_decode_bytes_left(r));
    EXPECT_FALSE(ssh1_decode_done(r));
    // A later read that would fit fails too.
    EXPECT_FALSE(ssh1_decode_data(r, 0, nullptr));
  }
}

TEST(Ssh1Decode, EncodedFieldsReadBack) {
  BufferOwner out;
  const unsigned char n[] = {0xc3, 0x5a, 0x00, 0x11};
  ASSERT_TRUE(ssh1_encode_mp(out.b, n, sizeof n));
  ASSERT_TRUE(ssh1_encode_string(out.b, "password", 8));
  sshwire::Reader r(ssh_buffer_ptr(out.b), ssh_buffer_len(out.b));
  const unsigned char* mag;
  size_t len;
  std::string text;
  ASSERT_TRUE(ssh1_decode_mp(r, &mag, &len));
  EXPECT_EQ("c35a0011", ToHex(mag, len));
  ASSERT_TRUE(ssh1_decode_string(r, &text));
  EXPECT_EQ("password", text);
  EXPECT_TRUE(ssh1_decode_done(r));
}

}  // namespace

// SSH wire encoding: the wire form of every format code, round trips,
// and clean failure on short, trailing and malformed input.
#include "qsh32/util/sshencode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "tests/qsh32/util/util_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

using utiltest::FromHex;
using utiltest::ToHex;

// Checks the SSH encoder and decoder against fixed hex strings. Both take a variable list of
// format codes, each followed by its values or output pointers, and ending in SSH_FORMAT_END.
// WireCases tries the formats one at a time; the ALL_FORMATS macros, kAllHex and AllValues then
// describe one combined message and have to be kept in the same order. The remaining tests feed
// short, trailing, malformed or oversized data and check that a failed call returns 0 and leaves
// outputs or buffer as they were.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// One format's wire form: encode must give `hex`; decoding `hex` must give
// the value back (checked by `decode`, which returns the bytes consumed).
struct WireCase {
  const char* name;
  // Returns the number of bytes written, which has to match the length of hex.
  std::function<size_t(SshBuffer)> encode;
  const char* hex;
  std::function<size_t(const Bytes&)> decode;
};

// The top byte 0x09 has its high bit clear, so this magnitude goes out unchanged, with no sign
// byte.
const unsigned char kMag[] = {0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7};
const unsigned char kMagHigh[] = {0x80};
const unsigned char kMagLeadingZeros[] = {0x00, 0x00, 0x80};
// 65537, which needs 17 bits. The SSH1 form states that bit count, 0x0011, and three bytes follow.
const unsigned char kSsh1Mag[] = {0x01, 0x00, 0x01};

// The casts on lengths and integers matter: a variable argument list does no conversion to the
// type the callee reads, so a plain 7 would be passed as an int where a size_t is expected.
std::vector<WireCase> WireCases() {
  return {
      {"string copies and ends with a NUL",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, U("testing"),
                                                  (size_t)7, SSH_FORMAT_END); },
       "00000007 74657374696e67",
       [](const Bytes& in) {
         unsigned char* s = nullptr;
         size_t n = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_UINT32_STR, &s, &n,
                                        SSH_FORMAT_END);
         EXPECT_EQ(7u, n);
         // The wire form has no terminator, so this holds only because the decoder adds a NUL to
         // its copy. The reported length leaves it out.
         EXPECT_STREQ("testing", reinterpret_cast<char*>(s));
         // The string starts at offset 4 of the input; a different address shows that this is a
         // copy, which the caller must free.
         EXPECT_NE(in.data() + 4, s);
         ssh_xfree(s);
         return used;
       }},
      {"empty string",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, nullptr, (size_t)0,
                                                  SSH_FORMAT_END); },
       "00000000",
       [](const Bytes& in) {
         unsigned char* s = nullptr;
         // Starts at a value other than the expected 0, so a length that is not written gets
         // noticed.
         size_t n = 99;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_UINT32_STR, &s, &n,
                                        SSH_FORMAT_END);
         EXPECT_EQ(0u, n);
         // An empty string still comes back as an allocated "" and not as null, so callers can use
         // it and must free it.
         EXPECT_STREQ("", reinterpret_cast<char*>(s));
         ssh_xfree(s);
         return used;
       }},
      {"string not copied points into the input",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR_NOCOPY, U("ab"),
                                                  (size_t)2, SSH_FORMAT_END); },
       "00000002 6162",
       [](const Bytes& in) {
         const unsigned char* s = nullptr;
         size_t n = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_UINT32_STR_NOCOPY, &s,
                                        &n, SSH_FORMAT_END);
         // Points just behind the four length bytes. Nothing is allocated, so it must not be freed
         // and is good only as long as the input is.
         EXPECT_EQ(in.data() + 4, s);
         EXPECT_EQ(2u, n);
         return used;
       }},
      {"uint32 big-endian",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_UINT32, (uint32_t)0xdeadbeef,
                                                  SSH_FORMAT_END); },
       "deadbeef",
       [](const Bytes& in) {
         uint32_t v = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_UINT32, &v,
                                        SSH_FORMAT_END);
         EXPECT_EQ(0xdeadbeefu, v);
         return used;
       }},
      {"boolean true is one",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_BOOLEAN, 7, SSH_FORMAT_END); },
       "01",
       [](const Bytes& in) {
         int v = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_BOOLEAN, &v,
                                        SSH_FORMAT_END);
         // Encoding folds 7 into 01, so the original number does not come back.
         EXPECT_EQ(1, v);
         return used;
       }},
      {"boolean false",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_BOOLEAN, 0, SSH_FORMAT_END); },
       "00",
       [](const Bytes& in) {
         // Neither 0 nor 1, so the test sees whether the decoder stores a false.
         int v = 5;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_BOOLEAN, &v,
                                        SSH_FORMAT_END);
         EXPECT_EQ(0, v);
         return used;
       }},
      {"uint64 big-endian",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_UINT64,
                                                  (uint64_t)0x0102030405060708ull,
                                                  SSH_FORMAT_END); },
       "0102030405060708",
       [](const Bytes& in) {
         uint64_t v = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_UINT64, &v,
                                        SSH_FORMAT_END);
         EXPECT_EQ(0x0102030405060708ull, v);
         return used;
       }},
      {"byte keeps the low eight bits",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_CHAR, (unsigned int)0x1ca,
                                                  SSH_FORMAT_END); },
       "ca",
       [](const Bytes& in) {
         unsigned int v = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_CHAR, &v,
                                        SSH_FORMAT_END);
         // 0x1ca loses its upper bits and becomes 0xca. The output variable is an unsigned int,
         // not a char.
         EXPECT_EQ(0xcau, v);
         return used;
       }},
      {"fixed-length data",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_DATA, U("cookie!!"), (size_t)8,
                                                  SSH_FORMAT_END); },
       "636f6f6b69652121",
       [](const Bytes& in) {
         // The caller supplies both storage and length, since this format carries no length on the
         // wire: eight bytes in, eight bytes out.
         unsigned char out[8] = {0};
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_DATA, out, (size_t)8,
                                        SSH_FORMAT_END);
         EXPECT_EQ(0, memcmp(out, "cookie!!", 8));
         return used;
       }},
      {"raw rest of the input",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_CHAR, 5u, SSH_FORMAT_REST,
                                                  U("tail"), (size_t)4, SSH_FORMAT_END); },
       "05 7461696c",
       [](const Bytes& in) {
         const unsigned char* rest = nullptr;
         size_t n = 0;
         // A null output pointer reads past the item without storing it, so the byte 05 is still
         // counted in the result.
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_CHAR, nullptr,
                                        SSH_FORMAT_REST, &rest, &n, SSH_FORMAT_END);
         // The rest begins right after the one type byte and has no length of its own. It points
         // into the input and must not be freed.
         EXPECT_EQ(in.data() + 1, rest);
         EXPECT_EQ(4u, n);
         return used;
       }},
      {"mpint zero is an empty string",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_MP_INT, nullptr, (size_t)0,
                                                  SSH_FORMAT_END); },
       "00000000",
       [](const Bytes& in) {
         unsigned char* m = nullptr;
         size_t n = 9;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_MP_INT, &m, &n,
                                        SSH_FORMAT_END);
         EXPECT_EQ(0u, n);
         // Zero has length 0 but a pointer that is not null, which still has to be freed.
         EXPECT_NE(nullptr, m);
         ssh_xfree(m);
         return used;
       }},
      {"mpint 9a378f9b2e332a7",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_MP_INT, kMag, sizeof kMag,
                                                  SSH_FORMAT_END); },
       "00000008 09a378f9b2e332a7",
       [](const Bytes& in) {
         unsigned char* m = nullptr;
         size_t n = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_MP_INT, &m, &n,
                                        SSH_FORMAT_END);
         EXPECT_EQ(ToHex(kMag, sizeof kMag), ToHex(m, n));
         ssh_xfree(m);
         return used;
       }},
      {"mpint 80 gets a zero byte for the sign",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_MP_INT, kMagHigh,
                                                  sizeof kMagHigh, SSH_FORMAT_END); },
       "00000002 0080",
       [](const Bytes& in) {
         unsigned char* m = nullptr;
         size_t n = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_MP_INT, &m, &n,
                                        SSH_FORMAT_END);
         // The zero byte in front only keeps 0x80 from reading as negative; the decoder strips it
         // and returns the bare magnitude.
         EXPECT_EQ("80", ToHex(m, n));
         ssh_xfree(m);
         return used;
       }},
      {"mpint leading zeros of the magnitude are dropped",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_MP_INT, kMagLeadingZeros,
                                                  sizeof kMagLeadingZeros, SSH_FORMAT_END); },
       "00000002 0080",
       [](const Bytes& in) {
         // Both outputs are null, so the number is only checked and skipped; the result must still
         // be all six bytes.
         return ssh_decode_array(in.data(), in.size(), SSH_FORMAT_MP_INT, nullptr, nullptr,
                                 SSH_FORMAT_END);
       }},
      {"ssh1 mp int: bit count then bytes",
       [](SshBuffer b) { return ssh_encode_buffer(b, SSH_FORMAT_MP_INT_SSH1, kSsh1Mag,
                                                  sizeof kSsh1Mag, SSH_FORMAT_END); },
       "0011 010001",
       [](const Bytes& in) {
         unsigned char* m = nullptr;
         size_t n = 0;
         size_t used = ssh_decode_array(in.data(), in.size(), SSH_FORMAT_MP_INT_SSH1, &m, &n,
                                        SSH_FORMAT_END);
         // The length comes from the bit count, rounded up: 17 bits take three bytes.
         EXPECT_EQ("010001", ToHex(m, n));
         ssh_xfree(m);
         return used;
       }},
  };
}

TEST(Encode, WireFormOfEveryFormatAndBack) {
  for (const WireCase& c : WireCases()) {
    SCOPED_TRACE(c.name);
    SshBuffer b = ssh_xbuffer_allocate();
    Bytes want = FromHex(c.hex);
    EXPECT_EQ(want.size(), c.encode(b));
    EXPECT_EQ(ToHex(want.data(), want.size()), ToHex(ssh_buffer_ptr(b), ssh_buffer_len(b)));
    // Decodes the hex from the table, not the encoder's output, so that matching errors on both
    // sides can't cancel out.
    EXPECT_EQ(want.size(), c.decode(want));
    ssh_buffer_free(b);
  }
}

// A message holding one of every format, as the three encoders build it.
#define ALL_FORMATS_ENCODE                                                             \
  SSH_FORMAT_CHAR, 50u, SSH_FORMAT_UINT32_STR, U("user"), (size_t)4,                   \
      SSH_FORMAT_UINT32_STR_NOCOPY, U("ssh-connection"), (size_t)14, SSH_FORMAT_BOOLEAN, \
      1, SSH_FORMAT_UINT32, (uint32_t)65536, SSH_FORMAT_UINT64, (uint64_t)1 << 40,     \
      SSH_FORMAT_DATA, U("12345678"), (size_t)8, SSH_FORMAT_MP_INT, kMag, sizeof kMag, \
      SSH_FORMAT_MP_INT_SSH1, kSsh1Mag, sizeof kSsh1Mag, SSH_FORMAT_REST, U("end"),    \
      (size_t)3, SSH_FORMAT_END

// Receives the decoded combined message. The user, mp and mp1 members are copies the struct owns;
// service and rest point into the decoded input, which must outlive their use. Copying the struct
// would free the owned members twice, so it is passed by reference.
struct AllValues {
  unsigned int type = 0;
  unsigned char* user = nullptr;
  size_t user_len = 0;
  const unsigned char* service = nullptr;
  size_t service_len = 0;
  int flag = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  unsigned char data[8] = {0};
  unsigned char* mp = nullptr;
  size_t mp_len = 0;
  unsigned char* mp1 = nullptr;
  size_t mp1_len = 0;
  const unsigned char* rest = nullptr;
  size_t rest_len = 0;
  // Also runs after a failed decode, when the three pointers are still null.
  ~AllValues() {
    ssh_xfree(user);
    ssh_xfree(mp);
    ssh_xfree(mp1);
  }
};

// Must list the same formats in the same order as ALL_FORMATS_ENCODE. The argument is expanded
// many times, so pass a plain variable.
#define ALL_FORMATS_DECODE(v)                                                               \
  SSH_FORMAT_CHAR, &(v).type, SSH_FORMAT_UINT32_STR, &(v).user, &(v).user_len,              \
      SSH_FORMAT_UINT32_STR_NOCOPY, &(v).service, &(v).service_len, SSH_FORMAT_BOOLEAN,     \
      &(v).flag, SSH_FORMAT_UINT32, &(v).u32, SSH_FORMAT_UINT64, &(v).u64, SSH_FORMAT_DATA, \
      (v).data, (size_t)8, SSH_FORMAT_MP_INT, &(v).mp, &(v).mp_len, SSH_FORMAT_MP_INT_SSH1, \
      &(v).mp1, &(v).mp1_len, SSH_FORMAT_REST, &(v).rest, &(v).rest_len, SSH_FORMAT_END

// 68 bytes in all. The last three, "end", belong to the REST item, so the part in front of them is
// 65 bytes long.
const char kAllHex[] =
    "32 00000004 75736572 0000000e 7373682d636f6e6e656374696f6e 01 00010000 0000010000000000"
    " 3132333435363738 00000008 09a378f9b2e332a7 0011 010001 656e64";

void ExpectAllValues(const AllValues& v) {
  EXPECT_EQ(50u, v.type);
  EXPECT_EQ("user", std::string(reinterpret_cast<char*>(v.user), v.user_len));
  EXPECT_EQ("ssh-connection", std::string(reinterpret_cast<const char*>(v.service), v.service_len));
  EXPECT_EQ(1, v.flag);
  EXPECT_EQ(65536u, v.u32);
  EXPECT_EQ(uint64_t{1} << 40, v.u64);
  EXPECT_EQ(0, memcmp(v.data, "12345678", 8));
  EXPECT_EQ(ToHex(kMag, sizeof kMag), ToHex(v.mp, v.mp_len));
  EXPECT_EQ("010001", ToHex(v.mp1, v.mp1_len));
  EXPECT_EQ("end", std::string(reinterpret_cast<const char*>(v.rest), v.rest_len));
}

TEST(Encode, ThreeEncodersAgreeAndEveryDecoderReadsItBack) {
  const Bytes want = FromHex(kAllHex);
  SshBuffer b = ssh_xbuffer_allocate();
  ASSERT_EQ(want.size(), ssh_encode_buffer(b, ALL_FORMATS_ENCODE));
  EXPECT_EQ(ToHex(want.data(), want.size()), ToHex(ssh_buffer_ptr(b), ssh_buffer_len(b)));

  unsigned char array[128];
  ASSERT_EQ(want.size(), ssh_encode_array(array, sizeof array, ALL_FORMATS_ENCODE));
  EXPECT_EQ(ToHex(want.data(), want.size()), ToHex(array, want.size()));
  // One byte short of the needed room gives 0, not a cut-off message.
  EXPECT_EQ(0u, ssh_encode_array(array, want.size() - 1, ALL_FORMATS_ENCODE));

  unsigned char* heap = nullptr;
  ASSERT_EQ(want.size(), ssh_encode_array_alloc(&heap, ALL_FORMATS_ENCODE));
  EXPECT_EQ(ToHex(want.data(), want.size()), ToHex(heap, want.size()));
  // The allocation holds one NUL more than the returned length counts.
  EXPECT_EQ(0, heap[want.size()]);
  ssh_xfree(heap);

  {
    // A block of its own for each decoder, so that the strings are freed and the next one starts
    // with empty outputs.
    AllValues v;
    EXPECT_EQ(want.size(), ssh_decode_array(want.data(), want.size(), ALL_FORMATS_DECODE(v)));
    ExpectAllValues(v);
  }
  {
    AllValues v;
    EXPECT_EQ(1, ssh_decode_array_exact(want.data(), want.size(), ALL_FORMATS_DECODE(v)));
    ExpectAllValues(v);
  }
  {
    AllValues v;
    // The buffer still holds the message from the first encode, so it now has 68 + 4 = 72 bytes.
    ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(b, U("next"), 4));
    // REST takes what follows too when decoding from the buffer: use the
    // list without it and check what is left.
    EXPECT_EQ(want.size() - 3 + 7,
              ssh_decode_buffer(b, ALL_FORMATS_DECODE(v)));
    EXPECT_EQ(0u, ssh_buffer_len(b));
    // The pointer leads into the buffer's memory although the bytes are already consumed, so it
    // has to be read before the buffer is changed or freed.
    EXPECT_EQ("endnext", std::string(reinterpret_cast<const char*>(v.rest), v.rest_len));
  }
  ssh_buffer_free(b);
}

TEST(Decode, EveryShortPrefixFailsAndLeavesOutputsAlone) {
  const Bytes full = FromHex(kAllHex);
  // Without the REST item every prefix is short.
  for (size_t len = 0; len < full.size() - 3; ++len) {
    SCOPED_TRACE(len);
    // Fresh outputs for each length, so a value stored by one round can't be taken for the next
    // one's.
    AllValues v;
    EXPECT_EQ(0u, ssh_decode_array(full.data(), len, SSH_FORMAT_CHAR, &v.type,
                                   SSH_FORMAT_UINT32_STR, &v.user, &v.user_len,
                                   SSH_FORMAT_UINT32_STR_NOCOPY, &v.service, &v.service_len,
                                   SSH_FORMAT_BOOLEAN, &v.flag, SSH_FORMAT_UINT32, &v.u32,
                                   SSH_FORMAT_UINT64, &v.u64, SSH_FORMAT_DATA, v.data, (size_t)8,
                                   SSH_FORMAT_MP_INT, &v.mp, &v.mp_len, SSH_FORMAT_MP_INT_SSH1,
                                   &v.mp1, &v.mp1_len, SSH_FORMAT_END));
    // With longer prefixes the type and the user name parse correctly before a later item fails.
    // They must still be unset, so outputs are handed over only once the whole list has succeeded.
    EXPECT_EQ(0u, v.type);
    EXPECT_EQ(nullptr, v.user);
    EXPECT_EQ(nullptr, v.service);
    EXPECT_EQ(nullptr, v.mp);
    EXPECT_EQ(nullptr, v.mp1);
  }
}

TEST(Decode, DecodingFromABufferConsumesOnlyOnSuccess) {
  SshBuffer b = ssh_xbuffer_allocate();
  // The literal is split because "abc" would otherwise be read as more hex digits of \x05. The
  // length is given as 7 since the string begins with NUL bytes.
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(b, U("\x00\x00\x00\x05" "abc"), 7));
  unsigned char* s = nullptr;
  size_t n = 0;
  EXPECT_EQ(0u, ssh_decode_buffer(b, SSH_FORMAT_UINT32_STR, &s, &n, SSH_FORMAT_END));
  // The length promises five bytes and only three are there. All seven stay, so the caller can
  // append more and decode again from the start.
  EXPECT_EQ(7u, ssh_buffer_len(b));
  // Two bytes complete the string and the third is extra: 4 + 5 = 9 are consumed and "!" remains.
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(b, U("de!"), 3));
  EXPECT_EQ(9u, ssh_decode_buffer(b, SSH_FORMAT_UINT32_STR, &s, &n, SSH_FORMAT_END));
  EXPECT_STREQ("abcde", reinterpret_cast<char*>(s));
  EXPECT_EQ("!", std::string(reinterpret_cast<char*>(ssh_buffer_ptr(b)), ssh_buffer_len(b)));
  ssh_xfree(s);
  ssh_buffer_free(b);
}

TEST(Decode, TrailingBytesAreReportedAndRefusedWhenExact) {
  // A key list reply: count 1, blob, comment; then one byte too many.
  const Bytes msg = FromHex("00000001 00000002 abcd 00000001 63 ff");
  uint32_t count = 0;
  const unsigned char* blob = nullptr;
  size_t blob_len = 0;
  unsigned char* comment = nullptr;
  size_t comment_len = 0;
  // The message has 16 bytes and the list covers 15. The plain decoder accepts this and reports
  // 15, so the caller must compare the count to notice the extra byte.
  EXPECT_EQ(msg.size() - 1,
            ssh_decode_array(msg.data(), msg.size(), SSH_FORMAT_UINT32, &count,
                             SSH_FORMAT_UINT32_STR_NOCOPY, &blob, &blob_len,
                             SSH_FORMAT_UINT32_STR, &comment, &comment_len, SSH_FORMAT_END));
  EXPECT_EQ(1u, count);
  ssh_xfree(comment);
  // Both outputs are reset to known values, so the failed call below can be seen to write neither.
  comment = nullptr;
  count = 7;
  EXPECT_EQ(0, ssh_decode_array_exact(msg.data(), msg.size(), SSH_FORMAT_UINT32, &count,
                                      SSH_FORMAT_UINT32_STR_NOCOPY, &blob, &blob_len,
                                      SSH_FORMAT_UINT32_STR, &comment, &comment_len,
                                      SSH_FORMAT_END));
  EXPECT_EQ(7u, count);
  EXPECT_EQ(nullptr, comment);
  // Without the extra byte the same list succeeds. Null outputs check the structure alone.
  EXPECT_EQ(1, ssh_decode_array_exact(msg.data(), msg.size() - 1, SSH_FORMAT_UINT32, nullptr,
                                      SSH_FORMAT_UINT32_STR_NOCOPY, nullptr, nullptr,
                                      SSH_FORMAT_UINT32_STR, nullptr, nullptr, SSH_FORMAT_END));
  // Nothing at all is exact for an empty list.
  EXPECT_EQ(1, ssh_decode_array_exact(nullptr, 0, SSH_FORMAT_END));
  // An empty list consumes nothing, so even one byte left over is a failure.
  EXPECT_EQ(0, ssh_decode_array_exact(msg.data(), 1, SSH_FORMAT_END));
}

struct BadInput {
  const char* name;
  const char* hex;
  int format;
};

// Lengths are compared with what is left: 0xffffffff plus the four length bytes would wrap to 3 in
// 32 bits and look as if it fitted. For mpints, 80 has the sign bit set, while 0001 and 00 carry a
// zero byte that no high bit calls for; 0080 would be fine. In the SSH1 row 17 bits need three
// bytes and two are present.
const BadInput kBadInputs[] = {
    {"string longer than the input", "00000005 61626364", SSH_FORMAT_UINT32_STR},
    {"string length near 2^32", "ffffffff 61", SSH_FORMAT_UINT32_STR},
    {"uncopied string longer than the input", "00000002 61", SSH_FORMAT_UINT32_STR_NOCOPY},
    {"negative mpint", "00000001 80", SSH_FORMAT_MP_INT},
    {"mpint with a needless zero byte", "00000002 0001", SSH_FORMAT_MP_INT},
    {"mpint that is a lone zero byte", "00000001 00", SSH_FORMAT_MP_INT},
    {"ssh1 mp int longer than the input", "0011 0100", SSH_FORMAT_MP_INT_SSH1},
    {"unknown format code", "00000000", 77},
};

TEST(Decode, MalformedInputFails) {
  for (const BadInput& c : kBadInputs) {
    SCOPED_TRACE(c.name);
    Bytes in = FromHex(c.hex);
    // One generic pointer serves the whole table, as no row should get far enough to store
    // anything in it.
    void* out = nullptr;
    size_t len = 0;
    EXPECT_EQ(0u, ssh_decode_array(in.data(), in.size(), c.format, &out, &len, SSH_FORMAT_END));
    EXPECT_EQ(nullptr, out);
  }
}

TEST(Decode, MpIntSizeLimit) {
  // Room for four length bytes and a body one byte over the limit. The 0x11 filling has its high
  // bit clear, so the number is positive and well formed, and only its size can be the reason for
  // refusal.
  Bytes in(4 + SSH_MP_INT_MAX_BYTES + 1, 0x11);
  in[0] = 0;
  in[1] = 0;
  in[2] = (SSH_MP_INT_MAX_BYTES + 1) >> 8;
  in[3] = (SSH_MP_INT_MAX_BYTES + 1) & 0xff;
  EXPECT_EQ(0u, ssh_decode_array(in.data(), in.size(), SSH_FORMAT_MP_INT, nullptr, nullptr,
                                 SSH_FORMAT_END));
  // The largest accepted: a sign byte before SSH_MP_INT_MAX_BYTES bytes.
  in[4] = 0;
  // The high bit makes the zero in front of it necessary. The length field is unchanged, but the
  // magnitude is now one byte shorter, so the limit applies to the magnitude without its sign
  // byte.
  in[5] = 0x80;
  EXPECT_EQ(in.size(), ssh_decode_array(in.data(), in.size(), SSH_FORMAT_MP_INT, nullptr,
                                        nullptr, SSH_FORMAT_END));
}

TEST(Encode, FailuresLeaveTheBufferAsItWas) {
  SshBuffer b = ssh_xbuffer_allocate();
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(b, U("keep"), 4));
  ssh_buffer_set_max_size(b, 10);
  // The integer fits, 4 + 4 = 8, but the string needs five more bytes and the limit is 10. The
  // integer already encoded must be taken back as well.
  EXPECT_EQ(0u, ssh_encode_buffer(b, SSH_FORMAT_UINT32, (uint32_t)1, SSH_FORMAT_UINT32_STR,
                                  U("x"), (size_t)1, SSH_FORMAT_END));
  // A string too long for a 32-bit length is refused before any byte is read.
  EXPECT_EQ(0u, ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, U("x"), (size_t)1 << 32,
                                  SSH_FORMAT_END));
  EXPECT_EQ(0u, ssh_encode_buffer(b, 99, SSH_FORMAT_END));
  // The SSH1 bit count is a 16-bit field and ends at 65535.
  Bytes wide(8193, 0xff);  // 65544 bits
  EXPECT_EQ(0u, ssh_encode_buffer(b, SSH_FORMAT_MP_INT_SSH1, wide.data(), wide.size(),
                                  SSH_FORMAT_END));
  EXPECT_EQ("keep", std::string(reinterpret_cast<char*>(ssh_buffer_ptr(b)), ssh_buffer_len(b)));
  // Shows that the buffer still works after the failures: six bytes on top of "keep" reach the
  // limit of 10 exactly, which is allowed.
  EXPECT_EQ(6u, ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, U("ab"), (size_t)2, SSH_FORMAT_END));
  // A dummy address that is not null, never followed; it makes visible that a failed call sets the
  // pointer to null.
  unsigned char* heap = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(0u, ssh_encode_array_alloc(&heap, 99, SSH_FORMAT_END));
  EXPECT_EQ(nullptr, heap);
  ssh_buffer_free(b);
}

}  // namespace

// The SSH field reader and writer: what each read takes from a message,
// how it fails on short fields and lengths past the end (and stays
// failed), and the bytes the writer appends, frames included.
#include "qsh32/util/sshwire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/qsh32/util/util_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

using utiltest::FromHex;
using utiltest::ToHex;

// Drops the spaces that make the expected hex in the tables readable, since ToHex shows bytes
// without any. ToHex also uses lowercase digits, so the expected hex has to be lowercase too.
std::string Squeeze(std::string hex) {
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  return hex;
}

// Reads from `hex`; `read` gives what it read as text ("" when a read
// failed), then the reader's state is checked.
struct ReadCase {
  const char* name;
  const char* hex;
  // Runs once, on a fresh reader over the bytes of `hex`, before `ok` and `at_end` are checked.
  // Those two therefore describe the reader after the last read in the row.
  std::function<std::string(sshwire::Reader&)> read;
  const char* want;  // what `read` gives
  bool ok;
  // False in each row that fails, even where all bytes were consumed: a failed reader has nothing
  // remaining and still does not count as being at the end.
  bool at_end;
};

// The quotes keep a good read of an empty string ('') apart from a failed read, which gives no
// text at all.
std::string ReadString(sshwire::Reader& r) {
  std::string s;
  return r.String(&s) ? "'" + s + "'" : "";
}

std::vector<ReadCase> ReadCases() {
  // Lengths are four bytes, most significant first. The length ffffffff guards the bounds check:
  // added to the 4 bytes already read in 32-bit arithmetic it would wrap round to 3 and seem to
  // fit in the 5-byte message.
  return {
      {"a string that fills the message", "00000003 616263", ReadString, "'abc'", true, true},
      {"an empty string", "00000000", ReadString, "''", true, true},
      {"a string whose length runs past the end", "00000004 616263", ReadString, "", false, false},
      {"a string length of 4 GiB", "ffffffff 61", ReadString, "", false, false},
      {"a short length field", "000003", ReadString, "", false, false},
      {"a short 32-bit field", "000102",
       [](sshwire::Reader& r) {
         uint32_t v = 7;
         return r.Uint32(&v) ? std::to_string(v) : "";
       },
       "", false, false},
      {"a 64-bit value above 32 bits", "01020304 05060708",
       [](sshwire::Reader& r) {
         // The first four bytes are the high half: 0x0102030405060708 is 72623859790382856.
         // Swapped halves or a value cut to 32 bits would give another number.
         uint64_t v = 0;
         return r.Uint64(&v) ? std::to_string(v) : "";
       },
       "72623859790382856", true, true},
      {"a short 64-bit field", "01020304 050607",
       [](sshwire::Reader& r) {
         uint64_t v = 0;
         return r.Uint64(&v) ? std::to_string(v) : "";
       },
       "", false, false},
      {"a boolean takes any non-zero byte as true", "02 00",
       [](sshwire::Reader& r) {
         // Each starts as the opposite of what the message holds, so a read that succeeds without
         // storing its value is caught.
         bool a = false, b = true;
         return r.Boolean(&a) && r.Boolean(&b) ? std::to_string(a) + std::to_string(b) : "";
       },
       "10", true, true},
      {"a byte and trailing bytes: not at the end", "32 0000",
       [](sshwire::Reader& r) {
         unsigned int v = 0;
         return r.Byte(&v) ? std::to_string(v) + " left " + std::to_string(r.remaining()) : "";
       },
       "50 left 2", true, false},
      {"a failure sticks: a later read that would fit fails too", "00000009 00000001",
       [](sshwire::Reader& r) {
         uint32_t v = 0;
         // The length asks for 9 bytes and only 4 follow. Those 4 would make a good 32-bit field,
         // so both later reads fail only because the reader remembers the failure.
         std::string got = r.String(nullptr) ? "string " : "";
         got += r.Uint32(&v) ? "u32 " : "";
         got += r.Uint32(&v) ? "u32 " : "";
         return got + std::to_string(r.remaining());
       },
       "0", false, false},
      {"a failure after good reads keeps the outputs read before it", "00000001 0002",
       [](sshwire::Reader& r) {
         // The 9 must survive: a failed read leaves its output alone. The text "1019" is first =
         // 1, second = 0, a = 1, b = 9.
         uint32_t a = 0, b = 9;
         bool first = r.Uint32(&a);
         bool second = r.Uint32(&b);  // two bytes short
         return std::to_string(first) + std::to_string(second) + std::to_string(a) +
                std::to_string(b);
       },
       "1019", false, false},
      {"an mpint gives its magnitude without the sign byte", "00000002 0080",
       [](sshwire::Reader& r) {
         // The leading 00 is there only because 80 has its top bit set and would otherwise read as
         // negative, which is what the next row sends.
         std::vector<unsigned char> m;
         return r.MpInt(&m) ? ToHex(m.data(), m.size()) : "";
       },
       "80", true, true},
      {"a negative mpint is refused", "00000001 80",
       [](sshwire::Reader& r) {
         std::vector<unsigned char> m;
         return r.MpInt(&m) ? ToHex(m.data(), m.size()) : "";
       },
       "", false, false},
      {"an SSH-1 mpint gives its bytes after the bit count, leading zeros dropped",
       "0010 00ff 0009 01ff 0000",
       [](sshwire::Reader& r) {
         std::string got;
         // The 16-bit count is in bits and is rounded up to whole bytes: 0010 is 16 bits, so 2
         // bytes (00ff, shown as ff); 0009 is 9 bits, also 2 bytes; 0000 takes none. In the row
         // after this one, 0011 is 17 bits and needs 3 bytes where 2 are left.
         for (int i = 0; i < 3; i++) {
           const unsigned char* p = nullptr;
           // Not zero at the start, so that the empty third number has to set the length itself.
           size_t n = 9;
           // Spelled as std::string() because all returns of a lambda without a declared return
           // type must have the same type; "" would not compile beside `got`.
           if (!r.MpIntSsh1(&p, &n)) return std::string();
           got += "[" + ToHex(p, n) + "]";
         }
         return got;
       },
       "[ff][01ff][]", true, true},
      {"an SSH-1 mpint whose bit count runs past the end", "0011 0102",
       [](sshwire::Reader& r) { return r.MpIntSsh1(nullptr, nullptr) ? "read" : ""; }, "", false,
       false},
      {"an SSH-1 mpint without its whole bit count", "00",
       [](sshwire::Reader& r) { return r.MpIntSsh1(nullptr, nullptr) ? "read" : ""; }, "", false,
       false},
      {"a view points into the message", "00000002 6869 ff",
       [](sshwire::Reader& r) {
         // The view is the two bytes after the length. The ff behind them stays unread, so the
         // reader is still good but not at its end.
         const unsigned char* p = nullptr;
         size_t n = 0;
         return r.View(&p, &n) ? ToHex(p, n) : "";
       },
       "6869", true, false},
      {"fixed bytes without a length", "010203 04",
       [](sshwire::Reader& r) {
         const unsigned char* p = nullptr;
         return r.Bytes(3, &p) ? ToHex(p, 3) : "";
       },
       "010203", true, false},
      {"fixed bytes past the end", "0102",
       [](sshwire::Reader& r) { return r.Bytes(3, nullptr) ? "read" : ""; }, "", false, false},
      {"the rest takes what is left", "00 616263",
       [](sshwire::Reader& r) {
         const unsigned char* p = nullptr;
         size_t n = 0;
         // A null output skips the field: the byte is consumed and Rest begins at the one after
         // it.
         r.Byte(nullptr);
         r.Rest(&p, &n);
         return ToHex(p, n);
       },
       "616263", true, true},
      {"the rest after a failure is empty", "00000005 6162",
       [](sshwire::Reader& r) {
         // Both start as if they held data, because Rest has to overwrite them after a failure.
         // This differs from a failed Uint32, which leaves its output as it was.
         const unsigned char* p = reinterpret_cast<const unsigned char*>("x");
         size_t n = 9;
         r.String(nullptr);
         r.Rest(&p, &n);
         return std::string(p ? "data " : "null ") + std::to_string(n);
       },
       "null 0", false, false},
      {"a value that read fine can still fail the message", "00000005",
       [](sshwire::Reader& r) {
         uint32_t v = 0;
         // The 5 is read correctly but is not below 4, so the caller rejects it. Fail() returns
         // false, shown as "0", and marks the reader failed although every byte was consumed.
         return r.Uint32(&v) && v < 4 ? "" : std::to_string(r.Fail());
       },
       "0", false, false},
      {"an empty message is at its end and short of any field", "",
       [](sshwire::Reader& r) {
         // Asked before the read, since the failed Byte turns the answer to false; the row's
         // `at_end` checks that later state.
         std::string got = std::to_string(r.AtEnd());
         return got + std::to_string(r.Byte(nullptr));
       },
       "10", false, false},
  };
}

TEST(SshWireReader, EachReadTakesItsFieldOrFailsForGood) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    // Has to outlive the reader, whose views point into these bytes.
    Bytes in = FromHex(c.hex);
    sshwire::Reader r(in.data(), in.size());
    EXPECT_EQ(c.read(r), c.want);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.AtEnd(), c.at_end);
    if (!c.ok) {
      EXPECT_EQ(r.remaining(), 0u);
    }
  }
}

// Writes into a writer; `hex` is what it must have appended, or null when
// the writer must fail and take back everything it appended.
struct WriteCase {
  const char* name;
  // Called twice for each case, on two different writers, so it must not carry state from one call
  // to the next.
  std::function<void(sshwire::Writer&)> write;
  const char* hex;
};

std::vector<WriteCase> WriteCases() {
  return {
      {"fields in order",
       [](sshwire::Writer& w) { w.Byte(0x32).Boolean(true).Uint32(7).String("ab"); },
       "32 01 00000007 00000002 6162"},
      {"a 64-bit value", [](sshwire::Writer& w) { w.Uint64(0x0102030405060708ull); },
       "0102030405060708"},
      {"an mpint drops leading zeros and adds a sign byte",
       [](sshwire::Writer& w) {
         // The two zeros go, leaving 80 01. The top bit of 80 is set, so one 00 is put back to
         // keep the number positive, and the length becomes 3.
         const unsigned char m[] = {0x00, 0x00, 0x80, 0x01};
         w.MpInt(m, sizeof m);
       },
       "00000003 008001"},
      {"an SSH-1 mpint counts the bits of its magnitude",
       [](sshwire::Writer& w) {
         // Without the leading zero the magnitude is 01ff, which has 9 significant bits and not
         // 16. The empty number after it is just a bit count of zero.
         const unsigned char m[] = {0x00, 0x01, 0xff};
         w.MpIntSsh1(m, sizeof m).MpIntSsh1(nullptr, 0);
       },
       "0009 01ff 0000"},
      {"an SSH-1 mpint wider than 65535 bits",
       [](sshwire::Writer& w) {
         // 8193 bytes of ff are 65544 bits, more than the 16-bit count can hold. The byte written
         // before it must disappear as well.
         std::vector<unsigned char> m(8193, 0xff);
         w.Byte(1).MpIntSsh1(m.data(), m.size());
       },
       nullptr},
      {"raw bytes have no length", [](sshwire::Writer& w) { w.Raw("xy", 2).Raw(nullptr, 0); },
       "7879"},
      {"a frame holds the length of what follows",
       [](sshwire::Writer& w) { w.BeginFrame().Byte(1).Uint32(2).EndFrame(); },
       "00000005 01 00000002"},
      {"nested frames each count their own bytes",
       [](sshwire::Writer& w) {
         // The inner frame holds a string of 4 + 2 = 6 bytes. The outer one holds 1 + 4 + 6 = 11
         // (0b), counting the inner length field; the final 09 lies outside both.
         w.BeginFrame().Byte(1).BeginFrame().String("ab").EndFrame().EndFrame().Byte(9);
       },
       "0000000b 01 00000006 00000002 6162 09"},
      {"an empty frame", [](sshwire::Writer& w) { w.BeginFrame().EndFrame(); }, "00000000"},
      {"a frame left open", [](sshwire::Writer& w) { w.Byte(1).BeginFrame().Byte(2); }, nullptr},
      {"a frame closed that was never opened",
       [](sshwire::Writer& w) { w.Byte(1).EndFrame().Byte(2); }, nullptr},
      {"frames nested too deep",
       [](sshwire::Writer& w) {
         // The <= opens one frame more than the limit. The second loop closes just as many, so the
         // case fails because of the depth and not because a frame was left open.
         for (int i = 0; i <= sshwire::Writer::kMaxFrames; i++) w.BeginFrame();
         for (int i = 0; i <= sshwire::Writer::kMaxFrames; i++) w.EndFrame();
       },
       nullptr},
  };
}

TEST(SshWireWriter, AppendsFieldsAndFramesOrNothing) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    sshwire::Writer own;
    c.write(own);
    // End decides the outcome and, on failure, takes the bytes back, so it has to come before
    // data() and size() are compared.
    bool ended = own.End();
    EXPECT_EQ(ended, c.hex != nullptr);
    EXPECT_EQ(ToHex(own.data(), own.size()), c.hex ? Squeeze(c.hex) : "");

    // Into the caller's buffer: what was there stays, whatever happens.
    SshBuffer b = ssh_xbuffer_allocate();
    ssh_buffer_append(b, reinterpret_cast<const unsigned char*>("\xaa\xbb"), 2);
    {
      // The inner scope ends the writer before the buffer it borrows is read and freed.
      sshwire::Writer w(b);
      c.write(w);
      EXPECT_EQ(w.End(), ended);
      // The writer's own view starts after the two bytes already in the buffer; aabb shows up only
      // in the check on the buffer itself.
      EXPECT_EQ(ToHex(w.data(), w.size()), c.hex ? Squeeze(c.hex) : "");
    }
    EXPECT_EQ(ToHex(ssh_buffer_ptr(b), ssh_buffer_len(b)), "aabb" + Squeeze(c.hex ? c.hex : ""));
    ssh_buffer_free(b);
  }
}

TEST(SshWireWriter, AFieldThatDoesNotFitFailsTheWriterAndLaterFieldsAddNothing) {
  SshBuffer b = ssh_xbuffer_allocate();
  // Of the 12 bytes, 1 is in use, the frame's length takes 4 and the number 4, so 3 are left. The
  // string needs 4 + 23.
  ssh_buffer_set_max_size(b, 12);
  ssh_buffer_append(b, reinterpret_cast<const unsigned char*>("\x01"), 1);
  sshwire::Writer w(b);
  w.BeginFrame().Uint32(5).String("too long for the buffer");
  EXPECT_FALSE(w.ok());
  // One more byte would fit in the room left, so only the remembered failure keeps it out.
  w.Byte(2).EndFrame();
  EXPECT_EQ(w.size(), 8u);  // the frame's length and the first field only
  // Until this call the 8 bytes are still in the buffer, which is why the size is checked first.
  // End then removes them and leaves only the caller's 01.
  EXPECT_FALSE(w.End());
  EXPECT_EQ(ToHex(ssh_buffer_ptr(b), ssh_buffer_len(b)), "01");
  ssh_buffer_free(b);
}

TEST(SshWire, WhatTheWriterWritesTheReaderReadsBack) {
  sshwire::Writer w;
  // The first byte has its top bit clear, so no sign byte is added, and the zero in the middle has
  // to be kept.
  const unsigned char mag[] = {0x7f, 0x00, 0x01};
  w.BeginFrame()
      .Uint64(0xfedcba9876543210ull)
      .String(std::string("a\0b", 3))
      .MpInt(mag, sizeof mag)
      .Boolean(false)
      .EndFrame();
  ASSERT_TRUE(w.End());
  sshwire::Reader outer(w.data(), w.size());
  const unsigned char* body;
  size_t body_len;
  // A frame has the same layout as a string, a 32-bit length and then the bytes, so View opens it.
  // `body` points into the writer's bytes, so `w` has to stay alive and unchanged while `r` reads.
  ASSERT_TRUE(outer.View(&body, &body_len));
  EXPECT_TRUE(outer.AtEnd());
  sshwire::Reader r(body, body_len);
  uint64_t big = 0;
  std::string s;
  std::vector<unsigned char> m;
  bool flag = true;
  // The reads follow the order of the writes, since the fields carry no type or name, and && stops
  // at the first failure.
  EXPECT_TRUE(r.Uint64(&big) && r.String(&s) && r.MpInt(&m) && r.Boolean(&flag));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(big, 0xfedcba9876543210ull);
  EXPECT_EQ(s, std::string("a\0b", 3));
  EXPECT_EQ(m, Bytes(mag, mag + sizeof mag));
  EXPECT_FALSE(flag);
}

}  // namespace

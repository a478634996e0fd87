// Buffers: appending and consuming, the maximum size, replacing ranges, and
// wiping what a buffer held when it is cleared.
#include "qsh32/util/sshbuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives SshBuffer through its public calls and compares what is left with a std::string model or
// with table rows. The BufferTest cases share one fixture buffer that is created and freed around
// each test, while the table tests reload it with Fill for each row. The wipe test works
// differently: it makes its own buffers and reads the record's buf and alloc fields directly,
// because leftover bytes can't be seen through the pointer and length calls. The last test uses a
// record embedded in another struct instead of an allocated one.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Built from pointer and length, so NUL bytes would survive. It only reads, and a test may call it
// between two steps without changing the buffer.
std::string Contents(SshBuffer b) {
  return std::string(reinterpret_cast<const char*>(ssh_buffer_ptr(b)), ssh_buffer_len(b));
}

class BufferTest : public ::testing::Test {
 protected:
  void SetUp() override { buf_ = ssh_xbuffer_allocate(); }
  void TearDown() override { ssh_buffer_free(buf_); }
  // Clearing first makes the rows of a table independent of each other. A maximum size set earlier
  // stays in force, which the size limit test relies on. A failed ASSERT here leaves only Fill,
  // and the calling test goes on.
  void Fill(const std::string& s) {
    ssh_buffer_clear(buf_);
    ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(buf_, U(s.c_str()), s.size()));
  }
  SshBuffer buf_ = nullptr;
};

TEST_F(BufferTest, BytesComeOutInOrderAcrossGrowthAndConsumption) {
  std::string expected;
  // The pieces grow from two bytes ("0,") to five ("1999,"). After each seventh append three bytes
  // go from the front, so consumption does not line up with piece borders: after "0,1,2,3,4,5,6,"
  // what remains is ",2,3,4,5,6,".
  for (int i = 0; i < 2000; ++i) {
    std::string piece = std::to_string(i) + ",";
    ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(buf_, U(piece.c_str()), piece.size()));
    expected += piece;
    if (i % 7 == 6) {
      ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_consume(buf_, 3));
      expected.erase(0, 3);
    }
  }
  EXPECT_EQ(expected, Contents(buf_));
  // Five bytes is exactly the last piece, "1999,".
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_consume_end(buf_, 5));
  expected.resize(expected.size() - 5);
  EXPECT_EQ(expected, Contents(buf_));
}

TEST_F(BufferTest, ConsumingMoreThanHeldFailsAndKeepsTheBytes) {
  Fill("abc");
  // Four bytes are asked for and three are held. The call must refuse outright instead of
  // consuming what is there, and the same goes for the end.
  EXPECT_EQ(SSH_BUFFER_ERROR, ssh_buffer_consume(buf_, 4));
  EXPECT_EQ(SSH_BUFFER_ERROR, ssh_buffer_consume_end(buf_, 4));
  EXPECT_EQ("abc", Contents(buf_));
  EXPECT_EQ(SSH_BUFFER_OK, ssh_buffer_consume(buf_, 3));
  EXPECT_EQ(0u, ssh_buffer_len(buf_));
}

TEST_F(BufferTest, AppendSpaceAndCstrs) {
  unsigned char* space = nullptr;
  // The new space counts as content at once, so the caller has to fill it. The pointer leads into
  // the buffer and is used before the next append, which may move the data.
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append_space(buf_, &space, 3));
  memcpy(space, "xyz", 3);
  // The argument list has no count; the nullptr marks its end.
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append_cstrs(buf_, "PORT ", "1,2", "\r\n", nullptr));
  EXPECT_EQ("xyzPORT 1,2\r\n", Contents(buf_));
  ssh_buffer_clear(buf_);
  EXPECT_EQ(0u, ssh_buffer_len(buf_));
}

TEST_F(BufferTest, MaximumSizeRefusesGrowthButKeepsData) {
  // Set before Fill, whose clear must not reset it; otherwise the ninth byte below would be
  // accepted.
  ssh_buffer_set_max_size(buf_, 8);
  EXPECT_EQ(8u, ssh_buffer_get_max_size(buf_));
  Fill("12345678");
  unsigned char* space = nullptr;
  EXPECT_EQ(SSH_BUFFER_ERROR, ssh_buffer_append(buf_, U("9"), 1));
  EXPECT_EQ(SSH_BUFFER_ERROR, ssh_buffer_append_space(buf_, &space, 1));
  EXPECT_EQ(SSH_BUFFER_ERROR, ssh_buffer_append_cstrs(buf_, "9", nullptr));
  // Swapping one byte for two would make nine, so the limit is checked against the size after the
  // replacement, not against the two new bytes alone.
  EXPECT_EQ(SSH_BUFFER_ERROR, ssh_buffer_replace_range(buf_, 0, 1, U("ab"), 2));
  EXPECT_EQ("12345678", Contents(buf_));
  // Replacing within the limit, or consuming first, works.
  EXPECT_EQ(SSH_BUFFER_OK, ssh_buffer_replace_range(buf_, 0, 2, U("ab"), 2));
  // Consumed bytes do not count towards the limit: eight held less one is seven, so one more byte
  // fits again.
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_consume(buf_, 1));
  EXPECT_EQ(SSH_BUFFER_OK, ssh_buffer_append(buf_, U("9"), 1));
  EXPECT_EQ("b3456789", Contents(buf_));
  // Zero selects the default limit; it does not mean a buffer that can hold nothing.
  ssh_buffer_set_max_size(buf_, 0);
  EXPECT_EQ(SSH_BUFFER_DEFAULT_MAX_SIZE, ssh_buffer_get_max_size(buf_));
}

// One replacement: the len bytes at offset are cut out and the string in with takes their place.
// Its length comes from strlen, so it can't contain a NUL. When ok is false, after repeats the
// untouched content.
struct ReplaceCase {
  const char* name;
  const char* before;
  size_t consumed;  // bytes consumed from the front first (data not at 0)
  size_t offset, len;
  const char* with;
  bool ok;
  const char* after;
};

// In the first row offset 5 skips "PORT ", the five bytes "1,2,3" give way to eleven, and the
// total goes from 12 to 18 with "\r\n" moved up. Offset 3 of "abc" is still valid as the end, but
// offset 4 is not, even with length 0. In the last row 1 + SIZE_MAX wraps to 0, which a check on
// the plain sum would let through.
const ReplaceCase kReplaceCases[] = {
    {"grow in the middle", "PORT 1,2,3\r\n", 0, 5, 5, "10,20,30,40", true, "PORT 10,20,30,40\r\n"},
    {"shrink in the middle", "PORT 10,20,30,40\r\n", 0, 5, 11, "1", true, "PORT 1\r\n"},
    {"same length", "abcdef", 0, 2, 2, "XY", true, "abXYef"},
    {"grow at the start", "abc", 0, 0, 1, "1234", true, "1234bc"},
    {"shrink at the end", "abcdef", 0, 4, 2, "", true, "abcd"},
    {"insert at the end", "abc", 0, 3, 0, "de", true, "abcde"},
    {"replace everything", "abc", 0, 0, 3, "z", true, "z"},
    {"delete everything", "abc", 0, 0, 3, "", true, ""},
    {"offsets count from the first unconsumed byte", "xxabcdef", 2, 1, 1, "BBB", true,
     "aBBBcdef"},
    {"offset past the end", "abc", 0, 4, 0, "x", false, "abc"},
    {"range past the end", "abc", 0, 2, 2, "x", false, "abc"},
    {"huge length does not wrap", "abc", 0, 1, SIZE_MAX, "x", false, "abc"},
};

TEST_F(BufferTest, ReplaceRangeTable) {
  for (const ReplaceCase& c : kReplaceCases) {
    SCOPED_TRACE(c.name);
    Fill(c.before);
    ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_consume(buf_, c.consumed));
    SshBufferStatus st = ssh_buffer_replace_range(buf_, c.offset, c.len, U(c.with), strlen(c.with));
    EXPECT_EQ(c.ok ? SSH_BUFFER_OK : SSH_BUFFER_ERROR, st);
    // Checked for refused rows too, so a replacement that fails halfway would show.
    EXPECT_EQ(c.after, Contents(buf_));
  }
}

TEST_F(BufferTest, ReplaceRangeGrowingBeyondTheAllocationKeepsTheTail) {
  std::string big(1000, 'a');
  Fill("head|" + std::string(100, 't'));
  // Only the "|" is replaced, so 105 bytes become 1104 and the hundred bytes behind it must move
  // up by 999 places.
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_replace_range(buf_, 4, 1, U(big.c_str()), big.size()));
  EXPECT_EQ("head" + big + std::string(100, 't'), Contents(buf_));
}

// Prepending: into the room consumed bytes left, where the data stays put,
// or by moving the data up when that room is too small.
struct PrependCase {
  const char* name;
  const char* before;
  size_t consumed;
  const char* with;
  // True when the existing data must keep its address, which needs at least strlen(with) consumed
  // bytes in front of it.
  bool in_place;
  const char* after;
};

const PrependCase kPrependCases[] = {
    {"into exactly the consumed room", "12345payload", 5, "HEADR", true, "HEADRpayload"},
    {"into part of the consumed room", "12345payload", 5, "AB", true, "ABpayload"},
    {"more than the consumed room", "12payload", 2, "HEADR", false, "HEADRpayload"},
    {"nothing consumed", "payload", 0, "H", false, "Hpayload"},
    {"nothing to prepend", "xpayload", 1, "", true, "payload"},
};

TEST_F(BufferTest, PrependTable) {
  for (const PrependCase& c : kPrependCases) {
    SCOPED_TRACE(c.name);
    Fill(c.before);
    ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_consume(buf_, c.consumed));
    // Taken after the consume, so it marks the first payload byte and not the start of the
    // allocation.
    const unsigned char* data = ssh_buffer_ptr(buf_);
    ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_prepend(buf_, U(c.with), strlen(c.with)));
    EXPECT_EQ(c.after, Contents(buf_));
    // If the payload stayed put, the new start lies exactly strlen(with) bytes before the old one.
    // With an empty string the start itself must not change.
    EXPECT_EQ(c.in_place, ssh_buffer_ptr(buf_) + strlen(c.with) == data);
  }
  // Into an empty buffer, and past the maximum size.
  ssh_buffer_clear(buf_);
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_prepend(buf_, U("abc"), 3));
  EXPECT_EQ("abc", Contents(buf_));
  ssh_buffer_set_max_size(buf_, 4);
  // Three held plus two new is five, over the limit of four.
  EXPECT_EQ(SSH_BUFFER_ERROR, ssh_buffer_prepend(buf_, U("xy"), 2));
  EXPECT_EQ("abc", Contents(buf_));
}

// Wiping on clear.  A clear wipes every byte the buffer held since the last
// clear, also bytes consumed earlier and bytes cut off the end, wherever in
// the allocation data was moved; the check looks for the secret anywhere in
// the allocation the buffer keeps.
struct WipeStep {
  char op;       // 'A' append n secret bytes, 'C' consume n, 'E' consume n from the end,
                 // 'R' replace [n, n + m) with k secret bytes
  size_t n, m, k;
};
struct WipeCase {
  const char* name;
  std::vector<WipeStep> steps;
};

// Each row leaves secret bytes outside the live range before the clear, apart from the first.
// Cutting 250 of 300 from the end leaves 50 live, so wiping only the live bytes would miss the
// rest. In the fourth row 48 - 40 + 40 is 48 again, which fits the space already used once the
// remaining eight bytes move down. The range row goes from 100 to 495 bytes and then to 15.
const WipeCase kWipeCases[] = {
    {"appended and cleared", {{'A', 100, 0, 0}}},
    {"consumed to empty before a shorter append", {{'A', 200, 0, 0}, {'C', 200, 0, 0},
                                                  {'A', 10, 0, 0}}},
    {"cut from the end", {{'A', 300, 0, 0}, {'E', 250, 0, 0}}},
    {"moved to the front to make room", {{'A', 48, 0, 0}, {'C', 40, 0, 0}, {'A', 40, 0, 0}}},
    {"grown into a new allocation", {{'A', 50, 0, 0}, {'A', 5000, 0, 0}, {'C', 5040, 0, 0}}},
    {"a range grown and then shrunk", {{'A', 100, 0, 0}, {'R', 10, 5, 400}, {'R', 0, 480, 0}}},
    {"grown, emptied and refilled a little", {{'A', 70000, 0, 0}, {'C', 70000, 0, 0},
                                              {'A', 3, 0, 0}, {'C', 1, 0, 0}}},
};

std::string Secret(size_t n) {
  static const char kWord[] = "S3cr3t!";
  std::string s;
  for (size_t i = 0; i < n; i++) s += kWord[i % 7];
  return s;
}

// True when a piece of the secret is left anywhere in the allocation.
bool SecretLeft(const SshBufferStruct& b) {
  // Spans the whole allocation, not just the live bytes.
  const std::string all(reinterpret_cast<const char*>(b.buf), b.alloc);
  // The word repeats every seven bytes, and the second pattern straddles the seam between two
  // copies. Together they match in a run of seven or more secret bytes, wherever in the word it
  // starts.
  return all.find("S3cr") != std::string::npos || all.find("3t!S") != std::string::npos;
}

TEST(BufferWipe, ClearWipesEverythingTheBufferHeldAndKeepsTheAllocation) {
  for (const WipeCase& c : kWipeCases) {
    SCOPED_TRACE(c.name);
    SshBuffer b = ssh_xbuffer_allocate();
    for (const WipeStep& st : c.steps) {
      // The consume steps build a string as well but do not use it.
      const std::string secret = Secret(st.op == 'R' ? st.k : st.n);
      switch (st.op) {
        case 'A': ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(b, U(secret.c_str()), st.n)); break;
        case 'C': ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_consume(b, st.n)); break;
        case 'E': ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_consume_end(b, st.n)); break;
        case 'R':
          ASSERT_EQ(SSH_BUFFER_OK,
                    ssh_buffer_replace_range(b, st.n, st.m, U(secret.c_str()), st.k));
          break;
      }
    }
    ASSERT_NE(nullptr, b->buf);
    // Read after the steps, since they may have grown the allocation. The clear has to keep this
    // size; a buffer that dropped its memory would leave SecretLeft nothing to look at.
    const size_t alloc = b->alloc;
    ssh_buffer_clear(b);
    EXPECT_EQ(0u, ssh_buffer_len(b));
    EXPECT_EQ(alloc, b->alloc);
    EXPECT_FALSE(SecretLeft(*b));
    // Used again after the clear, and cleared again.
    ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(b, U("S3cr3t!S"), 8));
    EXPECT_EQ("S3cr3t!S", Contents(b));
    // These eight bytes contain both patterns, so the second clear is tested by itself: what the
    // first one recorded as wiped must not make it skip them.
    ssh_buffer_clear(b);
    EXPECT_FALSE(SecretLeft(*b));
    ssh_buffer_free(b);
  }
}

TEST(BufferEmbedded, InitAndUninitOnARecordInsideAnother) {
  struct Owner {
    // The two integers are guards on either side of the record; they are compared at the end to
    // catch a write outside it.
    int before = 1;
    SshBufferStruct buf;
    int after = 2;
  } owner;
  ssh_buffer_init(&owner.buf);
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(&owner.buf, U("secret"), 6));
  EXPECT_EQ(6u, ssh_buffer_len(&owner.buf));
  ssh_buffer_uninit(&owner.buf);
  // The record stays usable after uninit: its length can be read, and the next append works
  // without another init.
  EXPECT_EQ(0u, ssh_buffer_len(&owner.buf));
  // Freeing an embedded record only empties it.
  ASSERT_EQ(SSH_BUFFER_OK, ssh_buffer_append(&owner.buf, U("x"), 1));
  ssh_buffer_free(&owner.buf);
  EXPECT_EQ(0u, ssh_buffer_len(&owner.buf));
  EXPECT_EQ(1, owner.before);
  EXPECT_EQ(2, owner.after);
}

}  // namespace

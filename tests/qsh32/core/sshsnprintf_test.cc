// Bounded formatting: always terminated, and the result is what was stored.
#include "qsh32/core/sshsnprintf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Formats one fixed text into buffers of shrinking size and checks the stored text, the returned
// length and the byte behind the buffer. Unlike standard snprintf, the result excludes what was
// cut.
struct Case {
  const char* name;
  size_t size;
  const char* expected;
  int result;
};

TEST(SnprintfTest, CutsToTheBufferAndReportsWhatWasStored) {
  const Case cases[] = {
      {"fits with room", 16, "100:00:00", 9},
      {"fits exactly", 10, "100:00:00", 9},
      {"one short is cut", 9, "100:00:0", 8},
      {"room for the NUL only", 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    // 100 needs three digits despite %02d, giving 9 characters; size 9 keeps 8 and the NUL.
    int n = ssh_snprintf(buf, c.size, "%02d:%02d:%02d", 100, 0, 0);
    EXPECT_EQ(n, c.result);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[c.size], 'x') << "wrote past the buffer";
  }
}

TEST(SnprintfTest, ZeroSizeStoresNothing) {
  char buf[4] = {'a', 'b', 'c', '\0'};
  EXPECT_EQ(ssh_snprintf(buf, 0, "%s", "zzz"), 0);
  EXPECT_STREQ(buf, "abc");
}

}  // namespace

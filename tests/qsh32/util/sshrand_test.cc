// The random pool gives bytes that vary, also after noise and stirring.
#include "qsh32/util/sshrand.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(RandomPool, BytesVaryAcrossTheRange) {
  const unsigned char noise[28] = {1, 2, 3};
  ssh_random_stir();
  ssh_random_add_noise(noise, sizeof noise);
  ssh_random_add_noise(nullptr, 0);
  std::set<unsigned int> seen;
  for (int i = 0; i < 8192; ++i) {
    unsigned int b = ssh_random_get_byte();
    ASSERT_LT(b, 256u);
    seen.insert(b);
  }
  // 8192 fair draws miss any of the 256 values with probability ~3e-12.
  EXPECT_EQ(256u, seen.size());
  unsigned char a[32] = {0}, b[32] = {0};
  ssh_random_get_bytes(a, sizeof a);
  ssh_random_get_bytes(b, sizeof b);
  EXPECT_NE(0, memcmp(a, b, sizeof a));
}

}  // namespace

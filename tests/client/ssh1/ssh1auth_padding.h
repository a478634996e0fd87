// The ignore packets around an SSH1 password as an observer sees them: one
// of every length from 0 to m - 1 except the password's own length, the
// password packet after the first len of them, and m between len + 17 and
// len + 47 with its low four bits drawn at random (32 <= m <= 47 for 8
// characters).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ssh1authtest {

// lengths: the ignore strings' lengths in order; password_at: how many of
// them came before the password packet.  Returns m (0 without any).
inline size_t CheckPasswordPadding(const std::vector<size_t>& lengths, int password_at,
                                   size_t len) {
  EXPECT_EQ(password_at, static_cast<int>(len));
  if (lengths.empty()) {
    ADD_FAILURE() << "no ignore packets";
    return 0;
  }
  const size_t m = lengths.back() + 1;
  const size_t low = ((len + 32) & ~static_cast<size_t>(15));
  EXPECT_GE(m, low);
  EXPECT_LE(m, low + 15);
  std::vector<size_t> want;
  for (size_t n = 0; n < m; ++n)
    if (n != len) want.push_back(n);
  EXPECT_EQ(lengths, want);
  return m;
}

}  // namespace ssh1authtest

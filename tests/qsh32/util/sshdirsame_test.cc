// Folder paths compared on their text: doubled and trailing separators do
// not matter, case and every other character do.
#include "qsh32/util/sshdirsame.h"

#include <gtest/gtest.h>

namespace {

TEST(DirectoryIsSame, SeparatorRunsAndTrailingSeparatorsAreIgnoredCaseIsNot) {
  const struct {
    const char *a;
    const char *b;
    int same;
  } cases[] = {
      {"/home/u", "/home/u", 1},
      {"/home/u", "/home/u/", 1},
      {"/home//u", "/home/u", 1},
      {"//home///u//", "/home/u", 1},
      {"/", "//", 1},
      {"/", "/", 1},
      {"a/b", "a//b/", 1},
      {"", "", 1},
      {nullptr, "", 1},
      {nullptr, nullptr, 1},
      {"", "/", 0},              // the root is not the empty path
      {"/home/U", "/home/u", 0}, // case matters
      {"/home/u", "/home/uu", 0},
      {"/home/u", "home/u", 0}, // absolute and relative differ
      {"/home/u", "/home/u/.", 0},
      {"C:\\data", "C:/data", 0}, // a backslash is a name character
      {"/a b", "/a  b", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.same, ssh_directory_is_same(c.a, c.b))
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
    EXPECT_EQ(c.same, ssh_directory_is_same(c.b, c.a)) << "symmetric";
  }
}

} // namespace

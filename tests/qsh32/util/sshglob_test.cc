// Escape-aware search: a character is escaped by an odd number of escape
// characters right before it.
#include "qsh32/util/sshglob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GlobEscapes, OddRunsOfEscapesBeforeAPositionEscapeIt) {
  const struct {
    const char* text;
    size_t position;
    char escape;
    int expected;
  } cases[] = {
      {"a\\,b", 2, '\\', -1},
      {"a\\\\,b", 3, '\\', 0},
      {"a\\\\\\,b", 4, '\\', -1},
      {"\\,", 1, '\\', -1},   // the run reaches the start of the text
      {",x", 0, '\\', 0},     // nothing before the start
      {"ab,c", 2, '\\', 0},
      {"a%,b", 2, '%', -1},   // another escape character
      {"a\\,b", 2, '%', 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, ssh_glob_is_escaped(c.text + c.position, c.text, c.escape))
        << c.text << " at " << c.position;
  }
  // Counting stops at the given start, even when escapes stand before it.
  const char* text = "\\\\,";
  EXPECT_EQ(-1, ssh_glob_is_escaped(text + 2, text + 1, '\\'));
  EXPECT_EQ(0, ssh_glob_is_escaped(nullptr, text, '\\'));
  EXPECT_EQ(0, ssh_glob_is_escaped(text, nullptr, '\\'));
}

TEST(GlobEscapes, FindUnescapedSkipsEscapedOccurrences) {
  const struct {
    const char* text;
    char ch;
    int expected;  // offset, or -1 for none
  } cases[] = {
      {"a\\,b,c", ',', 4},
      {"a\\,b", ',', -1},
      {",x", ',', 0},
      {"a\\\\,b", ',', 3},
      {"abc", ',', -1},
      {"", ',', -1},
      {"x\\*y*", '*', 4},
      {"a\\", '\\', 1},
  };
  for (const auto& c : cases) {
    const char* found = ssh_glob_find_unescaped(c.text, c.ch, '\\');
    EXPECT_EQ(c.expected, found ? static_cast<int>(found - c.text) : -1) << c.text;
  }
  EXPECT_EQ(nullptr, ssh_glob_find_unescaped(nullptr, ',', '\\'));
}

}  // namespace

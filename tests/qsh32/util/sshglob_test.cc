// Escape-aware search: a character is escaped by an odd number of escape
// characters right before it.
#include "qsh32/util/sshglob.h"

#include <gtest/gtest.h>

#include <string>

#include "qsh32/core/sshmalloc.h"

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

TEST(GlobEscapes, FirstWildcardIsTheLeftmostUnescapedOne) {
  const struct {
    const char* text;
    int expected;  // offset, or -1 for none
  } cases[] = {
      {"x*.txt", 1},      {"a/b?c", 3},      {"a[0-9]", 1},     {"d/x]", 3},
      {"(a|b)", 0},       {"a|b", 1},        {"ab)", 2},        {"a#", 1},
      {"a\\\\*b", 3},  // an escaped backslash leaves the star free
      {"a\\*b", -1},      {"a\\*b?", 4},     {"plain/name", -1}, {"", -1},
      {"\\#\\[x\\]", -1}, {"a\\\\\\*", -1},  {"-{}~%", -1},
  };
  for (const auto& c : cases) {
    const char* found = ssh_glob_first_wildcard(c.text, '\\');
    EXPECT_EQ(c.expected, found ? static_cast<int>(found - c.text) : -1) << c.text;
  }
  EXPECT_EQ(nullptr, ssh_glob_first_wildcard(nullptr, '\\'));
  // Another escape character: the backslash is then plain.
  const char* text = "a\\*%?b";
  const char* found = ssh_glob_first_wildcard(text, '%');
  EXPECT_EQ(2, found ? static_cast<int>(found - text) : -1);
}

TEST(GlobEscapes, RemoveEscapesDropsEachEscapeAndAFinalOne) {
  const struct {
    const char* text;
    char escape;
    const char* expected;
  } cases[] = {
      {"a\\*b", '\\', "a*b"},
      {"a\\\\b", '\\', "a\\b"},
      {"ab\\", '\\', "ab"},
      {"\\", '\\', ""},
      {"", '\\', ""},
      {"\\\\\\", '\\', "\\"},
      {"x\\#y\\[1\\]", '\\', "x#y[1]"},
      {"plain", '\\', "plain"},
      {"a%%b%c%", '%', "a%bc"},
      {"a\\b", '%', "a\\b"},
  };
  for (const auto& c : cases) {
    char* out = ssh_glob_remove_escapes(c.text, c.escape);
    ASSERT_NE(nullptr, out) << c.text;
    EXPECT_EQ(c.expected, std::string(out)) << c.text;
    ssh_xfree(out);
  }
  EXPECT_EQ(nullptr, ssh_glob_remove_escapes(nullptr, '\\'));
}

}  // namespace

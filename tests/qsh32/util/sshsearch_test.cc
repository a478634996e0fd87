// The Find dialog's text search: plain and regular-expression search from a
// position in both directions.
#include "qsh32/util/sshsearch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

//                0123456789012345678901234567890123
const char kText[] = "foo bar foobar\r\nBar foo_x foo\r\nend";

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string copy = kText;
    ssh_search_set_text(s_, copy.data(), copy.size());
    copy.assign(copy.size(), 'z');  // the search keeps its own copy
  }
  void TearDown() override { ssh_search_free(s_); }
  SshSearch s_ = ssh_search_create();
};

struct StrCase {
  const char* pattern;
  long pos;
  int dir, match_case, whole_word;
  long offset;
};

const StrCase kStrCases[] = {
    {"foo", -1, 1, 0, 0, 0},
    {"foo", 0, 1, 0, 0, 8},      // not again at the position
    {"foo", 8, 1, 0, 0, 20},
    {"foo", 26, 1, 0, 0, -1},    // no wrap-around
    {"foo", -1, -1, 0, 0, 26},
    {"foo", 26, -1, 0, 0, 20},
    {"foo", 0, -1, 0, 0, -1},
    {"foo", 99, -1, 0, 0, 26},   // a position past the end
    {"foo", 99, 1, 0, 0, -1},
    {"bar", 4, 1, 0, 0, 11},
    {"bar", 11, 1, 0, 0, 16},    // "Bar" without match case
    {"bar", 11, 1, 1, 0, -1},
    {"BAR", -1, 1, 0, 0, 4},
    {"foo", 0, 1, 0, 1, 26},     // "foobar" and "foo_x" are not the word
    {"foo", -1, -1, 0, 1, 26},
    {"bar", 4, 1, 0, 1, 16},
    {"o.b", -1, 1, 0, 0, -1},    // plain text, not a pattern
    {"\r\nB", -1, 1, 0, 0, 14},
    {"", -1, 1, 0, 0, -1},
};

TEST_F(SearchTest, PlainSearch) {
  for (const StrCase& c : kStrCases) {
    ssh_search_set_pos(s_, c.pos);
    ssh_search_set_style(s_, c.match_case, c.whole_word);
    EXPECT_EQ(ssh_search_find_str(s_, c.pattern, strlen(c.pattern), c.dir), c.offset)
        << c.pattern << " from " << c.pos << " dir " << c.dir;
  }
}

struct RegexCase {
  const char* pattern;
  long pos;
  int dir;
  int valid;
  long offset, length;
};

const RegexCase kRegexCases[] = {
    {"fo+b", -1, 1, 1, 8, 4},
    {"^Bar", -1, 1, 1, 16, 3},       // line starts
    {"foo$", -1, 1, 1, 26, 3},       // line ends before CR LF
    {"o{2,0}", -1, 1, 1, 1, 2},      // n or more
    {"o{3,0}", -1, 1, 1, -1, 0},
    {"[{]{1,0}", -1, 1, 1, -1, 0},   // no rewrite inside a class
    {"[A-Z]ar", -1, 1, 1, 16, 3},    // with case
    {"BAR", -1, 1, 1, -1, 0},
    {"(?i)BAR", 4, 1, 1, 11, 3},
    {"b.r", -1, -1, 1, 11, 3},
    {"a.", 31, -1, 1, 17, 2},
    {"a.", 17, -1, 1, 12, 2},
    {"oo..", -1, -1, 1, 21, 4},      // "." stops at the line end
    {"\\bfoo\\b", 0, 1, 1, 26, 3},
    {"a*", -1, 1, 1, 5, 1},          // empty matches are skipped
    {"o b", -1, 1, 1, 2, 3},
    {"(", -1, 1, 0, -1, 0},
    {"[a-", -1, 1, 0, -1, 0},
    {"zzz", -1, 1, 1, -1, 0},
};

TEST_F(SearchTest, RegularExpressionSearch) {
  ssh_search_set_style(s_, 0, 1);  // the dialog's boxes do not apply
  for (const RegexCase& c : kRegexCases) {
    ssh_search_set_pos(s_, c.pos);
    long off = 123, len = 456;
    EXPECT_EQ(ssh_search_find_regex(s_, c.pattern, strlen(c.pattern), c.dir, &off, &len),
              c.valid)
        << c.pattern;
    EXPECT_EQ(off, c.offset) << c.pattern;
    if (c.offset >= 0) {
      EXPECT_EQ(len, c.length) << c.pattern;
    }
  }
}

TEST_F(SearchTest, StepsFromMatchToMatch) {
  long pos = -1;
  std::vector<long> found;
  for (;;) {
    ssh_search_set_pos(s_, pos);
    long off = ssh_search_find_str(s_, "o", 1, 1);
    if (off < 0) break;
    found.push_back(off);
    pos = off;
  }
  EXPECT_EQ(found, (std::vector<long>{1, 2, 9, 10, 21, 22, 27, 28}));
  pos = -1;
  found.clear();
  for (;;) {
    ssh_search_set_pos(s_, pos);
    long off, len;
    ASSERT_EQ(ssh_search_find_regex(s_, "o+", 2, -1, &off, &len), 1);
    if (off < 0) break;
    found.push_back(off);
    pos = off;
  }
  EXPECT_EQ(found, (std::vector<long>{28, 27, 22, 21, 10, 9, 2, 1}));
}

TEST(SearchPatternTest, BacktrackingIsBounded) {
  SshSearch s = ssh_search_create();
  std::string text(40, 'a');
  ssh_search_set_text(s, text.data(), text.size());
  long off, len;
  EXPECT_EQ(ssh_search_find_regex(s, "(a+)+b", 6, 1, &off, &len), 1);
  EXPECT_EQ(off, -1);
  ssh_search_free(s);
}

}  // namespace

// Wildcard matching: the rules as a table, exactness of escaped texts, and
// agreement with a plain reference matcher over every short case.
#include "qsh32/util/sshmatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"

namespace {

// Checks the wildcard matcher in three ways: a table of chosen pairs, a round trip through the
// escaping function, and a comparison with a simple recursive matcher over every short input. The
// generator supplies the texts and patterns for the last of these, so a rule changed in the
// matcher has to be changed in the recursion as well. Throughout, a pattern must cover the whole
// text, not just a part of it.
struct MatchCase {
  const char* text;
  const char* pattern;
  bool matches;
};

TEST(SshMatchPattern, WildcardsEscapesAndWholeTextRule) {
  const MatchCase cases[] = {
      {"", "", true},
      {"", "*", true},
      {"", "?", false},
      {"abc", "abc", true},
      {"abc", "ab", false},
      {"abc", "abcd", false},
      {"abc", "a*", true},
      {"abc", "*c", true},
      {"abc", "*b*", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "***", true},
      {"abbbc", "a*b*c", true},
      {"abcbd", "a*bd", true},
      {"abcbe", "a*bd", false},
      {"Save changes to profile 'a*b'?", "Save changes to profile '*'\\?", true},
      {"Save changes to profile 'x'!", "Save changes to profile '*'\\?", false},
      {"a*c", "a\\*c", true},
      {"abc", "a\\*c", false},
      {"a?c", "a\\?c", true},
      {"abc", "a\\?c", false},
      {"a\\c", "a\\\\c", true},
      {"a\\", "a\\", true},
      {"ABC", "abc", false},
      {"caf\xc3\xa9", "caf??", true},
      {"x\ny", "x*y", true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(ssh_match_pattern(c.text, c.pattern), c.matches)
        << "'" << c.text << "' against '" << c.pattern << "'";
  EXPECT_FALSE(ssh_match_pattern(nullptr, "*"));
  EXPECT_FALSE(ssh_match_pattern("a", nullptr));
}

TEST(SshMatchPattern, AnEscapedTextMatchesOnlyItself) {
  const char* texts[] = {"", "plain", "*", "?", "\\", "a*b?c\\d", "'%s'?", "**\\\\??"};
  for (const char* text : texts) {
    char* pattern = ssh_match_escape(text);
    EXPECT_TRUE(ssh_match_pattern(text, pattern)) << text;
    // A star left unescaped at the end would swallow the extra letter, so this catches what the
    // match above cannot.
    std::string longer = std::string(text) + "x";
    EXPECT_FALSE(ssh_match_pattern(longer.c_str(), pattern)) << text;
    // An empty text has no first character to replace. For the others the replacement always
    // differs from the original, and a leading wildcard left unescaped would accept it.
    if (*text) {
      std::string other = std::string(text);
      other[0] = other[0] == 'z' ? 'y' : 'z';
      EXPECT_FALSE(ssh_match_pattern(other.c_str(), pattern)) << text;
    }
    ssh_xfree(pattern);
  }
  EXPECT_EQ(ssh_match_escape(nullptr), nullptr);
}

// The rules written out as a recursion over the two strings.
bool ReferenceMatch(const std::string& t, size_t i, const std::string& p, size_t j) {
  if (j == p.size()) return i == t.size();
  // A star either matches nothing more and is passed over, or takes one character and stays in
  // place to take further ones.
  if (p[j] == '*')
    return ReferenceMatch(t, i, p, j + 1) || (i < t.size() && ReferenceMatch(t, i + 1, p, j));
  // Comes after the star case because a star may still match nothing at the end of the text, as
  // with "" against "*".
  if (i == t.size()) return false;
  if (p[j] == '?') return ReferenceMatch(t, i + 1, p, j + 1);
  if (p[j] == '\\' && j + 1 < p.size())
    return t[i] == p[j + 1] && ReferenceMatch(t, i + 1, p, j + 2);
  return t[i] == p[j] && ReferenceMatch(t, i + 1, p, j + 1);
}

std::vector<std::string> AllStrings(const std::string& alphabet, size_t max_len) {
  std::vector<std::string> out{""};
  // The vector grows while it is walked, which yields the strings in order of length. It is
  // indexed because push_back may move the elements and invalidate iterators.
  for (size_t start = 0; start < out.size(); start++)
    if (out[start].size() < max_len)
      for (char c : alphabet) out.push_back(out[start] + c);
  return out;
}

TEST(SshMatchPattern, AgreesWithTheReferenceOnEveryShortCase) {
  // Four letters up to length 4 give 1+4+16+64+256 = 341 texts, and five give 781 patterns, so
  // 266,321 pairs are compared. Raising either length multiplies this quickly.
  const std::vector<std::string> texts = AllStrings("ab*\\", 4);
  const std::vector<std::string> patterns = AllStrings("ab*?\\", 4);
  // Each mismatch is counted, but just the first nine are printed, so a broken rule does not flood
  // the log.
  int disagreements = 0;
  for (const std::string& p : patterns)
    for (const std::string& t : texts)
      if (ssh_match_pattern(t.c_str(), p.c_str()) != ReferenceMatch(t, 0, p, 0) &&
          ++disagreements < 10)
        ADD_FAILURE() << "'" << t << "' against '" << p << "'";
  EXPECT_EQ(disagreements, 0);
}

}  // namespace

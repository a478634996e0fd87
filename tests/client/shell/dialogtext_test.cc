// The dialogs' small text jobs: characters of UTF-8 texts and the
// numbered marks of string-table texts.
#include "client/shell/dialogtext.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogText, CharacterCountCountsCharactersNotBytes) {
  const std::pair<const char*, size_t> cases[] = {
      {"", 0},
      {"port 22", 7},
      {"\xc3\xa4\xc3\xb6\xc3\xbc", 3},  // three two-byte letters
      {"\xe6\x97\xa5\xe6\x9c\xac", 2},  // two three-byte characters
      {"a\xf0\x9f\x94\x91z", 3},        // a four-byte one between letters
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(count, CharacterCount(text)) << text;
}

TEST(DialogText, FillNumberedFillsEveryMarkWithItsArgument) {
  struct Case {
    unsigned int id;
    std::initializer_list<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {61714, {"1", "30000"}, "Please enter an integer between 1 and 30000."},
      // A mark without an argument stays.
      {61714, {"5"}, "Please enter an integer between 5 and %2."},
      {61716, {"256"}, "Please enter no more than 256 characters."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, FillNumbered(c.id, c.args));
}

}  // namespace

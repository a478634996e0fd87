// Splitting and joining comma-separated name lists, the one reading of a
// list that KEXINIT, the authentication methods and the settings share.
#include "qsh32/crypto/sshnamelist.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// One list with the names it must split into. The rule becomes the test's name suffix, so it must
// be unique and made of letters and digits as gtest requires.
struct SplitCase {
  const char* rule;
  std::string list;
  Names names;
  // Null skips the join check. The row with a NUL byte needs that, since a C string would end at
  // the NUL.
  const char* joined;  // the names joined again
};

const SplitCase kSplitCases[] = {
    {"EmptyListHasNoNames", "", {}, ""},
    {"OneName", "password", {"password"}, "password"},
    {"NamesKeepTheirOrder", "b,a,c", {"b", "a", "c"}, "b,a,c"},
    {"EmptyItemsAreDropped", ",a,,b,", {"a", "b"}, "a,b"},
    {"OnlyCommasHaveNoNames", ",,,", {}, ""},
    {"BlanksAndCaseArePartOfTheName", " a,A ", {" a", "A "}, " a,A "},
    {"RepeatedNamesStay", "a,a", {"a", "a"}, "a,a"},
    {"NulByteStaysInsideItsName", std::string("a\0b,c", 5), {std::string("a\0b", 3), "c"},
     nullptr},
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.rule; }

class NameListSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NameListSplit, GivesTheNamesAndJoinsThemBack) {
  const SplitCase& c = GetParam();
  Names names = ssh_name_list_split(c.list);
  EXPECT_EQ(c.names, names);
  if (c.joined) {
    // Joining restores the names, not always the original text: ",a,,b," comes back as "a,b".
    EXPECT_EQ(c.joined, ssh_name_list_join(names));
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, NameListSplit, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.rule);
                         });

TEST(NameListContains, ComparesWholeNamesExactly) {
  const Names names = ssh_name_list_split("hmac-sha1,hmac-md5-96,none");
  // The false rows are near misses: hmac-md5 is a prefix of a held name, HMAC-SHA1 differs in
  // case, and "hmac-sha1,none" is a piece of the list but not one name.
  struct {
    const char* name;
    bool held;
  } cases[] = {{"hmac-sha1", true},     {"hmac-md5-96", true}, {"none", true},
               {"hmac-md5", false},     {"HMAC-SHA1", false},  {"hmac-sha1,none", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(c.held, ssh_name_list_contains(names, c.name)) << c.name;
  // An empty list does not count as holding the empty name.
  EXPECT_FALSE(ssh_name_list_contains({}, ""));
}

}  // namespace

// The public-key sources of the Authentication page apart from its window:
// their display names and add commands, the rows a stored digits text
// loads as and the text the rows save as.
#include "client/settingsdlg/authmethods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

TEST(PubKeyMethods, EachDigitHasItsNameAndItsCommand) {
  struct Case {
    int digit;
    const char* name;
    int command;
  } cases[] = {
      {0, "Agent Keys", 3044},
      {1, "User Keys", 3040},
      {2, "Agent Certificates", 3045},
      {3, "User Certificates", 3041},
      {4, "PKCS #11 Keys", 3042},
      {5, "PKCS #11 Certificates", 3043},
      {6, "System-Provided Certificates", 34179},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, PubKeyMethodDisplayName(c.digit));
    const PubKeyMethod* by_command = PubKeyMethodByCommand(c.command);
    ASSERT_NE(nullptr, by_command) << c.command;
    EXPECT_EQ(c.digit, by_command->digit);
  }
  for (int outside : {-1, 7, 9, int{'0'}})
    EXPECT_EQ("", PubKeyMethodDisplayName(outside)) << outside;
  for (int other : {0, 34113, 3046}) EXPECT_EQ(nullptr, PubKeyMethodByCommand(other)) << other;
}

TEST(PubKeyMethods, StoredDigitsLoadAndSaveAsThePageShowsThem) {
  struct Case {
    const char* stored;
    Rows rows;
    const char* saved;
  } cases[] = {
      {"0213456",
       {"Agent Keys", "Agent Certificates", "User Keys", "User Certificates", "PKCS #11 Keys",
        "PKCS #11 Certificates", "System-Provided Certificates"},
       "0213456"},
      {"19", {"User Keys", ""}, "1"},
      {"1x9", {"User Keys", ""}, "1"},
      {"3131", {"User Certificates", "User Keys"}, "31"},
      {"", {}, ""},
      {"60", {"System-Provided Certificates", "Agent Keys"}, "60"},
  };
  for (const Case& c : cases) {
    Rows rows = PubKeyMethodRows(c.stored);
    EXPECT_EQ(c.rows, rows) << c.stored;
    EXPECT_EQ(c.saved, PubKeyMethodsText(rows)) << c.stored;
  }
  EXPECT_EQ("", PubKeyMethodsText({"agent keys", "Password", ""}));
}

}  // namespace

// The Connect dialog's rules apart from its window: method rows for a
// methods text and back, the recent lists, the field checks.
#include "client/shell/connectdlg.h"

#include <gtest/gtest.h>

namespace {

// Checks the dialog's rules as plain functions, without a window: ConnectMethodRows and
// ConnectMethodsText convert between a comma-separated methods text and display rows,
// ConnectFillRecent merges a value with its recent list, and ConnectCheckFields judges the
// entries. Tables of input and expected result drive most of it, and the two conversions are also
// run against each other for each known method.
TEST(ConnectDialogModel, MethodRowsForAMethodsText) {
  struct Case {
    const char* methods;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"publickey,password,publickey,hostbased", {"Public Key", "Password"}},
      {"", {}},
      {"Keyboard-Interactive,,GSSAPI-with-MIC", {"Keyboard Interactive", "GSSAPI"}},
      {"pam-1@kelvarin.com,securid-1@kelvarin.com,pam-1", {"Pam", "SecurID"}},
      {" password", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnectMethodRows(c.methods), c.rows) << c.methods;
}

TEST(ConnectDialogModel, MethodsTextForTheRows) {
  EXPECT_EQ(ConnectMethodsText({"Keyboard Interactive", "Public Key", "Password"}),
            "keyboard-interactive,publickey,password");
  EXPECT_EQ(ConnectMethodsText({}), "");
  // A row that is no display name leaves an empty entry.
  EXPECT_EQ(ConnectMethodsText({"Password", "Telepathy", "GSSAPI"}),
            "password,,gssapi-with-mic");
  // Every add command names a method whose rows come back as its name.
  for (const ConnectMethod& m : ConnectMethods()) {
    // Compares addresses, so the lookup has to return the table's own entry and not a copy.
    ASSERT_EQ(ConnectMethodByCommand(m.add_command), &m);
    EXPECT_EQ(ConnectMethodsText(ConnectMethodRows(m.name)), m.name);
  }
  EXPECT_EQ(ConnectMethodByCommand(34101), nullptr);
}

TEST(ConnectDialogModel, RecentListsKeepTheirOrderAndTakeTheValue) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string value;
    std::string value_after;
    std::vector<std::string> shown;
    bool focus;
  };
  const Case cases[] = {
      {"empty value takes entry 1", {"one", "two"}, "", "one", {"one", "two"}, true},
      {"empty value, empty list", {}, "", "", {}, true},
      {"new value goes on top", {"one", "two"}, "three", "three", {"three", "one", "two"}, false},
      {"known value stays in place", {"one", "two"}, "two", "two", {"one", "two"}, false},
  };
  for (const Case& c : cases) {
    // Works on a copy, because the call may replace an empty value with the first recent entry.
    std::string value = c.value;
    std::vector<std::string> shown;
    // The result is true when the value came in empty, even if the list then filled it.
    EXPECT_EQ(ConnectFillRecent(c.entries, &value, &shown), c.focus) << c.name;
    EXPECT_EQ(value, c.value_after) << c.name;
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

TEST(ConnectDialogModel, FieldChecksInTheirOrder) {
  struct Case {
    const char* user;
    const char* host;
    long port;
    int result;
  };
  // 0 means the fields pass. The user is checked before the host and the host before the port, so
  // the first row, wrong in all three, gives 20003.
  const Case cases[] = {
      {"", "", 0, 20003},        {"", "h", 22, 20003},   {"u", "", 22, 20002},
      {"u", "h", 0, 1},          {"u", "h", 70000, 1},   {"u", "h", 1, 0},
      {"u", "h", 65535, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConnectCheckFields(c.user, c.host, c.port), c.result)
        << c.user << "@" << c.host << ":" << c.port;
}

}  // namespace

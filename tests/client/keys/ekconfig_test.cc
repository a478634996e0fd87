// The token provider configuration model: the initialization string built
// from the provider dialog's parts and taken apart again, and the
// "Providers" entries loaded and saved as the configuration page does.
#include "client/keys/ekconfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"

namespace {

TEST(EkInitString, IsBuiltFromTheDllTheSlotsAndTheRest) {
  struct Case {
    const char* dll;
    const char* slots;
    const char* extra;
    const char* expected;
  } cases[] = {
      {"pk.dll", "", "", "dll(pk.dll) slots(0) "},
      {"pk.dll", "1 2", "x", "dll(pk.dll) slots(1 2) x"},
      {"/usr/lib/softhsm/libsofthsm2.so", "0x7b85a1b6", "",
       "dll(/usr/lib/softhsm/libsofthsm2.so) slots(0x7b85a1b6) "},
      {"", "", "a  b ", "dll() slots(0) a  b "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, BuildPkcs11InitString(c.dll, c.slots, c.extra)) << c.expected;
}

// Each part not found keeps the field's value; the rest is the string
// without the first dll and slots parts, blanks at its start removed.
TEST(EkInitString, IsTakenApartIntoTheDialogsFields) {
  struct Case {
    const char* init;
    Pkcs11InitParts before;
    Pkcs11InitParts after;
  } cases[] = {
      {"dll(pk.dll) slots(3) x", {}, {"pk.dll", "3", "x"}},
      {"slots(2) dll(pk.dll)", {}, {"pk.dll", "2", ""}},
      {"dll(pk.dll) slots(0) ", {}, {"pk.dll", "0", ""}},
      {"dll(a.so) slots(1 2)  more  text ", {}, {"a.so", "1 2", "more  text "}},
      // Missing parts leave the fields as they were.
      {"nothing here", {"old.so", "7", "e"}, {"old.so", "7", "nothing here"}},
      {"dll(open slots", {"old.so", "7", ""}, {"old.so", "7", "dll(open slots"}},
      {"dll x(y) z", {}, {"y", "", "dll x(y) z"}},
      // Only the first occurrence of each part is removed.
      {"dll(a) dll(a) slots(1)", {}, {"a", "1", "dll(a) "}},
      {"", {"keep", "", ""}, {"keep", "", ""}},
  };
  for (const Case& c : cases) {
    Pkcs11InitParts parts = c.before;
    ParsePkcs11InitString(c.init, &parts);
    EXPECT_EQ(c.after.dll, parts.dll) << c.init;
    EXPECT_EQ(c.after.slots, parts.slots) << c.init;
    EXPECT_EQ(c.after.extra, parts.extra) << c.init;
  }
  // A dll part without its closing bracket is no dll part.
  std::string dll = "kept";
  EXPECT_FALSE(ParseDll("dll(", &dll));
  EXPECT_EQ("kept", dll);
  std::string slots = "kept";
  EXPECT_FALSE(ParseSlots("dll(x)", &slots));
  EXPECT_EQ("kept", slots);
}

// A string whose parts come in another order is rewritten in the order
// dll, slots, rest once a part changes; an unchanged one parses back into
// the same string.
TEST(EkInitString, RoundTripsThroughTheParts) {
  for (const char* init : {"dll(pk.dll) slots(3) x", "dll(pk.dll) slots(0) "}) {
    Pkcs11InitParts parts;
    ParsePkcs11InitString(init, &parts);
    EXPECT_EQ(init, BuildPkcs11InitString(parts.dll, parts.slots, parts.extra));
  }
  Pkcs11InitParts parts;
  ParsePkcs11InitString("slots(2) dll(pk.dll)", &parts);
  EXPECT_EQ("dll(pk.dll) slots(2) ", BuildPkcs11InitString(parts.dll, parts.slots, parts.extra));
}

TEST(EkEnabledText, OnlyYesReadsAsEnabled) {
  EXPECT_STREQ("Yes", EkEnabledText(true));
  EXPECT_STREQ("No", EkEnabledText(false));
  EXPECT_TRUE(EkEnabledFromText("Yes"));
  for (const char* text : {"No", "yes", "YES", "", "Yes "}) EXPECT_FALSE(EkEnabledFromText(text));
}

class EkProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDefaultSettings(); }
  void TearDown() override { FreeGlobalSettings(); }
  static std::vector<std::string> Entries(const CConfig* store) {
    std::vector<std::string> entries;
    for (int i = 0; const char* e = store->ListGetAt(setting::kProviders, i); ++i)
      entries.push_back(e);
    return entries;
  }
};

// Rows up to the first entry GetProvider cannot read; that entry and every
// one behind it are kept verbatim and written back after the rows.
TEST_F(EkProvidersTest, LoadsRowsUpToTheFirstUnreadableEntryAndKeepsTheRest) {
  CConfig* global = GetSettings();
  ASSERT_NE(nullptr, global);
  for (const char* e : {"PKCS #11=dll(pk.dll) slots(0) =1", "Other=raw text=0",
                        "broken entry", "PKCS #11=dll(late.so) slots(0) =1"})
    global->ListAdd(setting::kProviders, e);
  EkProviderList list = LoadEkProviders();
  EXPECT_EQ(list.rows, (std::vector<EkProviderRow>{{"PKCS #11", "dll(pk.dll) slots(0) ", true},
                                                    {"Other", "raw text", false}}));
  EXPECT_EQ(list.kept, (std::vector<std::string>{"broken entry",
                                                 "PKCS #11=dll(late.so) slots(0) =1"}));

  CConfig target(*global);
  list.rows.push_back({"PKCS #11", "dll(new.so) slots(1 2) x", false});
  SaveEkProviders(list.rows, list.kept, &target);
  EXPECT_EQ(Entries(&target),
            (std::vector<std::string>{"PKCS #11=dll(pk.dll) slots(0) =1", "Other=raw text=0",
                                      "PKCS #11=dll(new.so) slots(1 2) x=0", "broken entry",
                                      "PKCS #11=dll(late.so) slots(0) =1"}));
  // The global store is not the target.
  EXPECT_EQ(4u, Entries(global).size());
}

TEST_F(EkProvidersTest, AnEmptyListStoresNoEntryAndLoadsBackEmpty) {
  CConfig* global = GetSettings();
  global->ListAdd(setting::kProviders, "PKCS #11=dll(pk.dll) slots(0) =1");
  SaveEkProviders({}, {}, global);
  EXPECT_TRUE(Entries(global).empty());
  EkProviderList list = LoadEkProviders(global);
  EXPECT_TRUE(list.rows.empty());
  EXPECT_TRUE(list.kept.empty());
  // A saved row reads back as the same row through the catalogue.
  SaveEkProviders({{"PKCS #11", "dll(pk.dll) slots(0) ", true}}, {}, global);
  std::string type, init;
  bool enabled = false;
  ASSERT_TRUE(GetProvider(0, &type, &init, &enabled, global));
  EXPECT_EQ("PKCS #11", type);
  EXPECT_EQ("dll(pk.dll) slots(0) ", init);
  EXPECT_TRUE(enabled);
}

}  // namespace

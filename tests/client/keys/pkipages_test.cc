// The PKI pages' settings: the LDAP servers list split and joined as the
// LDAP servers page stores it (a long list survives a save whole), the
// certificates page's two check boxes, and where an import dialog starts.
#include "client/keys/pkipages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"

namespace {

using Items = std::vector<std::string>;

TEST(PkiLdapServers, StoredTextIsSplitAtCommasUpToTheFirstMissingField) {
  struct Case {
    const char* text;
    Items items;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      // An empty field between two commas is an item; an empty last field
      // ends the list.
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},
      {",a", {"", "a"}},
      // Blanks belong to the items; nothing checks a URL.
      {"ldap://h:389/, x y", {"ldap://h:389/", " x y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.items, SplitPkiLdapServers(c.text)) << c.text;
}

TEST(PkiLdapServers, ItemsAreJoinedByOneCommaWithoutBlanks) {
  EXPECT_EQ("", JoinPkiLdapServers({}));
  EXPECT_EQ("a,b", JoinPkiLdapServers({"a", "b"}));
  EXPECT_EQ("a,,b", JoinPkiLdapServers({"a", "", "b"}));
}

class PkiSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDefaultSettings(); }
  void TearDown() override { FreeGlobalSettings(); }
};

TEST_F(PkiSettingsTest, AListLongerThan256CharactersSurvivesASave) {
  CConfig store(*GetSettings());
  Items items;
  for (int i = 0; i < 16; ++i)
    items.push_back("ldap://directory-server-" + std::to_string(i) + ".example.com:389/");
  ASSERT_GT(JoinPkiLdapServers(items).size(), 520u);
  WritePkiLdapServers(&store, items);
  EXPECT_EQ(JoinPkiLdapServers(items).substr(0, 511), store.GetCString(setting::kPkiLdapServers));
  EXPECT_EQ(items, ReadPkiLdapServers(store));
  // Read and written again, as an OK of the page does: nothing lost.
  WritePkiLdapServers(&store, ReadPkiLdapServers(store));
  EXPECT_EQ(items, ReadPkiLdapServers(store));
  // The global store is not the page's.
  EXPECT_TRUE(ReadPkiLdapServers(*GetSettings()).empty());
}

TEST_F(PkiSettingsTest, CheckBoxesAreReadAndWrittenAsTheirOwnSettings) {
  CConfig store(*GetSettings());
  CertificatePageSettings read = ReadCertificatePageSettings(store);
  EXPECT_FALSE(read.disable_crls);
  EXPECT_FALSE(read.include_system_cas);
  for (auto [crls, system] : {std::pair{true, false}, {false, true}, {true, true}}) {
    WriteCertificatePageSettings(&store, {crls, system});
    EXPECT_EQ(crls, store.GetBool(setting::kDisableCRLs));
    EXPECT_EQ(system, store.GetBool(setting::kPKIIncludeSystemCAs));
    read = ReadCertificatePageSettings(store);
    EXPECT_EQ(crls, read.disable_crls);
    EXPECT_EQ(system, read.include_system_cas);
  }
}

TEST_F(PkiSettingsTest, ImportStartsInTheStoredFolderOrTheHomeFolder) {
  CConfig store(*GetSettings());
  setenv("HOME", "/home/tester", 1);
  // The stored default "\\" and an empty value mean the home folder.
  EXPECT_EQ("/home/tester", ImportStartFolder(store));
  store.SetString(setting::kImportDirectory, "");
  EXPECT_EQ("/home/tester", ImportStartFolder(store));
  store.SetString(setting::kImportDirectory, "/srv/certs");
  EXPECT_EQ("/srv/certs", ImportStartFolder(store));
}

}  // namespace

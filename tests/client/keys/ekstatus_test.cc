// The token pages' models: the status tree built from the layer's lists,
// the grey shift of a disabled provider's images, the usage text, the
// actions a selected item allows, and the agent keys page's rows and
// buttons.
#include "client/keys/ekstatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/keys/ekagentkeys.h"

namespace {

using Items = std::vector<EkStatusItem>;

TEST(EkUsageText, NamesTheSetFlagsInTheirOrder) {
  struct Case {
    unsigned int usage;
    const char* text;
  } cases[] = {
      {0, "Key Usage: ."},
      {1, "Key Usage: Authentication."},
      {5, "Key Usage: Authentication, Signatures."},
      {7, "Key Usage: Authentication, Encryption, Signatures."},
      {6, "Key Usage: Encryption, Signatures."},
      {8 | 2, "Key Usage: Encryption."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, EkUsageText(c.usage)) << c.usage;
}

TEST(EkImages, DisablingShiftsTheEnabledFormsAndEnablingBringsThemBack) {
  // image, after disabling, after enabling
  const int table[][3] = {{0, 7, 0},  {1, 8, 1},   {2, 9, 2},   {3, 10, 3}, {4, 4, 4},
                          {5, 5, 5},  {6, 13, 6},  {7, 7, 0},   {8, 8, 1},  {9, 9, 2},
                          {10, 10, 3}, {11, 11, 11}, {12, 12, 12}, {13, 13, 6}};
  for (const auto& row : table) {
    EXPECT_EQ(row[1], EkShiftedImage(row[0], true)) << row[0];
    EXPECT_EQ(row[2], EkShiftedImage(row[0], false)) << row[0];
  }
  for (int image : {1, 2, 3, 6})
    EXPECT_EQ(image, EkShiftedImage(EkShiftedImage(image, true), false));
}

// Two providers of one type ("pkcs11" and "pkcs11.1:"): a key belongs to
// the longest name that begins its path; a key of no provider is not
// shown; a key with a certificate gives two sibling items; a provider
// without keys shows image 2, a disabled one its grey forms.
TEST(EkStatusTree, GroupsKeysUnderTheirProvidersWithTheirImages) {
  EkStatusInput in;
  in.provider_names = {"pkcs11", "pkcs11.1:", "pkcs11.2:"};
  in.provider_texts = {"Soft token (a.so)", "Card (b.so)", "Empty (c.so)"};
  in.provider_enabled = {true, false, true};
  in.key_paths = {"cadrelle00ff", "pkcs11SER/01", "pkcs11.1:SER2/02", "pkcs11SER/03",
                  "pkcs11.1:SER2/04"};
  in.labels = {"agent key", "Card: key [1]", "dsakey", "certkey", "other"};
  in.subjects = {"X509 Certificate: CN=Agent", "", "", "X509 Certificate: CN=Bob,O=Acme,C=FI",
                 "X509 Certificate: CN=Grey"};
  Items expected = {
      {"Soft token (a.so)", 3, 0, -1},
      {"Card: key [1]", 1, 1, 0},
      {"certkey", 1, 3, 0},
      {"X509 Certificate: CN=Bob,O=Acme,C=FI", 6, 3, 0},
      {"Card (b.so)", 10, 1, -1},
      {"dsakey", 8, 2, 4},
      {"other", 8, 4, 4},
      {"X509 Certificate: CN=Grey", 13, 4, 4},
      {"Empty (c.so)", 2, 2, -1},
  };
  EXPECT_EQ(expected, BuildEkStatusTree(in));

  // Disabling the third and enabling the second give the other forms.
  in.provider_enabled = {true, true, false};
  Items tree = BuildEkStatusTree(in);
  std::vector<int> images;
  for (const EkStatusItem& item : tree) images.push_back(item.image);
  EXPECT_EQ((std::vector<int>{3, 1, 1, 6, 3, 1, 1, 6, 9}), images);
}

TEST(EkStatusTree, NoProvidersGiveAnEmptyTree) {
  EkStatusInput in;
  in.key_paths = {"cadrelle01"};
  in.labels = {"agent"};
  in.subjects = {""};
  EXPECT_TRUE(BuildEkStatusTree(in).empty());
  EXPECT_EQ(-1, EkOwnerOfKey({"pkcs11"}, "pkcs1"));
  EXPECT_EQ(-1, EkOwnerOfKey({}, "pkcs11x"));
  EXPECT_EQ(1, EkOwnerOfKey({"pkcs11", "pkcs11.1:", "pkcs11.10:"}, "pkcs11.1:S/01"));
  EXPECT_EQ(2, EkOwnerOfKey({"pkcs11", "pkcs11.1:", "pkcs11.10:"}, "pkcs11.10:S/01"));
}

TEST(EkStatusActions, FollowTheSelectedItemsImage) {
  struct Case {
    int image;
    bool provider_enabled;
    bool enable, disable, upload, view, usage;
  } cases[] = {
      {1, true, false, false, true, false, true},     // key
      {8, true, false, false, false, false, true},    // key of a disabled provider
      {6, true, false, false, false, true, false},    // certificate
      {13, true, false, false, false, false, false},  // grey certificate
      {3, true, false, true, false, false, false},    // enabled provider
      {2, true, false, true, false, false, false},
      {10, false, true, false, false, false, false},  // disabled provider
      {9, false, true, false, false, false, false},
      {0, true, false, false, false, false, false},
      {-1, true, false, false, false, false, false},  // no selection
  };
  for (const Case& c : cases) {
    EkStatusActions a = EkStatusActionsFor(c.image, c.provider_enabled);
    EXPECT_EQ(c.enable, a.enable_provider) << c.image;
    EXPECT_EQ(c.disable, a.disable_provider) << c.image;
    EXPECT_EQ(c.upload, a.upload) << c.image;
    EXPECT_EQ(c.view, a.view) << c.image;
    EXPECT_EQ(c.usage, a.show_usage) << c.image;
  }
}

// Token keys come before the agent's in the key list: the rows are the
// agent's keys only, and their data is the key list index (plus 1000 for
// the certificate row right after its key).
TEST(EkAgentKeyRows, ListOnlyTheAgentsKeysByTheirKeyListIndex) {
  const std::vector<std::string> paths = {"pkcs11SER/01", "pkcs11SER/02", "cadrelle0a",
                                          "cadrelle0b", "pkcs11SER/03"};
  const std::vector<std::string> labels = {"token 1", "token 2", "agent a", "agent b", "token 3"};
  const std::vector<std::string> subjects = {"X509 Certificate: CN=T", "", "",
                                             "X509 Certificate: CN=B", ""};
  auto is_agent = [](const std::string& path) { return path.rfind("cadrelle", 0) == 0; };
  std::vector<EkAgentKeyRow> expected = {
      {"agent a", 1, 2}, {"agent b", 1, 3}, {"X509 Certificate: CN=B", 6, 1003}};
  EXPECT_EQ(expected, MakeEkAgentKeyRows(paths, labels, subjects, is_agent));
  EXPECT_TRUE(MakeEkAgentKeyRows(paths, labels, subjects, [](const std::string&) {
                return false;
              }).empty());
}

TEST(EkAgentKeyButtons, FollowTheSelectedRowAndTheAgent) {
  struct Case {
    long long data;
    bool agent;
    EkAgentKeyButtons buttons;
  } cases[] = {
      {-1, false, {false, false, false}}, {-1, true, {false, false, true}},
      {0, true, {true, false, true}},     {999, false, {true, false, false}},
      {1000, true, {false, true, true}},  {1003, false, {false, true, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.buttons, EkAgentKeyButtonsFor(c.data, c.agent)) << c.data;
}

}  // namespace

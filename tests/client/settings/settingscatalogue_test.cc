// The settings catalogue: defaults of a fresh store, key and section names,
// comma-list and provider helpers, and the display names of methods and
// algorithms.
#include "client/settings/settingscatalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher_defaults.h"

namespace {

using namespace setting;

// The helpers that take no store argument work on one shared store, reached through GetSettings().
// SetUp fills it with the defaults and TearDown frees it, so edits made in one test do not reach
// the next. store() dereferences the pointer unchecked and is meant for use between those two
// calls.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { InitDefaultSettings(); }
  void TearDown() override { FreeGlobalSettings(); }
  CConfigStorage& store() { return *GetSettings(); }
};

TEST_F(CatalogueTest, RowsAreUniqueNamedAndSplitByScope) {
  int count = 0;
  const SettingDefinition* rows = SettingCatalogue(&count);
  // An ASSERT, because the loop and the last-row check below index the table by this count.
  ASSERT_EQ(count, 150);
  int global = 0;
  std::set<int> ids;
  for (int i = 0; i < count; i++) {
    // insert() reports false in its second member when the id is already in the set, which is how
    // a duplicate row shows up.
    EXPECT_TRUE(ids.insert(rows[i].id).second) << rows[i].id;
    EXPECT_NE(SettingSectionName(rows[i].section_id), nullptr) << rows[i].id;
    // Index -1 asks for the bare key name; a list index adds a suffix such as "_2".
    EXPECT_FALSE(SettingKeyName(rows[i].id, -1).empty()) << rows[i].id;
    global += rows[i].global;
  }
  // The two scopes add up to the whole table, 87 + 63 = 150. A new row therefore changes the total
  // above and one of these two numbers.
  EXPECT_EQ(global, 87);
  EXPECT_EQ(count - global, 63);
  EXPECT_EQ(rows[0].id, kIncludeGlobalSettings);
  EXPECT_EQ(rows[count - 1].id, kAuthMethods);
}

TEST_F(CatalogueTest, FreshStoreAnswersTheDefaults) {
  EXPECT_EQ(store().GetInt(kPortNumber), 22);
  EXPECT_EQ(store().GetCString(kTerminalType), "vt100");
  EXPECT_EQ(store().GetCString(kAuthMethods),
            "publickey,keyboard-interactive,password,gssapi-with-mic");
  // Starting at -1, outside the range of a colour part, makes an output that was never written
  // visible.
  int r = -1, g = -1, b = -1;
  store().GetColor(kSelectionBackgroundColor, &r, &g, &b);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({0, 0, 160}));
  EXPECT_EQ(store().GetInt(kFileTransferBufferSize), 32);
  EXPECT_EQ(store().GetInt(kNumberOfWindows), 1);
  // Compared with the cipher library's own constant rather than a literal, so the default has to
  // follow that list when it changes.
  EXPECT_EQ(store().GetCString(kCiphers), SSH_CIPHER_DEFAULT_LIST);
  EXPECT_EQ(store().GetCString(kUploadDirectory), "\\");
  EXPECT_TRUE(store().GetBool(kForwardAgent));
  EXPECT_FALSE(store().GetBool(kForwardX11));
  EXPECT_EQ(store().GetInt(kDebuggingLevel), 4);
  EXPECT_EQ(store().ListGetCount(kProviders), 0);
  EXPECT_TRUE(store().FindItem(kProviders)->IsGlobal());
  EXPECT_FALSE(store().FindItem(kFolderFavorite)->IsGlobal());
  // The section matters for kPrinterCharSet because its key name, "CharSet", is the same as that
  // of kFontCharSet; only the section tells the two apart in a file.
  EXPECT_EQ(store().FindItem(kSsh1WarningLevel)->GetSectionId(), setting_section::kConnection);
  EXPECT_EQ(store().FindItem(kPrinterCharSet)->GetSectionId(), setting_section::kPrinting);
}

struct KeyNameCase {
  int id;
  int index;
  const char* name;
};

TEST(SettingNamesTest, KeyNamesAsTheFilesSpellThem) {
  // Ids count from zero and names from one: kFirstLocalTunnel + 43 is "Forward44", and + 44 lies
  // past the range and gives an empty name. Local and remote tunnels share their key names. The
  // odd spellings, such as "DisconnectedBacgroundColor" and the blank in
  // "DefaultDirectoryPermission Mask", are the keys found in files; changing them would lose
  // values already saved.
  const KeyNameCase cases[] = {
      {kPortNumber, -1, "PortNumber"},
      {kFontCharSet, -1, "CharSet"},
      {kPrinterCharSet, -1, "CharSet"},
      {kDisconnectedBacgroundColor, -1, "DisconnectedBacgroundColor"},
      {kDefaultDirectoryPermissionMask, -1, "DefaultDirectoryPermission Mask"},
      {k7bitsKatakanaCapable, -1, "7bitsKatakanaCapable"},
      {kFolderHistory, 2, "FolderHistory_2"},
      {kFirstLocalTunnel, -1, "Forward1"},
      {kFirstLocalTunnel + 43, -1, "Forward44"},
      {kFirstRemoteTunnel, -1, "Forward1"},
      {kFirstRemoteTunnel + 43, -1, "Forward44"},
      {kFirstWindowEntry, -1, "Window1"},
      {kFirstWindowEntry + 11, -1, "Window12"},
      {kLastWindowEntry, -1, "Window999"},
      {kFirstLocalTunnel + 44, -1, ""},
      {kLastWindowEntry + 1, -1, ""},
      {4242, -1, ""},
  };
  for (const KeyNameCase& c : cases) {
    EXPECT_EQ(SettingKeyName(c.id, c.index), c.name) << c.id;
  }
  EXPECT_STREQ(SettingSectionName(setting_section::kExternalKeys), "External Keys");
  EXPECT_STREQ(SettingSectionName(setting_section::kDebugging), "Debugging");
  // An unknown section gives a null pointer, while an unknown key gives an empty string, so
  // callers have to test the two differently.
  EXPECT_EQ(SettingSectionName(401), nullptr);
}

struct FieldCase {
  int n;
  const char* text;
  char separator;
  int result;
  const char* field;
};

TEST(ListFieldTest, FieldsOfASeparatedText) {
  // A separator at the very end closes the last field and opens no new one, so
  // "publickey,password," has two fields. An empty field in the middle does count: "a,,c" gives
  // result 1 with empty text for field 1. Only the result tells an empty field from an absent one.
  const FieldCase cases[] = {
      {0, "publickey,password,", ',', 1, "publickey"},
      {1, "publickey,password,", ',', 1, "password"},
      {2, "publickey,password,", ',', 0, ""},
      {3, "publickey,password,", ',', 0, ""},
      {1, "a,,c", ',', 1, ""},
      {2, "a,,c", ',', 1, "c"},
      {0, ",x", ',', 1, ""},
      {0, "", ',', 0, ""},
      {0, "single", ',', 1, "single"},
      {1, "single", ',', 0, ""},
      {2, "pkcs11=C:\\p11.dll=0", '=', 1, "0"},
      {-1, "a,b", ',', 0, ""},
  };
  for (const FieldCase& c : cases) {
    // The leftover text proves that the output is emptied even when the field does not exist.
    std::string field = "junk";
    EXPECT_EQ(GetListField(c.n, c.text, &field, c.separator), c.result) << c.n << " " << c.text;
    EXPECT_EQ(field, c.field) << c.n << " " << c.text;
  }
  // With a null output the result is 1 although "a" has no field 5, so such a call cannot be used
  // to test whether a field exists.
  EXPECT_EQ(GetListField(5, "a", nullptr, ','), 1) << "no output: nothing to do";
}

TEST_F(CatalogueTest, AuthMethodsAreEditedAsACommaList) {
  // The default already lists four methods, so the list has to be cleared before entries are added
  // to it.
  ClearAuthMethods();
  EXPECT_EQ(store().GetCString(kAuthMethods), "");
  AddAuthMethod("publickey");
  AddAuthMethod("password");
  // Each added name is followed by a comma, the last one included. GetAuthMethod(2) below still
  // returns 0, because that final comma opens no third field.
  EXPECT_EQ(store().GetCString(kAuthMethods), "publickey,password,");
  std::string method;
  EXPECT_EQ(GetAuthMethod(1, &method), 1);
  EXPECT_EQ(method, "password");
  EXPECT_EQ(GetAuthMethod(2, &method), 0);

  // The helpers also work on a store of their own.
  CConfig copy(store());
  // With a store passed in, only that store changes; the check at the end of this block shows that
  // the shared one keeps its two methods.
  ClearAuthMethods(&copy);
  AddAuthMethod("gssapi-with-mic", &copy);
  EXPECT_EQ(GetAuthMethod(0, &method, &copy), 1);
  EXPECT_EQ(method, "gssapi-with-mic");
  EXPECT_EQ(store().GetCString(kAuthMethods), "publickey,password,");

  ClearAsciiExtensions();
  AddAsciiExtension("txt");
  EXPECT_EQ(GetAsciiExtension(0, &method), 1);
  EXPECT_EQ(method, "txt");
  EXPECT_EQ(store().GetCString(kAsciiExtensions), "txt,");
}

struct ProviderCase {
  const char* entry;
  int result;
  const char* type;
  const char* init;
  bool enabled;
};

TEST_F(CatalogueTest, ProviderEntriesSplitAtEqualsSigns) {
  // An entry is type=init=flag. Both equals signs and some text after the second are required, so
  // "a=b" and "a=b=" fail, while an empty type as in "=b=1" passes. "0" means disabled, "1" and
  // "yes" mean enabled, and whatever follows a third sign is dropped: "a=b=0=x" reads as disabled.
  const ProviderCase cases[] = {
      {"pkcs11=C:\\p11.dll=0", 1, "pkcs11", "C:\\p11.dll", false},
      {"PKCS #11=/usr/lib/softhsm/libsofthsm2.so=1", 1, "PKCS #11",
       "/usr/lib/softhsm/libsofthsm2.so", true},
      {"a=b=yes", 1, "a", "b", true},
      {"=b=1", 1, "", "b", true},
      {"a=b=0=x", 1, "a", "b", false},
      {"a=b", 0, "", "", false},
      {"a=b=", 0, "", "", false},
      {"a", 0, "", "", false},
  };
  for (const ProviderCase& c : cases) {
    // Emptying the list first keeps the entry under test at index 0.
    ClearProviders();
    store().ListAdd(kProviders, c.entry);
    std::string type, init;
    // Starting from the opposite of the expected value catches a call that succeeds without
    // setting the flag.
    bool enabled = !c.enabled;
    ASSERT_EQ(GetProvider(0, &type, &init, &enabled), c.result) << c.entry;
    if (!c.result) continue;
    EXPECT_EQ(type, c.type) << c.entry;
    EXPECT_EQ(init, c.init) << c.entry;
    EXPECT_EQ(enabled, c.enabled) << c.entry;
  }
  // The list still holds the single entry of the last case, so index 1 is the first one past its
  // end.
  EXPECT_EQ(GetProvider(1, nullptr, nullptr, nullptr), 0) << "past the end";
  ClearProviders();
  AddProvider("PKCS #11", "/p11.so", false);
  EXPECT_STREQ(store().ListGetAt(kProviders, 0), "PKCS #11=/p11.so=0");
}

struct NameCase {
  const char* from;
  const char* to;
};

TEST(DisplayNameTest, MethodNamesConvertBothWays) {
  // This direction ignores case, so "PUBLICKEY" and "publickey" give the same text. Names it does
  // not know come back unchanged.
  const NameCase to_display[] = {
      {"PUBLICKEY", "Public Key"},
      {"publickey", "Public Key"},
      {"password", "Password"},
      {"Keyboard-Interactive", "Keyboard Interactive"},
      {"securid-1@kelvarin.com", "SecurID"},
      {"pam-1@kelvarin.com", "Pam"},
      {"<custom>", "<Cipher List>"},
      {"<Default>", "<Default>"},
      {"gssapi-with-mic", "gssapi-with-mic"},
      {"", ""},
  };
  for (const NameCase& c : to_display) EXPECT_EQ(SettingDisplayName(c.from), c.to) << c.from;
  // This direction is case-sensitive: "Public Key" is converted but "public key" passes through as
  // it is. The two directions are not exact mirrors, since "<custom>" becomes "<Cipher List>" and
  // that comes back as "<Custom>".
  const NameCase to_internal[] = {
      {"Public Key", "publickey"},
      {"public key", "public key"},
      {"<Cipher List>", "<Custom>"},
      {"SecurID", "securid-1@kelvarin.com"},
      {"Pam", "pam-1@kelvarin.com"},
      {"Keyboard Interactive", "keyboard-interactive"},
      {"<None>", "<None>"},
      {"Kerberos", "Kerberos"},
  };
  for (const NameCase& c : to_internal) EXPECT_EQ(SettingInternalName(c.from), c.to) << c.from;
}

TEST(DisplayNameTest, AlgorithmNamesFromDisplayTexts) {
  // "<Default>" expands to the full cipher list, and both "<Cipher List>" and "<Custom>" give
  // "custom".
  const NameCase ciphers[] = {
      {"<Default>", "aes,3des,blowfish,cast,twofish,arcfour"},
      {"<Cipher List>", "custom"},
      {"<Custom>", "custom"},
      {"aes256", "aes256"},
      {"Twofish", "twofish"},
      {"<None>", "none"},
  };
  for (const NameCase& c : ciphers) {
    const char* name = CipherNameFromDisplay(c.from);
    ASSERT_NE(name, nullptr) << c.from;
    EXPECT_STREQ(name, c.to) << c.from;
  }
  // Unlike the method names above, an unknown algorithm is not passed through but gives null, so a
  // caller has to check before using the result as text.
  EXPECT_EQ(CipherNameFromDisplay("Serpent"), nullptr);
  EXPECT_STREQ(MacNameFromDisplay("<Default>"), "hmac-md5,hmac-sha1");
  EXPECT_STREQ(MacNameFromDisplay("hmac-sha1"), "hmac-sha1");
  EXPECT_EQ(MacNameFromDisplay("HMAC-SHA256"), nullptr);
  EXPECT_STREQ(CompressionNameFromDisplay("ZLIB"), "zlib");
  EXPECT_STREQ(CompressionNameFromDisplay("<None>"), "none");
}

TEST(DisplayNameTest, CombosAndTheEnableList) {
  std::vector<std::string> shown;
  // The fill functions hand over one entry per call, in display order. The vector collects across
  // calls, hence the clear() before each next combo.
  auto sink = [&shown](const std::string& text) { shown.push_back(text); };
  FillCipherCombo(sink);
  EXPECT_EQ(shown, (std::vector<std::string>{"<Default>", "<Custom>", "AES", "3DES", "Blowfish",
                                             "CAST", "Twofish", "Arcfour", "DES", "<None>"}));
  shown.clear();
  FillMacCombo(sink);
  EXPECT_EQ(shown, (std::vector<std::string>{"<Default>", "HMAC-MD5", "HMAC-SHA1", "<None>"}));
  shown.clear();
  FillCompressionCombo(sink);
  EXPECT_EQ(shown, (std::vector<std::string>{"<None>", "zlib"}));
  // Each item is a flag, a dash, the name and a comma. DES is the one cipher switched off here,
  // and the AES and Twofish key sizes appear as items of their own although the combo shows just
  // the family names.
  EXPECT_EQ(BuildCipherEnableList(),
            "1-AES,1-AES128,1-AES192,1-AES256,1-3DES,1-Blowfish,1-CAST,1-Twofish,"
            "1-Twofish128,1-Twofish192,1-Twofish256,1-Arcfour,0-DES,");
}

TEST_F(CatalogueTest, GlobalTunnelAndWindowHelpers) {
  EXPECT_EQ(AddTunnel(true, "tcp", "8080", "web", "80", "", "Web"), 1);
  std::string host, name;
  int extra = 0;
  // Fields that are not wanted are passed as null and skipped.
  EXPECT_EQ(GetTunnel(true, 0, nullptr, nullptr, &host, nullptr, nullptr, &name, &extra), 1);
  EXPECT_EQ(host, "web");
  EXPECT_EQ(name, "Web");
  EXPECT_EQ(extra, 1);
  EXPECT_EQ(GetTunnel(true, 1, nullptr, nullptr, &host, nullptr, nullptr, &name, &extra), 0);
  // No count has to be set first: a fresh store already has a window count of 1, which makes entry
  // 0 readable.
  store().SetString(kWindow1, "F 1 2 3 4");
  int kind = -1;
  EXPECT_EQ(ReadWindowEntry(0, &kind, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(kind, 1);
}

TEST_F(CatalogueTest, DriveFavoritesOfferRootAndHome) {
  AddDriveFavorites(&store(), "/home/ann");
  ASSERT_EQ(store().ListGetCount(kFileTransferLocalFavorites), 2);
  // Paths and descriptions are two separate lists that belong together by index, so entry 1 of one
  // describes entry 1 of the other.
  EXPECT_STREQ(store().ListGetAt(kFileTransferLocalFavorites, 0), "/");
  EXPECT_STREQ(store().ListGetAt(kFileTransferLocalFavorites, 1), "/home/ann");
  EXPECT_STREQ(store().ListGetAt(kFileTransferLocalFavoritesDescriptions, 0), "Drive /");
  EXPECT_STREQ(store().ListGetAt(kFileTransferLocalFavoritesDescriptions, 1), "Drive /home/ann");
  CConfig other(store());
  other.ListRemoveAll(kFileTransferLocalFavorites);
  // When the home directory is the root itself, the two candidates are the same path and only one
  // entry is added.
  AddDriveFavorites(&other, "/");
  EXPECT_EQ(other.ListGetCount(kFileTransferLocalFavorites), 1);
}

TEST(SmallHelpersTest, CopiesAndCharacterReplacement) {
  EXPECT_EQ(SafeStrdup(nullptr), nullptr);
  char* copy = SafeStrdup("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  // The copy belongs to the caller and is released with the library's own ssh_xfree.
  ssh_xfree(copy);
  std::string path = "a\\b\\c";
  ReplaceChar('\\', '/', &path);
  EXPECT_EQ(path, "a/b/c");
}

}  // namespace

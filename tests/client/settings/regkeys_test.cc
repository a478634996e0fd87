// The registry key wrappers: opening along a path, the roots that exist,
// typed reads that write a default back only where nothing was stored, the
// field splitter and the typed writers, over a scratch registry tree.
#include "client/settings/regkeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// Gives each test its own empty registry tree in a temporary folder. The wrappers under test and
// the platform::RegKey calls that prepare or inspect values work on that same tree, so a test can
// write through one layer and check through the other.
class RegKeysTest : public ::testing::Test {
 protected:
  RegKeysTest() { platform::SetRegistryRoot(dir_.file("registry")); }
  // The destructor body runs before dir_ is destroyed, so the registry root is reset while the
  // folder still exists.
  ~RegKeysTest() override { platform::SetRegistryRoot(""); }

  // The key at path below the current user's root, made when missing.
  platform::RegKey Key(const std::string& path) {
    // Also gives the expected dir() for a path in comparisons. Because it creates what is missing,
    // calling it does not prove that the key was there before. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    platform::RegKey top, key;
    EXPECT_EQ(platform::RegKey::OpenCurrentUser(&top), platform::kRegOk);
    EXPECT_EQ(top.CreateSubKey(path, &key), platform::kRegOk);
    return key;
  }

  // The stored bytes of a value, or "<missing>".
  std::string Stored(const platform::RegKey& key, const std::string& name) {
    // Reads the raw bytes whatever the stored type, so a value written by SetString shows its
    // terminating zero byte as well. Any failed query, not just a missing name, gives "<missing>".
    std::vector<uint8_t> data;
    if (key.QueryBinary(name, &data) != platform::kRegOk) return "<missing>";
    return std::string(data.begin(), data.end());
  }

  kvtest::TempDir dir_;
};

// The index n counts from zero. The out member is what the output string must hold afterwards,
// also when the field is not found.
struct FieldCase {
  const char* text;
  int n;
  bool found;
  const char* out;
};

TEST(GetNthFieldTest, FieldsOfASeparatedText) {
  // An empty field counts as found unless it is the last one. In C++ escapes "a\\\\c" is a, two
  // separators and c, so field 1 is empty but followed by c and is found; "a\\b\\" ends in a
  // separator, so field 2 is empty and last and is not.
  const FieldCase kCases[] = {
      {"a\\b\\c", 0, true, "a"}, {"a\\b\\c", 1, true, "b"},
      {"a\\b\\c", 2, true, "c"}, {"a\\b\\c", 3, false, ""},  // fewer fields
      {"a\\\\c", 1, true, ""},                               // an empty field in the middle
      {"\\a", 0, true, ""},                                  // an empty first field is not the last
      {"a\\b\\", 2, false, ""},                              // the last field, empty
      {"a\\b\\", 1, true, "b"},  {"", 0, false, ""},         // the one field is the last and empty
      {"abc", 0, true, "abc"},   {"abc", 1, false, ""},
      {"abc", -1, false, ""},    {nullptr, 0, false, ""},  // no text
  };
  for (const FieldCase& c : kCases) {
    // The old content shows whether a failed call really clears the output instead of leaving it
    // alone.
    std::string out = "stale";
    EXPECT_EQ(GetNthField(c.text, &out, '\\', c.n), c.found)
        << (c.text ? c.text : "(null)") << " #" << c.n;
    EXPECT_EQ(out, c.out) << (c.text ? c.text : "(null)") << " #" << c.n;
  }
  std::string out;
  EXPECT_TRUE(GetNthField("x,y", &out, ',', 1));
  EXPECT_EQ(out, "y");
}

TEST_F(RegKeysTest, OpenWalksAPathSkippingEmptyNames) {
  platform::RegKey target = Key("Software\\Maker\\App");
  ASSERT_EQ(target.SetString("Where", "here"), platform::kRegOk);

  // Leading, doubled and trailing separators and a different letter case must all lead to the one
  // directory that Key made.
  for (const char* path : {"Software\\Maker\\App", "\\Software\\\\Maker\\App\\",
                           "Software\\\\\\Maker\\\\App", "software\\MAKER\\app"}) {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(kRegRootCurrentUser, path)) << path;
    EXPECT_EQ(key.GetLastResult(), platform::kRegOk);
    EXPECT_EQ(key.GetKey().dir(), target.dir()) << path;
  }

  // OpenSub goes on from the key held; nothing is created on the way.
  CRegistryKey key;
  // With no key held there is nothing to start from, so a relative open fails.
  EXPECT_FALSE(key.OpenSub("App"));
  ASSERT_TRUE(key.Open(kRegRootCurrentUser, "Software"));
  ASSERT_TRUE(key.OpenSub("Maker\\\\App"));
  EXPECT_EQ(key.GetKey().dir(), target.dir());
  platform::RegKey top, missing;
  ASSERT_EQ(platform::RegKey::OpenCurrentUser(&top), platform::kRegOk);
  CRegistryKey from_top(top);
  EXPECT_FALSE(from_top.OpenSub("Software\\Maker\\Other\\Deeper"));
  // Other is the first name missing on that path. Had the failed open created anything on its way
  // to Deeper, Other would now exist.
  EXPECT_EQ(top.OpenSubKey("Software\\Maker\\Other", &missing), platform::kRegNotFound);
}

TEST_F(RegKeysTest, AFailedOpenKeepsTheKeyHeld) {
  platform::RegKey app = Key("Software\\Maker\\App");
  CRegistryKey key;
  ASSERT_TRUE(key.Open(kRegRootCurrentUser, "Software\\Maker\\App"));
  // Software and Maker open before the walk fails at Missing, so the held key may be replaced only
  // once the whole path has been opened, not step by step.
  EXPECT_FALSE(key.Open(kRegRootCurrentUser, "Software\\Maker\\Missing\\App"));
  EXPECT_EQ(key.GetLastResult(), platform::kRegNotFound);
  EXPECT_EQ(key.GetKey().dir(), app.dir());
  // A name the tree refuses (over 255 bytes) fails the same way.
  std::string long_path = "Software\\" + std::string(300, 'k');
  EXPECT_FALSE(key.Open(kRegRootCurrentUser, long_path.c_str()));
  EXPECT_EQ(key.GetLastResult(), platform::kRegInvalidParameter);
  EXPECT_EQ(key.GetKey().dir(), app.dir());
}

TEST_F(RegKeysTest, OnlyTheCurrentUsersRootExists) {
  // The path exists under the current user's root, so the failures below come from the root asked
  // for and not from a missing key.
  Key("Software");
  for (RegRootKey root : {kRegRootClassesRoot, kRegRootLocalMachine, kRegRootUsers}) {
    CRegistryKey key;
    EXPECT_FALSE(key.Open(root, "Software")) << root;
    EXPECT_EQ(key.GetLastResult(), platform::kRegNotFound) << root;
    EXPECT_FALSE(key.Create(root, "Software\\New", kRegKeyAllAccess)) << root;
    EXPECT_EQ(key.GetLastResult(), platform::kRegNotFound) << root;
    EXPECT_FALSE(key.ConnectRemote(nullptr, root)) << root;
    EXPECT_EQ(key.GetLastResult(), platform::kRegNotFound) << root;
    // The constructor has no result to check; an unusable root shows up as the return value of
    // OpenSub.
    CRegSettingsKey settings(root, "Software");
    EXPECT_EQ(settings.OpenSub("App"), platform::kRegNotFound) << root;
  }
  platform::RegKey top, made;
  ASSERT_EQ(platform::RegKey::OpenCurrentUser(&top), platform::kRegOk);
  // A Create under a refused root must not end up in the current user's tree instead.
  EXPECT_EQ(top.OpenSubKey("Software\\New", &made), platform::kRegNotFound);
}

TEST_F(RegKeysTest, ConnectRemoteGivesTheLocalRootOnlyWithoutAMachineName) {
  platform::RegKey top;
  ASSERT_EQ(platform::RegKey::OpenCurrentUser(&top), platform::kRegOk);
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
  // the loop's list type undeducible.
  for (const char* machine : {static_cast<const char*>(nullptr), ""}) {
    CRegistryKey key;
    ASSERT_TRUE(key.ConnectRemote(machine, kRegRootCurrentUser));
    EXPECT_EQ(key.GetKey().dir(), top.dir());
  }
  platform::RegKey app = Key("Software\\App");
  // Any non-empty name counts as remote, even the loopback address, and no leading backslashes are
  // needed for that.
  for (const char* machine : {"\\\\fileserver", "fileserver", "127.0.0.1"}) {
    CRegistryKey key(app);
    EXPECT_FALSE(key.ConnectRemote(machine, kRegRootCurrentUser)) << machine;
    EXPECT_EQ(key.GetLastResult(), kRegBadNetPath) << machine;
    EXPECT_EQ(key.GetKey().dir(), app.dir()) << "the key held stays";
  }
}

TEST_F(RegKeysTest, CreateMakesTheWholePathAndReplacesTheKeyHeld) {
  CRegistryKey key;
  EXPECT_FALSE(key.CreateSub("x"));
  EXPECT_FALSE(key.Create(kRegRootCurrentUser, nullptr, kRegKeyAllAccess));
  ASSERT_TRUE(key.Create(kRegRootCurrentUser, "Software\\Maker", 0x20019));
  // CreateSub starts at the held key and then holds the new one, so key moves from Software\Maker
  // to Software\Maker\App\Sub. That is why the deletions below use a separate maker key.
  ASSERT_TRUE(key.CreateSub("App\\Sub"));
  EXPECT_EQ(key.GetKey().dir(), Key("Software\\Maker\\App\\Sub").dir());

  // A key with subkeys is not deleted; its values and empty subkeys are.
  CRegistryKey maker;
  ASSERT_TRUE(maker.Open(kRegRootCurrentUser, "Software\\Maker"));
  // App still holds Sub here, so the deletion is refused. Deleting Sub first makes App deletable,
  // and a further attempt then reports not found.
  EXPECT_FALSE(maker.DeleteSubKey("App"));
  EXPECT_EQ(maker.GetLastResult(), platform::kRegAccessDenied);
  EXPECT_TRUE(maker.DeleteSubKey("App\\Sub"));
  EXPECT_TRUE(maker.DeleteSubKey("App"));
  EXPECT_FALSE(maker.DeleteSubKey("App"));
  EXPECT_EQ(maker.GetLastResult(), platform::kRegNotFound);
  EXPECT_FALSE(maker.DeleteSubKey(nullptr));
  EXPECT_FALSE(maker.DeleteValue(nullptr));

  EXPECT_TRUE(maker.Close());
  // Close succeeds only while a key is held, so the second call returns false.
  EXPECT_FALSE(maker.Close());
  EXPECT_FALSE(maker.GetKey().is_open());
}

TEST_F(RegKeysTest, TypedWritersStoreTheRegistrysLayouts) {
  CRegistryKey key;
  ASSERT_TRUE(key.Create(kRegRootCurrentUser, "Software\\App", kRegKeyAllAccess));
  // The zero bytes at both ends would be lost if the length came from a string function instead of
  // the size argument.
  const unsigned char blob[] = {0, 1, 0xFF, 0};
  ASSERT_TRUE(key.SetString("Text", "abc"));
  ASSERT_TRUE(key.SetDword("Number", 0x01020304));
  ASSERT_TRUE(key.SetBinary("Blob", blob, sizeof blob));
  // The literal has four written characters plus its implicit terminator, so the 5 bytes are a, 0,
  // b, 0, 0: two strings and the closing empty one.
  ASSERT_TRUE(key.SetValue("Multi", platform::kRegMultiSz, "a\0b\0", 5));
  EXPECT_FALSE(key.SetValue(nullptr, platform::kRegSz, "x", 2));
  EXPECT_FALSE(key.SetValue("Null", platform::kRegSz, nullptr, 2));
  EXPECT_FALSE(key.SetString("Null", nullptr));

  struct Expect {
    const char* name;
    uint32_t type;
    std::string bytes;
  };
  // SetString stores the terminating zero, so "abc" takes 4 bytes. A dword is stored lowest byte
  // first, so 0x01020304 becomes 04 03 02 01.
  const Expect kStored[] = {
      {"Text", platform::kRegSz, std::string("abc\0", 4)},
      {"Number", platform::kRegDword, std::string("\x04\x03\x02\x01", 4)},
      {"Blob", platform::kRegBinary, std::string("\x00\x01\xFF\x00", 4)},
      {"Multi", platform::kRegMultiSz, std::string("a\0b\0\0", 5)},
  };
  for (const Expect& e : kStored) {
    char buffer[16];
    // The size is the buffer's capacity on entry and the value's length on return, so it is set
    // again for each query.
    size_t size = sizeof buffer;
    uint32_t type = 0;
    ASSERT_TRUE(key.QueryValue(e.name, buffer, &size, &type)) << e.name;
    EXPECT_EQ(type, e.type) << e.name;
    EXPECT_EQ(std::string(buffer, size), e.bytes) << e.name;
  }
  // The size alone, then a buffer too small: 234 and the size needed.
  size_t size = 0;
  ASSERT_TRUE(key.QueryValue("Text", nullptr, &size, nullptr));
  EXPECT_EQ(size, 4u);
  char small[2];
  // The query before left 4 in size. Without this reset the call would be told that the 2-byte
  // buffer holds 4.
  size = sizeof small;
  EXPECT_FALSE(key.QueryValue("Text", small, &size, nullptr));
  EXPECT_EQ(key.GetLastResult(), platform::kRegMoreData);
  EXPECT_EQ(size, 4u);
  EXPECT_FALSE(key.QueryValue(nullptr, small, &size, nullptr));

  EXPECT_TRUE(key.DeleteValue("Text"));
  EXPECT_FALSE(key.DeleteValue("Text"));
  EXPECT_EQ(key.GetLastResult(), platform::kRegNotFound);
}

TEST_F(RegKeysTest, GetDwordWritesItsDefaultBackOnlyWhenTheValueIsMissing) {
  platform::RegKey app = Key("Software\\App");
  // The names give the stored sizes: a dword read needs exactly 4 bytes, and 2 and 6 test both
  // sides of that.
  ASSERT_EQ(app.SetDword("Four", 7), platform::kRegOk);
  ASSERT_EQ(app.SetBinary("Two", "\x01\x02", 2), platform::kRegOk);
  ASSERT_EQ(app.SetBinary("Six", "abcdef", 6), platform::kRegOk);
  CRegistryKey key(app);

  uint32_t v = 0;
  EXPECT_TRUE(key.GetDword("Four", &v, 99));
  EXPECT_EQ(v, 7u);

  // Values that exist in another size fail, give the default and stay.
  EXPECT_FALSE(key.GetDword("Two", &v, 99));
  EXPECT_EQ(v, 99u);
  // Too few bytes is invalid data, while too many, as with Six below, is reported as more data
  // than the 4-byte target can take.
  EXPECT_EQ(key.GetLastResult(), platform::kRegInvalidData);
  EXPECT_EQ(Stored(app, "Two"), std::string("\x01\x02", 2));
  EXPECT_FALSE(key.GetDword("Six", &v, 99));
  EXPECT_EQ(v, 99u);
  EXPECT_EQ(key.GetLastResult(), platform::kRegMoreData);
  EXPECT_EQ(Stored(app, "Six"), "abcdef");

  // A missing value fails too, and its default is written.
  EXPECT_FALSE(key.GetDword("Missing", &v, 0x0A0B0C0D));
  EXPECT_EQ(v, 0x0A0B0C0Du);
  EXPECT_EQ(key.GetLastResult(), platform::kRegNotFound);
  uint32_t stored = 0;
  EXPECT_EQ(app.QueryDword("Missing", &stored), platform::kRegOk);
  EXPECT_EQ(stored, 0x0A0B0C0Du);

  // Without write-back nothing is written.
  key.SetWriteBack(false);
  EXPECT_FALSE(key.GetDword("Absent", &v, 5));
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(Stored(app, "Absent"), "<missing>");
}

TEST_F(RegKeysTest, GetStringWritesItsDefaultBackOnlyWhenTheValueIsMissing) {
  platform::RegKey app = Key("Software\\App");
  const std::string big(5000, 'q');
  ASSERT_EQ(app.SetString("Big", big), platform::kRegOk);
  ASSERT_EQ(app.SetString("Short", "value"), platform::kRegOk);
  // The length 5 stores a, b, 0, c, d without the literal's own terminator. The read succeeds, and
  // as a C string the result ends at the embedded zero.
  ASSERT_EQ(app.SetBinary("Binary", "ab\0cd", 5), platform::kRegOk);
  // Both are stored as binary, without a terminator, to test the limit. One byte less than the
  // buffer leaves room for the zero that GetString adds; a value that fills the whole buffer
  // leaves none and counts as too large.
  const std::string just_fits(kRegStringBufferSize - 1, 'j');
  ASSERT_EQ(app.SetBinary("Full", just_fits.data(), just_fits.size()), platform::kRegOk);
  const std::string one_over(kRegStringBufferSize, 'o');
  ASSERT_EQ(app.SetBinary("Over", one_over.data(), one_over.size()), platform::kRegOk);
  CRegistryKey key(app);

  std::vector<char> out(kRegStringBufferSize, 'x');
  EXPECT_TRUE(key.GetString("Short", out.data(), "dflt"));
  EXPECT_STREQ(out.data(), "value");
  EXPECT_TRUE(key.GetString("Binary", out.data(), "dflt"));
  EXPECT_STREQ(out.data(), "ab");
  EXPECT_TRUE(key.GetString("Full", out.data(), "dflt"));
  EXPECT_EQ(std::string(out.data()), just_fits);

  // Too large for the buffer: the default, and the value survives.
  EXPECT_FALSE(key.GetString("Big", out.data(), "dflt"));
  EXPECT_STREQ(out.data(), "dflt");
  EXPECT_EQ(key.GetLastResult(), platform::kRegMoreData);
  EXPECT_EQ(Stored(app, "Big"), big + std::string(1, '\0'));
  // A null default gives an empty string. The value exists, so nothing is written over it.
  EXPECT_FALSE(key.GetString("Over", out.data(), nullptr));
  EXPECT_STREQ(out.data(), "");
  EXPECT_EQ(Stored(app, "Over"), one_over);

  // Missing: the default is given and written, "" when there is none.
  EXPECT_FALSE(key.GetString("Missing", out.data(), "dflt"));
  EXPECT_STREQ(out.data(), "dflt");
  // The default is stored like any string, with its terminator: 5 bytes for "dflt" and a single
  // zero byte for no default.
  EXPECT_EQ(Stored(app, "Missing"), std::string("dflt\0", 5));
  EXPECT_FALSE(key.GetString("NoDefault", out.data(), nullptr));
  EXPECT_EQ(Stored(app, "NoDefault"), std::string("\0", 1));

  key.SetWriteBack(false);
  EXPECT_FALSE(key.GetString("Absent", out.data(), "dflt"));
  EXPECT_EQ(Stored(app, "Absent"), "<missing>");
}

TEST_F(RegKeysTest, SettingsKeyReadsTypedValuesWithDefaults) {
  CRegSettingsKey settings(kRegRootCurrentUser, "Software\\Maker");
  // Before OpenSub nothing is held.
  EXPECT_EQ(settings.SetDword("x", 1), platform::kRegInvalidParameter);
  // Nothing exists below the root yet, so this OpenSub has to create Software\Maker\Options,
  // unlike CRegistryKey::OpenSub, which only opens.
  ASSERT_EQ(settings.OpenSub("Options"), platform::kRegOk);
  EXPECT_EQ(settings.GetKey().dir(), Key("Software\\Maker\\Options").dir());

  ASSERT_EQ(settings.SetDword("Wide", 0x12345678), platform::kRegOk);
  // The narrow reads keep the low bits of the stored dword. For 0xFFFFFF80 the low byte is 0x80,
  // or 128 unsigned, and the low 16 bits are 0xFF80, which is -128 as a signed short.
  ASSERT_EQ(settings.SetDword("Negative", 0xFFFFFF80), platform::kRegOk);
  ASSERT_EQ(settings.SetString("Name", "kelvarin"), platform::kRegOk);
  platform::RegKey options = settings.GetKey();
  ASSERT_EQ(options.SetBinary("Two", "\x01\x02", 2), platform::kRegOk);

  uint8_t b = 0;
  int16_t s = 0;
  int32_t i = 0;
  EXPECT_EQ(settings.ReadByte("Wide", 1, &b), platform::kRegOk);
  EXPECT_EQ(b, 0x78);
  EXPECT_EQ(settings.ReadShort("Wide", 1, &s), platform::kRegOk);
  EXPECT_EQ(s, 0x5678);
  EXPECT_EQ(settings.ReadInt("Wide", 1, &i), platform::kRegOk);
  EXPECT_EQ(i, 0x12345678);
  EXPECT_EQ(settings.ReadByte("Negative", 1, &b), platform::kRegOk);
  EXPECT_EQ(b, 0x80);
  EXPECT_EQ(settings.ReadShort("Negative", 1, &s), platform::kRegOk);
  EXPECT_EQ(s, -128);
  EXPECT_EQ(settings.ReadInt("Negative", 1, &i), platform::kRegOk);
  EXPECT_EQ(i, -128);

  // Missing or of another size: the default.
  EXPECT_EQ(settings.ReadByte("Missing", 9, &b), platform::kRegNotFound);
  EXPECT_EQ(b, 9);
  // Two holds as many bytes as a short, yet the read fails: the stored value must be a 4-byte
  // dword whatever the width of the result.
  EXPECT_EQ(settings.ReadShort("Two", -9, &s), platform::kRegInvalidData);
  EXPECT_EQ(s, -9);
  // "kelvarin" and its terminator are 9 bytes, more than the 4 of a dword.
  EXPECT_EQ(settings.ReadInt("Name", 42, &i), platform::kRegMoreData);
  EXPECT_EQ(i, 42);

  // Exactly the eight letters and the terminator, so this is the smallest buffer that works.
  char buffer[9];
  EXPECT_EQ(settings.ReadString("Name", "dflt", buffer, sizeof buffer), platform::kRegOk);
  EXPECT_STREQ(buffer, "kelvarin");
  char small[8];
  EXPECT_EQ(settings.ReadString("Name", "a default too long", small, sizeof small),
            platform::kRegMoreData);
  // The value needs 9 bytes and small has 8, so the default is used. It is cut to fit as well: 7
  // characters and the terminator.
  EXPECT_STREQ(small, "a defau");
  std::string text;
  EXPECT_EQ(settings.ReadText("Name", "dflt", &text), platform::kRegOk);
  EXPECT_EQ(text, "kelvarin");
  EXPECT_EQ(settings.ReadText("Missing", "dflt", &text), platform::kRegNotFound);
  EXPECT_EQ(text, "dflt");
  // Reads never write anything back.
  std::vector<std::string> names;
  ASSERT_EQ(options.ValueNames(&names), platform::kRegOk);
  // Missing was asked for twice with a default and must not be in the list.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Negative", "Two", "Wide"}));

  EXPECT_EQ(settings.DeleteValue("Two"), platform::kRegOk);
  EXPECT_EQ(settings.DeleteValue("Two"), platform::kRegNotFound);

  // A second OpenSub replaces the key; DeleteSubKey works below it.
  ASSERT_EQ(settings.OpenSub("Other\\Deep"), platform::kRegOk);
  EXPECT_EQ(settings.GetKey().dir(), Key("Software\\Maker\\Other\\Deep").dir());
  CRegSettingsKey maker(kRegRootCurrentUser, "Software");
  ASSERT_EQ(maker.OpenSub("Maker"), platform::kRegOk);
  // Other still contains Deep, so it is refused, just as with CRegistryKey; Deep itself has no
  // subkeys and can go.
  EXPECT_EQ(maker.DeleteSubKey("Other"), platform::kRegAccessDenied);
  EXPECT_EQ(maker.DeleteSubKey("Other\\Deep"), platform::kRegOk);
  EXPECT_EQ(maker.Close(), platform::kRegOk);
  EXPECT_FALSE(maker.GetKey().is_open());
}

}  // namespace

// The old file-transfer client's store, section accessor and settings
// readers, in both store modes over fixture trees written straight through
// the registry tree or as INI bytes.
#include "client/settings/legacysettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/pathutil.h"
#include "platform/registry.h"
#include "tests/client/settings/legacy_fixture.h"
#include "tests/client/settings/own_process.h"
#include "tests/fixtures/text_file.h"

namespace {

using kvtest::LegacyEntry;
using kvtest::LegacyStoreTree;

// The old client's main file by its bare name. In registry mode it is a key below the old client's
// base key, with sections as its subkeys. In INI mode the store adds its own extension, so the
// file on disk is "KVFTP.INI.ini".
const char kIni[] = "KVFTP.INI";

// Keeps NULs inside the text: a string built from the literal alone would stop at the first one.
// The caller counts the bytes by hand and leaves out the NUL the compiler adds, so
// "a\0ccc\0dd\0\0" counts as 10.
std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

// ---- Paths, system and scramble ----------------------------------------------

TEST(LegacyPathTest, FileNamePartOfTheOldClientsPaths) {
  // Both separators end a folder name here, and a leading drive letter with its colon is dropped
  // even without a separator. A digit before the colon is no drive, so "1:x" stays whole. A path
  // that ends in a separator, or is only a drive, has an empty file name.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Old\\KVFTP.INI", "KVFTP.INI"},
      {"C:KVFTP.INI", "KVFTP.INI"},
      {"KVFTP.INI", "KVFTP.INI"},
      {"\\KVFTP.INI", "KVFTP.INI"},
      {"D:/x/y.ini", "y.ini"},
      {"a\\b/c.ini", "c.ini"},
      {"C:\\dir\\", ""},
      {"dir\\C:x", "C:x"},  // a drive prefix only at the start
      {"1:x", "1:x"},
      {"C:", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LegacyFileNamePart(c.path), c.name);
  }
}

TEST(LegacyPathTest, DirectoryPartEndsWithItsSeparator) {
  // The remote flag decides what separates folders. A local path is cut after its last "\" or "/",
  // so "/a/b\c" gives "/a/b\". A remote path knows only "/", so the same text gives "/a/" and the
  // backslash counts as part of the name. Without a separator the directory is empty, not the path
  // itself.
  struct Case {
    const char* path;
    bool remote;
    const char* dir;
  } cases[] = {
      {"C:\\dir\\x.ini", false, "C:\\dir\\"},
      {"/a/b\\c", false, "/a/b\\"},
      {"/a/b\\c", true, "/a/"},
      {"C:\\dir\\x", true, ""},
      {"x.ini", false, ""},
      {"", false, ""},
      {"/", true, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.remote ? " remote" : " local"));
    EXPECT_EQ(GetDirectoryPart(c.path, c.remote), c.dir);
  }
}

TEST(LegacyPathTest, SystemIsTheNtFamilyWithoutABuildNumber) {
  // Must run before any kind is forced, since it checks what the platform code reports by itself.
  // The forced kind is process-wide: 3 makes UseLegacyRegistry refuse, and setting 0 takes the
  // forced value back so that the registry mode can be chosen again.
  EXPECT_EQ(GetOsKind(), 30);
  EXPECT_EQ(GetOsBuildNumber(), 0);
  SetOsKindForTesting(3);
  EXPECT_EQ(GetOsKind(), 3);
  EXPECT_FALSE(UseLegacyRegistry());
  SetOsKindForTesting(0);
  EXPECT_TRUE(UseLegacyRegistry());
  char base[256];
  EXPECT_EQ(LegacyGetProfileBase(base, sizeof base), 1);
  EXPECT_STREQ(base, kLegacyRegistryBase);
  // The base text is shorter than 255 characters, yet a 255-byte buffer is refused while 256 bytes
  // are accepted. The call judges the buffer's size and not whether this text would fit.
  EXPECT_EQ(LegacyGetProfileBase(base, 255), 0);
  EXPECT_EQ(LegacyGetProfileFlag(), 1u);
}

// Scrambling adds each byte's place, counted from 1, and unscrambling subtracts it: "abc" becomes
// a+1, b+2, c+3 = "bdf". Bytes wrap at 256, so 0xFF in first place or 0xFD in third turns into 0.
// That zero ends the pass and also the text, so whatever follows it is lost for good: "ab\xFD"
// "cd" comes back as "ab".
TEST(LegacyScrambleTest, EachByteMovesByItsPlaceAndAZeroEndsThePass) {
  struct Case {
    std::string clear;
    std::string scrambled;
    std::string back;  // unscrambling the scrambled text
  } cases[] = {
      {"abc", "bdf", "abc"},
      {"secret", "tgfvjz", "secret"},
      {"Fw-Secret-77", "Gy0Wjiym}7BC", "Fw-Secret-77"},
      {"\xFF" "abc", "", ""},
      {"ab\xFD" "cd", "bd", "ab"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clear);
    std::string text = c.clear;
    EXPECT_EQ(ScramblePassword(&text[0]), c.scrambled.size());
    // The pass works in place and cannot shrink the std::string, whose size stays that of the
    // clear text. Comparing through c_str() stops at the first NUL, which is the length the
    // functions return.
    EXPECT_EQ(std::string(text.c_str()), c.scrambled);
    EXPECT_EQ(UnscramblePassword(&text[0]), c.back.size());
    EXPECT_EQ(std::string(text.c_str()), c.back);
  }
  // The first byte, 1 minus its place 1, gives 0 at once, so the result is empty and the second
  // byte no longer counts. A null pointer is accepted as an empty text.
  char ones[] = "\x01\x01";
  EXPECT_EQ(UnscramblePassword(ones), 0u);
  EXPECT_STREQ(ones, "");
  EXPECT_EQ(ScramblePassword(nullptr), 0u);
}

// ---- The store in both modes ---------------------------------------------------

class LegacyStoreTest : public ::testing::TestWithParam<int> {
 protected:
  // The test parameter is the store mode. Building the tree sets process-wide state (registry
  // root, system kind, profile base), and TearDown destroys it so that its destructors undo this
  // before the next test builds its own. A derived fixture that overrides SetUp or TearDown has to
  // call these.
  void SetUp() override { tree_ = std::make_unique<LegacyStoreTree>(GetParam()); }
  void TearDown() override { tree_.reset(); }

  LegacyStoreTree& tree() { return *tree_; }
  bool registry() const { return tree_->registry(); }

  // Reads one text and checks the buffer limit on the way. The buffer is 8 bytes longer than the
  // size told to the store and filled with 'X', so a write one past the end shows at buffer[size].
  // The returned text ends at the first NUL, so it relies on the store ending what it writes. Pass
  // result to get the call's own return value as well.
  std::string Read(const char* section, const char* key, const char* def, size_t size,
                   const char* file = kIni, size_t* result = nullptr) {
    std::vector<char> buffer(size + 8, 'X');
    size_t n = LegacyGetProfileString(section, key, def, buffer.data(), size, file);
    if (result) *result = n;
    EXPECT_EQ(buffer[size], 'X') << "written past the buffer";
    return std::string(buffer.data());
  }

 private:
  std::unique_ptr<LegacyStoreTree> tree_;
};

// Becomes the suffix of the test names. GoogleTest accepts only letters, digits and underscores
// there, so the fixture's mode_name(), with its space in "INI files", cannot be used.
std::string ModeName(const ::testing::TestParamInfo<int>& info) {
  return info.param == kLegacyModeRegistry ? "Registry" : "IniFiles";
}

INSTANTIATE_TEST_SUITE_P(BothModes, LegacyStoreTest,
                         ::testing::Values(kLegacyModeRegistry, kLegacyModeIni), ModeName);

TEST_P(LegacyStoreTest, OnlyTheFileNamePartOfThePathNamesTheFile) {
  ASSERT_TRUE(tree().WriteTexts({{kIni, "Ftp", "DefaultPort", "2121"}}));
  for (const char* path : {"C:\\Old\\KVFTP.INI", "KVFTP.INI", "/home/u/KVFTP.INI", "D:KVFTP.INI"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(LegacyGetProfileInt("Ftp", "DefaultPort", 21, path), 2121);
    EXPECT_EQ(Read("Ftp", "DefaultPort", "21", 16, path), "2121");
  }
  // A file that was not written gives the default, and so does a path ending in a separator: its
  // file name part is empty, although "KVFTP.INI" stands in the folder part.
  EXPECT_EQ(LegacyGetProfileInt("Ftp", "DefaultPort", 21, "C:\\Old\\OTHER.INI"), 21);
  EXPECT_EQ(LegacyGetProfileInt("Ftp", "DefaultPort", 21, "C:\\KVFTP.INI\\"), 21);
}

TEST_P(LegacyStoreTest, TextFitsWithItsNulOrGivesTheDefault) {
  ASSERT_TRUE(tree().WriteTexts({{kIni, "T", "six", "abcdef"}, {kIni, "T", "seven", "abcdefg"}}));
  // The size counts the NUL. "abcdefg" needs 8 bytes: with 7 the registry mode falls back to
  // "dflt", while the INI mode keeps the first 6 characters. A default that is too long is cut in
  // both modes ("longer default" in 5 bytes is "long"), a null default reads as empty, and a size
  // of 1 leaves room for the NUL alone.
  struct Case {
    const char* key;
    const char* def;
    size_t size;
    const char* registry_text;
    const char* ini_text;  // the INI mode cuts, as the private-profile calls do
  } cases[] = {
      {"six", "dflt", 7, "abcdef", "abcdef"},
      {"seven", "dflt", 7, "dflt", "abcdef"},
      {"seven", "dflt", 8, "abcdefg", "abcdefg"},
      {"missing", "dflt", 7, "dflt", "dflt"},
      {"missing", "longer default", 5, "long", "long"},
      {"missing", nullptr, 5, "", ""},
      {"six", "", 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + std::to_string(c.size));
    size_t result = 0;
    const std::string text = Read("T", c.key, c.def, c.size, kIni, &result);
    EXPECT_EQ(text, registry() ? c.registry_text : c.ini_text);
    // The result counts the NUL too, for a default as for a stored text: "abcdef" gives 7 and an
    // empty text gives 1. A result of 0 is therefore not how a missing key shows.
    EXPECT_EQ(result, text.size() + 1);
  }
}

TEST_P(LegacyStoreTest, ProfileIntConvertsWithinThe32BitRange) {
  ASSERT_TRUE(tree().WriteTexts({
      {kIni, "N", "plain", "42"},
      {kIni, "N", "trailing", "12ab"},
      {kIni, "N", "nodigits", "abc"},
      {kIni, "N", "signed", "-5"},
      {kIni, "N", "max", "2147483647"},
      {kIni, "N", "min", "-2147483648"},
      {kIni, "N", "above", "2147483648"},
      {kIni, "N", "below", "-2147483649"},
      {kIni, "N", "huge", "9999999999999"},
      {kIni, "N", "nineteen", "0000000000000000042"},
      {kIni, "N", "twenty", "00000000000000000042"},
  }));
  // A value outside the 32-bit range gives the default instead of being clamped or wrapped. Text
  // without digits is not an error and gives 0. Length matters apart from the value: 42 padded
  // with zeros to 19 characters still reads as 42, but padded to 20 it gives the default.
  struct Case {
    const char* key;
    int32_t value;
  } cases[] = {
      {"plain", 42},      {"trailing", 12},     {"nodigits", 0},  {"signed", -5},
      {"max", INT32_MAX}, {"min", INT32_MIN},   {"above", 77},    {"below", 77},
      {"huge", 77},       {"nineteen", 42},     {"twenty", 77},   {"missing", 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(LegacyGetProfileInt("N", c.key, 77, kIni), c.value);
    int32_t out = -1;
    // No stored number is 77, so getting 77 above means that the default was used. LegacyReadInt
    // takes no default and must return false in just those cases. "abc" counts as read, with the
    // value 0.
    EXPECT_EQ(LegacyReadInt(kIni, "N", c.key, &out), c.value != 77);
  }
}

TEST_P(LegacyStoreTest, SectionReadersFollowTheNumberAndYesNoRules) {
  ASSERT_TRUE(tree().WriteTexts({
      {kIni, "R", "yes", "yes"},       {kIni, "R", "No", "No"},
      {kIni, "R", "one", "1"},         {kIni, "R", "TRUE", "TRUE"},
      {kIni, "R", "false", "false"},   {kIni, "R", "long", "YESYESYESYE"},
      {kIni, "R", "dash", "1-2"},      {kIni, "R", "letters", "12ab"},
      {kIni, "R", "blank", " 42"},     {kIni, "R", "tab", "\t-7"},
      {kIni, "R", "six", "123456"},    {kIni, "R", "seven", "1234567"},
      {kIni, "R", "five", "12345"},    {kIni, "R", "dashes", "--5"},
      {kIni, "R", "big", "9999999999999"},
      {kIni, "R", "intmax", "2147483647"},
      {kIni, "R", "over", "2147483648"},
      {kIni, "R", "byte", "300"},      {kIni, "R", "short", "70000"},
  }));
  // The section object takes a full path, and the store still finds the values written under the
  // bare file name.
  LegacyIniSection s("C:\\Old\\KVFTP.INI");
  int32_t v = 0;
  s.ReadInt("six", 9, &v);
  EXPECT_EQ(v, 9) << "no section selected: the default";
  s.SetSection("R");
  ASSERT_TRUE(s.HasSection());

  struct BoolCase {
    const char* key;
    int32_t value;
  } bools[] = {{"yes", 1}, {"No", 0}, {"one", 5}, {"TRUE", 1}, {"false", 0}, {"long", 5},
               {"missing", 5}};
  // The default 5 is neither 0 nor 1, so a fallback cannot pass for a real answer. Case does not
  // matter for the words listed, but "1" is not among them and gives the default, unlike in
  // LegacyReadYesNo, which takes "1" as yes.
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(std::string("ReadBool ") + c.key);
    s.ReadBool(c.key, 5, &v);
    EXPECT_EQ(v, c.value);
  }

  struct NumberCase {
    const char* key;
    int32_t as_int;   // ReadInt, default 9
    int32_t as_long;  // ReadLong, default 9
  } numbers[] = {
      {"dash", 1, 1},        {"letters", 9, 9},        {"blank", 42, 42},
      {"tab", -7, -7},       {"six", 123456, 123456},  {"seven", 9, 1234567},
      {"five", 12345, 12345}, {"dashes", 0, 0},        {"big", 9, 9},
      {"intmax", 9, INT32_MAX}, {"over", 9, 9},        {"missing", 9, 9},
  };
  // A letter anywhere makes these readers give the default, where LegacyGetProfileInt would take
  // the 12 of "12ab". A "-" passes, and the conversion stops at it: "1-2" is 1 and "--5" is 0.
  // Leading blanks and tabs are skipped. ReadInt takes at most 6 characters, so "1234567" gives 9
  // there but reads in full through ReadLong. The default also applies in INI mode, so a number
  // cut short is not taken for the whole one.
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(std::string("number ") + c.key);
    s.ReadInt(c.key, 9, &v);
    EXPECT_EQ(v, c.as_int);
    s.ReadLong(c.key, 9, &v);
    EXPECT_EQ(v, c.as_long);
  }
  uint8_t b = 0;
  s.ReadByte("byte", 7, &b);
  // The byte and short readers keep the low bits and do not check the range: 300 becomes 44, and
  // 70000 becomes 70000 - 65536 = 4464. Only the length of the text can bring in the default.
  EXPECT_EQ(b, 300 & 0xFF);
  s.ReadByte("six", 7, &b);
  EXPECT_EQ(b, 7) << "more than 4 characters";
  int16_t sh = 0;
  s.ReadShort("short", 7, &sh);
  EXPECT_EQ(sh, static_cast<int16_t>(70000 & 0xFFFF));
}

TEST_P(LegacyStoreTest, SectionTextsChoicesAndQuotedWrites) {
  LegacyIniSection s(kIni);
  EXPECT_FALSE(s.WriteString("k", "v")) << "no section selected";
  s.SetSection("W");
  // A choice list is a run of NUL-ended names closed by an empty one. The literal writes the NUL
  // after "auto", and the compiler's own NUL closes the list. Leaving out the written one would
  // remove that closing mark.
  const char choices[] = "ascii\0Binary\0auto\0";
  struct WriteCase {
    const char* key;
    // A plain function pointer, so each writer below has to be a lambda without captures. That is
    // why the list literal is spelled out again in the two list writers instead of using choices.
    bool (*write)(const LegacyIniSection&, const char*, const char*);
    const char* value;
    bool written;
    const char* read_back;  // through ReadText
  } writes[] = {
      {"plain", [](const LegacyIniSection& w, const char* k, const char* t) { return w.WriteString(k, t); },
       "Hello", true, "Hello"},
      {"upper", [](const LegacyIniSection& w, const char* k, const char* t) { return w.WriteUpper(k, t); },
       "mixed Case", true, "MIXED CASE"},
      {"quoted", [](const LegacyIniSection& w, const char* k, const char* t) { return w.WriteQuoted(k, t); },
       "\"q\"", true, nullptr},
      {"item", [](const LegacyIniSection& w, const char* k, const char*) {
         return w.WriteListItem(k, "ascii\0Binary\0auto\0", 1); }, nullptr, true, "Binary"},
      {"noitem", [](const LegacyIniSection& w, const char* k, const char*) {
         return w.WriteListItem(k, "ascii\0Binary\0auto\0", 3); }, nullptr, false, "none"},
  };
  for (const WriteCase& c : writes) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.write(s, c.key, c.value), c.written);
    std::string text;
    s.ReadText(c.key, "none", &text);
    // A null read_back marks the one case whose text depends on the store mode. For "noitem",
    // position 3 is past the end of a list counted from 0, so nothing is stored and ReadText gives
    // its default "none".
    if (c.read_back) {
      EXPECT_EQ(text, c.read_back);
    } else {
      // The registry keeps the added quotes; INI reading takes one pair off.
      EXPECT_EQ(text, registry() ? "\"\"q\"\"" : "\"q\"");
    }
  }
  int pos = -1;
  // The starting default differs from the expected place, so a 1 can only come from finding
  // "Binary" in the list. "MIXED CASE" is not in it, and the given default 2 comes back unchanged.
  s.ReadChoice("item", choices, 0, &pos);
  EXPECT_EQ(pos, 1);
  s.ReadChoice("upper", choices, 2, &pos);
  EXPECT_EQ(pos, 2) << "not listed";
  char up[8];
  s.ReadUpper("plain", "", up, sizeof up);
  EXPECT_STREQ(up, "HELLO");
  EXPECT_TRUE(s.WriteInt("int", -12));
  EXPECT_TRUE(s.WriteBool("bool", true));
  int32_t v = 0;
  s.ReadInt("int", 0, &v);
  EXPECT_EQ(v, -12);
  s.ReadBool("bool", 0, &v);
  EXPECT_EQ(v, 1);
}

TEST_P(LegacyStoreTest, EnumerationCutsAfterTheLastWholeName) {
  const std::string long_name(256, 'z');
  ASSERT_TRUE(tree().WriteTexts({{kIni, "E", "a", "1"},
                                 {kIni, "E", "ccc", "2"},
                                 {kIni, "E", "dd", "3"},
                                 {kIni, "E", long_name, "4"}}));
  // The order the entries were written in is the order expected back. The fourth name has 256
  // characters, more than the largest buffer here, so it is neither listed nor counted.
  const std::string all = Bytes("a\0ccc\0dd\0\0", 10);
  struct Case {
    size_t size;
    int count;
    std::string list;
  } cases[] = {
      {64, 3, all},
      {10, 3, all},
      {9, 2, Bytes("a\0ccc\0\0", 7)},
      {6, 1, Bytes("a\0\0", 3)},  // "dd" would fit, but the list ends at "ccc"
      {3, 1, Bytes("a\0\0", 3)},
      {2, 0, Bytes("\0\0", 2)},
      {1, 0, Bytes("\0", 1)},
  };
  // Each name takes its length plus a NUL, and one more NUL must still fit to close the list. The
  // full list needs 2 + 4 + 3 + 1 = 10 bytes. With 9 "dd" is dropped. With 6 "ccc" no longer fits,
  // since 2 + 4 + 1 is 7, and the listing stops there. Below 3 bytes no name fits and only NULs
  // are written.
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::vector<char> buffer(c.size + 4, 'X');
    EXPECT_EQ(LegacyEnumKeys(kIni, "E", buffer.data(), c.size), c.count);
    EXPECT_EQ(std::string(buffer.data(), c.list.size()), c.list);
    EXPECT_EQ(buffer[c.size], 'X');
  }
  // Through the replacement: no key lists the names.
  std::vector<char> list(32, 'X');
  // The result here is neither the number of names nor the length of the list. It measures the
  // first string with its NUL: "a" gives 2, and the empty list of a missing section gives 1. Walk
  // the list up to its double NUL to get all the names.
  EXPECT_EQ(LegacyGetProfileString("E", nullptr, nullptr, list.data(), list.size(), kIni), 2u);
  EXPECT_EQ(std::string(list.data(), 10), all);
  EXPECT_EQ(LegacyGetProfileString("none", nullptr, nullptr, list.data(), list.size(), kIni), 1u);
  EXPECT_EQ(std::string(list.data(), 2), Bytes("\0\0", 2));
  EXPECT_EQ(LegacyEnumKeys("NOFILE", "E", list.data(), list.size()), 0);

  // The entries of "E" stay in place: the INI fixture rewrites the file with everything given so
  // far, and the registry fixture only adds values. So both sections are listed, in the order they
  // were written.
  ASSERT_TRUE(tree().WriteTexts({{kIni, "F", "k", "v"}}));
  EXPECT_EQ(LegacyEnumSections(kIni, list.data(), list.size()), 2);
  EXPECT_EQ(std::string(list.data(), 5), Bytes("E\0F\0\0", 5));
}

TEST_P(LegacyStoreTest, WritesDeletesAndNumberedLists) {
  EXPECT_TRUE(LegacyWriteProfileString("S", "k", "v1", "C:\\x\\KVFTP.INI"));
  EXPECT_TRUE(LegacyWriteValue(kIni, "S", "gone", "x"));
  EXPECT_EQ(Read("S", "k", "", 16), "v1");
  // Looks at what was stored without using the store's own readers. In the registry the value must
  // be REG_SZ with its NUL counted, 3 bytes for "v1". In INI mode the line must stand in the file
  // itself.
  if (registry()) {
    platform::RegKey root, key;
    ASSERT_EQ(platform::RegKey::OpenCurrentUser(&root), platform::kRegOk);
    ASSERT_EQ(root.OpenSubKey(std::string(kLegacyRegistryBase) + "KVFTP.INI\\S", &key),
              platform::kRegOk);
    uint32_t type = 0;
    char data[8];
    size_t size = sizeof data;
    ASSERT_EQ(key.QueryValue("k", &type, data, &size), platform::kRegOk);
    EXPECT_EQ(type, platform::kRegSz);
    EXPECT_EQ(Bytes(data, size), Bytes("v1\0", 3));
  } else {
    EXPECT_NE(kvtest::ReadTextFile(tree().IniPath(kIni)).find("k=v1"), std::string::npos);
  }
  EXPECT_TRUE(LegacyDeleteValue(kIni, "S", "gone"));
  EXPECT_EQ(Read("S", "gone", "d", 16), "d");
  EXPECT_EQ(Read("S", "k", "d", 16), "v1");

  EXPECT_TRUE(LegacyWriteYesNo(kIni, "S", "y", true));
  EXPECT_TRUE(LegacyWriteInt(kIni, "S", "i", -3));
  bool yes = false;
  EXPECT_TRUE(LegacyReadYesNo(kIni, "S", "y", &yes));
  EXPECT_TRUE(yes);
  int32_t i = 0;
  EXPECT_TRUE(LegacyReadInt(kIni, "S", "i", &i));
  EXPECT_EQ(i, -3);

  // Most recent first, at most three.
  for (const char* host : {"a", "b", "c", "b", "d"})
    EXPECT_TRUE(LegacyAddToNumberedList(kIni, "L", "Host", host, 3));
  // Adding a, b, c gives c, b, a. Adding b again moves it to the front instead of listing it
  // twice: b, c, a. Adding d then pushes out the last entry, leaving d, b, c.
  const char* expect_after_add[] = {"d", "b", "c"};
  EXPECT_EQ(LegacyCountNumbered(kIni, "L", "Host"), 3);
  char entry[16];
  // Entries are numbered from 1 and stored as "Host1", "Host2" and so on, hence the n - 1 for the
  // array.
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(LegacyReadNumbered(kIni, "L", "Host", n, entry, sizeof entry));
    EXPECT_STREQ(entry, expect_after_add[n - 1]);
  }
  // Removing an entry closes the gap: b moves from 2 to 1 and c from 3 to 2, so the count stays
  // the highest number in use. Removing a name that is not listed returns false.
  EXPECT_TRUE(LegacyRemoveFromNumberedList(kIni, "L", "Host", "d", 3));
  EXPECT_FALSE(LegacyRemoveFromNumberedList(kIni, "L", "Host", "zz", 3));
  EXPECT_EQ(LegacyCountNumbered(kIni, "L", "Host"), 2);
  ASSERT_TRUE(LegacyReadNumbered(kIni, "L", "Host", 1, entry, sizeof entry));
  EXPECT_STREQ(entry, "b");
  ASSERT_TRUE(LegacyReadNumbered(kIni, "L", "Host", 2, entry, sizeof entry));
  EXPECT_STREQ(entry, "c");

  EXPECT_TRUE(LegacyDeleteSection(kIni, "S"));
  EXPECT_EQ(Read("S", "k", "d", 16), "d");
  EXPECT_EQ(Read("L", "Host1", "d", 16), "b") << "other sections stay";
}

TEST_P(LegacyStoreTest, YesNoReadsThreeCharacters) {
  ASSERT_TRUE(tree().WriteTexts({{kIni, "Y", "a", "Yes"},
                                 {kIni, "Y", "b", "yes"},
                                 {kIni, "Y", "c", "1"},
                                 {kIni, "Y", "d", "YES"},
                                 {kIni, "Y", "e", "No"},
                                 {kIni, "Y", "f", "Yess"}}));
  // Two results are kept apart: whether a value was read, and whether it means yes. "YES" is read
  // but does not count as yes, because only "Yes", "yes" and "1" do among these. "Yess" is longer
  // than three characters and fails as a missing key does. It is not cut to "Yes", even in INI
  // mode.
  struct Case {
    const char* key;
    bool read;
    bool value;
  } cases[] = {{"a", true, true},  {"b", true, true},   {"c", true, true}, {"d", true, false},
               {"e", true, false}, {"f", false, false}, {"g", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    bool v = false;
    EXPECT_EQ(LegacyReadYesNo(kIni, "Y", c.key, &v), c.read);
    EXPECT_EQ(v, c.value);
  }
}

TEST(LegacyStoreIniTest, AnEmptyBaseIsTheUserBaseDirectoryNotTheCurrentFolder) {
  kvtest::TempDir scratch;
  const std::string user = scratch.file("user"), cwd = scratch.file("cwd");
  ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
  // The environment variable, the current folder and the profile base belong to the whole process,
  // so the body goes through RunInOwnProcess to keep the changes away from other tests.
  kvtest::RunInOwnProcess({{"SSHUSERDIR", user.c_str()}}, [&] {
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    SetOsKindForTesting(3);
    LegacySetProfileBase(kLegacyModeIni, kLegacyRootNone, "", 0);
    EXPECT_TRUE(LegacyWriteProfileString("Ftp", "DefaultPort", "2222", "C:\\KVFTP.INI"));
    EXPECT_NE(kvtest::ReadTextFile(user + "/KVFTP.INI.ini").find("DefaultPort=2222"),
              std::string::npos);
    // With an empty base the file must not land in the current folder, which is why the test moves
    // to a known, empty one first. A stat that fails shows that nothing was made there.
    struct stat st;
    EXPECT_NE(stat((cwd + "/KVFTP.INI.ini").c_str(), &st), 0);
    EXPECT_EQ(LegacyGetProfileInt("Ftp", "DefaultPort", 21, "KVFTP.INI"), 2222);
  });
}

// ---- The registry mode's own rules -------------------------------------------------

class LegacyRegistryTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the tree and the process-wide
  // settings it makes last for one test only.
  LegacyStoreTree tree_{kLegacyModeRegistry};
};

TEST_F(LegacyRegistryTest, AnyTypeGivesItsBytesUpToTheFirstNul) {
  ASSERT_TRUE(tree_.Write({
      kvtest::LegacyDword("KVFTP.INI\\T", "dword1", 0x31),
      kvtest::LegacyDword("KVFTP.INI\\T", "dword12", 0x3231),
      {"KVFTP.INI\\T", "binary", platform::kRegBinary, Bytes("ab\0cd", 5)},
      {"KVFTP.INI\\T", "nonul", platform::kRegBinary, "xyz"},
      {"KVFTP.INI\\T", "padded", platform::kRegSz, Bytes("abc\0\0\0\0\0\0\0", 10)},
      {"KVFTP.INI\\T", "empty", platform::kRegSz, ""},
      {"KVFTP.INI\\T", "expand", platform::kRegExpandSz, Bytes("%x%\0", 4)},
  }));
  // The stored type is ignored and the bytes are taken as text. The DWORD 0x3231 is stored low
  // byte first as 31 32 00 00, which reads "12". Only the text before the first NUL has to fit, so
  // 3 bytes are enough for it, and 4 for the padded "abc". "xyz" has no NUL but still needs room
  // for one: in 3 bytes it gives the default, itself cut to "df". "%x%" is not expanded.
  struct Case {
    const char* key;
    size_t size;
    const char* text;
  } cases[] = {
      {"dword1", 2, "1"},    {"dword12", 3, "12"}, {"binary", 3, "ab"}, {"nonul", 4, "xyz"},
      {"nonul", 3, "df"},    {"padded", 4, "abc"}, {"empty", 4, ""},    {"expand", 4, "%x%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + std::string(" in ") + std::to_string(c.size));
    char buffer[8];
    LegacyGetProfileString("T", c.key, "dflt", buffer, c.size, kIni);
    EXPECT_STREQ(buffer, c.text);
  }
  // The number comes from the text "12", not from the DWORD's own value, which would be 12849.
  EXPECT_EQ(LegacyGetProfileInt("T", "dword12", 5, kIni), 12);
}

TEST_F(LegacyRegistryTest, LastResultTellsADamagedValuesFileFromAMissingOne) {
  ASSERT_TRUE(tree_.Write({kvtest::LegacyText("KVFTP.INI\\Ftp", "DefaultPort", "2121"),
                           kvtest::LegacyText("KVFTP.INI\\Ftp", "Long", "abcdefg")}));
  ASSERT_TRUE(tree_.WriteRawValues("KVFTP.INI\\Damaged", "not a values file"));
  struct Case {
    const char* section;
    const char* key;
    int32_t value;
    long result;
  } cases[] = {
      {"Ftp", "DefaultPort", 2121, platform::kRegOk},
      {"Ftp", "Missing", 21, platform::kRegNotFound},
      {"NoSuchSection", "DefaultPort", 21, platform::kRegNotFound},
      {"Damaged", "DefaultPort", 21, platform::kRegCorrupt},
  };
  // The three failing cases all return the default 21, so the value alone cannot tell them apart
  // from each other or from a stored 21. The last result belongs to the latest store call and must
  // be asked for right after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "\\" + c.key);
    EXPECT_EQ(LegacyGetProfileInt(c.section, c.key, 21, kIni), c.value);
    EXPECT_EQ(LegacyLastRegistryResult(), c.result);
  }
  // Seven characters need 8 bytes, so 7 is one too few. The default comes back, and the last
  // result tells that the value exists but did not fit.
  char buffer[7];
  LegacyGetProfileString("Ftp", "Long", "d", buffer, sizeof buffer, kIni);
  EXPECT_STREQ(buffer, "d");
  EXPECT_EQ(LegacyLastRegistryResult(), platform::kRegMoreData);
}

TEST_F(LegacyRegistryTest, KeyPathsSkipEmptyNamesAndFailOver255Characters) {
  const size_t base = strlen(kLegacyRegistryBase);
  // base + F + "\" + S of exactly 255 and 256 characters.
  const std::string fits(255 - base - 2, 'f'), over(256 - base - 2, 'g');
  ASSERT_TRUE(tree_.Write({kvtest::LegacyText("KVFTP.INI\\Ftp", "Port", "1"),
                           kvtest::LegacyText(fits + "\\S", "Port", "2"),
                           kvtest::LegacyText(over + "\\S", "Port", "3")}));
  // Empty names between, before and after the backslashes are dropped, so this reaches the same
  // "Ftp" key.
  EXPECT_EQ(LegacyGetProfileInt("\\\\Ftp\\\\", "Port", 0, kIni), 1);
  EXPECT_EQ(LegacyGetProfileInt("Ftp", "Port", 0, "C:\\KVFTP.INI\\\\"), 0) << "no file part";
  EXPECT_EQ(LegacyGetProfileInt("S", "Port", 0, fits.c_str()), 2);
  // The value 3 does exist under the 256-character path, because the fixture wrote it straight to
  // the tree. Getting 0 therefore shows that the path was refused for its length, which the
  // invalid-parameter result confirms.
  EXPECT_EQ(LegacyGetProfileInt("S", "Port", 0, over.c_str()), 0);
  EXPECT_EQ(LegacyLastRegistryResult(), platform::kRegInvalidParameter);
  EXPECT_FALSE(LegacyWriteProfileString("S", "Port", "4", over.c_str()));
}

TEST_F(LegacyRegistryTest, OtherRootsAndRemovedSections) {
  ASSERT_TRUE(tree_.Write({kvtest::LegacyText("KVFTP.INI\\Sec\\Sub", "k", "1"),
                           kvtest::LegacyText("KVFTP.INI\\Sec", "k", "2"),
                           kvtest::LegacyText("KVFTP.INI\\Other", "k", "3")}));
  // The fixture's values lie below the current user's root only. The same path below the local
  // machine root finds nothing, and a write there fails.
  LegacySetProfileBase(kLegacyModeRegistry, kLegacyRootLocalMachine, kLegacyRegistryBase, 1);
  char buffer[8];
  EXPECT_FALSE(LegacyReadValue(kIni, "Sec", "k", buffer, sizeof buffer));
  EXPECT_EQ(LegacyLastRegistryResult(), platform::kRegNotFound);
  EXPECT_FALSE(LegacyWriteValue(kIni, "Sec", "k", "x"));

  // Goes back to the current user's root, where the sections were written. Without this the
  // deletions would work on the other root.
  UseLegacyRegistry();
  // Deleting a section also removes the keys below it, here "Sec\Sub". Deleting a section or value
  // that was never there counts as success, so callers need not check first.
  EXPECT_TRUE(LegacyDeleteSection(kIni, "Sec"));
  EXPECT_TRUE(LegacyDeleteSection(kIni, "Never"));
  EXPECT_TRUE(LegacyDeleteValue(kIni, "Never", "k"));
  platform::RegKey root, key;
  ASSERT_EQ(platform::RegKey::OpenCurrentUser(&root), platform::kRegOk);
  const std::string file_key = std::string(kLegacyRegistryBase) + "KVFTP.INI";
  EXPECT_EQ(root.OpenSubKey(file_key + "\\Sec", &key), platform::kRegNotFound);
  EXPECT_EQ(root.OpenSubKey(file_key + "\\Other", &key), platform::kRegOk);
}

TEST_F(LegacyRegistryTest, ADamagedSectionGivesItsReaderTheDefaultsOnly) {
  ASSERT_TRUE(tree_.Write({kvtest::LegacyText("KVFTP.INI\\SSH", "SSHTimeout", "99")}));
  // A length past the end of the file.
  ASSERT_TRUE(tree_.WriteRawValues("KVFTP.INI\\Ftp", Bytes("\x01\x00\x00\x00\xff\xff", 6)));
  // The settings record is shared by the whole process, so it is reset first. Otherwise values
  // left by another test could pass for ones read here.
  LegacySettings() = LegacyFtpSettings();
  ReadAllLegacySettings();
  EXPECT_EQ(LegacySettings().default_port, 21);
  EXPECT_EQ(LegacySettings().email_address, "KVFtpClient@");
  // The damaged "Ftp" section does not stop the pass: the SSH section is still read and gives its
  // stored 99.
  EXPECT_EQ(LegacySettings().ssh_timeout, 99);
  // Reads the damaged section once more, because the full pass also read other sections and the
  // last result keeps only the latest call's.
  LegacyGetProfileInt("Ftp", "DefaultPort", 21, kIni);
  EXPECT_EQ(LegacyLastRegistryResult(), platform::kRegCorrupt);
}

// ---- The settings readers ------------------------------------------------------------

class LegacyReadersTest : public LegacyStoreTest {
 protected:
  // The base makes the tree first, then the shared record is reset. On the way out the clear
  // password is wiped from that record before the tree goes, since the record outlives the test.
  void SetUp() override {
    LegacyStoreTest::SetUp();
    LegacySettings() = LegacyFtpSettings();
  }
  void TearDown() override {
    WipeLegacyFirewallPassword();
    LegacyStoreTest::TearDown();
  }
};

// GoogleTest ties an instantiation to one suite name. Deriving from LegacyStoreTest brings its
// helpers but not its parameters, so this suite needs its own.
INSTANTIATE_TEST_SUITE_P(BothModes, LegacyReadersTest,
                         ::testing::Values(kLegacyModeRegistry, kLegacyModeIni), ModeName);

TEST_P(LegacyReadersTest, AnEmptyStoreGivesEveryDefault) {
  ReadAllLegacySettings();
  const LegacyFtpSettings& st = LegacySettings();
  EXPECT_EQ(st.app_config, "\\KVFTP.INI");
  EXPECT_EQ(st.temp_dir, "\\TEMP");
  EXPECT_EQ(st.text_viewer, "Notepad.exe");
  EXPECT_EQ(st.address_book, "AddressBook");
  EXPECT_EQ(st.alarm_sound, "\\WAV\\ripalarm.wav");
  EXPECT_EQ(st.email_address, "KVFtpClient@");
  EXPECT_EQ(st.default_port, 21);
  EXPECT_EQ(st.data_socket_timeout, 180);
  EXPECT_EQ(st.encrypt_mode, 2);
  EXPECT_EQ(st.ssh_timeout, 30);
  EXPECT_EQ(st.ssh_macs, "hmac-sha1,hmac-md5");
  EXPECT_EQ(st.ssh_ciphers, "");
  EXPECT_EQ(st.ssh_socks_host_port_no, 1080);
  EXPECT_EQ(st.statusbar, 1);
  EXPECT_EQ(st.date_format, 2) << "-1 becomes 2";
  EXPECT_EQ(st.firewall_port, 21);
  EXPECT_EQ(st.firewall_password, "");
  EXPECT_EQ(st.send_syst_command, 1);
  EXPECT_EQ(st.confirm_full_queue, 0);
  EXPECT_EQ(st.confirm_upload, 1);
  EXPECT_EQ(st.keyring, "") << "the SSH section's empty Keyring replaces \\CLIENT.KEY";
  // Both the Security and the SSH reader set the same keyring field, so the later one wins.
  // Running the Security reader alone shows its own default. st refers to the live record and sees
  // the change without being fetched again.
  ReadLegacySecuritySettings();
  EXPECT_EQ(st.keyring, "\\CLIENT.KEY") << "an empty Keyring of Security alone";
  EXPECT_EQ(std::string(CurrentLegacySection()->file_path()), "KVFTP.INI");
}

TEST_P(LegacyReadersTest, StoredValuesAndTheirSpecialRules) {
  // Only the path is made up here. No folder is created, so that the check below can tell whether
  // reading the setting would make one.
  const std::string made = tree().dir().file("tempdir");
  ASSERT_TRUE(tree().WriteTexts({
      {kIni, "Directories", "AppConfig", "\\kvftp.ini"},  // case only: no switch
      {kIni, "Directories", "TempDir", made},
      {kIni, "Ftp", "DefaultPort", "2121"},
      {kIni, "Ftp", "EmailAddress", std::string(31, 'e')},
      {kIni, "Security", "Keyring", "sec.key"},
      {kIni, "Security", "EnableAuditLog", "TRUE"},
      {kIni, "Security", "EncryptAlgorithm", "9999999999999"},
      {kIni, "SSH", "SSHCiphers", "3des"},
      {kIni, "SSH", "SSHCompression", "yes"},
      {kIni, "SSH", "Keyring", "ssh.key"},
      {kIni, "Main", "DateFormat", "-1"},
      {kIni, "Firewall", "Password", "Gy0Wjiym}7BC"},
      {kIni, "Firewall", "UseFirewall", "Yes"},
      {kIni, "Confirm", "ConfirmDownload", "No"},
  }));
  ReadAllLegacySettings();
  const LegacyFtpSettings& st = LegacySettings();
  EXPECT_EQ(std::string(CurrentLegacySection()->file_path()), "KVFTP.INI");
  EXPECT_EQ(st.app_config, "\\kvftp.ini");
  EXPECT_EQ(st.temp_dir, made);
  struct stat sb;
  EXPECT_NE(stat(made.c_str(), &sb), 0) << "TempDir is not made";
  EXPECT_EQ(st.default_port, 2121);
  // Too long for its 30 characters: the registry gives the default, the INI
  // mode cuts.
  EXPECT_EQ(st.email_address, registry() ? "KVFtpClient@" : std::string(30, 'e'));
  // "TRUE" does not turn the audit log on, although the section object's ReadBool would take it as
  // 1. The algorithm number is beyond 32 bits and leaves 0.
  EXPECT_EQ(st.enable_audit_log, 0);
  EXPECT_EQ(st.encrypt_algorithm, 0);
  EXPECT_EQ(st.ssh_ciphers, "3des");
  EXPECT_EQ(st.ssh_compression, 1);
  EXPECT_EQ(st.keyring, "ssh.key");
  EXPECT_EQ(st.date_format, 2);
  // The store holds the scrambled text and the reader turns it back: "G" less 1 is "F", "y" less 2
  // is "w", and so on.
  EXPECT_EQ(st.firewall_password, "Fw-Secret-77");
  EXPECT_EQ(st.use_firewall, 1);
  EXPECT_EQ(st.confirm_download, 0);
  WipeLegacyFirewallPassword();
  EXPECT_TRUE(LegacySettings().firewall_password.empty());
}

TEST_P(LegacyReadersTest, AppConfigNamingAnotherFileSwitchesTheSectionObject) {
  ASSERT_TRUE(tree().WriteTexts({
      {kIni, "Directories", "AppConfig", "D:\\Elsewhere\\OTHER.INI"},
      {kIni, "Directories", "TextViewer", "kvftp-viewer"},
      {kIni, "SSH", "SSHCiphers", "aes128-cbc"},
      {kIni, "Security", "Keyring", "sec.key"},
      {"OTHER.INI", "Directories", "TextViewer", "other-viewer"},
      {"OTHER.INI", "SSH", "SSHCiphers", "3des"},
      {"OTHER.INI", "Main", "DateFormat", "3"},
  }));
  // Keeps a pointer to the current section object from before the read. The reader must refill
  // this object in place, because code that holds the pointer would otherwise be left with a dead
  // one.
  const LegacyIniSection* held = NewCurrentLegacySection("held");
  ReadAllLegacySettings();
  const LegacyFtpSettings& st = LegacySettings();
  EXPECT_EQ(CurrentLegacySection(), held) << "refilled, never deleted";
  EXPECT_EQ(std::string(held->file_path()), "D:\\Elsewhere\\OTHER.INI");
  // AppConfig is read from KVFTP.INI first, and every setting checked from here on comes from the
  // file it names. The viewer, ciphers and keyring stored in KVFTP.INI must not show through, not
  // even where OTHER.INI has no value of its own.
  EXPECT_EQ(st.text_viewer, "other-viewer");
  EXPECT_EQ(st.ssh_ciphers, "3des");
  EXPECT_EQ(st.date_format, 3);
  EXPECT_EQ(st.keyring, "") << "OTHER.INI has no Keyring in either section";
}

TEST_P(LegacyReadersTest, WhatTheWritersWriteTheReadersGiveBack) {
  // The writers take no path, so the current section object has to name the file before they run.
  NewCurrentLegacySection("C:\\KVFTP.INI");
  LegacyFtpSettings& st = LegacySettings();
  st.temp_dir = "/t";
  st.douane_dir = "not written";
  st.text_viewer = "viewer";
  st.session_log = "s.log";
  st.audit_log = "a.log";
  st.local_folder = "/home";
  st.address_book = "AddressBook";
  st.play_sound = 1;
  st.alarm_sound = "alarm.wav";
  st.hangup_sound = "hang.wav";
  st.email_address = "me@example.org";
  st.default_port = 2121;
  st.receive_buffer = 8192;
  st.start_data_port = 5000;
  st.multiple_transfer = 1;
  st.encrypt_algorithm = 7;
  st.sign_mode = 3;
  st.keyring = "sec.key";
  st.enable_audit_log = 1;
  st.ssh_timeout = 45;
  st.ssh_ciphers = "aes128-cbc";
  st.ssh_use_public_key = 1;
  st.date_format = 3;
  st.disable_local = 1;
  st.on_start_open = "open";
  st.test_local_ip_address = 1;
  st.firewall_address = "fw.example";
  st.firewall_password = "Fw-Secret-77";
  st.firewall_port = 1080;
  st.start_folder = "/start";
  st.connect_retries = 4;
  st.send_syst_command = 0;
  st.confirm_full_queue = 1;
  st.confirm_upload = 0;
  // A copy, not a reference: st is the live record, which is reset below before the values are
  // read back.
  const LegacyFtpSettings written = st;

  // Called without arguments, these two write nothing at all. The calls further down pass true to
  // switch the writing on.
  WriteLegacySecuritySettings();
  WriteLegacySshSettings();
  char names[64];
  EXPECT_EQ(LegacyEnumKeys(kIni, "Security", names, sizeof names), 0) << "switches off";
  EXPECT_EQ(LegacyEnumKeys(kIni, "SSH", names, sizeof names), 0);

  WriteLegacyDirectorySettings();
  WriteLegacySoundSettings();
  WriteLegacyFtpSettings();
  WriteLegacySecuritySettings(true, true);
  WriteLegacySshSettings(true);
  WriteLegacyMainSettings();
  WriteLegacyFirewallSettings();
  WriteLegacySessionSettings();
  WriteLegacyConfirmSettings();
  char stored[32];
  LegacyGetProfileString("Firewall", "Password", "", stored, sizeof stored, kIni);
  EXPECT_STREQ(stored, "Gy0Wjiym}7BC") << "written scrambled";
  EXPECT_EQ(LegacySettings().firewall_password, "Fw-Secret-77") << "the record keeps it clear";

  // Clears the record so that each value checked below must come from the store and not from what
  // was set above.
  LegacySettings() = LegacyFtpSettings();
  ReadAllLegacySettings();
  const LegacyFtpSettings& r = LegacySettings();
  EXPECT_EQ(r.temp_dir, written.temp_dir);
  EXPECT_EQ(r.text_viewer, written.text_viewer);
  EXPECT_EQ(r.session_log, written.session_log);
  EXPECT_EQ(r.audit_log, written.audit_log);
  EXPECT_EQ(r.local_folder, written.local_folder);
  EXPECT_EQ(r.play_sound, 1);
  EXPECT_EQ(r.alarm_sound, written.alarm_sound);
  EXPECT_EQ(r.hangup_sound, written.hangup_sound);
  EXPECT_EQ(r.email_address, written.email_address);
  EXPECT_EQ(r.default_port, 2121);
  EXPECT_EQ(r.receive_buffer, 8192);
  EXPECT_EQ(r.multiple_transfer, 1);
  EXPECT_EQ(r.encrypt_algorithm, 7);
  EXPECT_EQ(r.sign_mode, 3);
  EXPECT_EQ(r.ssh_timeout, 45);
  EXPECT_EQ(r.ssh_ciphers, "aes128-cbc");
  EXPECT_EQ(r.ssh_use_public_key, 1);
  EXPECT_EQ(r.date_format, 3);
  EXPECT_EQ(r.disable_local, 1);
  EXPECT_EQ(r.on_start_open, "open");
  EXPECT_EQ(r.firewall_address, "fw.example");
  EXPECT_EQ(r.firewall_password, "Fw-Secret-77");
  EXPECT_EQ(r.firewall_port, 1080);
  EXPECT_EQ(r.start_folder, "/start");
  EXPECT_EQ(r.connect_retries, 4);
  EXPECT_EQ(r.confirm_full_queue, 1);
  EXPECT_EQ(r.confirm_upload, 0);
  // Not written: the readers' defaults.
  EXPECT_EQ(r.douane_dir, "\\DOUANE");
  // These fields were set to something other than their defaults above (5000, 1, 0 and 1), so
  // getting the defaults back shows that the writers leave them out.
  EXPECT_EQ(r.start_data_port, 0);
  EXPECT_EQ(r.test_local_ip_address, 0);
  EXPECT_EQ(r.send_syst_command, 1);
  EXPECT_EQ(r.enable_audit_log, 0);
  EXPECT_EQ(r.keyring, "") << "SSH's Keyring is never written and replaces Security's";
  // Reads the stored value directly, since the record cannot show it: the Security keyring was
  // written, but the SSH reader has replaced it with an empty one.
  char keyring[32];
  LegacyGetProfileString("Security", "Keyring", "", keyring, sizeof keyring, kIni);
  EXPECT_STREQ(keyring, "sec.key");
}

}  // namespace

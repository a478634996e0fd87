// The settings store: typed access, lists, copies, taking over an edited
// copy with its change signals, the global store and the named-value table.
#include "client/settings/configstorage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/settingscatalogue.h"

namespace {

using namespace setting;
using setting_section::kColors;
using setting_section::kConnection;
using setting_section::kFileTransfer;

// Sets KV_SETTINGS_STRICT for one scope and puts the old value back.
class ScopedStrictness {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not survive a change to the variable.
  explicit ScopedStrictness(const char* value) {
    const char* old = getenv(kName);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(kName, value, 1);
  }
  // A variable that was not set is removed again instead of being left empty, so code that tests
  // for its presence sees the state from before the scope.
  ~ScopedStrictness() {
    if (had_) setenv(kName, old_.c_str(), 1);
    else unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "KV_SETTINGS_STRICT";
  bool had_ = false;
  std::string old_;
};

// A store with one setting of each kind: bool, int, string, list and colour. Several cases rely on
// the total of five and on the list starting with the single entry "/a". The callback is installed
// last, so signalled_ holds only what a case itself causes.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.AddBool(kConnection, kCompression, false, false);
    store_.AddInt(kConnection, kPortNumber, 22, false);
    store_.AddString(kConnection, kHostName, "host", false);
    store_.AddStringList(kFileTransfer, kFolderHistory, false);
    store_.ListAdd(kFolderHistory, "/a");
    store_.AddColor(kColors, kTextColor, 1, 2, 3, true);
    store_.SetChangeCallback(&StoreTest::Record, this);
  }

  // The store takes a plain function and a context pointer, so this is static and finds its
  // fixture through the context. Ids are kept in the order they arrive, duplicates included, which
  // lets a case notice a double signal.
  static void Record(int key_id, void* context) {
    static_cast<StoreTest*>(context)->signalled_.push_back(key_id);
  }

  CConfigStorage store_;
  std::vector<int> signalled_;
};

// AssignFrom empties the copy even when nothing differs, yet the store keeps its five settings and
// stays unmodified: the mark and the signals depend on a difference in value, not on the call.
TEST_F(StoreTest, TakingOverAnUnchangedCopySignalsNothing) {
  auto copy = std::make_unique<CConfig>(store_);
  store_.AssignFrom(copy.get());
  EXPECT_TRUE(signalled_.empty());
  EXPECT_FALSE(store_.IsModified());
  EXPECT_EQ(copy->GetSettingCount(), 0);
  EXPECT_EQ(store_.GetSettingCount(), 5);
}

TEST_F(StoreTest, TakingOverSignalsEachChangedIdOnce) {
  auto copy = std::make_unique<CConfig>(store_);
  copy->SetBool(kCompression, true);
  copy->ListAdd(kFolderHistory, "/b");
  copy->SetInt(kPortNumber, 22);  // same value: no signal
  store_.AssignFrom(copy.get());

  // The order of the signals is not part of the contract, so they are sorted first. Compression is
  // 405 and FolderHistory 3018, which gives the expected order.
  std::sort(signalled_.begin(), signalled_.end());
  EXPECT_EQ(signalled_, (std::vector<int>{kCompression, kFolderHistory}));
  EXPECT_TRUE(store_.IsModified());
  EXPECT_EQ(copy->GetSettingCount(), 0) << "the copy is left empty";
  // The moved items belong to the store now: deleting the copy keeps them.
  copy.reset();
  EXPECT_TRUE(store_.GetBool(kCompression));
  EXPECT_EQ(store_.ListGetCount(kFolderHistory), 2);
  EXPECT_STREQ(store_.ListGetAt(kFolderHistory, 1), "/b");
}

// One id is new in the copy and one is gone from it. The new one is signalled although the store
// had no earlier value to compare it with; the missing one vanishes from the store without a
// callback, so a listener can't learn of a removal this way.
TEST_F(StoreTest, TakingOverSignalsNewIdsAndDropsMissingOnesSilently) {
  CConfig copy(store_);
  copy.AddInt(kConnection, kRekeyInterval, 0, false);
  copy.RemoveSetting(kHostName);
  store_.AssignFrom(&copy);
  EXPECT_EQ(signalled_, (std::vector<int>{kRekeyInterval}));
  EXPECT_FALSE(store_.HasSetting(kHostName));
  EXPECT_TRUE(store_.HasSetting(kRekeyInterval));
}

// Direct setters change the value and nothing else. Code that wants the modified mark or the
// callback has to edit a copy and hand it to AssignFrom, as the cases above do.
TEST_F(StoreTest, SettersNeitherMarkNorSignal) {
  store_.SetBool(kCompression, true);
  store_.SetString(kHostName, "other");
  store_.ListAdd(kFolderHistory, "/c");
  store_.SetColor(kTextColor, 4, 5, 6);
  EXPECT_FALSE(store_.IsModified());
  EXPECT_TRUE(signalled_.empty());
  int r, g, b;
  store_.GetColor(kTextColor, &r, &g, &b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{4, 5, 6}));
}

// Edits one side at a time and reads the other. The list matters most: a copy that shared its
// entries would show two folders in the store instead of one.
TEST_F(StoreTest, CopiesAreIndependentBothWays) {
  CConfig copy(store_);
  copy.SetString(kHostName, "copy");
  copy.ListAdd(kFolderHistory, "/copy");
  copy.SetColor(kTextColor, 7, 7, 7);
  store_.SetInt(kPortNumber, 2222);
  EXPECT_EQ(store_.GetCString(kHostName), "host");
  EXPECT_EQ(store_.ListGetCount(kFolderHistory), 1);
  EXPECT_EQ(copy.GetInt(kPortNumber), 22);
  EXPECT_EQ(copy.ListGetCount(kFolderHistory), 2);
  // A bare copy's hooks do nothing: it cannot write a file.
  EXPECT_EQ(copy.WriteAll("/nonexistent/x.ssh"), 0);
}

TEST_F(StoreTest, StorageCopyHasNoQualifierCallbackOrModifiedMark) {
  store_.SetSectionQualifier("work");
  // The store is changed through an edited copy because a setter on it would not leave the
  // modified mark that this case needs.
  CConfig edited(store_);
  edited.SetBool(kCompression, true);
  store_.AssignFrom(&edited);
  ASSERT_TRUE(store_.IsModified());
  // Drops the signal that the store's own AssignFrom has just recorded, so that the final check
  // sees only what the storage copy does.
  signalled_.clear();

  CConfigStorage copy(store_);
  EXPECT_EQ(copy.GetSectionQualifier(), "");
  EXPECT_FALSE(copy.IsModified());
  EXPECT_EQ(copy.GetSettingCount(), store_.GetSettingCount());
  CConfig edited2(copy);
  edited2.SetInt(kPortNumber, 1);
  // The copy starts unmarked but tracks its own changes from then on: this marks it as modified,
  // while the store's callback stays silent.
  copy.AssignFrom(&edited2);
  EXPECT_TRUE(copy.IsModified());
  EXPECT_TRUE(signalled_.empty()) << "the copy has no change callback";
}

// For an id that already holds a string, AddString ignores the section and scope it is given: the
// item stays in the connection section and stays non-global, and only its text becomes "new".
TEST_F(StoreTest, AddStringOnARegisteredIdOnlyChangesItsText) {
  store_.AddString(kColors, kHostName, "new", true);
  CConfigItem* item = store_.FindItem(kHostName);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetSectionId(), kConnection);
  EXPECT_FALSE(item->IsGlobal());
  EXPECT_EQ(store_.GetCString(kHostName), "new");
  // Registering another kind again replaces the item.
  store_.AddInt(kConnection, kHostName, 5, false);
  // The two fives are unrelated: the first is the new integer value, the second the number of
  // settings, unchanged because the item was replaced and not added.
  EXPECT_EQ(store_.GetInt(kHostName), 5);
  EXPECT_EQ(store_.GetSettingCount(), 5);
}

// The Lookup calls report an unknown id by returning false and leave the output alone, so a caller
// can preset a default. The Get calls have no such channel and return false, 0 or an empty text,
// which look like real values. Setters on an unknown id don't register it.
TEST_F(StoreTest, UnregisteredIdsLeaveOutputsAndChangeNothing) {
  const int unknown = 4242;
  bool flag = true;
  int number = 17;
  unsigned unumber = 18;
  EXPECT_FALSE(store_.LookupBool(unknown, &flag));
  EXPECT_FALSE(store_.LookupInt(unknown, &number));
  EXPECT_FALSE(store_.LookupUInt(unknown, &unumber));
  EXPECT_TRUE(flag);
  EXPECT_EQ(number, 17);
  EXPECT_EQ(unumber, 18u);
  EXPECT_FALSE(store_.GetBool(unknown));
  EXPECT_EQ(store_.GetInt(unknown), 0);
  EXPECT_EQ(store_.GetCString(unknown), "");
  // -1 sets an unknown list apart from an empty one, whose count is 0.
  EXPECT_EQ(store_.ListGetCount(unknown), -1);
  EXPECT_EQ(store_.ListGetAt(unknown, 0), nullptr);
  EXPECT_EQ(store_.RemoveSetting(unknown), 0);
  store_.SetInt(unknown, 1);
  store_.ListAdd(unknown, "x");
  EXPECT_EQ(store_.GetSettingCount(), 5);
  EXPECT_EQ(store_.ListGetAt(kFolderHistory, 1), nullptr);
  // A lookup of the wrong kind leaves the output too (outside a strict
  // run, where it would end the program).
  ScopedStrictness lax("0");
  // The result is true although nothing was read: it says that the id is registered, not that its
  // kind fits. The flag keeps its earlier value.
  EXPECT_TRUE(store_.LookupBool(kPortNumber, &flag));
  EXPECT_TRUE(flag);
}

// The value is above the largest int and would read as -2 if signed, so it shows that the unsigned
// calls carry all 32 bits through.
TEST_F(StoreTest, UnsignedValuesKeepTheirBits) {
  store_.SetUInt(kPortNumber, 0xfffffffeu);
  unsigned u = 0;
  EXPECT_TRUE(store_.LookupUInt(kPortNumber, &u));
  EXPECT_EQ(u, 0xfffffffeu);
}

TEST_F(StoreTest, TextsAreReadThroughBoundedBuffers) {
  std::string long_text(600, 'x');
  store_.SetString(kHostName, long_text.c_str());
  // Of the 600 characters 511 come back, so GetCString cuts long texts without reporting it.
  EXPECT_EQ(store_.GetCString(kHostName).size(), 511u);
  char small[8] = "garbage";
  {
    ScopedStrictness lax("0");
    // The buffer begins with other text so that an untouched one would show. Reading a colour as
    // text is a misfit of kinds, hence the lax scope around it: in a strict run it would end the
    // program.
    store_.GetString(kTextColor, small, sizeof small);
  }
  EXPECT_STREQ(small, "") << "a setting without text gives an empty one";
  store_.GetString(kHostName, small, sizeof small);
  // Seven characters and the terminating NUL fill the eight bytes.
  EXPECT_STREQ(small, "xxxxxxx");
}

// Starts from "/a", "/b". Removing at 2 and setting at 5 lie past the end and do nothing; setting
// at 1 gives "/a", "/B", and removing at 0 leaves "/B" as the new first entry.
TEST_F(StoreTest, ListRemoveAtOnlyBelowTheCount) {
  store_.ListAdd(kFolderHistory, "/b");
  store_.ListRemoveAt(kFolderHistory, 2);
  EXPECT_EQ(store_.ListGetCount(kFolderHistory), 2);
  store_.ListSetAt(kFolderHistory, "/z", 5);
  store_.ListSetAt(kFolderHistory, "/B", 1);
  store_.ListRemoveAt(kFolderHistory, 0);
  EXPECT_EQ(store_.ListGetCount(kFolderHistory), 1);
  EXPECT_STREQ(store_.ListGetAt(kFolderHistory, 0), "/B");
  store_.ListRemoveAll(kFolderHistory);
  EXPECT_EQ(store_.ListGetCount(kFolderHistory), 0);
}

// The accessors that fit a kind: its own, and text from a bool or an
// integer, text into a bool.  Any other is the caller's fault.
struct KindAccess {
  // Used as the regular expression for the death message as well as the trace label, so
  // parentheses in it must be escaped.
  const char* call;
  // Takes the settings as a parameter because each access runs twice, on the fixture's store and
  // on a copy.
  std::function<void(CConfig&)> run;
};

// A misfit would end the whole program under the strict setting, so getting through these calls is
// itself part of the check. The conversions allowed are bool to "Yes", the text "no" to a bool,
// and an integer to its digits.
TEST_F(StoreTest, AccessesThatFitTheKindPassAStrictRun) {
  ScopedStrictness strict("1");
  bool flag = false;
  int number = 0;
  int r = 0, g = 0, b = 0;
  char text[16];
  EXPECT_TRUE(store_.LookupBool(kCompression, &flag));
  store_.SetBool(kCompression, true);
  EXPECT_EQ(store_.GetCString(kCompression), "Yes");
  store_.SetString(kCompression, "no");
  EXPECT_FALSE(store_.GetBool(kCompression));
  EXPECT_TRUE(store_.LookupInt(kPortNumber, &number));
  store_.SetInt(kPortNumber, 2222);
  store_.GetString(kPortNumber, text, sizeof text);
  EXPECT_STREQ(text, "2222");
  store_.SetString(kHostName, "h");
  EXPECT_EQ(store_.GetCString(kHostName), "h");
  store_.ListAdd(kFolderHistory, "/b");
  EXPECT_EQ(store_.ListGetCount(kFolderHistory), 2);
  store_.SetColor(kTextColor, 4, 5, 6);
  store_.GetColor(kTextColor, &r, &g, &b);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({4, 5, 6}));
}

TEST_F(StoreTest, AnAccessOfAnotherKindEndsAStrictRunNamingTheCall) {
  const KindAccess cases[] = {
      {"GetCString of setting 3018 \\(FolderHistory\\), which is a list",
       [](CConfig& s) { s.GetCString(kFolderHistory); }},
      {"GetInt of setting 405 \\(Compression\\), which is a bool",
       [](CConfig& s) { s.GetInt(kCompression); }},
      {"GetBool of setting 402 \\(PortNumber\\), which is an int",
       [](CConfig& s) { s.GetBool(kPortNumber); }},
      {"SetString of setting 402 \\(PortNumber\\), which is an int",
       [](CConfig& s) { s.SetString(kPortNumber, "23"); }},
      {"ListAdd of setting 401 \\(HostName\\), which is a string",
       [](CConfig& s) { s.ListAdd(kHostName, "x"); }},
      {"GetString of setting 851 \\(TextColor\\), which is a colour",
       [](CConfig& s) {
         char text[8];
         s.GetString(kTextColor, text, sizeof text);
       }},
      {"SetColor of setting 401 \\(HostName\\), which is a string",
       [](CConfig& s) { s.SetColor(kHostName, 1, 2, 3); }},
  };
  for (const KindAccess& c : cases) {
    SCOPED_TRACE(c.call);
    // The statement runs in a child process, so neither the strict variable nor any change to the
    // store reaches the lax half below.
    EXPECT_DEATH(
        {
          ScopedStrictness strict("1");
          c.run(store_);
        },
        c.call);
    // Outside a strict run the same call does nothing.
    ScopedStrictness lax("0");
    CConfig copy(store_);
    c.run(copy);
    // Compares every item and not just the one accessed, so a stray write to another setting would
    // be noticed too.
    for (uint16_t id : store_.GetIds()) EXPECT_TRUE(copy.FindItem(id)->Equals(*store_.FindItem(id)));
  }
}

// Runs the global store through its life: before InitDefaultSettings or after FreeGlobalSettings
// there is nothing to use, and GetSettings returns null once it is freed, so pointers to it must
// not be kept past that call. The expected count comes from the catalogue and needs no edit when
// settings are added.
TEST(GlobalStoreTest, HoldsTheCatalogueFromInitToFree) {
  InitDefaultSettings();
  ASSERT_NE(GetSettings(), nullptr);
  EXPECT_EQ(GetSettings(), GetGlobalSettings());
  int count = 0;
  SettingCatalogue(&count);
  EXPECT_EQ(GetSettings()->GetSettingCount(), count);
  EXPECT_EQ(GetSettings()->GetInt(kPortNumber), 22);
  FreeGlobalSettings();
  EXPECT_EQ(GetSettings(), nullptr);
}

// ---------------------------------------------------------------- named values

class NamedValueTest : public ::testing::Test {
 protected:
  // Each entry gives name, type, text and number. The cases below show type 0 as text, 1 as a
  // number set with "N", 2 as one set in hexadecimal with "H", and 3 as a list. Type 9 is
  // deliberately unknown. The count passed to Initialize must match the array.
  void SetUp() override {
    const NamedValueInit entries[] = {
        {"Connection/Host", 0, "h", 0}, {"Connection/Port", 1, nullptr, 22},
        {"Mask", 2, nullptr, 0x1ff},    {"Lists/Names", 3, nullptr, 0},
        {"Connection/&Alias", 0, "a", 0}, {"Bad", 9, nullptr, 0},
    };
    store_.Initialize(entries, 6);
  }
  CConfigStorage store_;
};

struct NamedCase {
  const char* section;
  const char* key;
  const char* text;
  int result;
};

// The text is a kind letter, a space and the value. A letter that doesn't fit the entry's type
// gives -14, an unknown letter or empty text -13, and a name that is missing or has an unknown
// type -15. The name "Alias" finds the entry registered as "&Alias".
TEST_F(NamedValueTest, SetNamedValueByKindLetter) {
  const NamedCase cases[] = {
      {"Connection", "Port", "N 2022", 0},  {"", "Mask", "H ff", 0},
      {"Connection", "Host", "S other", 0}, {"Lists", "Names", "S x", 0},
      {"Connection", "Host", "N 1", -14},   {"Connection", "Port", "H 1", -14},
      {"Connection", "Port", "X 1", -13},   {"Connection", "Port", "", -13},
      {"Connection", "Nope", "N 1", -15},   {"", "Bad", "N 1", -15},
      {"Connection", "Alias", "S b", 0},    {"Connection", "Port", "N", 0},
  };
  for (const NamedCase& c : cases) {
    EXPECT_EQ(store_.SetNamedValue(c.section, c.key, c.text), c.result)
        << c.section << "/" << c.key << " " << c.text;
  }
  // The cases share one store, so these reads see the last successful write: Port went to 2022 and
  // then to 0, and Mask from 0x1ff to 0xff.
  EXPECT_EQ(store_.GetNamedNumber("", "Mask"), 0xff);
  EXPECT_EQ(store_.GetNamedNumber("Connection", "Port"), 0) << "\"N\" alone reads as 0";
  EXPECT_STREQ(store_.GetNamedString("Connection", "Host"), "other");
  EXPECT_STREQ(store_.GetNamedString("Connection", "&Alias"), "b");
}

// A number read from a text entry or a missing one gives -1, which a caller can't tell from a
// stored -1; a text read from a number gives null. Setters of the wrong type are ignored, so Port
// stays 22 and Host stays "h".
TEST_F(NamedValueTest, GettersAndSettersKeepToTheirTypes) {
  EXPECT_EQ(store_.GetNamedNumber("Connection", "Host"), -1);
  EXPECT_EQ(store_.GetNamedNumber("Connection", "Missing"), -1);
  EXPECT_EQ(store_.GetNamedString("Connection", "Port"), nullptr);
  store_.SetNamedString("Connection", "Port", "x");
  store_.SetNamedNumber("Connection", "Host", 5);
  EXPECT_EQ(store_.GetNamedNumber("Connection", "Port"), 22);
  EXPECT_STREQ(store_.GetNamedString("Connection", "Host"), "h");
  int index = -1, type = -1;
  EXPECT_TRUE(store_.FindValue("Lists", "Names", &index, &type));
  EXPECT_EQ(type, 3);
  EXPECT_FALSE(store_.FindValue("", "Bad", &index, &type)) << "unknown types are skipped";
  // Copied before FreeItems empties the original's table.
  CConfigStorage copy(store_);
  EXPECT_EQ(copy.GetNamedNumber("Connection", "Port"), 22) << "copies keep the table";
  store_.FreeItems();
  EXPECT_FALSE(store_.FindValue("Connection", "Port", &index, &type));
}

}  // namespace

// The old client's record database over its store, in the registry mode and
// the INI mode: field limits and error codes, records read with their
// defaults, the key list taken from the Index itself, and every writer read
// back through the readers (a renamed record keeps its fields).
#include "client/settings/inidatabase.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "client/settings/legacysettings.h"
#include "qsh32/core/sshdebug.h"
#include "tests/client/settings/legacy_fixture.h"

namespace {

// Runs the callable at once and turns its outcome into a number: the code of a thrown
// CIniException, or 0 when it returns normally. Comparing with 0 therefore means success. An
// exception of another type passes through and fails the test that made the call.
template <typename F>
int32_t ErrorOf(F&& f) {
  try {
    f();
  } catch (const CIniException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// The address book's shape, shortened.
void DefineFields(CIniDatabase* db) {
  // The third argument marks the key field. HostName is the field that the database fills from the
  // record's key, and Open refuses a table without such a field (see
  // OperationsNeedFieldsAKeyAndAnOpenDatabase).
  db->AddTextField("HostName", 30, true);
  db->AddTextField("HostAddress", 50, false);
  db->AddTextField("Password", 30, false);
  db->AddTextField("Note", 60, false);
  db->AddIntField("Port");
  db->AddIntField("SecurityType");
}

// One stored value as Seed writes it: a section of the address book, the value's name, and its
// text in raw form, so "#" goes into the store as it stands.
struct Row {
  std::string section;
  std::string name;
  std::string text;
};

enum class Mode { kRegistry, kIni };

// The result becomes the last part of the test's name, where GoogleTest accepts letters, digits
// and underscores. That is why it differs from the spaced wording that PrintTo gives.
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::kRegistry ? "Registry" : "Ini";
}

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in its
// output. Without it the enum would appear as a bare value.
void PrintTo(Mode mode, std::ostream* os) {
  *os << (mode == Mode::kRegistry ? "the registry mode" : "the INI mode");
}

// A scratch tree in the store's registry mode, or INI files in its INI
// mode; rows are written in the old client's format, never through the
// code under test.
class IniDatabaseTest : public ::testing::TestWithParam<Mode> {
 protected:
  IniDatabaseTest() {
    // tree_ is a member, so it is already built here and its directory can serve as the base for
    // the INI files. The registry mode needs no further setup. In INI mode the OS kind is set
    // before the profile base.
    if (GetParam() == Mode::kIni) {
      SetOsKindForTesting(3);
      const std::string base = tree_.dir().path() + "/";
      LegacySetProfileBase(kLegacyModeIni, kLegacyRootNone, base.c_str(), 0);
    }
  }
  // Resets the OS kind, which would otherwise carry over into the next test of the process. The
  // body runs before tree_ is destroyed.
  ~IniDatabaseTest() override { SetOsKindForTesting(0); }

  bool registry() const { return GetParam() == Mode::kRegistry; }

  // Removes the address book from the store.
  void Reset() {
    // Clears both stores whatever the mode, so a test can call it between cases without asking
    // which one is active. The results of the two deletions are ignored, because having nothing to
    // delete is a normal state.
    platform::RegKey top;
    ASSERT_EQ(platform::RegKey::OpenCurrentUser(&top), platform::kRegOk);
    top.DeleteSubKeyTree(std::string(kvtest::LegacyBaseKey()) + "\\AddressBook");
    unlink(tree_.dir().file("AddressBook.ini").c_str());
  }

  // Writes the rows straight into the store. In registry mode a row becomes a value under
  // AddressBook\section; in INI mode the rows are gathered into one file text, so a later Seed in
  // the same test should hold the whole content it wants.
  void Seed(const std::vector<Row>& rows) {
    if (registry()) {
      std::vector<kvtest::LegacyValue> values;
      for (const Row& r : rows)
        values.push_back(kvtest::LegacyText("AddressBook\\" + r.section, r.name, r.text));
      ASSERT_TRUE(tree_.Write(values));
      return;
    }
    // Rows of one section need not be adjacent. The map collects the lines of a section and the
    // vector remembers the order of first appearance, which the map alone would lose by sorting.
    // Rows (Index, web), (web, Port), (Index, ftp) give [Index] with two lines, then [web] with
    // one.
    std::vector<std::string> order;
    std::map<std::string, std::string> lines;
    for (const Row& r : rows) {
      // The test must come before the += below, because operator[] inserts the section and count
      // would then find it on its first row.
      if (!lines.count(r.section)) order.push_back(r.section);
      lines[r.section] += r.name + "=" + r.text + "\n";
    }
    std::string ini;
    for (const std::string& s : order) ini += "[" + s + "]\n" + lines[s];
    tree_.WriteIni("AddressBook.ini", ini);
  }

  // A database of the address book's shape, opened.
  void OpenDb(CIniDatabase* db) {
    // The fields have to exist before Open, which fails with kIniErrNoFields otherwise. A failed
    // ASSERT here leaves this helper but not the calling test, which goes on with a closed
    // database.
    DefineFields(db);
    ASSERT_EQ(ErrorOf([&] { db->Open(); }), 0);
  }

  std::vector<std::string> Keys(CIniDatabase* db) {
    std::vector<std::string> keys;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function with
    // a result. On an error the test is marked failed and the caller gets whatever the list holds.
    EXPECT_EQ(ErrorOf([&] { db->GetKeyList(&keys); }), 0);
    return keys;
  }

  kvtest::LegacyTree tree_;
};

// The database's view of one record: "field=value" for every field.
std::string Show(const CIniDatabase& db, const uint8_t* record) {
  // The fields come out in a fixed order, texts first, so one string comparison covers the whole
  // record. The names have to match those in DefineFields.
  std::string out;
  for (const char* name : {"HostName", "HostAddress", "Password", "Note"})
    out += std::string(name) + "=" + db.TextField(record, name) + ";";
  for (const char* name : {"Port", "SecurityType"})
    out += std::string(name) + "=" + std::to_string(db.IntField(record, name)) + ";";
  return out;
}

std::string ReadShown(CIniDatabase* db, const char* key) {
  // The buffer is sized from the field table, so the fields must be defined before the call. The
  // record is shown only if the read succeeded; a failure gives "error " and the code, which lets
  // tests compare both outcomes as strings.
  IniRecordBuffer record(db->RecordSize());
  int32_t code = ErrorOf([&] { db->ReadRecord(key, record.data()); });
  if (code) return "error " + std::to_string(code);
  return Show(*db, record.data());
}

TEST(IniDatabaseFieldsTest, NamesAndRecordSizeHaveLimits) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, size_t>> texts;  // name, maximum length
    int32_t code;
  };
  // The pair sits on either side of the name limit: 21 characters are accepted and 22 are refused.
  const std::string name21(21, 'n'), name22(22, 'n');
  // A text field takes its maximum length plus one byte for the terminator, and a record may reach
  // 65520 bytes. So 40001 + 25519 = 65520 fits, while 40001 + 25520 = 65521 does not. The length
  // of 2 to the power 40 has zeros in its low 16 and 32 bits, so a check made after narrowing
  // would let it through.
  const Case kCases[] = {
      {"a 21-character name", {{name21, 10}}, 0},
      {"a 22-character name", {{name22, 10}}, kIniErrNameTooLong},
      {"an empty name", {{"", 10}}, 0},
      {"a record of 65520 bytes", {{"a", 65519}}, 0},
      {"one field of 65521 bytes", {{"a", 65520}}, kIniErrRecordTooLarge},
      {"two fields reaching 65521", {{"a", 40000}, {"b", 25519}}, kIniErrRecordTooLarge},
      {"two fields of 65520", {{"a", 40000}, {"b", 25518}}, 0},
      {"a length past 16 bits", {{"a", size_t{1} << 40}}, kIniErrRecordTooLarge},
      {"size is checked before the name", {{name22, 70000}}, kIniErrRecordTooLarge},
  };
  for (const Case& c : kCases) {
    CIniDatabase db("AddressBook");
    // The first refused field throws and ends the loop, so the code belongs to that field. For the
    // two-field cases this shows that the sum is checked and not just the single length.
    int32_t code = ErrorOf([&] {
      for (const auto& t : c.texts) db.AddTextField(t.first.c_str(), t.second, false);
    });
    EXPECT_EQ(code, c.code) << c.what;
  }

  CIniDatabase db("AddressBook");
  db.AddTextField("a", 65515, true);  // 65516 bytes
  // An integer takes 4 bytes, so 65516 + 4 lands exactly on the limit of 65520 and is still
  // accepted. A further integer would need 65524.
  EXPECT_EQ(ErrorOf([&] { db.AddIntField("n"); }), 0);
  EXPECT_EQ(db.RecordSize(), 65520u);
  EXPECT_EQ(ErrorOf([&] { db.AddIntField("m"); }), kIniErrRecordTooLarge);
  // Both rules are broken here, and the size error wins, the same order as for text fields.
  EXPECT_EQ(ErrorOf([&] { db.AddIntField(name22.c_str()); }), kIniErrRecordTooLarge);
  // A refused field leaves the record size as it was.
  EXPECT_EQ(db.RecordSize(), 65520u);
}

TEST(IniDatabaseFieldsTest, OperationsNeedFieldsAKeyAndAnOpenDatabase) {
  kvtest::LegacyTree tree;
  uint8_t record[256] = {};
  std::vector<std::string> keys;

  // This database is neither given fields nor opened, yet ReadRecord and AddRecord report the
  // missing fields. That check therefore comes before the one for an open database.
  CIniDatabase none("AddressBook");
  EXPECT_EQ(ErrorOf([&] { none.Open(); }), kIniErrNoFields);
  EXPECT_EQ(ErrorOf([&] { none.ReadRecord("web", record); }), kIniErrNoFields);
  EXPECT_EQ(ErrorOf([&] { none.AddRecord(record); }), kIniErrNoFields);

  // Fields are present but none is marked as the key, so Open gets past the first check and stops
  // at the second.
  CIniDatabase no_key("AddressBook");
  no_key.AddTextField("HostAddress", 50, false);
  no_key.AddIntField("Port");
  EXPECT_EQ(ErrorOf([&] { no_key.Open(); }), kIniErrNoKeyField);

  CIniDatabase closed("AddressBook");
  DefineFields(&closed);
  // std::function lets lambdas of different types share one table. They capture the locals by
  // reference and are run below while those locals still exist. The two GetKeyList entries pick
  // different overloads by their arguments, so each overload's own check is covered.
  const std::vector<std::pair<const char*, std::function<void()>>> kNeedOpen = {
      {"RecordExists", [&] { closed.RecordExists("web"); }},
      {"ReadRecord", [&] { closed.ReadRecord("web", record); }},
      {"GetKeyList", [&] { closed.GetKeyList(&keys); }},
      {"GetKeyList buffer", [&] { closed.GetKeyList(reinterpret_cast<char*>(record), 10); }},
      {"AddRecord", [&] { closed.AddRecord(record); }},
      {"DeleteRecord", [&] { closed.DeleteRecord("web"); }},
      {"RenameRecord", [&] { closed.RenameRecord("web", "site"); }},
      {"WriteDefaults", [&] { closed.WriteDefaults(record); }},
      {"ReadRecordFrom", [&] { closed.ReadRecordFrom(record, "S", "F"); }},
      {"SetFieldFromText", [&] { closed.SetFieldFromText(record, "Port", "1"); }},
  };
  for (const auto& op : kNeedOpen) EXPECT_EQ(ErrorOf(op.second), kIniErrNotOpen) << op.first;
  // The null key is handled before the check for an open database: the same call with "web" throws
  // kIniErrNotOpen on this object, while null returns false.
  EXPECT_FALSE(closed.RecordExists(nullptr)) << "a null key is simply absent";
}

TEST_P(IniDatabaseTest, RecordsReadWithTheirDefaults) {
  // Ten characters longer than HostAddress allows, so the two stores show their different handling
  // of an oversized text.
  const std::string long_address(60, 'h');
  // The value "#" has two uses here. In the Index it marks a name as a record; as the value of a
  // text field it stands for an empty text. The sections orphan and marked hold data but lack that
  // mark, so their addresses must not turn up in any result.
  Seed({
      {"Defaults", "_Entries", "4"},
      {"Defaults", "HostAddress", "default.example"},
      {"Defaults", "Note", "#"},
      {"Defaults", "Port", "21"},
      {"Defaults", "SecurityType", "1"},
      {"Index", "web", "#"},
      {"Index", "ftp", "#"},
      {"Index", "gone", "#"},
      {"Index", "marked", "x"},
      {"Index", "a-key-of-forty-characters-for-the-field", "#"},
      {"web", "HostAddress", "127.0.0.1"},
      {"web", "Password", "Ab-Secret-88"},
      {"web", "Note", "#"},
      {"web", "Port", "2222"},
      {"web", "SecurityType", "3"},
      {"ftp", "Note", "plain ftp"},
      {"ftp", "Port", "x21"},
      {"ftp", "SecurityType", "99999999999"},
      {"ftp", "HostAddress", long_address},
      {"marked", "HostAddress", "never.read"},
      {"orphan", "HostAddress", "not.in.index"},
  });
  CIniDatabase db("AddressBook");
  OpenDb(&db);
  // The count comes from Defaults/_Entries. It agrees here with the four names marked "#"; the
  // fifth name, marked "x", is not a record.
  EXPECT_EQ(db.GetEntryCount(), 4);

  // The web section stores no HostName, so the name in the result comes from the key. The stored
  // port 2222 takes precedence over the default 21.
  EXPECT_EQ(ReadShown(&db, "web"),
            "HostName=web;HostAddress=127.0.0.1;Password=Ab-Secret-88;Note=;Port=2222;"
            "SecurityType=3;");
  // A text too long for its field: the registry refuses it (the default),
  // the INI mode cuts it.  No digits: 0; out of range: the default.
  const std::string ftp_address = registry() ? "default.example" : long_address.substr(0, 50);
  // The seeded defaults tell the two kinds of bad number apart. Port "x21" gives 0 although the
  // default is 21, while SecurityType 99999999999 does not fit 32 bits and gives the default 1.
  // Password is set neither here nor in Defaults and so reads as empty.
  EXPECT_EQ(ReadShown(&db, "ftp"), "HostName=ftp;HostAddress=" + ftp_address +
                                       ";Password=;Note=plain ftp;Port=0;SecurityType=1;");
  // In the Index without a section: the defaults and the key ("#" in
  // Defaults reads as "").
  EXPECT_EQ(ReadShown(&db, "gone"),
            "HostName=gone;HostAddress=default.example;Password=;Note=;Port=21;SecurityType=1;");
  // The key is copied into its field, cut to the field.
  const std::string long_key = "a-key-of-forty-characters-for-the-field";
  // The key has 39 characters and HostName holds 30, so the field shows
  // "a-key-of-forty-characters-for-". The lookup itself still uses the full key; only the copy in
  // the record is cut.
  EXPECT_EQ(ReadShown(&db, long_key.c_str()),
            "HostName=" + long_key.substr(0, 30) +
                ";HostAddress=default.example;Password=;Note=;Port=21;SecurityType=1;");

  // A section without an Index mark, or with another mark, is no record.
  for (const char* key : {"orphan", "marked", "missing"}) {
    EXPECT_FALSE(db.RecordExists(key)) << key;
    EXPECT_EQ(ReadShown(&db, key), "error -7008") << key;
  }
  EXPECT_TRUE(db.RecordExists("WEB")) << "keys match without regard to case";
}

TEST_P(IniDatabaseTest, ADatabaseMissingFromTheStoreOpensEmpty) {
  CIniDatabase db("AddressBook");
  // Opening succeeds with nothing in the store, and OpenDb asserts that. The absence shows up
  // later: the count is 0 and both forms of GetKeyList throw kIniErrNoRecords instead of returning
  // an empty list.
  OpenDb(&db);
  EXPECT_EQ(db.GetEntryCount(), 0);
  std::vector<std::string> keys;
  EXPECT_EQ(ErrorOf([&] { db.GetKeyList(&keys); }), kIniErrNoRecords);
  char buffer[8];
  EXPECT_EQ(ErrorOf([&] { db.GetKeyList(buffer, sizeof buffer); }), kIniErrNoRecords);
  EXPECT_FALSE(db.RecordExists("web"));
}

// The key list comes from the Index, whatever Defaults/_Entries says.
TEST_P(IniDatabaseTest, KeyListHoldsEveryIndexName) {
  // The expected list is the same as the seeded Index, so a case states a count and names and the
  // code that should come back.
  struct Case {
    const char* what;
    const char* entries;  // nullptr: no Defaults section at all
    std::vector<std::string> index;
    int32_t code;
  };
  const Case kCases[] = {
      {"count matches", "3", {"alpha", "beta", "gamma"}, 0},
      {"Defaults missing", nullptr, {"alpha", "beta", "gamma"}, 0},
      {"stale count", "1", {"alpha", "beta", "gamma"}, 0},
      {"huge count", "2147483647", {"alpha", "beta", "gamma"}, 0},
      {"negative count", "-5", {"alpha", "beta"}, 0},
      {"count without an Index", "5", {}, kIniErrNoRecords},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The cases share one store. Without the reset, gamma from an earlier case could remain in the
    // registry Index and appear in the case that seeds just alpha and beta.
    Reset();
    std::vector<Row> rows;
    if (c.entries) rows.push_back({"Defaults", "_Entries", c.entries});
    // A case with no names adds no Index row, so the store then holds a count of 5 but no Index,
    // and the list must be refused.
    for (const std::string& k : c.index) rows.push_back({"Index", k, "#"});
    Seed(rows);
    CIniDatabase db("AddressBook");
    OpenDb(&db);
    std::vector<std::string> keys;
    EXPECT_EQ(ErrorOf([&] { db.GetKeyList(&keys); }), c.code);
    if (c.code == 0) {
      // The vectors are compared unsorted, so the names must also come back in the order of the
      // Index.
      EXPECT_EQ(keys, c.index);
    }
  }
}

// The old client stopped at 999 records; its registry Index may hold more.
// (The INI mode, whose key lists take quadratic time, is shown past 999.)
TEST_P(IniDatabaseTest, KeyListGoesPastTheOldLimit) {
  const int count = registry() ? 5000 : 1200;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    // The longest name is 5 + 5 + 1 + 16 = 27 characters, which fits the buffer with its
    // terminator. For i = 18 the name is "host-00018-x". The lengths vary with i % 17, and the
    // zero padding makes creation order the same as sorted order.
    snprintf(name, sizeof name, "host-%05d-%s", i, std::string(i % 17, 'x').c_str());
    names.push_back(name);
  }
  // The stored count stays at 999 while the Index gets more names, so a list cut at the count
  // would be too short.
  Seed({{"Defaults", "_Entries", "999"}});
  if (registry()) {
    // One values file in the tree's format: writing 5000 values one by one
    // would rewrite it 5000 times.
    std::string values = "KVREG1\n";
    // The first line of an entry carries the length of the name, and the data is "#" followed by a
    // NUL. The NUL is added as a one-character std::string, because a "\0" inside a plain literal
    // would end the text there.
    for (const std::string& n : names)
      values += "1 " + std::to_string(n.size()) + " 2\n" + n + "\n#" + std::string(1, '\0') + "\n";
    ASSERT_TRUE(tree_.WriteRawValues("AddressBook\\Index", values));
  } else {
    // The text repeats the Defaults section, so the file is complete in itself and does not depend
    // on what Seed wrote.
    std::string ini = "[Defaults]\n_Entries=999\n[Index]\n";
    for (const std::string& n : names) ini += n + "=#\n";
    tree_.WriteIni("AddressBook.ini", ini);
  }
  CIniDatabase db("AddressBook");
  OpenDb(&db);
  EXPECT_EQ(Keys(&db), names);
  // The last name lies beyond position 999 in both modes, at 4999 or 1199, so a lookup has to
  // reach past the old limit too.
  EXPECT_TRUE(db.RecordExists(names.back().c_str()));
}

TEST_P(IniDatabaseTest, ACountThatDiffersFromTheIndexLeavesADebugLine) {
  Seed({{"Defaults", "_Entries", "7"},
        {"Index", "alpha", "#"},
        {"Index", "beta", "#"},
        {"Index", "gamma", "#"}});
  std::vector<std::string> lines;
  // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches it
  // through the context pointer instead. Messages of other modules are skipped, and a null module
  // name is tested before strcmp.
  ssh_debug_register_callback(
      [](const SshDebugMessage* m, void* context) {
        if (m->module && strcmp(m->module, "winIniDatabase") == 0)
          static_cast<std::vector<std::string>*>(context)->push_back(m->text);
      },
      &lines);
  // Raises the level for this one module before the database is used, so that its debug line gets
  // to the callback.
  ssh_debug_set_module_level("winIniDatabase", 9);
  CIniDatabase db("AddressBook");
  OpenDb(&db);
  EXPECT_EQ(Keys(&db).size(), 3u);
  // The callback holds a pointer to the local vector, so it is removed before the function can
  // end. This also has to precede the ASSERT below, which may return early.
  ssh_debug_register_callback(nullptr, nullptr);
  ssh_debug_clear_modules();

  // A fatal check, because the lines after it read lines[0]. A count of exactly one also shows
  // that the mismatch is reported once, not for each name.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("7 records"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("3 names"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("alpha"), std::string::npos) << "no key in the line";
}

TEST_P(IniDatabaseTest, BufferKeyListIsSizedByTheCountAndCutAfterAWholeName) {
  // A name of 20 characters takes 21 bytes in the list. With a stored count of 1 and three names
  // in the Index, the allocated buffer is too small for the whole list, which is the situation
  // under test.
  const std::string a(20, 'a'), b(20, 'b'), c(20, 'c');
  Seed({{"Defaults", "_Entries", "1"}, {"Index", a, "#"}, {"Index", b, "#"}, {"Index", c, "#"}});
  CIniDatabase db("AddressBook");
  OpenDb(&db);
  char* list = nullptr;
  size_t size = 0;
  ASSERT_EQ(ErrorOf([&] { db.AllocKeyList(&list, &size); }), 0);
  ASSERT_NE(list, nullptr);
  // The size follows the count of 1, not the three names: 32 bytes are enough for one 30-character
  // key, its terminator and the NUL that closes the list.
  EXPECT_EQ(size, 32u);
  // Filling with a non-zero byte makes sure that the NULs checked below were written by
  // GetKeyList. The first name ends after 21 bytes, the second would reach 42 and does not fit in
  // 32, so the list closes there without a partial name.
  memset(list, 'z', size);
  ASSERT_EQ(ErrorOf([&] { db.GetKeyList(list, size); }), 0);
  EXPECT_EQ(std::string(list, a.size() + 2), a + std::string(2, '\0'));
  // The list came from AllocKeyList and is given back through its counterpart, not with a plain
  // delete or free.
  CIniDatabase::FreeKeyList(list);

  std::vector<char> big(100, 'z');
  ASSERT_EQ(ErrorOf([&] { db.GetKeyList(big.data(), big.size()); }), 0);
  // The full list needs 3 * 21 + 1 = 64 bytes, well inside the 100. The NULs are appended as
  // characters and the buffer is read with an explicit length; as a C string it would stop after
  // the first name.
  const std::string all = a + '\0' + b + '\0' + c + '\0' + '\0';
  EXPECT_EQ(std::string(big.data(), all.size()), all);
}

TEST_P(IniDatabaseTest, BufferKeyListRefusesACountThatOverflows) {
  // 69273667 times 31, the key field with its terminator, is 2147483677, just past the largest
  // 32-bit integer 2147483647; one less gives 2147483646, which is within it. The other two counts
  // are the extreme value and a negative one.
  for (const char* entries : {"2147483647", "69273667", "-1"}) {
    Reset();
    Seed({{"Defaults", "_Entries", entries}});
    CIniDatabase db("AddressBook");
    OpenDb(&db);
    char* list = nullptr;
    size_t size = 0;
    EXPECT_EQ(ErrorOf([&] { db.AllocKeyList(&list, &size); }), kIniErrMemory) << entries;
    // On failure the caller's pointer stays null, so there is nothing to free.
    EXPECT_EQ(list, nullptr);
  }
}

// A record filled field by field from texts.
std::vector<uint8_t> MakeRecord(CIniDatabase* db, const std::map<std::string, std::string>& f) {
  // The vector starts as zeros, so fields that are not named read as an empty text or 0, and the
  // bytes after a text are zero as well. SetFieldFromText needs an open database, so OpenDb must
  // come first.
  std::vector<uint8_t> record(db->RecordSize());
  for (const auto& kv : f) db->SetFieldFromText(record.data(), kv.first.c_str(), kv.second.c_str());
  return record;
}

TEST_P(IniDatabaseTest, WritersReadBackThroughTheReaders) {
  CIniDatabase db("AddressBook");
  OpenDb(&db);
  // The name NoSuchField is not in the table. Setting it must do no harm, since an exception here
  // would end the test.
  std::vector<uint8_t> web = MakeRecord(&db, {{"HostName", "web"},
                                              {"HostAddress", "127.0.0.1"},
                                              {"Password", "Ab-Secret-88"},
                                              {"Note", "the web host"},
                                              {"Port", "2222"},
                                              {"SecurityType", "3"},
                                              {"NoSuchField", "ignored"}});
  ASSERT_EQ(ErrorOf([&] { db.AddRecord(web.data()); }), 0);
  EXPECT_EQ(ErrorOf([&] { db.AddRecord(web.data()); }), kIniErrKeyExists);
  std::vector<uint8_t> ftp = MakeRecord(&db, {{"HostName", "ftp"}, {"Port", "21"}});
  ASSERT_EQ(ErrorOf([&] { db.AddRecord(ftp.data()); }), 0);
  // Without a HostName the record has an empty key. It is refused with a write error, not taken as
  // an existing or missing record.
  std::vector<uint8_t> nameless = MakeRecord(&db, {{"Port", "1"}});
  EXPECT_EQ(ErrorOf([&] { db.AddRecord(nameless.data()); }), kIniErrWriteFailed);

  const std::string web_shown =
      "HostName=web;HostAddress=127.0.0.1;Password=Ab-Secret-88;Note=the web host;Port=2222;"
      "SecurityType=3;";
  {
    // A second object reads what is in the store, not what the first one may hold in memory. Its
    // count of 2 shows that the refused duplicate and the nameless record were not counted.
    CIniDatabase fresh("AddressBook");
    OpenDb(&fresh);
    EXPECT_EQ(fresh.GetEntryCount(), 2);
    std::vector<std::string> keys = Keys(&fresh);
    // Sorted first, because the order of the names is not what this test is about.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"ftp", "web"}));
    EXPECT_EQ(ReadShown(&fresh, "web"), web_shown);
    EXPECT_EQ(ReadShown(&fresh, "ftp"),
              "HostName=ftp;HostAddress=;Password=;Note=;Port=21;SecurityType=0;");
  }

  // Update in place (the key matched without regard to case): an emptied
  // text is removed, so the default applies.
  std::vector<uint8_t> web2 = web;
  db.SetFieldFromText(web2.data(), "HostName", "WEB");
  db.SetFieldFromText(web2.data(), "Note", "");
  db.SetFieldFromText(web2.data(), "Port", "-7");
  ASSERT_EQ(ErrorOf([&] { db.UpdateRecord("web", web2.data()); }), 0);
  EXPECT_EQ(ReadShown(&db, "web"),
            "HostName=web;HostAddress=127.0.0.1;Password=Ab-Secret-88;Note=;Port=-7;"
            "SecurityType=3;");
  // Update under a new key moves the record; onto another record it is
  // refused and both stay.
  db.SetFieldFromText(web2.data(), "HostName", "ftp");
  // The new key ftp belongs to the other record, so the update must stop before it removes
  // anything; the next line confirms that web is still there.
  EXPECT_EQ(ErrorOf([&] { db.UpdateRecord("web", web2.data()); }), kIniErrKeyExists);
  EXPECT_TRUE(db.RecordExists("web"));
  db.SetFieldFromText(web2.data(), "HostName", "site");
  ASSERT_EQ(ErrorOf([&] { db.UpdateRecord("web", web2.data()); }), 0);
  EXPECT_FALSE(db.RecordExists("web"));
  EXPECT_EQ(ReadShown(&db, "site"),
            "HostName=site;HostAddress=127.0.0.1;Password=Ab-Secret-88;Note=;Port=-7;"
            "SecurityType=3;");
  // The record now lives under site, so its former key counts as absent.
  EXPECT_EQ(ErrorOf([&] { db.UpdateRecord("web", web2.data()); }), kIniErrNoSuchRecord);

  ASSERT_EQ(ErrorOf([&] { db.DeleteRecord("ftp"); }), 0);
  EXPECT_EQ(ErrorOf([&] { db.DeleteRecord("ftp"); }), kIniErrNoSuchRecord);
  EXPECT_EQ(ReadShown(&db, "ftp"), "error -7008");
  CIniDatabase fresh("AddressBook");
  OpenDb(&fresh);
  // Two records were added, the move to site left the number unchanged and the deletion of ftp
  // took one away, which leaves 1.
  EXPECT_EQ(fresh.GetEntryCount(), 1);
  EXPECT_EQ(Keys(&fresh), (std::vector<std::string>{"site"}));
}

// The old client read the old section with the plain INI call, so in the
// registry it copied nothing and a rename lost the record's fields.
TEST_P(IniDatabaseTest, RenameAndCopyKeepEveryValueOfTheRecord) {
  // Far longer than any field of the table, so a copy that went through a record or a short buffer
  // would cut it.
  const std::string long_value(5000, 'v');
  // Two rows are there to trap a careless copy. Extra is no field of the database, so copying
  // field by field would lose it. The section site has data but no Index entry, so the name counts
  // as free although something is already stored under it.
  Seed({{"Defaults", "_Entries", "2"},
        {"Defaults", "HostAddress", "default.example"},
        {"Index", "web", "#"},
        {"Index", "ftp", "#"},
        {"web", "HostAddress", "127.0.0.1"},
        {"web", "Password", "Ab-Secret-88"},
        {"web", "Note", "#"},
        {"web", "Port", "2222"},
        {"web", "Extra", long_value},
        {"ftp", "Port", "21"},
        {"site", "Stale", "left from before"}});
  // The part of the record that must survive unchanged. HostName is kept out because it follows
  // the key, and SecurityType is 0 since neither the record nor Defaults stores one.
  const std::string web_fields =
      ";HostAddress=127.0.0.1;Password=Ab-Secret-88;Note=;Port=2222;SecurityType=0;";
  CIniDatabase db("AddressBook");
  OpenDb(&db);

  ASSERT_EQ(ErrorOf([&] { db.RenameRecord("web", "site"); }), 0);
  EXPECT_FALSE(db.RecordExists("web"));
  EXPECT_EQ(ReadShown(&db, "site"), "HostName=site" + web_fields);
  ASSERT_EQ(ErrorOf([&] { db.CopyRecord("site", "copy"); }), 0);
  EXPECT_EQ(ReadShown(&db, "site"), "HostName=site" + web_fields);
  EXPECT_EQ(ReadShown(&db, "copy"), "HostName=copy" + web_fields);
  // The rename keeps the count at 2 and the copy raises it to 3.
  EXPECT_EQ(db.GetEntryCount(), 3);

  // Values outside the field table go along whole; the new section holds
  // nothing else.
  std::vector<char> extra(8192);
  // Reads the store directly, since the field functions do not know Extra. The buffer of 8192
  // bytes leaves room for the 5000 characters.
  LegacyGetProfileString("copy", "Extra", "", extra.data(), extra.size(), "AddressBook");
  EXPECT_EQ(std::string(extra.data()), long_value);
  char stale[32];
  LegacyGetProfileString("site", "Stale", "none", stale, sizeof stale, "AddressBook");
  // The fallback "none" comes back, so the old content of site was removed and not merged with the
  // copied values.
  EXPECT_STREQ(stale, "none");

  // Refused: the old record stays as it was.
  EXPECT_EQ(ErrorOf([&] { db.RenameRecord("site", "ftp"); }), kIniErrKeyExists);
  // FTP and ftp are the same key, so a different letter case is no way around the duplicate check.
  EXPECT_EQ(ErrorOf([&] { db.CopyRecord("site", "FTP"); }), kIniErrKeyExists);
  EXPECT_EQ(ErrorOf([&] { db.RenameRecord("site", ""); }), kIniErrWriteFailed);
  EXPECT_EQ(ErrorOf([&] { db.RenameRecord("nothing", "x"); }), kIniErrNoSuchRecord);
  EXPECT_EQ(ReadShown(&db, "site"), "HostName=site" + web_fields);
  // A rename that only changes the letter case is allowed.
  ASSERT_EQ(ErrorOf([&] { db.RenameRecord("site", "Site"); }), 0);
  EXPECT_EQ(ReadShown(&db, "site"), "HostName=site" + web_fields);

  CIniDatabase fresh("AddressBook");
  OpenDb(&fresh);
  EXPECT_EQ(fresh.GetEntryCount(), 3);
  std::vector<std::string> keys = Keys(&fresh);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Site", "copy", "ftp"}));
}

TEST_P(IniDatabaseTest, NoRecordIsAddedTo999) {
  // The Index has a single record but the stored count is 999, so the limit is shown to go by the
  // count and not by the names.
  Seed({{"Defaults", "_Entries", "999"}, {"Index", "web", "#"}, {"web", "Port", "22"}});
  CIniDatabase db("AddressBook");
  OpenDb(&db);
  std::vector<uint8_t> rec = MakeRecord(&db, {{"HostName", "new"}});
  EXPECT_EQ(ErrorOf([&] { db.AddRecord(rec.data()); }), kIniErrTooManyRecords);
  EXPECT_EQ(ErrorOf([&] { db.CopyRecord("web", "new"); }), kIniErrTooManyRecords);
  EXPECT_FALSE(db.RecordExists("new"));
  // A rename frees the place it takes.
  EXPECT_EQ(ErrorOf([&] { db.RenameRecord("web", "new"); }), 0);
  EXPECT_EQ(ReadShown(&db, "new"),
            "HostName=new;HostAddress=;Password=;Note=;Port=22;SecurityType=0;");
  EXPECT_EQ(db.GetEntryCount(), 999);

  Reset();
  // One below the limit, a duplicate gets its own error and does not use up the last place. The
  // record made with db can be passed to this object because both have the same field table.
  Seed({{"Defaults", "_Entries", "998"}, {"Index", "new", "#"}});
  CIniDatabase below("AddressBook");
  OpenDb(&below);
  EXPECT_EQ(ErrorOf([&] { below.AddRecord(rec.data()); }), kIniErrKeyExists);
  std::vector<uint8_t> other = MakeRecord(&below, {{"HostName", "other"}});
  // The 999th record is still accepted, so the limit itself is allowed and the refusal begins with
  // the one after it.
  EXPECT_EQ(ErrorOf([&] { below.AddRecord(other.data()); }), 0);
  EXPECT_EQ(below.GetEntryCount(), 999);
}

TEST_P(IniDatabaseTest, RecordsRoundTripThroughAnySectionAndTheDefaults) {
  CIniDatabase db("AddressBook");
  OpenDb(&db);
  // Any section of any file, the key field included.
  std::vector<uint8_t> rec = MakeRecord(
      &db, {{"HostName", "web"}, {"Password", "Ab-Secret-88"}, {"SecurityType", "2147483647"}});
  // The file is given with directories but read back as plain "Other", so just the last part of
  // the path selects the file.
  ASSERT_EQ(ErrorOf([&] { db.WriteRecordTo(rec.data(), "Saved", "C:\\Old\\Other"); }), 0);
  // Filled with 0xEE so that a byte the reader leaves untouched shows up in the comparison with
  // rec, whose unused bytes are zero.
  std::vector<uint8_t> back(db.RecordSize(), 0xEE);
  ASSERT_EQ(ErrorOf([&] { db.ReadRecordFrom(back.data(), "Saved", "Other"); }), 0);
  EXPECT_EQ(Show(db, back.data()),
            "HostName=web;HostAddress=;Password=Ab-Secret-88;Note=;Port=0;"
            "SecurityType=2147483647;");
  EXPECT_EQ(back, rec) << "every byte, the padding after texts included";

  struct Lines : CIniLineOutput {
    void Write(const std::string& line) override { text += line; }
    std::string text;
  } out;
  ASSERT_EQ(ErrorOf([&] { db.WriteRecordLines(rec.data(), &out); }), 0);
  // The key field HostName is left out of the lines, while empty texts and zero numbers are still
  // written. WriteRecordTo differs: it stores the key field too.
  EXPECT_EQ(out.text,
            "HostAddress=\nPassword=Ab-Secret-88\nNote=\nPort=0\nSecurityType=2147483647\n");

  // Integers from texts: decimal, 0 when there are no digits or the
  // number is out of range.
  for (const auto& c : std::vector<std::pair<const char*, int32_t>>{
           {"-2147483648", INT32_MIN}, {" 42abc", 42}, {"abc", 0}, {"2147483648", 0}}) {
    // Leading blanks are skipped and parsing stops at the first character that is no digit, so "
    // 42abc" gives 42. One past INT32_MAX gives 0 here, unlike a number read from the store, which
    // falls back to its default.
    db.SetFieldFromText(rec.data(), "Port", c.first);
    EXPECT_EQ(db.IntField(rec.data(), "Port"), c.second) << c.first;
  }

  std::vector<uint8_t> defaults =
      MakeRecord(&db, {{"HostAddress", "default.example"}, {"Note", "n"}, {"Port", "22"}});
  ASSERT_EQ(ErrorOf([&] { db.WriteDefaults(defaults.data()); }), 0);
  CIniDatabase fresh("AddressBook");
  OpenDb(&fresh);
  std::vector<uint8_t> absent(fresh.RecordSize());
  // The section Nowhere does not exist, and that is no error for this call. The values come from
  // the Defaults of AddressBook although the file named is Other, and HostName stays empty because
  // no key is passed in.
  ASSERT_EQ(ErrorOf([&] { fresh.ReadRecordFrom(absent.data(), "Nowhere", "Other"); }), 0);
  EXPECT_EQ(Show(fresh, absent.data()),
            "HostName=;HostAddress=default.example;Password=;Note=n;Port=22;SecurityType=0;");
}

TEST_P(IniDatabaseTest, AnEmptyValueRemovesTheKeyButKeepsTheEmptyMark) {
  // Note already holds the empty mark and HostAddress an ordinary text; the same empty write must
  // treat the two differently. There is no Index entry, so WriteField is shown to work on a
  // section that is no record.
  Seed({{"web", "Note", "#"}, {"web", "HostAddress", "h"}});
  CIniDatabase db("AddressBook");
  OpenDb(&db);
  EXPECT_TRUE(db.WriteField("web", "Note", ""));
  EXPECT_TRUE(db.WriteField("web", "HostAddress", ""));
  EXPECT_TRUE(db.WriteField("web", "Port", "5"));
  char buffer[8];
  LegacyGetProfileString("web", "Note", "gone", buffer, sizeof buffer, "AddressBook");
  // The readers of the database would show an empty text either way, so the raw store is asked.
  // The fallback "gone" tells a removed key from one that still holds "#".
  EXPECT_STREQ(buffer, "#");
  LegacyGetProfileString("web", "HostAddress", "gone", buffer, sizeof buffer, "AddressBook");
  EXPECT_STREQ(buffer, "gone");
  EXPECT_EQ(LegacyGetProfileInt("web", "Port", 0, "AddressBook"), 5);
}

// Runs each TEST_P of the fixture once per mode, while the two IniDatabaseFieldsTest cases run
// once, outside the fixture.
INSTANTIATE_TEST_SUITE_P(BothStores, IniDatabaseTest,
                         ::testing::Values(Mode::kRegistry, Mode::kIni), ModeName);

}  // namespace

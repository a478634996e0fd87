// The file-backed registry: typed values, sizes, names, order, deletion,
// atomic and private storage, and damaged files.
#include "platform/registry.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomicfile.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/platform/folder_entries.h"

namespace {

using platform::RegKey;
using kvtest::FolderEntries;
using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Gives the permission bits including set-id and sticky ones, and 0 when stat fails. A folder or
// file that was never made therefore shows up as a mismatch against 0700 or 0600 instead of
// passing unnoticed.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives each test its own registry tree in a fresh temporary folder, with key_ open three levels
// below root_. The setup uses fatal assertions, so a test body does not run on handles that failed
// to open.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegKey::OpenRootAt(tmp_.file("registry"), &root_), platform::kRegOk);
    ASSERT_EQ(root_.CreateSubKey("Software\\Kelvarin\\Agent", &key_), platform::kRegOk);
  }
  // The write hook is shared by the whole process. Clearing it here also covers a test that leaves
  // early through a fatal assertion, which would otherwise make writes fail in the tests after it.
  void TearDown() override { platform::SetAtomicWriteHookForTesting(nullptr); }

  // Declared before the handles, so it is destroyed after them.
  TempDir tmp_;
  RegKey root_, key_;
};

// The data is a std::string because it carries its own length; several cases hold NUL bytes in the
// middle or at the end.
struct TypeCase {
  const char* what;
  uint32_t type;
  std::string data;
};

// Prints as its description in test names and failures.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.what; }

class RegistryTypes : public RegistryTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(RegistryTypes, ValueComesBackWithItsTypeAndBytes) {
  const TypeCase& c = GetParam();
  ASSERT_EQ(key_.SetValue("V", c.type, c.data.data(), c.data.size()), platform::kRegOk);
  // A fresh handle reads what is on disk.
  RegKey again;
  ASSERT_EQ(root_.OpenSubKey("Software\\Kelvarin\\Agent", &again), platform::kRegOk);
  std::vector<uint8_t> got;
  uint32_t type = 0;
  // The type starts as 0 and the vector empty, so a query that returned kRegOk without filling
  // them would fail the comparisons below.
  ASSERT_EQ(again.QueryBinary("V", &got, &type), platform::kRegOk);
  EXPECT_EQ(type, c.type) << c.what;
  EXPECT_EQ(std::string(got.begin(), got.end()), c.data) << c.what;
}

// Literals with NULs need the explicit byte count, since a string built from the pointer alone
// would end at the first one: "a\0bc\0\0" is 6 bytes. The binary case holds text shaped like a
// values file's own header and record line, so it comes back whole only if data is read by its
// length and not by searching for line ends.
INSTANTIATE_TEST_SUITE_P(
    All, RegistryTypes,
    ::testing::Values(
        TypeCase{"string with its NUL", platform::kRegSz, std::string("comment\0", 8)},
        TypeCase{"number", platform::kRegDword, std::string("\x04\x03\x02\x01", 4)},
        TypeCase{"binary with NULs and line breaks", platform::kRegBinary,
                 std::string("\0\n\r\nKVREG1\n1 2 3\n\xff", 18)},
        TypeCase{"empty binary", platform::kRegBinary, ""},
        TypeCase{"multi-string", platform::kRegMultiSz, std::string("a\0bc\0\0", 6)},
        TypeCase{"a type we do not know", 0x12345678u, "x"}));

TEST_F(RegistryTest, TypedHelpers) {
  ASSERT_EQ(key_.SetString("Comment", "my key"), platform::kRegOk);
  ASSERT_EQ(key_.SetDword("Compat", 0x01020304u), platform::kRegOk);
  // The remaining 15 bytes are zero. The zero in second place would cut the value to one byte if
  // it were handled as text.
  const unsigned char hash[20] = {1, 0, 2, 0, 3};
  ASSERT_EQ(key_.SetBinary("PassphraseHash", hash, sizeof hash), platform::kRegOk);

  std::string text;
  EXPECT_EQ(key_.QueryString("Comment", &text), platform::kRegOk);
  EXPECT_EQ(text, "my key");
  uint32_t n = 0;
  EXPECT_EQ(key_.QueryDword("Compat", &n), platform::kRegOk);
  EXPECT_EQ(n, 0x01020304u);
  std::vector<uint8_t> raw;
  // QueryBinary takes a value of whatever type and hands back the stored bytes, which makes the
  // byte order of the number visible.
  key_.QueryBinary("Compat", &raw);
  EXPECT_EQ(raw, (std::vector<uint8_t>{4, 3, 2, 1}));  // least significant byte first
  // The vector still holds the four bytes of the number; the comparison with exactly 20 bytes
  // shows that a query replaces its contents and does not append.
  key_.QueryBinary("PassphraseHash", &raw);
  EXPECT_EQ(raw, std::vector<uint8_t>(hash, hash + 20));

  // A typed query refuses a value of another type or size.
  EXPECT_EQ(key_.QueryDword("Comment", &n), platform::kRegWrongType);
  EXPECT_EQ(key_.QueryString("Compat", &text), platform::kRegWrongType);
  // SetValue stores the bytes without checking that they fit the type, so a two-byte number can
  // exist. QueryDword then answers kRegInvalidData, which sets the right type with a wrong size
  // apart from kRegWrongType.
  ASSERT_EQ(key_.SetValue("Short", platform::kRegDword, "ab", 2), platform::kRegOk);
  EXPECT_EQ(key_.QueryDword("Short", &n), platform::kRegInvalidData);
  // A string stops at its first NUL.
  ASSERT_EQ(key_.SetValue("Two", platform::kRegSz, "ab\0cd", 6), platform::kRegOk);
  // Six bytes were stored: a, b, NUL, c, d and the literal's own NUL.
  EXPECT_EQ(key_.QueryString("Two", &text), platform::kRegOk);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(key_.QueryString("Missing", &text), platform::kRegNotFound);
}

// One query of a ten-byte value: size is the capacity passed in, size_after what the same variable
// must hold afterwards.
struct SizeCase {
  const char* what;
  bool with_buffer;
  size_t size;
  long result;
  size_t size_after;
  bool copied;
};

// Prints as its description in test names and failures.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class RegistrySizes : public RegistryTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RegistrySizes, TooSmallBufferReportsTheSizeNeededAndCopiesNothing) {
  const SizeCase& c = GetParam();
  const std::string data = "0123456789";
  ASSERT_EQ(key_.SetBinary("Pub", data.data(), data.size()), platform::kRegOk);
  // The filler makes stray writes visible. Sixteen bytes cover the largest capacity that the cases
  // claim.
  std::vector<char> buf(16, '#');
  size_t size = c.size;
  uint32_t type = 0;
  // The size goes in as the buffer's capacity and comes out as the length of the data. With a
  // capacity of 9 the call fails with kRegMoreData and sets size to 10, so the caller can allocate
  // that much and ask again.
  EXPECT_EQ(key_.QueryValue("Pub", &type, c.with_buffer ? buf.data() : nullptr, &size), c.result)
      << c.what;
  EXPECT_EQ(size, c.size_after) << c.what;
  // The type is reported even when the buffer is too small.
  EXPECT_EQ(type, platform::kRegBinary) << c.what;
  if (c.copied) {
    EXPECT_EQ(std::string(buf.data(), 10), data) << c.what;
  } else {
    // Compares the whole buffer, so a partial copy of the first nine bytes would fail too.
    EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(16, '#')) << c.what;
  }
}

// The first two cases differ only in the buffer pointer. A null buffer is a question about the
// size and succeeds, while a real buffer of zero bytes is one that is too small.
INSTANTIATE_TEST_SUITE_P(
    Queries, RegistrySizes,
    ::testing::Values(SizeCase{"size only", false, 0, platform::kRegOk, 10, false},
                      SizeCase{"zero bytes", true, 0, platform::kRegMoreData, 10, false},
                      SizeCase{"one byte short", true, 9, platform::kRegMoreData, 10, false},
                      SizeCase{"exact", true, 10, platform::kRegOk, 10, true},
                      SizeCase{"larger", true, 16, platform::kRegOk, 10, true}));

TEST_F(RegistryTest, NamesMatchInAnyCaseAndKeepTheirFirstSpelling) {
  RegKey same;
  ASSERT_EQ(root_.CreateSubKey("SOFTWARE\\kelvarin\\AGENT", &same), platform::kRegOk);
  // Equal folders prove that the second spelling opened the existing key and did not create a
  // sibling beside it.
  EXPECT_EQ(same.dir(), key_.dir());
  ASSERT_EQ(key_.SetString("Comment", "a"), platform::kRegOk);
  // Writing under another spelling replaces the data but keeps the name as first written, so the
  // list below still has the single entry "Comment".
  ASSERT_EQ(same.SetString("COMMENT", "b"), platform::kRegOk);
  std::string text;
  EXPECT_EQ(key_.QueryString("comment", &text), platform::kRegOk);
  EXPECT_EQ(text, "b");
  std::vector<std::string> names;
  ASSERT_EQ(key_.ValueNames(&names), platform::kRegOk);
  EXPECT_EQ(names, std::vector<std::string>{"Comment"});
  // The vector still holds "Comment" from the call before; it must be replaced, not added to.
  ASSERT_EQ(root_.SubKeyNames(&names), platform::kRegOk);
  EXPECT_EQ(names, std::vector<std::string>{"Software"});
  // Empty names between separators are skipped; an empty path is the key.
  RegKey also;
  EXPECT_EQ(root_.OpenSubKey("\\Software\\\\Kelvarin\\Agent\\", &also), platform::kRegOk);
  EXPECT_EQ(also.dir(), key_.dir());
  EXPECT_EQ(key_.OpenSubKey("", &also), platform::kRegOk);
  EXPECT_EQ(also.dir(), key_.dir());
}

TEST_F(RegistryTest, NamesThatAreNotPlainFileNamesRoundTrip) {
  // Used directly as folder names, "a/b" would become two levels and ".." would lead to the
  // parent. "%41" looks like an escaped "A" and must not turn into one.
  const std::vector<std::string> odd = {"%41", ".hidden", "a/b", "..", "Key 1"};
  for (const std::string& n : odd) {
    RegKey k;
    ASSERT_EQ(key_.CreateSubKey(n, &k), platform::kRegOk) << n;
    // Each key stores its own name, so opening it again below shows that no two names ended up in
    // the same folder.
    ASSERT_EQ(k.SetString("Name", n), platform::kRegOk) << n;
  }
  std::vector<std::string> names;
  ASSERT_EQ(key_.SubKeyNames(&names), platform::kRegOk);
  // The order ignores case: "a/b" comes before "Key 1", although plain byte order would put the
  // capital K first.
  EXPECT_EQ(names, (std::vector<std::string>{"%41", "..", ".hidden", "a/b", "Key 1"}));
  for (const std::string& n : odd) {
    RegKey k;
    std::string text;
    ASSERT_EQ(key_.OpenSubKey(n, &k), platform::kRegOk) << n;
    EXPECT_EQ(k.QueryString("Name", &text), platform::kRegOk);
    EXPECT_EQ(text, n);
  }
  // Every key is a folder inside the tree.
  for (const std::string& e : FolderEntries(key_.dir())) {
    EXPECT_EQ(e.find('/'), std::string::npos);
    EXPECT_NE(e, "..");
  }
}

TEST_F(RegistryTest, BadNamesAndClosedKeysAreRefused) {
  RegKey k;
  // One name may have 255 characters and no more; the two calls test both sides of that limit.
  EXPECT_EQ(key_.CreateSubKey(std::string(256, 'k'), &k), platform::kRegInvalidParameter);
  EXPECT_EQ(key_.CreateSubKey(std::string(255, 'k'), &k), platform::kRegOk);
  // The explicit length carries the NUL into the name. Without it the name would be a plain "a",
  // which is valid.
  EXPECT_EQ(key_.CreateSubKey(std::string("a\0b", 3), &k), platform::kRegInvalidParameter);
  EXPECT_EQ(key_.DeleteSubKey(""), platform::kRegInvalidParameter);
  // A null pointer with a length of 3 is refused before anything is read through it.
  EXPECT_EQ(key_.SetValue("V", platform::kRegBinary, nullptr, 3), platform::kRegInvalidParameter);
  // One character over the limit for value names. The data is valid, a single NUL, so that the
  // name is the only reason to refuse.
  EXPECT_EQ(key_.SetValue(std::string(platform::kRegMaxValueName + 1, 'v'), platform::kRegSz, "",
                          1),
            platform::kRegInvalidParameter);
  RegKey closed;
  uint32_t n;
  // A handle that was never opened refuses reading, writing and creating alike with
  // kRegInvalidParameter.
  EXPECT_EQ(closed.QueryDword("V", &n), platform::kRegInvalidParameter);
  EXPECT_EQ(closed.SetDword("V", 1), platform::kRegInvalidParameter);
  EXPECT_EQ(closed.CreateSubKey("X", &k), platform::kRegInvalidParameter);
}

TEST_F(RegistryTest, EnumerationIsSortedWithoutRegardToCase) {
  RegKey pairs, k;
  ASSERT_EQ(key_.CreateSubKey("KeyPairs", &pairs), platform::kRegOk);
  // The names are created out of order and in mixed case. Plain byte order would give A, Key10, b,
  // c, key2. Ignoring case moves b and c before Key10, and Key10 precedes key2 because digits are
  // compared as characters, '1' before '2'.
  for (const char* n : {"key2", "Key10", "b", "A", "c"}) {
    ASSERT_EQ(pairs.CreateSubKey(n, &k), platform::kRegOk);
    // The value has the same name as the subkey just made; the two kinds of name do not collide
    // within a key.
    ASSERT_EQ(pairs.SetDword(n, 1), platform::kRegOk);
  }
  const std::vector<std::string> order = {"A", "b", "c", "Key10", "key2"};
  std::vector<std::string> keys, values;
  for (size_t i = 0;; ++i) {
    std::string name;
    long rc = pairs.EnumSubKey(i, &name);
    // The end of the list is a result code and not an error, so it has to be tested before the
    // assertion on kRegOk.
    if (rc == platform::kRegNoMoreItems) break;
    ASSERT_EQ(rc, platform::kRegOk);
    keys.push_back(name);
  }
  for (size_t i = 0;; ++i) {
    std::string name;
    uint32_t type = 0;
    size_t size = 0;
    // Reports the name, type and data size together without handing over the data; a number has a
    // size of 4.
    long rc = pairs.EnumValue(i, &name, &type, &size);
    if (rc == platform::kRegNoMoreItems) break;
    ASSERT_EQ(rc, platform::kRegOk);
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_EQ(size, 4u);
    values.push_back(name);
  }
  EXPECT_EQ(keys, order);
  EXPECT_EQ(values, order);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  RegKey pairs, k1, deep;
  ASSERT_EQ(key_.CreateSubKey("KeyPairs\\Key1", &k1), platform::kRegOk);
  ASSERT_EQ(k1.CreateSubKey("Deep\\Deeper", &deep), platform::kRegOk);
  ASSERT_EQ(deep.SetString("x", "y"), platform::kRegOk);
  ASSERT_EQ(key_.OpenSubKey("keypairs", &pairs), platform::kRegOk);

  // A key that still has subkeys is refused, and the refusal must leave everything below it in
  // place, which the next line checks.
  EXPECT_EQ(pairs.DeleteSubKey("Key1"), platform::kRegAccessDenied);
  EXPECT_EQ(pairs.OpenSubKey("Key1\\Deep\\Deeper", &deep), platform::kRegOk);
  // Takes the key with all its levels, and finds it under another spelling just as opening does.
  EXPECT_EQ(pairs.DeleteSubKeyTree("KEY1"), platform::kRegOk);
  EXPECT_EQ(pairs.OpenSubKey("Key1", &k1), platform::kRegNotFound);
  EXPECT_EQ(pairs.DeleteSubKeyTree("Key1"), platform::kRegNotFound);
  // Looks at the disk itself: the removal leaves no renamed or half-deleted folder behind.
  EXPECT_EQ(FolderEntries(pairs.dir()), std::vector<std::string>{});

  // A handle to a deleted key says so.
  std::string text;
  EXPECT_EQ(deep.QueryString("x", &text), platform::kRegKeyDeleted);
  // Writing through the old handle must fail as well, because making the folder again would bring
  // the deleted key back.
  EXPECT_EQ(deep.SetString("x", "z"), platform::kRegKeyDeleted);
  EXPECT_EQ(deep.CreateSubKey("y", &k1), platform::kRegKeyDeleted);

  // A leaf goes with DeleteSubKey; a path reaches below the key.
  ASSERT_EQ(pairs.CreateSubKey("Key2", &k1), platform::kRegOk);
  EXPECT_EQ(key_.DeleteSubKey("KeyPairs\\Key2"), platform::kRegOk);
  EXPECT_EQ(pairs.OpenSubKey("Key2", &k1), platform::kRegNotFound);

  ASSERT_EQ(key_.SetDword("A", 1), platform::kRegOk);
  ASSERT_EQ(key_.SetDword("B", 2), platform::kRegOk);
  EXPECT_EQ(key_.DeleteValue("a"), platform::kRegOk);
  // The value was stored as "A" and went when "a" was deleted, so even its stored spelling is not
  // found now.
  EXPECT_EQ(key_.DeleteValue("A"), platform::kRegNotFound);
  std::vector<std::string> names;
  ASSERT_EQ(key_.ValueNames(&names), platform::kRegOk);
  EXPECT_EQ(names, std::vector<std::string>{"B"});
}

TEST_F(RegistryTest, FoldersArePrivateWhateverTheUmask) {
  // This mask takes away the owner's write permission along with all rights of group and others. A
  // folder requested with 0700 would come out as 0500 and a file requested with 0600 as 0400, so
  // the expected modes appear only if the code sets them regardless of the mask.
  mode_t saved = umask(0277);
  RegKey root2, k;
  long rc_root = RegKey::OpenRootAt(tmp_.file("other/kelvarin/registry"), &root2);
  // Each step runs only if the one before succeeded, and the first failure is carried on to
  // rc_value. The assertion waits until the mask is restored, since returning early would leave it
  // in force for the whole process.
  long rc_key = rc_root == platform::kRegOk ? root2.CreateSubKey("A\\B", &k) : rc_root;
  long rc_value = rc_key == platform::kRegOk ? k.SetString("v", "1") : rc_key;
  umask(saved);
  ASSERT_EQ(rc_value, platform::kRegOk);
  // The parents created on the way to the root must be private too, not just the root itself.
  EXPECT_EQ(ModeOf(tmp_.file("other")), 0700u);
  EXPECT_EQ(ModeOf(tmp_.file("other/kelvarin/registry")), 0700u);
  EXPECT_EQ(ModeOf(tmp_.file("other/kelvarin/registry/A")), 0700u);
  EXPECT_EQ(ModeOf(k.dir()), 0700u);
  EXPECT_EQ(ModeOf(k.dir() + "/.values"), 0600u);
}

TEST_F(RegistryTest, DefaultRootFollowsXdgConfigHomeAndCanBeMoved) {
  const char* old = getenv("XDG_CONFIG_HOME");
  // Copied because the setenv call below may invalidate the text that getenv points to. Afterwards
  // the old pointer serves only to tell whether the variable was set.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", tmp_.file("cfg").c_str(), 1);
  std::string root = platform::RegistryRoot();
  RegKey user;
  // The result is kept and checked after the environment is restored; a fatal assertion here would
  // leave the changed variable to later tests.
  long rc = RegKey::OpenCurrentUser(&user);
  platform::SetRegistryRoot(tmp_.file("moved"));
  std::string moved = platform::RegistryRoot();
  platform::SetRegistryRoot("");
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(root, tmp_.file("cfg/kelvarin/registry"));
  ASSERT_EQ(rc, platform::kRegOk);
  EXPECT_EQ(user.dir(), root);
  // Nothing in this test made the folder beforehand, so opening the user's root also creates it,
  // with private access.
  EXPECT_EQ(ModeOf(root), 0700u);
  EXPECT_EQ(moved, tmp_.file("moved"));
}

// A write hook that answers false to each call. While it is set, the registry's changes must end
// in kRegCantWrite.
bool RefuseRename(const std::string&, const std::string&) { return false; }

TEST_F(RegistryTest, FailedWriteLeavesTheOldValuesFile) {
  ASSERT_EQ(key_.SetString("Comment", "old"), platform::kRegOk);
  const std::string values = key_.dir() + "/.values";
  const std::string before = ReadTextFile(values);
  platform::SetAtomicWriteHookForTesting(RefuseRename);
  EXPECT_EQ(key_.SetString("Comment", "new"), platform::kRegCantWrite);
  EXPECT_EQ(key_.SetDword("Other", 1), platform::kRegCantWrite);
  // Deleting a value changes the same file, so it has to fail in the same way and leave the value
  // in place.
  EXPECT_EQ(key_.DeleteValue("Comment"), platform::kRegCantWrite);
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ(ReadTextFile(values), before);
  // The three failed attempts must not leave a temporary file beside the values file.
  EXPECT_EQ(FolderEntries(key_.dir()), std::vector<std::string>{".values"});
  std::string text;
  // Asks through the handle that attempted the writes, so a new value kept in memory after the
  // failure would show.
  EXPECT_EQ(key_.QueryString("Comment", &text), platform::kRegOk);
  EXPECT_EQ(text, "old");
}

// Both processes add differently named values to one key through handles inherited over fork. If
// one saved a list it had read before the other's last write, that write would be lost and fewer
// than 80 names would remain.
TEST_F(RegistryTest, WritersInTwoProcessesLoseNothing) {
  constexpr int kPerWriter = 40;
  pid_t pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      int failures = 0;
      for (int i = 0; i < kPerWriter; ++i) {
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        // Failures are counted, since an assertion that fails in the child would not reach the
        // parent's test result. The exit status carries the outcome instead.
        failures += key_.SetDword(name, static_cast<uint32_t>(i)) != platform::kRegOk;
      }
      // Leaves without running the fixture's destructors or the remaining tests, which belong to
      // the parent.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  // Both writers must have ended before the names are counted.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> names;
  ASSERT_EQ(key_.ValueNames(&names), platform::kRegOk);
  EXPECT_EQ(names.size(), 2u * kPerWriter);
}

struct CorruptCase {
  const char* what;
  std::string file;
};

// Prints as its description in test names and failures.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.what; }

class RegistryCorrupt : public RegistryTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(RegistryCorrupt, DamagedValuesFileIsReportedAndKeptAsItIs) {
  const CorruptCase& c = GetParam();
  RegKey sub;
  ASSERT_EQ(key_.CreateSubKey("Damaged\\Child", &sub), platform::kRegOk);
  // The same handle now moves up from the child to "Damaged", whose values file is overwritten
  // next.
  ASSERT_EQ(key_.OpenSubKey("Damaged", &sub), platform::kRegOk);
  const std::string values = sub.dir() + "/.values";
  WriteTextFile(values, c.file);

  std::vector<std::string> names;
  std::vector<uint8_t> data;
  char buf[64];
  size_t size = sizeof buf;
  EXPECT_EQ(sub.QueryValue("a", nullptr, buf, &size), platform::kRegCorrupt) << c.what;
  EXPECT_EQ(sub.QueryBinary("a", &data), platform::kRegCorrupt) << c.what;
  EXPECT_EQ(sub.ValueNames(&names), platform::kRegCorrupt) << c.what;
  // A change must not treat the unreadable file as an empty one, because saving would then wipe
  // out whatever could still be recovered from it.
  EXPECT_EQ(sub.SetString("a", "x"), platform::kRegCorrupt) << c.what;
  EXPECT_EQ(sub.DeleteValue("a"), platform::kRegCorrupt) << c.what;
  EXPECT_EQ(ReadTextFile(values), c.file) << c.what;
  // The key's subkeys are still there, and the key can go.
  ASSERT_EQ(sub.SubKeyNames(&names), platform::kRegOk);
  EXPECT_EQ(names, std::vector<std::string>{"Child"});
  // Removing a key does not depend on its values being readable.
  EXPECT_EQ(key_.DeleteSubKeyTree("Damaged"), platform::kRegOk);
}

// A valid file is the line KVREG1 followed by records: a line with type, name length and data
// length, then the name and the data, each ended by a newline. Most cases break one rule. "1 1 4"
// promises four bytes where two follow, 4294967296 is one more than 32 bits can hold, and
// 00000000002 is the correct length 2 but has too many digits. Names that differ only in case
// count as duplicates.
INSTANTIATE_TEST_SUITE_P(
    Files, RegistryCorrupt,
    ::testing::Values(
        CorruptCase{"empty", ""}, CorruptCase{"garbage", "garbage\n"},
        CorruptCase{"another format", "KVREG2\n"},
        CorruptCase{"data cut short", "KVREG1\n1 1 4\na\nxy"},
        CorruptCase{"missing final newline", "KVREG1\n1 1 2\na\nxy"},
        CorruptCase{"wrong separator after the name", "KVREG1\n1 1 2\naXxy\n"},
        CorruptCase{"length beyond the file", "KVREG1\n3 1 99999999999\na\n"},
        CorruptCase{"length of 11 digits", "KVREG1\n3 1 00000000002\na\nxy\n"},
        CorruptCase{"type beyond 32 bits", "KVREG1\n4294967296 1 0\na\n\n"},
        CorruptCase{"negative length", "KVREG1\n3 1 -2\na\n"},
        CorruptCase{"name too long", "KVREG1\n3 16384 0\n"},
        CorruptCase{"a name twice in two cases", "KVREG1\n4 1 0\na\n\n4 1 0\nA\n\n"},
        CorruptCase{"trailing bytes", "KVREG1\n3 1 0\na\n\nX"}));

TEST_F(RegistryTest, HandWrittenValuesFileReads) {
  // The count of 28 keeps the NUL in the middle. The second record's data is three bytes, x, NUL
  // and a newline, so that newline is data and the one after it ends the record. The records stand
  // as b, a, yet the names come back sorted: the order in the file does not matter.
  WriteTextFile(key_.dir() + "/.values", std::string("KVREG1\n3 1 0\nb\n\n1 1 3\na\nx\0\n\n", 28));
  std::vector<std::string> names;
  ASSERT_EQ(key_.ValueNames(&names), platform::kRegOk);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  std::string text;
  EXPECT_EQ(key_.QueryString("A", &text), platform::kRegOk);
  EXPECT_EQ(text, "x");
}

TEST_F(RegistryTest, StrayEntriesInAKeyFolderAreNotKeys) {
  WriteTextFile(key_.dir() + "/plainfile", "x");
  // The link leads to a real folder, so a check that follows links would take it for a key and
  // open the way out of the tree.
  ASSERT_EQ(symlink("/", (key_.dir() + "/linked").c_str()), 0);
  // "zz" is not a pair of hexadecimal digits, so this name cannot be decoded.
  ASSERT_EQ(mkdir((key_.dir() + "/bad%zz").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((key_.dir() + "/%61").c_str(), 0700), 0);  // not how "a" is written
  RegKey real;
  ASSERT_EQ(key_.CreateSubKey("Real", &real), platform::kRegOk);
  std::vector<std::string> names;
  ASSERT_EQ(key_.SubKeyNames(&names), platform::kRegOk);
  EXPECT_EQ(names, std::vector<std::string>{"Real"});
  RegKey k;
  // Asking for the link by its exact name must fail as well; leaving it out of the list would not
  // be enough.
  EXPECT_EQ(key_.OpenSubKey("linked", &k), platform::kRegNotFound);
}

}  // namespace

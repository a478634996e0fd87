// INI files: lookup rules, listings, the line-keeping rewrite and the
// all-or-nothing transaction.
#include "platform/winprofile.h"

#include <signal.h>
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

using kvtest::FolderEntries;
using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Takes the length explicitly because a std::string built from a bare literal stops at its first
// NUL. S("a\0bc\0\0", 6) keeps all six bytes, including the two at the end.
std::string S(const char* bytes, size_t n) { return std::string(bytes, n); }

struct ReadCase {
  const char* what;
  std::string file;  // "<none>" for a missing file
  const char* section;
  const char* key;
  const char* def;
  // The size the call is told, terminator included. It must be at least 1, because the test also
  // reads the NUL at buf[n].
  uint32_t size;
  std::string expected;
};

// Prints as its description in test names and failures.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

// Runs one row in a fresh folder and checks three things: the value, its terminator and the byte
// just past the buffer.
TEST_P(IniReadTest, ReadsAsTheSettingsFilesExpect) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("p.ini");
  if (c.file != "<none>") WriteTextFile(path, c.file);
  // The vector is one byte longer than the size passed on and is filled with 0x7f. A write at
  // index c.size would therefore overwrite a known value instead of going unnoticed.
  std::vector<char> buf(c.size + 1, '\x7f');
  uint32_t n = platform::GetPrivateProfileStringA(c.section, c.key, c.def, buf.data(), c.size,
                                                  path.c_str());
  // Builds the string from the returned count, so a wrong count fails here even when the bytes in
  // the buffer are right. The count leaves out the terminator.
  EXPECT_EQ(std::string(buf.data(), n), c.expected) << c.what;
  EXPECT_EQ(buf[n], '\0') << c.what;
  EXPECT_EQ(buf[c.size], '\x7f') << c.what << ": wrote past the buffer";
}

// With size 4, k=abcdef gives "abc", count 3, the NUL at index 3 and the guard untouched at index
// 4. Quotes are removed before that cut; the other way round, the quoted row would give a quote
// and "ab". In the row for j, the second [s] does hold j=3, but the search ends with the first
// matching section, so the default comes back.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniReadTest,
    ::testing::Values(
        ReadCase{"blanks then double quotes", "[S]\r\nKey=  \"x\"  \r\n", "S", "Key", "", 256, "x"},
        ReadCase{"names match in any case", "[CONNECTION]\nHOSTNAME=a\n", "Connection", "HostName",
                 "", 256, "a"},
        ReadCase{"a later duplicate key is ignored", "[S]\nk=1\nK=2\n", "S", "k", "", 256, "1"},
        ReadCase{"the first matching section wins", "[S]\nk=1\n[s]\nk=2\nj=3\n", "S", "j", "d", 256,
                 "d"},
        ReadCase{"single quotes", "[S]\nk='y'\n", "S", "k", "", 256, "y"},
        ReadCase{"mismatched quotes stay", "[S]\nk=\"y'\n", "S", "k", "", 256, "\"y'"},
        ReadCase{"a lone quote stays", "[S]\nk=\"\n", "S", "k", "", 256, "\""},
        ReadCase{"only the outer quotes go", "[S]\nk=\"a\"b\"\n", "S", "k", "", 256, "a\"b"},
        ReadCase{"empty quotes read empty", "[S]\nk=\"\"\n", "S", "k", "d", 256, ""},
        ReadCase{"blanks around every name", "  [  S  ]  \n \t k  =  v w \t\n", "S", "k", "", 256,
                 "v w"},
        ReadCase{"the value splits at the first =", "[S]\nk=a=b\n", "S", "k", "", 256, "a=b"},
        ReadCase{"cut to the buffer size - 1", "[S]\nk=abcdef\n", "S", "k", "", 4, "abc"},
        ReadCase{"quotes go before the cut", "[S]\nk=\"abcdef\"\n", "S", "k", "", 4, "abc"},
        ReadCase{"a buffer of one byte", "[S]\nk=abc\n", "S", "k", "", 1, ""},
        ReadCase{"missing file", "<none>", "S", "k", "dflt", 256, "dflt"},
        ReadCase{"missing section", "[T]\nk=1\n", "S", "k", "dflt", 256, "dflt"},
        ReadCase{"missing key", "[S]\nj=1\n", "S", "k", "dflt", 256, "dflt"},
        ReadCase{"no default reads empty", "[S]\n", "S", "k", nullptr, 256, ""},
        ReadCase{"the default loses trailing blanks", "", "S", "k", "d  ", 256, "d"},
        ReadCase{"the default is cut too", "", "S", "k", "abcdef", 3, "ab"},
        ReadCase{"keys before any section belong to none", "k=1\n[S]\n", "S", "k", "d", 256, "d"},
        ReadCase{"a comment is no key", "[S]\n;k=1\n", "S", "k", "d", 256, "d"},
        ReadCase{"a section without ]", "[S\nk=1\n", "S", "k", "", 256, "1"},
        ReadCase{"CRLF and LF lines mixed", "[S]\r\na=1\nk=2\r\n", "S", "k", "", 256, "2"},
        ReadCase{"bytes pass through", "[S]\nk=\xe4\xf6\x01\xff\n", "S", "k", "", 256,
                 "\xe4\xf6\x01\xff"},
        ReadCase{"empty value", "[S]\nk=\n", "S", "k", "d", 256, ""},
        ReadCase{"a name holding CR is found as written", "[S]\nlone\rcr=1\n", "S", "lone\rcr",
                 "", 256, "1"},
        ReadCase{"a name holding NUL is found without it", S("[S]\nk\0\0=1\n", 10), "S", "k",
                 "", 256, "1"}));

// One listing per row. The expected bytes and the expected result are separate fields because the
// call's count stops before the NUL that ends the list.
struct ListCase {
  const char* what;
  std::string file;
  const char* section;  // null: list the sections
  uint32_t size;
  std::string expected;  // the bytes the call reports, final NUL(s) included
  // Counts each name with its own NUL but not the list's final NUL: "a", "bc" gives 2 + 3 = 5 out
  // of six bytes written. A list that had to be cut reports size - 2.
  uint32_t result;
};

// Prints as its description in test names and failures.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

class IniListTest : public ::testing::TestWithParam<ListCase> {};

// A null key turns the read into a listing, of keys when a section is given and of sections when
// that is null too. The default "ignored" must not show up, even for a missing section.
TEST_P(IniListTest, ListsNamesNulSeparated) {
  const ListCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("p.ini");
  WriteTextFile(path, c.file);
  std::vector<char> buf(c.size + 1, '\x7f');
  uint32_t n = platform::GetPrivateProfileStringA(c.section, nullptr, "ignored", buf.data(),
                                                  c.size, path.c_str());
  EXPECT_EQ(n, c.result) << c.what;
  // Compares expected.size() bytes rather than n, since the closing NULs lie beyond the reported
  // count and would otherwise go unchecked.
  EXPECT_EQ(std::string(buf.data(), c.expected.size()), c.expected) << c.what;
  EXPECT_EQ(buf[c.size], '\x7f') << c.what << ": wrote past the buffer";
}

// The same two names are listed into shrinking buffers. Six bytes hold everything and report 5;
// five bytes cut "bc" to "b" and report 3; four bytes leave no room for any of "bc" and report 2.
// Two NULs end the list in each of these, and an empty or missing section gives just those two.
INSTANTIATE_TEST_SUITE_P(
    Keys, IniListTest,
    ::testing::Values(
        ListCase{"all fit", "[S]\na=1\nbc=2\n", "S", 100, S("a\0bc\0\0", 6), 5},
        ListCase{"duplicates and comments left out", "[S]\na=1\n;c=1\nA=2\nother\nbc=3\n", "S", 100,
                 S("a\0bc\0\0", 6), 5},
        ListCase{"exactly fits", "[S]\na=1\nbc=2\n", "S", 6, S("a\0bc\0\0", 6), 5},
        ListCase{"one short: the last name is cut", "[S]\na=1\nbc=2\n", "S", 5, S("a\0b\0\0", 5), 3},
        ListCase{"cut at a name boundary", "[S]\na=1\nbc=2\n", "S", 4, S("a\0\0\0", 4), 2},
        ListCase{"two bytes", "[S]\na=1\n", "S", 2, S("\0\0", 2), 0},
        ListCase{"empty section", "[S]\n", "S", 10, S("\0\0", 2), 0},
        ListCase{"missing section", "[T]\na=1\n", "S", 10, S("\0\0", 2), 0},
        ListCase{"only the first matching section", "[S]\na=1\n[s]\nb=1\n", "S", 10, S("a\0\0", 3),
                 2}));

// [a] repeats [A] in another case, so it is not listed again, and g=1 stands before any header and
// adds no name. In the cut row, nine bytes hold "Alpha", its NUL, "B" and two NULs, which reports
// 9 - 2 = 7.
INSTANTIATE_TEST_SUITE_P(
    Sections, IniListTest,
    ::testing::Values(ListCase{"each once, in file order", "g=1\n[A]\n[b]\nk=1\n[a]\n", nullptr, 100,
                               S("A\0b\0\0", 5), 4},
                      ListCase{"cut", "[Alpha]\n[Beta]\n", nullptr, 9, S("Alpha\0B\0\0", 9), 7}));

// The dedicated call must give the same form as a null section: two one-letter names with their
// NULs make 4, and the fifth byte is the NUL that ends the list.
TEST(IniList, SectionNamesCallMatchesNullSection) {
  TempDir dir;
  WriteTextFile(dir.file("p.ini"), "[A]\n[B]\n");
  char buf[16];
  EXPECT_EQ(platform::GetPrivateProfileSectionNamesA(buf, sizeof buf, dir.file("p.ini").c_str()),
            4u);
  EXPECT_EQ(std::string(buf, 5), S("A\0B\0\0", 5));
}

struct IntCase {
  const char* what;  // the file
  // Expected back only when the key is missing. A value without leading digits, such as "ab",
  // reads as 0 and not as this default.
  int def;
  uint32_t expected;
};

// Prints as its description in test names and failures.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.what; }

class IniIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IniIntTest, ReadsLeadingDecimal) {
  TempDir dir;
  WriteTextFile(dir.file("p.ini"), GetParam().what);
  EXPECT_EQ(platform::GetPrivateProfileIntA("S", "n", GetParam().def, dir.file("p.ini").c_str()),
            GetParam().expected)
      << GetParam().what;
}

// Reading stops at the first character that is no digit, so "12ab" gives 12, and quotes are gone
// before the number is read. A negative number gives 0, and 99999999999 exceeds 32 bits and is
// held at 4294967295 instead of wrapping.
INSTANTIATE_TEST_SUITE_P(Values, IniIntTest,
                         ::testing::Values(IntCase{"[S]\nn=12ab\n", 7, 12},
                                           IntCase{"[S]\nn=  \"42\"\n", 7, 42},
                                           IntCase{"[S]\nn=+3\n", 7, 3},
                                           IntCase{"[S]\nn=-5\n", 7, 0},
                                           IntCase{"[S]\nn=ab\n", 7, 0},
                                           IntCase{"[S]\nn=99999999999\n", 7, 4294967295u},
                                           IntCase{"[S]\n", 7, 7}));

// One write call: (section, key, value); "<null>" stands for a null pointer.
struct Op {
  const char* section;
  const char* key;
  const char* value;
};

// Null and empty arguments mean different things to the write call: a null key deletes a section,
// while an empty key is refused. The tables therefore need a marker for null, matched here by
// content and not by address.
const char* Arg(const char* s) { return std::strcmp(s, "<null>") == 0 ? nullptr : s; }

struct WriteCase {
  const char* what;
  std::string before;  // "<none>" for a missing file
  // Run in order against the same file, each as a complete call of its own, so a later step works
  // on what an earlier one left on disk.
  std::vector<Op> ops;
  std::string after;   // "<none>" when the file must not exist
};

// Prints as its description in test names and failures.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Applies the steps of one row and compares the whole file byte for byte, which also catches
// changes to lines the call had no reason to touch.
TEST_P(IniWriteTest, RewriteKeepsEveryOtherLine) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("p.ini");
  if (c.before != "<none>") WriteTextFile(path, c.before);
  for (const Op& op : c.ops) {
    // Success is expected of every step, including deletions that find nothing to delete and the
    // call with three nulls.
    EXPECT_TRUE(platform::WritePrivateProfileStringA(Arg(op.section), Arg(op.key), Arg(op.value),
                                                     path.c_str()))
        << c.what;
  }
  if (c.after == "<none>") {
    EXPECT_NE(access(path.c_str(), F_OK), 0) << c.what;
  } else {
    EXPECT_EQ(ReadTextFile(path), c.after) << c.what;
  }
}

// A real change writes the whole file back with CRLF, adding a missing last line end, while a
// deletion that finds nothing leaves even LF lines as they were. A new key goes right after the
// last entry, so n=2 lands before "; about B" and that comment stays with [B]. Each CR and each LF
// becomes one blank, hence the two blanks in "a  [Evil]  x=1".
INSTANTIATE_TEST_SUITE_P(
    Rules, IniWriteTest,
    ::testing::Values(
        WriteCase{"replace in place; comments, unknown keys and order kept",
                  "; top\r\nglobal=1\r\n[Connection]\r\n  HostName = old \r\nUnknown=1\r\n\r\n"
                  "[Other]\r\nx=1\r\n",
                  {{"connection", "HOSTNAME", "new"}},
                  "; top\r\nglobal=1\r\n[Connection]\r\nHostName=new\r\nUnknown=1\r\n\r\n"
                  "[Other]\r\nx=1\r\n"},
        WriteCase{"a new key follows the last entry of its section",
                  "[A]\r\nk=1\r\n; about B\r\n\r\n[B]\r\nz=1\r\n",
                  {{"a", "n", "2"}},
                  "[A]\r\nk=1\r\nn=2\r\n; about B\r\n\r\n[B]\r\nz=1\r\n"},
        WriteCase{"a new key in an empty section follows its header", "[A]\r\n\r\n[B]\r\n",
                  {{"A", "k", "v"}}, "[A]\r\nk=v\r\n\r\n[B]\r\n"},
        WriteCase{"a new section goes at the end", "[A]\r\nk=1\r\n", {{"C", "c", "3"}},
                  "[A]\r\nk=1\r\n[C]\r\nc=3\r\n"},
        WriteCase{"a missing file is created", "<none>", {{"S", "k", "v"}, {"S", "j", "w"}},
                  "[S]\r\nk=v\r\nj=w\r\n"},
        WriteCase{"LF lines come back with CRLF", "[A]\nk=1\nj=2", {{"A", "k", "3"}},
                  "[A]\r\nk=3\r\nj=2\r\n"},
        WriteCase{"only the first matching section is written", "[S]\nk=1\n[s]\nk=2\n",
                  {{"S", "k", "9"}}, "[S]\r\nk=9\r\n[s]\r\nk=2\r\n"},
        WriteCase{"no quotes or escapes are added", "", {{"S", "k", " \"q\" a\\b "}},
                  "[S]\r\nk= \"q\" a\\b \r\n"},
        WriteCase{"a null value deletes the key and its duplicates",
                  "[A]\nk=1\nj=3\nK=2\n[B]\nk=4\n", {{"A", "k", "<null>"}},
                  "[A]\r\nj=3\r\n[B]\r\nk=4\r\n"},
        WriteCase{"a null key deletes every such section, its comments too",
                  "g=0\n[A]\nk=1\n;c\n[B]\nb=1\n[a]\nk=2\n", {{"a", "<null>", "<null>"}},
                  "g=0\r\n[B]\r\nb=1\r\n"},
        WriteCase{"deleting from a missing file creates nothing", "<none>",
                  {{"S", "k", "<null>"}, {"S", "<null>", "<null>"}}, "<none>"},
        WriteCase{"deleting what is not there leaves the bytes alone", "[S]\nk=1\n",
                  {{"S", "j", "<null>"}, {"T", "<null>", "<null>"}}, "[S]\nk=1\n"},
        WriteCase{"all three null does nothing", "[S]\nk=1\n", {{"<null>", "<null>", "<null>"}},
                  "[S]\nk=1\n"},
        WriteCase{"CR and LF in a value become blanks", "[S]\r\nk=1\r\n",
                  {{"S", "k", "a\r\n[Evil]\r\nx=1"}}, "[S]\r\nk=a  [Evil]  x=1\r\n"},
        WriteCase{"CR and LF in names become blanks", "",
                  {{"A\n[B]", "k\r\nx", "1"}}, "[A [B]]\r\nk  x=1\r\n"}));

// Written out raw, this value would end its line and start a new section with a key in it. The
// test reads the file back both as a section list and as a value to show that neither happened.
TEST(IniWrite, LineBreaksInValuesNeverAddLinesOrSections) {
  TempDir dir;
  const std::string path = dir.file("p.ini");
  ASSERT_TRUE(platform::WritePrivateProfileStringA("S", "k", "a\n[Evil]\nHostName=x", path.c_str()));
  char buf[256];
  // The count of 2 is "S" and its NUL; a second section would have made it larger.
  EXPECT_EQ(platform::GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, path.c_str()),
            2u);
  EXPECT_EQ(std::string(buf, 3), S("S\0\0", 3));
  platform::GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, path.c_str());
  EXPECT_STREQ(buf, "a [Evil] HostName=x");

  // NUL reaches the document through the C++ interface only.
  platform::IniDocument doc;
  // Works on the document in memory, without a file. The explicit length carries the NUL into
  // SetValue, which turns it into a blank as it does CR and LF.
  ASSERT_TRUE(doc.SetValue("S", "k", S("a\0b", 3)));
  EXPECT_EQ(doc.Serialize(), "[S]\r\nk=a b\r\n");
}

TEST(IniWrite, RefusesKeysThatWouldReadBackAsSomethingElse) {
  TempDir dir;
  const std::string path = dir.file("p.ini");
  WriteTextFile(path, "[S]\nk=1\n");
  // Each key would change meaning once on a line: "a=b" would read back as key a with value "b=v",
  // "[T" as a section header, ";c" as a comment, and the blank ones as no name at all.
  for (const char* key : {"", "  ", "a=b", "[T", ";c"}) {
    EXPECT_FALSE(platform::WritePrivateProfileStringA("S", key, "v", path.c_str())) << key;
  }
  // A key without a section is refused, although the call with all three arguments null counts as
  // success.
  EXPECT_FALSE(platform::WritePrivateProfileStringA(nullptr, "k", "v", path.c_str()));
  // The LF line ends are part of the check: had any refused call rewritten the file, they would
  // have come back as CRLF.
  EXPECT_EQ(ReadTextFile(path), "[S]\nk=1\n");
}

TEST(IniWrite, NewFileIsPrivateAndAnOldFileKeepsItsMode) {
  TempDir dir;
  const std::string fresh = dir.file("new.ini"), old = dir.file("old.ini");
  // With the mask cleared, the mode of the new file is exactly what the call asked for. Under a
  // usual mask, 0600 might come from the mask instead. The mask belongs to the whole process, so
  // the old value is kept and put back.
  mode_t saved = umask(0);
  ASSERT_TRUE(platform::WritePrivateProfileStringA("S", "k", "v", fresh.c_str()));
  umask(saved);
  WriteTextFile(old, "[S]\n", 0640);
  ASSERT_TRUE(platform::WritePrivateProfileStringA("S", "k", "v", old.c_str()));
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // Masking with 07777 drops the file type bits from st_mode and keeps the permissions together
  // with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniWrite, SymlinkedFileIsWrittenThroughTheLink) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
  WriteTextFile(dir.file("real/global.dat"), "[S]\nk=1\n");
  // The target is relative, so it is resolved from the folder that holds the link and not from the
  // working directory.
  ASSERT_EQ(symlink("real/global.dat", dir.file("link.dat").c_str()), 0);
  ASSERT_TRUE(platform::WritePrivateProfileStringA("S", "k", "2", dir.file("link.dat").c_str()));
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. Renaming a new file onto the
  // link's own path would have left a regular file here.
  ASSERT_EQ(lstat(dir.file("link.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadTextFile(dir.file("real/global.dat")), "[S]\r\nk=2\r\n");
  // The folder of the real file must hold nothing else, so no temporary file is left behind there.
  EXPECT_EQ(FolderEntries(dir.file("real")), std::vector<std::string>{"global.dat"});
}

TEST(IniWrite, FileTooLargeToReadIsNeverReplaced) {
  TempDir dir;
  const std::string path = dir.file("big.ini");
  WriteTextFile(path, "[S]\nk=1\n");
  // Grows the file to one byte over the limit; truncate fills the added part with zero bytes, so
  // the test need not write that much data.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(platform::kIniMaxFileSize) + 1), 0);
  EXPECT_FALSE(platform::WritePrivateProfileStringA("S", "k", "2", path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), platform::kIniMaxFileSize + 1);

  // A transaction whose Load failed behaves like one that was never loaded: writes are refused and
  // Commit gives EINVAL, so the unread content cannot be replaced by an almost empty document.
  platform::IniTransaction t(path);
  EXPECT_EQ(t.Load(), EFBIG);
  EXPECT_FALSE(t.WriteString("S", "k", "2"));
  EXPECT_EQ(t.Commit(), EINVAL);
}

// ---- the transaction ----

TEST(IniTransaction, ManyChangesReachTheFileOnlyAtCommit) {
  TempDir dir;
  const std::string path = dir.file("p.ssh");
  const std::string before = "; profile\r\n[Connection]\r\nHostName=a\r\nPort=22\r\n";
  WriteTextFile(path, before);
  platform::IniTransaction t(path);
  ASSERT_EQ(t.Load(), 0);
  // Three kinds of change are pending together: a replaced value, a deletion through a null value,
  // and a key in a section that does not exist yet.
  EXPECT_TRUE(t.WriteString("Connection", "HostName", "b"));
  EXPECT_TRUE(t.WriteString("Connection", "Port", nullptr));
  EXPECT_TRUE(t.WriteString("Window", "Window1", "T 1 2 3 4"));
  char buf[32];
  // Reads on the transaction see the pending changes, the deletion included, while the file on
  // disk still has its old bytes.
  t.GetString("connection", "hostname", "", buf, sizeof buf);
  EXPECT_STREQ(buf, "b");
  t.GetString("Connection", "Port", "none", buf, sizeof buf);
  EXPECT_STREQ(buf, "none");
  EXPECT_EQ(ReadTextFile(path), before);

  ASSERT_EQ(t.Commit(), 0);
  EXPECT_EQ(ReadTextFile(path),
            "; profile\r\n[Connection]\r\nHostName=b\r\n[Window]\r\nWindow1=T 1 2 3 4\r\n");
  // Commit resets the modified flag but keeps the document loaded, so the same object goes on
  // below without another Load.
  EXPECT_FALSE(t.modified());
  // Starting over replaces the whole file in one step as well.
  ASSERT_TRUE(t.Clear());
  ASSERT_TRUE(t.WriteString("Security", "Level", "2"));
  EXPECT_EQ(ReadTextFile(path),
            "; profile\r\n[Connection]\r\nHostName=b\r\n[Window]\r\nWindow1=T 1 2 3 4\r\n");
  ASSERT_EQ(t.Commit(), 0);
  EXPECT_EQ(ReadTextFile(path), "[Security]\r\nLevel=2\r\n");
}

TEST(IniTransaction, CommitWithoutChangesLeavesTheFileAlone) {
  TempDir dir;
  const std::string path = dir.file("p.ini");
  WriteTextFile(path, "[S]\nk=1\n");
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  platform::IniTransaction t(path);
  ASSERT_EQ(t.Load(), 0);
  // Deleting a key that is not there succeeds without counting as a change, so the commit has
  // nothing to write.
  EXPECT_TRUE(t.WriteString("S", "gone", nullptr));
  ASSERT_EQ(t.Commit(), 0);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A replacement through a temporary file and a rename would give the path a new inode. The same
  // number shows that no new file was put in its place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadTextFile(path), "[S]\nk=1\n");
}

// Without Load the transaction does not know what the file holds. Each change is refused, and
// Commit gives EINVAL without creating the file.
TEST(IniTransaction, WritesBeforeLoadAreRefused) {
  TempDir dir;
  platform::IniTransaction t(dir.file("p.ini"));
  EXPECT_FALSE(t.WriteString("S", "k", "v"));
  EXPECT_FALSE(t.Clear());
  EXPECT_EQ(t.Commit(), EINVAL);
  EXPECT_NE(access(dir.file("p.ini").c_str(), F_OK), 0);
}

// Returning false makes the write fail, which the test sees as EIO. The failure is tied to "k=new"
// being in the temporary file, so it also proves that the new content was there before the target
// was touched.
bool FailAfterTempWritten(const std::string& temp, const std::string&) {
  // The temporary file is complete at this point.
  return ReadTextFile(temp).find("k=new") == std::string::npos;
}

// SIGKILL cannot be caught, so no cleanup code gets to run. The return only satisfies the
// signature.
bool KillAfterTempWritten(const std::string&, const std::string&) {
  raise(SIGKILL);
  return true;
}

class IniFailedCommit : public ::testing::Test {
 protected:
  // The hook is shared by the whole process. Clearing it here also covers a test that leaves early
  // through a failed ASSERT.
  void TearDown() override { platform::SetAtomicWriteHookForTesting(nullptr); }
  // Must stay declared before path_, which is built from it; members are initialized in the order
  // of their declaration.
  TempDir dir_;
  const std::string path_ = dir_.file("global.dat");
  const std::string before_ = "; keep me\n[S]\nk=old\nother=1\n";
};

TEST_F(IniFailedCommit, FailureIsReportedAndTheOldFileSurvives) {
  WriteTextFile(path_, before_, 0640);
  platform::SetAtomicWriteHookForTesting(FailAfterTempWritten);

  platform::IniTransaction t(path_);
  ASSERT_EQ(t.Load(), 0);
  ASSERT_TRUE(t.WriteString("S", "k", "new"));
  EXPECT_EQ(t.Commit(), EIO);
  // The changes stay pending after a failed commit, which is what allows the second Commit below
  // without repeating Load and WriteString.
  EXPECT_TRUE(t.modified());
  EXPECT_FALSE(platform::WritePrivateProfileStringA("S", "k", "new", path_.c_str()));

  EXPECT_EQ(ReadTextFile(path_), before_);
  // After a failure the process survives, the temporary file is removed again; compare the killed
  // writer in the next test.
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"global.dat"});

  // The same transaction succeeds once the disk lets it.
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ(t.Commit(), 0);
  EXPECT_EQ(ReadTextFile(path_), "; keep me\r\n[S]\r\nk=new\r\nother=1\r\n");
}

TEST_F(IniFailedCommit, WriterKilledAfterWritingTheTempFileLeavesTheOldFile) {
  WriteTextFile(path_, before_);
  // The child has its own copy of memory, so the hook it sets does not reach the parent, while
  // both see the same folder on disk.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::SetAtomicWriteHookForTesting(KillAfterTempWritten);
    platform::WritePrivateProfileStringA("S", "k", "new", path_.c_str());
    // Keeps the child from running on into the rest of the test if the hook was not called. It
    // would then exit normally and the parent's check for SIGKILL would fail.
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(ReadTextFile(path_), before_);
  // The writer died with its complete temporary file beside the target.
  std::vector<std::string> entries = FolderEntries(dir_.path());
  ASSERT_EQ(entries.size(), 2u);
  // Takes whichever entry is not the target, so the test does not depend on the order of the
  // listing.
  std::string temp = entries[0] == "global.dat" ? entries[1] : entries[0];
  // rfind with position 0 can match only at the start, which makes this a prefix test; what
  // follows the prefix is left open.
  EXPECT_EQ(temp.rfind(".global.dat.tmp-", 0), 0u) << temp;
  EXPECT_EQ(ReadTextFile(dir_.file(temp)), "; keep me\r\n[S]\r\nk=new\r\nother=1\r\n");
  char buf[16];
  // A reader goes by the target's name alone, so the leftover file does not affect what it gets.
  platform::GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, path_.c_str());
  EXPECT_STREQ(buf, "old");
}

}  // namespace

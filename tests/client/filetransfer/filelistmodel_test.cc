// The remote list's row texts, its order under each column and direction,
// its status counts and its partial name match.
#include "client/filetransfer/filelistmodel.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/env_scope.h"
#include "client/res/resstrings.h"
#include "tests/fixtures/row_name.h"

namespace {

// Checks the functions behind the remote file list by calling them directly with hand-made values,
// so no list window is created here. Permission texts, type texts and sort orders use parameter
// tables, where a failure names its row; the smaller checks loop over a local table and print the
// failing input. For sorting, Entry builds the rows, SampleRows fixes one set with deliberate
// ties, and SortedNames sorts it through CompareFileEntries and joins the names into one string to
// compare. The status checks run TallyRows first and pass its result to FormatListStatus.
struct PermissionCase {
  const char* name;
  uint32_t mode;
  const char* text;
};
// The highest four of the low 16 bits select the letter and the lowest nine give the three rwx
// groups. 0x8fed also has the three bits between them set, yet the text stays that of 0x81ed. An
// unrecognised type such as 0xe1ff gets '-', like a regular file.
constexpr PermissionCase kPermissions[] = {
    {"folder_755", 0x41ed, "drwxr-xr-x"},
    {"file_644", 0x81a4, "-rw-r--r--"},
    {"link_777", 0xa1ff, "lrwxrwxrwx"},
    {"pipe_600", 0x1180, "prw-------"},
    {"char_device_660", 0x21b0, "crw-rw----"},
    {"block_device_none", 0x6000, "b---------"},
    {"socket_700", 0xc1c0, "srwx------"},
    {"no_bits", 0, "----------"},
    {"unknown_type_777", 0xe1ff, "-rwxrwxrwx"},
    {"setuid_sticky_not_shown", 0x8fed, "-rwxr-xr-x"},
    {"others_only", 0x8007, "-------rwx"},
    {"group_only", 0x8038, "----rwx---"},
    {"linked_folder_mark_ignored", kModeLinkedFolder | 0x41c0, "drwx------"},
};
class PermissionTest : public ::testing::TestWithParam<PermissionCase> {};
TEST_P(PermissionTest, TypeLetterThenOwnerGroupOthers) {
  EXPECT_EQ(GetParam().text, FormatPermissions(GetParam().mode));
}
// The last argument generates the test name suffixes, which gtest requires to be unique and made
// of letters, digits and underscores. Keep to that when adding rows.
INSTANTIATE_TEST_SUITE_P(Table, PermissionTest, ::testing::ValuesIn(kPermissions), RowName());

struct TypeTextCase {
  const char* name;
  uint32_t mode;
  const char* text;
};
// Regular, missing and unrecognised types give an empty text. A linked folder reads "Folder", not
// "Symbolic Link", because its type bits are those of a folder.
constexpr TypeTextCase kTypeTexts[] = {
    {"pipe", 0x11a4, "Named Pipe"},
    {"char_device", 0x21a4, "Character Device"},
    {"folder", 0x41ed, "Folder"},
    {"linked_folder", kModeLinkedFolder | 0x41ed, "Folder"},
    {"block_device", 0x61a4, "Block Device"},
    {"link", 0xa1ff, "Symbolic Link"},
    {"socket", 0xc1ed, "Named Socket"},
    {"regular_file", 0x81a4, ""},
    {"no_type_bits", 0x01a4, ""},
    {"unknown_type", 0xe1a4, ""},
};
class TypeTextTest : public ::testing::TestWithParam<TypeTextCase> {};
TEST_P(TypeTextTest, OnlyTheSpecialTypesHaveATextOfTheirOwn) {
  EXPECT_EQ(GetParam().text, GetTypeText(GetParam().mode));
}
INSTANTIATE_TEST_SUITE_P(Table, TypeTextTest, ::testing::ValuesIn(kTypeTexts), RowName());

// The stem is replaced by "a" and the extension keeps its case. Only the last dot counts, so
// "backup.tar.gz" gives "a.gz"; a leading dot counts too, so ".profile" gives "a.profile".
TEST(FileListTypeProbeTest, TheExtensionFromTheLastDotFollowsA) {
  struct {
    const char* name;
    const char* probe;
  } cases[] = {
      {"report.txt", "a.txt"}, {"README", "a"},         {"backup.tar.gz", "a.gz"},
      {".profile", "a.profile"}, {"trailing.", "a."}, {"Photo.JPG", "a.JPG"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.probe, TypeProbeName(c.name)) << c.name;
}

TEST(FileListTimeTest, ZeroIsEmptyOtherTimesUseTheFormatOnTheLow32Bits) {
  kvtest::EnvScope utc("TZ", "UTC0");
  // The C library takes up the changed TZ here; localtime_r is not required to reread it by
  // itself, and the expected texts below hold only in UTC.
  tzset();
  struct {
    int64_t time;
    const char* format;
    // The low 32 bits are read as unsigned: 2^32 + 86400 shows the same day as 86400, and
    // 0xffffffff lands in 2106 instead of one second before 1970.
    const char* text;
  } cases[] = {
      {0, "%Y", ""},
      {86400, "%Y-%m-%d %H:%M:%S", "1970-01-02 00:00:00"},
      {(int64_t{1} << 32) + 86400, "%Y-%m-%d %H:%M:%S", "1970-01-02 00:00:00"},
      {0xffffffffLL, "%Y-%m-%d %H:%M:%S", "2106-02-07 06:28:15"},
      {1700000000, "%d.%m.%Y", "14.11.2023"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatModifiedTime(c.time, c.format)) << c.time;
  // An empty format is "%c".
  char expected[128];
  time_t t = 1700000000;
  struct tm local;
  localtime_r(&t, &local);
  // The expected text is computed, not written out, because "%c" depends on the locale.
  strftime(expected, sizeof expected, "%c", &local);
  EXPECT_EQ(expected, FormatModifiedTime(1700000000, ""));
  EXPECT_FALSE(FormatModifiedTime(1700000000, "").empty());
}

TEST(FileListColumnsTest, CaptionsWidthsAndAlignment) {
  struct {
    const char* caption;
    int width;
    // Sized by the constant, so lowering the column count below five stops this compiling. A
    // column added there needs a row here, or its caption stays null.
    bool right;
  } expected[kFileListColumnCount] = {
      {"Name", 170, false}, {"Size", 70, true}, {"Type", 70, false}, {"Modified", 140, false},
      {"Attributes", 70, false},
  };
  for (int c = 0; c < kFileListColumnCount; ++c) {
    const FileListColumnSpec& spec = FileListColumnOf(c);
    EXPECT_EQ(expected[c].caption, LoadResString(spec.caption_id)) << c;
    EXPECT_EQ(expected[c].width, spec.width) << c;
    EXPECT_EQ(expected[c].right, spec.right_aligned) << c;
  }
}

// --- Order -------------------------------------------------------------------

CFileEntry Entry(const char* name, uint32_t folder, uint64_t size, int64_t mtime, uint32_t mode,
                 const char* type) {
  CFileEntry e;
  e.name = name;
  e.folder = folder;
  e.size = size;
  e.mtime = mtime;
  e.mode = mode;
  e.type_text = type;
  return e;
}

// The ties are what the order table relies on: alpha.txt and beta.TXT share size 300 and a type
// differing only in case, alpha.txt and Delta.c share time 20, and beta.TXT and Delta.c share mode
// 0x81a4.
std::vector<CFileEntry> SampleRows() {
  return {
      Entry("beta.TXT", 0, 300, 30, 0x81a4, "TXT file"),
      Entry("Zeta", 1, 0, 10, 0x41ed, "Folder"),
      Entry("alpha.txt", 0, 300, 20, 0x81ff, "txt file"),
      Entry("gamma.png", 0, 100, 40, 0x8180, "PNG image"),
      Entry("apps", 1, 0, 50, 0x41c0, "Folder"),
      Entry("Delta.c", 0, 9000, 20, 0x81a4, "C source"),
  };
}

std::string SortedNames(int column, bool ascending) {
  std::vector<CFileEntry> rows = SampleRows();
  std::sort(rows.begin(), rows.end(), [&](const CFileEntry& a, const CFileEntry& b) {
    // Direction is passed to the comparison instead of reversing the result, so the test sees how
    // it treats folders and ties when descending. "Less than zero" gives std::sort the strict
    // order it needs.
    return CompareFileEntries(a, b, column, ascending) < 0;
  });
  std::string names;
  for (const CFileEntry& e : rows) names += (names.empty() ? "" : " ") + e.name;
  return names;
}

struct OrderCase {
  const char* name;
  int column;
  bool ascending;
  const char* order;
};
// Descending negates the whole result, so folders move to the end and tied names reverse too. By
// size ascending, the folders come first, then gamma.png (100), alpha.txt and beta.TXT (both 300,
// by name), then Delta.c (9000).
const OrderCase kOrders[] = {
    {"name_folders_first_case_ignored", 0, true, "apps Zeta alpha.txt beta.TXT Delta.c gamma.png"},
    {"name_descending_folders_last", 0, false, "gamma.png Delta.c beta.TXT alpha.txt Zeta apps"},
    {"size_equal_sizes_by_name", 1, true, "apps Zeta gamma.png alpha.txt beta.TXT Delta.c"},
    {"size_descending_folders_after_files", 1, false, "Delta.c beta.TXT alpha.txt gamma.png Zeta apps"},
    {"type_case_only_difference_by_name", 2, true, "apps Zeta Delta.c gamma.png alpha.txt beta.TXT"},
    {"type_descending", 2, false, "beta.TXT alpha.txt gamma.png Delta.c Zeta apps"},
    {"modified_equal_times_by_name", 3, true, "Zeta apps alpha.txt Delta.c beta.TXT gamma.png"},
    {"attributes_whole_mode", 4, true, "apps Zeta gamma.png beta.TXT Delta.c alpha.txt"},
    {"unknown_column_is_name", 9, true, "apps Zeta alpha.txt beta.TXT Delta.c gamma.png"},
};
class OrderTest : public ::testing::TestWithParam<OrderCase> {};
TEST_P(OrderTest, FolderFlagThenColumnThenNameNegatedWhenDescending) {
  EXPECT_EQ(GetParam().order, SortedNames(GetParam().column, GetParam().ascending));
}
INSTANTIATE_TEST_SUITE_P(Table, OrderTest, ::testing::ValuesIn(kOrders), RowName());

TEST(FileListOrderTest, TypesDifferingOnlyInCaseGiveNoDecision) {
  CFileEntry upper = Entry("b", 0, 0, 0, 0x8000, "TXT file");
  CFileEntry lower = Entry("a", 0, 0, 0, 0x8000, "txt file");
  // A case-sensitive comparison would put "TXT file" first. The positive result shows that the
  // types counted as equal and the names decided, "b" after "a".
  EXPECT_GT(CompareFileEntries(upper, lower, kFileListColumnType, true), 0);
  EXPECT_LT(CompareFileEntries(lower, upper, kFileListColumnType, true), 0);
  // Different types: the case-sensitive comparison of the texts decides.
  CFileEntry big = Entry("a", 0, 0, 0, 0x8000, "Zip archive");
  CFileEntry small = Entry("b", 0, 0, 0, 0x8000, "text");
  // 'Z' (0x5a) comes before 't' (0x74) by character code; ignoring case would put "text" first.
  EXPECT_LT(CompareFileEntries(big, small, kFileListColumnType, true), 0);
  EXPECT_EQ(0, CompareFileEntries(big, big, kFileListColumnType, true));
}

// A request of -1 keeps column and direction, the current column flips the direction, and another
// column starts ascending whatever the direction was: column 0 descending, asked for 3, becomes 3
// ascending.
TEST(FileListOrderTest, SortRequestsKeepFlipOrRestartTheDirection) {
  struct {
    int column;
    bool ascending;
    int requested;
    int new_column;
    bool new_ascending;
  } cases[] = {
      {0, true, -1, 0, true},  {2, false, -1, 2, false}, {0, true, 0, 0, false},
      {0, false, 0, 0, true},  {0, false, 3, 3, true},   {1, true, 4, 4, true},
  };
  for (const auto& c : cases) {
    int column = c.column;
    bool ascending = c.ascending;
    // Column and direction are updated in place, so copies are passed and the table row stays
    // intact for the failure message.
    NextSortState(c.requested, &column, &ascending);
    EXPECT_EQ(c.new_column, column) << c.column << " " << c.requested;
    EXPECT_EQ(c.new_ascending, ascending) << c.column << " " << c.requested;
  }
}

// --- Status counts --------------------------------------------------------------

TEST(FileListStatusTest, ItemsCountAllRowsSelectedCountsOnlyTheSelection) {
  CFileEntry a = Entry("a", 0, 500, 0, 0x81a4, "");
  CFileEntry b = Entry("b", 0, 400, 0, 0x81a4, "");
  CFileEntry c = Entry("c", 0, 300, 0, 0x81a4, "");
  // The folder's size is nonzero on purpose: it counts as an item, but its 7777 bytes must stay
  // out of the sum. Selecting c and the folder therefore gives "2 Selected (300 B)".
  CFileEntry folder = Entry("d", 1, 7777, 0, 0x41ed, "Folder");
  std::vector<const CFileEntry*> three = {&a, &b, &c};
  std::vector<const CFileEntry*> four = {&a, &b, &c, &folder};
  struct {
    std::vector<const CFileEntry*> rows;
    // One flag per row, in row order; an empty vector means nothing is selected. With no flag set,
    // the text covers the whole list, here 500 + 400 + 300 = 1200 bytes, shown as 1.2 KB.
    std::vector<bool> selected;
    const char* text;
  } cases[] = {
      {three, {false, false, false}, "3 Items (1.2 KB)"},
      {three, {}, "3 Items (1.2 KB)"},
      {three, {true, false, true}, "2 Selected (800 B)"},
      {four, {false, false, false, false}, "4 Items (1.2 KB)"},
      {four, {false, false, true, true}, "2 Selected (300 B)"},
      {four, {false, false, false, true}, "1 Selected (0 Bytes)"},
      {{}, {}, "0 Items (0 Bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatListStatus(TallyRows(c.rows, c.selected))) << c.text;
}

// Each size fits in 32 bits but the sum does not; a 32-bit total would wrap to 2705032704.
TEST(FileListStatusTest, SizesAddUpBeyond32Bits) {
  CFileEntry big = Entry("big", 0, 3000000000ULL, 0, 0x81a4, "");
  CFileEntry bigger = Entry("bigger", 0, 4000000000ULL, 0, 0x81a4, "");
  FileListTally tally = TallyRows({&big, &bigger}, {});
  EXPECT_EQ(7000000000ULL, tally.bytes);
  EXPECT_EQ(2, tally.count);
  EXPECT_FALSE(tally.selection);
}

// --- Name search ------------------------------------------------------------------

TEST(FileListSearchTest, FirstRowBeginningWithTheTextIgnoringCase) {
  std::vector<std::string> names = {"Makefile", "main.c", "README", "readme.txt", "Über"};
  struct {
    const char* prefix;
    int row;
  } cases[] = {
      {"ma", 0}, {"MAI", 1}, {"readme", 2}, {"readme.", 3}, {"main.c", 1},
      {"main.cc", -1}, {"x", -1}, {"", 0}, {"Ü", 4}, {"ü", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.row, FindRowByPrefix(names, c.prefix)) << c.prefix;
  // With no rows there is nothing to match, so even the empty text gives -1 instead of row 0.
  EXPECT_EQ(-1, FindRowByPrefix({}, ""));
}

}  // namespace

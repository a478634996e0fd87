// The remote Properties page's rules without its window: the boxes of a
// selection, the masks they give, the digit fields both ways, the size
// text and what the page shows for one or several entries.
#include "client/filetransfer/filepropsmodel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "tests/client/filetransfer/filepropstest_support.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/row_name.h"

namespace {

using propstest::Boxes;
using propstest::Entry;
using propstest::Pattern;

TEST(FileProperties, BoxBitsRunFromOwnerReadToOtherExecute) {
  // Boxes run row by row, owner 0 to 2, group 3 to 5, other 6 to 8, so box n stands for 0400 >> n:
  // box 4, group write, is 020.
  const uint32_t expected[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
  for (int box = 0; box < kPermissionBoxCount; ++box)
    EXPECT_EQ(expected[box], PermissionBoxBit(box)) << box;
  // An index outside 0 to 8 gives no bit on either side, so ORing the result into a mask changes
  // nothing.
  EXPECT_EQ(0u, PermissionBoxBit(9));
  EXPECT_EQ(0u, PermissionBoxBit(-1));
}

TEST(FileProperties, PackedStatesPutOwnerReadHighest) {
  // Each box takes two bits, box 0 in bits 16 and 17 and box 8 in bits 0 and 1. On is 1, mixed is
  // 2 and off is 0: a lone owner read gives 1 << 16, a lone mixed other execute gives 2.
  PermissionBoxes boxes = Boxes("r--------");
  EXPECT_EQ(1u << 16, PackPermissionBoxes(boxes));
  boxes = Boxes("--------*");
  EXPECT_EQ(2u, PackPermissionBoxes(boxes));
  // All three states occur here, and the patterns are compared as text so that a failure names the
  // box that differs.
  PermissionBoxes mixed = Boxes("rw*r-*-*x");
  EXPECT_EQ(Pattern(mixed), Pattern(UnpackPermissionBoxes(PackPermissionBoxes(mixed))));
}

// A single regular file of mode 0644, confirmed unchanged, is left as it
// was: set 0644, keep without 0133.
TEST(FileProperties, Mode0644RoundTripsThroughTheBoxes) {
  CFileEntry file = Entry("notes.txt", kModeRegular | 0644, 10);
  PermissionBoxes boxes = UnpackPermissionBoxes(InitialPermissionStates({&file}));
  EXPECT_EQ("rw-r--r--", Pattern(boxes));
  EXPECT_FALSE(IsMaskMode(false, false));
  EXPECT_EQ("644", FormatPermissionField(boxes));
  uint32_t set = 0, keep = 0;
  ComputePermissionMasks(boxes, &set, &keep);
  EXPECT_EQ(0644u, set);
  // The boxes that are off add up to 0133: owner execute, then write and execute for group and
  // other. Every bit above 0777 stays 1 in keep, which is how the type bits of the mode survive.
  EXPECT_EQ(~0133u, keep);
  EXPECT_EQ(kModeRegular | 0644u, ApplyPermissionMasks(file.mode, set, keep));
  // Every other mode comes back as itself too.
  for (uint32_t mode = 0; mode <= 0777; ++mode) {
    CFileEntry one = Entry("f", kModeRegular | mode);
    // The variables still hold the masks of the previous mode, so ComputePermissionMasks has to
    // overwrite them. If it only added bits, mode 0 would inherit the 0644 from above.
    ComputePermissionMasks(UnpackPermissionBoxes(InitialPermissionStates({&one})), &set, &keep);
    // Stops at the first wrong mode instead of reporting up to 512 of them.
    ASSERT_EQ(kModeRegular | mode, ApplyPermissionMasks(one.mode, set, keep)) << std::oct << mode;
  }
}

// The modes include their type bits, one per entry, and boxes is the expected pattern in the
// notation of Boxes().
struct InitialCase {
  const char* name;
  std::vector<uint32_t> modes;
  const char* boxes;
};
// A box is mixed only where the entries disagree. Modes 0664 and 0644 differ in 020 alone, so just
// box 4 turns to '*'; 0755 and 0644 differ in the three execute bits.
const InitialCase kInitialCases[] = {
    {"one_file", {kModeRegular | 0750}, "rwxr-x---"},
    {"two_files_group_write_differs", {kModeRegular | 0664, kModeRegular | 0644}, "rw-r*-r--"},
    {"folder_counts_like_a_file", {kModeFolder | 0755, kModeRegular | 0644}, "rw*r-*r-*"},
    {"none_has_any_bit", {kModeRegular, kModeFolder}, "---------"},
    {"all_differ", {kModeRegular | 0777, kModeRegular}, "*********"},
};
class InitialStatesTest : public ::testing::TestWithParam<InitialCase> {};
TEST_P(InitialStatesTest, OnForAllMixedForSomeOffForNone) {
  std::vector<CFileEntry> entries;
  for (uint32_t mode : GetParam().modes) entries.push_back(Entry("e", mode));
  std::vector<const CFileEntry*> pointers;
  // Pointers are taken only once the vector is complete, because a later push_back could move the
  // entries and leave them dangling.
  for (const CFileEntry& entry : entries) pointers.push_back(&entry);
  EXPECT_EQ(GetParam().boxes, Pattern(UnpackPermissionBoxes(InitialPermissionStates(pointers))));
}
INSTANTIATE_TEST_SUITE_P(Table, InitialStatesTest, ::testing::ValuesIn(kInitialCases), RowName());

// One row ties a box pattern to its two masks and to the three texts that show them.
struct MaskCase {
  const char* name;
  const char* boxes;
  uint32_t set;
  uint32_t cleared;  // ~keep
  // Mask fields are padded to three octal digits, so 04 reads "004" and an empty mask "000".
  const char* set_field;
  const char* clear_field;
  // Not padded, unlike the mask fields: 044 shows as "44" and 0 as "0". The rows with mixed boxes
  // expect an empty text, as no single mode describes them.
  const char* permission_field;
};
// A box puts its bit in set when on, in cleared when off and in neither when mixed. Without mixed
// boxes the two masks therefore add up to 0777, as 0644 and 0133 do.
const MaskCase kMaskCases[] = {
    {"all_mixed_keeps_everything", "*********", 0, 0, "000", "000", ""},
    {"group_write_checked", "****w****", 020, 0, "020", "000", ""},
    {"other_read_unchecked", "******-**", 0, 04, "000", "004", ""},
    {"exact_644", "rw-r--r--", 0644, 0133, "644", "133", "644"},
    {"leading_zero_digit_not_shown", "---r--r--", 044, 0733, "044", "733", "44"},
    {"nothing_set", "---------", 0, 0777, "000", "777", "0"},
    {"everything_set", "rwxrwxrwx", 0777, 0, "777", "000", "777"},
};
class MaskTest : public ::testing::TestWithParam<MaskCase> {};
TEST_P(MaskTest, CheckedSetsUncheckedClearsMixedKeeps) {
  const MaskCase& c = GetParam();
  PermissionBoxes boxes = Boxes(c.boxes);
  uint32_t set = 0, keep = 0;
  ComputePermissionMasks(boxes, &set, &keep);
  EXPECT_EQ(c.set, set);
  // The complement covers all 32 bits, so this also demands that nothing above 0777 is cleared.
  EXPECT_EQ(~c.cleared, keep);
  EXPECT_EQ(c.set_field, FormatMaskField(set));
  EXPECT_EQ(c.clear_field, FormatMaskField(~keep));
  EXPECT_EQ(c.permission_field, FormatPermissionField(boxes));
  // The fields read back give the same boxes.
  int set_value = 0, clear_value = 0;
  ASSERT_TRUE(ParseMaskField(c.set_field, &set_value));
  ASSERT_TRUE(ParseMaskField(c.clear_field, &clear_value));
  // Two fields are enough to restore three states: a bit named in neither of them comes back as
  // mixed.
  EXPECT_EQ(Pattern(boxes), Pattern(BoxesFromSetAndClear(set_value, clear_value)));
}
INSTANTIATE_TEST_SUITE_P(Table, MaskTest, ::testing::ValuesIn(kMaskCases), RowName());

struct FieldCase {
  const char* name;
  const char* text;
  bool valid;
  int value;
};
// The value is the text read as a decimal number, so "644" gives 644 and not 0644; its decimal
// digits are the octal digits of the mask. A refused text still reports its number, as "680" does.
const FieldCase kFieldCases[] = {
    {"three_digits", "644", true, 644},
    {"two_digits", "44", true, 44},
    {"empty_is_zero", "", true, 0},
    {"eight_last", "8", false, 8},
    {"eight_in_the_middle", "680", false, 680},
    {"nine_first", "900", false, 900},
    {"all_sevens", "777", true, 777},
    {"typed_eight_after_digits", "648", false, 648},
    {"leading_zeros", "007", true, 7},
};
class FieldTest : public ::testing::TestWithParam<FieldCase> {};
TEST_P(FieldTest, DigitsAboveSevenAreRefused) {
  // Starts at -1 so that the empty text has to store its 0 rather than leave the variable alone.
  int value = -1;
  EXPECT_EQ(GetParam().valid, ParseMaskField(GetParam().text, &value));
  EXPECT_EQ(GetParam().value, value);
}
INSTANTIATE_TEST_SUITE_P(Table, FieldTest, ::testing::ValuesIn(kFieldCases), RowName());

TEST(FileProperties, PermissionFieldDigitsSetTheRows) {
  EXPECT_EQ("rw-r--r--", Pattern(BoxesFromPermissionField(644)));
  // The missing hundreds digit counts as 0 and turns the whole owner row off. No digit gives a
  // mixed box here, whereas zeros in both mask fields do.
  EXPECT_EQ("---r--r--", Pattern(BoxesFromPermissionField(44)));
  EXPECT_EQ("rwxr-x--x", Pattern(BoxesFromPermissionField(751)));
  EXPECT_EQ("---------", Pattern(BoxesFromPermissionField(0)));
}

TEST(FileProperties, SetAndClearDigitsGiveCheckedUncheckedOrMixed) {
  // Owner: set 6, clear 1 -> rw on, x off; group: both 7 -> mixed;
  // other: neither -> mixed.
  EXPECT_EQ("rw-******", Pattern(BoxesFromSetAndClear(670, 170)));
  // The tens digit is the group row and its 2 is the write bit, so 20 reaches box 4 only.
  EXPECT_EQ("****w****", Pattern(BoxesFromSetAndClear(20, 0)));
  EXPECT_EQ("****-****", Pattern(BoxesFromSetAndClear(0, 20)));
}

struct SizeCase {
  const char* name;
  uint64_t total;
  const char* text;
};
// A larger unit starts only above its threshold: 1024 is still bytes, and 0x100000 still prints as
// 1024.00KB. The last row is 1 GiB plus 1536 MiB, which makes 2.50GB.
const SizeCase kSizeCases[] = {
    {"zero", 0, "0 Bytes"},
    {"exactly_1024_is_bytes", 1024, "1024 Bytes"},
    {"1025_is_kilobytes", 1025, "1.00KB (1025 Bytes)"},
    {"exactly_1_mib_is_kilobytes", 0x100000, "1024.00KB (1048576 Bytes)"},
    {"above_1_mib", 0x100001, "1.00MB (1048577 Bytes)"},
    {"exactly_1_gib_is_megabytes", 0x40000000, "1024.00MB (1073741824 Bytes)"},
    {"4_gib_plus_1", 0x100000001ull, "4.00GB (4294967297 Bytes)"},
    {"gigabytes_round_kilobytes_down", 0x40000000ull + 1536 * 1024 * 1024ull,
     "2.50GB (2684354560 Bytes)"},
};
class SizeTest : public ::testing::TestWithParam<SizeCase> {};
TEST_P(SizeTest, StrictThresholdsAndTheFullByteCount) {
  EXPECT_EQ(GetParam().text, FormatPropertiesSize(GetParam().total));
}
INSTANTIATE_TEST_SUITE_P(Table, SizeTest, ::testing::ValuesIn(kSizeCases), RowName());

TEST(FileProperties, SeveralEntriesShowCountsAndMultipleFiles) {
  // Names, sizes and modes are chosen so that counts, sum and boxes each have one answer: three
  // files of 1000, 25 and 1 bytes, and two folders.
  std::vector<CFileEntry> entries = {
      Entry("a.txt", kModeRegular | 0644, 1000, ""), Entry("d1", kModeFolder | 0755, 0, "Folder"),
      Entry("b.txt", kModeRegular | 0600, 25, ""), Entry("d2", kModeFolder | 0700, 0, "Folder"),
      Entry("c", kModeRegular | 0644, 1, "")};
  std::vector<const CFileEntry*> pointers;
  for (const CFileEntry& entry : entries) pointers.push_back(&entry);
  FilePropertiesData data = DescribeFileProperties(pointers, "/home/u/work");
  EXPECT_EQ("3 Files, 2 Folders", data.name);
  EXPECT_EQ("Multiple Files", data.date);
  EXPECT_EQ("Multiple Types", data.type);
  EXPECT_EQ("/home/u/work", data.location);
  EXPECT_EQ("1.00KB (1026 Bytes)", data.size);  // folders add nothing
  EXPECT_TRUE(data.several);
  EXPECT_TRUE(data.has_folders);
  EXPECT_FALSE(data.folder_icon);
  // Execute is on for folders only, hence mixed for the owner. The modes 0600 and 0700 take group
  // and other bits away, which mixes read and execute there, while nobody has group or other
  // write.
  EXPECT_EQ("rw**-**-*", Pattern(UnpackPermissionBoxes(data.permission_states)));
}

struct DescribeCase {
  const char* name;
  std::vector<uint32_t> modes;
  // Runs parallel to modes and must have the same length, since the test indexes both with one
  // counter.
  std::vector<std::string> type_texts;
  const char* type;
  bool folder_icon;
  bool has_folders;
};
// "Multiple Types" appears only where files and folders meet. Several files of different types
// show the text of the last one, and an empty text on a lone file becomes "File".
const DescribeCase kDescribeCases[] = {
    {"file_without_type_text", {kModeRegular | 0644}, {""}, "File", false, false},
    {"link_keeps_its_type_text",
     {kModeLink | 0777},
     {"Symbolic Link"},
     "Symbolic Link",
     false,
     false},
    {"one_folder", {kModeFolder | 0755}, {"Folder"}, "Folder", true, true},
    {"two_folders",
     {kModeFolder | 0755, kModeFolder | 0700},
     {"Folder", "Folder"},
     "Folder",
     true,
     true},
    {"files_take_the_last_type",
     {kModeRegular | 0644, kModePipe | 0644},
     {"", "Named Pipe"},
     "Named Pipe",
     false,
     false},
    {"file_and_folder",
     {kModeRegular | 0644, kModeFolder | 0755},
     {"", "Folder"},
     "Multiple Types",
     false,
     true},
};
class DescribeTest : public ::testing::TestWithParam<DescribeCase> {};
TEST_P(DescribeTest, TypeTextAndIcon) {
  const DescribeCase& c = GetParam();
  std::vector<CFileEntry> entries;
  for (size_t i = 0; i < c.modes.size(); ++i)
    entries.push_back(Entry("e" + std::to_string(i), c.modes[i], 5, c.type_texts[i]));
  std::vector<const CFileEntry*> pointers;
  for (const CFileEntry& entry : entries) pointers.push_back(&entry);
  FilePropertiesData data = DescribeFileProperties(pointers, "/x");
  EXPECT_EQ(c.type, data.type);
  EXPECT_EQ(c.folder_icon, data.folder_icon);
  EXPECT_EQ(c.has_folders, data.has_folders);
  EXPECT_EQ(c.modes.size() > 1, data.several);
}
INSTANTIATE_TEST_SUITE_P(Table, DescribeTest, ::testing::ValuesIn(kDescribeCases), RowName());

TEST(FileProperties, OneEntryShowsItsNameSizeAndLocalDate) {
  kvtest::EnvScope tz("TZ", "UTC");
  // The expected date is in local time, so the zone is fixed first. Changing the environment alone
  // need not reach the C library; tzset makes it read TZ again.
  tzset();
  CFileEntry entry = Entry("report.pdf", kModeRegular | 0640, 4096);
  entry.mtime = 86400 * 365;  // 1971-01-01 00:00:00 UTC
  FilePropertiesData data = DescribeFileProperties({&entry}, "/srv");
  EXPECT_EQ("report.pdf", data.name);
  EXPECT_EQ("4.00KB (4096 Bytes)", data.size);
  // The layout is that of asctime without its newline, the day padded with a space to two places.
  EXPECT_EQ("Fri Jan  1 00:00:00 1971", data.date);
  EXPECT_FALSE(data.several);
  EXPECT_FALSE(data.has_folders);
}

TEST(FileProperties, IconExtensionIsTheNameFromItsLastDot) {
  EXPECT_EQ(".gz", PropertiesIconExtension("a.tar.gz"));
  EXPECT_EQ("", PropertiesIconExtension("Makefile"));
  // A dot in first place counts like any other, so the whole name is the extension.
  EXPECT_EQ(".bashrc", PropertiesIconExtension(".bashrc"));
  // A trailing dot still gives ".", which keeps it apart from a name without a dot.
  EXPECT_EQ(".", PropertiesIconExtension("trailing."));
}

}  // namespace

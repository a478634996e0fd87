// The drop rules of the file views without a display: the dropped-file
// block, the URIs offered to the system, which rows take a drop and the
// edge auto-scroll per layout.
#include "client/filetransfer/filedroprules.h"
#include "client/filetransfer/filedroptarget_wx.h"

#include <gtest/gtest.h>

#include "client/filetransfer/fileentry.h"
#include "client/filetransfer/ftframelink.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/recording_backends.h"

namespace {

// Checks the drop rules as plain functions, with no window on screen. Path lists go through
// BuildDropFiles into a byte block and back through ParseDropFiles, so most block tests cover both
// directions at once, and the damaged blocks are made by altering a good one. The remaining tests
// feed small tables of paths, rows and pointer positions to the other rules and compare the
// answers. Where a warning could appear, a RecordingMessageBoxes object is alive during the call
// and keeps the request for inspection.
TEST(DropFilesBlock, TwoPathsGiveTheHeaderAndADoubleZeroEndedList) {
  kvtest::RecordingMessageBoxes boxes;
  std::vector<uint8_t> block;
  std::vector<char> raw;
  ASSERT_TRUE(BuildDropFiles({"a", "bc"}, &block, &raw));
  // The first byte, 20, is the offset of the list, which is also the header's length, so 'a' sits
  // at index 20. Each path ends in a zero and one more zero closes the list: 6 list bytes, 26 in
  // all. `raw` holds the same list without the header.
  const std::vector<uint8_t> expected = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0,  0, 0, 0, 0, 0, 0, 'a', 0, 'b', 'c', 0, 0};
  EXPECT_EQ(expected, block);
  EXPECT_EQ(std::vector<char>({'a', 0, 'b', 'c', 0, 0}), raw);
  EXPECT_EQ(std::vector<std::string>({"a", "bc"}), ParseDropFiles(block));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST(DropFilesBlock, TheListMayFillButNotPassTheLimit) {
  // 1000 paths of 99 bytes take 100,000 bytes with their zeros: the final
  // zero no longer fits.  One byte shorter in the last path, it does.
  std::vector<std::string> paths(1000, std::string(99, 'p'));
  // With 98 the list takes 999 * 100 + 99 + 1 = 100,000 bytes, exactly the limit; with 99 it takes
  // 100,001 and is refused.
  const struct {
    size_t last_length;
    bool built;
  } cases[] = {{98, true}, {99, false}};
  for (const auto& c : cases) {
    kvtest::RecordingMessageBoxes boxes;
    paths.back() = std::string(c.last_length, 'q');
    // Filled beforehand so that a refused build can be seen to leave the caller's block as it was.
    std::vector<uint8_t> block = {1, 2, 3};
    EXPECT_EQ(c.built, BuildDropFiles(paths, &block)) << c.last_length;
    if (c.built) {
      EXPECT_EQ(kDropFilesHeaderSize + kDropFilesListLimit, block.size());
      EXPECT_EQ(paths, ParseDropFiles(block));
      EXPECT_TRUE(boxes.shown.empty());
      continue;
    }
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), block) << "no block made";
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ("Too many files selected. All files won't be copied.", boxes.shown[0].request.text);
    EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION), boxes.shown[0].request.style);
  }
}

TEST(DropFilesBlock, PathsAreTakenWholeWhateverTheirLength) {
  // 502 characters in one path. The short path after it shows that parsing resumes at the right
  // byte.
  std::string long_path = "/" + std::string(300, 'x') + "/" + std::string(200, 'y');
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildDropFiles({long_path, "/b"}, &block));
  EXPECT_EQ(std::vector<std::string>({long_path, "/b"}), ParseDropFiles(block));
}

TEST(DropFilesBlock, MalformedBlocksGiveNoPaths) {
  std::vector<uint8_t> good;
  ASSERT_TRUE(BuildDropFiles({"a"}, &good));
  // The good block is 23 bytes: header, 'a' and two zeros. Without both zeros it ends in 'a', so a
  // reader that trusted the terminator would run off the end.
  std::vector<uint8_t> unterminated = good;
  unterminated.pop_back();
  unterminated.pop_back();
  std::vector<uint8_t> wide = good;
  // Byte 16 starts the header's wide-character flag; the lists handled here are single-byte, so a
  // set flag must yield nothing.
  wide[16] = 1;
  std::vector<uint8_t> offset_past_end = good;
  offset_past_end[0] = 200;
  for (const auto& block : {unterminated, wide, offset_past_end, std::vector<uint8_t>(20, 0)})
    EXPECT_TRUE(ParseDropFiles(block).empty());
}

// Encoding works on bytes, not characters: the two UTF-8 bytes of one letter become %C3%A4.
// Slashes, dots, hyphens and underscores stay as they are, and the percent sign itself is escaped.
TEST(DropUris, PathsBecomePercentEncodedFileUris) {
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/tmp/plain-name_1.txt", "file:///tmp/plain-name_1.txt"},
      {"/tmp/with blank", "file:///tmp/with%20blank"},
      {"/tmp/100%#?", "file:///tmp/100%25%23%3F"},
      {"/tmp/\xc3\xa4pfel", "file:///tmp/%C3%A4pfel"},
      {"/tmp/a\nb", "file:///tmp/a%0Ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.uri, FileUriFromPath(c.path)) << c.path;
  // Every URI ends in CR LF, the last one included.
  EXPECT_EQ("file:///a\r\nfile:///b%20c\r\n", BuildUriList({"/a", "/b c"}));
}

TEST(DropRules, RowsThatTakeADrop) {
  CFileEntry folder, file, linked_folder, marked;
  folder.folder = 1;
  folder.mode = kModeFolder;
  file.mode = kModeRegular;
  linked_folder.folder = 1;
  linked_folder.mode = kModeLink | kModeLinkedFolder;
  marked.folder = 239;  // a temporary entry of another operation: not a folder row
  // A remote list takes a drop only on a row whose `folder` is exactly 1, while a local list takes
  // any row and even the empty space below them.
  const struct {
    bool local;
    const CFileEntry* entry;
    bool accepted;
  } cases[] = {
      {false, &folder, true},  {false, &linked_folder, true}, {false, &file, false},
      {false, &marked, false}, {false, nullptr, false},       {true, &file, true},
      {true, nullptr, true},   {true, &folder, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.accepted, IsListDropRowAccepted(c.local, c.entry))
        << "local " << c.local << " folder " << (c.entry ? c.entry->folder : -1);

  EXPECT_TRUE(IsListDropAllowed(false, false));
  EXPECT_FALSE(IsListDropAllowed(false, true)) << "within the same remote list";
  EXPECT_TRUE(IsListDropAllowed(true, true));
}

TEST(DropRules, AutoScrollWithinTenPixelsOfAnEdgeAndSidewaysOnlyWhenStacked) {
  // A client area of 200 x 100 at (50, 30) on the screen.
  const int l = 50, t = 30, r = 250, b = 130;
  // The margins include their tenth pixel: y 40 and 120, x 60 and 240 scroll, while 41, 119, 61
  // and 239 do not. Both axes can scroll at once, as at (52, 125). With the views side by side, x
  // 55 and 245 give nothing although they lie within the margin.
  const struct {
    int x, y;
    int layout;
    int vertical, horizontal;
  } cases[] = {
      {150, 80, kLayoutRemoteTop, 0, 0},      {150, 120, kLayoutRemoteTop, 1, 0},
      {150, 121, kLayoutRemoteBottom, 1, 0},  {150, 119, kLayoutRemoteBottom, 0, 0},
      {150, 40, kLayoutRemoteRight, -1, 0},   {150, 41, kLayoutRemoteRight, 0, 0},
      {60, 80, kLayoutRemoteTop, 0, -1},      {61, 80, kLayoutRemoteBottom, 0, 0},
      {240, 80, kLayoutRemoteBottom, 0, 1},   {239, 80, kLayoutRemoteTop, 0, 0},
      {55, 80, kLayoutRemoteRight, 0, 0},     {245, 80, kLayoutRemoteLeft, 0, 0},
      {52, 125, kLayoutRemoteTop, 1, -1},     {248, 35, kLayoutRemoteLeft, -1, 0},
  };
  for (const auto& c : cases) {
    DropScroll s = ComputeDropScroll(l, t, r, b, c.x, c.y, c.layout);
    EXPECT_EQ(c.vertical, s.vertical) << c.x << "," << c.y << " layout " << c.layout;
    EXPECT_EQ(c.horizontal, s.horizontal) << c.x << "," << c.y << " layout " << c.layout;
  }
}

TEST(DropRecord, FreeingTakesTheListAndItsStrings) {
  auto* record = new DroppedFilesRecord;
  record->paths = ssh_dllist_allocate();
  // The strings are heap copies because freeing the record frees them too; a literal must not be
  // put in the list.
  ssh_dllist_add_item(record->paths, ssh_xstrdup("/a"), SSH_DLLIST_END);
  ssh_dllist_add_item(record->paths, ssh_xstrdup("/b"), SSH_DLLIST_END);
  FreeDroppedFilesRecord(record);  // the sanitizer build checks nothing is left
  FreeDroppedFilesRecord(nullptr);
  FreeDroppedPaths(nullptr);
}

}  // namespace

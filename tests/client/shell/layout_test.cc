// Window layout: fitting stored rectangles to the screen, the stored
// position of the next frame, what a restore creates, saving the layout
// into the profile, and the profile's name in titles.
#include "client/shell/windowlayout.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "tests/client/shell/framerect_print.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// Each axis is fitted by itself. A negative position or size becomes 0, an extent larger than the
// screen becomes half the screen, and a position whose far edge would pass the screen goes to 0.
// So 1500 + 800 > 1280 moves x to 0 and keeps the width, while a width of 3000 becomes 640. A
// frame that ends exactly on the edge stays as stored. The INT_MAX rows need an edge test that
// does not overflow int, since a wrapped negative sum would look as if it fitted.
TEST(FitToScreen, StoredRectanglesOnA1280By1024Screen) {
  struct Row {
    const char* name;
    FrameRect stored, fitted;
  };
  const Row rows[] = {
      {"fits", {100, 50, 800, 600}, {100, 50, 800, 600}},
      {"runs past the right edge", {1500, 100, 800, 600}, {0, 100, 800, 600}},
      {"runs past the bottom edge", {10, 900, 800, 600}, {10, 0, 800, 600}},
      {"wider than the screen", {100, 100, 3000, 600}, {0, 100, 640, 600}},
      {"taller than the screen", {100, 100, 800, 2000}, {100, 0, 800, 512}},
      {"negative values", {-20, -5, -1, -7}, {0, 0, 0, 0}},
      {"exactly the screen", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}},
      {"one pixel past", {1, 1, 1280, 1024}, {0, 0, 1280, 1024}},
      {"odd width halves down", {0, 0, 1281, 10}, {0, 0, 640, 10}},
      {"huge values do not wrap", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {0, 0, 640, 512}},
      {"huge position, small frame", {INT_MAX, 5, 100, 100}, {0, 5, 100, 100}},
  };
  for (const Row& row : rows) EXPECT_EQ(FitToScreen(row.stored, 1280, 1024), row.fitted) << row.name;
}

// A store with window entries, as a loaded profile holds them.
class StoredEntries : public ::testing::Test {
 protected:
  void SetUp() override { RegisterDefaultSettings(&store_); }
  // Entry i goes under the id kFirstWindowEntry + i, and the count is a setting of its own, so
  // both have to be written. Calling this again with fewer texts lowers the count but leaves the
  // surplus entries in the store.
  void SetEntries(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i)
      store_.AddString(setting_section::kWindow, setting::kFirstWindowEntry + static_cast<int>(i),
                       texts[i].c_str(), false);
    store_.SetInt(setting::kNumberOfWindows, static_cast<int>(texts.size()));
  }
  CConfigStorage store_;
};

// The leading letter picks the kind. Text without a letter reads as a terminal, and an unknown
// letter such as X reads as file transfer.
TEST_F(StoredEntries, EntriesAreReadByKind) {
  SetEntries({"T 1 2 3 4", "F 5 6 7 8", "U 9 10 11 12", "10 20 30 40", "X 1 1 1 1"});
  struct Row {
    int index, kind;
    FrameRect rect;
  };
  for (const Row& row : {Row{0, kFrameTerminal, {1, 2, 3, 4}}, Row{1, kFrameFileTransfer, {5, 6, 7, 8}},
                         Row{2, kFrameTunnel, {9, 10, 11, 12}}, Row{3, kFrameTerminal, {10, 20, 30, 40}},
                         Row{4, kFrameFileTransfer, {1, 1, 1, 1}}}) {
    // No kind has to match -1, so a read that returns true without setting the kind fails the
    // comparison below.
    int kind = -1;
    FrameRect rect;
    ASSERT_TRUE(ReadStoredWindowEntry(&store_, row.index, &kind, &rect)) << row.index;
    EXPECT_EQ(kind, row.kind) << row.index;
    EXPECT_EQ(rect, row.rect) << row.index;
  }
  int kind;
  FrameRect rect;
  // Indexes start at 0, so 5 is the first one past the five entries.
  EXPECT_FALSE(ReadStoredWindowEntry(&store_, 5, &kind, &rect));
}

// The open count is the number of frames of that kind already there, and it selects among the
// entries of that kind alone. With one terminal open the answer is the third entry, because the F
// entry between the two T entries is passed over. Once the kind's entries are used up the result
// is false.
TEST_F(StoredEntries, NextFrameTakesTheNextStoredPositionOfItsKind) {
  SetEntries({"T 10 10 500 400", "F 20 20 600 500", "T 30 30 700 600"});
  struct Row {
    int kind, open;
    bool stored;
    FrameRect rect;
  };
  for (const Row& row : {Row{kFrameTerminal, 0, true, {10, 10, 500, 400}},
                         Row{kFrameTerminal, 1, true, {30, 30, 700, 600}},
                         Row{kFrameTerminal, 2, false, {}},
                         Row{kFrameFileTransfer, 0, true, {20, 20, 600, 500}},
                         Row{kFrameFileTransfer, 1, false, {}},
                         Row{kFrameTunnel, 0, false, {}}}) {
    FrameRect rect;
    EXPECT_EQ(StoredPlacementForNextFrame(&store_, row.kind, row.open, &rect), row.stored)
        << row.kind << "/" << row.open;
    // The rectangle is compared only after a true result; its content after false is not part of
    // what is tested.
    if (row.stored) {
      EXPECT_EQ(rect, row.rect);
    }
  }
}

// A host that records the frames it is asked for and saves them into the
// store as the application does.
class RecordingHost : public StoredLayoutHost {
 public:
  explicit RecordingHost(CConfigStorage* store) : StoredLayoutHost(store), store_(store) {}
  struct Made {
    int kind;
    FrameRect rect;
    bool default_size;
  };
  void ScreenSize(int* width, int* height) override {
    *width = 1280;
    *height = 1024;
  }
  // fail_at counts attempts from 1, and attempts is raised before the comparison, so the default 0
  // makes no call fail. A refused frame adds to attempts but not to made.
  bool CreateFrame(int kind, const FrameRect& rect, bool default_size) override {
    ++attempts;
    if (attempts == fail_at) return false;
    made.push_back({kind, rect, default_size});
    return true;
  }
  // Writes the frames made so far, in order, through the real SaveWindowLayout, so a test can read
  // the resulting entry text back from the store.
  void SaveLayout() override {
    ++saves;
    std::vector<FrameLayoutEntry> frames;
    for (const Made& m : made) frames.push_back({m.kind, m.rect});
    SaveWindowLayout(store_, frames);
  }
  void FinishRestore() override { ++finished; }

  std::vector<Made> made;
  int attempts = 0, fail_at = 0, saves = 0, finished = 0;

 private:
  CConfigStorage* store_;
};

class Restore : public StoredEntries {};

// Stored rectangles pass through the screen fitting on their way to CreateFrame: x 1500 with width
// 800 arrives as 0, and width 3000 arrives as 640.
TEST_F(Restore, OnlyTheFirstWindowUnlessAllAreOpened) {
  SetEntries({"T 1500 100 800 600", "F 0 0 3000 500", "U 5 5 300 200"});
  RecordingHost host(&store_);
  RestoreWindowLayout(&host, false, StartupMode::kTerminal);
  ASSERT_EQ(host.made.size(), 1u);
  EXPECT_EQ(host.made[0].kind, kFrameTerminal);
  EXPECT_EQ(host.made[0].rect, (FrameRect{0, 100, 800, 600}));
  EXPECT_FALSE(host.made[0].default_size);
  // A restore from stored entries does not write the layout back, so the fitted values do not
  // replace the stored ones.
  EXPECT_EQ(host.saves, 0);
  EXPECT_EQ(host.finished, 1);

  store_.SetBool(setting::kAppearanceOpenAllWindows, true);
  // A new host is needed because made and the counters add up over a host's lifetime.
  RecordingHost all(&store_);
  RestoreWindowLayout(&all, false, StartupMode::kTerminal);
  ASSERT_EQ(all.made.size(), 3u);
  EXPECT_EQ(all.made[1].kind, kFrameFileTransfer);
  EXPECT_EQ(all.made[1].rect, (FrameRect{0, 0, 640, 500}));
  EXPECT_EQ(all.made[2].kind, kFrameTunnel);
  EXPECT_EQ(all.made[2].rect, (FrameRect{5, 5, 300, 200}));
}

TEST_F(Restore, SkipFirstLeavesTheFirstEntryOut) {
  store_.SetBool(setting::kAppearanceOpenAllWindows, true);
  SetEntries({"T 1 1 100 100", "T 2 2 200 200"});
  RecordingHost host(&store_);
  RestoreWindowLayout(&host, true, StartupMode::kTerminal);
  ASSERT_EQ(host.made.size(), 1u);
  EXPECT_EQ(host.made[0].rect, (FrameRect{2, 2, 200, 200}));

  // With the setting off only the first entry is a candidate, and skipping it leaves nothing to
  // create.
  store_.SetBool(setting::kAppearanceOpenAllWindows, false);
  RecordingHost first_only(&store_);
  RestoreWindowLayout(&first_only, true, StartupMode::kTerminal);
  EXPECT_TRUE(first_only.made.empty());
  EXPECT_EQ(first_only.saves, 0);  // an entry was there: no default frame
}

// The second of three attempts fails and the third is not tried. The frame already made is kept,
// and the restore still finishes.
TEST_F(Restore, AFrameThatCannotBeMadeEndsTheWalk) {
  store_.SetBool(setting::kAppearanceOpenAllWindows, true);
  SetEntries({"T 1 1 100 100", "T 2 2 200 200", "T 3 3 300 300"});
  RecordingHost host(&store_);
  host.fail_at = 2;
  RestoreWindowLayout(&host, false, StartupMode::kTerminal);
  EXPECT_EQ(host.attempts, 2);
  ASSERT_EQ(host.made.size(), 1u);
  EXPECT_EQ(host.saves, 0);
  EXPECT_EQ(host.finished, 1);
}

TEST_F(Restore, WithoutEntriesTheDefaultFrameOfTheModeIsMadeAndSaved) {
  struct Row {
    StartupMode mode;
    int kind;
    FrameRect rect;
    bool default_size;
    const char* entry;
  };
  for (const Row& row :
       {Row{StartupMode::kTerminal, kFrameTerminal, {200, 100, 600, 550}, true, "T 200 100 600 550"},
        Row{StartupMode::kFileTransfer, kFrameFileTransfer, {200, 100, 600, 550}, false,
            "F 200 100 600 550"},
        Row{StartupMode::kTunnel, kFrameTunnel, {200, 100, 600, 300}, false, "U 200 100 600 300"}}) {
    // Each mode needs a fresh store: SaveLayout writes an entry, which the next row would restore
    // instead of making its default frame.
    CConfigStorage store;
    RegisterDefaultSettings(&store);  // Window1 registered, but empty
    RecordingHost host(&store);
    RestoreWindowLayout(&host, false, row.mode);
    ASSERT_EQ(host.made.size(), 1u);
    EXPECT_EQ(host.made[0].kind, row.kind);
    EXPECT_EQ(host.made[0].rect, row.rect);
    // Only the terminal's default frame is created with the default_size flag; the other two kinds
    // take the rectangle as given.
    EXPECT_EQ(host.made[0].default_size, row.default_size);
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.finished, 1);
    EXPECT_EQ(store.GetInt(setting::kNumberOfWindows), 1);
    EXPECT_EQ(store.GetCString(setting::kFirstWindowEntry), row.entry);
  }
}

// The store has no window entries, so the single failed attempt is the default frame. Nothing was
// created, hence neither the save nor the finishing step runs, unlike a failure after a first
// frame.
TEST_F(Restore, NoDefaultFrameMeansNoSaveAndNoFinish) {
  RecordingHost host(&store_);
  host.fail_at = 1;
  RestoreWindowLayout(&host, false, StartupMode::kTerminal);
  EXPECT_EQ(host.saves, 0);
  EXPECT_EQ(host.finished, 0);
}

TEST(WindowEntry, TextOfEachKind) {
  EXPECT_EQ(FormatWindowEntry(kFrameTerminal, {1, 2, 3, 4}), "T 1 2 3 4");
  EXPECT_EQ(FormatWindowEntry(kFrameFileTransfer, {-5, 0, 640, 480}), "F -5 0 640 480");
  EXPECT_EQ(FormatWindowEntry(kFrameTunnel, {0, 0, 1, 1}), "U 0 0 1 1");
  // An unknown kind is written as F, matching the reader, which takes an unknown letter for file
  // transfer.
  EXPECT_EQ(FormatWindowEntry(7, {0, 0, 1, 1}), "F 0 0 1 1");
}

TEST_F(StoredEntries, SaveReplacesTheEntriesAndRoundTripsThroughTheProfile) {
  SetEntries({"T 1 1 1 1", "T 2 2 2 2", "T 3 3 3 3"});
  SaveWindowLayout(&store_, {{kFrameFileTransfer, {10, 20, 600, 500}}, {kFrameTunnel, {30, 40, 300, 200}}});
  EXPECT_EQ(store_.GetInt(setting::kNumberOfWindows), 2);
  EXPECT_EQ(store_.GetCString(setting::kFirstWindowEntry), "F 10 20 600 500");
  EXPECT_EQ(store_.GetCString(setting::kFirstWindowEntry + 1), "U 30 40 300 200");
  // Going from three entries to two must remove the third setting itself, not just lower the
  // count.
  EXPECT_FALSE(store_.HasSetting(setting::kFirstWindowEntry + 2));

  kvtest::TempDir dir;
  ASSERT_EQ(store_.Save(dir.file("layout.ssh"), dir.path()), 0);
  CConfigStorage loaded;
  RegisterDefaultSettings(&loaded);
  // The result of Load is not looked at; a failed load shows in the read of entry 1 below.
  loaded.Load(dir.file("layout.ssh"), dir.path());
  int kind = -1;
  FrameRect rect;
  ASSERT_TRUE(ReadStoredWindowEntry(&loaded, 1, &kind, &rect));
  EXPECT_EQ(kind, kFrameTunnel);
  EXPECT_EQ(rect, (FrameRect{30, 40, 300, 200}));
  EXPECT_FALSE(ReadStoredWindowEntry(&loaded, 2, &kind, &rect));
}

// The title is the last path component without .ssh, with its inner dots turned into slashes. A
// leading dot stays a dot, as in .hidden, and a file named just .ssh keeps its whole name because
// removing the extension would leave nothing. Dots in directory names play no part.
TEST(ProfileTitle, NamesShownInWindowTitles) {
  struct Row {
    const char* path;
    const char* title;
  };
  for (const Row& row : {Row{"/home/u/.kv/office.main.ssh", "office/main"},
                         Row{"/home/u/.kv/work.ssh", "work"},
                         Row{"/home/u/.kv/.ssh", ".ssh"},
                         Row{"/home/u/.kv/.hidden.ssh", ".hidden"},
                         Row{"/home/u/.kv/a.b.c.ssh", "a/b/c"},
                         Row{"noext", "noext"},
                         Row{"/dir.with.dots/plain", "plain"}})
    EXPECT_EQ(ProfileTitleName(row.path), row.title) << row.path;
}

}  // namespace

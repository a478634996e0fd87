// The folder toolbars' button groups by mode, layout and wide folder
// field, and the rule that sizes their combo.
#include "client/filetransfer/filetoolbarlayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bar written as text: a command id, "|" a separator, "F" Favorites,
// "C<id>" the combo; the image follows a button as "/<index>".
std::string Describe(const std::vector<FolderToolbarItem>& items) {
  std::string out;
  for (const FolderToolbarItem& item : items) {
    if (!out.empty()) out += ' ';
    switch (item.kind) {
      case FolderToolbarItem::kSeparator: out += "|"; break;
      case FolderToolbarItem::kFavorites: out += "F"; break;
      case FolderToolbarItem::kCombo: out += "C" + std::to_string(item.command); break;
      case FolderToolbarItem::kButton:
        out += std::to_string(item.command) + "/" + std::to_string(item.image);
        break;
    }
  }
  return out;
}

const char kRemote[] = "3197/35 | 3198/8 3199/9 3200/10 3201/11 | 3202/36 3203/37 | F C3023";
const char kRemoteWide[] = "3197/35 | 3198/8 3199/9 3200/10 F C3023";
const char kLocalTransfer[] =
    "3126/35 | 1394/8 3166/9 1393/10 1395/11 | 1396/36 1397/37 | 34185/38 34184/39 | F C3165";
const char kLocalPlain[] = "3126/35 | 1394/8 3166/9 1393/10 1395/11 | 1396/36 1397/37 | F C3165";
const char kLocalWide[] = "3126/35 | 1394/8 3166/9 1393/10 F C3165";

TEST(FolderToolbarGroups, ByModeLayoutAndWideFolderField) {
  struct Case {
    bool local;
    int layout;
    bool wide;
    std::string bar;
  } cases[] = {
      // The local pane's toolbar ignores the layout.
      {true, 0, false, kLocalTransfer},
      {true, 1, false, kLocalTransfer},
      {true, 2, true, kLocalWide},
      {true, 3, true, kLocalWide},
      // The file bar: stacked layouts carry the remote group alone.
      {false, 0, false, kRemote},
      {false, 3, false, kRemote},
      {false, 3, true, kRemoteWide},
      // Side by side: local (without transfer buttons) left of remote, or
      // remote first.
      {false, 1, false, std::string(kLocalPlain) + " | " + kRemote},
      {false, 2, false, std::string(kRemote) + " | " + kLocalPlain},
      {false, 1, true, std::string(kLocalWide) + " | " + kRemoteWide},
      {false, 2, true, std::string(kRemoteWide) + " | " + kLocalWide},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bar, Describe(FolderToolbarItems(c.local, c.layout, c.wide)))
        << "local " << c.local << " layout " << c.layout << " wide " << c.wide;
}

TEST(FolderToolbarGroups, ButtonTextsAreTheCommandsOwn) {
  for (const FolderToolbarItem& item : FolderToolbarItems(false, 1, false)) {
    if (item.kind == FolderToolbarItem::kButton || item.kind == FolderToolbarItem::kCombo) {
      EXPECT_EQ(item.command, item.text_id);
    }
    if (item.kind == FolderToolbarItem::kFavorites) {
      EXPECT_EQ(0, item.image);
    }
  }
}

TEST(FolderComboWidth, AvailableWidthByLayoutAndMode) {
  struct Case {
    int client_width, layout;
    bool local;
    int toolbar_left, available;
  } cases[] = {
      {1000, 0, false, 0, 1000 - 6 - 5},
      {1000, 3, false, 20, 1000 - 6 - 25},
      {1000, 1, false, 0, 504 - 6 - 5},  // side by side: half plus 4
      {1001, 2, false, 10, 504 - 6 - 15},
      {1000, 3, true, 40, 994},  // local mode ignores the toolbar's edge
      {1000, 1, true, 40, 498},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.available,
              FolderComboAvailableWidth(c.client_width, c.layout, c.local, c.toolbar_left))
        << c.client_width << " layout " << c.layout << " local " << c.local;
}

TEST(FolderComboWidth, ReachesTheAvailableWidthNeverBelowThirty) {
  struct Case {
    int available, x, width;
  } cases[] = {
      {800, 300, 500},
      {800, 769, 31},  // x < w - 30: still w - x
      {800, 770, 30},  // x = w - 30 gives the floor
      {800, 790, 30},
      {800, 1200, 30},  // a first group wider than the room
      {-20, 0, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.width, FolderComboWidth(c.available, c.x)) << c.available << "/" << c.x;
}

TEST(FolderComboWidth, StretchedComboAndSideBySideLayouts) {
  EXPECT_EQ(3165, StretchedComboId(true, 0));
  EXPECT_EQ(3165, StretchedComboId(true, 2));
  EXPECT_EQ(3165, StretchedComboId(false, 1));
  EXPECT_EQ(3023, StretchedComboId(false, 2));
  EXPECT_EQ(3023, StretchedComboId(false, 3));
  EXPECT_EQ((std::vector<bool>{false, true, true, false}),
            (std::vector<bool>{IsSideBySideLayout(0), IsSideBySideLayout(1),
                               IsSideBySideLayout(2), IsSideBySideLayout(3)}));
}

TEST(FolderToolbarFocus, TransferCommandsLeaveTheFocus) {
  for (int command : {33071, 33072, 34184, 34185}) EXPECT_FALSE(CommandMovesFocusToSide(command));
  for (int command : {3197, 3198, 3203, 1394, 3166, 1397, 3126}) EXPECT_TRUE(CommandMovesFocusToSide(command));
}

}  // namespace

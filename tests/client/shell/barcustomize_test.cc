// The customisation dialog's model: the categories taken from the menus,
// the buttons menu commands make, where Add inserts, and the lookup of a
// profile folder's submenu.
#include "client/shell/barcustomize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The cases show the rules together: the text ends at the tab, a doubled ampersand becomes one,
// and a single ampersand is dropped even as the last character. A text that is just a shortcut
// therefore gives an empty label.
TEST(CustomizeModel, MenuTextsBecomeLabels) {
  struct Case {
    const char* text;
    const char* label;
  } cases[] = {
      {"&Copy\tCtrl+Insert", "Copy"},
      {"Save && Exit", "Save & Exit"},
      {"&Profiles Bar", "Profiles Bar"},
      {"R&eset Toolbars", "Reset Toolbars"},
      {"&Refresh\tF5", "Refresh"},
      {"Trailing&", "Trailing"},
      {"", ""},
      {"\tF1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.label, MenuTextLabel(c.text)) << c.text;
}

// The image is found on whichever frame kind's toolbar has the command, so a command that one kind
// alone offers still gets its picture. Without a picture the index is -1 and the label has to be
// shown, or the button would be blank.
TEST(CustomizeModel, ACommandTakesItsToolbarImageOrShowsItsLabel) {
  struct Case {
    int command;
    const char* text;
    int image;
    bool show_label;
  } cases[] = {
      {57634, "&Copy\tCtrl+Insert", 3, false},  // terminal toolbar
      {33072, "&Download...", 12, false},       // file-transfer toolbar only
      {33330, "New &Local Tunnel", 24, false},  // tunnel toolbar only
      {34043, "&Profiles Bar", -1, true},       // on no toolbar
  };
  for (const Case& c : cases) {
    BarButton b = MenuCommandButton(c.command, c.text);
    EXPECT_EQ(BarButtonKind::kCommand, b.kind) << c.command;
    EXPECT_EQ(c.command, b.command);
    EXPECT_EQ(c.image, b.image) << c.command;
    EXPECT_FALSE(b.user_image);
    EXPECT_EQ(c.show_label, b.show_label) << c.command;
    // The label is filled in from the menu text even where the image is what shows.
    EXPECT_EQ(MenuTextLabel(c.text), b.label);
  }
}

TEST(CustomizeModel, CategoriesFollowTheMenusThenProfiles) {
  std::vector<MenuCommands> menus = {
      {"&Edit", {{57634, "&Copy"}, {57637, "&Paste"}, {0, ""}, {57634, "&Copy again"}}},
      {"&Empty", {{0, ""}}},
      // The Profiles menu's own commands belong to the Profiles category.
      {"&Profiles",
       {{50999, "Quick Connect (Default profile)"}, {50000, "alpha"}, {195, "&Add Profile..."}}},
      {"&Help", {{33095, "&Contents"}}},
  };
  // Edit loses its separator and the second 57634, which leaves Copy and Paste. Empty has nothing
  // but a separator and yields no category. Of the Profiles menu, 50999 and 50000 drop out and 195
  // stays.
  auto categories =
      BuildCustomizeCategories(menus, {"alpha.ssh", "work.beta.ssh", "work.gamma.ssh"});
  std::vector<std::string> names;
  for (const auto& c : categories) names.push_back(c.name);
  // Two entries are called Profiles: the menu's own, in menu order, and the one for the profile
  // files, which comes last. A search by name would meet the menu's first.
  EXPECT_EQ((std::vector<std::string>{"Edit", "Profiles", "Help", "Profiles"}), names);
  ASSERT_EQ(4u, categories.size());
  ASSERT_EQ(2u, categories[0].buttons.size());
  EXPECT_EQ("Copy", categories[0].buttons[0].label);
  EXPECT_EQ(57637, categories[0].buttons[1].command);
  ASSERT_EQ(1u, categories[1].buttons.size());
  EXPECT_EQ(195, categories[1].buttons[0].command);
  EXPECT_EQ(ProfilesCategoryButtons({"alpha.ssh", "work.beta.ssh", "work.gamma.ssh"}),
            categories.back().buttons);
  // No menus: the Profiles category alone, empty without profiles.
  auto bare = BuildCustomizeCategories({}, {});
  ASSERT_EQ(1u, bare.size());
  EXPECT_EQ("Profiles", bare[0].name);
  EXPECT_TRUE(bare[0].buttons.empty());
}

// A valid selection gives selected + 1, so 0 of 5 inserts at 1 and 4 of 5 at 5. A selection
// outside 0 to count - 1, such as -7 of 3 or 9 of 2, falls back to count.
TEST(CustomizeModel, AddGoesAfterTheSelectedButtonElseAtTheEnd) {
  struct Case {
    int selected, count, index;
  } cases[] = {
      {-1, 0, 0}, {-1, 5, 5}, {0, 5, 1}, {4, 5, 5}, {5, 5, 5}, {9, 2, 2}, {-7, 3, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.index, AddInsertIndex(c.selected, c.count)) << c.selected << "/" << c.count;
}

TEST(CustomizeModel, FolderSubmenusAreFoundByTheirPath) {
  ProfilesMenuModel model;
  model.BuildFromNames({"alpha.ssh", "work.beta.ssh", "work.deep.x.ssh", "work.gamma.ssh"});
  const ProfileMenuItem* root = &model.root();
  struct Case {
    const char* path;
    const char* found;  // the submenu's text; "" for none (the menu itself)
  } cases[] = {
      {"work", "work"}, {"work/deep", "deep"}, {"work/", "work"},   {"alpha", ""},
      {"nothing", ""},  {"work/none", ""},     {"work/deep/x", ""}, {"", ""},
  };
  // No match is reported by returning the item passed in, not null. A profile such as alpha or
  // work/deep/x counts as no match because it is not a submenu, while a trailing slash changes
  // nothing.
  for (const Case& c : cases) {
    const ProfileMenuItem* got = FindProfileSubMenu(*root, c.path);
    if (*c.found) {
      ASSERT_NE(root, got) << c.path;
      EXPECT_TRUE(got->IsSubmenu());
      EXPECT_EQ(c.found, got->text) << c.path;
    } else {
      EXPECT_EQ(root, got) << c.path;
    }
  }
  // The folder's own profiles are in it.
  const ProfileMenuItem* work = FindProfileSubMenu(*root, "work");
  std::vector<std::string> texts;
  for (const auto& item : work->children) texts.push_back(item->text);
  // Profiles come before subfolders: deep is last although work.deep.x.ssh was given before
  // work.gamma.ssh.
  EXPECT_EQ((std::vector<std::string>{"beta", "gamma", "deep"}), texts);
}

TEST(CustomizeModel, DraggedButtonsRoundTripAndStrangeBytesAreRefused) {
  BarButton plain = MenuCommandButton(57634, "&Copy");
  BarButton odd = ProfileButton("with 3:colons and\nline", "a.b.ssh");
  for (const BarButton& b : {plain, odd, ProfileMenuButton("work/sub", "work/sub"),
                             ProfilesCategoryButtons({"x.ssh"})[0], BarButton{}}) {
    BarButton back;
    ASSERT_TRUE(DecodeDraggedButton(EncodeDraggedButton(b), &back)) << EncodeDraggedButton(b);
    EXPECT_EQ(b, back);
  }
  // Kind, command, image and two flags are separated by single spaces; label and path follow, each
  // behind its length. The lengths are what lets a label hold colons, blanks and line breaks.
  EXPECT_EQ("0 57634 3 0 0 4:Copy0:", EncodeDraggedButton(plain));
  const char* refused[] = {
      "",
      "0 57634 3 0 0 4:Copy",     // path missing
      "0 57634 3 0 0 4:Copy0:x",  // trailing byte
      "0 57634 3 0 0 5:Copy0:",   // label longer than the bytes
      "4 57634 3 0 0 4:Copy0:",   // no such kind
      "-1 57634 3 0 0 4:Copy0:",
      "0 70000 3 0 0 4:Copy0:",  // no such command
      "0 57634 3 2 0 4:Copy0:",  // a flag that is not 0 or 1
      "0 5x634 3 0 0 4:Copy0:",
      "0  57634 3 0 0 4:Copy0:",
      "0 - 3 0 0 4:Copy0:",
      "0 57634 3 0 0 99999999999999:Copy0:",
      "0 57634 3 0 0 -4:Copy0:",
  };
  // A refusal has to leave the caller's button as it was, so decoding starts from a filled button
  // in which a partial write would show.
  BarButton untouched = ProfileButton("keep", "keep.ssh");
  for (const char* bytes : refused) {
    BarButton b = untouched;
    EXPECT_FALSE(DecodeDraggedButton(bytes, &b)) << bytes;
    EXPECT_EQ(untouched, b) << bytes;
  }
}

}  // namespace

// The bar button model: the bars' defaults, what a drop makes of the
// dropped button, what a click does, how profile buttons follow renamed and
// deleted profiles, and what the Profiles category offers.
#include "client/shell/barbuttons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/shell/framebase.h"
#include "client/shell/frametoolbars.h"

namespace {

// Builds a plain button with every other field left at its BarButton default. The drop tests rely
// on that default being kCommand with the label switched off.
BarButton Command(int command, const std::string& label = "") {
  BarButton b;
  b.command = command;
  b.label = label;
  return b;
}

BarButton Separator() {
  BarButton b;
  b.kind = BarButtonKind::kSeparator;
  return b;
}

// Collects the labels in bar order, so one comparison checks the content, the order and the number
// of buttons.
std::vector<std::string> Labels(const std::vector<BarButton>& buttons) {
  std::vector<std::string> out;
  for (const auto& b : buttons) out.push_back(b.label);
  return out;
}

// Buttons without a path give an empty string, so positions here match those in Labels.
std::vector<std::string> Paths(const std::vector<BarButton>& buttons) {
  std::vector<std::string> out;
  for (const auto& b : buttons) out.push_back(b.path);
  return out;
}

// The order matters: a profile's command is 50000 plus its index in this list, so 50001 stands for
// work.beta.ssh.
const std::vector<std::string> kProfiles = {"alpha.ssh", "work.beta.ssh", "work.gamma.ssh"};

// The menu button has no command of its own, hence -1, and its empty path stands for the top level
// rather than a folder.
TEST(BarButtonDefaults, ProfilesBarHoldsQuickConnectThenProfiles) {
  auto b = DefaultProfilesBarButtons();
  ASSERT_EQ(2u, b.size());
  EXPECT_EQ(BarButtonKind::kCommand, b[0].kind);
  EXPECT_EQ(34071, b[0].command);
  EXPECT_EQ(kUserImageQuickConnect, b[0].image);
  EXPECT_TRUE(b[0].user_image);
  EXPECT_TRUE(b[0].show_label);
  EXPECT_EQ("Quick Connect", b[0].label);
  EXPECT_EQ(BarButtonKind::kProfileMenu, b[1].kind);
  EXPECT_EQ(-1, b[1].command);
  EXPECT_EQ(kUserImageProfileFolder, b[1].image);
  EXPECT_TRUE(b[1].user_image);
  EXPECT_TRUE(b[1].show_label);
  EXPECT_EQ("Profiles", b[1].label);
  EXPECT_EQ("", b[1].path);
}

TEST(BarButtonDefaults, MainToolbarsFollowTheKindsDefaultsWithSeparators) {
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel}) {
    const auto& specs = DefaultToolbarButtons(kind);
    auto buttons = DefaultFrameBarButtons(kind);
    ASSERT_EQ(specs.size(), buttons.size()) << kind;
    for (size_t i = 0; i < specs.size(); ++i) {
      // Command 0 in the defaults table marks a separator. Its other fields carry nothing to
      // compare, so the loop moves on.
      if (specs[i].command == 0) {
        EXPECT_EQ(BarButtonKind::kSeparator, buttons[i].kind) << kind << " at " << i;
        continue;
      }
      EXPECT_EQ(BarButtonKind::kCommand, buttons[i].kind) << kind << " at " << i;
      EXPECT_EQ(specs[i].command, buttons[i].command) << kind << " at " << i;
      EXPECT_EQ(specs[i].image, buttons[i].image) << kind << " at " << i;
      EXPECT_FALSE(buttons[i].user_image);
      EXPECT_FALSE(buttons[i].show_label);
    }
  }
  // The tooltip's short name labels a plain button, e.g. for the
  // customisation dialog's lists.
  auto terminal = DefaultFrameBarButtons(kFrameTerminal);
  auto copy = std::find_if(terminal.begin(), terminal.end(),
                           [](const BarButton& b) { return b.command == 57634; });
  // Must hold before copy is dereferenced below.
  ASSERT_NE(terminal.end(), copy);
  EXPECT_EQ("Copy", copy->label);
  // A kind with no toolbar gives an empty bar.
  EXPECT_TRUE(DefaultFrameBarButtons(7).empty());
}

TEST(BarButtonModel, ProfileAndFolderButtonsCarryTheirImagesAndPaths) {
  BarButton p = ProfileButton("work/beta", "work.beta.ssh");
  EXPECT_EQ(BarButtonKind::kProfile, p.kind);
  // Profile buttons share command 193, so it is the path and not the command that tells one
  // profile from another.
  EXPECT_EQ(193, p.command);
  EXPECT_EQ(kUserImageProfile, p.image);
  EXPECT_TRUE(p.user_image);
  EXPECT_TRUE(p.show_label);
  EXPECT_EQ("work.beta.ssh", p.path);
  BarButton f = ProfileMenuButton("work/sub", "work/sub");
  EXPECT_EQ(BarButtonKind::kProfileMenu, f.kind);
  EXPECT_EQ(-1, f.command);
  EXPECT_EQ(kUserImageProfileFolder, f.image);
  EXPECT_EQ("work/sub", f.label);
  EXPECT_EQ("work.sub", f.path);  // stored with "." between the levels
}

// The extension is dropped whatever its case, and the remaining dots become slashes: "a.b.c.SSH"
// loses ".SSH" and turns into "a/b/c". Only a whole ".ssh" ending counts, so "x.sshx" keeps its
// last part and becomes "x/sshx".
TEST(BarButtonModel, DisplayNameDropsTheExtensionAndShowsFolders) {
  struct Case {
    const char* file;
    const char* shown;
  } cases[] = {
      {"alpha.ssh", "alpha"}, {"work.beta.ssh", "work/beta"},
      {"a.b.c.SSH", "a/b/c"}, {"plain", "plain"},
      {".ssh", ""},           {"x.sshx", "x/sshx"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, ProfileDisplayName(c.file)) << c.file;
}

// The dropped command minus 50000 is the index into the profile list. With three profiles, 50002
// finds work.gamma.ssh, while 50003 is past the end and must leave the button alone.
TEST(BarButtonDrop, ProfileCommandsBecomeProfileButtonsThroughTheList) {
  struct Case {
    int dropped;
    BarButtonKind kind;
    const char* label;
    const char* path;
  } cases[] = {
      {50000, BarButtonKind::kProfile, "alpha", "alpha.ssh"},
      {50001, BarButtonKind::kProfile, "work/beta", "work.beta.ssh"},
      {50002, BarButtonKind::kProfile, "work/gamma", "work.gamma.ssh"},
      // No profile behind it: stays the plain button that was dropped.
      {50003, BarButtonKind::kCommand, "dropped", ""},
      {50998, BarButtonKind::kCommand, "dropped", ""},
      // The Profiles menu's Quick Connect (Default profile).
      {50999, BarButtonKind::kCommand, "dropped", ""},
      {57634, BarButtonKind::kCommand, "dropped", ""},  // Copy
      {49999, BarButtonKind::kCommand, "dropped", ""},
  };
  for (const Case& c : cases) {
    std::vector<BarButton> bar = DefaultProfilesBarButtons();
    // Goes between the two default buttons, so that a neighbour on either side can be checked
    // afterwards.
    bar.insert(bar.begin() + 1, Command(c.dropped, "dropped"));
    ApplyDropRule(&bar, 1, kProfiles);
    ASSERT_EQ(3u, bar.size()) << c.dropped;
    EXPECT_EQ(c.kind, bar[1].kind) << c.dropped;
    EXPECT_EQ(c.label, bar[1].label) << c.dropped;
    EXPECT_EQ(c.path, bar[1].path) << c.dropped;
    if (c.kind == BarButtonKind::kProfile) {
      // Comparing with a freshly built profile button covers the image, the flags and the replaced
      // command as well.
      EXPECT_EQ(ProfileButton(c.label, c.path), bar[1]);
    } else {
      EXPECT_EQ(c.dropped, bar[1].command);
      EXPECT_FALSE(bar[1].show_label) << c.dropped;
    }
    // The neighbours are left as they were.
    EXPECT_EQ(DefaultProfilesBarButtons()[0], bar[0]);
    // The second default button has moved from index 1 to 2 because of the insertion.
    EXPECT_EQ(DefaultProfilesBarButtons()[1], bar[2]);
  }
}

TEST(BarButtonDrop, TheMenusQuickConnectStaysPlainEvenBesideALongList) {
  // A list longer than the menu's ids: 50998 is still a profile, 50999 is
  // the menu's Quick Connect and never profile 999.
  std::vector<std::string> long_list;
  // With 1001 names, index 999 really exists. Without the special case, 50999 would therefore turn
  // into p999.ssh.
  for (int i = 0; i < 1001; ++i) long_list.push_back("p" + std::to_string(i) + ".ssh");
  struct Case {
    int dropped;
    BarButtonKind kind;
    const char* path;
  } cases[] = {
      {50998, BarButtonKind::kProfile, "p998.ssh"},
      {50999, BarButtonKind::kCommand, ""},
  };
  for (const Case& c : cases) {
    std::vector<BarButton> bar = {Command(c.dropped, "x")};
    ApplyDropRule(&bar, 0, long_list);
    EXPECT_EQ(c.kind, bar[0].kind) << c.dropped;
    EXPECT_EQ(c.path, bar[0].path) << c.dropped;
  }
}

TEST(BarButtonDrop, LabelsSwitchOnForMenuProfileAndQuickConnectButtonsOnly) {
  BarButton quick = Command(34071, "Quick Connect");
  BarButton folder = ProfileMenuButton("work", "work");
  // The builder switches the label on, so it is switched off here to let the drop rule be seen
  // turning it back on.
  folder.show_label = false;
  BarButton profile = ProfileButton("alpha", "alpha.ssh");
  profile.show_label = false;
  BarButton copy = Command(57634, "Copy");
  std::vector<BarButton> bar = {quick, Separator(), folder, profile, copy};
  // A drop index outside the bar still switches the labels on.
  for (int index : {4, 9, -1}) {
    // The rule edits the bar in place, so each index starts from a fresh copy.
    std::vector<BarButton> b = bar;
    ApplyDropRule(&b, index, kProfiles);
    EXPECT_TRUE(b[0].show_label) << index;
    EXPECT_FALSE(b[1].show_label) << index;
    EXPECT_TRUE(b[2].show_label) << index;
    EXPECT_TRUE(b[3].show_label) << index;
    EXPECT_FALSE(b[4].show_label) << index;
    EXPECT_EQ(57634, b[4].command);
  }
}

// A round trip between the category and the drop rule. Both must number the profiles in the same
// list order, or a button would drop as a different profile from the one it shows.
TEST(BarButtonDrop, EveryProfileOfTheCategoryDropsAsItsOwnFile) {
  auto category = ProfilesCategoryButtons(kProfiles);
  std::vector<std::string> paths;
  for (const BarButton& offered : category) {
    // Folder buttons are already complete menu buttons and have no profile to look up.
    if (offered.kind != BarButtonKind::kCommand) continue;
    std::vector<BarButton> bar = {offered};
    ApplyDropRule(&bar, 0, kProfiles);
    EXPECT_EQ(BarButtonKind::kProfile, bar[0].kind) << offered.label;
    EXPECT_EQ(offered.label, bar[0].label);
    paths.push_back(bar[0].path);
  }
  // Equality with the whole list shows that no profile is lost, repeated or out of order.
  EXPECT_EQ(kProfiles, paths);
}

// The kind decides, not the path or the command: a folder button has a path and a plain button may
// carry 193, yet neither opens a profile.
TEST(BarButtonClick, OnlyProfileButtonsOpenTheirProfileInsteadOfSending) {
  struct Case {
    BarButton button;
    bool opens;
    const char* path;
  } cases[] = {
      {ProfileButton("work/beta", "work.beta.ssh"), true, "work.beta.ssh"},
      {ProfileButton("abs", "/home/u/abs.ssh"), true, "/home/u/abs.ssh"},
      {ProfileMenuButton("work", "work"), false, "untouched"},
      {DefaultProfilesBarButtons()[0], false, "untouched"},
      {Command(193), false, "untouched"},  // a plain 193 is not a profile button
      {Command(57634), false, "untouched"},
  };
  for (const Case& c : cases) {
    // A marker value that shows whether the call wrote to path. It must survive when the result is
    // false.
    std::string path = "untouched";
    EXPECT_EQ(c.opens, ProfileButtonClick(c.button, &path)) << c.button.label;
    EXPECT_EQ(c.path, path) << c.button.label;
  }
}

// Old and new names are paired by index, and an empty or absent new name removes the button. Names
// must match in full, extension included, so "alpha" does not touch alpha.ssh. Deleting two
// adjacent buttons checks that the one after a removed button is not skipped.
TEST(BarButtonRename, ProfileButtonsFollowRenamedAndDeletedProfiles) {
  // No folder is ever found, so the returned list of folder buttons must stay empty.
  auto no_folders = [](const std::string&) { return false; };
  struct Case {
    const char* what;
    std::vector<std::string> old_names, new_names;
    std::vector<std::string> paths, labels;
  } cases[] = {
      {"rename",
       {"work.beta.ssh"},
       {"work.delta.ssh"},
       {"", "alpha.ssh", "work.delta.ssh", "work.gamma.ssh"},
       {"Profiles", "alpha", "work/delta", "work/gamma"}},
      {"delete",
       {"alpha.ssh"},
       {""},
       {"", "work.beta.ssh", "work.gamma.ssh"},
       {"Profiles", "work/beta", "work/gamma"}},
      {"two adjacent deleted",
       {"alpha.ssh", "work.beta.ssh"},
       {"", ""},
       {"", "work.gamma.ssh"},
       {"Profiles", "work/gamma"}},
      {"all deleted",
       {"work.gamma.ssh", "alpha.ssh", "work.beta.ssh"},
       {"", "", ""},
       {""},
       {"Profiles"}},
      {"missing new name means deleted",
       {"work.gamma.ssh"},
       {},
       {"", "alpha.ssh", "work.beta.ssh"},
       {"Profiles", "alpha", "work/beta"}},
      {"compared after the last separator",
       {"/home/u/.tarnwick/alpha.ssh"},
       {"/home/u/.tarnwick/omega.ssh"},
       {"", "omega.ssh", "work.beta.ssh", "work.gamma.ssh"},
       {"Profiles", "omega", "work/beta", "work/gamma"}},
      {"the first matching pair decides",
       {"alpha.ssh", "alpha.ssh"},
       {"first.ssh", ""},
       {"", "first.ssh", "work.beta.ssh", "work.gamma.ssh"},
       {"Profiles", "first", "work/beta", "work/gamma"}},
      {"an unknown name changes nothing",
       {"zeta.ssh", "alpha"},
       {"", "x.ssh"},
       {"", "alpha.ssh", "work.beta.ssh", "work.gamma.ssh"},
       {"Profiles", "alpha", "work/beta", "work/gamma"}},
  };
  for (const Case& c : cases) {
    std::vector<BarButton> bar = {
        ProfileMenuButton("Profiles", ""), ProfileButton("alpha", "alpha.ssh"),
        ProfileButton("work/beta", "work.beta.ssh"), ProfileButton("work/gamma", "work.gamma.ssh")};
    auto again = UpdateProfileButtons(&bar, c.old_names, c.new_names, no_folders);
    EXPECT_EQ(c.paths, Paths(bar)) << c.what;
    EXPECT_EQ(c.labels, Labels(bar)) << c.what;
    EXPECT_TRUE(again.empty()) << c.what;
    for (const BarButton& b : bar) {
      // The leading Profiles menu button has an empty path and is left out; what remains must
      // still be profile buttons.
      if (!b.path.empty()) {
        EXPECT_EQ(BarButtonKind::kProfile, b.kind) << c.what;
      }
    }
  }
}

// Only the part after the last separator is replaced, so /srv/p/ stays. The label "Main server"
// differs from the profile's display name and is kept, whereas the test above shows "alpha"
// becoming "omega" along with its file.
TEST(BarButtonRename, AFullPathButtonKeepsItsFolderAndAChosenLabel) {
  std::vector<BarButton> bar = {ProfileButton("Main server", "/srv/p/alpha.ssh"),
                                Command(57634, "Copy"), Separator()};
  // The bar holds no folder button, so there is no folder to ask about and an empty callback will
  // do.
  UpdateProfileButtons(&bar, {"alpha.ssh"}, {"omega.ssh"}, nullptr);
  ASSERT_EQ(3u, bar.size());
  EXPECT_EQ("/srv/p/omega.ssh", bar[0].path);
  EXPECT_EQ("Main server", bar[0].label);
  EXPECT_EQ(Command(57634, "Copy"), bar[1]);
  EXPECT_EQ(Separator(), bar[2]);
}

// Folder names match exactly, not by prefix: renaming or deleting "work" leaves the button for
// "work.sub" as it is.
TEST(BarButtonRename, FolderButtonsAreRenamedInPlaceOrRemoved) {
  struct Case {
    const char* what;
    std::vector<std::string> old_names, new_names;
    // What the callback answers when asked whether the new folder can be found.
    bool folder_exists;
    std::vector<std::string> paths, labels;
    // The expected return value: bar indexes of renamed folder buttons whose new folder was found.
    // Renaming "work" at index 1 gives {1}; with folder_exists false the button is still renamed,
    // but the list is empty.
    std::vector<int> given_submenu;
  } cases[] = {
      {"renamed, its submenu found",
       {"work"},
       {"jobs"},
       true,
       {"", "jobs", "alpha.ssh", "work.sub"},
       {"Profiles", "jobs", "alpha", "work/sub"},
       {1}},
      {"renamed, no submenu for the new name",
       {"work"},
       {"jobs"},
       false,
       {"", "jobs", "alpha.ssh", "work.sub"},
       {"Profiles", "jobs", "alpha", "work/sub"},
       {}},
      {"nested folder renamed",
       {"work.sub"},
       {"work.deep"},
       true,
       {"", "work", "alpha.ssh", "work.deep"},
       {"Profiles", "work", "alpha", "work/deep"},
       {3}},
      {"deleted",
       {"work"},
       {""},
       true,
       {"", "alpha.ssh", "work.sub"},
       {"Profiles", "alpha", "work/sub"},
       {}},
      {"folder and profile deleted side by side",
       {"work", "alpha.ssh"},
       {"", ""},
       true,
       {"", "work.sub"},
       {"Profiles", "work/sub"},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<BarButton> bar = {
        ProfileMenuButton("Profiles", ""), ProfileMenuButton("work", "work"),
        ProfileButton("alpha", "alpha.ssh"), ProfileMenuButton("work/sub", "work/sub")};
    std::vector<std::string> asked;
    auto again =
        UpdateProfileButtons(&bar, c.old_names, c.new_names, [&](const std::string& folder) {
          // Keeps every name the callback is asked about, so its form can be checked after the
          // update.
          asked.push_back(folder);
          return c.folder_exists;
        });
    EXPECT_EQ(c.paths, Paths(bar)) << c.what;
    EXPECT_EQ(c.labels, Labels(bar)) << c.what;
    EXPECT_EQ(c.given_submenu, again) << c.what;
    // Paths are stored with dots, but the callback must get the slash form: "work.deep" has to
    // arrive without its dot.
    for (const std::string& folder : asked) EXPECT_EQ(std::string::npos, folder.find('.'));
    // The top-level Profiles button survives every case, even when folders beside it are deleted.
    EXPECT_EQ(BarButtonKind::kProfileMenu, bar[0].kind);
  }
}

// Two profiles lie in "work", yet the folder is offered once.
TEST(ProfilesCategory, FoldersFirstThenEachProfileUnderItsCommand) {
  auto buttons = ProfilesCategoryButtons(kProfiles);
  EXPECT_EQ((std::vector<std::string>{"work", "alpha", "work/beta", "work/gamma"}),
            Labels(buttons));
  ASSERT_EQ(4u, buttons.size());
  EXPECT_EQ(ProfileMenuButton("work", "work"), buttons[0]);
  struct Want {
    int command;
  } want[] = {{50000}, {50001}, {50002}};
  for (int i = 0; i < 3; ++i) {
    // Index 0 is the folder button, so the profiles start one place later.
    const BarButton& b = buttons[i + 1];
    EXPECT_EQ(BarButtonKind::kCommand, b.kind);
    EXPECT_EQ(want[i].command, b.command);
    EXPECT_EQ(kUserImageProfile, b.image);
    EXPECT_TRUE(b.user_image);
  }
}

// "a.b.c.ssh" gives the folders "a" and "a/b"; "a.x.ssh" lies in "a", which is already there, and
// adds none. Commands count profiles and not buttons, so the first profile has 50000 although it
// stands at index 2.
TEST(ProfilesCategory, DeepNamesGiveOneFolderButtonPerLevel) {
  auto buttons = ProfilesCategoryButtons({"a.b.c.ssh", "a.x.ssh", "z.ssh"});
  EXPECT_EQ((std::vector<std::string>{"a", "a/b", "a/b/c", "a/x", "z"}), Labels(buttons));
  // Only the folder buttons have paths. The profiles are offered as plain commands and get their
  // path when they are dropped.
  EXPECT_EQ((std::vector<std::string>{"a", "a.b", "", "", ""}), Paths(buttons));
  EXPECT_EQ(50000, buttons[2].command);
  EXPECT_EQ(50001, buttons[3].command);
  EXPECT_EQ(50002, buttons[4].command);
  EXPECT_TRUE(ProfilesCategoryButtons({}).empty());
}

// Of 1200 names the first 999 are offered, taking 50000 to 50998. The next id, 50999, belongs to
// the menu's Quick Connect and must not be given to a profile.
TEST(ProfilesCategory, NoMoreProfilesThanTheMenuHasIds) {
  std::vector<std::string> many;
  for (int i = 0; i < 1200; ++i) many.push_back("p" + std::to_string(i) + ".ssh");
  auto buttons = ProfilesCategoryButtons(many);
  ASSERT_EQ(999u, buttons.size());
  EXPECT_EQ(50998, buttons.back().command);
}

}  // namespace

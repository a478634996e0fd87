// The Profiles menu: which files are profiles, their order, the submenus
// their dots make, the command ids and what the commands open.
#include "client/shell/profilesmenu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/res/resstrings.h"
#include "tests/client/settings/own_process.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// Tests the Profiles menu model in its three stages: picking and sorting file names, building a
// tree of items and submenus from them, and turning a command id into a path or a message box.
// Tests without a folder pass names straight to the model, and several compare the whole tree as
// one compact string. Tests with a folder put files into a temporary directory and call Build on
// it before they ask for names or commands. Ids follow the sorted order, so the expected order of
// names also fixes which command opens which profile.
const std::string kQuick = "Quick Connect (Default profile)";

// The menu as text: items separated by ", ", a submenu as name[items],
// Quick Connect as "Q".
std::string Render(const ProfileMenuItem& menu) {
  // Works by recursion, so the text shows order and nesting together: a submenu team holding alpha
  // gives "team[alpha]". A submenu without children gives "name[]", which keeps it distinct from a
  // plain item.
  std::string out;
  for (const auto& item : menu.children) {
    if (!out.empty()) out += ", ";
    if (item->IsSubmenu()) {
      out += item->text + "[" + Render(*item) + "]";
    } else {
      // Quick Connect is recognised by its id and not by its text, so its place among the other
      // items stays visible in the short form.
      out += item->id == kProfileCommandQuickConnect ? "Q" : item->text;
    }
  }
  return out;
}

void ForEachItem(const ProfileMenuItem& menu, const std::function<void(const ProfileMenuItem&)>& f) {
  // Visits a parent before its children, and the root itself is not passed to f. The expected list
  // of the image test relies on this order.
  for (const auto& item : menu.children) {
    f(*item);
    ForEachItem(*item, f);
  }
}

std::string RenderNames(const std::vector<std::string>& names) {
  ProfilesMenuModel model;
  // Selection runs first because it filters and sorts; the tree and the ids are then made from its
  // result.
  model.BuildFromNames(SelectProfileNames(names));
  return Render(model.root());
}

TEST(ProfilesMenu, QuickConnectItemText) {
  ProfilesMenuModel model;
  // Even without a single profile the menu holds Quick Connect, as its only item.
  model.BuildFromNames({});
  ASSERT_EQ(model.root().children.size(), 1u);
  EXPECT_EQ(model.root().children[0]->text, kQuick);
  EXPECT_EQ(model.root().children[0]->id, kProfileCommandQuickConnect);
}

TEST(ProfilesMenu, WhichNamesAreProfilesAndTheirOrder) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> listed;
  };
  // Character code order puts capitals first: A is 65, a is 97, b is 98. The default names are
  // compared with their letter case, so Default.ssh counts as an ordinary profile, while the
  // extension matches in any case. A name that is only the extension still passes.
  const Row rows[] = {
      {"by character code", {"b.ssh", "A.ssh", "a.ssh"}, {"A.ssh", "a.ssh", "b.ssh"}},
      {"default profiles are left out",
       {"default.ssh", "defaultsftp.ssh", "defaulttunnel.ssh", "work.ssh"},
       {"work.ssh"}},
      {"defaults.ssh is never listed", {"defaults.ssh", "defaults.work.ssh", "work.ssh"},
       {"defaults.work.ssh", "work.ssh"}},
      {"default names match by letter case", {"Default.ssh", "DEFAULTSFTP.ssh", "Defaults.ssh"},
       {"DEFAULTSFTP.ssh", "Default.ssh", "Defaults.ssh"}},
      {"extension in any case, longer ones not", {"notes.ssh2", "x.SSH", "y.Ssh", "z.txt"},
       {"x.SSH", "y.Ssh"}},
      {"a name that is a prefix of another", {"a.ssh.ssh", "a.ssh"}, {"a.ssh", "a.ssh.ssh"}},
      {"the extension alone", {".ssh"}, {".ssh"}},
  };
  for (const Row& row : rows) EXPECT_EQ(SelectProfileNames(row.files), row.listed) << row.name;
}

TEST(ProfilesMenu, OrderDoesNotDependOnTheFolder) {
  std::vector<std::string> names = {"c.ssh", "a.b.ssh", "B.ssh", "a.ssh", "x.y.z.ssh"};
  std::string first = RenderNames(names);
  // The order in which a directory lists its entries is not defined, so the reversed list stands
  // for another listing of the same five files. Sorting must bring both to the same menu.
  std::reverse(names.begin(), names.end());
  EXPECT_EQ(RenderNames(names), first);
}

TEST(ProfilesMenu, ItemsAndSubmenus) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::string menu;
  };
  // The text before the extension is split at its dots: the last part is the item, the earlier
  // ones are folders. So a.b.c.d.ssh puts d into a, b, c. At each level plain items come first and
  // submenus after them, each group by character code. Quick Connect sorts by its own text, hence
  // A, Q, a. Empty parts count too: "..ssh" leaves ".", a nameless folder with a nameless item,
  // shown as "[]".
  const Row rows[] = {
      {"plain items around Quick Connect", {"b.ssh", "A.ssh", "a.ssh"}, "A, Q, a, b"},
      {"one folder for two profiles", {"office.main.ssh", "office.test.ssh"},
       "Q, office[main, test]"},
      {"plain item above the submenu of the same name", {"x.y.ssh", "x.ssh"}, "Q, x, x[y]"},
      {"plain items stay above every submenu", {"A.x.ssh", "Z.ssh"}, "Q, Z, A[x]"},
      {"submenus sorted among themselves", {"b.one.ssh", "B.two.ssh", "a.three.ssh"},
       "Q, B[two], a[three], b[one]"},
      {"nested folders", {"a.b.c.d.ssh", "a.b.e.ssh", "a.f.ssh"}, "Q, a[f, b[e, c[d]]]"},
      {"empty parts", {"..ssh", "a..b.ssh"}, "Q, [], a[[b]]"},
  };
  for (const Row& row : rows) EXPECT_EQ(RenderNames(row.files), row.menu) << row.name;
}

TEST(ProfilesMenu, ProfilesAndTheirFoldersCarryTheirImages) {
  // A hand-made menu: commands of the profiles' range and others, a folder
  // of profiles deep down, and a submenu without any.
  auto command = [](const char* text, int id) {
    auto item = std::make_unique<ProfileMenuItem>();
    item->text = text;
    item->id = id;
    return item;
  };
  auto submenu = [](const char* text) {
    // No id is set here; that is what makes the item a submenu, even when it gets no children.
    auto item = std::make_unique<ProfileMenuItem>();
    item->text = text;
    return item;
  };
  ProfileMenuItem root;
  root.children.push_back(command("Q", kProfileCommandQuickConnect));
  root.children.push_back(command("first", kProfileCommandFirst));
  // This id and the next one lie just outside the two ends of the profiles' range, so a range
  // check that is off by one at either end shows up as a wrong image.
  root.children.push_back(command("below the range", kProfileCommandFirst - 1));
  root.children.push_back(command("past the range", kProfileCommandQuickConnect + 1));
  auto outer = submenu("outer");
  auto inner = submenu("inner");
  // The only profile command in this branch sits two levels down. Both outer and inner must find
  // it, so a check of the direct children alone would fail for outer.
  inner->children.push_back(command("deep", kProfileCommandFirst + 7));
  outer->children.push_back(std::move(inner));
  root.children.push_back(std::move(outer));
  auto other = submenu("other");
  other->children.push_back(command("settings", kCmdEditProfiles));
  root.children.push_back(std::move(other));
  root.children.push_back(submenu("empty"));

  std::vector<std::pair<std::string, int>> images;
  ForEachItem(root, [&](const ProfileMenuItem& item) {
    images.emplace_back(item.text, ProfileMenuImageIndex(item));
  });
  // Image 1 marks a command in the profiles' range, 0 a submenu with such a command at some depth,
  // and -1 everything else, including a submenu that is empty or holds other commands only.
  EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"Q", 1},
                                                      {"first", 1},
                                                      {"below the range", -1},
                                                      {"past the range", -1},
                                                      {"outer", 0},
                                                      {"inner", 0},
                                                      {"deep", 1},
                                                      {"other", -1},
                                                      {"settings", -1},
                                                      {"empty", -1}}),
            images);
}

TEST(ProfilesMenu, InsertReturnsThePosition) {
  ProfileMenuItem menu;
  auto item = [](const char* text, int id) {
    auto made = std::make_unique<ProfileMenuItem>();
    made->text = text;
    made->id = id;
    return made;
  };
  // An id of 0 makes the inserted item a submenu, a nonzero id a plain item. The result is the
  // index the item got, counted over both groups.
  EXPECT_EQ(InsertMenuItemSorted(&menu, item("m", 1)), 0);
  EXPECT_EQ(InsertMenuItemSorted(&menu, item("folder", 0)), 1);
  // z goes above the submenu although "folder" sorts before it, which pushes folder from index 1
  // to 2.
  EXPECT_EQ(InsertMenuItemSorted(&menu, item("z", 2)), 1);
  EXPECT_EQ(InsertMenuItemSorted(&menu, item("a", 3)), 0);
  // The menu is now a, m, z, folder. The new submenu is compared with folder only, so it lands at
  // 3 and not beside a.
  EXPECT_EQ(InsertMenuItemSorted(&menu, item("another", 0)), 3);
  EXPECT_EQ(Render(menu), "a, m, z, another[], folder[]");
}

TEST(ProfilesMenu, FolderLevelsBeyondFiftyAreDropped) {
  std::string name;
  // Gives sixty folder parts, f0 to f59, followed by the leaf.
  for (int i = 0; i < 60; ++i) name += "f" + std::to_string(i) + ".";
  name += "leaf.ssh";
  ProfilesMenuModel model;
  model.BuildFromNames({name});
  int depth = 0;
  const ProfileMenuItem* menu = &model.root();
  const ProfileMenuItem* next = nullptr;
  // Goes down one submenu per turn. With a single profile each level has at most one submenu, so
  // depth counts the levels, and menu ends at the deepest one.
  do {
    next = nullptr;
    for (const auto& item : menu->children) {
      if (item->IsSubmenu()) next = item.get();
    }
    if (next) {
      EXPECT_EQ(next->text, "f" + std::to_string(depth));
      ++depth;
      menu = next;
    }
  } while (next);
  EXPECT_EQ(depth, kMaxProfileFolderDepth);
  // The levels past the limit vanish but the profile does not: leaf hangs in the last folder that
  // was kept, f49, and has its usual first id.
  ASSERT_EQ(menu->children.size(), 1u);
  EXPECT_EQ(menu->children[0]->text, "leaf");
  EXPECT_EQ(menu->children[0]->id, kProfileCommandFirst);
}

TEST(ProfilesMenu, OutOfFolderSubmenusEveryProfileStaysReachable) {
  // 25 profiles of 50 folder levels each would need 1250 folder submenus.
  std::vector<std::string> names;
  for (int p = 0; p < 25; ++p) {
    std::string name;
    // The profile number is part of each folder name, so no two profiles share a folder and all
    // 1250 would really be needed. Adding 100 keeps the numbers at three digits.
    for (int level = 0; level < 50; ++level)
      name += "p" + std::to_string(100 + p) + "l" + std::to_string(level) + ".";
    names.push_back(name + "item.ssh");
  }
  ProfilesMenuModel model;
  model.BuildFromNames(SelectProfileNames(names));
  int submenus = 0;
  std::set<int> ids;
  ForEachItem(model.root(), [&](const ProfileMenuItem& item) {
    if (item.IsSubmenu()) {
      ++submenus;
    } else {
      ids.insert(item.id);
    }
  });
  // Creation of submenus stops exactly at the limit, yet the profiles that no longer get folders
  // of their own must still have items.
  EXPECT_EQ(submenus, kMaxProfileFolders);
  EXPECT_EQ(ids.size(), 26u);  // Quick Connect and every profile
  EXPECT_EQ(*ids.rbegin(), kProfileCommandQuickConnect);
  // The set is sorted, so the entry before Quick Connect is the highest profile id: 25 profiles
  // numbered from 0 end at 24.
  EXPECT_EQ(*std::prev(ids.end(), 2), kProfileCommandFirst + 24);
}

TEST(ProfilesMenu, AtMostNineHundredNinetyNineProfiles) {
  std::vector<std::string> names;
  // Starting at 10000 gives every number five digits, so character order equals numeric order. Of
  // the 1005 names the last six, p10999 to p11004, are dropped.
  for (int i = 0; i < 1005; ++i) names.push_back("p" + std::to_string(10000 + i) + ".ssh");
  ProfilesMenuModel model;
  model.BuildFromNames(SelectProfileNames(names));
  EXPECT_EQ(model.GetProfileCount(), kMaxMenuProfiles);
  EXPECT_EQ(model.GetProfileName(998), "p10998.ssh");
  EXPECT_EQ(model.GetProfileName(999), "");
  int highest = 0;
  ForEachItem(model.root(), [&](const ProfileMenuItem& item) {
    if (item.id != kProfileCommandQuickConnect) highest = std::max(highest, item.id);
  });
  // The first profile has id 50000, so the one at index 998 has 50998.
  EXPECT_EQ(highest, 50998);
}

class ProfilesFolder : public ::testing::Test {
 protected:
  void Touch(const std::string& name) { kvtest::WriteTextFile(dir_.file(name), "[Connection]\n"); }
  kvtest::TempDir dir_;
};

TEST_F(ProfilesFolder, ReadsTheFoldersProfileFiles) {
  for (const char* name : {"b.ssh", "A.ssh", "notes.ssh2", "default.ssh", "defaultsftp.ssh",
                           "X.SSH", "team.alpha.ssh"})
    Touch(name);
  // A directory is left out even when its name ends in .ssh. A link counts when it leads to a
  // file, and one whose target is missing does not.
  ASSERT_EQ(mkdir(dir_.file("folder.ssh").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir_.file("b.ssh").c_str(), dir_.file("link.ssh").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("gone").c_str(), dir_.file("dangling.ssh").c_str()), 0);
  ProfilesMenuModel model;
  model.Build(dir_.path());
  ASSERT_EQ(model.GetProfileCount(), 5);
  EXPECT_EQ(model.GetProfileName(0), "A.ssh");
  EXPECT_EQ(model.GetProfileName(1), "X.SSH");
  EXPECT_EQ(model.GetProfileName(2), "b.ssh");
  EXPECT_EQ(model.GetProfileName(3), "link.ssh");
  EXPECT_EQ(model.GetProfileName(4), "team.alpha.ssh");
  EXPECT_EQ(model.GetProfileName(-1), "");
  EXPECT_EQ(Render(model.root()), "A, Q, X, b, link, team[alpha]");

  // A rebuild sees the folder as it is now.
  ASSERT_EQ(unlink(dir_.file("A.ssh").c_str()), 0);
  // Building again replaces the old tree instead of adding to it: Quick Connect still appears
  // once.
  model.Build(dir_.path());
  EXPECT_EQ(Render(model.root()), "Q, X, b, link, team[alpha]");
}

TEST_F(ProfilesFolder, CommandsOpenTheirProfiles) {
  Touch("work.ssh");
  Touch("home.ssh");
  ProfilesMenuModel model;
  model.Build(dir_.path());
  std::string path;
  // home sorts before work, so it gets the first id although its file was made second.
  ASSERT_TRUE(model.PathForCommand(50000, &path));
  EXPECT_EQ(path, dir_.file("home.ssh"));
  ASSERT_TRUE(model.PathForCommand(50001, &path));
  EXPECT_EQ(path, dir_.file("work.ssh"));
  // Quick Connect yields the path of default.ssh without looking for the file; this test never
  // creates it.
  ASSERT_TRUE(model.PathForCommand(kProfileCommandQuickConnect, &path));
  EXPECT_EQ(path, dir_.file("default.ssh"));
  // Two profiles use 50000 and 50001, so these are the nearest ids on either side.
  EXPECT_FALSE(model.PathForCommand(50002, &path));
  EXPECT_FALSE(model.PathForCommand(49999, &path));
}

TEST_F(ProfilesFolder, CommandWithoutProfileSaysSo) {
  Touch("only.ssh");
  ProfilesMenuModel model;
  model.Build(dir_.path());
  // Its constructor installs it as the message box backend and its destructor puts the old one
  // back, so it must exist before the commands run.
  kvtest::RecordingMessageBoxes boxes;
  std::vector<std::string> opened;
  auto open = [&](const std::string& p) { opened.push_back(p); };
  model.OnProfileCommand(50000, open);
  model.OnProfileCommand(50001, open);
  EXPECT_EQ(opened, std::vector<std::string>{dir_.file("only.ssh")});
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].request.text, "Profile does not exists");
  EXPECT_EQ(boxes.shown[0].request.caption, "No Profile");
  // The style also carries button bits, so only the icon part is compared.
  EXPECT_EQ(boxes.shown[0].request.style & MB_ICONMASK, static_cast<unsigned>(MB_ICONEXCLAMATION));
}

TEST(ProfilesMenuUserDirectory, BuildsFromTheUserBaseDirectory) {
  kvtest::TempDir dir;
  kvtest::WriteTextFile(dir.file("mine.ssh"), "");
  kvtest::WriteTextFile(dir.file("default.ssh"), "");
  // Build without an argument has to find the folder through SSHUSERDIR, which is set for this
  // body only.
  kvtest::RunInOwnProcess({{"SSHUSERDIR", dir.path().c_str()}}, [&] {
    ProfilesMenuModel model;
    model.Build();
    EXPECT_EQ(model.folder(), dir.path());
    ASSERT_EQ(model.GetProfileCount(), 1);
    EXPECT_EQ(model.GetProfileName(0), "mine.ssh");
    std::string path;
    ASSERT_TRUE(model.PathForCommand(kProfileCommandQuickConnect, &path));
    EXPECT_EQ(path, dir.file("default.ssh"));
  });
}

}  // namespace

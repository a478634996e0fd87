// The Profiles dialog's model: the tree from file names, item paths, label
// checks, the rename records, paste and drop rules and the file operations
// on a real scratch folder.
#include "client/settingsdlg/profilesdlg.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tests/client/settingsdlg/readonly_folder.h"
#include "tests/fixtures/test_sshd.h"

namespace profiles {
namespace {

// Flattens a tree into one line so that a whole shape compares as a string. A profile gives its
// label and a space, a folder gives its label and its own children in brackets: a folder a holding
// b and c, next to a profile d, reads "d [a:b c ]". The space after the last profile stays.
std::string Describe(const ProfileNode& node) {
  std::string text;
  for (const ProfileNode& child : node.children) {
    text += child.kind == ItemKind::kFolder ? "[" + child.label + ":" + Describe(child) + "]"
                                            : child.label + " ";
  }
  return text;
}

TEST(ProfilesTree, FolderLevelsComeFromTheDotsOfTheNames) {
  struct Case {
    std::vector<std::string> files;
    // Within a level the profiles stand before the folders, whatever the order of the names:
    // w.top.ssh is listed last but comes out ahead of the folder s. Neither default.ssh nor a name
    // without the .ssh ending gets a node.
    std::string tree;
  } cases[] = {
      {{"a.b.ssh", "a.c.ssh", "d.ssh"}, "d [a:b c ]"},
      {{"default.ssh", "x.ssh", "notes.txt"}, "x "},
      {{"w.s.h1.ssh", "w.s.h2.ssh", "w.top.ssh"}, "[w:top [s:h1 h2 ]]"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tree, Describe(TreeFromNames(c.files)));
}

TEST(ProfilesTree, ItemPathsAndTheLabelsOfAProfilePath) {
  // The folder labels and the item's own label are joined with dots. The last argument adds ".ssh"
  // for a profile; a folder's path is a bare prefix that names no file on disk.
  EXPECT_EQ("/u/a.b.ssh", ItemPath("/u", {"a"}, "b", true));
  EXPECT_EQ("/u/a.s.x", ItemPath("/u", {"a", "s"}, "x", false));
  // With no folders above it, the label must not get a leading dot.
  EXPECT_EQ("/u/d.ssh", ItemPath("/u", {}, "d", true));
  struct Case {
    std::string path;
    // The last label is the profile's own and those before it are its folders. A path without the
    // .ssh ending gives no labels.
    std::vector<std::string> labels;
  } cases[] = {
      {"/u/a.b.ssh", {"a", "b"}},
      {"/u/d.ssh", {"d"}},
      {"/u/w.s.h1.ssh", {"w", "s", "h1"}},
      {"/u/ab", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.labels, LabelsOfProfilePath(c.path)) << c.path;
}

TEST(ProfilesNames, LabelChecks) {
  // The order matters, because the cases name the checked item by its index here: 0 is "b" and 2
  // is "New Profile", while -1 stands for an item that is not in the list yet.
  const std::vector<Sibling> siblings = {
      {"b", ItemKind::kProfile}, {"f", ItemKind::kFolder}, {"New Profile", ItemKind::kProfile}};
  // Labels clash without regard to letter case, but only within one kind: "B" is taken as a
  // profile because of "b", yet free as a folder. A dot is illegal because it separates the folder
  // levels in a file name, so "b.c" would read as c in a folder b.
  struct Case {
    std::string label;
    ItemKind kind;
    int self;
    ProfileNameCheck want;
  } cases[] = {
      {"", ItemKind::kProfile, 2, ProfileNameCheck::kEmpty},
      {"b.c", ItemKind::kProfile, 2, ProfileNameCheck::kIllegalCharacter},
      {"b/c", ItemKind::kProfile, 2, ProfileNameCheck::kIllegalCharacter},
      {"a\\b", ItemKind::kProfile, 2, ProfileNameCheck::kIllegalCharacter},
      {"q\"", ItemKind::kProfile, 2, ProfileNameCheck::kIllegalCharacter},
      {"x|y", ItemKind::kProfile, 2, ProfileNameCheck::kIllegalCharacter},
      {"B", ItemKind::kProfile, 2, ProfileNameCheck::kTaken},
      {"B", ItemKind::kFolder, -1, ProfileNameCheck::kOk},
      {"F", ItemKind::kFolder, -1, ProfileNameCheck::kTaken},
      {"F", ItemKind::kProfile, 2, ProfileNameCheck::kOk},
      // The item's own label is no clash: a rename to the same name.
      {"b", ItemKind::kProfile, 0, ProfileNameCheck::kOk},
      {"host 1", ItemKind::kProfile, 2, ProfileNameCheck::kOk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, CheckLabel(c.label, c.kind, siblings, c.self)) << c.label;
}

TEST(ProfilesRules, Drops) {
  struct Case {
    // The two flags after the kind are shown apart, so that each one is seen to refuse a folder
    // that would otherwise accept the drop.
    DropTarget target;
    bool allowed;
  } cases[] = {
      {{ItemKind::kFolder, false, false}, true},
      {{ItemKind::kFolder, true, false}, false},  // its present parent
      {{ItemKind::kFolder, false, true}, false},  // itself or beneath it
      {{ItemKind::kProfile, false, false}, false},
      {{ItemKind::kQuickConnect, false, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.allowed, CanDropOn(c.target));
}

TEST(ProfilesRules, Pastes) {
  struct Case {
    // Some rows differ in a single field to show what it decides. Rows two and three differ only
    // in the flag after the kind, which turns kNone into kPaste; rows four and six differ only in
    // the last flag, which turns kRefused into kPaste.
    PasteRequest request;
    PasteAction want;
  } cases[] = {
      {{false, ItemKind::kProfile, false, false, false}, PasteAction::kNone},
      {{true, ItemKind::kProfile, true, true, false}, PasteAction::kNone},
      {{true, ItemKind::kProfile, false, true, false}, PasteAction::kPaste},
      {{true, ItemKind::kFolder, true, false, true}, PasteAction::kRefused},
      {{true, ItemKind::kQuickConnect, false, false, false}, PasteAction::kRefused},
      {{true, ItemKind::kFolder, true, false, false}, PasteAction::kPaste},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, DecidePaste(c.request));
}

TEST(ProfilesRecords, ChainsKeepOneEntryAndDeletionsHaveNoNewName) {
  RenameRecords records;
  records.Record("/u/A.ssh", "/u/B.ssh");
  // This starts where the first record ended, so it extends that entry to A -> C instead of adding
  // B -> C. Whoever still holds the oldest name then needs a single lookup.
  records.Record("/u/B.ssh", "/u/C.ssh");
  records.Record("/u/x.ssh", "");
  // The two lists run in parallel: the entry at one index of old_names belongs to the same index
  // of new_names.
  EXPECT_EQ((std::vector<std::string>{"/u/A.ssh", "/u/x.ssh"}), records.old_names());
  EXPECT_EQ((std::vector<std::string>{"/u/C.ssh", ""}), records.new_names());
  EXPECT_EQ("/u/C.ssh", records.Follow("/u/A.ssh"));
  // An empty result means deleted. A path without a record comes back unchanged, so the two can be
  // told apart.
  EXPECT_EQ("", records.Follow("/u/x.ssh"));
  EXPECT_EQ("/u/q.ssh", records.Follow("/u/q.ssh"));
}

TEST(ProfilesRecords, PathsFollowAMove) {
  struct Case {
    std::string path, from, to;
    // For a folder, from is a prefix that has to end at a dot in the path: "/u/a" matches
    // "/u/a.s.c.ssh" and leaves ".s.c.ssh" to be added to the new prefix, but it does not match
    // "/u/ab.c.ssh". For a profile the whole path must be equal.
    bool folder;
    std::string want;
  } cases[] = {
      {"/u/a.b.ssh", "/u/a.b.ssh", "/u/a.B.ssh", false, "/u/a.B.ssh"},
      {"/u/a.c.ssh", "/u/a.b.ssh", "/u/a.B.ssh", false, "/u/a.c.ssh"},
      {"/u/a.s.c.ssh", "/u/a", "/u/k.a", true, "/u/k.a.s.c.ssh"},
      {"/u/ab.c.ssh", "/u/a", "/u/x", true, "/u/ab.c.ssh"},
      {"", "/u/a", "/u/x", true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, PathAfterMove(c.path, c.from, c.to, c.folder)) << c.path;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own scratch folder.
// Names given to the helpers are relative to it, while ProfileFiles works with full paths.
class ProfileFilesTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next step looks at it. An existing file is overwritten.
    std::ofstream(dir_.file(name)) << text;
  }
  std::string Read(const std::string& name) {
    return kvtest::ReadTextFile(dir_.file(name));
  }
  // Returned as a set because readdir promises no order. Comparing the full set also catches files
  // left behind under unexpected names.
  std::set<std::string> Files() {
    std::set<std::string> names;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string P(const std::string& name) { return dir_.file(name); }

  kvtest::TempDir dir_;
};

TEST_F(ProfileFilesTest, RenameChangesOnlyTheLetterCaseAndLeavesNoTemporaryFile) {
  Write("a.b.ssh", "[Connection]\nHostName=one\n");
  ProfileFiles files(dir_.path());
  EXPECT_EQ(0, files.MoveProfile(P("a.b.ssh"), P("a.B.ssh")));
  // An intermediate name used for the change of case would show up here as a second file.
  EXPECT_EQ((std::set<std::string>{"a.B.ssh"}), Files());
  EXPECT_EQ("[Connection]\nHostName=one\n", Read("a.B.ssh"));
  EXPECT_EQ((std::vector<std::string>{P("a.b.ssh")}), files.records().old_names());
}

TEST_F(ProfileFilesTest, NothingReplacesAnExistingFile) {
  Write("default.ssh", "default\n");
  Write("work.ssh", "work\n");
  ProfileFiles files(dir_.path());
  // Failures come back as errno values and success as 0.
  EXPECT_EQ(EEXIST, files.MoveProfile(P("work.ssh"), P("default.ssh")));
  EXPECT_EQ(EEXIST, CopyFile(P("work.ssh"), P("default.ssh")));
  EXPECT_EQ("default\n", Read("default.ssh"));
  EXPECT_EQ("work\n", Read("work.ssh"));
  EXPECT_EQ((std::set<std::string>{"default.ssh", "work.ssh"}), Files());
  // A refused move must leave no record, or whoever follows the old path would be led to the other
  // file.
  EXPECT_TRUE(files.records().old_names().empty());
}

TEST_F(ProfileFilesTest, FolderRenameRecordsThePrefixAndEveryFile) {
  Write("a.b.ssh", "b");
  Write("a.c.ssh", "c");
  Write("a.s.d.ssh", "d");
  Write("e.ssh", "e");
  ProfileNode tree = TreeFromNames({"a.b.ssh", "a.c.ssh", "a.s.d.ssh", "e.ssh"});
  // The profile e stands before the folder a although its name sorts later, hence index 1. The
  // label is checked before the node is used.
  const ProfileNode& a = tree.children[1];
  ASSERT_EQ("a", a.label);
  ProfileFiles files(dir_.path());
  // The two paths are prefixes; no file is called "a" or "x". The file names come from the node's
  // children.
  ASSERT_EQ(0, files.MoveFolder(a, P("a"), P("x")));
  EXPECT_EQ((std::set<std::string>{"x.b.ssh", "x.c.ssh", "x.s.d.ssh", "e.ssh"}), Files());
  // Each folder is recorded ahead of its contents, and the subfolder a.s gets an entry of its own,
  // so that folder paths can be followed as well as profile paths. The profile e lies outside the
  // folder and has no entry.
  EXPECT_EQ(
      (std::vector<std::string>{P("a"), P("a.b.ssh"), P("a.c.ssh"), P("a.s"), P("a.s.d.ssh")}),
      files.records().old_names());
  EXPECT_EQ(
      (std::vector<std::string>{P("x"), P("x.b.ssh"), P("x.c.ssh"), P("x.s"), P("x.s.d.ssh")}),
      files.records().new_names());
}

TEST_F(ProfileFilesTest, AFolderMoveThatMeetsAnExistingFileUndoesItself) {
  Write("a.b.ssh", "b");
  Write("a.c.ssh", "c");
  // The tree below does not know this file. x.b.ssh is free and x.c.ssh is taken, so only one of
  // the folder's two files could move, and a half-moved folder must not remain.
  Write("x.c.ssh", "other");
  ProfileNode tree = TreeFromNames({"a.b.ssh", "a.c.ssh"});
  ProfileFiles files(dir_.path());
  EXPECT_EQ(EEXIST, files.MoveFolder(tree.children[0], P("a"), P("x")));
  EXPECT_EQ((std::set<std::string>{"a.b.ssh", "a.c.ssh", "x.c.ssh"}), Files());
  EXPECT_EQ("other", Read("x.c.ssh"));
  EXPECT_TRUE(files.records().old_names().empty());
}

TEST_F(ProfileFilesTest, ARenameInAReadOnlyFolderFailsAndKeepsTheFile) {
  const std::string folder = dir_.file("ro");
  mkdir(folder.c_str(), 0700);
  settingstest::ReadOnlyFolder read_only(folder);
  ASSERT_TRUE(read_only.ok());
  // The file has to be written before Lock, since nothing can be created in the folder afterwards.
  std::ofstream(folder + "/a.ssh") << "a";
  ASSERT_TRUE(read_only.Lock());
  ProfileFiles files(folder);
  const int refused = files.MoveProfile(folder + "/a.ssh", folder + "/b.ssh");
  // Which of the two errors comes depends on how the folder is protected: EROFS from a read-only
  // file system, EACCES from missing write permission.
  EXPECT_TRUE(refused == EROFS || refused == EACCES) << refused;
  const int copy = CopyFile(folder + "/a.ssh", folder + "/c.ssh");
  EXPECT_TRUE(copy == EROFS || copy == EACCES) << copy;
  EXPECT_TRUE(files.records().old_names().empty());
  EXPECT_EQ("a", kvtest::ReadTextFile(folder + "/a.ssh"));
  struct stat st;
  // A stat that fails shows that neither attempt left a new file, not even an empty one.
  EXPECT_NE(0, stat((folder + "/b.ssh").c_str(), &st));
  EXPECT_NE(0, stat((folder + "/c.ssh").c_str(), &st));
}

TEST_F(ProfileFilesTest, CopiesAndDeletesOfFolders) {
  Write("a.b.ssh", "b");
  Write("a.s.d.ssh", "d");
  ProfileNode tree = TreeFromNames({"a.b.ssh", "a.s.d.ssh"});
  ProfileFiles files(dir_.path());
  // The target is one level deeper than the source: the prefix "a" becomes "k.a", and the
  // subfolder follows it as k.a.s.
  ASSERT_EQ(0, files.CopyFolder(tree.children[0], P("a"), P("k.a")));
  EXPECT_EQ((std::set<std::string>{"a.b.ssh", "a.s.d.ssh", "k.a.b.ssh", "k.a.s.d.ssh"}), Files());
  EXPECT_EQ("d", Read("k.a.s.d.ssh"));
  // After a copy the old names are still valid, so there is nothing to follow.
  EXPECT_TRUE(files.records().old_names().empty());
  ASSERT_EQ(0, files.DeleteFolder(tree.children[0], P("a")));
  EXPECT_EQ((std::set<std::string>{"k.a.b.ssh", "k.a.s.d.ssh"}), Files());
  // Unlike a folder move, a deletion records only the files: there is no entry for the prefixes a
  // and a.s.
  EXPECT_EQ((std::vector<std::string>{P("a.b.ssh"), P("a.s.d.ssh")}), files.records().old_names());
  EXPECT_EQ((std::vector<std::string>{"", ""}), files.records().new_names());
}

TEST_F(ProfileFilesTest, ABackupCopiesEveryProfileAndRewritesEachAfterwards) {
  Write("a.b.ssh", "b");
  Write("d.ssh", "d");
  // This stale backup must be replaced by the present text, which the check of d.ssh.bak below
  // confirms.
  Write("d.ssh.bak", "an older backup");
  Write("notes.txt", "not a profile");
  ProfileFiles files(dir_.path());
  std::vector<std::string> rewritten;
  // The callback gets each profile's full path and returns 0 or an errno value.
  ASSERT_EQ(0, files.BackupAll([&](const std::string& path) {
    // Every backup is made before the first profile is written again.
    EXPECT_EQ(Read(path.substr(path.rfind('/') + 1)),
              Read(path.substr(path.rfind('/') + 1) + ".bak"));
    rewritten.push_back(path);
    std::ofstream(path) << "rewritten";
    return 0;
  }));
  EXPECT_EQ((std::vector<std::string>{P("a.b.ssh"), P("d.ssh")}), rewritten);
  EXPECT_EQ((std::set<std::string>{"a.b.ssh", "a.b.ssh.bak", "d.ssh", "d.ssh.bak", "notes.txt"}),
            Files());
  EXPECT_EQ("b", Read("a.b.ssh.bak"));
  EXPECT_EQ("d", Read("d.ssh.bak"));
  EXPECT_EQ("rewritten", Read("d.ssh"));
  EXPECT_TRUE(files.records().old_names().empty());
  // A rewrite that fails is reported; the others still run.
  int calls = 0;
  // The first call returns EIO and the second 0, so the later success must not hide the earlier
  // error. Two profiles exist, hence two calls.
  EXPECT_EQ(EIO, files.BackupAll([&](const std::string&) { return ++calls == 1 ? EIO : 0; }));
  EXPECT_EQ(2, calls);
}

TEST_F(ProfileFilesTest, ARestoreBringsTheBackupsBackInPlaceOfTheProfiles) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, text
    int result;
    // In the first case d.ssh gets its old text back, gone.ssh returns although it had been
    // deleted, and later.ssh goes because it has no backup. No .bak file remains afterwards.
    std::set<std::string> after;
    std::string d_text;  // of d.ssh afterwards; empty: none
  } cases[] = {
      {"backups of some",
       {{"d.ssh", "new d"}, {"d.ssh.bak", "old d"}, {"later.ssh", "made after"},
        {"gone.ssh.bak", "old gone"}},
       0,
       {"d.ssh", "gone.ssh"},
       "old d"},
      {"no backup at all: nothing is deleted",
       {{"d.ssh", "new d"}, {"later.ssh", "made after"}},
       ENOENT,
       {"d.ssh", "later.ssh"},
       "new d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one folder, so what the case before left is removed first. Files() is a
    // finished list, so unlinking does not disturb a directory that is still being read.
    for (const std::string& name : Files()) unlink(P(name).c_str());
    for (const auto& [name, text] : c.files) Write(name, text);
    ProfileFiles files(dir_.path());
    EXPECT_EQ(c.result, files.RestoreAll());
    EXPECT_EQ(c.after, Files());
    EXPECT_EQ(c.d_text, Read("d.ssh"));
  }
}

TEST_F(ProfileFilesTest, DeletingTheBackupsLeavesTheProfiles) {
  Write("a.b.ssh", "b");
  Write("a.b.ssh.bak", "old b");
  Write("x.ssh.bak", "old x");
  // Only names ending in .ssh.bak count as backups, so this one stays, while x.ssh.bak goes even
  // though there is no x.ssh.
  Write("x.bak", "not a profile's backup");
  ProfileFiles files(dir_.path());
  EXPECT_EQ(0, files.DeleteBackups());
  EXPECT_EQ((std::set<std::string>{"a.b.ssh", "x.bak"}), Files());
}

}  // namespace
}  // namespace profiles

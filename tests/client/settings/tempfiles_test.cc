// Temporary files: deletion confined to the temporary base (".." in the
// path, a sibling with a longer name, links out of the base), read-only
// files, removing the work directories, and the viewed and edited file lists
// under the three deletion methods.
#include "client/settings/tempfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client/settings/userdirs.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/settings/own_process.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::RunInOwnProcess;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// lstat looks at the link itself, so a dangling link still exists here. The deletion tests depend
// on this to tell a removed link from its untouched target.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A failed ASSERT in a void helper records the failure and returns from the helper alone; the
// calling test goes on.
void MakeDir(const std::string& path, int mode = 0700) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
}

void MakeLink(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// A scratch layout: the user base U, the temporary base T (SFTPTEMP), a
// sibling of T whose name begins with T's name, and a folder outside both.
class TempLayout {
 public:
  // The folder T() + "2" shares its leading characters with the temporary base, so a containment
  // check that compared text without looking for the separator would accept it. The victim file
  // outside both bases must survive each deletion case.
  TempLayout() {
    MakeDir(U());
    MakeDir(U() + "/HostKeys");
    WriteTextFile(U() + "/HostKeys/h.pub", "key");
    MakeDir(T());
    MakeDir(T() + "2");
    WriteTextFile(T() + "2/x", "x");
    MakeDir(Outside());
    WriteTextFile(Outside() + "/victim", "keep me");
  }
  const std::string& Root() const { return scratch_.path(); }
  std::string U() const { return scratch_.file("user"); }
  std::string T() const { return scratch_.file("tmp"); }
  std::string Outside() const { return scratch_.file("outside"); }
  // Expands "{T}", "{U}" and "{O}" at the start of a text.
  std::string Expand(const std::string& text) const {
    // rfind with position 0 tests only the start of the text. The three marker characters are cut
    // and the rest is appended as is, so "{T}2/x" becomes the sibling's path and not a path below
    // the base.
    if (text.rfind("{T}", 0) == 0) return T() + text.substr(3);
    if (text.rfind("{U}", 0) == 0) return U() + text.substr(3);
    if (text.rfind("{O}", 0) == 0) return Outside() + text.substr(3);
    return text;
  }
  void InOwnProcess(const std::function<void()>& body) const {
    // The strings made by U() and T() live until this full expression ends, so their pointers stay
    // valid for the whole run. The body works in another process: its changes to files can be
    // checked afterwards, but changes to captured variables should not be counted on.
    RunInOwnProcess({{"SSHUSERDIR", U().c_str()}, {"SFTPTEMP", T().c_str()}}, body);
  }

 private:
  TempDir scratch_;
};

TEST(TempFilesTest, DeletionStaysInsideTheTemporaryBase) {
  // The path is judged after "." and ".." are resolved. "{T}/kv.ssh.temp.1/./sub/../f" comes to
  // "{T}/kv.ssh.temp.1/f" and is deleted, while "{T}/kv.ssh.temp.1/.." comes to the base itself
  // and is refused. Links on the way count by where they lead, but a link named as the last part
  // is removed itself.
  struct Case {
    const char* name;
    const char* path;
    bool removed;
    std::vector<const char*> kept;
    std::vector<const char*> gone;
  } cases[] = {
      {"a file in a work directory",
       "{T}/kv.ssh.temp.1/f",
       true,
       {"{T}/kv.ssh.temp.1/sub/g"},
       {"{T}/kv.ssh.temp.1/f"}},
      {"the last file takes its empty folder with it",
       "{T}/kv.ssh.temp.1/sub/g",
       true,
       {"{T}/kv.ssh.temp.1"},
       {"{T}/kv.ssh.temp.1/sub"}},
      {"a whole work directory",
       "{T}/kv.ssh.temp.1",
       true,
       {"{O}/victim", "{T}"},
       {"{T}/kv.ssh.temp.1"}},
      {"'.' and '..' that stay inside",
       "{T}/kv.ssh.temp.1/./sub/../f",
       true,
       {},
       {"{T}/kv.ssh.temp.1/f"}},
      {"'..' out of the base", "{T}/kv.ssh.temp.1/../../outside/victim", false, {"{O}/victim"}, {}},
      {"'..' right after the base", "{T}/../outside", false, {"{O}/victim"}, {}},
      {"the base itself", "{T}", false, {"{T}/kv.ssh.temp.1/f"}, {}},
      {"the base with a trailing /", "{T}/", false, {"{T}/kv.ssh.temp.1/f"}, {}},
      {"the base through '.'", "{T}/kv.ssh.temp.1/..", false, {"{T}/kv.ssh.temp.1/f"}, {}},
      {"a sibling whose name begins with the base's", "{T}2/x", false, {"{T}2/x"}, {}},
      {"the user base outside the temporary base",
       "{U}/HostKeys/h.pub",
       false,
       {"{U}/HostKeys/h.pub"},
       {}},
      {"a relative path", "kv.ssh.temp.1/f", false, {"{T}/kv.ssh.temp.1/f"}, {}},
      {"through a link to a folder outside",
       "{T}/kv.ssh.temp.1/out/victim",
       false,
       {"{O}/victim"},
       {}},
      {"through a link in the base", "{T}/linkdir/victim", false, {"{O}/victim"}, {}},
      {"a link to a file outside goes, its target stays",
       "{T}/kv.ssh.temp.1/outfile",
       true,
       {"{O}/victim"},
       {"{T}/kv.ssh.temp.1/outfile"}},
      {"a link to a folder outside goes, its target stays",
       "{T}/linkdir",
       true,
       {"{O}/victim", "{O}"},
       {"{T}/linkdir"}},
      {"nothing there", "{T}/kv.ssh.temp.1/missing", false, {"{T}/kv.ssh.temp.1/f"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh layout, because a successful deletion changes the tree. Removing
    // sub/g takes the emptied sub with it but stops at kv.ssh.temp.1, which still holds f.
    TempLayout l;
    MakeDir(l.T() + "/kv.ssh.temp.1");
    WriteTextFile(l.T() + "/kv.ssh.temp.1/f", "f");
    MakeDir(l.T() + "/kv.ssh.temp.1/sub");
    WriteTextFile(l.T() + "/kv.ssh.temp.1/sub/g", "g");
    // Three ways out of the base: a folder link inside the work directory, a file link beside it,
    // and a folder link directly in the base. Removing the whole work directory meets the first
    // two and must unlink them without entering.
    MakeLink(l.Outside(), l.T() + "/kv.ssh.temp.1/out");
    MakeLink(l.Outside() + "/victim", l.T() + "/kv.ssh.temp.1/outfile");
    MakeLink(l.Outside(), l.T() + "/linkdir");
    l.InOwnProcess([&] { EXPECT_EQ(DeleteDirectoryTree(l.Expand(c.path)), c.removed); });
    for (const char* p : c.kept) EXPECT_TRUE(Exists(l.Expand(p))) << p << " must stay";
    for (const char* p : c.gone) EXPECT_FALSE(Exists(l.Expand(p))) << p << " must go";
    // Checked for every case, including those whose own lists do not name these files.
    EXPECT_TRUE(Exists(l.Outside() + "/victim"));
    EXPECT_TRUE(Exists(l.T() + "2/x"));
  }
}

TEST(TempFilesTest, ReadOnlyFilesAndFoldersAreDeleted) {
  TempLayout l;
  const std::string work = l.T() + "/kv.ssh.temp.2";
  MakeDir(work);
  MakeDir(work + "/ro");
  WriteTextFile(work + "/ro/file", "x", 0400);
  MakeDir(work + "/locked");
  WriteTextFile(work + "/locked/inner", "x");
  // Mode 0 keeps the owner from listing or entering the folder, so deletion has to change the mode
  // before it can reach inner. The file is written first, while the folder is still open.
  ASSERT_EQ(chmod((work + "/locked").c_str(), 0), 0);
  // Removing an entry needs write permission on its folder, not on the file. With 0500 here,
  // deleting ro/file fails until the folder has been made writable.
  ASSERT_EQ(chmod((work + "/ro").c_str(), 0500), 0);
  const std::string single = l.T() + "/kv.ssh.temp.3";
  MakeDir(single);
  WriteTextFile(single + "/view.txt", "x", 0400);
  ASSERT_EQ(chmod(single.c_str(), 0500), 0);
  ASSERT_EQ(chmod(work.c_str(), 0500), 0);
  // Root passes over permission bits, which would make the modes above meaningless. The tree is
  // handed to another user for that reason, and this has to wait until its files and folders
  // exist.
  const uid_t owner = kvtest::HandToUnprivilegedOwner(l.Root());
  if (geteuid() == 0) {
    ASSERT_NE(owner, 0u) << "no unprivileged user (nobody) to run as";
  }
  l.InOwnProcess([&] {
    // The change of user happens in the separate process, so the test process keeps its own rights
    // for the checks and the cleanup.
    kvtest::BecomeOwner(owner);
    EXPECT_TRUE(DeleteDirectoryTree(single + "/view.txt"));
    EXPECT_TRUE(DeleteDirectoryTree(work));
  });
  EXPECT_FALSE(Exists(single + "/view.txt"));
  EXPECT_FALSE(Exists(work));
}

TEST(TempFilesTest, RemovingWorkDirectoriesLeavesEverythingElse) {
  TempLayout l;
  MakeDir(l.T() + "/kv.ssh.temp.a");
  MakeDir(l.T() + "/kv.ssh.temp.a/deep");
  WriteTextFile(l.T() + "/kv.ssh.temp.a/deep/f", "x");
  MakeDir(l.T() + "/kv.ssh.temp.b");
  MakeDir(l.T() + "/keep.me");
  WriteTextFile(l.T() + "/kv.ssh.temp.note", "a file of that name goes too");
  MakeLink(l.Outside(), l.T() + "/kv.ssh.temp.c");
  // Entries are picked by the prefix "kv.ssh.temp.", not by type: two folders, one of them with
  // content, a plain file and a link all go. The link is removed without being followed, so the
  // victim behind it stays.
  l.InOwnProcess([] { RemoveTempWorkDirectories(); });
  for (const char* gone : {"a", "b", "c", "note"})
    EXPECT_FALSE(Exists(l.T() + "/kv.ssh.temp." + gone)) << gone;
  EXPECT_TRUE(Exists(l.T() + "/keep.me"));
  EXPECT_TRUE(Exists(l.Outside() + "/victim"));
}

TEST(TempFilesTest, PathListIsNulSeparatedAndEndsWithAnEmptyString) {
  // A null list starts a new one. Each call takes the current list and returns the one to use from
  // then on, so the old pointer must not be used again and only the last one is freed.
  char* list = AppendToPathList(nullptr, "a");
  // The literal "a\0" has an implicit terminator, so the 3 bytes compared are the letter, the end
  // of the entry and the empty string that ends the list. After the second path it is 2 + 6 + 1 =
  // 9 bytes.
  ASSERT_EQ(std::memcmp(list, "a\0", 3), 0);
  list = AppendToPathList(list, "/x/bc");
  EXPECT_EQ(std::memcmp(list, "a\0/x/bc\0", 9), 0);
  list = AppendToPathList(list, nullptr);
  // Appending a null path leaves the contents as they were.
  EXPECT_EQ(std::memcmp(list, "a\0/x/bc\0", 9), 0);
  ssh_xfree(list);
}

// One call of a tracking sequence: which list, the method, the files handed
// over (none: the call without paths), and the files left afterwards.
struct TrackStep {
  // kExit stands for the whole sequence of calls at exit and ignores the files of the step.
  enum Which { kViewed, kEdited, kExit } which;
  int method;
  std::vector<const char*> files;
  std::set<std::string> left;
};

// Viewed and edited files are kept in separate lists, and the call without paths empties only its
// own. Under method 0, viewing b deletes a, and the call without paths then deletes b, leaving c
// and d. Edited files wait for their own call without paths under methods 0 and 1, even when the
// viewed list is flushed in between.
TEST(TempFilesTest, TrackedFilesGoByTheDeletionMethod) {
  using S = TrackStep;
  struct Case {
    const char* name;
    std::vector<TrackStep> steps;
  } cases[] = {
      {"method 0: a new view deletes the previous one",
       {{S::kViewed, 0, {"a"}, {"a", "b", "c", "d"}},
        {S::kViewed, 0, {"b"}, {"b", "c", "d"}},
        {S::kViewed, 0, {}, {"c", "d"}}}},
      {"method 1: views stay until the call without paths",
       {{S::kViewed, 1, {"a"}, {"a", "b", "c", "d"}},
        {S::kViewed, 1, {"b", "c"}, {"a", "b", "c", "d"}},
        {S::kViewed, 1, {}, {"d"}}}},
      {"method 2: nothing is ever deleted",
       {{S::kViewed, 2, {"a"}, {"a", "b", "c", "d"}},
        {S::kViewed, 2, {}, {"a", "b", "c", "d"}},
        {S::kEdited, 2, {"b"}, {"a", "b", "c", "d"}},
        {S::kEdited, 2, {}, {"a", "b", "c", "d"}}}},
      {"edited files wait for the call without paths",
       {{S::kEdited, 0, {"a"}, {"a", "b", "c", "d"}},
        {S::kEdited, 0, {"b", "c"}, {"a", "b", "c", "d"}},
        {S::kViewed, 0, {}, {"a", "b", "c", "d"}},
        {S::kEdited, 0, {}, {"d"}}}},
      {"edited files under method 1",
       {{S::kEdited, 1, {"a"}, {"a", "b", "c", "d"}}, {S::kEdited, 1, {}, {"b", "c", "d"}}}},
      {"a tracked path that climbs out of the base is left alone",
       {{S::kViewed, 0, {"escape"}, {"a", "b", "c", "d"}},
        {S::kViewed, 0, {}, {"a", "b", "c", "d"}}}},
      {"exit with method 0 empties the temporary base",
       {{S::kViewed, 0, {"a"}, {"a", "b", "c", "d"}},
        {S::kEdited, 0, {"b"}, {"a", "b", "c", "d"}},
        {S::kExit, 0, {}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempLayout l;
    auto path_of = [&l](const std::string& file) {
      // The first ".." leads back to the temporary base and the second to the scratch folder, so
      // this path names outside/victim although it starts with the base.
      if (file == "escape") return l.T() + "/kv.ssh.temp.a/../../outside/victim";
      return l.T() + "/kv.ssh.temp." + file + "/" + file + ".txt";
    };
    for (const char* f : {"a", "b", "c", "d"}) {
      MakeDir(l.T() + "/kv.ssh.temp." + f);
      WriteTextFile(path_of(f), f);
    }
    // All steps of a case share one process, since the tracked lists carry over from call to call.
    // A new process for the next case keeps them from reaching it.
    l.InOwnProcess([&] {
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const TrackStep& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        // Stays null for a step without files, which makes it the call without paths.
        char* paths = nullptr;
        for (const char* f : step.files) paths = AppendToPathList(paths, path_of(f).c_str());
        switch (step.which) {
          case S::kViewed: TrackTempFiles(step.method, paths); break;
          case S::kEdited: TrackKeptTempFiles(step.method, paths); break;
          case S::kExit:
            // What the application does at exit.
            TrackTempFiles(step.method, nullptr);
            TrackKeptTempFiles(step.method, nullptr);
            // Takes the work directories of c and d, which were never tracked and so are untouched
            // by the two calls before. Method 2 keeps everything, so it must skip this.
            if (step.method != 2) RemoveTempWorkDirectories();
            break;
        }
        std::set<std::string> left;
        for (const char* f : {"a", "b", "c", "d"}) {
          if (Exists(path_of(f))) left.insert(f);
          // A work directory goes with its last file.
          EXPECT_EQ(Exists(l.T() + "/kv.ssh.temp." + f), Exists(path_of(f))) << f;
        }
        // Compared after each step and not just at the end, so a file deleted one step too early
        // is noticed as well.
        EXPECT_EQ(left, step.left);
        EXPECT_TRUE(Exists(l.Outside() + "/victim"));
      }
    });
  }
}

}  // namespace

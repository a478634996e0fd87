// Opening remote files locally, without a window: the names of the
// temporary copies, the road an open request takes, and the watch over
// copies opened for editing.
#include "client/filetransfer/remoteopenrules.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(LocalCopyPath, ClashesCountUpInParenthesesBeforeTheExtension) {
  struct Case {
    const char* name;
    std::set<std::string> existing;  // names already in the folder
    const char* expected;            // "" : refused
  };
  const Case cases[] = {
      {"report.txt", {}, "/t/w/report.txt"},
      {"report.txt", {"report.txt"}, "/t/w/report (1).txt"},
      {"report.txt", {"report.txt", "report (1).txt"}, "/t/w/report (2).txt"},
      // The counter goes before the last extension only.
      {"data.tar.gz", {"data.tar.gz"}, "/t/w/data.tar (1).gz"},
      // Without "." the counter ends the name.
      {"README", {"README"}, "/t/w/README (1)"},
      {"README", {"README", "README (1)", "README (2)"}, "/t/w/README (3)"},
      // A leading "." is the extension's.
      {".profile", {".profile"}, "/t/w/ (1).profile"},
      // Blanks and UTF-8 are kept as they are.
      {"a b ü.txt", {"a b ü.txt"}, "/t/w/a b ü (1).txt"},
      {"a\\b", {}, "/t/w/a\\b"},
      // A server's name is one component or nothing is opened.
      {"", {}, ""},
      {".", {}, ""},
      {"..", {}, ""},
      {"../../etc/passwd", {}, ""},
      {"sub/file", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exists = [&](const std::string& path) {
      return path.rfind("/t/w/", 0) == 0 && c.existing.count(path.substr(5)) != 0;
    };
    EXPECT_EQ(LocalCopyPath("/t/w", c.name, exists), c.expected);
  }
}

TEST(ResolveOpenMode, AnOpenRequestIsTheDefaultApplicationElseAView) {
  struct Case {
    int mode;
    bool has_open_verb;
    int expected;
  };
  const Case cases[] = {
      {kRemoteOpenOpen, true, kRemoteOpenVerb},  {kRemoteOpenOpen, false, kRemoteOpenView},
      {kRemoteOpenView, true, kRemoteOpenView},  {kRemoteOpenEdit, true, kRemoteOpenEdit},
      {kRemoteOpenEdit, false, kRemoteOpenEdit}, {kRemoteOpenVerb, false, kRemoteOpenVerb},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveOpenMode(c.mode, c.has_open_verb), c.expected)
        << c.mode << " " << c.has_open_verb;
}

TEST(ActionForChangedFile, ByAutoUploadEditedFiles) {
  const std::map<int, EditedFileAction> cases = {
      {0, kEditedFileIgnore}, {1, kEditedFileUpload}, {2, kEditedFileAsk}, {7, kEditedFileAsk}};
  for (const auto& [setting, action] : cases)
    EXPECT_EQ(ActionForChangedFile(setting), action) << setting;
}

// Local copies with times the test sets; a missing path has no time.
struct FakeTimes {
  std::map<std::string, long> seconds;
  ModifiedTimeReader reader() {
    return [this](const std::string& path, struct timespec* out) {
      auto found = seconds.find(path);
      if (found == seconds.end()) return false;
      *out = {found->second, 0};
      return true;
    };
  }
};

std::vector<std::string> Remotes(const std::vector<EditedFile>& files) {
  std::vector<std::string> names;
  for (const EditedFile& f : files) names.push_back(f.remote_path);
  return names;
}

TEST(EditedFileList, RegisteringTheSameRemoteOrLocalPathUpdatesThatEntry) {
  EditedFileList list;
  list.Register("/r/a.txt", "/t/1/a.txt", {10, 0});
  list.Register("/r/b.txt", "/t/2/b.txt", {10, 0});
  // The same remote file opened again: its new copy replaces the old one.
  list.Register("/r/a.txt", "/t/3/a.txt", {20, 0});
  // The same copy now stands for another remote path.
  list.Register("/r/c.txt", "/t/2/b.txt", {30, 0});
  ASSERT_EQ(list.entries().size(), 2u);
  EXPECT_EQ(list.entries()[0].remote_path, "/r/a.txt");
  EXPECT_EQ(list.entries()[0].local_path, "/t/3/a.txt");
  EXPECT_EQ(list.entries()[0].modified.tv_sec, 20);
  EXPECT_EQ(list.entries()[1].remote_path, "/r/c.txt");
  EXPECT_EQ(list.entries()[1].local_path, "/t/2/b.txt");
  EXPECT_EQ(list.entries()[1].modified.tv_sec, 30);
}

TEST(EditedFileList, AChangeIsReportedOnceAndGoneCopiesAreForgotten) {
  EditedFileList list;
  FakeTimes times;
  list.Register("/r/a", "/t/a", {100, 0});
  list.Register("/r/b", "/t/b", {100, 0});
  list.Register("/r/c", "/t/c", {100, 0});
  list.Register("/r/d", "/t/d", {100, 0});
  times.seconds = {{"/t/a", 100}, {"/t/b", 150}, {"/t/d", 200}};  // c is gone

  // Walked from the last entry to the first: d, then b.
  EXPECT_EQ(Remotes(list.TakeChanged(times.reader())), (std::vector<std::string>{"/r/d", "/r/b"}));
  EXPECT_EQ(list.entries().size(), 3u);  // c forgotten
  // Nothing changed since: nothing to report, whatever was done about it.
  EXPECT_TRUE(list.TakeChanged(times.reader()).empty());
  // Saved twice between two looks: reported once, with the latest time.
  times.seconds["/t/a"] = 300;
  times.seconds["/t/a"] = 301;
  std::vector<EditedFile> changed = list.TakeChanged(times.reader());
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].local_path, "/t/a");
  EXPECT_EQ(changed[0].modified.tv_sec, 301);
  // An older time (a copy put back) is no change.
  times.seconds["/t/b"] = 120;
  EXPECT_TRUE(list.TakeChanged(times.reader()).empty());
}

TEST(EditedFileList, NanosecondsTellASaveWithinTheSameSecond) {
  EditedFileList list;
  list.Register("/r/a", "/t/a", {100, 500});
  auto at = [](long nsec) {
    return [nsec](const std::string&, struct timespec* out) {
      *out = {100, nsec};
      return true;
    };
  };
  EXPECT_TRUE(list.TakeChanged(at(500)).empty());
  EXPECT_EQ(list.TakeChanged(at(501)).size(), 1u);
}

TEST(EditedFileList, TakeAllEmptiesTheList) {
  EditedFileList list;
  list.Register("/r/a", "/t/a", {1, 0});
  list.Register("/r/b", "/t/b", {1, 0});
  EXPECT_EQ(Remotes(list.TakeAll()), (std::vector<std::string>{"/r/a", "/r/b"}));
  EXPECT_TRUE(list.entries().empty());
}

}  // namespace

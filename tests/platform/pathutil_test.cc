// The path helper: splitting at the last "/", the folder and name parts,
// trailing separators, and the lexical normalisation that decides what lies
// below a folder.
#include "platform/pathutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the path helpers as functions on text, mostly with tables of a path and the results
// expected for it. Splitting cuts at the last "/", and the folder, name and join tests cover the
// edges of that rule: the root, no slash at all, doubled and trailing slashes. A backslash is an
// ordinary character except in the one helper that accepts either separator. The last test
// resolves "." and ".." in the text before deciding whether a path lies below a folder.
TEST(PathUtilTest, SplitPathAtTheLastSlash) {
  struct Case {
    const char* path;
    int result;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/file", 1, "/", "file"},
      {"dir/file", 1, "dir", "file"},
      {"/a/b/c.txt", 1, "/a/b", "c.txt"},
      {"dir/", 1, "dir", ""},
      {"/", 1, "/", ""},
      {"file", 0, "<untouched>", "<untouched>"},
      {"", 0, "<untouched>", "<untouched>"},
      // "/" is the one separator: a backslash is part of a name here.
      {"dir\\file", 0, "<untouched>", "<untouched>"},
      {"a\\b/c", 1, "a\\b", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Markers that show a result of 0 leaves both outputs unwritten.
    std::string folder = "<untouched>", name = "<untouched>";
    EXPECT_EQ(SplitPath(c.path, &folder, &name), c.result);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
  std::string name;
  // A caller that wants only the name may pass null for the folder.
  EXPECT_EQ(SplitPath("/x/y", nullptr, &name), 1);
  EXPECT_EQ(name, "y");
}

// The two folder functions differ only for a path without a slash: "." against "". Just one slash
// is dropped at the split, so "a//b" gives "a/" and a name at offset 3.
TEST(PathUtilTest, FolderAndNameParts) {
  struct Case {
    const char* path;
    const char* folder;
    const char* folder_or_empty;
    const char* name;
    size_t name_offset;
  } cases[] = {
      {"/a/b/c.txt", "/a/b", "/a/b", "c.txt", 5},
      {"dir/file", "dir", "dir", "file", 4},
      {"/file", "/", "/", "file", 1},
      {"/", "/", "/", "", 1},
      {"dir/", "dir", "dir", "", 4},
      {"a//b", "a/", "a/", "b", 3},
      {"file", ".", "", "file", 0},
      {"", ".", "", "", 0},
      {"dir\\file", ".", "", "dir\\file", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirName(c.path), c.folder);
    EXPECT_EQ(DirNameOrEmpty(c.path), c.folder_or_empty);
    EXPECT_EQ(BaseName(c.path), c.name);
    EXPECT_EQ(BaseNameOffset(c.path), c.name_offset);
  }
}

TEST(PathUtilTest, FileNamePartSplitsLocalAndRemotePathsAtSlashOnly) {
  // Longer than the 255 bytes Linux file systems commonly allow for one name, so a fixed buffer of
  // about that size would show.
  const std::string long_dir(300, 'd');
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"/home/u/x.ini", "x.ini"},
      {"/home/u/", ""},
      {"x.ini", "x.ini"},
      {"", ""},
      {"C:\\dir\\", "C:\\dir\\"},  // "\\" is part of a name here
      {"dir\\x.ini", "dir\\x.ini"},
      {"/" + long_dir + "/x.ini", "x.ini"},
      {"remote/dir/file.txt", "file.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFileNamePart(c.path), c.name);
  }
}

TEST(PathUtilTest, NameOfAPathFromTheOriginalPlatformEndsAtEitherSeparator) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Program Files\\prog.exe", "prog.exe"},
      {"/usr/bin/prog", "prog"},
      {"a/b\\c", "c"},
      {"a\\b/c", "c"},
      {"dir\\", ""},
      {"/", ""},
      {"\\", ""},
      {"prog", "prog"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BaseNameAnySeparator(c.path), c.name);
  }
}

// Null counts as an empty path. One separator goes at a time, so "dir//" becomes "dir/", and the
// root keeps its only slash.
TEST(PathUtilTest, TrailingSeparators) {
  struct Case {
    const char* path;
    const char* stripped;
    bool has_trailing;
  } cases[] = {
      {nullptr, "", false},    {"", "", false},         {"/", "/", true},
      {"dir/", "dir", true},   {"dir//", "dir/", true}, {"/a/b", "/a/b", false},
      {"C:\\", "C:\\", false},
  };
  for (const Case& c : cases) {
    // The trace message cannot be built from a null pointer.
    SCOPED_TRACE(c.path ? c.path : "(null)");
    EXPECT_EQ(StripTrailingSeparator(c.path), c.stripped);
    const char* trailing = FindTrailingSeparator(c.path);
    EXPECT_EQ(trailing != nullptr, c.has_trailing);
    if (trailing) {
      // The result points into the caller's own string, at its last character: offset 4 for
      // "dir//".
      EXPECT_EQ(trailing, c.path + std::string(c.path).size() - 1);
    }
  }
}

TEST(PathUtilTest, JoinPathNeverDoublesTheSeparator) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  // An empty folder adds no slash, which would turn a relative name into an absolute one.
  EXPECT_EQ(JoinPath("", "b"), "b");
}

// In "/t/tmp/kv.ssh.temp.1/../../x" the first ".." removes the temp folder and the second removes
// "tmp", leaving "/t/x", outside. Whole components count, so "/t/tmp2/x" is not below "/t/tmp",
// and a folder is not below itself. At the root ".." has no effect, but in a relative path it
// stays when nothing is left to remove: "a/../.." gives "..".
TEST(PathUtilTest, NormalisationAndWhatLiesBelowAFolder) {
  struct Case {
    const char* path;
    const char* normal;
    bool below_tmp;  // below "/t/tmp"
  } cases[] = {
      {"/t/tmp/kv.ssh.temp.1/f", "/t/tmp/kv.ssh.temp.1/f", true},
      {"/t/tmp//kv.ssh.temp.1/./f/", "/t/tmp/kv.ssh.temp.1/f", true},
      {"/t/tmp/kv.ssh.temp.1/../kv.ssh.temp.2", "/t/tmp/kv.ssh.temp.2", true},
      {"/t/tmp/kv.ssh.temp.1/../../x", "/t/x", false},
      {"/t/tmp/..", "/t", false},
      {"/t/tmp", "/t/tmp", false},
      {"/t/tmp/", "/t/tmp", false},
      {"/t/tmp/.", "/t/tmp", false},
      {"/t/tmp2/x", "/t/tmp2/x", false},
      {"/t/tmpx", "/t/tmpx", false},
      {"/../../t/tmp/a", "/t/tmp/a", true},
      {"t/tmp/a", "t/tmp/a", false},
      {"../a/./b", "../a/b", false},
      {"a/../..", "..", false},
      {"", ".", false},
      {"/", "/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NormalizePath(c.path), c.normal);
    EXPECT_EQ(IsPathBelow(c.path, "/t/tmp"), c.below_tmp);
    EXPECT_EQ(IsPathBelow(c.path, "/t/tmp/"), c.below_tmp) << "a trailing / on the folder";
  }
  // The root already ends in its separator, so adding another before comparing would miss "/x".
  EXPECT_TRUE(IsPathBelow("/x", "/"));
  EXPECT_FALSE(IsPathBelow("/", "/"));
  EXPECT_TRUE(IsPathBelow("tmp/a", "tmp"));
  // Starts with "tmp/" as text but normalises to "../a", so a plain prefix test would be wrong.
  EXPECT_FALSE(IsPathBelow("tmp/../../a", "tmp"));
}

}  // namespace

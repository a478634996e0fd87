// The local side's rules without a display: which names are listed and how,
// the sort order, the column texts, the rename and new-folder targets and
// errors, what opening a file runs, the verbs, the clipboard text, and the
// pane's keys.
#include "client/filetransfer/localfilemodel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/fixtures/row_name.h"

namespace {

using namespace localfiles;

// A scratch folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a string literal.
    char name[] = "/tmp/kv-localmodel-XXXXXX";
    path_ = mkdtemp(name);
  }
  // remove_all deletes a symbolic link itself without following it, so the links made by the tests
  // don't lead the cleanup elsewhere.
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }
  // The stream is a temporary that closes at the end of the statement, so the full size is on disk
  // before a test lists the folder.
  void File(const std::string& rel, size_t size) const {
    std::ofstream(at(rel)) << std::string(size, 'x');
  }

 private:
  std::string path_;
};

// Builds a row in memory without touching the disk, which lets the sort tests choose sizes, times
// and types freely. The path and link flag keep the defaults of LocalEntry.
LocalEntry Entry(const char* name, bool dir, uint64_t size = 0, int64_t time = 0,
                 const char* type = "") {
  LocalEntry e;
  e.name = name;
  e.is_dir = dir;
  e.size = size;
  e.mtime_sec = time;
  e.type_name = type;
  return e;
}

// Keeps the order of the rows, so comparing the result checks the sequence as well as the set of
// names.
std::vector<std::string> Names(const std::vector<LocalEntry>& entries) {
  std::vector<std::string> names;
  for (const LocalEntry& e : entries) names.push_back(e.name);
  return names;
}

TEST(LocalFolderListing, HiddenNamesAreListedOnlyWhenAsked) {
  ScratchDir dir;
  dir.File("seen.txt", 3);
  dir.File(".hidden", 1);
  ASSERT_EQ(0, mkdir(dir.at(".config").c_str(), 0755));
  std::vector<LocalEntry> entries;
  ASSERT_TRUE(ListFolder(dir.path(), false, &entries));
  EXPECT_EQ(std::vector<std::string>{"seen.txt"}, Names(entries));
  // The vector still holds the row from the first call. Expecting exactly three names below means
  // ListFolder must replace old rows; appending would list seen.txt twice.
  ASSERT_TRUE(ListFolder(dir.path(), true, &entries));
  // Directory reads come in no fixed order, so the rows are sorted before comparing. The folder
  // .config then leads, followed by the two files by name.
  SortEntries(&entries, kColName, true);
  EXPECT_EQ((std::vector<std::string>{".config", ".hidden", "seen.txt"}), Names(entries));
}

TEST(LocalFolderListing, LinksShowWhatTheyPointAtAndADanglingLinkStaysAFile) {
  ScratchDir dir;
  dir.File("data.bin", 1234);
  ASSERT_EQ(0, mkdir(dir.at("sub").c_str(), 0755));
  // Link targets are relative, so they resolve against the folder holding the link and not the
  // working directory of the test.
  ASSERT_EQ(0, symlink("data.bin", dir.at("to-file").c_str()));
  ASSERT_EQ(0, symlink("sub", dir.at("to-dir").c_str()));
  ASSERT_EQ(0, symlink("missing", dir.at("dangling").c_str()));
  std::vector<LocalEntry> entries;
  ASSERT_TRUE(ListFolder(dir.path(), false, &entries));
  std::map<std::string, LocalEntry> by_name;
  for (const LocalEntry& e : entries) by_name[e.name] = e;
  // This has to be fatal: operator[] below would insert an empty entry for a name that was not
  // listed, and some checks could then pass on its default values.
  ASSERT_EQ(5u, by_name.size());
  EXPECT_TRUE(by_name["to-file"].is_link);
  EXPECT_FALSE(by_name["to-file"].is_dir);
  // The size comes from the target. The link's own size would be 8, the length of the text
  // "data.bin".
  EXPECT_EQ(1234u, by_name["to-file"].size);
  EXPECT_TRUE(by_name["to-dir"].is_dir);
  // Folders report 0 whatever size the file system gives them, so in the size column they tie and
  // fall back to name order.
  EXPECT_EQ(0u, by_name["to-dir"].size);
  EXPECT_TRUE(by_name["dangling"].is_link);
  EXPECT_FALSE(by_name["dangling"].is_dir);
  EXPECT_EQ(dir.at("data.bin"), by_name["data.bin"].path);
  EXPECT_NE(0, by_name["data.bin"].mtime_sec);
}

TEST(LocalFolderListing, AFolderThatCannotBeReadFailsAndLeavesTheRowsAlone) {
  // Starts with a row so that a failed listing which cleared the vector would be noticed.
  std::vector<LocalEntry> entries = {Entry("kept", false)};
  EXPECT_FALSE(ListFolder("/nonexistent/kv-folder", false, &entries));
  EXPECT_EQ(std::vector<std::string>{"kept"}, Names(entries));
}

struct SortCase {
  const char* name;
  int column;
  bool ascending;
  std::vector<std::string> order;
};

// Descending reverses the folder grouping too, so folders end up last. Ties fall back to the name:
// B.txt and c.txt are both 10 bytes, so B.txt comes first and a.txt with 99 follows. Types compare
// without case, so "text" and "Text" tie and a.txt precedes c.txt, with "Zip" last.
const SortCase kSortCases[] = {
    {"name ascending: folders first, case ignored", kColName, true,
     {"alpha", "Beta", "a.txt", "B.txt", "c.txt"}},
    {"name descending puts folders last", kColName, false,
     {"c.txt", "B.txt", "a.txt", "Beta", "alpha"}},
    {"size ascending, equal sizes by name", kColSize, true,
     {"alpha", "Beta", "B.txt", "c.txt", "a.txt"}},
    {"type ascending, equal types by name", kColType, true,
     {"alpha", "Beta", "a.txt", "c.txt", "B.txt"}},
    {"date descending", kColModified, false, {"c.txt", "a.txt", "B.txt", "alpha", "Beta"}},
};

class LocalSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(LocalSort, OrdersRowsByTheRule) {
  // The starting order matches none of the expected ones, so a sort that did nothing would fail in
  // each row of the table.
  std::vector<LocalEntry> entries = {
      Entry("c.txt", false, 10, 300, "Text"), Entry("Beta", true, 0, 50),
      Entry("a.txt", false, 99, 200, "text"), Entry("B.txt", false, 10, 100, "Zip"),
      Entry("alpha", true, 0, 60)};
  SortEntries(&entries, GetParam().column, GetParam().ascending);
  EXPECT_EQ(GetParam().order, Names(entries));
}

INSTANTIATE_TEST_SUITE_P(Table, LocalSort, ::testing::ValuesIn(kSortCases), RowName());

TEST(LocalSortClick, ANewColumnSortsAscendingAndTheSameColumnToggles) {
  struct Step {
    int clicked;
    int column;
    bool ascending;
  };
  // The steps share one running state, so their order matters. From column 0 ascending, clicking 0
  // flips to descending and clicking it again flips back. Clicking 2 moves there ascending, then
  // flips. The clicks on 4 and -1 are outside the columns and change neither value, and 1 starts
  // ascending again although column 2 was descending.
  const Step steps[] = {{0, 0, false}, {0, 0, true}, {2, 2, true},
                        {2, 2, false}, {4, 2, false}, {-1, 2, false}, {1, 1, true}};
  int column = 0;
  bool ascending = true;
  for (const Step& s : steps) {
    ApplyColumnClick(s.clicked, &column, &ascending);
    EXPECT_EQ(s.column, column) << "click " << s.clicked;
    EXPECT_EQ(s.ascending, ascending) << "click " << s.clicked;
  }
}

TEST(LocalColumnTexts, TheDateColumnUsesTheTimeFormatAndShowsNothingForZero) {
  const char* old_tz = getenv("TZ");
  // The value is copied because the pointer from getenv may no longer be valid once setenv changes
  // the variable. After that, old_tz serves only to tell whether TZ was set.
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library pick up the new zone; the expected texts below are in UTC.
  tzset();
  // Zero stands for "no time known" and gives an empty cell, not the year 1970.
  EXPECT_EQ("", FormatLocalTime(0, "%Y"));
  EXPECT_EQ("2001-09-09 01:46", FormatLocalTime(1000000000, "%Y-%m-%d %H:%M"));
  char expected[128];
  time_t t = 1000000000;
  struct tm tm {};
  gmtime_r(&t, &tm);
  // An empty format falls back to "%c", whose text depends on the locale, so the expected value is
  // computed here instead of being written out.
  strftime(expected, sizeof expected, "%c", &tm);
  EXPECT_EQ(expected, FormatLocalTime(1000000000, ""));
  // An unset TZ and an empty one mean different zones, so a variable that was absent is removed
  // again and not set to "". Later tests in the same process rely on the restored zone.
  if (old_tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

struct PathCase {
  const char* name;
  const char* folder;
  const char* text;
  const char* joined;
};

// Exactly one separator ends up between folder and text, whichever side brings it. A text starting
// with "/" is not taken as an absolute path: "/new" in /home/a gives /home/a/new.
const PathCase kPathCases[] = {
    {"plain", "/home/a", "b", "/home/a/b"},
    {"folder with separator", "/home/a/", "b", "/home/a/b"},
    {"in the root", "/", "etc", "/etc"},
    {"text with separator is not doubled", "/home/a", "/new", "/home/a/new"},
    {"text with separator in the root", "/", "/new", "/new"},
};

class LocalJoin : public ::testing::TestWithParam<PathCase> {};

TEST_P(LocalJoin, JoinsFolderAndName) {
  // Both functions must agree for a name that isn't empty. They are separate because
  // NewFolderTarget also gives an empty result for an empty text.
  EXPECT_EQ(GetParam().joined, NewFolderTarget(GetParam().folder, GetParam().text));
  EXPECT_EQ(GetParam().joined, JoinLocalPath(GetParam().folder, GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, LocalJoin, ::testing::ValuesIn(kPathCases), RowName());

TEST(LocalPaths, ParentAndTrailingSeparator) {
  EXPECT_EQ("/home", ParentFolder("/home/a"));
  EXPECT_EQ("/home", ParentFolder("/home/a/"));
  EXPECT_EQ("/", ParentFolder("/home"));
  // The root is its own parent, so going up repeatedly stops there.
  EXPECT_EQ("/", ParentFolder("/"));
  EXPECT_EQ("/home/a/", WithTrailingSeparator("/home/a"));
  EXPECT_EQ("/", WithTrailingSeparator("/"));
  EXPECT_EQ("/home/a/b", AbsoluteFolder("b", "/home/a"));
  // Relative input is joined to the base and then reduced: /home/a/../b/./ becomes /home/b,
  // without a trailing separator. The result depends on the text alone, as these folders need not
  // exist where the test runs.
  EXPECT_EQ("/home/b", AbsoluteFolder("../b/./", "/home/a"));
  // A ".." above the root is dropped.
  EXPECT_EQ("/", AbsoluteFolder("/..", "/home/a"));
  EXPECT_EQ("/etc", AbsoluteFolder("//etc//", "/home/a"));
}

// The empty result is the signal that there is nothing to do, so a caller must check for it before
// renaming or creating anything.
TEST(LocalRename, AnEmptyTextChangesNothing) {
  EXPECT_EQ("", RenameTarget("/home/a", ""));
  EXPECT_EQ("", NewFolderTarget("/home/a", ""));
  EXPECT_EQ("/home/a/notes.txt", RenameTarget("/home/a", "notes.txt"));
}

TEST(LocalRename, FailuresGiveTheErrnoAndTheirMessages) {
  ScratchDir dir;
  dir.File("readme.txt", 1);
  EXPECT_EQ(0, RenameLocal(dir.at("readme.txt"), dir.at("notes.txt")));
  EXPECT_EQ(0, access(dir.at("notes.txt").c_str(), F_OK));
  // Depends on the rename above having succeeded: readme.txt is gone by now, so the same source
  // gives ENOENT. Errors come back as the return value, with 0 for success.
  EXPECT_EQ(ENOENT, RenameLocal(dir.at("readme.txt"), dir.at("x")));
  EXPECT_EQ(0, MakeLocalFolder(dir.at("new")));
  // The folder made one line earlier is still there, and an existing folder counts as an error,
  // not as success.
  EXPECT_EQ(EEXIST, MakeLocalFolder(dir.at("new")));
  // The number replaces %d, and the paths follow in parentheses after a space. Source and target
  // are joined by a comma with no space.
  EXPECT_EQ("Error 2 occurred. (/a/x,/a/y)",
            FormatRenameError("Error %d occurred.", 2, "/a/x", "/a/y"));
  EXPECT_EQ("Error 17 occurred. (/a/new)", FormatNewFolderError("Error %d occurred.", 17, "/a/new"));
}

// The shift, opener_failed and application fields are inputs; use_opener and argv are the expected
// choice. With use_opener false, an empty argv means that nothing is run.
struct OpenCase {
  const char* name;
  const char* application;
  bool shift;
  bool opener_failed;
  bool use_opener;
  std::vector<std::string> argv;
};

// The application is considered only with shift or after the opener failed. An empty setting or a
// name ending in .exe, in either case, can't be run here: with shift alone the opener is used
// instead, but after a failed opener nothing runs, so the opener isn't tried twice.
const OpenCase kOpenCases[] = {
    {"without shift the opener", "gedit", false, false, true, {}},
    {"shift runs the application with the path as one argument", "gedit --new-window", true,
     false, false, {"gedit", "--new-window", "/tmp/a b.txt"}},
    {"a quoted program stays one word", "'/opt/my editor/ed'", true, false, false,
     {"/opt/my editor/ed", "/tmp/a b.txt"}},
    {"a failed opener runs the application", "gedit", false, true, false,
     {"gedit", "/tmp/a b.txt"}},
    {"shift with an empty setting keeps the opener", "", true, false, true, {}},
    {"shift with a Windows program keeps the opener", "notepad.exe", true, false, true, {}},
    {"a Windows program in upper case too", "C:\\\\Tools\\\\EDIT.EXE", true, false, true, {}},
    {"a failed opener with an empty setting runs nothing", "", false, true, false, {}},
    {"a failed opener with a Windows program runs nothing", "notepad.exe", false, true, false,
     {}},
};

class LocalOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(LocalOpen, ChoosesOpenerOrApplication) {
  // The path contains a space on purpose. It must arrive as one final argv element, added after
  // the setting has been split into words.
  OpenChoice choice = ChooseOpen("/tmp/a b.txt", GetParam().application, GetParam().shift,
                                 GetParam().opener_failed);
  EXPECT_EQ(GetParam().use_opener, choice.use_opener);
  EXPECT_EQ(GetParam().argv, choice.argv);
}

INSTANTIATE_TEST_SUITE_P(Table, LocalOpen, ::testing::ValuesIn(kOpenCases), RowName());

// UseOpenerForMissingProgram runs after the choice is made and edits it in place. If the first
// argv word can't be found, argv is cleared and use_opener becomes true, unless the opener has
// already failed. A choice that already uses the opener has no argv to look at and passes through
// unchanged.
TEST(LocalOpen, AnApplicationThatIsNotInstalledGivesWayToTheOpener) {
  struct Case {
    const char* name;
    OpenChoice choice;
    bool opener_failed;
    OpenChoice resolved;
  };
  const Case cases[] = {
      {"installed: runs", {false, {"sh", "-x", "/f"}}, false, {false, {"sh", "-x", "/f"}}},
      {"missing: the opener", {false, {"no-such-editor-kv", "/f"}}, false, {true, {}}},
      {"missing after a failed opener: nothing", {false, {"no-such-editor-kv", "/f"}}, true,
       {false, {}}},
      {"missing path", {false, {"/no/such/editor", "/f"}}, false, {true, {}}},
      {"the opener stays", {true, {}}, false, {true, {}}},
  };
  for (const Case& c : cases) {
    // Works on a copy because the function modifies its argument and the table is const.
    OpenChoice choice = c.choice;
    UseOpenerForMissingProgram(&choice, c.opener_failed);
    EXPECT_EQ(c.resolved.use_opener, choice.use_opener) << c.name;
    EXPECT_EQ(c.resolved.argv, choice.argv) << c.name;
  }
}

TEST(LocalVerbs, NamesAreMatchedIgnoringCase) {
  EXPECT_EQ(LocalVerb::kCopy, ParseLocalVerb("copy"));
  EXPECT_EQ(LocalVerb::kCut, ParseLocalVerb("CUT"));
  EXPECT_EQ(LocalVerb::kPaste, ParseLocalVerb("Paste"));
  EXPECT_EQ(LocalVerb::kDelete, ParseLocalVerb("delete"));
  EXPECT_EQ(LocalVerb::kProperties, ParseLocalVerb("properties"));
  // Unknown and empty names both give kNone instead of an error.
  EXPECT_EQ(LocalVerb::kNone, ParseLocalVerb("print"));
  EXPECT_EQ(LocalVerb::kNone, ParseLocalVerb(""));
}

TEST(LocalClipboardText, CopiedFilesRoundTripAsEncodedUris) {
  // The second name holds the two UTF-8 bytes of one letter and a literal percent sign. The
  // percent sign must itself be encoded as %25, or decoding would take it for the start of an
  // escape.
  std::vector<std::string> paths = {"/tmp/a b.txt", "/tmp/\xc3\xa4%.bin"};
  std::string text = BuildGnomeCopiedFiles(paths, true);
  // The first line is the verb and each path follows on its own line, with no newline at the end.
  // Slashes stay unescaped.
  EXPECT_EQ("cut\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%A4%25.bin", text);
  bool cut = false;
  EXPECT_EQ(paths, ParseCopiedFiles(text, &cut));
  EXPECT_TRUE(cut);
  // The flag is still true from the parse above, so this also checks that a copy list actively
  // resets it.
  EXPECT_EQ(paths, ParseCopiedFiles(BuildGnomeCopiedFiles(paths, false), &cut));
  EXPECT_FALSE(cut);
}

TEST(LocalClipboardText, AUriListSkipsCommentsAndOtherSchemes) {
  // Starts as true because a plain URI list has no verb line; the parser must set the flag to
  // false itself. The lines end in CRLF, and the carriage return must not end up in the paths.
  bool cut = true;
  EXPECT_EQ((std::vector<std::string>{"/a", "/b c"}),
            ParseCopiedFiles("# comment\r\nfile:///a\r\nhttp://x/y\r\nfile:///b%20c\r\n", &cut));
  EXPECT_FALSE(cut);
}

TEST(LocalTypedFolder, BlanksAreTrimmedAndTheTildeIsTheHomeFolder) {
  // Trimming comes before the tilde is looked at; otherwise " ~ " would not match.
  EXPECT_EQ("/home/u", NormalizeTypedFolder(" ~ ", "/home/u"));
  EXPECT_EQ("/home/u/docs", NormalizeTypedFolder("~/docs", "/home/u"));
  EXPECT_EQ("/etc", NormalizeTypedFolder("/etc", "/home/u"));
  // Only a lone "~" or one followed by "/" is expanded, so another user's home is left as typed.
  // Text made of blanks alone becomes empty.
  EXPECT_EQ("~other", NormalizeTypedFolder("~other", "/home/u"));
  EXPECT_EQ("", NormalizeTypedFolder("   ", "/home/u"));
}

// The flags are positional in the order ctrl, shift, alt. The letter is given in upper case and
// matters only together with kKeyLetter.
LocalKey Key(LocalKeyCode code, bool ctrl = false, bool shift = false, bool alt = false,
             char letter = 0) {
  LocalKey key;
  key.code = code;
  key.letter = letter;
  key.ctrl = ctrl;
  key.shift = shift;
  key.alt = alt;
  return key;
}

TEST(LocalKeys, TheAcceleratorTable) {
  struct Row {
    LocalKey key;
    int command;
  };
  // Modifiers must match exactly: Ctrl+A gives 33081, but A alone or Ctrl+Shift+A gives 0, meaning
  // no command. Likewise Shift+Alt+F4 is in the table and Alt+F4 is not. Two keys can share a
  // command, as Ctrl+C and Ctrl+Insert do.
  const Row rows[] = {
      {Key(kKeyLetter, true, false, false, 'A'), 33081},
      {Key(kKeyLetter, true, false, false, 'C'), 57634},
      {Key(kKeyInsert, true), 57634},
      {Key(kKeyLetter, true, false, false, 'H'), 1393},
      {Key(kKeyLetter, true, false, false, 'N'), 1396},
      {Key(kKeyLetter, true, false, false, 'O'), 34001},
      {Key(kKeyLetter, true, false, false, 'S'), 57603},
      {Key(kKeyLetter, true, false, false, 'U'), 33071},
      {Key(kKeyLetter, true, false, false, 'V'), 57637},
      {Key(kKeyInsert, false, true), 57637},
      {Key(kKeyF1, false, true), 57669},
      {Key(kKeyF2), 33075},
      {Key(kKeyF4, false, true, true), 57670},
      {Key(kKeyF5), 1395},
      // Not in the table.
      {Key(kKeyLetter, true, false, false, 'X'), 0},
      {Key(kKeyLetter, false, false, false, 'A'), 0},
      {Key(kKeyLetter, true, true, false, 'A'), 0},
      {Key(kKeyF5, true), 0},
      {Key(kKeyInsert), 0},
      {Key(kKeyF4, false, false, true), 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.command, LocalAcceleratorCommand(r.key))
        << "code " << r.key.code << " letter " << r.key.letter << " ctrl " << r.key.ctrl
        << " shift " << r.key.shift << " alt " << r.key.alt;
}

TEST(LocalKeys, WhatAKeyDoesByFocusEditAndConnection) {
  struct Row {
    const char* name;
    LocalKey key;
    bool combo, editing, connected;
    LocalKeyAction action;
  };
  // Focus and editing are decided before the connection. In the combo or a name edit, Delete stays
  // with the text field, so typing there can't delete files. Elsewhere, Enter and plain Space
  // connect while there is no connection; once connected, Enter opens and Space keeps its default.
  // Delete acts on the files with or without a connection.
  const Row rows[] = {
      {"Enter in the combo changes the folder", Key(kKeyReturn), true, false, true,
       LocalKeyAction::kQuickChange},
      {"Enter in the combo even when not connected", Key(kKeyReturn), true, false, false,
       LocalKeyAction::kQuickChange},
      {"Delete in the combo edits it", Key(kKeyDelete), true, false, true,
       LocalKeyAction::kDefault},
      {"Delete while a name is edited edits it", Key(kKeyDelete), false, true, true,
       LocalKeyAction::kDefault},
      {"Backspace while a name is edited", Key(kKeyBack), false, true, true,
       LocalKeyAction::kDefault},
      {"Enter while a name is edited", Key(kKeyReturn), false, true, false,
       LocalKeyAction::kDefault},
      {"Enter without a connection connects", Key(kKeyReturn), false, false, false,
       LocalKeyAction::kConnect},
      {"Space without a connection connects", Key(kKeySpace), false, false, false,
       LocalKeyAction::kConnect},
      {"Alt+Space without a connection does not", Key(kKeySpace, false, false, true), false,
       false, false, LocalKeyAction::kDefault},
      {"Enter opens", Key(kKeyReturn), false, false, true, LocalKeyAction::kOpen},
      {"Shift+Enter opens", Key(kKeyReturn, false, true), false, false, true,
       LocalKeyAction::kOpen},
      {"Space with a connection", Key(kKeySpace), false, false, true, LocalKeyAction::kDefault},
      {"Delete deletes", Key(kKeyDelete), false, false, true, LocalKeyAction::kDelete},
      {"Delete without a connection deletes", Key(kKeyDelete), false, false, false,
       LocalKeyAction::kDelete},
      {"Backspace goes up", Key(kKeyBack), false, false, true, LocalKeyAction::kUp},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.action, DecideLocalKey(r.key, r.combo, r.editing, r.connected)) << r.name;
}

TEST(LocalMenus, TheFileMenuEndsWithUploadAndRename) {
  const std::vector<LocalMenuItem>& menu = LocalFileMenu();
  // Stops the test on a short menu: the sizes are unsigned, so size() - 3 would wrap around and
  // index far outside the vector.
  ASSERT_GE(menu.size(), 3u);
  EXPECT_EQ(0, menu[menu.size() - 3].command);
  EXPECT_EQ(34184, menu[menu.size() - 2].command);
  // The same command number that F2 gives in the accelerator table, so the two have to change
  // together.
  EXPECT_EQ(33075, menu[menu.size() - 1].command);
}

}  // namespace

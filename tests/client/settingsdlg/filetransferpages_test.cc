// The file-transfer pages' rules without windows: favourites kept in two
// parallel lists, the text-mode patterns both ways, the mask filter, the
// advanced page's checks in their order, clamps and the browser's folder.
#include "client/settingsdlg/filetransferpages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/settings/config.h"
#include "client/settings/settingids.h"

namespace {

using Strings = std::vector<std::string>;

// A store with the remote favourites registered, holding `paths` and
// `names`.
struct FavoriteStore {
  // The two lists are filled independently, so nothing here forces equal lengths. A caller passes
  // as many names as paths, because entry i of one list belongs to entry i of the other.
  FavoriteStore(const Strings& paths, const Strings& names) {
    store.AddStringList(setting_section::kFileTransfer, setting::kFolderFavorite, false);
    store.AddStringList(setting_section::kFileTransfer, setting::kFavoriteDescription, false);
    store.AddString(setting_section::kFileTransfer, setting::kDefaultRemoteDirectory, "", false);
    for (const std::string& p : paths) store.ListAdd(setting::kFolderFavorite, p.c_str());
    for (const std::string& n : names) store.ListAdd(setting::kFavoriteDescription, n.c_str());
  }
  // Walks the list until ListGetAt returns null. An empty string is a valid entry and does not end
  // the walk. The entries are copied, so the result stays comparable after later edits to the
  // store.
  Strings List(int id) const {
    Strings out;
    for (int i = 0; const char* entry = store.ListGetAt(id, i); ++i) out.push_back(entry);
    return out;
  }
  Strings Paths() const { return List(setting::kFolderFavorite); }
  Strings Names() const { return List(setting::kFavoriteDescription); }
  CConfig store;
};

// Every refused edit expects false together with both lists exactly as they started. This catches
// an edit that touches one list before finding that the path is empty or the index is out of
// reach.
TEST(FileTransferPageRules, FavoriteEditsChangeBothListsTogether) {
  enum Op { kAdd, kReplace, kRemove, kMove };
  struct Case {
    const char* what;
    Op op;
    int index;  // kMove: index, step in `step`
    int step;
    const char* name;
    const char* path;
    // The value the edit must return: true only when the lists were altered.
    bool changed;
    Strings paths, names;
  };
  // The lists before every case: /a "A", /b "B", /c "C".
  const Case cases[] = {
      {"add", kAdd, 0, 0, "D", "/d", true, {"/a", "/b", "/c", "/d"}, {"A", "B", "C", "D"}},
      {"add without a name lists the path",
       kAdd,
       0,
       0,
       "",
       "/d",
       true,
       {"/a", "/b", "/c", "/d"},
       {"A", "B", "C", "/d"}},
      {"add without a path adds nothing",
       kAdd,
       0,
       0,
       "D",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"}},
      {"edit", kReplace, 1, 0, "X", "/x", true, {"/a", "/x", "/c"}, {"A", "X", "C"}},
      {"edit without a name", kReplace, 2, 0, "", "/x", true, {"/a", "/b", "/x"}, {"A", "B", "/x"}},
      {"edit to an empty path keeps the entry",
       kReplace,
       1,
       0,
       "X",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"}},
      {"edit without a selection",
       kReplace,
       -1,
       0,
       "X",
       "/x",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"}},
      {"delete", kRemove, 1, 0, "", "", true, {"/a", "/c"}, {"A", "C"}},
      {"delete without a selection",
       kRemove,
       -1,
       0,
       "",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"}},
      {"up", kMove, 1, -1, "", "", true, {"/b", "/a", "/c"}, {"B", "A", "C"}},
      {"up on the first", kMove, 0, -1, "", "", false, {"/a", "/b", "/c"}, {"A", "B", "C"}},
      {"down", kMove, 1, 1, "", "", true, {"/a", "/c", "/b"}, {"A", "C", "B"}},
      {"down on the last", kMove, 2, 1, "", "", false, {"/a", "/b", "/c"}, {"A", "B", "C"}},
      {"down without a selection",
       kMove,
       -1,
       1,
       "",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh store for each case keeps the starting lists the same, so cases can be added or
    // reordered freely.
    FavoriteStore s({"/a", "/b", "/c"}, {"A", "B", "C"});
    // Works on the store through a pointer, so `s` has to be declared first and outlive it.
    FavoriteFolders favorites(&s.store, kRemoteFavoriteIds);
    bool changed = false;
    switch (c.op) {
      case kAdd: changed = favorites.Add(c.name, c.path); break;
      case kReplace: changed = favorites.Replace(c.index, c.name, c.path); break;
      case kRemove: changed = favorites.Remove(c.index); break;
      case kMove: changed = favorites.Move(c.index, c.step); break;
    }
    EXPECT_EQ(c.changed, changed);
    EXPECT_EQ(c.paths, s.Paths());
    EXPECT_EQ(c.names, s.Names());
    // Reads the names through the class as well, which must agree with what the store holds.
    EXPECT_EQ(c.names, favorites.Names());
  }
}

// Checks the limit from both sides: not full with 0 to 29 entries, full with 30. The names are
// left empty, so the last entry at index 29 shows its path "/f29" as its name.
TEST(FileTransferPageRules, ThirtyFavoritesAreFull) {
  FavoriteStore s({}, {});
  FavoriteFolders favorites(&s.store, kRemoteFavoriteIds);
  for (int i = 0; i < 30; ++i) {
    EXPECT_FALSE(favorites.IsFull()) << i;
    ASSERT_TRUE(favorites.Add("", "/f" + std::to_string(i)));
  }
  EXPECT_EQ(30, favorites.Count());
  EXPECT_TRUE(favorites.IsFull());
  EXPECT_EQ("/f29", favorites.Name(29));
}

// A comma ends a pattern rather than separating two, so "txt," holds one pattern and not a second
// empty one. Text after the last comma still counts, which is why "txt" and "txt," load alike.
TEST(FileTransferPageRules, AsciiExtensionsSplitAndJoinAsStored) {
  struct Case {
    const char* stored;
    Strings patterns;
    const char* saved;
  };
  const Case cases[] = {
      {"txt,html,htm,bat", {"txt", "html", "htm", "bat"}, "txt,html,htm,bat,"},
      // What was saved loads the same.
      {"txt,html,htm,bat,", {"txt", "html", "htm", "bat"}, "txt,html,htm,bat,"},
      {"", {}, ""},
      {"txt", {"txt"}, "txt,"},
      // An empty field between commas is an empty pattern.
      {"a,,b", {"a", "", "b"}, "a,,b,"},
      {",a", {"", "a"}, ",a,"},
      {",", {""}, ","},
      {"*.c,read??.me", {"*.c", "read??.me"}, "*.c,read??.me,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(c.patterns, SplitAsciiExtensions(c.stored));
    // Joins the result of the split, so this covers the whole load and save trip. It keeps "" (no
    // patterns, saved as "") apart from "," (one empty pattern, saved as ",").
    EXPECT_EQ(c.saved, JoinAsciiExtensions(SplitAsciiExtensions(c.stored)));
  }
}

// Other characters are dropped and the digits around them close up; the input is not refused. The
// result can therefore be short: "648" becomes "64", a file mask that CheckTransferLimits reports
// as kFileMask.
TEST(FileTransferPageRules, MasksKeepOctalDigitsOnly) {
  struct Case {
    const char* typed;
    const char* kept;
  };
  const Case cases[] = {
      {"644", "644"}, {"6x4", "64"}, {"648", "64"}, {"8", ""},        {"a", ""},
      {"777", "777"}, {"0", "0"},    {"9-1", "1"},  {"6 4 4", "644"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kept, KeepOctalDigits(c.typed)) << c.typed;
}

// The order is file mask, directory mask, buffer count, buffer size. With "644", "7", 40 and 0 the
// last three are all bad, and only kDirectoryMask comes back.
TEST(FileTransferPageRules, AdvancedChecksStopAtTheFirstFaultInOrder) {
  using F = TransferLimitsFault;
  struct Case {
    const char* file_mask;
    const char* directory_mask;
    // The cases pin the edges: 1 and 39 buffers pass while 0 and 40 fail, and 1 and 32 kb pass
    // while 0, -1 and 33 fail.
    int buffers, kb;
    F fault;
  };
  const Case cases[] = {
      {"644", "755", 10, 32, F::kNone},
      {"644", "755", 39, 32, F::kNone},
      {"644", "755", 1, 1, F::kNone},
      // Both masks short: only the file mask is reported.
      {"64", "75", 10, 32, F::kFileMask},
      {"", "755", 10, 32, F::kFileMask},
      {"644", "7", 40, 0, F::kDirectoryMask},
      {"644", "755", 40, 32, F::kBuffers},
      {"644", "755", 0, 0, F::kBuffers},
      {"644", "755", 10, 0, F::kBufferSize},
      {"644", "755", 10, 33, F::kBufferSize},
      {"644", "755", 10, -1, F::kBufferSize},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.fault, CheckTransferLimits(c.file_mask, c.directory_mask, c.buffers, c.kb))
        << c.file_mask << " " << c.directory_mask << " " << c.buffers << " " << c.kb;
}

TEST(FileTransferPageRules, ClampsAndTheBrowserFolder) {
  // The arguments are value, lowest and highest, with both ends allowed: 7 in 0 to 3 gives 3, and
  // -2 gives 0.
  EXPECT_EQ(3, ClampSetting(7, 0, 3));
  EXPECT_EQ(0, ClampSetting(-2, 0, 3));
  EXPECT_EQ(2, ClampSetting(5, 0, 2));
  EXPECT_EQ(1, ClampSetting(1, 0, 2));
  struct Case {
    const char* application;
    // The expected text before the last separator, without the separator itself. A file directly
    // under the root keeps "/", since cutting it would leave nothing, and a bare file name gives
    // "".
    const char* folder;
  };
  const Case cases[] = {
      {"/usr/bin/gedit", "/usr/bin"},
      {"/gedit", "/"},
      {"notepad.exe", ""},
      {"", ""},
      {"C:\\Windows\\notepad.exe", "C:\\Windows"},
      // "/" wins over "\" wherever it is.
      {"/opt/a\\b", "/opt"},
  };
  // For "/opt/a\b" the cut falls at the second "/", giving "/opt"; cutting at the later backslash
  // would give "/opt/a".
  for (const Case& c : cases)
    EXPECT_EQ(c.folder, ApplicationFolder(c.application)) << c.application;
}

}  // namespace

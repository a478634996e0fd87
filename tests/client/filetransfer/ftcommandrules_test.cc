// The file-transfer window's file commands without a display: enabling by
// pane, session and selection; the clipboard commands; favourites; the
// remote file menu's texts and items.
#include "client/filetransfer/ftcommandrules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/row_name.h"

namespace {

// A state built from flags: 'o' open, 'l' local list selection, 'r' remote
// list selection, 'f' the first remote row is a folder, 'v' local pane
// visible, 'k' local folder known, 'L' local label edit, 'R' remote label
// edit, 'T' tree rename, 't' text on the clipboard, 'F' files on it,
// '1' SFTP version 1, 'j' one running job.
FileCommandState State(int pane, const char* flags) {
  // Fields whose flag is not given keep the struct's defaults. The rename rows rely on this: "o"
  // must leave an SFTP version other than 1, or the remote tree could not be renamed.
  FileCommandState s;
  s.pane = pane;
  // One character is one flag and their order does not matter, so "orl" and "olr" build the same
  // state.
  for (const char* f = flags; *f; ++f) {
    switch (*f) {
      case 'o':
        s.open = true;
        break;
      case 'l':
        s.local_list_selection = true;
        break;
      case 'r':
        s.remote_list_selection = true;
        break;
      case 'f':
        s.first_remote_is_folder = true;
        break;
      case 'v':
        s.local_pane_visible = true;
        break;
      case 'k':
        s.local_folder_known = true;
        break;
      case 'L':
        s.local_label_edit = true;
        break;
      case 'R':
        s.remote_label_edit = true;
        break;
      case 'T':
        s.tree_rename = true;
        break;
      case 't':
        s.clipboard_text = true;
        break;
      case 'F':
        s.clipboard_files = true;
        break;
      case '1':
        // This flag sets a number rather than a bool; it matters to the rename rows for the remote
        // panes, while the local list ignores it.
        s.sftp_version = 1;
        break;
      case 'j':
        s.running_jobs = 1;
        break;
      default:
        // A mistyped flag fails the test instead of passing silently as a flag not set.
        // ADD_FAILURE is used because the fatal gtest macros return without a value, which a
        // function returning a state cannot do.
        ADD_FAILURE() << "flag " << *f;
    }
  }
  return s;
}

struct EnableCase {
  const char* name;
  // The numeric command id, written out so that a changed id constant makes a row fail.
  int command;
  // Pane numbers as the rows use them: 0 local tree, 1 local list, 2 remote tree, 3 remote list, 4
  // local combo, 5 remote combo.
  int pane;
  // Letters for State() above; an empty string is a state with nothing but defaults, so no session
  // is open.
  const char* flags;
  bool enabled;
};

// Neighbouring rows mostly differ in one flag, so a failure points at one condition. For example,
// command 34185 on pane 3 is enabled with "orvk", and dropping either v or k disables it. Ids 3202
// and 3203 are the tool forms of New Folder and Delete and go by the remote side even when the
// pane is local: on pane 0 with "o", 33074 would be enabled, but 3203 is not without a remote row.
// When adding a condition, add both the row that meets it and the row that just misses it.
const EnableCase kEnableCases[] = {
    // Delete: local tree always, lists need a row, remote needs the session,
    // the combos never.
    {"delete_local_tree", 33074, 0, "", true},
    {"delete_local_list_without_row", 33074, 1, "o", false},
    {"delete_local_list_with_row", 33074, 1, "l", true},
    {"delete_remote_tree_closed", 33074, 2, "r", false},
    {"delete_remote_tree_open", 33074, 2, "o", true},
    {"delete_remote_list_open_no_row", 33074, 3, "o", false},
    {"delete_remote_list_open_row", 33074, 3, "or", true},
    {"delete_local_combo", 33074, 4, "olr", false},
    {"delete_remote_combo", 33074, 5, "olr", false},
    {"delete_tool_needs_a_remote_row", 3203, 0, "o", false},
    {"delete_tool_remote_row", 3203, 0, "or", true},
    {"properties_follow_delete", 34011, 3, "or", true},
    {"properties_remote_combo", 34011, 5, "or", false},
    // New Folder.
    {"new_folder_local_always", 33073, 1, "", true},
    {"new_folder_local_combo_always", 33073, 4, "", true},
    {"new_folder_remote_closed", 33073, 2, "", false},
    {"new_folder_remote_open", 33073, 3, "o", true},
    {"new_folder_remote_combo_open", 33073, 5, "o", true},
    {"new_folder_tool_closed", 3202, 0, "", false},
    {"new_folder_tool_open", 3202, 0, "o", true},
    // Rename: never on the local tree or the combos; never on a remote pane
    // of an SFTP version 1 server.
    {"rename_local_tree", 33075, 0, "ol", false},
    {"rename_local_list_row", 33075, 1, "l", true},
    {"rename_remote_tree", 33075, 2, "o", true},
    {"rename_remote_tree_version_1", 33075, 2, "o1", false},
    {"rename_remote_list_row", 33075, 3, "or", true},
    {"rename_remote_list_version_1", 33075, 3, "or1", false},
    {"rename_local_list_version_1", 33075, 1, "l1", true},
    {"rename_remote_combo", 33075, 5, "or", false},
    // Open, View, Edit by the first selected row.
    {"open_folder_row", 34001, 3, "orf", true},
    {"open_file_row", 34001, 3, "or", false},
    {"view_file_row", 34111, 3, "or", true},
    {"view_folder_row", 34111, 3, "orf", false},
    {"edit_file_row", 34112, 3, "or", true},
    {"edit_closed", 34112, 3, "r", false},
    {"view_no_row", 34111, 3, "o", false},
    // Transfers.
    {"upload_dialog_open", 33071, 0, "o", true},
    {"upload_dialog_closed", 33071, 3, "", false},
    {"download_dialog_remote_tree", 33072, 2, "o", true},
    {"download_dialog_remote_list_no_row", 33072, 3, "o", false},
    {"download_dialog_remote_list_row", 33072, 3, "or", true},
    {"download_dialog_local_list", 33072, 1, "orl", false},
    {"upload_local_tree", 34184, 0, "o", true},
    {"upload_local_list_no_row", 34184, 1, "o", false},
    {"upload_local_list_row", 34184, 1, "ol", true},
    {"upload_closed", 34184, 1, "l", false},
    {"upload_remote_list", 34184, 3, "olr", false},
    {"download_remote_list_row", 34185, 3, "orvk", true},
    {"download_local_pane_hidden", 34185, 3, "ork", false},
    {"download_local_folder_unknown", 34185, 3, "orv", false},
    {"download_remote_tree", 34185, 2, "ovk", true},
    {"download_local_list", 34185, 1, "orvkl", false},
    {"cancel_without_jobs", 34183, 3, "o", false},
    {"cancel_with_a_job", 34183, 0, "j", true},
    {"mode_closed", 34091, 3, "", false},
    {"mode_open", 34092, 0, "o", true},
    // Copy and Cut.
    {"copy_local_tree", 57634, 0, "", true},
    {"copy_local_list_no_row", 57634, 1, "o", false},
    {"copy_local_list_label_edit", 57634, 1, "L", true},
    {"cut_local_list_row", 57635, 1, "l", true},
    {"copy_remote_tree_closed", 57634, 2, "", false},
    {"copy_remote_tree_open", 57634, 2, "o", true},
    {"copy_remote_list_no_row", 57634, 3, "o", false},
    {"cut_remote_list_label_edit", 57635, 3, "oR", true},
    {"copy_remote_list_row_closed", 57634, 3, "r", false},
    {"copy_local_combo", 57634, 4, "", true},
    {"copy_remote_combo_closed", 57634, 5, "", false},
    // Paste: text while a label is edited or in a combo, else a file list.
    {"paste_local_tree_files", 57637, 0, "F", true},
    {"paste_local_tree_text", 57637, 0, "t", false},
    {"paste_local_list_label_text", 57637, 1, "Lt", true},
    {"paste_local_list_label_files", 57637, 1, "LF", false},
    {"paste_remote_tree_rename_text", 57637, 2, "Tt", true},
    {"paste_remote_tree_files_closed", 57637, 2, "F", false},
    {"paste_remote_tree_files", 57637, 2, "oF", true},
    {"paste_remote_list_text", 57637, 3, "ot", false},
    {"paste_remote_list_files", 57637, 3, "oF", true},
    {"paste_remote_list_label_text", 57637, 3, "oRt", true},
    {"paste_local_combo_text", 57637, 4, "t", true},
    {"paste_local_combo_files", 57637, 4, "F", false},
    {"paste_remote_combo_text_closed", 57637, 5, "t", false},
    {"paste_remote_combo_text", 57637, 5, "ot", true},
    // Favourites and verbs.
    {"add_favorite_closed", 34176, 0, "", false},
    {"add_favorite_open", 34176, 0, "o", true},
    {"add_local_favorite", 34192, 0, "", true},
    {"arrange_favorites_closed", 3024, 3, "", true},
    {"arrange_local_favorites", 34193, 1, "o", true},
    {"remote_favorite_closed", 40003, 1, "", false},
    {"remote_favorite_open", 40003, 1, "o", true},
    {"local_favorite", 41007, 1, "", true},
    {"verb_open", 42001, 3, "or", true},
    {"verb_closed", 42000, 3, "r", false},
};

class CommandEnabling : public ::testing::TestWithParam<EnableCase> {};

// The state is built afresh for each row, so no flag carries over from one case to the next.
TEST_P(CommandEnabling, ByPaneSessionAndSelection) {
  const EnableCase& c = GetParam();
  EXPECT_EQ(c.enabled, IsFileCommandEnabled(c.command, State(c.pane, c.flags)));
}
INSTANTIATE_TEST_SUITE_P(Table, CommandEnabling, ::testing::ValuesIn(kEnableCases), RowName());

// The ids run on from 34090, so mode 2 gives 34092. Modes 3 and -1 lie just past either end and
// must give -1, not the neighbouring ids 34093 and 34089.
TEST(TransferModeMark, OneRadioPerModeAndNoneOutside) {
  EXPECT_EQ(34090, TransferModeCommand(0));
  EXPECT_EQ(34091, TransferModeCommand(1));
  EXPECT_EQ(34092, TransferModeCommand(2));
  EXPECT_EQ(-1, TransferModeCommand(3));
  EXPECT_EQ(-1, TransferModeCommand(-1));
}

// ---- Favourites ----

TEST(Favorites, TheThirtiethIsAddedTheThirtyFirstRefused) {
  // Parallel lists: the name at an index belongs to the path at the same index, so both must grow
  // together.
  std::vector<std::string> paths, names;
  for (int i = 0; i < 30; ++i) {
    // The count passed is the one before the add, so 0 to 29 still ask and 30 is full. ASSERT ends
    // the test at the first failure, as each later count depends on the adds before it.
    ASSERT_EQ(kFavoriteAsk, CheckFavoriteAdd(paths.size(), false, true)) << i;
    ASSERT_TRUE(AddFavorite(&paths, &names, "/f" + std::to_string(i), ""));
  }
  EXPECT_EQ(kFavoriteFull, CheckFavoriteAdd(paths.size(), false, true));
  // A count already past the limit is refused as well, so the limit cannot be a test for exactly
  // 30. This call has the local flag set, which shows that both sides share the limit.
  EXPECT_EQ(kFavoriteFull, CheckFavoriteAdd(31, true, true));
}

// The second argument marks the local side and the third a real folder. The third matters just for
// the local side: (true, false) is refused, while (false, false) still asks.
TEST(Favorites, LocalNeedsARealFolderRemoteDoesNot) {
  EXPECT_EQ(kFavoriteSpecialFolder, CheckFavoriteAdd(0, true, false));
  EXPECT_EQ(kFavoriteAsk, CheckFavoriteAdd(0, true, true));
  EXPECT_EQ(kFavoriteAsk, CheckFavoriteAdd(0, false, false));
}

// The refused add must leave both lists alone; a stray "name" entry would shift each later name
// against its path. The final comparison of whole lists would catch that.
TEST(Favorites, EmptyNameBecomesThePathEmptyPathStoresNothing) {
  std::vector<std::string> paths = {"/a"}, names = {"A"};
  EXPECT_FALSE(AddFavorite(&paths, &names, "", "name"));
  EXPECT_TRUE(AddFavorite(&paths, &names, "/srv/data", ""));
  EXPECT_TRUE(AddFavorite(&paths, &names, "/home", "Home"));
  EXPECT_EQ((std::vector<std::string>{"/a", "/srv/data", "/home"}), paths);
  EXPECT_EQ((std::vector<std::string>{"A", "/srv/data", "Home"}), names);
}

// With two paths and one name, nothing tells which path the name belongs to, so both lists are
// emptied and true reports the change.
TEST(Favorites, ListsOfDifferentLengthsAreBothEmptied) {
  std::vector<std::string> paths = {"/a", "/b"}, names = {"A"};
  EXPECT_TRUE(EmptyMismatchedFavorites(&paths, &names));
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(names.empty());
  // Lists of equal length are kept as they are, and false says that nothing was changed.
  paths = {"/a"};
  names = {"A"};
  EXPECT_FALSE(EmptyMismatchedFavorites(&paths, &names));
  EXPECT_EQ(1u, paths.size());
  EXPECT_EQ(1u, names.size());
}

// Name and path must both match, and the name exactly: "Drive /" with the path /srv keeps its
// name, and so does "drive /" with the path /.
TEST(Favorites, OnlyTheRootsDriveNameShowsAsTheRootFolder) {
  struct Case {
    const char* name;
    const char* path;
    const char* shown;
  } cases[] = {
      {"Drive /", "/", "Root Folder (/)"},
      {"Drive /home/ann", "/home/ann", "Drive /home/ann"},
      {"Drive /", "/srv", "Drive /"},
      {"drive /", "/", "drive /"},
      {"Top", "/", "Top"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, ShownLocalFavoriteName(c.name, c.path)) << c.name << " " << c.path;
}

// ---- The remote file menu ----

struct TextCase {
  const char* name;
  const char* in;
  const char* out;
};

// Traced for "/opt/view.sh -x": the cut at the dot leaves "/opt/view", and the part after the last
// slash is "view". For "/usr/bin/xed --new-window" the blank makes the cut and "xed" remains.
// Empty input gives an empty name.
const TextCase kViewerCases[] = {
    {"plain_program", "gedit", "gedit"},
    {"path", "/usr/bin/mousepad", "mousepad"},
    {"path_with_arguments", "/usr/bin/xed --new-window", "xed"},
    {"windows_program", "notepad.exe", "notepad"},
    {"dot_before_the_blank", "/opt/view.sh -x", "view"},
    {"empty", "", ""},
};
class ViewerName : public ::testing::TestWithParam<TextCase> {};
TEST_P(ViewerName, CutAtDotOrBlankThenFileNamePart) {
  EXPECT_EQ(GetParam().out, ViewerNameOf(GetParam().in));
}
INSTANTIATE_TEST_SUITE_P(Table, ViewerName, ::testing::ValuesIn(kViewerCases), RowName());

// An ampersand goes only when the very next character is one of the menu letters, in either case;
// O and G are not among them. In "A&&&v" the first two ampersands are each followed by another
// ampersand and stay, and the third stands before v and goes, leaving "A&&v". The result is not
// scanned again, so "&&e" ends as "&e". An ampersand at the end has no letter after it and stays.
const TextCase kMnemonicCases[] = {
    {"menu_letters_lose_their_mark", "&View &Edit &Copy C&ut &Lock &Mail &Rename &Delete",
     "View Edit Copy Cut Lock Mail Rename Delete"},
    {"upper_case_too", "&VIEW &DIFF", "VIEW DIFF"},
    {"other_letters_keep_theirs", "&Open with &Gimp", "&Open with &Gimp"},
    {"double_ampersand_keeps_the_second", "A&&&v", "A&&v"},
    {"letter_not_looked_at_again", "&&e", "&e"},
    {"trailing_ampersand", "Print&", "Print&"},
    {"no_mark", "Image Viewer", "Image Viewer"},
};
class VerbText : public ::testing::TestWithParam<TextCase> {};
TEST_P(VerbText, MenuMnemonicsStripped) {
  EXPECT_EQ(GetParam().out, StripMenuMnemonics(GetParam().in));
}
INSTANTIATE_TEST_SUITE_P(Table, VerbText, ::testing::ValuesIn(kMnemonicCases), RowName());

TEST(FilePopup, ItemsByTheFirstSelectedRow) {
  // The first two columns are the input, the other three the expected plan. A folder offers Open
  // and a file View and Edit, which agrees with the rows for 34001, 34111 and 34112 in the
  // enabling table.
  struct Row {
    bool folder, file, view, open, edit;
  } rows[] = {
      {false, false, false, false, false},  // no row
      {true, false, false, true, false},    // a folder row
      {false, true, true, false, true},     // a file row
  };
  for (const Row& r : rows) {
    FilePopupPlan plan = PlanFilePopup(r.folder, r.file);
    // The two inputs are added to the message because the rows have no names and nothing else
    // would tell which one failed.
    EXPECT_EQ(r.view, plan.view) << r.folder << r.file;
    EXPECT_EQ(r.open, plan.open) << r.folder << r.file;
    EXPECT_EQ(r.edit, plan.edit) << r.folder << r.file;
  }
}

// The first call is the accepted one, and the next three each change one argument of it. The count
// must be exactly 1, so both 0 and 2 are refused. "folder.d" has an extension but is refused for
// its folder flag, and "Makefile" is refused for having no dot.
TEST(FilePopup, VerbsOnlyForOneSelectedFileWithAnExtension) {
  EXPECT_TRUE(WantsShellVerbs(true, 1, false, "notes.txt"));
  EXPECT_FALSE(WantsShellVerbs(false, 1, false, "notes.txt"));
  EXPECT_FALSE(WantsShellVerbs(true, 2, false, "notes.txt"));
  EXPECT_FALSE(WantsShellVerbs(true, 0, false, "notes.txt"));
  EXPECT_FALSE(WantsShellVerbs(true, 1, true, "folder.d"));
  EXPECT_FALSE(WantsShellVerbs(true, 1, false, "Makefile"));
}

}  // namespace

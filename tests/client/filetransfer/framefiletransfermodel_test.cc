// The file-transfer window's display-free rules: Tab order, the folder
// histories, the layouts, view modes, closing and the window's own keys.
#include "client/filetransfer/framefiletransfermodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/row_name.h"

namespace {

// ---- Tab order ----

struct TabCase {
  // No test body reads this column. RowName() takes the rows' test names for the suite, and gtest
  // wants those unique and made of letters, digits and underscores.
  const char* name;
  // Positional flags: the first admits panes 0 and 1, the second pane 4, the third panes 2 and 3,
  // the fourth pane 5. A combo also needs its side's flag: {false, true, true, true} drops pane 4
  // along with 0 and 1 and leaves 5, 2, 3.
  FocusCandidates candidates;
  std::vector<int> cycle;
};
const TabCase kTabCases[] = {
    {"everything", {true, true, true, true}, {4, 0, 1, 5, 2, 3}},
    {"local_combo_on_the_file_bar_hidden", {true, false, true, true}, {0, 1, 5, 2, 3}},
    {"local_pane_hidden", {false, true, true, true}, {5, 2, 3}},
    {"local_pane_hidden_no_combo", {false, false, true, false}, {2, 3}},
    {"no_session", {true, true, false, true}, {4, 0, 1}},
    {"nothing", {false, false, false, false}, {}},
};
class TabOrder : public ::testing::TestWithParam<TabCase> {};

TEST_P(TabOrder, CandidatesAndCyclingBothWays) {
  const TabCase& c = GetParam();
  std::vector<int> panes = FocusCyclePanes(c.candidates);
  ASSERT_EQ(c.cycle, panes);
  size_t n = panes.size();
  // For the empty row the body does not run, so there is no division by a zero n.
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(panes[(i + 1) % n], NextFocusPane(panes, panes[i], false)) << i;
    // Adding n first keeps the unsigned index from wrapping below zero: with i = 0 and n = 6 it
    // gives 5, the last pane.
    EXPECT_EQ(panes[(i + n - 1) % n], NextFocusPane(panes, panes[i], true)) << i;
  }
}
INSTANTIATE_TEST_SUITE_P(Table, TabOrder, ::testing::ValuesIn(kTabCases), RowName());

TEST(TabOrderEdges, FrameFocusCountsAsFirstAndForeignWindowsAreLeftAlone) {
  // As an argument -1 stands for the frame itself; as a result it means that no pane is chosen.
  std::vector<int> remote = {kPaneRemoteTree, kPaneRemoteList};
  // The frame itself focused: the first pane counts as focused.
  EXPECT_EQ(kPaneRemoteList, NextFocusPane(remote, -1, false));
  // Shift+Tab from the first goes to the last.
  EXPECT_EQ(kPaneRemoteList, NextFocusPane(remote, kPaneRemoteTree, true));
  // The focus elsewhere (a pane not cycled): the key goes on.
  EXPECT_EQ(-1, NextFocusPane(remote, kPaneLocalList, false));
  // An empty cycle has no first pane for the frame to stand for, so the answer is -1 here too.
  EXPECT_EQ(-1, NextFocusPane({}, -1, false));
}

TEST(PaneSides, RemotePanesAreTreeListAndRemoteCombo) {
  for (int pane = 0; pane < 6; ++pane)
    EXPECT_EQ(pane == 2 || pane == 3 || pane == 5, IsRemotePane(pane)) << pane;
}

// ---- Histories ----

std::vector<std::string> Numbered(int count) {
  // The newest entry comes last, as in a stored history: Numbered(30) runs from /f0 to /f29.
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back("/f" + std::to_string(i));
  return v;
}

TEST(FolderHistory, NewestFirstNoDuplicatesAtMostThirty) {
  std::vector<std::string> history;
  EXPECT_TRUE(AddFolderHistory(&history, "/a"));
  EXPECT_TRUE(AddFolderHistory(&history, "/b"));
  // A repeated folder returns false and keeps its old place; it does not move up to newest, as the
  // order checked below shows.
  EXPECT_FALSE(AddFolderHistory(&history, "/a"));
  // Exact comparison: another case is another folder.
  EXPECT_TRUE(AddFolderHistory(&history, "/A"));
  // The history is stored oldest first, and the combo gets it reversed.
  EXPECT_EQ((std::vector<std::string>{"/a", "/b", "/A"}), history);
  EXPECT_EQ((std::vector<std::string>{"/A", "/b", "/a"}), FolderHistoryComboEntries(history));

  // Exactly at the limit, so one more add has to push out one entry, /f0.
  history = Numbered(30);
  EXPECT_TRUE(AddFolderHistory(&history, "/new"));
  ASSERT_EQ(30u, history.size());
  EXPECT_EQ("/f1", history.front());  // the oldest went
  EXPECT_EQ("/new", history.back());
  std::vector<std::string> combo = FolderHistoryComboEntries(history);
  // This must be an ASSERT: front() and back() on an empty vector would be undefined.
  ASSERT_EQ(30u, combo.size());
  EXPECT_EQ("/new", combo.front());
  EXPECT_EQ("/f1", combo.back());
}

TEST(FolderHistory, AnOverlongStoredHistoryIsCutToThirtyOnBothSides) {
  // A hand-edited settings file may hold more: the combo shows the newest
  // thirty, and the next add brings the history back to thirty.
  std::vector<std::string> history = Numbered(45);
  // Of /f0 to /f44 the newest thirty are /f15 to /f44, shown in reverse.
  std::vector<std::string> combo = FolderHistoryComboEntries(history);
  ASSERT_EQ(30u, combo.size());
  EXPECT_EQ("/f44", combo.front());
  EXPECT_EQ("/f15", combo.back());
  // The add makes 46 entries, so sixteen go from the front, /f0 to /f15, not just the one that a
  // full history loses.
  EXPECT_TRUE(AddFolderHistory(&history, "/new"));
  EXPECT_EQ(30u, history.size());
  EXPECT_EQ("/f16", history.front());
}

// ---- Layouts ----

struct LayoutCase {
  const char* name;
  // The raw setting, which may lie outside 0 to 3; the layout column holds the value it is
  // resolved to.
  int setting;
  int layout;
  FileTransferDock local_dock;
  FileTransferDock folder_bar_dock;
  bool remote_tree_shown;
  bool side_by_side;
  int side_width_extra;
};
// A setting out of range falls back to layout 2, not to the nearest end: 7 does not become 3, and
// -1 does not become 0.
const LayoutCase kLayoutCases[] = {
    {"remote_on_top", 0, 0, kDockBottom, kDockTop, true, false, 0},
    {"remote_on_right", 1, 1, kDockLeft, kDockTop, false, true, 16},
    {"remote_on_left", 2, 2, kDockRight, kDockTop, false, true, 4},
    {"remote_on_bottom", 3, 3, kDockTop, kDockBottom, true, false, 0},
    {"above_range_is_remote_on_left", 7, 2, kDockRight, kDockTop, false, true, 4},
    {"below_range_is_remote_on_left", -1, 2, kDockRight, kDockTop, false, true, 4},
};
class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, DockingOfEachBar) {
  const LayoutCase& c = GetParam();
  PaneLayoutPlan plan = PlanPaneLayout(c.setting);
  EXPECT_EQ(c.layout, plan.layout);
  EXPECT_EQ(c.local_dock, plan.local_dock);
  EXPECT_EQ(c.folder_bar_dock, plan.folder_bar_dock);
  // Checked against a constant because the transfer bar's dock is the same for every setting in
  // the table.
  EXPECT_EQ(kDockBottom, plan.transfer_dock);
  EXPECT_EQ(c.remote_tree_shown, plan.remote_tree_shown);
  EXPECT_EQ(c.side_by_side, plan.side_by_side);
  EXPECT_EQ(c.side_width_extra, plan.side_width_extra);
}
INSTANTIATE_TEST_SUITE_P(Table, Layouts, ::testing::ValuesIn(kLayoutCases), RowName());

// ---- View modes ----

TEST(ListDisplayMode, ClampedModeAndCommandBothWays) {
  // The command ids do not follow the mode order (mode 0 is 59409, mode 1 is 59408), so a command
  // cannot be worked out as a base plus the mode. Modes out of range take the nearest end: -1 acts
  // as 0 and 7 as 3.
  struct {
    int mode, command;
  } rows[] = {{-1, 59409}, {0, 59409}, {1, 59408}, {2, 59410}, {3, 59411}, {7, 59411}};
  for (auto& r : rows) EXPECT_EQ(r.command, ListDisplayModeCommand(r.mode)) << r.mode;
  // The round trip holds just for the four real modes; a clamped mode such as 7 would come back as
  // 3.
  for (int mode = 0; mode < 4; ++mode)
    EXPECT_EQ(mode, ListDisplayModeOfCommand(ListDisplayModeCommand(mode)));
  EXPECT_EQ(-1, ListDisplayModeOfCommand(33070));
}

// ---- Closing ----

struct CloseCase {
  const char* name;
  FileTransferCloseState state;
  FileTransferCloseAction action;
};
// With 1 in the first field the program exits, whether or not there is a session. Above 1, the
// rows that start {2, true} show the rest: a false last field detaches, and with a true one the
// third field decides, 1 asking first and 2 ending the session without a question.
const CloseCase kCloseCases[] = {
    {"only_window_exits", {1, true, 1, true}, kCloseExitProgram},
    {"only_window_without_session_exits", {1, false, 0, false}, kCloseExitProgram},
    {"only_session_of_the_connection_asks", {2, true, 1, true}, kCloseAskThenEndSession},
    {"terminal_session_beside_ends_only_ours", {2, true, 2, true}, kCloseEndSession},
    {"no_session_detaches", {2, true, 1, false}, kCloseDetach},
    {"disconnected_detaches", {3, false, 0, false}, kCloseDetach},
};
class CloseRule : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseRule, Action) {
  EXPECT_EQ(GetParam().action, DecideFileTransferClose(GetParam().state));
}
INSTANTIATE_TEST_SUITE_P(Table, CloseRule, ::testing::ValuesIn(kCloseCases), RowName());

// ---- Keys ----

struct KeyCase {
  const char* name;
  // The keep-their-keys rows win over the actions: Enter on pane 3 opens, but with the popup flag
  // set it is left to default handling. The inside-local-pane flag also beats the connect rule,
  // since its row has no connection and still gives kKeyDefault.
  FileTransferKeyState state;
  FileTransferKeyAction action;
};
// key, alt, connected, popup, list editing, inside local pane, pane
const KeyCase kKeyCases[] = {
    {"enter_without_connection_connects", {kFtKeyEnter, false, false, false, false, false, 3},
     kKeyConnect},
    {"space_without_connection_connects", {kFtKeySpace, false, false, false, false, false, 2},
     kKeyConnect},
    {"alt_space_is_the_system_menu", {kFtKeySpace, true, false, false, false, false, 2},
     kKeyDefault},
    {"enter_on_list_opens", {kFtKeyEnter, false, true, false, false, false, 3}, kKeyOpen},
    {"enter_on_tree_is_the_trees", {kFtKeyEnter, false, true, false, false, false, 2},
     kKeyDefault},
    {"delete_on_list", {kFtKeyDelete, false, true, false, false, false, 3}, kKeyDelete},
    {"delete_on_tree_is_the_trees", {kFtKeyDelete, false, true, false, false, false, 2},
     kKeyDefault},
    {"backspace_on_list", {kFtKeyBackspace, false, true, false, false, false, 3}, kKeyUp},
    {"backspace_on_tree", {kFtKeyBackspace, false, true, false, false, false, 2}, kKeyUp},
    {"backspace_in_remote_combo_edits", {kFtKeyBackspace, false, true, false, false, false, 5},
     kKeyDefault},
    {"f5_in_remote_combo", {kFtKeyF5, false, true, false, false, false, 5}, kKeyRemoteRefresh},
    {"f5_in_local_combo_on_file_bar", {kFtKeyF5, false, true, false, false, false, 4},
     kKeyLocalRefresh},
    {"label_edit_keeps_its_keys", {kFtKeyDelete, false, true, false, true, false, 3},
     kKeyDefault},
    {"popup_keeps_its_keys", {kFtKeyEnter, false, true, true, false, false, 3}, kKeyDefault},
    {"local_pane_keeps_its_keys", {kFtKeyEnter, false, false, false, false, true, 1},
     kKeyDefault},
};
class KeyRule : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRule, Action) {
  EXPECT_EQ(GetParam().action, DecideFileTransferKey(GetParam().state));
}
INSTANTIATE_TEST_SUITE_P(Table, KeyRule, ::testing::ValuesIn(kKeyCases), RowName());

}  // namespace

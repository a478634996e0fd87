// The panes' drag, drop and slow-click rules without a display: where
// files dropped on a remote row go, which remote files a remote drag
// dropped on the local side carried, and when a click starts a rename.
#include "client/filetransfer/panerules.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteDropFolder, AFolderRowTakesTheDropEverythingElseLeavesItInTheCurrentFolder) {
  const struct {
    const char* current;
    bool folder_row;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/home/u", true, "docs", "/home/u/docs"},
      {"/", true, "etc", "/etc"},
      {"/home/u/", true, "with blank", "/home/u/with blank"},
      // "\" is a character of names here, never a separator.
      {"/home/a\\", true, "d", "/home/a\\/d"},
      {"/home/u", true, "x\\y", "/home/u/x\\y"},
      {"/home/u", false, "a.txt", "/home/u"},
      {"/home/u", false, "", "/home/u"},
      {"/home/u", true, "", "/home/u"},
      {"/home/u", true, "..", "/home/u"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, RemoteDropFolder(c.current, c.folder_row, c.name))
        << c.current << " + " << c.name;
}

TEST(RemoteSourcesOfDrop, EachDroppedCopyNamesItsFileInTheRemoteFolder) {
  const std::vector<std::string> dropped = {"/tmp/kv-work/3/a b.txt", "/tmp/kv-work/3/x\\y",
                                            "/tmp/kv-work/3/\xc3\xa4\xc3\xb6.bin",
                                            "/tmp/kv-work/3/a|b"};
  const struct {
    const char* remote_folder;
    std::vector<std::string> expected;
  } cases[] = {
      {"/home/u",
       {"/home/u/a b.txt", "/home/u/x\\y", "/home/u/\xc3\xa4\xc3\xb6.bin", "/home/u/a|b"}},
      {"/", {"/a b.txt", "/x\\y", "/\xc3\xa4\xc3\xb6.bin", "/a|b"}},
      {"/srv/", {"/srv/a b.txt", "/srv/x\\y", "/srv/\xc3\xa4\xc3\xb6.bin", "/srv/a|b"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, RemoteSourcesOfDrop(dropped, c.remote_folder, false)) << c.remote_folder;
}

TEST(RemoteSourcesOfDrop, ADragOfTheTreesFolderCarriesThatFolder) {
  EXPECT_EQ(std::vector<std::string>({"/home/u/docs"}),
            RemoteSourcesOfDrop({"/tmp/kv-work/4/docs"}, "/home/u/docs", true));
  EXPECT_TRUE(RemoteSourcesOfDrop({}, "/home/u/docs", true).empty());
}

// One step the user makes: a click (its release) with the selection it
// left, a double click's second press, or a focus change.
struct Step {
  enum Kind { kClick, kDoubleClick, kFocus, kActivate, kPress, kMove, kDrag } kind;
  long first_selected = -1;  // a click's row; a press or move: x
  int selected = 0;          // a click's count; a press or move: y
};

Step Click(long row, int selected = 1) { return {Step::kClick, row, row < 0 ? 0 : selected}; }
Step DoubleClick() { return {Step::kDoubleClick}; }
Step Focus() { return {Step::kFocus}; }
Step Activate() { return {Step::kActivate}; }
Step Press(int x, int y) { return {Step::kPress, x, y}; }
Step Move(int x, int y) { return {Step::kMove, x, y}; }
Step DragStarted() { return {Step::kDrag}; }
// The pointer's moves count as a drag beyond this many pixels.
constexpr int kDragDx = 4;
constexpr int kDragDy = 3;

TEST(SlowClickRename, OnlyAFurtherClickOnTheOneSelectedRowRenamesUnlessADoubleClickFollows) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool timer_started;  // by the last click
    bool renames;        // when the timer ends after all steps
  } cases[] = {
      {"second click on the selected row", {Click(2), Click(2)}, true, true},
      {"one click only remembers", {Click(2)}, false, false},
      {"a click on another row", {Click(2), Click(3)}, false, false},
      {"then on that row again", {Click(2), Click(3), Click(3)}, true, true},
      {"the focus came between", {Click(2), Focus(), Click(2)}, false, false},
      {"two rows selected forget the row", {Click(2), Click(2, 2), Click(2)}, false, false},
      {"a click on no row", {Click(2), Click(-1)}, false, false},
      {"no row twice", {Click(-1), Click(-1)}, false, false},
      {"a double click after the timer started", {Click(2), Click(2), DoubleClick()}, true, false},
      // The double click's own release is no further click.
      {"the release of a double click", {Click(2), DoubleClick(), Click(2)}, false, false},
      {"a slow click after a double click",
       {Click(2), DoubleClick(), Click(2), Click(2)},
       true,
       true},
      {"Enter opened the row meanwhile", {Click(2), Click(2), Activate()}, true, false},
      // A press that moved as far as a drag needs is no click.
      {"a press and release in place",
       {Click(2), Press(10, 10), Move(14, 13), Click(2)},
       true,
       true},
      {"a press moved sideways beyond the drag distance",
       {Click(2), Press(10, 10), Move(15, 10), Click(2)},
       false,
       false},
      {"a press moved down beyond the drag distance",
       {Click(2), Press(10, 10), Move(10, 14), Click(2)},
       false,
       false},
      {"a press moved away and back",
       {Click(2), Press(10, 10), Move(40, 10), Move(10, 10), Click(2)},
       false,
       false},
      {"the list started a drag", {Click(2), Press(10, 10), DragStarted(), Click(2)}, false, false},
      {"after a drag the next click only remembers",
       {Click(2), Press(10, 10), Move(40, 10), Click(2), Press(10, 10), Click(2)},
       false,
       false},
      {"a drag while the timer runs",
       {Click(2), Click(2), Press(10, 10), Move(40, 40)},
       true,
       false},
      {"a move without the button held", {Click(2), Click(2), Move(40, 40)}, true, true},
  };
  for (const auto& c : cases) {
    SlowClickRename rule;
    bool started = false;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kClick: started = rule.OnClick(step.first_selected, step.selected); break;
        case Step::kDoubleClick: rule.OnDoubleClick(); break;
        case Step::kFocus: rule.OnFocusChange(); break;
        case Step::kActivate: rule.OnActivated(); break;
        case Step::kPress: rule.OnPress(step.first_selected, step.selected); break;
        case Step::kMove: rule.OnMove(step.first_selected, step.selected, kDragDx, kDragDy); break;
        case Step::kDrag: rule.OnDragStarted(); break;
      }
    }
    EXPECT_EQ(c.timer_started, started) << c.what;
    EXPECT_EQ(c.renames, started && rule.OnTimeout()) << c.what;
  }
}

TEST(SlowClickRename, TheTimerLastsTheDoubleClickTimePlus200Ms) {
  const struct {
    int double_click_ms;
    int expected;
  } cases[] = {{500, 700}, {250, 450}, {0, 600}, {-1, 600}};
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, SlowClickRename::TimeoutMs(c.double_click_ms)) << c.double_click_ms;
}

}  // namespace

// The local file list and folder tree on scratch folders: what they show,
// sorting by a header click, renaming and new folders on disk, deleting
// with and without the question, opening through the recorded opener or
// ApplicationToExecute, the slow-click rename, drops, the clipboard verbs
// and the tree following the list.
#include "client/filetransfer/localfilelist_wx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/stopwatch.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <fstream>
#include <sstream>

#include "client/filetransfer/filehelpers.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "platform/shellopen.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// lstat does not follow links, so a symbolic link counts as existing even if its target is gone.
// Any failure of the call reads as "does not exist".
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The stream is a temporary, so the file is written and closed by the end of its statement, before
// chmod. Setting the mode explicitly makes it independent of the umask, which matters for scripts
// that need 0755.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// The test's own window title, so that no window of an earlier test is
// taken for it.
std::string WindowTitle() {
  // The pointer is null when no test is running, in which case the title is just the prefix.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("local list ") + (test ? test->name() : "");
}

// An ASSERT leaves this function alone, so after a failed xdotool call the calling test still
// carries on, though it is marked as failed.
void Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  kvtest::CommandResult r = kvtest::RunCommand(argv, {}, "", 10);
  ASSERT_EQ(0, r.status) << r.output;
}

class LocalFileListTest : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    // Existing settings are kept from test to test, so the options that the tests change are put
    // back here one by one.
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetBool(setting::kShowHiddenFiles, false);
    GetSettings()->SetBool(setting::kConfirmDelete, true);
    GetSettings()->SetString(setting::kApplicationToExecute, "");
    GetSettings()->SetString(setting::kTimeFormat, "");
    root_ = dir_.path();
    mkdir(At("docs").c_str(), 0755);
    mkdir(At("docs/inner").c_str(), 0755);
    WriteFile(At("readme.txt"), "hello");
    // At 1,234,567 bytes against 5 for readme.txt, this file makes the order by size the reverse
    // of the order by name and shows the thousands separators.
    WriteFile(At("big.bin"), std::string(1234567, 'x'));
    WriteFile(At(".secret"), "s");
    frame_ = new wxFrame(nullptr, wxID_ANY, WindowTitle(), wxPoint(40, 40), wxSize(720, 420));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    // Tree and list are children of the frame, which destroys them along with itself. The members
    // are plain pointers and must not be deleted by a test.
    tree_ = new CLocalFileTree(frame_, wxID_ANY, nullptr);
    list_ = new CLocalFileList(frame_, wxID_ANY, nullptr);
    sizer->Add(tree_, 1, wxEXPAND);
    sizer->Add(list_, 3, wxEXPAND);
    frame_->SetSizer(sizer);
    // The two are linked in both directions before the first folder is shown, so that the tree
    // already follows that first DisplayFolder.
    list_->SetRelatedTree(tree_);
    tree_->SetRelatedList(list_);
    frame_->Show();
    frame_->Raise();
    ASSERT_TRUE(list_->DisplayFolder(root_));
    list_->SetFocus();
    // Gives the window time to appear and take the focus, since xdotool sends its keys to
    // whichever window is active.
    PumpUntil([] { return false; }, 300);
  }
  void TearDown() override {
    // Takes back the opener that some tests set; its script lies in the scratch folder of that
    // test.
    platform::SetShellOpenProgram("");
    frame_->Destroy();
    // A frame is not deleted at once by Destroy but later from the event loop, so events are
    // handled for a moment to let that happen before the next test.
    PumpUntil([] { return false; }, 50);
  }

  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  // Reads the name column from top to bottom, so comparing the result checks the contents and the
  // sort order together.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (long i = 0; i < list_->GetItemCount(); ++i) rows.push_back(list_->GetItemText(i).utf8_string());
    return rows;
  }
  long RowOf(const std::string& name) const {
    for (long i = 0; i < list_->GetItemCount(); ++i)
      if (list_->GetItemText(i).utf8_string() == name) return i;
    // Stands for "no such row". OnDropFiles takes the same value for a drop on empty space.
    return -1;
  }
  // Clears selection and focus on all rows first, because setting the state of one row does not
  // take it from the others. A test can then add a second row with SetItemState.
  void SelectOnly(const std::string& name) {
    for (long i = 0; i < list_->GetItemCount(); ++i)
      list_->SetItemState(i, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    long row = RowOf(name);
    ASSERT_NE(-1, row) << name;
    list_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
  // Screen point of a row's name.
  wxPoint RowPoint(const std::string& name) {
    // The name must be in the list, since the row number is used without a check. The point lies
    // 20 pixels into the row and at half its height, so that the click falls on the name.
    wxRect rect;
    list_->GetItemRect(RowOf(name), rect);
    // (The rectangle is in the list's own coordinates, below the header.)
    return list_->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
  }
  // With clicks set to "2" the presses come 60 ms apart, close enough to count as a double click.
  void ClickAt(const wxPoint& p, const char* clicks = "1") {
    Xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)});
    Xdotool({"click", "--repeat", clicks, "--delay", "60", "1"});
  }
  // A script that appends each of its arguments on a line of log.
  std::string RecorderScript(const std::string& name, const std::string& log) {
    std::string path = At(name);
    // Writing one argument per line shows how the command was split: "a b.txt" passed as a single
    // argument gives one line, not two. The log is appended to, so a second run would show as
    // extra lines.
    WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '" + log + "'\n", 0755);
    return path;
  }
  // The label edit's text is typed and the edit ended with Enter.
  void TypeIntoLabel(const std::string& text) {
    // The editor may open a moment after the rename was started, so the test waits for it before
    // giving it the focus.
    ASSERT_TRUE(PumpUntil([this] { return list_->GetLabelEdit() != nullptr; }));
    list_->GetLabelEdit()->SetFocus();
    PumpUntil([] { return false; }, 100);
    // Clears the old name first, so that an empty text ends the edit with an empty field rather
    // than with the unchanged name.
    Xdotool({"key", "ctrl+a", "BackSpace"});
    if (!text.empty()) Xdotool({"type", "--delay", "20", text});
    Xdotool({"key", "Return"});
    ASSERT_TRUE(PumpUntil([this] { return !list_->IsEditingLabel(); }));
    // Leaves time for work that the end of the edit sets off, such as refreshing the rows.
    PumpUntil([] { return false; }, 150);
  }

  kvtest::TempDir dir_;
  std::string root_;
  wxFrame* frame_ = nullptr;
  CLocalFileTree* tree_ = nullptr;
  CLocalFileList* list_ = nullptr;
  // As a member it records message boxes during the whole test. Its answer is what the code under
  // test gets back as the pressed button.
  kvtest::RecordingMessageBoxes boxes_;
};

TEST_F(LocalFileListTest, ShowsTheFolderWithItsColumnsAndHidesDotNamesByTheSetting) {
  wxListItem column;
  column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
  ASSERT_EQ(4, list_->GetColumnCount());
  list_->GetColumn(0, column);
  EXPECT_EQ("Local Name", column.GetText());
  EXPECT_EQ(170, column.GetWidth());
  list_->GetColumn(3, column);
  EXPECT_EQ("Modified", column.GetText());
  EXPECT_EQ(140, column.GetWidth());
  // Folders come before files and both are in order of name; ".secret" is missing because SetUp
  // turned hidden files off.
  EXPECT_EQ((std::vector<std::string>{"docs", "big.bin", "readme.txt"}), Rows());
  EXPECT_EQ("1,234,567", list_->GetItemText(RowOf("big.bin"), 1));
  EXPECT_EQ("", list_->GetItemText(RowOf("docs"), 1));
  EXPECT_FALSE(list_->GetItemText(RowOf("readme.txt"), 3).empty());
  kvtest::SaveScreenshot("list");
  GetSettings()->SetBool(setting::kShowHiddenFiles, true);
  // The setting does not change rows already shown. Calling DisplayFolder without a path reads the
  // current folder again.
  ASSERT_TRUE(list_->DisplayFolder());
  EXPECT_EQ((std::vector<std::string>{"docs", ".secret", "big.bin", "readme.txt"}), Rows());
}

TEST_F(LocalFileListTest, AHeaderClickSortsByThatColumnAndASecondClickReverses) {
  // The name column is 170 pixels wide, so x = 205 lies 35 pixels into the next one, and y = 8
  // falls within the header.
  wxPoint size_header = list_->ClientToScreen(wxPoint(170 + 35, 8));
  int dclick = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, list_);
  // The first click may only activate the window.
  for (int i = 0; i < 3 && list_->GetSortColumn() != 1; ++i) {
    ClickAt(size_header);
    // The wait outlasts the double-click time, so two tries are not joined into one double click.
    // The loop ends once the column is sorted, because one more click would already reverse the
    // order.
    PumpUntil([this] { return list_->GetSortColumn() == 1; }, dclick + 300);
  }
  ASSERT_EQ(1, list_->GetSortColumn());
  EXPECT_TRUE(list_->IsSortAscending());
  // By size, 5 bytes come before 1,234,567, with the folder ahead of both.
  EXPECT_EQ((std::vector<std::string>{"docs", "readme.txt", "big.bin"}), Rows());
  // Not so soon that the two clicks make a double click.
  PumpUntil([] { return false; }, dclick + 200);
  ClickAt(size_header);
  ASSERT_TRUE(PumpUntil([this] { return !list_->IsSortAscending(); }));
  // Reversing turns the whole order round, so the folder goes to the end instead of staying on
  // top.
  EXPECT_EQ((std::vector<std::string>{"big.bin", "readme.txt", "docs"}), Rows());
}

TEST_F(LocalFileListTest, RenameInPlaceRenamesOnDisk) {
  SelectOnly("readme.txt");
  list_->BeginRename();
  ASSERT_TRUE(list_->IsEditingLabel());
  kvtest::SaveScreenshot("editing");
  TypeIntoLabel("notes.txt");
  EXPECT_FALSE(Exists(At("readme.txt")));
  // The old content under the new name shows that the file was really renamed and not created
  // anew.
  EXPECT_EQ("hello", kvtest::ReadTextFile(At("notes.txt")));
  // The row may be updated after the edit has ended, so its new name is waited for.
  ASSERT_TRUE(PumpUntil([this] { return RowOf("notes.txt") != -1; }));
  EXPECT_EQ(-1, RowOf("readme.txt"));
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(LocalFileListTest, RenameToAnEmptyNameChangesNothingAndAFailureShowsTheErrno) {
  SelectOnly("readme.txt");
  list_->BeginRename();
  TypeIntoLabel("");
  EXPECT_TRUE(Exists(At("readme.txt")));
  EXPECT_TRUE(boxes_.shown.empty());

  SelectOnly("readme.txt");
  list_->BeginRename();
  // The folder "missing" does not exist, so the rename fails with ENOENT, which is 2, and the
  // message must carry that number and both full paths.
  TypeIntoLabel("missing/x");
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("Error 2 occurred. (" + At("readme.txt") + "," + At("missing/x") + ")",
            boxes_.shown[0].request.text);
  EXPECT_EQ("Error", boxes_.shown[0].request.caption);
  EXPECT_TRUE(Exists(At("readme.txt")));
  // The typed name must not stay in the list after the failure; the row has to show the name that
  // is still on disk.
  ASSERT_TRUE(PumpUntil([this] { return RowOf("readme.txt") != -1; }));
}

TEST_F(LocalFileListTest, NewFolderIsMadeOnDiskAndAnEmptyNameRemovesThePlaceholder) {
  int rows = list_->GetItemCount();
  list_->NewFolder();
  // The new row is there at once, while its name is still being edited.
  ASSERT_EQ(rows + 1, list_->GetItemCount());
  TypeIntoLabel("fresh");
  EXPECT_TRUE(IsLocalDirectory(At("fresh")));
  ASSERT_TRUE(PumpUntil([this] { return RowOf("fresh") != -1; }));
  EXPECT_EQ(rows + 1, list_->GetItemCount());

  list_->NewFolder();
  TypeIntoLabel("");
  // The count goes back to one above the start, not to the start, because "fresh" from the first
  // round is still there and just the placeholder goes.
  ASSERT_TRUE(PumpUntil([&] { return list_->GetItemCount() == rows + 1; }));

  // A name that begins with the separator is joined without a second one.
  list_->NewFolder();
  TypeIntoLabel("/lead");
  EXPECT_TRUE(IsLocalDirectory(At("lead")));

  list_->NewFolder();
  // The folder already exists, so making it fails with EEXIST, which is 17.
  TypeIntoLabel("fresh");
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("Error 17 occurred. (" + At("fresh") + ")", boxes_.shown[0].request.text);
}

TEST_F(LocalFileListTest, DeleteAsksUnderConfirmDeleteAndRemovesFoldersWithoutFollowingLinks) {
  kvtest::TempDir outside;
  WriteFile(outside.path() + "/keep.txt", "keep");
  // The link inside the folder to be deleted points to a file outside it. Deleting must remove the
  // link itself and leave that file, which is checked after the loop.
  ASSERT_EQ(0, symlink((outside.path() + "/keep.txt").c_str(), At("docs/inner/link").c_str()));
  struct Case {
    bool confirm;
    int answer;
    bool removed;
    size_t boxes;
  };
  // The order matters: Cancel comes first and must leave the folder in place, so that the second
  // case still has something to delete.
  const Case cases[] = {{true, IDCANCEL, false, 1}, {true, IDOK, true, 1}};
  for (const Case& c : cases) {
    boxes_.shown.clear();
    GetSettings()->SetBool(setting::kConfirmDelete, c.confirm);
    boxes_.answer = c.answer;
    SelectOnly("docs");
    list_->DeleteSelection();
    ASSERT_EQ(c.boxes, boxes_.shown.size());
    EXPECT_EQ("Are you sure you want to delete the selected item(s)?",
              boxes_.shown[0].request.text);
    EXPECT_EQ("Confirm Delete", boxes_.shown[0].request.caption);
    EXPECT_EQ(c.removed, !Exists(At("docs"))) << "answer " << c.answer;
  }
  EXPECT_EQ("keep", kvtest::ReadTextFile(outside.path() + "/keep.txt"));
  EXPECT_EQ(-1, RowOf("docs"));

  // Without the question the selection goes at once.
  boxes_.shown.clear();
  GetSettings()->SetBool(setting::kConfirmDelete, false);
  SelectOnly("readme.txt");
  long big = RowOf("big.bin");
  // Adds a second row to the selection made above, as no other row is cleared here, so the
  // deletion has to handle both files.
  list_->SetItemState(big, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list_->DeleteSelection();
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_FALSE(Exists(At("readme.txt")));
  EXPECT_FALSE(Exists(At("big.bin")));
  // ".secret" is still on disk but hidden, so the list shows no rows.
  EXPECT_TRUE(Rows().empty());
}

TEST_F(LocalFileListTest, EnterOpensAFileThroughTheOpenerAndShiftRunsTheApplication) {
  std::string opener_log = At("opener.log");
  std::string app_log = At("app.log");
  // Opener and application are scripts with separate logs, so the test can tell which of the two
  // was started and with what arguments.
  platform::SetShellOpenProgram(RecorderScript("opener.sh", opener_log));
  GetSettings()->SetString(setting::kApplicationToExecute,
                           (RecorderScript("app.sh", app_log) + " --flag").c_str());
  WriteFile(At("a b.txt"), "x");
  // The file was created behind the list's back, so the folder has to be read again before its row
  // can be selected.
  ASSERT_TRUE(list_->DisplayFolder());
  SelectOnly("a b.txt");
  list_->SetFocus();
  PumpUntil([] { return false; }, 100);
  Xdotool({"key", "Return"});
  ASSERT_TRUE(PumpUntil([&] { return Exists(opener_log); }, 5000));
  EXPECT_EQ(At("a b.txt") + "\n", kvtest::ReadTextFile(opener_log));
  EXPECT_FALSE(Exists(app_log));

  Xdotool({"key", "shift+Return"});
  ASSERT_TRUE(PumpUntil([&] { return Exists(app_log); }, 5000)) << kvtest::ReadTextFile(opener_log);
  // The configured command is split into program and option, and the path follows as the last
  // argument. Its space does not split it, hence two lines in all.
  EXPECT_EQ("--flag\n" + At("a b.txt") + "\n", kvtest::ReadTextFile(app_log));
  // Still a single line, so Shift+Return did not go through the opener as well.
  EXPECT_EQ(At("a b.txt") + "\n", kvtest::ReadTextFile(opener_log));

  // A folder row is shown, not opened.
  SelectOnly("docs");
  Xdotool({"key", "Return"});
  // The list itself changes to the folder, and its rows are now those of "docs".
  ASSERT_TRUE(PumpUntil([this] { return list_->GetCurrentFolder() == At("docs"); }));
  EXPECT_EQ((std::vector<std::string>{"inner"}), Rows());
}

TEST_F(LocalFileListTest, ASlowSecondClickRenamesAndADoubleClickDoesNot) {
  std::string opener_log = At("opener.log");
  platform::SetShellOpenProgram(RecorderScript("opener.sh", opener_log));
  ASSERT_TRUE(list_->DisplayFolder());
  int dclick = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, list_);
  // GetMetric gives -1 when the platform does not know the value, so 400 ms is assumed for the
  // waits below.
  if (dclick <= 0) dclick = 400;
  wxPoint p = RowPoint("big.bin");
  // The first click may only activate the window.
  for (int i = 0; i < 3 && list_->GetFirstSelected() != RowOf("big.bin"); ++i) {
    ClickAt(p);
    PumpUntil([this] { return list_->GetFirstSelected() == RowOf("big.bin"); }, dclick + 100);
  }
  // The double-click time has to pass first, otherwise the next press would count as the second
  // half of a double click and open the file.
  PumpUntil([] { return false; }, dclick + 100);
  // Started before the click, so the measured time also includes running xdotool. With a
  // double-click time of 400 ms the editor may not appear before 600 ms.
  wxStopWatch watch;
  ClickAt(p);
  // Not before the double-click time plus 200 ms.
  ASSERT_TRUE(PumpUntil([this] { return list_->IsEditingLabel(); }, dclick + 1500));
  EXPECT_GE(watch.Time(), dclick + 200);
  // Passing true cancels the edit, so the file keeps its name for the rest of the test.
  list_->EndEditLabel(true);
  PumpUntil([this] { return !list_->IsEditingLabel(); });

  ClickAt(RowPoint("readme.txt"));
  PumpUntil([] { return false; }, dclick + 100);
  ClickAt(RowPoint("readme.txt"), "2");
  ASSERT_TRUE(PumpUntil([&] { return Exists(opener_log); }, 5000));
  // Longer than the delay after which a slow click starts a rename, so one still pending after the
  // double click would show here.
  PumpUntil([] { return false; }, dclick + 400);
  EXPECT_FALSE(list_->IsEditingLabel());
}

TEST_F(LocalFileListTest, APressMovedAsFarAsADragOnTheSelectedRowRenamesNothing) {
  wxPoint p = RowPoint("big.bin");
  ClickAt(p);
  int dclick = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, list_);
  if (dclick <= 0) dclick = 400;
  ASSERT_TRUE(PumpUntil([this] { return list_->GetFirstSelected() == RowOf("big.bin"); }));
  PumpUntil([] { return false; }, dclick + 100);
  // A second press on the selected row, moved beyond the drag distance in
  // one step (before the list would start its own drag) and released.
  int far = wxSystemSettings::GetMetric(wxSYS_DRAG_X, list_);
  // Falls back to 8 pixels if the metric is unknown and adds 12 to be clearly past the threshold:
  // 8 gives a move of 20 pixels.
  far = (far > 0 ? far : 8) + 12;
  Xdotool({"mousedown", "1"});
  PumpUntil([] { return false; }, 60);
  Xdotool({"mousemove", std::to_string(p.x + far), std::to_string(p.y)});
  PumpUntil([] { return false; }, 60);
  Xdotool({"mouseup", "1"});
  // A slow click would open the editor about 200 ms after the double-click time, so this wait is
  // long enough to catch one.
  PumpUntil([] { return false; }, dclick + 600);
  EXPECT_FALSE(list_->IsEditingLabel());
  kvtest::SaveScreenshot("local-list-press-moved");
  // A click in place afterwards is a first click again: it only selects.
  ClickAt(p);
  PumpUntil([] { return false; }, dclick + 600);
  EXPECT_FALSE(list_->IsEditingLabel());
}

TEST_F(LocalFileListTest, APendingSlowClickDiesWithTheList) {
  wxPoint p = RowPoint("big.bin");
  ClickAt(p);
  int dclick = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, list_);
  // The first click selects the row. After this pause the next one counts as the slow second click
  // that starts the rename timer.
  PumpUntil([] { return false; }, (dclick > 0 ? dclick : 400) + 100);
  ClickAt(p);
  // Long enough for the click to be handled, yet far shorter than the rename delay, so the list is
  // destroyed while the rename is still pending.
  PumpUntil([] { return false; }, 30);
  list_->Destroy();
  list_ = nullptr;
  // The tree keeps a pointer to the list that has just been destroyed, so it is cleared before
  // more events are handled.
  tree_->SetRelatedList(nullptr);
  // The timeout would have fired in here.
  PumpUntil([] { return false; }, (dclick > 0 ? dclick : 400) + 600);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(LocalFileListTest, DroppedFilesAreCopiedIntoAFolderRowOrTheFolderShown) {
  kvtest::TempDir source;
  WriteFile(source.path() + "/one.txt", "1");
  std::vector<std::string> files = {source.path() + "/one.txt"};
  struct Case {
    const char* row;  // "" drops on empty space
    std::string lands;
  };
  const Case cases[] = {{"docs", At("docs/one.txt")},
                        {"readme.txt", At("one.txt")}};
  for (const Case& c : cases) {
    // A folder row takes the file into that folder. A file row is no target of its own, so
    // "readme.txt" sends the copy to the folder shown.
    list_->OnDropFiles(RowOf(c.row), files);
    EXPECT_EQ("1", kvtest::ReadTextFile(c.lands)) << c.row;
    // Removed so that the next copy does not meet a file of the same name, which would bring up a
    // question.
    unlink(c.lands.c_str());
  }
  list_->OnDropFiles(-1, files);
  EXPECT_EQ("1", kvtest::ReadTextFile(At("one.txt")));
  EXPECT_NE(-1, RowOf("one.txt"));
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(LocalFileListTest, CopyAndCutVerbsPasteIntoAnotherFolder) {
  SelectOnly("readme.txt");
  list_->InvokeVerb("copy");
  ASSERT_TRUE(list_->DisplayFolder(At("docs")));
  // Pasting goes to the folder shown at that moment, so changing the folder between the two verbs
  // is what makes this a copy from one folder to another.
  list_->InvokeVerb("paste");
  EXPECT_EQ("hello", kvtest::ReadTextFile(At("docs/readme.txt")));
  EXPECT_TRUE(Exists(At("readme.txt")));
  EXPECT_NE(-1, RowOf("readme.txt"));

  ASSERT_TRUE(list_->DisplayFolder(root_));
  SelectOnly("big.bin");
  // Written with a capital here and in lower case in the next test: the verb is accepted either
  // way.
  list_->InvokeVerb("Cut");
  ASSERT_TRUE(list_->DisplayFolder(At("docs/inner")));
  list_->InvokeVerb("paste");
  EXPECT_EQ(1234567u, kvtest::ReadTextFile(At("docs/inner/big.bin")).size());
  // A cut removes the source once the paste is done, unlike the copy above, which left
  // "readme.txt" in place.
  EXPECT_FALSE(Exists(At("big.bin")));
  EXPECT_TRUE(boxes_.shown.empty());

  SelectOnly("big.bin");
  // A verb that the list does not carry out ends in a message rather than being dropped silently.
  list_->InvokeVerb("print");
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("Command not available.", boxes_.shown[0].request.text);
}

TEST_F(LocalFileListTest, ACutFileThatExistsAtTheTargetIsKeptWhenTheCopyIsRefused) {
  WriteFile(At("docs/readme.txt"), "other");
  SelectOnly("readme.txt");
  list_->InvokeVerb("cut");
  ASSERT_TRUE(list_->DisplayFolder(At("docs")));
  // Refuses to overwrite the file of the same name. The cut must then not remove its source, or
  // the content "hello" would be lost although it was not copied.
  boxes_.answer = IDNO;
  list_->InvokeVerb("paste");
  EXPECT_EQ("other", kvtest::ReadTextFile(At("docs/readme.txt")));
  EXPECT_EQ("hello", kvtest::ReadTextFile(At("readme.txt")));
}

TEST_F(LocalFileListTest, TheTreeAndTheListFollowEachOther) {
  // SetUp showed the scratch folder in the list alone, so this already checks that the tree went
  // along.
  EXPECT_EQ(root_, tree_->GetSelectedPath());
  EXPECT_EQ("/", tree_->GetItemText(tree_->GetRootItem()));
  ASSERT_TRUE(list_->DisplayFolder(At("docs")));
  EXPECT_EQ(At("docs"), tree_->GetSelectedPath());
  ASSERT_TRUE(tree_->SelectPath(At("docs/inner")));
  // Now the other way round: selecting a tree item must make the list show its path. The list
  // follows through events, hence the wait.
  tree_->SelectItem(tree_->GetRootItem());
  ASSERT_TRUE(PumpUntil([this] { return list_->GetCurrentFolder() == "/"; }));
  EXPECT_NE(-1, RowOf("tmp"));
  kvtest::SaveScreenshot("root");
}

}  // namespace

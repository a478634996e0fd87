// The local pane on scratch folders with a small stand-in for the frame:
// its layout per view layout, the docked width, Go to Folder and the
// quick-change combo, Home, Up and Root, and its keys (real key presses).
#include "client/filetransfer/localviewbar_wx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <fstream>

#include "client/filetransfer/filetoolbar_wx.h"
#include "client/filetransfer/ftframelink.h"
#include "client/filetransfer/localfilelist_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "tests/client/filetransfer/frame_link_stub.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// The test's own window title, so that no window of an earlier test is
// taken for it.
std::string WindowTitle() {
  // There is no current test outside a running test body or its SetUp and TearDown, hence the null
  // check; the title then ends after "local pane ".
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("local pane ") + (test ? test->name() : "");
}

// Arguments go to xdotool as a list, so blanks and quotes in them need no escaping. A failed
// ASSERT returns from this helper only: the calling test is marked as failed but goes on with its
// next line.
void Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  kvtest::CommandResult r = kvtest::RunCommand(argv, {}, "", 10);
  ASSERT_EQ(0, r.status) << r.output;
}

// lstat does not follow links, so a link whose target is gone still counts as existing. Any lstat
// error reads as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// What the pane asks of its frame, recorded; the local combo is the pane's
// own toolbar's.
class FakeFrame : public kvtest::FrameLinkStub {
 public:
  // Both pointers stay null until SetUp fills them in. Except for SetLocalComboText, the overrides
  // below that use bar need it to be set.
  wxFrame* window = nullptr;
  CLocalViewBar* bar = nullptr;
  std::vector<std::string> local_history;

  wxWindow* GetFrameWindow() override { return window; }
  CLocalViewBar* GetLocalViewBar() override { return bar; }
  int GetFocusedPane() override { return kPaneLocalList; }
  std::string GetLocalFolder() override { return bar->GetCurrentFolder(); }
  void AddLocalHistory(const std::string& path) override { local_history.push_back(path); }
  std::string GetLocalComboText() override {
    return bar->GetOwnToolBar()->GetComboText(kIdLocalCombo);
  }
  void SetLocalComboText(const std::string& text) override {
    // The pane gets this frame in its constructor, before SetUp can store the pane in bar. A text
    // set that early finds bar null and is dropped.
    if (bar) bar->GetOwnToolBar()->SetComboText(text, kIdLocalCombo);
  }
  wxWindow* GetLocalComboWindow() override {
    return bar->GetOwnToolBar()->GetComboWindow(kIdLocalCombo);
  }
  CFileToolBar* GetLocalComboToolBar() override { return bar->GetOwnToolBar(); }
};

// Builds a fresh window and pane over a scratch folder for each test. Commands that the pane
// leaves to its parent end up in frame_commands_, so a test can tell who handled a key.
class LocalViewBarTest : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    // The settings outlive a single test, and some tests change them (the layout test leaves
    // another layout behind), so the values the tests rely on are written again each time.
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetBool(setting::kShowHiddenFiles, false);
    GetSettings()->SetBool(setting::kConfirmDelete, false);
    GetSettings()->SetInt(setting::kFileTransferPaneLayout, kLayoutRemoteBottom);
    root_ = dir_.path();
    // Home leads to this folder, so it has to be set before GoHome below.
    GetSettings()->SetString(setting::kFileTransferDefaultLocalDir, root_.c_str());
    mkdir(At("docs").c_str(), 0755);
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the pane lists the folder.
    std::ofstream(At("docs/a.txt")) << "a";
    std::ofstream(At("readme.txt")) << "hello";
    frame_.window = new wxFrame(nullptr, wxID_ANY, WindowTitle(), wxPoint(30, 30), wxSize(760, 460));
    // Command events that a child window does not handle travel up to its parent, so this handler
    // sees just what the pane let through.
    frame_.window->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
      frame_commands_.push_back(CommandFromWxId(e.GetId()));
    });
    bar_ = new CLocalViewBar(frame_.window, CommandToWxId(34181), &frame_);
    frame_.bar = bar_;
    // The query reads connected_ each time it is called, so a test can switch the connection off
    // or on simply by setting the member.
    bar_->SetConnectedQuery([this] { return connected_; });
    frame_.window->Show();
    frame_.window->Raise();
    bar_->ApplyLayout();
    bar_->GoHome();
    // A condition that is never true makes this a plain wait of 300 ms during which events are
    // still handled. The same form is used for pauses throughout.
    PumpUntil([] { return false; }, 300);
  }
  void TearDown() override {
    frame_.window->Hide();
    PumpUntil([] { return false; }, 100);
    // Destroy only schedules a top-level window for deletion. The wait that follows lets this
    // happen while frame_, connected_ and the other members the pane refers to still exist.
    frame_.window->Destroy();
    PumpUntil([] { return false; }, 600);
  }

  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  CLocalFileList* List() const { return bar_->GetList(); }
  // Matches the whole name and gives -1 when there is none. The row is good only until the list is
  // filled again.
  long RowOf(const std::string& name) const {
    for (long i = 0; i < List()->GetItemCount(); ++i)
      if (List()->GetItemText(i).utf8_string() == name) return i;
    return -1;
  }
  // Clears every row first, so that exactly one ends up selected. The row gets the focus too,
  // because keys such as Enter act on the focused row.
  void SelectOnly(const std::string& name) {
    for (long i = 0; i < List()->GetItemCount(); ++i)
      List()->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    long row = RowOf(name);
    ASSERT_NE(-1, row) << name;
    List()->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
  void FocusList() {
    // Xdotool's key presses go to whichever window has the keyboard, so the focus change must have
    // taken effect before a test types.
    List()->SetFocus();
    PumpUntil([] { return false; }, 100);
  }
  // Whether the pane would enable (and check) the command now.
  bool Enabled(int command, bool* checked = nullptr) {
    // Sends the same kind of event wxWidgets uses to refresh menus and buttons, and reads the
    // answer the handlers left in it. Nothing has to be visible for this.
    wxUpdateUIEvent event(CommandToWxId(command));
    event.SetEventObject(bar_);
    bar_->GetEventHandler()->ProcessEvent(event);
    if (checked) *checked = event.GetChecked();
    return event.GetEnabled();
  }

  kvtest::TempDir dir_;
  std::string root_;
  FakeFrame frame_;
  CLocalViewBar* bar_ = nullptr;
  bool connected_ = true;
  std::vector<int> frame_commands_;
  kvtest::RecordingMessageBoxes boxes_;
};

TEST_F(LocalViewBarTest, StackedLayoutsShowToolbarFoldersAndListSideBySideOnlyTheList) {
  CLocalFileTreeContainer* folders = bar_->GetContainer();
  CFileToolBar* toolbar = bar_->GetOwnToolBar();
  struct Case {
    int layout;
    bool stacked;
  };
  // The order covers going from stacked to side by side, between the two side-by-side layouts, and
  // back to stacked.
  const Case cases[] = {{kLayoutRemoteBottom, true}, {kLayoutRemoteRight, false},
                        {kLayoutRemoteLeft, false}, {kLayoutRemoteTop, true}};
  for (const Case& c : cases) {
    GetSettings()->SetInt(setting::kFileTransferPaneLayout, c.layout);
    bar_->ApplyLayout();
    // The new layout is settled once the list stands below the toolbar or
    // at the top and reaches the bar's right edge; on a loaded machine the
    // window manager may still be sizing the frame, so the bar's size is
    // read once that holds.
    PumpUntil(
        [&] {
          // GetBottom is the last row inside the rectangle, so one more is the first row below the
          // toolbar. For a toolbar on rows 0 to 27, the list must start at 28.
          int want = c.stacked ? toolbar->GetRect().GetBottom() + 1 : 0;
          return toolbar->IsShown() == c.stacked && List()->GetRect().y == want &&
                 List()->GetRect().GetRight() + 1 == bar_->GetClientSize().x &&
                 List()->GetRect().GetBottom() + 2 == bar_->GetClientSize().y;
        },
        5000);
    // The wait above may also end by timing out; its result is ignored because the checks below
    // then show which value is wrong.
    PumpUntil([] { return false; }, 100);
    const wxSize size = bar_->GetClientSize();
    EXPECT_EQ(c.stacked, toolbar->IsShown()) << c.layout;
    EXPECT_EQ(c.stacked, folders->IsShown()) << c.layout;
    wxRect list = List()->GetRect();
    int top = c.stacked ? toolbar->GetRect().GetBottom() + 1 : 0;
    EXPECT_EQ(top, list.y) << c.layout;
    // 200 is the width the folders start with; when they are hidden the list begins at the left
    // edge.
    EXPECT_EQ(c.stacked ? 200 : 0, list.x) << c.layout;
    EXPECT_EQ(size.x, list.GetRight() + 1) << c.layout;
    // The list stops one pixel short of the bar's bottom. With a bar 400 high and top at 28 it is
    // 371 high and ends on row 398, which is why the wait above adds 2 to GetBottom.
    EXPECT_EQ(size.y - top - 1, list.height) << c.layout;
    if (c.stacked) {
      // Unlike the list, the folders reach the very bottom, so their height has no pixel taken
      // off.
      EXPECT_EQ(wxRect(0, top, 200, size.y - top), folders->GetRect());
    }
    kvtest::SaveScreenshot("layout" + std::to_string(c.layout));
  }
}

TEST_F(LocalViewBarTest, DraggingTheFoldersEdgeResizesThemAndTheWidthIsKept) {
  GetSettings()->SetInt(setting::kFileTransferPaneLayout, kLayoutRemoteBottom);
  bar_->ApplyLayout();
  PumpUntil([] { return false; }, 100);
  CLocalFileTreeContainer* folders = bar_->GetContainer();
  // The widths expected below are counted from this one, so the test stops here if it differs.
  ASSERT_EQ(200, folders->GetRect().width);
  // The edge: the container's last pixels beside the tree.
  auto drag = [&](int travel) {
    // Measured anew on each call, so a second drag takes hold of the edge where the first one left
    // it.
    wxRect r = folders->GetRect();
    wxPoint from = folders->ClientToScreen(wxPoint(r.width - 2, r.height / 2));
    Xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y)});
    PumpUntil([] { return false; }, 80);
    Xdotool({"mousedown", "1"});
    PumpUntil([] { return false; }, 80);
    for (int step = 1; step <= 4; ++step) {
      // Multiplying before dividing makes the last step land exactly on the full travel: 100 gives
      // 25, 50, 75 and 100. Positions left of the screen become 0.
      int x = std::max(0, from.x + travel * step / 4);
      Xdotool({"mousemove", std::to_string(x), std::to_string(from.y)});
      PumpUntil([] { return false; }, 60);
    }
    Xdotool({"mouseup", "1"});
    PumpUntil([] { return false; }, 150);
  };
  drag(100);
  // The press is at x 198 and the release at 298. The edge moves by the distance travelled, so 200
  // becomes 300 rather than jumping to the pointer.
  EXPECT_EQ(300, folders->GetRect().width);
  EXPECT_EQ(300, List()->GetRect().x) << "the list follows the edge";
  EXPECT_EQ(bar_->GetClientSize().x, List()->GetRect().GetRight() + 1);
  kvtest::SaveScreenshot("folders-dragged-wider");
  // Kept through a side-by-side layout and back, and through hiding.
  GetSettings()->SetInt(setting::kFileTransferPaneLayout, kLayoutRemoteRight);
  bar_->ApplyLayout();
  GetSettings()->SetInt(setting::kFileTransferPaneLayout, kLayoutRemoteTop);
  bar_->ApplyLayout();
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(300, folders->GetRect().width);
  // Never narrower than 40 pixels (dragged to the screen's left edge).
  drag(-folders->ClientToScreen(wxPoint(0, 0)).x - 300);
  // The press was 298 pixels right of the folders' left edge and the travel aimed 2 pixels left of
  // the screen, which was cut to 0. That asks for a width of 2 at most, so the minimum applies.
  EXPECT_EQ(40, folders->GetRect().width);
  EXPECT_EQ(40, List()->GetRect().x);
}

TEST_F(LocalViewBarTest, ThePendingWidthIsHalvedOnceAndThenKept) {
  bar_->SetPendingWidth(901);
  // 901 / 2 is 450 in whole numbers. The second call must give 450 again, not 225.
  EXPECT_EQ(450, bar_->TakeDockedWidth());
  EXPECT_EQ(450, bar_->TakeDockedWidth());
  bar_->SetPendingWidth(-7);
  // A new pending width replaces the kept one. Halving rounds toward zero, so -7 gives -3, not -4.
  EXPECT_EQ(-3, bar_->TakeDockedWidth());
}

TEST_F(LocalViewBarTest, HomeUpAndRootNavigateAndUpIsOffAtTheTop) {
  EXPECT_EQ(root_, bar_->GetCurrentFolder());
  // The combo shows a folder with a closing slash that GetCurrentFolder leaves out; for "/"
  // itself, checked further down, no second slash is added.
  EXPECT_EQ(root_ + "/", bar_->GetOwnToolBar()->GetComboText(kIdLocalCombo));
  ASSERT_TRUE(bar_->GoToFolder(At("docs")));
  EXPECT_EQ(At("docs"), bar_->GetTree()->GetSelectedPath());
  bar_->GoUp();
  EXPECT_EQ(root_, bar_->GetCurrentFolder());
  EXPECT_TRUE(Enabled(kCmdLocalUp));
  bar_->GoRoot();
  EXPECT_EQ("/", bar_->GetCurrentFolder());
  EXPECT_EQ("/", bar_->GetOwnToolBar()->GetComboText(kIdLocalCombo));
  EXPECT_FALSE(Enabled(kCmdLocalUp));
  // Called directly, past the disabled command: at the top it must change nothing and, as the last
  // check shows, report nothing.
  bar_->GoUp();
  EXPECT_EQ("/", bar_->GetCurrentFolder());
  bar_->GoHome();
  EXPECT_EQ(root_, bar_->GetCurrentFolder());
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(LocalViewBarTest, AFolderThatCannotBeShownIsReportedAndTheListStays) {
  EXPECT_FALSE(bar_->GoToFolder(At("nope")));
  // An ASSERT, because the next lines read the first entry.
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("Local folder \"" + At("nope") + "\" does not exist.", boxes_.shown[0].request.text);
  EXPECT_EQ("Error", boxes_.shown[0].request.caption);
  EXPECT_EQ(root_, bar_->GetCurrentFolder());
  // The folder name alone could be right while the rows are gone, so the list's content is checked
  // as well.
  EXPECT_NE(-1, RowOf("readme.txt"));
}

TEST_F(LocalViewBarTest, EnterInTheQuickChangeComboShowsTheFolderAndRecordsItEvenWhenMissing) {
  wxComboBox* combo = bar_->GetOwnToolBar()->GetComboWindow(kIdLocalCombo);
  ASSERT_NE(nullptr, combo);
  // (Ctrl+A is the pane's Select All, so the text is cleared here.)
  combo->SetValue("");
  combo->SetFocus();
  PumpUntil([] { return false; }, 100);
  Xdotool({"type", "--delay", "10", At("docs")});
  Xdotool({"key", "Return"});
  ASSERT_TRUE(PumpUntil([this] { return bar_->GetCurrentFolder() == At("docs"); }));
  // Comparing the whole list also proves that one Enter adds one entry, not several.
  EXPECT_EQ(std::vector<std::string>{At("docs")}, frame_.local_history);
  EXPECT_NE(-1, RowOf("a.txt"));

  combo->SetValue("");
  combo->SetFocus();
  PumpUntil([] { return false; }, 100);
  Xdotool({"type", "--delay", "10", "/no/such/folder"});
  Xdotool({"key", "Return"});
  ASSERT_TRUE(boxes_.PumpUntilShown(1) || PumpUntil([this] { return !boxes_.shown.empty(); }));
  EXPECT_EQ("Local folder \"/no/such/folder\" does not exist.", boxes_.shown[0].request.text);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{At("docs"), "/no/such/folder"}), frame_.local_history);
  EXPECT_EQ(At("docs"), bar_->GetCurrentFolder());
}

TEST_F(LocalViewBarTest, KeysInTheListDeleteGoUpOpenAndConnect) {
  // Backspace goes up.
  ASSERT_TRUE(bar_->GoToFolder(At("docs")));
  FocusList();
  Xdotool({"key", "BackSpace"});
  ASSERT_TRUE(PumpUntil([this] { return bar_->GetCurrentFolder() == root_; }));
  // Enter opens a folder row.
  SelectOnly("docs");
  FocusList();
  Xdotool({"key", "Return"});
  ASSERT_TRUE(PumpUntil([this] { return bar_->GetCurrentFolder() == At("docs"); }));
  // Without a connection Enter and Space connect instead.  (Alt+Space is
  // the window manager's; the key table test covers it.)
  bar_->GoUp();
  SelectOnly("docs");
  connected_ = false;
  FocusList();
  Xdotool({"key", "Return", "space"});
  // The wait ends at two commands, and the pause after it gives a surplus third one time to
  // arrive, so the exact comparison would catch it.
  ASSERT_TRUE(PumpUntil([this] { return frame_commands_.size() >= 2; }));
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ((std::vector<int>{33007, 33007}), frame_commands_);
  // Without a connection Enter must not open the selected folder as well.
  EXPECT_EQ(root_, bar_->GetCurrentFolder());
  // Delete removes the selection (ConfirmDelete off).
  connected_ = true;
  SelectOnly("readme.txt");
  FocusList();
  Xdotool({"key", "Delete"});
  ASSERT_TRUE(PumpUntil([this] { return RowOf("readme.txt") == -1; }));
  EXPECT_FALSE(Exists(At("readme.txt")));
}

TEST_F(LocalViewBarTest, AcceleratorsRefreshGoHomeAndStartANewFolder) {
  ASSERT_TRUE(bar_->GoToFolder("/"));
  FocusList();
  Xdotool({"key", "ctrl+h"});
  ASSERT_TRUE(PumpUntil([this] { return bar_->GetCurrentFolder() == root_; }));
  std::ofstream(At("late.txt")) << "x";
  // No events are handled between creating the file and this check, so it is F5 that brings the
  // row in.
  EXPECT_EQ(-1, RowOf("late.txt"));
  Xdotool({"key", "F5"});
  ASSERT_TRUE(PumpUntil([this] { return RowOf("late.txt") != -1; }));
  Xdotool({"key", "ctrl+a"});
  ASSERT_TRUE(PumpUntil([this] { return List()->GetSelectedItemCount() == List()->GetItemCount(); }));
  // Ctrl+U and F2 belong to the frame.
  Xdotool({"key", "ctrl+u", "F2"});
  ASSERT_TRUE(PumpUntil([this] { return frame_commands_.size() == 2; }));
  EXPECT_EQ((std::vector<int>{33071, 33075}), frame_commands_);
  Xdotool({"key", "ctrl+n"});
  // The name may be typed only once the new row's edit field is open; otherwise the letters would
  // go to the list.
  ASSERT_TRUE(PumpUntil([this] { return List()->IsEditingLabel(); }));
  Xdotool({"type", "made"});
  Xdotool({"key", "Return"});
  ASSERT_TRUE(PumpUntil([this] { return RowOf("made") != -1; }));
  EXPECT_TRUE(Exists(At("made")));
}

TEST_F(LocalViewBarTest, WhileANameIsEditedKeysEditIt) {
  SelectOnly("readme.txt");
  bar_->Rename();
  ASSERT_TRUE(PumpUntil([this] { return List()->GetLabelEdit() != nullptr; }));
  wxTextCtrl* edit = List()->GetLabelEdit();
  edit->SetFocus();
  PumpUntil([] { return false; }, 100);
  // Select the name, copy it, go to the end, paste it; Backspace and Delete
  // edit the text instead of going up or deleting the file.
  Xdotool({"key", "ctrl+a", "ctrl+c", "End", "ctrl+v", "BackSpace", "Home", "Delete"});
  // The steps give "readme.txtreadme.txt" after the paste, lose the last "t" to Backspace, and
  // lose the first "r" to Delete at the start.
  ASSERT_TRUE(PumpUntil([&] { return edit->GetValue() == "eadme.txtreadme.tx"; }))
      << edit->GetValue();
  EXPECT_EQ(root_, bar_->GetCurrentFolder());
  // Checked before Return, since committing the edit renames the file.
  EXPECT_TRUE(Exists(At("readme.txt")));
  Xdotool({"key", "Return"});
  ASSERT_TRUE(PumpUntil([this] { return RowOf("eadme.txtreadme.tx") != -1; }));
  EXPECT_TRUE(frame_commands_.empty());
}

TEST_F(LocalViewBarTest, DeleteIsEnabledOnlyWithASelectionAndTheFoldersToggleIsChecked) {
  EXPECT_FALSE(Enabled(kCmdLocalDelete));
  SelectOnly("readme.txt");
  EXPECT_TRUE(Enabled(kCmdLocalDelete));
  bool checked = false;
  EXPECT_TRUE(Enabled(kCmdToggleLocalFolders, &checked));
  EXPECT_TRUE(checked);
  wxCommandEvent toggle(wxEVT_MENU, CommandToWxId(kCmdToggleLocalFolders));
  // ProcessEvent runs the handler before it returns, so the result can be checked without a wait.
  bar_->GetEventHandler()->ProcessEvent(toggle);
  EXPECT_FALSE(bar_->GetContainer()->IsShown());
  Enabled(kCmdToggleLocalFolders, &checked);
  EXPECT_FALSE(checked);
  EXPECT_EQ(0, List()->GetRect().x);
}

// Takes the screenshot while the popup menu is open, then closes it.
void ScreenshotOpenMenu(const std::string& name) {
  // An open popup menu runs its own event loop, and the pump below may not get control back until
  // the menu closes. A timer still fires in that loop, so it is started first and does the
  // closing.
  auto* timer = new wxTimer;
  timer->Bind(wxEVT_TIMER, [timer, name](wxTimerEvent&) {
    kvtest::SaveScreenshot(name);
    Xdotool({"key", "Escape"});
    timer->Stop();
  });
  timer->StartOnce(600);
  kvtest::PumpUntil([timer] { return !timer->IsRunning(); }, 8000);
  // Deleted only after the wait, because the handler uses the pointer it captured.
  delete timer;
}

TEST_F(LocalViewBarTest, BothContextMenus) {
  SelectOnly("readme.txt");
  FocusList();
  wxRect rect;
  // GetItemRect answers in the list's own coordinates; the pointer needs screen ones, hence the
  // conversion.
  List()->GetItemRect(RowOf("readme.txt"), rect);
  wxPoint row = List()->ClientToScreen(wxPoint(rect.x + 30, rect.y + rect.height / 2));
  Xdotool({"mousemove", std::to_string(row.x), std::to_string(row.y)});
  Xdotool({"click", "3"});
  ScreenshotOpenMenu("file-menu");
  EXPECT_EQ(CLocalFileList::kFileMenu, List()->last_menu());
  // Twenty pixels above the list's bottom lies below the few rows of the scratch folder, so the
  // click hits no item.
  wxPoint empty = List()->ClientToScreen(wxPoint(300, List()->GetClientSize().y - 20));
  Xdotool({"mousemove", std::to_string(empty.x), std::to_string(empty.y)});
  Xdotool({"click", "3"});
  ScreenshotOpenMenu("folder-menu");
  EXPECT_EQ(CLocalFileList::kFolderMenu, List()->last_menu());
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace

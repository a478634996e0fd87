// The remote folder tree on a display, against our in-process SFTP server:
// its items mirror the folders read, a click opens a folder and fills the
// remote list, the status bar gets the idle text and the session clock,
// the context menu offers what this window can do, and a closed session
// leaves the tree disabled with the restart text.
#include "client/filetransfer/filetree_wx.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <map>
#include <memory>
#include <string>

#include "client/filetransfer/filelist_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/client/filetransfer/frame_link_stub.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;
using kvtest::filecopy::LocalTree;
using kvtest::filecopy::ScopedChdir;

// What the tree tells its frame, recorded.
class RecordingFrameLink : public kvtest::FrameLinkStub {
 public:
  explicit RecordingFrameLink(wxWindow* window) : FrameLinkStub(window) {}
  int GetFocusedPane() override { return kPaneRemoteTree; }
  void SetIdleStatusText(const std::string& text) override { idle = text; }
  // Keeps only the latest text per pane. A pane that was never written has no entry, which the
  // clock check relies on when it waits with count().
  void SetStatusPaneText(int pane, const std::string& text) override { panes[pane] = text; }
  void SetConnectedStatus(const std::string& folder) override { connected_folder = folder; }
  void OnOpenFolderFailed() override { open_failed++; }
  std::string GetRemoteComboText() override { return combo; }
  void SetRemoteComboText(const std::string& text) override { combo = text; }

  std::string idle;
  std::map<int, std::string> panes;
  // Empty until a folder has been opened. Start() waits for it to be filled, so a test that starts
  // a second session clears it first.
  std::string connected_folder;
  std::string combo;
  int open_failed = 0;
};

class FileTreeGui : public kvtest::WxTestSuite {
 protected:
  // The variables are set before the settings are created, so whatever reads them from here on
  // finds the temporary folder. Settings that already exist are kept, and for that reason the two
  // flags are set again for every test.
  void SetUp() override {
    setenv("HOME", settings_home_.path().c_str(), 1);
    setenv("SSHUSERDIR", settings_home_.file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", settings_home_.file("config").c_str(), 1);
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetBool(setting::kShowRootFolder, false);
    GetSettings()->SetBool(setting::kShowHiddenFiles, false);
    // Given a null buffer, realpath allocates the result, which has to be freed here. Symbolic
    // links in the temporary path are resolved, so home_ can be compared character by character
    // with the paths the session reports.
    char* real = realpath(tree_.root().c_str(), nullptr);
    ASSERT_NE(nullptr, real);
    home_ = real;
    free(real);
    ASSERT_TRUE(chdir_.ok());

    frame_ = new wxFrame(nullptr, wxID_ANY, "Remote Folders", wxPoint(30, 30), wxSize(640, 400));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    // The frame is the parent of both windows and deletes them with itself, so the fixture keeps
    // plain pointers and never deletes them.
    container_ = new CFileTreeContainer(frame_, &host_);
    list_ = new CFileList(frame_);
    sizer->Add(container_, 0, wxEXPAND);
    sizer->Add(list_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    link_ = std::make_unique<RecordingFrameLink>(frame_);
    tree_ctrl_ = container_->GetTree();
    // Tree and list are told of each other and share one link, all before the first update and
    // before any session starts.
    tree_ctrl_->SetFileList(list_);
    tree_ctrl_->SetFrame(link_.get());
    tree_ctrl_->RegisterDropTarget();
    list_->SetFileTree(tree_ctrl_);
    list_->SetFrame(link_.get());
    list_->OnInitialUpdate();
    frame_->Show();
    frame_->Layout();
    // Placed, so that a click aimed at an item lands on it.
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_)) << "the window was not placed";
  }
  // Destroy() on a frame only schedules the deletion, which wxWidgets carries out in idle time.
  // Idle processing is therefore driven by hand until no top-level window is left, for at most a
  // second. The host and the link are members and outlive the windows.
  void TearDown() override {
    if (frame_) frame_->Destroy();
    PumpUntil([] {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 1000);
    // A condition that is never true makes this a plain 50 ms run of the event loop, so that late
    // events arrive while the fixture still exists.
    PumpUntil([] { return false; }, 50);
  }
  // StartSession only begins the connection and the rest arrives as events. Both conditions are
  // needed: the tree must be idle and a folder must have been reported.
  void Start() {
    ASSERT_EQ(0, tree_ctrl_->StartSession());
    ASSERT_TRUE(PumpUntil([&] {
      return !tree_ctrl_->IsBusy() && !link_->connected_folder.empty();
    }, 10000));
  }
  void Idle() { ASSERT_TRUE(PumpUntil([&] { return !tree_ctrl_->IsBusy(); }, 10000)); }
  // Searches direct children only and returns the first with exactly this label. An invalid item
  // means none was found, so callers test IsOk().
  wxTreeItemId Child(const wxTreeItemId& parent, const std::string& label) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree_ctrl_->GetFirstChild(parent, cookie); c.IsOk();
         c = tree_ctrl_->GetNextChild(parent, cookie))
      if (tree_ctrl_->GetItemText(c).utf8_string() == label) return c;
    return wxTreeItemId();
  }
  // A real click on the item's label.
  void Click(const wxTreeItemId& item) {
    // Scrolling and expanding move the items, so the event loop runs briefly before the rectangle
    // is read.
    tree_ctrl_->EnsureVisible(item);
    PumpUntil([] { return false; }, 50);
    wxRect rect;
    // The last argument asks for the label alone, without the rest of the row. The call fails for
    // an item that is not visible.
    ASSERT_TRUE(tree_ctrl_->GetBoundingRect(item, rect, true));
    // Aims 4 pixels into the label at half its height: a label at (40, 20) that is 18 high is
    // clicked at (44, 29), then converted to screen coordinates.
    wxPoint at = tree_ctrl_->ClientToScreen(rect.GetPosition() + wxPoint(4, rect.height / 2));
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    // The click goes where the pointer is once the server has moved it.
    ASSERT_TRUE(PumpUntil([&] { return wxGetMousePosition() == at; }, 5000))
        << "the pointer did not come to the item";
    sim.MouseClick();
  }
  // Sorted by bytes, so the result does not depend on the order the list shows. Capitals come
  // first, which puts "Projekt" before "docs".
  std::vector<std::string> ListRows() {
    std::vector<std::string> rows;
    for (long i = 0; i < list_->GetItemCount(); i++) rows.push_back(list_->GetItemText(i).utf8_string());
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  kvtest::RecordingMessageBoxes boxes_;
  kvtest::TempDir settings_home_;
  LocalTree tree_;
  // Has to stay below tree_, whose root it takes; members are built in this order and destroyed in
  // reverse.
  ScopedChdir chdir_{tree_.root()};
  std::string home_;
  StreamPairSftpHost host_;
  // Stays null when SetUp stops early, which TearDown checks.
  wxFrame* frame_ = nullptr;
  CFileTreeContainer* container_ = nullptr;
  CFileTree* tree_ctrl_ = nullptr;
  CFileList* list_ = nullptr;
  std::unique_ptr<RecordingFrameLink> link_;
};

TEST_F(FileTreeGui, BrowsingByClicksMirrorsTheFoldersAndFillsTheList) {
  tree_.Dir("docs");
  tree_.File("docs/readme", "hello");
  tree_.Dir("docs/old");
  tree_.Dir("Projekt \xc3\xa4 1");
  tree_.File("top.txt", "12345");
  // A link to a folder gets a tree item of its own, with other images than a plain folder.
  tree_.Link("linked", "docs");
  Start();
  EXPECT_EQ("Remote Folders", container_->GetLabel());
  EXPECT_TRUE(PumpUntil([&] {
    return container_->GetSize().GetWidth() == CFileTreeContainer::kDefaultSize;
  }));

  wxTreeItemId top = tree_ctrl_->GetRootItem();
  ASSERT_TRUE(top.IsOk());
  // The top item shows only the last part of the path: "/tmp/x" appears as "x".
  EXPECT_EQ(home_.substr(home_.rfind('/') + 1), tree_ctrl_->GetItemText(top).utf8_string());
  EXPECT_EQ(0, tree_ctrl_->GetItemImage(top));
  EXPECT_EQ("Connected to 127.0.0.1 - " + home_, link_->idle);
  EXPECT_EQ(home_, link_->connected_folder);
  EXPECT_EQ(home_, link_->combo);
  EXPECT_EQ((std::vector<std::string>{"Projekt \xc3\xa4 1", "docs", "linked", "top.txt"}),
            ListRows());
  wxTreeItemId docs = Child(top, "docs");
  wxTreeItemId linked = Child(top, "linked");
  ASSERT_TRUE(docs.IsOk() && linked.IsOk() && Child(top, "Projekt \xc3\xa4 1").IsOk());
  // Images tell state and kind apart. A plain folder goes from 4 to 0 when opened, a linked one
  // from 6 to 5, with 8 as its selected image.
  EXPECT_EQ(4, tree_ctrl_->GetItemImage(docs));
  EXPECT_EQ(6, tree_ctrl_->GetItemImage(linked));

  Click(docs);
  // Waiting for idle alone could succeed before the click has been handled, as the tree is not
  // busy yet. The reported folder proves that the click took effect.
  ASSERT_TRUE(PumpUntil([&] { return link_->connected_folder == home_ + "/docs"; }, 10000));
  Idle();
  EXPECT_EQ(home_ + "/docs", tree_ctrl_->GetCurrentFolder());
  EXPECT_EQ(0, tree_ctrl_->GetItemImage(docs));
  EXPECT_TRUE(Child(docs, "old").IsOk());
  EXPECT_EQ((std::vector<std::string>{"old", "readme"}), ListRows());
  EXPECT_EQ(home_ + "/docs", tree_ctrl_->GetItemPath(docs));

  Click(linked);
  // The path keeps the name of the link and does not turn into that of its target, "docs".
  ASSERT_TRUE(PumpUntil([&] { return link_->connected_folder == home_ + "/linked"; }, 10000));
  Idle();
  EXPECT_EQ(5, tree_ctrl_->GetItemImage(linked));
  EXPECT_EQ(8, tree_ctrl_->GetItemImage(linked, wxTreeItemIcon_Selected));
  EXPECT_TRUE(boxes_.shown.empty());
  kvtest::SaveScreenshot("linked-folder-open");

  // The session clock writes pane 6.
  ASSERT_TRUE(PumpUntil([&] { return link_->panes.count(CFileTree::kClockPane) != 0; }, 3000));
  // Seven characters leave out the last digit, so any time from 00:00:00 to 00:00:09 passes.
  EXPECT_EQ("00:00:0", link_->panes[CFileTree::kClockPane].substr(0, 7));
}

TEST_F(FileTreeGui, ContextMenuOffersChangingTheFolderOnly) {
  // The caller owns the menu. No session has been started here, so the enabled states are those of
  // a window without a connection.
  std::unique_ptr<wxMenu> menu(tree_ctrl_->BuildContextMenu());
  struct Row {
    int command;
    const char* text;
    bool enabled;
  } rows[] = {
      {33073, "&New folder", false}, {33085, "C&hange folder...", true}, {57634, "&Copy", false},
      {57635, "C&ut", false},        {33074, "D&elete", false},          {33075, "&Rename", false},
      {34011, "&Properties", false}, {34185, "&Download", false},
  };
  for (const auto& row : rows) {
    wxMenuItem* item = menu->FindItem(CommandToWxId(row.command));
    ASSERT_NE(nullptr, item) << row.command;
    EXPECT_EQ(row.text, item->GetItemLabel().utf8_string()) << row.command;
    EXPECT_EQ(row.enabled, item->IsEnabled()) << row.command;
  }
  // Eight commands and four separators make 12, so an extra entry fails the test even though the
  // loop would not notice it.
  EXPECT_EQ(12u, menu->GetMenuItemCount());  // with the four separators
}

TEST_F(FileTreeGui, AClosedSessionLeavesTheTreeDisabledWithTheRestartText) {
  tree_.Dir("a");
  Start();
  EXPECT_TRUE(tree_ctrl_->IsEnabled());
  tree_ctrl_->CloseSession(false);
  // Closing finishes through events; the client pointer becoming null marks its end.
  ASSERT_TRUE(PumpUntil([&] { return !tree_ctrl_->GetFileClient(); }, 5000));
  EXPECT_FALSE(tree_ctrl_->IsEnabled());
  EXPECT_FALSE(list_->IsEnabled());
  EXPECT_EQ("Channel closed - Press Enter/Space to restart", link_->idle);
  EXPECT_EQ("", link_->panes[CFileTree::kClockPane]);
  EXPECT_TRUE(boxes_.shown.empty());
  kvtest::SaveScreenshot("closed");
  // The window may empty the control itself (ClearAfterDisconnect); a
  // restart rebuilds the tree from the home folder.
  tree_ctrl_->DeleteAllItems();
  // Emptying the widget must empty the model too, or the model would keep nodes without items.
  EXPECT_EQ(nullptr, tree_ctrl_->Model().GetTopItem());
  // The path of the first session would otherwise already satisfy half of the wait in Start().
  link_->connected_folder.clear();
  Start();
  EXPECT_TRUE(tree_ctrl_->IsEnabled());
  EXPECT_TRUE(Child(tree_ctrl_->GetRootItem(), "a").IsOk());
}

TEST_F(FileTreeGui, RefreshAndGoUpKeepTheWidgetInStepWithTheServer) {
  tree_.Dir("docs");
  tree_.Dir("docs/old");
  Start();
  wxTreeItemId docs = Child(tree_ctrl_->GetRootItem(), "docs");
  Click(docs);
  ASSERT_TRUE(PumpUntil([&] { return link_->connected_folder == home_ + "/docs"; }, 10000));
  Idle();
  // Both changes are made directly on disk, behind the tree's back, so only the refresh can bring
  // them into the widget.
  ASSERT_EQ(0, rmdir(tree_.path("docs/old").c_str()));
  tree_.Dir("docs/new");
  tree_ctrl_->Refresh(nullptr);
  Idle();
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(home_ + "/docs", tree_ctrl_->GetCurrentFolder());
  // Looked up again because the refresh may have replaced the item behind the earlier id.
  docs = Child(tree_ctrl_->GetRootItem(), "docs");
  ASSERT_TRUE(docs.IsOk());
  EXPECT_EQ(docs, tree_ctrl_->GetSelection());
  EXPECT_TRUE(Child(docs, "new").IsOk());
  EXPECT_FALSE(Child(docs, "old").IsOk());
  EXPECT_EQ((std::vector<std::string>{"new"}), ListRows());
  EXPECT_EQ(home_ + "/docs", tree_ctrl_->GetItemPath(tree_ctrl_->GetSelection()));

  tree_ctrl_->GoUp();
  Idle();
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(home_, tree_ctrl_->GetCurrentFolder());
  EXPECT_EQ(tree_ctrl_->GetRootItem(), tree_ctrl_->GetSelection());
  // Root mode rebuilds the whole tree from "/".
  tree_ctrl_->ResetTree(true, nullptr);
  Idle();
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ("/", tree_ctrl_->GetItemText(tree_ctrl_->GetRootItem()).utf8_string());
  // The top item is now "/", but the selection still has to lead to the folder that was current
  // before the reset.
  EXPECT_EQ(home_, tree_ctrl_->GetItemPath(tree_ctrl_->GetSelection()));
}

}  // namespace

// The file-transfer window with its real panes over our in-process SFTP
// server: the four layouts (where the bars dock, the remote folders bar
// hidden side by side, the local pane at half the width), Tab and
// Shift+Tab cycling with real keys, the view modes, which menu commands
// are enabled, the remote combo's history and Enter without a connection.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetoolbar_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/framefiletransfer_wx.h"
#include "client/filetransfer/localfilelist_wx.h"
#include "client/filetransfer/localviewbar_wx.h"
#include "client/filetransfer/sftpsessionhost.h"
#include "client/filetransfer/transferqueuelist_wx.h"
#include "client/filetransfer/transferqueuebar_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "qsh32/core/sshdebug.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;
using kvtest::filecopy::LocalTree;
using kvtest::filecopy::ScopedChdir;

// wx's complaints (invalid ids and the like), recorded instead of shown.
std::vector<std::string>& WxAsserts() {
  static std::vector<std::string> asserts;
  return asserts;
}
void RecordWxAssert(const wxString& file, int line, const wxString&, const wxString& cond,
                    const wxString& msg) {
  WxAsserts().push_back(std::string(file.utf8_str()) + ":" + std::to_string(line) + " " +
                        std::string(cond.utf8_str()) + " " + std::string(msg.utf8_str()));
}

class FrameFileTransferGui : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    previous_assert_handler_ = wxSetAssertHandler(RecordWxAssert);
    WxAsserts().clear();
    setenv("HOME", home_.path().c_str(), 1);
    setenv("SSHUSERDIR", home_.file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
    if (!GetSettings()) InitDefaultSettings();
    CSshClientApp::Get().ResetForTesting();
    GetSettings()->SetString(setting::kDefaultRemoteDirectory, "");
    GetSettings()->SetString(setting::kFileTransferDefaultLocalDir, local_.root().c_str());
    GetSettings()->SetInt(setting::kListDisplayMode, 3);
    GetSettings()->SetBool(setting::kShowHiddenFiles, false);
    GetSettings()->SetBool(setting::kShowRootFolder, false);
    GetSettings()->ListRemoveAll(setting::kFolderHistory);
    remote_.Dir("alpha");
    remote_.Dir("beta");
    remote_.File("notes.txt", "some notes\n");
    local_.Dir("docs");
    local_.File("local.txt", "here\n");
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    CloseFrame();
    std::string asserts;
    for (const std::string& a : WxAsserts()) asserts += a + "\n";
    EXPECT_TRUE(WxAsserts().empty()) << asserts;
    wxSetAssertHandler(previous_assert_handler_);
  }

  // The window destroyed, and gone with every other top-level window.
  void CloseFrame() {
    if (frame_) {
      frame_->Destroy();
      frame_ = nullptr;
    }
    PumpUntil([]() {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 2000);
  }

  // The window in a layout, as the program makes it, connected to the
  // in-process server that serves the remote tree's folder.
  void Open(int layout, bool connect = true, StreamPairSftpHost* host = nullptr,
            wxSize size = wxSize(1000, 720)) {
    GetSettings()->SetInt(setting::kFileTransferPaneLayout, layout);
    frame_ = new CFrameFileTransfer;
    ASSERT_TRUE(frame_->Create(nullptr, "file transfer", wxPoint(10, 10), size,
                               host ? host : &host_));
    // Two windows, so that closing asks nothing of the program.
    frame_->SetFrameCounter([] { return 2; });
    frame_->SetConnectHandler([this] { connects_++; });
    ConnectFrameToApp(frame_);
    frame_->Show();
    ASSERT_TRUE(PumpUntil([&]() { return frame_->IsShownOnScreen(); }));
    if (!connect) return;
    ASSERT_GE(frame_->OnConnected(), 0);
    ASSERT_TRUE(PumpUntil([&]() {
      return frame_->IsSessionOpen() && !frame_->GetFileTree()->IsBusy() &&
             frame_->GetFileList()->GetItemCount() == 3;
    }, 5000));
    Settle();
  }
  void Settle(int ms = 200) { PumpUntil([]() { return false; }, ms); }

  wxAuiPaneInfo& Pane(const char* name) { return frame_->GetAuiManager().GetPane(name); }
  wxMenuItem* Item(int command) {
    frame_->GetMenuBar()->UpdateMenus();
    return frame_->GetMenuBar()->FindItem(CommandToWxId(command));
  }
  void Choose(int command) {
    wxMenuItem* item = Item(command);
    ASSERT_NE(nullptr, item) << command;
    ASSERT_TRUE(item->IsEnabled()) << command;
    frame_->ProcessCommand(item);
  }
  int FocusedPane() {
    Settle(100);
    return frame_->GetFocusedPane();
  }
  // Real input: the frame active and the pane's window focused.
  void FocusWindow(wxWindow* window) {
    frame_->Raise();
    // Keys go to the active window.
    ASSERT_TRUE(PumpUntil([&]() { return frame_->IsActive(); }, 2000));
    Settle(200);
    window->SetFocus();
    ASSERT_TRUE(PumpUntil([&]() {
      wxWindow* focus = wxWindow::FindFocus();
      return focus && (focus == window || window->IsDescendant(focus));
    }, 2000));
  }
  void Press(int key, int modifiers = wxMOD_NONE) {
    sim_.Char(key, modifiers);
    Settle(150);
  }

  kvtest::TempDir home_;
  LocalTree remote_;
  LocalTree local_;
  ScopedChdir in_remote_{remote_.root()};
  StreamPairSftpHost host_;
  CFrameFileTransfer* frame_ = nullptr;
  wxUIActionSimulator sim_;
  int connects_ = 0;
  wxAssertHandler_t previous_assert_handler_ = nullptr;
};

// ---- Layouts ----

struct LayoutRow {
  int layout;
  int local_direction;      // wxAUI_DOCK_*
  int file_bar_direction;
  bool remote_folders_shown;
  bool local_combo_on_file_bar;
};
const LayoutRow kLayoutRows[] = {
    {0, wxAUI_DOCK_BOTTOM, wxAUI_DOCK_TOP, true, false},
    {1, wxAUI_DOCK_LEFT, wxAUI_DOCK_TOP, false, true},
    {2, wxAUI_DOCK_RIGHT, wxAUI_DOCK_TOP, false, true},
    {3, wxAUI_DOCK_TOP, wxAUI_DOCK_BOTTOM, true, false},
};

// One suite for the whole program: the toolkit starts once.
TEST_F(FrameFileTransferGui, BarsDockAsEachLayoutSays) {
  for (const LayoutRow& row : kLayoutRows) {
    SCOPED_TRACE("layout " + std::to_string(row.layout));
    StreamPairSftpHost host;  // a session of its own per window
    ASSERT_NO_FATAL_FAILURE(Open(row.layout, true, &host));
    EXPECT_EQ(row.local_direction, Pane(kPaneNameLocalBar).dock_direction);
    EXPECT_EQ(row.file_bar_direction, Pane(kPaneNameFileBar).dock_direction);
    EXPECT_EQ(wxAUI_DOCK_BOTTOM, Pane(kPaneNameTransferBar).dock_direction);
    EXPECT_TRUE(Pane(kPaneNameTransferBar).IsShown());
    EXPECT_TRUE(Pane(kPaneNameLocalBar).IsShown());
    EXPECT_EQ(row.remote_folders_shown, Pane(kPaneNameRemoteFolders).IsShown());
    EXPECT_EQ(row.remote_folders_shown, frame_->GetRemoteFoldersBar()->IsShownOnScreen());
    // Side by side the local combo moves onto the file bar.
    EXPECT_EQ(row.local_combo_on_file_bar,
              frame_->GetLocalComboToolBar() == frame_->GetFolderToolBar());
    EXPECT_NE(nullptr, frame_->GetLocalComboWindow());
    EXPECT_NE(nullptr, frame_->GetRemoteComboWindow());
    int width = frame_->GetClientSize().GetWidth();
    int local_width = frame_->GetLocalViewBar()->GetSize().GetWidth();
    if (row.local_combo_on_file_bar) {
      // The local pane starts at half the width.
      EXPECT_NEAR(width / 2, local_width, width / 10);
    } else {
      EXPECT_GT(local_width, width * 9 / 10);
    }
    // The remote list shows the served folder; the local list its own.
    EXPECT_EQ(3, frame_->GetFileList()->GetItemCount());
    EXPECT_EQ(local_.root(), frame_->GetLocalFolder());
    kvtest::SaveScreenshot("layout" + std::to_string(row.layout));
    frame_->Destroy();
    frame_ = nullptr;
    ASSERT_TRUE(PumpUntil([]() {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 2000));
  }
}

TEST_F(FrameFileTransferGui, SwitchingToASideLayoutAndBackHidesAndShowsTheRemoteFolders) {
  Open(3);
  GetSettings()->SetInt(setting::kFileTransferPaneLayout, 1);
  frame_->ApplyPaneLayout(true);
  Settle();
  EXPECT_FALSE(Pane(kPaneNameRemoteFolders).IsShown());
  EXPECT_EQ(wxAUI_DOCK_LEFT, Pane(kPaneNameLocalBar).dock_direction);
  GetSettings()->SetInt(setting::kFileTransferPaneLayout, 0);
  frame_->ApplyPaneLayout(true);
  Settle();
  EXPECT_TRUE(Pane(kPaneNameRemoteFolders).IsShown());
  EXPECT_EQ(wxAUI_DOCK_BOTTOM, Pane(kPaneNameLocalBar).dock_direction);
}

// ---- Tab cycling ----

TEST_F(FrameFileTransferGui, TabAndShiftTabCycleThroughThePanesAndSelectAFirstRow) {
  Open(3);
  std::vector<int> cycle;
  if (frame_->GetLocalComboToolBar()->IsShownOnScreen()) cycle.push_back(kPaneLocalCombo);
  cycle.insert(cycle.end(), {kPaneLocalTree, kPaneLocalList, kPaneRemoteCombo,
                             kPaneRemoteTree, kPaneRemoteList});
  ASSERT_NO_FATAL_FAILURE(FocusWindow(frame_->GetFileTree()));
  ASSERT_EQ(kPaneRemoteTree, FocusedPane());
  frame_->GetFileList()->SetItemState(0, 0, wxLIST_STATE_SELECTED);
  // Forward: from the remote tree round to it again.
  size_t start = 4 + (cycle.size() - 6);
  for (size_t step = 1; step <= cycle.size(); ++step) {
    Press(WXK_TAB);
    EXPECT_EQ(cycle[(start + step) % cycle.size()], FocusedPane()) << "Tab " << step;
  }
  // Tab into the remote list selected its first row.
  EXPECT_EQ(0, frame_->GetFileList()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
  // Backward from the remote tree: the list before it wraps to the end.
  for (size_t step = 1; step <= cycle.size(); ++step) {
    Press(WXK_TAB, wxMOD_SHIFT);
    EXPECT_EQ(cycle[(start + cycle.size() - step) % cycle.size()], FocusedPane())
        << "Shift+Tab " << step;
  }
}

TEST_F(FrameFileTransferGui, TabWithTheLocalPaneHiddenCyclesTheRemotePanesOnly) {
  Open(3);
  Choose(34181);  // Local View off
  Settle();
  ASSERT_FALSE(Pane(kPaneNameLocalBar).IsShown());
  ASSERT_NO_FATAL_FAILURE(FocusWindow(frame_->GetFileTree()));
  const int cycle[] = {kPaneRemoteList, kPaneRemoteCombo, kPaneRemoteTree, kPaneRemoteList};
  for (int pane : cycle) {
    Press(WXK_TAB);
    EXPECT_EQ(pane, FocusedPane());
  }
}

// ---- Keys, view modes and menus ----

TEST_F(FrameFileTransferGui, F6AndShiftF6MoveToTheNextAndPreviousPane) {
  Open(3);
  ASSERT_NO_FATAL_FAILURE(FocusWindow(frame_->GetFileTree()));
  ASSERT_EQ(kPaneRemoteTree, FocusedPane());
  Press(WXK_F6);
  EXPECT_EQ(kPaneRemoteList, FocusedPane());
  Press(WXK_F6, wxMOD_SHIFT);
  EXPECT_EQ(kPaneRemoteTree, FocusedPane());
  Press(WXK_F6, wxMOD_SHIFT);
  EXPECT_EQ(kPaneRemoteCombo, FocusedPane());
}

TEST_F(FrameFileTransferGui, ShiftAltF4ShowsHelpFromEveryPane) {
  Open(3);
  kvtest::RecordingHelp help(home_.path());
  help.viewer_works = true;
  kvtest::RecordingMessageBoxes boxes;  // a missing book is reported in a box
  auto count = [&]() {
    return help.loaded.size() + help.book_pages.size() + help.browser.size() + boxes.shown.size();
  };
  size_t shown = 0;
  for (wxWindow* pane : {static_cast<wxWindow*>(frame_->GetFileList()),
                         static_cast<wxWindow*>(frame_->GetLocalViewBar()->GetList())}) {
    ASSERT_NO_FATAL_FAILURE(FocusWindow(pane));
    Press(WXK_F4, wxMOD_SHIFT | wxMOD_ALT);
    EXPECT_TRUE(PumpUntil([&]() { return count() > shown; }, 2000))
        << "from " << (pane == frame_->GetFileList() ? "the remote list" : "the local list");
    shown = count();
  }
  EXPECT_TRUE(frame_->IsShown());
}


TEST_F(FrameFileTransferGui, EnterWithoutAConnectionConnects) {
  host_.SetConnected(false);
  Open(3, false);
  // The remote panes wait for the session; the local list has the focus.
  EXPECT_FALSE(frame_->GetFileList()->IsEnabled());
  ASSERT_NO_FATAL_FAILURE(FocusWindow(frame_->GetLocalViewBar()->GetList()));
  Press(WXK_RETURN);
  EXPECT_EQ(1, connects_);
  Press(WXK_SPACE);
  EXPECT_EQ(2, connects_);
}

// Disabled until the local list stops filling columns outside the details view.
TEST_F(FrameFileTransferGui, ViewModesSetBothListsAndTheSetting) {
  Open(3);
  struct {
    int command, mode;
    long local_style;
  } rows[] = {{59409, 0, wxLC_ICON}, {59408, 1, wxLC_SMALL_ICON}, {59410, 2, wxLC_LIST},
              {59411, 3, wxLC_REPORT}};
  for (auto& r : rows) {
    Choose(r.command);
    Settle(50);
    EXPECT_EQ(r.mode, frame_->GetFileList()->GetViewMode()) << r.command;
    EXPECT_EQ(r.mode, GetSettings()->GetInt(setting::kListDisplayMode)) << r.command;
    EXPECT_TRUE(frame_->GetLocalViewBar()->GetList()->HasFlag(r.local_style)) << r.command;
    EXPECT_TRUE(Item(r.command)->IsChecked()) << r.command;
    if (r.mode == 0) kvtest::SaveScreenshot("large-icons");
  }
}

// Disabled until the local list stops filling columns outside the details view.
TEST_F(FrameFileTransferGui, ListDisplayModeOutOfRangeIsClampedAtCreation) {
  GetSettings()->SetInt(setting::kListDisplayMode, 7);
  Open(3, false);
  EXPECT_EQ(3, frame_->GetFileList()->GetViewMode());
  frame_->Destroy();
  frame_ = nullptr;
  Settle();
  GetSettings()->SetInt(setting::kListDisplayMode, -1);
  Open(3, false);
  EXPECT_EQ(0, frame_->GetFileList()->GetViewMode());
}

TEST_F(FrameFileTransferGui, NavigationAndViewCommandsAreEnabledAndTransfersFollowTheSession) {
  Open(3);
  for (int command : {33070, 33077, 33083, 33085, 33084, 33086, 59408, 59409, 59410, 59411,
                      33066, 33067, 33068, 33069, 33081, 3170, 3191, 34181, 34182, 33088})
    EXPECT_TRUE(Item(command) && Item(command)->IsEnabled()) << command;
  // The Upload dialog and the transfer modes need the session only; Cancel
  // a running job; the Settings dialog arranges the favourites.
  for (int command : {33071, 34090, 34091, 34092, 3024, 34193})
    EXPECT_TRUE(Item(command) && Item(command)->IsEnabled()) << command;
  for (int command : {34183})
    EXPECT_TRUE(Item(command) && !Item(command)->IsEnabled()) << command;
  // The window's own Refresh is not the tunnel window's greyed one.
  EXPECT_TRUE(CSshClientApp::Get().IsCommandEnabledIn(33070, kFrameFileTransfer));
  EXPECT_FALSE(CSshClientApp::Get().IsCommandEnabledIn(33070, kFrameTunnel));
}

// The remote list's menu on empty space, the folder toolbar and the
// Operation menu offer the same command in one state at one moment.
TEST_F(FrameFileTransferGui, TheRemoteListMenuTheFolderToolbarAndTheMenuBarAgree) {
  Open(3);
  frame_->GetFileTree()->GoToFolder(remote_.path("alpha"));
  ASSERT_TRUE(PumpUntil([&]() { return frame_->GetCurrentRemoteFolder() == remote_.path("alpha") &&
                                       !frame_->GetFileTree()->IsBusy(); }));
  ASSERT_NO_FATAL_FAILURE(FocusWindow(frame_->GetFileList()));
  Settle(300);
  wxTheApp->ProcessIdle();
  CFileToolBar* bar = frame_->GetFolderToolBar();
  // The list's menu as it pops up: fitted by the window, then updated from
  // the list.
  std::unique_ptr<wxMenu> popup(CFileList::BuildContextMenu(false));
  frame_->OnShowPopupMenu(popup.get());
  popup->SetInvokingWindow(frame_->GetFileList());
  popup->UpdateUI();
  popup->SetInvokingWindow(nullptr);
  const struct {
    const char* what;
    int menu_command;  // the Operation menu's and the list menu's
    int tool_command;  // the folder toolbar's (0: none)
  } cases[] = {
      {"New Folder", 33073, 3202},
      {"Up", 33093, 3198},
      {"Upload Dialog", 33071, 0},
  };
  for (const auto& c : cases) {
    ASSERT_NE(nullptr, Item(c.menu_command)) << c.what;
    EXPECT_TRUE(Item(c.menu_command)->IsEnabled()) << c.what << " in the Operation menu";
    wxMenuItem* item = popup->FindItem(CommandToWxId(c.menu_command));
    ASSERT_NE(nullptr, item) << c.what;
    EXPECT_TRUE(item->IsEnabled()) << c.what << " in the list's menu";
    if (c.tool_command) {
      ASSERT_NE(nullptr, bar->FindTool(CommandToWxId(c.tool_command))) << c.what;
      EXPECT_TRUE(bar->GetToolEnabled(CommandToWxId(c.tool_command)))
          << c.what << " on the folder toolbar";
    }
  }
  kvtest::SaveScreenshot("remote-commands-agree");
}

TEST_F(FrameFileTransferGui, TheRemoteTreeWritesItsSetupAndDestroyLines) {
  struct Lines {
    std::vector<std::string> tree;
    static void Debug(const char* text, void* context) {
      if (strncmp(text, "winFileTree: ", 13) == 0)
        static_cast<Lines*>(context)->tree.push_back(text + 13);
    }
  } lines;
  ssh_debug_register_callbacks(nullptr, nullptr, Lines::Debug, &lines);
  ssh_debug_set_level_string("winFileTree=4");
  Open(3, false);
  CloseFrame();
  ssh_debug_set_level_string("");
  ssh_debug_register_callbacks(nullptr, nullptr, nullptr, nullptr);
  auto count = [&](const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines.tree) n += line.rfind(prefix, 0) == 0;
    return n;
  };
  EXPECT_EQ(1, count("OnInitialUpdate(0x")) << ::testing::PrintToString(lines.tree);
  EXPECT_EQ(1, count("OnDestroy()")) << ::testing::PrintToString(lines.tree);
}

// Made small, the window keeps every pane in sight: the remote list keeps
// some rows and no two panes overlap.
TEST_F(FrameFileTransferGui, ASmallWindowStillShowsEveryPane) {
  for (int layout : {3, 0, 1}) {
    ASSERT_NO_FATAL_FAILURE(Open(layout, false, nullptr, wxSize(600, 550)));
    frame_->SetSize(400, 300);
    Settle(400);
    std::vector<std::pair<std::string, wxWindow*>> panes = {
        {"remote list", frame_->GetFileList()},
        {"folder bar", frame_->GetFolderToolBar()},
        {"local pane", frame_->GetLocalViewBar()},
        {"transfer bar", frame_->GetTransferBar()}};
    if (frame_->GetRemoteFoldersBar()->IsShownOnScreen())
      panes.push_back({"remote folders", frame_->GetRemoteFoldersBar()});
    // The header and a few rows of the columns.
    EXPECT_GE(frame_->GetFileList()->GetSize().y, 70) << layout;
    EXPECT_GE(frame_->GetFileList()->GetSize().x, 140) << layout;
    for (size_t i = 0; i < panes.size(); ++i) {
      wxRect a = panes[i].second->GetScreenRect();
      EXPECT_TRUE(panes[i].second->IsShownOnScreen()) << layout << " " << panes[i].first;
      EXPECT_GT(a.width, 0) << layout << " " << panes[i].first;
      EXPECT_GT(a.height, 0) << layout << " " << panes[i].first;
      for (size_t j = i + 1; j < panes.size(); ++j)
        EXPECT_FALSE(a.Intersects(panes[j].second->GetScreenRect()))
            << layout << ": " << panes[i].first << " overlaps " << panes[j].first;
    }
    kvtest::SaveScreenshot("small-window-" + std::to_string(layout));
    CloseFrame();
  }
}

TEST_F(FrameFileTransferGui, TheDropTargetsAreThereBeforeAnyConnection) {
  Open(3, false);
  EXPECT_TRUE(frame_->AreDropTargetsRegistered());
  EXPECT_NE(nullptr, frame_->GetFileList()->GetDropTarget()) << "remote list";
  EXPECT_NE(nullptr, frame_->GetLocalViewBar()->GetList()->GetDropTarget()) << "local list";
  EXPECT_NE(nullptr, frame_->GetLocalViewBar()->GetTree()->GetDropTarget()) << "local tree";
  CTransferQueueBar* bar = frame_->GetTransferBar();
  ASSERT_GE(bar->GetQueueCount(), 1);
  EXPECT_TRUE(bar->GetQueueList(0)->IsDropTargetRegistered()) << "queue list";
  // The connection registers nothing a second time.
  wxDropTarget* list_target = frame_->GetFileList()->GetDropTarget();
  ASSERT_GE(frame_->OnConnected(), 0);
  EXPECT_EQ(list_target, frame_->GetFileList()->GetDropTarget());
}

TEST_F(FrameFileTransferGui, WithoutADefaultLocalFolderTheLocalSideStartsAtHome) {
  GetSettings()->SetString(setting::kFileTransferDefaultLocalDir, "");
  Open(3, false);
  EXPECT_EQ(home_.path(), frame_->GetLocalFolder());
  // A set folder wins.
  frame_->Destroy();
  frame_ = nullptr;
  Settle();
  GetSettings()->SetString(setting::kFileTransferDefaultLocalDir, local_.path("docs").c_str());
  Open(3, false);
  EXPECT_EQ(local_.path("docs"), frame_->GetLocalFolder());
}

TEST_F(FrameFileTransferGui, ShowHiddenFilesListsDotNamesAndIsStored) {
  remote_.File(".hidden", "x");
  Open(3);
  Choose(33086);
  ASSERT_TRUE(PumpUntil([&]() { return frame_->GetFileList()->GetItemCount() == 4; }, 3000));
  EXPECT_TRUE(GetSettings()->GetBool(setting::kShowHiddenFiles));
  EXPECT_TRUE(Item(33086)->IsChecked());
}

TEST_F(FrameFileTransferGui, ArrangeSortsTheRemoteListAndMarksTheColumn) {
  Open(3);
  Choose(33067);  // by size
  Settle(50);
  EXPECT_EQ(1, frame_->GetFileList()->GetSortColumn());
  EXPECT_TRUE(Item(33067)->IsChecked());
}

// ---- Remote combo and its history ----

TEST_F(FrameFileTransferGui, APathTypedIntoTheRemoteComboOpensAndHeadsTheHistory) {
  Open(3);
  auto* combo = wxDynamicCast(frame_->GetRemoteComboWindow(), wxComboBox);
  ASSERT_NE(nullptr, combo);
  std::string target = remote_.path("beta");
  ASSERT_NO_FATAL_FAILURE(FocusWindow(combo));
  combo->SetValue("");
  sim_.Text(target.c_str());
  Press(WXK_RETURN);
  ASSERT_TRUE(PumpUntil([&]() { return frame_->GetCurrentRemoteFolder() == target; }, 3000));
  ASSERT_GE(combo->GetCount(), 1u);
  EXPECT_EQ(target, combo->GetString(0).ToStdString());
  // Again: no second entry.
  frame_->AddRemoteHistory(target);
  unsigned count = combo->GetCount();
  frame_->AddRemoteHistory(target);
  EXPECT_EQ(count, combo->GetCount());
}

// The local path box, clicked into as a user does, in a stacked and a
// side-by-side layout (where it sits on the folder toolbar).
TEST_F(FrameFileTransferGui, AFolderTypedIntoTheLocalPathBoxWithReturnIsShown) {
  ASSERT_NO_FATAL_FAILURE(Open(3));
  for (int layout : {3, 1}) {
    GetSettings()->SetInt(setting::kFileTransferPaneLayout, layout);
    frame_->ApplySettings();
    ASSERT_TRUE(frame_->GetLocalViewBar()->GoToFolder(local_.root()));
    auto* combo = wxDynamicCast(frame_->GetLocalComboWindow(), wxComboBox);
    ASSERT_NE(nullptr, combo) << layout;
    ASSERT_TRUE(PumpUntil([&]() { return combo->IsShownOnScreen(); })) << layout;
    // The list had the focus last: typed letters there would pick rows.
    ASSERT_NO_FATAL_FAILURE(FocusWindow(frame_->GetLocalViewBar()->GetList()));
    wxSize size = combo->GetSize();
    sim_.MouseMove(combo->ClientToScreen(wxPoint(size.x / 3, size.y / 2)));
    Settle(100);
    sim_.MouseClick();
    Settle(150);
    // Everything in the box replaced by the typed folder.
    sim_.Char(WXK_END);
    for (size_t i = 0; i < combo->GetValue().size() + 2; ++i) sim_.Char(WXK_BACK);
    Settle(100);
    std::string target = local_.path("docs");
    sim_.Text(target.c_str());
    Settle(100);
    EXPECT_EQ(target, combo->GetValue().ToStdString()) << layout;
    Press(WXK_RETURN);
    EXPECT_TRUE(PumpUntil([&]() { return frame_->GetLocalFolder() == target; }, 3000))
        << layout << ": " << frame_->GetLocalFolder();
    kvtest::SaveScreenshot("local-path-box-" + std::to_string(layout));
  }
}

TEST_F(FrameFileTransferGui, UpAndHomeFollowTheFocusedSide) {
  Open(3);
  std::string home = frame_->GetCurrentRemoteFolder();
  frame_->GetFileTree()->GoToFolder(remote_.path("alpha"));
  ASSERT_TRUE(PumpUntil([&]() { return frame_->GetCurrentRemoteFolder() == remote_.path("alpha") &&
                                       !frame_->GetFileTree()->IsBusy(); }));
  ASSERT_NO_FATAL_FAILURE(FocusWindow(frame_->GetFileList()));
  Press(WXK_BACK);  // Up on the remote list
  ASSERT_TRUE(PumpUntil([&]() { return frame_->GetCurrentRemoteFolder() == home; }, 3000));
  // On the local list Up goes to the local parent.
  ASSERT_NO_FATAL_FAILURE(FocusWindow(frame_->GetLocalViewBar()->GetList()));
  Choose(33093);
  std::string parent = local_.root().substr(0, local_.root().rfind('/'));
  EXPECT_TRUE(PumpUntil([&]() { return frame_->GetLocalFolder() == parent; }, 2000))
      << frame_->GetLocalFolder();
  EXPECT_EQ(home, frame_->GetCurrentRemoteFolder());
}

}  // namespace

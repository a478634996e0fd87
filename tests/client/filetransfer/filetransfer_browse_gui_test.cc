// Browsing the remote file system in the real program's file-transfer
// window against the loopback sshd, driven by real pointer and key events:
// tree clicks, double-clicks on folder rows, Backspace, the file bar's
// buttons, a path typed into the remote combo or the Go to Folder dialog,
// folders named with blanks and UTF-8, hidden files and the root folder,
// links, a folder the account may not read, and the list's status text.
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <wx/combobox.h>

#include <string>
#include <vector>

#include "client/filetransfer/filetree_wx.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::ChildNamed;
using filetransfertest::HomeOfTestUser;
using filetransfertest::ModalDriver;
using filetransfertest::RowNamed;
using filetransfertest::RowNames;
namespace input = filetransfertest::input;
using kvtest::PumpUntil;

const char kBlanks[] = "sub folder";
const char kUtf8[] = "Ünïcödé ✓";

class FileTransferBrowse : public filetransfertest::FileTransferSuite {
 protected:
  // The folder the tests browse, in the account's home:
  //   sub folder/inner.txt, Ünïcödé ✓/, .hidden/, a.txt (1500 bytes),
  //   b.bin (500), to-folder -> sub folder, to-file -> a.txt,
  //   dangling -> nowhere, locked/ (root's, 0700).
  void SetUp() override {
    base_ = std::make_unique<AccountFolder>("kvftbrowse");
    ASSERT_FALSE(base_->path().empty());
    ASSERT_TRUE(base_->AddFolder(kBlanks));
    ASSERT_TRUE(base_->AddFile(std::string(kBlanks) + "/inner.txt", 3));
    ASSERT_TRUE(base_->AddFolder(kUtf8));
    ASSERT_TRUE(base_->AddFile(std::string(kUtf8) + "/deep.txt", 1));
    ASSERT_TRUE(base_->AddFolder(".hidden"));
    ASSERT_TRUE(base_->AddFile("a.txt", 1500));
    ASSERT_TRUE(base_->AddFile("b.bin", 500));
    ASSERT_TRUE(base_->AddLink("to-folder", kBlanks));
    ASSERT_TRUE(base_->AddLink("to-file", "a.txt"));
    ASSERT_TRUE(base_->AddLink("dangling", "nowhere"));
    std::string locked = base_->path() + "/locked";
    ASSERT_EQ(0, mkdir(locked.c_str(), 0700));  // root's: the account may not enter
    ASSERT_EQ(0, chmod(locked.c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
    list_ = RemoteList(ft_);
    tree_ = RemoteTree(ft_);
    ASSERT_NE(list_, nullptr);
    ASSERT_NE(tree_, nullptr);
  }

  std::string At(const std::string& name) const { return base_->path() + "/" + name; }

  wxAuiToolBar* FileBar() {
    return dynamic_cast<wxAuiToolBar*>(ft_->GetAuiManager().GetPane(kPaneNameFileBar).window);
  }
  wxComboBox* RemoteCombo() { return dynamic_cast<wxComboBox*>(ft_->GetRemoteComboWindow()); }

  // Real input: the path typed into the remote combo, then Enter.
  void TypeIntoRemoteCombo(const std::string& path) {
    wxComboBox* combo = RemoteCombo();
    ASSERT_NE(combo, nullptr);
    input::Click(combo, wxPoint(20, combo->GetClientSize().y / 2));
    input::Keys({"ctrl+a"});
    input::Type(path);
    input::Keys({"Return"});
  }

  void OpenBase() {
    ASSERT_NO_FATAL_FAILURE(TypeIntoRemoteCombo(base_->path()));
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));
    ASSERT_NO_FATAL_FAILURE(WaitUntilTreeIdle());
  }

  // The list shows a folder once its listing has ended, but the tree stays
  // busy until the server has answered the folder's close, and the view
  // commands (Show Hidden Files, Show Root Folder) do nothing until then.
  void WaitUntilTreeIdle() {
    ASSERT_TRUE(PumpUntil([&] { return !ft_->GetFileTree()->IsBusy(); }, 10000));
  }

  std::string StatusPane2() { return ft_->GetStatusPaneText(2).ToStdString(wxConvUTF8); }

  // The tree item of a folder below the current one.
  wxTreeItemId TreeChild(const std::string& name) {
    wxTreeItemId selected = tree_->GetSelection();
    return selected.IsOk() ? ChildNamed(tree_, selected, name) : wxTreeItemId();
  }

  std::unique_ptr<AccountFolder> base_;
  wxListCtrl* list_ = nullptr;
  wxTreeCtrl* tree_ = nullptr;
};

TEST_F(FileTransferBrowse, PathTypedIntoTheComboOpensAndHeadsTheHistory) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  wxComboBox* combo = RemoteCombo();
  ASSERT_GT(combo->GetCount(), 0u);
  EXPECT_EQ(combo->GetString(0).ToStdString(wxConvUTF8), base_->path());
  // Then another one: it heads the history, the first one follows.
  ASSERT_NO_FATAL_FAILURE(TypeIntoRemoteCombo(At(kBlanks)));
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At(kBlanks)));
  ASSERT_GT(combo->GetCount(), 1u);
  EXPECT_EQ(combo->GetString(0).ToStdString(wxConvUTF8), At(kBlanks));
  EXPECT_EQ(combo->GetString(1).ToStdString(wxConvUTF8), base_->path());
  EXPECT_EQ(RowNames(list_), std::vector<std::string>{"inner.txt"});
}

TEST_F(FileTransferBrowse, ListShowsFoldersFirstLinksByTargetAndCountsItsItems) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  // Folders (a link to a folder among them) first, then files by name; the
  // hidden folder and the dangling link are not shown.
  EXPECT_EQ(RowNames(list_), (std::vector<std::string>{"locked", kBlanks, "to-folder", kUtf8,
                                                       "a.txt", "b.bin", "to-file"}));
  struct Row {
    const char* name;
    const char* size;
    const char* type;
  };
  const Row rows[] = {
      {"to-folder", "", "Folder"},
      {"to-file", "1,500", "Symbolic Link"},  // the target's size
      {"a.txt", "1,500", nullptr},
      {kBlanks, "", "Folder"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    long row = RowNamed(list_, r.name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(list_->GetItemText(row, 1).ToStdString(wxConvUTF8), r.size);
    if (r.type) {
      EXPECT_EQ(list_->GetItemText(row, 2).ToStdString(wxConvUTF8), r.type);
    }
  }
  // The link to a folder is a folder of the tree too.
  EXPECT_TRUE(TreeChild("to-folder").IsOk());
  EXPECT_FALSE(TreeChild("dangling").IsOk());
  EXPECT_FALSE(TreeChild(".hidden").IsOk());

  // 7 rows; the files' sizes: 1500 + 500 + 1500.
  EXPECT_EQ(StatusPane2(), "7 Items (3.5 KB)");
  input::ClickListRow(list_, RowNamed(list_, "b.bin"));
  EXPECT_TRUE(PumpUntil([&] { return StatusPane2() == "1 Selected (500 B)"; }, 3000))
      << StatusPane2();
  kvtest::SaveScreenshot();
}

TEST_F(FileTransferBrowse, DoubleClickBackspaceAndTreeClicksWalkTheFolders) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  Present(ft_);
  // A double-click on a folder row named with blanks opens it.
  input::ClickListRow(list_, RowNamed(list_, kBlanks), 2);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At(kBlanks)));
  EXPECT_EQ(RowNames(list_), std::vector<std::string>{"inner.txt"});

  // Backspace on the list goes up.
  input::ClickListRow(list_, 0);
  input::Keys({"BackSpace"});
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));

  // A click on the UTF-8 folder's item in the tree opens it.
  wxTreeItemId item = TreeChild(kUtf8);
  ASSERT_TRUE(item.IsOk());
  input::ClickTreeItem(tree_, item);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At(kUtf8)));
  EXPECT_EQ(RowNames(list_), std::vector<std::string>{"deep.txt"});
  // Backspace on the tree goes up as well.
  input::Keys({"BackSpace"});
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));

  // Through the link to a folder: its path is the link's.
  input::ClickListRow(list_, RowNamed(list_, "to-folder"), 2);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At("to-folder")));
  EXPECT_EQ(RowNames(list_), std::vector<std::string>{"inner.txt"});
}

TEST_F(FileTransferBrowse, FileBarUpRootHomeAndRefresh) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  Present(ft_);
  wxAuiToolBar* bar = FileBar();
  ASSERT_NE(bar, nullptr);

  // Refresh reads the folder again: a file made meanwhile appears.
  ASSERT_TRUE(base_->AddFile("made-later.txt", 1));
  EXPECT_EQ(RowNamed(list_, "made-later.txt"), -1);
  input::ClickTool(bar, filetransfertest::kToolRefresh);
  EXPECT_TRUE(PumpUntil([&] { return RowNamed(list_, "made-later.txt") >= 0; }, 10000));

  // Up: the home folder, the base's parent.
  input::ClickTool(bar, filetransfertest::kToolUp);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, HomeOfTestUser()));
  // Root: "/", the tree shows the root now.
  input::ClickTool(bar, filetransfertest::kToolRoot);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, "/"));
  EXPECT_EQ(tree_->GetItemText(tree_->GetSelection()), "/");
  EXPECT_GE(RowNamed(list_, "home"), 0);
  // Home: back in the home folder.
  input::ClickTool(bar, filetransfertest::kToolHome);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, HomeOfTestUser()));
  EXPECT_GE(RowNamed(list_, base_->name()), 0);
}

TEST_F(FileTransferBrowse, GoToFolderWithATypedPathAndAgainAfterAFailure) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  Present(ft_);
  const std::string missing = At("no such folder");
  // The first path fails: the dialog comes again and takes the good one.
  ModalDriver dialogs({
      [&](wxDialog*) {
        ModalDriver::Xdotool({"key", "ctrl+a", "type", "--delay", "20", missing});
        ModalDriver::Xdotool({"key", "Return"});
      },
      [&](wxDialog*) {
        // xdotool drops characters outside the keymap: the folder with blanks.
        ModalDriver::Xdotool({"key", "ctrl+a", "type", "--delay", "20", At(kBlanks)});
        ModalDriver::Xdotool({"key", "Return"});
      },
  });
  input::ClickListRow(list_, 0);
  input::Keys({"ctrl+g"});
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At(kBlanks)));
  ASSERT_EQ(dialogs.titles.size(), 2u);
  EXPECT_EQ(dialogs.titles[0], dialogs.titles[1]);
}

TEST_F(FileTransferBrowse, FolderTheAccountMayNotReadIsReportedInTheStatusBarOnly) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  Present(ft_);
  size_t boxes_before = boxes_.shown.size();
  input::ClickListRow(list_, RowNamed(list_, "locked"), 2);
  EXPECT_TRUE(PumpUntil([&] { return IdleText(ft_) == "Permission denied."; }, 10000))
      << IdleText(ft_);
  EXPECT_EQ(boxes_.shown.size(), boxes_before);
  kvtest::SaveScreenshot();
}

TEST_F(FileTransferBrowse, ShowHiddenFilesShowsAndHidesDotNames) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  EXPECT_EQ(RowNamed(list_, ".hidden"), -1);
  Command(ft_, filetransfertest::kCmdShowHiddenFiles);
  ASSERT_TRUE(ft_->GetFileTree()->GetShowHidden());
  EXPECT_TRUE(PumpUntil([&] { return RowNamed(list_, ".hidden") >= 0; }, 10000))
      << testing::PrintToString(RowNames(list_));
  EXPECT_TRUE(PumpUntil([&] { return TreeChild(".hidden").IsOk(); }, 5000));
  // Off again once the folder read for it is closed.
  ASSERT_NO_FATAL_FAILURE(WaitUntilTreeIdle());
  Command(ft_, filetransfertest::kCmdShowHiddenFiles);
  ASSERT_FALSE(ft_->GetFileTree()->GetShowHidden());
  EXPECT_TRUE(PumpUntil([&] { return RowNamed(list_, ".hidden") == -1; }, 10000))
      << testing::PrintToString(RowNames(list_));
  kvtest::SaveScreenshot();
}

// Show Root Folder rebuilds the tree with "/" on top and opens the home
// folder; the tree's selection is the folder the list shows.
TEST_F(FileTransferBrowse, ShowRootFolderPutsTheRootOnTopAndOpensTheHomeFolder) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  Command(ft_, filetransfertest::kCmdShowRootFolder);
  ASSERT_TRUE(ft_->GetFileTree()->IsRootShown());
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, HomeOfTestUser()));
  ASSERT_NO_FATAL_FAILURE(WaitUntilTreeIdle());
  wxTreeItemId top = tree_->GetRootItem();
  if (top.IsOk() && tree_->HasFlag(wxTR_HIDE_ROOT)) {
    wxTreeItemIdValue cookie;
    top = tree_->GetFirstChild(top, cookie);
  }
  ASSERT_TRUE(top.IsOk());
  EXPECT_EQ(tree_->GetItemText(top).ToStdString(wxConvUTF8), "/");
  EXPECT_EQ(ft_->GetFileTree()->GetItemPath(tree_->GetSelection()), HomeOfTestUser());
  EXPECT_GE(RowNamed(list_, base_->name()), 0) << testing::PrintToString(RowNames(list_));
  kvtest::SaveScreenshot();
}

TEST_F(FileTransferBrowse, HiddenFolderTypedByNameTurnsHiddenFilesOn) {
  ASSERT_NO_FATAL_FAILURE(OpenBase());
  ASSERT_NO_FATAL_FAILURE(TypeIntoRemoteCombo(At(".hidden")));
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At(".hidden")));
  // Up from there on the tree: the base lists its hidden folder now.
  input::ClickTreeItem(tree_, tree_->GetSelection());
  input::Keys({"BackSpace"});
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));
  EXPECT_GE(RowNamed(list_, ".hidden"), 0);
}

}  // namespace

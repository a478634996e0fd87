// Drags of files in the real program's file-transfer window against the
// loopback sshd, made with the X pointer (xdotool): local rows dropped on
// the remote list (and on a folder row there) are uploaded; remote rows
// dropped on the local list or a local folder are downloaded straight into
// it; files of a GTK peer dropped on the remote list are uploaded; remote
// rows and a remote folder dragged to the GTK peer arrive as complete
// copies; the remote tree's top folder "/" is not dragged; and the local
// list's Upload item reaches the window, which uploads the selection.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/localfilelist_wx.h"
#include "client/filetransfer/localviewbar_wx.h"
#include "client/settings/userdirs.h"
#include "platform/process.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/fixtures/dnd_peer.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::ChildNamed;
using filetransfertest::RowNamed;
using filetransfertest::RowNames;
namespace input = filetransfertest::input;
using filetransfertest::HasContent;
using filetransfertest::Pattern;
using kvtest::PumpUntil;

const char kUtf8Name[] = "\xc3\xbc-utf8.dat";
const char kLocalUtf8Name[] = "up \xc3\xa4.bin";



// The GTK peer, below the window (which covers the screen's upper part).
class DndPeer : public kvtest::DndPeer {
 public:
  DndPeer(const std::string& mode, int x, int y, const std::vector<std::string>& files = {})
      : kvtest::DndPeer(KV_TESTDATA_DIR "/dnd_peer.py", mode, x, y, files) {}
};

class FileDrags : public filetransfertest::FileTransferSuite {
 protected:
  // Remote: sub/inner.txt, one.txt, two blank.bin (200 KB), ü-utf8.dat.
  // Local: up one.txt, up ä.bin (300 KB), dest/.
  void SetUp() override {
    base_ = std::make_unique<AccountFolder>("kvftdrag");
    ASSERT_FALSE(base_->path().empty());
    ASSERT_TRUE(base_->AddFolder("sub"));
    remote_ = {{"sub/inner.txt", Pattern(1000, 1)},
               {"one.txt", Pattern(5000, 2)},
               {"two blank.bin", Pattern(200 * 1024, 3)},
               {kUtf8Name, Pattern(777, 4)}};
    for (const auto& file : remote_) {
      kvtest::WriteTextFile(Remote(file.first), file.second, 0644);
      ASSERT_TRUE(kvtest::GiveToTestUser(Remote(file.first)));
    }
    local_files_ = {{"up one.txt", Pattern(4000, 5)}, {kLocalUtf8Name, Pattern(300 * 1024, 6)}};
    for (const auto& file : local_files_)
      kvtest::WriteTextFile(Local(file.first), file.second, 0644);
    ASSERT_EQ(0, mkdir(Local("dest").c_str(), 0755));
    ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
    // Binary copies: every byte as it is, no newline question.
    GetSettings()->SetInt(setting::kTransferMode, 1);
    list_ = dynamic_cast<CFileList*>(RemoteList(ft_));
    tree_ = dynamic_cast<CFileTree*>(RemoteTree(ft_));
    local_list_ = dynamic_cast<CLocalFileList*>(LocalList(ft_));
    ASSERT_NE(list_, nullptr);
    ASSERT_NE(tree_, nullptr);
    ASSERT_NE(local_list_, nullptr);
    // A navigation is taken only once the first listing is over.
    ASSERT_TRUE(PumpUntil([this] { return !ft_->GetFileTree()->IsBusy(); }, 10000));
    ft_->GetFileTree()->GoToFolder(base_->path());
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));
    MarkBoxesSeen();
    ASSERT_TRUE(ft_->GetLocalViewBar()->GoToFolder(local_.path()));
    input::Settle(300);
  }

  std::string Remote(const std::string& name) const { return base_->path() + "/" + name; }
  std::string Local(const std::string& name) const { return local_.file(name); }
  const std::string& RemoteContent(const std::string& name) {
    for (const auto& file : remote_)
      if (file.first == name) return file.second;
    static const std::string none;
    ADD_FAILURE() << "no remote file " << name;
    return none;
  }

  // The middle of a row's label, on the screen, once the list shows it (a
  // job's end fills the list again).
  wxPoint ShownRowPoint(wxListCtrl* list, const std::string& name) {
    EXPECT_TRUE(PumpUntil([&] { return !tree_->IsBusy() && RowNamed(list, name) >= 0; }, 10000))
        << name << " in " << ::testing::PrintToString(RowNames(list));
    return RowPoint(list, RowNamed(list, name));
  }
  // The middle of a row's label, on the screen.
  static wxPoint RowPoint(wxListCtrl* list, long row) {
    wxRect rect;
    EXPECT_TRUE(list->GetItemRect(row, rect, wxLIST_RECT_LABEL)) << row;
    return list->ClientToScreen(
        wxPoint(rect.x + std::min(rect.width / 2, 30), rect.y + rect.height / 2));
  }
  // Empty space near the bottom of a list, on the screen.
  static wxPoint EmptyPoint(wxListCtrl* list) {
    return list->ClientToScreen(wxPoint(60, list->GetClientSize().y - 30));
  }
  static void SelectRows(wxListCtrl* list, const std::vector<std::string>& names) {
    for (long row = 0; row < list->GetItemCount(); ++row)
      list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    for (const std::string& name : names) {
      long row = RowNamed(list, name);
      ASSERT_GE(row, 0) << name << " in " << ::testing::PrintToString(RowNames(list));
      list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
  }
  // A drag that starts on the named row of a list.
  static void DragRow(wxListCtrl* list, const std::string& name, wxPoint to) {
    long row = RowNamed(list, name);
    ASSERT_GE(row, 0) << name;
    wxPoint from = RowPoint(list, row);
    kvtest::DragGesture drag{from.x, from.y, to.x, to.y};
    drag.begins_here = true;
    auto began = std::make_shared<int>(0);
    auto note = [began](wxListEvent& event) {
      ++*began;
      event.Skip();
    };
    list->Bind(wxEVT_LIST_BEGIN_DRAG, note);
    bool dragged = kvtest::XdotoolDrag(drag);
    list->Unbind(wxEVT_LIST_BEGIN_DRAG, note);
    ASSERT_TRUE(dragged);
    ASSERT_EQ(1, *began) << "the list started no drag";
  }

  // Waits until path holds exactly content.
  static void ExpectArrives(const std::string& path, const std::string& content) {
    EXPECT_TRUE(PumpUntil([&] { return HasContent(path, content); }, 20000))
        << path << " (" << content.size() << " bytes) did not arrive whole";
  }

  // Regular files named `name` anywhere below the temporary base.
  static std::vector<std::string> TemporaryCopies(const std::string& name) {
    kvtest::CommandResult r = kvtest::RunCommand(
        {"find", GetUserDirectory(kUserDirTempBase), "-type", "f", "-name", name});
    std::vector<std::string> found;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) found.push_back(line);
    return found;
  }

  std::unique_ptr<AccountFolder> base_;
  kvtest::TempDir local_;
  std::vector<std::pair<std::string, std::string>> remote_;
  std::vector<std::pair<std::string, std::string>> local_files_;
  CFileList* list_ = nullptr;
  CFileTree* tree_ = nullptr;
  CLocalFileList* local_list_ = nullptr;
};

TEST_F(FileDrags, LocalRowsDroppedOnTheRemoteListAreUploadedIntoItsFolderOrTheFolderRow) {
  const struct {
    const char* what;
    std::string target;  // remote folder, relative to base ("" base)
  } cases[] = {{"on empty space", ""}, {"on the folder row sub", "sub"}};
  for (const auto& c : cases) {
    SelectRows(local_list_, {"up one.txt", kLocalUtf8Name});
    wxPoint to = c.target.empty() ? EmptyPoint(list_) : ShownRowPoint(list_, c.target);
    ASSERT_NO_FATAL_FAILURE(DragRow(local_list_, "up one.txt", to));
    std::string folder = c.target.empty() ? base_->path() : Remote(c.target);
    for (const auto& file : local_files_) ExpectArrives(folder + "/" + file.first, file.second);
  }
  EXPECT_TRUE(NewBoxes().empty()) << NewBoxes()[0];
}

TEST_F(FileDrags, RemoteRowsDroppedOnTheLocalListAreDownloadedWithoutATemporaryCopy) {
  const struct {
    const char* what;
    std::string target;  // local folder row ("" the folder shown)
  } cases[] = {{"on empty space", ""}, {"on the folder row dest", "dest"}};
  for (const auto& c : cases) {
    SelectRows(list_, {"one.txt", "two blank.bin"});
    wxPoint to = c.target.empty() ? EmptyPoint(local_list_) : ShownRowPoint(local_list_, c.target);
    ASSERT_NO_FATAL_FAILURE(DragRow(list_, "one.txt", to));
    std::string folder = c.target.empty() ? local_.path() : Local(c.target);
    for (const char* name : {"one.txt", "two blank.bin"})
      ExpectArrives(folder + "/" + name, RemoteContent(name));
    EXPECT_TRUE(TemporaryCopies("one.txt").empty())
        << c.what << ": " << ::testing::PrintToString(TemporaryCopies("one.txt"));
  }
  // The list shows what came.
  EXPECT_TRUE(PumpUntil([this] { return RowNamed(local_list_, "two blank.bin") >= 0; }, 5000))
      << ::testing::PrintToString(RowNames(local_list_));
  EXPECT_TRUE(NewBoxes().empty()) << NewBoxes()[0];
}

TEST_F(FileDrags, RemoteRowsDroppedOnALocalTreeFolderAreDownloadedIntoIt) {
  CLocalFileTree* local_tree = dynamic_cast<CLocalFileTree*>(LocalTree(ft_));
  ASSERT_NE(local_tree, nullptr);
  // The list shows dest, and the tree selects it.
  ASSERT_TRUE(ft_->GetLocalViewBar()->GoToFolder(Local("dest")));
  wxTreeItemId dest = local_tree->GetSelection();
  ASSERT_EQ(Local("dest"), local_tree->GetSelectedPath());
  ASSERT_TRUE(dest.IsOk());
  local_tree->EnsureVisible(dest);
  input::Settle(300);
  wxRect rect;
  ASSERT_TRUE(local_tree->GetBoundingRect(dest, rect, true));
  wxPoint to =
      local_tree->ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
  SelectRows(list_, {kUtf8Name});
  ASSERT_NO_FATAL_FAILURE(DragRow(list_, kUtf8Name, to));
  ExpectArrives(Local("dest") + "/" + kUtf8Name, RemoteContent(kUtf8Name));
  // The list that shows the tree's folder is refreshed after.
  EXPECT_TRUE(PumpUntil([this] { return RowNamed(local_list_, kUtf8Name) >= 0; }, 5000))
      << ::testing::PrintToString(RowNames(local_list_));
}

TEST_F(FileDrags, PeerFilesDroppedOnTheRemoteListAreUploadedIntoItsFolderOrTheFolderRow) {
  std::vector<std::string> paths;
  for (const auto& file : local_files_) paths.push_back(Local(file.first));
  DndPeer peer("source", 880, 845, paths);
  wxPoint from;
  ASSERT_TRUE(peer.WaitReady(&from));
  const struct {
    const char* what;
    std::string target;
  } cases[] = {{"on empty space", ""}, {"on the folder row sub", "sub"}};
  for (const auto& c : cases) {
    wxPoint to = c.target.empty() ? EmptyPoint(list_) : ShownRowPoint(list_, c.target);
    ASSERT_TRUE(kvtest::XdotoolDrag({from.x, from.y, to.x, to.y})) << c.what;
    std::string folder = c.target.empty() ? base_->path() : Remote(c.target);
    for (const auto& file : local_files_) ExpectArrives(folder + "/" + file.first, file.second);
  }
}

TEST_F(FileDrags, RemoteRowsDraggedToThePeerArriveAsCompleteCopies) {
  DndPeer peer("target", 880, 845);
  wxPoint to;
  ASSERT_TRUE(peer.WaitReady(&to));
  SelectRows(list_, {"two blank.bin", kUtf8Name});
  ASSERT_NO_FATAL_FAILURE(DragRow(list_, "two blank.bin", to));
  ASSERT_TRUE(PumpUntil([&peer] { return peer.Lines("dropped ").size() == 2; }, 20000))
      << "the peer got " << peer.Lines("dropped ").size();
  std::vector<std::string> names;
  for (const std::string& uri : peer.Lines("dropped ")) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    ASSERT_NE(path, nullptr) << uri;
    std::string local(path);
    g_free(path);
    std::string name = local.substr(local.rfind('/') + 1);
    names.push_back(name);
    // Complete when handed over, not merely later.
    EXPECT_TRUE(HasContent(local, RemoteContent(name))) << local;
  }
  EXPECT_EQ(std::vector<std::string>({"two blank.bin", kUtf8Name}), names);
}

TEST_F(FileDrags, TheRemoteTreesRootIsNotDraggedAndAFolderArrivesWhole) {
  DndPeer peer("target", 880, 845);
  wxPoint to;
  ASSERT_TRUE(peer.WaitReady(&to));
  // The sub-folder below the base folder's item.
  wxTreeItemId sub = ChildNamed(tree_, tree_->GetSelection(), "sub");
  ASSERT_TRUE(sub.IsOk());
  tree_->EnsureVisible(sub);
  input::Settle(300);
  wxRect rect;
  ASSERT_TRUE(tree_->GetBoundingRect(sub, rect, true));
  wxPoint from = tree_->ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
  kvtest::DragGesture drag{from.x, from.y, to.x, to.y};
  drag.begins_here = true;
  ASSERT_TRUE(kvtest::XdotoolDrag(drag));
  ASSERT_TRUE(PumpUntil([&peer] { return peer.Lines("dropped ").size() == 1; }, 20000))
      << "the peer got " << peer.Lines("dropped ").size();
  gchar* path = g_filename_from_uri(peer.Lines("dropped ")[0].c_str(), nullptr, nullptr);
  ASSERT_NE(path, nullptr);
  std::string copy(path);
  g_free(path);
  EXPECT_EQ("sub", copy.substr(copy.rfind('/') + 1));
  EXPECT_TRUE(HasContent(copy + "/inner.txt", RemoteContent("sub/inner.txt"))) << copy;

  // The tree's top item, once the root folder is shown, is "/".
  Command(ft_, filetransfertest::kCmdShowRootFolder);
  ASSERT_TRUE(PumpUntil([this] { return tree_->GetItemPath(tree_->GetRootItem()) == "/"; }, 10000));
  wxTreeItemId top = tree_->GetRootItem();
  ASSERT_TRUE(tree_->GetBoundingRect(top, rect, true));
  from = tree_->ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
  drag = {from.x, from.y, to.x, to.y};
  drag.begins_here = true;
  ASSERT_TRUE(kvtest::XdotoolDrag(drag));
  ASSERT_TRUE(PumpUntil([this] { return !NewBoxes().empty(); }, 5000)) << "no message";
  EXPECT_EQ(std::vector<std::string>({"Root directory can't be dragged."}), NewBoxes());
  EXPECT_TRUE(boxes_.shown.back().request.style & MB_ICONEXCLAMATION);
  input::Settle(1000);
  EXPECT_EQ(1u, peer.Lines("dropped ").size()) << "the root reached the peer";
}

TEST_F(FileDrags, TheLocalListsUploadItemReachesTheWindowAndUploadsTheSelection) {
  SelectRows(local_list_, {"up one.txt"});
  // Upload needs the local list as the window's pane.
  local_list_->SetFocus();
  input::Settle(300);
  // The item of the list's file menu, as the menu sends it.
  wxCommandEvent chosen(wxEVT_MENU, CommandToWxId(34184));
  chosen.SetEventObject(local_list_);
  local_list_->GetEventHandler()->ProcessEvent(chosen);
  ExpectArrives(Remote("up one.txt"), local_files_[0].second);
}

}  // namespace

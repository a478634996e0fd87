// The user queues in the real program's file-transfer window against the
// loopback sshd: files of a GTK peer dropped on a queue list become
// uploads into the folder the remote tree shows, remote rows dropped there
// become downloads into the local folder (and nothing is copied), a run
// copies the files with one job per destination, and the window writes its
// queues to the profile's queue files when it closes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/notebook.h>

#include <memory>
#include <string>
#include <vector>

#include "client/filetransfer/filedroptarget_wx.h"
#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/localviewbar_wx.h"
#include "client/filetransfer/queuefile.h"
#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/filetransfer/transferqueuebar_wx.h"
#include "client/filetransfer/transferqueuelist_wx.h"
#include "client/settings/userdirs.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/fixtures/dnd_peer.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::RowNamed;
using filetransfertest::RowNames;
namespace input = filetransfertest::input;
using filetransfertest::HasContent;
using filetransfertest::Pattern;
using kvtest::PumpUntil;

class QueueLists : public filetransfertest::FileTransferSuite {
 protected:
  // Remote: one.txt, two blank.bin; local: up one.txt, up ä.bin, dest/.
  void SetUp() override {
    base_ = std::make_unique<AccountFolder>("kvftqueue");
    ASSERT_FALSE(base_->path().empty());
    ASSERT_TRUE(base_->AddFolder("in"));
    remote_ = {{"one.txt", Pattern(5000, 1)}, {"two blank.bin", Pattern(150 * 1024, 2)}};
    for (const auto &file : remote_) {
      kvtest::WriteTextFile(Remote(file.first), file.second, 0644);
      ASSERT_TRUE(kvtest::GiveToTestUser(Remote(file.first)));
    }
    local_files_ = {{"up one.txt", Pattern(4000, 3)}, {"up \xc3\xa4.bin", Pattern(200 * 1024, 4)}};
    for (const auto &file : local_files_)
      kvtest::WriteTextFile(Local(file.first), file.second, 0644);
    ASSERT_EQ(0, mkdir(Local("dest").c_str(), 0755));
    filetransfertest::ProgramOptions options;
    options.keep_connection_open = true;
    ASSERT_NO_FATAL_FAILURE(StartFileTransfer(options));
    // Files are copied byte for byte (no newline question).
    GetSettings()->SetInt(setting::kTransferMode, 1);
    list_ = dynamic_cast<CFileList *>(RemoteList(ft_));
    tree_ = dynamic_cast<CFileTree *>(RemoteTree(ft_));
    ASSERT_TRUE(list_ && tree_);
    // A tree still busy with its first listing may pass over the request:
    // it is made again until the folder is shown.
    for (int attempt = 0; attempt < 5 && ft_->GetCurrentRemoteFolder() != base_->path();
         ++attempt) {
      input::Settle(300);
      tree_->GoToFolder(base_->path());
      PumpUntil([this] { return ft_->GetCurrentRemoteFolder() == base_->path(); }, 3000);
    }
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));
    ASSERT_TRUE(ft_->GetLocalViewBar()->GoToFolder(Local("dest")));
    bar_ = ft_->GetTransferBar();
    ASSERT_NE(bar_, nullptr);
    ASSERT_GE(bar_->GetQueueCount(), 1);
    queue_ = bar_->GetQueueList(0);
    // What an earlier test saved comes back (the user stays): emptied.
    bar_->GetNotebook()->SetSelection(1);
    bar_->SelectAllInActiveList();
    queue_->RemoveSelected();
    input::Settle(400);
  }

  std::string Remote(const std::string &name) const { return base_->path() + "/" + name; }
  std::string Local(const std::string &name) const { return local_.file(name); }

  static std::vector<std::string> Rows(CTransferQueueList *list) {
    std::vector<std::string> rows;
    for (const QueueItem *item : list->GetRowItems())
      rows.push_back(std::to_string(item->type) + " " + item->source + " -> " + item->destination);
    return rows;
  }
  // A point of the queue list's rows area, below its header.
  wxPoint QueuePoint() const { return queue_->GetScreenPosition() + wxPoint(80, 45); }

  std::unique_ptr<AccountFolder> base_;
  kvtest::TempDir local_;
  std::vector<std::pair<std::string, std::string>> remote_;
  std::vector<std::pair<std::string, std::string>> local_files_;
  CFileList *list_ = nullptr;
  CFileTree *tree_ = nullptr;
  CTransferQueueBar *bar_ = nullptr;
  CTransferQueueList *queue_ = nullptr;
};

TEST_F(QueueLists, PeerFilesDroppedOnAQueueListBecomeUploadsIntoTheTreesFolder) {
  std::vector<std::string> paths = {Local("up one.txt"), Local("up \xc3\xa4.bin")};
  kvtest::DndPeer peer(KV_TESTDATA_DIR "/dnd_peer.py", "source", 820, 60, paths);
  wxPoint from;
  ASSERT_TRUE(peer.WaitReady(&from));
  ASSERT_TRUE(queue_->IsDropTargetRegistered()) << "registered with the window's targets";
  wxPoint to = QueuePoint();
  ASSERT_TRUE(kvtest::XdotoolDrag({from.x, from.y, to.x, to.y}));
  ASSERT_TRUE(PumpUntil([this] { return queue_->GetItemCount() == 2; }, 5000))
      << ::testing::PrintToString(Rows(queue_));
  EXPECT_EQ(Rows(queue_), (std::vector<std::string>{"1 " + paths[0] + " -> " + base_->path(),
                                                    "1 " + paths[1] + " -> " + base_->path()}));
  EXPECT_FALSE(DragOverLocalTarget);
  input::Settle(300);
  kvtest::SaveScreenshot("queue-with-uploads");
  // The drop only added items: nothing was uploaded.
  EXPECT_FALSE(FileExists(Remote("up one.txt")));
}

TEST_F(QueueLists, RemoteRowsDroppedOnAQueueListBecomeDownloadsAndCopyNothing) {
  for (long row = 0; row < list_->GetItemCount(); ++row)
    list_->SetItemState(row, 0, wxLIST_STATE_SELECTED);
  for (const char *name : {"one.txt", "two blank.bin"}) {
    long row = RowNamed(list_, name);
    ASSERT_GE(row, 0) << name << " in " << ::testing::PrintToString(RowNames(list_));
    list_->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  wxRect rect;
  ASSERT_TRUE(list_->GetItemRect(RowNamed(list_, "one.txt"), rect, wxLIST_RECT_LABEL));
  wxPoint from = list_->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
  wxPoint to = QueuePoint();
  kvtest::DragGesture drag{from.x, from.y, to.x, to.y};
  drag.begins_here = true;
  ASSERT_TRUE(kvtest::XdotoolDrag(drag));
  ASSERT_TRUE(PumpUntil([this] { return queue_->GetItemCount() == 2; }, 10000))
      << ::testing::PrintToString(Rows(queue_));
  EXPECT_EQ(Rows(queue_),
            (std::vector<std::string>{"0 " + Remote("one.txt") + " -> " + Local("dest"),
                                      "0 " + Remote("two blank.bin") + " -> " + Local("dest")}));
  EXPECT_FALSE(RemoteDragActive);
  EXPECT_FALSE(DragOverLocalTarget);
  input::Settle(500);
  EXPECT_FALSE(FileExists(Local("dest/one.txt"))) << "a drop on a queue copies nothing";
  // Not even into temporary copies for the drag's data: no job ran.
  EXPECT_EQ(bar_->GetTransferList()->GetRowCount(), 0);
}

TEST_F(QueueLists, TransferAllCopiesTheFilesWithOneJobPerDestination) {
  // Two uploads into in/, one download into dest/, and an item without a
  // destination, which never runs.
  ASSERT_TRUE(queue_->AddQueueItem(1, Local("up one.txt"), Remote("in")));
  ASSERT_TRUE(queue_->AddQueueItem(0, Remote("one.txt"), Local("dest")));
  ASSERT_TRUE(queue_->AddQueueItem(1, Local("up \xc3\xa4.bin"), Remote("in")));
  ASSERT_TRUE(queue_->AddQueueItem(0, Remote("two blank.bin"), ""));
  ASSERT_TRUE(queue_->IsCommandEnabled(kCmdQueueTransferAll)) << "connected";
  EXPECT_EQ(queue_->RunQueue(false), 2);
  for (const auto &file : local_files_)
    EXPECT_TRUE(
        PumpUntil([&] { return HasContent(Remote("in/" + file.first), file.second); }, 20000))
        << file.first;
  EXPECT_TRUE(
      PumpUntil([&] { return HasContent(Local("dest/one.txt"), remote_[0].second); }, 20000));
  EXPECT_FALSE(FileExists(Local("dest/two blank.bin")));
  EXPECT_FALSE(FileExists(Local("two blank.bin")));
  EXPECT_EQ(queue_->GetItemCount(), 4) << "the items stay in the queue";
}

TEST_F(QueueLists, TheWindowWritesItsQueuesWhenItClosesIntoTheProfilesFiles) {
  ASSERT_TRUE(queue_->AddQueueItem(1, Local("up one.txt"), Remote("in")));
  const std::string profile = CSshClientApp::Get().profile_path();
  ASSERT_FALSE(profile.empty());
  const std::string file = GetQueueFileName(profile, "Queue");
  unlink(file.c_str());
  // The application's save question writes the queues too; the window
  // goes on saving them afterwards.
  EXPECT_EQ(CSshClientApp::Get().ConfirmSaveSettings(), IDYES);
  EXPECT_EQ(kvtest::ReadTextFile(file), "1\t" + Local("up one.txt") + "\t" + Remote("in") + "\r\n");
  ASSERT_TRUE(queue_->AddQueueItem(0, Remote("one.txt"), ""));
  ExitClient();
  EXPECT_EQ(kvtest::ReadTextFile(file), "1\t" + Local("up one.txt") + "\t" + Remote("in") +
                                            "\r\n0\t" + Remote("one.txt") + "\t<EMPTY>\r\n");
  // The next start shows them again.
  ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
  ASSERT_EQ(ft_->GetTransferBar()->GetQueueCount(), 1);
  EXPECT_EQ(Rows(ft_->GetTransferBar()->GetQueueList(0)),
            (std::vector<std::string>{"1 " + Local("up one.txt") + " -> " + Remote("in"),
                                      "0 " + Remote("one.txt") + " -> "}));
  unlink(file.c_str());
}

}  // namespace

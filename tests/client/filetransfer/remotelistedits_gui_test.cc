// The remote list's label edits in the real program's file-transfer window
// against the loopback sshd, with real clicks and keys: a slow second click
// on the selected row renames the file on the server, a new folder named in
// the list is made there, an empty or cancelled name leaves nothing, a
// rename to the same name asks the server nothing, and the clipboard
// commands go to the edit while it is open.  The server is looked at with
// OpenSSH's sftp client.
#include <gtest/gtest.h>
#include <wx/settings.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/client/terminal/xclip_peer.h"
#include "tests/fixtures/sftp_batch.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::RowNamed;
using filetransfertest::RowNames;
namespace input = filetransfertest::input;
using kvtest::PumpUntil;

class RemoteListEdits : public filetransfertest::FileTransferSuite {
 protected:
  // The folder the tests edit: sub/, old.txt (300 bytes), keep.bin.
  void SetUp() override {
    base_ = std::make_unique<AccountFolder>("kvftedit");
    ASSERT_FALSE(base_->path().empty());
    ASSERT_TRUE(base_->AddFolder("sub"));
    ASSERT_TRUE(base_->AddFile("old.txt", 300));
    ASSERT_TRUE(base_->AddFile("keep.bin", 20));
    ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
    list_ = dynamic_cast<CFileList*>(RemoteList(ft_));
    ASSERT_NE(list_, nullptr);
    // A navigation is taken only once the first listing is over.
    ASSERT_TRUE(PumpUntil([this] { return !ft_->GetFileTree()->IsBusy(); }, 10000));
    ft_->GetFileTree()->GoToFolder(base_->path());
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));
    MarkBoxesSeen();
  }

  // The base folder as OpenSSH's sftp lists it: "d name" or "- name".
  std::vector<std::string> ServerListing() {
    kvtest::CommandResult r =
        kvtest::SftpBatch(*sshd_, sftp_dir_, "cd \"" + base_->path() + "\"\nls -la\n");
    EXPECT_EQ(0, r.status) << r.output;
    std::vector<std::string> entries;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.compare(0, 5, "sftp>") == 0) continue;
      // "drwxr-xr-x    2 user  group   4096 Dec 15 18:00 name with blanks"
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 8 && fields >> field; ++i) {
      }
      std::string name;
      std::getline(fields >> std::ws, name);
      if (name.empty() || name == "." || name == "..") continue;
      entries.push_back(std::string(1, line[0]) + " " + name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Waits until the server lists exactly `expected` (sorted).
  void ExpectServerListing(std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> seen;
    PumpUntil(
        [&] {
          seen = ServerListing();
          return seen == expected;
        },
        10000);
    EXPECT_EQ(expected, seen);
  }

  wxTextCtrl* Edit() { return list_->IsEditingLabel() ? list_->GetEditControl() : nullptr; }

  std::unique_ptr<AccountFolder> base_;
  kvtest::TempDir sftp_dir_;
  CFileList* list_ = nullptr;
};

const std::vector<std::string> kStartListing = {"- keep.bin", "- old.txt", "d sub"};

TEST_F(RemoteListEdits, ASlowSecondClickOnTheSelectedRowRenamesTheFileOnTheServer) {
  ExpectServerListing(kStartListing);
  long row = RowNamed(list_, "old.txt");
  ASSERT_GE(row, 0);
  ASSERT_NO_FATAL_FAILURE(input::ClickListRow(list_, row));
  input::Settle(1000);  // longer than a double click: the next click is a second one
  EXPECT_FALSE(list_->IsEditingLabel()) << "one click only selects";
  wxStopWatch clock;
  ASSERT_NO_FATAL_FAILURE(input::ClickListRow(list_, row));
  int wait_ms = SlowClickRename::TimeoutMs(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC));
  if (clock.Time() < wait_ms - 150) {
    EXPECT_FALSE(list_->IsEditingLabel()) << "renames only later";
  }
  ASSERT_TRUE(PumpUntil([this] { return Edit() != nullptr; }, 3000)) << "no rename started";
  EXPECT_EQ("old.txt", Edit()->GetValue().utf8_string());
  kvtest::SaveScreenshot("remote-list-rename");
  input::Keys({"ctrl+a"});
  input::Type("new name.txt");
  input::Keys({"Return"});
  ExpectServerListing({"- keep.bin", "- new name.txt", "d sub"});
  ASSERT_TRUE(PumpUntil([this] { return RowNamed(list_, "new name.txt") >= 0; }, 5000))
      << ::testing::PrintToString(RowNames(list_));
  EXPECT_LT(RowNamed(list_, "old.txt"), 0);
  EXPECT_EQ(300, kvtest::ReadTextFile(base_->path() + "/new name.txt").size());
  EXPECT_TRUE(NewBoxes().empty()) << NewBoxes()[0];
}

TEST_F(RemoteListEdits, ANewFolderNamedInTheListIsMadeOnTheServer) {
  const int rows = list_->GetItemCount();
  list_->StartNewFolder();
  ASSERT_NE(Edit(), nullptr) << "no edit for the new folder";
  EXPECT_EQ(rows + 1, list_->GetItemCount()) << "the placeholder row";
  EXPECT_EQ("", Edit()->GetValue().utf8_string());
  kvtest::SaveScreenshot("remote-list-new-folder");
  input::Type("made by list");
  input::Keys({"Return"});
  ExpectServerListing({"- keep.bin", "- old.txt", "d made by list", "d sub"});
  ASSERT_TRUE(PumpUntil([this] { return RowNamed(list_, "made by list") >= 0; }, 5000))
      << ::testing::PrintToString(RowNames(list_));
  EXPECT_EQ(rows + 1, list_->GetItemCount());
  EXPECT_FALSE(list_->IsEditingLabel());
  EXPECT_TRUE(NewBoxes().empty()) << NewBoxes()[0];
}

TEST_F(RemoteListEdits, AnEmptyOrCancelledNewFolderNameLeavesNoRowAndNoFolder) {
  const struct {
    const char* what;
    std::vector<std::string> keys;
  } cases[] = {{"Escape", {"Escape"}}, {"Return on nothing", {"Return"}}};
  const std::vector<std::string> rows_before = RowNames(list_);
  for (const auto& c : cases) {
    list_->StartNewFolder();
    ASSERT_NE(Edit(), nullptr) << c.what;
    ASSERT_EQ(rows_before.size() + 1, static_cast<size_t>(list_->GetItemCount())) << c.what;
    input::Keys(c.keys);
    EXPECT_TRUE(PumpUntil([&] { return RowNames(list_) == rows_before; }, 3000))
        << c.what << ": " << ::testing::PrintToString(RowNames(list_));
    EXPECT_FALSE(list_->IsEditingLabel()) << c.what;
  }
  ExpectServerListing(kStartListing);
  EXPECT_TRUE(NewBoxes().empty()) << NewBoxes()[0];
}

TEST_F(RemoteListEdits, RenamingToTheSameNameOrToNothingAsksTheServerNothing) {
  const struct {
    const char* what;
    std::vector<std::string> keys;
  } cases[] = {{"the same name", {"Return"}},
               {"an emptied name", {"ctrl+a", "BackSpace", "Return"}},
               {"Escape", {"Escape"}}};
  for (const auto& c : cases) {
    long row = RowNamed(list_, "old.txt");
    ASSERT_GE(row, 0) << c.what;
    list_->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    list_->StartRename();
    ASSERT_NE(Edit(), nullptr) << c.what;
    input::Keys(c.keys);
    ASSERT_TRUE(PumpUntil([this] { return !list_->IsEditingLabel(); }, 3000)) << c.what;
    input::Settle(500);
    EXPECT_GE(RowNamed(list_, "old.txt"), 0) << c.what;
    EXPECT_TRUE(NewBoxes().empty()) << c.what << ": " << NewBoxes()[0];
  }
  ExpectServerListing(kStartListing);
}

TEST_F(RemoteListEdits, CutPasteAndCopyDuringARenameGoToTheEdit) {
  long row = RowNamed(list_, "keep.bin");
  ASSERT_GE(row, 0);
  list_->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list_->StartRename();
  wxTextCtrl* edit = Edit();
  ASSERT_NE(edit, nullptr);
  edit->SelectAll();
  list_->SendEditCommand(2);  // cut
  EXPECT_EQ("", edit->GetValue().utf8_string());
  list_->SendEditCommand(1);  // paste
  EXPECT_EQ("keep.bin", edit->GetValue().utf8_string());
  edit->SetSelection(0, 4);
  list_->SendEditCommand(0);  // copy
  EXPECT_EQ("keep", kvtest::XclipRead("clipboard"));
  EXPECT_EQ("keep.bin", edit->GetValue().utf8_string()) << "copy leaves the text";
  input::Keys({"Escape"});
  ASSERT_TRUE(PumpUntil([this] { return !list_->IsEditingLabel(); }, 3000));
  ExpectServerListing(kStartListing);
}

}  // namespace

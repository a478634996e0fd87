// The file-transfer window's file commands in the real program against the
// loopback sshd: Upload and Download by pane and through their dialogs,
// the remote Copy, Cut and Paste against xclip, Delete's question, the
// favourite folders, the transfer modes and the remote list's file menu as
// the popup hook fits it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/filetransfer/filedroprules.h"
#include "client/filetransfer/filefolderdialog.h"
#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/ftcommandrules.h"
#include "client/filetransfer/localfilelist_wx.h"
#include "client/filetransfer/localfilemodel.h"
#include "client/filetransfer/localviewbar_wx.h"
#include "client/filetransfer/shellverbs.h"
#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/res/resstrings.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/client/terminal/xclip_peer.h"

namespace {

namespace fs = std::filesystem;
using filetransfertest::AccountFolder;
using filetransfertest::HomeOfTestUser;
using filetransfertest::ModalDriver;
using filetransfertest::RowNamed;
using kvtest::PumpUntil;

// The desktop of this program: a viewer registered for plain text whose
// name carries mnemonics of the file menu's own items.  GLib reads the
// data folder once per process, so it is set before anything starts.
struct TestDesktop {
  // If the folder cannot be created, root stays empty and the environment keeps its value. The
  // destructor relies on that and removes nothing then.
  TestDesktop() {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a string constant.
    char pattern[] = "/tmp/kv-ftcmds-data-XXXXXX";
    if (!mkdtemp(pattern)) return;
    root = pattern;
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    fs::create_directories(root + "/applications");
    // Exec is /bin/true, so starting this viewer has no effect. The ampersands in the name are
    // there for the menu test at the end, which expects "K&V &Reader" to appear as "KV Reader".
    kvtest::WriteTextFile(root + "/applications/kvtest-reader.desktop",
                          "[Desktop Entry]\nType=Application\nName=K&V &Reader\n"
                          "Exec=/bin/true %f\nMimeType=text/plain;\n",
                          0644);
    // Makes the viewer the default for plain text, which puts it first among the verbs that the
    // menu test reads.
    kvtest::WriteTextFile(root + "/applications/mimeapps.list",
                          "[Default Applications]\ntext/plain=kvtest-reader.desktop\n", 0644);
  }
  ~TestDesktop() {
    std::error_code ignored;
    // The form with an error code does not throw on a failed removal. An exception leaving a
    // destructor would end the program.
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  std::string root;
};
// At namespace scope the constructor runs before main, and so before any test can start GLib.
TestDesktop test_desktop;

// Every file below root by its relative path, with its bytes; folders
// with an empty text and a trailing "/".
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  // An iteration error ends the walk and returns what was collected so far, so a root that does
  // not exist gives an empty map. Callers poll this while a transfer is writing, and an incomplete
  // tree simply does not compare equal yet.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    std::string relative = fs::relative(it->path(), root).string();
    if (it->is_directory())
      tree[relative + "/"] = "";
    else
      tree[relative] = kvtest::ReadTextFile(it->path().string());
  }
  return tree;
}

// The local sources: three files (one with blanks, one with UTF-8) and a
// deep folder, each file with bytes of its own.
void MakeSources(const std::string& root) {
  fs::create_directories(root + "/deep/er/est");
  kvtest::WriteTextFile(root + "/one.txt", "first file\n", 0644);
  // 70003 bytes, with an ending that differs from the rest. A copy that loses its tail or arrives
  // cut short does not compare equal.
  kvtest::WriteTextFile(root + "/with blanks.bin", std::string(70000, '\x7f') + "end", 0644);
  // The literals are split after \x9f because a hex escape takes in all hex digits that follow.
  // Written in one piece, the "e" of the name would become part of the escape.
  kvtest::WriteTextFile(root +
                            "/gr\xc3\xbc\xc3\x9f"
                            "e.txt",
                        "gr\xc3\xbc\xc3\x9f"
                        "e\n",
                        0644);
  kvtest::WriteTextFile(root + "/deep/top.txt", "top\n", 0644);
  kvtest::WriteTextFile(root + "/deep/er/est/bottom.dat", std::string(4096, 'b'), 0644);
}

// The paths of a text/uri-list, one URI a line.
std::vector<std::string> PathsOfUris(const std::string& text) {
  std::vector<std::string> paths;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The lines of a text/uri-list end in CR LF, and getline removes only the LF. Without this
    // step the CR would stay at the end of the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string path = localfiles::FileUriToPath(line);
    // A line for which FileUriToPath returns no path is left out, so the size of the result counts
    // usable paths and not lines.
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

class FileCommands : public filetransfertest::FileTransferSuite {
 protected:
  void SetUp() override {
    FileTransferSuite::SetUp();
    filetransfertest::ProgramOptions options;
    options.keep_connection_open = true;
    ASSERT_NO_FATAL_FAILURE(StartFileTransfer(options));
    // The settings outlast a single test, so the favourite lists are emptied here and the tests
    // can count from zero. Delete asks first, and overwriting does not, so no unexpected question
    // holds up a transfer.
    CConfigStorage* settings = GetSettings();
    for (int id :
         {setting::kFolderFavorite, setting::kFavoriteDescription,
          setting::kFileTransferLocalFavorites, setting::kFileTransferLocalFavoritesDescriptions})
      settings->ListRemoveAll(id);
    settings->SetBool(setting::kConfirmDelete, true);
    settings->SetBool(setting::kConfirmOverWrite, false);
    // Binary: every file arrives as it left, without the newline question.
    settings->SetInt(setting::kTransferMode, 1);
    ASSERT_TRUE(fs::create_directories(local_.file("pane")));
  }
  void TearDown() override {
    // The chooser backend set by a test captures that test's local variables by reference. It is
    // removed here so that nothing can call it after they are gone.
    SetFileFolderDialogBackend(nullptr);
    FileTransferSuite::TearDown();
  }

  // The remote tree and list show the folder, and the tree is idle again.
  void OpenRemote(const std::string& folder) {
    // The tree takes a navigation only while it is idle.
    ASSERT_TRUE(PumpUntil([&] { return !ft_->GetFileTree()->IsBusy(); }, 10000));
    ft_->GetFileTree()->GoToFolder(folder);
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, folder));
    // The list shows the folder once its listing ended, but the tree stays
    // busy until the server has answered the folder's close; commands that
    // need an idle tree (Delete, Rename, New Folder) do nothing until then.
    ASSERT_TRUE(PumpUntil([&] { return !ft_->GetFileTree()->IsBusy(); }, 10000));
  }

  // The command is enabled and the remote tree idle, as a remote-list
  // command that starts requests needs it.
  bool ReadyOnRemote(int command) { return Enabled(command) && !ft_->GetFileTree()->IsBusy(); }
  void OpenLocal(const std::string& folder) {
    // ASSERT leaves only the function it stands in. Tests therefore call these helpers inside
    // ASSERT_NO_FATAL_FAILURE, which stops the test when a helper has failed.
    ASSERT_TRUE(ft_->GetLocalViewBar()->GoToFolder(folder));
    filetransfertest::input::Settle(200);
  }

  // The window active and the pane's window holding the keyboard focus.
  void FocusPaneWindow(int pane) {
    wxWindow* window = ft_->GetPaneWindow(pane);
    ASSERT_NE(window, nullptr);
    // The window has to become active before it can hold the keyboard focus, and both changes
    // arrive through events, hence the two waits. The file commands pick their source by the
    // focused pane, so a test must not go on before the right pane reports it.
    ft_->Raise();
    ASSERT_TRUE(PumpUntil([&] { return ft_->IsActive(); }, 3000));
    window->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return ft_->GetFocusedPane() == pane; }, 3000)) << pane;
  }

  // Selects exactly the rows of these names (all rows when none given).
  static void SelectRows(wxListCtrl* list, const std::vector<std::string>& names = {}) {
    // Rows that are not wanted are deselected explicitly, so no earlier selection remains. A name
    // that matches no row therefore clears the selection, which the upload test uses.
    for (long row = 0; row < list->GetItemCount(); ++row) {
      std::string name = list->GetItemText(row).ToStdString(wxConvUTF8);
      bool wanted = names.empty() || std::find(names.begin(), names.end(), name) != names.end();
      list->SetItemState(row, wanted ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    }
  }

  bool Enabled(int command) {
    // Asks the frame's update handler directly with an event of its own. The answer reflects the
    // state at this moment and does not wait for the toolkit's next update of menus and buttons.
    wxUpdateUIEvent event(CommandToWxId(command));
    event.SetEventObject(ft_);
    ft_->UpdateFileTransferCommand(command, event);
    return event.GetEnabled();
  }

  // Waits until no job runs; then every row of the Transfer list is
  // Complete and there are at least `rows` of them.
  void ExpectRowsComplete(int rows) {
    ASSERT_TRUE(PumpUntil([] { return CFileTransfer::RunningJobCount() == 0; }, 30000));
    CTransferList* list = ft_->GetTransferList();
    ASSERT_NE(list, nullptr);
    // The list keeps the rows of earlier jobs, so the number is a lower limit. The status check
    // below covers the older rows too.
    EXPECT_GE(list->GetRowCount(), rows);
    for (int row = 0; row < list->GetRowCount(); ++row)
      EXPECT_EQ(kTransferComplete, list->GetRowStatus(row))
          << row << " " << list->GetCellText(row, 1) << " " << list->GetCellText(row, 5);
  }

  // Shows the remote list again until it lists the name.
  void ExpectRemoteRow(const std::string& name) {
    EXPECT_TRUE(PumpUntil([&] { return RowNamed(RemoteList(ft_), name) >= 0; }, 10000)) << name;
  }

  kvtest::TempDir local_;
};

// ---- Upload and Download ----

TEST_F(FileCommands, UploadFromTheLocalListSendsFilesAndADeepFolderByteForByte) {
  AccountFolder remote("up");
  MakeSources(local_.file("pane"));
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  ASSERT_NO_FATAL_FAILURE(OpenLocal(local_.file("pane")));
  // Without a selected local row there is nothing to send.
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneLocalList));
  // No row has this name, so the call leaves the local list without a selection.
  SelectRows(LocalList(ft_), {"no such row"});
  EXPECT_FALSE(Enabled(kCmdUpload));
  SelectRows(LocalList(ft_));
  ASSERT_TRUE(Enabled(kCmdUpload));
  Command(ft_, kCmdUpload);
  auto expected = TreeOf(local_.file("pane"));
  // Names and contents are compared as a whole, so a file that is still being written keeps the
  // wait going. Extra files on the server would fail it as well.
  EXPECT_TRUE(PumpUntil([&] { return TreeOf(remote.path()) == expected; }, 30000));
  // MakeSources creates five files: three at the top, "top.txt" in "deep" and "bottom.dat" further
  // down.
  ExpectRowsComplete(5);
  ExpectRemoteRow("with blanks.bin");
  ExpectRemoteRow("deep");
  kvtest::SaveScreenshot("uploaded");
}

TEST_F(FileCommands, DownloadFromTheRemoteListFillsTheLocalFolderAndItsList) {
  AccountFolder remote("down");
  MakeSources(remote.path());
  // The test process has created these files, and the server reads them under the test account, so
  // they are handed over to that account first.
  kvtest::GiveToTestUser(remote.path());
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  ASSERT_NO_FATAL_FAILURE(OpenLocal(local_.file("pane")));
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  SelectRows(RemoteList(ft_));
  ASSERT_TRUE(Enabled(kCmdDownload));
  Command(ft_, kCmdDownload);
  auto expected = TreeOf(remote.path());
  EXPECT_TRUE(PumpUntil([&] { return TreeOf(local_.file("pane")) == expected; }, 30000));
  ExpectRowsComplete(5);
  // The local list is shown again once the job has ended.
  EXPECT_TRUE(PumpUntil([&] { return RowNamed(LocalList(ft_), "with blanks.bin") >= 0; }, 5000));
}

TEST_F(FileCommands, CtrlUAndCtrlDAskTheChooserAndCopyBothWays) {
  AccountFolder remote("dialogs");
  MakeSources(local_.file("pane"));
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  std::vector<FileFolderRequest> requests;
  std::string answer_folder = local_.file("pane");
  std::vector<std::string> answer_names = {"one.txt", "with blanks.bin", "deep"};
  // Stands in for the modal chooser and keeps what it was asked. It reads answer_folder through a
  // reference, so changing that variable later changes the next answer. In folder mode no names
  // are returned, since only the folder counts.
  SetFileFolderDialogBackend([&](const FileFolderRequest& request) {
    requests.push_back(request);
    FileFolderAnswer answer;
    answer.result = IDOK;
    answer.folder = answer_folder;
    if (!request.folder_mode) answer.names = answer_names;
    return answer;
  });
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  // Sent as a real key press to the focused pane, so the shortcut is covered along with the
  // command.
  filetransfertest::input::Keys({"ctrl+u"});
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(requests[0].folder_mode);
  auto local = TreeOf(local_.file("pane"));
  std::map<std::string, std::string> expected;
  // Keeps just what the chooser returned. rfind with position 0 tests for a prefix, so "deep"
  // takes in "deep/", "deep/top.txt" and whatever lies below. The file with the UTF-8 name was not
  // chosen and must not arrive.
  for (const auto& [path, bytes] : local)
    if (path.rfind("one.txt", 0) == 0 || path.rfind("with blanks", 0) == 0 ||
        path.rfind("deep", 0) == 0)
      expected[path] = bytes;
  EXPECT_TRUE(PumpUntil([&] { return TreeOf(remote.path()) == expected; }, 30000));
  ExpectRemoteRow("one.txt");
  // The files can be complete on the server a moment before the job itself has ended. Waiting here
  // keeps the upload from overlapping with the download that follows.
  ASSERT_TRUE(PumpUntil([] { return CFileTransfer::RunningJobCount() == 0; }, 30000));

  // Back again into an empty folder through the folder chooser.
  answer_folder = local_.file("back");
  ASSERT_TRUE(fs::create_directories(answer_folder));
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  SelectRows(RemoteList(ft_));
  filetransfertest::input::Keys({"ctrl+d"});
  ASSERT_EQ(2u, requests.size());
  EXPECT_TRUE(requests[1].folder_mode);
  EXPECT_TRUE(PumpUntil([&] { return TreeOf(answer_folder) == expected; }, 30000));
  // Four files went up ("one.txt", "with blanks.bin", "top.txt" and "bottom.dat") and the same
  // four came back, which makes eight rows.
  ExpectRowsComplete(8);
}

// ---- Clipboard ----

TEST_F(FileCommands, CopyOnTheRemoteListOffersUrisOfCompleteCopies) {
  AccountFolder remote("copy");
  // Three megabytes, so that the download has a good chance of still running when the clipboard is
  // read. An answer given too early would hand out an incomplete file.
  remote.AddFile("big.bin", 3 * 1024 * 1024);
  remote.AddFile("small.txt", 10);
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  SelectRows(RemoteList(ft_), {"big.bin", "small.txt"});
  Command(ft_, kCmdEditCopy);
  // Asked at once: the answer waits for the download.
  std::string uris = kvtest::XclipRead("clipboard", 30000, "text/uri-list");
  std::vector<std::string> paths = PathsOfUris(uris);
  ASSERT_EQ(2u, paths.size()) << uris;
  for (const std::string& path : paths) {
    std::string name = path.substr(path.rfind('/') + 1);
    // The paths name local copies, and their contents are compared with the files on the server,
    // so a URI offered before its file was complete is noticed.
    EXPECT_EQ(kvtest::ReadTextFile(remote.path() + "/" + name), kvtest::ReadTextFile(path)) << path;
  }
}

TEST_F(FileCommands, AFileListOnTheClipboardPastesIntoTheRemoteFolder) {
  AccountFolder remote("paste");
  MakeSources(local_.file("pane"));
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  std::string list = local_.file("uris");
  kvtest::WriteTextFile(
      list,
      BuildUriList({local_.file("pane/one.txt"), local_.file("pane/gr\xc3\xbc\xc3\x9f"
                                                             "e.txt")}),
      0644);
  // Another program owns the clipboard here, so the paste has to read the list through the X
  // selection and not from the window's own data.
  kvtest::XclipOffer offer("clipboard", list, "text/uri-list");
  ASSERT_TRUE(offer.started());
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  // The frame may learn of the new clipboard owner with a delay, so the test polls until Paste is
  // enabled.
  ASSERT_TRUE(PumpUntil([&] { return Enabled(kCmdEditPaste); }, 5000));
  Command(ft_, kCmdEditPaste);
  // The source folder also holds "with blanks.bin" and "deep". They were not on the clipboard, so
  // exactly two files may arrive.
  std::map<std::string, std::string> expected = {
      {"one.txt", "first file\n"},
      {"gr\xc3\xbc\xc3\x9f"
       "e.txt",
       "gr\xc3\xbc\xc3\x9f"
       "e\n"},
  };
  EXPECT_TRUE(PumpUntil([&] { return TreeOf(remote.path()) == expected; }, 30000));
  ExpectRowsComplete(2);
}

TEST_F(FileCommands, TextOnTheClipboardUploadsNothing) {
  AccountFolder remote("text");
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  std::string text = local_.file("text");
  // The text is the path of a real folder, and the next line gives that folder some content. If
  // plain text were taken for a file list, something would be uploaded and the test would see it.
  kvtest::WriteTextFile(text, local_.file("pane") + "\n", 0644);
  fs::create_directories(local_.file("pane/sub"));
  kvtest::XclipOffer offer("clipboard", text);
  ASSERT_TRUE(offer.started());
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  filetransfertest::input::Settle(300);
  EXPECT_FALSE(Enabled(kCmdEditPaste));
  // The keys run nothing: the remote folder stays empty.
  filetransfertest::input::Keys({"ctrl+v"});
  // There is no event to wait for when nothing should happen, so the test allows a fixed time in
  // which a wrong upload would show.
  filetransfertest::input::Settle(1500);
  EXPECT_TRUE(TreeOf(remote.path()).empty());
  EXPECT_EQ(0, CFileTransfer::RunningJobCount());
  ASSERT_NE(ft_->GetTransferList(), nullptr);
  // An empty list shows that no job was started at all. The count of running jobs alone would miss
  // one that had already ended.
  EXPECT_EQ(0, ft_->GetTransferList()->GetRowCount());
}

TEST_F(FileCommands, CutDeletesOnTheServerOnlyAfterAGoodDownloadAndKeepsItsCopies) {
  AccountFolder remote("cut");
  remote.AddFile("cut.txt", 5000);
  remote.AddFile("viewed.txt", 20);
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  SelectRows(RemoteList(ft_), {"cut.txt"});
  // Stands for the answer to the delete question that follows the download. With Cancel the file
  // would stay on the server.
  boxes_.answer = IDOK;
  // Boxes may have been shown before, so the first new one is found at this index.
  size_t boxes_before = boxes_.shown.size();
  Command(ft_, kCmdEditCut);
  std::vector<std::string> paths =
      PathsOfUris(kvtest::XclipRead("clipboard", 30000, "text/uri-list"));
  ASSERT_EQ(1u, paths.size());
  // AddFile fills a file with the letter "x", so the copy must hold 5000 of them.
  EXPECT_EQ(std::string(5000, 'x'), kvtest::ReadTextFile(paths[0]));
  // The delete question, then the file goes on the server.
  EXPECT_TRUE(PumpUntil([&] { return !fs::exists(remote.path() + "/cut.txt"); }, 15000));
  ASSERT_GT(boxes_.shown.size(), boxes_before);
  EXPECT_EQ(LoadResString(33183), boxes_.shown[boxes_before].request.text);
  // A later View tracks its own copy and deletes the earlier tracked
  // ones; the Cut's copy stays.
  GetSettings()->SetString(setting::kApplicationToExecute, "/bin/true");
  GetSettings()->SetInt(setting::kDeleteTempFilesMethod, 0);
  // The row of the deleted file must be gone before another one is selected, because a list that
  // is filled again in between could lose the selection.
  ASSERT_TRUE(PumpUntil([&] { return RowNamed(RemoteList(ft_), "cut.txt") < 0; }, 10000));
  SelectRows(RemoteList(ft_), {"viewed.txt"});
  Command(ft_, kCmdViewFile);
  ASSERT_TRUE(PumpUntil([] { return CFileTransfer::RunningJobCount() == 0; }, 15000));
  // Gives the removal of earlier temporary files time to happen, so that finding the Cut's copy
  // afterwards means something.
  filetransfertest::input::Settle(1500);
  EXPECT_TRUE(fs::exists(paths[0]));
  EXPECT_EQ(std::string(5000, 'x'), kvtest::ReadTextFile(paths[0]));
}

TEST_F(FileCommands, CutOfAnUnreadableFileReportsAndDeletesNothing) {
  AccountFolder remote("cutfail");
  std::string secret = remote.path() + "/secret.txt";
  // This works only when the test runs as root: the file then belongs to root, and mode 0600 keeps
  // the account on the server from reading it.
  kvtest::WriteTextFile(secret, "root's own\n", 0600);  // root's, unreadable for the account
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  SelectRows(RemoteList(ft_), {"secret.txt"});
  // Any question would be confirmed, so if the file survives, it is not because a box was
  // cancelled.
  boxes_.answer = IDOK;
  Command(ft_, kCmdEditCut);
  std::string cut_text = LoadResString(3189);
  // Looks through all boxes and not only the last one, since the failed download may show others
  // before or after this text.
  auto shown = [&] {
    for (const auto& box : boxes_.shown)
      if (box.request.text == cut_text) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil(shown, 30000));
  filetransfertest::input::Settle(500);
  EXPECT_TRUE(fs::exists(secret));
  for (const auto& box : boxes_.shown) {
    if (box.request.text == cut_text) {
      EXPECT_EQ(LoadResString(3188), box.request.caption);
    }
  }
}

// ---- Delete ----

TEST_F(FileCommands, DeleteOnTheRemoteListAsksAndCancelKeepsTheFiles) {
  AccountFolder remote("del");
  remote.AddFile("a.txt", 3);
  remote.AddFile("b.txt", 3);
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteList));
  SelectRows(RemoteList(ft_), {"a.txt"});
  // The first half of the test declines the question, so the file must stay.
  boxes_.answer = IDCANCEL;
  // Delete does nothing while the tree is busy (it may still be reading or
  // closing the folder), although it is enabled then.
  ASSERT_TRUE(PumpUntil([&] { return ReadyOnRemote(kCmdDelete); }, 10000));
  size_t before = boxes_.shown.size();
  Command(ft_, kCmdDelete);
  // The question is asked while the command runs, so the box must be there as soon as Command
  // returns, without a wait.
  ASSERT_EQ(before + 1, boxes_.shown.size());
  EXPECT_EQ(LoadResString(33183), boxes_.shown[before].request.text);
  EXPECT_EQ(LoadResString(33182), boxes_.shown[before].request.caption);
  filetransfertest::input::Settle(500);
  EXPECT_TRUE(fs::exists(remote.path() + "/a.txt"));

  // Without the question the selected row goes at once.
  GetSettings()->SetBool(setting::kConfirmDelete, false);
  // The row selected before the cancelled attempt is not selected again, so this also shows that
  // Cancel keeps the selection.
  ASSERT_TRUE(PumpUntil([&] { return ReadyOnRemote(kCmdDelete); }, 10000));
  before = boxes_.shown.size();
  Command(ft_, kCmdDelete);
  EXPECT_TRUE(PumpUntil([&] { return !fs::exists(remote.path() + "/a.txt"); }, 10000));
  EXPECT_TRUE(fs::exists(remote.path() + "/b.txt"));
  EXPECT_EQ(before, boxes_.shown.size());
}

TEST_F(FileCommands, DeleteWithTheFocusOnAFolderComboDoesNothing) {
  AccountFolder remote("delcombo");
  remote.AddFile("a.txt", 3);
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  // The row is selected before the focus moves away. The selection alone must not be enough,
  // because the focus decides where Delete applies.
  SelectRows(RemoteList(ft_), {"a.txt"});
  ASSERT_NO_FATAL_FAILURE(FocusPaneWindow(kPaneRemoteCombo));
  EXPECT_FALSE(Enabled(kCmdDelete));
  size_t before = boxes_.shown.size();
  // Sent although the command is greyed, so the handler has to turn it down itself and cannot rely
  // on the disabled menu item.
  Command(ft_, kCmdDelete);
  filetransfertest::input::Settle(500);
  EXPECT_EQ(before, boxes_.shown.size());
  EXPECT_TRUE(fs::exists(remote.path() + "/a.txt"));
}

// ---- Favourites ----

TEST_F(FileCommands, RemoteFavoritesAreAddedOpenedAndLimitedToThirty) {
  AccountFolder favorite("fav");
  ASSERT_NO_FATAL_FAILURE(OpenRemote(favorite.path()));
  CConfigStorage* settings = GetSettings();
  {
    // The driver has to exist before the command is sent, because the command does not return
    // until its modal dialog has closed. It runs one step for each dialog and records the titles,
    // which shows how many were opened.
    ModalDriver driver({[](wxDialog*) {
      // Ctrl+A selects the name the dialog proposes, so the typed text replaces it and is not
      // added to it.
      ModalDriver::Xdotool({"key", "ctrl+a", "type", "Data"});
      ModalDriver::Xdotool({"key", "Return"});
    }});
    Command(ft_, kCmdAddFavorite);
    EXPECT_EQ(1u, driver.titles.size());
  }
  ASSERT_EQ(1, settings->ListGetCount(setting::kFolderFavorite));
  EXPECT_EQ(favorite.path(), settings->ListGetAt(setting::kFolderFavorite, 0));
  EXPECT_STREQ("Data", settings->ListGetAt(setting::kFavoriteDescription, 0));
  // The menu bar must show the new favourite right away, without a restart of the window.
  wxMenuItem* item = ft_->GetMenuBar()->FindItem(CommandToWxId(kCmdFirstFavorite));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ("Data", item->GetItemLabelText());

  // Cancel stores nothing; an empty name stores the path as the name.
  {
    // The two steps belong to the two commands below, in this order: the first dialog is
    // cancelled, and the second is confirmed with its name deleted.
    ModalDriver driver({[](wxDialog*) {
                          ModalDriver::Xdotool({"key", "Escape"});
                        },
                        [](wxDialog*) {
                          ModalDriver::Xdotool({"key", "ctrl+a", "BackSpace", "Return"});
                        }});
    Command(ft_, kCmdAddFavorite);
    EXPECT_EQ(1, settings->ListGetCount(setting::kFolderFavorite));
    Command(ft_, kCmdAddFavorite);
    EXPECT_EQ(2u, driver.titles.size());
  }
  ASSERT_EQ(2, settings->ListGetCount(setting::kFavoriteDescription));
  // Paths and names are matched by index, so the entry with the empty name needs a name of its own
  // at index 1, and its path serves for that.
  EXPECT_EQ(favorite.path(), settings->ListGetAt(setting::kFavoriteDescription, 1));

  // Opening the favourite goes there and shows it in the combo.
  ASSERT_NO_FATAL_FAILURE(OpenRemote(HomeOfTestUser()));
  // The remote pane was moved to the home folder first. Otherwise it would already show the
  // favourite, and the command would prove nothing.
  Command(ft_, kCmdFirstFavorite);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, favorite.path()));
  EXPECT_EQ(favorite.path(), ft_->GetRemoteComboText());

  // The thirty-first is refused with a message and no dialog.
  for (int i = 2; i < 30; ++i) {
    // Two favourites exist, and 2 to 29 add 28 more, which makes the limit of 30. Both lists grow
    // together, because lists of different lengths are emptied when a favourites menu is opened.
    settings->ListAdd(setting::kFolderFavorite, ("/f" + std::to_string(i)).c_str());
    settings->ListAdd(setting::kFavoriteDescription, ("F" + std::to_string(i)).c_str());
  }
  size_t before = boxes_.shown.size();
  {
    // A driver without steps serves as a witness: a dialog that opened by mistake would show up in
    // its titles.
    ModalDriver driver({});
    Command(ft_, kCmdAddFavorite);
    filetransfertest::input::Settle(300);
    EXPECT_TRUE(driver.titles.empty());
  }
  ASSERT_EQ(before + 1, boxes_.shown.size());
  EXPECT_EQ(LoadResString(3021), boxes_.shown[before].request.text);
  EXPECT_EQ(30, settings->ListGetCount(setting::kFolderFavorite));
}

TEST_F(FileCommands, LocalFavoritesNeedARealFolderAndOpenInTheLocalPane) {
  std::string folder = local_.file("pane");
  ASSERT_NO_FATAL_FAILURE(OpenLocal(folder));
  CConfigStorage* settings = GetSettings();
  {
    ModalDriver driver({[](wxDialog*) {
      ModalDriver::Xdotool({"key", "ctrl+a", "type", "Here"});
      ModalDriver::Xdotool({"key", "Return"});
    }});
    Command(ft_, kCmdAddLocalFavorite);
  }
  ASSERT_EQ(1, settings->ListGetCount(setting::kFileTransferLocalFavorites));
  EXPECT_EQ(folder, settings->ListGetAt(setting::kFileTransferLocalFavorites, 0));
  EXPECT_STREQ("Here", settings->ListGetAt(setting::kFileTransferLocalFavoritesDescriptions, 0));
  // Leaves the favourite folder first, so that reaching it again can only be the work of the
  // command.
  ASSERT_NO_FATAL_FAILURE(OpenLocal(local_.path()));
  Command(ft_, kCmdFirstLocalFavorite);
  EXPECT_EQ(folder, ft_->GetLocalViewBar()->GetCurrentFolder());

  // A folder that has gone is no folder to store.
  std::string gone = local_.file("gone");
  ASSERT_TRUE(fs::create_directories(gone));
  ASSERT_NO_FATAL_FAILURE(OpenLocal(gone));
  // The folder is removed while the pane still shows it. The command then holds a path that was
  // valid when it was opened, and it must look at the disk again before storing it.
  fs::remove(gone);
  size_t before = boxes_.shown.size();
  Command(ft_, kCmdAddLocalFavorite);
  ASSERT_EQ(before + 1, boxes_.shown.size());
  EXPECT_EQ(LoadResString(3195), boxes_.shown[before].request.text);
  EXPECT_EQ(1, settings->ListGetCount(setting::kFileTransferLocalFavorites));
}

TEST_F(FileCommands, FavoritesMenusListTheNamesAndEmptyListsOfDifferentLengths) {
  CConfigStorage* settings = GetSettings();
  // Paths and names belong together by index, so lists of different lengths cannot be matched any
  // more. "more_paths" and "more_names" cover both directions: the menu then shows no favourites,
  // and both stored lists are emptied, as the counts further down confirm.
  struct Case {
    const char* name;
    std::vector<std::string> paths, names;
    std::vector<std::string> items;  // after the separator
  } cases[] = {
      {"matching", {"/a", "/b"}, {"A", "B"}, {"A", "B"}},
      {"more_paths", {"/a", "/b"}, {"A"}, {}},
      {"more_names", {"/a"}, {"A", "B", "C"}, {}},
      {"none", {}, {}, {}},
  };
  for (bool local : {false, true}) {
    int paths_id = local ? setting::kFileTransferLocalFavorites : setting::kFolderFavorite;
    int names_id =
        local ? setting::kFileTransferLocalFavoritesDescriptions : setting::kFavoriteDescription;
    int first = local ? kCmdFirstLocalFavorite : kCmdFirstFavorite;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (local ? " local" : " remote"));
      // The cases share the settings, so both lists are cleared before the next case fills them.
      settings->ListRemoveAll(paths_id);
      settings->ListRemoveAll(names_id);
      for (const auto& p : c.paths) settings->ListAdd(paths_id, p.c_str());
      for (const auto& n : c.names) settings->ListAdd(names_id, n.c_str());
      wxMenu menu;
      menu.Append(CommandToWxId(local ? kCmdAddLocalFavorite : kCmdAddFavorite), "add");
      menu.Append(CommandToWxId(local ? kCmdArrangeLocalFavorites : kCmdArrangeFavorites),
                  "arrange");
      ft_->OnShowPopupMenu(&menu);
      // The three fixed entries are the add command, the arrange command and the separator. The
      // separator is there even when no favourite follows it.
      ASSERT_EQ(3 + c.items.size(), menu.GetMenuItemCount());
      EXPECT_TRUE(menu.FindItemByPosition(2)->IsSeparator());
      for (size_t i = 0; i < c.items.size(); ++i) {
        wxMenuItem* item = menu.FindItemByPosition(3 + i);
        // The favourites take consecutive command numbers from `first`, so the distance from it
        // gives the index in the stored list.
        EXPECT_EQ(first + static_cast<int>(i), CommandFromWxId(item->GetId()));
        EXPECT_EQ(c.items[i], item->GetItemLabelText().ToStdString());
      }
      EXPECT_EQ(static_cast<int>(c.items.size()), settings->ListGetCount(paths_id));
      EXPECT_EQ(static_cast<int>(c.items.size()), settings->ListGetCount(names_id));
      // Opened again it is filled anew, not twice.
      ft_->OnShowPopupMenu(&menu);
      EXPECT_EQ(3 + c.items.size(), menu.GetMenuItemCount());
    }
  }
}

TEST_F(FileCommands, TheLocalRootsDriveFavoriteShowsAsTheRootFolder) {
  CConfigStorage* settings = GetSettings();
  // The root favourite is shown under another name, and only on the local side. The third
  // favourite is also called "Drive /" but points to "/srv" and keeps its name, so the name alone
  // does not decide.
  struct Side {
    bool local;
    int paths, names;
    std::vector<std::string> items;
  } sides[] = {
      {true,
       setting::kFileTransferLocalFavorites,
       setting::kFileTransferLocalFavoritesDescriptions,
       {"Root Folder (/)", "Drive /home/ann", "Drive /"}},
      {false, setting::kFolderFavorite, setting::kFavoriteDescription,
       {"Drive /", "Drive /home/ann", "Drive /"}},
  };
  const std::vector<std::string> paths = {"/", "/home/ann", "/srv"};
  const std::vector<std::string> names = {"Drive /", "Drive /home/ann", "Drive /"};
  for (const Side& side : sides) {
    SCOPED_TRACE(side.local ? "local" : "remote");
    settings->ListRemoveAll(side.paths);
    settings->ListRemoveAll(side.names);
    for (const auto& p : paths) settings->ListAdd(side.paths, p.c_str());
    for (const auto& n : names) settings->ListAdd(side.names, n.c_str());
    wxMenu menu;
    menu.Append(CommandToWxId(side.local ? kCmdAddLocalFavorite : kCmdAddFavorite), "add");
    menu.Append(CommandToWxId(side.local ? kCmdArrangeLocalFavorites : kCmdArrangeFavorites),
                "arrange");
    ft_->OnShowPopupMenu(&menu);
    ASSERT_EQ(3 + side.items.size(), menu.GetMenuItemCount());
    // The text is converted to UTF-8 explicitly, so the comparison does not depend on the locale
    // of the machine.
    for (size_t i = 0; i < side.items.size(); ++i)
      EXPECT_EQ(side.items[i], menu.FindItemByPosition(3 + i)->GetItemLabelText().utf8_string());
    // The stored names stay.
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(names[i], settings->ListGetAt(side.names, static_cast<int>(i)));
  }
}

// ---- Modes ----

TEST_F(FileCommands, TransferModesStoreTheSettingAndCarryTheRadioMark) {
  for (int command : {kCmdModeBinary, kCmdModeAscii, kCmdModeAuto}) {
    Command(ft_, command);
    // The stored value is the distance from kCmdModeAscii, so ASCII is stored as 0 and binary as
    // 1, the value SetUp uses. The command numbers must keep this order, or settings saved earlier
    // would select another mode.
    EXPECT_EQ(command - kCmdModeAscii, GetSettings()->GetInt(setting::kTransferMode));
    for (int other : {kCmdModeAscii, kCmdModeBinary, kCmdModeAuto}) {
      // The three entries are queried after each change, so the mark must have moved to the chosen
      // mode and left the other two.
      wxUpdateUIEvent event(CommandToWxId(other));
      ASSERT_TRUE(ft_->UpdateFileTransferCommand(other, event));
      EXPECT_TRUE(event.GetEnabled());
      EXPECT_EQ(other == command, event.GetChecked()) << command << " " << other;
    }
  }
  // Nothing runs: Cancel transfer stays greyed.
  EXPECT_FALSE(Enabled(kCmdCancelTransfer));
}

// ---- The remote list's file menu ----

TEST_F(FileCommands, FileMenuNamesTheViewerAndOffersVerbsForOneSelectedFile) {
  AccountFolder remote("popup");
  remote.AddFile("notes.txt", 5);
  remote.AddFile("other.txt", 5);
  remote.AddFile("Makefile", 5);
  remote.AddFolder("sub");
  // The menu text uses the bare program name: the folder and the argument are cut off, and
  // "mousepad" remains for both View and Edit.
  GetSettings()->SetString(setting::kApplicationToExecute, "/usr/bin/mousepad --new");
  ASSERT_NO_FATAL_FAILURE(OpenRemote(remote.path()));
  std::vector<ShellVerb> text_verbs = GetShellVerbs("notes.txt");
  ASSERT_FALSE(text_verbs.empty()) << "the test's own viewer is registered for text";
  // GetShellVerbs returns the name as the desktop file has it, with its ampersands. They are
  // removed later, when the verb becomes a menu item.
  EXPECT_EQ("K&V &Reader", text_verbs.front().text);
  // View and Edit belong to files and Open to folders, so the menu never shows all three here.
  // Verbs need exactly one selected file for which a viewer is registered: "notes.txt" qualifies,
  // while two files, a folder or "Makefile" without an extension do not.
  struct Case {
    const char* name;
    std::vector<std::string> selected;
    bool view, open, edit, verbs;
  } cases[] = {
      {"one_text_file", {"notes.txt"}, true, false, true, true},
      {"two_files", {"notes.txt", "other.txt"}, true, false, true, false},
      {"file_without_extension", {"Makefile"}, true, false, true, false},
      {"folder", {"sub"}, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectRows(RemoteList(ft_), c.selected);
    // The popup hook removes and inserts items, so each case starts with a freshly built menu. The
    // caller owns it, hence the unique_ptr.
    std::unique_ptr<wxMenu> menu(CFileList::BuildContextMenu(true));
    size_t plain_count = menu->GetMenuItemCount();
    ft_->OnShowPopupMenu(menu.get());
    wxMenuItem* view = menu->FindChildItem(CommandToWxId(kCmdViewFile));
    wxMenuItem* edit = menu->FindChildItem(CommandToWxId(kCmdEditFile));
    EXPECT_EQ(c.view, view != nullptr);
    EXPECT_EQ(c.open, menu->FindChildItem(CommandToWxId(kCmdOpen)) != nullptr);
    EXPECT_EQ(c.edit, edit != nullptr);
    if (view) {
      EXPECT_EQ("&View (mousepad)", view->GetItemLabel().ToStdString());
    }
    if (edit) {
      EXPECT_EQ("&Edit (mousepad)", edit->GetItemLabel().ToStdString());
    }
    // Entries that do not fit are removed, and verbs add themselves and a separator. For
    // "notes.txt" Open goes, so the count is the plain one minus 1, plus the verbs, plus 1. For
    // the folder View and Edit go, and the count is the plain one minus 2.
    size_t removed = (c.view ? 0 : 1) + (c.open ? 0 : 1) + (c.edit ? 0 : 1);
    size_t verbs = c.verbs ? text_verbs.size() : 0;
    ASSERT_EQ(plain_count - removed + verbs + (verbs ? 1 : 0), menu->GetMenuItemCount());
    for (size_t i = 0; i < verbs; ++i) {
      // The verbs stand at the top of the menu, so the position in the menu equals the index in
      // text_verbs, and the command number follows from the same index.
      wxMenuItem* item = menu->FindItemByPosition(i);
      EXPECT_EQ(kCmdFirstShellVerb + static_cast<int>(i), CommandFromWxId(item->GetId()));
      // Compares the raw label, in which an ampersand would still be visible. A mnemonic taken
      // from a viewer's name could collide with those of the menu's own items.
      EXPECT_EQ(StripMenuMnemonics(text_verbs[i].text), item->GetItemLabel().ToStdString());
    }
    if (verbs) {
      EXPECT_EQ("KV Reader", menu->FindItemByPosition(0)->GetItemLabel().ToStdString());
      EXPECT_TRUE(menu->FindItemByPosition(verbs)->IsSeparator());
    }
  }
}

}  // namespace

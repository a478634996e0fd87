// The remote tree's changes to the server in the real program's
// file-transfer window against the loopback sshd (the test account with
// OpenSSH's sftp-server): new folders and renames from the tree (real
// label edits) and from the list, a rename onto a taken name, deletes of
// the list's rows with a failure in the middle, folder deletes with a link
// inside, and the recursive permission change of the Properties sheet.
// What the server holds is read back with OpenSSH's own sftp client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filepropspage_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/transferlist_wx.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::ChildNamed;
using filetransfertest::ModalDriver;
using filetransfertest::RowNamed;
using filetransfertest::RowNames;
namespace input = filetransfertest::input;
using kvtest::PumpUntil;

// Controls of the Confirm Folder Delete dialog.
constexpr int kIdDeleteFolderText = 3068;
constexpr int kIdButtonYesToAll = 3;
constexpr int kIdButtonNo = 4;
constexpr int kIdButtonYes = 5;

// SetUp only makes the account's folder; the window opens when a test calls Start. A test can
// therefore fill the folder first, and its entries are then there for the listing that Start waits
// for.
class RemoteOps : public filetransfertest::FileTransferSuite {
 protected:
  void SetUp() override {
    base_ = std::make_unique<AccountFolder>("kvftops");
    ASSERT_FALSE(base_->path().empty());
  }

  // The window on the base folder.
  void Start() {
    filetransfertest::ProgramOptions options;
    options.keep_connection_open = true;
    ASSERT_NO_FATAL_FAILURE(StartFileTransfer(options));
    tree_ = ft_->GetFileTree();
    list_ = ft_->GetFileList();
    ASSERT_NO_FATAL_FAILURE(Open(base_->path()));
    boxes_.shown.clear();  // the host-key question of the connect
  }

  // Navigates with the tree idle on both sides: a request still running is waited out before
  // GoToFolder, and the caller gets control back only once the new folder is shown and nothing is
  // pending. The fatal assertions end just this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void Open(const std::string& folder) {
    ASSERT_TRUE(PumpUntil([&] { return !tree_->IsBusy(); }));
    tree_->GoToFolder(folder);
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, folder));
    ASSERT_TRUE(PumpUntil([&] { return !tree_->IsBusy(); }));
  }

  // The widget's own item selection (a click's).
  wxTreeCtrl* Tree() { return tree_; }

  std::string At(const std::string& name) const { return base_->path() + "/" + name; }

  // The names in a remote folder as OpenSSH's sftp lists them (sorted,
  // without "." and "..").
  std::vector<std::string> SftpNames(const std::string& folder) {
    std::string key = home_->file("sftp-id");
    // ssh-keygen asks before it overwrites a key, which would stall the run, so a key is made only
    // when no readable one exists. The flag below likewise keeps repeated calls in one test from
    // authorizing the same key again.
    if (access(key.c_str(), R_OK) != 0)
      kvtest::RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key});
    if (!sftp_key_authorized_) {
      sshd_->AuthorizeKey(kvtest::ReadTextFile(key + ".pub"));
      sftp_key_authorized_ = true;
    }
    std::string batch = home_->file("sftp-batch");
    // The quotes keep a folder name with blanks, such as "in tree", as one argument of cd. With
    // -1a there is one name per line, and dot files show up too, so a stray hidden entry makes a
    // comparison fail.
    kvtest::WriteTextFile(batch, "cd \"" + folder + "\"\nls -1a\n", 0644);
    // The options cut out whatever the machine has set up for ssh: no user configuration, no other
    // identities, and the host key taken from the test server's own file. BatchMode turns a
    // password prompt into a failure instead of a hang, and in a -b batch a failing cd or ls ends
    // sftp with a nonzero status, which is checked next.
    kvtest::CommandResult r = kvtest::RunCommand(
        {"sftp", "-F", "/dev/null", "-P", std::to_string(sshd_->port()), "-i", key, "-o",
         "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
         "UserKnownHostsFile=" + sshd_->KnownHostsFile(), "-o", "StrictHostKeyChecking=yes", "-b",
         batch, kvtest::TestUser() + "@127.0.0.1"});
    EXPECT_EQ(0, r.status) << r.output << sshd_->log();
    std::vector<std::string> names;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      // sftp echoes the commands of a batch file after its prompt, so those lines are dropped
      // along with the two dot entries.
      if (line.rfind("sftp>", 0) == 0 || line == "." || line == ".." || line.empty()) continue;
      names.push_back(line);
    }
    // The order is by bytes, and the expected lists in the tests must be written the same way:
    // "keep dir" comes before "keep.txt" because a blank sorts before a dot.
    std::sort(names.begin(), names.end());
    return names;
  }

  // lstat looks at the path itself, so a link counts as existing even when its target is gone.
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
  // missing path gives -1, which equals no real mode, so a PumpUntil on a mode just goes on
  // waiting. For a link this is the link's own mode, not its target's.
  static int Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  // A label edit of the tree: the text replaced by typing (none: kept),
  // then a key.
  void EditTreeLabel(const std::string& text, const std::string& key = "Return") {
    // Real key presses go to whichever window has the focus. Typing before the edit is shown and
    // focused would send the text to the tree or the list instead.
    ASSERT_TRUE(PumpUntil([&] {
      wxTextCtrl* edit = tree_->GetEditControl();
      return edit && edit->IsShownOnScreen() && edit->HasFocus();
    }));
    // The edit starts with its whole text selected: typing replaces it.
    if (!text.empty()) input::Type(text);
    input::Keys({key});
  }

  // Waits until the tree has finished every request and recursion.
  void WaitIdle(int ms = 15000) {
    // The limit holds for each of the two waits, so with the default of 15000 a stuck tree may
    // take up to 30 seconds to fail the test.
    ASSERT_TRUE(PumpUntil([&] { return !tree_->IsBusy() && !tree_->IsRecursionRunning(); }, ms));
    // Whatever the end posted (a posted call, a zero-delay timeout) starts
    // now.
    kvtest::PumpPending();
    // The pumped calls may have sent new requests, which the first wait could not see; this one
    // waits for those as well.
    ASSERT_TRUE(PumpUntil([&] { return !tree_->IsBusy(); }, ms));
  }

  void SelectRows(const std::vector<std::string>& names) {
    // The state 0 under the selected mask clears a row. Clearing every row first makes the
    // selection exactly the given names, whatever a refill of the list or an earlier step had
    // selected. A name that is not listed fails the test.
    for (long row = 0; row < list_->GetItemCount(); ++row)
      list_->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    for (const std::string& name : names) {
      long row = RowNamed(list_, name);
      ASSERT_GE(row, 0) << name;
      list_->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
  }

  // The Transfer list's rows as "kind status folder/name".
  struct Row {
    int kind;
    int status;
    std::string path;
  };
  // Column 1 holds the name and column 2 the folder; a folder of "/" is joined without a second
  // slash. No list yet counts as no rows. Callers note the size before an action and look only at
  // the rows after it, which relies on new rows being appended.
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    CTransferList* list = ft_->GetTransferList();
    if (!list) return rows;
    for (int row = 0; row < list->GetRowCount(); ++row) {
      std::string folder = list->GetCellText(row, 2);
      std::string name = list->GetCellText(row, 1);
      rows.push_back({list->GetRowKind(row), list->GetRowStatus(row),
                      folder == "/" ? "/" + name : folder + "/" + name});
    }
    return rows;
  }

  // Real click on a control of a dialog.
  static void ClickIn(wxDialog* dialog, int id) {
    wxWindow* window = dialog->FindWindow(id);
    ASSERT_NE(window, nullptr) << id;
    wxRect r = window->GetScreenRect();
    // Clicks at half the height and at most 8 pixels from the left edge, so that on a wide
    // checkbox the click falls at the box rather than in the empty space behind its label. A
    // control 200 wide is hit at 8, one 10 wide at 5.
    input::ClickScreen(wxPoint(r.x + std::min(r.width / 2, 8), r.y + r.height / 2));
  }

  std::unique_ptr<AccountFolder> base_;
  bool sftp_key_authorized_ = false;  // with this test's sshd
  // Both are borrowed from the window and stay null until Start has run; the fixture does not
  // delete them.
  CFileTree* tree_ = nullptr;
  CFileList* list_ = nullptr;
};

TEST_F(RemoteOps, NewFolderAndRenameInTheTreeChangeTheServer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  wxTreeItemId base_item = tree_->GetSelection();
  ASSERT_EQ(base_->name(), tree_->GetItemText(base_item).utf8_string());

  // A new folder: the placeholder's label typed over.
  // (Backspace edits the label: the window's Up does not take it.)
  tree_->StartNewFolder();
  EXPECT_TRUE(tree_->IsLabelEditPending());
  // The text has one letter too many on purpose. Backspace removes the "x" and leaves the edit
  // open with "made in tree", so the Return that commits the name is sent separately on the next
  // line.
  ASSERT_NO_FATAL_FAILURE(EditTreeLabel("made in treex", "BackSpace"));
  input::Keys({"Return"});
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  EXPECT_EQ(std::vector<std::string>{"made in tree"}, SftpNames(base_->path()));
  // Esc drops a new folder: the placeholder goes, nothing is made.
  tree_->StartNewFolder();
  ASSERT_NO_FATAL_FAILURE(EditTreeLabel("never made", "Escape"));
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  EXPECT_EQ(std::vector<std::string>{"made in tree"}, SftpNames(base_->path()));
  EXPECT_FALSE(ChildNamed(tree_, tree_->GetSelection(), "New folder").IsOk());
  EXPECT_FALSE(ChildNamed(tree_, tree_->GetSelection(), "never made").IsOk());

  wxTreeItemId made;
  // The server already has the folder, but its item appears in the tree only when the new listing
  // has been taken in, so the item is polled for. It is kept in `made` for the selection below.
  ASSERT_TRUE(PumpUntil([&] {
    made = ChildNamed(tree_, tree_->GetSelection(), "made in tree");
    return made.IsOk();
  }));
  EXPECT_EQ(1u, tree_->GetChildrenCount(tree_->GetSelection(),
                                        false));  // no placeholder left

  // The new folder renamed from the tree.
  Tree()->SelectItem(made);
  // StartRename is given no item and works on the selected one, so the move into the new folder
  // has to be finished before the edit is opened.
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At("made in tree")));
  tree_->StartRename();
  ASSERT_NO_FATAL_FAILURE(EditTreeLabel("renamed in tree"));
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  EXPECT_EQ(std::vector<std::string>{"renamed in tree"}, SftpNames(base_->path()));
  // After the rename the parent folder is the one shown: its list has the renamed folder as a row,
  // and that row alone is selected.
  ASSERT_TRUE(PumpUntil([&] { return RowNamed(list_, "renamed in tree") >= 0; }));
  EXPECT_EQ(std::vector<long>{RowNamed(list_, "renamed in tree")},
            filetransfertest::SelectedRows(list_));
  EXPECT_TRUE(boxes_.shown.empty());

  // Renamed to its own name: nothing is sent and the tree is ready.
  wxTreeItemId renamed = ChildNamed(tree_, tree_->GetSelection(), "renamed in tree");
  ASSERT_TRUE(renamed.IsOk());
  Tree()->SelectItem(renamed);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At("renamed in tree")));
  tree_->StartRename();
  // With an empty text nothing is typed, so Return commits the label as it stood. The checks below
  // follow without a wait: a request sent for it would show as a busy tree. The folder itself also
  // stays open, where a real rename went back to its parent.
  ASSERT_NO_FATAL_FAILURE(EditTreeLabel(""));
  EXPECT_FALSE(tree_->IsBusy());
  EXPECT_EQ("renamed in tree", tree_->GetItemText(tree_->GetSelection()).utf8_string());
  EXPECT_EQ(At("renamed in tree"), ft_->GetCurrentRemoteFolder());
  EXPECT_TRUE(boxes_.shown.empty());
}

// CreateFolder and RenameEntry take the names directly, so this covers the requests and the refill
// of the list without any label edit. The new name has blanks and a letter outside ASCII, to show
// that it reaches the server's disk and comes back unchanged.
TEST_F(RemoteOps, NewFolderAndRenameFromTheListChangeTheServer) {
  ASSERT_TRUE(base_->AddFile("a.txt", 5));
  ASSERT_NO_FATAL_FAILURE(Start());
  tree_->CreateFolder("list folder");
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  ASSERT_TRUE(PumpUntil([&] { return RowNamed(list_, "list folder") >= 0; }));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "list folder"}), SftpNames(base_->path()));

  tree_->RenameEntry("a.txt", "b c ü.txt");
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  ASSERT_TRUE(PumpUntil([&] { return RowNamed(list_, "b c ü.txt") >= 0; }));
  EXPECT_EQ((std::vector<std::string>{"b c ü.txt", "list folder"}), SftpNames(base_->path()));
  // The renamed row is the one selected after the fill.
  EXPECT_EQ(std::vector<long>{RowNamed(list_, "b c ü.txt")}, filetransfertest::SelectedRows(list_));
  EXPECT_TRUE(boxes_.shown.empty());

  // A name that is not one component makes nothing.
  tree_->CreateFolder("../escape");
  tree_->RenameEntry("b c ü.txt", "../out.txt");
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  EXPECT_EQ((std::vector<std::string>{"b c ü.txt", "list folder"}), SftpNames(base_->path()));
  EXPECT_FALSE(Exists(base_->path() + "/../out.txt"));
}

TEST_F(RemoteOps, RenameOntoATakenNameIsRefusedAndTheLabelRestored) {
  ASSERT_TRUE(base_->AddFolder("one"));
  ASSERT_TRUE(base_->AddFolder("two"));
  // The sizes tell the two files apart at the end: had the rename replaced y.txt, the file of that
  // name would be 1 byte long instead of 2.
  ASSERT_TRUE(base_->AddFile("x.txt", 1));
  ASSERT_TRUE(base_->AddFile("y.txt", 2));
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* name;
    bool in_tree;
  };
  // The tree case walks into "one" and must go up again at its end, because the list case renames
  // by bare name in the folder that is open.
  for (const Case& c : {Case{"tree", true}, Case{"list", false}}) {
    SCOPED_TRACE(c.name);
    boxes_.shown.clear();
    if (c.in_tree) {
      wxTreeItemId one = ChildNamed(tree_, tree_->GetSelection(), "one");
      ASSERT_TRUE(one.IsOk());
      Tree()->SelectItem(one);
      ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At("one")));
      tree_->StartRename();
      ASSERT_NO_FATAL_FAILURE(EditTreeLabel("two"));
    } else {
      tree_->RenameEntry("x.txt", "y.txt");
    }
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }));
    ASSERT_NO_FATAL_FAILURE(WaitIdle());
    ASSERT_EQ(1u, boxes_.shown.size());
    EXPECT_EQ(
        "A file with the specified name already exists. Specify a "
        "different file name.",
        boxes_.shown[0].request.text);
    EXPECT_EQ("Error Renaming File", boxes_.shown[0].request.caption);
    if (c.in_tree) {
      EXPECT_EQ("one", tree_->GetItemText(tree_->GetSelection()).utf8_string());
      tree_->GoUp();
      ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two", "x.txt", "y.txt"}), SftpNames(base_->path()));
    EXPECT_EQ(2u, kvtest::ReadTextFile(At("y.txt")).size());  // y.txt is still itself
  }
}

TEST_F(RemoteOps, TheTopItemIsNeitherRenamedNorDeletedNorShownInProperties) {
  ASSERT_NO_FATAL_FAILURE(Start());
  tree_->GoToRoot();
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, "/"));
  ASSERT_EQ(tree_->GetRootItem(), tree_->GetSelection());
  tree_->StartRename();
  tree_->DeleteSelectedFolder();
  ft_->ShowRemoteProperties(false);
  // Nothing is pumped between the three calls and this count, so each refusal has to come up
  // within its own call. That also fixes the order of the texts checked below.
  ASSERT_EQ(3u, boxes_.shown.size());
  EXPECT_EQ("Renaming the root directory is not allowed", boxes_.shown[0].request.text);
  EXPECT_EQ("Cannot delete top-level folder in a tree", boxes_.shown[1].request.text);
  EXPECT_EQ("Cannot display properties for a top-level remote folder",
            boxes_.shown[2].request.text);
  EXPECT_EQ(nullptr, tree_->GetEditControl());
  EXPECT_FALSE(tree_->IsRecursionRunning());
}

TEST_F(RemoteOps, DeletingRowsWhereTheSecondFailsAsksWhetherToGoOn) {
  // A sticky folder of root's: the account may remove its own files there,
  // not root's.
  std::string sticky = At("sticky");
  ASSERT_EQ(0, mkdir(sticky.c_str(), 0755));
  // The mode given to mkdir is cut by the umask: 0777 under 022 becomes 0755, and the account
  // could then not delete even its own files here. chmod is not affected by the umask and sets the
  // sticky bit too.
  ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* name;
    int answer;
    bool third_deleted;
  };
  for (const Case& c :
       {Case{"cancel_keeps_the_third", IDCANCEL, false}, Case{"ok_goes_on", IDOK, true}}) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"1.txt", "3.txt"}) {
      kvtest::WriteTextFile(sticky + "/" + name, "mine", 0644);
      ASSERT_TRUE(kvtest::GiveToTestUser(sticky + "/" + name));
    }
    kvtest::WriteTextFile(sticky + "/2.txt", "root's", 0644);  // stays root's
    ASSERT_NO_FATAL_FAILURE(Open(sticky));
    // In the second round the window is already on this folder while the files have just been
    // written again behind its back, so a new listing is asked for before rows are selected by
    // name.
    tree_->Refresh(nullptr);
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, sticky));
    ASSERT_NO_FATAL_FAILURE(WaitIdle());
    ASSERT_NO_FATAL_FAILURE(SelectRows({"1.txt", "2.txt", "3.txt"}));
    boxes_.shown.clear();
    boxes_.answer = c.answer;
    tree_->ResetYesToAll();
    // One call works through the whole selection: 1.txt goes, 2.txt is refused and brings up the
    // question, and the prepared answer decides whether 3.txt is tried.
    tree_->DeleteNextSelected();
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }));
    ASSERT_NO_FATAL_FAILURE(WaitIdle());
    ASSERT_EQ(1u, boxes_.shown.size());
    EXPECT_EQ(
        "Failed to delete file \"2.txt\". Permission denied.\nDo you "
        "want to continue deleting "
        "other items?",
        boxes_.shown[0].request.text);
    EXPECT_EQ("Error Deleting File", boxes_.shown[0].request.caption);
    // The low four bits of a message box style are its set of buttons; the icon and default button
    // lie above them. A style of 0x31, for example, leaves 1, which is MB_OKCANCEL.
    EXPECT_EQ(static_cast<unsigned>(MB_OKCANCEL), boxes_.shown[0].request.style & 0xF);
    EXPECT_FALSE(Exists(sticky + "/1.txt"));
    EXPECT_TRUE(Exists(sticky + "/2.txt"));
    EXPECT_EQ(!c.third_deleted, Exists(sticky + "/3.txt"));
    // The list shows the server again.
    ASSERT_TRUE(PumpUntil([&] { return RowNamed(list_, "2.txt") >= 0; }));
    EXPECT_EQ(!c.third_deleted, RowNamed(list_, "3.txt") >= 0);
    EXPECT_EQ(-1, RowNamed(list_, "1.txt"));
    // After Cancel the third file is still there and is cleared away for the next round. After OK
    // it is already gone, and the failing unlink does not matter.
    unlink((sticky + "/3.txt").c_str());
  }
}

// The folder's tree; the link inside points at a folder outside it.
void MakeVictim(const AccountFolder& base, const std::string& name) {
  // Makes seven entries with the folder itself, and the delete test lists the same seven as its
  // expected rows, so a change here needs one there. The link's target, "outside" in the base
  // folder, is made by the test beforehand.
  ASSERT_TRUE(base.AddFolder(name));
  ASSERT_TRUE(base.AddFile(name + "/a.txt", 3));
  ASSERT_TRUE(base.AddFolder(name + "/sub"));
  ASSERT_TRUE(base.AddFile(name + "/sub/b.txt", 4));
  ASSERT_TRUE(base.AddFolder(name + "/sub/deeper"));
  ASSERT_TRUE(base.AddFile(name + "/sub/deeper/c.txt", 5));
  ASSERT_TRUE(base.AddLink(name + "/l", base.path() + "/outside"));
}

TEST_F(RemoteOps, AFolderDeleteRemovesContentsFirstAndALinkOnlyItself) {
  ASSERT_TRUE(base_->AddFolder("outside"));
  ASSERT_TRUE(base_->AddFile("outside/keep.txt", 7));
  ASSERT_TRUE(base_->AddFolder("outside/keep dir"));
  ASSERT_NO_FATAL_FAILURE(MakeVictim(*base_, "victim"));
  ASSERT_NO_FATAL_FAILURE(MakeVictim(*base_, "in tree"));
  ASSERT_NO_FATAL_FAILURE(Start());

  struct Case {
    const char* name;
    bool from_tree;
  };
  for (const Case& c : {Case{"victim", false}, Case{"in tree", true}}) {
    SCOPED_TRACE(c.name);
    // The Transfer list still holds the first folder's rows when the second is deleted, so the old
    // ones are counted here and cut off before the comparison.
    size_t rows_before = Rows().size();
    std::vector<std::string> folders;
    // The driver has to exist before the delete starts, since it answers the dialog while that is
    // open. It notes the folder the dialog names before it clicks Yes, as the label is gone once
    // the dialog closes.
    ModalDriver driver({[&](wxDialog* dialog) {
      folders.push_back(static_cast<wxWindow*>(dialog->FindWindow(kIdDeleteFolderText))
                            ->GetLabel()
                            .utf8_string());
      ClickIn(dialog, kIdButtonYes);
    }});
    tree_->ResetYesToAll();
    if (c.from_tree) {
      wxTreeItemId item = ChildNamed(tree_, tree_->GetSelection(), c.name);
      ASSERT_TRUE(item.IsOk());
      Tree()->SelectItem(item);
      ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, At(c.name)));
      tree_->DeleteSelectedFolder();
    } else {
      ASSERT_NO_FATAL_FAILURE(SelectRows({c.name}));
      tree_->DeleteNextSelected();
    }
    ASSERT_NO_FATAL_FAILURE(WaitIdle());
    ASSERT_TRUE(PumpUntil([&] { return !Exists(At(c.name)); }, 10000));
    EXPECT_EQ(std::vector<std::string>{"Confirm Folder Delete"}, driver.titles);
    EXPECT_EQ(std::vector<std::string>{At(c.name)}, folders);
    // The folder the link pointed at is whole.
    EXPECT_EQ((std::vector<std::string>{"keep dir", "keep.txt"}), SftpNames(At("outside")));
    EXPECT_TRUE(boxes_.shown.empty());

    // One row of kind 2 per entry, each Complete, contents before their
    // folder, the link as itself.
    std::vector<Row> rows = Rows();
    ASSERT_GE(rows.size(), rows_before);
    rows.erase(rows.begin(), rows.begin() + static_cast<long>(rows_before));
    std::string top = At(c.name);
    std::set<std::string> expected = {top,
                                      top + "/a.txt",
                                      top + "/l",
                                      top + "/sub",
                                      top + "/sub/b.txt",
                                      top + "/sub/deeper",
                                      top + "/sub/deeper/c.txt"};
    std::set<std::string> seen;
    for (const Row& row : rows) {
      EXPECT_EQ(kTransferRemoteDelete, row.kind) << row.path;
      EXPECT_EQ(kTransferComplete, row.status) << row.path;
      // rfind from position 0 gives 0 exactly when the row's path begins with the earlier one. If
      // "sub" had been listed before "sub/b.txt", the latter would begin with "sub/" and fail. The
      // added slash keeps a mere common beginning of two names from counting.
      for (const std::string& earlier : seen)
        // No folder shown so far holds this row's entry.
        EXPECT_NE(0u, row.path.rfind(earlier + "/", 0)) << row.path << " after " << earlier;
      seen.insert(row.path);
    }
    EXPECT_EQ(expected, seen);
    if (c.from_tree) {
      ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));
    }
  }
}

TEST_F(RemoteOps, NoInTheFolderDeleteKeepsTheFolderAndYesToAllAsksOnce) {
  for (const char* name : {"f1", "f2", "f3"}) {
    ASSERT_TRUE(base_->AddFolder(name));
    ASSERT_TRUE(base_->AddFile(std::string(name) + "/x", 1));
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  // No for f1, Yes to All for f2, which covers f3.
  ModalDriver driver({[&](wxDialog* d) { ClickIn(d, kIdButtonNo); },
                      [&](wxDialog* d) { ClickIn(d, kIdButtonYesToAll); }});
  ASSERT_NO_FATAL_FAILURE(SelectRows({"f1", "f2", "f3"}));
  tree_->ResetYesToAll();
  tree_->DeleteNextSelected();
  ASSERT_TRUE(PumpUntil([&] { return !Exists(At("f2")) && !Exists(At("f3")); }, 15000));
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  // Three folders but two dialogs: f3 was deleted without a question of its own. f1 must still
  // have its file, so No has to stop the delete before any of the contents are touched.
  EXPECT_EQ(2u, driver.titles.size());
  EXPECT_TRUE(Exists(At("f1/x")));
  EXPECT_EQ(std::vector<std::string>{"f1"}, SftpNames(base_->path()));
}

TEST_F(RemoteOps, RecursivePermissionsReachEveryEntryButNoLinkTarget) {
  ASSERT_TRUE(base_->AddFolder("perm", 0755));
  ASSERT_TRUE(base_->AddFile("perm/f.txt", 3));  // 0644
  ASSERT_TRUE(base_->AddFolder("perm/sub", 0755));
  ASSERT_TRUE(base_->AddFile("perm/sub/g.txt", 4));
  // This file starts from another mode than f.txt so that the result shows bits being changed one
  // by one: a single mode written to all entries would make the two files equal.
  ASSERT_EQ(0, chmod(At("perm/sub/g.txt").c_str(), 0600));
  ASSERT_TRUE(base_->AddFile("target.txt", 1));
  ASSERT_EQ(0, chmod(At("target.txt").c_str(), 0600));
  ASSERT_TRUE(base_->AddFolder("targetdir", 0700));
  ASSERT_TRUE(base_->AddFile("solo.txt", 2));  // 0644
  ASSERT_TRUE(base_->AddLink("perm/lf", At("target.txt")));
  ASSERT_TRUE(base_->AddLink("perm/ld", At("targetdir")));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SelectRows({"perm"}));
  size_t rows_before = Rows().size();

  // In the sheet: the contents too, group write forced on (a mixed box
  // goes off, then on), other read forced off; then OK.
  {
    ModalDriver driver({[&](wxDialog* sheet) {
      kvtest::SaveScreenshot("properties-sheet");
      // The contents box has to be ticked first. Two clicks turn group write on only from the
      // mixed state; from a plain empty box, as with solo.txt below, one click does it and a
      // second would undo it.
      ClickIn(sheet, kIdPropsSubfolders);
      // The nine permission boxes have consecutive ids in the order of the mode bits, three each
      // for owner, group and others. Adding 4 gives group write (020) and adding 6 gives read for
      // others (004).
      ClickIn(sheet, kIdPropsOwnerRead + 4);
      ClickIn(sheet, kIdPropsOwnerRead + 4);
      ClickIn(sheet, kIdPropsOwnerRead + 6);
      kvtest::SaveScreenshot("properties-sheet-masks");
      ClickIn(sheet, wxID_OK);
    }});
    ft_->ShowRemoteProperties(true);
    ASSERT_EQ(1u, driver.titles.size());
    EXPECT_EQ("Properties for perm", driver.titles[0]);
  }
  ASSERT_TRUE(PumpUntil([&] { return Mode(At("perm/sub/g.txt")) == 0620; }, 15000))
      << std::oct << Mode(At("perm/sub/g.txt"));
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  // Each mode is the old one with 020 added and 004 removed: 0755 becomes 0771, 0644 becomes 0660
  // and 0600 becomes 0620. The two link targets keep the modes they were given, since a change
  // that followed a link would show there.
  const struct {
    const char* path;
    int mode;
  } kModes[] = {{"perm", 0771},           {"perm/f.txt", 0660}, {"perm/sub", 0771},
                {"perm/sub/g.txt", 0620}, {"target.txt", 0600}, {"targetdir", 0700}};
  for (const auto& m : kModes) EXPECT_EQ(m.mode, Mode(At(m.path))) << m.path;
  EXPECT_TRUE(boxes_.shown.empty());

  std::vector<Row> rows = Rows();
  ASSERT_GE(rows.size(), rows_before);
  std::set<std::string> seen;
  for (size_t i = rows_before; i < rows.size(); ++i) {
    EXPECT_EQ(kTransferAttributeChange, rows[i].kind) << rows[i].path;
    EXPECT_EQ(kTransferComplete, rows[i].status) << rows[i].path;
    seen.insert(rows[i].path);
  }
  // The links lf and ld have no rows at all: the walk passes them over instead of listing them as
  // changed or failed.
  EXPECT_EQ(
      (std::set<std::string>{At("perm"), At("perm/f.txt"), At("perm/sub"), At("perm/sub/g.txt")}),
      seen);

  // One file without contents to walk: exact mode, group write checked.
  ASSERT_NO_FATAL_FAILURE(SelectRows({"solo.txt"}));
  ModalDriver exact({[&](wxDialog* sheet) {
    ClickIn(sheet, kIdPropsOwnerRead + 4);
    ClickIn(sheet, wxID_OK);
  }});
  ft_->ShowRemoteProperties(true);
  ASSERT_TRUE(PumpUntil([&] { return Mode(At("solo.txt")) == 0664; }, 15000))
      << std::oct << Mode(At("solo.txt"));
  ASSERT_NO_FATAL_FAILURE(WaitIdle());
  // The folder is no longer selected, so the second sheet must leave it with the mode from the
  // first.
  EXPECT_EQ(0771, Mode(At("perm")));
}

}  // namespace

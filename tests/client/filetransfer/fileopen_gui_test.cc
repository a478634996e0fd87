// Opening remote files in local applications, in the real program's
// file-transfer window against the loopback sshd: a View starts
// ApplicationToExecute (a recording script) on a complete temporary copy;
// an Edit waits in the Waiting dialog for the editor and sends the edited
// copy back, or nothing on Cancel; with AutoUploadEditedFiles 2 the window
// asks once when it gets the focus back after the copy changed; copies go
// when the connection ends.  Also: closing with unfinished transfers asks
// first, and Yes cancels them and closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/remoteopenrules.h"
#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/settings/userdirs.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/client/filetransfer/own_desktop.h"
#include "tests/fixtures/text_file.h"
#include "tests/fixtures/window_stacking.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::FileTransferFrames;
using filetransfertest::ModalDriver;
using filetransfertest::RowNamed;
using filetransfertest::TerminalFrames;
namespace input = filetransfertest::input;
using kvtest::PumpUntil;

// The Yes button of "Confirm File Overwrite".
constexpr int kIdOverwriteYes = 5;

// A real click on a dialog's button.
void ClickButton(wxDialog* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  wxRect r = button->GetScreenRect();
  ModalDriver::Xdotool({"mousemove", std::to_string(r.x + r.width / 2),
                        std::to_string(r.y + r.height / 2), "click", "1"});
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The Waiting dialog and its text (control 1218).
constexpr int kIdWaitingText = 1218;
bool WaitingDialogOpen() {
  for (wxWindow* top : wxTopLevelWindows) {
    auto* window = wxDynamicCast(top, wxTopLevelWindow);
    if (window && window->IsShown() && window->GetTitle() == "Waiting...") return true;
  }
  return false;
}

// A desktop of our own for the whole program, set up before main (GIO
// reads its folders once, when the window system starts): the type
// "*.kvnote" whose one application, also its default, runs the test's
// verb.sh on the file.
class OwnDesktop {
 public:
  OwnDesktop() {
    char pattern[] = "/tmp/kvftdesk.XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::string note = "application/x-kvtest-note";
    if (!kvtest::WriteOwnDesktop(dir_, {{note, "*.kvnote"}},
                                 {{kVerbApp, "KV Test Note Editor", Script() + " %f", note, true}}))
      return;
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    ready_ = true;
  }
  ~OwnDesktop() {
    if (!dir_.empty()) kvtest::RunCommand({"rm", "-rf", dir_});
  }
  bool ready() const { return ready_; }
  std::string Script() const { return dir_ + "/verb.sh"; }
  static constexpr const char* kVerbApp = "kvtest-note-editor.desktop";

 private:
  std::string dir_;
  bool ready_ = false;
};
OwnDesktop own_desktop;

// Bytes that any newline conversion or truncation would change.
const std::string kContent =
    std::string("first line\r\nsecond\n\0third\n", 26) + std::string(3000, 'z');

class FileOpen : public filetransfertest::FileTransferSuite {
 protected:
  void SetUp() override {
    base_ = std::make_unique<AccountFolder>("kvftopen");
    ASSERT_FALSE(base_->path().empty());
    ASSERT_NO_FATAL_FAILURE(PutRemote(kName, kContent));
    tools_ = std::make_unique<kvtest::TempDir>();
  }

  // The program, connected, showing the base folder; the settings of the
  // open road as the test wants them.
  void Start(const std::string& application, int auto_upload,
             filetransfertest::ProgramOptions options = filetransfertest::ProgramOptions()) {
    ASSERT_NO_FATAL_FAILURE(StartFileTransfer(options));
    Present(ft_);
    CConfigStorage* settings = GetSettings();
    settings->SetString(setting::kApplicationToExecute, application.c_str());
    settings->SetInt(setting::kAutoUploadEditedFiles, auto_upload);
    settings->SetInt(setting::kDeleteTempFilesMethod, 0);
    // Binary: the bytes as they are.
    settings->SetInt(setting::kTransferMode, 1);
    // The copy always exists on the server: the overwrite question is
    // answered in one test only.
    settings->SetBool(setting::kConfirmOverWrite, confirm_overwrite_);
    ft_->GetFileTree()->GoToFolder(base_->path());
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, base_->path()));
    list_ = ft_->GetFileList();
  }

  void PutRemote(const std::string& name, const std::string& content) {
    std::string path = base_->path() + "/" + name;
    kvtest::WriteTextFile(path, content, 0644);
    ASSERT_TRUE(kvtest::GiveToTestUser(path));
  }
  std::string Remote(const std::string& name) const { return kvtest::ReadTextFile(base_->path() + "/" + name); }

  // A script of the test's tool folder: `body` runs with the copy's path
  // as "$1"; afterwards it records its argument count, its arguments (one
  // a line) and a copy of the file it was given, then "done".
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = tools_->file(name);
    std::string record = tools_->file("record");
    kvtest::WriteTextFile(path,
                          "#!/bin/sh\n" + body +
                              "\n"
                              "echo $# > '" +
                              record +
                              ".argc'\n"
                              "printf '%s\\n' \"$@\" > '" +
                              record +
                              ".args'\n"
                              "cp -- \"$1\" '" +
                              record +
                              ".copy'\n"
                              "touch '" +
                              record + ".done'\n",
                          0755);
    return path;
  }
  std::string Record(const std::string& part) const {
    return kvtest::ReadTextFile(tools_->file("record." + part));
  }
  bool Recorded() const { return Exists(tools_->file("record.done")); }
  void ForgetRecord() {
    for (const char* part : {"argc", "args", "copy", "done", "pid"})
      unlink(tools_->file(std::string("record.") + part).c_str());
    unlink(tools_->file("go").c_str());
  }
  // A script body's first line: the editor records its process and waits
  // until the test lets it go on (Go), so that what the test looks at
  // while it runs is still there.
  std::string WaitForGo() const {
    return "echo $$ > '" + tools_->file("record.pid") + "'\nwhile [ ! -e '" + tools_->file("go") +
           "' ]; do sleep 0.02; done";
  }
  void Go() const { kvtest::WriteTextFile(tools_->file("go"), "", 0644); }
  // The editor has ended and the program has reaped it (its child watch has
  // run), and what that set going has ended too.
  void WaitUntilEditorReaped() {
    pid_t pid = static_cast<pid_t>(std::atol(Record("pid").c_str()));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(PumpUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, 10000));
    kvtest::PumpPending();
    ASSERT_TRUE(PumpUntil([] { return CFileTransfer::RunningJobCount() == 0; }, 30000));
  }
  // The path the application was given.
  std::string GivenPath() const {
    std::string args = Record("args");
    return args.empty() ? args : args.substr(0, args.size() - 1);
  }

  void SelectRow(const std::string& name) {
    long row = RowNamed(list_, name);
    ASSERT_GE(row, 0) << name;
    input::ClickListRow(list_, row);
    ASSERT_TRUE(PumpUntil([&] { return list_->GetFirstSelected() == row; }, 3000));
  }

  // The window loses the focus to another top-level window, then the
  // window manager gives it back.
  void Reactivate() {
    // A click into the list (no --sync: the pointer may be there already).
    wxPoint at = list_->ClientToScreen(wxPoint(40, 60));
    kvtest::RunCommand(
        {"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
    ASSERT_TRUE(PumpUntil([&] { return ft_->IsActive(); }, 5000));
    kvtest::CommandResult active = kvtest::RunCommand({"xdotool", "getactivewindow"});
    ASSERT_EQ(active.status, 0) << active.output;
    std::string window = active.output.substr(0, active.output.find('\n'));
    auto* other =
        new wxFrame(nullptr, wxID_ANY, "kv-fileopen-other", wxPoint(700, 600), wxSize(240, 120));
    other->Show();
    // Until the window manager manages it (it can be activated then).
    unsigned long other_id = 0;
    ASSERT_TRUE(PumpUntil([&] {
      other_id = kvtest::WindowIdTitled("kv-fileopen-other");
      std::vector<unsigned long> managed = kvtest::WindowStacking();
      return other_id != 0 &&
             std::find(managed.begin(), managed.end(), other_id) != managed.end();
    }));
    // (No --sync: the window manager waits for our windows to take the
    // focus, which needs the loop running.)
    kvtest::RunCommand({"xdotool", "windowactivate", std::to_string(other_id)});
    EXPECT_TRUE(PumpUntil([&] { return other->IsActive() && !ft_->IsActive(); }, 5000));
    kvtest::RunCommand({"xdotool", "windowactivate", window});
    EXPECT_TRUE(PumpUntil([&] { return ft_->IsActive(); }, 5000));
    // What the activation posted (the check of the edited copies) runs.
    kvtest::PumpPending();
    other->Destroy();
    EXPECT_TRUE(PumpUntil([&] {
      return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), other) ==
             wxTopLevelWindows.end();
    }));
  }

  size_t BoxesWithText(const std::string& text) const {
    size_t count = 0;
    for (const auto& box : boxes_.shown) count += box.request.text == text;
    return count;
  }

  static constexpr const char* kName = "edit me (1).dat";
  std::unique_ptr<AccountFolder> base_;
  std::unique_ptr<kvtest::TempDir> tools_;
  CFileList* list_ = nullptr;
  bool confirm_overwrite_ = false;
};

TEST_F(FileOpen, ViewStartsTheApplicationWithTheCompleteCopyAsOneArgument) {
  ASSERT_NO_FATAL_FAILURE(Start(Script("view.sh", ""), 2));
  ASSERT_NO_FATAL_FAILURE(SelectRow(kName));
  list_->OpenRemoteFile(kRemoteOpenView);
  ASSERT_TRUE(PumpUntil([&] { return Recorded(); }, 60000)) << boxes_.shown.size();
  EXPECT_EQ(Record("argc"), "1\n");
  std::string first = GivenPath();
  // A new work directory below the temporary base, the remote name kept.
  EXPECT_EQ(first.rfind(GetUserDirectory(kUserDirTempBase) + "/", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.rfind('/') + 1), kName);
  EXPECT_EQ(Record("copy"), kContent);
  EXPECT_EQ(kvtest::ReadTextFile(first), kContent);

  // A second view gets a copy of its own; with DeleteTempFilesMethod 0 the
  // first one is gone by then.
  ForgetRecord();
  list_->OpenRemoteFile(kRemoteOpenView);
  ASSERT_TRUE(PumpUntil([&] { return Recorded(); }, 60000));
  std::string second = GivenPath();
  EXPECT_NE(second, first);
  EXPECT_EQ(Record("copy"), kContent);
  EXPECT_FALSE(Exists(first));
  EXPECT_EQ(Remote(kName), kContent);  // a view sends nothing back
}

TEST_F(FileOpen, EditWaitsForTheEditorThenSendsTheCopyBack) {
  confirm_overwrite_ = true;
  ASSERT_NO_FATAL_FAILURE(Start(Script("edit.sh", "sleep 3\nprintf 'edited\\n' >> \"$1\""), 0));
  ASSERT_NO_FATAL_FAILURE(SelectRow(kName));
  std::string waiting_text;
  ModalDriver driver({[&](wxDialog* dialog) {
                        // Left alone: it ends by itself when the editor exits.
                        if (wxWindow* text = dialog->FindWindow(kIdWaitingText))
                          waiting_text = text->GetLabel().ToStdString(wxConvUTF8);
                      },
                      // The window's own job asks before it replaces the
                      // server's file: Yes.
                      [](wxDialog* dialog) { ClickButton(dialog, kIdOverwriteYes); }});
  list_->EditSelectedFile();
  ASSERT_TRUE(PumpUntil([&] { return Remote(kName) == kContent + "edited\n"; }, 60000))
      << Remote(kName).size();
  ASSERT_EQ(driver.titles, (std::vector<std::string>{"Waiting...", "Confirm File Overwrite"}));
  EXPECT_EQ(waiting_text, "Please edit " + base_->path() + "/" + kName +
                              "\n\nPress Cancel button if you wish to stop waiting.\n"
                              "In this case, file will not be sent back to server.\n");
  EXPECT_EQ(Record("argc"), "1\n");
  // The edited copy is kept for the rest of the run.
  EXPECT_EQ(kvtest::ReadTextFile(GivenPath()), kContent + "edited\n");
}

TEST_F(FileOpen, CancelInTheWaitingDialogSendsNothingBack) {
  ASSERT_NO_FATAL_FAILURE(
      Start(Script("edit.sh", WaitForGo() + "\nprintf 'edited\\n' >> \"$1\""), 0));
  ASSERT_NO_FATAL_FAILURE(SelectRow(kName));
  ModalDriver driver({[](wxDialog*) { ModalDriver::Xdotool({"key", "Escape"}); }});
  list_->EditSelectedFile();
  ASSERT_TRUE(PumpUntil([&] { return driver.titles.size() == 1 && !WaitingDialogOpen(); }, 60000));
  EXPECT_EQ(driver.titles, std::vector<std::string>{"Waiting..."});
  // Cancel ended the wait, not the editor.
  EXPECT_FALSE(Recorded());
  // The editor saves after the wait was given up: the copy changes, the
  // server's file does not.
  Go();
  ASSERT_TRUE(PumpUntil([&] { return Recorded(); }, 20000));
  EXPECT_EQ(Record("copy"), kContent + "edited\n");
  ASSERT_NO_FATAL_FAILURE(WaitUntilEditorReaped());
  EXPECT_EQ(Remote(kName), kContent);
  EXPECT_EQ(ft_->GetFileTree()->CountEditedFiles(), 0u);
}

TEST_F(FileOpen, WatchedCopyIsAskedAboutOnceWhenTheWindowComesBack) {
  ASSERT_NO_FATAL_FAILURE(
      Start(Script("edit.sh", WaitForGo() + "\nprintf 'edited\\n' >> \"$1\""), 2));
  ASSERT_NO_FATAL_FAILURE(SelectRow(kName));
  list_->EditSelectedFile();
  // No waiting: the window watches the copy, which the editor changes
  // after that.
  ASSERT_TRUE(PumpUntil([&] { return ft_->GetFileTree()->CountEditedFiles() == 1; }, 60000));
  Go();
  ASSERT_TRUE(PumpUntil([&] { return Recorded(); }, 10000));
  std::string copy = GivenPath();
  EXPECT_EQ(kvtest::ReadTextFile(copy), kContent + "edited\n");
  EXPECT_EQ(Remote(kName), kContent);

  const std::string question =
      "File " + base_->path() + "/" + kName + " has been modified. Do you want to upload it?";
  boxes_.answer = IDOK;
  ASSERT_NO_FATAL_FAILURE(Reactivate());
  ASSERT_TRUE(PumpUntil([&] { return Remote(kName) == kContent + "edited\n"; }, 60000))
      << BoxesWithText(question);
  EXPECT_EQ(BoxesWithText(question), 1u);
  for (const auto& box : boxes_.shown) {
    if (box.request.text == question) {
      EXPECT_EQ(box.request.caption, "File Modified");
    }
  }

  // Nothing changed since: coming back again asks nothing.
  ASSERT_NO_FATAL_FAILURE(Reactivate());
  EXPECT_EQ(BoxesWithText(question), 1u);

  // Changed again, answered Cancel: nothing goes; the change is not asked
  // about a second time.
  std::ofstream(copy, std::ios::app) << "again\n";
  boxes_.answer = IDCANCEL;
  ASSERT_NO_FATAL_FAILURE(Reactivate());
  ASSERT_TRUE(PumpUntil([&] { return BoxesWithText(question) == 2; }, 5000));
  ASSERT_NO_FATAL_FAILURE(Reactivate());
  ASSERT_TRUE(PumpUntil([] { return CFileTransfer::RunningJobCount() == 0; }, 30000));
  EXPECT_EQ(BoxesWithText(question), 2u);
  EXPECT_EQ(Remote(kName), kContent + "edited\n");

  // The end of the connection takes the watched copies with it.
  boxes_.answer = IDOK;
  CSshClientApp::Get().OnCommand(kCmdDisconnect);
  EXPECT_TRUE(PumpUntil([&] { return !Exists(copy); }, 15000));
  EXPECT_EQ(ft_->GetFileTree()->CountEditedFiles(), 0u);
}

TEST_F(FileOpen, TheDesktopsApplicationIsWaitedForAndTheCopySentBack) {
  ASSERT_TRUE(own_desktop.ready());
  // The verb's application is the edit script.
  std::string edit = Script("edit.sh", WaitForGo() + "\nprintf 'edited\\n' >> \"$1\"");
  ASSERT_EQ(symlink(edit.c_str(), own_desktop.Script().c_str()), 0);
  struct Case {
    const char* how;
    const char* name;
    std::function<void(CFileList*)> open;
  };
  const Case cases[] = {
      {"the verb chosen", "note a.kvnote",
       [](CFileList* list) { list->OpenSelectedFileWithVerb(OwnDesktop::kVerbApp); }},
      {"Open: the type's default", "note b.kvnote",
       [](CFileList* list) { list->OpenSelectedFile(); }},
  };
  for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(PutRemote(c.name, kContent));
  ASSERT_NO_FATAL_FAILURE(Start("/bin/false", 0));  // not the application used
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_NO_FATAL_FAILURE(SelectRow(c.name));
    const std::string name = c.name;
    ForgetRecord();
    // The editor goes on once the Waiting dialog is there.
    ModalDriver driver({[&](wxDialog*) { Go(); }});
    c.open(list_);
    ASSERT_TRUE(PumpUntil([&] { return Remote(name) == kContent + "edited\n"; }, 60000));
    EXPECT_EQ(driver.titles, std::vector<std::string>{"Waiting..."});
    EXPECT_EQ(Record("argc"), "1\n");
    EXPECT_EQ(GivenPath().substr(GivenPath().rfind('/') + 1), name);
  }
  unlink(own_desktop.Script().c_str());
}

// Closing a file-transfer window beside a terminal while a download runs.
TEST_F(FileOpen, ClosingWithUnfinishedTransfersAsksAndYesCancelsThemAndCloses) {
  // 3des-cbc (the client's choice, set before the connect runs) keeps a
  // 96 MiB download going for a while.
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  GetSettings()->SetString(setting::kCiphers, "3des");
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CFrameTerminal* terminal = TerminalFrames().front();
  Command(terminal, kCmdNewFileTransfer);
  ASSERT_TRUE(PumpUntil([] { return FileTransferFrames().size() == 1; }, 5000));
  ft_ = FileTransferFrames().front();
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, filetransfertest::HomeOfTestUser()));
  Present(ft_);
  std::string big = base_->path() + "/big.bin";
  ASSERT_EQ(kvtest::RunCommand({"dd", "if=/dev/urandom", "of=" + big, "bs=1M", "count=96"}).status,
            0);
  ASSERT_TRUE(kvtest::GiveToTestUser(big));
  kvtest::TempDir local;

  auto* job = new CFileTransfer(ft_);
  job->DownloadFiles(ft_->GetFileTree()->GetFileClient(), {big}, local.path());
  CTransferList* transfers = ft_->GetTransferList();
  ASSERT_NE(transfers, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return transfers->CountUnfinishedTransfers() == 1; }, 15000));

  const std::string question =
      "There are active file transfers. Are you sure you want to cancel them?";
  // No keeps the window and the transfer.
  boxes_.answer = IDNO;
  input::Click(ft_->GetFileList(), wxPoint(40, 60));
  input::Keys({"alt+F4"});
  ASSERT_TRUE(PumpUntil([&] { return BoxesWithText(question) == 1; }, 5000));
  // The rest of the close request (a window that closes goes at idle time).
  kvtest::PumpPending();
  ASSERT_EQ(FileTransferFrames().size(), 1u);
  EXPECT_EQ(transfers->CountUnfinishedTransfers(), 1);

  // Yes cancels the row and the window closes; the terminal stays.
  boxes_.answer = IDYES;
  input::Click(ft_->GetFileList(), wxPoint(40, 60));
  input::Keys({"alt+F4"});
  ASSERT_TRUE(PumpUntil([] { return FileTransferFrames().empty(); }, 15000));
  EXPECT_EQ(BoxesWithText(question), 2u);
  EXPECT_EQ(TerminalFrames().size(), 1u);
  ASSERT_NE(CSshClientApp::Get().connection().current(), nullptr);
  // The download stopped short of the whole file.
  struct stat st {};
  if (stat(local.file("big.bin").c_str(), &st) == 0) {
    EXPECT_LT(st.st_size, 96 << 20);
  }
}

}  // namespace

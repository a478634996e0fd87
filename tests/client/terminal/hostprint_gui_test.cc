// The host's printing in a terminal window on a display: what the host
// sends to its printer reaches a real print queue byte for byte (a private
// CUPS with a capture backend), the user's answers drop the data, a
// failing printer is reported, and Print to File writes, replaces and
// refuses as the user decides.  The Print and Print to File dialogs are
// driven once for real; elsewhere the test answers for them.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cmndata.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/printsetup_wx.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/hostprint.h"
#include "client/terminal/printdialogs_wx.h"
#include "client/terminal/termview_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/small_tmpfs.h"
#include "tests/fixtures/test_cups.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;
using kvtest::ReadTextFile;
using kvtest::WriteTextFile;

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
  return bytes;
}

// Runs steps from the event loop (so also inside a modal dialog's loop):
// each step is retried every 30 ms until it returns true.  After `ms` the
// driver gives up, ends any modal dialog with Cancel and records the step
// it stopped at, so a test never waits forever.
class DialogDriver : public wxTimer {
 public:
  explicit DialogDriver(int ms = 15000) : deadline_ms_(ms) {}
  void Add(std::function<bool()> step) { steps_.push_back(std::move(step)); }
  void Start() { wxTimer::Start(30); }
  bool Finished() const { return next_ == steps_.size(); }
  std::string failure;

  void Notify() override {
    elapsed_ms_ += 30;
    if (running_) return;  // a step may run a nested loop
    running_ = true;
    while (next_ < steps_.size() && steps_[next_]()) ++next_;
    running_ = false;
    if (Finished()) {
      Stop();
    } else if (elapsed_ms_ > deadline_ms_) {
      failure = "gave up at step " + std::to_string(next_);
      Stop();
      for (wxWindow* w : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(w);
        if (dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
      }
    }
  }

 private:
  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
  int elapsed_ms_ = 0;
  int deadline_ms_;
  bool running_ = false;
};

template <typename Dialog>
Dialog* ShownDialog() {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* d = dynamic_cast<Dialog*>(w);
    if (d && d->IsShown()) return d;
  }
  return nullptr;
}

// Presses a dialog button as a click would: its command event.
void Press(wxDialog* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

class HostPrintGui : public kvtest::WxTestSuite {
 protected:
  static void SetUpTestSuite() {
    kvtest::WxTestSuite::SetUpTestSuite();
    home_ = new kvtest::TempDir;
    cups_ = new kvtest::TestCups;
    if (cups_->CanRun() && cups_->Start()) cups_->UseInThisProcess();
  }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
    delete home_;
    home_ = nullptr;
    kvtest::WxTestSuite::TearDownTestSuite();
  }

  void SetUp() override {
    if (!cups_->CanRun()) GTEST_SKIP() << cups_->log();
    ASSERT_EQ(access(cups_->socket_path().c_str(), F_OK), 0) << cups_->log();
    setenv("HOME", home_->path().c_str(), 1);
    setenv("SSHUSERDIR", home_->file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    setenv("SFTPTEMP", temp_.path().c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetBool(setting::kIgnore8bitControls, false);  // CSI as 0x9B
    GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "");
    GetSettings()->SetString(setting::kTerminalType, "vt100");
    GetGlobalSettings()->SetString(setting::kRawPrintCommand, "lp -d {printer} -o raw -t {title}");
    GetAppPrintData().SetPrinterName("");
    boxes_.answer = IDYES;
    SetHostPrintDialogRunner([this](wxWindow*, const std::vector<std::string>& printers,
                                    const std::string& preselected) {
      offered_ = printers;
      preselected_ = preselected;
      ++dialogs_;
      return choice_;
    });
    SetPrintToFileDialogRunner([this](wxWindow*, std::string* name) {
      ++file_dialogs_;
      *name = output_file_;
      return !output_file_.empty();
    });
    choice_.ok = true;
    choice_.printer = kvtest::TestCups::kQueue;

    frame_ = new CFrameTerminal;
    ASSERT_TRUE(frame_->Create(nullptr, "terminal", wxPoint(20, 20), wxSize(640, 420), true));
    frame_->Show();
    view_ = frame_->GetView();
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetEngine() != nullptr; }));
  }
  void TearDown() override {
    SetHostPrintDialogRunner(nullptr);
    SetPrintToFileDialogRunner(nullptr);
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    if (frame_) frame_->Destroy();
    PumpUntil(
        []() {
          wxTheApp->ProcessIdle();
          return wxTopLevelWindows.empty();
        },
        1000);
  }

  void Emulate(const std::string& bytes) {
    view_->EmulateOutput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  // The collecting files in the temporary base.
  std::vector<std::string> KvhFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(temp_.path().c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("kvh", 0) == 0) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  // The texts of the boxes shown since `from`.
  std::vector<std::string> BoxTexts(size_t from = 0) {
    std::vector<std::string> texts;
    for (size_t i = from; i < boxes_.shown.size(); i++)
      texts.push_back(boxes_.shown[i].request.text);
    return texts;
  }
  // The next job of the queue must be this one: a job that should not
  // have been made would show up here instead (jobs arrive in order).
  void ExpectNextJob(const std::string& marker) {
    Emulate("\x1b[5i" + marker + "\x1b[4i");
    std::string job;
    ASSERT_TRUE(cups_->TakeCapture(&job)) << cups_->log();
    EXPECT_EQ(job, marker);
  }

  static const std::string& Question() {
    static const std::string text =
        "The remote host is sending data to the local printer. Do you want to print it?";
    return text;
  }

  inline static kvtest::TempDir* home_ = nullptr;
  inline static kvtest::TestCups* cups_ = nullptr;
  kvtest::TempDir temp_;
  kvtest::RecordingMessageBoxes boxes_;
  CFrameTerminal* frame_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
  HostPrintChoice choice_;
  std::vector<std::string> offered_;
  std::string preselected_;
  int dialogs_ = 0;
  int file_dialogs_ = 0;
  std::string output_file_;
};

struct JobCase {
  const char* what;
  std::vector<std::string> chunks;  // what the host sends, read by read
  std::string expected;             // what the printer must get
};

TEST_F(HostPrintGui, WhatTheHostPrintsReachesThePrinterByteForByte) {
  const JobCase cases[] = {
      {"all 256 byte values", {"\x1b[5i" + AllByteValues() + "\x1b[4i"}, AllByteValues()},
      {"escape sequences and a false end inside the data",
       {"\x1b[5i\x1b[1mbold\x1b[0m \x1b[4x tail\x1b[4i"},
       "\x1b[1mbold\x1b[0m \x1b[4x tail"},
      {"the end split over two reads", {"\x1b[5iabc\x1b[", "4i"}, "abc"},
      {"the end split over three reads", {"\x1b[5iabc\x1b", "[4", "i"}, "abc"},
      {"CSI 4 i with 8-bit controls",
       {"\x1b[5ieight\x9b"
        "4i"},
       "eight"},
      {"CSI 4 i split after the CSI", {"\x1b[5ieight\x9b", "4i"}, "eight"},
      {"auto-print lines and a form feed as a page break",
       {"\x1b[?5ifirst\r\nsecond\f", "\x1b[?4i"},
       "first\r\nsecond\r\n\x0c"},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.what);
    size_t boxes_before = boxes_.shown.size();
    int dialogs_before = dialogs_;
    for (const std::string& chunk : c.chunks) Emulate(chunk);
    std::string job;
    ASSERT_TRUE(cups_->TakeCapture(&job)) << cups_->log();
    EXPECT_EQ(job, c.expected);
    EXPECT_EQ(BoxTexts(boxes_before), std::vector<std::string>{Question()});
    EXPECT_EQ(boxes_.shown.back().request.caption, "Print Data");
    EXPECT_EQ(dialogs_, dialogs_before + 1);
    EXPECT_TRUE(KvhFiles().empty());
    EXPECT_EQ(view_->GetPrintFileName(), "");
    Emulate("\x1b[2J\x1b[H");
  }
  // The queue is offered with nothing else, and the job carries its name.
  EXPECT_EQ(offered_, std::vector<std::string>{kvtest::TestCups::kQueue});
  EXPECT_TRUE(cups_->WaitForPageLogLines(1));
  EXPECT_NE(cups_->PageLog().find(kRawPrintJobTitle), std::string::npos) << cups_->PageLog();
}

TEST_F(HostPrintGui, DataBetweenTheSwitchesIsCollectedPrivatelyAndTheScreenGoesOn) {
  Emulate("before\x1b[5iDATA");
  std::string name = view_->GetPrintFileName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.rfind(temp_.path() + "/kvh", 0), 0u) << name;
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadTextFile(name), "DATA");
  EXPECT_TRUE(boxes_.shown.empty());  // nothing asked while collecting
  Emulate("\x1b[4iafter");
  std::string job;
  ASSERT_TRUE(cups_->TakeCapture(&job)) << cups_->log();
  EXPECT_EQ(job, "DATA");
  EXPECT_EQ(view_->ReadScreenRow(0), "beforeafter");
  EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST_F(HostPrintGui, AWindowClosedWhileCollectingLeavesNoFile) {
  Emulate("\x1b[5ihalf a job");
  std::string name = view_->GetPrintFileName();
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(access(name.c_str(), F_OK), 0);
  frame_->Destroy();
  frame_ = nullptr;
  ASSERT_TRUE(PumpUntil([]() {
    wxTheApp->ProcessIdle();
    return wxTopLevelWindows.empty();
  }));
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  EXPECT_TRUE(KvhFiles().empty());
  EXPECT_TRUE(boxes_.shown.empty());  // nothing asked of a window that went
}

TEST_F(HostPrintGui, AnswersThatDropTheDataLeaveNoJobAndNoFile) {
  // An empty job: asked, but no command runs and nothing is reported.
  Emulate("\x1b[5i\x1b[4i");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Question()});
  EXPECT_TRUE(KvhFiles().empty());

  // No: not even the dialog.
  boxes_.answer = IDNO;
  int dialogs_before = dialogs_;
  Emulate("\x1b[5ianswered no\x1b[4i");
  EXPECT_EQ(dialogs_, dialogs_before);
  EXPECT_TRUE(KvhFiles().empty());
  boxes_.answer = IDYES;

  // Cancel in the Print dialog drops the data.
  choice_.ok = false;
  Emulate("\x1b[5icancelled\x1b[4i");
  EXPECT_TRUE(KvhFiles().empty());
  choice_.ok = true;

  // OK without a printer chosen does nothing either.
  choice_.printer = "";
  Emulate("\x1b[5ino printer\x1b[4i");
  EXPECT_TRUE(KvhFiles().empty());
  choice_.printer = kvtest::TestCups::kQueue;

  EXPECT_EQ(BoxTexts().size(), 4u);  // the four questions, no failure box
  // None of those made a job: the next one in the queue is this.
  ExpectNextJob("the only job");
}

TEST_F(HostPrintGui, PrinterFailuresAreReportedAndTheFileGoes) {
  // A printer the print system does not know: the command fails.
  choice_.printer = "nosuch";
  Emulate("\x1b[5ilost\x1b[4i");
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[1].request.text, "Cannot write to printer nosuch");
  EXPECT_EQ(boxes_.shown[1].request.caption, "Kelvarin SSH Client");
  EXPECT_EQ(boxes_.shown[1].request.style & MB_ICONMASK, unsigned(MB_ICONEXCLAMATION));
  EXPECT_TRUE(KvhFiles().empty());

  // A command that cannot be started.
  choice_.printer = kvtest::TestCups::kQueue;
  GetGlobalSettings()->SetString(setting::kRawPrintCommand,
                                 (temp_.path() + "/no-such-lp -d {printer}").c_str());
  Emulate("\x1b[5ilost too\x1b[4i");
  ASSERT_EQ(boxes_.shown.size(), 4u);
  EXPECT_EQ(boxes_.shown[3].request.text, "Cannot open printer capq");
  EXPECT_TRUE(KvhFiles().empty());

  // A command line that cannot be split is no command either.
  GetGlobalSettings()->SetString(setting::kRawPrintCommand, "lp -d '{printer}");
  Emulate("\x1b[5ilost again\x1b[4i");
  ASSERT_EQ(boxes_.shown.size(), 6u);
  EXPECT_EQ(boxes_.shown[5].request.text, "Cannot open printer capq");
  EXPECT_TRUE(KvhFiles().empty());
}

TEST_F(HostPrintGui, TheDefaultPrinterIsTheChosenOneElseThePrintSystems) {
  // Nothing chosen: the print system's default destination.
  ASSERT_EQ(kvtest::RunCommand({"lpadmin", "-d", kvtest::TestCups::kQueue}).status, 0);
  EXPECT_EQ(GetDefaultPrinterName(), kvtest::TestCups::kQueue);
  {
    // No print system to ask: none.
    setenv("CUPS_SERVER", (temp_.path() + "/no-cups.sock").c_str(), 1);
    EXPECT_EQ(GetDefaultPrinterName(), "");
    cups_->UseInThisProcess();
  }
  GetAppPrintData().SetPrinterName("chosen in Print Setup");
  EXPECT_EQ(GetDefaultPrinterName(), "chosen in Print Setup");
  // The dialog starts on it.
  Emulate("\x1b[5ix\x1b[4i");
  EXPECT_EQ(preselected_, "chosen in Print Setup");
  std::string job;
  ASSERT_TRUE(cups_->TakeCapture(&job));
  EXPECT_EQ(job, "x");
}

TEST_F(HostPrintGui, PrintToFileCopiesTheDataOrReportsWhyNot) {
  const std::string data = "\x1b[1m" + AllByteValues() + "\r\n\x0c";
  choice_.to_file = true;

  output_file_ = temp_.path() + "/out.prn";
  Emulate("\x1b[5i" + data + "\x1b[4i");
  EXPECT_EQ(file_dialogs_, 1);
  EXPECT_EQ(ReadTextFile(output_file_), data);
  EXPECT_TRUE(KvhFiles().empty());

  // Cancel in Print to File: nothing written, the data gone.
  output_file_ = "";
  Emulate("\x1b[5idropped\x1b[4i");
  EXPECT_EQ(file_dialogs_, 2);
  EXPECT_EQ(ReadTextFile(temp_.path() + "/out.prn"), data);
  EXPECT_TRUE(KvhFiles().empty());

  // A folder that cannot take the file: the reason is shown.
  if (!kvtest::CanMountTmpfs()) GTEST_SKIP() << "a read-only folder needs root";
  kvtest::SmallTmpfs disk(temp_.path() + "/ro");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  ASSERT_EQ(mount(nullptr, disk.folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  output_file_ = disk.folder() + "/out.prn";
  size_t before = boxes_.shown.size();
  Emulate("\x1b[5inot written\x1b[4i");
  ASSERT_EQ(boxes_.shown.size(), before + 2);
  EXPECT_EQ(boxes_.shown.back().request.text, "Could not open the file: Read-only file system");
  EXPECT_TRUE(KvhFiles().empty());
  choice_.to_file = false;
  ExpectNextJob("no job from the files");
}

// The real dialogs, as the user meets them: Print lists the queue with
// the default chosen; Print to File asks before it overwrites, keeps
// itself open on Cancel and on a folder that cannot take the file, and
// replaces a symbolic link without touching its target.
TEST_F(HostPrintGui, ThePrintAndPrintToFileDialogs) {
  SetHostPrintDialogRunner(nullptr);
  SetPrintToFileDialogRunner(nullptr);
  const std::string target = temp_.path() + "/precious";
  const std::string link = temp_.path() + "/link.prn";
  WriteTextFile(target, "do not touch");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  GetAppPrintData().SetPrinterName(kvtest::TestCups::kQueue);

  DialogDriver driver;
  CPrintToFileDlg* file_dialog = nullptr;
  driver.Add([&] {
    CHostPrintDlg* print = ShownDialog<CHostPrintDlg>();
    if (!print) return false;
    kvtest::SaveScreenshot("print");
    EXPECT_EQ(print->GetTitle(), "Print");
    EXPECT_EQ(print->GetPrinterList()->GetCount(), 1u);
    EXPECT_EQ(print->GetPrinterList()->GetStringSelection(), kvtest::TestCups::kQueue);
    EXPECT_FALSE(print->GetToFileBox()->GetValue());
    print->GetToFileBox()->SetValue(true);
    Press(print, wxID_OK);
    return true;
  });
  driver.Add([&] {
    file_dialog = ShownDialog<CPrintToFileDlg>();
    if (!file_dialog) return false;
    EXPECT_EQ(file_dialog->GetTitle(), "Print to File");
    EXPECT_EQ(file_dialog->GetFileNameField()->GetId(), CPrintToFileDlg::kIdFileName);
    // The name exists (a link): asked, and Cancel keeps the dialog.
    file_dialog->GetFileNameField()->SetValue(link);
    kvtest::SaveScreenshot("print-to-file");
    boxes_.live_windows.insert(file_dialog);
    boxes_.answer = IDCANCEL;
    Press(file_dialog, wxID_OK);
    EXPECT_EQ(boxes_.shown.back().request.text,
              "The output file already exists. Click OK to overwrite.");
    EXPECT_EQ(boxes_.shown.back().request.owner, file_dialog);
    EXPECT_TRUE(file_dialog->IsModal());
    // OK in the question ends the dialog.
    boxes_.answer = IDOK;
    Press(file_dialog, wxID_OK);
    return true;
  });
  driver.Start();
  Emulate("\x1b[5iinto the link\x1b[4i");
  EXPECT_TRUE(driver.Finished()) << driver.failure;
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadTextFile(link), "into the link");
  EXPECT_EQ(ReadTextFile(target), "do not touch");
  EXPECT_TRUE(KvhFiles().empty());
}

TEST_F(HostPrintGui, PrintToFileDialogKeepsItselfOpenUntilAFileCanBeMade) {
  if (!kvtest::CanMountTmpfs()) GTEST_SKIP() << "a read-only folder needs root";
  kvtest::SmallTmpfs disk(temp_.path() + "/ro");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  ASSERT_EQ(mount(nullptr, disk.folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string fresh = temp_.path() + "/fresh.prn";

  std::string chosen;
  bool ok = false;
  DialogDriver driver;
  driver.Add([&] {
    auto* dialog = ShownDialog<CPrintToFileDlg>();
    if (!dialog) return false;
    EXPECT_EQ(dialog->GetFileNameField()->GetValue(), "");  // starts empty
    dialog->GetFileNameField()->SetValue(disk.folder() + "/x.prn");
    Press(dialog, wxID_OK);
    EXPECT_EQ(boxes_.shown.back().request.text, "Could not open the file: Read-only file system");
    EXPECT_TRUE(dialog->IsModal());
    dialog->GetFileNameField()->SetValue(fresh);
    Press(dialog, wxID_OK);
    return true;
  });
  driver.Start();
  SetPrintToFileDialogRunner(nullptr);
  ok = RunPrintToFileDialog(nullptr, &chosen);
  EXPECT_TRUE(driver.Finished()) << driver.failure;
  EXPECT_TRUE(ok);
  EXPECT_EQ(chosen, fresh);
  // The dialog made the new file, empty, for the copy to replace.
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace

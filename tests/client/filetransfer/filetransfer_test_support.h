// The client's file-transfer window on screen against the loopback sshd:
// the application started from its command line with the program's own
// frame factories, the test account's sftp server of choice, folders of
// the account to browse, and real pointer and key events on the window's
// widgets (xdotool on the test's own display).
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <wx/aui/auibar.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/filetransfer/framefiletransfer_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/clientconn_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/convertkeys.h"
#include "client/terminal/frameterminal_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"

namespace filetransfertest {

// Bytes that tell every position apart (a shifted or cut copy differs).
inline std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

// A regular file holding exactly content.
inline bool HasContent(const std::string& path, const std::string& content) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<size_t>(st.st_size) == content.size() && kvtest::ReadTextFile(path) == content;
}

using kvtest::PumpUntil;

// Commands of the file-transfer window the tests send, and tools of its
// file bar.
constexpr int kCmdShowRootFolder = 33084;
constexpr int kCmdGoToFolder = 33085;
constexpr int kCmdShowHiddenFiles = 33086;
constexpr int kCmdArrangeByName = 33066;
constexpr int kCmdViewSmallIcons = 59408;
constexpr int kCmdViewLargeIcons = 59409;
constexpr int kCmdViewList = 59410;
constexpr int kCmdViewDetails = 59411;
constexpr int kToolUp = 3198;
constexpr int kToolRoot = 3199;
constexpr int kToolHome = 3200;
constexpr int kToolRefresh = 3201;

// The terminal window as the program makes it (counted, with the
// application's menus).
inline CMainFrame* MakeProgramTerminalFrame(const wxPoint& pos, const wxSize& size,
                                            bool default_size) {
  auto* frame =
      static_cast<CFrameTerminal*>(tarnwicktest::MakeTerminalFrame(pos, size, default_size));
  return frame ? WireClientFrame(frame) : nullptr;
}

inline std::vector<CFrameFileTransfer*> FileTransferFrames() {
  std::vector<CFrameFileTransfer*> frames;
  for (CMainFrame* frame : FrameList())
    if (auto* ft = dynamic_cast<CFrameFileTransfer*>(frame)) frames.push_back(ft);
  return frames;
}

inline std::vector<CFrameTerminal*> TerminalFrames() {
  std::vector<CFrameTerminal*> frames;
  for (CMainFrame* frame : FrameList())
    if (auto* t = dynamic_cast<CFrameTerminal*>(frame)) frames.push_back(t);
  return frames;
}

inline std::string HomeOfTestUser() {
  struct passwd* account = getpwnam(kvtest::TestUser().c_str());
  return account ? account->pw_dir : "";
}

// A folder of the test account's home (or under `parent`), with its
// whole tree removed at the end.
class AccountFolder {
 public:
  explicit AccountFolder(const std::string& stem, const std::string& parent = HomeOfTestUser()) {
    std::string pattern = parent + "/" + stem + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = name.data();
    if (!path_.empty()) {
      chmod(path_.c_str(), 0755);
      kvtest::GiveToTestUser(path_);
    }
  }
  ~AccountFolder() {
    if (!path_.empty()) kvtest::RunCommand({"rm", "-rf", path_});
  }
  AccountFolder(const AccountFolder&) = delete;
  AccountFolder& operator=(const AccountFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }
  // Makes a folder or a file (with `size` bytes) below it, owned by the
  // test account; `relative` may hold "/".
  bool AddFolder(const std::string& relative, int mode = 0755) const {
    std::string p = path_ + "/" + relative;
    return mkdir(p.c_str(), static_cast<mode_t>(mode)) == 0 && chmod(p.c_str(), mode) == 0 &&
           kvtest::GiveToTestUser(p);
  }
  bool AddFile(const std::string& relative, size_t size = 0) const {
    std::string p = path_ + "/" + relative;
    kvtest::WriteTextFile(p, std::string(size, 'x'), 0644);
    return kvtest::GiveToTestUser(p);
  }
  bool AddLink(const std::string& relative, const std::string& target) const {
    std::string p = path_ + "/" + relative;
    return symlink(target.c_str(), p.c_str()) == 0 &&
           lchown(p.c_str(), OwnerUid(), OwnerGid()) == 0;
  }

 private:
  static uid_t OwnerUid() {
    struct passwd* account = getpwnam(kvtest::TestUser().c_str());
    return account ? account->pw_uid : 0;
  }
  static gid_t OwnerGid() {
    struct passwd* account = getpwnam(kvtest::TestUser().c_str());
    return account ? account->pw_gid : 0;
  }
  std::string path_;
};

// Real input on the display: the pointer moved onto a widget's point and
// clicked, keys typed to the window that has the keyboard focus.  Each
// returns once the program has handled the events the input made (see
// kvtest::PumpDisplayEvents).
namespace input {

inline void Settle(int ms = 150) { PumpUntil([] { return false; }, ms); }

// button 1 left, 3 right; count 2 is a double click.
inline void ClickScreen(wxPoint at, int count = 1, int button = 1) {
  kvtest::PumpDisplayEvents();
  // (No --sync: xdotool then waits for the pointer to move away from where
  // it was, 15 s in vain when it is on the point already.)
  kvtest::RunCommand({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)});
  EXPECT_TRUE(PumpUntil([&] { return wxGetMousePosition() == at; }))
      << "the pointer did not reach " << at.x << "," << at.y;
  kvtest::PumpDisplayEvents();
  kvtest::RunCommand({"xdotool", "click", "--repeat", std::to_string(count), "--delay", "60",
                      std::to_string(button)});
  kvtest::PumpDisplayEvents();
}

inline void Click(wxWindow* window, wxPoint client_point, int count = 1, int button = 1) {
  ASSERT_NE(window, nullptr);
  ClickScreen(window->ClientToScreen(client_point), count, button);
}

// A row of a list (in its first column, a little right of the icon).
inline void ClickListRow(wxListCtrl* list, long row, int count = 1, int button = 1) {
  ASSERT_NE(list, nullptr);
  wxRect rect;
  ASSERT_TRUE(list->GetItemRect(row, rect, wxLIST_RECT_LABEL)) << row;
  Click(list, wxPoint(rect.x + std::min(rect.width / 2, 30), rect.y + rect.height / 2), count,
        button);
}

inline void ClickTreeItem(wxTreeCtrl* tree, const wxTreeItemId& item, int count = 1,
                          int button = 1) {
  ASSERT_NE(tree, nullptr);
  wxRect rect;
  ASSERT_TRUE(tree->GetBoundingRect(item, rect, true));
  Click(tree, wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2), count, button);
}

inline void ClickTool(wxAuiToolBar* bar, int tool_id) {
  ASSERT_NE(bar, nullptr);
  wxRect rect = bar->GetToolRect(tool_id);
  ASSERT_FALSE(rect.IsEmpty()) << "no tool " << tool_id;
  Click(bar, wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
}

// xdotool key names: "ctrl+g", "Return", "BackSpace", "shift+Tab".
inline void Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  kvtest::PumpDisplayEvents();
  kvtest::RunCommand(argv);
  kvtest::PumpDisplayEvents();
}

inline void Type(const std::string& text) {
  kvtest::PumpDisplayEvents();
  kvtest::RunCommand({"xdotool", "type", "--delay", "30", text});
  kvtest::PumpDisplayEvents();
}

}  // namespace input

// Handles the modal dialogs the program opens, one step per dialog in the
// order they come, from a timer that the dialogs' own modal loops serve.
// A step runs once the dialog is on screen; it answers through real input
// (one xdotool command line, e.g. {"key", "ctrl+a", "type", "/x", "key",
// "Return"}) or through the dialog itself.
class ModalDriver {
 public:
  using Step = std::function<void(wxDialog*)>;
  explicit ModalDriver(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    timer_.Start(kPollMs);
  }
  ~ModalDriver() { timer_.Stop(); }
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  // Real input to the dialog that has the focus.
  static void Xdotool(const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), commands.begin(), commands.end());
    kvtest::RunCommand(argv);
  }

  std::vector<std::string> titles;  // of the dialogs met, in order

 private:
  // A dialog that had its step is renamed, so that the next one is told
  // apart even when it comes at the same address.
  static constexpr const char* kHandled = "kv-modal-driver-handled";
  static constexpr int kPollMs = 10;
  static wxDialog* OpenModal() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(top);
      if (dialog && dialog->IsModal() && dialog->IsShown() && dialog->GetName() != kHandled)
        return dialog;
    }
    return nullptr;
  }
  void Poll() {
    wxDialog* dialog = OpenModal();
    if (dialog != current_) {
      current_ = dialog;
      seen_.Start();
    }
    // The step runs once the dialog is on the screen with the keyboard
    // focus (the window manager has mapped and activated it), or after
    // 150 ms for one that does not take the focus.
    if (!current_) return;
    if (!(current_->IsShownOnScreen() && current_->IsActive()) && seen_.Time() < 150) return;
    current_->SetName(kHandled);
    titles.push_back(current_->GetTitle().ToStdString(wxConvUTF8));
    kvtest::SaveScreenshot("dialog-" + std::to_string(titles.size()));
    wxDialog* dialog_now = current_;
    current_ = nullptr;
    if (next_ < steps_.size())
      steps_[next_++](dialog_now);
    else
      dialog_now->EndModal(wxID_CANCEL);  // not expected: the test goes on
  }

  std::vector<Step> steps_;
  size_t next_ = 0;
  wxDialog* current_ = nullptr;
  wxStopWatch seen_;  // since current_ was first seen
  wxTimer timer_;
};

// What a transfer job's done callback reported.
struct DoneRecord {
  int calls = 0;
  int success = -1;
  static void Callback(int success, void* context) {
    auto* record = static_cast<DoneRecord*>(context);
    ++record->calls;
    record->success = success;
  }
};

// A ModalDriver step for "Specify server type for ASCII transfer": the
// "Windows" choice is clicked, then Return.
inline void ChooseWindowsServer(wxDialog* dialog) {
  constexpr int kIdServerWindows = 1404;
  wxWindow* windows = dialog->FindWindow(kIdServerWindows);
  ASSERT_NE(windows, nullptr);
  wxSize size = windows->GetSize();
  input::ClickScreen(windows->ClientToScreen(wxPoint(8, size.y / 2)));
  ModalDriver::Xdotool({"key", "Return"});
}

// The names column of a list, top to bottom.
inline std::vector<std::string> RowNames(wxListCtrl* list) {
  std::vector<std::string> names;
  for (long row = 0; row < list->GetItemCount(); ++row)
    names.push_back(list->GetItemText(row).ToStdString(wxConvUTF8));
  return names;
}

inline long RowNamed(wxListCtrl* list, const std::string& name) {
  for (long row = 0; row < list->GetItemCount(); ++row)
    if (list->GetItemText(row).ToStdString(wxConvUTF8) == name) return row;
  return -1;
}

inline std::vector<long> SelectedRows(wxListCtrl* list) {
  std::vector<long> rows;
  for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.push_back(row);
  return rows;
}

inline wxTreeItemId ChildNamed(wxTreeCtrl* tree, const wxTreeItemId& parent,
                               const std::string& name) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
       child = tree->GetNextChild(parent, cookie))
    if (tree->GetItemText(child).ToStdString(wxConvUTF8) == name) return child;
  return wxTreeItemId();
}

// What the application is started with.
struct ProgramOptions {
  // The sftp subsystem's command ("": no subsystem line).
  std::string sftp_server = "/usr/lib/openssh/sftp-server";
  std::vector<std::string> sshd_config;
  // The command line names the server (-h, -p, -u) before `arguments`.
  // (Two or more options make the program open its terminal window, so a
  // file-transfer start names only -f and connects through the Connect
  // dialog.)
  bool host_arguments = true;
  std::vector<std::string> arguments;  // "-f"
  // When given, a profile that names this server, connects at start and
  // stores these window entries ("F 10 20 600 500") comes last on the
  // command line.
  std::vector<std::string> profile_windows;
  // The connection stays up when its last channel ends (KeepConnectionOpen).
  bool keep_connection_open = false;
};

// The application on a display of its own (real key presses and pointer
// clicks go to its windows only).
class FileTransferSuite
    : public kvtest::OnPrivateDisplay<tarnwicktest::TarnwickSuite, 1280, 1024> {
 protected:
  // A test that stopped half-way leaves no windows to the next one.
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty()) ExitClient();
  }

  // Starts sshd and the client with the program's factories for both
  // window kinds.  A Connect the command line asks for runs on the next
  // pumping; the Connect dialog, when it comes, is answered with this
  // server and the test account.
  void StartProgram(const ProgramOptions& options = ProgramOptions()) {
    // A toolkit assertion fails the test instead of waiting in its dialog.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                          const wxString& cond, const wxString& msg) {
      ADD_FAILURE() << "wx assertion " << file << ":" << line << " in " << func << ": " << cond
                    << " " << msg;
    });
    sshd_ = std::make_unique<kvtest::TestSshd>(options.sshd_config);
    sshd_->set_sftp_subsystem(options.sftp_server);
    ASSERT_TRUE(sshd_->Start()) << sshd_->log();
    ASSERT_NO_FATAL_FAILURE(PrepareUser(true));
    boxes_.answer = IDYES;  // the host-key question: save the key
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, MakeProgramTerminalFrame);
    app.SetFrameFactory(kFrameFileTransfer, MakeFileTransferFrame);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    std::string port = std::to_string(sshd_->port());
    app.connection().SetConnectDialogRunnerForTesting(
        [this, port](std::string* host, std::string* user, long* port_out, std::string* methods) {
          ++connect_dialogs_;
          *host = "127.0.0.1";
          *user = kvtest::TestUser();
          *port_out = std::stol(port);
          *methods = "publickey";
          return true;
        });
    std::vector<std::string> args = {"tarnwick"};
    if (options.host_arguments)
      args.insert(args.end(), {"-h", "127.0.0.1", "-p", port, "-u", kvtest::TestUser()});
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    if (!options.profile_windows.empty()) args.push_back(WriteProfile(options.profile_windows));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ASSERT_TRUE(app.InitInstance(static_cast<int>(args.size()), argv.data()));
    ASSERT_FALSE(FrameList().empty());
    GetGlobalSettings()->SetString(setting::kAuthMethods, "publickey");
  }

  std::string WriteProfile(const std::vector<std::string>& windows) {
    CConfigStorage profile;
    RegisterDefaultSettings(&profile);
    profile.SetString(setting::kHostName, "127.0.0.1");
    profile.SetString(setting::kUserName, kvtest::TestUser().c_str());
    profile.SetInt(setting::kPortNumber, sshd_->port());
    profile.SetString(setting::kAuthMethods, "publickey");
    profile.SetBool(setting::kAutoConnect, true);
    profile.SetBool(setting::kAppearanceOpenAllWindows, true);
    for (size_t i = 0; i < windows.size(); ++i)
      profile.SetString(setting::kFirstWindowEntry + static_cast<int>(i), windows[i].c_str());
    std::string path = home_->file("user") + "/windows.ssh";
    EXPECT_EQ(1, profile.WriteScope(path, false));
    return path;
  }

  // The program with -f, connected: one file-transfer window; its
  // session is on its way.
  void OpenFileTransfer(ProgramOptions options = ProgramOptions()) {
    options.host_arguments = false;
    options.arguments.insert(options.arguments.begin(), "-f");
    ASSERT_NO_FATAL_FAILURE(StartProgram(options));
    ASSERT_EQ(FileTransferFrames().size(), 1u);
    ASSERT_EQ(FrameList().size(), 1u);
    ft_ = FileTransferFrames().front();
    Present(ft_);
    if (options.keep_connection_open) GetSettings()->SetBool(setting::kKeepConnectionOpen, true);
    CSshClientApp::Get().OnCommand(kCmdConnect);
    ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  }

  // The same, once its session listed the home folder.
  void StartFileTransfer(const ProgramOptions& options = ProgramOptions()) {
    ASSERT_NO_FATAL_FAILURE(OpenFileTransfer(options));
    ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, HomeOfTestUser()));
  }

  // The window's idle text once the folder was listed.
  static std::string ConnectedText(const std::string& folder) {
    return "Connected to 127.0.0.1 - " + folder;
  }

  static std::string IdleText(CMainFrame* frame) {
    return frame->GetIdleStatusText().ToStdString(wxConvUTF8);
  }

  // Waits until the window shows `folder` as listed.
  void WaitForFolder(CFrameFileTransfer* frame, const std::string& folder, int ms = 15000) {
    ASSERT_TRUE(PumpUntil(
        [&] {
          return frame->GetCurrentRemoteFolder() == folder && IdleText(frame) == ConnectedText(folder);
        },
        ms))
        << "folder: " << frame->GetCurrentRemoteFolder() << "\nidle: " << IdleText(frame)
        << "\nboxes: " << boxes_.shown.size() << "\n"
        << (sshd_ ? sshd_->log() : "");
  }

  // The window's widgets, by pane code.
  static wxListCtrl* RemoteList(CFrameFileTransfer* frame) {
    return dynamic_cast<wxListCtrl*>(frame->GetPaneWindow(kPaneRemoteList));
  }
  static wxTreeCtrl* RemoteTree(CFrameFileTransfer* frame) {
    return dynamic_cast<wxTreeCtrl*>(frame->GetPaneWindow(kPaneRemoteTree));
  }
  static wxListCtrl* LocalList(CFrameFileTransfer* frame) {
    return dynamic_cast<wxListCtrl*>(frame->GetPaneWindow(kPaneLocalList));
  }
  static wxTreeCtrl* LocalTree(CFrameFileTransfer* frame) {
    return dynamic_cast<wxTreeCtrl*>(frame->GetPaneWindow(kPaneLocalTree));
  }

  // Runs a command of the window as its menu would.
  static void Command(CMainFrame* frame, int command) {
    wxCommandEvent event(wxEVT_MENU, CommandToWxId(command));
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
  }

  // The frame on top and big enough for its panes.
  static void Present(CMainFrame* frame) {
    frame->SetSize(40, 40, 1100, 800);
    frame->Raise();
    EXPECT_TRUE(kvtest::WaitUntilPlaced(frame)) << "the window was not placed";
  }

  // The message boxes shown so far (the connection's own) are not new.
  void MarkBoxesSeen() { boxes_seen_ = boxes_.shown.size(); }
  // The texts of the message boxes shown since MarkBoxesSeen.
  std::vector<std::string> NewBoxes() const {
    std::vector<std::string> texts;
    for (size_t i = boxes_seen_; i < boxes_.shown.size(); ++i)
      texts.push_back(boxes_.shown[i].request.text);
    return texts;
  }

  CFrameFileTransfer* ft_ = nullptr;
  int connect_dialogs_ = 0;
  size_t boxes_seen_ = 0;
};

}  // namespace filetransfertest

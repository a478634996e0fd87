// The program itself, started twice as a user starts it, with a profile
// that logs in to the loopback sshd with a key and opens a file-transfer
// window, driven by real key presses and pointer drags only: a queue made
// and filled by drops in the first run is written to the profile's queue
// file at exit, and the second run shows it again and copies its files
// with Transfer All, leaving the file as it was.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/sshuser.h"
#include "client/settings/userdirs.h"
#include "platform/process.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/dnd_peer.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "tests/fixtures/xdotool_drag.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::HasContent;
using filetransfertest::Pattern;
using kvtest::PumpUntil;

std::string BuildFolder() { return kvtest::ProgramFolder() + "/../../.."; }

// What xdotool printed, or "" when it failed.
std::string Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  kvtest::CommandResult run = kvtest::RunCommand(argv, {}, "", 10);
  return run.status == 0 ? run.output : "";
}

void Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"key", "--delay", "80"};
  args.insert(args.end(), keys.begin(), keys.end());
  Xdotool(args);
}

void ClickAt(const wxPoint& at, int button = 1) {
  Xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)});
  Xdotool({"click", std::to_string(button)});
}

// The first visible window whose title holds `title`, as xdotool names it
// ("" when there is none).
std::string WindowTitled(const std::string& title) {
  std::istringstream ids(Xdotool({"search", "--onlyvisible", "--name", title}));
  std::string id;
  ids >> id;
  return id;
}

std::string ActiveWindowTitle() {
  std::string name = Xdotool({"getactivewindow", "getwindowname"});
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The client area of a window on the screen (xwininfo's: xdotool counts
// the window manager's frame twice).
wxRect WindowArea(const std::string& id) {
  kvtest::CommandResult info = kvtest::RunCommand({"xwininfo", "-id", id}, {}, "", 10);
  std::istringstream lines(info.output);
  wxRect area;
  const std::pair<const char*, int*> fields[] = {{"Absolute upper-left X:", &area.x},
                                                 {"Absolute upper-left Y:", &area.y},
                                                 {"Width:", &area.width},
                                                 {"Height:", &area.height}};
  for (std::string line; std::getline(lines, line);)
    for (const auto& field : fields) {
      size_t at = line.find(field.first);
      if (at != std::string::npos) *field.second = atoi(line.c_str() + at + strlen(field.first));
    }
  return area;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// tarnwick started with a profile as a separate process; killed when the
// object goes unless it ended by itself.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& profile) {
    pid_ = platform::SpawnProcess({BuildFolder() + "/client/tarnwick", profile});
  }
  ~RunningProgram() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    platform::WaitProcess(pid_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether it ended (with *status, as waitpid gives it) within ms.
  bool WaitEnd(int ms, int* status) {
    ended_ = ended_ || PumpUntil([&] { return waitpid(pid_, status, WNOHANG) == pid_; }, ms);
    return ended_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The window's places a user points at, from its client area: the layout
// of a 1100 x 800 window (the toolbar and the profiles bar above the panes,
// the Transfer Bar docked at the bottom with its initial height, the remote
// list fills the middle).
struct WindowPoints {
  explicit WindowPoints(const wxRect& area) : area_(area) {}
  // The tab strip's row, and a tab `n` tab widths to the right of the
  // first one (the tabs are about as wide as their short names).
  int TabRow() const { return area_.GetBottom() - 116; }
  wxPoint Tab(int n) const { return wxPoint(area_.x + 48 + 78 * n, TabRow()); }
  // The empty strip to the right of the tabs.
  wxPoint PastTheTabs() const { return wxPoint(area_.x + 600, TabRow()); }
  // Inside the shown queue list, below its header.
  wxPoint QueueRows() const { return wxPoint(area_.x + 300, area_.GetBottom() - 50); }
  // The remote list's first row, on its name.
  wxPoint FirstRemoteRow() const { return wxPoint(area_.x + 261, area_.y + 272); }

 private:
  wxRect area_;
};

constexpr const char* kTitle = "Kelvarin SSH File Transfer";

class QueueProgram : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1280, 1024> {
 protected:
  void SetUp() override {
    ASSERT_EQ(access((BuildFolder() + "/client/tarnwick").c_str(), X_OK), 0) << "build tarnwick";
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_.file("run").c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    mkdir(home_.file("run").c_str(), 0700);
    user_dir_ = home_.file("user");
    setenv("SSHUSERDIR", user_dir_.c_str(), 1);
    ASSERT_EQ(0, mkdir(user_dir_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((user_dir_ + "/UserKeys").c_str(), 0700));
    kvtest::WriteTextFile(user_dir_ + "/RandomSeed", std::string(256, 'x'), 0600);
    ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                                  "Software\\Kelvarin\\Kelvarin SSH Client\\", 1));
    ASSERT_TRUE(ProfileSetBool("Settings", "ShowSplash", false));

    // The server's sftp requests are logged: a listing is done at its
    // "closedir".
    ASSERT_FALSE(log_.path().empty());
    sftp_log_ = log_.path() + "/sftp.log";
    std::string wrapper = log_.path() + "/sftp-logged.sh";
    kvtest::WriteTextFile(
        wrapper,
        "#!/bin/sh\nexec /usr/lib/openssh/sftp-server -e -l VERBOSE 2>>'" + sftp_log_ + "'\n",
        0755);
    ASSERT_TRUE(kvtest::GiveToTestUser(wrapper));
    sshd_.set_sftp_subsystem(wrapper);

    // The key login, and the host key stored by a first connection.
    SshUser user = ssh_user_initialize(nullptr, false);
    pubkeytest::WriteKeyPair(user, user_dir_ + "/UserKeys/id_rsa", cryptotest::SharedRsaKey(),
                             nullptr, "queue");
    ssh_user_free(user, false);
    sshd_.AuthorizeKey(tarnwicktest::OpenSshLine(cryptotest::SharedRsaKey()));
    ASSERT_TRUE(sshd_.Start()) << sshd_.log();
    kvtest::CommandResult stored = kvtest::RunCommand(
        {BuildFolder() + "/tests/tools/kv_connect_driver", "--host", "127.0.0.1", "--port",
         std::to_string(sshd_.port()), "--user", kvtest::TestUser(), "--methods", "publickey",
         "--hostkey", "yes", "--disconnect-after", "0"});
    ASSERT_EQ(stored.status, 0) << stored.output;

    // The window starts in scratch folders on both sides: the remote one
    // holds the file to download, the local one receives it.
    ASSERT_FALSE(remote_.path().empty());
    remote_file_ = "a nightly.bin";
    remote_bytes_ = Pattern(90 * 1024, 7);
    kvtest::WriteTextFile(Remote(remote_file_), remote_bytes_, 0644);
    ASSERT_TRUE(kvtest::GiveToTestUser(Remote(remote_file_)));
    ASSERT_EQ(0, mkdir(local_.file("dest").c_str(), 0755));
    ASSERT_EQ(0, mkdir(local_.file("peer").c_str(), 0755));
    for (unsigned i = 0; i < 3; ++i) {
      std::string name = "up " + std::to_string(i + 1) + ".bin";
      uploads_.push_back({local_.file("peer/" + name), Pattern(20000 + 70000 * i, 10 + i)});
      kvtest::WriteTextFile(uploads_.back().first, uploads_.back().second, 0644);
    }
    CConfigStorage global;
    RegisterDefaultSettings(&global);
    global.SetString(setting::kFileTransferDefaultLocalDir, local_.file("dest").c_str());
    ASSERT_EQ(1, global.WriteScope(user_dir_ + "/global.dat", true));
    CConfigStorage profile;
    RegisterDefaultSettings(&profile);
    profile.SetString(setting::kHostName, "127.0.0.1");
    profile.SetString(setting::kUserName, kvtest::TestUser().c_str());
    profile.SetInt(setting::kPortNumber, sshd_.port());
    profile.SetString(setting::kAuthMethods, "publickey");
    profile.SetBool(setting::kAutoConnect, true);
    profile.SetBool(setting::kAppearanceOpenAllWindows, true);
    profile.SetBool(setting::kKeepConnectionOpen, true);
    profile.SetInt(setting::kTransferMode, 1);  // byte for byte
    profile.SetString(setting::kDefaultRemoteDirectory, remote_.path().c_str());
    profile.SetString(setting::kFirstWindowEntry, "F 20 20 1100 800");
    profile_ = user_dir_ + "/nightly.ssh";
    ASSERT_EQ(1, profile.WriteScope(profile_, false));
  }

  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
  }

  std::string Remote(const std::string& name) const { return remote_.path() + "/" + name; }
  std::string SftpLog() const { return kvtest::ReadTextFile(sftp_log_); }
  int Listings() const { return Count(SftpLog(), "closedir \"" + remote_.path() + "\""); }

  // Waits for the program's window and for a listing of the remote folder
  // after the `listings_before` ones; its points on the screen.
  void WaitForWindow(int listings_before, std::unique_ptr<WindowPoints>* points) {
    std::string id;
    ASSERT_TRUE(PumpUntil(
        [&] {
          id = WindowTitled(kTitle);
          return !id.empty();
        },
        30000))
        << "no window";
    ASSERT_TRUE(PumpUntil([&] { return Listings() > listings_before; }, 30000)) << SftpLog() << "\n"
                                                                                << sshd_.log();
    Xdotool({"windowactivate", "--sync", id});
    window_id_ = id;
    *points = std::make_unique<WindowPoints>(WindowArea(id));
  }

  // A dialog titled `title` comes and takes the keyboard.
  static bool WaitForDialog(const std::string& title) {
    return PumpUntil([&] { return ActiveWindowTitle() == title; }, 10000);
  }

  // Exit from the File menu by keyboard.  The question whether to exit
  // while connected is answered OK (the button left of the focused
  // Cancel), any other with its default button.  The titles of the
  // questions met.
  std::vector<std::string> ExitByKeyboard(RunningProgram* program) {
    Xdotool({"windowactivate", "--sync", window_id_});
    Keys({"alt+f", "x"});
    std::vector<std::string> questions;
    int status = 0;
    for (int second = 0; second < 30 && !program->WaitEnd(1000, &status); ++second) {
      std::string title = ActiveWindowTitle();
      if (title.empty() || title.find(kTitle) != std::string::npos) continue;
      questions.push_back(title);
      kvtest::SaveScreenshot("exit-question-" + std::to_string(questions.size()));
      if (title == "Confirm Exit")
        Keys({"shift+Tab", "Return"});
      else
        Keys({"Return"});
    }
    EXPECT_TRUE(program->WaitEnd(1000, &status))
        << "still running after " << ::testing::PrintToString(questions);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return questions;
  }

  kvtest::TempDir home_;
  kvtest::TempDir local_;
  // Account folders (removed with everything uploaded into them).
  AccountFolder log_{"kvftnightlog"};
  AccountFolder remote_{"kvftnightly"};
  kvtest::TestSshd sshd_;
  std::string user_dir_;
  std::string sftp_log_;
  std::string profile_;
  std::string remote_file_;
  std::string remote_bytes_;
  std::vector<std::pair<std::string, std::string>> uploads_;  // path, bytes
  std::string window_id_;
};

TEST_F(QueueProgram, AQueueFilledByDropsIsKeptAtExitAndRunByTheNextStart) {
  const std::string queue_file = user_dir_ + "/TransferLists/nightly.ssh_Nightly.txt";
  std::string expected;
  for (const auto& upload : uploads_)
    expected += "1\t" + upload.first + "\t" + remote_.path() + "\r\n";
  expected += "0\t" + Remote(remote_file_) + "\t" + local_.file("dest") + "\r\n";
  {
    int listings = Listings();
    RunningProgram first(profile_);
    ASSERT_TRUE(first.started());
    std::unique_ptr<WindowPoints> at;
    ASSERT_NO_FATAL_FAILURE(WaitForWindow(listings, &at));

    // Add New Queue from the strip's menu, its name typed.
    ClickAt(at->PastTheTabs(), 3);
    Keys({"a"});
    ASSERT_TRUE(WaitForDialog("Add Queue")) << ActiveWindowTitle();
    kvtest::SaveScreenshot("add-queue");
    Xdotool({"type", "--delay", "40", "Nightly"});
    Keys({"Return"});
    ASSERT_TRUE(
        PumpUntil([] { return ActiveWindowTitle().find(kTitle) != std::string::npos; }, 10000));
    // "Transfer", "Queue", "Nightly".
    ClickAt(at->Tab(2));

    // Three files of a GTK peer, then the remote file, dropped on its list.
    kvtest::DndPeer peer(KV_TESTDATA_DIR "/dnd_peer.py", "source", 400, 860,
                         {uploads_[0].first, uploads_[1].first, uploads_[2].first});
    wxPoint from;
    ASSERT_TRUE(peer.WaitReady(&from));
    wxPoint to = at->QueueRows();
    ASSERT_TRUE(kvtest::XdotoolDrag({from.x, from.y, to.x, to.y}));
    ASSERT_TRUE(PumpUntil([&] { return peer.Lines("end").size() == 1; }, 10000));
    EXPECT_EQ(peer.Lines("sent ").size(), 3u);
    wxPoint row = at->FirstRemoteRow();
    kvtest::DragGesture drag{row.x, row.y, to.x, to.y};
    drag.from_wx_list = true;
    ASSERT_TRUE(kvtest::XdotoolDrag(drag));
    kvtest::SaveScreenshot("first-run");

    EXPECT_EQ(ExitByKeyboard(&first), std::vector<std::string>{"Confirm Exit"});
  }
  EXPECT_EQ(kvtest::ReadTextFile(queue_file), expected);
  const std::string kept = home_.file("kept-queue.txt");
  ASSERT_EQ(kvtest::RunCommand({"cp", queue_file, kept}).status, 0);
  // The drops only queued: nothing was copied, not even into a temporary
  // copy for the drag's data (the server never opened the file).
  for (const auto& upload : uploads_)
    EXPECT_FALSE(FileExists(Remote(upload.first.substr(upload.first.rfind('/') + 1))));
  EXPECT_FALSE(FileExists(local_.file("dest/" + remote_file_)));
  EXPECT_EQ(Count(SftpLog(), "open \"" + Remote(remote_file_) + "\""), 0) << SftpLog();

  {
    int listings = Listings();
    RunningProgram second(profile_);
    ASSERT_TRUE(second.started());
    std::unique_ptr<WindowPoints> at;
    ASSERT_NO_FATAL_FAILURE(WaitForWindow(listings, &at));
    kvtest::SaveScreenshot("second-run");
    // Queues come back in name order: "Transfer", "Nightly", "Queue".  The
    // list gets the keyboard, and its menu key opens its menu.
    ClickAt(at->Tab(1));
    ClickAt(at->QueueRows());
    Keys({"shift+F10"});
    kvtest::SaveScreenshot("queue-menu");
    Keys({"n"});
    for (const auto& upload : uploads_) {
      std::string name = upload.first.substr(upload.first.rfind('/') + 1);
      EXPECT_TRUE(PumpUntil([&] { return HasContent(Remote(name), upload.second); }, 30000))
          << name << "\n"
          << SftpLog();
    }
    EXPECT_TRUE(PumpUntil(
        [&] { return HasContent(local_.file("dest/" + remote_file_), remote_bytes_); }, 30000));
    kvtest::SaveScreenshot("transferred");
    EXPECT_EQ(kvtest::RunCommand({"cmp", kept, queue_file}).status, 0) << "while running";
    EXPECT_EQ(ExitByKeyboard(&second), std::vector<std::string>{"Confirm Exit"});
  }
  kvtest::CommandResult same = kvtest::RunCommand({"cmp", kept, queue_file});
  EXPECT_EQ(same.status, 0) << same.output;
}

}  // namespace

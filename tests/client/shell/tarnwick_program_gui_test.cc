// The program itself, started as a user starts it, in user folders of its
// own: what a start does with the user's settings files, whether it
// connects by itself, and that its terminal window's Page Setup shows the
// Printing sheet the program registers.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "platform/process.h"
#include "qsh32/util/sshprofile.h"
#include "tests/fixtures/poll_until.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"

namespace {

std::string TarnwickPath() { return kvtest::ProgramFolder() + "/../../../client/tarnwick"; }

using kvtest::PollUntil;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The program with these arguments; ended when the object goes.
class RunningClient {
 public:
  explicit RunningClient(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TarnwickPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = platform::SpawnProcess(argv);
  }
  ~RunningClient() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    platform::WaitProcess(pid_);
  }
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// A new user folder for each test, with a seed file (no seed dialog); one
// registry without the splash screen for all of them.
class TarnwickProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new kvtest::TempDir;
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_->file("run").c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    mkdir(home_->file("run").c_str(), 0700);
    ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                                  "Software\\Kelvarin\\Kelvarin SSH Client\\", 1));
    ASSERT_TRUE(ProfileSetBool("Settings", "ShowSplash", false));
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(access(TarnwickPath().c_str(), X_OK), 0) << "build tarnwick: " << TarnwickPath();
    user_dir_ = home_->file(::testing::UnitTest::GetInstance()->current_test_info()->name());
    setenv("SSHUSERDIR", user_dir_.c_str(), 1);
    ASSERT_EQ(0, mkdir(user_dir_.c_str(), 0700));
    kvtest::WriteTextFile(user_dir_ + "/RandomSeed", std::string(256, 'x'), 0600);
  }

  const std::string& user_dir() const { return user_dir_; }

  inline static kvtest::TempDir* home_ = nullptr;
  std::string user_dir_;
};

TEST_F(TarnwickProgram, StartWithHostPortAndUserKeepsTheGlobalSettingsFile) {
  // The user's global settings, as the program writes them.
  CConfigStorage global;
  RegisterDefaultSettings(&global);
  global.SetInt(setting::kScrollBackBufferSize, 30000);
  std::string global_path = user_dir() + "/global.dat";
  ASSERT_EQ(1, global.WriteScope(global_path, true));
  std::string before = kvtest::ReadTextFile(global_path);
  ASSERT_NE(before.find("ScrollBackBufferSize=30000"), std::string::npos) << before;

  // Nobody listens on the port: the start does not get further than a
  // failed connection.
  std::string default_profile = user_dir() + "/default.ssh";
  RunningClient client({"-h", "127.0.0.1", "-p", std::to_string(kvtest::FreeLoopbackPort()),
                        "-u", kvtest::TestUser()});
  ASSERT_TRUE(client.started());
  // The missing default profile is made at start-up.
  ASSERT_TRUE(PollUntil([&] { return access(default_profile.c_str(), F_OK) == 0; }, 30000));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(client.running());
  EXPECT_EQ(kvtest::ReadTextFile(global_path), before);
}

TEST_F(TarnwickProgram, StartWithoutArgumentsConnectsWhenTheDefaultProfileSaysAutoConnect) {
  kvtest::TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  CConfigStorage profile;
  RegisterDefaultSettings(&profile);
  profile.SetString(setting::kHostName, "127.0.0.1");
  profile.SetInt(setting::kPortNumber, sshd.port());
  profile.SetString(setting::kUserName, kvtest::TestUser().c_str());
  profile.SetBool(setting::kAutoConnect, true);
  ASSERT_EQ(1, profile.WriteScope(user_dir() + "/default.ssh", false));

  // The fixture's readiness probe is the first connection sshd saw.
  auto connections = [&] { return Count(sshd.log(), "Connection from 127.0.0.1 "); };
  ASSERT_TRUE(PollUntil([&] { return connections() == 1; }, 5000)) << sshd.log();

  RunningClient client({});
  ASSERT_TRUE(client.started());
  EXPECT_TRUE(PollUntil([&] { return connections() == 2; }, 30000)) << sshd.log();
  EXPECT_TRUE(client.running());
}

TEST_F(TarnwickProgram, CleanStartWritesNothingToItsOutputOrErrorStreams) {
  // A first start with debugging off, as a terminal window and as a
  // file-transfer window: the window comes up with its bars and waits; the
  // program is stopped after a while.  The toolkit complains on the error
  // stream when a window gives a control less room than it needs.
  const std::string killed = "\n[killed after timeout]";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"-f"}}) {
    SCOPED_TRACE(arguments.empty() ? "terminal" : "file transfer");
    std::vector<std::string> command = {TarnwickPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    kvtest::CommandResult run = kvtest::RunCommand(command, {}, "", 6);
    ASSERT_GE(run.output.size(), killed.size()) << run.output;
    std::string written = run.output.substr(0, run.output.size() - killed.size());
    EXPECT_EQ(run.output.substr(written.size()), killed) << "the program ended early";
    EXPECT_EQ(written.find("Gtk-"), std::string::npos) << written;
    EXPECT_EQ(written, "");
  }
}

// The X window of the visible window whose title matches, 0 when none.
unsigned long VisibleWindow(const std::string& title_pattern) {
  kvtest::CommandResult r =
      kvtest::RunCommand({"xdotool", "search", "--onlyvisible", "--name", title_pattern});
  return r.status == 0 ? std::stoul(r.output) : 0;
}

TEST_F(TarnwickProgram, PageSetupFromTheFileMenuShowsThePrintingSheet) {
  RunningClient client({});
  ASSERT_TRUE(client.started());
  unsigned long terminal = 0;
  ASSERT_TRUE(PollUntil([&] { return (terminal = VisibleWindow("Kelvarin SSH Client$")) != 0; },
                      30000));
  const std::string id = std::to_string(terminal);
  // File, then its fourth item (Print, Print Setup, Print Preview, Page
  // Setup) by the keyboard.
  kvtest::RunCommand({"xdotool", "windowactivate", "--sync", id});
  kvtest::RunCommand({"xdotool", "mousemove", "--window", id, "18", "12", "click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kvtest::RunCommand({"xdotool", "key", "Down", "Down", "Down", "Down", "Return"});
  EXPECT_TRUE(PollUntil([] { return VisibleWindow("^Page Setup$") != 0; }, 10000))
      << "no Page Setup sheet";
  kvtest::RunCommand({"xdotool", "key", "Escape"});
  EXPECT_TRUE(PollUntil([] { return VisibleWindow("^Page Setup$") == 0; }, 10000));
  EXPECT_TRUE(client.running());
}

}  // namespace

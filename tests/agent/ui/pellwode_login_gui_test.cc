// A login through the pellwode program that asks before each private-key
// operation: the program runs on a display with a notification area, in
// user folders of its own, and holds the one key OpenSSH's sshd accepts;
// kv_connect_driver logs in with public keys only.  The question comes up
// in front of the user, who answers it with the keyboard: Deny (Enter,
// the default) leaves the key unused and the login fails; Allow signs
// and the server accepts the key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agentsettings.h"
#include "tests/agent/ui/pellwode_program_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/poll_until.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/shown_windows.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/fixtures/tray_display.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PollUntil;
using pellwodetest::AnswerWith;
using pellwodetest::kTitle;
using pellwodetest::NewWindow;
using pellwodetest::PellwodePath;

constexpr int kWaitMs = 30000;
// Typed as keys on the prompt, one letter each.
const char kPassphrase[] = "secret";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The windowed test process only takes the screenshots; the agent is the
// program itself.
using LoginDisplay = kvtest::OnTrayDisplay<kvtest::WxTestSuite, 800, 600>;

class PellwodeLogin : public LoginDisplay {
 protected:
  // One RSA key for the suite, in files.
  static void SetUpTestSuite() {
    LoginDisplay::SetUpTestSuite();
    keys_ = new kvtest::TempDir;
    ASSERT_EQ(kvtest::MakeAgentTestKey(keys_->path(), 2048), "");
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
    LoginDisplay::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_EQ(access(PellwodePath().c_str(), X_OK), 0) << "build pellwode: " << PellwodePath();
    driver_ = kvtest::AgentToolPath("kv_connect_driver");
    ASSERT_FALSE(driver_.empty()) << "build kv_connect_driver";
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_client").empty()) << "build kv_agent_client";
    sshd_.AuthorizeKey(kvtest::ReadTextFile(keys_->file("key.line")));
    ASSERT_TRUE(sshd_.Start()) << sshd_.log();
  }

  // The agent's store holds the key under the agent passphrase, and its
  // settings ask before each operation, ask for the passphrase at start-up
  // and log to a file.
  void PrepareUser() {
    {
      kvtest::AgentProcess headless(dirs_, {"--passphrase", kPassphrase});
      ASSERT_TRUE(headless.WaitForLine("READY", kWaitMs)) << headless.DebugText();
      kvtest::CommandResult added = kvtest::RunCommand(
          {kvtest::AgentToolPath("kv_agent_client"), "add", "@" + keys_->file("key.blob"),
           "login: test key", "-1", "1", "@" + keys_->file("key.p8")},
          dirs_.EnvEntries(), "", 30);
      ASSERT_EQ(kvtest::OutputLinesWith(added.output, "STATUS"),
                std::vector<std::string>{"STATUS 0"})
          << added.output;
      ASSERT_EQ(headless.Stop(), 0);
    }
    kvtest::EnvScope env(dirs_.EnvVars());
    CAgentSettings settings;
    RegisterAgentSettings(&settings);
    settings.Load();
    settings.SetBool(kSetAskBeforeAgentOp, true);
    settings.SetBool(kSetUnlockOnStartup, true);
    settings.SetString(kSetLogToFile, LogPath());
    ASSERT_TRUE(settings.Save());
  }
  std::string LogPath() const { return dirs_.file("agent.log"); }

  // Starts the program and answers its passphrase prompt at start-up.
  void StartUnlocked() {
    agent_.reset(new kvtest::AgentProcess(dirs_, {}, PellwodePath()));
    ASSERT_TRUE(agent_->started());
    const std::string prompt = NewWindow({}, kWaitMs);
    ASSERT_FALSE(prompt.empty()) << "no passphrase prompt at start-up " << agent_->DebugText();
    // Whatever the field holds is replaced.
    std::vector<std::string> keys = {"ctrl+a"};
    for (const char* c = kPassphrase; *c; ++c) keys.push_back(std::string(1, *c));
    keys.push_back("Return");
    ASSERT_TRUE(AnswerWith(prompt, keys)) << "the prompt stays";
    int x, y;
    ASSERT_TRUE(PollUntil(
        [&] { return pellwodetest::Listening(dirs_) && kvtest::TrayIconCentre(&x, &y); }, kWaitMs));
  }

  // Starts a public-key login; the driver ends once the agent has answered.
  std::unique_ptr<kvtest::AgentProcess> StartLogin() {
    return std::unique_ptr<kvtest::AgentProcess>(new kvtest::AgentProcess(
        dirs_,
        {"--host", "127.0.0.1", "--user", kvtest::TestUser(), "--port",
         std::to_string(sshd_.port()), "--methods", "publickey", "--hostkey", "yes",
         "--disconnect-after", "0", "--timeout", "90"},
        driver_));
  }

  static kvtest::TempDir* keys_;
  kvtest::TestSshd sshd_;
  kvtest::AgentDirs dirs_;
  std::string driver_;
  std::unique_ptr<kvtest::AgentProcess> agent_;
};

kvtest::TempDir* PellwodeLogin::keys_ = nullptr;

TEST_F(PellwodeLogin, TheQuestionBeforeSigningDecidesTheLogin) {
  ASSERT_NO_FATAL_FAILURE(PrepareUser());
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  const std::string accepted = "Accepted publickey for " + kvtest::TestUser();
  const std::string denied = "private key operation denied by user";
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // the user's answer
    int exit_status;
    size_t accepted;  // logins the server accepted so far
    size_t denied;    // denials in the agent's log so far
  } cases[] = {
      // Enter presses Deny, the default button with the focus.
      {"deny", {"Return"}, 6, 0, 1},
      {"allow", {"alt+a"}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<kvtest::AgentProcess> login = StartLogin();
    ASSERT_TRUE(login->started());
    const std::string question = NewWindow({}, kWaitMs);
    ASSERT_FALSE(question.empty()) << "no question before the operation "
                                   << login->DebugText();
    EXPECT_EQ(login->Wait(0), -1) << "the login ended before the answer";
    kvtest::SaveScreenshot(std::string("question-") + c.name);
    ASSERT_TRUE(AnswerWith(question, c.keys)) << "the question stays";
    EXPECT_EQ(login->Wait(kWaitMs), c.exit_status) << login->DebugText();
    EXPECT_EQ(Count(sshd_.log(), accepted), c.accepted) << sshd_.log();
    EXPECT_EQ(Count(kvtest::ReadTextFile(LogPath()), denied), c.denied)
        << kvtest::ReadTextFile(LogPath());
  }
  EXPECT_EQ(agent_->Stop(), 0) << agent_->DebugText();
}

}  // namespace

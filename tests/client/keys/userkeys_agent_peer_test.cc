// Add to Agent against the real agent (kv_agent_headless, unlocked): a key
// under a passphrase (a wrong one first) reaches the agent with its public
// blob and its comment, the answer comes later from the event loop, and
// kv_agent_client lists the key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/keys/userkeys.h"
#include "qsh32/core/ssheloop.h"
#include "tests/client/keys/key_ui_recorder.h"
#include "tests/client/keys/user_keys_suite.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

// Runs AddUserKeyToAgent against an agent process that is started anew for each test. SetUp points
// this process's environment at the agent's folders, starts the agent and waits until it is ready;
// TearDown undoes this in reverse. Each test writes a key pair into the emptied UserKeys folder,
// makes the request and turns the event loop until the callback has stored a status. One test then
// asks a separate client process what the agent holds, and the other stops the agent before the
// answer can be read.
class UserKeysAgent : public kvtest::UserKeysSuite {
 protected:
  void SetUp() override {
    kvtest::UserKeysSuite::SetUp();
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_client").empty()) << "build kv_agent_client";
    // Set before the agent starts and kept until it has gone, so that this process looks for the
    // agent in the folders the agent uses.
    env_ = std::make_unique<kvtest::EnvScope>(dirs_.EnvVars());
    ssh_event_loop_initialize();
    agent_ = std::make_unique<kvtest::AgentProcess>(
        dirs_, std::vector<std::string>{"--passphrase", "agent pass"});
    ASSERT_TRUE(agent_->WaitForLine("READY", 20000)) << agent_->DebugText();
  }
  void TearDown() override {
    // A failed assertion in SetUp still leads here, possibly before an agent was made; the second
    // test also resets it itself.
    if (agent_) {
      EXPECT_EQ(0, agent_->Stop());
    }
    agent_.reset();
    env_.reset();
  }

  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
  std::unique_ptr<kvtest::AgentProcess> agent_;
};

TEST_F(UserKeysAgent, AKeyUnderAPassphraseIsAddedAndListedWithItsComment) {
  SshPrivateKey key = cryptotest::SharedDsaKey();
  ASSERT_TRUE(kvtest::WriteKeyPair(InKeys("office"), key, "file pass", "work laptop"));
  std::vector<std::string> typed = {"wrong", "file pass"};
  size_t asked = 0;
  struct Answer {
    bool came = false;
    // Starts at -2, a value neither test expects, so a 0 or -1 must have come from the callback.
    int status = -2;
  };
  // Shared with the callback, so a late answer still has somewhere to write if an assertion leaves
  // the test early.
  auto answer = std::make_shared<Answer>();
  kvtest::RecordingKeyUi ui;
  ASSERT_TRUE(AddUserKeyToAgent(
      InKeys("office"),
      [&](std::string* passphrase) {
        // Returning false ends the questions, so a passphrase that kept being rejected could not
        // loop forever.
        if (asked == typed.size()) return false;
        *passphrase = typed[asked++];
        return true;
      },
      ui,
      [answer](int status) {
        answer->came = true;
        answer->status = status;
      }));
  // Two questions and no box: the wrong passphrase led to another question and not to a message.
  EXPECT_EQ(2u, asked);
  EXPECT_TRUE(ui.shown.empty());
  // The answer comes from the loop, never inside the call.
  EXPECT_FALSE(answer->came);
  ASSERT_TRUE(nettest::RunUntil([&] { return answer->came; }, 20000)) << agent_->DebugText();
  EXPECT_EQ(0, answer->status);
  EXPECT_EQ("Key successfully added to Kelvarin SSH Agent.",
            AgentAddResultBox(answer->status).text);

  // The client is a process of its own and needs the same environment to reach this agent.
  kvtest::CommandResult listed =
      kvtest::RunCommand({kvtest::AgentToolPath("kv_agent_client"), "list"}, dirs_.EnvEntries());
  ASSERT_EQ(0, listed.status) << listed.output;
  EXPECT_NE(std::string::npos, listed.output.find("COUNT 1")) << listed.output;
  EXPECT_NE(std::string::npos,
            listed.output.find("KEY blob=" + kvtest::ToHex(kvtest::PublicBlobOf(key)) +
                               " lifetime=-1 ssh1=1 comment=work laptop"))
      << listed.output;
  bool logged = false;
  // The log names the key by its file, "office", while the listing above shows its comment, "work
  // laptop".
  for (const std::string& line : agent_->LinesWith("LOG"))
    logged = logged || line.find("Adding private keypair (office)") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(UserKeysAgent, AnAgentThatEndsBeforeAnsweringGivesTheRefusal) {
  // The empty passphrase lets the request below pass a null prompt.
  ASSERT_TRUE(kvtest::WriteKeyPair(InKeys("plain"), cryptotest::SharedRsaKey(), "", "plain"));
  kvtest::RecordingKeyUi ui;
  int status = -2;
  bool came = false;
  // The agent is stopped once the request is under way.
  ASSERT_TRUE(AddUserKeyToAgent(InKeys("plain"), nullptr, ui, [&](int s) {
    came = true;
    status = s;
  }));
  // The loop has not turned since the request, so the callback cannot have run before the agent
  // stops.
  EXPECT_EQ(0, agent_->Stop());
  // Keeps TearDown from stopping the same agent a second time.
  agent_.reset();
  ASSERT_TRUE(nettest::RunUntil([&] { return came; }, 20000));
  EXPECT_EQ(-1, status);
  EXPECT_EQ("Kelvarin SSH Agent refused to accept this key.", AgentAddResultBox(status).text);
}

}  // namespace

// The external-key layer against the real agent (kv_agent_headless): the
// agent indicator that the layer's events set goes from not running to
// running without keys when the agent starts, to keys available when a key
// is added, back to no keys when the keys are deleted and to not running
// when the agent ends; asking for the agent's window reaches the running
// agent and starts nothing.
#include "client/session/externalkeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/settings/settingscatalogue.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using agenttest::RunUntil;

// What the frames were told, in order, and the two indicators as they
// stand (-3 before anything was set).
std::vector<std::pair<int, int>> g_updates;
int g_provider = -3;
int g_agent = -3;

void RecordStatus(int provider, int agent) {
  g_updates.emplace_back(provider, agent);
  if (provider != kProviderStatusUnchanged) g_provider = provider;
  if (agent != kAgentStatusUnchanged) g_agent = agent;
}

std::vector<std::vector<std::string>> g_started;

void RecordStart(const std::vector<std::string>& argv) { g_started.push_back(argv); }

class ExternalKeysPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_client").empty()) << "build kv_agent_client";
    env_.reset(new kvtest::EnvScope(dirs_.EnvVars()));
    ssh_event_loop_initialize();
    if (!GetSettings()) InitDefaultSettings();
    ClearProviders();
    g_updates.clear();
    g_provider = g_agent = -3;
    g_started.clear();
    EkSetStatusProc(RecordStatus);
    EkSetAgentStarterForTesting(RecordStart);
  }
  void TearDown() override {
    EkDestroy();
    EkSetStatusProc(nullptr);
    EkSetAgentStarterForTesting(nullptr);
    // Connections still being made or ended finish from the loop.
    RunUntil([] { return false; }, 200);
    env_.reset();
  }

  // Turns the loop until the agent indicator shows `agent`.
  static bool AgentIndicatorBecomes(int agent, int limit_ms = 15000) {
    return RunUntil([agent] { return g_agent == agent; }, limit_ms);
  }

  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
};

TEST_F(ExternalKeysPeerTest, TheAgentIndicatorFollowsTheAgentsStartKeysAndEnd) {
  EkInitialize();
  ASSERT_TRUE(AgentIndicatorBecomes(kAgentStatusNotRunning)) << g_agent;
  EXPECT_FALSE(IsAgentAvailable());

  // An agent that starts without keys: only its socket tells of it.
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass", "--set", "AllowAgentREMOVE=1"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  ASSERT_TRUE(AgentIndicatorBecomes(kAgentStatusNoKeys)) << g_agent;
  EXPECT_TRUE(IsAgentAvailable());

  // A key handed to it: keys available; an agent key leaves the provider
  // indicator alone.
  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(agenttest::Add(a, cryptotest::SharedRsaKey(), "pane: agent key"), SSH_AGENT_ERROR_OK);
  ssh_agent_close(a);
  ASSERT_TRUE(AgentIndicatorBecomes(kAgentStatusKeys)) << g_agent;
  EXPECT_EQ(g_provider, -3) << "no provider update so far";

  // The running agent is asked for its window; nothing is started.
  OpenAgentGui();
  EXPECT_TRUE(agent.WaitForLine("OPEN-WINDOW", 10000));
  EXPECT_TRUE(g_started.empty());

  // Every key deleted: running without keys; the key's going sets the
  // provider indicator from the other providers' keys (none).
  kvtest::CommandResult del = kvtest::RunCommand(
      {kvtest::AgentToolPath("kv_agent_client"), "delete", "all"}, dirs_.EnvEntries());
  ASSERT_EQ(del.status, 0) << del.output;
  ASSERT_NE(del.output.find("STATUS 0"), std::string::npos) << del.output;
  ASSERT_TRUE(AgentIndicatorBecomes(kAgentStatusNoKeys)) << g_agent;
  EXPECT_EQ(g_provider, kProviderStatusProvider);
  EXPECT_TRUE(IsAgentAvailable());

  // The agent ends without keys: not running.
  g_updates.clear();
  EXPECT_EQ(agent.Stop(), 0);
  ASSERT_TRUE(AgentIndicatorBecomes(kAgentStatusNotRunning)) << g_agent;
  EXPECT_FALSE(IsAgentAvailable());
  for (const auto& update : g_updates) EXPECT_EQ(update.first, kProviderStatusUnchanged);

  // Asked for its window now, the agent program is started.
  OpenAgentGui();
  ASSERT_EQ(g_started.size(), 1u);
  ASSERT_EQ(g_started[0].size(), 1u);
  EXPECT_EQ(g_started[0][0].substr(g_started[0][0].rfind('/') + 1), "pellwode");
}

// An agent that ends while it holds keys: the keys go, then the agent.
TEST_F(ExternalKeysPeerTest, AnAgentEndingWithKeysIsNotRunningAfterwards) {
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(agenttest::Add(a, cryptotest::SharedDsaKey(), "pane: dsa key"), SSH_AGENT_ERROR_OK);
  ssh_agent_close(a);
  // The layer starts with the agent running and holding a key.
  EkInitialize();
  ASSERT_TRUE(AgentIndicatorBecomes(kAgentStatusKeys)) << g_agent;
  EXPECT_EQ(agent.Stop(), 0);
  ASSERT_TRUE(AgentIndicatorBecomes(kAgentStatusNotRunning)) << g_agent;
  EXPECT_EQ(g_provider, kProviderStatusProvider);
}

}  // namespace

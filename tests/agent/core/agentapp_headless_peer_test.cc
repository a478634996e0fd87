// The real agent program (kv_agent_headless) in a private home: start-up,
// the first-use prompt, UnlockOnStartup, a single instance per user, the
// trigger file, and the end on SIGTERM.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomicfile.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/text_file.h"

namespace {

// Runs the agent as a child process and judges it by the tab-separated lines it prints, its exit
// status and the files it leaves. The AgentDirs of a test is its persistent state: a second
// process on the same dirs meets the stored passphrase, the trigger count and any agent still
// running, while new dirs mean first use. Tests therefore wait for READY before they look at the
// start-up lines, and stop one agent before starting its successor. kWaitMs bounds each wait.
constexpr int kWaitMs = 15000;

TEST(AgentProgram, StartsLockedAsksForTheFirstPassphraseAndEndsOnSigterm) {
  kvtest::AgentDirs dirs;
  kvtest::AgentProcess agent(dirs, {"--passphrase", "first secret"});
  ASSERT_TRUE(agent.started()) << "build kv_agent_headless";
  ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
  const std::vector<std::string> lines = agent.Lines();
  // Locked first, then the log line, then the first-use prompt, unlocked.
  std::vector<std::string> expected = {
      "STATE\tlocked",
      "LOG\t0\tAgent started",
      "PROMPT\tnew\tPlease choose a passphrase that will be used to protect keys stored in "
      "Agent. This passphrase can not be empty.\tok",
  };
  // Must hold before the next line, which would otherwise form an iterator past the end of a
  // shorter list.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
  EXPECT_EQ(agent.LinesWith("STATE\tunlocked").size(), 1u);
  EXPECT_EQ(agent.LinesWith("LOG\t6\tUnlocked successfully").size(), 1u);

  const std::string socket = dirs.msgwin() + "/Kelvarin SSH Authentication Agent";
  struct stat st;
  // lstat does not follow a symbolic link, so the entry itself has to be a socket.
  EXPECT_EQ(lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(agent.Stop(), 0);
  EXPECT_EQ(agent.LinesWith("EXIT").size(), 1u);
  EXPECT_NE(lstat(socket.c_str(), &st), 0) << "the socket stays after the end";
}

TEST(AgentProgram, CancellingTheFirstPromptKeepsTheAgentRunningLocked) {
  kvtest::AgentDirs dirs;
  // Without --passphrase the first prompt is cancelled, yet READY still has to come.
  kvtest::AgentProcess agent(dirs, {});
  ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
  EXPECT_EQ(agent.LinesWith("PROMPT\tnew").size(), 1u);
  EXPECT_EQ(agent.LinesWith("LOG\t0\tAgent started").size(), 1u);
  EXPECT_EQ(agent.LinesWith("LOG\t0\tUnlock cancelled by user").size(), 1u);
  EXPECT_TRUE(agent.LinesWith("STATE\tunlocked").empty());
  EXPECT_EQ(agent.Stop(), 0);
}

TEST(AgentProgram, UnlockOnStartupAsksAgainOnlyWhenTheFirstPromptWasCancelled) {
  {
    kvtest::AgentDirs dirs;
    kvtest::AgentProcess agent(dirs, {"--set", "UnlockOnStartup=1"});
    ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
    const std::vector<std::string> prompts = agent.LinesWith("PROMPT");
    // One prompt comes from first use and the other from UnlockOnStartup, as the agent is still
    // locked after the first cancel. The size is asserted because both elements are indexed below.
    ASSERT_EQ(prompts.size(), 2u);
    // The prefix is 11 characters: 6 for PROMPT, 3 for new and the two tabs.
    EXPECT_EQ(prompts[0].substr(0, 11), "PROMPT\tnew\t");
    // Still first use: the second prompt asks for a new passphrase too.
    EXPECT_EQ(prompts[1].substr(0, 11), "PROMPT\tnew\t");
    EXPECT_EQ(agent.LinesWith("LOG\t0\tUnlock cancelled by user").size(), 2u);
    EXPECT_EQ(agent.Stop(), 0);
  }
  {
    kvtest::AgentDirs dirs;
    kvtest::AgentProcess agent(dirs, {"--set", "UnlockOnStartup=1", "--passphrase", "p1"});
    ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
    // The answered first prompt already unlocked the agent, so UnlockOnStartup has nothing left to
    // ask.
    EXPECT_EQ(agent.LinesWith("PROMPT").size(), 1u);
    // The first agent has to be gone before the next start on the same dirs, which would otherwise
    // hand over to it and end.
    EXPECT_EQ(agent.Stop(), 0);

    // The next start asks with the reason "Starting agent".
    kvtest::AgentProcess again(dirs, {"--set", "UnlockOnStartup=1", "--passphrase", "p1"});
    ASSERT_TRUE(again.WaitForLine("READY", kWaitMs));
    // Comparing the whole list also proves that no other prompt appeared. The kind is unlock, not
    // new, because the passphrase was stored by the previous run.
    EXPECT_EQ(again.LinesWith("PROMPT"),
              std::vector<std::string>{"PROMPT\tunlock\tStarting agent\tok"});
    EXPECT_EQ(again.LinesWith("STATE\tunlocked").size(), 1u);
    EXPECT_EQ(again.Stop(), 0);
  }
}

TEST(AgentProgram, ASecondStartHandsOverToTheRunningAgentAndEnds) {
  kvtest::AgentDirs dirs;
  kvtest::AgentProcess first(dirs, {"--passphrase", "p"});
  ASSERT_TRUE(first.WaitForLine("READY", kWaitMs));
  kvtest::AgentProcess second(dirs, {"--passphrase", "p"});
  // The second process is never told to stop: it has to end by itself with status 0, without
  // reaching READY or prompting.
  EXPECT_EQ(second.Wait(kWaitMs), 0);
  EXPECT_TRUE(second.LinesWith("READY").empty());
  EXPECT_TRUE(second.LinesWith("PROMPT").empty());
  // The handover shows up in the first agent's output, which is a separate process, so the line is
  // waited for.
  EXPECT_TRUE(first.WaitForLine("OPEN-WINDOW", kWaitMs));
  EXPECT_EQ(first.Stop(), 0);

  // With the first one gone, a new start is the agent again.
  kvtest::AgentProcess third(dirs, {"--passphrase", "p"});
  EXPECT_TRUE(third.WaitForLine("READY", kWaitMs));
  // No longer first use: it starts locked without a prompt.
  EXPECT_TRUE(third.LinesWith("PROMPT").empty());
  EXPECT_EQ(third.LinesWith("STATE"), std::vector<std::string>{"STATE\tlocked"});
  EXPECT_EQ(third.Stop(), 0);
}

TEST(AgentProgram, LocksCountInTheTriggerFileButUnlocksDoNot) {
  kvtest::AgentDirs dirs;
  const std::string trigger = dirs.msgwin() + "/pellwode.trigger";
  kvtest::AgentProcess agent(dirs, {"--passphrase", "p", "--lock-after", "0.2"});
  ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
  ASSERT_TRUE(agent.WaitForLine("STATE\tunlocked", kWaitMs));
  ASSERT_TRUE(agent.WaitForLine("STATE\tlocked", kWaitMs));
  ASSERT_TRUE(agent.WaitForLine("STATE\tlocked", kWaitMs));
  // Start-up prints a locked state as well, so this log line is what marks the lock caused by
  // --lock-after.
  EXPECT_TRUE(agent.WaitForLine("LOG\t5\tLocked", kWaitMs));
  // A count of 1 after a start, an unlock and a lock shows that only the lock was counted.
  EXPECT_EQ(kvtest::ReadTextFile(trigger), "1\n");
  struct stat st;
  ASSERT_EQ(stat(trigger.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(agent.Stop(), 0);

  // The counter goes on from the stored value at the next start.
  kvtest::AgentProcess again(dirs, {"--passphrase", "p", "--lock-after", "0"});
  ASSERT_TRUE(again.WaitForLine("LOG\t5\tLocked", kWaitMs));
  // Reaching 2 needs the stored 1 to be read back; a counter starting afresh would give 1.
  EXPECT_EQ(kvtest::ReadTextFile(trigger), "2\n");
  EXPECT_EQ(again.Stop(), 0);
}

TEST(AgentProgram, BadCommandLinesAreRefused) {
  // In order: an unknown setting, two options with values they do not accept, an option lacking
  // its value, and an unknown option.
  const std::vector<std::vector<std::string>> bad = {
      {"--set", "NoSuchSetting=1"}, {"--confirm", "maybe"}, {"--box", "later"}, {"--passphrase"},
      {"--unknown", "x"},
  };
  for (const auto& args : bad) {
    // New dirs for each case keep one start from affecting the next; args[0] in the message tells
    // which case failed.
    kvtest::AgentDirs dirs;
    kvtest::AgentProcess agent(dirs, args);
    EXPECT_EQ(agent.Wait(kWaitMs), 2) << args[0];
  }
}

}  // namespace

// The agent pane of a client window against the real agent
// (kv_agent_headless): its picture and tip go from keys available to no
// keys when the agent's keys are deleted and to not running when the agent
// ends; its popup's Open follows whether the agent runs and, chosen, asks
// the agent for its window; Keys follows it the same way.  Against the pellwode
// program in the notification area, Open brings up its main window.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/menu.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/externalkeys.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "qsh32/agent/sshagentconnect.h"
#include "tests/client/shell/pane_popup.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/shown_windows.h"
#include "tests/fixtures/tray_display.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using kvtest::PumpUntil;

// The agent pane's popup as a right click on the pane shows it: each
// item's command and whether its update handler left it enabled.
using kvtest::PopupItem;

class AgentPaneSuite : public tarnwicktest::TarnwickSuite {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_client").empty()) << "build kv_agent_client";
    frame_factory_ = tarnwicktest::MakeWiredTerminalFrame;
    // The client finds the agent in the agent's runtime folder.
    runtime_ = dirs_.runtime();
    env_.reset(new kvtest::EnvScope("XDG_RUNTIME_DIR", runtime_.c_str()));
  }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty()) ExitClient();
    env_.reset();
  }

  // The client without a host: one wired terminal frame, not connected.
  void StartClient() {
    ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, frame_factory_);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    char* argv[] = {const_cast<char*>("tarnwick"), nullptr};
    ASSERT_TRUE(app.InitInstance(1, argv));
    ASSERT_EQ(FrameList().size(), 1u);
    frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
    ASSERT_NE(frame_, nullptr);
    frame_->Raise();
    // Placed by the window manager: a pane is found by its place on the
    // screen, and a frame still being moved puts the point off the pane.
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_));
  }

  int AgentPane() const { return frame_->GetStatusPaneIndex(kPaneAgent); }

  wxString AgentTip() const { return frame_->GetStatusPaneTip(AgentPane()); }

  // Waits until the agent pane's tip reads `tip`; then its picture is the
  // one that goes with it.
  bool AgentPaneShows(const wxString& tip, int image) {
    if (!PumpUntil([&] { return AgentTip() == tip; }, 15000)) return false;
    return frame_->GetStatusPaneImage(AgentPane()) == image;
  }

  // Right-clicks the agent pane; `choose` (a command, or 0) is chosen from
  // its popup.
  std::vector<PopupItem> RightClickAgentPane(int choose = 0) {
    return kvtest::RightClickPane(frame_->GetStatusBar(), AgentPane(), choose);
  }

  // Open and Keys with their enabled states, as the popup shows them.
  static std::string States(const std::vector<PopupItem>& items) { return kvtest::PopupStates(items); }

  kvtest::AgentDirs dirs_;
  std::string runtime_;
  std::unique_ptr<kvtest::EnvScope> env_;
};

class AgentPaneGui : public kvtest::OnPrivateDisplay<AgentPaneSuite, 1024, 768> {};

TEST_F(AgentPaneGui, ThePaneAndItsOpenFollowTheAgentFromKeysToNoKeysToNotRunning) {
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass", "--set", "AllowAgentREMOVE=1"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(agenttest::Add(a, cryptotest::SharedRsaKey(), "pane: agent key"), SSH_AGENT_ERROR_OK);
  ssh_agent_close(a);

  ASSERT_NO_FATAL_FAILURE(StartClient());
  EXPECT_TRUE(AgentPaneShows("Kelvarin SSH Agent running, keys available", 17)) << AgentTip();
  kvtest::SaveScreenshot("agent-pane-keys");
  EXPECT_EQ(States(RightClickAgentPane()), "34223 on 34224 on ");
  // A window opened now starts as the agent pane stands.
  ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdNewTerminal));
  ASSERT_EQ(FrameList().size(), 2u);
  CMainFrame* second = FrameList().back();
  EXPECT_EQ(second->GetStatusPaneTip(AgentPane()), "Kelvarin SSH Agent running, keys available");

  // Open from the pane's popup: the agent is asked for its window.
  EXPECT_EQ(States(RightClickAgentPane(kCmdAgentOpen)), "34223 on 34224 on ");
  EXPECT_TRUE(agent.WaitForLine("OPEN-WINDOW", 10000));

  kvtest::CommandResult del = kvtest::RunCommand(
      {kvtest::AgentToolPath("kv_agent_client"), "delete", "all"}, dirs_.EnvEntries());
  ASSERT_EQ(del.status, 0) << del.output;
  EXPECT_TRUE(AgentPaneShows("Kelvarin SSH Agent running, no keys available", 16)) << AgentTip();
  EXPECT_EQ(States(RightClickAgentPane()), "34223 on 34224 on ");

  EXPECT_EQ(agent.Stop(), 0);
  EXPECT_TRUE(AgentPaneShows("Kelvarin SSH Agent not running", 15)) << AgentTip();
  EXPECT_EQ(States(RightClickAgentPane()), "34223 off 34224 off ");
  kvtest::SaveScreenshot("agent-pane-not-running");
  // Every window's pane follows.
  EXPECT_EQ(second->GetStatusPaneTip(AgentPane()), "Kelvarin SSH Agent not running");
}

// An agent that starts while the client runs, without keys, shows at once.
TEST_F(AgentPaneGui, AnAgentStartingWithoutKeysTurnsThePaneToNoKeys) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  EXPECT_TRUE(AgentPaneShows("Kelvarin SSH Agent not running", 15)) << AgentTip();
  EXPECT_EQ(States(RightClickAgentPane()), "34223 off 34224 off ");
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  EXPECT_TRUE(AgentPaneShows("Kelvarin SSH Agent running, no keys available", 16)) << AgentTip();
  EXPECT_EQ(States(RightClickAgentPane()), "34223 on 34224 on ");
  EXPECT_EQ(agent.Stop(), 0);
  EXPECT_TRUE(AgentPaneShows("Kelvarin SSH Agent not running", 15)) << AgentTip();
}

}  // namespace

namespace {

// The shown windows titled exactly as the agent's main window.
std::vector<std::string> ShownAgentWindows() { return kvtest::ShownWindows(KV_AGENT_WINDOW_TITLE); }

class AgentPaneWithTheAgentProgram : public kvtest::OnTrayDisplay<AgentPaneSuite, 1024, 768> {};

TEST_F(AgentPaneWithTheAgentProgram, OpenFromThePaneBringsUpTheAgentsHiddenMainWindow) {
  const std::string pellwode = kvtest::ProgramFolder() + "/../../../agent/pellwode";
  ASSERT_EQ(access(pellwode.c_str(), X_OK), 0) << "build pellwode: " << pellwode;
  {
    // The agent passphrase stored, as a first start leaves it.
    kvtest::AgentProcess first(dirs_, {"--passphrase", "secret"});
    ASSERT_TRUE(first.WaitForLine("READY", 20000)) << first.DebugText();
    ASSERT_EQ(first.Stop(), 0);
  }
  kvtest::AgentProcess agent(dirs_, {}, pellwode);
  ASSERT_TRUE(agent.started());
  int x = 0, y = 0;
  ASSERT_TRUE(
      PumpUntil([&] { return IsAgentAvailable() && kvtest::TrayIconCentre(&x, &y); }, 20000))
      << agent.DebugText();
  EXPECT_TRUE(ShownAgentWindows().empty()) << "the agent shows a window at start";

  ASSERT_NO_FATAL_FAILURE(StartClient());
  EXPECT_TRUE(AgentPaneShows("Kelvarin SSH Agent running, no keys available", 16)) << AgentTip();
  EXPECT_EQ(States(RightClickAgentPane(kCmdAgentOpen)), "34223 on 34224 on ");
  EXPECT_TRUE(PumpUntil([] { return !ShownAgentWindows().empty(); }, 15000))
      << "the agent's main window did not come up\n"
      << agent.DebugText();
  kvtest::SaveScreenshot("agent-window-from-pane");

  EXPECT_EQ(agent.Stop(), 0);
  EXPECT_TRUE(AgentPaneShows("Kelvarin SSH Agent not running", 15)) << AgentTip();
}

}  // namespace

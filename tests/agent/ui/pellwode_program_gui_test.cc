// The pellwode program itself, started as a user starts it, in user folders
// of its own on a display with a notification area (trayer) or without
// one: a second start, Exit from the tray, SIGTERM during the first
// passphrase prompt, and the main window standing in for a missing tray.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/ui/pellwode_program_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/poll_until.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/shown_windows.h"
#include "tests/fixtures/tray_display.h"

namespace {

using kvtest::PollUntil;
using pellwodetest::Keys;
using pellwodetest::KeysTo;
using pellwodetest::kTitle;
using pellwodetest::NewWindow;
using pellwodetest::PellwodePath;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(PellwodePath().c_str(), X_OK), 0) << "build pellwode: " << PellwodePath();
  }
  // The agent passphrase "secret" stored, as a first start leaves it.
  void SeedPassphrase() {
    kvtest::AgentProcess headless(dirs_, {"--passphrase", "secret"});
    ASSERT_TRUE(headless.WaitForLine("READY", 20000)) << headless.DebugText();
    ASSERT_EQ(headless.Stop(), 0);
  }
  bool Listening() { return pellwodetest::Listening(dirs_); }
  // A headless agent can take the instance lock and listen: the program
  // left neither behind.
  void ExpectLockAndSocketFree() {
    EXPECT_FALSE(Listening());
    kvtest::AgentProcess next(dirs_, {});
    EXPECT_TRUE(next.WaitForLine("READY", 20000)) << next.DebugText();
    EXPECT_EQ(next.Stop(), 0);
  }

  kvtest::AgentDirs dirs_;
};

class PellwodeWithTray : public kvtest::OnTrayDisplay<ProgramTest, 800, 600> {
 protected:
  // Right click on the icon, then the menu's last item, Exit.
  bool ChooseExit() {
    int x = 0, y = 0;
    if (!kvtest::TrayIconCentre(&x, &y)) return false;
    if (kvtest::RunCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y),
                            "click", "3"},
                           {}, "", 10)
            .status != 0)
      return false;
    // The menu takes the keyboard once it is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return Keys({"Up", "Return"});
  }
};

TEST_F(PellwodeWithTray, ExitAnsweredNoKeepsTheAgentAndYesEndsItWithNothingLeft) {
  SeedPassphrase();
  const int empty_tray = kvtest::TrayWindowCount();
  kvtest::AgentProcess agent(dirs_, {}, PellwodePath());
  ASSERT_TRUE(agent.started());
  int x, y;
  ASSERT_TRUE(PollUntil([&] { return Listening() && kvtest::TrayIconCentre(&x, &y); }, 20000))
      << agent.DebugText();
  // No: the question goes, the agent stays.
  ASSERT_TRUE(ChooseExit());
  std::string box = NewWindow({});
  ASSERT_FALSE(box.empty()) << "no question 245";
  ASSERT_TRUE(Keys({"alt+n"}));
  ASSERT_TRUE(PollUntil([&] { return kvtest::ShownWindows(kTitle).empty(); }, 10000));
  EXPECT_EQ(agent.Wait(1000), -1) << "ended on No";
  EXPECT_TRUE(Listening());
  EXPECT_TRUE(kvtest::TrayIconCentre(&x, &y));
  // Yes: it ends with status 0, its icon, socket and lock gone.
  ASSERT_TRUE(ChooseExit());
  box = NewWindow({});
  ASSERT_FALSE(box.empty()) << "no question 245";
  ASSERT_TRUE(Keys({"alt+y"}));
  EXPECT_EQ(agent.Wait(20000), 0) << agent.DebugText();
  EXPECT_TRUE(PollUntil([&] { return kvtest::TrayWindowCount() == empty_tray; }, 10000));
  ExpectLockAndSocketFree();
}

TEST_F(PellwodeWithTray, SigtermWhileTheFirstPassphraseIsAskedEndsTheAgentWithStatus0) {
  // A fresh user: after the splash the first passphrase is asked.
  kvtest::AgentProcess agent(dirs_, {}, PellwodePath());
  ASSERT_TRUE(agent.started());
  ASSERT_FALSE(NewWindow({}, 20000).empty()) << "no first-use prompt";
  ASSERT_TRUE(Listening());
  kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.Wait(20000), 0) << agent.DebugText();
  ExpectLockAndSocketFree();
}

TEST_F(PellwodeWithTray, ASecondStartShowsTheHiddenMainWindowAndEndsWithStatus0) {
  SeedPassphrase();
  kvtest::AgentProcess agent(dirs_, {}, PellwodePath());
  ASSERT_TRUE(agent.started());
  int x, y;
  ASSERT_TRUE(PollUntil([&] { return Listening() && kvtest::TrayIconCentre(&x, &y); }, 20000))
      << agent.DebugText();
  EXPECT_TRUE(kvtest::ShownWindows(kTitle).empty()) << "a window shows at start";
  kvtest::AgentProcess second(dirs_, {}, PellwodePath());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Wait(20000), 0) << second.DebugText();
  EXPECT_FALSE(NewWindow({}).empty()) << "the main window did not come up";
  EXPECT_EQ(agent.Wait(500), -1) << "the first agent ended";
  EXPECT_EQ(agent.Stop(), 0);
}

class PellwodeWithoutTray : public kvtest::OnPrivateDisplay<ProgramTest, 800, 600> {};

TEST_F(PellwodeWithoutTray, TheMainWindowShowsAtStartAndItsCloseAsksBeforeEnding) {
  SeedPassphrase();
  kvtest::AgentProcess agent(dirs_, {}, PellwodePath());
  ASSERT_TRUE(agent.started());
  const std::string window = NewWindow({}, 20000);
  ASSERT_FALSE(window.empty()) << "no main window without a tray " << agent.DebugText();
  // Close answered No hides the window; the agent stays.  The window
  // manager may take the key before the window is active on a busy
  // machine, so the close is pressed again until the question shows.
  auto close_asks = [&] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!KeysTo(window, {"alt+F4"})) return false;
      if (!NewWindow({window}, 7000).empty()) return true;
    }
    return false;
  };
  ASSERT_TRUE(close_asks()) << "no question 245";
  ASSERT_TRUE(Keys({"alt+n"}));
  EXPECT_TRUE(PollUntil([&] { return kvtest::ShownWindows(kTitle).empty(); }, 10000));
  EXPECT_EQ(agent.Wait(500), -1) << "ended on No";
  // A second start shows it again; Close answered Yes ends the agent.
  kvtest::AgentProcess second(dirs_, {}, PellwodePath());
  EXPECT_EQ(second.Wait(20000), 0);
  ASSERT_TRUE(PollUntil([&] { return kvtest::ShownWindows(kTitle).size() == 1; }, 10000));
  ASSERT_TRUE(close_asks()) << "no question 245";
  ASSERT_TRUE(Keys({"alt+y"}));
  EXPECT_EQ(agent.Wait(20000), 0) << agent.DebugText();
  ExpectLockAndSocketFree();
}

}  // namespace

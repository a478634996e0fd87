// The Waiting dialog on a display of its own, waiting for real children:
// it ends by itself with OK once the child has ended (and not before), at
// once when there is nothing to wait for, and with Cancel on Esc or its
// button, after which the child still gets reaped when it ends.
#include "client/filetransfer/waitprocessdialog_wx.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "platform/process.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whether the child is gone for good: reaped by the event loop's watch
// (a zombie still answers a signal 0; asking does not reap it).
bool Reaped(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

class WaitProcessDialogGui : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  void SetUp() override { InitDefaultSettings(); }
  void TearDown() override { FreeGlobalSettings(); }

  struct Outcome {
    int result = 0;
    double seconds = 0;
    bool was_shown = false;
  };

  // Runs the dialog modally; while_open (if any) runs once it is on screen
  // and placed.
  // The seconds count from start (by default: when the dialog is made).
  static Outcome Run(long pid, const std::function<void(CWaitProcessDialog*)>& while_open,
                     Clock::time_point start = Clock::now()) {
    CWaitProcessDialog dialog(nullptr, "Please edit /srv/a b.txt\n\nPress Cancel to stop.", pid);
    Outcome outcome;
    wxTimer poll;
    int ticks = 0;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (!dialog.IsShown() || ++ticks != 3) return;
      // Shown to the toolkit; keys and clicks need it on the screen.
      EXPECT_TRUE(kvtest::WaitUntilPlaced(&dialog)) << "not placed";
      outcome.was_shown = true;
      if (while_open) while_open(&dialog);
    });
    poll.Start(30);
    outcome.result = dialog.DoModal();
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    poll.Stop();
    return outcome;
  }

  static void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(0, kvtest::RunCommand(argv).status) << args[0];
  }
};

TEST_F(WaitProcessDialogGui, EndsWithOkWhenTheChildEndsAndNotBefore) {
  // The child ends a second after the dialog has been looked at (it waits
  // for a file made then), so that it outlives the dialog's coming up
  // however slowly that goes.
  kvtest::TempDir dir;
  const std::string go = dir.file("go");
  Clock::time_point spawned = Clock::now();
  pid_t pid =
      platform::SpawnProcess({"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done", go});
  ASSERT_GT(pid, 0);
  std::string text;
  double looked = -1;
  pid_t release = -1;
  Outcome outcome = Run(pid, [&](CWaitProcessDialog* dialog) {
    text = dialog->FindWindow(CWaitProcessDialog::kIdText)->GetLabel().ToStdString(wxConvUTF8);
    kvtest::SaveScreenshot("waiting");
    looked = std::chrono::duration<double>(Clock::now() - spawned).count();
    release = platform::SpawnProcess({"sh", "-c", "sleep 1; : >\"$0\"", go});
  }, spawned);
  if (release > 0) platform::WaitProcess(release);
  EXPECT_TRUE(outcome.was_shown);
  EXPECT_EQ(outcome.result, kDlgResultOk);
  EXPECT_GE(outcome.seconds - looked, 1.0) << "ended before the child";
  EXPECT_LT(outcome.seconds - looked, 6.0);
  EXPECT_EQ(text, "Please edit /srv/a b.txt\n\nPress Cancel to stop.");
  EXPECT_TRUE(Reaped(pid));
}

TEST_F(WaitProcessDialogGui, NothingToWaitForEndsAtTheFirstCheck) {
  for (long pid : {0L, -1L}) {
    Outcome outcome = Run(pid, nullptr);
    EXPECT_EQ(outcome.result, kDlgResultOk) << pid;
    EXPECT_LT(outcome.seconds, 1.5) << pid;
  }
}

TEST_F(WaitProcessDialogGui, CancelStopsWaitingAndTheChildIsStillReaped) {
  struct Case {
    const char* name;
    std::function<void(CWaitProcessDialog*)> cancel;
  };
  const Case cases[] = {
      {"Escape",
       [](CWaitProcessDialog*) {
         Xdo({"key", "Escape"});
       }},
      {"Cancel button",
       [](CWaitProcessDialog* dialog) {
         wxRect r = dialog->FindWindow(kDlgResultCancel)->GetScreenRect();
         Xdo({"mousemove", std::to_string(r.x + r.width / 2), std::to_string(r.y + r.height / 2),
              "click", "1"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = platform::SpawnProcess({"sleep", "30"});
    ASSERT_GT(pid, 0);
    Outcome outcome = Run(pid, c.cancel);
    EXPECT_EQ(outcome.result, kDlgResultCancel);
    EXPECT_LT(outcome.seconds, 10.0);
    // The child runs on after the dialog has gone; its end is still seen.
    EXPECT_FALSE(Reaped(pid));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(kvtest::PumpUntil([&] { return Reaped(pid); }, 5000));
  }
}

}  // namespace

// The chooser over the toolkit's own file dialog, answered by typing a path
// with the keyboard as a user would.
#include "client/filetransfer/filefolderdialog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <wx/stopwatch.h>
#include <wx/timer.h>

#include "client/res/resstrings.h"
#include "platform/process.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/msgbox_compat.h"

namespace {

using kvtest::filecopy::LocalTree;

class ChooserDialog : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {};

TEST_F(ChooserDialog, APathTypedIntoTheFileDialogComesBackAsNameAndFolder) {
  LocalTree t;
  t.Dir("docs");
  t.File("docs/pick me.txt", "x");
  t.File("docs/other", "y");
  std::string typed = t.path("docs/pick me.txt");
  // Once the dialog is the active window the path is typed; once the
  // dialog has handled those keys, Return.  A dialog still open 30 s after
  // the start (never made active, or keys that went elsewhere on a loaded
  // display) is cancelled from here, so that a failure cannot hang the
  // test.
  const std::string title = LoadResString(33149);
  pid_t typing = -1, keys = -1;
  bool typed_all = false;
  wxStopWatch clock;
  wxTimer driver;
  driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (clock.Time() > 30000) {
      // (Kept ticking until the chooser is there to be cancelled: on a
      // loaded machine it can take that long to come up.)
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(w))
          if (dialog->IsModal()) {
            driver.Stop();
            kvtest::SaveScreenshot("not-answered");
            dialog->EndModal(wxID_CANCEL);
            return;
          }
      return;
    }
    if (typing < 0) {
      kvtest::CommandResult active =
          kvtest::RunCommand({"xdotool", "getactivewindow", "getwindowname"});
      if (active.output != title + "\n") return;
      typing = platform::SpawnProcess({"xdotool", "type", "--delay", "30", typed});
      return;
    }
    if (typed_all || waitpid(typing, nullptr, WNOHANG) != typing) return;
    typed_all = true;
    kvtest::PumpDisplayEvents();
    kvtest::SaveScreenshot("typed");
    keys = platform::SpawnProcess({"xdotool", "key", "Return"});
  });
  driver.Start(10);

  CFileFolderDialog chooser(true, "", "", kFileDialogMustExist | kFileDialogMultiple,
                            LoadResString(33148), nullptr);
  chooser.SetTitle(title);
  chooser.SetInitialFolder(t.root());
  int result = chooser.DoModal();
  driver.Stop();
  for (pid_t child : {typed_all ? -1 : typing, keys}) {
    if (child <= 0) continue;
    kill(child, SIGTERM);
    platform::WaitProcess(child);
  }
  ASSERT_TRUE(typed_all) << "the path was not typed";

  ASSERT_EQ(IDOK, result);
  size_t pos = chooser.GetStartPosition();
  ASSERT_NE(0u, pos);
  EXPECT_EQ("pick me.txt", chooser.GetNextPathName(pos));
  EXPECT_EQ(0u, pos) << "one name only";
  EXPECT_EQ(t.path("docs"), chooser.GetResolvedPathName());
}

}  // namespace

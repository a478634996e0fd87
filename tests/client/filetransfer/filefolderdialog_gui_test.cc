// The chooser over the toolkit's own file dialog, answered by typing a path
// with the keyboard as a user would.
#include "client/filetransfer/filefolderdialog.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <wx/timer.h>

#include "client/res/resstrings.h"
#include "client/shell/msgbox_compat.h"
#include "platform/process.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::filecopy::LocalTree;

class ChooserDialog : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {};

TEST_F(ChooserDialog, APathTypedIntoTheFileDialogComesBackAsNameAndFolder) {
  LocalTree t;
  t.Dir("docs");
  t.File("docs/pick me.txt", "x");
  t.File("docs/other", "y");
  std::string typed = t.path("docs/pick me.txt");
  // Types once the dialog has the focus; Escape later closes a dialog that
  // did not take the path, so that a failure cannot hang the test.
  pid_t keys = platform::SpawnProcess(
      {"sh", "-c",
       "sleep 2; xdotool type --delay 30 \"$0\"; sleep 0.5; xdotool key Return; sleep 10; "
       "xdotool key Escape",
       typed});
  ASSERT_GT(keys, 0);
  wxTimer picture;
  picture.Bind(wxEVT_TIMER, [](wxTimerEvent&) { kvtest::SaveScreenshot("typed"); });
  picture.StartOnce(2000 + 30 * static_cast<int>(typed.size()) + 300);

  CFileFolderDialog chooser(true, "", "", kFileDialogMustExist | kFileDialogMultiple,
                            LoadResString(33148), nullptr);
  chooser.SetTitle(LoadResString(33149));
  chooser.SetInitialFolder(t.root());
  int result = chooser.DoModal();
  kill(keys, SIGTERM);
  platform::WaitProcess(keys);

  ASSERT_EQ(IDOK, result);
  size_t pos = chooser.GetStartPosition();
  ASSERT_NE(0u, pos);
  EXPECT_EQ("pick me.txt", chooser.GetNextPathName(pos));
  EXPECT_EQ(0u, pos) << "one name only";
  EXPECT_EQ(t.path("docs"), chooser.GetResolvedPathName());
}

}  // namespace

// A terminal window taken down while its Add Profile dialog is still open:
// shown as after a login (the frame keeps the keyboard), holding the focus
// itself, or just gone by its last blink (its deletion still pending), and
// the window destroyed directly or closed.  Nothing of the
// dialog may run once it is gone, and the process-wide flag that says the
// dialog is open goes down with it.  This program also runs under the
// address sanitizer, where a handler reaching a destroyed dialog ends it.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/textctrl.h>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/addprofile.h"
#include "client/shell/addprofile_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/terminal/frameterminal_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/row_name.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// Who has the keyboard when the window goes; kBlinkedOut: the frame, and
// the dialog has closed itself in the same turn of the loop.
enum class Holder { kFrame, kDialog, kBlinkedOut };
enum class Ending { kDestroy, kClose };

struct TeardownCase {
  const char* name;
  Holder focus;
  Ending ending;  // how the window goes
};

const TeardownCase kTeardownCases[] = {
    {"ShownAfterLoginWindowDestroyed", Holder::kFrame, Ending::kDestroy},
    {"ShownAfterLoginWindowClosed", Holder::kFrame, Ending::kClose},
    {"HoldingTheFocusWindowDestroyed", Holder::kDialog, Ending::kDestroy},
    {"HoldingTheFocusWindowClosed", Holder::kDialog, Ending::kClose},
    {"BlinkedOutWindowDestroyed", Holder::kBlinkedOut, Ending::kDestroy},
};

class TerminalTeardown : public kvtest::WxTestSuite,
                         public ::testing::WithParamInterface<TeardownCase> {
 protected:
  void SetUp() override {
    home_.Enter();
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetBool(setting::kShowAddProfileDlg, true);
    CSshClientApp::Get().ResetForTesting();
    SetAddProfileDlgOpen(false);
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    PumpUntil([] {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 2000);
    SetAddProfileDlgOpen(false);
  }

  // A terminal window with the program's menu bar and toolbar.
  static CFrameTerminal* MakeFrame() {
    auto* frame = static_cast<CFrameTerminal*>(
        tarnwicktest::MakeTerminalFrame(wxPoint(40, 40), wxSize(640, 420), true));
    if (!frame) return nullptr;
    ConnectFrameToApp(frame);
    frame->Show();
    return frame;
  }

  kvtest::PrivateHome home_;
};

TEST_P(TerminalTeardown, WindowTakesItsOpenAddProfileDialogDownQuietly) {
  const TeardownCase& c = GetParam();
  CFrameTerminal* frame = MakeFrame();
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }, 5000));
  CDlgAddProfile* dialog = frame->ShowAddProfileDialog();
  ASSERT_NE(nullptr, dialog);
  ASSERT_TRUE(IsAddProfileDlgOpen());
  if (c.focus == Holder::kDialog) {
    dialog->Raise();
    dialog->name_field()->SetFocus();
    ASSERT_TRUE(PumpUntil(
        [&] { return dialog->IsActive() && wxWindow::FindFocus() == dialog->name_field(); },
        5000));
  } else {
    ASSERT_TRUE(PumpUntil([&] { return frame->GetView()->HasFocus(); }, 5000));
    // Shown after a login the dialog invites with its blinking button.
    EXPECT_TRUE(dialog->IsBlinking());
  }
  ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }, 5000));
  kvtest::SaveScreenshot("open");
  if (c.focus == Holder::kBlinkedOut) {
    while (!dialog->IsClosed()) dialog->BlinkStep();
    EXPECT_FALSE(IsAddProfileDlgOpen());
  }
  if (c.ending == Ending::kDestroy)
    frame->Destroy();
  else
    EXPECT_TRUE(frame->Close());
  EXPECT_TRUE(PumpUntil([] {
    wxTheApp->ProcessIdle();
    return wxTopLevelWindows.empty();
  }, 5000));
  EXPECT_FALSE(IsAddProfileDlgOpen());
  // The toolkit's last focus and timer events of the windows come now.
  PumpUntil([] { return false; }, 700);
  EXPECT_FALSE(IsAddProfileDlgOpen());
}

INSTANTIATE_TEST_SUITE_P(AddProfile, TerminalTeardown, ::testing::ValuesIn(kTeardownCases),
                         RowName());

}  // namespace

// The first login with the default profile, as a user meets it: the frame
// offers to add a profile beside the terminal, and what the user types
// right away (real key presses through the X server and the window
// manager, on a display of this test's own) reaches the shell, not the
// offer's name field.
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <string>

#include "client/shell/addprofile.h"
#include "client/shell/addprofile_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/private_display.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::ScreenOf;

class FirstLogin : public kvtest::OnPrivateDisplay<tarnwicktest::TarnwickSuite, 1280, 1024> {
 protected:
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  static CDlgAddProfile* OpenAddProfileDialog() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CDlgAddProfile*>(top);
      if (dialog && !dialog->IsClosed() && dialog->IsShown()) return dialog;
    }
    return nullptr;
  }

  // A screen row that is exactly `text`: the command's output, not the
  // command line that echoes it after the prompt.
  static bool ScreenHasRow(CSshTermEmulView* view, const std::string& text) {
    for (int row = 0; row < view->GetRows(); ++row) {
      std::string line = view->ReadScreenRow(row);
      size_t end = line.find_last_not_of(' ');
      if (line.substr(0, end == std::string::npos ? 0 : end + 1) == text) return true;
    }
    return false;
  }
};

TEST_F(FirstLogin, CommandTypedRightAfterLoginGoesToTheShell) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = frame_->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 10000)) << sshd_->log();
  ASSERT_TRUE(IsAddProfileDlgOpen());
  CDlgAddProfile* dialog = OpenAddProfileDialog();
  ASSERT_NE(dialog, nullptr);
  // The window manager has mapped the offer and settled who is active.
  PumpUntil([] { return false; }, 700);
  kvtest::SaveScreenshot("offer");

  wxUIActionSimulator keys;
  keys.Text("echo hi");
  keys.Char(WXK_RETURN);
  bool answered = PumpUntil([&] { return ScreenHasRow(view, "hi"); }, 10000);
  EXPECT_TRUE(answered) << ScreenOf(view);
  kvtest::SaveScreenshot("typed");
  wxWindow* focus = wxWindow::FindFocus();
  EXPECT_EQ(focus, view) << (focus ? focus->GetName() : wxString("none"));
  // The offer is still there, its name field untouched, inviting by
  // blinking until it goes by itself.
  ASSERT_EQ(OpenAddProfileDialog(), dialog);
  EXPECT_EQ(dialog->name_field()->GetValue(), "Profile Name");
  EXPECT_TRUE(dialog->IsBlinking());
  EXPECT_TRUE(PumpUntil([] { return !IsAddProfileDlgOpen(); }, 8000));
  EXPECT_EQ(OpenAddProfileDialog(), nullptr);

  ExitClient();
}

}  // namespace

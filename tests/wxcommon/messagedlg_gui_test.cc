// The message dialog with its "do not ask again" box on the screen: the box
// shows its whole text, also under a question shorter than the box's text.
#include <gtest/gtest.h>
#include <wx/checkbox.h>

#include <string>

#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/frame_suite.h"
#include "tests/fixtures/screenshot.h"
#include "wxcommon/messagedlg.h"
#include "wxcommon/messagedlg_wx.h"

namespace {

class MessageDialogWindow : public kvtest::FrameSuite {
 protected:
  void SetUp() override {
    MakeFrame("owner", wxSize(300, 200));
    ShowFrame();
    // Every question here may be remembered.
    previous_ = SetMessageAnswerHooks({[](const std::string&) { return 2; }, nullptr});
  }
  void TearDown() override {
    SetMessageAnswerHooks(previous_);
    kvtest::FrameSuite::TearDown();
  }
  MessageAnswerHooks previous_;
};

TEST_F(MessageDialogWindow, TheCheckBoxShowsItsWholeText) {
  const char* questions[] = {"Go?", "Save changes to profile 'a profile with a long name'?"};
  for (const char* question : questions) {
    SCOPED_TRACE(question);
    auto* dialog = new CDlgMessage(frame_, question, "Asking", MB_YESNO | MB_ICONQUESTION);
    dialog->InitDialog();
    dialog->Show();
    kvtest::WaitUntilPlaced(dialog);
    wxCheckBox* box = dialog->check_box();
    ASSERT_NE(nullptr, box);
    // The box is as wide as its text needs, and lies inside the dialog.
    EXPECT_GE(box->GetSize().x, box->GetBestSize().x);
    EXPECT_LE(box->GetRect().GetRight(), dialog->GetClientSize().x);
    kvtest::SaveScreenshot(std::string("check-box-") + std::to_string(std::string(question).size()));
    dialog->Destroy();
    kvtest::PumpUntil([] { return false; }, 50);
  }
}

}  // namespace

// The Add Profile dialog, the message dialog with its do-not-ask box and
// the key conversion prompt under X: their checks, what they store and
// the answers they end with.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "client/shell/addprofile_wx.h"
#include "client/shell/convertkeys_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/messagedlg_wx.h"

namespace {

// Drives the Add Profile dialog, the message dialog and the key conversion prompt with hand-made
// events and checks their answers and side effects. The fixture replaces the services behind Add
// Profile, so saves land in a list and menu rebuilds in a counter, while message boxes are
// recorded instead of shown. Modal dialogs run through RunModal, which queues the user's steps
// before it enters the modal loop. MessageDialog builds on the same fixture and also records the
// questions whose answers are to be remembered. What SetUp replaces, TearDown puts back.
class ShellDialogs : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "owner");
    AddProfileServices services;
    // The one existing profile; a name that equals Office in any letter case is therefore taken.
    services.profile_files = [] { return std::vector<std::string>{"Office.ssh"}; };
    services.user_base_directory = [this] { return dir_.path(); };
    services.save_profile_as = [this](const std::string& path) { saved_.push_back(path); };
    services.rebuild_profiles_menu = [this] { ++rebuilds_; };
    // The services capture this, so the earlier ones are kept here and put back in TearDown,
    // before the fixture goes away.
    previous_ = SetAddProfileServices(services);
    SetAddProfileDlgOpen(false);
  }
  void TearDown() override {
    SetAddProfileServices(previous_);
    SetAddProfileDlgOpen(false);
    frame_->Destroy();
    // Destroy only schedules a top-level window for deletion; idle processing carries it out.
    // Without this the frame and its dialogs would linger into the next test, and the count of
    // top-level windows there would be wrong.
    wxTheApp->ProcessIdle();
  }

  // A dialog shown the way the frame shows it.
  CDlgAddProfile* ShowAddProfile(bool after_connect) {
    // Lives on the heap because it is modeless: on closing it schedules its own destruction, so
    // the tests never delete it.
    auto* dialog = new CDlgAddProfile(frame_);
    dialog->SetAuto(after_connect);
    dialog->Show();
    // The flag is raised by whoever shows the dialog; the dialog itself clears it when it closes.
    SetAddProfileDlgOpen(true);
    return dialog;
  }
  static void Click(wxWindow* dialog, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(dialog->FindWindow(id));
    // ProcessEvent runs the handler before it returns, so the effects of the click can be checked
    // on the next line.
    dialog->GetEventHandler()->ProcessEvent(event);
  }
  template <typename Dialog>
  static int RunModal(Dialog* dialog, std::function<void()> steps) {
    // Queued before ShowModal, because that call returns only once the dialog has ended. The steps
    // then run from inside the modal loop.
    wxTheApp->CallAfter([dialog, steps] {
      steps();
      // Keeps a test from hanging when its steps did not end the dialog: -99 equals none of the
      // expected answers, so the comparison fails instead.
      if (dialog->IsModal()) dialog->EndModal(-99);
    });
    return dialog->ShowModal();
  }

  kvtest::TempDir dir_;
  kvtest::RecordingMessageBoxes boxes_;
  wxFrame* frame_ = nullptr;
  std::vector<std::string> saved_;
  int rebuilds_ = 0;
  AddProfileServices previous_;
};

TEST_F(ShellDialogs, AddProfileOffersProfileNameAndSavesIt) {
  CDlgAddProfile* dialog = ShowAddProfile(false);
  EXPECT_EQ("Profile Name", dialog->name_field()->GetValue());
  EXPECT_EQ("Add Current Connection to Profiles", dialog->add_button()->GetLabel());
  Click(dialog, CDlgAddProfile::kIdAdd);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ((std::vector<std::string>{dir_.path() + "/Profile Name.ssh"}), saved_);
  EXPECT_EQ(1, rebuilds_);
  EXPECT_FALSE(IsAddProfileDlgOpen());
  // The dialog is closed but deleted only at the next idle time, so it may still be asked here.
  EXPECT_TRUE(dialog->IsClosed());
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(dialog));
}

TEST_F(ShellDialogs, AddProfileRefusesBadNamesAndBlinksUntilItCloses) {
  CDlgAddProfile* dialog = ShowAddProfile(false);
  EXPECT_FALSE(dialog->IsBlinking());  // opened by the command: no blinking
  // One name for each refusal: a dot, which would make a submenu, an empty name, and a name that
  // differs from Office.ssh by letter case only.
  for (const char* name : {"my.host", "", "OFFICE"}) {
    // ChangeValue sets the text without sending a text event.
    dialog->name_field()->ChangeValue(name);
    Click(dialog, CDlgAddProfile::kIdAdd);
    EXPECT_TRUE(dialog->IsBlinking()) << name;
    EXPECT_FALSE(dialog->IsClosed()) << name;
  }
  ASSERT_EQ(3u, boxes_.shown.size());
  EXPECT_EQ("Illegal Name", boxes_.shown[0].request.caption);
  EXPECT_EQ("Name cannot be empty", boxes_.shown[1].request.text);
  EXPECT_EQ("The name is already taken. Choose another name", boxes_.shown[2].request.text);
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(IsAddProfileDlgOpen());

  // The blinking: ten colour changes, then the dialog goes away.
  std::vector<bool> colours;
  // The steps are called directly instead of waiting for the timer. Odd steps highlight the button
  // and even ones restore it, so ten steps end on the normal colour with the dialog still open;
  // the eleventh closes it.
  for (int i = 0; i < 10; ++i) {
    dialog->BlinkStep();
    colours.push_back(dialog->IsButtonHighlighted());
  }
  EXPECT_EQ((std::vector<bool>{true, false, true, false, true, false, true, false, true, false}),
            colours);
  EXPECT_FALSE(dialog->IsClosed());
  dialog->BlinkStep();
  EXPECT_TRUE(dialog->IsClosed());
  EXPECT_FALSE(dialog->IsBlinking());
  EXPECT_FALSE(IsAddProfileDlgOpen());
}

TEST_F(ShellDialogs, AddProfileShownAfterConnectBlinksWhenTheFieldLosesFocus) {
  CDlgAddProfile* dialog = ShowAddProfile(true);
  dialog->OnNameKillFocus();
  EXPECT_TRUE(dialog->IsBlinking());
  EXPECT_EQ(500, dialog->BlinkIntervalMs());  // eleven ticks: gone after 5.5 seconds
  // One step leaves the button highlighted, so the check below can tell that gaining the focus
  // restores it.
  dialog->BlinkStep();
  EXPECT_TRUE(dialog->IsButtonHighlighted());
  // Turning to the field stops it for good and restores the button.
  dialog->OnNameSetFocus();
  EXPECT_FALSE(dialog->IsBlinking());
  EXPECT_FALSE(dialog->IsButtonHighlighted());
  dialog->Close();
}

TEST_F(ShellDialogs, AddProfileTakesTwentyCharacters) {
  CDlgAddProfile* dialog = ShowAddProfile(false);
  // Exactly twenty characters, a to t, which is the longest name the field takes.
  dialog->name_field()->ChangeValue("abcdefghijklmnopqrst");
  // With the insertion point at the end the added text would extend the name if there were room.
  dialog->name_field()->SetInsertionPointEnd();
  dialog->name_field()->WriteText("uvw");  // the field takes no 21st character
  EXPECT_EQ("abcdefghijklmnopqrst", dialog->name_field()->GetValue());
  Click(dialog, CDlgAddProfile::kIdAdd);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ((std::vector<std::string>{dir_.path() + "/abcdefghijklmnopqrst.ssh"}), saved_);
}

TEST_F(ShellDialogs, AddProfileClosedWithoutAddingClearsTheFlag) {
  CDlgAddProfile* dialog = ShowAddProfile(true);
  // Starts the blinking first, so that closing has a running blink to stop as well as a flag to
  // clear.
  dialog->OnNameKillFocus();
  dialog->Close();
  EXPECT_TRUE(dialog->IsClosed());
  EXPECT_FALSE(dialog->IsBlinking());
  EXPECT_FALSE(IsAddProfileDlgOpen());
  EXPECT_TRUE(saved_.empty());
}

// Exit while the dialog holds the focus: the frame takes the dialog down
// with it, and the toolkit moves the focus off the field on the way.
TEST_F(ShellDialogs, AddProfileHoldingTheFocusGoesQuietlyWithItsFrame) {
  frame_->Show();
  ASSERT_TRUE(kvtest::PumpUntil([&] { return frame_->IsActive(); }, 5000));
  CDlgAddProfile* dialog = ShowAddProfile(true);
  dialog->Raise();
  // The focus arrives through the window system some time after Raise, so it has to be waited for.
  ASSERT_TRUE(kvtest::PumpUntil(
      [&] { return dialog->IsActive() && wxWindow::FindFocus() == dialog->name_field(); },
      5000));
  kvtest::SaveScreenshot("focused");
  frame_->Destroy();
  // TearDown destroys frame_, so it needs a new frame in place of the one just given up.
  frame_ = new wxFrame(nullptr, wxID_ANY, "owner");
  EXPECT_TRUE(kvtest::PumpUntil([] {
    wxTheApp->ProcessIdle();
    // Only the new frame is left once the old one and its dialog are really deleted, which needs
    // the idle processing above.
    return wxTopLevelWindows.size() == 1;
  }));
  EXPECT_FALSE(IsAddProfileDlgOpen());
}

class MessageDialog : public ShellDialogs {
 protected:
  void SetUp() override {
    // The base goes first here and last in TearDown, so the hooks are in place only while the base
    // fixture is set up.
    ShellDialogs::SetUp();
    previous_hooks_ = SetMessageAnswerHooks(
        {nullptr, [this](const std::string& text) { remembered_.push_back(text); }});
  }
  void TearDown() override {
    SetMessageAnswerHooks(previous_hooks_);
    ShellDialogs::TearDown();
  }
  static wxButton* ButtonOf(CDlgMessage& dialog, int answer) {
    // answers() and buttons() run in parallel: the same index means the same button.
    for (size_t i = 0; i < dialog.answers().size(); ++i)
      if (dialog.answers()[i] == answer) return dialog.buttons()[i];
    return nullptr;
  }
  static void Press(CDlgMessage& dialog, int answer) {
    wxButton* button = ButtonOf(dialog, answer);
    // A failed ASSERT leaves only this function, not the test; RunModal then ends the dialog.
    ASSERT_NE(nullptr, button);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
  }
  static void Tick(CDlgMessage& dialog) {
    // SetValue sends no event, so the one a real click would cause is sent by hand below.
    dialog.check_box()->SetValue(true);
    wxCommandEvent event(wxEVT_CHECKBOX, CDlgMessage::kIdCheck);
    event.SetInt(1);
    event.SetEventObject(dialog.check_box());
    dialog.check_box()->GetEventHandler()->ProcessEvent(event);
  }

  std::vector<std::string> remembered_;
  MessageAnswerHooks previous_hooks_;
};

TEST_F(MessageDialog, YesNoQuestionWithNoAsDefault) {
  CDlgMessage dialog(frame_, "Really?", "Asking", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  // Run by hand ahead of ShowModal, so the buttons and the default can be checked before the modal
  // loop starts.
  dialog.InitDialog();
  EXPECT_EQ("Asking", dialog.GetTitle());
  ASSERT_EQ((std::vector<int>{IDYES, IDNO}), dialog.answers());
  EXPECT_EQ("&Yes", dialog.buttons()[0]->GetLabel());
  EXPECT_EQ(dialog.buttons()[1], dialog.GetDefaultItem());
  EXPECT_EQ(293, dialog.picture());
  // The box to tick belongs to certain questions only; this text is not one of them.
  EXPECT_EQ(nullptr, dialog.check_box());
  EXPECT_EQ(IDNO, RunModal(&dialog, [&] { Press(dialog, IDNO); }));
  EXPECT_TRUE(remembered_.empty());
}

TEST_F(MessageDialog, TickedBoxRemembersTheProfileSaveQuestion) {
  const std::string question = "Save changes to profile 'office'?";
  struct Case {
    unsigned style;
    int press;
    bool tick;
    bool remembers;
  } cases[] = {
      {MB_YESNOCANCEL, IDYES, true, true},
      {MB_YESNOCANCEL, IDNO, true, true},
      {MB_YESNOCANCEL, IDYES, false, false},
      {MB_YESNOCANCEL, IDCANCEL, true, false},  // Cancel remembers on OK/Cancel only
      {MB_OKCANCEL, IDCANCEL, true, true},
      {MB_OKCANCEL, IDOK, true, true},
      {MB_RETRYCANCEL, IDRETRY, true, false},
  };
  // A question is remembered only when the box is ticked and the answer is Yes, No or OK, or
  // Cancel in an OK/Cancel box. Retry is not remembered even with the tick.
  for (const Case& c : cases) {
    remembered_.clear();
    CDlgMessage dialog(frame_, question, "Tarn", c.style);
    dialog.InitDialog();
    ASSERT_NE(nullptr, dialog.check_box());
    EXPECT_EQ("&Do not ask this question again", dialog.check_box()->GetLabel());
    EXPECT_EQ(dialog.layout().height, dialog.GetClientSize().y);
    int answer = RunModal(&dialog, [&] {
      if (c.tick) Tick(dialog);
      Press(dialog, c.press);
    });
    EXPECT_EQ(c.press, answer) << c.style << "/" << c.press;
    // The tick is reported as it stands, also in the rows where nothing is remembered.
    EXPECT_EQ(c.tick, dialog.do_not_ask());
    EXPECT_EQ(c.remembers ? std::vector<std::string>{question} : std::vector<std::string>{},
              remembered_)
        << c.style << "/" << c.press;
  }
}

TEST_F(MessageDialog, AbortClosesAndHelpGoesToTheParent) {
  int helps = 0;
  frame_->Bind(wxEVT_HELP, [&helps](wxHelpEvent&) { ++helps; });
  CDlgMessage dialog(frame_, "Disk error", "Tarn", MB_ABORTRETRYIGNORE | MB_HELP);
  dialog.InitDialog();
  // Abort, Retry and Ignore, plus Help as a fourth button.
  EXPECT_EQ(4u, dialog.buttons().size());
  EXPECT_EQ(IDABORT, RunModal(&dialog, [&] {
              Press(dialog, kMessageDialogHelp);
              EXPECT_TRUE(dialog.IsModal());  // Help leaves the box open
              Press(dialog, IDABORT);
            }));
  EXPECT_EQ(1, helps);
}

TEST_F(MessageDialog, ClosingIsCancel) {
  CDlgMessage dialog(frame_, "Go on?", "Tarn", MB_YESNO);
  // A Yes/No box has no Cancel button, yet closing it still answers IDCANCEL.
  EXPECT_EQ(IDCANCEL, RunModal(&dialog, [&] { dialog.Close(); }));
}

TEST_F(MessageDialog, EscapeIsCancelAndRemembersOnOkCancel) {
  const std::string question = "Save changes to profile 'lab'?";
  CDlgMessage dialog(frame_, question, "Tarn", MB_OKCANCEL);
  EXPECT_EQ(IDCANCEL, RunModal(&dialog, [&] {
              Tick(dialog);
              wxKeyEvent escape(wxEVT_CHAR_HOOK);
              // The key code is set directly because no real key press stands behind this event.
              // Escape must do the same as pressing Cancel, including the remembering.
              escape.m_keyCode = WXK_ESCAPE;
              escape.SetEventObject(&dialog);
              dialog.GetEventHandler()->ProcessEvent(escape);
            }));
  EXPECT_EQ(std::vector<std::string>{question}, remembered_);
}

TEST_F(ShellDialogs, ConvertKeysPromptAnswers) {
  struct Case {
    int button;
    int answer;
  } cases[] = {
      {CDlgConvertKeys::kIdYes, IDOK},
      {CDlgConvertKeys::kIdLater, kConvertKeysLater},
      {CDlgConvertKeys::kIdNever, IDCANCEL},
      {0, IDCANCEL},  // the close box
  };
  for (const Case& c : cases) {
    CDlgConvertKeys dialog(frame_);
    EXPECT_EQ("Convert private keys to PKCS#8 format", dialog.GetTitle());
    // The Never button and the close box both end with IDCANCEL, so the answer alone does not tell
    // them apart; Later has a code of its own.
    EXPECT_EQ(c.answer, RunModal(&dialog, [&] {
                if (c.button) {
                  Click(&dialog, c.button);
                } else {
                  dialog.Close();
                }
              }));
  }
  CDlgConvertKeys dialog(frame_);
  EXPECT_EQ("No, &Don't ask again",
            static_cast<wxButton*>(dialog.FindWindow(CDlgConvertKeys::kIdNever))->GetLabel());
}

}  // namespace

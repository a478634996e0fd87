// The authentication prompts under X: each dialog opens modally, masks its
// secret entries, returns what was typed and empties the entries it read;
// the keyboard-interactive dialog grows by one 48-pixel row per prompt; the
// two-entry dialogs enable OK only while their entries agree; the key
// conversion question gives its four answers; every dialog shows its
// controls whole and apart (a screenshot of each is kept).
#include <gtest/gtest.h>

#include "tests/fixtures/wx_test_app.h"
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/session/sshuserkeys.h"
#include "client/shell/authprompt_wx.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"

namespace {

// Opens the authentication dialogs for real and answers them from timers, because ShowModal blocks
// the test until something inside its own event loop acts. RunModal serves tests that own the
// dialog; AnswerNext is armed before a call that creates its dialog internally, such as the
// prompter or the report sink, and finds it among the top-level windows. Inside the loop the
// helpers type by control id and press buttons through synthetic events, and results are checked
// after the modal call returns. The fixture's event loop must be active before a dialog or timer
// is used.
class AuthPromptGuiTest : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    loop_ = new wxGUIEventLoop;
    activator_ = new wxEventLoopActivator(loop_);
  }
  void TearDown() override {
    // The timers go first, while the event loop still exists. The activator goes before the loop
    // it refers to, because its destructor makes the previously active loop current again.
    timers_.clear();
    delete activator_;
    delete loop_;
  }

  // Answers the next modal prompt dialog with `act`, from a timer that the
  // modal loop serves.
  void AnswerNext(std::function<void(CAuthDialog*)> act) {
    // The fixture owns the timer, so it outlives this call and the modal loop that fires it. It
    // cannot be a local, since AnswerNext returns before the dialog exists.
    timers_.push_back(std::make_unique<wxTimer>());
    wxTimer* timer = timers_.back().get();
    timer->Bind(wxEVT_TIMER, [timer, act](wxTimerEvent&) {
      // Looks through the windows anew on each tick, every 20 ms. As long as no prompt dialog is
      // modal the timer simply keeps running, so it may be started well before the dialog is
      // created.
      for (wxWindow* top : wxTopLevelWindows) {
        auto* d = dynamic_cast<CAuthDialog*>(top);
        if (!d || !d->IsModal()) continue;
        // Stopped before act runs, so that an event loop entered by act cannot answer a second
        // time. The return then leaves the window list alone, which act may have changed.
        timer->Stop();
        act(d);
        return;
      }
    });
    timer->Start(20);
  }

  // Runs the dialog modally; once it is up, `act` runs inside the modal
  // loop (it types and presses).  Returns the dialog's result, or -1 when
  // the dialog never came up.
  static int RunModal(CAuthDialog* dialog, const std::function<void(CAuthDialog*)>& act) {
    // Tells a dialog that was really answered from one that closed by itself: without it, a dialog
    // closing early with an OK result would look like a success.
    bool acted = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      // The timer starts before ShowModal, so early ticks may find the dialog not yet modal or not
      // yet visible. They are passed over and the next tick tries again.
      if (!dialog->IsModal() || !dialog->IsShown()) return;
      timer.Stop();
      acted = true;
      act(dialog);
    });
    // A dialog that never answers is closed after five seconds.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      // The guard's -1 also reaches the caller when act ran but did not close the dialog, because
      // ShowModal then returns -1 itself. Either way a stuck dialog fails the test instead of
      // hanging it.
      if (dialog->IsModal()) dialog->EndModal(-1);
    });
    timer.Start(20);
    guard.StartOnce(5000);
    // Both timers are locals whose handlers refer to this frame. That is sound because ShowModal
    // returns only after the modal loop has ended, and the timers are destroyed on return.
    int result = dialog->ShowModal();
    return acted ? result : -1;
  }

  static void Press(CAuthDialog* dialog, int id) {
    auto* button = wxDynamicCast(dialog->Control(id), wxButton);
    ASSERT_NE(button, nullptr) << id;
    // The click is delivered straight to the button's handlers and is finished when ProcessEvent
    // returns, without depending on pointer position, focus or the window manager.
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }

  // Gives null both when the dialog has no control with this id and when the control is not a text
  // entry, so callers can test for either with one check.
  static wxTextCtrl* Edit(CAuthDialog* dialog, int id) {
    return wxDynamicCast(dialog->Control(id), wxTextCtrl);
  }

  // Types into the entries (SetValue sends the change events typing does).
  static void Type(CAuthDialog* dialog, const std::map<int, std::string>& entries) {
    // The map is ordered by id, so entries are filled in rising id order, not in the order a test
    // lists them. In the passphrase change, 1143 is therefore typed before 1145.
    for (const auto& entry : entries) {
      wxTextCtrl* edit = Edit(dialog, entry.first);
      ASSERT_NE(edit, nullptr) << entry.first;
      edit->SetValue(wxString::FromUTF8(entry.second));
    }
  }

  // A control that is missing or is no text entry counts as not masked.
  static bool Masked(CAuthDialog* dialog, int id) {
    wxTextCtrl* edit = Edit(dialog, id);
    return edit && edit->HasFlag(wxTE_PASSWORD);
  }

  static bool Enabled(CAuthDialog* dialog, int id) { return dialog->Control(id)->IsEnabled(); }

  wxGUIEventLoop* loop_ = nullptr;
  wxEventLoopActivator* activator_ = nullptr;
  std::vector<std::unique_ptr<wxTimer>> timers_;
};

// One case per entry dialog: what it masks, what is typed, and what the
// caller reads back after OK.
struct EntryDialogCase {
  const char* name;
  // Makes a fresh dialog with its fields already filled in. It is a function, so the dialog is
  // created only when its case runs.
  std::function<std::unique_ptr<CAuthDialog>()> make;
  std::vector<int> masked;
  std::vector<int> plain;
  // Used twice: as the text to type before OK, and afterwards as the list of entries that must
  // have been emptied.
  std::map<int, std::string> typed;
  // Runs after the modal loop has ended but while the dialog object still lives, so it can read
  // both the result fields and the controls.
  std::function<void(CAuthDialog*)> check;
};

TEST_F(AuthPromptGuiTest, EntryDialogsMaskSecretsAndReturnWhatWasTyped) {
  const EntryDialogCase cases[] = {
      {"password",
       [] { return std::unique_ptr<CAuthDialog>(new CDlgPassword); },
       {1004},
       {},
       {{1004, "s\xC3\xA9same & co"}},
       [](CAuthDialog* d) {
         // The typed text holds a two-byte UTF-8 letter and an ampersand. Both have to come back
         // byte for byte, so the ampersand must not be taken as a mnemonic mark.
         EXPECT_EQ(static_cast<CDlgPassword*>(d)->password, "s\xC3\xA9same & co");
         EXPECT_EQ(d->GetTitle(), "Enter Password");
       }},
      {"password change",
       [] {
         auto* d = new CDlgChangePassword;
         d->message = "Your password has expired.";
         return std::unique_ptr<CAuthDialog>(d);
       },
       {1247, 1005, 1006},
       {},
       {{1247, "old"}, {1005, "new1"}, {1006, "new2"}},
       [](CAuthDialog* d) {
         auto* dlg = static_cast<CDlgChangePassword*>(d);
         EXPECT_EQ(dlg->old_password, "old");
         EXPECT_EQ(dlg->new_password, "new1");
         EXPECT_EQ(dlg->retyped_password, "new2");  // comparing is the caller's work
         EXPECT_EQ(static_cast<wxStaticText*>(d->Control(1266))->GetLabelText(),
                   "Your password has expired.");
       }},
      {"passphrase",
       [] {
         auto* d = new CDlgPassphrase;
         d->SetTitle("Passphrase for id_rsa");
         d->comment = "work key";
         return std::unique_ptr<CAuthDialog>(d);
       },
       {1102},
       {1100},
       {{1102, "correct horse"}},
       [](CAuthDialog* d) {
         EXPECT_EQ(static_cast<CDlgPassphrase*>(d)->passphrase, "correct horse");
         EXPECT_EQ(d->GetTitle(), "Passphrase for id_rsa");
         // The comment entry is shown for information: it is readable, unlike the passphrase, but
         // cannot be edited.
         EXPECT_EQ(Edit(d, 1100)->GetValue(), "work key");
         EXPECT_FALSE(Edit(d, 1100)->IsEditable());
         // The template's message stays; skipping and deleting are not offered.
         EXPECT_TRUE(static_cast<wxStaticText*>(d->Control(1275))
                         ->GetLabelText()
                         .StartsWith("The remote host is willing to accept this key"));
         EXPECT_FALSE(d->Control(kDlgResultSkipKey)->IsShown());
         EXPECT_FALSE(d->Control(kDlgResultDeleteKey)->IsShown());
       }},
      {"PIN",
       [] {
         auto* d = new CDlgEnterPin;
         d->provider = "SoftHSM";
         d->message = "Token PIN";
         return std::unique_ptr<CAuthDialog>(d);
       },
       {1279},
       {},
       {{1279, "123456"}},
       [](CAuthDialog* d) {
         EXPECT_EQ(static_cast<CDlgEnterPin*>(d)->pin, "123456");
         EXPECT_TRUE(d->HasFlag(wxSTAY_ON_TOP));
         EXPECT_EQ(static_cast<wxStaticText*>(d->Control(1298))->GetLabelText(), "SoftHSM");
       }},
      {"SecurID passcode",
       [] {
         auto* d = new CDlgSecurIdPasscode;
         d->next_code = false;
         return std::unique_ptr<CAuthDialog>(d);
       },
       {1210},
       {},
       {{1210, std::string(120, '7')}},
       [](CAuthDialog* d) {
         // At most 99 bytes are taken; the token line shows only for the
         // next code.
         EXPECT_EQ(static_cast<CDlgSecurIdPasscode*>(d)->passcode, std::string(99, '7'));
         EXPECT_FALSE(d->Control(1204)->IsShown());
       }},
      {"SecurID passcode cut at a character boundary",
       [] { return std::unique_ptr<CAuthDialog>(new CDlgSecurIdPasscode); },
       {1210},
       {},
       {{1210, std::string(98, '1') + "\xC3\xA9"}},
       [](CAuthDialog* d) {
         // 98 digits and a two-byte letter make 100 bytes, one over the limit of 99. Cutting at
         // byte 99 would keep half of the letter, so the whole letter is dropped and 98 bytes
         // remain.
         EXPECT_EQ(static_cast<CDlgSecurIdPasscode*>(d)->passcode, std::string(98, '1'));
       }},
      {"SecurID new PIN",
       [] {
         auto* d = new CDlgSecurIdNewPin;
         d->message = "Enter a new PIN of 4 to 8 digits.";
         return std::unique_ptr<CAuthDialog>(d);
       },
       {1212, 1214},
       {},
       {{1212, "2468"}, {1214, "2469"}},
       [](CAuthDialog* d) {
         auto* dlg = static_cast<CDlgSecurIdNewPin*>(d);
         // The two PINs differ in their last digit, yet OK is accepted and both are returned: this
         // dialog leaves the comparison to its caller.
         EXPECT_EQ(dlg->pin, "2468");
         EXPECT_EQ(dlg->confirm, "2469");
         EXPECT_EQ(static_cast<wxStaticText*>(d->Control(1204))->GetLabelText(),
                   "Enter a new PIN of 4 to 8 digits.");
       }},
      {"PAM without echo",
       [] {
         auto* d = new CDlgPam;
         d->question = "Password: ";
         return std::unique_ptr<CAuthDialog>(d);
       },
       {1285},
       {},
       {{1285, "pam secret"}},
       [](CAuthDialog* d) { EXPECT_EQ(static_cast<CDlgPam*>(d)->answer, "pam secret"); }},
      {"PAM with echo",
       [] {
         auto* d = new CDlgPam;
         d->question = "Login: ";
         d->echo = true;
         return std::unique_ptr<CAuthDialog>(d);
       },
       {},
       {1285},
       {{1285, "alice"}},
       [](CAuthDialog* d) { EXPECT_EQ(static_cast<CDlgPam*>(d)->answer, "alice"); }},
  };
  for (const EntryDialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CAuthDialog> dialog = c.make();
    // Masking is checked inside the modal loop, before anything is typed. Pressing OK is what
    // moves the entries' texts into the dialog's fields, so c.check can run only after this call.
    int result = RunModal(dialog.get(), [&](CAuthDialog* d) {
      for (int id : c.masked) EXPECT_TRUE(Masked(d, id)) << id;
      for (int id : c.plain) EXPECT_FALSE(Masked(d, id)) << id;
      Type(d, c.typed);
      Press(d, kDlgResultOk);
    });
    EXPECT_EQ(result, kDlgResultOk);
    c.check(dialog.get());
    // What was read is no longer in the entries.
    for (const auto& entry : c.typed) EXPECT_TRUE(Edit(dialog.get(), entry.first)->IsEmpty());
  }
}

// The dialogs as the methods fill them, each with more than the shortest
// texts, so that wrapping and the widest labels are seen.
struct LayoutCase {
  const char* name;
  std::function<std::unique_ptr<CAuthDialog>()> make;
};

// The geometry is checked while the dialog is on the screen, since the controls have their final
// sizes and their wrapped labels only then.
TEST_F(AuthPromptGuiTest, EveryDialogShowsItsControlsWholeAndApart) {
  const LayoutCase cases[] = {
      {"password", [] { return std::unique_ptr<CAuthDialog>(new CDlgPassword); }},
      {"password-change",
       [] {
         auto* d = new CDlgChangePassword;
         d->message = "Your password has expired and must be changed before you can log in "
                      "to this host again.";
         return std::unique_ptr<CAuthDialog>(d);
       }},
      {"passphrase",
       [] {
         auto* d = new CDlgPassphrase;
         d->SetTitle("Enter Passphrase for Private Key \"id_rsa_2048_a\"");
         d->comment = "2048-bit rsa, alice@build.example, Mon Dec 14 2026";
         d->offer_skip_delete = true;
         return std::unique_ptr<CAuthDialog>(d);
       }},
      {"passphrase-change",
       [] {
         auto* d = new CDlgChangePassphrase;
         d->comment = "2048-bit rsa, alice@build.example";
         d->key_file = "/home/alice/.ssh2/id_rsa_2048_a";
         return std::unique_ptr<CAuthDialog>(d);
       }},
      {"pin",
       [] {
         auto* d = new CDlgEnterPin;
         d->provider = "SoftHSM slot 0";
         d->message = "Enter the PIN of the token to unlock its keys.";
         return std::unique_ptr<CAuthDialog>(d);
       }},
      {"two-fields",
       [] {
         auto* d = new CDlgTwoFields;
         d->SetMessage("Choose a new PIN for the token and type it twice.");
         d->SetLabel(0, "&New PIN:");
         d->SetLabel(1, "&Confirm new PIN:");
         return std::unique_ptr<CAuthDialog>(d);
       }},
      {"keyboard-interactive",
       [] {
         auto* d = new CDlgKbdInteractive;
         d->SetText("Two-step login", "Answer the questions of the server to log in.");
         d->AddPrompt("Password: ", false);
         d->AddPrompt("Verification code: ", true);
         d->AddPrompt("Favourite colour: ", true);
         return std::unique_ptr<CAuthDialog>(d);
       }},
      {"pam",
       [] {
         auto* d = new CDlgPam;
         d->question = "Password for alice on build.example: ";
         return std::unique_ptr<CAuthDialog>(d);
       }},
      {"banner",
       [] {
         return std::unique_ptr<CAuthDialog>(
             new CDlgUserAuthBanner("Authorised use only.\nAll activity is logged."));
       }},
      {"securid-passcode",
       [] {
         auto* d = new CDlgSecurIdPasscode;
         d->next_code = true;
         return std::unique_ptr<CAuthDialog>(d);
       }},
      {"securid-new-pin",
       [] {
         auto* d = new CDlgSecurIdNewPin;
         d->message = "Enter a new PIN of 4 to 8 digits, then type it again to confirm it.";
         return std::unique_ptr<CAuthDialog>(d);
       }},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CAuthDialog> dialog = c.make();
    int result = RunModal(dialog.get(), [&](CAuthDialog* d) {
      // A child's rectangle is given relative to its parent's client area, so the area to compare
      // with starts at 0,0 and not at the dialog's place on the screen.
      const wxRect client(wxPoint(0, 0), d->GetClientSize());
      std::vector<wxWindow*> shown;
      // Hidden controls, such as skip and delete when they are not offered, may share space with
      // others and are left out.
      for (wxWindow* child : d->GetChildren())
        if (child->IsShown()) shown.push_back(child);
      for (size_t i = 0; i < shown.size(); ++i) {
        const wxRect r = shown[i]->GetRect();
        const wxString what = wxString::Format("control %d", shown[i]->GetId());
        EXPECT_TRUE(client.Contains(r)) << what << " leaves the dialog";
        // Labels and buttons are not cut.
        if (wxDynamicCast(shown[i], wxStaticText) || wxDynamicCast(shown[i], wxButton)) {
          // The best size is what the control needs for its current label and font, so a smaller
          // width means that text is cut off. Buttons are also checked for height below.
          EXPECT_GE(r.width, shown[i]->GetBestSize().x) << what;
        }
        if (wxDynamicCast(shown[i], wxButton)) {
          EXPECT_GE(r.height, shown[i]->GetBestSize().y) << what;
        }
        // Starting at i + 1 compares each pair once and never a control with itself.
        for (size_t j = i + 1; j < shown.size(); ++j) {
          EXPECT_FALSE(r.Intersects(shown[j]->GetRect()))
              << what << " overlaps control " << shown[j]->GetId();
        }
      }
      kvtest::SaveScreenshot(c.name);
      // Cancel serves for all the cases: the banner has no other way out, as its single button
      // labelled "Ok" carries the Cancel id.
      Press(d, kDlgResultCancel);
    });
    EXPECT_EQ(result, kDlgResultCancel);
  }
}

TEST_F(AuthPromptGuiTest, CancelAndTheCloseBoxReadNothing) {
  // Closing the window has to give the same result as the Cancel button, and in both cases the
  // text already typed must not reach the password field.
  for (bool close_box : {false, true}) {
    SCOPED_TRACE(close_box);
    CDlgPassword dialog;
    dialog.caption = "Login to build.example";
    wxString title;
    int result = RunModal(&dialog, [&](CAuthDialog* d) {
      title = d->GetTitle();
      Type(d, {{1004, "typed"}});
      if (close_box) {
        d->Close();
      } else {
        Press(d, kDlgResultCancel);
      }
    });
    EXPECT_EQ(result, kDlgResultCancel);
    EXPECT_EQ(title, "Login to build.example");
    EXPECT_EQ(dialog.password, "");
  }
}

TEST_F(AuthPromptGuiTest, KbdInteractiveGrowsOneRowPerPromptUpToTwenty) {
  CDlgKbdInteractive empty;
  // Builds the controls and the layout without showing the dialog, so sizes can be read with no
  // modal loop. Prompts have to be added before this call to get their rows.
  empty.Prepare();
  const wxSize base = empty.GetClientSize();
  const wxPoint base_ok = empty.Control(kDlgResultOk)->GetPosition();
  const wxPoint base_cancel = empty.Control(kDlgResultCancel)->GetPosition();
  EXPECT_EQ(empty.Control(CDlgKbdInteractive::kFirstEditId), nullptr);

  // The three counts stand for an ordinary dialog, the limit and one past it. With 48 pixels a
  // row, 3 prompts add 144 pixels, while 20 and 21 both add 960.
  for (int n : {3, 20, 21}) {
    SCOPED_TRACE(n);
    CDlgKbdInteractive dialog;
    // Odd prompts are echoed and even ones are not, so the masking check below notices an echo
    // flag that lands on the wrong row.
    for (int i = 0; i < n; ++i) dialog.AddPrompt("Prompt " + std::to_string(i), i % 2 == 1);
    dialog.Prepare();
    const int rows = std::min(n, 20);
    EXPECT_EQ(dialog.GetClientSize(), wxSize(base.x, base.y + rows * 48));
    wxWindow* ok = dialog.Control(kDlgResultOk);
    // The buttons move down by exactly the height that the rows add, so they keep their distance
    // from the bottom edge.
    EXPECT_EQ(ok->GetPosition(), base_ok + wxPoint(0, rows * 48));
    EXPECT_EQ(dialog.Control(kDlgResultCancel)->GetPosition(), base_cancel + wxPoint(0, rows * 48));
    for (int i = 0; i < rows; ++i) {
      ASSERT_NE(Edit(&dialog, 30000 + i), nullptr) << i;
      EXPECT_EQ(Masked(&dialog, 30000 + i), i % 2 == 0) << i;
    }
    EXPECT_EQ(dialog.Control(30000 + rows), nullptr);  // a 21st prompt gets no row
    // Row ids run on from 30000, so the last entry is 30000 + rows - 1. The OK button must start
    // at or below its lower edge and still end inside the dialog.
    wxRect last = dialog.Control(30000 + rows - 1)->GetRect();
    EXPECT_GE(ok->GetPosition().y, last.GetBottom());
    EXPECT_LE(ok->GetRect().GetBottom(), dialog.GetClientSize().y);
  }
}

TEST_F(AuthPromptGuiTest, KbdInteractiveReturnsOneAnswerPerRow) {
  CDlgKbdInteractive dialog;
  dialog.SetText("Two-step login", "Answer both questions.");
  dialog.AddPrompt("Password: ", false);
  dialog.AddPrompt("Code: ", true);
  dialog.AddPrompt("Colour: ", true);
  // Index 2 is the third prompt. Nothing is typed there later, so "blue" has to come back as the
  // answer just as if the user had entered it.
  dialog.SetDefaultAnswer(2, "blue");
  wxString title, instruction, preset;
  wxWindow* focused = nullptr;
  int result = RunModal(&dialog, [&](CAuthDialog* d) {
    // The focus has to be read inside the modal loop, before typing and closing can change it.
    focused = wxWindow::FindFocus();
    title = d->GetTitle();
    instruction = static_cast<wxStaticText*>(d->Control(2153))->GetLabelText();
    preset = Edit(d, 30002)->GetValue();
    Type(d, {{30000, "pw"}, {30001, "424242"}});
    Press(d, kDlgResultOk);
  });
  ASSERT_EQ(result, kDlgResultOk);
  EXPECT_EQ(title, "Two-step login");
  EXPECT_EQ(instruction, "Answer both questions.");
  EXPECT_EQ(preset, "blue");
  EXPECT_EQ(focused, dialog.Control(30000));  // the dialog puts the focus on the first entry
  std::vector<std::string> answers(3);
  // The answers are kept by the dialog itself, so they can still be read after OK although the
  // entries are already empty.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(dialog.GetAnswer(i, &answers[i]));
  EXPECT_EQ(answers, (std::vector<std::string>{"pw", "424242", "blue"}));
  std::string none;
  // With three prompts the valid indexes are 0 to 2; index 3 is refused through the return value.
  EXPECT_FALSE(dialog.GetAnswer(3, &none));
  EXPECT_TRUE(Edit(&dialog, 30000)->IsEmpty());
}

TEST_F(AuthPromptGuiTest, TwoFieldsEnablesOkOnlyWhileTheValuesMatch) {
  CDlgTwoFields dialog;
  dialog.SetTitle("New PIN");
  dialog.SetLabel(0, "&PIN:");
  dialog.SetLabel(1, "&Again:");
  // The dialog has two fields, 0 and 1. A label for index 2 must be harmless, and GetValue(2)
  // below reports failure.
  dialog.SetLabel(2, "ignored");
  // Masking is set per field: only field 0 gets a mask character, so field 1 must show its text.
  dialog.SetPasswordChar(0, '*');
  dialog.SetMatchRequired(true);
  std::vector<bool> enabled;
  // Both start as the opposite of what is expected, so the checks cannot pass if the callback
  // never ran.
  bool masked0 = false, masked1 = true;
  int result = RunModal(&dialog, [&](CAuthDialog* d) {
    masked0 = Masked(d, 2156);
    masked1 = Masked(d, 2157);
    enabled.push_back(Enabled(d, kDlgResultOk));  // both empty
    Type(d, {{2156, "1234"}});
    enabled.push_back(Enabled(d, kDlgResultOk));
    Type(d, {{2157, "1234"}});
    enabled.push_back(Enabled(d, kDlgResultOk));
    Type(d, {{2157, "12345"}});
    enabled.push_back(Enabled(d, kDlgResultOk));
    Type(d, {{2156, "12345"}});
    enabled.push_back(Enabled(d, kDlgResultOk));
    Press(d, kDlgResultOk);
  });
  EXPECT_EQ(result, kDlgResultOk);
  // In order: both empty agree; "1234" against empty differs; "1234" twice agrees; "1234" against
  // "12345" differs; "12345" twice agrees. OK is thus reconsidered when either field changes, and
  // a shared beginning is not enough.
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_TRUE(masked0);
  EXPECT_FALSE(masked1);
  EXPECT_EQ(dialog.GetTitle(), "New PIN");
  std::string v0, v1, v2;
  EXPECT_TRUE(dialog.GetValue(0, &v0));
  EXPECT_TRUE(dialog.GetValue(1, &v1));
  EXPECT_FALSE(dialog.GetValue(2, &v2));
  EXPECT_EQ(v0, "12345");
  EXPECT_EQ(v1, "12345");

  // Without the match requirement OK stays enabled.
  CDlgTwoFields free_form;
  free_form.Prepare();
  // Makes the fields differ, "a" against empty, which would turn OK off if matching were required.
  static_cast<wxTextCtrl*>(free_form.Control(2156))->SetValue("a");
  EXPECT_TRUE(free_form.Control(kDlgResultOk)->IsEnabled());
}

TEST_F(AuthPromptGuiTest, ChangePassphraseStartsWithOldEmptyAndMatchesTheNewOnes) {
  CDlgChangePassphrase dialog;
  // Set to prove that a value the caller leaves in the field is not shown: the entry starts empty,
  // and the field is overwritten with what the user types.
  dialog.old_passphrase = "filled by the caller";
  dialog.comment = "work key";
  dialog.key_file = "/home/u/.ssh2/id_rsa";
  std::vector<bool> enabled;
  wxString old_shown, file_shown;
  int result = RunModal(&dialog, [&](CAuthDialog* d) {
    old_shown = Edit(d, 1145)->GetValue();
    file_shown = static_cast<wxStaticText*>(d->Control(1147))->GetLabelText();
    for (int id : {1143, 1144, 1145}) EXPECT_TRUE(Masked(d, id)) << id;
    // The new passphrase is filled in while its repetition is still empty, so OK has to be off.
    // The old passphrase takes no part in the comparison.
    Type(d, {{1145, "old one"}, {1143, "new one"}});
    enabled.push_back(Enabled(d, kDlgResultOk));
    Type(d, {{1144, "new one"}});
    enabled.push_back(Enabled(d, kDlgResultOk));
    Type(d, {{1144, "New one"}});  // the comparison is exact
    enabled.push_back(Enabled(d, kDlgResultOk));
    // Makes the two agree again before OK is pressed, since the step before left them different in
    // the case of one letter.
    Type(d, {{1144, "new one"}});
    Press(d, kDlgResultOk);
  });
  EXPECT_EQ(result, kDlgResultOk);
  EXPECT_EQ(old_shown, "");
  EXPECT_EQ(file_shown, "/home/u/.ssh2/id_rsa");
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(dialog.old_passphrase, "old one");
  EXPECT_EQ(dialog.new_passphrase, "new one");
  EXPECT_EQ(dialog.retyped_passphrase, "new one");
}

TEST_F(AuthPromptGuiTest, AskKeyPassphraseGivesItsFourAnswers) {
  struct Case {
    int button;
    AskKeyPassphraseResult result;
    const char* passphrase;
  } cases[] = {
      {kDlgResultOk, kAskKeyPassphraseOk, "pass phrase"},
      {kDlgResultOk, kAskKeyPassphraseOk, ""},  // an empty passphrase is an answer
      {kDlgResultSkipKey, kAskKeyPassphraseSkip, "unused"},
      {kDlgResultDeleteKey, kAskKeyPassphraseDelete, "unused"},
      {kDlgResultCancel, kAskKeyPassphraseCancel, "unused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    wxString title, message, comment;
    bool offered = false;
    // Armed before AskKeyPassphrase, which does not return until its dialog has been answered. The
    // captured locals are filled in during that call and are still in scope then.
    AnswerNext([&](CAuthDialog* d) {
      title = d->GetTitle();
      // The label is wrapped to its width: compare it as one line.
      message = static_cast<wxStaticText*>(d->Control(1275))->GetLabelText();
      message.Replace("\n", " ");
      comment = Edit(d, 1100)->GetValue();
      offered = d->Control(kDlgResultSkipKey)->IsShown() &&
                d->Control(kDlgResultDeleteKey)->IsShown();
      // Text is typed in every case, also before skip, delete and cancel, so that the check on the
      // caller's string shows it is not passed on with those answers.
      Type(d, {{1102, c.passphrase}});
      Press(d, c.button);
    });
    // A marker for "not written". Only the OK answer may replace it, and an empty passphrase given
    // with OK must replace it too, leaving an empty string.
    std::string passphrase = "before";
    EXPECT_EQ(AskKeyPassphrase("/home/u/.ssh2/userkeys/id_dsa_1024_a", "old key", &passphrase),
              c.result);
    EXPECT_EQ(passphrase, c.result == kAskKeyPassphraseOk ? c.passphrase : "before");
    // The title and the message name the key by the last part of its path, not by the whole path
    // handed in.
    EXPECT_EQ(title, "Enter Passphrase for Private Key \"id_dsa_1024_a\"");
    EXPECT_EQ(message,
              "You have to provide a passphrase to convert private key \"id_dsa_1024_a\" to "
              "FIPS-compartible format");
    EXPECT_EQ(comment, "old key");
    EXPECT_TRUE(offered);
  }
}

TEST_F(AuthPromptGuiTest, BannerShowsItsLinesReadOnly) {
  CDlgUserAuthBanner dialog("Authorised use only.\nAll activity is logged.\n\nBye");
  int lines = 0;
  wxString second;
  bool editable = true;
  int result = RunModal(&dialog, [&](CAuthDialog* d) {
    wxTextCtrl* edit = Edit(d, 1225);
    lines = edit->GetNumberOfLines();
    second = edit->GetLineText(1);
    editable = edit->IsEditable();
    // The only button reads "Ok" but has the Cancel id, so dismissing the banner always ends with
    // the Cancel result.
    EXPECT_EQ(static_cast<wxButton*>(d->Control(kDlgResultCancel))->GetLabel(), "Ok");
    Press(d, kDlgResultCancel);
  });
  EXPECT_EQ(result, kDlgResultCancel);
  EXPECT_EQ(dialog.GetTitle(), "Server banner message");
  EXPECT_EQ(lines, 4);
  EXPECT_EQ(second, "All activity is logged.");
  EXPECT_FALSE(editable);
}

// The prompter the password and keyboard-interactive methods call.
TEST_F(AuthPromptGuiTest, PrompterPassesAnswersAndCancels) {
  WxAuthPrompter prompter;
  std::vector<std::string> answers;
  AnswerNext([](CAuthDialog* d) {
    Type(d, {{30000, "first"}, {30001, "second"}});
    Press(d, kDlgResultOk);
  });
  // The flag of a prompt is its echo setting. The answers come back in the order of the prompts,
  // one per prompt.
  EXPECT_TRUE(prompter.AskKbdInteractive("name", "", {{"One: ", false}, {"Two: ", true}},
                                         &answers));
  EXPECT_EQ(answers, (std::vector<std::string>{"first", "second"}));

  std::string password;
  wxString caption;
  AnswerNext([&](CAuthDialog* d) {
    caption = d->GetTitle();
    Type(d, {{1004, "pw"}});
    Press(d, kDlgResultOk);
  });
  // The text passed in becomes the title of the password dialog.
  EXPECT_TRUE(prompter.AskPassword("Password for alice", &password));
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(caption, "Password for alice");

  std::string old_pw, new_pw, retyped;
  // Cancel has to be reported as false, so that the caller can tell it from a change with empty
  // passwords.
  AnswerNext([](CAuthDialog* d) { Press(d, kDlgResultCancel); });
  EXPECT_FALSE(prompter.AskPasswordChange("Change it", &old_pw, &new_pw, &retyped));

  // Created only now, for the mismatch notice, which is a message box and not one of the dialogs
  // that AnswerNext looks for.
  kvtest::RecordingMessageBoxes boxes;
  prompter.ShowPasswordMismatch();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].request.text, "Passwords didn't match!");
  EXPECT_EQ(boxes.shown[0].request.style, MB_OK);
  EXPECT_EQ(boxes.shown[0].request.caption, "Kelvarin SSH Client");
}

// The connection's report sink: boxes go to the message-box helpers with
// their caption, style and help topic; the prompts open the dialogs.
TEST_F(AuthPromptGuiTest, ReportSinkShowsBoxesAndAsksThroughTheDialogs) {
  WxReportSink sink;
  {
    kvtest::RecordingMessageBoxes boxes;
    SshReportBox box;
    box.text = "Error reading the private key.";
    box.caption = "Wrong Passphrase";
    box.buttons = kSshBoxOkCancel;
    box.icon = kSshBoxIconWarning;
    box.help_context = 4012;
    // The sink knows just two outcomes for this box: IDOK becomes OK, and anything else tried
    // here, IDNO included, becomes Cancel.
    for (int answer : {IDOK, IDCANCEL, IDNO}) {
      boxes.answer = answer;
      EXPECT_EQ(sink.ShowBox(box), answer == IDOK ? kSshAnswerOk : kSshAnswerCancel);
    }
    ASSERT_EQ(boxes.shown.size(), 3u);
    const MessageBoxRequest& shown = boxes.shown[0].request;
    EXPECT_EQ(shown.text, box.text);
    EXPECT_EQ(shown.caption, "Wrong Passphrase");
    // The box names its buttons, its icon and a help topic. The help topic shows up twice in the
    // request, as its number and as MB_HELP in the style.
    EXPECT_EQ(shown.style, MB_OKCANCEL | MB_ICONWARNING | MB_HELP);
    EXPECT_EQ(shown.help_context, 4012);
    EXPECT_EQ(boxes.shown[1].request.help_context, 4012);
  }

  std::string passphrase;
  wxString title, comment;
  AnswerNext([&](CAuthDialog* d) {
    title = d->GetTitle();
    comment = Edit(d, 1100)->GetValue();
    // A passphrase asked for while connecting offers no skip button, unlike the key conversion
    // question, which shows both skip and delete.
    EXPECT_FALSE(d->Control(kDlgResultSkipKey)->IsShown());
    Type(d, {{1102, "phrase"}});
    Press(d, kDlgResultOk);
  });
  EXPECT_TRUE(sink.AskPassphrase("Enter Passphrase for Private Key \"id_rsa\"", "laptop",
                                 &passphrase));
  EXPECT_EQ(passphrase, "phrase");
  EXPECT_EQ(title, "Enter Passphrase for Private Key \"id_rsa\"");
  EXPECT_EQ(comment, "laptop");

  std::string pam;
  bool masked = true;
  wxString question;
  AnswerNext([&](CAuthDialog* d) {
    masked = Masked(d, 1285);
    question = static_cast<wxStaticText*>(d->Control(1287))->GetLabelText();
    Type(d, {{1285, "yes"}});
    Press(d, kDlgResultOk);
  });
  // The second argument asks for echo, so the entry must not be masked; masked starts as true so
  // that the callback has to clear it.
  EXPECT_TRUE(sink.AskPam("Continue?", true, &pam));
  EXPECT_EQ(pam, "yes");
  EXPECT_FALSE(masked);
  EXPECT_EQ(question, "Continue?");

  std::string password = "untouched";
  AnswerNext([](CAuthDialog* d) { Press(d, kDlgResultCancel); });
  EXPECT_FALSE(sink.AskPassword(&password));
  // On Cancel the caller's string keeps its old value and is not cleared.
  EXPECT_EQ(password, "untouched");

  wxString banner;
  AnswerNext([&](CAuthDialog* d) {
    banner = Edit(d, 1225)->GetValue();
    Press(d, kDlgResultCancel);
  });
  // Returns once the banner has been dismissed, so the text captured in the callback is available
  // on the next line. The final line break is kept.
  sink.ShowBanner("Welcome\n");
  EXPECT_EQ(banner, "Welcome\n");
}

// The key conversion's form of the question copies the passphrase, cut to
// the caller's buffer.
TEST_F(AuthPromptGuiTest, KeyPassphraseProcCopiesIntoTheCallersBuffer) {
  struct Case {
    int button;
    int result;
    const char* typed;
    const char* copied;
  } cases[] = {
      {kDlgResultOk, SSH_ASK_KEY_PASSPHRASE_OK, "abcdefghij", "abcdefg"},  // 8-byte buffer
      {kDlgResultOk, SSH_ASK_KEY_PASSPHRASE_OK, "abc", "abc"},
      {kDlgResultSkipKey, SSH_ASK_KEY_PASSPHRASE_SKIP, "abc", "unset"},
      {kDlgResultDeleteKey, SSH_ASK_KEY_PASSPHRASE_DELETE, "abc", "unset"},
      {kDlgResultCancel, SSH_ASK_KEY_PASSPHRASE_CANCEL, "abc", "unset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    AnswerNext([&](CAuthDialog* d) {
      Type(d, {{1102, c.typed}});
      Press(d, c.button);
    });
    // Filled afresh for each case, so a copy made in an earlier round cannot pass for an untouched
    // buffer.
    char buffer[8] = "unset";
    EXPECT_EQ(WxAskKeyPassphraseProc("/k/id_rsa", "", buffer, sizeof buffer, nullptr), c.result);
    EXPECT_STREQ(buffer, c.copied);
  }
}

}  // namespace

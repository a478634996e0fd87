// The SecurID login in the running client against kv_ssh2_server: the
// passcode and new-PIN dialogs and the method's message boxes come up as
// the user sees them, are answered through their widgets, and the shell
// that follows answers.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/shell/authprompt_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/ssh2_server_process.h"
#include "wxcommon/messagebox_wx.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::PasteInto;
using tarnwicktest::ScreenHolds;
using tarnwicktest::ScreenOf;

// Sends the event straight to the button's own handler and returns once it is processed; as a
// command event it can climb from there to the dialog. A missing button fails the test but leaves
// only this function, so the caller carries on.
void Click(wxWindow* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// A control that is missing and one that is no text field fail alike, since the cast gives null
// for both. SetValue replaces what the field held.
void Type(wxWindow* dialog, int id, const std::string& text) {
  auto* edit = wxDynamicCast(dialog->FindWindow(id), wxTextCtrl);
  ASSERT_NE(edit, nullptr) << id;
  edit->SetValue(wxString::FromUTF8(text.c_str()));
}

// The texts of a box, in their order on it.
std::string BoxText(wxWindow* box) {
  // Labels are joined by one blank, while a line break inside a label stays, as in the expected
  // "PIN.\nWould you" further down.
  std::string text;
  for (wxWindow* child : box->GetChildren()) {
    auto* label = wxDynamicCast(child, wxStaticText);
    if (label && !label->GetLabel().empty())
      text += (text.empty() ? "" : " ") + std::string(label->GetLabel().utf8_str());
  }
  return text;
}

// Answers the SecurID dialogs and the message boxes that come up, from a
// timer that their modal loops serve, saving a picture of each SecurID
// dialog and box; records what it saw.
class SecurIdAnswerer {
 public:
  // Must exist before the login starts: a modal dialog holds up the test's own code, and only this
  // repeating 25 ms tick can answer it.
  SecurIdAnswerer() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AnswerOpenDialog(); });
    timer_.Start(25);
  }
  ~SecurIdAnswerer() { timer_.Stop(); }

  // Used up from the front, one per passcode dialog; once empty, the dialog is cancelled.
  std::vector<std::string> passcodes;
  // The new PIN and its repetition. A pair that differs brings on the mismatch box.
  std::vector<std::pair<std::string, std::string>> pins;
  std::vector<bool> yes;  // SecurID questions, in order
  // One entry per dialog or box: "251" or "251 wait" for a passcode, "252 " or "box " before the
  // text of the others.
  std::vector<std::string> shown;

 private:
  void AnswerOpenDialog() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = wxDynamicCast(top, wxDialog);
      // A dialog that is not yet in its modal loop is left for a later tick. Each tick answers at
      // most one dialog and returns, because the click may close it and change the list being
      // walked.
      if (!dialog || !dialog->IsModal() || !dialog->IsShown()) continue;
      if (auto* passcode = dynamic_cast<CDlgSecurIdPasscode*>(dialog)) {
        // The same dialog class asks for both codes; a visible control 1204 marks the request for
        // the next token code.
        bool wait = passcode->Control(1204) && passcode->Control(1204)->IsShown();
        shown.push_back(wait ? "251 wait" : "251");
        kvtest::SaveScreenshot(wait ? "securid-passcode-next-code" : "securid-passcode");
        if (passcodes.empty()) {
          Click(dialog, kDlgResultCancel);
          return;
        }
        Type(dialog, 1210, passcodes.front());
        // Taken off before the click, so whatever the click sets off finds only the answers still
        // to come.
        passcodes.erase(passcodes.begin());
        Click(dialog, kDlgResultOk);
        return;
      }
      if (auto* pin = dynamic_cast<CDlgSecurIdNewPin*>(dialog)) {
        auto* message = wxDynamicCast(pin->Control(1204), wxStaticText);
        std::string text = message ? std::string(message->GetLabel().utf8_str()) : "";
        // The message is wrapped to the dialog's width at blanks.
        std::replace(text.begin(), text.end(), '\n', ' ');
        shown.push_back("252 " + text);
        kvtest::SaveScreenshot(text.find("characters") != std::string::npos
                                   ? "securid-new-pin-alphanumeric"
                                   : "securid-new-pin-digits");
        if (pins.empty()) {
          Click(dialog, kDlgResultCancel);
          return;
        }
        Type(dialog, 1212, pins.front().first);
        Type(dialog, 1214, pins.front().second);
        pins.erase(pins.begin());
        Click(dialog, kDlgResultOk);
        return;
      }
      if (auto* box = dynamic_cast<CMessageBoxDialog*>(dialog)) {
        std::string text = BoxText(box);
        // Tells the method's own boxes from the others by the capital letters "PIN". A box without
        // them is accepted and leaves no entry in shown.
        bool securid = text.find("PIN") != std::string::npos;
        if (!securid) {
          // The host-key question for the test server: save the key.
          Click(dialog, box->FindWindow(wxID_YES) ? wxID_YES : wxID_OK);
          return;
        }
        shown.push_back("box " + text);
        // The number is the box's place among all entries, dialogs included: after "251", the mode
        // box is saved as securid-box-2.
        kvtest::SaveScreenshot("securid-box-" + std::to_string(shown.size()));
        if (!box->FindWindow(wxID_YES)) {
          Click(dialog, wxID_OK);
          return;
        }
        // With no answer left, a question gets No.
        bool answer = !yes.empty() && yes.front();
        if (!yes.empty()) yes.erase(yes.begin());
        Click(dialog, answer ? wxID_YES : wxID_NO);
        return;
      }
    }
  }

  wxTimer timer_;
};

class TarnwickSecurId : public tarnwicktest::TarnwickSuite {
 protected:
  void TearDown() override {
    // A test that stopped during the login leaves the real boxes on; the recording backend has to
    // be back before ExitClient can raise one.
    SetMessageBoxBackend(&boxes_);
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  // Starts the server with the script and the client for it with the
  // SecurID method only, the real message boxes on; waits for the shell
  // and checks that it answers.
  void LogInAndUseTheShell(const std::string& script) {
    ASSERT_TRUE(server_.Start(script, {"--user", kvtest::TestUser()})) << server_.error();
    ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
    ASSERT_NO_FATAL_FAILURE(StartClientOn(server_.port_text(), kvtest::TestUser()));
    GetGlobalSettings()->SetString(setting::kAuthMethods, "securid-1@kelvarin.com");
    // The answerer recognises boxes as CMessageBoxDialog windows, so the login needs the real
    // ones. They go off again before the client exits.
    SetMessageBoxBackend(&DefaultMessageBoxBackend());
    ASSERT_NO_FATAL_FAILURE(WaitForSessions());
    CSshTermEmulView* view = WaitForShell();
    ASSERT_NE(view, nullptr);
    PasteInto(view, "securid shell\n");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHolds(view, "securid shell"); }, 15000))
        << ScreenOf(view);
    SetMessageBoxBackend(&boxes_);
    ExitClient();
  }

  kvtest::Ssh2ServerProcess server_;
};

// Matches min=4 max=8 in the script. It can be written unwrapped because the answerer turns line
// breaks into blanks.
const char kDigits48[] =
    "252 Enter your new PIN containing 4 to 8 digits or leave the fields empty to leave your "
    "token in NEW PIN mode.";
const char kModeBox[] = "box Your token is in new PIN mode.";

TEST_F(TarnwickSecurId, PasscodeThenNextTokenCode) {
  SecurIdAnswerer answers;
  answers.passcodes = {"Pc-1", "Nc-2"};
  ASSERT_NO_FATAL_FAILURE(LogInAndUseTheShell("securid passcode=Pc-1 next=Nc-2\n"));
  EXPECT_EQ(answers.shown, (std::vector<std::string>{"251", "251 wait"}));
  EXPECT_EQ(server_.AuthLines(),
            (std::vector<std::string>{
                "AUTH " + kvtest::TestUser() + " securid-1@kelvarin.com sent packet 60",
                "AUTH " + kvtest::TestUser() + " securid-1@kelvarin.com ok success"}));
}

// 1234 against 1235 raises the mismatch box and the same dialog again; 2468 twice agrees with
// expect=2468. The login then still asks for the next code, which takes Nc-2.
TEST_F(TarnwickSecurId, OwnDigitPinAfterAMismatchThenTheNextCode) {
  SecurIdAnswerer answers;
  answers.passcodes = {"Pc-1", "Nc-2"};
  answers.pins = {{"1234", "1235"}, {"2468", "2468"}};
  ASSERT_NO_FATAL_FAILURE(LogInAndUseTheShell(
      "securid passcode=Pc-1 next=Nc-2 new-pin mode=1 min=4 max=8 expect=2468\n"));
  EXPECT_EQ(answers.shown,
            (std::vector<std::string>{"251", kModeBox, kDigits48,
                                      "box The PIN codes entered do not match. Try again.",
                                      kDigits48, "251 wait"}));
}

// The answers No, then Yes, decline an own PIN and accept the server's, so no 252 entry appears
// and pins stays empty.
TEST_F(TarnwickSecurId, ServerPinAcceptedAfterDecliningToCreateOne) {
  SecurIdAnswerer answers;
  answers.passcodes = {"Pc-1"};
  answers.yes = {false, true};
  ASSERT_NO_FATAL_FAILURE(LogInAndUseTheShell(
      "securid passcode=Pc-1 new-pin mode=2 min=6 max=12 alnum=1 pin=srv123 expect=srv123\n"));
  EXPECT_EQ(answers.shown,
            (std::vector<std::string>{
                "251", kModeBox,
                "box You may create your own PIN or accept a server assigned PIN.\nWould you "
                "like to create your own new PIN?",
                "box Would you like to accept the server assigned PIN?",
                "box Your new PIN is srv123"}));
}

// Same script as the test before except for expect: Yes to the first question leads to the PIN
// dialog instead of the server's offer.
TEST_F(TarnwickSecurId, OwnAlphanumericPin) {
  SecurIdAnswerer answers;
  answers.passcodes = {"Pc-1"};
  answers.yes = {true};
  answers.pins = {{"abc123", "abc123"}};
  ASSERT_NO_FATAL_FAILURE(LogInAndUseTheShell(
      "securid passcode=Pc-1 new-pin mode=2 min=6 max=12 alnum=1 pin=srv123 expect=abc123\n"));
  // Stops here if entries are missing, since shown[3] is read next: passcode, mode box, question,
  // PIN dialog.
  ASSERT_EQ(answers.shown.size(), 4u);
  EXPECT_EQ(answers.shown[3],
            "252 Enter your new PIN containing 6 to 12 digits or characters or leave the fields "
            "empty to leave your token in NEW PIN mode.");
}

}  // namespace

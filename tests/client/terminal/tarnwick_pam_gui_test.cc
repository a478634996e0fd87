// The client's pam-1 login end to end: the application in process against
// kv_ssh2_server, whose PAM conversation asks one line unmasked and one
// masked.  Both are answered in the real PAM dialog by widget events, and
// the server's shell echoes what is typed once the login went through.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <string>
#include <vector>

#include "client/shell/authprompt_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/ssh2_server_process.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::PasteInto;
using tarnwicktest::ScreenOf;

// Controls of the PAM dialog: the question and the answer's entry.
constexpr int kPamQuestion = 1287;
constexpr int kPamEntry = 1285;

// Answers each PAM dialog from a timer that the dialog's modal loop
// serves: types the next answer into the entry and presses OK, and records
// what the dialog showed.
class PamAnswerer {
 public:
  explicit PamAnswerer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AnswerOpenDialog(); });
    timer_.Start(25);
  }
  ~PamAnswerer() { timer_.Stop(); }

  struct Shown {
    std::string question;
    bool masked;
  };
  std::vector<Shown> shown;
  std::vector<std::string> others;  // other modal dialogs (closed)

 private:
  void AnswerOpenDialog() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CAuthDialog*>(top);
      if (!dialog || !dialog->IsModal() || !dialog->IsShown()) continue;
      if (!dynamic_cast<CDlgPam*>(dialog)) {
        others.push_back(dialog->GetTitle().ToStdString());
        dialog->EndModal(-1);
        return;
      }
      auto* question = wxDynamicCast(dialog->Control(kPamQuestion), wxStaticText);
      auto* entry = wxDynamicCast(dialog->Control(kPamEntry), wxTextCtrl);
      auto* ok = wxDynamicCast(dialog->Control(kDlgResultOk), wxButton);
      if (!question || !entry || !ok) {
        others.push_back("PAM dialog without its controls");
        dialog->EndModal(-1);
        return;
      }
      bool masked = entry->HasFlag(wxTE_PASSWORD);
      shown.push_back({question->GetLabel().ToStdString(), masked});
      std::string answer = shown.size() <= answers_.size() ? answers_[shown.size() - 1] : "";
      entry->SetFocus();
      entry->SetValue(wxString::FromUTF8(answer.c_str()));
      kvtest::SaveScreenshot(masked ? "pam-masked" : "pam-unmasked");
      wxCommandEvent click(wxEVT_BUTTON, kDlgResultOk);
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
      return;
    }
  }

  std::vector<std::string> answers_;
  wxTimer timer_;
};

class TarnwickPam : public tarnwicktest::TarnwickSuite {
 protected:
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }
};

TEST_F(TarnwickPam, UnmaskedAndMaskedPromptsAnsweredInThePamDialogLogIn) {
  kvtest::Ssh2ServerProcess server;
  ASSERT_TRUE(server.Start(
      "pam 0x44:Welcome,0x42:Login name:=tester-login,0x41:Password:=pam-secret\n",
      {"--user", kvtest::TestUser()}))
      << server.error();
  PamAnswerer answerer({"tester-login", "pam-secret"});
  ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
  ASSERT_NO_FATAL_FAILURE(StartClientOn(server.port_text(), kvtest::TestUser()));
  GetGlobalSettings()->SetString(setting::kAuthMethods, "pam-1@kelvarin.com");
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = WaitForShell();
  ASSERT_NE(view, nullptr);

  ASSERT_EQ(answerer.shown.size(), 2u);
  EXPECT_EQ(answerer.shown[0].question, "Login name:");
  EXPECT_FALSE(answerer.shown[0].masked);
  EXPECT_EQ(answerer.shown[1].question, "Password:");
  EXPECT_TRUE(answerer.shown[1].masked);
  EXPECT_TRUE(answerer.others.empty()) << answerer.others[0];
  std::vector<std::string> auth = server.AuthLines();
  ASSERT_FALSE(auth.empty());
  const std::string accepted = "AUTH " + kvtest::TestUser() + " pam-1@kelvarin.com ok";
  EXPECT_EQ(auth.back().compare(0, accepted.size(), accepted), 0) << auth.back();

  // The terminal does not echo locally: the line on screen came back from
  // the server.
  PasteInto(view, "echo kvpam=[in]\n");
  EXPECT_TRUE(PumpUntil([&] { return tarnwicktest::ScreenHolds(view, "echo kvpam=[in]"); }, 15000))
      << ScreenOf(view);
  kvtest::SaveScreenshot("shell");
  ExitClient();
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

// X.509 host keys in the running client: kv_ssh2_server shows a host
// certificate to a terminal frame connecting to "localhost".  A
// certificate that does not verify brings up box 33376 over the frame, one
// that verifies without naming the host box 33377 with the host; each is
// the only box of the attempt, nothing is stored in HostKeys, and the
// frame ends up not connected.  A certificate that verifies and names the
// host gives the shell without any box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <string>
#include <vector>

#include "client/settings/userdirs.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/ssh2_server_process.h"
#include "tests/fixtures/test_pki.h"
#include "wxcommon/messagebox_wx.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::PasteInto;
using tarnwicktest::ScreenHolds;
using tarnwicktest::ScreenOf;

// What a box showed: its caption and its texts in their order.
struct Seen {
  std::string caption;
  std::string text;
  bool over_the_frame = false;
};

// Presses OK on every message box that comes up, from a timer that the
// box's modal loop serves, after saving a picture of it.
class BoxAnswerer {
 public:
  BoxAnswerer(wxWindow* frame, std::string picture) : frame_(frame), picture_(std::move(picture)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AnswerOpenBox(); });
    timer_.Start(25);
  }
  ~BoxAnswerer() { timer_.Stop(); }
  std::vector<Seen> seen;

 private:
  void AnswerOpenBox() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* box = dynamic_cast<CMessageBoxDialog*>(top);
      if (!box || !box->IsModal() || !box->IsShownOnScreen()) continue;
      Seen s;
      s.caption = box->GetTitle().utf8_str();
      for (wxWindow* child : box->GetChildren()) {
        auto* label = dynamic_cast<wxStaticText*>(child);
        if (label && !label->GetLabel().empty())
          s.text += (s.text.empty() ? "" : " ") + std::string(label->GetLabel().utf8_str());
      }
      s.over_the_frame = box->GetParent() == frame_ || frame_->GetScreenRect().Contains(
                                                           box->GetScreenRect().GetPosition());
      seen.push_back(s);
      kvtest::SaveScreenshot(picture_ + (seen.size() > 1 ? "-" + std::to_string(seen.size()) : ""));
      wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
      wxWindow* ok = box->FindWindow(wxID_OK);
      if (!ok) {
        box->EndModal(wxID_CANCEL);
        return;
      }
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
      return;
    }
  }

  wxWindow* frame_;
  std::string picture_;
  wxTimer timer_;
};

class TarnwickHostCertificate : public tarnwicktest::TarnwickSuite {
 protected:
  static void SetUpTestSuite() {
    tarnwicktest::TarnwickSuite::SetUpTestSuite();
    pki_ = new kvtest::TestPki;
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
    tarnwicktest::TarnwickSuite::TearDownTestSuite();
  }
  void TearDown() override {
    SetMessageBoxBackend(&boxes_);
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  // The server with a certificate of the test's root (whose CRLs are not
  // checked), the client connecting to "localhost" with the real boxes.
  void Connect(const std::string& name, const std::string& extensions, int days) {
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    kvtest::TestPki::IssueOptions o;
    o.extensions = extensions;
    o.days = days;
    ASSERT_TRUE(pki_->Issue(name, o, &host_)) << pki_->error();
    // The user's key logs in (once the host is accepted) without a dialog.
    kvtest::WriteTextFile(server_.file("id_rsa.pub"),
                          tarnwicktest::OpenSshLine(cryptotest::SharedRsaKey()) + "\n");
    ASSERT_TRUE(server_.Start("publickey id_rsa.pub\n",
                              {"--host-key", host_.key, "--host-cert", host_.cert}))
        << server_.error();
    ASSERT_NO_FATAL_FAILURE(PrepareUser(true));
    const std::string ca_folder = home_->file("user") + "/CACertificates";
    mkdir(ca_folder.c_str(), 0700);
    kvtest::WriteTextFile(ca_folder + "/root.crt", kvtest::ReadTextFile(pki_->RootCert()));
    ASSERT_NO_FATAL_FAILURE(StartClientOn(server_.port_text(), kvtest::TestUser(), "localhost"));
    GetGlobalSettings()->SetString(setting::kAuthMethods, "publickey");
    GetGlobalSettings()->SetBool(setting::kDisableCRLs, true);
    SetMessageBoxBackend(&DefaultMessageBoxBackend());
  }

  int HostKeyFiles() {
    std::vector<std::string> files;
    ListDirectoryFiles(&files, home_->file("user") + "/HostKeys", "*");
    return static_cast<int>(files.size());
  }

  static kvtest::TestPki* pki_;
  kvtest::TestPki::Issued host_;
  kvtest::Ssh2ServerProcess server_;
};
kvtest::TestPki* TarnwickHostCertificate::pki_ = nullptr;

TEST_F(TarnwickHostCertificate, AnExpiredCertificateBringsUpBox33376OverTheFrame) {
  ASSERT_NO_FATAL_FAILURE(Connect("expired", "subjectAltName=DNS:localhost", -1));
  BoxAnswerer answers(frame_, "hostcert-not-valid");
  ASSERT_TRUE(PumpUntil([&] { return !answers.seen.empty(); }, 30000));
  EXPECT_TRUE(WaitUntilNotConnected());
  PumpUntil([] { return false; }, 300);
  ASSERT_EQ(answers.seen.size(), 1u);
  EXPECT_EQ(answers.seen[0].caption, "Error");
  EXPECT_EQ(answers.seen[0].text, "Received host certificate is not valid.");
  EXPECT_TRUE(answers.seen[0].over_the_frame);
  EXPECT_EQ(HostKeyFiles(), 0);
  EXPECT_TRUE(server_.AuthLines().empty());
}

TEST_F(TarnwickHostCertificate, ACertificateForAnotherNameBringsUpBox33377WithTheHost) {
  ASSERT_NO_FATAL_FAILURE(Connect("other", "subjectAltName=DNS:other.example", 365));
  BoxAnswerer answers(frame_, "hostcert-wrong-name");
  ASSERT_TRUE(PumpUntil([&] { return !answers.seen.empty(); }, 30000));
  EXPECT_TRUE(WaitUntilNotConnected());
  PumpUntil([] { return false; }, 300);
  ASSERT_EQ(answers.seen.size(), 1u);
  EXPECT_EQ(answers.seen[0].caption, "Error");
  EXPECT_EQ(answers.seen[0].text,
            "Host certificate signed by a trusted CA, but does not contain\nvalid DNS name "
            "extension for the server localhost, rejecting");
  EXPECT_EQ(HostKeyFiles(), 0);
}

TEST_F(TarnwickHostCertificate, ACertificateThatNamesTheHostGivesTheShellWithoutABox) {
  ASSERT_NO_FATAL_FAILURE(Connect("good", "subjectAltName=DNS:localhost", 365));
  BoxAnswerer answers(frame_, "hostcert-unexpected-box");
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = WaitForShell();
  ASSERT_NE(view, nullptr);
  PasteInto(view, "certified shell\n");
  EXPECT_TRUE(PumpUntil([&] { return ScreenHolds(view, "certified shell"); }, 15000))
      << ScreenOf(view);
  EXPECT_TRUE(answers.seen.empty());
  EXPECT_EQ(HostKeyFiles(), 0);
  SetMessageBoxBackend(&boxes_);
  ExitClient();
}

}  // namespace

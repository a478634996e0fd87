// The certificate enrolment wizard on screen, against the openssl
// command's mock CMP server on 127.0.0.1: all eight pages with a real
// enrolment (the CA URL typed without a scheme, the CA certificates
// retrieved, success, Finish leaves the pair in UserCertificates, and the
// pair logs in to the test server mapped by its subject), a CA
// that refuses (the failure display), and Cancel while the enrolment runs
// (nothing saved, the key files removed).
#include "client/keys/enrollwizard_wx.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "tests/client/keys/key_wizard_gui_util.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/ssh2_server_process.h"
#include "tests/fixtures/test_cmp_server.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

const int kGenerateMs = 120000;
const int kExchangeMs = 30000;

bool Exists(const std::string& path) { return kvtest::FileThere(path); }
bool Press(wxWindow* parent, int id) { return kvtest::PressButton(parent, id); }
bool Enabled(wxWindow* window) { return kvtest::WindowEnabled(window); }

class EnrollWizardGui : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    home_.Enter();
    InitDefaultSettings();
    GetEnrollState()->Clear();
    keys_ = GetUserDirectory(kUserDirUserKeys);
    certs_ = GetUserDirectory(kUserDirUserCertificates);
    ASSERT_TRUE(pki_.ok()) << pki_.error();
    ASSERT_TRUE(ca_.ok()) << ca_.error();
  }
  void TearDown() override {
    SetEnrollWizardHook(nullptr);
    ShutdownKeyGeneration();
    GetEnrollState()->Clear();
    FreeGlobalSettings();
  }

  int RunWith(std::function<void(CEnrollWizard&)> steps) {
    return kvtest::RunWizardWith<CEnrollWizard>(
        SetEnrollWizardHook, [] { return RunEnrollmentWizard(nullptr); }, steps);
  }

  // From the start page to the CA page: the identity typed, an RSA
  // 2048 key generated and stored as MyKey1 under a passphrase; then the
  // CA gets the certificate it will hand out for that key and starts.
  void ToCaPage(CEnrollWizard& wizard, const kvtest::TestCmpServer::Options& options,
                bool screenshots) {
    GetSettings()->SetString(setting::kSocksHostName, "gate.example:1080");
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.EnrollStartPage());
    EXPECT_FALSE(Enabled(wizard.BackButton()));
    EXPECT_TRUE(Enabled(wizard.NextButton()));
    if (screenshots) kvtest::SaveScreenshot("enroll-1-start");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    CPageCertEnrollIdentity* identity = wizard.IdentityPage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), identity);
    identity->CommonName()->SetValue("Bob");
    identity->Organization()->SetValue("Acme");
    identity->Country()->SetValue("FI");
    identity->Email()->SetValue("bob@example.com");
    if (screenshots) kvtest::SaveScreenshot("enroll-2-identity");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.PropertiesPage());
    EXPECT_EQ(wizard.PropertiesPage()->TypeChoice()->GetStringSelection(), "RSA");
    EXPECT_EQ(wizard.PropertiesPage()->LengthChoice()->GetStringSelection(), "2048");
    if (screenshots) kvtest::SaveScreenshot("enroll-3-properties");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.GenerationPage());
    ASSERT_TRUE(kvtest::PumpUntil([&] { return Enabled(wizard.NextButton()); }, kGenerateMs));
    if (screenshots) kvtest::SaveScreenshot("enroll-4-generation");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    CPageKeygenPassphrase* passphrase = wizard.PassphrasePage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), passphrase);
    EXPECT_EQ(passphrase->FileName()->GetValue(), "MyKey1");
    passphrase->Passphrase()->SetValue("enrol pass");
    passphrase->Again()->SetValue("enrol pass");
    if (screenshots) kvtest::SaveScreenshot("enroll-5-passphrase");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    ASSERT_TRUE(Exists(keys_ + "/MyKey1"));
    ASSERT_TRUE(Exists(keys_ + "/MyKey1.pub"));

    // The CA's certificate for our key: its public key as PEM.
    public_pem_ = pki_.file("mykey.pub.pem");
    std::string error;
    ASSERT_TRUE(kvtest::PublicKeyPem(keys_ + "/MyKey1.pub", public_pem_, &error)) << error;
    ASSERT_TRUE(ca_.IssueFor(public_pem_, "/C=FI/O=Acme/CN=Bob")) << ca_.error();
    ASSERT_TRUE(ca_.Start(options)) << ca_.log();

    // The firewall field shows the SOCKS server of the settings until one
    // is typed; a host and port get "socks://" in front.
    CPageCertEnrollFirewall* firewall = wizard.FirewallPage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), firewall);
    EXPECT_TRUE(Enabled(wizard.BackButton()));
    EXPECT_TRUE(Enabled(wizard.NextButton()));
    EXPECT_EQ(firewall->Firewall()->GetValue(), "gate.example:1080");
    if (screenshots) kvtest::SaveScreenshot("enroll-6-firewall");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    EXPECT_EQ(GetEnrollState()->firewall, "socks://gate.example:1080");
    ASSERT_TRUE(Press(&wizard, wxID_BACKWARD));
    EXPECT_EQ(firewall->Firewall()->GetValue(), "socks://gate.example:1080");
    // No firewall from here on (the field would show the setting again).
    GetSettings()->SetString(setting::kSocksHostName, "");
    firewall->Firewall()->SetValue("");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    EXPECT_EQ(GetEnrollState()->firewall, "");
  }

  // On the CA page: the CA's certificate file, the reference
  // number and the secret, then Next to the enrolment page.
  void ToEnrollmentPageWithCaFile(CEnrollWizard& wizard) {
    CPageCertEnrollCA* ca = wizard.CaPage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), ca);
    ca->CaUrl()->SetValue(ca_.url());
    ca->CaCert()->SetValue(ca_.CaCert());
    ca->Reference()->SetValue(ca_.reference());
    ca->Key()->SetValue(ca_.secret());
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.EnrollmentPage());
  }

  kvtest::PrivateHome home_;
  kvtest::RecordingMessageBoxes boxes_;
  kvtest::TestPki pki_;
  kvtest::TestCmpServer ca_{&pki_};
  std::string keys_, certs_, public_pem_;
};

TEST_F(EnrollWizardGui, AllEightPagesEnrolAKeyAndFinishLeavesThePairInUserCertificates) {
  std::string fetched_file;
  int result = RunWith([&](CEnrollWizard& wizard) {
    ToCaPage(wizard, {}, true);
    if (::testing::Test::HasFatalFailure()) return;

    // CA page: the URL typed without a scheme; Retrieve finds the CA's certificate.
    CPageCertEnrollCA* ca = wizard.CaPage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), ca);
    EXPECT_TRUE(Enabled(wizard.BackButton()));
    const std::string typed = "127.0.0.1:" + std::to_string(ca_.port());
    ca->CaUrl()->SetValue(typed);
    ASSERT_TRUE(Press(ca, kIdcEnrollRetrieve));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !boxes_.shown.empty(); }, kExchangeMs)) << ca_.log();
    EXPECT_EQ(boxes_.shown[0].request.text, "Found 1 CA certificates");
    EXPECT_EQ(boxes_.shown[0].request.caption, "Success");
    ASSERT_EQ(ca->CaCert()->GetCount(), 1u);
    EXPECT_EQ(ca->CaCert()->GetValue(), "CA Certificate 1");
    EXPECT_EQ(ca->Fingerprint()->GetLabel(),
              "Fingerprint: sha1:" + kvtest::OpensslSha1Groups(pki_, ca_.CaCert()));
    fetched_file = wizard.Files().CaCertificatePath("CA Certificate 1");
    EXPECT_TRUE(Exists(fetched_file));
    ca->Reference()->SetValue(ca_.reference());
    ca->Key()->SetValue(ca_.secret());
    kvtest::SaveScreenshot("enroll-7-ca");
    // Back and forth: the URL is stored in its full form, the fetched
    // certificate is not a file the next run would show.
    ASSERT_TRUE(Press(&wizard, wxID_BACKWARD));
    EXPECT_EQ(GetEnrollState()->ca_url, "http://" + typed + "/");
    EXPECT_EQ(GetEnrollState()->ca_cert_file, "");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    ASSERT_EQ(wizard.CurrentKeygenPage(), ca);
    EXPECT_EQ(ca->CaCert()->GetValue(), "CA Certificate 1");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    // Enrolment: Back and a disabled Finish while it runs; success.
    CPageCertEnrollEnrollment* enrollment = wizard.EnrollmentPage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), enrollment);
    EXPECT_NE(enrollment->Enrollment(), 0u);
    EXPECT_TRUE(Enabled(wizard.BackButton()));
    EXPECT_FALSE(Enabled(wizard.NextButton()));
    EXPECT_FALSE(enrollment->ResultText()->IsShown());
    EXPECT_TRUE(enrollment->LeftIcon()->IsShown());
    EXPECT_TRUE(enrollment->RightIcon()->IsShown());
    kvtest::PumpPending(300);
    kvtest::SaveScreenshot("enroll-8-enrollment-running");
    ASSERT_TRUE(kvtest::PumpUntil([&] { return Enabled(wizard.NextButton()); }, kExchangeMs))
        << ca_.log();
    EXPECT_EQ(enrollment->Animation().GetResult(), EnrollAnimation::kSucceeded);
    EXPECT_TRUE(enrollment->ResultText()->IsShown());
    wxString shown = enrollment->ResultText()->GetLabel();
    shown.Replace("\n", " ");
    EXPECT_EQ(shown,
              "Enrollment has finished and the Certificate and the Private Key File are stored "
              "in your user directory.");
    EXPECT_FALSE(enrollment->LeftIcon()->IsShown());
    EXPECT_FALSE(enrollment->RightIcon()->IsShown());
    EXPECT_TRUE(Exists(certs_ + "/MyKey1.crt"));
    kvtest::SaveScreenshot("enroll-8-enrollment-done");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));  // Finish
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(boxes_.shown.size(), 1u);
  EXPECT_TRUE(Exists(certs_ + "/MyKey1"));
  EXPECT_TRUE(Exists(certs_ + "/MyKey1.crt"));
  EXPECT_FALSE(Exists(certs_ + "/MyKey1.pub"));
  EXPECT_FALSE(Exists(keys_ + "/MyKey1"));
  EXPECT_FALSE(Exists(keys_ + "/MyKey1.pub"));
  EXPECT_FALSE(fetched_file.empty());
  EXPECT_FALSE(Exists(fetched_file));
  // openssl reads the certificate, and it holds our key.
  std::string out;
  ASSERT_TRUE(pki_.OpenSsl({"x509", "-in", certs_ + "/MyKey1.crt", "-noout", "-pubkey"}, &out))
      << pki_.error();
  EXPECT_EQ(out, kvtest::ReadTextFile(public_pem_));
  EXPECT_TRUE(GetKeygenState()->key_file_name.empty());
  EXPECT_EQ(GetKeygenState()->regenerate, 1);
  EXPECT_EQ(GetKeygenState()->key, nullptr);

  // The pair logs in to the test server, which trusts the CA and maps the
  // certificate's subject to the account.
  kvtest::Ssh2ServerProcess server;
  kvtest::WriteTextFile(server.file("users.map"), "tester subject CN=Bob,O=Acme,C=FI\n");
  kvtest::WriteTextFile(
      server.file("server.conf"),
      "PKI " + ca_.CaCert() + "\nMapFile " + server.file("users.map") + "\nPKIDisableCrls yes\n");
  ASSERT_TRUE(server.Start("publickey certificates\n",
                           {"--user", "tester", "--config", server.file("server.conf")}))
      << server.error();
  const std::string driver = kvtest::AgentToolPath("kv_connect_driver");
  ASSERT_FALSE(driver.empty()) << "build kv_connect_driver";
  kvtest::CommandResult login = kvtest::RunCommand(
      {driver, "--host", "127.0.0.1", "--port", server.port_text(), "--user", "tester", "--hostkey",
       "yes", "--methods", "publickey", "--set", "PubKeyMethods=3", "--passphrase", "enrol pass",
       "--exec", "echo mapped", "--timeout", "60"},
      {"HOME=" + home_.path(), "SSHUSERDIR=" + home_.file("user"),
       "XDG_CONFIG_HOME=" + home_.file("config"), "XDG_RUNTIME_DIR=" + home_.path(), "LC_ALL=C",
       "TZ=UTC"},
      "", 90);
  EXPECT_EQ(login.status, 0) << login.output << server.DebugText();
  EXPECT_NE(login.output.find("mapped\n"), std::string::npos) << login.output;
  std::vector<std::string> auth = server.AuthLines();
  EXPECT_NE(std::find(auth.begin(), auth.end(), "AUTH tester publickey ok success"), auth.end())
      << login.output << server.DebugText();
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(EnrollWizardGui, ARefusingCaShowsTheFailureAndCancelRemovesTheKeyFiles) {
  kvtest::TestCmpServer::Options refuse;
  refuse.send_error = true;
  int result = RunWith([&](CEnrollWizard& wizard) {
    ToCaPage(wizard, refuse, false);
    if (::testing::Test::HasFatalFailure()) return;
    ToEnrollmentPageWithCaFile(wizard);
    if (::testing::Test::HasFatalFailure()) return;
    CPageCertEnrollEnrollment* enrollment = wizard.EnrollmentPage();
    ASSERT_TRUE(kvtest::PumpUntil([&] { return enrollment->Animation().Done(); }, kExchangeMs))
        << ca_.log();
    EXPECT_EQ(enrollment->Animation().GetResult(), EnrollAnimation::kFailedConfiguration);
    wxString shown = enrollment->ResultText()->GetLabel();
    shown.Replace("\n", " ");
    EXPECT_EQ(shown,
              "Enrollment Failed. There was probably something wrong with CA configuration!");
    EXPECT_TRUE(Enabled(wizard.BackButton()));
    EXPECT_FALSE(Enabled(wizard.NextButton()));
    EXPECT_FALSE(enrollment->LeftIcon()->IsShown());
    kvtest::SaveScreenshot("enroll-8-enrollment-failed");
    ASSERT_TRUE(Press(&wizard, wxID_CANCEL));
  });
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_FALSE(Exists(keys_ + "/MyKey1"));
  EXPECT_FALSE(Exists(keys_ + "/MyKey1.pub"));
  EXPECT_FALSE(Exists(certs_ + "/MyKey1.crt"));
  EXPECT_FALSE(Exists(certs_ + "/MyKey1"));
  // What was typed prefills the next run; the CA certificate file too.
  EXPECT_EQ(GetEnrollState()->common_name, "Bob");
  EXPECT_EQ(GetEnrollState()->ca_cert_file, ca_.CaCert());
  EXPECT_EQ(GetEnrollState()->key(), ca_.secret());
}

TEST_F(EnrollWizardGui, CancelWhileTheEnrolmentRunsSavesNothingAndRemovesTheKeyFiles) {
  int result = RunWith([&](CEnrollWizard& wizard) {
    ToCaPage(wizard, {}, false);
    if (::testing::Test::HasFatalFailure()) return;
    ToEnrollmentPageWithCaFile(wizard);
    if (::testing::Test::HasFatalFailure()) return;
    // The request is on its way: its answer has not been served yet.
    EXPECT_NE(wizard.EnrollmentPage()->Enrollment(), 0u);
    EXPECT_FALSE(wizard.EnrollmentPage()->Animation().Finished());
    ASSERT_TRUE(Press(&wizard, wxID_CANCEL));
  });
  EXPECT_EQ(result, wxID_CANCEL);
  // The CA's answer would have come by now; nothing is saved after Cancel.
  kvtest::PumpPending(3000);
  EXPECT_FALSE(Exists(certs_ + "/MyKey1.crt"));
  EXPECT_FALSE(Exists(certs_ + "/MyKey1"));
  EXPECT_FALSE(Exists(keys_ + "/MyKey1"));
  EXPECT_FALSE(Exists(keys_ + "/MyKey1.pub"));
}

}  // namespace

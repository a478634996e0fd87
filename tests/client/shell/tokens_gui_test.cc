// A client window with a software token configured as a PKCS #11
// provider: the PKCS #11 pane follows the provider, token and keys, its
// popup's Enable/Disable All follow the providers' state and grey the icon;
// the token's certificate reaches a viewer and its file goes two seconds
// later; the Enter PIN dialog asks for the token's PIN at login; with
// DisconnectOnRemove the connection made with the token key ends some
// seconds after the token is taken away, without a box, and with
// ReconnectOnInsert a token put back in time keeps it and runs Connect;
// at start-up a configured provider delays the automatic Connect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/session/externalkeys.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/settingscatalogue.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/shell/settingspages.h"
#include "platform/shellopen.h"
#include "qsh32/crypto/sshpkcs11.h"
#include "tests/client/shell/pane_popup.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_token.h"

namespace {

using kvtest::PumpUntil;
using Clock = std::chrono::steady_clock;

struct PopupItem {
  int command;
  bool enabled;
};

int g_connect_runs = 0;
void (*g_app_connect)() = nullptr;
void CountConnect() {
  ++g_connect_runs;
  if (g_app_connect) g_app_connect();
}

class TokensSuite : public tarnwicktest::TarnwickSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(token_.ok());
    frame_factory_ = tarnwicktest::MakeWiredTerminalFrame;
    env_.reset(new kvtest::EnvScope(
        {{"XDG_RUNTIME_DIR", runtime_.path().c_str()}, {"LC_ALL", "C"}, {"TZ", "UTC"}}));
    ssh_pkcs11_set_poll_interval_ms(300);
  }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    pin_timer_.reset();
    if (!FrameList().empty()) ExitClient();
    platform::SetShellOpenProgram("");
    ssh_pkcs11_set_poll_interval_ms(2000);
    env_.reset();
  }

  // The client without a host and not connected; its Connect goes to the
  // fixture's sshd, which accepts the token's RSA key only.
  void StartClient() {
    sshd_ = std::make_unique<kvtest::TestSshd>(std::vector<std::string>{});
    sshd_->AuthorizeKey(token_.AuthorizedKeyLine(1));
    ASSERT_TRUE(sshd_->Start()) << sshd_->log();
    ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, frame_factory_);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    const std::string port = std::to_string(sshd_->port());
    app.connection().SetConnectDialogRunnerForTesting(
        [port](std::string* host, std::string* user, long* p, std::string* methods) {
          *host = "127.0.0.1";
          *user = kvtest::TestUser();
          *p = std::stol(port);
          *methods = "publickey";
          return true;
        });
    char* argv[] = {const_cast<char*>("tarnwick"), nullptr};
    ASSERT_TRUE(app.InitInstance(1, argv));
    ASSERT_EQ(FrameList().size(), 1u);
    frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
    ASSERT_NE(frame_, nullptr);
    frame_->Raise();
    // Placed by the window manager: a pane is found by its place on the
    // screen, and a frame still being moved puts the point off the pane.
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_));
    CConfigStorage* store = GetGlobalSettings();
    store->SetString(setting::kAuthMethods, "publickey");
    store->SetString(setting::kPubKeyMethods, "4");
    boxes_.answer = IDYES;  // the host-key question: save the key
  }

  // Configures the token as the one provider; the settings change restarts
  // the layer, as the Settings dialog's OK does.
  void ConfigureToken() {
    CConfigStorage* store = GetGlobalSettings();
    ClearProviders(store);
    AddProvider("PKCS #11",
                (std::string("dll(") + kvtest::TestToken::Module() + ") slots(0) ").c_str(), true,
                store);
    CSshClientApp::Get().OnSettingsChanged(setting::kProviders);
  }

  int ProviderPane() const { return frame_->GetStatusPaneIndex(kPaneProvider); }
  wxString ProviderTip() const { return frame_->GetStatusPaneTip(ProviderPane()); }
  int ProviderImage() const { return frame_->GetStatusPaneImage(ProviderPane()); }

  bool ProviderPaneShows(const wxString& tip, int image, int ms = 15000) {
    return PumpUntil([&] { return ProviderTip() == tip && ProviderImage() == image; }, ms);
  }

  // Right-clicks the PKCS #11 pane: its items' states; `choose` (a
  // command, or 0) is chosen.
  std::string RightClickProviderPane(int choose = 0) {
    return kvtest::PopupStates(kvtest::RightClickPane(frame_->GetStatusBar(), ProviderPane(), choose));
  }

  // Answers the next Enter PIN dialog with the token's PIN from a timer
  // that its modal loop serves: what it showed is kept, and a screenshot
  // is taken once.
  void AnswerPinDialog() {
    pin_timer_ = std::make_unique<wxTimer>();
    pin_timer_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* top : wxTopLevelWindows) {
        auto* d = dynamic_cast<CDlgEnterPin*>(top);
        if (!d || !d->IsModal() || !d->IsShown()) continue;
        pin_timer_->Stop();
        pin_provider_ = static_cast<wxStaticText*>(d->Control(1298))->GetLabelText().ToStdString();
        pin_prompt_ = static_cast<wxStaticText*>(d->Control(1297))->GetLabelText().ToStdString();
        if (!pin_screenshot_taken_) {
          kvtest::SaveScreenshot("token-enter-pin");
          pin_screenshot_taken_ = true;
        }
        static_cast<wxTextCtrl*>(d->Control(1279))->ChangeValue(token_.Pin());
        wxCommandEvent ok(wxEVT_BUTTON, kDlgResultOk);
        ok.SetEventObject(d->Control(kDlgResultOk));
        d->Control(kDlgResultOk)->GetEventHandler()->ProcessEvent(ok);
        return;
      }
    });
    pin_timer_->Start(30);
  }

  // Connects with the token key through the Enter PIN dialog.
  void ConnectWithTheToken() {
    AnswerPinDialog();
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdConnect));
    ASSERT_NO_FATAL_FAILURE(WaitForSessions());
    EXPECT_EQ(pin_provider_, "kvtest");
    EXPECT_EQ(pin_prompt_, "PIN:");
    EXPECT_NE(sshd_->log().find("Accepted publickey"), std::string::npos) << sshd_->log();
    const std::string path = CSshProtocolClient::AuthenticatedKeyPath();
    EXPECT_EQ(path.substr(path.size() - 3), "/01") << path;
  }

  kvtest::TestToken token_;
  kvtest::TempDir runtime_;
  std::unique_ptr<kvtest::EnvScope> env_;
  std::unique_ptr<wxTimer> pin_timer_;
  std::string pin_provider_, pin_prompt_;
  bool pin_screenshot_taken_ = false;
};

class TokensGui : public kvtest::OnPrivateDisplay<TokensSuite, 1024, 768> {};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST_F(TokensGui, ThePaneAndTheProviderCommandsFollowTheTokenAndItsCertificateReachesAViewer) {
  ASSERT_TRUE(token_.AddRsaKey());
  ASSERT_TRUE(token_.AddCertKey());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  // Nothing configured: no enabled provider, and nothing to switch.
  EXPECT_TRUE(ProviderPaneShows("No enabled PKCS#11 (smart card) providers.", 18)) << ProviderTip();
  EXPECT_EQ(RightClickProviderPane(), "34096 on 34097 on 34094 off 34095 off ");

  ConfigureToken();
  EXPECT_TRUE(ProviderPaneShows("Key", 5)) << ProviderTip();
  kvtest::SaveScreenshot("token-pane-key");
  EXPECT_EQ(RightClickProviderPane(kCmdDisableAllProviders),
            "34096 on 34097 on 34094 off 34095 on ");
  // Disabled: the picture greys at once; the provider's own report (its
  // keys are no longer offered) then brings the state down to "Provider".
  EXPECT_TRUE(PumpUntil([&] { return ProviderImage() == 12 || ProviderImage() == 9; }, 2000))
      << ProviderImage();
  EXPECT_TRUE(ProviderPaneShows("Provider", 9, 3000)) << ProviderTip() << " " << ProviderImage();
  EXPECT_TRUE(EkAllProvidersDisabled());
  EXPECT_EQ(RightClickProviderPane(kCmdEnableAllProviders),
            "34096 on 34097 on 34094 on 34095 off ");
  EXPECT_TRUE(ProviderPaneShows("Key", 5, 5000)) << ProviderTip() << " " << ProviderImage();
  EXPECT_EQ(RightClickProviderPane(), "34096 on 34097 on 34094 off 34095 on ");
  // Status and Configuration open the Settings dialog on their pages.
  std::vector<int> pages;
  CSshClientApp::Get().SetSettingsDialogFactory([&pages](CConfig*) -> wxDialog* {
    pages.push_back(CurrentSettingsPage);
    return nullptr;
  });
  RightClickProviderPane(kCmdProviderStatus);
  RightClickProviderPane(kCmdProviderConfiguration);
  CSshClientApp::Get().SetSettingsDialogFactory(nullptr);
  EXPECT_EQ(pages, (std::vector<int>{kPageEkStatus, kPageEkConfiguration}));
  // A window opened now starts as the pane stands.
  ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdNewTerminal));
  ASSERT_EQ(FrameList().size(), 2u);
  EXPECT_EQ(FrameList().back()->GetStatusPaneTip(ProviderPane()), "Key");

  // The certificate of "certkey", viewed: the viewer gets a file with the
  // token's bytes, which is gone about two seconds later.
  std::vector<std::string> paths, labels, subjects;
  std::vector<const unsigned char*> certs;
  std::vector<size_t> lengths;
  EkGetKeys(&paths, &labels, nullptr, &certs, &lengths, &subjects);
  size_t cert_index = labels.size();
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == "certkey" && certs[i]) cert_index = i;
  ASSERT_LT(cert_index, labels.size());
  EXPECT_EQ(subjects[cert_index], "X509 Certificate: CN=Bob,O=Acme,C=FI");
  kvtest::TempDir viewer_dir;
  const std::string viewer = viewer_dir.file("viewer.sh");
  {
    std::ofstream out(viewer);
    out << "#!/bin/sh\nprintf '%s' \"$1\" > '" << viewer_dir.file("path.tmp") << "'\n"
        << "cp \"$1\" '" << viewer_dir.file("copy.tmp") << "'\n"
        << "mv '" << viewer_dir.file("copy.tmp") << "' '" << viewer_dir.file("copy") << "'\n"
        << "mv '" << viewer_dir.file("path.tmp") << "' '" << viewer_dir.file("path") << "'\n";
  }
  chmod(viewer.c_str(), 0755);
  platform::SetShellOpenProgram(viewer);
  const auto start = Clock::now();
  EkViewCertificate(certs[cert_index], lengths[cert_index]);
  ASSERT_TRUE(PumpUntil([&] { return Exists(viewer_dir.file("path")); }, 5000));
  EXPECT_EQ(ReadAll(viewer_dir.file("copy")), token_.CertificateDer(3));
  const std::string viewed = ReadAll(viewer_dir.file("path"));
  ASSERT_TRUE(PumpUntil([&] { return !Exists(viewed); }, 5000)) << viewed;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(TokensGui, TheTokenTakenAwayEndsItsConnectionAfterTheWaitWithoutABox) {
  ASSERT_TRUE(token_.AddRsaKey());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  CConfigStorage* store = GetGlobalSettings();
  store->SetBool(setting::kDisconnectOnRemove, true);
  store->SetInt(setting::kSecondsToWaitBeforeDisconnecting, 3);
  ConfigureToken();
  ASSERT_TRUE(ProviderPaneShows("Key", 5)) << ProviderTip();
  ASSERT_NO_FATAL_FAILURE(ConnectWithTheToken());
  const size_t boxes_before = boxes_.shown.size();

  token_.Remove();
  const auto removed = Clock::now();
  // The pane within one look of the provider (and some slack).
  EXPECT_TRUE(ProviderPaneShows("Provider", 2, 3000)) << ProviderTip();
  ASSERT_TRUE(WaitUntilNotConnected(15000));
  const auto waited = Clock::now() - removed;
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::milliseconds(8000));
  EXPECT_EQ(boxes_.shown.size(), boxes_before);
}

TEST_F(TokensGui, TheTokenPutBackInTimeKeepsTheConnectionAndRunsConnect) {
  ASSERT_TRUE(token_.AddRsaKey());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  CConfigStorage* store = GetGlobalSettings();
  store->SetBool(setting::kDisconnectOnRemove, true);
  store->SetBool(setting::kReconnectOnInsert, true);
  store->SetInt(setting::kSecondsToWaitBeforeDisconnecting, 3);
  ConfigureToken();
  ASSERT_TRUE(ProviderPaneShows("Key", 5)) << ProviderTip();
  ASSERT_NO_FATAL_FAILURE(ConnectWithTheToken());
  ClientConnection* connection = CSshClientApp::Get().connection().current();
  ASSERT_NE(connection, nullptr);
  // The application's Connect, counted.
  EkShellProcs procs = EkGetShellProcs();
  ASSERT_NE(procs.connect, nullptr);
  g_app_connect = procs.connect;
  g_connect_runs = 0;
  procs.connect = CountConnect;
  EkSetShellProcs(procs);

  token_.Remove();
  ASSERT_TRUE(ProviderPaneShows("Provider", 2, 3000)) << ProviderTip();
  token_.Insert();
  ASSERT_TRUE(PumpUntil([] { return g_connect_runs > 0; }, 2500));
  EXPECT_TRUE(ProviderPaneShows("Key", 5, 3000)) << ProviderTip();
  // Past the wait: still the same one connection.
  PumpUntil([] { return false; }, 3500);
  EXPECT_EQ(CSshClientApp::Get().connection().current(), connection);
  EXPECT_EQ(g_connect_runs, 1);
  procs.connect = g_app_connect;
  EkSetShellProcs(procs);
}

// Start-up with a token provider configured and a profile that connects
// by itself: the Connect comes about two seconds after the start, once,
// and logs in with the token key.
TEST_F(TokensGui, AConfiguredProviderDelaysTheStartupConnectByTwoSeconds) {
  ASSERT_TRUE(token_.AddRsaKey());
  sshd_ = std::make_unique<kvtest::TestSshd>(std::vector<std::string>{});
  sshd_->AuthorizeKey(token_.AuthorizedKeyLine(1));
  ASSERT_TRUE(sshd_->Start()) << sshd_->log();
  ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
  const std::string base = home_->file("user");
  {
    CConfigStorage global;
    RegisterDefaultSettings(&global);
    AddProvider("PKCS #11",
                (std::string("dll(") + kvtest::TestToken::Module() + ") slots(0) ").c_str(), true,
                &global);
    ASSERT_EQ(1, global.WriteScope(base + "/global.dat", true));
    CConfigStorage profile;
    RegisterDefaultSettings(&profile);
    profile.SetString(setting::kHostName, "127.0.0.1");
    profile.SetString(setting::kUserName, kvtest::TestUser().c_str());
    profile.SetInt(setting::kPortNumber, sshd_->port());
    profile.SetString(setting::kAuthMethods, "publickey");
    profile.SetString(setting::kPubKeyMethods, "4");
    profile.SetBool(setting::kAutoConnect, true);
    ASSERT_EQ(1, profile.WriteScope(base + "/token.ssh", false));
  }
  CSshClientApp& app = CSshClientApp::Get();
  app.ResetForTesting();
  app.SetFrameFactory(kFrameTerminal, frame_factory_);
  std::vector<Clock::time_point> connects;
  app.connection().SetFactory([&connects] {
    connects.push_back(Clock::now());
    return std::make_unique<SshClientConnection>();
  });
  app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
  boxes_.answer = IDYES;
  AnswerPinDialog();
  char* argv[] = {const_cast<char*>("tarnwick"), const_cast<char*>("token.ssh"), nullptr};
  const auto start = Clock::now();
  ASSERT_TRUE(app.InitInstance(2, argv));
  ASSERT_EQ(FrameList().size(), 1u);
  frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
  ASSERT_NE(frame_, nullptr);
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  ASSERT_EQ(connects.size(), 1u);
  const auto delay = connects[0] - start;
  EXPECT_GE(delay, std::chrono::milliseconds(1900));
  EXPECT_LT(delay, std::chrono::milliseconds(6000));
  EXPECT_EQ(pin_provider_, "kvtest");
  EXPECT_NE(sshd_->log().find("Accepted publickey"), std::string::npos) << sshd_->log();
  unlink((base + "/global.dat").c_str());
}

}  // namespace

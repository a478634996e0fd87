// The token configuration page in the running client: a provider added on
// the page and stored with OK restarts the external-key layer, and the
// frame's token pane goes from "no provider" to "Key" once the token
// provider has read the software token's key; disabling the provider on
// the status page shows the pane's all-disabled picture.
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <string>

#include "client/keys/ekproviderdlg_wx.h"
#include "client/session/externalkeys.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/pageekconfig_wx.h"
#include "client/settingsdlg/pageekstatus_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/framebase.h"
#include "client/shell/settingspages.h"
#include "qsh32/crypto/sshpkcs11.h"
#include "tests/client/settingsdlg/key_pages_test_util.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_token.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using kvtest::PumpUntil;

class EkConfigPaneSuite : public tarnwicktest::TarnwickSuite {
 protected:
  static void SetUpTestSuite() {
    tarnwicktest::TarnwickSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  void SetUp() override {
    frame_factory_ = tarnwicktest::MakeWiredTerminalFrame;
    ssh_pkcs11_set_poll_interval_ms(200);
  }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty()) ExitClient();
    ssh_pkcs11_set_poll_interval_ms(2000);
  }
  // The client without a host: one wired terminal frame, not connected.
  void StartClient() {
    ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, frame_factory_);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    char* argv[] = {const_cast<char*>("tarnwick"), nullptr};
    ASSERT_TRUE(app.InitInstance(1, argv));
    ASSERT_EQ(FrameList().size(), 1u);
    frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
    ASSERT_NE(frame_, nullptr);
    frame_->Raise();
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }, 5000));
  }
  wxString ProviderTip() const {
    return frame_->GetStatusPaneTip(frame_->GetStatusPaneIndex(kPaneProvider));
  }
};

class EkConfigPaneGui : public kvtest::OnPrivateDisplay<EkConfigPaneSuite, 1024, 768> {};

TEST_F(EkConfigPaneGui, AProviderAddedOnThePageReachesTheTokenPaneAfterOk) {
  kvtest::TestToken token;
  ASSERT_TRUE(token.ok());
  ASSERT_TRUE(token.AddRsaKey());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  EXPECT_TRUE(PumpUntil([&] { return ProviderTip() == "No enabled PKCS#11 (smart card) providers."; },
                        10000))
      << ProviderTip();

  const std::string module = kvtest::TestToken::Module();
  wxUIActionSimulator sim;
  CurrentSettingsPage = 0;
  SelectSettingsPage(61336);
  ASSERT_EQ(kPageEkConfiguration, CurrentSettingsPage);
  bool opened = settingstest::RunSettingsCommand([&](CDlgSettings* dialog) {
    auto* page = dynamic_cast<CPageEkConfiguration*>(dialog->GetPage(kPageEkConfiguration));
    ASSERT_NE(nullptr, page);
    kvtest::WhenModalOpen<CDlgExternalKeyProvider>([&](CDlgExternalKeyProvider* provider) {
      settingstest::TypeIntoField(
          sim, dynamic_cast<wxTextCtrl*>(provider->FindWindow(CDlgExternalKeyProvider::kIdDll)),
          module);
      keypagestest::Press(provider, wxID_OK);
    });
    keypagestest::Press(page, CPageEkConfiguration::kIdAdd);
    EXPECT_EQ(1, page->GetList()->GetItemCount());
    keypagestest::Press(dialog, wxID_OK);
  });
  ASSERT_TRUE(opened);
  const char* stored = GetGlobalSettings()->ListGetAt(setting::kProviders, 0);
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ("PKCS #11=dll(" + module + ") slots(0) =1", std::string(stored));
  // The layer was restarted with the new provider, which finds the key.
  EXPECT_TRUE(PumpUntil([&] { return ProviderTip() == "Key"; }, 20000)) << ProviderTip();
  std::vector<std::string> names;
  EkGetProviders(&names, nullptr);
  EXPECT_EQ(1u, names.size());
  kvtest::SaveScreenshot("token-pane");

  // Disable on the status page shows the pane's all-disabled picture;
  // Enable turns it back.
  const int pane = frame_->GetStatusPaneIndex(kPaneProvider);
  EXPECT_EQ(12, ProviderStatusIcon(kProviderStatusKey, true).image);
  EXPECT_EQ(ProviderStatusIcon(kProviderStatusKey, false).image, frame_->GetStatusPaneImage(pane));
  SelectSettingsPage(61339);
  opened = settingstest::RunSettingsCommand([&](CDlgSettings* dialog) {
    auto* page = dynamic_cast<CPageEkStatus*>(dialog->GetPage(kPageEkStatus));
    ASSERT_NE(nullptr, page);
    wxTreeCtrl* tree = page->GetTree();
    wxTreeItemIdValue cookie;
    wxTreeItemId provider = tree->GetFirstChild(tree->GetRootItem(), cookie);
    ASSERT_TRUE(provider.IsOk());
    tree->SelectItem(provider);
    keypagestest::Press(page, CPageEkStatus::kIdDisable);
    // Whatever the provider reports on giving up its token, the pane shows
    // the all-disabled form of it.
    auto all_disabled = [&] {
      const int image = frame_->GetStatusPaneImage(pane);
      for (int status : {kProviderStatusProvider, kProviderStatusToken, kProviderStatusKey})
        if (image == ProviderStatusIcon(status, true).image) return true;
      return false;
    };
    EXPECT_TRUE(all_disabled()) << frame_->GetStatusPaneImage(pane);
    keypagestest::Press(page, CPageEkStatus::kIdEnable);
    EXPECT_FALSE(all_disabled());
    // The enabled provider reads its token again and the key comes back.
    EXPECT_TRUE(PumpUntil(
        [&] {
          return frame_->GetStatusPaneImage(pane) ==
                 ProviderStatusIcon(kProviderStatusKey, false).image;
        },
        10000))
        << frame_->GetStatusPaneImage(pane);
    keypagestest::Press(dialog, wxID_CANCEL);
  });
  ASSERT_TRUE(opened);
}

}  // namespace

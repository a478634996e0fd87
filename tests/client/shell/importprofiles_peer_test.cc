// Imported profiles log in to the loopback sshd from the client's windows:
// an address-book entry imported through the dialog is opened from the
// Profiles menu and connected.  An entry without the public-key method asks
// through the password dialog (not keyboard-interactive); one with it logs
// in with the account's key and asks nothing; the old client's cipher
// choice "3des" is the cipher the transport takes; a profile file copied
// in through the dialog's copy button connects as well.  The windows run on
// a display of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshprotocolclient.h"
#include "client/settings/userdirs.h"
#include "tests/client/shell/importprofiles_test_support.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/private_display.h"

namespace {

using importtest::BookEntry;
using importtest::ClickButton;
using importtest::ImportDialogDriver;
using kvtest::PumpUntil;
using tarnwicktest::LoginAnswerer;

class ImportProfilesPeer : public importtest::ImportProfilesSuite {
 protected:
  // sshd, the user with a key it accepts, and the client started without a
  // host.
  void StartUnconnected() {
    sshd_ = std::make_unique<kvtest::TestSshd>();
    ASSERT_TRUE(sshd_->Start()) << sshd_->log();
    ASSERT_NO_FATAL_FAILURE(ImportProfilesSuite::StartUnconnected(true));
  }

  // An entry of the address book on the loopback sshd as the test user.
  BookEntry EntryOnSshd(const std::string& key, int auth_method) const {
    return {key, "127.0.0.1", kvtest::TestUser(), sshd_->port(), 3, 0, auth_method};
  }

  // Import Profiles with every entry selected; false when the dialog did
  // not import.
  bool ImportAll() {
    ImportDialogDriver driver([](CImportFtpProfilesDialog* dialog) {
      ClickButton(dialog, CImportFtpProfilesDialog::kIdSelectAll);
      ClickButton(dialog, wxID_OK);
    });
    CSshClientApp::Get().OnCommand(kCmdImportProfiles);
    return driver.end_code() == wxID_OK;
  }

  // Opens the profile from the Profiles menu, posts Connect and waits for
  // the shell; null (a failure) when it did not come.
  CSshTermEmulView* OpenAndConnect(const std::string& name) {
    CSshClientApp& app = CSshClientApp::Get();
    if (!importtest::ChooseProfile(FrameList().front(), name)) {
      ADD_FAILURE() << name << " is not in the Profiles menu";
      return nullptr;
    }
    EXPECT_EQ(base_ + "/" + name + ".ssh", app.profile_path());
    // The profile's layout made the window again.
    frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
    if (!frame_) {
      ADD_FAILURE() << "no terminal window after opening " << name;
      return nullptr;
    }
    // Connect as the File menu posts it.
    wxCommandEvent connect(wxEVT_MENU, CommandToWxId(kCmdConnect));
    wxPostEvent(frame_, connect);
    WaitForSessions();
    if (HasFatalFailure()) return nullptr;
    return WaitForShell();
  }

  static bool ShellAnswersEcho(CSshTermEmulView* view) {
    tarnwicktest::PasteInto(view, "echo kv$((6*7))\r");
    return PumpUntil([&] { return tarnwicktest::ScreenHolds(view, "kv42"); }, 10000);
  }

  // The transport's ciphers, client to server and back.
  static std::vector<std::string> TransportCiphers() {
    auto* connection =
        dynamic_cast<SshClientConnection*>(CSshClientApp::Get().connection().current());
    SshTransportStatisticsStruct statistics{};
    if (!connection || !connection->client() ||
        !connection->client()->GetTransportStatistics(&statistics))
      return {};
    auto name = [](const char* n) { return std::string(n ? n : "-"); };
    return {name(statistics.cipher_c_to_s), name(statistics.cipher_s_to_c)};
  }

};

TEST_F(ImportProfilesPeer, AnEntryWithoutThePublicKeyMethodAsksThroughThePasswordDialog) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  ASSERT_TRUE(importtest::WriteBook(*tree_, {EntryOnSshd("web", 0)}));
  ASSERT_TRUE(ImportAll());
  LoginAnswerer logins;
  CSshTermEmulView* view = OpenAndConnect("web");
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(std::vector<std::string>{"password"}, logins.shown);
  EXPECT_TRUE(ShellAnswersEcho(view)) << tarnwicktest::ScreenOf(view);
}

TEST_F(ImportProfilesPeer, AnEntryWithThePublicKeyMethodLogsInWithTheKeyAndAsksNothing) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  ASSERT_TRUE(importtest::WriteBook(*tree_, {EntryOnSshd("keyed", 1)}));
  ASSERT_TRUE(ImportAll());
  LoginAnswerer logins;
  CSshTermEmulView* view = OpenAndConnect("keyed");
  ASSERT_NE(nullptr, view);
  EXPECT_TRUE(logins.shown.empty());
  EXPECT_NE(std::string::npos, sshd_->log().find("Accepted publickey")) << sshd_->log();
  EXPECT_TRUE(ShellAnswersEcho(view)) << tarnwicktest::ScreenOf(view);
}

TEST_F(ImportProfilesPeer, TheOldClientsTripleDesChoiceIsTheTransportsCipher) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  ASSERT_TRUE(importtest::WriteBook(*tree_, {EntryOnSshd("legacy", 1)}));
  ASSERT_TRUE(tree_->Write({kvtest::LegacyText("KVFTP.INI\\SSH", "SSHCiphers", "3des")}));
  ASSERT_TRUE(ImportAll());
  CSshTermEmulView* view = OpenAndConnect("legacy");
  ASSERT_NE(nullptr, view);
  EXPECT_EQ((std::vector<std::string>{"3des-cbc", "3des-cbc"}), TransportCiphers());
}

TEST_F(ImportProfilesPeer, AProfileCopiedInThroughTheDialogConnects) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  kvtest::TempDir other;
  const std::string path = other.file("lab.ssh");
  ASSERT_TRUE(tarnwicktest::WriteKeyLoginProfile(path, sshd_->port(), false));
  CImportFtpProfilesDialog::SetFileChooser(
      [&](wxWindow*) { return std::vector<std::string>{path}; });
  ImportDialogDriver driver([](CImportFtpProfilesDialog* dialog) {
    ClickButton(dialog, CImportFtpProfilesDialog::kIdImportFromClient);
  });
  CSshClientApp::Get().OnCommand(kCmdImportProfiles);
  ASSERT_EQ(wxID_OK, driver.end_code());
  CSshTermEmulView* view = OpenAndConnect("lab");
  ASSERT_NE(nullptr, view);
  EXPECT_TRUE(ShellAnswersEcho(view)) << tarnwicktest::ScreenOf(view);
}

}  // namespace

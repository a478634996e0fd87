// The Upload Public Key dialog and the Authorization File editor as a user
// meets them: the dialog run modally against the loopback sshd over a real
// connection of this process (fields for an OpenSSH server, Upload kept
// disabled for a name with a blank, the editor showing the merged text),
// and its Cancel, Esc and close box.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <functional>
#include <string>

#include "client/keys/uploadkey_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "client/session/externalkeys.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshpk.h"
#include "tests/fixtures/account_key_folders.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/test_token.h"
#include "tests/fixtures/text_file.h"
#include "tests/fixtures/wx_test_app.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/tools/driver_script.h"

namespace {

using kvtest::PumpUntil;

// The session over the test's own connection (the application object,
// which knows whether the whole connection closed, is not there).
class TestSessionHost : public SshSftpSessionHost {
 public:
  explicit TestSessionHost(CSshProtocolClient* connection) : SshSftpSessionHost(connection) {}
  bool IsDisconnected() override { return false; }
};

// Each case gets a private home, a fresh key pair of which only the public file is written, and a
// TransferMode of 0. Connect() adds a live password login when a case needs a server; TearDown
// closes it again.
class UploadKeyDialog : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 800, 600> {
 protected:
  void SetUp() override {
    home_.Enter();
    ssh_event_loop_initialize();
    if (GetSettings() == nullptr) InitDefaultSettings();
    // The settings are created only when there are none yet, so a value left by another case would
    // carry over. The cases count on 0 here to see it become 1 and return.
    GetSettings()->SetInt(setting::kTransferMode, 0);
    key_ = GetUserDirectory(kUserDirUserKeys) + "/MyKey1";
    SshPrivateKey key = nullptr;
    ssh_private_key_generate(&key, cryptotest::kRsaType, SSH_PKF_SIZE, 2048u, SSH_PKF_END);
    ASSERT_NE(key, nullptr);
    SshPublicKey pub = ssh_private_key_derive_public_key(key);
    SshUser user = ssh_user_initialize(nullptr, false);
    ASSERT_EQ(ssh_pubkey_write(user, (key_ + ".pub").c_str(), "gui test", pub, 0), 0);
    ssh_public_key_free(pub);
    ssh_private_key_free(key);
    ssh_user_free(user, false);
  }
  // connection_ is null when no login was made or the connection has already gone. Otherwise the
  // loop has to run until the destroy callback has deleted it, because that callback writes to
  // this fixture.
  void TearDown() override {
    if (connection_) {
      connection_->SetReportErrors(0);
      connection_->Disconnect();
      PumpUntil([this] { return destroyed_; }, 5000);
    }
  }

  // Logs in to sshd with the password, as the current connection.
  void Connect(const kvtest::TestSshd& sshd) {
    login_.port = std::to_string(sshd.port());
    login_.user = kvtest::TestUser();
    login_.methods = "password";
    login_.methods_given = true;
    login_.script.passwords.push_back(kvtest::TestPassword());
    login_.script.hostkeys.push_back("yes");
    connection_ = login_.Prepare();
    ASSERT_NE(connection_, nullptr);
    // The callbacks capture nothing; the fixture comes back to them as the last argument, so it
    // has to outlive the connection.
    login_.Connect(
        connection_, [](int, void*) {}, [](int, int, const char*, void*) {},
        [](int result, void* self) { static_cast<UploadKeyDialog*>(self)->authenticated_ = result; },
        [](void* self) {
          auto* t = static_cast<UploadKeyDialog*>(self);
          // The current connection is cleared before the delete, so nothing can fetch a dangling
          // pointer through GetCurrentConnection(). destroyed_ comes last, as TearDown waits for
          // it.
          CSshProtocolClient::SetCurrentConnection(nullptr);
          delete t->connection_;
          t->connection_ = nullptr;
          t->destroyed_ = true;
        },
        [](int, const char*, void*) {}, [](void*) {}, this);
    // 0 means no answer yet, so a callback that reports 0 would also end in the time limit.
    ASSERT_TRUE(PumpUntil([this] { return authenticated_ != 0; }, 20000)) << sshd.log();
    ASSERT_EQ(CSshProtocolClient::GetCurrentConnection(), connection_);
  }

  template <class T>
  static T* Control(wxWindow* dialog, int id) {
    // Null both for an unknown id and for a control of another class, so one null check covers the
    // two.
    return dynamic_cast<T*>(dialog->FindWindow(id));
  }
  static void Click(wxWindow* dialog, int id) {
    wxButton* button = Control<wxButton>(dialog, id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    // The handler runs inside this call, so a caller can look at its effects on the next line.
    button->GetEventHandler()->ProcessEvent(click);
  }
  static wxDialog* FindDialog(const wxString& name) {
    for (wxWindow* w : wxTopLevelWindows)
      if (w->GetName() == name && w->IsShown()) return dynamic_cast<wxDialog*>(w);
    return nullptr;
  }
  // Runs `step` from the dialog's own modal loop once `ready` holds.
  static void When(std::function<bool()> ready, std::function<void()> step) {
    // On the heap, since the timer outlives this call: it first fires when an event loop runs,
    // such as the one of a ShowModal() that the caller starts afterwards.
    auto* timer = new wxTimer;
    // ready and step are copied, but what they capture by reference has to live until the step has
    // run.
    timer->Bind(wxEVT_TIMER, [timer, ready, step](wxTimerEvent&) {
      if (!ready()) return;
      // Stopped before the step, which may run an event loop of its own; another tick there would
      // start the step again.
      timer->Stop();
      // The step pumps events: the timer (and this functor) may go meanwhile.
      std::function<void()> run = step;
      // The delete is queued because the timer owns the handler that is running now.
      wxTheApp->CallAfter([timer] { delete timer; });
      run();
    });
    timer->Start(20);
  }

  kvtest::PrivateHome home_;
  kvtest::RecordingMessageBoxes boxes_;
  kvdriver::Login login_{30};
  CSshProtocolClient* connection_ = nullptr;
  int authenticated_ = 0;
  bool destroyed_ = false;
  std::string key_;
};

TEST_F(UploadKeyDialog, UploadsToAnOpenSshServerThroughTheEditor) {
  kvtest::AccountKeyFolders folders;
  kvtest::TestSshd sshd;
  sshd.set_authorized_keys_file(".ssh/authorized_keys");
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  ASSERT_NO_FATAL_FAILURE(Connect(sshd));
  TestSessionHost host(connection_);

  CDlgUploadKey dialog(nullptr);
  dialog.SetSessionHost(&host);
  dialog.SetKeyPath(key_);
  // The mode has gone from the 0 of SetUp to 1 before the dialog is even shown; it has to be 0
  // again after ShowModal().
  EXPECT_EQ(GetSettings()->GetInt(setting::kTransferMode), 1);
  auto* name = Control<wxTextCtrl>(&dialog, 1250);
  auto* folder = Control<wxTextCtrl>(&dialog, 1150);
  auto* auth = Control<wxTextCtrl>(&dialog, 1151);
  auto* view = Control<wxCheckBox>(&dialog, 1152);
  auto* upload = Control<wxButton>(&dialog, 1075);
  ASSERT_TRUE(name && folder && auth && view && upload);
  EXPECT_EQ(name->GetValue(), "MyKey1");
  EXPECT_EQ(folder->GetValue(), ".ssh");
  EXPECT_EQ(auth->GetValue(), "authorized_keys");
  EXPECT_FALSE(view->GetValue());

  std::string editor_text, editor_shown;
  bool editor_seen = false, upload_disabled_for_blank = false, controls_disabled = false;
  When([&] { return dialog.IsShown(); }, [&] {
    kvtest::SaveScreenshot("upload-dialog");
    // SetValue() sends the text event at once, so the button's new state can be read straight
    // away.
    name->SetValue("My Key");
    upload_disabled_for_blank = !upload->IsEnabled();
    name->SetValue("MyKey1");
    view->SetValue(true);
    Click(&dialog, 1075);
    // The click only starts the upload; while it runs, the name, Upload and the view box are
    // locked.
    controls_disabled = !name->IsEnabled() && !upload->IsEnabled() && !view->IsEnabled();
    // This relies on the click having returned before the editor opens: had the handler run the
    // editor itself, nothing would be waiting to answer it.
    When([] { return FindDialog("kvEditAuthorization") != nullptr; }, [&] {
      wxDialog* editor = FindDialog("kvEditAuthorization");
      auto* edit = Control<wxTextCtrl>(editor, 1151);
      editor_seen = edit != nullptr;
      if (!edit) return;
      editor_shown = edit->GetValue().ToStdString();
      kvtest::SaveScreenshot("authorization-editor");
      edit->AppendText("# kept\r\n");
      editor_text = static_cast<CDlgEditAuthorization*>(editor)->GetText();
      Click(editor, wxID_OK);
    });
  });
  // A finished upload ends in wxID_CANCEL too, so success is judged by the chain, the boxes and
  // the files on the server.
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(upload_disabled_for_blank);
  EXPECT_TRUE(controls_disabled);
  ASSERT_TRUE(editor_seen);
  EXPECT_TRUE(dialog.chain().Ended());
  EXPECT_TRUE(boxes_.shown.empty()) << boxes_.shown[0].request.text;
  EXPECT_EQ(GetSettings()->GetInt(setting::kTransferMode), 0);

  // The editor showed the key's one-line form; what it gave back went up.
  kvtest::CommandResult imported =
      kvtest::RunCommand({"ssh-keygen", "-i", "-f", key_ + ".pub"});
  std::string blob = imported.output.substr(0, imported.output.find('\n'));
  // Cuts at the second blank: "ssh-rsa AAAA x" becomes "ssh-rsa AAAA". Without a second blank
  // find() gives npos and the line stays whole.
  blob = blob.substr(0, blob.find(' ', blob.find(' ') + 1));
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(editor_shown.rfind(blob + " gui test", 0), 0u) << editor_shown;
  std::string uploaded = kvtest::ReadTextFile(folders.path(".ssh/authorized_keys"));
  EXPECT_EQ(uploaded, editor_text);
  EXPECT_EQ(uploaded, blob + " gui test\n# kept\n");
  struct stat st;
  ASSERT_EQ(stat(folders.path(".ssh/MyKey1.pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(folders.path(".ssh/authorized_keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// What the token's upload runs: the dialog over the test's connection,
// Upload pressed as soon as it shows; the name field is kept for the test.
SftpSessionHost* g_token_upload_host = nullptr;
std::string g_token_upload_name;
// wxID_CANCEL is not -1, so the start value shows when the function below was never called.
int g_token_upload_result = -1;
// Gets only the key's name, so the host comes in and the name field and result go out through the
// globals above. The timer may hold the dialog by reference, as ShowModal() does not return before
// the dialog ends.
void RunTokenUploadDialog(const std::string& key_name) {
  CDlgUploadKey dialog(nullptr);
  dialog.SetSessionHost(g_token_upload_host);
  dialog.SetKeyPath(key_name);
  auto* name = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(1250));
  g_token_upload_name = name ? name->GetValue().utf8_string() : "";
  auto* timer = new wxTimer;
  timer->Bind(wxEVT_TIMER, [timer, &dialog](wxTimerEvent&) {
    if (!dialog.IsShown()) return;
    timer->Stop();
    wxTheApp->CallAfter([timer] { delete timer; });
    wxCommandEvent click(wxEVT_BUTTON, 1075);
    click.SetEventObject(dialog.FindWindow(1075));
    dialog.FindWindow(1075)->GetEventHandler()->ProcessEvent(click);
  });
  timer->Start(20);
  g_token_upload_result = dialog.ShowModal();
}

// A key that lives only on a token: its public half, exported by the
// external-key layer, goes up through the dialog in OpenSSH's form, and the
// token key then logs in to that server.
TEST_F(UploadKeyDialog, ATokenKeysPublicHalfGoesUpAndTheTokenKeyThenLogsIn) {
  kvtest::TestToken token;
  ASSERT_TRUE(token.ok());
  ASSERT_TRUE(token.AddRsaKey());
  const std::string entry = std::string("dll(") + kvtest::TestToken::Module() + ") slots(0) ";
  AddProvider("PKCS #11", entry.c_str(), true);
  EkInitialize();
  std::vector<std::string> paths, labels, subjects;
  std::vector<const unsigned char*> certs;
  std::vector<size_t> lengths;
  // The keys need not be there when EkInitialize() returns, so the list is asked for again until a
  // label shows up.
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Each try starts from empty lists, so labels[0] and paths[0] come from the same answer.
        paths.clear();
        labels.clear();
        EkGetKeys(&paths, &labels, nullptr, &certs, &lengths, &subjects);
        return !labels.empty();
      },
      10000));
  ASSERT_EQ(labels[0], "Card: key [1]");

  kvtest::AccountKeyFolders folders;
  kvtest::TestSshd sshd;
  sshd.set_authorized_keys_file(".ssh/authorized_keys");
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  ASSERT_NO_FATAL_FAILURE(Connect(sshd));
  TestSessionHost host(connection_);
  g_token_upload_host = &host;
  EkSetUploadKeyProcs([] { return true; }, RunTokenUploadDialog);
  // The dialog opens and closes inside this call, so the function and the host, a local of this
  // test, can be taken back right after it.
  EkExportPublicKey(paths[0], labels[0]);
  EkSetUploadKeyProcs(nullptr, nullptr);
  g_token_upload_host = nullptr;
  EXPECT_EQ(g_token_upload_result, wxID_CANCEL);
  // Compared with the label "Card: key [1]", the colon has become a dot, the blanks underscores,
  // and the brackets are gone.
  EXPECT_EQ(g_token_upload_name, "Card._key_1");
  EXPECT_TRUE(boxes_.shown.empty()) << boxes_.shown[0].request.text;

  // The server holds the token key's line, and nothing else.
  const std::string line = token.AuthorizedKeyLine(1);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(kvtest::ReadTextFile(folders.path(".ssh/authorized_keys")), line + "\n");
  EkDestroy();

  // The driver logs in with the token key alone.
  kvtest::PrivateHome driver_home;
  // A home of its own keeps the driver away from the folder that holds MyKey1.
  std::vector<std::string> env = {"HOME=" + driver_home.path(), "TZ=UTC", "LC_ALL=C",
                                  "SSHUSERDIR=" + driver_home.path() + "/user"};
  for (const std::string& e : token.Env()) env.push_back(e);
  kvtest::CommandResult run = kvtest::RunCommand(
      {kvtest::ProgramFolder() + "/../../tools/kv_connect_driver", "--host", "127.0.0.1",
       "--port", std::to_string(sshd.port()), "--user", kvtest::TestUser(), "--methods",
       "publickey", "--set", "PubKeyMethods=4", "--hostkey", "yes", "--provider",
       "PKCS #11=" + entry + "=1", "--pin", token.Pin(), "--disconnect-after", "0",
       "--timeout", "30"},
      env, "", 60);
  EXPECT_EQ(run.status, 0) << run.output << sshd.log();
  // The password login made earlier is logged as "Accepted password", so it cannot satisfy this
  // check; the driver's login with the key has to.
  EXPECT_NE(sshd.log().find("Accepted publickey for " + kvtest::TestUser()), std::string::npos)
      << sshd.log();
}

TEST_F(UploadKeyDialog, CloseBoxIsIgnoredAndEscCancelsWithTheSettingRestored) {
  CDlgUploadKey dialog(nullptr);
  dialog.SetKeyPath(key_);
  // No connection: the defaults are the other server's.
  EXPECT_EQ(Control<wxTextCtrl>(&dialog, 1150)->GetValue(), ".ssh2");
  EXPECT_EQ(Control<wxTextCtrl>(&dialog, 1151)->GetValue(), "authorization");
  bool open_after_close = false;
  When([&] { return dialog.IsShown(); }, [&] {
    dialog.Close();
    // The wxID_CANCEL from ShowModal() does not tell whether Close() or Esc ended the dialog; this
    // flag does.
    open_after_close = dialog.IsShown() && dialog.IsModal();
    wxKeyEvent esc(wxEVT_CHAR_HOOK);
    esc.m_keyCode = WXK_ESCAPE;
    esc.SetEventObject(&dialog);
    dialog.GetEventHandler()->ProcessEvent(esc);
  });
  // The mode is 1 as soon as the key path is set, and goes back to 0 although nothing was
  // uploaded.
  EXPECT_EQ(GetSettings()->GetInt(setting::kTransferMode), 1);
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(open_after_close);
  EXPECT_TRUE(dialog.chain().Ended());
  EXPECT_EQ(GetSettings()->GetInt(setting::kTransferMode), 0);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(UploadKeyDialog, EditorShowsCrLfAndGivesBackLf) {
  CDlgEditAuthorization editor(nullptr, "key A.pub\nkey B.pub\n");
  editor.Show();
  ASSERT_TRUE(PumpUntil([&] { return editor.IsShownOnScreen(); }));
  EXPECT_EQ(editor.GetText(), "key A.pub\nkey B.pub\n");
  EXPECT_EQ(editor.FindFocus(), editor.edit());
  // GetText() turns the CR LF of the control into LF, the form in which the upload sends the text.
  editor.edit()->SetValue("key C.pub\r\nkey D.pub\r\n");
  EXPECT_EQ(editor.GetText(), "key C.pub\nkey D.pub\n");
}

}  // namespace

// The client on screen against the loopback sshd: the application started
// from its command line with one terminal frame, the user it runs as, and
// the ways to type into and read the terminal.
#pragma once

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/clientconn_wx.h"
#include "client/shell/convertkeys.h"
#include "client/terminal/frameterminal_wx.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace tarnwicktest {

inline std::string OpenSshLine(SshPrivateKey key) {
  std::string blob = pubkeytest::BlobOf(key);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(blob.data()), blob.size());
  std::string line = std::string("ssh-rsa ") + b64 + " e2e";
  g_free(b64);
  return line;
}

inline CMainFrame* MakeTerminalFrame(const wxPoint& pos, const wxSize& size, bool default_size) {
  auto* frame = new CFrameTerminal();
  if (!frame->Create(nullptr, kTitleBaseTerminal, pos, size, default_size)) {
    frame->Destroy();
    return nullptr;
  }
  // As the program wires it: Enter or Space without a connection connects.
  frame->SetConnectHandler([] { CSshClientApp::Get().OnCommand(kCmdConnect); });
  return frame;
}

// A terminal frame as the program makes it: the application's menus, bars
// and command states.
inline CMainFrame* MakeWiredTerminalFrame(const wxPoint& pos, const wxSize& size,
                                          bool default_size) {
  auto* frame = new CFrameTerminal();
  if (!frame->Create(nullptr, kTitleBaseTerminal, pos, size, default_size)) {
    frame->Destroy();
    return nullptr;
  }
  return WireClientFrame(frame);
}

// Whether a screen row holds `text` (a prompt may come before it).
inline bool ScreenHolds(CSshTermEmulView* view, const std::string& text) {
  for (int row = 0; row < view->GetRows(); ++row)
    if (view->ReadScreenRow(row).find(text) != std::string::npos) return true;
  return false;
}

inline void PasteInto(CSshTermEmulView* view, const std::string& text) {
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.c_str())));
  wxTheClipboard->Close();
  view->OnEditPaste();
}

inline std::string ScreenOf(CSshTermEmulView* view) {
  std::string screen;
  for (int row = 0; row < view->GetRows(); ++row) screen += view->ReadScreenRow(row) + "\n";
  return screen;
}

// Answers every modal login dialog the application shows with the test
// password, from a timer that the dialogs' own modal loops serve, and
// records which dialogs came up.
class LoginAnswerer {
 public:
  LoginAnswerer() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AnswerOpenDialog(); });
    timer_.Start(25);
  }
  ~LoginAnswerer() { timer_.Stop(); }

  // "keyboard-interactive/<number of prompts>", "password" or "other".
  std::vector<std::string> shown;

 private:
  void AnswerOpenDialog() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CAuthDialog*>(top);
      if (!dialog || !dialog->IsModal() || !dialog->IsShown()) continue;
      // Each entry gets the password; a round without prompts (PAM's
      // closing one) is confirmed empty.
      std::vector<int> edits;
      if (dynamic_cast<CDlgKbdInteractive*>(dialog)) {
        for (int id = CDlgKbdInteractive::kFirstEditId; dialog->Control(id); ++id)
          edits.push_back(id);
        shown.push_back("keyboard-interactive/" + std::to_string(edits.size()));
      } else if (dynamic_cast<CDlgPassword*>(dialog)) {
        shown.push_back("password");
        edits.push_back(1004);
      } else {
        shown.push_back("other");
        dialog->EndModal(-1);
        return;
      }
      kvtest::SaveScreenshot("login-" + std::to_string(shown.size()));
      auto* ok = wxDynamicCast(dialog->Control(kDlgResultOk), wxButton);
      if (!ok) {
        dialog->EndModal(-1);
        return;
      }
      for (int id : edits) {
        auto* edit = wxDynamicCast(dialog->Control(id), wxTextCtrl);
        if (edit) edit->SetValue(wxString::FromUTF8(kvtest::TestPassword().c_str()));
      }
      wxCommandEvent click(wxEVT_BUTTON, kDlgResultOk);
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
      return;
    }
  }

  wxTimer timer_;
};

// Writes a profile that logs in to the loopback sshd on this port as the
// test user with the public-key method; true when it was written.
inline bool WriteKeyLoginProfile(const std::string& path, int port, bool auto_connect) {
  CConfigStorage profile;
  RegisterDefaultSettings(&profile);
  profile.SetString(setting::kHostName, "127.0.0.1");
  profile.SetInt(setting::kPortNumber, port);
  profile.SetString(setting::kUserName, kvtest::TestUser().c_str());
  profile.SetString(setting::kAuthMethods, "publickey");
  profile.SetBool(setting::kAutoConnect, auto_connect);
  return profile.WriteScope(path, false) == 1;
}

struct ClientOptions {
  std::vector<std::string> sshd_config;  // extra sshd_config lines
  // The user's key file that sshd accepts; without it the user has no key.
  bool with_key = true;
  // The loaded profile's AuthMethods; empty keeps the default list.
  std::string auth_methods = "publickey";
  // Environment entries for sshd ("NAME=value") and the host name the
  // client connects to.
  std::vector<std::string> sshd_environment;
  std::string host = "127.0.0.1";
};

class TarnwickSuite : public kvtest::WxTestSuite {
 protected:
  // The program keeps the user folders it found first for the life of the
  // process, so the tests of one program share one user.
  // The home is made by the first suite and kept until the program ends
  // (a later suite's own would not be the user the program knows).
  static void SetUpTestSuite() {
    kvtest::WxTestSuite::SetUpTestSuite();
    static kvtest::TempDir home;
    home_ = &home;
  }

  // A failed test leaves a picture of the display as the user would have
  // seen it.
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
  }

  // The user, with or without a key without passphrase that sshd accepts,
  // a seed file and no splash.
  void PrepareUser(bool with_key) {
    setenv("HOME", home_->path().c_str(), 1);
    setenv("SSHUSERDIR", home_->file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    if (with_key && sshd_) sshd_->AuthorizeKey(OpenSshLine(cryptotest::SharedRsaKey()));
    std::string user_dir = home_->file("user");
    if (access(user_dir.c_str(), F_OK) != 0) {
      ASSERT_EQ(0, mkdir(user_dir.c_str(), 0700));
      ASSERT_EQ(0, mkdir((user_dir + "/UserKeys").c_str(), 0700));
      kvtest::WriteTextFile(user_dir + "/RandomSeed", std::string(256, 'x'), 0600);
    }
    std::string key_path = user_dir + "/UserKeys/id_rsa";
    if (with_key && access(key_path.c_str(), F_OK) != 0) {
      SshUser user = ssh_user_initialize(nullptr, false);
      pubkeytest::WriteKeyPair(user, key_path, cryptotest::SharedRsaKey(), nullptr, "e2e");
      ssh_user_free(user, false);
    }
    ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                                  "Software\\Kelvarin\\Kelvarin SSH Client\\", 1));
    ASSERT_TRUE(ProfileSetBool("Settings", "ShowSplash", false));
  }

  // Starts sshd with the extra configuration lines and the client from
  // its command line (-h -p -u); the Connect command is posted then and
  // runs on the next pumping of the event loop.
  void StartClient(const ClientOptions& options = ClientOptions()) {
    sshd_ = std::make_unique<kvtest::TestSshd>(options.sshd_config);
    sshd_->set_environment(options.sshd_environment);
    ASSERT_TRUE(sshd_->Start()) << sshd_->log();
    ASSERT_NO_FATAL_FAILURE(PrepareUser(options.with_key));
    ASSERT_NO_FATAL_FAILURE(
        StartClientOn(std::to_string(sshd_->port()), kvtest::TestUser(), options.host));
    if (!options.auth_methods.empty())
      GetGlobalSettings()->SetString(setting::kAuthMethods, options.auth_methods.c_str());
  }

  // Starts the client from its command line for a server on this loopback
  // port; the user is prepared.
  void StartClientOn(const std::string& port, const std::string& user,
                     const std::string& host = "127.0.0.1") {
    StartClientWith({"-h", host, "-p", port, "-u", user});
  }

  // Starts the client from its command line with no host: one terminal
  // frame, not connected; the user is prepared.
  void StartClientWithoutHost() { StartClientWith({}); }

  // Starts the client with these command-line arguments.
  void StartClientWith(std::vector<std::string> arguments) {
    boxes_.answer = IDYES;  // the host-key question: save the key
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, frame_factory_);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    // The start-up conversion offer, should the key need it: "Later".
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    arguments.insert(arguments.begin(), "tarnwick");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_TRUE(app.InitInstance(static_cast<int>(arguments.size()), argv.data()));
    ASSERT_EQ(FrameList().size(), 1u);
    frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
    ASSERT_NE(frame_, nullptr);
  }

  void StartClient(const std::vector<std::string>& sshd_config) {
    ClientOptions options;
    options.sshd_config = sshd_config;
    StartClient(options);
  }

  void WaitForSessions() {
    ASSERT_TRUE(
        kvtest::PumpUntil([&] { return CSshClientApp::Get().connection().sessions_open(); }, 30000))
        << "boxes: " << boxes_.shown.size() << "\n"
        << (sshd_ ? sshd_->log() : "");
  }

  // The view of the frame with its shell up; null (a failure) when the
  // shell did not come.
  CSshTermEmulView* WaitForShell() {
    CSshTermEmulView* view = frame_->GetView();
    if (!kvtest::PumpUntil([&] { return view->GetChannel() != 0; }, 20000)) {
      ADD_FAILURE() << "no shell session\n" << (sshd_ ? sshd_->log() : "");
      return nullptr;
    }
    return view;
  }

  // Runs a command line that ends by printing `<tag>=[...]` and reads back
  // what it printed between the brackets (see ReadBracketed).
  static std::string Bracketed(CSshTermEmulView* view, const std::string& tag,
                               const std::string& command) {
    PasteInto(view, command);
    return ReadBracketed(view, tag);
  }
  // What a screen row shows between `<tag>=[` and the next "]", waiting up
  // to `ms`; a row with a "$" after the tag is the command line's echo,
  // never the value, and the closing bracket shows the line is whole.
  // Empty when nothing came within the deadline.
  static std::string ReadBracketed(CSshTermEmulView* view, const std::string& tag,
                                   int ms = 15000) {
    std::string found;
    kvtest::PumpUntil(
        [&] {
          for (int row = 0; row < view->GetRows(); ++row) {
            std::string line = view->ReadScreenRow(row);
            size_t at = line.find(tag + "=[");
            if (at == std::string::npos || line.find('$', at) != std::string::npos) continue;
            size_t start = at + tag.size() + 2;
            size_t end = line.find(']', start);
            if (end == std::string::npos) continue;
            found = line.substr(start, end - start);
            return true;
          }
          return false;
        },
        ms);
    return found;
  }

  // The connection has ended and the frame invites a connect (Enter or
  // Space); false when that did not happen within ms.
  bool WaitUntilNotConnected(int ms = 20000) {
    const wxString not_connected = "Not connected - Press Enter/Space to connect";
    return kvtest::PumpUntil(
        [&] {
          return CSshClientApp::Get().connection().current() == nullptr &&
                 frame_->GetIdleStatusText() == not_connected;
        },
        ms);
  }

  // Exit: the still-open connection is confirmed (OK) and disconnected.
  void ExitClient() {
    CSshClientApp& app = CSshClientApp::Get();
    boxes_.answer = IDOK;
    app.OnExit();
    EXPECT_TRUE(kvtest::PumpUntil([&] { return FrameList().empty(); }, 15000));
    EXPECT_EQ(app.connection().current(), nullptr);
    app.ExitInstance();
  }

  // What makes the terminal frames (the program's own wiring of menus and
  // command states is left out unless a test sets a factory with it).
  CMainFrame* (*frame_factory_)(const wxPoint&, const wxSize&, bool) = MakeTerminalFrame;
  inline static kvtest::TempDir* home_ = nullptr;
  std::unique_ptr<kvtest::TestSshd> sshd_;
  kvtest::RecordingMessageBoxes boxes_;
  CFrameTerminal* frame_ = nullptr;
};

}  // namespace tarnwicktest

// The profile root, connection, firewall and X11 tunneling pages through
// their real widgets, typed into and clicked with the X server's test
// input: each control's value reaches the profile file under its section
// and key and shows again on the next opening; refused values keep the
// page and write nothing; the clear-host option, the firewall URL's forms
// and the root page's profile name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pageprofile_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/convertkeys.h"
#include "client/shell/framebase.h"
#include "client/shell/mainframe_wx.h"
#include "client/shell/settingspages.h"
#include "client/shell/windowlayout.h"
#include "platform/winprofile.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/shell/recording_backends.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// One settings page as the Settings dialog runs it: made on a working copy
// of the global settings, its window created and activated inside a dialog
// of its own; OK takes the controls in (refused: the dialog stays), saves
// the page into the copy and lets the global settings take the copy over.
class PageHost {
 public:
  explicit PageHost(int index) : copy_(std::make_unique<CConfig>(*GetSettings())) {
    dialog_ = new wxDialog(nullptr, wxID_ANY, "Settings", wxPoint(60, 60), wxSize(560, 400));
    page_ = MakeSettingsPage(index, copy_.get(), dialog_);
    page_->CreatePage(dialog_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page_, 1, wxEXPAND);
    dialog_->SetSizer(sizer);
    dialog_->Layout();
    dialog_->Show();
    page_->OnSetActive();
    PumpUntil([this] { return dialog_->IsShownOnScreen() && dialog_->IsActive(); }, 3000);
  }
  ~PageHost() {
    wxDialog* dialog = dialog_;
    dialog->Destroy();
    PumpUntil([dialog] { return !wxTopLevelWindows.Find(dialog); }, 2000);
    if (!page_->IsPageCreated()) delete page_;
  }

  CSettingsPage* page() const { return page_; }
  wxDialog* dialog() const { return dialog_; }
  CConfig* copy() const { return copy_.get(); }
  template <class Control>
  Control* Find(int id) const {
    return dynamic_cast<Control*>(page_->FindWindow(id));
  }

  bool Ok() {
    if (!page_->UpdateData(true)) return false;
    page_->SaveSettings(GetSettings());
    GetSettings()->AssignFrom(copy_.get());
    return true;
  }

 private:
  std::unique_ptr<CConfig> copy_;
  wxDialog* dialog_ = nullptr;
  CSettingsPage* page_ = nullptr;
};

// The program's first window, of the terminal kind, with nothing in it.
class TestFrame : public CMainFrame {
 public:
  int GetFrameKind() const override { return kFrameTerminal; }
};

CMainFrame* MakeTestFrame(const wxPoint& pos, const wxSize& size, bool) {
  auto* frame = new TestFrame;
  if (!frame->Create(kTitleBaseTerminal, pos, size, 6)) {
    frame->Destroy();
    return nullptr;
  }
  return frame;
}

// A connection made at once that records the X11 displays it is given.
class X11RecordingConnection : public ClientConnection {
 public:
  explicit X11RecordingConnection(std::vector<int>* displays) : displays_(displays) {}
  bool Start(const ConnectParameters&, const Callbacks& callbacks) override {
    callbacks_ = callbacks;
    callbacks_.connect_done(0);
    return true;
  }
  void SetReportErrors(bool) override {}
  void Disconnect() override {
    if (callbacks_.destroyed) callbacks_.destroyed();
  }
  void OpenConnectionIdChannel() override {}
  bool IsSsh2() const override { return true; }
  bool TransportInfo(std::string*, std::string*, std::string*) const override { return false; }
  bool ViaSocks() const override { return false; }
  void SetX11Display(int display) override { displays_->push_back(display); }

 private:
  std::vector<int>* displays_;
  Callbacks callbacks_;
};

// What the user does to a control.
enum class Act { kType, kClick, kChoose };

class ProfilePagesGui : public kvtest::WxTestSuite {
 protected:
  // The program keeps the user folders it found first for the life of the
  // process, so every test here is the same user.
  static void SetUpTestSuite() {
    kvtest::WxTestSuite::SetUpTestSuite();
    home_ = new kvtest::TempDir;
    setenv("HOME", home_->path().c_str(), 1);
    setenv("SSHUSERDIR", home_->file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    mkdir(home_->file("user").c_str(), 0700);
    RegisterProfilePages();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
    kvtest::WxTestSuite::TearDownTestSuite();
  }

  void SetUp() override {
    profile_ = GetUserDirectory(kUserDirBase) + "/lab.router.ssh";
    FreshProfile();
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    FreeGlobalSettings();
  }

  // The default settings, saved as the profile the application has open.
  void FreshProfile() {
    FreeGlobalSettings();
    InitDefaultSettings();
    CSshClientApp::Get().ResetForTesting();
    ASSERT_EQ(0, CSshClientApp::Get().SaveSettingsFile(profile_));
    ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
  }

  std::string FileValue(const char* key) const {
    char buffer[1024] = "";
    platform::GetPrivateProfileStringA("Connection", key, "<none>", buffer, sizeof buffer,
                                       profile_.c_str());
    return buffer;
  }

  // Puts the pointer on the control and clicks it (a check box on its box).
  void Click(wxWindow* control) {
    wxRect rect = control->GetScreenRect();
    wxPoint at(rect.x + std::min(8, rect.width / 2), rect.y + rect.height / 2);
    sim_.MouseMove(at);
    PumpUntil([&] { return wxFindWindowAtPoint(at) == control; }, 1000);
    sim_.MouseClick();
  }

  // Replaces a field's text by typing it.
  void Type(wxTextCtrl* field, const std::string& text) {
    // The keyboard goes to the field as after a Tab to it.
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return field->HasFocus(); })) << "no focus in the field";
    sim_.Char('a', wxMOD_CONTROL);
    PumpUntil([&] { return field->GetStringSelection() == field->GetValue(); }, 1000);
    if (text.empty()) {
      sim_.Char(WXK_DELETE);
    } else {
      sim_.Text(text.c_str());
    }
    PumpUntil([&] { return field->GetValue().utf8_string() == text; }, 3000);
  }

  void Do(PageHost* host, Act act, int id, const std::string& input) {
    switch (act) {
      case Act::kType: {
        auto* field = host->Find<wxTextCtrl>(id);
        ASSERT_NE(nullptr, field) << id;
        Type(field, input);
        EXPECT_EQ(input, field->GetValue().utf8_string()) << id;
        break;
      }
      case Act::kClick: {
        auto* box = host->Find<wxCheckBox>(id);
        ASSERT_NE(nullptr, box) << id;
        bool before = box->GetValue();
        Click(box);
        EXPECT_TRUE(PumpUntil([&] { return box->GetValue() != before; })) << id;
        break;
      }
      case Act::kChoose: {
        auto* list = host->Find<wxChoice>(id);
        ASSERT_NE(nullptr, list) << id;
        list->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return list->HasFocus(); })) << id;
        sim_.Select(input);
        EXPECT_TRUE(PumpUntil([&] { return list->GetStringSelection() == input; })) << id;
        break;
      }
    }
  }

  static kvtest::TempDir* home_;
  std::string profile_;
  kvtest::RecordingMessageBoxes boxes_;
  wxUIActionSimulator sim_;
};

kvtest::TempDir* ProfilePagesGui::home_ = nullptr;

TEST_F(ProfilePagesGui, EveryControlReachesTheProfileFileAndShowsAgain) {
  struct Row {
    int page;
    Act act;
    int control;
    const char* input;  // typed or chosen
    const char* key;
    const char* stored;  // in the profile file
    int enable = 0;      // a check box clicked first to enable the control
  };
  const Row rows[] = {
      {kPageRootHost, Act::kClick, CPageRootHost::kIdIncludeGlobal, "", "IncludeGlobalSettings",
       "Yes"},
      {kPageConnection, Act::kType, CPageConnection::kIdHostName, "gw.example.test", "HostName",
       "gw.example.test"},
      {kPageConnection, Act::kType, CPageConnection::kIdUserName, "kv.user", "UserName", "kv.user"},
      {kPageConnection, Act::kType, CPageConnection::kIdPort, "2222", "PortNumber", "2222"},
      {kPageConnection, Act::kClick, CPageConnection::kIdCompression, "", "Compression", "Yes"},
      {kPageConnection, Act::kClick, CPageConnection::kIdUseFirewall, "", "UseSocks", "Yes"},
      {kPageConnection, Act::kClick, CPageConnection::kIdAutoConnect, "", "AutoConnect", "Yes"},
      {kPageConnection, Act::kClick, CPageConnection::kIdSendNoop, "", "SendNoopPackets", "Yes"},
      {kPageConnection, Act::kType, CPageConnection::kIdNoopInterval, "45", "NoOpInterval", "45",
       CPageConnection::kIdSendNoop},
      {kPageConnection, Act::kClick, CPageConnection::kIdHideWindows, "",
       "ConnectionHideAllWindowsAfterConnect", "Yes"},
      {kPageFirewall, Act::kType, CPageFirewall::kIdUrl, "socks://gw.lan:1085", "SocksHostName",
       "socks://gw.lan:1085"},
      {kPageFirewall, Act::kChoose, CPageFirewall::kIdVersion, "SOCKS5", "FirewallSocksVer", "5"},
      {kPageX11, Act::kClick, CPageX11::kIdForwardX11, "", "ForwardX11", "Yes"},
      {kPageX11, Act::kType, CPageX11::kIdDisplay, "12", "X11Display", "12",
       CPageX11::kIdForwardX11},
      {kPageX11, Act::kClick, CPageX11::kIdForwardAgent, "", "ForwardAgent", "No"},
      {kPageX11, Act::kClick, CPageX11::kIdForwardAgentSsh1, "", "ForwardAgentSSH1SSH2", "No"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_NO_FATAL_FAILURE(FreshProfile());
    ASSERT_NE(row.stored, FileValue(row.key)) << "the row changes nothing";
    {
      PageHost host(row.page);
      if (row.enable) {
        ASSERT_NO_FATAL_FAILURE(Do(&host, Act::kClick, row.enable, ""));
      }
      ASSERT_NO_FATAL_FAILURE(Do(&host, row.act, row.control, row.input));
      ASSERT_TRUE(host.Ok());
    }
    EXPECT_TRUE(boxes_.shown.empty());
    ASSERT_EQ(0, CSshClientApp::Get().SaveSettingsFile(profile_));
    EXPECT_EQ(row.stored, FileValue(row.key));
    // Read back from the file into fresh settings, the page shows it.
    FreeGlobalSettings();
    InitDefaultSettings();
    ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
    PageHost again(row.page);
    switch (row.act) {
      case Act::kType:
        EXPECT_EQ(row.input, again.Find<wxTextCtrl>(row.control)->GetValue());
        EXPECT_TRUE(again.Find<wxTextCtrl>(row.control)->IsEnabled());
        break;
      case Act::kClick:
        EXPECT_EQ(std::string(row.stored) == "Yes",
                  again.Find<wxCheckBox>(row.control)->GetValue());
        break;
      case Act::kChoose:
        EXPECT_EQ(row.input, again.Find<wxChoice>(row.control)->GetStringSelection());
        break;
    }
  }
}

TEST_F(ProfilePagesGui, RefusedValuesKeepThePageWithTheExactMessage) {
  struct Row {
    int page;
    int control;
    const char* input;
    const char* message;
    int enable = 0;
  };
  const Row rows[] = {
      {kPageConnection, CPageConnection::kIdPort, "0",
       "Please enter an integer between 1 and 65535."},
      {kPageConnection, CPageConnection::kIdPort, "65536",
       "Please enter an integer between 1 and 65535."},
      {kPageConnection, CPageConnection::kIdPort, "abc", "Please enter a positive integer."},
      {kPageConnection, CPageConnection::kIdPort, "", "Please enter a positive integer."},
      {kPageConnection, CPageConnection::kIdNoopInterval, "0",
       "Please enter an integer between 1 and 9999.", CPageConnection::kIdSendNoop},
      {kPageConnection, CPageConnection::kIdNoopInterval, "10000",
       "Please enter an integer between 1 and 9999.", CPageConnection::kIdSendNoop},
      {kPageX11, CPageX11::kIdDisplay, "-1", "Please enter an integer between 0 and 59535.",
       CPageX11::kIdForwardX11},
      {kPageX11, CPageX11::kIdDisplay, "59536", "Please enter an integer between 0 and 59535.",
       CPageX11::kIdForwardX11},
  };
  const std::string file_before = kvtest::ReadTextFile(profile_);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + " in " + std::to_string(row.control));
    boxes_.shown.clear();
    PageHost host(row.page);
    CConfig before(*host.copy());
    if (row.enable) {
      ASSERT_NO_FATAL_FAILURE(Do(&host, Act::kClick, row.enable, ""));
    }
    // A valid change beside the refused one is not written either.
    if (row.page == kPageConnection) {
      ASSERT_NO_FATAL_FAILURE(Do(&host, Act::kType, CPageConnection::kIdHostName, "other.host"));
    }
    ASSERT_NO_FATAL_FAILURE(Do(&host, Act::kType, row.control, row.input));
    EXPECT_FALSE(host.Ok());
    ASSERT_EQ(1u, boxes_.shown.size());
    EXPECT_EQ(row.message, boxes_.shown[0].request.text);
    EXPECT_TRUE(boxes_.shown[0].request.style & MB_ICONEXCLAMATION);
    auto* field = host.Find<wxTextCtrl>(row.control);
    EXPECT_TRUE(PumpUntil([&] { return field->HasFocus(); })) << "the focus is not on the field";
    EXPECT_EQ(field->GetValue(), field->GetStringSelection());
    EXPECT_TRUE(host.dialog()->IsShown());
    // Saving the page straight away writes nothing at all.
    host.page()->SaveSettings(GetSettings());
    for (int id : before.GetIds())
      EXPECT_EQ(before.GetCString(id), host.copy()->GetCString(id)) << "setting " << id;
    EXPECT_FALSE(GetSettings()->IsModified());
  }
  EXPECT_EQ(file_before, kvtest::ReadTextFile(profile_));
}

TEST_F(ProfilePagesGui, HostNameTakesAtMost256Characters) {
  {
    PageHost host(kPageConnection);
    auto* field = host.Find<wxTextCtrl>(CPageConnection::kIdHostName);
    // 255 characters are there; two more typed at the end: typing stops
    // at the limit.
    field->ChangeValue(std::string(255, 'h'));
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return field->HasFocus(); }));
    field->SetInsertionPointEnd();
    sim_.Text("hh");
    sim_.Char('x');
    EXPECT_TRUE(PumpUntil([&] { return field->GetValue().size() == 256; }));
    // The key after them is refused as well.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(std::string(256, 'h'), field->GetValue().utf8_string());
    ASSERT_TRUE(host.Ok());
  }
  EXPECT_EQ(std::string(256, 'h'), GetSettings()->GetCString(setting::kHostName));
  // A longer stored name shows whole and is refused on leaving.
  GetSettings()->SetString(setting::kHostName, std::string(300, 'g').c_str());
  PageHost host(kPageConnection);
  EXPECT_EQ(300u, host.Find<wxTextCtrl>(CPageConnection::kIdHostName)->GetValue().size());
  EXPECT_FALSE(host.Ok());
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("Please enter no more than 256 characters.", boxes_.shown[0].request.text);
  EXPECT_EQ(std::string(300, 'g'), host.copy()->GetCString(setting::kHostName));
}

TEST_F(ProfilePagesGui, ClearedHostAndUserAreNotShownAndOkStoresThemEmpty) {
  struct Row {
    bool clear_host, clear_user;
  };
  const Row rows[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.clear_host) + std::to_string(row.clear_user));
    CConfigStorage* s = GetSettings();
    s->SetString(setting::kHostName, "kept.example");
    s->SetString(setting::kUserName, "keeper");
    s->SetBool(setting::kClearHostname, row.clear_host);
    s->SetBool(setting::kClearUsername, row.clear_user);
    {
      PageHost host(kPageConnection);
      EXPECT_EQ(row.clear_host ? "" : "kept.example",
                host.Find<wxTextCtrl>(CPageConnection::kIdHostName)->GetValue());
      EXPECT_EQ(row.clear_user ? "" : "keeper",
                host.Find<wxTextCtrl>(CPageConnection::kIdUserName)->GetValue());
      ASSERT_TRUE(host.Ok());
    }
    EXPECT_EQ(row.clear_host ? "" : "kept.example", s->GetCString(setting::kHostName));
    EXPECT_EQ(row.clear_user ? "" : "keeper", s->GetCString(setting::kUserName));
  }
}

TEST_F(ProfilePagesGui, FirewallShowsAUrlAndAnUnsetOneStaysUnset) {
  struct Row {
    const char* stored;
    int port;
    int version;
    const char* shown;
    const char* choice;
    const char* saved;  // after OK without a change
  };
  const Row rows[] = {
      {"proxy.lan", 1081, 5, "socks://proxy.lan:1081", "SOCKS5", "socks://proxy.lan:1081"},
      // The empty setting is shown with the default port and stays empty.
      {"", 1080, 4, "socks://:1080", "SOCKS4", ""},
      {"socks://gw:1090", 1080, 7, "socks://gw:1090", "SOCKS4", "socks://gw:1090"},
      {"my socks://gw", 1080, 4, "my socks://gw", "SOCKS4", "my socks://gw"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    CConfigStorage* s = GetSettings();
    s->SetString(setting::kSocksHostName, row.stored);
    s->SetInt(setting::kSocksPortNumber, row.port);
    s->SetInt(setting::kFirewallSocksVer, row.version);
    {
      PageHost host(kPageFirewall);
      EXPECT_EQ(row.shown, host.Find<wxTextCtrl>(CPageFirewall::kIdUrl)->GetValue());
      EXPECT_EQ(row.choice, host.Find<wxChoice>(CPageFirewall::kIdVersion)->GetStringSelection());
      ASSERT_TRUE(host.Ok());
    }
    EXPECT_EQ(row.saved, s->GetCString(setting::kSocksHostName));
    EXPECT_EQ(std::string(row.choice) == "SOCKS5" ? 5 : 4, s->GetInt(setting::kFirewallSocksVer));
    // The port stays where it was: the URL carries it.
    EXPECT_EQ(row.port, s->GetInt(setting::kSocksPortNumber));
    ASSERT_EQ(0, CSshClientApp::Get().SaveSettingsFile(profile_));
    EXPECT_EQ(row.saved, FileValue("SocksHostName"));
  }
}

TEST_F(ProfilePagesGui, RootPageNamesTheProfileAndCannotMakeShortcutsYet) {
  PageHost host(kPageRootHost);
  EXPECT_EQ("lab/router", host.Find<wxTextCtrl>(CPageRootHost::kIdProfileName)->GetValue());
  EXPECT_EQ(profile_, host.Find<wxTextCtrl>(CPageRootHost::kIdProfilePath)->GetValue());
  EXPECT_FALSE(host.Find<wxTextCtrl>(CPageRootHost::kIdProfileName)->IsEditable());
  EXPECT_FALSE(host.Find<wxTextCtrl>(CPageRootHost::kIdProfilePath)->IsEditable());
  EXPECT_FALSE(host.Find<wxButton>(CPageRootHost::kIdCreateShortcut)->IsEnabled());
}

TEST_F(ProfilePagesGui, DependentFieldsFollowTheirCheckBoxes) {
  struct Row {
    int page, box, field;
  };
  const Row rows[] = {
      {kPageConnection, CPageConnection::kIdSendNoop, CPageConnection::kIdNoopInterval},
      {kPageX11, CPageX11::kIdForwardX11, CPageX11::kIdDisplay},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.box);
    PageHost host(row.page);
    wxWindow* field = host.Find<wxTextCtrl>(row.field);
    EXPECT_FALSE(field->IsEnabled());
    ASSERT_NO_FATAL_FAILURE(Do(&host, Act::kClick, row.box, ""));
    EXPECT_TRUE(field->IsEnabled());
    ASSERT_NO_FATAL_FAILURE(Do(&host, Act::kClick, row.box, ""));
    EXPECT_FALSE(field->IsEnabled());
  }
}

TEST_F(ProfilePagesGui, APageNeverShownWritesNothing) {
  for (int index : {kPageRootHost, kPageConnection, kPageFirewall, kPageX11}) {
    SCOPED_TRACE(index);
    CConfig copy(*GetSettings());
    // Values no page would write from its defaults.
    copy.SetString(setting::kHostName, "unseen.example");
    copy.SetInt(setting::kPortNumber, 2022);
    copy.SetString(setting::kSocksHostName, "");
    copy.SetInt(setting::kX11Display, 9);
    copy.SetBool(setting::kForwardAgent, false);
    copy.SetBool(setting::kIncludeGlobalSettings, true);
    CConfig before(copy);
    std::unique_ptr<CSettingsPage> page(MakeSettingsPage(index, &copy, nullptr));
    page->SaveSettings(GetSettings());
    for (int id : before.GetIds())
      EXPECT_EQ(before.GetCString(id), copy.GetCString(id)) << "setting " << id;
  }
}

TEST_F(ProfilePagesGui, ChangedX11DisplayReachesTheLiveConnection) {
  // The application started as the program starts it, connected.
  ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                                "Software\\Kelvarin\\Kelvarin SSH Client\\", 1));
  ASSERT_TRUE(ProfileSetBool("Settings", "ShowSplash", false));
  kvtest::WriteTextFile(GetUserDirectory(kUserDirBase) + "/RandomSeed", std::string(256, 'x'),
                        0600);
  FreeGlobalSettings();
  CSshClientApp& app = CSshClientApp::Get();
  app.ResetForTesting();
  std::vector<int> displays;
  app.SetFrameFactory(kFrameTerminal, MakeTestFrame);
  app.SetConnectionFactory([&displays]() -> std::unique_ptr<ClientConnection> {
    return std::make_unique<X11RecordingConnection>(&displays);
  });
  app.SetConnectDialogRunnerForTesting(
      [](std::string* host, std::string* user, long*, std::string*) {
        *host = "example.test";
        *user = "kvtest";
        return true;
      });
  app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
  char program[] = "tarnwick";
  char* argv[] = {program, profile_.data(), nullptr};
  ASSERT_TRUE(app.InitInstance(2, argv));
  app.OnConnect();
  PumpUntil([&] { return app.connection() != nullptr; }, 3000);
  ASSERT_NE(nullptr, app.connection());
  struct Step {
    const char* typed;
    std::vector<int> given;  // what the connection has been given so far
  };
  const Step steps[] = {
      {"7", {7}},
      // The same number again changes no setting.
      {"7", {7}},
      {"0", {7, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.typed);
    PageHost host(kPageX11);
    if (!host.Find<wxCheckBox>(CPageX11::kIdForwardX11)->GetValue()) {
      ASSERT_NO_FATAL_FAILURE(Do(&host, Act::kClick, CPageX11::kIdForwardX11, ""));
    }
    ASSERT_NO_FATAL_FAILURE(Do(&host, Act::kType, CPageX11::kIdDisplay, step.typed));
    ASSERT_TRUE(host.Ok());
    EXPECT_EQ(step.given, displays);
  }
  app.ExitInstance();
  for (CMainFrame* f : std::vector<CMainFrame*>(FrameList())) f->DetachFrame();
  PumpUntil([] { return false; }, 50);
}

TEST_F(ProfilePagesGui, ThePagesAsTheUserSeesThem) {
  GetSettings()->SetString(setting::kHostName, "gw.example.test");
  GetSettings()->SetString(setting::kUserName, "kvtest");
  GetSettings()->SetBool(setting::kSendNoopPackets, true);
  GetSettings()->SetString(setting::kSocksHostName, "proxy.lan");
  GetSettings()->SetBool(setting::kForwardX11, true);
  const std::pair<int, const char*> pages[] = {{kPageRootHost, "profile"},
                                               {kPageConnection, "connection"},
                                               {kPageFirewall, "firewall"},
                                               {kPageX11, "x11-tunneling"}};
  for (const auto& [index, name] : pages) {
    PageHost host(index);
    host.dialog()->SetTitle(wxString::FromUTF8(GetPageTitle(index, false)));
    kvtest::SaveScreenshot(name);
  }
}

}  // namespace

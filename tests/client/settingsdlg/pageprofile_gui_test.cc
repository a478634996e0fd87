// The profile root, connection, firewall and X11 tunneling pages in the
// Settings dialog, their controls typed into and clicked with the X
// server's test input: a change and Cancel leaves the settings alone; a
// change and OK reaches the profile file under its section and key with
// Save Settings and shows again on the next opening; refused values keep
// the page and write nothing; the clear-host option, the firewall URL's
// forms, the root page's profile name, and the X11 display reaching the
// live connection.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pageprofile_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/convertkeys.h"
#include "client/shell/framebase.h"
#include "client/shell/mainframe_wx.h"
#include "client/shell/settingspages.h"
#include "client/shell/windowlayout.h"
#include "platform/atomicfile.h"
#include "platform/winprofile.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/settingsdlg/settings_items.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// The Settings dialog while a test drives it: the page on view, its
// controls, and the OK and Cancel buttons.
class OpenSettings {
 public:
  // The dialog pointer is borrowed, so the object is good only inside the steps callback that
  // RunSettings hands it to. It must not be kept after the dialog has closed.
  OpenSettings(CDlgSettings* dialog, int index) : dialog_(dialog), index_(index) {}

  CDlgSettings* dialog() const { return dialog_; }
  CSettingsPage* page() const { return dialog_->GetPage(index_); }
  // The search starts at the page, not the dialog, so a control outside the page under test is not
  // found. The result is null both when the id is missing and when the control has another type,
  // which is why Do checks it before use.
  template <class Control>
  Control* Find(int id) const {
    return dynamic_cast<Control*>(page()->FindWindow(id));
  }
  // Presses OK: true when the dialog ended.
  bool Ok() { return Press(wxID_OK); }
  void Cancel() { Press(wxID_CANCEL); }

 private:
  // The click is a made-up event handed straight to the button, so its handler has finished by the
  // time the modal state is read. A refused OK leaves the dialog modal and gives false; an
  // accepted one gives true.
  bool Press(int id) {
    wxWindow* button = dialog_->FindWindow(id);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    return !dialog_->IsModal();
  }

  CDlgSettings* dialog_;
  int index_;
};

// Runs the application's Settings command with the dialog opening on page
// `index`; `steps` runs once the page is on screen and ends the dialog.  A
// dialog that is still open afterwards, or that never opened, fails the
// test.
void RunSettings(int index, const std::function<void(OpenSettings&)>& steps) {
  // The command takes no page argument, so the page to open on goes through this global and has to
  // be set before the command runs.
  CurrentSettingsPage = index;
  bool opened = settingstest::RunSettingsCommand([&](CDlgSettings* dialog) {
    // The result of the wait is dropped on purpose: a dialog on the wrong page is reported by the
    // check of the active index below. Waiting for the dialog to be active matters because the
    // steps type with simulated keys, which go to whichever window has the keyboard.
    PumpUntil([&] { return dialog->GetActiveIndex() == index && dialog->IsActive(); }, 3000);
    kvtest::WaitUntilPlaced(dialog);
    EXPECT_EQ(index, dialog->GetActiveIndex());
    OpenSettings open(dialog, index);
    steps(open);
    // An ASSERT inside the steps returns from that callback alone and so skips its closing Cancel.
    // Ending the dialog here lets the modal loop finish, and the test goes on to report the
    // failure instead of hanging.
    if (dialog->IsModal()) {
      ADD_FAILURE() << "the dialog was left open";
      open.Cancel();
    }
  });
  EXPECT_TRUE(opened) << "the dialog did not open on page " << index;
}

// The program's first window, of the terminal kind, with nothing in it.
class TestFrame : public CMainFrame {
 public:
  int GetFrameKind() const override { return kFrameTerminal; }
};

// Has the signature SetFrameFactory expects; the last argument plays no part here. A frame whose
// Create fails is given back through Destroy, the wxWidgets way to dispose of a top-level window,
// and the caller gets null.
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
  // The vector belongs to the test and is only pointed to, so it must outlive the connection. That
  // way the test can read the numbers without having to reach the connection object, which the
  // application owns.
  explicit X11RecordingConnection(std::vector<int>* displays) : displays_(displays) {}
  // The callbacks are stored before connect_done runs, because that call happens inside Start and
  // may lead back into this object. Success is thus reported before Start itself has returned.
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

// Each test starts from default settings saved as the open profile, with message boxes recorded
// instead of shown. Input goes through the simulator as real pointer and key events, so a test has
// to wait for an effect before checking it.
class ProfilePagesGui : public settingstest::SettingsUserSuite {
 protected:
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    RegisterProfilePages();
    InstallSettingsCommand();
  }

  void SetUp() override {
    profile_ = GetUserDirectory(kUserDirBase) + "/lab.router.ssh";
    FreshProfile();
  }
  // The picture is taken first, while whatever the failed test left on screen is still there; the
  // settings are released after that.
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    FreeGlobalSettings();
  }

  // The default settings, saved as the profile the application has open.
  void FreshProfile() { FreshProfileAt(profile_); }

  std::string FileValue(const char* key) const {
    char buffer[1024] = "";
    platform::GetPrivateProfileStringA("Connection", key, "<none>", buffer, sizeof buffer,
                                       profile_.c_str());
    return buffer;
  }

  // Puts the pointer on the control and clicks it (a check box on its box).
  void Click(wxWindow* control) {
    wxRect rect = control->GetScreenRect();
    // A check box control is wider than its box because it includes the label. In a control 200
    // pixels wide the click lands 8 pixels from the left edge, on the box; in one only 10 pixels
    // wide it lands in the middle, at 5.
    wxPoint at(rect.x + std::min(8, rect.width / 2), rect.y + rect.height / 2);
    sim_.MouseMove(at);
    // The pointer moves asynchronously, and a click sent too early would go to the window it was
    // over before. After a second the click is sent regardless, and the caller notices if nothing
    // changed.
    PumpUntil([&] { return wxFindWindowAtPoint(at) == control; }, 1000);
    sim_.MouseClick();
  }

  // Replaces a field's text by typing it.
  void Type(wxTextCtrl* field, const std::string& text) {
    // The keyboard goes to the field as after a Tab to it.
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return field->HasFocus(); })) << "no focus in the field";
    // Selecting everything first makes the typed text replace the old value instead of joining it.
    // For a field that is already empty, selection and value are both empty and the wait ends at
    // once.
    sim_.Char('a', wxMOD_CONTROL);
    PumpUntil([&] { return field->GetStringSelection() == field->GetValue(); }, 1000);
    // Typing an empty string sends no keys and would leave the selected text in place, so clearing
    // a field takes an explicit Delete.
    if (text.empty()) {
      sim_.Char(WXK_DELETE);
    } else {
      sim_.Text(text.c_str());
    }
    // A timeout is not reported here. Do compares the field with the input right afterwards and
    // shows both texts when they differ.
    PumpUntil([&] { return field->GetValue().utf8_string() == text; }, 3000);
  }

  // Performs one user action and waits until the control shows it. Its ASSERTs only leave this
  // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void Do(OpenSettings* host, Act act, int id, const std::string& input) {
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
        // A click toggles the box, so success is measured against the state before it and not
        // against a fixed value. The same action therefore serves boxes that start ticked and
        // boxes that start clear.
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

  std::string profile_;
  kvtest::RecordingMessageBoxes boxes_;
  wxUIActionSimulator sim_;
};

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
  // The stored value is what one change from the defaults produces. ForwardX11 starts off, so a
  // click stores "Yes"; ForwardAgent starts on, so a click stores "No". The interval and the
  // display number can be typed only after their check box is ticked, hence the extra control id
  // in those rows.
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
    // Guards the test against itself: if the fresh file already held the expected value, the check
    // after Save Settings would pass even though the page had written nothing.
    ASSERT_NE(row.stored, FileValue(row.key)) << "the row changes nothing";
    // The change and Cancel: nothing reaches the settings.
    const CConfig before(*GetSettings());
    RunSettings(row.page, [&](OpenSettings& open) {
      if (row.enable) {
        ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kClick, row.enable, ""));
      }
      ASSERT_NO_FATAL_FAILURE(Do(&open, row.act, row.control, row.input));
      open.Cancel();
    });
    // Compares all items and not just the row's own, so a page that changed some other setting on
    // Cancel is caught too.
    EXPECT_EQ(std::vector<int>(), kvtest::DifferingItems(before, *GetSettings()));
    EXPECT_FALSE(CSshClientApp::Get().settings_modified());
    // The change and OK.
    RunSettings(row.page, [&](OpenSettings& open) {
      if (row.enable) {
        ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kClick, row.enable, ""));
      }
      ASSERT_NO_FATAL_FAILURE(Do(&open, row.act, row.control, row.input));
      EXPECT_TRUE(open.Ok());
    });
    EXPECT_TRUE(boxes_.shown.empty());
    // Save Settings.
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    EXPECT_EQ(row.stored, FileValue(row.key));
    // Read back from the file into fresh settings, the page shows it.
    FreeGlobalSettings();
    // The settings in memory already hold the change from the OK pass. They are thrown away and
    // rebuilt from defaults before loading, so that what the page shows next can only have come
    // from the file.
    InitDefaultSettings();
    ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
    RunSettings(row.page, [&](OpenSettings& open) {
      switch (row.act) {
        case Act::kType:
          EXPECT_EQ(row.input, open.Find<wxTextCtrl>(row.control)->GetValue());
          // For the interval and display rows this also shows that the controlling check box was
          // saved and restored, since the field is disabled without it.
          EXPECT_TRUE(open.Find<wxTextCtrl>(row.control)->IsEnabled());
          break;
        case Act::kClick:
          // The expected tick follows the stored word: "Yes" for ForwardX11 means ticked, "No" for
          // ForwardAgent means clear.
          EXPECT_EQ(std::string(row.stored) == "Yes",
                    open.Find<wxCheckBox>(row.control)->GetValue());
          break;
        case Act::kChoose:
          EXPECT_EQ(row.input, open.Find<wxChoice>(row.control)->GetStringSelection());
          break;
      }
      open.Cancel();
    });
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
  // The numbers sit just outside each range: 0 and 65536 around 1 to 65535, 0 and 10000 around 1
  // to 9999, -1 and 59536 around 0 to 59535. Text that is no number, or none at all, gets a
  // different message, while -1 is read as a number and gets the range message.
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
  const CConfig settings_before(*GetSettings());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + " in " + std::to_string(row.control));
    // The recorder keeps adding to its list, so it is emptied for each row; otherwise the count of
    // exactly one box would fail from the second row on.
    boxes_.shown.clear();
    RunSettings(row.page, [&](OpenSettings& open) {
      CConfig before(*open.dialog()->GetStore());
      if (row.enable) {
        ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kClick, row.enable, ""));
      }
      // A valid change beside the refused one is not written either.
      if (row.page == kPageConnection) {
        ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kType, CPageConnection::kIdHostName, "other.host"));
      }
      ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kType, row.control, row.input));
      EXPECT_FALSE(open.Ok()) << "OK was taken";
      ASSERT_EQ(1u, boxes_.shown.size());
      EXPECT_EQ(row.message, boxes_.shown[0].request.text);
      EXPECT_TRUE(boxes_.shown[0].request.style & MB_ICONEXCLAMATION);
      auto* field = open.Find<wxTextCtrl>(row.control);
      EXPECT_TRUE(PumpUntil([&] { return field->HasFocus(); })) << "the focus is not on the field";
      // The whole refused text is selected, so the user's next key replaces it. In the row with
      // empty input both sides are empty and the check holds trivially.
      EXPECT_EQ(field->GetValue(), field->GetStringSelection());
      EXPECT_EQ(row.page, open.dialog()->GetActiveIndex());
      // Saving the page straight away writes nothing at all.
      open.page()->SaveSettings(GetSettings());
      EXPECT_EQ(std::vector<int>(), kvtest::DifferingItems(before, *open.dialog()->GetStore()));
      open.Cancel();
    });
  }
  // Checked once after all rows: neither the refused values nor the valid host name typed beside
  // them may have reached the settings in memory or the file.
  EXPECT_EQ(std::vector<int>(), kvtest::DifferingItems(settings_before, *GetSettings()));
  EXPECT_EQ(file_before, kvtest::ReadTextFile(profile_));
}

TEST_F(ProfilePagesGui, HostNameTakesAtMost256Characters) {
  RunSettings(kPageConnection, [&](OpenSettings& open) {
    auto* field = open.Find<wxTextCtrl>(CPageConnection::kIdHostName);
    // 255 characters are there; two more typed at the end: typing stops
    // at the limit.
    field->ChangeValue(std::string(255, 'h'));
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return field->HasFocus(); }));
    field->SetInsertionPointEnd();
    // The first h brings the text from 255 to the limit of 256 and the second is dropped. The x is
    // a different letter so that it would be visible in the final comparison if it got in.
    sim_.Text("hh");
    sim_.Char('x');
    EXPECT_TRUE(PumpUntil([&] { return field->GetValue().size() == 256; }));
    // The key after them is refused as well.
    PumpUntil([] { return false; }, 200);
    // The size reaches 256 before the last keys have been handled, so the wait above never
    // succeeds by design and simply gives them 200 ms to arrive. Without it, this check could pass
    // too early.
    EXPECT_EQ(std::string(256, 'h'), field->GetValue().utf8_string());
    EXPECT_TRUE(open.Ok());
  });
  EXPECT_EQ(std::string(256, 'h'), GetSettings()->GetCString(setting::kHostName));
  // A longer stored name shows whole and is refused on leaving.
  GetSettings()->SetString(setting::kHostName, std::string(300, 'g').c_str());
  // The 300 characters were put into the settings directly, past the field's typing limit. The
  // page neither cuts them on showing nor accepts them on OK, and after Cancel the stored name is
  // still whole.
  RunSettings(kPageConnection, [&](OpenSettings& open) {
    EXPECT_EQ(300u, open.Find<wxTextCtrl>(CPageConnection::kIdHostName)->GetValue().size());
    EXPECT_FALSE(open.Ok());
    ASSERT_EQ(1u, boxes_.shown.size());
    EXPECT_EQ("Please enter no more than 256 characters.", boxes_.shown[0].request.text);
    open.Cancel();
  });
  EXPECT_EQ(std::string(300, 'g'), GetSettings()->GetCString(setting::kHostName));
}

TEST_F(ProfilePagesGui, ClearedHostAndUserAreNotShownAndOkStoresThemEmpty) {
  struct Row {
    bool clear_host, clear_user;
  };
  const Row rows[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.clear_host) + std::to_string(row.clear_user));
    // All four settings are written again for each row, because OK in an earlier row may have
    // stored an empty host or user name.
    CConfigStorage* s = GetSettings();
    s->SetString(setting::kHostName, "kept.example");
    s->SetString(setting::kUserName, "keeper");
    s->SetBool(setting::kClearHostname, row.clear_host);
    s->SetBool(setting::kClearUsername, row.clear_user);
    RunSettings(kPageConnection, [&](OpenSettings& open) {
      EXPECT_EQ(row.clear_host ? "" : "kept.example",
                open.Find<wxTextCtrl>(CPageConnection::kIdHostName)->GetValue());
      EXPECT_EQ(row.clear_user ? "" : "keeper",
                open.Find<wxTextCtrl>(CPageConnection::kIdUserName)->GetValue());
      EXPECT_TRUE(open.Ok());
    });
    // OK stores what the field shows, so a name hidden by its clear option is lost from the
    // settings, while the other name stays. With only the host cleared, the host becomes empty and
    // "keeper" remains.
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
    RunSettings(kPageFirewall, [&](OpenSettings& open) {
      EXPECT_EQ(row.shown, open.Find<wxTextCtrl>(CPageFirewall::kIdUrl)->GetValue());
      EXPECT_EQ(row.choice, open.Find<wxChoice>(CPageFirewall::kIdVersion)->GetStringSelection());
      EXPECT_TRUE(open.Ok());
    });
    EXPECT_EQ(row.saved, s->GetCString(setting::kSocksHostName));
    // OK writes the version back from the choice, so the stored 7 of the third row becomes 4
    // although the user changed nothing.
    EXPECT_EQ(std::string(row.choice) == "SOCKS5" ? 5 : 4, s->GetInt(setting::kFirewallSocksVer));
    // The port stays where it was: the URL carries it.
    EXPECT_EQ(row.port, s->GetInt(setting::kSocksPortNumber));
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    EXPECT_EQ(row.saved, FileValue("SocksHostName"));
  }
}

TEST_F(ProfilePagesGui, RootPageNamesTheProfileAndMakesItsShortcut) {
  // The button makes the current profile's desktop shortcut at once, while
  // the dialog stays open.
  std::string entry = home_->file("Desktop/lab.router.desktop");
  // A shortcut left from an earlier run would satisfy the checks below. Removing it first means
  // the file read later was made by this button press; it does not matter if there was none.
  unlink(entry.c_str());
  CSshClientApp::Get().SetShortcutProgramForTesting("/opt/kv/tarnwick");
  RunSettings(kPageRootHost, [&](OpenSettings& open) {
    // The page turns the file name "lab.router.ssh" into "lab/router": the extension goes and the
    // dot becomes a slash. The shortcut keeps the dot in its own name, "lab.router".
    EXPECT_EQ("lab/router", open.Find<wxTextCtrl>(CPageRootHost::kIdProfileName)->GetValue());
    EXPECT_EQ(profile_, open.Find<wxTextCtrl>(CPageRootHost::kIdProfilePath)->GetValue());
    EXPECT_FALSE(open.Find<wxTextCtrl>(CPageRootHost::kIdProfileName)->IsEditable());
    EXPECT_FALSE(open.Find<wxTextCtrl>(CPageRootHost::kIdProfilePath)->IsEditable());
    auto* shortcut = open.Find<wxButton>(CPageRootHost::kIdCreateShortcut);
    ASSERT_TRUE(shortcut->IsEnabled());
    wxCommandEvent click(wxEVT_BUTTON, CPageRootHost::kIdCreateShortcut);
    click.SetEventObject(shortcut);
    shortcut->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(open.dialog()->IsModal());
    open.Cancel();
  });
  CSshClientApp::Get().SetShortcutProgramForTesting("");
  std::string text;
  ASSERT_EQ(0, platform::ReadWholeFile(entry, 1 << 16, &text)) << entry;
  EXPECT_NE(std::string::npos, text.find("Name=lab.router\n"));
  // The program and the profile path are each put in double quotes on the Exec line, so a space in
  // either would not split it into more arguments.
  EXPECT_NE(std::string::npos,
            text.find("Exec=\"/opt/kv/tarnwick\" \"" + profile_ + "\"\n"))
      << text;
  unlink(entry.c_str());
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
    RunSettings(row.page, [&](OpenSettings& open) {
      wxWindow* field = open.Find<wxTextCtrl>(row.field);
      // Both boxes are off in the default settings, so the field starts disabled. The first click
      // must enable it and the second disable it again, which shows that it follows the box both
      // ways while the dialog is open.
      EXPECT_FALSE(field->IsEnabled());
      ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kClick, row.box, ""));
      EXPECT_TRUE(field->IsEnabled());
      ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kClick, row.box, ""));
      EXPECT_FALSE(field->IsEnabled());
      open.Cancel();
    });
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
    // The page is created but not put on screen, so its controls have never been filled from the
    // settings. Saving it must not copy those unfilled controls over the stored values. The page
    // is declared after the settings copy it points to and is therefore destroyed before it.
    std::unique_ptr<CSettingsPage> page(MakeSettingsPage(index, &copy, nullptr));
    page->SaveSettings(GetSettings());
    EXPECT_EQ(std::vector<int>(), kvtest::DifferingItems(before, copy));
  }
}

TEST_F(ProfilePagesGui, ChangedX11DisplayReachesTheLiveConnection) {
  // The application started as the program starts it, connected.
  ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                                "Software\\Kelvarin\\Kelvarin SSH Client\\", 1));
  ASSERT_TRUE(ProfileSetBool("Settings", "ShowSplash", false));
  kvtest::WriteTextFile(GetUserDirectory(kUserDirBase) + "/RandomSeed", std::string(256, 'x'),
                        0600);
  // The settings made by SetUp are dropped and the application object is reset, so that
  // InitInstance starts as a new program would. The factories and prompts have to be installed
  // after the reset and before InitInstance.
  FreeGlobalSettings();
  CSshClientApp& app = CSshClientApp::Get();
  app.ResetForTesting();
  std::vector<int> displays;
  app.SetFrameFactory(kFrameTerminal, MakeTestFrame);
  app.connection().SetFactory([&displays]() -> std::unique_ptr<ClientConnection> {
    return std::make_unique<X11RecordingConnection>(&displays);
  });
  // Stands in for the connect dialog: it fills in a host and a user and returns true as if the
  // user had accepted, so OnConnect can go on without any input.
  app.connection().SetConnectDialogRunnerForTesting(
      [](std::string* host, std::string* user, long*, std::string*) {
        *host = "example.test";
        *user = "kvtest";
        return true;
      });
  app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
  char program[] = "tarnwick";
  // Laid out like the arguments of main: two entries, the program and the profile to open, then a
  // closing null that the count of 2 leaves out.
  char* argv[] = {program, profile_.data(), nullptr};
  ASSERT_TRUE(app.InitInstance(2, argv));
  app.connection().OnConnect();
  PumpUntil([&] { return app.connection().current() != nullptr; }, 3000);
  ASSERT_NE(nullptr, app.connection().current());
  struct Step {
    const char* typed;
    std::vector<int> given;  // what the connection has been given so far
  };
  // Each list is cumulative. Typing 7 gives {7}, typing 7 again adds nothing, and typing 0 gives
  // {7, 0}, which also shows that display 0 is passed on as a real number and not taken for unset.
  const Step steps[] = {
      {"7", {7}},
      // The same number again changes no setting.
      {"7", {7}},
      {"0", {7, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.typed);
    // This must be a copy, since the vector itself grows when OK passes a display on.
    const std::vector<int> given_before = displays;
    RunSettings(kPageX11, [&](OpenSettings& open) {
      // The first step ticks the box and OK keeps it, so later steps find it ticked. Clicking it
      // again would switch forwarding off and disable the display field.
      if (!open.Find<wxCheckBox>(CPageX11::kIdForwardX11)->GetValue()) {
        ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kClick, CPageX11::kIdForwardX11, ""));
      }
      ASSERT_NO_FATAL_FAILURE(Do(&open, Act::kType, CPageX11::kIdDisplay, step.typed));
      // Nothing reaches the connection before OK.
      EXPECT_EQ(given_before, displays);
      EXPECT_TRUE(open.Ok());
    });
    EXPECT_EQ(step.given, displays);
  }
  app.ExitInstance();
  // The loop walks a copy of the frame list, so it stays valid even if detaching a frame alters
  // the list itself. The short pump afterwards lets pending window events run before the test's
  // local objects go away.
  for (CMainFrame* f : std::vector<CMainFrame*>(FrameList())) f->DetachFrame();
  PumpUntil([] { return false; }, 50);
}

TEST_F(ProfilePagesGui, PagesMadeByNameWorkOnTheGlobalSettings) {
  struct Row {
    const char* name;
    bool made;
    int template_id;
  };
  const Row rows[] = {
      {"CPageConnection", true, CPageConnection::kTemplate},
      {"CPageFirewall", true, CPageFirewall::kTemplate},
      {"CPageX11", true, CPageX11::kTemplate},
      // The root page exists only in the Settings dialog.
      {"CPageRootHost", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // wxWidgets returns null for a class name it has no record of, and the cast then gives null
    // too, so the root page's row needs no special handling.
    std::unique_ptr<wxObject> object(wxCreateDynamicObject(row.name));
    auto* page = dynamic_cast<CSettingsPage*>(object.get());
    EXPECT_EQ(row.made, page != nullptr);
    if (!page) continue;
    EXPECT_EQ(row.template_id, page->GetTemplateId());
    EXPECT_EQ(nullptr, page->GetOwnStore());
    // A page made by name is given no store of its own, and Store then falls back to the global
    // settings.
    EXPECT_EQ(GetSettings(), page->Store());
    EXPECT_EQ(nullptr, page->GetPageOwner());
  }
}

TEST_F(ProfilePagesGui, ThePagesAsTheUserSeesThem) {
  // The values fill the text fields, and the two options that are switched on enable the interval
  // and display fields, so the pictures show the pages in use. Nothing is compared here beyond
  // each dialog opening on its page.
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
    RunSettings(index, [&](OpenSettings& open) {
      kvtest::SaveScreenshot(name);
      open.Cancel();
    });
  }
}

}  // namespace

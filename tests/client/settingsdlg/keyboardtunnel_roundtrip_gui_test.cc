// The keyboard and tunnel pages through the Settings command and its real
// dialog: a change made with the real mouse and keyboard and Cancel leaves
// every setting and, after Save Settings, every file as it was; the same
// change and OK, then Save Settings: the profile file holds the value under
// the page's section and key, and the dialog opened on settings read back
// from the file shows it.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/res/commandids.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pagekeyboard_wx.h"
#include "client/settingsdlg/pagetcpfwd_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/settingspages.h"
#include "client/tunnels/tcpforward_wx.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_command.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/settingsdlg/settings_files.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using kvtest::PumpUntil;

// What the user does to a control.
enum class Act { kClick, kType, kAddTunnel };

// One row carries a change through the whole round trip: Do acts on `control` of `page` with
// `input`, FileValue looks up `section` and `key`, and Shown reads the control back. For a click,
// `stored` has to be the value after one toggle from the default, so a box that starts on has
// "No". The test also derives the expected "on" or "off" from it, so a wrong value fails twice.
struct Row {
  int page;
  Act act;
  int control;
  const char* input;  // typed; for a tunnel its listen port
  const char* section;
  const char* key;
  const char* stored;  // the file's value, or a part of it for a tunnel
};

// Everything a row needs is rebuilt from FreshProfile, so rows don't depend on each other. Only
// `boxes_` carries over from row to row.
class KeyboardTunnelRoundTrip : public settingstest::SettingsUserSuite {
 protected:
  // The base suite comes first; the dialog is installed on top of it, before any test runs the
  // Settings command.
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  // Only the path is fixed here; the file itself is written by FreshProfile, once for each row.
  void SetUp() override { profile_ = GetUserDirectory(kUserDirBase) + "/keys.tunnels.ssh"; }
  void TearDown() override {
    // The picture has to be taken before the settings are freed.
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    FreeGlobalSettings();
  }

  // The default settings, saved as the profile the application has open.
  void FreshProfile() { FreshProfileAt(profile_); }
  // Reads the profile on disk, not the settings in memory, so it shows only what Save Settings has
  // written.
  std::string FileValue(const char* section, const char* key) const {
    return settingstest::IniValue(profile_, section, key);
  }

  // Runs the Settings command on `page` (steps as RunSettingsCommand).
  void RunSettings(int page, const std::function<void(CDlgSettings*)>& steps) {
    kvtest::RunSettingsCommand(page, steps);
  }

  void Click(wxWindow* control) { settingstest::ClickWindow(sim_, control); }
  void Type(wxTextCtrl* field, const std::string& text) {
    settingstest::TypeIntoField(sim_, field, text);
  }

  // Makes the row's change and leaves the dialog open; the caller decides between Cancel and OK. A
  // failed ASSERT returns from this function only, so the caller's closing click still runs.
  void Do(CDlgSettings* dialog, const Row& row) {
    CSettingsPage* page = dialog->GetPage(row.page);
    wxWindow* control = page->FindWindow(row.control);
    ASSERT_NE(control, nullptr) << row.control;
    switch (row.act) {
      case Act::kClick: {
        // The state before the click is the reference, so the same code serves boxes that start on
        // and boxes that start off. A radio button that is already on would not change, and the
        // wait would run out and fail the row.
        bool before = Checked(control);
        Click(control);
        EXPECT_TRUE(PumpUntil([&] { return Checked(control) != before; })) << row.control;
        break;
      }
      case Act::kType: Type(dynamic_cast<wxTextCtrl*>(control), row.input); break;
      case Act::kAddTunnel: {
        std::string port = row.input;
        // The steps have to be set up before the click below, because the tunnel dialog is modal
        // and is filled in from a timeout while it is open. The port is captured by value, since
        // the steps may run when this scope's variables can't be relied on.
        kvtest::WhenModalOpen<CDlgTcpForward>([port](CDlgTcpForward* d) {
          wxStaticCast(d->FindWindow(kTcpForwardIdSourcePort), wxTextCtrl)->SetValue(port);
          wxStaticCast(d->FindWindow(kTcpForwardIdHost), wxTextCtrl)->SetValue("dest.lan");
          wxStaticCast(d->FindWindow(kTcpForwardIdPort), wxTextCtrl)->SetValue("80");
          // OK goes to the button as an event, without the pointer. If the dialog refused the
          // values and stayed open, WhenModalOpen would cancel it and the list would get no
          // tunnel.
          wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
          d->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
        });
        Click(control);  // Add
        break;
      }
    }
  }
  // Covers both kinds of control a click row may name. Any other control, or none, reads as false,
  // so a click on it never counts as a change.
  static bool Checked(wxWindow* control) {
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) return box->GetValue();
    if (auto* radio = dynamic_cast<wxRadioButton*>(control)) return radio->GetValue();
    return false;
  }
  // What the page shows of the row's control after the round trip.
  static std::string Shown(CDlgSettings* dialog, const Row& row) {
    CSettingsPage* page = dialog->GetPage(row.page);
    wxWindow* control = page->FindWindow(row.control);
    switch (row.act) {
      case Act::kClick: return Checked(control) ? "on" : "off";
      case Act::kType: return dynamic_cast<wxTextCtrl*>(control)->GetValue().utf8_string();
      case Act::kAddTunnel: {
        // The cast holds because only the rows of the two tunnel pages use kAddTunnel.
        CListCtrlBase* list = static_cast<CPageTCPFwd*>(page)->GetList();
        // A fresh profile has no tunnels, so exactly one row is expected, with the listen port in
        // its second column. None or several give an empty text, which fails the comparison with
        // the row's input.
        return list->GetItemCount() == 1 ? list->GetItemText(0, 1).utf8_string() : "";
      }
    }
    // Reached only if `act` holds none of the enumerators.
    return "";
  }

  std::string profile_;
  // Not cleared between rows: a message box shown in one row also fails the check in the rows
  // after it.
  kvtest::RecordingMessageBoxes boxes_;
  wxUIActionSimulator sim_;
};

// Each row goes through three dialogs: change and Cancel, change and OK, then a look at settings
// loaded from the saved file.
TEST_F(KeyboardTunnelRoundTrip, EachChangeCancelledLeavesAllAloneAndOkReachesTheProfileFile) {
  const Row rows[] = {
      {kPageKeyboard, Act::kClick, CPageKeyboard::kIdBsIsDel, "", "Terminal", "BsIsDel", "No"},
      {kPageKeyboard, Act::kClick, CPageKeyboard::kIdDelIsBS, "", "Terminal", "DelIsBS", "No"},
      {kPageKeyboard, Act::kClick, CPageKeyboard::kIdAutoWrap, "", "Terminal", "AutoWrap", "No"},
      {kPageKeyboard, Act::kClick, CPageKeyboard::kIdReturnIsCRLF, "", "Terminal", "ReturnIsCRLF",
       "Yes"},
      {kPageKeyboard, Act::kClick, CPageKeyboard::kIdLockFunctionKeys, "", "Terminal",
       "LockFunctionKeys", "Yes"},
      {kPageKeyboard, Act::kClick, CPageKeyboard::kIdApplicationKeypad, "", "Terminal",
       "ApplicationKeypad", "Yes"},
      {kPageKeyboard, Act::kClick, CPageKeyboard::kIdAltKeyAsMeta, "", "Terminal", "AltKeyAsMeta",
       "Yes"},
      {kPageKeyboard, Act::kClick, CPageKeyboard::kIdIgnore8bitControls, "", "Terminal",
       "Ignore8bitControls", "No"},
      {kPageKeyboardMaps, Act::kType, CPageKeyboardMaps::kIdKeymapFile, "/maps/keys.map",
       "Terminal", "KeymapFile", "/maps/keys.map"},
      {kPageKeyboardMaps, Act::kType, CPageKeyboardMaps::kIdOutputMapFile, "/maps/display.map",
       "Terminal", "OutputMapFile", "/maps/display.map"},
      {kPageKeyboardMaps, Act::kType, CPageKeyboardMaps::kIdAdditionalFile, "mine.ssm", "Terminal",
       "SimpleKeyboardMapFile", "mine.ssm"},
      {kPageTcpFwdLocal, Act::kAddTunnel, CPageTCPFwd::kIdAdd, "8081", "Local Tunneling",
       "Forward1", "8081"},
      {kPageTcpFwdRemote, Act::kAddTunnel, CPageTCPFwd::kIdAdd, "8082", "Remote Tunneling",
       "Forward1", "8082"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + std::string(" ") + row.section);
    // A fatal failure inside a helper ends only the helper; the wrapper makes it end the test too.
    ASSERT_NO_FATAL_FAILURE(FreshProfile());
    // Guards the table: if the default file already held the value, the check after OK would pass
    // without the dialog having written anything.
    ASSERT_EQ(FileValue(row.section, row.key).find(row.stored), std::string::npos)
        << "the row changes nothing";
    // The change and Cancel: nothing reaches the settings or the files.
    const std::map<std::string, std::string> files = settingstest::UserBaseFiles();
    // Makes sure the profile is among the compared files; otherwise the comparison after Cancel
    // could miss it.
    ASSERT_EQ(files.count("keys.tunnels.ssh"), 1u);
    const std::string settings = AllSettings();
    RunSettings(row.page, [&](CDlgSettings* dialog) {
      Do(dialog, row);
      Click(dialog->FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(AllSettings(), settings);
    EXPECT_FALSE(CSshClientApp::Get().settings_modified());
    // Saving after Cancel is deliberate: a change that had leaked into the settings would now
    // reach the file and show in the comparison below.
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    EXPECT_EQ(settingstest::UserBaseFiles(), files);

    // The change and OK, then Save Settings.
    std::string changed;
    RunSettings(row.page, [&](CDlgSettings* dialog) {
      Do(dialog, row);
      // Read before OK, while the dialog and its controls still exist.
      changed = Shown(dialog, row);
      // The first row of each page gives that page's picture.
      if (row.page == kPageTcpFwdLocal || row.page == kPageTcpFwdRemote ||
          row.control == CPageKeyboard::kIdBsIsDel ||
          row.control == CPageKeyboardMaps::kIdKeymapFile)
        kvtest::SaveScreenshot("page" + std::to_string(row.page));
      Click(dialog->FindWindow(wxID_OK));
    });
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(CSshClientApp::Get().settings_modified());
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    std::string stored = FileValue(row.section, row.key);
    // A tunnel is stored as one text with several parts, so the port and the destination host are
    // looked for inside it. The count must be 1, as the profile started without tunnels.
    if (row.act == Act::kAddTunnel) {
      EXPECT_NE(stored.find(row.stored), std::string::npos) << stored;
      EXPECT_NE(stored.find("dest.lan"), std::string::npos) << stored;
      EXPECT_EQ(FileValue(row.section, row.page == kPageTcpFwdLocal ? "NumberOfLocalTunnels"
                                                                    : "NumberOfRemoteTunnels"),
                "1");
    } else {
      EXPECT_EQ(stored, row.stored);
    }

    // Read back from the file into fresh settings, the page shows it.
    FreeGlobalSettings();
    // Starting again from the defaults drops the change still in memory, so what the page shows
    // next can only have come from the file.
    InitDefaultSettings();
    ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
    std::string shown;
    RunSettings(row.page, [&](CDlgSettings* dialog) {
      shown = Shown(dialog, row);
      Click(dialog->FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(shown, changed);
    // The first check compares with the page before OK, this one with the table. "No" for BsIsDel
    // must show as "off", "Yes" for LockFunctionKeys as "on", and the local tunnel as "8081".
    EXPECT_EQ(shown, row.act == Act::kClick ? (std::string(row.stored) == "Yes" ? "on" : "off")
                                            : std::string(row.input));
  }
}

}  // namespace

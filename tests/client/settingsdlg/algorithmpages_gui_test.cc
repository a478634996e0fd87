// The Ciphers and Hmac page and the Authentication page in the real
// Settings dialog, run by the application's Settings command, one row per
// control: the control changed with the real mouse, OK, Save Settings; the
// profile file holds the new value under the page's section and key, and
// after the file is read back into fresh settings the dialog shows it.
// Cancel after the same change leaves every setting and, saved again, both
// files as they were.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/checklist_wx.h"
#include "client/settingsdlg/pageauthentication_wx.h"
#include "client/settingsdlg/pagecipherlist_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/methodlist_wx.h"
#include "client/shell/settingspages.h"
#include "platform/winprofile.h"
#include "qsh32/crypto/sshcrypto.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/msgbox_compat.h"

namespace {

using kvtest::PumpUntil;

void ClickAt(wxWindow* window, const wxPoint& client_point) {
  wxUIActionSimulator mouse;
  mouse.MouseMove(window->ClientToScreen(client_point));
  mouse.MouseClick();
}

void ClickButton(wxWindow* button) {
  ClickAt(button,
          wxPoint(button->GetClientSize().GetWidth() / 2, button->GetClientSize().GetHeight() / 2));
}

// The middle of a list row's text, or its check mark, in the list's
// client coordinates.
wxPoint RowPoint(wxListCtrl* list, long row, bool mark) {
  wxRect rect;
  list->GetItemRect(row, rect);
  return wxPoint(mark ? 8 : rect.x + 60, rect.y + rect.height / 2);
}

// The rows of a list, checked ones marked "+".
std::string Rows(wxListCtrl* list) {
  auto* checks = dynamic_cast<CCheckListCtrl*>(list);
  std::string text;
  for (long i = 0; i < list->GetItemCount(); ++i) {
    if (!text.empty()) text += ",";
    text += list->GetItemText(i).utf8_string();
    if (checks && checks->IsChecked(i)) text += "+";
  }
  return text;
}

// The button of a method list: 0 New, 1 Delete, 2 Up, 3 Down.
wxWindow* MethodButton(CMethodListBox* box, int n) {
  int seen = 0;
  for (wxWindow* child : box->GetChildren())
    if (child != static_cast<wxWindow*>(box->GetListCtrl()) && seen++ == n) return child;
  return nullptr;
}

CPageCipherList* CipherPage(CDlgSettings* dialog) {
  return dynamic_cast<CPageCipherList*>(dialog->GetPage(kPageCipherList));
}
CPageAuthentication* AuthPage(CDlgSettings* dialog) {
  return dynamic_cast<CPageAuthentication*>(dialog->GetPage(kPageAuthentication));
}

// One control of the two pages.
struct Row {
  const char* what;
  int page;
  // Changes the control with the mouse; returns when the change is seen.
  std::function<void(CDlgSettings*)> change;
  const char* section;
  const char* key;
  const char* saved;  // in the profile file
  // What the dialog opened again shows of it.
  std::function<std::string(CDlgSettings*)> shown;
  const char* shown_text;
};

std::string CipherRows(CDlgSettings* d) { return Rows(CipherPage(d)->GetCipherList()); }
std::string MacRows(CDlgSettings* d) { return Rows(CipherPage(d)->GetMacList()); }
std::string AuthRows(CDlgSettings* d) { return Rows(AuthPage(d)->GetAuthList()->GetListCtrl()); }
std::string PubKeyRows(CDlgSettings* d) {
  return Rows(AuthPage(d)->GetPubKeyList()->GetListCtrl());
}

// Selects a row with a click on its text, then clicks a button.
void SelectAndPress(wxListCtrl* list, long row, wxWindow* button) {
  ClickAt(list, RowPoint(list, row, false));
  ASSERT_TRUE(PumpUntil([&] { return list->GetItemState(row, wxLIST_STATE_SELECTED) != 0; }))
      << "row " << row << " not selected";
  std::string before = Rows(list);
  ClickButton(button);
  ASSERT_TRUE(PumpUntil([&] { return Rows(list) != before; })) << "no change: " << before;
}

const std::vector<Row>& TheRows() {
  static const std::vector<Row> rows = {
      {"cipher Down", kPageCipherList,
       [](CDlgSettings* d) {
         SelectAndPress(CipherPage(d)->GetCipherList(), 0,
                        d->FindWindow(CPageCipherList::kIdCipherDown));
       },
       "Connection", "Ciphers", "3des,aes,blowfish,cast,arcfour", CipherRows,
       "3des+,aes+,blowfish+,cast+,arcfour+,des"},
      {"cipher Up", kPageCipherList,
       [](CDlgSettings* d) {
         SelectAndPress(CipherPage(d)->GetCipherList(), 4,
                        d->FindWindow(CPageCipherList::kIdCipherUp));
       },
       "Connection", "Ciphers", "aes,3des,blowfish,arcfour,cast", CipherRows,
       "aes+,3des+,blowfish+,arcfour+,cast+,des"},
      {"cipher check mark", kPageCipherList,
       [](CDlgSettings* d) {
         CCheckListCtrl* list = CipherPage(d)->GetCipherList();
         ClickAt(list, RowPoint(list, 5, true));
         ASSERT_TRUE(PumpUntil([list] { return list->IsChecked(5); }));
       },
       "Connection", "Ciphers", "aes,3des,blowfish,cast,arcfour,des", CipherRows,
       "aes+,3des+,blowfish+,cast+,arcfour+,des+"},
      {"MAC Up", kPageCipherList,
       [](CDlgSettings* d) {
         SelectAndPress(CipherPage(d)->GetMacList(), 1, d->FindWindow(CPageCipherList::kIdMacUp));
       },
       "Connection", "HmacAlgorithms", "hmac-sha1,hmac-md5", MacRows, "hmac-sha1+,hmac-md5+"},
      {"MAC Down", kPageCipherList,
       [](CDlgSettings* d) {
         SelectAndPress(CipherPage(d)->GetMacList(), 0, d->FindWindow(CPageCipherList::kIdMacDown));
       },
       "Connection", "HmacAlgorithms", "hmac-sha1,hmac-md5", MacRows, "hmac-sha1+,hmac-md5+"},
      {"FIPS box", kPageCipherList,
       [](CDlgSettings* d) {
         auto* box = static_cast<wxCheckBox*>(d->FindWindow(CPageCipherList::kIdFipsMode));
         ClickButton(box);
         ASSERT_TRUE(PumpUntil([box] { return box->GetValue(); }));
       },
       "Connection", "FIPSMode", "Yes",
       [](CDlgSettings* d) {
         auto* box = static_cast<wxCheckBox*>(d->FindWindow(CPageCipherList::kIdFipsMode));
         return std::string(box->GetValue() ? "on " : "off ") + CipherRows(d);
       },
       "on aes+,3des+"},
      {"authentication method Delete", kPageAuthentication,
       [](CDlgSettings* d) {
         CMethodListBox* box = AuthPage(d)->GetAuthList();
         SelectAndPress(box->GetListCtrl(), 1, MethodButton(box, 1));
       },
       "Authentication", "AuthMethods", "publickey,password,gssapi-with-mic", AuthRows,
       "Public Key,Password,GSSAPI"},
      {"public-key source Down", kPageAuthentication,
       [](CDlgSettings* d) {
         CMethodListBox* box = AuthPage(d)->GetPubKeyList();
         SelectAndPress(box->GetListCtrl(), 0, MethodButton(box, 3));
       },
       "Authentication", "PubKeyMethods", "2013456", PubKeyRows,
       "Agent Certificates,Agent Keys,User Keys,User Certificates,PKCS #11 Keys,"
       "PKCS #11 Certificates,System-Provided Certificates"},
  };
  return rows;
}

CDlgSettings* ShownSettingsDialog() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<CDlgSettings*>(w))
      if (dialog->IsShown()) return dialog;
  return nullptr;
}

std::string ProfileValue(const char* section, const char* key, const std::string& path) {
  char value[1024] = "";
  platform::GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, path.c_str());
  return value;
}

class AlgorithmPages : public settingstest::SettingsUserSuite {
 protected:
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    RegisterCipherListPage();
    RegisterAuthenticationPage();
    InstallSettingsCommand();
  }

  void SetUp() override {
    profile = GetUserDirectory(kUserDirBase) + "/algorithms.ssh";
    global_file = GetUserDirectory(kUserDirBase) + "/global.dat";
    FreshProfile();
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    FreeGlobalSettings();
    ssh_pytra_set_fips_mode(fips_at_start);
  }

  // The default settings, saved as the profile the application has open;
  // the library out of FIPS mode.
  void FreshProfile() {
    ssh_pytra_set_fips_mode(0);
    FreshProfileAt(profile);
  }

  // Runs the Settings command with the dialog opening on `page`; `act`
  // runs once the page is on screen, then the button `end` (wxID_OK or
  // wxID_CANCEL) is clicked with the mouse.  False when the dialog did not
  // show the page or did not end.
  bool RunSettings(int page, const std::function<void(CDlgSettings*)>& act, int end,
                   const char* screenshot = nullptr) {
    CurrentSettingsPage = page;
    bool ran = false, ended = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      CDlgSettings* dialog = ShownSettingsDialog();
      if (ran || !dialog || dialog->GetActiveIndex() != page || !dialog->GetPage(page) ||
          !dialog->GetPage(page)->IsLoaded())
        return;
      ran = true;
      timer.Stop();
      PumpUntil([&] { return dialog->IsActive(); });
      PumpUntil([] { return false; }, 100);
      act(dialog);
      if (screenshot) kvtest::SaveScreenshot(screenshot);
      ClickButton(dialog->FindWindow(end));
      ended = PumpUntil([&] { return !dialog->IsModal(); });
      // Should the click go astray, the dialog still ends.
      if (!ended) dialog->EndModal(wxID_CANCEL);
    });
    timer.Start(30);
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (CDlgSettings* dialog = ShownSettingsDialog(); dialog && !ran)
        dialog->EndModal(wxID_CANCEL);
    });
    watchdog.StartOnce(10000);
    CSshClientApp::Get().OnCommand(kCmdSettings);
    return ran && ended;
  }

  // No message box is expected; one would be recorded instead of waiting.
  kvtest::RecordingMessageBoxes boxes;
  std::string profile;
  std::string global_file;
  int fips_at_start = ssh_pytra_get_fips_mode();
};

TEST_F(AlgorithmPages, EachControlsChangeReachesTheProfileAndShowsAgain) {
  for (const Row& row : TheRows()) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(FreshProfile());
    ASSERT_NE(row.saved, ProfileValue(row.section, row.key, profile)) << "the row changes nothing";
    ASSERT_TRUE(RunSettings(
        row.page, [&](CDlgSettings* d) { row.change(d); }, wxID_OK));
    EXPECT_TRUE(boxes.shown.empty());
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    EXPECT_EQ(row.saved, ProfileValue(row.section, row.key, profile));
    // Read back from the file into fresh settings: the page shows it.
    FreeGlobalSettings();
    InitDefaultSettings();
    ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile));
    std::string shown;
    EXPECT_TRUE(RunSettings(
        row.page, [&](CDlgSettings* d) { shown = row.shown(d); }, wxID_CANCEL));
    EXPECT_EQ(row.shown_text, shown);
  }
}

TEST_F(AlgorithmPages, CancelAfterAChangeLeavesTheSettingsAndTheFiles) {
  std::set<int> shot_pages;
  for (const Row& row : TheRows()) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(FreshProfile());
    const std::string profile_before = kvtest::ReadTextFile(profile);
    const std::string global_before = kvtest::ReadTextFile(global_file);
    ASSERT_FALSE(profile_before.empty());
    ASSERT_FALSE(global_before.empty());
    CConfig before(*GetSettings());
    bool first_of_page = shot_pages.insert(row.page).second;
    const char* shot = row.page == kPageCipherList ? "ciphers" : "authentication";
    ASSERT_TRUE(RunSettings(
        row.page, [&](CDlgSettings* d) { row.change(d); }, wxID_CANCEL,
        first_of_page ? shot : nullptr));
    // Every item of the settings as it was.
    ASSERT_EQ(before.GetIds(), GetSettings()->GetIds());
    for (uint16_t id : before.GetIds())
      EXPECT_TRUE(before.FindItem(id)->Equals(*GetSettings()->FindItem(id))) << id;
    EXPECT_FALSE(CSshClientApp::Get().settings_modified());
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    EXPECT_EQ(profile_before, kvtest::ReadTextFile(profile));
    EXPECT_EQ(global_before, kvtest::ReadTextFile(global_file));
  }
}

TEST_F(AlgorithmPages, NoMacTickedKeepsTheCipherPageAndRefusesOk) {
  boxes.answer = IDOK;
  ASSERT_TRUE(RunSettings(
      kPageCipherList,
      [&](CDlgSettings* d) {
        // Both MACs unticked on their marks.
        CCheckListCtrl* macs = CipherPage(d)->GetMacList();
        for (long row = 0; row < macs->GetItemCount(); ++row) {
          ClickAt(macs, RowPoint(macs, row, true));
          ASSERT_TRUE(PumpUntil([&] { return !macs->IsChecked(row); })) << row;
        }
        // Another page chosen in the tree: the message, the page stays.
        wxTreeCtrl* tree = d->GetTree();
        wxRect rect;
        ASSERT_TRUE(tree->GetBoundingRect(d->FindTreeItem(kPageAuthentication), rect, true));
        ClickAt(tree, rect.GetPosition() + wxSize(4, rect.height / 2));
        ASSERT_TRUE(PumpUntil([&] { return boxes.shown.size() == 1; }));
        EXPECT_EQ("Please select at least one MAC for the MAC list.", boxes.shown[0].request.text);
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(kPageCipherList, d->GetActiveIndex());
        EXPECT_EQ(kPageCipherList, CurrentSettingsPage);
        EXPECT_EQ(d->FindTreeItem(kPageCipherList), tree->GetSelection());
        // OK is refused with the same message.
        ClickButton(d->FindWindow(wxID_OK));
        ASSERT_TRUE(PumpUntil([&] { return boxes.shown.size() == 2; }));
        EXPECT_EQ(boxes.shown[0].request.text, boxes.shown[1].request.text);
        EXPECT_TRUE(d->IsModal());
      },
      wxID_CANCEL));
  EXPECT_EQ("hmac-md5,hmac-sha1", GetSettings()->GetCString(setting::kHmacAlgorithms));
}

TEST_F(AlgorithmPages, BothPagesAreMadeByNameAndThenWorkOnTheGlobalSettings) {
  GetSettings()->SetString(setting::kAuthMethods, "password");
  GetSettings()->SetString(setting::kCiphers, "3des");
  auto* frame = new wxFrame(nullptr, wxID_ANY, "by name", wxPoint(40, 40), wxSize(480, 580));
  auto* cipher = dynamic_cast<CPageCipherList*>(wxCreateDynamicObject("CPageCipherList"));
  auto* auth = dynamic_cast<CPageAuthentication*>(wxCreateDynamicObject("CPageAuthentication"));
  ASSERT_NE(nullptr, cipher);
  ASSERT_NE(nullptr, auth);
  for (CSettingsPage* page :
       {static_cast<CSettingsPage*>(cipher), static_cast<CSettingsPage*>(auth)}) {
    EXPECT_EQ(-1, page->GetIndex());
    EXPECT_EQ(nullptr, page->GetOwnStore());
    EXPECT_EQ(nullptr, page->GetPageOwner());
    ASSERT_TRUE(page->CreatePage(frame));
    EXPECT_TRUE(page->IsLoaded());
  }
  EXPECT_EQ("Password", Rows(auth->GetAuthList()->GetListCtrl()));
  EXPECT_EQ("3des+", Rows(cipher->GetCipherList()).substr(0, 5));
  // Saved into the fallback, which is the global store here.
  auth->GetPubKeyList()->SetRows({"User Keys"});
  auth->SaveSettings(GetSettings());
  cipher->SaveSettings(GetSettings());
  EXPECT_EQ("1", GetSettings()->GetCString(setting::kPubKeyMethods));
  EXPECT_EQ("3des", GetSettings()->GetCString(setting::kCiphers));
  frame->Destroy();
  PumpUntil([] { return wxTopLevelWindows.empty(); }, 1000);
}

}  // namespace

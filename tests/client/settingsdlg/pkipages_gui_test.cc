// The PKI and LDAP servers pages in the Settings dialog under X: the PKI
// page's texts, the stored servers shown one per item, OK storing the
// items joined by "," (a list longer than 256 characters kept whole),
// Cancel storing nothing.
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/editlbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pageldapservers_wx.h"
#include "client/settingsdlg/pagepki_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "tests/client/settingsdlg/key_pages_test_util.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"

namespace {

constexpr int kPkiTitle = 61363;
constexpr int kLdapTitle = 61365;

using Items = std::vector<std::string>;

class PkiPages : public settingstest::SettingsUserSuite {
 protected:
  // The base prepares the user's surroundings first; the dialog is then installed once for all the
  // tests.
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  void SetUp() override {
    // A fatal failure inside the helper would only leave the helper. The wrapper ends SetUp as
    // well, so no test runs on a half-made profile.
    ASSERT_NO_FATAL_FAILURE(FreshProfileAt(GetUserDirectory(kUserDirBase) + "/pki.ssh"));
  }
  void TearDown() override {
    // Taken before the settings are freed, while the state that failed is still there.
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    // Each test gets its own settings: freed here and made again by the next SetUp, so stored
    // servers do not carry over.
    FreeGlobalSettings();
  }

  // Reads the items from the control, whereas Stored reads the setting. Comparing the two tells an
  // edit on the page from one that OK has saved.
  static Items Shown(CPageLDAPServers* page) {
    wxArrayString strings;
    page->GetServerList()->GetStrings(strings);
    Items items;
    for (const wxString& s : strings) items.push_back(s.utf8_string());
    return items;
  }
  static std::string Stored() { return GetSettings()->GetCString(setting::kPkiLdapServers); }
};

TEST_F(PkiPages, PkiPageShowsItsTextsWhole) {
  keypagestest::OnSettingsPage<CPagePKI>(
      kPkiTitle, kPagePki,
      [](CPagePKI* page) {
        std::vector<std::string> texts;
        // The page has other children than texts, so the cast picks out the paragraphs, kept in
        // the order of the child list.
        for (wxWindow* child : page->GetChildren())
          if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            texts.push_back(text->GetLabel().utf8_string());
            // Every paragraph lies inside the page.
            wxRect shown = text->GetRect();
            EXPECT_LE(shown.GetRight(), page->GetClientSize().GetWidth()) << texts.back();
            EXPECT_LE(shown.GetBottom(), page->GetClientSize().GetHeight()) << texts.back();
          }
        // Stops here on a different count, since the next lines index the first and the last
        // paragraph.
        ASSERT_EQ(6u, texts.size());
        // A find result of 0 means the paragraph begins with these words; the rest of it is left
        // open.
        EXPECT_EQ(0u, texts[0].find("A system that uses digital certificates"));
        EXPECT_EQ(0u, texts[5].find("A Certificate binds identity infromation"));
        kvtest::SaveScreenshot("pki-page");
      },
      wxID_CANCEL);
}

TEST_F(PkiPages, LdapServersAreShownOnePerItemAndOkStoresThemJoined) {
  GetSettings()->SetString(setting::kPkiLdapServers, "ldap://a.example:389,ldap://b.example:389");
  keypagestest::OnSettingsPage<CPageLDAPServers>(
      kLdapTitle, kPageLdapServers,
      [](CPageLDAPServers* page) {
        EXPECT_EQ((Items{"ldap://a.example:389", "ldap://b.example:389"}), Shown(page));
        kvtest::SaveScreenshot("ldap-servers-page");
        // The list's own Delete button removes the selected item.
        wxListCtrl* list = page->GetServerList()->GetListCtrl();
        // The same bits are given as state and as mask, so the first item becomes both selected
        // and focused, as a click would make it.
        list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        wxBitmapButton* del = page->GetServerList()->GetDelButton();
        // The event carries the button's own id and object, so the list box handles it like a real
        // press.
        wxCommandEvent click(wxEVT_BUTTON, del->GetId());
        click.SetEventObject(del);
        del->GetEventHandler()->ProcessEvent(click);
        // Only the control has changed so far; the setting follows when the dialog closes with OK.
        EXPECT_EQ((Items{"ldap://b.example:389"}), Shown(page));
      },
      wxID_OK);
  EXPECT_EQ("ldap://b.example:389", Stored());

  // Cancel keeps what was stored.
  keypagestest::OnSettingsPage<CPageLDAPServers>(
      kLdapTitle, kPageLdapServers,
      [](CPageLDAPServers* page) { page->GetServerList()->SetStrings(wxArrayString()); },
      wxID_CANCEL);
  // The page was emptied before Cancel, so an unchanged value shows that the edit was dropped and
  // not merely missing.
  EXPECT_EQ("ldap://b.example:389", Stored());
}

TEST_F(PkiPages, DeleteAndInsertKeysDoWhatTheListsButtonsDo) {
  GetSettings()->SetString(setting::kPkiLdapServers, "a,b");
  keypagestest::OnSettingsPage<CPageLDAPServers>(
      kLdapTitle, kPageLdapServers,
      [](CPageLDAPServers* page) {
        wxListCtrl* list = page->GetServerList()->GetListCtrl();
        list->SetFocus();
        // The simulated keys go to whichever window has the focus, so the test cannot go on
        // without it.
        ASSERT_TRUE(kvtest::PumpUntil([&] { return list->HasFocus(); }));
        list->SetItemState(1, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        wxUIActionSimulator sim;
        sim.Char(WXK_DELETE);
        // The simulator only posts the key, so the result is awaited by pumping events. Item 1,
        // "b", was selected and has to go.
        EXPECT_TRUE(kvtest::PumpUntil([&] { return Shown(page) == Items{"a"}; }));
        // Insert starts a new item, edited in place.
        sim.Char(WXK_INSERT);
        // The edit field appears some time after Insert; text typed before that would be lost to
        // the list.
        ASSERT_TRUE(kvtest::PumpUntil([&] { return list->GetEditControl() != nullptr; }));
        sim.Text("c");
        // Return must not be sent until the letter has arrived, or the new item could be closed
        // while still empty.
        kvtest::PumpUntil([&] { return list->GetEditControl()->GetValue() == "c"; });
        kvtest::SaveScreenshot("ldap-servers-new-item");
        sim.Char(WXK_RETURN);
        EXPECT_TRUE(kvtest::PumpUntil([&] { return Shown(page) == (Items{"a", "c"}); }));
      },
      wxID_OK);
  EXPECT_EQ("a,c", Stored());
}

TEST_F(PkiPages, AListLongerThan256CharactersSurvivesAnOk) {
  Items items;
  // Each item has 35 characters, so ten of them with nine commas make 359, well over 256.
  for (int i = 0; i < 10; ++i)
    items.push_back("ldap://directory-" + std::to_string(i) + ".example.com:389/");
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : ",") + item;
  // Guards the test's own input: with shorter items it would still pass but prove nothing about
  // long lists.
  ASSERT_GT(joined.size(), 256u);
  GetSettings()->SetString(setting::kPkiLdapServers, joined.c_str());
  keypagestest::OnSettingsPage<CPageLDAPServers>(
      kLdapTitle, kPageLdapServers,
      [&](CPageLDAPServers* page) {
        // Loading is checked first, so a list cut on reading is told apart from one cut on
        // storing.
        EXPECT_EQ(items, Shown(page));
        wxArrayString more;
        page->GetServerList()->GetStrings(more);
        // Adds a change for OK to store. Without it the old value would compare equal even if OK
        // had written nothing.
        more.Add("c");
        page->GetServerList()->SetStrings(more);
      },
      wxID_OK);
  EXPECT_EQ(joined + ",c", Stored());
}

}  // namespace

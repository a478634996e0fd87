// Import Profiles as a user meets it in the client: File › Profiles ›
// Import Profiles shows a box for each address-book key held badly, then
// the dialog listing the good entries with their notes; Import waits for a
// selection, Select all gives one, Import writes a profile per entry and
// every window's Profiles menu lists them.  An empty address book gives an
// empty list that Select all cannot import from; the copy button takes the
// files its chooser gives and closes the dialog.  The old client's firewall
// password is gone once the dialog is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/listbox.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/legacysettings.h"
#include "client/settings/userdirs.h"
#include "client/shell/barbuttons.h"
#include "tests/client/shell/importprofiles_test_support.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/text_file.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

using importtest::BookEntry;
using importtest::ClickButton;
using importtest::ImportDialogDriver;
using kvtest::PumpUntil;

// The firewall password of the old client's settings, as it stored it
// (scrambled): "Fw-Secret-77".
const char kScrambledFirewallPassword[] = "Gy0Wjiym}7BC";

std::vector<std::string> ListLines(const wxListBox* list) {
  std::vector<std::string> lines;
  for (unsigned int i = 0; i < list->GetCount(); ++i)
    lines.push_back(list->GetString(i).utf8_string());
  return lines;
}

class ImportProfilesGui : public importtest::ImportProfilesSuite {
 protected:
  void StartUnconnected() {
    ASSERT_NO_FATAL_FAILURE(ImportProfilesSuite::StartUnconnected(false));
    boxes_.answer = IDOK;  // the structure boxes
  }

  // The Import Profiles item of the File menu's Profiles popup, chosen
  // as a click on it does once the menu has brought its state up to date;
  // the driver answers the dialog.  False when the item is missing or
  // greyed out.
  bool ImportFromFileMenu() {
    wxMenuBar* bar = frame_->GetMenuBar();
    wxMenu* file = bar->GetMenu(static_cast<size_t>(bar->FindMenu("&File")));
    for (wxMenuItem* item : file->GetMenuItems()) {
      if (!item->IsSubMenu() || item->GetItemLabel() != "Pr&ofiles") continue;
      wxMenu* profiles = item->GetSubMenu();
      profiles->UpdateUI();
      const int id = CommandToWxId(kCmdImportProfiles);
      if (!profiles->FindItem(id) || !profiles->IsEnabled(id)) return false;
      wxCommandEvent choose(wxEVT_MENU, id);
      choose.SetEventObject(profiles);
      frame_->GetEventHandler()->ProcessEvent(choose);
      return true;
    }
    return false;
  }
};

TEST_F(ImportProfilesGui, AddressBookIsListedAndTheChosenEntriesBecomeProfilesInEveryWindow) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  // Three good entries; "stale" has an Index line that is not "#", and
  // "broken" a record whose values file is damaged.  The tree lists the
  // Index's names sorted, and that is the address book's order.
  const std::vector<BookEntry> entries = {
      {"files", "ftp.example.org", "alice", 21, 1},
      {"mirror", "mirror.example.net", "bob", 2121, 0, 1},
      {"web", "127.0.0.1", kvtest::TestUser(), 2222, 3},
  };
  ASSERT_TRUE(importtest::WriteBook(*tree_, entries));
  ASSERT_TRUE(tree_->Write(
      {importtest::IndexValue("stale", "x"), importtest::IndexValue("broken"),
       kvtest::LegacyText("KVFTP.INI\\Firewall", "Password", kScrambledFirewallPassword)}));
  ASSERT_TRUE(tree_->WriteRawValues("AddressBook\\broken", "\x07garbage"));

  // A second window: its Profiles menu follows too.
  CSshClientApp& app = CSshClientApp::Get();
  app.OnCommand(kCmdNewTerminal);
  ASSERT_EQ(2u, FrameList().size());

  std::vector<std::string> shown_lines;
  std::string firewall_password_while_open;
  ImportDialogDriver driver([&](CImportFtpProfilesDialog* dialog) {
    shown_lines = ListLines(dialog->list());
    firewall_password_while_open = LegacySettings().firewall_password;
    EXPECT_EQ("Import profiles from Kelvarin SSH FTP", dialog->GetTitle().utf8_string());
    wxButton* import = dialog->import_button();
    EXPECT_FALSE(import->IsEnabled());
    // A click toggles its entry and leaves the others as they are; Import
    // can run while any is selected.
    wxListBox* list = dialog->list();
    ASSERT_EQ(3u, list->GetCount());
    auto click_row = [&](int row) {
      int y = 0;
      while (y < list->GetClientSize().y && list->HitTest(wxPoint(30, y)) != row) ++y;
      wxPoint at = list->ClientToScreen(wxPoint(30, y + 4));
      // Past the double-click time, so that each click is one of its own.
      ASSERT_TRUE(
          kvtest::RunWhilePumping({"xdotool", "sleep", "0.5", "mousemove", std::to_string(at.x),
                                   std::to_string(at.y), "click", "1"}));
    };
    auto selected_rows = [&] {
      wxArrayInt selected;
      list->GetSelections(selected);
      return std::vector<int>(selected.begin(), selected.end());
    };
    const struct {
      int row;
      std::vector<int> selected;
    } clicks[] = {{0, {0}}, {2, {0, 2}}, {0, {2}}, {2, {}}};
    for (const auto& c : clicks) {
      click_row(c.row);
      EXPECT_TRUE(PumpUntil([&] { return selected_rows() == c.selected; }, 3000))
          << "after a click on row " << c.row;
      EXPECT_EQ(!c.selected.empty(), import->IsEnabled()) << "after a click on row " << c.row;
    }
    ClickButton(dialog, CImportFtpProfilesDialog::kIdSelectAll);
    EXPECT_TRUE(import->IsEnabled());
    wxArrayInt selected;
    EXPECT_EQ(static_cast<int>(list->GetCount()), list->GetSelections(selected));
    kvtest::SaveScreenshot("dialog");
    ClickButton(dialog, wxID_OK);
  });
  ASSERT_TRUE(ImportFromFileMenu());
  ASSERT_TRUE(driver.ran());
  EXPECT_EQ(wxID_OK, driver.end_code());

  // The two keys held badly, each in its box, in the address book's order,
  // and the good entries listed in that order.
  ASSERT_EQ(2u, boxes_.shown.size());
  EXPECT_EQ("  Error in database structure : key 'broken'\n", boxes_.shown[0].request.text);
  EXPECT_EQ("  Error in database structure : key 'stale'\n", boxes_.shown[1].request.text);
  for (const auto& box : boxes_.shown) {
    EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION), box.request.style & 0xFFFu);
    EXPECT_EQ("Kelvarin SSH Client", box.request.caption);
  }
  EXPECT_EQ((std::vector<std::string>{
                "files (ftp alice@ftp.example.org:21) (will be changed to sftp2 "
                "ftp.example.org:22)",
                "mirror (ftp anonymous@mirror.example.net:2121) (will be changed to sftp2)",
                "web (sftp2 " + kvtest::TestUser() + "@127.0.0.1:2222)"}),
            shown_lines);

  // A profile per entry; the old client's passwords in none of them.
  for (const char* name : {"web", "files", "mirror"}) {
    std::string text = kvtest::ReadTextFile(base_ + "/" + name + ".ssh");
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_EQ(std::string::npos, text.find(importtest::BookPassword())) << name;
    EXPECT_EQ(std::string::npos, text.find("Fw-Secret-77")) << name;
  }
  // Every window's Profiles menu lists them.
  for (CMainFrame* f : FrameList()) {
    std::vector<std::string> labels = importtest::ProfilesMenuLabels(f);
    for (const char* name : {"web", "files", "mirror"})
      EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), name))
          << name << " in window " << f->GetTitle().utf8_string();
  }
  // The firewall password was read, and wiped when the dialog went.
  EXPECT_EQ("Fw-Secret-77", firewall_password_while_open);
  EXPECT_TRUE(LegacySettings().firewall_password.empty());
  // Read again, it is wiped when the client exits.
  ReadLegacyFirewallSettings();
  ASSERT_EQ("Fw-Secret-77", LegacySettings().firewall_password);
  ExitClient();
  EXPECT_TRUE(LegacySettings().firewall_password.empty());
}

TEST_F(ImportProfilesGui, AnEmptyAddressBookGivesAnEmptyListThatCannotBeImported) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  bool import_enabled_after_select_all = true;
  unsigned int count = 1;
  ImportDialogDriver driver([&](CImportFtpProfilesDialog* dialog) {
    count = dialog->list()->GetCount();
    ClickButton(dialog, CImportFtpProfilesDialog::kIdSelectAll);
    import_enabled_after_select_all = dialog->import_button()->IsEnabled();
    kvtest::SaveScreenshot("empty");
    ClickButton(dialog, wxID_CANCEL);
  });
  // Import Profiles from the profiles bar's Profiles popup.
  std::unique_ptr<wxMenu> popup(frame_->CreateProfilesPopup(ProfileMenuButton("Profiles", "")));
  ASSERT_NE(nullptr, popup);
  const int id = CommandToWxId(kCmdImportProfiles);
  popup->UpdateUI();
  ASSERT_TRUE(popup->IsEnabled(id));
  wxCommandEvent choose(wxEVT_MENU, id);
  choose.SetEventObject(popup.get());
  popup->ProcessEvent(choose);
  EXPECT_TRUE(driver.ran());
  EXPECT_EQ(0u, count);
  EXPECT_FALSE(import_enabled_after_select_all);
  EXPECT_EQ(wxID_CANCEL, driver.end_code());
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ImportProfilesGui, TheCopyButtonCopiesTheChosenProfilesAndClosesTheDialog) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  kvtest::TempDir other;
  ASSERT_EQ(0, mkdir(other.file("one").c_str(), 0700));
  ASSERT_EQ(0, mkdir(other.file("two").c_str(), 0700));
  const std::string profile = "[Connection]\nHostName=example.org\n";
  kvtest::WriteTextFile(other.file("one/lab.ssh"), profile);
  kvtest::WriteTextFile(other.file("two/lab.ssh"), profile);
  kvtest::WriteTextFile(other.file("host"), profile);

  // A cancelled chooser leaves the dialog open; the next one gives files.
  std::vector<std::vector<std::string>> answers = {
      {}, {other.file("one/lab.ssh"), other.file("two/lab.ssh"), other.file("host")}};
  size_t asked = 0;
  CImportFtpProfilesDialog::SetFileChooser([&](wxWindow*) { return answers.at(asked++); });
  bool open_after_cancel = false;
  ImportDialogDriver driver([&](CImportFtpProfilesDialog* dialog) {
    ClickButton(dialog, CImportFtpProfilesDialog::kIdImportFromClient);
    open_after_cancel = dialog->IsModal();
    ClickButton(dialog, CImportFtpProfilesDialog::kIdImportFromClient);
  });
  CSshClientApp::Get().OnCommand(kCmdImportProfiles);
  EXPECT_TRUE(driver.ran());
  EXPECT_EQ(2u, asked);
  EXPECT_TRUE(open_after_cancel);
  EXPECT_EQ(wxID_OK, driver.end_code());
  for (const char* name : {"lab.ssh", "lab(1).ssh", "host.ssh"})
    EXPECT_EQ(profile, kvtest::ReadTextFile(base_ + "/" + name)) << name;
  std::vector<std::string> labels = importtest::ProfilesMenuLabels(frame_);
  for (const char* name : {"lab", "lab(1)", "host"})
    EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), name)) << name;
}

}  // namespace

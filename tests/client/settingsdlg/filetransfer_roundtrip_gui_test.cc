// The file-transfer pages through the Settings command and its real
// dialog: every control changed with the real mouse and keyboard, first
// with Cancel (settings and files stay as they were, favourites added in
// the dialog are gone), then with OK and Save Settings (the profile or
// global.dat, by the setting's scope, holds the value; settings read back
// from the files show it).  Leaving the advanced page with a short mask is
// refused; the file-transfer window's Arrange favorites commands open the
// dialog on the favourites pages.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/editlbox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/filetransfer/framefiletransfer_wx.h"
#include "client/filetransfer/ftdialogs_wx.h"
#include "client/res/commandids.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pagefiletransfer_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/settingspages.h"
#include "platform/winprofile.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_command.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// What the user does to a control.
// kListed: what a favourite added by the row before stored besides.
enum class Act { kClick, kType, kAddFavorite, kListed, kNewPattern };

// One control, one action and the value it must leave in the file. Do carries the action out,
// Shown reads the control back and FileValue reads the stored value.
struct Row {
  // The page's index in the dialog; RoundTrip picks its rows by it.
  int page;
  int pass;  // the rows of one page and pass go through one dialog run
  Act act;
  // The id is looked up inside the page. For kListed it is just the Add button again, and Shown
  // reads the favourites list instead.
  int control;
  const char* input;  // typed; a favourite's path; a new pattern
  bool global;        // stored in global.dat, else in the profile
  const char* key;    // in section "FileTransfer"; a list's first entry is "<key>_0"
  // Must differ from what the file holds when the row's pass begins; RoundTrip asserts this before
  // it touches the dialog.
  const char* stored;
};

using P10 = CPageFileTransferProfileTop;
using P11 = CPageFileTransferProfile;
using P17 = CPageFileTransfer;
using P18 = CPageFileTransferAdvanced;
using P20 = CPageTransferMode;

// Radio buttons of one group need a pass each, as one dialog run can leave just one of them on.
// Passes run in ascending order on the same profile: ListDisplayMode is stored as 0, 1, 2 and then
// 3, each differing from the one before. A kListed row has to follow the kAddFavorite row it
// belongs to.
const Row kRows[] = {
    {kPageFileTransferProfileTop, 0, Act::kClick, P10::kIdDetectVersion, "", false,
     "FileTransferDetectVersionString", "No"},
    {kPageFileTransferProfileTop, 0, Act::kClick, P10::kIdUnix, "", false, "FileTransferHostType",
     "0"},
    {kPageFileTransferProfileTop, 1, Act::kClick, P10::kIdWindows, "", false,
     "FileTransferHostType", "1"},
    {kPageFileTransferProfileTop, 2, Act::kClick, P10::kIdAsk, "", false, "FileTransferHostType",
     "2"},
    {kPageRemoteFavorites, 0, Act::kAddFavorite, P11::kIdAdd, "/var/log", false, "FolderFavorite",
     "/var/log"},
    {kPageRemoteFavorites, 0, Act::kListed, P11::kIdAdd, "", false, "FavoriteDescription", "Logs"},
    {kPageRemoteFavorites, 0, Act::kType, P11::kIdHomeFolder, "/srv/start", false,
     "DefaultRemoteDirectory", "/srv/start"},
    {kPageLocalFavorites, 0, Act::kAddFavorite, P11::kIdAdd, "/tmp/drop", true,
     "FileTransferLocalFavorites", "/tmp/drop"},
    {kPageLocalFavorites, 0, Act::kListed, P11::kIdAdd, "", true,
     "FileTransferLocalFavoritesDescriptions", "Logs"},
    {kPageLocalFavorites, 0, Act::kType, P11::kIdHomeFolder, "/home/me/in", true,
     "FileTransferDefaultLocalDir", "/home/me/in"},
    {kPageFileTransfer, 0, Act::kClick, P17::kIdShowRootFolder, "", true, "ShowRootFolder", "Yes"},
    {kPageFileTransfer, 0, Act::kClick, P17::kIdShowHiddenFiles, "", true, "ShowHiddenFiles",
     "Yes"},
    {kPageFileTransfer, 0, Act::kClick, P17::kIdConfirmDelete, "", false, "ConfirmDelete", "No"},
    {kPageFileTransfer, 0, Act::kClick, P17::kIdConfirmOverwrite, "", true, "ConfirmOverWrite",
     "No"},
    {kPageFileTransfer, 0, Act::kClick, P17::kIdLargeIcons, "", true, "ListDisplayMode", "0"},
    {kPageFileTransfer, 0, Act::kType, P17::kIdApplication, "/usr/bin/gedit", true,
     "ApplicationToExecute", "/usr/bin/gedit"},
    {kPageFileTransfer, 0, Act::kType, P17::kIdTimeFormat, "%Y-%m-%d", true, "TimeFormat",
     "%Y-%m-%d"},
    {kPageFileTransfer, 0, Act::kClick, P17::kIdRemoteTop, "", true, "FileTransferPaneLayout", "0"},
    {kPageFileTransfer, 0, Act::kClick, P17::kIdWideFolderField, "", true, "FileTransferButtonMode",
     "Yes"},
    {kPageFileTransfer, 1, Act::kClick, P17::kIdSmallIcons, "", true, "ListDisplayMode", "1"},
    {kPageFileTransfer, 1, Act::kClick, P17::kIdRemoteRight, "", true, "FileTransferPaneLayout",
     "1"},
    {kPageFileTransfer, 2, Act::kClick, P17::kIdList, "", true, "ListDisplayMode", "2"},
    {kPageFileTransfer, 2, Act::kClick, P17::kIdRemoteLeft, "", true, "FileTransferPaneLayout",
     "2"},
    {kPageFileTransfer, 3, Act::kClick, P17::kIdDetails, "", true, "ListDisplayMode", "3"},
    {kPageFileTransfer, 3, Act::kClick, P17::kIdRemoteBottom, "", true, "FileTransferPaneLayout",
     "3"},
    {kPageFileTransferAdvanced, 0, Act::kClick, P18::kIdPreserveTime, "", true, "PreserveTime",
     "Yes"},
    {kPageFileTransferAdvanced, 0, Act::kClick, P18::kIdPreservePermissions, "", true,
     "PreserveOriginalFilePermissions", "No"},
    {kPageFileTransferAdvanced, 0, Act::kType, P18::kIdFileMask, "600", true,
     "DefaultFilePermissionMask", "600"},
    {kPageFileTransferAdvanced, 0, Act::kType, P18::kIdDirectoryMask, "700", true,
     "DefaultDirectoryPermission Mask", "700"},
    {kPageFileTransferAdvanced, 0, Act::kClick, P18::kIdUploadWait, "", true,
     "AutoUploadEditedFiles", "0"},
    {kPageFileTransferAdvanced, 0, Act::kClick, P18::kIdDeleteOnExit, "", true,
     "DeleteTempFilesMethod", "1"},
    {kPageFileTransferAdvanced, 0, Act::kType, P18::kIdBuffers, "39", true,
     "FileTransferNumberOfBuffers", "39"},
    {kPageFileTransferAdvanced, 0, Act::kType, P18::kIdBufferSize, "16", true,
     "FileTransferBufferSize", "16"},
    {kPageFileTransferAdvanced, 1, Act::kClick, P18::kIdUploadAuto, "", true,
     "AutoUploadEditedFiles", "1"},
    {kPageFileTransferAdvanced, 1, Act::kClick, P18::kIdNeverDelete, "", true,
     "DeleteTempFilesMethod", "2"},
    {kPageFileTransferAdvanced, 2, Act::kClick, P18::kIdUploadAsk, "", true,
     "AutoUploadEditedFiles", "2"},
    {kPageFileTransferAdvanced, 2, Act::kClick, P18::kIdDeleteOnDownload, "", true,
     "DeleteTempFilesMethod", "0"},
    {kPageTransferMode, 0, Act::kClick, P20::kIdAscii, "", true, "TransferMode", "0"},
    {kPageTransferMode, 0, Act::kNewPattern, P20::kIdExtensions, "log", true, "AsciiExtensions",
     "txt,html,htm,bat,log,"},
    {kPageTransferMode, 1, Act::kClick, P20::kIdBinary, "", true, "TransferMode", "1"},
    {kPageTransferMode, 2, Act::kClick, P20::kIdAuto, "", true, "TransferMode", "2"},
};

// Each test starts with FreshProfile, because SetUp only fixes the profile's path. RoundTrip then
// drives the kRows table through Do, Shown and FileValue; the other tests use the dialog directly.
class FileTransferRoundTrip : public settingstest::SettingsUserSuite {
 protected:
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  void SetUp() override { profile_ = GetUserDirectory(kUserDirBase) + "/transfers.ssh"; }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    FreeGlobalSettings();
  }

  // The default settings saved as the open profile, the global ones apart
  // in global.dat.
  void FreshProfile() {
    FreshProfileAt(profile_);
    // Keeps global settings out of the profile, so that they are written to global.dat; FileValue
    // looks for the rows marked `global` there.
    GetSettings()->SetBool(setting::kIncludeGlobalSettings, false);
    // Writes both files now, so that there is something to compare with before the first change.
    ASSERT_EQ(0, CSshClientApp::Get().SaveSettingsFile(profile_));
    // The preparation above is not a user's change. With the flag cleared, a test can tell whether
    // the dialog itself modified anything.
    CSshClientApp::Get().SetSettingsModified(false);
  }
  std::string FileValue(const Row& row) const {
    std::string path = row.global ? GetUserDirectory(kUserDirBase) + "/global.dat" : profile_;
    std::string key = row.key;
    // Lists are stored as numbered keys, and a fresh profile's first favourite gets number 0:
    // "FolderFavorite" is read as "FolderFavorite_0".
    if (row.act == Act::kAddFavorite || row.act == Act::kListed) key += "_0";
    char buffer[1024] = "";
    platform::GetPrivateProfileStringA("FileTransfer", key.c_str(), "<none>", buffer, sizeof buffer,
                                       path.c_str());
    return buffer;
  }

  void Click(wxWindow* control) { settingstest::ClickWindow(sim_, control); }
  void Type(wxTextCtrl* field, const std::string& text) {
    settingstest::TypeIntoField(sim_, field, text);
  }
  // The tree's items, which hold the pages in index order.
  static std::vector<wxTreeItemId> TreeItems(CDlgSettings* dialog) {
    wxTreeCtrl* tree = dialog->GetTree();
    std::vector<wxTreeItemId> items;
    std::function<void(wxTreeItemId)> walk = [&](wxTreeItemId parent) {
      wxTreeItemIdValue cookie;
      for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
           child = tree->GetNextChild(parent, cookie)) {
        // A parent is added before its children. This order is what lets the tests use a page
        // index as an index into the result.
        items.push_back(child);
        walk(child);
      }
    };
    walk(tree->GetRootItem());
    return items;
  }
  // Any other kind of control counts as off, so a kClick row works only for check boxes and radio
  // buttons.
  static bool Checked(wxWindow* control) {
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) return box->GetValue();
    if (auto* radio = dynamic_cast<wxRadioButton*>(control)) return radio->GetValue();
    return false;
  }
  // Joins the list's entries with a ";" after each: txt, html, htm, bat gives "txt;html;htm;bat;".
  // The control must be an editable list box, as the cast does not check it.
  static std::string Patterns(wxWindow* control) {
    wxArrayString items;
    static_cast<wxEditableListBox*>(control)->GetStrings(items);
    std::string text;
    for (const wxString& item : items) text += item.utf8_string() + ";";
    return text;
  }

  // Carries out one row and waits until its effect shows, so that the next row finds the dialog
  // settled.
  void Do(CDlgSettings* dialog, const Row& row) {
    wxWindow* control = dialog->GetPage(row.page)->FindWindow(row.control);
    ASSERT_NE(control, nullptr) << row.control;
    switch (row.act) {
      case Act::kClick: {
        // The click must change the state. A radio button that is already on would stay on and the
        // wait below would fail, so a row has to name a button that is off when its pass begins.
        bool before = Checked(control);
        Click(control);
        EXPECT_TRUE(PumpUntil([&] { return Checked(control) != before; })) << row.control;
        break;
      }
      case Act::kType: Type(dynamic_cast<wxTextCtrl*>(control), row.input); break;
      case Act::kAddFavorite: {
        bool came = false;
        std::string path = row.input;
        // Armed before the click, since the favourite dialog is modal and has to be filled in and
        // closed from within its own loop.
        kvtest::WhenModalOpen<CDlgFavorite>([&came, path](CDlgFavorite* d) {
          came = true;
          // The kListed rows expect this same "Logs" as the stored description.
          wxStaticCast(d->FindWindow(kIdFavoriteName), wxTextCtrl)->SetValue("Logs");
          wxStaticCast(d->FindWindow(kIdFavoritePath), wxTextCtrl)->SetValue(path);
          // The event is given straight to the OK button's handlers, without the mouse.
          wxCommandEvent ok(wxEVT_BUTTON, kDlgResultOk);
          d->FindWindow(kDlgResultOk)->GetEventHandler()->ProcessEvent(ok);
        });
        Click(control);
        EXPECT_TRUE(PumpUntil([&] { return came; }, 3000));
        // The condition never holds, so this is a fixed pause that keeps handling events; it lets
        // the favourite dialog finish closing.
        PumpUntil([] { return false; }, 80);
        break;
      }
      // The kAddFavorite row before it has done the work; this row exists for the second stored
      // key, the description.
      case Act::kListed: break;
      case Act::kNewPattern: {
        auto* list = static_cast<wxEditableListBox*>(control);
        std::string before = Patterns(control);
        Click(list->GetNewButton());
        // The keys below go to whatever has the focus, so typing must wait until the new entry's
        // label editor exists.
        ASSERT_TRUE(PumpUntil([&] { return list->GetListCtrl()->GetEditControl() != nullptr; }))
            << "no label editor";
        sim_.Text(row.input);
        // The typed characters get time to arrive before Return ends the editing.
        PumpUntil([] { return false; }, 100);
        sim_.Char(WXK_RETURN);
        EXPECT_TRUE(PumpUntil([&] { return Patterns(control) != before; }));
        break;
      }
    }
  }
  // A control's state as text, so that the state before OK can be compared with the one after the
  // files have been loaded again.
  static std::string Shown(CDlgSettings* dialog, const Row& row) {
    wxWindow* control = dialog->GetPage(row.page)->FindWindow(row.control);
    switch (row.act) {
      case Act::kClick: return Checked(control) ? "on" : "off";
      case Act::kType: return dynamic_cast<wxTextCtrl*>(control)->GetValue().utf8_string();
      case Act::kAddFavorite:
      case Act::kListed: {
        // The row's control is the Add button, so the favourites are read from the page's list.
        auto* list = dynamic_cast<wxListBox*>(
            dialog->GetPage(row.page)->FindWindow(CPageFileTransferProfile::kIdList));
        std::string names;
        for (unsigned i = 0; i < list->GetCount(); ++i) names += list->GetString(i) + ";";
        return names;
      }
      case Act::kNewPattern: return Patterns(control);
    }
    return "";
  }

  // Every row of `page`: Cancel, then OK and Save Settings, then the
  // settings read back, one dialog run each per pass.
  void RoundTrip(int page) {
    ASSERT_NO_FATAL_FAILURE(FreshProfile());
    // A set, so the passes run in ascending order and each of them once.
    std::set<int> passes;
    for (const Row& row : kRows)
      if (row.page == page) passes.insert(row.pass);
    // A page without rows would otherwise pass without testing anything.
    ASSERT_FALSE(passes.empty());
    for (int pass : passes) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      // Pointers into kRows, which lives as long as the program; the map below uses them as keys.
      std::vector<const Row*> rows;
      for (const Row& row : kRows)
        if (row.page == page && row.pass == pass) rows.push_back(&row);
      // If the file already held the value, finding it later would prove nothing. From the second
      // pass on, this also checks that the pass before left a different value.
      for (const Row* row : rows)
        ASSERT_NE(FileValue(*row), row->stored) << row->key << ": the row changes nothing";

      // The changes and Cancel: nothing reaches the settings or the files.
      const std::map<std::string, std::string> files = Files();
      const std::string settings = AllSettings();
      // The same changes as in the OK run below, so both runs start from the same settings.
      kvtest::RunSettingsCommand(page, [&](CDlgSettings* dialog) {
        for (const Row* row : rows) Do(dialog, *row);
        Click(dialog->FindWindow(wxID_CANCEL));
      });
      EXPECT_EQ(AllSettings(), settings);
      EXPECT_FALSE(CSshClientApp::Get().settings_modified());
      // Saving after Cancel would write out any change that had leaked into the settings; the
      // files must come out identical.
      ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
      EXPECT_EQ(Files(), files);

      // The changes and OK, then Save Settings.
      std::map<const Row*, std::string> changed;
      kvtest::RunSettingsCommand(page, [&](CDlgSettings* dialog) {
        for (const Row* row : rows) Do(dialog, *row);
        // A loop of its own, after all changes, so the final state is recorded even if a later row
        // affects an earlier control.
        for (const Row* row : rows) changed[row] = Shown(dialog, *row);
        if (pass == 0) kvtest::SaveScreenshot("page" + std::to_string(page));
        Click(dialog->FindWindow(wxID_OK));
      });
      // No message box means that the pages accepted every value without a complaint.
      EXPECT_TRUE(boxes_.shown.empty());
      EXPECT_TRUE(CSshClientApp::Get().settings_modified());
      ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
      for (const Row* row : rows) EXPECT_EQ(row->stored, FileValue(*row)) << row->key;

      // Settings read back from the files show it.
      FreeGlobalSettings();
      // The old settings have been dropped and the defaults are in place, so a changed value shown
      // below can only come from the files.
      InitDefaultSettings();
      ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
      kvtest::RunSettingsCommand(page, [&](CDlgSettings* dialog) {
        for (const Row* row : rows) EXPECT_EQ(changed[row], Shown(dialog, *row)) << row->key;
        // Cancel, so that looking at the values changes nothing. The next pass goes on from the
        // settings loaded here.
        Click(dialog->FindWindow(wxID_CANCEL));
      });
    }
  }

  std::string profile_;
  // Takes the program's message boxes and keeps their texts, so a refusal cannot block a test and
  // can be checked afterwards.
  kvtest::RecordingMessageBoxes boxes_;
  wxUIActionSimulator sim_;
};

// One test per page, so that each runs in a process of its own.
TEST_F(FileTransferRoundTrip, EveryControlOfTheServerTypePageRoundTrips) {
  RoundTrip(kPageFileTransferProfileTop);
}
TEST_F(FileTransferRoundTrip, EveryControlOfTheRemoteFavoritesPageRoundTrips) {
  RoundTrip(kPageRemoteFavorites);
}
TEST_F(FileTransferRoundTrip, EveryControlOfTheLocalFavoritesPageRoundTrips) {
  RoundTrip(kPageLocalFavorites);
}
TEST_F(FileTransferRoundTrip, EveryControlOfTheFileTransferPageRoundTrips) {
  RoundTrip(kPageFileTransfer);
}
TEST_F(FileTransferRoundTrip, EveryControlOfTheAdvancedPageRoundTrips) {
  RoundTrip(kPageFileTransferAdvanced);
}
TEST_F(FileTransferRoundTrip, EveryControlOfTheTransferModePageRoundTrips) {
  RoundTrip(kPageTransferMode);
}

TEST_F(FileTransferRoundTrip, VisitingThePagesAndOkChangesOnlyThePatternsComma) {
  ASSERT_NO_FATAL_FAILURE(FreshProfile());
  const std::string settings = AllSettings();
  std::vector<int> visited;
  // Starts on a page that is not among the six, so each of them is reached through the tree.
  kvtest::RunSettingsCommand(kPageRootHost, [&](CDlgSettings* dialog) {
    std::vector<wxTreeItemId> items = TreeItems(dialog);
    // The items are indexed by page number below; with another count, the numbers would no longer
    // be known to fit.
    ASSERT_EQ(31u, items.size());
    for (int page : {kPageFileTransferProfileTop, kPageRemoteFavorites, kPageFileTransfer,
                     kPageFileTransferAdvanced, kPageLocalFavorites, kPageTransferMode}) {
      dialog->GetTree()->SelectItem(items[page]);
      PumpUntil([&] { return dialog->GetActiveIndex() == page; }, 1000);
      // A page counts only if it reports itself loaded; the check for 6 below then proves that OK
      // dealt with all of the pages.
      if (dialog->GetPage(page)->IsLoaded()) visited.push_back(page);
    }
    Click(dialog->FindWindow(wxID_OK));
  });
  EXPECT_EQ(6u, visited.size());
  EXPECT_TRUE(boxes_.shown.empty());
  // The text-mode patterns are saved with a comma after each, which the
  // next load drops again; nothing else changes.
  std::string expected = settings;
  const std::string patterns = "AsciiExtensions=txt,html,htm,bat\r\n";
  // Also guards the replace, which throws when the text is not found and the position is npos.
  ASSERT_NE(std::string::npos, expected.find(patterns));
  expected.replace(expected.find(patterns), patterns.size(),
                   "AsciiExtensions=txt,html,htm,bat,\r\n");
  EXPECT_EQ(expected, AllSettings());
}

TEST_F(FileTransferRoundTrip, AShortMaskKeepsTheAdvancedPageAndTheDialogOpen) {
  ASSERT_NO_FATAL_FAILURE(FreshProfile());
  const std::string settings = AllSettings();
  // Neither starting value satisfies the checks below, so the test fails if the dialog's steps are
  // never run.
  int page_after_tree = -1;
  bool open_after_ok = false;
  kvtest::RunSettingsCommand(kPageFileTransferAdvanced, [&](CDlgSettings* dialog) {
    CSettingsPage* page = dialog->GetPage(kPageFileTransferAdvanced);
    auto* mask = dynamic_cast<wxTextCtrl*>(page->FindWindow(P18::kIdDirectoryMask));
    // Two digits where the page demands three.
    Type(mask, "75");
    std::vector<wxTreeItemId> items = TreeItems(dialog);
    ASSERT_EQ(31u, items.size());
    // First attempt to get away: choosing another page in the tree, which the advanced page must
    // refuse.
    dialog->GetTree()->SelectItem(items[kPageFileTransfer]);
    // The expected result is that nothing changes, so there is no condition to wait for, just a
    // fixed time in which a wrong page change would show.
    PumpUntil([] { return false; }, 200);
    page_after_tree = dialog->GetActiveIndex();
    // Second attempt, by OK. It must leave the dialog open and put the focus back into the mask
    // field.
    Click(dialog->FindWindow(wxID_OK));
    open_after_ok = dialog->IsModal();
    EXPECT_TRUE(PumpUntil([&] { return mask->HasFocus(); }, 1000));
    Click(dialog->FindWindow(wxID_CANCEL));
  });
  EXPECT_EQ(kPageFileTransferAdvanced, page_after_tree);
  EXPECT_TRUE(open_after_ok);
  // One box for the tree and one for OK. Cancel adds none, so it leaves without checking the mask.
  ASSERT_EQ(2u, boxes_.shown.size());
  for (const auto& box : boxes_.shown) {
    EXPECT_EQ("Mask must be 3 numbers long.", box.request.text);
    EXPECT_EQ("Error", box.request.caption);
  }
  EXPECT_EQ(AllSettings(), settings);
}

TEST_F(FileTransferRoundTrip, ArrangeFavoritesOfTheFileTransferWindowOpensTheirPage) {
  ASSERT_NO_FATAL_FAILURE(FreshProfile());
  // Set to a page that neither command uses, so the page shown must have been chosen by the
  // command.
  CurrentSettingsPage = kPageRootHost;
  auto* frame = new CFrameFileTransfer;
  ASSERT_TRUE(frame->Create(nullptr, "file transfer", wxPoint(10, 10), wxSize(900, 600)));
  frame->SetFrameCounter([] { return 2; });
  ConnectFrameToApp(frame);
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
  struct Case {
    int command;
    int page;
  };
  for (const Case& c : {Case{3024, kPageRemoteFavorites}, Case{34193, kPageLocalFavorites}}) {
    SCOPED_TRACE(c.command);
    // Brings the menu items' enabled state up to date before it is checked.
    frame->GetMenuBar()->UpdateMenus();
    wxMenuItem* item = frame->GetMenuBar()->FindItem(CommandToWxId(c.command));
    ASSERT_NE(nullptr, item);
    ASSERT_TRUE(item->IsEnabled()) << "the session is not open, the command still is";
    int shown = -1;
    wxString caption;
    // ProcessCommand does not return while the modal dialog is open, so the dialog is read and
    // closed by a timer that fires inside its loop.
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (CDlgSettings* dialog = settingstest::ShownSettingsDialog()) {
        // Stopped at once, so that it does not fire again on a dialog that is already closing.
        timer.Stop();
        shown = dialog->GetActiveIndex();
        wxTreeItemId selected = dialog->GetTree()->GetSelection();
        if (selected.IsOk()) caption = dialog->GetTree()->GetItemText(selected);
        dialog->EndModal(wxID_CANCEL);
      }
    });
    timer.Start(50);
    frame->ProcessCommand(item);
    // Needed when no dialog came up and the handler never stopped the timer; `shown` is then still
    // -1 and the check fails.
    timer.Stop();
    EXPECT_EQ(c.page, shown);
    EXPECT_EQ(c.page == kPageRemoteFavorites ? "Remote Favorites" : "Local Favorites", caption);
  }
  frame->Destroy();
  // wxWidgets deletes a destroyed frame later, from the event loop, so events are handled for a
  // while to let that happen within the test.
  PumpUntil([] { return false; }, 200);
}

}  // namespace

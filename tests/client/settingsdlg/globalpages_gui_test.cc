// The global root, terminal, appearance and security pages in the real
// Settings dialog: every control changed with the real mouse and keyboard,
// Cancel leaving store and files alone and OK then Save Settings reaching
// global.dat or the profile by the setting's scope; the terminal type
// list, the refused numbers (also in the disabled size fields), the
// masking question and the two history buttons, whose effect outlives a
// Cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pageglobal_wx.h"
#include "client/settingsdlg/pageprofile_wx.h"
#include "client/settingsdlg/pageterminal_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/settingspages.h"
#include "platform/winprofile.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_command.h"
#include "tests/client/settingsdlg/settings_items.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// Drives the pages with simulated input and checks three places against each other: the settings
// in memory, the files on disk and the recorded message boxes. A typical case makes a fresh
// profile, opens the dialog through RunSettings, works a page in the passed steps and ends them
// with a click on OK or Cancel. OK changes only the settings in memory; the Save Settings command
// then writes the files, which FileValue reads back by scope. Cases that need one page alone put
// it in a PageHost or construct it directly, without the dialog.
enum class Scope { kGlobal, kProfile };

// One control of a page: what the user does to it and where it lands.
struct Row {
  // Serves both as the page the dialog opens on and as the index for GetPage, so the control below
  // must be a child of this page.
  int page;
  int control;
  const char* input;  // typed into a field or combo; "" for a click
  const char* section;
  const char* key;
  Scope scope;
  // Must differ from what the file holds for a fresh profile, or the round trip stops at its
  // precondition.
  const char* stored;  // the file's value after OK and Save Settings
  int first = 0;       // a control clicked before (to enable the field)
};

// A new fixture object is made for each test, so the message boxes recorded in boxes_ start empty
// every time, which the totals at the end of a test rely on. Within one test they add up until
// shown is cleared.
class GlobalPages : public settingstest::SettingsUserSuite {
 protected:
  // This static function hides the one of the base class, and the framework calls only this one,
  // so the base's must be called here by hand.
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  void SetUp() override {
    profile_ = GetUserDirectory(kUserDirBase) + "/global.pages.ssh";
    // Gives the suite a registry key of its own, so the history lists the tests fill and clear are
    // not those of another key. A failure here is fatal and the test body is then not run.
    ASSERT_TRUE(
        ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, "Software\\Tests\\GlobalPages\\", 1));
  }
  void TearDown() override {
    // Comes before the settings are freed and only after a failure, so the picture shows the
    // screen as the failed test left it.
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    FreeGlobalSettings();
  }

  // The default settings as the open profile, and no global.dat left
  // by an earlier case.
  void FreshProfile() {
    // The result is ignored because the file need not exist. A global.dat left behind could
    // already hold the value a row is about to write, and the row would then prove nothing.
    unlink(FileOf(Scope::kGlobal).c_str());
    FreshProfileAt(profile_);
  }
  std::string FileOf(Scope scope) const {
    return scope == Scope::kProfile ? profile_ : GetUserDirectory(kUserDirBase) + "/global.dat";
  }
  // Reads the file on disk and not the settings in memory, so a change that was accepted with OK
  // but not yet saved does not show up here.
  std::string FileValue(Scope scope, const char* section, const char* key) const {
    return settingstest::IniValue(FileOf(scope), section, key);
  }

  // The steps run while the dialog is open and have to close it themselves. A fatal assertion
  // inside them leaves only the lambda, not the test around it.
  void RunSettings(int page, const std::function<void(CDlgSettings*)>& steps) {
    kvtest::RunSettingsCommand(page, steps);
  }
  void Click(wxWindow* control) { settingstest::ClickWindow(sim_, control); }
  // Chooses the page's tree item, as a click would.
  static bool ShowPage(CDlgSettings* dialog, int page) {
    // Selecting the item only starts the change of page. The wait needs both the new index and a
    // page that is visible on screen, since a click simulated earlier could land on the old page.
    dialog->GetTree()->SelectItem(dialog->FindTreeItem(page));
    return PumpUntil([&] {
      return dialog->GetActiveIndex() == page && dialog->GetPage(page)->IsShownOnScreen();
    });
  }
  // Replaces the text of a field or a combo box's edit by typing.
  void Type(wxWindow* control, const std::string& text) {
    control->SetFocus();
    // Any focused window is accepted besides the control itself, because a combo box can pass the
    // focus on to its inner edit and then not report it as its own.
    ASSERT_TRUE(PumpUntil([&] { return control->HasFocus() || wxWindow::FindFocus() != nullptr; }));
    // With the old text selected, the first typed character replaces it; otherwise typing 132 into
    // a field would add to the number already there.
    if (auto* field = dynamic_cast<wxTextCtrl*>(control)) field->SelectAll();
    if (auto* combo = dynamic_cast<wxComboBox*>(control)) combo->SelectAll();
    sim_.Text(text.c_str());
    // The result of the wait is dropped on purpose: the comparison after it fails in the same case
    // and prints the text that was really there.
    PumpUntil([&] { return TextOf(control) == text; }, 3000);
    ASSERT_EQ(text, TextOf(control));
  }
  // Brings every kind of control used here to one string, so Do and the round trip can compare
  // states without knowing the kind: the text of a field or combo, "on" or "off" for a box or
  // radio button. Null or another kind gives "".
  static std::string TextOf(wxWindow* control) {
    if (auto* field = dynamic_cast<wxTextCtrl*>(control)) return field->GetValue().utf8_string();
    if (auto* combo = dynamic_cast<wxComboBox*>(control)) return combo->GetValue().utf8_string();
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) return box->GetValue() ? "on" : "off";
    if (auto* radio = dynamic_cast<wxRadioButton*>(control))
      return radio->GetValue() ? "on" : "off";
    return "";
  }
  void Do(CDlgSettings* dialog, const Row& row) {
    CSettingsPage* page = dialog->GetPage(row.page);
    // A first of 0 means no click. For the columns row the fixed size control is clicked first,
    // which enables the field, and only then is 132 typed; a disabled field would take no keys.
    if (row.first) Click(page->FindWindow(row.first));
    wxWindow* control = page->FindWindow(row.control);
    ASSERT_NE(control, nullptr) << row.control;
    if (*row.input) {
      Type(control, row.input);
      return;
    }
    // The state is read before the click because the click is handled later, by the event loop.
    // Success means that the state changed, so a radio button that is already on would fail here.
    std::string before = TextOf(control);
    Click(control);
    EXPECT_TRUE(PumpUntil([&] { return TextOf(control) != before; })) << row.control;
  }

  std::string profile_;
  kvtest::RecordingMessageBoxes boxes_;
  wxUIActionSimulator sim_;
};

// ---- the round trip ---------------------------------------------------------

TEST_F(GlobalPages, EachControlCancelledLeavesAllAloneAndOkReachesItsFile) {
  const int fixed = PageTerminal::kIdFixedSize;
  // Each row makes one change from the defaults. A stored "No" can come from checking a box, as
  // with kIdDisableTerminal, which writes EnableTerminal. The section does not follow the page:
  // PasteOnRight is on the terminal page but stored under Appearance. The two SSH1 buttons share
  // one key, with 1 for warn and 2 for deny.
  const Row rows[] = {
      {kPageTerminal, PageTerminal::kIdType, "xterm", "Terminal", "Type", Scope::kGlobal, "xterm"},
      {kPageTerminal, PageTerminal::kIdScrollBack, "1000", "Terminal", "ScrollBackBufferSize",
       Scope::kGlobal, "1000"},
      {kPageTerminal, PageTerminal::kIdX11Select, "", "Terminal", "X11Select", Scope::kGlobal,
       "Yes"},
      {kPageTerminal, PageTerminal::kIdPasteOnRight, "", "Appearance", "PasteOnRight",
       Scope::kGlobal, "Yes"},
      {kPageTerminal, PageTerminal::kIdEmulate3Button, "", "Terminal", "Emulate3ButtonMouse",
       Scope::kGlobal, "Yes"},
      {kPageTerminal, PageTerminal::kIdDisableTerminal, "", "Terminal", "EnableTerminal",
       Scope::kGlobal, "No"},
      {kPageTerminal, PageTerminal::kIdScrollBottom, "", "Terminal", "TerminalScrollBottom",
       Scope::kProfile, "No"},
      {kPageTerminal, PageTerminal::kIdCursorBlinks, "", "Terminal", "CursorBlinks", Scope::kGlobal,
       "No"},
      {kPageTerminal, fixed, "", "Terminal", "IsFixedSizeTerminal", Scope::kProfile, "Yes"},
      {kPageTerminal, PageTerminal::kIdColumns, "132", "Terminal", "TerminalFixedXSize",
       Scope::kProfile, "132", fixed},
      {kPageTerminal, PageTerminal::kIdRows, "43", "Terminal", "TerminalFixedYSize",
       Scope::kProfile, "43", fixed},
      {kPageAppearance, CPageAppearance::kIdShowAddProfileDlg, "", "Appearance",
       "ShowAddProfileDlg", Scope::kGlobal, "No"},
      {kPageAppearance, CPageAppearance::kIdOfficeXPLook, "", "Appearance", "OfficeXPLook",
       Scope::kGlobal, "Yes"},
      {kPageAppearance, CPageAppearance::kIdShowFilenameInTitle, "", "Appearance",
       "ShowFilenameInTitle", Scope::kGlobal, "No"},
      {kPageAppearance, CPageAppearance::kIdShowHostnameInTitle, "", "Appearance",
       "ShowHostnameInTitle", Scope::kGlobal, "No"},
      {kPageAppearance, CPageAppearance::kIdOpenAllWindows, "", "Appearance",
       "AppearanceOpenAllWindows", Scope::kGlobal, "Yes"},
      {kPageSecurity, CPageSecurity::kIdClearHostname, "", "Security", "ClearHostname",
       Scope::kGlobal, "Yes"},
      {kPageSecurity, CPageSecurity::kIdClearUsername, "", "Security", "ClearUsername",
       Scope::kGlobal, "Yes"},
      {kPageSecurity, CPageSecurity::kIdClearClipboard, "", "Security", "ClearClipboard",
       Scope::kGlobal, "No"},
      {kPageSecurity, CPageSecurity::kIdClearAfterDisconnect, "", "Connection",
       "ClearAfterDisconnect", Scope::kProfile, "Yes"},
      {kPageSecurity, CPageSecurity::kIdMaskDisabled, "", "Security", "SecurityMaskDisabled",
       Scope::kGlobal, "Yes"},
      {kPageSecurity, CPageSecurity::kIdSsh1Warn, "", "Connection", "Ssh1WarningLevel",
       Scope::kGlobal, "1"},
      {kPageSecurity, CPageSecurity::kIdSsh1Deny, "", "Connection", "Ssh1WarningLevel",
       Scope::kGlobal, "2"},
      {kPageSecurity, CPageSecurity::kIdStrict, "", "Connection", "Strict", Scope::kGlobal, "Yes"},
  };
  // Any other answer would put the masking box back to unchecked, and Do would then wait in vain
  // for its state to change.
  boxes_.answer = IDOK;  // the masking question
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.section) + "/" + row.key + " " + std::to_string(row.control));
    ASSERT_NO_FATAL_FAILURE(FreshProfile());
    // Without this check a row whose value is already in the file would pass even if the dialog
    // wrote nothing.
    ASSERT_NE(FileValue(row.scope, row.section, row.key), row.stored) << "the row changes nothing";

    const std::map<std::string, std::string> files = Files();
    // A copy and not a reference, so it keeps the values from before the dialog while the live
    // settings may change.
    const CConfig settings(*GetSettings());
    RunSettings(row.page, [&](CDlgSettings* dialog) {
      Do(dialog, row);
      Click(dialog->FindWindow(wxID_CANCEL));
    });
    EXPECT_TRUE(kvtest::DifferingItems(settings, *GetSettings()).empty());
    EXPECT_FALSE(CSshClientApp::Get().settings_modified());
    // The command has to succeed with nothing modified as well. Running it after Cancel shows that
    // no change was kept back in memory to reach the files later.
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    EXPECT_EQ(Files(), files);

    std::string changed;
    RunSettings(row.page, [&](CDlgSettings* dialog) {
      Do(dialog, row);
      // Read before OK is clicked, while the dialog and its controls still exist.
      changed = TextOf(dialog->GetPage(row.page)->FindWindow(row.control));
      Click(dialog->FindWindow(wxID_OK));
    });
    EXPECT_TRUE(CSshClientApp::Get().settings_modified());
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    EXPECT_EQ(FileValue(row.scope, row.section, row.key), row.stored);

    // Read back from the files into fresh settings, the page shows it.
    FreeGlobalSettings();
    // The settings are thrown away and rebuilt from the defaults first, so a changed value on the
    // page can only come from the files and not from what OK left in memory.
    InitDefaultSettings();
    ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
    std::string shown;
    RunSettings(row.page, [&](CDlgSettings* dialog) {
      shown = TextOf(dialog->GetPage(row.page)->FindWindow(row.control));
      Click(dialog->FindWindow(wxID_CANCEL));
    });
    // Compares the page with itself as it was before OK, so no row needs a display text: the
    // columns row compares "132" with "132", a box "on" with "on" or "off" with "off".
    EXPECT_EQ(shown, changed);
  }
  // Only the masking row asked anything, once in each of its two changes.
  ASSERT_EQ(boxes_.shown.size(), 2u);
  // The count of two also shows that the third dialog, which opens with the masking box already
  // checked, asks nothing while it loads.
  for (const auto& box : boxes_.shown) EXPECT_EQ(box.request.text, LoadResString(59415));
}

TEST_F(GlobalPages, WithGlobalSettingsIncludedTheProfileHoldsTheGlobalOnes) {
  ASSERT_NO_FATAL_FAILURE(FreshProfile());
  // The scrollback size belongs to global.dat in the round trip above; with this flag set, the
  // same change is expected in the profile.
  GetSettings()->SetBool(setting::kIncludeGlobalSettings, true);
  ASSERT_EQ(0, CSshClientApp::Get().SaveSettingsFile(profile_));
  RunSettings(kPageTerminal, [&](CDlgSettings* dialog) {
    Type(dialog->GetPage(kPageTerminal)->FindWindow(PageTerminal::kIdScrollBack), "2345");
    Click(dialog->FindWindow(wxID_OK));
  });
  ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
  EXPECT_EQ(FileValue(Scope::kProfile, "Terminal", "ScrollBackBufferSize"), "2345");
}

TEST_F(GlobalPages, VisitingThePagesAndOkChangesNothingButAnSsh1LevelNoButtonStandsFor) {
  ASSERT_NO_FATAL_FAILURE(FreshProfile());
  GetSettings()->SetInt(setting::kSsh1WarningLevel, 5);
  // Taken after the 5 is set, so the comparison after OK lists the level as changed from 5 to 0
  // and would list any other item the pages altered.
  const CConfig before(*GetSettings());
  RunSettings(kPageRootGlobal, [&](CDlgSettings* dialog) {
    kvtest::SaveScreenshot("page12");
    // Each page is shown once so that it is loaded and takes part in OK; a page that was never
    // opened would not show whether its saving alters anything.
    for (int page : {kPageTerminal, kPageAppearance, kPageSecurity}) {
      ASSERT_TRUE(ShowPage(dialog, page));
      kvtest::SaveScreenshot("page" + std::to_string(page));
    }
    auto* allow = dynamic_cast<wxRadioButton*>(
        dialog->GetPage(kPageSecurity)->FindWindow(CPageSecurity::kIdSsh1Allow));
    EXPECT_TRUE(allow && allow->GetValue());
    Click(dialog->FindWindow(wxID_OK));
  });
  EXPECT_EQ(kvtest::DifferingItems(before, *GetSettings()),
            std::vector<int>{setting::kSsh1WarningLevel});
  EXPECT_EQ(GetSettings()->GetInt(setting::kSsh1WarningLevel), 0);
  EXPECT_TRUE(boxes_.shown.empty());

  // The page itself, whatever its buttons make of it, holds and saves 0.
  for (int stored : {5, 3, -1}) {
    // Works on a copy with no window created, so the page's loading and saving are tested apart
    // from the radio buttons. The values cover both sides of the levels 0, 1 and 2 that have
    // buttons.
    CConfig store(*GetSettings());
    store.SetInt(setting::kSsh1WarningLevel, stored);
    CPageSecurity page(&store, nullptr, kPageSecurity);
    page.LoadSettings();
    EXPECT_EQ(page.ssh1_warning_level(), 0) << stored;
    page.SaveSettings(nullptr);
    EXPECT_EQ(store.GetInt(setting::kSsh1WarningLevel), 0) << stored;
  }
}

// ---- creation by name ---------------------------------------------------------

TEST_F(GlobalPages, ThePagesButTheBranchRootAreCreatableByName) {
  struct Case {
    const char* name;
    int template_id;  // 0: not creatable
  };
  const Case cases[] = {
      {"PageTerminal", PageTerminal::kTemplate},
      {"CPageAppearance", CPageAppearance::kTemplate},
      {"CPageSecurity", CPageSecurity::kTemplate},
      {"CPageRootGlobal", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives null for a class that cannot be made by name, which is what the entry with template 0
    // expects. The cast of null is null too, and deleting it at the end does nothing.
    wxObject* made = wxCreateDynamicObject(c.name);
    auto* page = dynamic_cast<CSettingsPage*>(made);
    if (c.template_id == 0) {
      EXPECT_EQ(made, nullptr);
    } else {
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->GetTemplateId(), c.template_id);
      // A page made by name gets no constructor arguments, so it starts without a store and an
      // owner.
      EXPECT_EQ(page->GetOwnStore(), nullptr);
      EXPECT_EQ(page->GetPageOwner(), nullptr);
    }
    delete made;
  }
}

// ---- the terminal type list --------------------------------------------------

TEST_F(GlobalPages, TheTypeListIsSortedStopsAtAnEmptyEntryAndTakesAnUnknownTypeFirst) {
  struct Case {
    const char* type;
    const char* type_list;
    std::vector<std::string> listed;
  };
  const char* kDefault = "vt100,vt102,vt220,vt320,xterm,xterm-color,qnx";
  // The list is read up to the first empty entry: "vt220,,xterm,qnx" gives only vt220, while the
  // comma at the end of "xterm,qnx," loses nothing. The match respects case, so XTERM counts as
  // unknown beside xterm and is added at the head. An empty list leaves just the current type.
  const Case cases[] = {
      {"xterm", kDefault, {"qnx", "vt100", "vt102", "vt220", "vt320", "xterm", "xterm-color"}},
      {"linux",
       kDefault,
       {"linux", "qnx", "vt100", "vt102", "vt220", "vt320", "xterm", "xterm-color"}},
      {"vt220", "vt220,,xterm,qnx", {"vt220"}},
      {"qnx", "xterm,qnx,", {"qnx", "xterm"}},
      {"XTERM", "vt100,xterm", {"XTERM", "vt100", "xterm"}},
      {"vt100", "", {"vt100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " in '" + c.type_list + "'");
    ASSERT_NO_FATAL_FAILURE(FreshProfile());
    GetSettings()->SetString(setting::kTerminalType, c.type);
    GetSettings()->SetString(setting::kTypeList, c.type_list);
    // The settings are changed before the host is made, because its store must already hold the
    // type and the list when the page loads.
    kvtest::PageHost host([](CConfig* store) { return new PageTerminal(store, nullptr, 13); });
    ASSERT_NO_FATAL_FAILURE(host.Show());
    auto* combo = host.Control<wxComboBox>(PageTerminal::kIdType);
    std::vector<std::string> listed;
    for (unsigned i = 0; i < combo->GetCount(); ++i)
      listed.push_back(combo->GetString(i).utf8_string());
    EXPECT_EQ(listed, c.listed);
    // Fatal because the next line uses the selection as an index, and wxNOT_FOUND is not a valid
    // one.
    ASSERT_NE(combo->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(combo->GetString(combo->GetSelection()).utf8_string(), c.type);
    EXPECT_EQ(combo->GetValue().utf8_string(), c.type);

    // Saved without a change: the type comes back, the list is never written.
    host.page->SaveSettings(nullptr);
    EXPECT_EQ(host.store.GetCString(setting::kTerminalType), c.type);
    // The stored list keeps its own order and its empty entries, although the combo box shows it
    // sorted and cut short.
    EXPECT_EQ(host.store.GetCString(setting::kTypeList), c.type_list);
  }
}

// ---- refused numbers ---------------------------------------------------------

TEST_F(GlobalPages, OutOfRangeOrNonNumbersKeepTheDialogOpenAlsoInTheDisabledSizeFields) {
  struct Case {
    int field;
    const char* text;
    std::string message;  // "" accepted
  };
  // Builds the expected message from the resource text by filling in %1 and then %2. Both marks
  // must be present: if find came back empty-handed, replace would throw.
  auto between = [](const char* lo, const char* hi) {
    std::string text = LoadResString(61714);
    text.replace(text.find("%1"), 2, lo);
    text.replace(text.find("%2"), 2, hi);
    return text;
  };
  const std::string positive = LoadResString(35501);
  // Two messages are told apart: "0" is a number outside the range and names the limits, while "x"
  // and "-5" are not taken as positive numbers at all and get the other text.
  const Case cases[] = {
      {PageTerminal::kIdScrollBack, "0", between("1", "30000")},
      {PageTerminal::kIdScrollBack, "30001", between("1", "30000")},
      {PageTerminal::kIdScrollBack, "x", positive},
      {PageTerminal::kIdScrollBack, "-5", positive},
      {PageTerminal::kIdColumns, "201", between("1", "200")},
      {PageTerminal::kIdRows, "101", between("1", "100")},
      {PageTerminal::kIdRows, "0", between("1", "100")},
  };
  ASSERT_NO_FATAL_FAILURE(FreshProfile());
  const CConfig before(*GetSettings());
  RunSettings(kPageTerminal, [&](CDlgSettings* dialog) {
    CSettingsPage* page = dialog->GetPage(kPageTerminal);
    // Makes sure that the column and row cases below really test disabled fields.
    ASSERT_FALSE(page->FindWindow(PageTerminal::kIdColumns)->IsEnabled());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.field));
      auto* field = dynamic_cast<wxTextCtrl*>(page->FindWindow(c.field));
      // Kept to be put back after the case. With a bad value left in place, the next OK could be
      // refused because of this field and not the one under test.
      std::string good = field->GetValue().utf8_string();
      field->ChangeValue(c.text);  // a disabled field takes no typing
      boxes_.shown.clear();
      Click(dialog->FindWindow(wxID_OK));
      ASSERT_TRUE(dialog->IsShown());
      ASSERT_EQ(boxes_.shown.size(), 1u);
      EXPECT_EQ(boxes_.shown[0].request.text, c.message);
      // A disabled field cannot take the focus, so only an enabled one is expected to have it
      // after the refusal.
      if (field->IsEnabled()) {
        EXPECT_EQ(wxWindow::FindFocus(), field);
      }
      field->ChangeValue(good);
    }
    // The limits themselves are taken.
    dynamic_cast<wxTextCtrl*>(page->FindWindow(PageTerminal::kIdScrollBack))->ChangeValue("30000");
    dynamic_cast<wxTextCtrl*>(page->FindWindow(PageTerminal::kIdColumns))->ChangeValue("200");
    dynamic_cast<wxTextCtrl*>(page->FindWindow(PageTerminal::kIdRows))->ChangeValue("100");
    boxes_.shown.clear();
    Click(dialog->FindWindow(wxID_OK));
  });
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(GetSettings()->GetInt(setting::kScrollBackBufferSize), 30000);
  EXPECT_EQ(GetSettings()->GetInt(setting::kTerminalFixedXSize), 200);
  EXPECT_EQ(GetSettings()->GetInt(setting::kTerminalFixedYSize), 100);
  // The sizes 200 and 100 were saved although the fixed size stayed off, so OK stores the disabled
  // fields too and does not switch the option on.
  EXPECT_FALSE(GetSettings()->GetBool(setting::kIsFixedSizeTerminal));
}

// ---- the masking question ----------------------------------------------------

TEST_F(GlobalPages, DisablingMaskingAsksAndOnlyOkKeepsTheBoxChecked) {
  struct Case {
    int answer;
    bool checked;
  };
  const Case cases[] = {{IDOK, true}, {IDCANCEL, false}, {0, false}};  // 0: the box closed
  ASSERT_NO_FATAL_FAILURE(FreshProfile());
  kvtest::PageHost host([](CConfig* store) { return new CPageSecurity(store, nullptr, 22); });
  ASSERT_NO_FATAL_FAILURE(host.Show());
  auto* box = host.Control<wxCheckBox>(CPageSecurity::kIdMaskDisabled);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The cases share one page, so each must leave the box unchecked for the next; after IDOK the
    // second click below does that.
    ASSERT_FALSE(box->GetValue());
    boxes_.shown.clear();
    boxes_.answer = c.answer;
    Click(box);
    // A loaded display may hand the click over a little later.
    PumpUntil([&] { return !boxes_.shown.empty(); }, 3000);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    const MessageBoxRequest& asked = boxes_.shown[0].request;
    EXPECT_EQ(asked.text, LoadResString(59415));
    EXPECT_EQ(asked.caption, LoadResString(59416));
    // The style combines several parts in one number, so each is masked out before it is compared.
    // The second button as default means that Enter picks Cancel and leaves masking on.
    EXPECT_EQ(asked.style & MB_TYPEMASK, unsigned(MB_OKCANCEL));
    EXPECT_EQ(asked.style & MB_ICONMASK, unsigned(MB_ICONERROR));
    EXPECT_EQ(asked.style & MB_DEFMASK, unsigned(MB_DEFBUTTON2));
    EXPECT_EQ(box->GetValue(), c.checked);
    // The page's own value has to follow the control, also when the answer puts the box back.
    EXPECT_EQ(static_cast<CPageSecurity*>(host.page)->mask_disabled(), c.checked);
    if (box->GetValue()) {
      // Unchecking asks nothing.
      Click(box);
      PumpUntil([&] { return !box->GetValue(); }, 3000);
      EXPECT_FALSE(box->GetValue());
      EXPECT_EQ(boxes_.shown.size(), 1u);
    }
  }
}

// ---- the history buttons -----------------------------------------------------

TEST_F(GlobalPages, HistoryClearsActOnceAtOnceAndOutliveCancel) {
  struct Case {
    int button;
    const char* section;
    int name_id;
    unsigned message;
    bool connection_page_loaded;
    int end;  // wxID_OK or wxID_CANCEL
    // The name left in the settings, which is separate from the history list: the list is emptied
    // at once, whereas the name goes only with OK. After Cancel it is still "host.example".
    const char* name_after;
  };
  const Case cases[] = {
      {CPageSecurity::kIdClearHostHistory, "Recent Host List", setting::kHostName, 20028, false,
       wxID_CANCEL, "host.example"},
      {CPageSecurity::kIdClearHostHistory, "Recent Host List", setting::kHostName, 20028, false,
       wxID_OK, ""},
      // The connection page writes its own field again on OK.
      {CPageSecurity::kIdClearHostHistory, "Recent Host List", setting::kHostName, 20028, true,
       wxID_OK, "host.example"},
      {CPageSecurity::kIdClearUserHistory, "Recent User List", setting::kUserName, 20029, false,
       wxID_CANCEL, "alice"},
      {CPageSecurity::kIdClearUserHistory, "Recent User List", setting::kUserName, 20029, false,
       wxID_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + (c.end == wxID_OK ? " OK" : " Cancel") +
                 (c.connection_page_loaded ? " with the connection page" : ""));
    ASSERT_NO_FATAL_FAILURE(FreshProfile());
    GetSettings()->SetString(setting::kHostName, "host.example");
    GetSettings()->SetString(setting::kUserName, "alice");
    // Both lists get two entries although only one is cleared, so that the other can show it was
    // left alone.
    for (const char* section : {"Recent Host List", "Recent User List"}) {
      ASSERT_TRUE(ProfileAddToList(section, 0, "Entry", "one", 5));
      ASSERT_TRUE(ProfileAddToList(section, 0, "Entry", "two", 5));
    }
    boxes_.shown.clear();
    // Opening on the connection page loads it, and the steps then move to the security page.
    // Otherwise the dialog opens on the security page and the connection page is not visited.
    RunSettings(c.connection_page_loaded ? kPageConnection : kPageSecurity,
                [&](CDlgSettings* dialog) {
                  if (c.connection_page_loaded) {
                    ASSERT_TRUE(ShowPage(dialog, kPageSecurity));
                  }
                  CSettingsPage* page = dialog->GetPage(kPageSecurity);
                  boxes_.live_windows.insert(page);
                  Click(page->FindWindow(c.button));
                  // The second click finds the list already empty and must not bring the message
                  // again.
                  Click(page->FindWindow(c.button));
                  // Checked while the dialog is still open, which shows that the clear does not
                  // wait for OK.
                  EXPECT_EQ(ProfileGetListCount(c.section, "Entry"), 0);
                  ASSERT_EQ(boxes_.shown.size(), 1u) << "the message comes once";
                  const MessageBoxRequest& said = boxes_.shown[0].request;
                  EXPECT_EQ(said.text, LoadResString(c.message));
                  EXPECT_EQ(said.caption, LoadResString(128));
                  EXPECT_EQ(said.style & MB_ICONMASK, unsigned(MB_ICONINFORMATION));
                  EXPECT_EQ(said.owner, page);
                  // Taken out before the click that closes the dialog, so that the set holds no
                  // pointer to a page that is gone.
                  boxes_.live_windows.erase(page);
                  Click(dialog->FindWindow(c.end));
                });
    EXPECT_EQ(ProfileGetListCount(c.section, "Entry"), 0) << "the clear outlives the dialog";
    const char* other =
        std::string(c.section) == "Recent Host List" ? "Recent User List" : "Recent Host List";
    EXPECT_EQ(ProfileGetListCount(other, "Entry"), 2);
    EXPECT_EQ(GetSettings()->GetCString(c.name_id), c.name_after);
    // The other list still has its two entries. Removing them lets the next case start with both
    // lists empty, since the cleared one is at 0 already.
    ProfileDelSection(other, 0);
  }
}

}  // namespace

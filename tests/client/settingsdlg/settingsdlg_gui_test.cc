
// The Settings dialog driven through its real windows: the page protocol
// as a table of actions and the exact steps each causes, the tree, the
// page the dialog opens on, OK and Cancel, Help, and the Settings command
// of the application (a second command, the status bar's firewall pane).
//
// The protocol rows use small probe pages in the slots so that every step
// is seen; the slots of real pages are taken back after each test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pagekeyboard_wx.h"
#include "client/settingsdlg/pageprofile_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingspage_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/shell/settingspages.h"
#include "client/terminal/frameterminal_wx.h"
#include "tests/client/settingsdlg/font_table.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/settingsdlg/settings_items.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/label_wx.h"

namespace {

using kvtest::PumpUntil;
using Trace = std::vector<std::string>;

const int kIdNumber = 1040;  // the probe's number field
const int kIdTicked = 1219;  // the probe's "may be applied" box

// A page that shows every protocol step: one number field (1 to 65535)
// bound to an integer setting, and for a validating page a box that must
// be ticked before the page may be left or applied.
class ProbePage : public CSettingsPage {
 public:
  ProbePage(CConfig* store, wxWindow* owner, int index, int setting_id, bool validates)
      : CSettingsPage(100 + index, store, owner, index),
        setting_id_(setting_id),
        validates_(validates) {}

  void LoadSettings() override {
    SetLoaded();
    if (setting_id_) number_ = static_cast<unsigned>(Store()->GetInt(setting_id_));
    UpdateData(false);
  }
  void SaveSettings(CConfig* fallback) override {
    if (!IsLoaded() || !UpdateData(true)) return;
    if (setting_id_) SaveStore(fallback)->SetInt(setting_id_, static_cast<int>(number_));
  }
  bool ValidateSettings() override {
    if (!validates_ || !IsLoaded()) return true;
    auto* box = dynamic_cast<wxCheckBox*>(FindWindow(kIdTicked));
    if (box && box->GetValue()) return true;
    ShowMessageBoxById(3153, 33208, MB_OK, MB_ICONEXCLAMATION, 1);
    return false;
  }

 protected:
  void CreateControls() override {
    if (setting_id_) new wxTextCtrl(this, kIdNumber, wxEmptyString, wxPoint(10, 10));
    if (validates_) new wxCheckBox(this, kIdTicked, "ticked", wxPoint(10, 50));
  }
  void DoDataExchange(CDataExchange* dx) override {
    if (setting_id_) dx->UInt(kIdNumber, &number_, 1, 65535);
  }

 private:
  int setting_id_;
  bool validates_;
  unsigned number_ = 0;
};

// Probe pages in slots 0, 1, 2 (validating), 3, 4 and 5.
void RegisterProbePages() {
  struct Slot {
    int index, setting_id;
    bool validates;
  };
  const Slot slots[] = {{kPageRootHost, 0, false},
                        {kPageConnection, setting::kPortNumber, false},
                        {kPageCipherList, setting::kNoOpInterval, true},
                        {kPageAuthentication, 0, false},
                        {kPageFirewall, 0, false},
                        {kPageKeyboard, setting::kSocksPortNumber, false}};
  for (const Slot& s : slots)
    RegisterSettingsPage(s.index, [s](CConfig* store, wxWindow* owner, int index) {
      return new ProbePage(store, owner, index, s.setting_id, s.validates);
    });
}

void ClearSlots() {
  for (int index = 0; index < kSettingsPageCount; ++index) RegisterSettingsPage(index, nullptr);
}

using settingstest::ShownSettingsDialog;

int CountDialogs() {
  int n = 0;
  for (wxWindow* w : wxTopLevelWindows) n += dynamic_cast<CDlgSettings*>(w) != nullptr;
  return n;
}

wxWindow* CurrentBoxOwner() {
  wxWindow* owner = SetMessageBoxOwner(nullptr);
  SetMessageBoxOwner(owner);
  return owner;
}

using kvtest::DifferingItems;

class SettingsDialogGui : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    // The program keeps the user folders it finds first for the whole
    // process, so every test of this program has the same home.
    static kvtest::TempDir* home = new kvtest::TempDir;
    home_ = home;
    setenv("HOME", home_->path().c_str(), 1);
    setenv("SSHUSERDIR", home_->file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    FreeGlobalSettings();
    InitDefaultSettings();
    CSshClientApp::Get().ResetForTesting();
    ClearSlots();
    RegisterProbePages();
    CurrentSettingsPage = 0;
    SetMessageBoxOwner(nullptr);
    SetSettingsTrace([this](const std::string& line) { trace_.push_back(line); });
    // A help book that maps the pages' help ids.
    std::ofstream(docs_.file("qshhelp.hhp"))
        << "[OPTIONS]\n[IDMAP]\n192=cipherproperties.htm\n163=firewallproperties.htm\n";
    help_.viewer_works = true;
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    if (CDlgSettings* dialog = ShownSettingsDialog()) dialog->EndModal(wxID_CANCEL);
    SetSettingsTrace(nullptr);
    ClearSlots();
    SetMessageBoxOwner(nullptr);
  }

  // Runs the dialog modally on `store`.  `steps` runs once the dialog is
  // on screen and must end it; a dialog still open after 20 s is cancelled
  // and fails the test.  Returns what DoModal returned.
  int RunDialog(CConfig* store, const std::function<void(CDlgSettings*)>& steps) {
    CDlgSettings dialog(store, nullptr);
    StepsWhenShown(steps);
    int result = dialog.DoModal();
    watchdog_.reset();
    return result;
  }
  // The same through the application's Settings command.
  void RunCommand(const std::function<void(CDlgSettings*)>& steps) {
    StepsWhenShown(steps);
    CSshClientApp::Get().OnCommand(kCmdSettings);
    watchdog_.reset();
  }
  void StepsWhenShown(const std::function<void(CDlgSettings*)>& steps) {
    watchdog_ = std::make_unique<wxTimer>();
    auto started = std::make_shared<bool>(false);
    auto since = std::make_shared<int>(0);
    watchdog_->Bind(wxEVT_TIMER, [this, steps, started, since](wxTimerEvent&) {
      CDlgSettings* dialog = ShownSettingsDialog();
      if (!*started && dialog) {
        *started = true;
        // The activation events queued while it opened arrive meanwhile.
        kvtest::WaitUntilPlaced(dialog);
        steps(dialog);
        return;
      }
      if (++*since > 400 && dialog) {
        ADD_FAILURE() << "the dialog was left open";
        dialog->EndModal(wxID_CANCEL);
      }
    });
    watchdog_->Start(50);
  }

  // A left click on the tree item of the page, then the events it causes.
  void ClickItem(CDlgSettings* dialog, int index) {
    wxTreeCtrl* tree = dialog->GetTree();
    wxTreeItemId item = dialog->FindTreeItem(index);
    ASSERT_TRUE(item.IsOk());
    tree->EnsureVisible(item);
    wxRect rect;
    ASSERT_TRUE(tree->GetBoundingRect(item, rect, true));
    sim_.MouseMove(tree->ClientToScreen(rect.GetPosition() + wxSize(4, rect.height / 2)));
    PumpUntil([] { return false; }, 60);
    size_t before = trace_.size();
    sim_.MouseClick();
    // Done when the click's last step (an activation's queued event, a
    // refusal or a refused exchange) has been seen.
    PumpUntil(
        [&] {
          for (size_t i = before; i < trace_.size(); ++i)
            if (trace_[i].find(":consumed") != std::string::npos ||
                trace_[i].find(":refused") != std::string::npos)
              return true;
          return boxes_.shown.size() > boxes_before_;
        },
        3000);
    PumpUntil([] { return false; }, 50);
  }
  void PressButton(CDlgSettings* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(nullptr, button);
    wxRect rect = button->GetScreenRect();
    sim_.MouseMove(rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2));
    PumpUntil([] { return false; }, 60);
    sim_.MouseClick();
    PumpUntil([] { return false; }, 100);
  }
  void SetNumber(CDlgSettings* dialog, int index, const char* text) {
    auto* field = dynamic_cast<wxTextCtrl*>(dialog->GetPage(index)->FindWindow(kIdNumber));
    ASSERT_NE(nullptr, field);
    field->ChangeValue(text);
  }
  int SelectedIndex(CDlgSettings* dialog) {
    wxTreeItemId selected = dialog->GetTree()->GetSelection();
    for (int index = 0; index < kSettingsPageCount; ++index)
      if (selected.IsOk() && dialog->FindTreeItem(index) == selected) return index;
    return -1;
  }
  Trace TakeTrace() {
    Trace taken;
    taken.swap(trace_);
    return taken;
  }

  kvtest::TempDir* home_ = nullptr;
  kvtest::TempDir docs_;
  kvtest::RecordingMessageBoxes boxes_;
  kvtest::RecordingHelp help_{docs_.path()};
  size_t boxes_before_ = 0;
  Trace trace_;
  wxUIActionSimulator sim_;
  std::unique_ptr<wxTimer> watchdog_;
};

TEST_F(SettingsDialogGui, OpeningMakesPageZeroFirstAndConsumesTheQueuedActivations) {
  struct Row {
    int start;
    Trace steps;
  };
  const Row rows[] = {
      {0,
       {"0:OnInitDialog", "0:LoadSettings", "0:OnSetActive", "0:post", "0:exchange", "0:consumed"}},
      {5,
       {"0:OnInitDialog", "0:LoadSettings", "0:OnSetActive", "0:post", "0:exchange",
        "0:OnKillActive", "5:OnInitDialog", "5:LoadSettings", "5:OnSetActive", "5:post",
        "0:consumed", "5:consumed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    CurrentSettingsPage = row.start;
    trace_.clear();
    Trace seen;
    CConfig copy(*GetSettings());
    int result = RunDialog(&copy, [&](CDlgSettings* dialog) {
      seen = TakeTrace();
      EXPECT_EQ(row.start, dialog->GetActiveIndex());
      EXPECT_EQ(row.start, SelectedIndex(dialog));
      EXPECT_EQ(wxString::FromUTF8(GetPageTitle(row.start, true)), dialog->GetCaptionText());
      EXPECT_TRUE(dialog->GetTree()->HasFocus());
      if (row.start == 0) {
        // The caption: the static's place, the large bold title on the
        // caption colours, a sunken edge.
        CLabel* caption = dialog->GetCaption();
        ASSERT_NE(nullptr, caption);
        EXPECT_EQ(dialog->FindWindow(kSettingsIdCaptionStatic)->GetRect(), caption->GetRect());
        EXPECT_TRUE(caption->HasSunkenEdge());
        EXPECT_EQ(wxFONTWEIGHT_BOLD, caption->GetLabelFont().GetWeight());
        EXPECT_EQ(wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT), caption->GetTextColor());
        EXPECT_EQ(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION),
                  caption->GetBackgroundColor());
        // The sheet: from the placeholder's corner less the margin to the
        // caption's right edge and the tree's bottom.
        const wxRect placeholder = dialog->FindWindow(kSettingsIdSheetPlaceholder)->GetRect();
        const wxRect tree = dialog->GetTree()->GetRect();
        const wxSize margin(7, 7);
        const wxRect sheet = dialog->GetSheet()->GetRect();
        EXPECT_EQ(placeholder.GetLeft() - margin.x, sheet.GetLeft());
        EXPECT_EQ(placeholder.GetTop() - margin.y, sheet.GetTop());
        EXPECT_EQ(caption->GetRect().GetRight() + 1 - placeholder.GetLeft() + margin.x,
                  sheet.GetWidth());
        EXPECT_EQ(tree.GetBottom() + 1 - placeholder.GetTop(), sheet.GetHeight());
        kvtest::SaveScreenshot("page0");
      }
      dialog->EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(IDCANCEL, result);
    EXPECT_EQ(row.steps, seen);
    EXPECT_EQ(row.start, CurrentSettingsPage);
  }
}

TEST_F(SettingsDialogGui, TreeChangesExchangeLeaveAndActivateInTheProtocolOrder) {
  CurrentSettingsPage = 1;
  CConfig copy(*GetSettings());
  RunDialog(&copy, [&](CDlgSettings* dialog) {
    struct Row {
      int to;
      Trace steps;
    };
    const Row rows[] = {
        {4,
         {"1:exchange", "1:OnKillActive", "4:OnInitDialog", "4:LoadSettings", "4:OnSetActive",
          "4:post", "4:consumed"}},
        // Back: the page has its window and is not loaded again.
        {1, {"4:exchange", "4:OnKillActive", "1:OnSetActive", "1:post", "1:consumed"}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.to);
      trace_.clear();
      ClickItem(dialog, row.to);
      EXPECT_EQ(row.steps, TakeTrace());
      EXPECT_EQ(row.to, dialog->GetActiveIndex());
      EXPECT_EQ(row.to, CurrentSettingsPage);
      EXPECT_EQ(row.to, SelectedIndex(dialog));
      EXPECT_EQ(wxString::FromUTF8(GetPageTitle(row.to, true)), dialog->GetCaptionText());
      EXPECT_EQ(dialog->GetPage(row.to), CurrentBoxOwner());
      EXPECT_EQ(static_cast<int>(dialog->GetSheet()->GetSelection()), row.to);
    }
    EXPECT_EQ("  Firewall", GetPageTitle(kPageFirewall, true));
    dialog->EndModal(wxID_CANCEL);
  });
}

TEST_F(SettingsDialogGui, ARefusedExchangeKeepsThePageAndNeverMakesTheNext) {
  struct Row {
    const char* text;
    std::string message;
  };
  const Row rows[] = {
      {"0", "Please enter an integer between 1 and 65535."},
      {"65536", "Please enter an integer between 1 and 65535."},
      {"abc", "Please enter a positive integer."},
      {"", "Please enter a positive integer."},
  };
  CurrentSettingsPage = 1;
  CConfig copy(*GetSettings());
  const int port_before = copy.GetInt(setting::kPortNumber);
  int result = RunDialog(&copy, [&](CDlgSettings* dialog) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.text);
      SetNumber(dialog, 1, row.text);
      boxes_before_ = boxes_.shown.size();
      trace_.clear();
      ClickItem(dialog, kPageFirewall);
      ASSERT_EQ(boxes_before_ + 1, boxes_.shown.size());
      EXPECT_EQ(row.message, boxes_.shown.back().request.text);
      EXPECT_EQ(Trace{"1:exchange"}, TakeTrace());
      EXPECT_EQ(1, dialog->GetActiveIndex());
      EXPECT_EQ(1, SelectedIndex(dialog));
      EXPECT_FALSE(dialog->GetPage(kPageFirewall)->IsPageCreated());
      // OK is refused the same way, before anything is validated or saved.
      boxes_before_ = boxes_.shown.size();
      PressButton(dialog, wxID_OK);
      EXPECT_EQ(boxes_before_ + 1, boxes_.shown.size());
      EXPECT_EQ(Trace{"1:exchange"}, TakeTrace());
      EXPECT_TRUE(dialog->IsModal());
    }
    dialog->EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(IDCANCEL, result);
  EXPECT_EQ(port_before, copy.GetInt(setting::kPortNumber));
}

TEST_F(SettingsDialogGui, APageThatRefusesToBeLeftKeepsItsTreeItemAndItsHelp) {
  CurrentSettingsPage = 2;
  CConfig copy(*GetSettings());
  RunDialog(&copy, [&](CDlgSettings* dialog) {
    boxes_before_ = boxes_.shown.size();
    trace_.clear();
    ClickItem(dialog, kPageAuthentication);
    EXPECT_EQ((Trace{"2:exchange", "2:OnKillActive", "3:refused"}), TakeTrace());
    ASSERT_EQ(boxes_before_ + 1, boxes_.shown.size());
    EXPECT_EQ("Please select at least one cipher for the cipher list.",
              boxes_.shown.back().request.text);
    EXPECT_EQ("Error", boxes_.shown.back().request.caption);
    EXPECT_EQ(2, SelectedIndex(dialog));
    EXPECT_EQ(2, dialog->GetActiveIndex());
    EXPECT_EQ(2, CurrentSettingsPage);
    EXPECT_FALSE(dialog->GetPage(kPageAuthentication)->IsPageCreated());
    EXPECT_EQ(wxString("  Ciphers and Hmac"), dialog->GetCaptionText());
    // Help, by its button and by F1, is the refusing page's.
    PressButton(dialog, kSettingsIdHelp);
    dialog->GetTree()->SetFocus();
    sim_.Char(WXK_F1);
    PumpUntil([&] { return help_.book_pages.size() >= 2; }, 2000);
    EXPECT_EQ((std::vector<std::string>{"cipherproperties.htm", "cipherproperties.htm"}),
              help_.book_pages);
    dialog->EndModal(wxID_CANCEL);
  });
}

TEST_F(SettingsDialogGui, OkExchangesValidatesAndSavesTheShownPagesInTheirOrder) {
  CurrentSettingsPage = 0;
  CConfig copy(*GetSettings());
  int result = RunDialog(&copy, [&](CDlgSettings* dialog) {
    ClickItem(dialog, kPageConnection);
    SetNumber(dialog, 1, "2022");
    ClickItem(dialog, kPageCipherList);
    SetNumber(dialog, 2, "7");
    auto* box = dynamic_cast<wxCheckBox*>(dialog->GetPage(2)->FindWindow(kIdTicked));
    ASSERT_NE(nullptr, box);
    box->SetValue(true);
    trace_.clear();
    PressButton(dialog, wxID_OK);
  });
  EXPECT_EQ(IDOK, result);
  EXPECT_EQ((Trace{"2:exchange", "2:ValidateSettings", "2:SaveSettings", "2:exchange",
                   "0:SaveSettings", "0:exchange", "1:SaveSettings", "1:exchange", "-1:IDOK"}),
            trace_);
  EXPECT_EQ(2022, copy.GetInt(setting::kPortNumber));
  EXPECT_EQ(7, copy.GetInt(setting::kNoOpInterval));
  // The page never shown (5) wrote nothing.
  EXPECT_EQ(GetSettings()->GetInt(setting::kSocksPortNumber),
            copy.GetInt(setting::kSocksPortNumber));
}

TEST_F(SettingsDialogGui, CancelNeitherValidatesNorSaves) {
  CConfig copy(*GetSettings());
  int result = RunDialog(&copy, [&](CDlgSettings* dialog) {
    ClickItem(dialog, kPageConnection);
    SetNumber(dialog, 1, "2022");
    ClickItem(dialog, kPageKeyboard);
    SetNumber(dialog, 5, "12");
    trace_.clear();
    PressButton(dialog, wxID_CANCEL);
  });
  EXPECT_EQ(IDCANCEL, result);
  EXPECT_EQ(Trace{"-1:IDCANCEL"}, trace_);
  EXPECT_TRUE(DifferingItems(*GetSettings(), copy).empty());
}

TEST_F(SettingsDialogGui, TheTreeShowsEveryPageFullyExpanded) {
  // Each page's title, indented by its depth.
  const std::vector<std::string> expected = {
      "Profile",
      "  Connection",
      "    Ciphers and Hmac",
      "    Authentication",
      "    Firewall",
      "  Keyboard",
      "    Keyboard Mappings",
      "  Tunneling",
      "    Local",
      "    Remote",
      "  File Transfer",
      "    Remote Favorites",
      "Global settings",
      "  Terminal",
      "    Colors",
      "    Font",
      "    Printing",
      "  File Transfer",
      "    Advanced",
      "    Local Favorites",
      "    Mode",
      "  Appearance",
      "  Security",
      "  Host Keys",
      "  User Keys",
      "  PKI",
      "    Certificates",
      "    LDAP Servers",
      "  PKCS #11",
      "    Configuration",
      "  Agent Keys",
  };
  CConfig copy(*GetSettings());
  CurrentSettingsPage = kPageHostKeys;
  RunDialog(&copy, [&](CDlgSettings* dialog) {
    wxTreeCtrl* tree = dialog->GetTree();
    std::vector<std::string> shown;
    std::function<void(wxTreeItemId, int)> walk = [&](wxTreeItemId parent, int depth) {
      wxTreeItemIdValue cookie;
      for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk();
           item = tree->GetNextSibling(item)) {
        shown.push_back(std::string(2 * depth, ' ') + tree->GetItemText(item).utf8_string());
        if (tree->ItemHasChildren(item)) {
          EXPECT_TRUE(tree->IsExpanded(item)) << shown.back();
          walk(item, depth + 1);
        }
        // Every item is on view once the tree is scrolled to it.
        EXPECT_TRUE(tree->IsVisible(item) || (tree->EnsureVisible(item), tree->IsVisible(item)));
      }
    };
    walk(tree->GetRootItem(), 0);
    EXPECT_EQ(expected, shown);
    // An empty slot shows an empty page under its real title.
    EXPECT_EQ(kPageHostKeys, dialog->GetActiveIndex());
    EXPECT_NE(nullptr, dynamic_cast<CPageEmpty*>(dialog->GetPage(kPageHostKeys)));
    EXPECT_EQ(wxString("  Host Keys"), dialog->GetCaptionText());
    kvtest::SaveScreenshot("empty-slot");
    dialog->EndModal(wxID_CANCEL);
  });
}

class SettingsCommandGui : public SettingsDialogGui {
 protected:
  void SetUp() override {
    SettingsDialogGui::SetUp();
    InstallSettingsCommand();
  }
  void TearDown() override {
    SettingsDialogGui::TearDown();
    CSshClientApp::Get().SetSettingsDialogFactory(nullptr);
  }
};

TEST_F(SettingsCommandGui, TheCommandReopensOnTheLastPageAfterOkAndAfterCancel) {
  struct Row {
    int button;
    int page;
  };
  const Row rows[] = {{wxID_CANCEL, kPageKeyboard}, {wxID_OK, kPageFirewall}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    RunCommand([&](CDlgSettings* dialog) {
      ClickItem(dialog, row.page);
      PressButton(dialog, row.button);
    });
    EXPECT_EQ(row.page, CurrentSettingsPage);
    int opened_on = -1, selected = -1;
    RunCommand([&](CDlgSettings* dialog) {
      opened_on = dialog->GetActiveIndex();
      selected = SelectedIndex(dialog);
      dialog->EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(row.page, opened_on);
    EXPECT_EQ(row.page, selected);
  }
  EXPECT_EQ(nullptr, CSshClientApp::Get().open_settings_dialog());
  EXPECT_EQ(0, CountDialogs());
}

TEST_F(SettingsCommandGui, SelectSettingsPageChoosesThePageByItsTitle) {
  struct Row {
    int title_id;
    int page;  // -1: the page shown last stays
  };
  const Row rows[] = {
      {33114, kPageFirewall},
      {3158, kPageRemoteFavorites},
      {34192, kPageLocalFavorites},
      {61339, kPageEkStatus},
      {99999, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title_id);
    CurrentSettingsPage = kPageX11;
    SelectSettingsPage(row.title_id);
    int expected = row.page < 0 ? kPageX11 : row.page;
    int opened_on = -1;
    wxString caption;
    RunCommand([&](CDlgSettings* dialog) {
      opened_on = dialog->GetActiveIndex();
      caption = dialog->GetCaptionText();
      dialog->EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(expected, opened_on);
    EXPECT_EQ(wxString::FromUTF8(GetPageTitle(expected, true)), caption);
  }
}

TEST_F(SettingsCommandGui, ASecondCommandRaisesTheOpenDialogAndOkReachesTheSettings) {
  CSshClientApp& app = CSshClientApp::Get();
  RunCommand([&](CDlgSettings* dialog) {
    EXPECT_EQ(dialog, app.open_settings_dialog());
    // The page on view owns the boxes while the dialog runs.
    EXPECT_EQ(dialog->GetPage(dialog->GetActiveIndex()), CurrentBoxOwner());
    // The dialog edits a copy: the global store is not its store.
    EXPECT_NE(static_cast<CConfig*>(GetSettings()), dialog->GetStore());
    app.OnCommand(kCmdSettings);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(1, CountDialogs());
    EXPECT_EQ(dialog, app.open_settings_dialog());
    ClickItem(dialog, kPageConnection);
    SetNumber(dialog, 1, "2200");
    PressButton(dialog, wxID_OK);
  });
  EXPECT_EQ(nullptr, app.open_settings_dialog());
  EXPECT_EQ(2200, GetSettings()->GetInt(setting::kPortNumber));
  EXPECT_TRUE(app.settings_modified());
  // The boxes' owner is the one before the command again.
  EXPECT_EQ(nullptr, CurrentBoxOwner());
}

TEST_F(SettingsCommandGui, DoubleClickOnTheFirewallPaneOpensTheFirewallPage) {
  CSshClientApp& app = CSshClientApp::Get();
  // As at start-up: the panes choose the page by its title.
  SetStatusPaneSettingsHook(SelectSettingsPage);
  auto* frame = new CFrameTerminal;
  ASSERT_TRUE(frame->Create(nullptr, "terminal", wxPoint(40, 40), wxSize(700, 420), true));
  ConnectFrameToApp(frame);
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
  auto* bar = dynamic_cast<CIconStatusBar*>(frame->GetStatusBar());
  ASSERT_NE(nullptr, bar);
  kvtest::WaitUntilPlaced(bar);
  // The middle of the firewall pane on the screen, as the bar stands now.
  auto pane_middle = [bar] {
    wxRect pane;
    if (!bar->GetFieldRect(bar->GetKindPane(3), pane)) return wxPoint(-1, -1);
    return bar->ClientToScreen(pane.GetPosition() + wxSize(pane.width / 2, pane.height / 2));
  };
  int opened_on = -1;
  StepsWhenShown([&](CDlgSettings* dialog) {
    opened_on = dialog->GetActiveIndex();
    dialog->EndModal(wxID_CANCEL);
  });
  // The window manager may still move or size the new frame (a loaded one
  // does so late): the pointer goes to the pane until the pane stays under
  // it, and the clicks go where the pointer is.
  wxPoint at(-1, -1);
  for (int tries = 0; tries < 20 && at != pane_middle(); ++tries) {
    at = pane_middle();
    ASSERT_NE(at, wxPoint(-1, -1));
    sim_.MouseMove(at);
    ASSERT_TRUE(PumpUntil([&] { return wxGetMousePosition() == at; }, 5000))
        << wxGetMousePosition().x << "," << wxGetMousePosition().y;
    PumpUntil([] { return false; }, 200);
  }
  ASSERT_EQ(at, pane_middle());
  sim_.MouseDblClick();
  EXPECT_TRUE(PumpUntil([&] { return opened_on >= 0 && !app.open_settings_dialog(); }, 10000));
  watchdog_.reset();
  EXPECT_EQ(kPageFirewall, opened_on);
  EXPECT_EQ(kPageFirewall, CurrentSettingsPage);
  SetStatusPaneSettingsHook(nullptr);
  frame->Destroy();
  PumpUntil([] { return wxTopLevelWindows.empty(); }, 3000);
}

}  // namespace

// ---- The real pages ----------------------------------------------------------

class RealPagesGui : public SettingsDialogGui {
 protected:
  void SetUp() override {
    SettingsDialogGui::SetUp();
    ClearSlots();
    RegisterBuiltInSettingsPages();
  }
  // Types into a field of a page as the user does: all of it replaced.
  void TypeInto(CDlgSettings* dialog, int index, int id, const std::string& text) {
    auto* field = dynamic_cast<wxTextCtrl*>(dialog->GetPage(index)->FindWindow(id));
    ASSERT_NE(nullptr, field) << index << "/" << id;
    field->SetFocus();
    field->SelectAll();
    PumpUntil([&] { return field->HasFocus(); }, 1000);
    if (text.empty()) {
      sim_.Char(WXK_DELETE);
    } else {
      sim_.Text(text.c_str());
    }
    PumpUntil([&] { return field->GetValue().utf8_string() == text; }, 2000);
    ASSERT_EQ(text, field->GetValue().utf8_string());
  }
  void ClickBox(CDlgSettings* dialog, int index, int id) {
    wxWindow* box = dialog->GetPage(index)->FindWindow(id);
    ASSERT_NE(nullptr, box) << index << "/" << id;
    wxRect rect = box->GetScreenRect();
    sim_.MouseMove(rect.GetPosition() + wxSize(8, rect.height / 2));
    PumpUntil([] { return false; }, 60);
    sim_.MouseClick();
    PumpUntil([] { return false; }, 80);
  }
};

TEST_F(RealPagesGui, TheProfilePagesFollowTheProtocol) {
  CurrentSettingsPage = kPageConnection;
  CConfig copy(*GetSettings());
  RunDialog(&copy, [&](CDlgSettings* dialog) {
    // A refused port: the box, the page stays, the firewall page is never
    // made.
    TypeInto(dialog, kPageConnection, CPageConnection::kIdPort, "0");
    boxes_before_ = boxes_.shown.size();
    trace_.clear();
    ClickItem(dialog, kPageFirewall);
    ASSERT_EQ(boxes_before_ + 1, boxes_.shown.size());
    EXPECT_EQ("Please enter an integer between 1 and 65535.", boxes_.shown.back().request.text);
    EXPECT_EQ(Trace{"1:exchange"}, TakeTrace());
    EXPECT_EQ(kPageConnection, SelectedIndex(dialog));
    EXPECT_FALSE(dialog->GetPage(kPageFirewall)->IsPageCreated());

    TypeInto(dialog, kPageConnection, CPageConnection::kIdPort, "22");
    struct Row {
      int to;
      Trace steps;
    };
    const Row rows[] = {
        {kPageFirewall,
         {"1:exchange", "1:OnKillActive", "4:OnInitDialog", "4:LoadSettings", "4:OnSetActive",
          "4:post", "4:consumed"}},
        {kPageConnection,
         {"4:exchange", "4:OnKillActive", "1:OnSetActive", "1:post", "1:consumed"}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.to);
      trace_.clear();
      ClickItem(dialog, row.to);
      EXPECT_EQ(row.steps, TakeTrace());
      EXPECT_EQ(row.to, dialog->GetActiveIndex());
      EXPECT_EQ(wxString::FromUTF8(GetPageTitle(row.to, true)), dialog->GetCaptionText());
      EXPECT_EQ(dialog->GetPage(row.to), CurrentBoxOwner());
    }
    dialog->EndModal(wxID_CANCEL);
  });
}

// A sheet of its own with two pages made by their default constructors, as
// another dialog holds them: no store, no owner, automatic load and save on
// the connection page.
class TwoPageSheet : public wxDialog {
 public:
  TwoPageSheet() : wxDialog(nullptr, wxID_ANY, "two pages") {
    book_ = new wxSimplebook(this, wxID_ANY, wxDefaultPosition, wxSize(560, 380));
    connection_ = new CPageConnection;
    keyboard_ = new CPageKeyboard;
    connection_->SetAutoLoadSave(true);
    Bind(EVT_SETTINGS_PAGE_ACTIVE, [this](wxCommandEvent&) { ++posted; });
  }
  ~TwoPageSheet() override {
    for (CSettingsPage* page : std::vector<CSettingsPage*>{connection_, keyboard_})
      if (!page->IsPageCreated()) delete page;
  }
  // The property sheet's page change; false when the page on view refused.
  bool ShowPage(int n) {
    CSettingsPage* next = n == 0 ? static_cast<CSettingsPage*>(connection_) : keyboard_;
    if (next == shown_) return true;
    if (shown_ && !shown_->OnKillActive()) return false;
    if (!next->IsPageCreated()) {
      auto* holder = new wxPanel(book_);
      book_->AddPage(holder, wxEmptyString);
      next->CreatePage(holder);
      holder->SetSizer(new wxBoxSizer(wxVERTICAL));
      holder->GetSizer()->Add(next, 1, wxEXPAND);
      holder->Layout();
      pages_.push_back(next);
    }
    for (size_t i = 0; i < pages_.size(); ++i)
      if (pages_[i] == next) book_->ChangeSelection(i);
    shown_ = next;
    next->OnSetActive();
    return true;
  }

  wxSimplebook* book_;
  CPageConnection* connection_;
  CPageKeyboard* keyboard_;
  CSettingsPage* shown_ = nullptr;
  std::vector<CSettingsPage*> pages_;
  int posted = 0;
};

TEST_F(RealPagesGui, PagesWithoutOwnerReloadOnActivationAndSaveIntoTheSettingsWhenLeft) {
  GetSettings()->SetString(setting::kHostName, "first.example");
  auto* sheet = new TwoPageSheet;
  sheet->Show();
  ASSERT_TRUE(PumpUntil([&] { return sheet->IsShownOnScreen(); }));
  ASSERT_TRUE(sheet->ShowPage(0));
  auto* host =
      dynamic_cast<wxTextCtrl*>(sheet->connection_->FindWindow(CPageConnection::kIdHostName));
  ASSERT_NE(nullptr, host);
  EXPECT_EQ("first.example", host->GetValue());
  EXPECT_EQ((Trace{"-1:OnInitDialog", "-1:LoadSettings", "-1:OnSetActive", "-1:LoadSettings"}),
            TakeTrace());

  // Leaving takes the field into the settings.
  host->ChangeValue("second.example");
  ASSERT_TRUE(sheet->ShowPage(1));
  EXPECT_EQ("second.example", GetSettings()->GetCString(setting::kHostName));
  // The automatic save takes the controls in, and so does the page's save.
  EXPECT_EQ((Trace{"-1:OnKillActive", "-1:exchange", "-1:SaveSettings", "-1:exchange",
                   "-1:OnInitDialog", "-1:LoadSettings", "-1:OnSetActive"}),
            TakeTrace());

  // Coming back loads what the settings hold now.
  GetSettings()->SetString(setting::kHostName, "third.example");
  ASSERT_TRUE(sheet->ShowPage(0));
  EXPECT_EQ("third.example", host->GetValue());
  EXPECT_EQ((Trace{"-1:OnKillActive", "-1:OnSetActive", "-1:LoadSettings"}), TakeTrace());

  // A refused field keeps the page and saves nothing.
  auto* port = dynamic_cast<wxTextCtrl*>(sheet->connection_->FindWindow(CPageConnection::kIdPort));
  ASSERT_NE(nullptr, port);
  port->ChangeValue("70000");
  const int port_before = GetSettings()->GetInt(setting::kPortNumber);
  EXPECT_FALSE(sheet->ShowPage(1));
  EXPECT_EQ(port_before, GetSettings()->GetInt(setting::kPortNumber));
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ("Please enter an integer between 1 and 65535.", boxes_.shown.back().request.text);

  // Nothing was posted: the pages have no owner.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(0, sheet->posted);
  for (const std::string& line : trace_) EXPECT_EQ(std::string::npos, line.find("post")) << line;
  sheet->Destroy();
  PumpUntil([] { return wxTopLevelWindows.empty(); }, 2000);
}

TEST_F(RealPagesGui, VisitingEveryPageAndOkChangesOnlyWhatThePagesMend) {
  CurrentSettingsPage = kPageRootHost;
  CConfig copy(*GetSettings());
  int result = RunDialog(&copy, [&](CDlgSettings* dialog) {
    kvtest::SaveScreenshot("page0");
    for (int index = kPageConnection; index < kSettingsPageCount; ++index) {
      ClickItem(dialog, index);
      EXPECT_EQ(index, dialog->GetActiveIndex());
      // The global root shows a text and has nothing to load.
      if (IsSettingsPageRegistered(index) && index != kPageRootGlobal) {
        EXPECT_TRUE(dialog->GetPage(index)->IsLoaded()) << index;
      }
    }
    PressButton(dialog, wxID_OK);
  });
  EXPECT_EQ(IDOK, result);
  // Only what the pages mend or write in their own form:
  // - the stored cipher list loses the name that the library does not
  //   offer, in its order;
  // - the terminal font names the installed face the font system draws
  //   for the stored name;
  // - the text-mode extensions are written with a comma after each.
  EXPECT_EQ((std::vector<int>{setting::kCiphers, setting::kFontName, setting::kAsciiExtensions}),
            DifferingItems(*GetSettings(), copy));
  EXPECT_EQ("aes,3des,blowfish,cast,arcfour", copy.GetCString(setting::kCiphers));
  EXPECT_EQ(fonttest::FcMatchFamily(GetSettings()->GetCString(setting::kFontName)),
            copy.GetCString(setting::kFontName));
  EXPECT_EQ(std::string(GetSettings()->GetCString(setting::kAsciiExtensions)) + ",",
            copy.GetCString(setting::kAsciiExtensions));
}

TEST_F(RealPagesGui, CancelAfterChangesLeavesEverySettingAndBothFilesAsTheyWere) {
  CSshClientApp& app = CSshClientApp::Get();
  InstallSettingsCommand();
  const std::string profile = home_->file("cancel.ssh");
  const std::string global = GetUserDirectory(kUserDirBase) + "/global.dat";
  ASSERT_EQ(0, app.SaveSettingsFile(profile));
  const std::string profile_bytes = kvtest::ReadTextFile(profile);
  const std::string global_bytes = kvtest::ReadTextFile(global);
  ASSERT_FALSE(profile_bytes.empty());
  ASSERT_FALSE(global_bytes.empty());
  const CConfig before(*GetSettings());

  CurrentSettingsPage = kPageConnection;
  RunCommand([&](CDlgSettings* dialog) {
    TypeInto(dialog, kPageConnection, CPageConnection::kIdHostName, "changed.example");
    TypeInto(dialog, kPageConnection, CPageConnection::kIdPort, "2222");
    ClickBox(dialog, kPageConnection, CPageConnection::kIdCompression);
    ClickItem(dialog, kPageFirewall);
    TypeInto(dialog, kPageFirewall, CPageFirewall::kIdUrl, "socks://proxy.example:1081");
    ClickItem(dialog, kPageX11);
    ClickBox(dialog, kPageX11, CPageX11::kIdForwardX11);
    TypeInto(dialog, kPageX11, CPageX11::kIdDisplay, "7");
    ClickItem(dialog, kPageKeyboard);
    ClickBox(dialog, kPageKeyboard, CPageKeyboard::kIdBsIsDel);
    ClickBox(dialog, kPageKeyboard, CPageKeyboard::kIdAltKeyAsMeta);
    PressButton(dialog, wxID_CANCEL);
  });
  EXPECT_EQ(nullptr, app.open_settings_dialog());
  EXPECT_EQ(std::vector<int>{}, DifferingItems(before, *GetSettings()));
  EXPECT_FALSE(app.settings_modified());
  ASSERT_EQ(0, app.SaveSettingsFile(profile));
  EXPECT_EQ(profile_bytes, kvtest::ReadTextFile(profile));
  EXPECT_EQ(global_bytes, kvtest::ReadTextFile(global));
  CSshClientApp::Get().SetSettingsDialogFactory(nullptr);
}

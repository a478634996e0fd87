// The Colors and Printing pages through the Settings command and its real
// dialog, a row per control: the changes and Cancel leave every setting
// and, after Save Settings, every file as it was; the changes and OK, then
// Save Settings: global.dat holds each value under its section and key
// (the profile does not, until "IncludeGlobalSettings" is on), and the
// dialog opened on settings read back from the files shows each.  Also:
// a stored colour component of 300 comes back as 44, and OK on a page
// never shown writes nothing of it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/colorswatch_wx.h"
#include "client/settingsdlg/fontcombo_wx.h"
#include "client/settingsdlg/pagecolor_wx.h"
#include "client/settingsdlg/pageprinting_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/settingspages.h"
#include "tests/client/settingsdlg/settings_command.h"
#include "tests/client/settingsdlg/settings_files.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"

namespace {

using kvtest::PumpUntil;

// What the user does to a control.
enum class Act {
  kClick,   // a check box
  kType,    // a text field or a combo's field
  kColor,   // the pair's radio button, then the swatch; the chooser answers
  kChoose,  // the script list: the entry named by the input
};

struct Row {
  int page;
  Act act;
  int control;
  int radio;          // kColor: the pair
  const char* input;  // typed or chosen
  const char* section;
  const char* key;
  const char* stored;  // the file's value
};

const Row kRows[] = {
    {kPageColor, Act::kClick, CPageColor::kIdReverseVideo, 0, "", "Colors", "ReverseVideo", "Yes"},
    {kPageColor, Act::kClick, CPageColor::kIdAnsiColors, 0, "", "Colors", "LinuxColorCompat", "No"},
    {kPageColor, Act::kColor, CPageColor::kIdTextSwatch, CPageColor::kIdNormal, "", "Colors",
     "TextColor", "1,2,3"},
    {kPageColor, Act::kColor, CPageColor::kIdBackgroundSwatch, CPageColor::kIdNormal, "", "Colors",
     "BackgroundColor", "4,5,6"},
    {kPageColor, Act::kColor, CPageColor::kIdTextSwatch, CPageColor::kIdSelected, "", "Colors",
     "SelectionTextColor", "7,8,9"},
    {kPageColor, Act::kColor, CPageColor::kIdBackgroundSwatch, CPageColor::kIdSelected, "",
     "Colors", "SelectionBackgroundColor", "10,11,12"},
    {kPageColor, Act::kColor, CPageColor::kIdTextSwatch, CPageColor::kIdDisconnected, "", "Colors",
     "DisconnectedColor", "13,14,15"},
    {kPageColor, Act::kColor, CPageColor::kIdBackgroundSwatch, CPageColor::kIdDisconnected, "",
     "Colors", "DisconnectedBacgroundColor", "16,17,18"},
    // Last on its page: it disables the pair's controls.
    {kPageColor, Act::kClick, CPageColor::kIdWindowsColors, 0, "", "Colors", "WindowsColors",
     "Yes"},
    // The face before the size and the script: choosing a face rebuilds both.
    {kPagePrinting, Act::kType, CPagePrinting::kIdFace, 0, "DejaVu Sans Mono", "Printing",
     "PrinterFontName", "DejaVu Sans Mono"},
    {kPagePrinting, Act::kType, CPagePrinting::kIdSize, 0, "14", "Printing", "PrinterFontSize",
     "14"},
    {kPagePrinting, Act::kChoose, CPagePrinting::kIdScript, 0, "OEM/DOS", "Printing", "CharSet",
     "255"},
    {kPagePrinting, Act::kType, CPagePrinting::kIdTop, 0, "0", "Printing", "Top", "0"},
    {kPagePrinting, Act::kType, CPagePrinting::kIdBottom, 0, "100", "Printing", "Bottom", "100"},
    {kPagePrinting, Act::kType, CPagePrinting::kIdLeft, 0, "25", "Printing", "Left", "25"},
    {kPagePrinting, Act::kType, CPagePrinting::kIdRight, 0, "7", "Printing", "Right", "7"},
    {kPagePrinting, Act::kClick, CPagePrinting::kIdTitle, 0, "", "Printing", "Title", "No"},
    {kPagePrinting, Act::kClick, CPagePrinting::kIdDate, 0, "", "Printing", "Date", "No"},
    {kPagePrinting, Act::kClick, CPagePrinting::kIdPageNumber, 0, "", "Printing", "PageNum", "No"},
};

wxColour ParseRgb(const char* text) {
  int r = 0, g = 0, b = 0;
  sscanf(text, "%d,%d,%d", &r, &g, &b);
  return wxColour(r, g, b);
}

std::string Rgb(const wxColour& c) {
  return std::to_string(c.Red()) + "," + std::to_string(c.Green()) + "," + std::to_string(c.Blue());
}

// The text field a row types into.
wxTextEntry* Entry(wxWindow* control) {
  if (auto* faces = dynamic_cast<CFontComboBox*>(control)) return faces->GetTextCtrl();
  return dynamic_cast<wxTextEntry*>(control);
}

class ColorPrintingRoundTrip : public settingstest::SettingsUserSuite {
 protected:
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  void SetUp() override {
    profile_ = GetUserDirectory(kUserDirBase) + "/colors.printing.ssh";
    global_ = GetUserDirectory(kUserDirBase) + "/global.dat";
    // The chooser answers with the colour the row stores.
    previous_chooser_ = SetColorChooser([this](wxWindow*, const wxColour&, bool, wxColour* chosen) {
      *chosen = answer_;
      return true;
    });
  }
  void TearDown() override {
    SetColorChooser(previous_chooser_);
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    FreeGlobalSettings();
  }

  // The default settings as the open profile, saved by Save Settings
  // into a profile and a global.dat made afresh (a profile once saved with
  // "IncludeGlobalSettings" on keeps its global lines, which a later load
  // reads over global.dat).
  void CleanStart() {
    unlink(profile_.c_str());
    unlink(global_.c_str());
    ASSERT_NO_FATAL_FAILURE(FreshProfileAt(profile_));
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
  }

  void Click(wxWindow* control) { settingstest::ClickWindow(sim_, control); }
  void Type(wxWindow* control, const std::string& text) {
    wxTextEntry* entry = Entry(control);
    ASSERT_NE(entry, nullptr);
    wxWindow* field = dynamic_cast<wxWindow*>(entry);
    if (!field) field = control;
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return field->HasFocus(); })) << "no focus in the field";
    entry->SelectAll();
    sim_.Text(text.c_str());
    PumpUntil([&] { return entry->GetValue().utf8_string() == text; }, 3000);
    ASSERT_EQ(text, entry->GetValue().utf8_string());
  }
  // Chooses a radio button or a list entry as the toolkit reports a
  // user's choice.
  static void Choose(wxWindow* control, const std::string& entry) {
    if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
      radio->SetValue(true);
      wxCommandEvent chosen(wxEVT_RADIOBUTTON, radio->GetId());
      chosen.SetEventObject(radio);
      chosen.SetInt(1);
      radio->GetEventHandler()->ProcessEvent(chosen);
      return;
    }
    auto* list = dynamic_cast<wxComboBox*>(control);
    ASSERT_NE(list, nullptr);
    int index = list->FindString(wxString::FromUTF8(entry));
    ASSERT_NE(index, wxNOT_FOUND) << entry;
    list->SetSelection(index);
    wxCommandEvent chosen(wxEVT_COMBOBOX, list->GetId());
    chosen.SetEventObject(list);
    chosen.SetInt(index);
    list->GetEventHandler()->ProcessEvent(chosen);
  }

  void Do(CDlgSettings* dialog, const Row& row) {
    SCOPED_TRACE(row.key);
    ASSERT_TRUE(dialog->ActivatePage(row.page));
    CSettingsPage* page = dialog->GetPage(row.page);
    wxWindow* control = page->FindWindow(row.control);
    ASSERT_NE(control, nullptr) << row.control;
    switch (row.act) {
      case Act::kClick: {
        auto* box = dynamic_cast<wxCheckBox*>(control);
        ASSERT_NE(box, nullptr);
        bool before = box->GetValue();
        Click(box);
        EXPECT_TRUE(PumpUntil([&] { return box->GetValue() != before; })) << row.control;
        break;
      }
      case Act::kType: Type(control, row.input); break;
      case Act::kColor: {
        Click(page->FindWindow(row.radio));
        EXPECT_TRUE(PumpUntil(
            [&] { return static_cast<wxRadioButton*>(page->FindWindow(row.radio))->GetValue(); }));
        answer_ = ParseRgb(row.stored);
        Click(control);
        EXPECT_TRUE(PumpUntil([&] {
          return Rgb(static_cast<CColorSwatchButton*>(control)->GetColor()) == row.stored;
        })) << "the swatch did not take the colour";
        break;
      }
      case Act::kChoose: Choose(control, row.input); break;
    }
  }
  // What the page shows of the row's control.
  std::string Shown(CDlgSettings* dialog, const Row& row) {
    dialog->ActivatePage(row.page);
    wxWindow* control = dialog->GetPage(row.page)->FindWindow(row.control);
    switch (row.act) {
      case Act::kClick: return static_cast<wxCheckBox*>(control)->GetValue() ? "Yes" : "No";
      case Act::kType: return Entry(control)->GetValue().utf8_string();
      case Act::kColor:
        Choose(dialog->GetPage(row.page)->FindWindow(row.radio), "");
        return Rgb(static_cast<CColorSwatchButton*>(control)->GetColor());
      case Act::kChoose:
        return static_cast<wxComboBox*>(control)->GetStringSelection().utf8_string();
    }
    return "";
  }
  static std::string Expected(const Row& row) {
    return row.act == Act::kType || row.act == Act::kChoose ? row.input : row.stored;
  }

  std::string profile_, global_;
  wxColour answer_;
  ColorChooser previous_chooser_;
  kvtest::RecordingMessageBoxes boxes_;
  wxUIActionSimulator sim_;
};

TEST_F(ColorPrintingRoundTrip, EachControlCancelledLeavesAllAloneAndOkReachesTheGlobalFile) {
  for (int page : {kPageColor, kPagePrinting}) {
    SCOPED_TRACE("page " + std::to_string(page));
    std::vector<Row> rows;
    for (const Row& row : kRows)
      if (row.page == page) rows.push_back(row);
    ASSERT_NO_FATAL_FAILURE(CleanStart());
    for (const Row& row : rows)
      ASSERT_NE(settingstest::IniValue(global_, row.section, row.key), row.stored)
          << row.key << ": the row changes nothing";

    // Every change and Cancel: nothing reaches the settings or the files.
    const std::map<std::string, std::string> files = settingstest::UserBaseFiles();
    const std::string scratch = home_->file("all-settings");
    const std::string settings = settingstest::AllSettingsText(scratch);
    kvtest::RunSettingsCommand(page, [&](CDlgSettings* dialog) {
      for (const Row& row : rows) Do(dialog, row);
      Click(dialog->FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(settingstest::AllSettingsText(scratch), settings);
    EXPECT_FALSE(CSshClientApp::Get().settings_modified());
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    EXPECT_EQ(settingstest::UserBaseFiles(), files);

    // Every change and OK, then Save Settings.
    kvtest::RunSettingsCommand(page, [&](CDlgSettings* dialog) {
      for (const Row& row : rows) Do(dialog, row);
      dialog->ActivatePage(page);
      kvtest::SaveScreenshot("page" + std::to_string(page));
      Click(dialog->FindWindow(wxID_OK));
    });
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(CSshClientApp::Get().settings_modified());
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    for (const Row& row : rows) {
      EXPECT_EQ(settingstest::IniValue(global_, row.section, row.key), row.stored) << row.key;
      // Global settings: not in the profile.
      EXPECT_EQ(settingstest::IniValue(profile_, row.section, row.key), "<none>") << row.key;
    }

    // Read back from the files into fresh settings, the page shows them.
    FreeGlobalSettings();
    InitDefaultSettings();
    ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
    kvtest::RunSettingsCommand(page, [&](CDlgSettings* dialog) {
      for (const Row& row : rows) EXPECT_EQ(Shown(dialog, row), Expected(row)) << row.key;
      Click(dialog->FindWindow(wxID_CANCEL));
    });

    // With "IncludeGlobalSettings" on the profile holds them too.
    GetSettings()->SetBool(setting::kIncludeGlobalSettings, true);
    ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    for (const Row& row : rows)
      EXPECT_EQ(settingstest::IniValue(profile_, row.section, row.key), row.stored) << row.key;
  }
}

TEST_F(ColorPrintingRoundTrip, ComponentsKeepTheirLowEightBitsAndPagesNeverShownWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(CleanStart());
  GetSettings()->SetColor(setting::kTextColor, 300, 12, 0);
  GetSettings()->SetInt(setting::kPrinterTop, 101);  // a page never shown keeps it
  ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
  ASSERT_EQ(settingstest::IniValue(global_, "Colors", "TextColor"), "300,12,0");
  FreeGlobalSettings();
  InitDefaultSettings();
  ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
  kvtest::RunSettingsCommand(kPageColor, [&](CDlgSettings* dialog) {
    EXPECT_EQ("44,12,0", Rgb(static_cast<CColorSwatchButton*>(
                                 dialog->GetPage(kPageColor)->FindWindow(CPageColor::kIdTextSwatch))
                                 ->GetColor()));
    EXPECT_FALSE(dialog->GetPage(kPagePrinting)->IsLoaded());
    Click(dialog->FindWindow(wxID_OK));
  });
  ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
  EXPECT_EQ(settingstest::IniValue(global_, "Colors", "TextColor"), "44,12,0");
  EXPECT_EQ(settingstest::IniValue(global_, "Printing", "Top"), "101");
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ColorPrintingRoundTrip, BothPagesVisitedAndOkWithoutChangesAlterNothing) {
  ASSERT_NO_FATAL_FAILURE(CleanStart());
  // A face that is not installed stays as it is.
  GetSettings()->SetString(setting::kPrinterFontName, "No Such Face");
  const std::string scratch = home_->file("all-settings");
  const std::string settings = settingstest::AllSettingsText(scratch);
  kvtest::RunSettingsCommand(kPageColor, [&](CDlgSettings* dialog) {
    // Chosen in the tree: the focus stays there (an uninstalled face's
    // field entered and left would be replaced by an installed face).
    dialog->GetTree()->SelectItem(dialog->FindTreeItem(kPagePrinting));
    ASSERT_TRUE(PumpUntil([&] { return dialog->GetActiveIndex() == kPagePrinting; }));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ("No Such Face",
              static_cast<CFontComboBox*>(
                  dialog->GetPage(kPagePrinting)->FindWindow(CPagePrinting::kIdFace))
                  ->GetValue());
    EXPECT_TRUE(dialog->GetPage(kPageColor)->IsLoaded());
    EXPECT_TRUE(dialog->GetPage(kPagePrinting)->IsLoaded());
    Click(dialog->FindWindow(wxID_OK));
  });
  EXPECT_EQ(settingstest::AllSettingsText(scratch), settings);
  EXPECT_FALSE(CSshClientApp::Get().settings_modified());
  EXPECT_TRUE(boxes_.shown.empty());
}

// A margin is checked at every change of its field: a wrong one is
// reported at once (owned by the page on view), and while it stays wrong
// neither another page nor OK is let through.
TEST_F(ColorPrintingRoundTrip, RefusedMarginsAreReportedAtOnceAndKeepThePage) {
  ASSERT_NO_FATAL_FAILURE(CleanStart());
  kvtest::RunSettingsCommand(kPagePrinting, [&](CDlgSettings* dialog) {
    CSettingsPage* page = dialog->GetPage(kPagePrinting);
    boxes_.live_windows.insert(page);
    auto* top = static_cast<wxTextCtrl*>(page->FindWindow(CPagePrinting::kIdTop));
    struct Case {
      const char* text;  // set as a paste sets it
      const char* message;
    };
    const Case cases[] = {
        {"101", "Please enter an integer between 0 and 100."},
        {"-1", "Please enter an integer between 0 and 100."},
        {"x", "Please enter an integer."},
        {"100", nullptr},
    };
    for (const Case& c : cases) {
      boxes_.shown.clear();
      top->SetValue(c.text);
      if (!c.message) {
        EXPECT_TRUE(boxes_.shown.empty()) << c.text;
        continue;
      }
      ASSERT_EQ(1u, boxes_.shown.size()) << c.text;
      EXPECT_EQ(c.message, boxes_.shown[0].request.text);
      EXPECT_EQ(page, boxes_.shown[0].request.owner);
      EXPECT_TRUE(PumpUntil([&] { return top->HasFocus(); })) << c.text;
    }
    // Emptied with the keyboard: the message comes with the keystroke.
    boxes_.shown.clear();
    top->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return top->HasFocus(); }));
    top->SelectAll();
    sim_.Char(WXK_BACK);
    ASSERT_TRUE(PumpUntil([&] { return top->GetValue().empty(); }));
    ASSERT_EQ(1u, boxes_.shown.size());
    EXPECT_EQ("Please enter an integer.", boxes_.shown[0].request.text);
    // Still empty: no other page, no OK.
    boxes_.shown.clear();
    dialog->GetTree()->SelectItem(dialog->FindTreeItem(kPageColor));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(kPagePrinting, dialog->GetActiveIndex());
    EXPECT_FALSE(boxes_.shown.empty());
    Click(dialog->FindWindow(wxID_OK));
    EXPECT_TRUE(dialog->IsModal());
    top->SetValue("42");
    Click(dialog->FindWindow(wxID_OK));
  });
  EXPECT_EQ(42, GetSettings()->GetInt(setting::kPrinterTop));
}

}  // namespace

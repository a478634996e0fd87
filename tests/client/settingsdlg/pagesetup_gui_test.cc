// Page Setup and Print Setup from a terminal window, driven through their
// real windows: the Printing page on the "Page Setup" sheet takes margins
// from 0 to 100 and refuses others at the keystroke, OK saves the page
// into the global settings (global.dat read back), Cancel saves nothing;
// Print Setup opens GTK's page setup dialog, whose Cancel leaves the
// application's print data as it was.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cmndata.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/fontcombo_wx.h"
#include "client/settingsdlg/pageprinting_wx.h"
#include "client/settingsdlg/pagesetupsheet_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/printsetup_wx.h"
#include "client/shell/settingspages.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/pagesetup.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/gtk_dialogs.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// The ten Printing settings as one comparable text.
std::string PrintingSettings() {
  CConfigStorage* s = GetSettings();
  std::ostringstream out;
  out << s->GetCString(setting::kPrinterFontName) << "|" << s->GetInt(setting::kPrinterFontSize)
      << "|" << s->GetInt(setting::kPrinterCharSet) << "|" << s->GetInt(setting::kPrinterTop) << ","
      << s->GetInt(setting::kPrinterBottom) << "," << s->GetInt(setting::kPrinterLeft) << ","
      << s->GetInt(setting::kPrinterRight) << "|" << s->GetBool(setting::kPrinterTitle)
      << s->GetBool(setting::kPrinterDate) << s->GetBool(setting::kPrinterPageNum);
  return out.str();
}

CPageSetupSheet* OpenSheet() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* sheet = dynamic_cast<CPageSetupSheet*>(w))
      if (sheet->IsShown()) return sheet;
  return nullptr;
}

void PressButton(wxWindow* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(nullptr, button);
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

class PageSetupGui : public kvtest::WxTestSuite {
 protected:
  static void SetUpTestSuite() {
    static kvtest::TempDir config;
    kvtest::UseOnlyTheGtkFilePrinter(config.path());
    kvtest::WxTestSuite::SetUpTestSuite();
  }

  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("SSHUSERDIR", home_.file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
    FreeGlobalSettings();
    InitDefaultSettings();
    CSshClientApp::Get().ResetForTesting();
    SetPageSetupRunner(RunPageSetupSheet);
    frame_ = new CFrameTerminal;
    ASSERT_TRUE(frame_->Create(nullptr, "terminal", wxPoint(30, 30), wxSize(640, 420), true));
    ConnectFrameToApp(frame_);
    frame_->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    // The window manager has made it the active window, as after a click.
    frame_->Raise();
    PumpUntil([&] { return frame_->IsActive(); }, 2000);
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    SetPageSetupRunner(nullptr);
    if (frame_) frame_->Destroy();
    PumpUntil(
        [] {
          wxTheApp->ProcessIdle();
          return wxTopLevelWindows.empty();
        },
        2000);
  }

  // Runs the terminal's Page Setup command; `steps` runs once the sheet is
  // open and must end it.  A sheet still open after 10 s is cancelled and
  // fails the test.
  void PageSetupWith(const std::function<void(CPageSetupSheet*)>& steps) {
    bool ran = false;
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      CPageSetupSheet* sheet = OpenSheet();
      if (!ran && sheet && sheet->GetPage()->IsShownOnScreen()) {
        ran = true;
        steps(sheet);
        return;
      }
      waited_ms_ += 50;
      if (waited_ms_ > 10000 && sheet) {
        ADD_FAILURE() << "the sheet was left open";
        sheet->EndModal(wxID_CANCEL);
      }
    });
    waited_ms_ = 0;
    watchdog.Start(50);
    wxCommandEvent command(wxEVT_MENU, CommandToWxId(kCmdPageSetup));
    frame_->GetEventHandler()->ProcessEvent(command);
    watchdog.Stop();
    EXPECT_TRUE(ran) << "the sheet did not open";
  }

  // Types into a margin field as the user does: the field's text changes
  // and the page takes its controls in at once.
  static void Type(CPagePrinting* page, CPagePrinting::Margin margin, const char* text) {
    page->GetMarginField(margin)->SetValue(text);
  }

  kvtest::TempDir home_;
  CFrameTerminal* frame_ = nullptr;
  int waited_ms_ = 0;
};

TEST_F(PageSetupGui, MarginsFromZeroToOneHundredAreSavedOthersRefusedAtOnce) {
  kvtest::RecordingMessageBoxes boxes;
  const std::string before = PrintingSettings();
  PageSetupWith([&](CPageSetupSheet* sheet) {
    CPagePrinting* page = sheet->GetPage();
    boxes.live_windows.insert(sheet);
    EXPECT_EQ("Page Setup", sheet->GetTitle());
    EXPECT_EQ(nullptr, sheet->FindWindow(wxID_APPLY));
    EXPECT_EQ(1u, sheet->GetBookCtrl()->GetPageCount());
    EXPECT_EQ("Printing", sheet->GetBookCtrl()->GetPageText(0));
    EXPECT_EQ("10", page->GetMarginField(CPagePrinting::kTop)->GetValue());
    EXPECT_TRUE(PumpUntil([&] { return sheet->IsActive(); }, 3000)) << "the sheet is not active";
    kvtest::SaveScreenshot("page-setup");
    struct Case {
      const char* text;
      const char* message;  // none: taken in silently
    };
    const Case cases[] = {
        {"101", "Please enter an integer between 0 and 100."},
        {"-1", "Please enter an integer between 0 and 100."},
        {"", "Please enter an integer."},
        {"  ", "Please enter an integer."},
        {"1x", "Please enter an integer."},
        {"abc", "Please enter an integer."},
        {"1.5", "Please enter an integer."},
        {"-", "Please enter an integer."},
        {"99999999999", "Please enter an integer."},
        {"0", nullptr},
        {" 7 ", nullptr},
        {"+5", nullptr},
        {"100", nullptr},
    };
    for (const Case& c : cases) {
      size_t shown = boxes.shown.size();
      Type(page, CPagePrinting::kTop, c.text);
      if (!c.message) {
        EXPECT_EQ(shown, boxes.shown.size()) << '"' << c.text << '"';
        EXPECT_EQ(std::stoi(c.text), page->GetMembers().top) << '"' << c.text << '"';
        continue;
      }
      ASSERT_EQ(shown + 1, boxes.shown.size()) << '"' << c.text << '"';
      EXPECT_EQ(c.message, boxes.shown.back().request.text);
      EXPECT_EQ(sheet, boxes.shown.back().request.owner);
    }
    Type(page, CPagePrinting::kRight, "0");
    // The beginning of a face typed and the field left: the first face
    // that begins with it.
    CFontComboBox* faces = page->GetFaceCombo();
    faces->GetTextCtrl()->SetFocus();
    EXPECT_TRUE(PumpUntil([&] { return faces->GetTextCtrl()->HasFocus(); }));
    faces->GetTextCtrl()->SetValue("liberation m");
    page->GetMarginField(CPagePrinting::kBottom)->SetFocus();
    EXPECT_TRUE(PumpUntil([&] { return faces->GetValue() == "Liberation Mono"; }))
        << faces->GetValue();
    // OK with a wrong margin is refused: the sheet stays.
    boxes.shown.clear();
    Type(page, CPagePrinting::kLeft, "250");
    PressButton(sheet, wxID_OK);
    EXPECT_EQ(2u, boxes.shown.size());
    EXPECT_TRUE(sheet->IsModal());
    Type(page, CPagePrinting::kLeft, "7");
    PressButton(sheet, wxID_OK);
  });
  EXPECT_EQ(100, GetSettings()->GetInt(setting::kPrinterTop));
  EXPECT_EQ(7, GetSettings()->GetInt(setting::kPrinterLeft));
  EXPECT_EQ(0, GetSettings()->GetInt(setting::kPrinterRight));
  EXPECT_EQ(10, GetSettings()->GetInt(setting::kPrinterBottom));
  EXPECT_EQ("Liberation Mono", GetSettings()->GetCString(setting::kPrinterFontName));
  EXPECT_NE(before, PrintingSettings());
}

TEST_F(PageSetupGui, CancelSavesNothing) {
  kvtest::RecordingMessageBoxes boxes;
  const std::string before = PrintingSettings();
  PageSetupWith([&](CPageSetupSheet* sheet) {
    CPagePrinting* page = sheet->GetPage();
    Type(page, CPagePrinting::kTop, "55");
    Type(page, CPagePrinting::kBottom, "0");
    page->GetTitleCheck()->SetValue(false);
    wxComboBox* scripts = page->GetScriptCombo();
    scripts->SetSelection(scripts->FindString("OEM/DOS"));
    page->GetSizeCombo()->SetValue("14");
    PressButton(sheet, wxID_CANCEL);
  });
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(before, PrintingSettings());
}

TEST_F(PageSetupGui, OemDosIsStoredAsCharSet255WithTheFaceAndSizeAsShown) {
  kvtest::RecordingMessageBoxes boxes;
  // A face that is not installed stays as it is; a size of 1 shows as the
  // first size beginning with "1".
  GetSettings()->SetInt(setting::kPrinterFontSize, 1);
  PageSetupWith([&](CPageSetupSheet* sheet) {
    CPagePrinting* page = sheet->GetPage();
    CFontComboBox* faces = page->GetFaceCombo();
    EXPECT_EQ("Courier New", faces->GetValue());
    EXPECT_EQ("10", page->GetSizeCombo()->GetValue());
    for (unsigned int i = 0; i < faces->GetCount(); ++i) {
      EXPECT_NE("linedraw", faces->GetString(i));
      EXPECT_NE("Kelvarin SSH LineDraw", faces->GetString(i));
    }
    EXPECT_NE(wxNOT_FOUND, faces->FindString("Liberation Mono"));
    wxComboBox* sizes = page->GetSizeCombo();
    ASSERT_EQ(10u, sizes->GetCount());
    EXPECT_EQ("7", sizes->GetString(0));
    EXPECT_EQ("20", sizes->GetString(9));
    wxComboBox* scripts = page->GetScriptCombo();
    int oem = scripts->FindString("OEM/DOS");
    ASSERT_NE(wxNOT_FOUND, oem);
    EXPECT_EQ(1, oem);  // after the face's first script
    scripts->SetSelection(oem);
    PressButton(sheet, wxID_OK);
  });
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(255, GetSettings()->GetInt(setting::kPrinterCharSet));
  EXPECT_EQ("Courier New", GetSettings()->GetCString(setting::kPrinterFontName));
  EXPECT_EQ(10, GetSettings()->GetInt(setting::kPrinterFontSize));

  // The settings file holds it, and a store read from it gets it back.
  std::string profile = home_.file("test.ssh");
  mkdir(home_.file("user").c_str(), 0700);  // the user folder, when none was made yet
  ASSERT_EQ(0, SaveSettingsToFile(GetSettings(), profile, home_.file("user")));
  std::ifstream file(home_.file("user") + "/global.dat");
  ASSERT_TRUE(file.good()) << "no global.dat";
  CConfigStorage reread(*GetSettings());
  reread.SetInt(setting::kPrinterCharSet, 0);
  ASSERT_EQ(0, LoadSettingsFromFile(&reread, profile, home_.file("user")));
  EXPECT_EQ(255, reread.GetInt(setting::kPrinterCharSet));
  EXPECT_EQ(10, reread.GetInt(setting::kPrinterFontSize));
}

// The page as the Settings dialog makes it (own store, owner, index): its
// activation reaches the owner with its index, saving writes the members
// as the last exchange left them without reading the controls, and the
// script taken by the confirm operation wins over the list's selection.
TEST_F(PageSetupGui, APageWithAnOwnerPostsItsIndexAndSavesItsMembers) {
  kvtest::RecordingMessageBoxes boxes;
  CConfig store(*GetSettings());
  auto* owner = new wxWindow(frame_, wxID_ANY);
  std::vector<int> posted;
  owner->Bind(EVT_SETTINGS_PAGE_ACTIVE, [&](wxCommandEvent& e) { posted.push_back(e.GetInt()); });
  auto* page = new CPagePrinting(&store, owner, kPagePrinting);
  EXPECT_FALSE(page->IsLoaded());
  page->SaveSettings(nullptr);  // never loaded: writes nothing
  EXPECT_EQ(10, store.GetInt(setting::kPrinterTop));
  ASSERT_TRUE(page->CreatePage(frame_));
  EXPECT_TRUE(page->IsLoaded());
  page->OnSetActive();
  EXPECT_TRUE(PumpUntil([&] { return !posted.empty(); }, 2000));
  EXPECT_EQ(std::vector<int>{kPagePrinting}, posted);

  Type(page, CPagePrinting::kTop, "33");                          // the exchange runs
  page->GetMarginField(CPagePrinting::kLeft)->ChangeValue("77");  // it does not
  wxComboBox* scripts = page->GetScriptCombo();
  scripts->SetSelection(scripts->FindString("OEM/DOS"));
  page->OnConfirm();
  scripts->SetSelection(0);
  page->SaveSettings(nullptr);
  EXPECT_EQ(33, store.GetInt(setting::kPrinterTop));
  EXPECT_EQ(10, store.GetInt(setting::kPrinterLeft));
  EXPECT_EQ(255, store.GetInt(setting::kPrinterCharSet));
  // Without a confirmation the selection is read when saving.
  page->LoadSettings();
  scripts->SetSelection(0);
  page->SaveSettings(nullptr);
  EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(scripts->GetClientData(0))),
            store.GetInt(setting::kPrinterCharSet));
  EXPECT_TRUE(boxes.shown.empty());
  page->Destroy();
  owner->Destroy();
}

// What the test does in GTK's page setup dialog once it is drawn.
struct PageSetupAnswer {
  GtkPageOrientation orientation = GTK_PAGE_ORIENTATION_PORTRAIT;  // chosen before answering
  int response = GTK_RESPONSE_CANCEL;
  std::string shot;
  int ticks = 0;
  bool seen = false;
  bool done = false;  // the source has ended
  std::string title;
};

gboolean AnswerPageSetup(gpointer p) {
  auto* a = static_cast<PageSetupAnswer*>(p);
  GtkWidget* dialog = kvtest::MappedGtkWindowOfType("GtkPageSetupUnixDialog");
  if (dialog && !a->seen) {
    a->seen = true;
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    a->title = title ? title : "";
    return TRUE;  // one more tick so that it is drawn
  }
  if (dialog) {
    a->shot = kvtest::SaveScreenshot("print-setup");
    auto* unix_dialog = GTK_PAGE_SETUP_UNIX_DIALOG(dialog);
    GtkPageSetup* setup =
        gtk_page_setup_copy(gtk_page_setup_unix_dialog_get_page_setup(unix_dialog));
    gtk_page_setup_set_orientation(setup, a->orientation);
    gtk_page_setup_unix_dialog_set_page_setup(unix_dialog, setup);
    g_object_unref(setup);
    gtk_dialog_response(GTK_DIALOG(dialog), a->response);
    a->done = true;
    return FALSE;
  }
  a->done = ++a->ticks > 100;  // it never appeared
  return !a->done;
}

TEST_F(PageSetupGui, PrintSetupRunsTheSystemPageSetupOnTheApplicationsPrintData) {
  struct Case {
    const char* what;
    GtkPageOrientation orientation;
    int response;
    wxPrintOrientation after;
  };
  const Case cases[] = {
      {"cancel", GTK_PAGE_ORIENTATION_PORTRAIT, GTK_RESPONSE_CANCEL, wxLANDSCAPE},
      {"apply", GTK_PAGE_ORIENTATION_PORTRAIT, GTK_RESPONSE_OK, wxPORTRAIT},
  };
  for (const Case& c : cases) {
    GetAppPrintData().SetOrientation(wxLANDSCAPE);
    GetAppPrintData().SetPaperId(wxPAPER_A5);
    PageSetupAnswer answer;
    answer.orientation = c.orientation;
    answer.response = c.response;
    guint source = g_timeout_add(100, AnswerPageSetup, &answer);
    wxCommandEvent command(wxEVT_MENU, CommandToWxId(kCmdPrintSetup));
    frame_->GetEventHandler()->ProcessEvent(command);
    if (!answer.done) g_source_remove(source);
    EXPECT_TRUE(answer.seen) << c.what << ": no page setup dialog";
    EXPECT_FALSE(answer.shot.empty()) << c.what;
    EXPECT_EQ("Page Setup", answer.title) << c.what;
    EXPECT_EQ(c.after, GetAppPrintData().GetOrientation()) << c.what;
    EXPECT_EQ(wxPAPER_A5, GetAppPrintData().GetPaperId()) << c.what;
  }
}

}  // namespace

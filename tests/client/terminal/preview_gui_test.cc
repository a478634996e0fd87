// The print preview of a terminal window, on the real windows: it opens
// on the terminal frame's place with that frame hidden and shows page 1 of
// the terminal's pages; a second Print Preview only raises it; closing it
// brings the terminal frame back at its place and active; its Print button
// closes it and opens GTK's print dialog for the terminal window; and a
// session that ends with CloseWindowOnSessionClose while the preview is
// open takes the preview with its window, leaving no window behind.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/cmndata.h>
#include <wx/dcsvg.h>
#include <wx/print.h>
#include <wx/utils.h>

#include <fstream>
#include <sstream>
#include <string>

#include "client/res/commandids.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/printsetup_wx.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/terminalhost.h"
#include "client/terminal/termview_wx.h"
#include "client/terminal/textprinter.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/gtk_dialogs.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// The preview frames on the screen (a closed one waits hidden for its
// deletion).
std::vector<wxPreviewFrame*> PreviewFrames() {
  std::vector<wxPreviewFrame*> frames;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* f = wxDynamicCast(w, wxPreviewFrame))
      if (!f->IsBeingDeleted() && f->IsShown()) frames.push_back(f);
  return frames;
}

class PreviewGui : public kvtest::WxTestSuite {
 protected:
  static void SetUpTestSuite() {
    static kvtest::TempDir config;
    kvtest::UseOnlyTheGtkFilePrinter(config.path());
    kvtest::WxTestSuite::SetUpTestSuite();
  }

  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("SSHUSERDIR", home_.file("user").c_str(), 1);
    FreeGlobalSettings();
    InitDefaultSettings();
    GetSettings()->SetInt(setting::kScrollBackBufferSize, 400);
    CSshClientApp::Get().ResetForTesting();
    GetAppPrintData().SetPaperId(wxPAPER_A4);
    GetAppPrintData().SetOrientation(wxPORTRAIT);
    frame_ = new CFrameTerminal;
    // Wider than the preview's toolbar, which the preview cannot shrink.
    ASSERT_TRUE(
        frame_->Create(nullptr, "preview terminal", wxPoint(60, 50), wxSize(820, 560), false));
    ConnectFrameToApp(frame_);
    frame_->Show();
    view_ = frame_->GetView();
    ASSERT_TRUE(PumpUntil([&] { return view_->GetEngine() != nullptr; }));
    frame_->Raise();
    PumpUntil([&] { return frame_->IsActive(); }, 2000);
    // 300 numbered lines: several pages.
    std::string lines;
    for (int i = 1; i <= 300; ++i) lines += "line " + std::to_string(i) + "\r\n";
    view_->EmulateOutput(reinterpret_cast<const unsigned char*>(lines.data()), lines.size());
    // The frame fits itself to the terminal's cells once its bars are laid
    // out and its scroll bar shows: the tests start from the size it keeps.
    wxRect last = frame_->GetRect();
    int steady = 0;
    PumpUntil(
        [&] {
          wxMilliSleep(20);
          wxRect now = frame_->GetRect();
          steady = now == last ? steady + 1 : 0;
          last = now;
          return steady >= 10;
        },
        3000);
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    if (frame_) frame_->Destroy();
    PumpUntil(
        [] {
          wxTheApp->ProcessIdle();
          return wxTopLevelWindows.empty();
        },
        2000);
  }

  void Command(int command) {
    wxCommandEvent event(wxEVT_MENU, CommandToWxId(command));
    frame_->GetEventHandler()->ProcessEvent(event);
  }
  wxPreviewFrame* OpenPreview() {
    Command(kCmdFilePrintPreview);
    wxPreviewFrame* preview = nullptr;
    PumpUntil([&] {
      std::vector<wxPreviewFrame*> frames = PreviewFrames();
      preview = frames.size() == 1 && frames[0]->IsShownOnScreen() ? frames[0] : nullptr;
      return preview != nullptr;
    });
    return preview;
  }

  kvtest::TempDir home_;
  CFrameTerminal* frame_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
};

TEST_F(PreviewGui, OpensInPlaceOfTheHiddenTerminalAndClosingBringsItBack) {
  const wxRect place = frame_->GetRect();
  wxPreviewFrame* preview = OpenPreview();
  ASSERT_NE(nullptr, preview) << "no preview";
  CTextPrinter* printer = view_->GetTextPrinter();
  ASSERT_NE(nullptr, printer);
  EXPECT_TRUE(printer->IsPreviewOpen());
  EXPECT_FALSE(frame_->IsShown());
  EXPECT_EQ("Print Preview", preview->GetTitle());
  EXPECT_TRUE(PumpUntil([&] { return preview->GetRect() == place; }))
      << preview->GetRect().x << "," << preview->GetRect().y << " " << preview->GetSize().x << "x"
      << preview->GetSize().y << " instead of " << place.x << "," << place.y << " " << place.width
      << "x" << place.height;

  // Page 1 of the terminal's pages, as the preview's printout draws it.
  wxPrintPreviewBase* pages = preview->GetControlBar()->GetPrintPreview();
  ASSERT_NE(nullptr, pages);
  // The pages are laid out when the preview first draws.
  EXPECT_TRUE(PumpUntil([&] { return printer->GetPageCount() > 0; }));
  const int count = printer->GetPageCount();
  EXPECT_GT(count, 1);
  EXPECT_EQ(count, pages->GetMaxPage());
  EXPECT_EQ(1, pages->GetCurrentPage());
  std::string svg = home_.file("page1.svg");
  {
    wxPrintout* printout = pages->GetPrintout();
    wxDC* shown_dc = printout->GetDC();
    wxSVGFileDC dc(svg, 600, 800);
    printout->SetDC(&dc);
    EXPECT_TRUE(printout->OnPrintPage(1));
    printout->SetDC(shown_dc);
  }
  std::string drawn = kvtest::ReadTextFile(svg);
  EXPECT_NE(std::string::npos, drawn.find("Page 1 of " + std::to_string(count)))
      << drawn.substr(0, 2000);
  EXPECT_NE(std::string::npos, drawn.find("line 1<")) << "the first line is not on page 1";
  EXPECT_NE(std::string::npos, drawn.find("preview terminal")) << "no title";
  kvtest::SaveScreenshot("preview");

  // A second Print Preview only raises the open one.
  Command(kCmdFilePrintPreview);
  PumpUntil([] { return false; }, 200);
  ASSERT_EQ(1u, PreviewFrames().size());
  EXPECT_EQ(preview, PreviewFrames()[0]);
  EXPECT_FALSE(frame_->IsShown());

  // Closed as the user closes it: the terminal frame is back, in place
  // and active.
  preview->Close();
  EXPECT_FALSE(printer->IsPreviewOpen());
  EXPECT_TRUE(frame_->IsShown());
  EXPECT_TRUE(PumpUntil([&] { return PreviewFrames().empty(); }));
  EXPECT_TRUE(PumpUntil([&] { return frame_->IsActive(); })) << "the terminal is not active";
  // Shown again, the frame lays its bars out before it settles.
  PumpUntil([&] { return frame_->GetRect() == place; });
  EXPECT_EQ(place, frame_->GetRect());
}

TEST_F(PreviewGui, PrintButtonClosesThePreviewAndOpensThePrintDialogForTheTerminal) {
  wxPreviewFrame* preview = OpenPreview();
  ASSERT_NE(nullptr, preview);
  struct Watch {
    int ticks = 0;
    bool seen = false;
    bool done = false;
    bool terminal_shown = false;
    bool preview_gone = false;
    bool for_terminal = false;
    GtkWindow* terminal = nullptr;
    CFrameTerminal* frame = nullptr;
    std::string shot;
  } watch;
  watch.frame = frame_;
  watch.terminal = GTK_WINDOW(frame_->GetHandle());
  guint source = g_timeout_add(
      100,
      [](gpointer p) -> gboolean {
        auto* w = static_cast<Watch*>(p);
        GtkWidget* dialog = kvtest::MappedGtkWindowOfType("GtkPrintUnixDialog");
        if (dialog && !w->seen) {
          w->seen = true;
          w->terminal_shown = w->frame->IsShown();
          w->preview_gone = PreviewFrames().empty();
          w->for_terminal = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == w->terminal;
          return TRUE;  // drawn by the next tick
        }
        if (dialog) {
          w->shot = kvtest::SaveScreenshot("print-dialog");
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          w->done = true;
          return FALSE;
        }
        w->done = ++w->ticks > 150;
        return !w->done;
      },
      &watch);
  wxWindow* print = preview->GetControlBar()->FindWindow(wxID_PREVIEW_PRINT);
  ASSERT_NE(nullptr, print) << "no Print button";
  wxCommandEvent click(wxEVT_BUTTON, wxID_PREVIEW_PRINT);
  click.SetEventObject(print);
  print->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(PumpUntil([&] { return watch.done; }, 20000));
  if (!watch.done) g_source_remove(source);
  EXPECT_TRUE(watch.seen) << "no print dialog";
  EXPECT_TRUE(watch.terminal_shown);
  EXPECT_TRUE(watch.preview_gone);
  EXPECT_TRUE(watch.for_terminal) << "the dialog is not the terminal window's";
  EXPECT_FALSE(view_->GetTextPrinter()->IsPreviewOpen());
}

TEST_F(PreviewGui, SessionClosingItsWindowTakesThePreviewFirst) {
  StreamPairTerminalHost host;
  frame_->OnConnected(&host);
  ASSERT_TRUE(PumpUntil([&] { return view_->GetChannel() != 0; }));
  GetSettings()->SetBool(setting::kCloseWindowOnSessionClose, true);
  frame_->SetFrameCounter([] { return 2; });  // not the last window
  ASSERT_NE(nullptr, OpenPreview());
  host.EndSession(0);
  EXPECT_TRUE(PumpUntil(
      [] {
        wxTheApp->ProcessIdle();
        return wxTopLevelWindows.empty();
      },
      5000))
      << wxTopLevelWindows.size() << " windows left";
  frame_ = nullptr;
}

// Printer settings without a page to lay out (no paper size) cannot give
// a preview: the user is told so in the preview's failure box, and the
// terminal stays where it was.
TEST_F(PreviewGui, PrinterSettingsWithoutAPageReportThePreviewFailure) {
  kvtest::RecordingMessageBoxes boxes;
  wxPrintData& data = GetAppPrintData();
  data.SetPaperId(wxPAPER_NONE);
  data.SetPaperSize(wxSize(0, 0));
  Command(kCmdFilePrintPreview);
  PumpUntil([] { return false; }, 300);
  data.SetPaperId(wxPAPER_A4);
  EXPECT_TRUE(PreviewFrames().empty());
  EXPECT_FALSE(view_->GetTextPrinter()->IsPreviewOpen());
  EXPECT_TRUE(frame_->IsShown());
  ASSERT_EQ(1u, boxes.shown.size());
  const MessageBoxRequest& box = boxes.shown[0].request;
  EXPECT_EQ("Print Preview failed because printer settings could not be retrieved.", box.text);
  EXPECT_EQ("Print Preview Failure", box.caption);
  EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION), box.style);
}

}  // namespace

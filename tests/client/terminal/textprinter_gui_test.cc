// Printing the terminal's text through GTK's own print dialog: the test
// gives GTK only its file backend, chooses "Print to File" with an output
// file in its scratch folder, opens Print from the view, presses keys in
// the real dialog with xdotool from a helper thread and reads the PDF back
// with pdftotext.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/cmndata.h>
#include <wx/datetime.h>
#include <wx/gtk/print.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/printsetup_wx.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/termview_wx.h"
#include "client/terminal/textprinter.h"
#include "client/terminal/textprinter_wx.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;
using kvtest::RunCommand;

// GTK reads its settings once, when the display opens: only the file
// backend, so no print server is asked.
void WriteGtkSettings(const std::string& config) {
  mkdir(config.c_str(), 0700);
  mkdir((config + "/gtk-3.0").c_str(), 0700);
  std::ofstream(config + "/gtk-3.0/settings.ini") << "[Settings]\ngtk-print-backends=file\n";
}

std::string Collapse(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() == ' ') continue;
      c = ' ';
    }
    out += c;
  }
  return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// "line 001" CR LF ... "line <n>" CR LF, with `after_100` after line 100.
std::string NumberedLines(int n, const std::string& after_100 = std::string()) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    char line[32];
    snprintf(line, sizeof line, "line %03d\r\n", i);
    text += line;
    if (i == 100) text += after_100;
  }
  return text;
}

// Keys for the print dialog, pressed from a helper thread while the view's
// Print command runs the dialog on this one.
struct DialogSteps {
  std::string screenshot;            // a picture of the dialog to this path
  std::vector<std::string> keys;     // xdotool key/type commands before Print
  std::string keyed_screenshot;      // a picture after the keys to this path
  bool cancel = false;               // "_Cancel" instead of Print
  std::function<void()> while_open;  // run by the helper thread first
};

class TextPrinterGui : public kvtest::WxTestSuite {
 protected:
  static void SetUpTestSuite() {
    static kvtest::TempDir* gtk_home = new kvtest::TempDir;
    WriteGtkSettings(gtk_home->file("config"));
    setenv("XDG_CONFIG_HOME", gtk_home->file("config").c_str(), 1);
    kvtest::WxTestSuite::SetUpTestSuite();
  }

  void SetUp() override {
    home_.Enter();
    WriteGtkSettings(home_.file("config"));
    setenv("LC_ALL", "C.UTF-8", 1);
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetInt(setting::kFontCharSet, 0);
    GetSettings()->SetInt(setting::kScrollBackBufferSize, 500);
    GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "");
    GetSettings()->SetString(setting::kTerminalType, "vt100");
    CConfigStorage* g = GetGlobalSettings();
    ASSERT_NE(nullptr, g);
    g->SetInt(setting::kPrinterLeft, 10);
    g->SetInt(setting::kPrinterTop, 10);
    g->SetInt(setting::kPrinterRight, 10);
    g->SetInt(setting::kPrinterBottom, 10);
    g->SetString(setting::kPrinterFontName, "Courier New");
    g->SetInt(setting::kPrinterFontSize, 10);
    g->SetInt(setting::kPrinterCharSet, 0);
    g->SetBool(setting::kPrinterTitle, true);
    g->SetBool(setting::kPrinterDate, true);
    g->SetBool(setting::kPrinterPageNum, true);
    frame_ = new CFrameTerminal;
    ASSERT_TRUE(frame_->Create(nullptr, "terminal", wxPoint(20, 20), wxSize(760, 480), true));
    frame_->Show();
    view_ = frame_->GetView();
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetEngine() != nullptr; }));
  }
  void TearDown() override {
    if (frame_) frame_->Destroy();
    WindowsGone(1000);
  }

  // Runs the loop (idle time included, where windows are deleted) until no
  // top-level window is left; false when some are left after ms.
  static bool WindowsGone(int ms) {
    return PumpUntil(
        []() {
          wxTheApp->ProcessIdle();
          return wxTopLevelWindows.empty();
        },
        ms);
  }

  // The view's printer holding `text`; nullptr when the view has none.
  CTextPrinter* PrinterWithText(const std::string& text) {
    CTextPrinter* printer = view_->GetTextPrinter();
    if (printer) printer->SetUtf8Text(text.data(), text.size());
    return printer;
  }

  // For DialogSteps::while_open: has `step` run on this thread, through
  // the loop the dialog runs, and waits (up to 5 s) until it has run;
  // *done is set after it.
  static std::function<void()> OnTheDialogsLoop(const std::function<void()>& step,
                                                std::atomic<bool>* done) {
    return [step, done]() {
      wxTheApp->CallAfter([step, done]() {
        step();
        *done = true;
      });
      for (int i = 0; i < 100 && !*done; ++i) usleep(50000);
    };
  }

  void Host(const std::string& bytes) {
    view_->EmulateOutput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  // Runs the view's Print command against the real dialog and returns the
  // PDF's text (pages separated by form feeds).
  std::string PrintToPdf(const std::string& name, const DialogSteps& steps = DialogSteps()) {
    const std::string pdf = home_.file(name + ".pdf");
    RunPrintDialog(pdf, steps, [&]() { view_->OnFilePrint(); });
    std::string text;
    bool read = PumpUntil(
        [&]() {
          kvtest::CommandResult r = RunCommand({"pdftotext", "-layout", pdf, "-"}, {}, "", 30);
          if (r.status != 0) return false;
          text = r.output;
          return true;
        },
        10000);
    EXPECT_TRUE(read) << "no PDF at " << pdf;
    // The first printed page as a picture beside the screenshots.
    if (read && !steps.screenshot.empty()) {
      std::string page = kvtest::ScreenshotFolder() + "/" + kvtest::ScreenshotName("page-1");
      RunCommand({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, page},
                 {}, "", 30);
    }
    return text;
  }

  // Runs `print` (which opens the print dialog) with the printer "Print to
  // File" and the output file `pdf` chosen in the application's print
  // data, while a helper thread presses the keys of `steps` in the dialog.
  void RunPrintDialog(const std::string& pdf, const DialogSteps& steps,
                      const std::function<void()>& print) {
    wxPrintData& data = GetAppPrintData();
    data.SetPrinterName("Print to File");
    auto* native = static_cast<wxGtkPrintNativeData*>(data.GetNativeData());
    GtkPrintSettings* config = native->GetPrintConfig();
    gtk_print_settings_set_printer(config, "Print to File");
    gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    gtk_print_settings_set(config, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set(config, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");

    std::atomic<bool> dialog_seen{false}, dialog_closed{false}, driver_done{false};
    std::thread driver([&]() {
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
      } done{driver_done};
      std::string id;
      for (int i = 0; i < 200 && id.empty(); ++i) {
        kvtest::CommandResult r =
            RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Print$"}, {}, "", 5);
        if (r.status == 0) id = r.output.substr(0, r.output.find('\n'));
        if (id.empty()) usleep(100000);
      }
      if (id.empty()) return;
      dialog_seen = true;
      RunCommand({"xdotool", "windowactivate", "--sync", id}, {}, "", 5);
      usleep(800000);  // the printer list fills from the backend
      if (steps.while_open) steps.while_open();
      if (!steps.screenshot.empty())
        RunCommand({"import", "-window", "root", steps.screenshot}, {}, "", 30);
      for (const std::string& k : steps.keys) {
        std::vector<std::string> argv = {"xdotool"};
        for (const std::string& w : Split(k, ' ')) argv.push_back(w);
        RunCommand(argv, {}, "", 5);
        usleep(300000);
      }
      if (!steps.keyed_screenshot.empty())
        RunCommand({"import", "-window", "root", steps.keyed_screenshot}, {}, "", 30);
      RunCommand({"xdotool", "windowactivate", "--sync", id}, {}, "", 5);
      RunCommand({"xdotool", "key", steps.cancel ? "alt+c" : "Return"}, {}, "", 5);
      // A dialog that did not take the key is cancelled so the test ends.
      for (int i = 0; i < 100; ++i) {
        kvtest::CommandResult r =
            RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Print$"}, {}, "", 5);
        if (r.status != 0) {
          dialog_closed = true;
          return;
        }
        usleep(100000);
      }
      RunCommand({"xdotool", "windowactivate", "--sync", id}, {}, "", 5);
      RunCommand({"xdotool", "key", "Escape"}, {}, "", 5);
    });
    print();
    // The dialog goes from the screen as this thread's loop runs on.
    PumpUntil([&]() { return driver_done.load(); }, 40000);
    driver.join();
    EXPECT_TRUE(dialog_seen) << "no print dialog";
    EXPECT_TRUE(dialog_closed) << "the dialog did not close";
  }

  // Selects with the mouse from one cell to another (screen rows).
  void SelectCells(int col1, int row1, int col2, int row2) {
    auto cell = [&](int col, int row) {
      return wxPoint(CSshTermEmulView::kMargin + col * view_->GetCellWidth() + 1,
                     CSshTermEmulView::kMargin + row * view_->GetCellHeight() + 1);
    };
    wxPoint a = cell(col1, row1), b = cell(col2, row2);
    view_->MouseMove(a.x, a.y, false);  // no focus click pending
    view_->MouseDown(a.x, a.y, false);
    view_->MouseMove(b.x, b.y, true);
    view_->MouseUp(b.x, b.y);
  }
  size_t SelectionBytes() {
    char* text = nullptr;
    size_t len = 0;
    term_read_selection(view_->GetEngine(), &text, &len, "\r");
    ssh_xfree(text);
    return text ? len : 0;
  }

  kvtest::PrivateHome home_;
  kvtest::RecordingMessageBoxes boxes_;
  CFrameTerminal* frame_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
};

TEST_F(TextPrinterGui, TheScrollbackPrintsInOrderWithTitleDatePageNumbersAndItsOwnCharacters) {
  const std::string word =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmn";
  Host(NumberedLines(300, "x a&b y\r\ncaf\xc3\xa9 au lait\r\n" + word + "\r\n"));
  // A larger font makes the word wider than the page.
  GetGlobalSettings()->SetInt(setting::kPrinterFontSize, 14);
  const std::string title = frame_->GetTitle().ToStdString(wxConvUTF8);
  ASSERT_FALSE(title.empty());
  wxDateTime before = wxDateTime::Now();
  DialogSteps steps;
  steps.screenshot =
      kvtest::ScreenshotFolder() + "/" + kvtest::ScreenshotName("print-dialog") + ".png";
  std::string text = PrintToPdf("scrollback", steps);
  wxDateTime after = wxDateTime::Now();
  ASSERT_FALSE(text.empty());

  std::vector<std::string> pages = Split(text, '\f');
  while (!pages.empty() && pages.back().find_first_not_of(" \n") == std::string::npos)
    pages.pop_back();
  const int n = static_cast<int>(pages.size());
  ASSERT_GE(n, 5);
  std::set<std::string> dates;
  for (wxDateTime t = before; t <= after + wxTimeSpan::Seconds(1); t += wxTimeSpan::Seconds(1))
    dates.insert(Collapse(t.Format("%c").ToStdString()));
  for (int k = 1; k <= n; ++k) {
    const std::string page = Collapse(pages[k - 1]);
    EXPECT_NE(std::string::npos,
              page.find("Page " + std::to_string(k) + " of " + std::to_string(n)))
        << "page " << k;
    EXPECT_NE(std::string::npos, page.find(Collapse(title))) << "title on page " << k;
    EXPECT_TRUE(
        std::any_of(dates.begin(), dates.end(),
                    [&](const std::string& d) { return page.find(d) != std::string::npos; }))
        << "date on page " << k;
  }
  size_t at = 0;
  for (int i = 1; i <= 300; ++i) {
    char line[16];
    snprintf(line, sizeof line, "line %03d", i);
    size_t next = text.find(line, at);
    ASSERT_NE(std::string::npos, next) << line << " missing or out of order";
    at = next;
  }
  EXPECT_NE(std::string::npos, text.find("x a&b y"));
  EXPECT_EQ(std::string::npos, text.find("&&"));
  EXPECT_NE(std::string::npos, text.find("caf\xc3\xa9 au lait"));
  // The word is broken: no line holds it whole, and its pieces follow each
  // other on consecutive lines.
  EXPECT_EQ(std::string::npos, text.find(word));
  size_t first = text.find(word.substr(0, 20));
  ASSERT_NE(std::string::npos, first);
  size_t eol = text.find('\n', first);
  std::string head = text.substr(first, eol - first);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  ASSERT_LT(head.size(), word.size());
  EXPECT_EQ(word.substr(0, head.size()), head);
  size_t rest = text.find_first_not_of(" ", eol + 1);
  EXPECT_EQ(word.substr(head.size()), text.substr(rest, word.size() - head.size()));
}

TEST_F(TextPrinterGui, AHostsLatinOneByteUnderALatinOneCharacterSetPrintsAsItself) {
  GetSettings()->SetInt(setting::kFontCharSet, 1);  // Western
  GetGlobalSettings()->SetInt(setting::kPrinterCharSet, 1);
  view_->ApplySettings();
  Host("caf\xe9 latin\r\n");
  std::string text = PrintToPdf("latin1");
  EXPECT_NE(std::string::npos, text.find("caf\xc3\xa9 latin")) << text;
}

TEST_F(TextPrinterGui, SelectionOfNoneOrAHundredBytesPrintsAllAndLongerOnlyTheSelection) {
  const std::string a(50, 'A'), b(60, 'B');
  Host("\x1b[2J\x1b[Hhead line\r\n" + a + "\r\n" + b + "\r\ntail line\r\n");
  struct Case {
    int end_col;  // the selection: row 1 from column 0 to this cell of row 2
    size_t bytes;
    bool only_selection;
  } cases[] = {{-1, 0, false}, {48, 100, false}, {49, 101, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    if (c.end_col < 0)
      view_->OnSelectNone();
    else
      SelectCells(0, 1, c.end_col, 2);
    ASSERT_EQ(c.bytes, SelectionBytes());
    DialogSteps steps;
    if (c.only_selection)
      steps.screenshot =
          kvtest::ScreenshotFolder() + "/" + kvtest::ScreenshotName("selection-chosen") + ".png";
    std::string text = PrintToPdf("selection" + std::to_string(c.bytes), steps);
    EXPECT_NE(std::string::npos, text.find(a));
    EXPECT_EQ(!c.only_selection, text.find("head line") != std::string::npos) << text;
    EXPECT_EQ(!c.only_selection, text.find("tail line") != std::string::npos) << text;
    EXPECT_EQ(!c.only_selection, text.find(b) != std::string::npos) << text;
  }
}

TEST_F(TextPrinterGui, PagesTwoToThreePrintTwoPagesNumberedInTheWholeText) {
  Host(NumberedLines(300));
  DialogSteps steps;
  // "Pag_es:" (its field takes the focus).
  steps.keys = {"key alt+e", "type 2-3"};
  steps.keyed_screenshot =
      kvtest::ScreenshotFolder() + "/" + kvtest::ScreenshotName("range") + ".png";
  std::string text = PrintToPdf("pages", steps);
  std::vector<std::string> pages = Split(text, '\f');
  while (!pages.empty() && pages.back().find_first_not_of(" \n") == std::string::npos)
    pages.pop_back();
  ASSERT_EQ(2u, pages.size()) << text;
  // The footers count the whole text's pages.
  size_t at = Collapse(pages[0]).find("Page 2 of ");
  ASSERT_NE(std::string::npos, at) << pages[0];
  const int n = atoi(Collapse(pages[0]).c_str() + at + 10);
  EXPECT_GE(n, 4);
  EXPECT_NE(std::string::npos, Collapse(pages[1]).find("Page 3 of " + std::to_string(n)))
      << pages[1];
  EXPECT_EQ(std::string::npos, text.find("line 001"));
  EXPECT_EQ(std::string::npos, text.find("line 300"));
  EXPECT_NE(std::string::npos, pages[0].find("line 100"));
}

TEST_F(TextPrinterGui, CancelInTheDialogPrintsNothingAndSaysSo) {
  CTextPrinter* printer = PrinterWithText("nothing to see\r\n");
  ASSERT_NE(nullptr, printer);
  const std::string pdf = home_.file("cancelled.pdf");
  DialogSteps steps;
  steps.cancel = true;
  int result = -1;
  RunPrintDialog(pdf, steps, [&]() {
    result = printer->PrintDialog(false, CTextPrinter::kNoSelection, frame_);
  });
  EXPECT_EQ(CTextPrinter::kCancelled, result);
  // A job would have written its file before the dialog call returned.
  EXPECT_NE(0, access(pdf.c_str(), F_OK));
}

TEST_F(TextPrinterGui, ThePrintoutLaysOutAndDrawsThePagesOfAPreview) {
  CTextPrinter* printer = PrinterWithText(NumberedLines(300));
  ASSERT_NE(nullptr, printer);
  printer->SetTitle("preview title");
  auto* preview = new wxPrintPreview(new CTextPrintout(printer), nullptr, &GetAppPrintData());
  ASSERT_TRUE(preview->IsOk());
  auto* frame = new wxPreviewFrame(preview, nullptr, "preview", wxPoint(0, 0), wxSize(700, 900));
  frame->Initialize();
  frame->Show();
  // The preview lays the text out when it draws its first page.
  ASSERT_TRUE(PumpUntil([&]() { return printer->GetPageCount() > 0; }, 5000));
  EXPECT_GE(printer->GetPageCount(), 4);
  EXPECT_EQ(printer->GetPageCount(), preview->GetMaxPage());
  EXPECT_EQ(U"line 001\r\n", printer->GetPageText(0).substr(0, 10));
  const std::u32string last = printer->GetPageText(printer->GetPageCount() - 1);
  ASSERT_GE(last.size(), 10u);
  EXPECT_EQ(U"line 300\r\n", last.substr(last.size() - 10));
  kvtest::SaveScreenshot("preview");
  frame->Close(true);
}

TEST_F(TextPrinterGui, ACloseOrNewTextWhileThePrintDialogIsOpenWaitsForTheDialog) {
  CTextPrinter* printer = PrinterWithText("closing\r\n");
  ASSERT_NE(nullptr, printer);
  std::atomic<bool> close_asked{false};
  bool open_during = false;
  int second_dialog = -1;
  DialogSteps steps;
  steps.cancel = true;
  // As a session end with CloseWindowOnSessionClose does: the close comes
  // through the event loop that the dialog runs.  So may host data for the
  // printer: it neither replaces the running job's text nor opens a second
  // dialog.
  steps.while_open = OnTheDialogsLoop(
      [&]() {
        open_during = printer->IsDialogOpen();
        printer->SetUtf8Text("host data", 9);
        second_dialog = printer->PrintDialog(false, CTextPrinter::kNoSelection, frame_);
        frame_->Close();
      },
      &close_asked);
  bool alive_after_dialog = false;
  RunPrintDialog(home_.file("closing.pdf"), steps, [&]() {
    EXPECT_EQ(CTextPrinter::kCancelled,
              printer->PrintDialog(false, CTextPrinter::kNoSelection, frame_));
    alive_after_dialog = !frame_->IsBeingDeleted() && !printer->IsDialogOpen();
    // The job's text is still the one it was opened with (checked before
    // the loop runs on and the window, with its printer, goes).
    TextPrintDevice cells;
    cells.width_px = cells.height_px = 100;
    cells.width_mm = cells.height_mm = 100;
    printer->Layout(cells);
    EXPECT_EQ(U"closing\r\n", printer->GetLaidOutText());
  });
  EXPECT_TRUE(close_asked);
  EXPECT_TRUE(open_during);
  EXPECT_EQ(CTextPrinter::kCancelled, second_dialog);
  EXPECT_TRUE(alive_after_dialog);

  // Then the window goes.
  EXPECT_TRUE(WindowsGone(5000));
  frame_ = nullptr;
}

// A close that cannot be refused (the program ends, the session's last
// window goes) while the print dialog runs: the window leaves the screen
// at once, but it and its printer stay until the dialog has ended, and
// then the window goes without asking.
TEST_F(TextPrinterGui, AForcedCloseWhileThePrintDialogIsOpenWaitsForTheDialog) {
  CTextPrinter* printer = PrinterWithText("forced\r\n");
  ASSERT_NE(nullptr, printer);
  std::atomic<bool> close_done{false};
  bool hidden_during = false, kept_during = false;
  DialogSteps steps;
  steps.cancel = true;
  steps.while_open = OnTheDialogsLoop(
      [&]() {
        frame_->Close(true);
        // Deleting windows is done when the loop is idle: let it be.
        wxTheApp->ProcessIdle();
        hidden_during = !frame_->IsShown();
        kept_during = !frame_->IsBeingDeleted() && printer->IsDialogOpen();
      },
      &close_done);
  bool alive_after_dialog = false;
  RunPrintDialog(home_.file("forced.pdf"), steps, [&]() {
    EXPECT_EQ(CTextPrinter::kCancelled,
              printer->PrintDialog(false, CTextPrinter::kNoSelection, frame_));
    alive_after_dialog = !frame_->IsBeingDeleted() && !printer->IsDialogOpen();
  });
  EXPECT_TRUE(close_done);
  EXPECT_TRUE(hidden_during);
  EXPECT_TRUE(kept_during);
  EXPECT_TRUE(alive_after_dialog);
  EXPECT_TRUE(WindowsGone(5000));
  frame_ = nullptr;
}

// Reads the name that the print dialog's operation gives the job, as the
// dialog ends (the operation and its job are the print system's own).
class JobNameReader : public wxModalDialogHook {
 public:
  JobNameReader() { Register(); }
  ~JobNameReader() override { Unregister(); }
  std::string job_name;

 protected:
  int Enter(wxDialog*) override { return wxID_NONE; }
  void Exit(wxDialog* dialog) override {
    wxGtkPrintDialog* print_dialog = wxDynamicCast(dialog, wxGtkPrintDialog);
    if (!print_dialog) return;
    auto* native =
        static_cast<wxGtkPrintNativeData*>(print_dialog->GetPrintData().GetNativeData());
    GtkPrintOperation* op = native ? native->GetPrintJob() : nullptr;
    if (!op) return;
    gchar* name = nullptr;
    g_object_get(op, "job-name", &name, nullptr);
    job_name = name ? name : "";
    g_free(name);
  }
};

// The print job is named after the application ("Kelvarin SSH Client").
TEST_F(TextPrinterGui, TheJobIsNamedAfterTheApplication) {
  Host("named job\r\n");
  JobNameReader reader;
  RunPrintDialog(home_.file("named.pdf"), DialogSteps(), [&]() { view_->OnFilePrint(); });
  EXPECT_EQ("Kelvarin SSH Client", reader.job_name);
}

}  // namespace

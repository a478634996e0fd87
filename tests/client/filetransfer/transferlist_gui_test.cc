// The Transfer list on screen: rows as jobs report them, the progress bar
// of a transferring row, its menu and which commands it greys, Remove by
// the Delete key, Clear Finished, the export through the chooser, the
// failure text on a double-click, Delete Local File on real files, and,
// with the program connected to the loopback sshd, Delete Remote File,
// the status bar texts and Retry's limit.
#include "client/filetransfer/transferlist_wx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/filetransfer/filefolderdialog.h"
#include "client/filetransfer/transferjob.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/client/filetransfer/frame_link_stub.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/text_file.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::FileTransferSuite;
using filetransfertest::HomeOfTestUser;
using kvtest::PumpUntil;
namespace input = filetransfertest::input;

// These ids appear a second time as digits in the layout string of
// TheMenuGreysByTheSelectionAndTheConnection, so a changed id has to be changed there too.
constexpr int kCmdCancel = 34153;
constexpr int kCmdRemove = 34163;
constexpr int kCmdRetry = 34169;
constexpr int kCmdDeleteLocal = 34179;
constexpr int kCmdDeleteRemote = 34180;
constexpr int kCmdClearFinished = 34164;
constexpr int kCmdExportList = 3193;

// What the list tells its window, recorded.
class RecordingLink : public kvtest::FrameLinkStub {
 public:
  explicit RecordingLink(wxWindow *window) : FrameLinkStub(window) {}
  // Texts are appended, so the latest one is at the back. The vector starts empty, and back() on
  // an empty vector is undefined, so make sure something was recorded before reading it.
  void SetIdleStatusText(const std::string &text) override { idle_texts.push_back(text); }
  std::vector<std::string> idle_texts;
};

// access() with F_OK asks only whether the path resolves: a folder counts as well, and a link
// whose target is gone does not.
bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Each test gets a fresh frame filled by one list. The list is a child window and goes with the
// frame, while the link and the images are owned here and lent to it as raw pointers, so both have
// to outlive the frame.
class TransferListGui : public FileTransferSuite {
 protected:
  void SetUp() override {
    FileTransferSuite::SetUp();
    // Handlers stay registered for the whole process, so the check keeps later tests from adding
    // them again. The progress bar test needs the PNG handler to load its screenshot.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    images_ = std::make_unique<wxImageList>(16, 15, true);
    // Rows pick their image by index. The highest index the model's tests expect is 42, so the
    // images 0 to 42 all have to be present.
    for (int i = 0; i < 43; ++i) images_->Add(ToolbarStripImage(i));
    frame_ = new wxFrame(nullptr, wxID_ANY, "transfers", wxPoint(20, 20), wxSize(900, 300));
    link_ = std::make_unique<RecordingLink>(frame_);
    list_ = new CTransferList(frame_, link_.get(), images_.get());
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    frame_->Show();
    frame_->Raise();
    // A window is shown asynchronously, and the tests measure and click on the real screen. A
    // fatal failure here keeps the test body from running.
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }, 3000));
    input::Settle(300);
  }
  void TearDown() override {
    // The backend set by the export test refers to local variables of its body, which no longer
    // exist here, so it must not stay set for a later test.
    SetFileFolderDialogBackend(nullptr);
    // The picture has to be taken before Destroy(), while the failed state is still on the screen.
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    // wxWidgets deletes a destroyed frame only later, from the event loop. The Settle call below
    // gives it that chance while link_ and images_, which the list points to, still exist.
    if (frame_) frame_->Destroy();
    frame_ = nullptr;
    input::Settle(100);
    FileTransferSuite::TearDown();
  }

  // The rows' Status texts, top to bottom.
  std::vector<std::string> Statuses() {
    std::vector<std::string> texts;
    // Column 5 is Status. Rows are read in the order shown, so sorting changes the order of the
    // result.
    for (int i = 0; i < list_->GetRowCount(); ++i) texts.push_back(list_->GetCellText(i, 5));
    return texts;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < list_->GetRowCount(); ++i) names.push_back(list_->GetCellText(i, 1));
    return names;
  }
  void SelectOnly(std::initializer_list<int> rows) {
    // SelectRow adds to the selection, so the earlier one is dropped first; an empty list
    // therefore leaves nothing selected. Rows are numbered as they are shown at the moment of the
    // call.
    list_->UnselectAll();
    for (int row : rows) list_->SelectRow(row);
  }
  // The row's rectangle on the screen.
  wxRect ScreenRect(int row, int column) {
    // The rectangle is taken as relative to the window that draws the rows, not to the whole list
    // with its header, so the conversion goes through GetMainWindow(). The result can be compared
    // with screenshot pixels and used for mouse clicks.
    wxRect rect = list_->GetItemRect(list_->RowToItem(row), list_->GetColumn(column));
    wxWindow *area = list_->GetMainWindow();
    rect.SetPosition(area->ClientToScreen(rect.GetPosition()));
    return rect;
  }
  // Null when no box was shown, so assert on it before reading a field. The pointer leads into the
  // recorded list; fetch it again after a command that may show another box.
  const MessageBoxRequest *LastBox() {
    return boxes_.shown.empty() ? nullptr : &boxes_.shown.back().request;
  }

  std::unique_ptr<wxImageList> images_;
  wxFrame *frame_ = nullptr;
  std::unique_ptr<RecordingLink> link_;
  CTransferList *list_ = nullptr;
};

TEST_F(TransferListGui, ReportsBecomeRowsWithTheirTextsAndTheBarIsDrawn) {
  const char *headings[] = {
      " ",     "Source File", "Source Directory", "Destination Directory", "Size", "Status",
      "Speed", "Time"};
  ASSERT_EQ(8u, list_->GetColumnCount());
  // Column 0 holds the image and is left out. rfind(heading, 0) is 0 only if the title starts with
  // the heading, so text after it, such as a sort arrow, is accepted.
  for (int k = 1; k < 8; ++k)
    EXPECT_EQ(0, list_->GetColumn(k)->GetTitle().utf8_string().rfind(headings[k], 0))
        << list_->GetColumn(k)->GetTitle();

  list_->AddTransferItem(kTransferUpload, "/data", "a.txt", "/home/u/a.txt", 10000000,
                         kTransferQueued, nullptr);
  list_->AddTransferItem(kTransferDownload, "/srv", "b.bin", "/tmp/in/b.bin", 1234567,
                         kTransferQueued, nullptr);
  list_->AddTransferItem(kTransferRemoteDelete, "/home/u/old", "c", "", 0, kTransferQueued,
                         nullptr);
  ASSERT_EQ(3, list_->GetRowCount());
  // The destination loses its file name, the size is grouped by thousands, the speed starts with a
  // blank, and the image column has no text.
  const char *row1[] = {"", "b.bin", "/srv", "/tmp/in", "1,234,567", "Queued", " 0.0 kB/s", ""};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(row1[k], list_->GetCellText(1, k)) << k;

  // Half of 10,000,000 bytes in 2500 ms is 2000 bytes per millisecond, which is 2000.0 kB/s. The
  // other half needs another 2500 ms, shown as two whole seconds.
  list_->UpdateTransferItem(kTransferUpload, "/data", "a.txt", "/home/u/a.txt", 10000000, 5000000,
                            2500, kTransferRunning, nullptr, false, nullptr);
  EXPECT_EQ("50%", list_->GetCellText(0, 5));
  EXPECT_EQ(" 2000.0 kB/s", list_->GetCellText(0, 6));
  EXPECT_EQ("00:00:02", list_->GetCellText(0, 7));
  ASSERT_FALSE(link_->idle_texts.empty());
  EXPECT_EQ("Transferring file a.txt", link_->idle_texts.back());

  list_->FailTransferItem(nullptr, 0, "unused");  // rows without a job: nothing
  // Kind, folders, name and the null job match row 1, so that row is changed. The text passed last
  // is put after the word for the status.
  list_->UpdateTransferItem(kTransferDownload, "/srv", "b.bin", "/tmp/in/b.bin", 1234567, 0, 1,
                            kTransferError, nullptr, false,
                            "Transfer failed with error 3: Permission denied");
  EXPECT_EQ("Error Transfer failed with error 3: Permission denied", list_->GetCellText(1, 5));
  EXPECT_EQ("", list_->GetCellText(1, 7));
  EXPECT_EQ(3, list_->GetRowCount()) << "a report that matches adds nothing";
  // Only row 0 is transferring. The queued remote delete in row 2 does not count as unfinished.
  EXPECT_EQ(1, list_->CountUnfinishedTransfers());

  // The bar: blue up to half of the Status cell, white after it.
  input::Settle(400);
  kvtest::SaveScreenshot("error-row-and-progress");
  std::string shot =
      kvtest::ScreenshotFolder() + "/" + kvtest::ScreenshotName("error-row-and-progress") + ".png";
  wxImage picture;
  ASSERT_TRUE(picture.LoadFile(shot, wxBITMAP_TYPE_PNG)) << shot;
  // The picture is indexed with screen coordinates directly, so the screenshot has to start at the
  // screen's top left corner.
  wxRect cell = ScreenRect(0, 5);
  ASSERT_GT(cell.width, 20);
  // The line of the cell with the most bar pixels: inside the box, above
  // or below the text.
  int blue = 0, white = 0, last_blue = -1;
  // Letters are neither blue nor white enough to be counted, so a line that crosses the text has a
  // smaller sum and loses to one that does not.
  for (int y = cell.y; y < cell.GetBottom(); ++y) {
    int line_blue = 0, line_white = 0, line_last = -1;
    for (int x = cell.x; x < cell.GetRight(); ++x) {
      unsigned char r = picture.GetRed(x, y), g = picture.GetGreen(x, y), b = picture.GetBlue(x, y);
      // The limits leave some room around pure blue and pure white, so that slight differences in
      // drawing do not matter.
      if (r < 30 && g < 30 && b > 220) {
        ++line_blue;
        line_last = x;
      } else if (r > 230 && g > 230 && b > 230) {
        ++line_white;
      }
    }
    // A line must hold both colours, which rules out borders of a single colour. If no line
    // qualifies, last_blue stays -1 and the check below fails.
    if (line_white > 0 && line_blue > 0 && line_blue + line_white > blue + white) {
      blue = line_blue;
      white = line_white;
      last_blue = line_last;
    }
  }
  // The row is at 50%, so the last blue pixel belongs in the middle. A cell at x 600 with a width
  // of 90 expects 645 and accepts 641 to 649.
  EXPECT_NEAR(cell.x + cell.width / 2, last_blue, 4) << "blue " << blue << " white " << white;
  // At 50% the blue and the white part are equally long, apart from a few pixels for the border.
  EXPECT_NEAR(blue, white, 10);
  // The failed row's cell shows its text, no bar.
  wxRect failed = ScreenRect(1, 5);
  int blue_in_failed = 0;
  for (int y = failed.y; y < failed.GetBottom(); ++y)
    for (int x = failed.x; x < failed.GetRight(); ++x)
      if (picture.GetRed(x, y) < 30 && picture.GetGreen(x, y) < 30 && picture.GetBlue(x, y) > 220)
        ++blue_in_failed;
  EXPECT_EQ(0, blue_in_failed);
}

TEST_F(TransferListGui, ARenameShowsTheNewPathAndFinishCancelsTheJobsRows) {
  CFileTransfer job(link_.get());  // never started: it only owns rows
  for (const char *name : {"a", "b", "c"})
    list_->AddTransferItem(kTransferDownload, "/srv", name, std::string("/tmp/in/") + name, 3,
                           kTransferQueued, &job);
  list_->AddTransferItem(kTransferDownload, "/srv", "other", "/tmp/in/other", 3, kTransferQueued,
                         nullptr);
  // The row is looked up by its old full path and shows the new full path from then on. Its
  // neighbours keep showing only the folder.
  list_->SetTransferItemText(kTransferDownload, "/srv", "b", "/tmp/in/b", "/tmp/in/b (1)", &job);
  EXPECT_EQ("(renamed) /tmp/in/b (1)", list_->GetCellText(1, 3));
  EXPECT_EQ("/tmp/in", list_->GetCellText(0, 3));
  // With false as the last argument only the row named by kind, folders and name is cancelled.
  list_->FinishTransferItem(kTransferDownload, "/srv", "a", "/tmp/in/a", &job, false);
  EXPECT_EQ((std::vector<std::string>{"Cancelled", "Queued", "Queued", "Queued"}), Statuses());
  // An update from a job that is not running is dropped.
  list_->UpdateTransferItem(kTransferDownload, "/srv", "c", "/tmp/in/c", 3, 1, 1, kTransferRunning,
                            &job, false, nullptr);
  EXPECT_EQ("Queued", list_->GetCellText(2, 5));
  // With true the kind and the names are not used: every row of this job is cancelled. The last
  // row has no job and stays queued.
  list_->FinishTransferItem(0, "", "", "", &job, true);
  EXPECT_EQ((std::vector<std::string>{"Cancelled", "Cancelled", "Cancelled", "Queued"}),
            Statuses());
}

TEST_F(TransferListGui, ColumnWidthsShareTheListsWidthAtEverySizeChange) {
  // Column 0 takes 20 pixels and the others share the rest by 15, 20, 20, 10, 12, 13 and 9
  // percent. At 520 that is 500 to share: 75, 100, 100, 50, 60, 65 and 45.
  const struct {
    int width;
    std::vector<int> widths;
  } cases[] = {
      {520, {20, 75, 100, 100, 50, 60, 65, 45}},
      {1020, {20, 150, 200, 200, 100, 120, 130, 90}},
  };
  for (const auto &c : cases) {
    list_->GetColumn(1)->SetWidth(300);  // the user's width goes at the next change
    // This is what the frame needs beyond the list's client area. Adding it to the wanted size
    // makes the client area, not the frame, exactly c.width wide.
    wxSize frame_extra = frame_->GetSize() - list_->GetClientSize();
    frame_->SetSize(wxSize(c.width, 300) + frame_extra);
    // The window manager applies the new size later, so the widths may be read only once it has
    // arrived.
    ASSERT_TRUE(PumpUntil([&] { return list_->GetClientSize().x == c.width; }, 3000))
        << list_->GetClientSize().x;
    input::Settle(200);
    std::vector<int> widths;
    for (int k = 0; k < 7; ++k) widths.push_back(list_->GetColumn(k)->GetWidth());
    EXPECT_EQ(std::vector<int>(c.widths.begin(), c.widths.begin() + 7), widths) << c.width;
    // The toolkit gives the last column what the rounding left over.
    EXPECT_GE(list_->GetColumn(7)->GetWidth(), c.widths[7]);
    // The percentages add up to 99, so 5 pixels remain at 520 and 10 at 1020; the limit covers the
    // larger remainder.
    EXPECT_LE(list_->GetColumn(7)->GetWidth(), c.widths[7] + 10);
  }
}

TEST_F(TransferListGui, TheMenuGreysByTheSelectionAndTheConnection) {
  list_->AddTransferItem(kTransferUpload, "/d", "up", "/r/up", 1, kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferRemoteDelete, "/r", "gone", "", 0, kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferAttributeChange, "/r", "mode", "", 0, kTransferComplete, nullptr);
  const int commands[] = {kCmdCancel,       kCmdRemove,        kCmdRetry,     kCmdDeleteLocal,
                          kCmdDeleteRemote, kCmdClearFinished, kCmdExportList};
  const struct {
    // Each digit of "enabled" stands for the command at the same position above. Row 0 alone gives
    // "1101011": Retry and Delete Remote File are off for want of a connection. Adding row 1, a
    // remote delete, also takes away Cancel and Delete Local File.
    std::vector<int> selected;
    const char *enabled;  // per command above, without a connection
  } cases[] = {
      {{}, "0000011"}, {{0}, "1101011"}, {{1}, "0100011"}, {{2}, "0100011"}, {{0, 1}, "0100011"},
  };
  for (const auto &c : cases) {
    list_->UnselectAll();
    for (int row : c.selected) list_->SelectRow(row);
    // The caller owns the menu, as it is attached to no window. It is built anew for each
    // selection because the greying is decided while building.
    std::unique_ptr<wxMenu> menu(list_->BuildContextMenu());
    for (size_t k = 0; k < 7; ++k) {
      bool expected = c.enabled[k] == '1';
      EXPECT_EQ(expected, list_->IsCommandEnabled(commands[k])) << commands[k];
      EXPECT_EQ(expected, menu->IsEnabled(CommandToWxId(commands[k]))) << commands[k];
    }
  }
  // Separators after Retry, Delete Remote File and Clear Finished.
  std::unique_ptr<wxMenu> menu(list_->BuildContextMenu());
  std::string layout;
  // A separator becomes "-" and a command its number with a blank, so "34169 -34179 " reads as
  // Retry, a separator, Delete Local File.
  for (wxMenuItem *item : menu->GetMenuItems())
    layout += item->IsSeparator() ? "-" : std::to_string(CommandFromWxId(item->GetId())) + " ";
  EXPECT_EQ("34153 34163 34169 -34179 34180 -34164 -3193 ", layout);
  EXPECT_FALSE(list_->DoCommand(kCmdRetry)) << "greyed commands do nothing";
  // Without a connection Cancel is offered but cancels nothing.
  list_->AddTransferItem(kTransferUpload, "/d", "waiting", "/r/waiting", 1, kTransferQueued,
                         nullptr);
  SelectOnly({3});
  EXPECT_TRUE(list_->DoCommand(kCmdCancel));
  EXPECT_EQ("Queued", list_->GetCellText(3, 5));
  // The result is the number of rows in the list, not of rows cancelled: it is 4 although nothing
  // changes without a connection.
  EXPECT_EQ(4, list_->CancelAllTransfers());
  EXPECT_EQ("Queued", list_->GetCellText(3, 5));
}

TEST_F(TransferListGui, DeleteKeyRemovesSelectedRowsAndClearFinishedKeepsTheUnfinished) {
  const int statuses[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // The name carries the status, so the names left in the list tell which statuses survived.
  for (int status : statuses)
    list_->AddTransferItem(kTransferUpload, "/d", "f" + std::to_string(status),
                           "/r/f" + std::to_string(status), 10, status, nullptr);
  ASSERT_TRUE(list_->DoCommand(kCmdClearFinished));
  EXPECT_EQ((std::vector<std::string>{"f0", "f3", "f6"}), Names());
  // Remove by the key: the selected rows go, whatever their status.
  SelectOnly({0, 2});
  list_->SetFocus();
  // The click gives the keyboard to the window that draws the rows. Its point is relative to that
  // window, hence the subtraction of the window's screen position.
  input::Click(
      list_->GetMainWindow(),
      ScreenRect(2, 1).GetPosition() - list_->GetMainWindow()->GetScreenPosition() + wxPoint(5, 5),
      1);
  // The click has left its own selection behind, so the wanted one is set again before the key is
  // sent.
  SelectOnly({0, 2});
  input::Keys({"Delete"});
  EXPECT_EQ((std::vector<std::string>{"f3"}), Names());
  // Reports for removed rows add rows of their own.
  list_->UpdateTransferItem(kTransferUpload, "/d", "f0", "/r/f0", 10, 5, 5, kTransferRunning,
                            nullptr, false, nullptr);
  EXPECT_EQ((std::vector<std::string>{"f3", "f0"}), Names());
}

TEST_F(TransferListGui, AClickOnAColumnHeaderSortsAndAgainReverses) {
  // Sizes beyond 32 bits are deliberate here: cut to 32 bits, 5,000,000,000 would become
  // 705,032,704 and sort before "one".
  const uint64_t kGB = 1000000000ull;
  list_->AddTransferItem(kTransferUpload, "/d", "five", "/r/five", 5 * kGB, 2, nullptr);
  list_->AddTransferItem(kTransferUpload, "/d", "one", "/r/one", 1 * kGB, 2, nullptr);
  list_->AddTransferItem(kTransferUpload, "/d", "three", "/r/three", 3 * kGB, 2, nullptr);
  // The Size header: the list's top edge plus half the header's height,
  // right of the first four columns.
  int x = 0;
  // The widths of columns 0 to 3 lead to the left edge of Size, and half its own width to its
  // middle.
  for (int k = 0; k < 4; ++k) x += list_->GetColumn(k)->GetWidth();
  x += list_->GetColumn(4)->GetWidth() / 2;
  // Halfway between the list's top edge and its first row.
  int top = list_->GetScreenPosition().y;
  int header = (top + ScreenRect(0, 4).y) / 2;
  ASSERT_GT(ScreenRect(0, 4).y - top, 10) << "a header above the rows";
  wxPoint at(list_->GetScreenPosition().x + x, header);
  // Sorted upwards by size, "five" moves from row 0 to row 2, and the selection has to be found
  // there.
  SelectOnly({0});  // "five": the selection follows its row
  input::ClickScreen(at);
  EXPECT_EQ((std::vector<std::string>{"one", "three", "five"}), Names());
  EXPECT_TRUE(list_->IsRowSelected(2));
  EXPECT_FALSE(list_->IsRowSelected(0));
  EXPECT_NE(wxNOT_FOUND, list_->GetColumn(4)->GetTitle().Find(wxString::FromUTF8("\u25b2")));
  input::ClickScreen(at + wxPoint(2, 0));  // a move: xdotool waits for one
  EXPECT_EQ((std::vector<std::string>{"five", "three", "one"}), Names());
  EXPECT_NE(wxNOT_FOUND, list_->GetColumn(4)->GetTitle().Find(wxString::FromUTF8("\u25bc")));
  EXPECT_EQ(wxNOT_FOUND, list_->GetColumn(0)->GetTitle().Find(wxString::FromUTF8("\u25b2")));
}

TEST_F(TransferListGui, ExportWritesTheFinishedRowsToTheChosenFileAndRemembersItsFolder) {
  kvtest::TempDir dir;
  list_->AddTransferItem(kTransferUpload, "/data", "a.txt", "/home/u/a.txt", 1234567,
                         kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferDownload, "/srv", "b", "/tmp/b", 9, kTransferError, nullptr);
  list_->AddTransferItem(kTransferDownload, "/srv", "c", "/tmp/c", 9, kTransferQueued, nullptr);
  std::vector<FileFolderRequest> requests;
  // One answer for each of the three exports below. A further call would read past the end of the
  // vector.
  std::vector<FileFolderAnswer> answers(3);
  answers[0].result = IDOK;
  answers[0].folder = dir.path();
  answers[0].names = {"list"};  // the default extension is added
  answers[1].result = IDCANCEL;
  answers[2].result = IDOK;
  answers[2].folder = dir.path() + "/missing";
  answers[2].names = {"x.csv"};
  // The request is stored first, so its count less one is the index of its answer: the first call
  // gets answers[0]. Both vectors are captured by reference.
  SetFileFolderDialogBackend([&](const FileFolderRequest &request) {
    requests.push_back(request);
    return answers[requests.size() - 1];
  });
  // DoCommand returns true whenever the command was carried out, also when the chooser is
  // cancelled or the write fails, so success has to be read from the file and the boxes.
  ASSERT_TRUE(list_->DoCommand(kCmdExportList));
  // The queued row is left out, and the failed one has ERROR in place of its size. Each line ends
  // in CR LF.
  EXPECT_EQ(
      "\"/data/a.txt\",\"/home/u/a.txt\",1234567\r\n"
      "\"/srv/b\",\"/tmp/b\",ERROR\r\n",
      kvtest::ReadTextFile(dir.path() + "/list.txt"));
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(requests[0].open) << "a save dialog";
  EXPECT_EQ("Text Files (*.txt)|*.txt|All Files (*.*)|*", requests[0].wildcard);

  ASSERT_TRUE(list_->DoCommand(kCmdExportList));  // cancelled: nothing
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(dir.path(), requests[1].initial_folder);
  EXPECT_TRUE(boxes_.shown.empty());

  ASSERT_TRUE(list_->DoCommand(kCmdExportList));  // into a folder that is not there
  ASSERT_NE(nullptr, LastBox());
  EXPECT_EQ("Could not write into selected file.", LastBox()->text);
  EXPECT_EQ("Error", LastBox()->caption);
}

TEST_F(TransferListGui, DoubleClickOnAFailedRowShowsItsStatusText) {
  list_->AddTransferItem(kTransferDownload, "/srv", "ok", "/tmp/ok", 9, kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferDownload, "/srv", "bad", "/tmp/bad", 9, kTransferQueued, nullptr);
  // AddTransferItem takes no failure text, so the row is queued first and then failed by a report
  // that carries one.
  list_->UpdateTransferItem(kTransferDownload, "/srv", "bad", "/tmp/bad", 9, 0, 1, kTransferError,
                            nullptr, false, "Transfer failed with error 7: open");
  input::Settle(300);
  wxRect ok = ScreenRect(0, 1);
  input::ClickScreen(wxPoint(ok.x + 10, ok.y + ok.height / 2), 2);
  EXPECT_TRUE(boxes_.shown.empty()) << "a complete row has nothing to say";
  wxRect bad = ScreenRect(1, 1);
  input::ClickScreen(wxPoint(bad.x + 10, bad.y + bad.height / 2), 2);
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }, 3000));
  EXPECT_EQ("Error Transfer failed with error 7: open", LastBox()->text);
  EXPECT_EQ("File Transfer Failure", LastBox()->caption);
  // The style also holds the bits for the buttons; the mask leaves only the icon.
  EXPECT_EQ(static_cast<unsigned>(MB_ICONINFORMATION), LastBox()->style & MB_ICONMASK);
}

TEST_F(TransferListGui, DeleteLocalFileDeletesTheRowsLocalSideAfterAskingAndRefreshes) {
  kvtest::TempDir dir;
  kvtest::WriteTextFile(dir.path() + "/up.txt", "up", 0644);
  kvtest::WriteTextFile(dir.path() + "/down.txt", "down", 0644);
  // An upload's local file is its source, a download's its destination, so one row of each kind
  // covers both. The third row names a file that was never written, which makes its deletion fail.
  list_->AddTransferItem(kTransferUpload, dir.path(), "up.txt", "/home/u/up.txt", 2,
                         kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferDownload, "/srv", "down.txt", dir.path() + "/down.txt", 4,
                         kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferDownload, "/srv", "never.txt", dir.path() + "/never.txt", 4,
                         kTransferError, nullptr);
  list_->SelectAllRows();
  // Declining the question must leave the files alone and post no refresh, although the command
  // still returns true.
  boxes_.answer = IDCANCEL;
  ASSERT_TRUE(list_->DoCommand(kCmdDeleteLocal));
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("Are you sure you want to delete the selected item(s)?", LastBox()->text);
  EXPECT_EQ("Confirm Delete", LastBox()->caption);
  EXPECT_TRUE(Exists(dir.path() + "/up.txt"));
  EXPECT_TRUE(link_->posted_commands.empty());

  boxes_.answer = IDOK;
  ASSERT_TRUE(list_->DoCommand(kCmdDeleteLocal));
  EXPECT_FALSE(Exists(dir.path() + "/up.txt"));
  EXPECT_FALSE(Exists(dir.path() + "/down.txt"));
  EXPECT_EQ(
      (std::vector<std::string>{"Local File Deleted", "Local File Deleted", "Local Delete Failed"}),
      Statuses());
  // One refresh is posted for the whole selection, not one for each row.
  EXPECT_EQ(std::vector<int>{1395}, link_->posted_commands);
}

// --- With the program connected to the loopback sshd ---

TEST_F(TransferListGui, DeleteRemoteFileRemovesOneAfterAnotherAndRefreshesTheRemoteSide) {
  // An ASSERT that fails inside StartFileTransfer leaves only that function. The wrapper ends the
  // test as well, before ft_ is used.
  ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
  link_->file_tree = ft_->GetFileTree();
  AccountFolder folder("transferlist");
  // The server is on this machine, so files it deletes can be checked directly with Exists().
  ASSERT_TRUE(folder.AddFile("one.txt", 10));
  ASSERT_TRUE(folder.AddFile("two.txt", 10));
  ASSERT_TRUE(folder.AddFile("kept.txt", 10));
  list_->AddTransferItem(kTransferUpload, "/local", "one.txt", folder.path() + "/one.txt", 10,
                         kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferUpload, "/local", "kept.txt", folder.path() + "/kept.txt", 10,
                         kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferUpload, "/local", "absent.txt", folder.path() + "/absent.txt", 10,
                         kTransferComplete, nullptr);
  list_->AddTransferItem(kTransferDownload, folder.path(), "two.txt", "/tmp/two.txt", 10,
                         kTransferComplete, nullptr);
  // Row 1 stays unselected to show that an unselected file survives. Row 2 names a file that does
  // not exist and comes before row 3, so its failure must not stop the deletions after it.
  SelectOnly({0, 2, 3});
  ASSERT_TRUE(list_->IsCommandEnabled(kCmdDeleteRemote));
  ASSERT_TRUE(list_->IsCommandEnabled(kCmdRetry));
  // Only boxes shown from here on matter, whatever was recorded while connecting.
  size_t before = boxes_.shown.size();
  boxes_.answer = IDOK;
  ASSERT_TRUE(list_->DoCommand(kCmdDeleteRemote));
  ASSERT_EQ(before + 1, boxes_.shown.size());
  EXPECT_EQ("Confirm Delete", LastBox()->caption);
  // The deletions go on after DoCommand has returned. The refresh is posted at their end, so
  // waiting for it makes the statuses below final.
  ASSERT_TRUE(PumpUntil([&] { return !link_->posted_commands.empty(); }, 10000));
  EXPECT_EQ((std::vector<std::string>{"Remote File Deleted", "Complete", "Remote Delete Failed",
                                      "Remote File Deleted"}),
            Statuses());
  EXPECT_EQ(std::vector<int>{33070}, link_->posted_commands);
  EXPECT_FALSE(Exists(folder.path() + "/one.txt"));
  EXPECT_FALSE(Exists(folder.path() + "/two.txt"));
  EXPECT_TRUE(Exists(folder.path() + "/kept.txt"));

  // A completed report names the connection and the remote tree's folder.
  list_->AddTransferItem(kTransferUpload, "/local", "z", folder.path() + "/z", 4, kTransferQueued,
                         nullptr);
  // The completed flag turns the transferring status of this report into Complete, and the status
  // bar falls back to its idle text.
  list_->UpdateTransferItem(kTransferUpload, "/local", "z", folder.path() + "/z", 4, 4, 10,
                            kTransferRunning, nullptr, true, nullptr);
  EXPECT_EQ("Complete", list_->GetCellText(4, 5));
  EXPECT_EQ("Connected to 127.0.0.1 - " + HomeOfTestUser(), link_->idle_texts.back());
}

TEST_F(TransferListGui, RetryCopiesEachFailedRowsFileIntoItsFolderAsANewJob) {
  ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
  link_->file_tree = ft_->GetFileTree();
  link_->transfer_list = list_;
  AccountFolder remote("retry");
  ASSERT_TRUE(remote.AddFile("down.bin", 70000));
  kvtest::TempDir local;
  std::string upload(50000, '\0');
  // The bytes repeat only every 251 positions, and 251 is an odd prime, so a block of a
  // power-of-two size that is lost, doubled or swapped changes the content.
  for (size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>(i * 7 % 251);
  kvtest::WriteTextFile(local.file("up.bin"), upload, 0644);
  ASSERT_EQ(0, mkdir(local.file("in").c_str(), 0755));
  list_->AddTransferItem(kTransferUpload, local.path(), "up.bin", remote.path() + "/up.bin",
                         upload.size(), kTransferError, nullptr);
  list_->AddTransferItem(kTransferDownload, remote.path(), "down.bin",
                         local.file("in") + "/down.bin", 70000, kTransferError, nullptr);
  list_->AddTransferItem(kTransferUpload, local.path(), "up.bin", remote.path() + "/never.bin", 1,
                         kTransferQueued,
                         nullptr);  // queued: not retried
  list_->SelectAllRows();
  ASSERT_TRUE(list_->DoCommand(kCmdRetry));
  // Rows from index 3 on belong to the new jobs. A row can be complete a little before its job has
  // ended, so the running jobs are waited for as well.
  ASSERT_TRUE(PumpUntil(
      [&] {
        int complete = 0;
        for (int i = 3; i < list_->GetRowCount(); ++i)
          complete += list_->GetRowStatus(i) == kTransferComplete;
        return complete == 2 && CFileTransfer::RunningJobCount() == 0;
      },
      20000))
      << list_->GetRowCount() << " rows";
  EXPECT_EQ(upload, kvtest::ReadTextFile(remote.path() + "/up.bin"));
  EXPECT_EQ(std::string(70000, 'x'), kvtest::ReadTextFile(local.file("in") + "/down.bin"));
  EXPECT_FALSE(Exists(remote.path() + "/never.bin"));
  // The old rows stay as they were; the new ones are the jobs' own.
  EXPECT_EQ("Error", list_->GetCellText(0, 5));
  EXPECT_EQ("Error", list_->GetCellText(1, 5));
  EXPECT_EQ("Queued", list_->GetCellText(2, 5));
  std::vector<std::string> names = Names();
  // The two jobs run side by side and may add their rows in either order. Only the new names are
  // sorted; the first three must still be in their places.
  std::sort(names.begin() + 3, names.end());
  EXPECT_EQ((std::vector<std::string>{"up.bin", "down.bin", "up.bin", "down.bin", "up.bin"}),
            names);
}

TEST_F(TransferListGui, RetryOfMoreThanTwentyRowsIsRefusedAndStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
  link_->file_tree = ft_->GetFileTree();
  // One more than the limit of 20, so a refusal is due to the number alone.
  for (int i = 0; i < 21; ++i)
    list_->AddTransferItem(kTransferUpload, "/local", "f" + std::to_string(i),
                           "/r/f" + std::to_string(i), 1, kTransferError, nullptr);
  list_->SelectAllRows();
  size_t jobs = CFileTransfer::LiveJobs().size();
  size_t before = boxes_.shown.size();
  ASSERT_TRUE(list_->DoCommand(kCmdRetry));
  ASSERT_EQ(before + 1, boxes_.shown.size());
  EXPECT_EQ(
      "Cannot transfer all selected files. Maximum of 20 simultaneous "
      "file transfers "
      "exceeded.\n\nPlease select fewer files.",
      LastBox()->text);
  EXPECT_EQ("Error", LastBox()->caption);
  // The refusal is complete: not even the first twenty rows get a job, and no row is added.
  EXPECT_EQ(jobs, CFileTransfer::LiveJobs().size());
  EXPECT_EQ(21, list_->GetRowCount());

  // Connected, Cancel ends transferring and queued rows only, and
  // CancelAllTransfers counts every row.
  list_->AddTransferItem(kTransferUpload, "/local", "queued", "/r/queued", 1, kTransferQueued,
                         nullptr);
  list_->AddTransferItem(kTransferUpload, "/local", "moving", "/r/moving", 10, kTransferQueued,
                         nullptr);
  list_->UpdateTransferItem(kTransferUpload, "/local", "moving", "/r/moving", 10, 5, 10,
                            kTransferRunning, nullptr, false, nullptr);
  EXPECT_EQ(1, list_->CountUnfinishedTransfers());
  // Row 0 has failed and is skipped by Cancel, row 21 is queued and ends, and row 22 keeps its 50%
  // because it is not selected.
  SelectOnly({0, 21});
  ASSERT_TRUE(list_->DoCommand(kCmdCancel));
  EXPECT_EQ("Error", list_->GetCellText(0, 5));
  EXPECT_EQ("Cancelled", list_->GetCellText(21, 5));
  EXPECT_EQ("50%", list_->GetCellText(22, 5));
  // Again all rows are counted, 21 failed ones and two more, while only the one still transferring
  // changes.
  EXPECT_EQ(23, list_->CancelAllTransfers());
  EXPECT_EQ("Cancelled", list_->GetCellText(22, 5));
  EXPECT_EQ(0, list_->CountUnfinishedTransfers());
}

}  // namespace

// The terminal window on a display: host bytes reach the engine's buffer
// and the view's drawing, keys reach the host as bytes, window sizes reach
// the host, selections copy and paste, and the session's life shows in the
// status bar.  The host is an in-process stream pair that the test reads
// and writes.
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/defs.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/keytable_wx.h"
#include "client/terminal/terminalhost.h"
#include "client/terminal/termview_wx.h"
#include "platform/shellopen.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshstream.h"
#include "tests/client/terminal/host_reader.h"
#include "tests/client/terminal/log_file_choice.h"
#include "tests/fixtures/bitmap_picture.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

class TermViewGui : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    home_.Enter();
    setenv("LC_ALL", "C.UTF-8", 1);  // the code set of CharSet 0
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetInt(setting::kFontCharSet, 0);
    GetSettings()->SetInt(setting::kScrollBackBufferSize, 200);
    GetSettings()->SetBool(setting::kAltKeyAsMeta, false);
    GetSettings()->SetBool(setting::kX11Select, false);
    GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "");
    GetSettings()->SetString(setting::kTerminalType, "vt100");
    GetSettings()->SetInt(setting::kFontCharSet, 0);
    GetSettings()->SetString(setting::kFontName, "Courier New");
    frame_ = new CFrameTerminal;
    ASSERT_TRUE(frame_->Create(nullptr, "terminal", wxPoint(20, 20), wxSize(640, 420), true));
    frame_->Show();
    view_ = frame_->GetView();
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetEngine() != nullptr; }));
  }
  void TearDown() override {
    if (frame_) frame_->Destroy();
    PumpUntil([]() {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 1000);
    wxTheApp->ProcessIdle();
  }

  // Connects the frame to the host and waits for the session.
  void Connect() {
    frame_->OnConnected(&host_);
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetChannel() != 0; }));
  }
  void HostSends(const std::string& bytes) {
    ASSERT_NE(nullptr, host_.PeerStream());
    ASSERT_EQ(static_cast<int>(bytes.size()),
              ssh_stream_write(host_.PeerStream(), reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size()));
  }
  // What the view sent to the host so far (waits until `want` bytes came).
  std::string HostReceived(size_t want, int ms = 2000) {
    kvtest::ReadFromView(host_, &received_, want, ms);
    std::string out = received_;
    received_.clear();
    return out;
  }
  bool ScreenShows(int row, const std::string& text) {
    return PumpUntil([&]() { return view_->ReadScreenRow(row) == text; });
  }
  TermKeyInput Key(int vk, bool extended = false) {
    TermKeyInput k;
    k.vk = vk;
    k.extended = extended;
    return k;
  }
  // Real key events from here on: the window away from where other
  // windows open, and under the pointer, which decides where keys go on a
  // display without a window manager.
  void TakeRealInput(wxUIActionSimulator& sim) {
    frame_->Move(560, 480);
    frame_->Raise();
    view_->SetFocus();
    PumpUntil([]() { return false; }, 200);
    // Keys go to the window the window manager has made active: on a
    // loaded machine that may come later than the move and the raise.
    ASSERT_TRUE(PumpUntil([&]() { return frame_->IsActive() && wxWindow::FindFocus() == view_; },
                          5000))
        << "the terminal window did not get the keyboard";
    wxPoint centre = view_->ClientToScreen(wxPoint(50, 50));
    sim.MouseMove(centre);
    ASSERT_TRUE(PumpUntil([&]() { return wxFindWindowAtPoint(centre) == view_; }, 1000));
  }
  // Client pixel of the middle of a screen cell.
  wxPoint Cell(int col, int row) {
    return wxPoint(CSshTermEmulView::kMargin + col * view_->GetCellWidth() + view_->GetCellWidth() / 2,
                   CSshTermEmulView::kMargin + row * view_->GetCellHeight() + 1);
  }

  kvtest::PrivateHome home_;
  kvtest::RecordingMessageBoxes boxes_;
  StreamPairTerminalHost host_;
  CFrameTerminal* frame_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
  std::string received_;
};

TEST_F(TermViewGui, HostBytesReachTheBufferAndTheDrawCalls) {
  std::vector<std::pair<int, std::string>> runs;
  view_->SetDrawObserver([&](int row, int, const wxString& text, unsigned int attr) {
    if (!(attr & TERM_ATTR_REVERSE)) runs.emplace_back(row, std::string(text.utf8_str()));
  });
  Connect();
  HostSends("hello\r\n\x1b[1;31mwor\xc3\xa9ld\x1b[0m\r\n");
  ASSERT_TRUE(ScreenShows(0, "hello"));
  EXPECT_TRUE(ScreenShows(1, "wor\xc3\xa9ld"));
  bool hello = false, world = false;
  for (const auto& r : runs) {
    if (r.first == 0 && r.second.find("hello") != std::string::npos) hello = true;
    // The host's UTF-8 (the locale's code set) is drawn as that text.
    if (r.first == 1 && r.second.find("wor\xc3\xa9ld") != std::string::npos) world = true;
  }
  EXPECT_TRUE(hello);
  EXPECT_TRUE(world);
  // The cursor report reaches status pane 6: column 1 of row 3.
  EXPECT_TRUE(PumpUntil([&]() { return frame_->GetStatusPaneText(6) == "1, 3"; }));
}

TEST_F(TermViewGui, TypedAndMappedKeysReachTheHostAsBytes) {
  Connect();
  view_->HandleChar('l', false, false);
  view_->HandleChar('s', false, false);
  EXPECT_EQ("ls", HostReceived(2));

  EXPECT_TRUE(view_->HandleKeyDown(Key(kVkUp, true)));
  EXPECT_EQ("\x1b[A", HostReceived(3));

  // The keypad Enter is its own key in the maps; the main Enter is typed.
  EXPECT_TRUE(view_->HandleKeyDown(Key(kVkReturn, true)));
  EXPECT_EQ("\r", HostReceived(1));
  EXPECT_FALSE(view_->HandleKeyDown(Key(kVkReturn, false)));

  // Ctrl+Space and Alt combinations type nothing.
  view_->HandleChar(' ', true, false);
  view_->HandleChar('x', false, true);
  // A character goes out in the host's code set (the locale's UTF-8).
  view_->HandleChar(0xE9, false, false);
  EXPECT_EQ("\xc3\xa9", HostReceived(2, 500));
}

TEST_F(TermViewGui, LeftAltAsMetaSendsEscapeFirst) {
  GetSettings()->SetBool(setting::kAltKeyAsMeta, true);
  Connect();
  TermKeyInput k = Key('X');
  k.alt = true;
  k.left_alt = true;
  k.unicode = 'x';
  EXPECT_TRUE(view_->HandleKeyDown(k));
  EXPECT_EQ("\x1bx", HostReceived(2));

  // AltGr (Alt without the left Alt key) is not Meta.
  k.left_alt = false;
  EXPECT_FALSE(view_->HandleKeyDown(k));
  EXPECT_EQ("", HostReceived(1, 300));
}

TEST_F(TermViewGui, HeldKeysRepeatOnlyWhileTheHostAllowsIt) {
  Connect();
  TermKeyInput up = Key(kVkUp, true);
  up.repeat = true;
  EXPECT_TRUE(view_->HandleKeyDown(up));
  EXPECT_EQ("\x1b[A", HostReceived(3));
  HostSends("\x1b[?8l");  // auto-repeat off
  PumpUntil([]() { return false; }, 300);
  EXPECT_TRUE(view_->HandleKeyDown(up));
  EXPECT_EQ("", HostReceived(1, 300));
  up.repeat = false;
  EXPECT_TRUE(view_->HandleKeyDown(up));
  EXPECT_EQ("\x1b[A", HostReceived(3));
}

TEST_F(TermViewGui, ResizingTheWindowReportsTheNewSizeToTheHost) {
  Connect();
  ASSERT_FALSE(host_.WindowSizes().empty());
  int cols = view_->GetColumns(), rows = view_->GetRows();
  EXPECT_EQ(std::make_pair(cols, rows), host_.WindowSizes().back());
  wxSize size = frame_->GetSize();
  frame_->SetSize(wxSize(size.x + 10 * view_->GetCellWidth(), size.y + 5 * view_->GetCellHeight()));
  ASSERT_TRUE(PumpUntil([&]() {
    return view_->GetColumns() > cols && host_.WindowSizes().back().first == view_->GetColumns();
  }));
  EXPECT_EQ(std::make_pair(view_->GetColumns(), view_->GetRows()), host_.WindowSizes().back());
  EXPECT_GT(view_->GetRows(), rows);
  EXPECT_EQ(wxString::Format(" %dx%d", view_->GetColumns(), view_->GetRows()),
            frame_->GetStatusPaneText(2));
}

// A fixed size from the settings: a width of 0 or 1 gives two columns, so
// that a double-width line keeps a cell; the host hears the size.
TEST_F(TermViewGui, FixedSizeFromTheSettingsHasAtLeastTwoColumns) {
  Connect();
  const struct {
    int setting, columns;
  } kCases[] = {{0, 2}, {1, 2}, {2, 2}, {7, 7}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    GetSettings()->SetBool(setting::kIsFixedSizeTerminal, true);
    GetSettings()->SetInt(setting::kTerminalFixedXSize, c.setting);
    GetSettings()->SetInt(setting::kTerminalFixedYSize, 3);
    view_->ApplySettings();
    EXPECT_EQ(view_->GetColumns(), c.columns);
    EXPECT_EQ(view_->GetRows(), 3);
    ASSERT_TRUE(PumpUntil([&]() {
      return host_.WindowSizes().back() == std::make_pair(c.columns, 3);
    })) << host_.WindowSizes().back().first;
    // A double-width line shifted, then text that still arrives.
    HostSends("\x1b[H\x1b[2J\x1b#6" "2\x1b[@\r\nok");
    EXPECT_TRUE(ScreenShows(1, "ok")) << view_->ReadScreenRow(1);
  }
  GetSettings()->SetBool(setting::kIsFixedSizeTerminal, false);
}

// The special graphics the view draws itself: the checkerboard (0x61)
// fills its cell with every other pixel in the text colour; 0x5f is a blank
// cell; the scan lines 1, 3, 7 and 9 (0x6f, 0x70, 0x72, 0x73) are one line
// at their height; the control pictures (HT FF CR LF NL VT) are two small
// letters, top left and bottom right, not a box from a font without them.
TEST_F(TermViewGui, SpecialGraphicsAreDrawnByTheView) {
  Connect();
  HostSends("\x1b(0aaa_oprsbcdehi\x1b(B");
  ASSERT_TRUE(PumpUntil([&]() {
    return wxString::FromUTF8(view_->ReadScreenRow(0)).length() == 14;
  }));
  kvtest::SaveScreenshot("special-graphics");
  wxImage image = kvtest::BitmapPicture(view_->GetBackingBitmap());
  int w = view_->GetCellWidth(), h = view_->GetCellHeight();
  auto pixel = [&](int x, int y) {
    return (image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y);
  };
  int x0 = CSshTermEmulView::kMargin, y0 = CSshTermEmulView::kMargin;
  int background = pixel(x0 + 3 * w + w / 2, y0 + h / 2);
  // Text-colour pixels of cell `col` in [x, x + cw) x [y, y + ch) of it.
  auto ink = [&](int col, int x, int y, int cw, int ch) {
    int n = 0;
    for (int yy = y; yy < y + ch; yy++)
      for (int xx = x; xx < x + cw; xx++)
        if (pixel(x0 + col * w + xx, y0 + yy) != background) n++;
    return n;
  };
  // Three cells of checkerboard: each pixel differs from its right and its
  // lower neighbour, half of them are the background.
  int pixels = 0, unlike = 0;
  for (int y = y0; y < y0 + h - 1; y++)
    for (int x = x0; x < x0 + 3 * w - 1; x++) {
      pixels++;
      if (pixel(x, y) != pixel(x + 1, y) && pixel(x, y) != pixel(x, y + 1)) unlike++;
    }
  EXPECT_EQ(unlike, pixels);
  EXPECT_NEAR(ink(0, 0, 0, 3 * w, h), 3 * w * h / 2, 3 * w * h / 50 + 1);
  EXPECT_EQ(ink(3, 0, 0, w, h), 0) << "0x5f";
  const struct {
    int col, scan;
  } kScans[] = {{4, 1}, {5, 3}, {6, 7}, {7, 9}};
  for (const auto& s : kScans) {
    int first = -1, last = -1;
    for (int y = 0; y < h; y++)
      if (ink(s.col, 0, y, w, 1) > 0) {
        if (first < 0) first = y;
        last = y;
      }
    SCOPED_TRACE("scan line " + std::to_string(s.scan));
    EXPECT_NEAR(first, s.scan * h / 10, 1);
    EXPECT_LE(last - first, std::max(1, h / 12));
    EXPECT_EQ(ink(s.col, 0, first, w, 1), w);  // the whole width
  }
  for (int col = 8; col < 14; col++) {
    SCOPED_TRACE("control picture in column " + std::to_string(col));
    int top_left = ink(col, 0, 0, w / 2, h / 2), bottom_right = ink(col, w / 2, h / 2, w - w / 2, h - h / 2);
    int others = ink(col, w / 2, 0, w - w / 2, h / 2) + ink(col, 0, h / 2, w / 2, h - h / 2);
    EXPECT_GT(top_left, 0);
    EXPECT_GT(bottom_right, 0);
    EXPECT_LT(others, (top_left + bottom_right) / 2);
  }
}

TEST_F(TermViewGui, SelectionCopiesAndPastesTheText) {
  Connect();
  HostSends("alpha beta\r\n");
  ASSERT_TRUE(ScreenShows(0, "alpha beta"));
  wxPoint a = Cell(1, 0), b = Cell(9, 0);
  view_->MouseMove(a.x, a.y, false);  // the focus click is over
  view_->MouseDown(a.x, a.y, false);
  view_->MouseMove(b.x, b.y, true);
  view_->MouseUp(b.x, b.y);
  ASSERT_TRUE(view_->HasSelection());
  view_->OnEditCopy();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  EXPECT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  EXPECT_EQ("lpha beta", std::string(data.GetText().utf8_str()));  // both end cells included

  // A double click selects the word; Paste Selection sends it to the host.
  PumpUntil([]() { return false; }, 600);  // the drag's click is no longer recent
  view_->MouseDown(a.x, a.y, false);
  view_->MouseUp(a.x, a.y);
  view_->MouseDown(a.x, a.y, false);
  view_->MouseUp(a.x, a.y);
  view_->OnPasteSelection();
  EXPECT_EQ("alpha", HostReceived(5));

  // Paste turns line ends into CR, once per pass of the loop.
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject("a\r\nb\nc"));
  wxTheClipboard->Close();
  view_->OnEditPaste();
  view_->OnEditPaste();
  EXPECT_EQ("a\rb\rc", HostReceived(10, 500));

  view_->OnSelectNone();
  EXPECT_FALSE(view_->HasSelection());
}

// ---- text of a UTF-8 host

// e acute, u umlaut, euro, two double-width characters, e with a combining
// acute, box drawing and an invalid byte.
const char kUtf8Line[] =
    "caf\xc3\xa9 \xc3\xbc \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 "
    "\xe2\x94\x9c\xe2\x94\x80 a\xff" "b";
const char kUtf8Shown[] =
    "caf\xc3\xa9 \xc3\xbc \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 "
    "\xe2\x94\x9c\xe2\x94\x80 a\xef\xbf\xbd" "b";

// Starts xterm with the same text at the right of the display, for a
// screenshot of both; 0 when it cannot run.
pid_t StartXtermWith(const std::string& text) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("LC_ALL", "C.UTF-8", 1);
    std::string script = "printf '%s\\n' \"$0\"; sleep 60";
    execlp("xterm", "xterm", "-geometry", "40x6+700+20", "-fa", "Monospace", "-fs", "10",
           "-e", "sh", "-c", script.c_str(), text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid < 0 ? 0 : pid;
}

TEST_F(TermViewGui, Utf8TextIsDrawnCopiedAndTypedAsUtf8) {
  std::vector<std::string> runs;
  view_->SetDrawObserver([&](int row, int, const wxString& text, unsigned int) {
    if (row == 0) runs.emplace_back(text.utf8_str());
  });
  Connect();
  HostSends(std::string(kUtf8Line) + "\r\n");
  ASSERT_TRUE(ScreenShows(0, kUtf8Shown)) << view_->ReadScreenRow(0);
  // The double-width pair is drawn as whole characters, the mark with its
  // base.
  auto drawn = [&](const std::string& text) {
    for (const std::string& r : runs)
      if (r == text) return true;
    return false;
  };
  EXPECT_TRUE(drawn("\xe6\x97\xa5"));
  EXPECT_TRUE(drawn("e\xcc\x81"));

  // Copy gives the same text.
  wxPoint a = Cell(0, 0), b = Cell(view_->GetColumns() - 1, 0);
  view_->MouseMove(a.x, a.y, false);
  view_->MouseDown(a.x, a.y, false);
  view_->MouseMove(b.x, b.y, true);
  view_->MouseUp(b.x, b.y);
  view_->OnEditCopy();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  EXPECT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  EXPECT_EQ(kUtf8Shown, std::string(data.GetText().utf8_str()));
  view_->OnSelectNone();

  // Typed and pasted characters go out as UTF-8.
  view_->HandleChar(0xE9, false, false);
  view_->HandleChar(0x20AC, false, false);
  view_->HandleChar(0xFC, false, false);
  EXPECT_EQ("\xc3\xa9\xe2\x82\xac\xc3\xbc", HostReceived(7));
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8("\xe6\x97\xa5\xc3\xa9\n")));
  wxTheClipboard->Close();
  view_->OnEditPaste();
  EXPECT_EQ("\xe6\x97\xa5\xc3\xa9\r", HostReceived(6));

  pid_t xterm = StartXtermWith(kUtf8Line);
  PumpUntil([]() { return false; }, 1500);
  kvtest::SaveScreenshot("beside-xterm");
  if (xterm > 0) {
    kill(xterm, SIGTERM);
    waitpid(xterm, nullptr, 0);
  }
}

TEST_F(TermViewGui, ASingleBytePageStillWorksWhenChosen) {
  GetSettings()->SetInt(setting::kFontCharSet, 162);  // Windows-1254
  view_->ApplySettings();
  Connect();
  HostSends("\300\311\326\334 \320\335\r\n");
  EXPECT_TRUE(ScreenShows(0, "\xc3\x80\xc3\x89\xc3\x96\xc3\x9c \xc4\x9e\xc4\xb0"))
      << view_->ReadScreenRow(0);
  view_->HandleChar(0x11E, false, false);  // G breve
  view_->HandleChar(0xC9, false, false);
  EXPECT_EQ("\xd0\xc9", HostReceived(2));
  // A selection pasted to the host goes in the page's bytes too.
  wxPoint a = Cell(1, 0);
  view_->MouseMove(a.x, a.y, false);
  view_->MouseDown(a.x, a.y, false);
  view_->MouseUp(a.x, a.y);
  view_->MouseDown(a.x, a.y, false);
  view_->MouseUp(a.x, a.y);
  view_->OnPasteSelection();
  EXPECT_EQ("\300\311\326\334", HostReceived(4));
  kvtest::SaveScreenshot("windows-1254");
}

TEST_F(TermViewGui, WithoutAConnectionEnterAsksToConnect) {
  host_.SetConnected(false);
  view_->SetTerminalHost(&host_);
  EXPECT_FALSE(view_->HandleKeyDown(Key(kVkReturn)));
  view_->HandleKeyDown(Key('A'));
  EXPECT_TRUE(PumpUntil([&]() { return frame_->GetConnectRequests() == 1; }));
  EXPECT_EQ(0, host_.SessionsOpened());
}

TEST_F(TermViewGui, EndedSessionShowsItAndEnterOpensANewOne) {
  Connect();
  EXPECT_EQ(-1, view_->StartSession());  // already open
  EXPECT_EQ(1, host_.SessionsOpened());
  EXPECT_EQ("Connected to 127.0.0.1", frame_->GetIdleStatusText());
  host_.EndSession(0);
  EXPECT_EQ(0, view_->GetChannel());
  EXPECT_EQ("Channel closed - Press Enter/Space to restart", frame_->GetIdleStatusText());
  view_->HandleChar('x', false, false);  // dropped: no session
  EXPECT_FALSE(view_->HandleKeyDown(Key(kVkSpace)));
  ASSERT_TRUE(PumpUntil([&]() { return view_->GetChannel() != 0; }));
  EXPECT_EQ(2, host_.SessionsOpened());
  EXPECT_EQ("", HostReceived(1, 300));
}

TEST_F(TermViewGui, ClosingWhileStartingClosesOnceUp) {
  frame_->OnConnected(&host_);
  ASSERT_TRUE(view_->IsSessionStarting());
  frame_->Close();
  ASSERT_TRUE(PumpUntil([&]() { return wxTopLevelWindows.empty(); }));
  frame_ = nullptr;
}

TEST_F(TermViewGui, InitialDirectoryIsQuotedForTheShell) {
  view_->SetInitialRemoteDirectory("/tmp/it's $(x)");
  Connect();
  EXPECT_EQ("cd '/tmp/it'\\''s $(x)'\n", HostReceived(22));
}

struct QueryResult {
  bool called = false;
  std::string directory;
  bool none = false;
};

void OnDirectory(const char* dir, void* context) {
  auto* r = static_cast<QueryResult*>(context);
  r->called = true;
  r->none = dir == nullptr;
  if (dir) r->directory = dir;
}

TEST_F(TermViewGui, DirectoryQueryCapturesTheAnswerAndShowsWhatFollows) {
  QueryResult closed;
  view_->QueryRemoteDirectory(OnDirectory, &closed);
  EXPECT_TRUE(closed.called && closed.none);  // no session: at once, no answer

  Connect();
  QueryResult r;
  view_->QueryRemoteDirectory(OnDirectory, &r);
  EXPECT_EQ("pwd\n", HostReceived(4));
  HostSends("pwd\r\n/home/u\r\nprompt$ ");
  ASSERT_TRUE(PumpUntil([&]() { return r.called; }));
  EXPECT_EQ("/home/u", r.directory);
  EXPECT_TRUE(ScreenShows(0, "prompt$"));
  EXPECT_EQ("", view_->ReadScreenRow(1));
}

TEST_F(TermViewGui, TwoBellsWithinASecondBeepOnce) {
  Connect();
  HostSends("\a\a");
  ASSERT_TRUE(PumpUntil([&]() { return view_->GetBellCount() >= 1; }));
  PumpUntil([]() { return false; }, 200);
  EXPECT_EQ(1, view_->GetBellCount());
}

TEST_F(TermViewGui, ResetTerminalAsksAndKeepsTheSession) {
  Connect();
  HostSends("keep me\r\n");
  ASSERT_TRUE(ScreenShows(0, "keep me"));
  boxes_.answer = IDCANCEL;
  view_->OnResetTerminal();
  EXPECT_EQ("keep me", view_->ReadScreenRow(0));
  boxes_.answer = IDOK;
  view_->OnResetTerminal();
  EXPECT_EQ("", view_->ReadScreenRow(0));
  ASSERT_EQ(2u, boxes_.shown.size());
  EXPECT_EQ("Reset Terminal", boxes_.shown[1].request.caption);
  EXPECT_NE(0, view_->GetChannel());
  HostSends("after\r\n");
  EXPECT_TRUE(ScreenShows(0, "after"));
}

TEST_F(TermViewGui, KeyBindingFileAddsBindingsAndWarnsOnBadLines) {
  std::string path = home_.file("keys.ssm");
  std::string text =
      "# Tervalo Keymap File (do not delete or modify this line)\r\n\r\n"
      "VK_F5 = \"string(bound)\"\r\n"
      "nonsense\r\n";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  Connect();
  view_->LoadKeyBindingsFile(path);
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("User defined keymap file could not be read.", boxes_.shown[0].request.text);
  EXPECT_TRUE(view_->HandleKeyDown(Key(kVkF1 + 4)));
  EXPECT_EQ("bound", HostReceived(5));
}

}  // namespace

namespace {

TEST_F(TermViewGui, ScrollingBackShowsOlderLinesAndOutputReturnsToTheEnd) {
  GetSettings()->SetBool(setting::kTerminalScrollBottom, true);
  view_->ApplySettings();
  Connect();
  std::string text;
  for (int i = 0; i < 60; i++) text += "line " + std::to_string(i) + "\r\n";
  HostSends(text);
  int rows = view_->GetRows();
  ASSERT_TRUE(ScreenShows(rows - 2, "line 59"));
  int bottom = view_->GetTopLine();
  wxScrollWinEvent up(wxEVT_SCROLLWIN_PAGEUP, 0, wxVERTICAL);
  view_->GetEventHandler()->ProcessEvent(up);
  EXPECT_EQ(bottom - rows, view_->GetTopLine());
  EXPECT_EQ("line " + std::to_string(59 - rows), view_->ReadScreenRow(rows - 2));
  wxScrollWinEvent top(wxEVT_SCROLLWIN_TOP, 0, wxVERTICAL);
  view_->GetEventHandler()->ProcessEvent(top);
  EXPECT_EQ("line 0", view_->ReadScreenRow(0));  // the first used line
  HostSends("more\r\n");
  // The buffer keeps its length: the end is where it was.
  EXPECT_TRUE(PumpUntil([&]() { return view_->GetTopLine() == bottom; }));
  EXPECT_TRUE(ScreenShows(rows - 2, "more"));
}

// Screen rows as the draw calls left them: each run's text written at its
// column (plain ASCII runs; the cursor cell is drawn without the observer).
class DrawnRows {
 public:
  explicit DrawnRows(CSshTermEmulView* view) : view_(view) {
    view_->SetDrawObserver([this](int row, int col, const wxString& text, unsigned int) {
      ++runs_;
      std::string t(text.utf8_str());
      if (row < 0 || col < 0) return;
      if (static_cast<int>(rows_.size()) <= row) rows_.resize(row + 1);
      std::string& line = rows_[row];
      if (line.size() < col + t.size()) line.resize(col + t.size(), ' ');
      line.replace(col, t.size(), t);
    });
  }
  ~DrawnRows() { view_->SetDrawObserver(nullptr); }
  int runs() const { return runs_; }
  std::string Row(int row) const {
    std::string t = row < static_cast<int>(rows_.size()) ? rows_[row] : std::string();
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  bool Drew(const std::string& text) const {
    for (const std::string& r : rows_)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  CSshTermEmulView* view_;
  std::vector<std::string> rows_;
  int runs_ = 0;
};

// Pixels in which two pictures of the view differ.
int DifferingPixels(const wxImage& a, const wxImage& b) {
  if (a.GetSize() != b.GetSize()) return a.GetWidth() * a.GetHeight();
  int n = 0;
  const unsigned char *pa = a.GetData(), *pb = b.GetData();
  for (int i = 0; i < a.GetWidth() * a.GetHeight(); i++, pa += 3, pb += 3)
    if (pa[0] != pb[0] || pa[1] != pb[1] || pa[2] != pb[2]) n++;
  return n;
}

// The backing bitmap as it is, and as a whole redraw from the engine
// makes it (a size event of the same size repaints every cell).
void ExpectBackingMatchesAWholeRedraw(CSshTermEmulView* view) {
  wxImage shown = kvtest::BitmapPicture(view->GetBackingBitmap());
  wxSizeEvent same(view->GetSize());
  view->GetEventHandler()->ProcessEvent(same);
  wxImage redrawn = kvtest::BitmapPicture(view->GetBackingBitmap());
  EXPECT_EQ(0, DifferingPixels(shown, redrawn)) << "stale or missing cells on screen";
}

// The comparison above sees what changed: a picture taken after more
// output differs from one taken before it.
TEST_F(TermViewGui, APictureOfTheBackingShowsWhatWasDrawnSinceTheLastOne) {
  Connect();
  HostSends("before");
  ASSERT_TRUE(ScreenShows(0, "before"));
  PumpUntil([]() { return false; }, 100);
  wxImage before = kvtest::BitmapPicture(view_->GetBackingBitmap());
  HostSends("\r\nafter");
  ASSERT_TRUE(ScreenShows(1, "after"));
  PumpUntil([]() { return false; }, 100);
  wxImage after = kvtest::BitmapPicture(view_->GetBackingBitmap());
  EXPECT_GT(DifferingPixels(before, after), 0) << "the second picture is the first again";
}

TEST_F(TermViewGui, AFloodOfChunksIsDrawnOnceAFrameAndEndsOnTheRightScreen) {
  Connect();
  const int rows = view_->GetRows(), cols = view_->GetColumns();
  DrawnRows drawn(view_);
  // 2000 lines that fill the row, five to a chunk, the last without its
  // line end; handed over without a pause, as a flood comes in.
  auto line = [&](int n) {
    std::string t = "line " + std::to_string(n) + " ";
    while (static_cast<int>(t.size()) < cols) t += static_cast<char>('a' + (t.size() + n) % 26);
    return t;
  };
  for (int chunk = 0; chunk < 400; chunk++) {
    std::string text;
    for (int n = 5 * chunk; n < 5 * chunk + 5; n++) text += line(n) + (n < 1999 ? "\r\n" : "");
    view_->EmulateOutput(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  // The first chunk is drawn at once, the others wait for the frame's end.
  EXPECT_LE(drawn.runs(), 3 * rows);
  EXPECT_FALSE(drawn.Drew(line(1999))) << "drawn before the frame ended";
  ASSERT_EQ(line(1999), view_->ReadScreenRow(rows - 1));
  ASSERT_TRUE(PumpUntil([&]() { return drawn.Drew(line(1999)); }, 2000));
  PumpUntil([]() { return false; }, 100);
  // A few whole screens (the scroll bar's first showing resizes the
  // view and repaints it), not a screen or more per chunk.
  EXPECT_LE(drawn.runs(), 10 * rows) << "the screen was drawn more than a few times";
  for (int row = 0; row < rows; row++) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(line(2000 - rows + row), drawn.Row(row));
  }
  kvtest::SaveScreenshot("flood-end");
  // On a busy machine the scroll bar's late resize starts one more pass:
  // the picture is compared once the view has drawn nothing for a while.
  for (int quiet = 0, last = drawn.runs(), turns = 0; quiet < 3 && turns < 40; turns++) {
    PumpUntil([]() { return false; }, 100);
    quiet = drawn.runs() == last ? quiet + 1 : 0;
    last = drawn.runs();
  }
  ExpectBackingMatchesAWholeRedraw(view_);
}

// A narrower window takes a column away: its cells do not stay behind in
// the margin right of the new last column.
TEST_F(TermViewGui, TheColumnAWindowLosesDoesNotStayBehind) {
  Connect();
  PumpUntil([]() { return false; }, 300);  // the scroll bar's first resize
  const int cols = view_->GetColumns();
  HostSends("\x1b[H\x1b[2J" + std::string(static_cast<size_t>(cols), 'x'));
  ASSERT_TRUE(ScreenShows(0, std::string(static_cast<size_t>(cols), 'x')));
  wxSize size = frame_->GetSize();
  frame_->SetSize(wxSize(size.x - view_->GetCellWidth(), size.y));
  ASSERT_TRUE(PumpUntil([&]() { return view_->GetColumns() == cols - 1; }, 3000));
  PumpUntil([]() { return false; }, 200);
  kvtest::SaveScreenshot("narrower");
  ExpectBackingMatchesAWholeRedraw(view_);
}

TEST_F(TermViewGui, ScrollingBackDuringAPendingFrameLosesNoRedraw) {
  GetSettings()->SetBool(setting::kTerminalScrollBottom, false);
  view_->ApplySettings();
  Connect();
  std::string text;
  for (int i = 0; i < 60; i++) text += "line " + std::to_string(i) + "\r\n";
  auto host = [&](const std::string& bytes) {
    view_->EmulateOutput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  host(text);
  // The scroll bar's first range resizes the view once; let it settle.
  PumpUntil([]() { return false; }, 300);
  view_->SetFrameTimeForTesting(1000);
  DrawnRows drawn(view_);
  host("\x1b[4;1Hdrawn row");
  ASSERT_TRUE(drawn.Drew("drawn row")) << "output after a quiet frame is drawn at once";
  // Right after a drawn chunk: this one waits for the frame's end ...
  host("\x1b[5;1Hchanged row");
  EXPECT_FALSE(drawn.Drew("changed row")) << "drawn before the frame ended";
  // ... while the user scrolls back: the drawn rows move down three, and
  // the waiting row moves with them.
  int top = view_->GetTopLine();
  wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
  wheel.m_wheelRotation = 120;
  view_->GetEventHandler()->ProcessEvent(wheel);
  ASSERT_EQ(top - 3, view_->GetTopLine());
  EXPECT_EQ("changed row", view_->ReadScreenRow(7));
  ASSERT_TRUE(PumpUntil([&]() { return drawn.Drew("changed row"); }, 3000));
  PumpUntil([]() { return false; }, 100);
  ASSERT_EQ(top - 3, view_->GetTopLine());
  kvtest::SaveScreenshot("scrolled-back");
  ExpectBackingMatchesAWholeRedraw(view_);
}

// A key's echo is drawn as it arrives, also within a frame of earlier
// output; output within that frame with no key between still waits for
// the frame's end.  The clock is the test's: the frame timer has no time
// to fire.
TEST_F(TermViewGui, TheEchoOfAKeyIsDrawnAtOnceWithinAFrameOfEarlierOutput) {
  Connect();
  PumpUntil([]() { return false; }, 300);  // the scroll bar's first resize
  long long now = 1000000;
  view_->SetClockForTesting([&now]() { return now; });
  DrawnRows drawn(view_);
  auto host = [&](const std::string& bytes) {
    view_->EmulateOutput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  host("\x1b[H\x1b[2Jprompt$ ");
  ASSERT_TRUE(drawn.Drew("prompt$")) << "output after a quiet frame is drawn at once";
  now += 5;
  view_->HandleChar('x', false, false);
  ASSERT_EQ("x", HostReceived(1));
  now += 5;
  host("x");
  EXPECT_EQ("prompt$ x", drawn.Row(0)) << "the echo waited for the frame's end";
  // Ten milliseconds later, more output and no key: it waits.
  now += 10;
  host("\r\nlater");
  EXPECT_FALSE(drawn.Drew("later"));
  ASSERT_TRUE(PumpUntil([&]() { return drawn.Drew("later"); }, 2000));
}

// A key already queued for the window is handled before host data that
// came after it is taken in: when the data is drawn, the key has gone to
// the host.
TEST_F(TermViewGui, AQueuedKeyRunsBeforeHostDataIsTakenIn) {
  Connect();
  wxUIActionSimulator sim;
  ASSERT_NO_FATAL_FAILURE(TakeRealInput(sim));
  std::string at_draw = "(not drawn)";
  view_->SetDrawObserver([&](int, int, const wxString& text, unsigned int) {
    if (text.Find("host data") == wxNOT_FOUND || at_draw != "(not drawn)") return;
    at_draw.clear();
    unsigned char buf[64];
    for (int n; (n = ssh_stream_read(host_.PeerStream(), buf, sizeof buf)) > 0;)
      at_draw.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  });
  // The key waits in the window system's queue: nothing here runs the
  // event loop.
  ASSERT_EQ(0, kvtest::RunCommand({"xdotool", "key", "q"}).status);
  gdk_display_sync(gdk_display_get_default());
  const std::string data = "host data";
  view_->OnHostData(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  view_->SetDrawObserver(nullptr);
  EXPECT_EQ("q", at_draw);
}

TEST_F(TermViewGui, RealKeyEventsTakeTheKeystrokeRoad) {
  Connect();
  wxUIActionSimulator sim;
  ASSERT_NO_FATAL_FAILURE(TakeRealInput(sim));
  sim.Char('q');
  EXPECT_EQ("q", HostReceived(1));
  sim.Char(WXK_UP);
  EXPECT_EQ("\x1b[A", HostReceived(3));
  sim.Char('c', wxMOD_CONTROL);
  EXPECT_EQ("\x03", HostReceived(1));
}

}  // namespace

namespace {

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

TEST_F(TermViewGui, SessionLogHasHeaderOutputAndFooterOnce) {
  GetSettings()->SetString(setting::kHostName, "logged.example");
  kvtest::LogFileChoice log;
  ASSERT_TRUE(kvtest::ChooseLogFileInHome(home_, "session.txt", frame_, &log));
  const std::string& path = log.path;
  Connect();
  view_->OnLogSession();
  ASSERT_TRUE(view_->IsSessionLogOn());
  EXPECT_FALSE(log.asked_in.empty());  // the user base folder when none was set
  EXPECT_EQ(home_.file("logs"), GetSettings()->GetCString(setting::kLogFileDirectory));
  HostSends("logged line\r\n");
  ASSERT_TRUE(ScreenShows(0, "logged line"));
  view_->OnLogSession();
  EXPECT_FALSE(view_->IsSessionLogOn());
  std::string text = kvtest::ReadTextFile(path);
  EXPECT_EQ(0u, text.find("\r\n<<< Log from logged.example started ")) << text;
  EXPECT_NE(std::string::npos, text.find("logged line")) << text;
  EXPECT_EQ(1u, Count(text, "<<< Log from logged.example ended ")) << text;
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // An existing file: No appends, Cancel changes nothing, Yes overwrites.
  boxes_.answer = IDNO;
  view_->OnLogSession();
  ASSERT_TRUE(view_->IsSessionLogOn());
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ("File Already Exists", boxes_.shown.back().request.caption);
  // Closing the window ends the log with its footer.
  frame_->Close();
  ASSERT_TRUE(PumpUntil([]() { return wxTopLevelWindows.empty(); }));
  frame_ = nullptr;
  text = kvtest::ReadTextFile(path);
  EXPECT_EQ(2u, Count(text, " started ")) << text;
  EXPECT_EQ(2u, Count(text, " ended ")) << text;
}

TEST_F(TermViewGui, ClosingTheLastWindowEndsTheSessionLogOnce) {
  // The last window's close runs the Exit sequence, not the close handler:
  // the log gets its footer before it, and only once.
  std::string path = home_.file("last.txt");
  frame_->SetLogFileChooser([&](const std::string&) { return path; });
  Connect();
  view_->OnLogSession();
  ASSERT_TRUE(view_->IsSessionLogOn());
  static_cast<CMainFrame*>(frame_)->PrepareLastFrameClose();
  EXPECT_EQ(1u, Count(kvtest::ReadTextFile(path), " ended ")) << kvtest::ReadTextFile(path);
  frame_->Close(true);
  ASSERT_TRUE(PumpUntil([]() { return wxTopLevelWindows.empty(); }));
  frame_ = nullptr;
  EXPECT_EQ(1u, Count(kvtest::ReadTextFile(path), " ended ")) << kvtest::ReadTextFile(path);
}

TEST_F(TermViewGui, SessionLogOverwriteAndCancel) {
  std::string path = home_.file("old.txt");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("old contents", f);
  fclose(f);
  frame_->SetLogFileChooser([&](const std::string&) { return path; });
  Connect();
  boxes_.answer = IDCANCEL;
  view_->OnLogSession();
  EXPECT_FALSE(view_->IsSessionLogOn());
  EXPECT_EQ("old contents", kvtest::ReadTextFile(path));
  boxes_.answer = IDYES;
  view_->OnLogSession();
  EXPECT_TRUE(view_->IsSessionLogOn());
  EXPECT_EQ(0u, kvtest::ReadTextFile(path).find("\r\n<<< Log from "));
  // Reset Terminal ends the log with the old engine.
  boxes_.answer = IDOK;
  view_->OnResetTerminal();
  EXPECT_FALSE(view_->IsSessionLogOn());
  EXPECT_FALSE(frame_->IsLogging());
  EXPECT_EQ(1u, Count(kvtest::ReadTextFile(path), " ended "));
  frame_->SetLogFileChooser([](const std::string&) { return std::string(); });
  view_->OnLogSession();  // cancelled in the dialog
  EXPECT_FALSE(view_->IsSessionLogOn());
}

}  // namespace

namespace {

TEST_F(TermViewGui, FoundTextIsSelectedAndScrolledIntoView) {
  Connect();
  std::string text;
  for (int i = 0; i < 80; i++) text += "row " + std::to_string(i) + "\r\n";
  HostSends(text);
  int rows = view_->GetRows();
  ASSERT_TRUE(ScreenShows(rows - 2, "row 79"));
  char* buffer = nullptr;
  size_t len = 0;
  ASSERT_TRUE(view_->ReadScrollbackText(&buffer, &len));
  std::string all(buffer, len);
  ssh_xfree(buffer);
  ASSERT_EQ(0u, all.find("row 0\r\nrow 1\r\n"));  // line n of the text is used line n

  view_->SelectFoundText(0, 5, 5);
  int col = -2, line = -2;
  view_->GetSelectionPosition(&col, &line);
  EXPECT_EQ(0, col);
  EXPECT_EQ(5, line);
  // Line 5 is on the screen now, a third of the way down (at most).
  bool visible = false;
  for (int r = 0; r < rows; r++) visible |= view_->ReadScreenRow(r) == "row 5";
  EXPECT_TRUE(visible);
  view_->OnEditCopy();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  EXPECT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  EXPECT_EQ("row 5", std::string(data.GetText().utf8_str()));

  view_->OnSelectNone();
  view_->GetSelectionPosition(&col, &line);
  EXPECT_EQ(-1, col);
  EXPECT_EQ(-1, line);
  view_->SetLastFindText("needle");
  EXPECT_EQ("needle", view_->GetLastFindText());
}

}  // namespace

namespace {

TEST_F(TermViewGui, HoveredWebAddressShowsAndOpensWithoutItsComma) {
  std::string opened = home_.file("opened.txt");
  std::string opener = home_.file("opener.sh");
  FILE* f = fopen(opener.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fprintf(f, "#!/bin/sh\nprintf '%%s|%%s' \"$#\" \"$1\" > '%s'\n", opened.c_str());
  fclose(f);
  ASSERT_EQ(0, chmod(opener.c_str(), 0700));
  platform::SetShellOpenProgram(opener);
  Connect();
  std::string idle = std::string(frame_->GetIdleStatusText().utf8_str());
  HostSends("see http://example.com/x?a=1, ok\r\n");
  ASSERT_TRUE(ScreenShows(0, "see http://example.com/x?a=1, ok"));
  wxPoint on = Cell(8, 0), off = Cell(1, 0);
  view_->MouseMove(on.x, on.y, false);
  EXPECT_EQ("http://example.com/x?a=1", std::string(frame_->GetIdleStatusText().utf8_str()));
  view_->MouseDown(on.x, on.y, false);
  view_->MouseUp(on.x, on.y);
  EXPECT_TRUE(PumpUntil([&]() { return kvtest::ReadTextFile(opened) == "1|http://example.com/x?a=1"; }))
      << kvtest::ReadTextFile(opened);
  view_->MouseMove(off.x, off.y, false);
  EXPECT_EQ(idle, std::string(frame_->GetIdleStatusText().utf8_str()));
  platform::SetShellOpenProgram("");
}

}  // namespace

namespace {

std::string SelectionText(CSshTermEmulView* view) {
  char* text = nullptr;
  size_t len = 0;
  term_read_selection(view->GetEngine(), &text, &len, "\n");
  std::string out = text ? std::string(text, len) : std::string();
  ssh_xfree(text);
  return out;
}

TEST_F(TermViewGui, QuickClicksCycleCharacterWordLineAndBack) {
  Connect();
  HostSends("alpha beta\r\ngamma\r\n");
  ASSERT_TRUE(ScreenShows(1, "gamma"));
  wxPoint p = Cell(7, 0);
  view_->MouseMove(p.x, p.y, false);
  // A single click only anchors; the fifth starts over by characters.
  const char* want[] = {"", "beta", "alpha beta", nullptr, "e"};
  for (int click = 0; click < 5; click++) {
    view_->MouseDown(p.x, p.y, false);
    view_->MouseUp(p.x, p.y);
    if (want[click]) {
      EXPECT_EQ(want[click], SelectionText(view_)) << "click " << click + 1;
    }
  }
}

TEST_F(TermViewGui, ASelectedSpaceCountsAsNoSelection) {
  GetSettings()->SetBool(setting::kX11Select, true);
  Connect();
  HostSends("a b\r\n");
  ASSERT_TRUE(ScreenShows(0, "a b"));
  wxPoint p = Cell(1, 0);
  view_->MouseMove(p.x, p.y, false);
  view_->MouseDown(p.x, p.y, false);
  view_->MouseUp(p.x, p.y);
  EXPECT_FALSE(view_->HasSelection());
  EXPECT_EQ(0, term_query_selection(view_->GetEngine()));  // and it was cleared
}

}  // namespace

namespace {

// Keys the terminal type leaves open, as xterm sends them, from real key
// events through the window system.
struct RealKeyCase {
  const char* name;
  int key;
  int modifiers;
  std::string bytes;
};

const RealKeyCase kRealKeyCases[] = {
    {"shift tab", WXK_TAB, wxMOD_SHIFT, "\x1b[Z"},
    {"control slash", '/', wxMOD_CONTROL, "\x1f"},
    {"control bracket", '[', wxMOD_CONTROL, "\x1b"},
    {"control space", ' ', wxMOD_CONTROL, std::string(1, '\0')},
    {"control up", WXK_UP, wxMOD_CONTROL, "\x1b[1;5A"},
    {"alt up", WXK_UP, wxMOD_ALT, "\x1b[1;3A"},
    {"up after alt up", WXK_UP, wxMOD_NONE, "\x1b[A"},
    {"shift left", WXK_LEFT, wxMOD_SHIFT, "\x1b[1;2D"},
    {"control home", WXK_HOME, wxMOD_CONTROL, "\x1b[1;5H"},
    {"shift end", WXK_END, wxMOD_SHIFT, "\x1b[1;2F"},
    {"shift F1", WXK_F1, wxMOD_SHIFT, "\x1b[1;2P"},
    {"control F5", WXK_F5, wxMOD_CONTROL, "\x1b[15;5~"},
    {"control page down", WXK_PAGEDOWN, wxMOD_CONTROL, "\x1b[6;5~"},
};

TEST_F(TermViewGui, RealModifiedKeysSendWhatXtermSends) {
  GetSettings()->SetString(setting::kTerminalType, "xterm");
  view_->ApplySettings();
  Connect();
  wxUIActionSimulator sim;
  ASSERT_NO_FATAL_FAILURE(TakeRealInput(sim));
  for (const RealKeyCase& c : kRealKeyCases) {
    sim.Char(c.key, c.modifiers);
    EXPECT_EQ(c.bytes, HostReceived(c.bytes.size() + 1, 400)) << c.name;
  }
}

}  // namespace

namespace {

// Whether a pixel row of a screen cell (y from the cell's top) holds
// pixels that differ from the background.
bool CellRowInked(const wxImage& image, int col, int row, int y, int cell_w, int cell_h,
                  const wxColour& background) {
  for (int x = 0; x < cell_w; x++) {
    int px = CSshTermEmulView::kMargin + col * cell_w + x;
    int py = CSshTermEmulView::kMargin + row * cell_h + y;
    int d = std::abs(image.GetRed(px, py) - background.Red()) +
            std::abs(image.GetGreen(px, py) - background.Green()) +
            std::abs(image.GetBlue(px, py) - background.Blue());
    if (d > 60) return true;
  }
  return false;
}

// The first row of a screen cell, counted from the cell's top, whose
// pixels differ from the background; the cell height when none does.
int FirstInkedRow(const wxImage& image, int col, int row, int cell_w, int cell_h,
                  const wxColour& background) {
  for (int y = 0; y < cell_h; y++)
    if (CellRowInked(image, col, row, y, cell_w, cell_h, background)) return y;
  return cell_h;
}

// The last such row; -1 when none is.
int LastInkedRow(const wxImage& image, int col, int row, int cell_w, int cell_h,
                 const wxColour& background) {
  for (int y = cell_h - 1; y >= 0; y--)
    if (CellRowInked(image, col, row, y, cell_w, cell_h, background)) return y;
  return -1;
}

// Accented capitals keep their accents: in a single-byte code page
// (Windows-1254) the cells of À É Ö Ü hold ink above the top of A E O U,
// whatever the face.
TEST_F(TermViewGui, AccentedCapitalsAreDrawnWhole) {
  GetSettings()->SetInt(setting::kFontCharSet, 162);
  for (const char* face : {"Courier New", "DejaVu Sans Mono"}) {
    GetSettings()->SetString(setting::kFontName, face);
    view_->ApplySettings();
    if (view_->GetChannel() == 0) Connect();
    HostSends("\x1b[H\x1b[2J\300\311\326\334AEOU");
    ASSERT_TRUE(PumpUntil(
        [&]() { return view_->ReadScreenRow(0).find("AEOU") != std::string::npos; }));
    PumpUntil([]() { return false; }, 200);
    wxImage image = kvtest::BitmapPicture(view_->GetBackingBitmap());
    int w = view_->GetCellWidth(), h = view_->GetCellHeight();
    wxColour background(image.GetRed(CSshTermEmulView::kMargin + 20 * w + 1,
                                     CSshTermEmulView::kMargin + 1),
                        image.GetGreen(CSshTermEmulView::kMargin + 20 * w + 1,
                                       CSshTermEmulView::kMargin + 1),
                        image.GetBlue(CSshTermEmulView::kMargin + 20 * w + 1,
                                      CSshTermEmulView::kMargin + 1));
    for (int i = 0; i < 4; i++) {
      int accented = FirstInkedRow(image, i, 0, w, h, background);
      int plain = FirstInkedRow(image, i + 4, 0, w, h, background);
      EXPECT_LT(plain, h) << face << " letter " << i;
      EXPECT_LT(accented, plain) << face << " letter " << i << ", cell height " << h;
    }
    kvtest::SaveScreenshot(face);
  }
}

// The special-graphics glyphs that come from the font stand on the
// baseline of the letters beside them: the pound sign and pi end on the
// pixel row where L and n end, also in a face whose accents make the cell
// taller than the face's ascent.
TEST_F(TermViewGui, SpecialGraphicsGlyphsStandOnTheLettersBaseline) {
  for (const char* face : {"Courier New", "DejaVu Sans Mono"}) {
    SCOPED_TRACE(face);
    GetSettings()->SetString(setting::kFontName, face);
    view_->ApplySettings();
    if (view_->GetChannel() == 0) Connect();
    HostSends("\x1b[H\x1b[2J\x1b(0}{\x1b(BLn");
    ASSERT_TRUE(PumpUntil([&]() {
      return wxString::FromUTF8(view_->ReadScreenRow(0)).length() == 4;
    }));
    PumpUntil([]() { return false; }, 200);
    wxImage image = kvtest::BitmapPicture(view_->GetBackingBitmap());
    int w = view_->GetCellWidth(), h = view_->GetCellHeight();
    int bx = CSshTermEmulView::kMargin + 20 * w + 1, by = CSshTermEmulView::kMargin + 1;
    wxColour background(image.GetRed(bx, by), image.GetGreen(bx, by), image.GetBlue(bx, by));
    for (int col = 0; col < 2; col++) {
      SCOPED_TRACE("column " + std::to_string(col));
      int letter = LastInkedRow(image, col + 2, 0, w, h, background);
      ASSERT_GE(letter, 0) << "the letter shows nothing";
      EXPECT_EQ(letter, LastInkedRow(image, col, 0, w, h, background)) << "cell height " << h;
    }
    kvtest::SaveScreenshot(face);
  }
}

}  // namespace

namespace {

// With FontSynchronizeSize the font follows the window: its cells, accents
// included, fit 24 rows into the window's height, whatever the face (a
// face whose sizes step by more than a pixel may leave room for more).
TEST_F(TermViewGui, SynchronisedFontFitsTwentyFourRows) {
  GetSettings()->SetBool(setting::kFontSynchronizeSize, true);
  Connect();
  int step = 0;
  for (const char* face : {"Courier New", "DejaVu Sans Mono"}) {
    GetSettings()->SetString(setting::kFontName, face);
    for (int cell : {16, 21}) {
      // A new height for every step, so that the font is made again.
      int height = 24 * cell + 2 * CSshTermEmulView::kMargin + ++step;
      wxSize client = view_->GetClientSize();
      frame_->SetSize(frame_->GetSize() + wxSize(0, height - client.y));
      ASSERT_TRUE(PumpUntil([&]() { return view_->GetClientSize().y == height; }, 5000))
          << face << " " << view_->GetClientSize().y;
      EXPECT_TRUE(PumpUntil([&]() { return view_->GetRows() >= 24; }, 2000))
          << face << " cell " << cell << ": " << view_->GetRows() << " rows of "
          << view_->GetCellHeight();
      EXPECT_LE(view_->GetCellHeight(), cell) << face;
      EXPECT_GE(view_->GetCellHeight(), cell - 4) << face;
    }
  }
  GetSettings()->SetBool(setting::kFontSynchronizeSize, false);
}

}  // namespace

// A view in a window of its own, its frame a small fake: what the view asks
// of its frame reaches the link.
namespace {

using kvtest::PumpUntil;

class FakeFrameLink : public TermFrameLink {
 public:
  explicit FakeFrameLink(wxWindow* window) : window_(window) {}
  wxWindow* GetFrameWindow() override { return window_; }
  bool IsStandardSize() const override { return true; }
  int GetFrameCount() const override { return frame_count; }
  void ShowStatusPaneText(int pane, const std::string& text) override {
    if (pane == 7) clock_text = text;
  }
  void ShowIdleText(const std::string& text) override { idle_text = text; }
  std::string GetIdleText() const override { return idle_text; }
  void ShowHostTitle(const std::string& title) override { host_title = title; }
  void UpdateFirewallStatus(bool show) override { firewall = show; }
  void OnCursorPosition(int column, int row) override { cursor = {column, row}; }
  int ToggleSessionLog(SshTerm engine) override {
    log_engine = engine;
    return 1;
  }
  void StopLog(SshTerm) override {}
  void ForgetLogEngine(SshTerm) override {}
  void PostConnect() override { connects++; }
  void PostClose() override { closes++; }
  void PumpFrameMessages() override { pumps++; }

  int frame_count = 1;
  std::string clock_text, idle_text, host_title;
  bool firewall = false;
  std::pair<int, int> cursor{0, 0};
  SshTerm log_engine = nullptr;
  int connects = 0, closes = 0, pumps = 0;

 private:
  wxWindow* window_;
};

class TermViewLinkGui : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    home_.Enter();
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "");
    GetSettings()->SetString(setting::kTerminalType, "xterm");
    GetSettings()->SetBool(setting::kCloseWindowOnSessionClose, false);
    window_ = new wxFrame(nullptr, wxID_ANY, "plain window", wxPoint(20, 20), wxSize(640, 420));
    link_ = std::make_unique<FakeFrameLink>(window_);
    view_ = new CSshTermEmulView;
    view_->AttachFrame(link_.get());
    ASSERT_TRUE(view_->Create(window_));
    window_->Show();
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetEngine() != nullptr; }));
  }
  void TearDown() override {
    if (window_) window_->Destroy();
    PumpUntil([]() {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 1000);
    wxTheApp->ProcessIdle();
    GetSettings()->SetBool(setting::kCloseWindowOnSessionClose, false);
  }
  kvtest::PrivateHome home_;
  kvtest::RecordingMessageBoxes boxes_;
  StreamPairTerminalHost host_;
  wxFrame* window_ = nullptr;
  std::unique_ptr<FakeFrameLink> link_;
  CSshTermEmulView* view_ = nullptr;
};

TEST_F(TermViewLinkGui, TheSessionTheHostAndTheCursorReachTheFrameLink) {
  view_->SetTerminalHost(&host_);
  view_->StartSession();
  ASSERT_TRUE(PumpUntil([&]() { return view_->GetChannel() != 0; }));
  EXPECT_TRUE(link_->firewall);
  EXPECT_EQ(link_->idle_text, "Connected to 127.0.0.1");

  const std::string output = "\x1b]0;remote title\x07" "abc";
  ASSERT_EQ(static_cast<int>(output.size()),
            ssh_stream_write(host_.PeerStream(), reinterpret_cast<const unsigned char*>(output.data()),
                             output.size()));
  EXPECT_TRUE(PumpUntil([&]() { return link_->host_title == "remote title"; }))
      << link_->host_title;
  EXPECT_TRUE(PumpUntil([&]() { return link_->cursor == std::make_pair(4, 1); }))
      << link_->cursor.first << "," << link_->cursor.second;
  EXPECT_TRUE(PumpUntil([&]() { return !link_->clock_text.empty(); }, 2500));

  view_->OnLogSession();
  EXPECT_EQ(link_->log_engine, view_->GetEngine());
  EXPECT_TRUE(view_->IsSessionLogOn());

  // The window closes with the session when other windows remain.
  GetSettings()->SetBool(setting::kCloseWindowOnSessionClose, true);
  link_->frame_count = 2;
  host_.EndSession(0);
  EXPECT_EQ(0, view_->GetChannel());
  EXPECT_FALSE(link_->firewall);
  EXPECT_EQ(link_->closes, 1);
  EXPECT_EQ(link_->idle_text, "Channel closed - Press Enter/Space to restart");
}

TEST_F(TermViewLinkGui, KeysWithoutAConnectionAskTheFrameToConnect) {
  host_.SetConnected(false);
  view_->SetTerminalHost(&host_);
  TermKeyInput enter;
  enter.vk = kVkReturn;
  EXPECT_FALSE(view_->HandleKeyDown(enter));
  EXPECT_EQ(link_->connects, 1);
  EXPECT_EQ(0, host_.SessionsOpened());
}

}  // namespace

// The terminal window's own commands as the program wires them: the menu
// bar and toolbar every frame gets, and the application's command handler
// bound after the frame was made.  Toolbar buttons and menu items reach the
// view under the ids they really send, the terminal's menus sit in the menu
// bar with their states, and New Terminal In Current Directory opens a
// window whose shell starts where this one is.  Among other X programs
// (xclip), driven by real mouse and key events: a selection made with the
// mouse is the PRIMARY selection, the middle button pastes whatever program
// holds PRIMARY, Paste Selection is enabled while PRIMARY holds text,
// Ctrl+Insert and Shift+Insert copy and paste through the frame's
// accelerators, and what is copied has LF line ends.  The host is an
// in-process stream pair that the test reads and writes.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/terminalhost.h"
#include "client/terminal/termview_wx.h"
#include "qsh32/net/sshstream.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/primary_owner.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/client/terminal/host_reader.h"
#include "tests/client/terminal/log_file_choice.h"
#include "tests/client/terminal/xclip_peer.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;
using kvtest::XclipOffer;
using kvtest::XclipRead;

// What the view sent to the host so far (waits until `want` bytes came).
std::string Received(StreamPairTerminalHost& host, size_t want, int ms = 2000) {
  std::string got;
  kvtest::ReadFromView(host, &got, want, ms);
  return got;
}

std::string ClipboardText() {
  if (!wxTheClipboard->Open()) return "<no clipboard>";
  wxTextDataObject data;
  bool ok = wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  return ok ? std::string(data.GetText().utf8_str()) : "<no text>";
}

// wx's complaints (invalid ids, checks on items that cannot be checked),
// recorded instead of shown.
std::vector<std::string>& WxAsserts() {
  static std::vector<std::string> asserts;
  return asserts;
}
void RecordWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
  (void)func;
  WxAsserts().push_back(std::string(file.utf8_str()) + ":" + std::to_string(line) + " " +
                        std::string(cond.utf8_str()) + " " + std::string(msg.utf8_str()));
}

void SetClipboardText(const char* text) {
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
}

class FrameTerminalGui : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    home_.Enter();
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetInt(setting::kScrollBackBufferSize, 200);
    GetSettings()->SetBool(setting::kX11Select, false);
    GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "");
    CSshClientApp::Get().ResetForTesting();
    previous_assert_handler_ = wxSetAssertHandler(RecordWxAssert);
    WxAsserts().clear();
    frame_ = MakeFrame();
    ASSERT_NE(nullptr, frame_);
    view_ = frame_->GetView();
    toolbar_ = dynamic_cast<CFrameToolBar*>(frame_->GetMainToolBar());
    ASSERT_NE(nullptr, toolbar_);
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetEngine() != nullptr; }));
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    for (CFrameTerminal* f : {frame_, second_})
      if (f) f->Destroy();
    PumpUntil([]() {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 1000);
    wxTheApp->ProcessIdle();
    std::string asserts;
    for (const std::string& a : WxAsserts()) asserts += a + "\n";
    EXPECT_TRUE(WxAsserts().empty()) << asserts;
    wxSetAssertHandler(previous_assert_handler_);
  }

  // A terminal window with the program's menu bar, toolbar and
  // application command handler, made in the program's order.
  static CFrameTerminal* MakeFrame() {
    auto* frame = new CFrameTerminal;
    if (!frame->Create(nullptr, "terminal", wxPoint(20, 20), wxSize(640, 420), true)) {
      frame->Destroy();
      return nullptr;
    }
    ConnectFrameToApp(frame);
    frame->Show();
    return frame;
  }

  void Connect() {
    frame_->OnConnected(&host_);
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetChannel() != 0; }));
  }
  void HostSends(const std::string& bytes) {
    ASSERT_NE(nullptr, host_.PeerStream());
    ASSERT_EQ(static_cast<int>(bytes.size()),
              ssh_stream_write(host_.PeerStream(),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size()));
  }
  // Whether some screen row shows exactly the text (waiting for it).
  bool Shown(const std::string& text) {
    return PumpUntil([&]() {
      for (int row = 0; row < view_->GetRows(); ++row)
        if (view_->ReadScreenRow(row) == text) return true;
      return false;
    });
  }
  bool ScreenShows(int row, const std::string& text) {
    return PumpUntil([&]() { return view_->ReadScreenRow(row) == text; });
  }
  // A click on the toolbar button of the command.
  void ClickTool(int command) {
    int id = CommandToWxId(command);
    ASSERT_NE(nullptr, toolbar_->FindTool(id)) << command;
    frame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    ASSERT_TRUE(toolbar_->GetToolEnabled(id)) << command;
    toolbar_->OnLeftClick(id, false);
  }
  // The menu item of the command, with its state as an opened menu shows.
  wxMenuItem* Item(int command) {
    frame_->GetMenuBar()->UpdateMenus();
    return frame_->GetMenuBar()->FindItem(CommandToWxId(command));
  }
  // Choosing the menu item of the command.
  void ChooseMenu(int command) {
    wxMenuItem* item = Item(command);
    ASSERT_NE(nullptr, item) << command;
    ASSERT_TRUE(item->IsEnabled()) << command;
    frame_->ProcessCommand(item);
  }

  // Real input from here on: keys go to the active window, on a display
  // without a window manager to the one under the pointer.
  void TakeRealInput() {
    frame_->Raise();
    view_->SetFocus();
    wxPoint inside = view_->ClientToScreen(Cell(20, 10));
    sim_.MouseMove(inside);
    ASSERT_TRUE(PumpUntil([&]() { return wxFindWindowAtPoint(inside) == view_; }, 2000));
    ASSERT_TRUE(PumpUntil([&]() { return view_->HasFocus(); }, 2000));
  }
  // Client pixel of the middle of a screen cell.
  wxPoint Cell(int col, int row) {
    return wxPoint(CSshTermEmulView::kMargin + col * view_->GetCellWidth() +
                       view_->GetCellWidth() / 2,
                   CSshTermEmulView::kMargin + row * view_->GetCellHeight() +
                       view_->GetCellHeight() / 2);
  }
  void Settle() { PumpUntil([]() { return false; }, 200); }
  // A drag with the left button from one cell to another.
  void Drag(int col0, int row0, int col1, int row1) {
    sim_.MouseMove(view_->ClientToScreen(Cell(col0, row0)));
    Settle();
    sim_.MouseDown(wxMOUSE_BTN_LEFT);
    Settle();
    sim_.MouseMove(view_->ClientToScreen(Cell(col1, row1)));
    Settle();
    sim_.MouseUp(wxMOUSE_BTN_LEFT);
    Settle();
  }
  void Press(int key, int modifiers) {
    sim_.Char(key, modifiers);
    Settle();
  }
  // Paste Selection as the toolbar and the Edit menu show it.
  bool PasteSelectionEnabled() {
    int id = CommandToWxId(kCmdPasteSelection);
    frame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    bool on_bar = toolbar_->GetToolEnabled(id);
    EXPECT_EQ(on_bar, Item(kCmdPasteSelection)->IsEnabled());
    return on_bar;
  }
  bool PasteSelectionBecomes(bool enabled) {
    return PumpUntil([&]() { return PasteSelectionEnabled() == enabled; }, 5000);
  }
  std::string File(const std::string& name, const std::string& text) {
    std::string path = home_.file(name);
    kvtest::WriteTextFile(path, text);
    return path;
  }

  kvtest::PrivateHome home_;
  kvtest::RecordingMessageBoxes boxes_;
  // Declared before the windows' pointers: the hosts outlive the windows,
  // which are destroyed in TearDown.
  StreamPairTerminalHost host_;
  StreamPairTerminalHost second_host_;
  CFrameTerminal* frame_ = nullptr;
  CFrameTerminal* second_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
  CFrameToolBar* toolbar_ = nullptr;
  wxAssertHandler_t previous_assert_handler_ = nullptr;
  wxUIActionSimulator sim_;
};

TEST_F(FrameTerminalGui, ToolbarCopyAndPasteReachTheView) {
  Connect();
  HostSends("first line\r\nsecond\r\n");
  ASSERT_TRUE(ScreenShows(1, "second"));
  // Nothing selected: Copy is off on the bar and in the menu.
  frame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_FALSE(toolbar_->GetToolEnabled(CommandToWxId(kCmdEditCopy)));
  EXPECT_FALSE(Item(kCmdEditCopy)->IsEnabled());

  SetClipboardText("untouched");
  ChooseMenu(kCmdSelectAll);
  ClickTool(kCmdEditCopy);
  std::string copied = ClipboardText();
  EXPECT_EQ(0u, copied.find("first line\nsecond")) << copied;

  SetClipboardText("echo hi\nls\n");
  ClickTool(kCmdEditPaste);
  EXPECT_EQ("echo hi\rls\r", Received(host_, 11));

  ChooseMenu(kCmdSelectScreen);
  ClickTool(kCmdPasteSelection);
  std::string pasted = Received(host_, 17);
  EXPECT_EQ(0u, pasted.find("first line\rsecond")) << pasted;

  ChooseMenu(kCmdSelectNone);
  EXPECT_FALSE(view_->HasSelection());
}

TEST_F(FrameTerminalGui, MenuBarCarriesTheTerminalMenus) {
  wxMenuBar* bar = frame_->GetMenuBar();
  std::vector<std::string> titles;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i)
    titles.push_back(std::string(bar->GetMenuLabel(i).utf8_str()));
  EXPECT_EQ((std::vector<std::string>{"&File", "&Profiles", "&Edit", "&View", "&Window", "&Help"}),
            titles);

  struct Case {
    const char* menu;
    int command;
    const char* label;
  };
  const Case cases[] = {
      {"&File", kCmdFilePrint, "&Print..."},
      {"&File", kCmdPrintSetup, "Pr&int Setup..."},
      {"&File", kCmdFilePrintPreview, "P&rint Preview..."},
      {"&File", kCmdPageSetup, "Pa&ge Setup..."},
      {"&File", kCmdLogSession, "&Log Session..."},
      {"&File", kCmdRawLogSession, "R&aw Log Session..."},
      {"&Edit", kCmdEditCopy, "&Copy\tCtrl+Insert"},
      {"&Edit", kCmdEditPaste, "&Paste\tShift+Insert"},
      {"&Edit", kCmdPasteSelection, "Paste &Selection"},
      {"&Edit", kCmdSelectAll, "Select &All"},
      {"&Edit", kCmdSelectScreen, "Select Sc&reen"},
      {"&Edit", kCmdSelectNone, "Select &None"},
      {"&Edit", kCmdEditFind, "&Find..."},
      {"&View", kCmdViewToolbar, "&Toolbar"},
      {"&View", kCmdViewStatusBar, "Status &Bar"},
      {"&View", kCmdResetTerminal, "&Reset Terminal"},
      {"&Window", kCmdNewTerminalInCurrentDirectory, "New Te&rminal In Current Directory"},
  };
  for (const Case& c : cases) {
    wxMenu* menu = nullptr;
    wxMenuItem* item = bar->FindItem(CommandToWxId(c.command), &menu);
    ASSERT_NE(nullptr, item) << c.label;
    EXPECT_EQ(c.label, std::string(item->GetItemLabel().utf8_str()));
    EXPECT_EQ(bar->GetMenu(static_cast<size_t>(bar->FindMenu(c.menu))), menu) << c.label;
  }
  // The new window in this directory follows New Terminal.
  wxMenu* window = bar->GetMenu(static_cast<size_t>(bar->FindMenu("&Window")));
  int new_terminal = -1, here = -1;
  for (size_t i = 0; i < window->GetMenuItemCount(); ++i) {
    int command = CommandFromWxId(window->FindItemByPosition(i)->GetId());
    if (command == kCmdNewTerminal) new_terminal = static_cast<int>(i);
    if (command == kCmdNewTerminalInCurrentDirectory) here = static_cast<int>(i);
  }
  EXPECT_GE(new_terminal, 0);
  EXPECT_GT(here, new_terminal);
  // Print and its siblings come before Log Session, in this order.
  wxMenu* file = bar->GetMenu(static_cast<size_t>(bar->FindMenu("&File")));
  std::vector<int> order;
  for (size_t i = 0; i < file->GetMenuItemCount(); ++i) {
    int command = CommandFromWxId(file->FindItemByPosition(i)->GetId());
    for (int c : {kCmdFilePrint, kCmdPrintSetup, kCmdFilePrintPreview, kCmdPageSetup,
                  kCmdLogSession, kCmdRawLogSession})
      if (command == c) order.push_back(command);
  }
  EXPECT_EQ((std::vector<int>{kCmdFilePrint, kCmdPrintSetup, kCmdFilePrintPreview, kCmdPageSetup,
                              kCmdLogSession, kCmdRawLogSession}),
            order);
  // Settings ends the Edit menu, after a separator.
  wxMenu* edit = bar->GetMenu(static_cast<size_t>(bar->FindMenu("&Edit")));
  ASSERT_GE(edit->GetMenuItemCount(), 2u);
  size_t last = edit->GetMenuItemCount() - 1;
  EXPECT_EQ(kCmdSettings, CommandFromWxId(edit->FindItemByPosition(last)->GetId()));
  EXPECT_EQ("S&ettings...", edit->FindItemByPosition(last)->GetItemLabel());
  EXPECT_TRUE(edit->FindItemByPosition(last - 1)->IsSeparator());
}

TEST_F(FrameTerminalGui, MenuStatesFollowTheWindow) {
  // Without a connection there is no directory to open a terminal in.
  EXPECT_FALSE(Item(kCmdNewTerminalInCurrentDirectory)->IsEnabled());
  EXPECT_FALSE(Item(kCmdEditPaste)->IsEnabled());
  Connect();
  EXPECT_TRUE(Item(kCmdNewTerminalInCurrentDirectory)->IsEnabled());
  EXPECT_TRUE(Item(kCmdEditPaste)->IsEnabled());

  // Log Session carries the logging state as its check mark.
  std::string path = home_.file("session.txt");
  frame_->SetLogFileChooser([&](const std::string&) { return path; });
  EXPECT_FALSE(Item(kCmdLogSession)->IsChecked());
  ChooseMenu(kCmdLogSession);
  EXPECT_TRUE(frame_->IsLogging());
  EXPECT_TRUE(Item(kCmdLogSession)->IsChecked());
  ChooseMenu(kCmdLogSession);
  EXPECT_FALSE(frame_->IsLogging());
  EXPECT_FALSE(Item(kCmdLogSession)->IsChecked());

  // The bar commands hide and show the bars, with their check marks.
  struct Bar {
    int command;
    wxWindow* window;
  };
  for (const Bar& b : {Bar{kCmdViewToolbar, frame_->GetMainToolBar()},
                       Bar{kCmdViewStatusBar, frame_->GetStatusBar()}}) {
    ASSERT_NE(nullptr, b.window);
    EXPECT_TRUE(Item(b.command)->IsChecked());
    ChooseMenu(b.command);
    EXPECT_FALSE(b.window->IsShown());
    EXPECT_FALSE(Item(b.command)->IsChecked());
    ChooseMenu(b.command);
    EXPECT_TRUE(b.window->IsShown());
    EXPECT_TRUE(Item(b.command)->IsChecked());
  }

  // Reset Terminal asks first (answer No: nothing changes).
  boxes_.answer = IDNO;
  size_t before = boxes_.shown.size();
  ChooseMenu(kCmdResetTerminal);
  ASSERT_EQ(before + 1, boxes_.shown.size());
  EXPECT_EQ("Reset Terminal", boxes_.shown.back().request.caption);
}

// Raw Log Session records the host's bytes as they came, every byte value
// and escape sequence unchanged, from the command to the next one; its
// check mark follows.  An existing file is appended to (No), left alone
// (Cancel) or overwritten (Yes).
TEST_F(FrameTerminalGui, RawLogSessionRecordsExactlyTheHostsBytes) {
  kvtest::LogFileChoice log;
  ASSERT_TRUE(kvtest::ChooseLogFileInHome(home_, "raw.txt", frame_, &log));
  const std::string& path = log.path;
  Connect();
  HostSends("before the log\r\n");
  ASSERT_TRUE(ScreenShows(0, "before the log"));
  EXPECT_FALSE(Item(kCmdRawLogSession)->IsChecked());
  ChooseMenu(kCmdRawLogSession);
  EXPECT_TRUE(Item(kCmdRawLogSession)->IsChecked());
  EXPECT_TRUE(frame_->IsRawLogOn());
  EXPECT_FALSE(log.asked_in.empty());  // the user base folder when none was set
  EXPECT_EQ(home_.file("logs"), GetSettings()->GetCString(setting::kLogFileDirectory));

  std::string bytes = "\x1b[31mred\x1b[0m\r\n\x1b]0;title\x07";
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  bytes += "\r\nlast line\r\n";
  HostSends(bytes);
  ASSERT_TRUE(PumpUntil([&] { return kvtest::ReadTextFile(path).size() >= bytes.size(); }));
  ChooseMenu(kCmdRawLogSession);
  EXPECT_FALSE(Item(kCmdRawLogSession)->IsChecked());
  EXPECT_FALSE(view_->IsRawLogOn());
  HostSends("after the log\r\n");
  ASSERT_TRUE(Shown("after the log"));
  EXPECT_EQ(bytes, kvtest::ReadTextFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  struct Answer {
    int answer;
    bool on;
    std::string file_after;
  };
  const Answer answers[] = {
      {IDCANCEL, false, bytes},
      {IDNO, true, bytes + "more 7\r\n"},
      {IDYES, true, "more 6\r\n"},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.answer);
    boxes_.answer = a.answer;
    size_t asked = boxes_.shown.size();
    ChooseMenu(kCmdRawLogSession);
    ASSERT_EQ(asked + 1, boxes_.shown.size());
    EXPECT_EQ("File Already Exists", boxes_.shown.back().request.caption);
    EXPECT_EQ(a.on, Item(kCmdRawLogSession)->IsChecked());
    const std::string more = "more " + std::to_string(a.answer);
    HostSends(more + "\r\n");
    ASSERT_TRUE(Shown(more));
    if (a.on) ChooseMenu(kCmdRawLogSession);
    EXPECT_EQ(a.file_after, kvtest::ReadTextFile(path));
  }
}

// Reset Terminal replaces the engine: the raw log ends with the old one.
TEST_F(FrameTerminalGui, RawLogEndsWithTheEngineOnReset) {
  std::string path = home_.file("reset.txt");
  frame_->SetLogFileChooser([&](const std::string&) { return path; });
  Connect();
  ChooseMenu(kCmdRawLogSession);
  HostSends("kept\r\n");
  ASSERT_TRUE(PumpUntil([&] { return kvtest::ReadTextFile(path) == "kept\r\n"; }));
  boxes_.answer = IDOK;
  ChooseMenu(kCmdResetTerminal);
  EXPECT_FALSE(Item(kCmdRawLogSession)->IsChecked());
  HostSends("not kept\r\n");
  ASSERT_TRUE(ScreenShows(0, "not kept"));
  EXPECT_EQ("kept\r\n", kvtest::ReadTextFile(path));
}

// Output handed to the view from elsewhere, on another thread too, is
// emulated after the poster's own call, in the order it was posted.
TEST_F(FrameTerminalGui, PostedOutputIsEmulatedAfterTheCallInOrder) {
  view_->PostAcceptData("first ");
  EXPECT_EQ("", view_->ReadScreenRow(0));  // not inside the call
  std::thread worker([this] { view_->PostAcceptData("second\r\n\x1b[1mthird"); });
  worker.join();
  EXPECT_TRUE(ScreenShows(0, "first second")) << view_->ReadScreenRow(0);
  EXPECT_TRUE(ScreenShows(1, "third"));
}

TEST_F(FrameTerminalGui, MouseSelectionIsPrimaryAndCtrlInsertCopiesItWithLineFeeds) {
  Connect();
  TakeRealInput();
  HostSends("one\r\ntwo\r\nthree\r\n");
  ASSERT_TRUE(ScreenShows(2, "three"));
  Drag(0, 0, 4, 2);
  EXPECT_EQ("one\ntwo\nthree", XclipRead("primary"));
  kvtest::SaveScreenshot("selected");

  Press(WXK_INSERT, wxMOD_CONTROL);
  EXPECT_EQ("one\ntwo\nthree", XclipRead("clipboard"));
  EXPECT_EQ("", Received(host_, 1, 300));  // the key itself is not for the host
}

TEST_F(FrameTerminalGui, MiddleClickPastesWhatAnotherProgramSelected) {
  Connect();
  TakeRealInput();
  XclipOffer offer("primary", File("primary.txt", "from xclip\nsecond"));
  ASSERT_TRUE(offer.started());
  // Once xclip holds it.
  ASSERT_TRUE(PumpUntil([]() { return XclipRead("primary") == "from xclip\nsecond"; }, 5000));
  sim_.MouseMove(view_->ClientToScreen(Cell(5, 5)));
  Settle();
  sim_.MouseClick(wxMOUSE_BTN_MIDDLE);
  EXPECT_EQ("from xclip\rsecond", Received(host_, 17));
}

// Asking PRIMARY whether it holds text is a round trip to its owner, so it
// is asked only when pasting: Paste Selection is enabled with a session,
// and idle updates send the owner no question at all.
TEST_F(FrameTerminalGui, PasteSelectionIsEnabledWithASessionAndAsksPrimaryOnlyOnPaste) {
  EXPECT_FALSE(PasteSelectionEnabled()) << "no session";
  Connect();
  TakeRealInput();
  kvtest::PrimaryOwner owner(KV_TESTDATA_DIR "/primary_owner.py", "some text");
  ASSERT_TRUE(owner.WaitReady());
  // Two seconds of idle updates.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_TRUE(PasteSelectionEnabled());
    wxTheApp->ProcessIdle();
    kvtest::PumpPending(100);
    g_usleep(50000);
  }
  EXPECT_EQ(std::vector<std::string>{}, owner.Requests()) << "PRIMARY asked while idle";
  sim_.MouseMove(view_->ClientToScreen(Cell(5, 5)));
  Settle();
  sim_.MouseClick(wxMOUSE_BTN_MIDDLE);
  EXPECT_EQ("some text", Received(host_, 9));
  EXPECT_FALSE(owner.Requests().empty());
  // Nobody holds PRIMARY: still enabled, and a paste sends nothing.
  owner.End();
  EXPECT_TRUE(PasteSelectionEnabled());
  sim_.MouseClick(wxMOUSE_BTN_MIDDLE);
  EXPECT_EQ("", Received(host_, 1, 500));
}

TEST_F(FrameTerminalGui, ShiftInsertPastesTheClipboardAndInsertAloneGoesToTheHost) {
  Connect();
  TakeRealInput();
  XclipOffer offer("clipboard", File("clip.txt", "clip one\nclip two"));
  ASSERT_TRUE(offer.started());
  // Once xclip holds it.
  ASSERT_TRUE(PumpUntil([]() { return XclipRead("clipboard") == "clip one\nclip two"; }, 5000));
  Press(WXK_INSERT, wxMOD_SHIFT);
  EXPECT_EQ("clip one\rclip two", Received(host_, 17));
  Press(WXK_INSERT, wxMOD_NONE);
  EXPECT_EQ("\x1b[2~", Received(host_, 4));
}

// A flood moves the cursor on every chunk: the cursor pane follows at most
// a few times a second (the latest position wins), and once the output
// stops it shows where the cursor stayed.
TEST_F(FrameTerminalGui, CursorPaneFollowsAFloodCalmlyAndEndsWhereTheCursorStays) {
  Connect();
  const int kPane = 6;
  const auto start = std::chrono::steady_clock::now();
  wxString shown = frame_->GetStatusPaneText(kPane);
  int changes = 0;
  for (int i = 0; i < 300; ++i) {
    std::string move = "\x1b[" + std::to_string(i % 20 + 1) + ";" + std::to_string(i % 70 + 1) + "H";
    frame_->EmulateOutput(move.data(), move.size());
    wxTheApp->Yield(true);
    g_usleep(3000);
    if (frame_->GetStatusPaneText(kPane) != shown) {
      shown = frame_->GetStatusPaneText(kPane);
      ++changes;
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(
                        std::chrono::steady_clock::now() - start).count();
  // Four a second, one more as the burst begins and one for a late look.
  EXPECT_LE(changes, static_cast<int>(ms / 250) + 2) << "in " << ms << " ms";
  EXPECT_GE(changes, 1);
  const std::string stop = "\x1b[7;33H";
  frame_->EmulateOutput(stop.data(), stop.size());
  EXPECT_TRUE(PumpUntil([&] { return frame_->GetStatusPaneText(kPane) == "33, 7"; }, 1000))
      << frame_->GetStatusPaneText(kPane);
  kvtest::SaveScreenshot("cursor-pane");
}

// Window > New Terminal: the new window has the keyboard as soon as it is
// the active window; what is typed then reaches its host, none of it the
// first window's.
TEST_F(FrameTerminalGui, NewTerminalTakesTheKeysTypedRightAfterItOpens) {
  Connect();
  ASSERT_NO_FATAL_FAILURE(TakeRealInput());
  CSshClientApp& app = CSshClientApp::Get();
  app.SetFrameFactory(kFrameTerminal, [this](const wxPoint& pos, const wxSize& size,
                                             bool standard) -> CMainFrame* {
    second_ = new CFrameTerminal;
    if (!second_->Create(nullptr, "second", pos, size, standard)) return nullptr;
    return WireClientFrame(second_);
  });
  ChooseMenu(kCmdNewTerminal);
  app.SetFrameFactory(kFrameTerminal, nullptr);
  ASSERT_NE(nullptr, second_);
  second_->OnConnected(&second_host_);  // as the application does with sessions open
  ASSERT_TRUE(PumpUntil([&]() { return second_->GetView()->GetChannel() != 0; }));
  ASSERT_TRUE(PumpUntil([&]() { return second_->IsActive(); }, 3000));
  sim_.Text("ls");
  sim_.Char(WXK_RETURN);
  EXPECT_EQ("ls\r", Received(second_host_, 3));
  EXPECT_EQ("", Received(host_, 1, 200));
  kvtest::SaveScreenshot("new-terminal");
}

// New Terminal In Current Directory: the query the host gets, its answer,
// and what the new window's shell receives once its session is up.
struct CurrentDirectoryCase {
  const char* name;
  bool windows;
  const char* answer;  // none: the host does not answer
  const char* new_shell_gets;
};

void PrintTo(const CurrentDirectoryCase& c, std::ostream* os) { *os << c.name; }

class NewTerminalHere : public FrameTerminalGui,
                        public ::testing::WithParamInterface<CurrentDirectoryCase> {};

TEST_P(NewTerminalHere, OpensAWindowWhoseShellStartsThere) {
  const CurrentDirectoryCase& c = GetParam();
  host_.SetWindowsServer(c.windows);
  Connect();
  second_host_.SetWindowsServer(c.windows);
  int opened = 0;
  frame_->SetNewTerminalOpener([&]() {
    ++opened;
    second_ = new CFrameTerminal;
    if (!second_->Create(nullptr, "second", wxPoint(60, 60), wxSize(640, 420), false))
      return static_cast<CFrameTerminal*>(nullptr);
    second_->Show();
    second_->OnConnected(&second_host_);  // as the application does with sessions open
    return second_;
  });

  ChooseMenu(kCmdNewTerminalInCurrentDirectory);
  EXPECT_EQ(c.windows ? "cd\r\n" : "pwd\n", Received(host_, 4));
  if (c.answer) HostSends(c.answer);
  // Without an answer the window opens after a second, in no directory.
  ASSERT_TRUE(PumpUntil([&]() { return opened == 1; }, 3000));
  ASSERT_NE(nullptr, second_);
  ASSERT_TRUE(PumpUntil([&]() { return second_->GetView()->GetChannel() != 0; }));
  std::string want = c.new_shell_gets;
  EXPECT_EQ(want, Received(second_host_, want.size() + 1, want.empty() ? 300 : 1000));
  EXPECT_EQ(1, opened);
}

const CurrentDirectoryCase kCurrentDirectoryCases[] = {
    {"UnixQuote", false, "pwd\r\n/home/it's $(touch x)\r\n$ ",
     "cd '/home/it'\\''s $(touch x)'\n"},
    {"UnixControlCharacter", false, "pwd\r\n/tmp/a\x1b]0;x\x07z\r\n$ ", ""},
    {"NoAnswer", false, nullptr, ""},
    {"WindowsDrive", true, "cd\r\nC:\\Users\\me\r\n", "C:\r\ncd \"\\Users\\me\"\r\n"},
    {"WindowsShellCharacter", true, "cd\r\nC:\\a&b\r\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, NewTerminalHere, ::testing::ValuesIn(kCurrentDirectoryCases),
                         [](const ::testing::TestParamInfo<CurrentDirectoryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// The terminal window's own commands as the program wires them: the menu
// bar and toolbar every frame gets, and the application's command handler
// bound after the frame was made.  Toolbar buttons and menu items reach the
// view under the ids they really send, the terminal's menus sit in the menu
// bar with their states, and New Terminal In Current Directory opens a
// window whose shell starts where this one is.  The host is an in-process
// stream pair that the test reads and writes.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/menu.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/terminal/frameterminal.h"
#include "client/terminal/terminalhost.h"
#include "client/terminal/termview.h"
#include "qsh32/net/sshstream.h"
#include "tests/client/shell/recording_backends.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/client/terminal/host_reader.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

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
    setenv("HOME", home_.path().c_str(), 1);
    setenv("SSHUSERDIR", home_.file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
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
    toolbar_ = dynamic_cast<CFrameToolBar*>(frame_->GetToolBar());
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
  bool ScreenShows(int row, const std::string& text) {
    return PumpUntil([&]() { return view_->ReadScreenRow(row) == text; });
  }
  // A click on the toolbar button of the command.
  void ClickTool(int command) {
    int id = CommandToWxId(command);
    ASSERT_NE(nullptr, toolbar_->FindById(id)) << command;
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

  kvtest::TempDir home_;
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
  EXPECT_EQ(0u, copied.find("first line\r\nsecond")) << copied;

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
      {"&File", kCmdLogSession, "&Log Session..."},
      {"&Edit", kCmdEditCopy, "&Copy\tCtrl+Insert"},
      {"&Edit", kCmdEditPaste, "&Paste\tShift+Insert"},
      {"&Edit", kCmdPasteSelection, "Paste &Selection"},
      {"&Edit", kCmdSelectAll, "Select &All"},
      {"&Edit", kCmdSelectScreen, "Select Sc&reen"},
      {"&Edit", kCmdSelectNone, "Select &None"},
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
  // Commands whose windows this program does not have yet: Print, Print
  // Preview, Find, Settings.
  for (int absent : {57607, 34009, 57636, 33053})
    EXPECT_EQ(nullptr, bar->FindItem(CommandToWxId(absent))) << absent;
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
  for (const Bar& b : {Bar{kCmdViewToolbar, frame_->GetToolBar()},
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

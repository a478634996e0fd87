// The application object started as the program starts it, with frames of
// a test kind: the debug file its profile asks for, the fatal-error
// report, the Help menu's commands and the Exit sequence that closing the
// last window runs.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "client/session/cryptoapi.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "client/session/remotehostinfo.h"
#include "client/shell/barstate.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/connectdlg_wx.h"
#include "client/shell/convertkeys.h"
#include "client/shell/debugdialog_wx.h"
#include "client/shell/debuglog.h"
#include "client/shell/helpweb.h"
#include "client/shell/troubleshooting_wx.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/util/sshprofile.h"
#include "client/shell/profilecommands.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"
#include "wxcommon/help.h"

namespace {

// The wx application of this test program: it records that the program
// was asked to end instead of ending a loop that the tests do not run.
class RecordingApp : public wxApp {
 public:
  // The tests pump events themselves and run no main loop, so there is nothing to end; the count
  // shows whether and how often the program asked.
  void ExitMainLoop() override { ++exit_requests; }
  int exit_requests = 0;
};

// The cast holds because SetUpTestSuite installs a RecordingApp before wx starts.
RecordingApp* TheApp() { return static_cast<RecordingApp*>(wxTheApp); }

class TestFrame : public CMainFrame {
 public:
  int GetFrameKind() const override { return kFrameTerminal; }
  // Counts the calls in place of the base class's work, so a test can tell the close of the last
  // window from that of another one.
  void PrepareLastFrameClose() override { ++prepared; }
  int prepared = 0;
};

CMainFrame* MakeTestFrame(const wxPoint& pos, const wxSize& size, bool) {
  auto* frame = new TestFrame;
  if (!frame->Create(kTitleBaseTerminal, pos, size, 6)) {
    // A window whose creation failed is handed to wx for deletion and null is returned, so the
    // application does not get a half-made frame.
    frame->Destroy();
    return nullptr;
  }
  return frame;
}

// A connection that is made at once and goes when it is disconnected.
class FakeConnection : public ClientConnection {
 public:
  // connect_done(0) runs inside Start, so the connection is established by the time the connect
  // command returns and tests need not wait for it. Authentication is a separate step that the
  // test triggers with Authenticate.
  bool Start(const ConnectParameters&, const Callbacks& callbacks) override {
    callbacks_ = callbacks;
    callbacks_.connect_done(0);
    return true;
  }
  void SetReportErrors(bool on) override { report_errors = on; }
  void Disconnect() override {
    // Counted before the callback, because its receiver may let go of this object. No member is
    // used once destroyed has been called.
    ++*disconnects;
    if (callbacks_.destroyed) callbacks_.destroyed();
  }
  void OpenConnectionIdChannel() override {}
  bool IsSsh2() const override { return true; }
  bool TransportInfo(std::string*, std::string*, std::string*) const override { return false; }
  bool ViaSocks() const override { return false; }
  // The server accepted the user.
  void Authenticate() { callbacks_.authenticated(1); }

  bool report_errors = true;
  // Shared with the fixture, so the count can still be read after the connection object is gone.
  std::shared_ptr<int> disconnects = std::make_shared<int>(0);

 private:
  Callbacks callbacks_;
};

// Runs for at least the given time and has no condition to end it early, so it suits checks that
// something does not happen. It serves wx events and then the glib sources that are ready, and
// sleeps 2 ms a round to keep the processor free.
void Pump(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    wxTheApp->Yield(true);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

using kvtest::PumpUntil;

// Finds an open dialog by its class, since the commands under test do not hand it out. The result
// is null while no such dialog exists, and callers have to check for that.
template <typename Dialog>
Dialog* FindDialog() {
  for (wxWindow* top : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<Dialog*>(top)) return dialog;
  return nullptr;
}

// A final line without a newline is kept, and a newline at the very end adds no empty line: "a\nb"
// and "a\nb\n" both give two. Empty lines in the middle are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The debug settings of the default profile the program starts with.
struct DebugProfile {
  // Tests fill this by position, as in {true, 2, "", false, true}, so the order of the fields
  // matters and a new one belongs at the end.
  bool enable = false;
  int level = 2;
  const char* file = "";
  bool clear = false;
  // Not a setting of the profile: Start passes it to the running application after the launch.
  bool modified_at_start = false;
};

class ClientApp : public ::testing::Test {
 protected:
  // The program keeps the user folders it found first for the life of the
  // process, so every test here is the same user.
  static void SetUpTestSuite() {
    // Static, so that the name and the array stay valid after this function returns, while wx is
    // still running.
    static char name[] = "kv_gui_test";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    // The instance must be set before wxEntryStart, or wx would make an application object of its
    // own and TheApp's cast would be wrong.
    wxApp::SetInstance(new RecordingApp);
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
    // wxEntry would call this, but it would also run the main loop, so the start is made in its
    // separate steps.
    wxTheApp->CallOnInit();
    home_ = new kvtest::TempDir;
    setenv("HOME", home_->path().c_str(), 1);
    setenv("SSHUSERDIR", home_->file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    ASSERT_EQ(0, mkdir(home_->file("user").c_str(), 0700));
    kvtest::WriteTextFile(home_->file("user") + "/RandomSeed", std::string(256, 'x'), 0600);
    ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                                  "Software\\Kelvarin\\Kelvarin SSH Client\\", 1));
    ASSERT_TRUE(ProfileSetBool("Settings", "ShowSplash", false));
    // Asked for after the environment has been set, because the folder found first is kept for the
    // rest of the process.
    base_ = GetUserDirectory(kUserDirBase);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
    wxEntryCleanup();
  }

  void TearDown() override {
    CSshClientApp& app = CSshClientApp::Get();
    if (started_) app.ExitInstance();
    // Detaching a frame changes the frame list, so the loop goes over a copy. The pumping
    // afterwards carries out deletions that were put off.
    for (CMainFrame* f : std::vector<CMainFrame*>(FrameList())) f->DetachFrame();
    Pump(50);
    // Debug level and writer belong to the process, not to the application object, and would
    // otherwise carry over into the next test.
    ssh_debug_set_level_string("");
    SetDebugTerminalWriter(nullptr);
  }

  // Writes the default profile with these debug settings and starts the
  // application without arguments: one frame, nothing to connect to.
  void Start(const DebugProfile& debug) {
    // The settings take the program's own way: they are written to default.ssh and the store is
    // freed, so what the application uses afterwards has been read back from the file.
    InitDefaultSettings();
    CConfigStorage* store = GetGlobalSettings();
    store->SetBool(setting::kDebuggingEnable, debug.enable);
    store->SetInt(setting::kDebuggingLevel, debug.level);
    store->SetString(setting::kDebuggingFile, debug.file);
    store->SetBool(setting::kDebuggingClear, debug.clear);
    ASSERT_EQ(0, store->Save(base_ + "/default.ssh", base_));
    FreeGlobalSettings();
    // An assertion that fails in Launch returns from Launch alone; the macro passes the stop on to
    // this function.
    ASSERT_NO_FATAL_FAILURE(Launch());
    if (debug.modified_at_start) CSshClientApp::Get().SetSettingsModified(true);
  }

  // Starts the application without arguments on the files as they are.
  void Launch(const char* option = nullptr) {
    CSshClientApp& app = CSshClientApp::Get();
    // The application is one object for all tests, so what an earlier run left is cleared first.
    // The factories and prompts follow, since they must be in place when InitInstance makes the
    // first window.
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, MakeTestFrame);
    // The session owns the connection. The fixture keeps a bare pointer for driving it, valid just
    // as long as the session holds the object, and a shared count that outlives it.
    app.connection().SetFactory([this]() -> std::unique_ptr<ClientConnection> {
      auto connection = std::make_unique<FakeConnection>();
      disconnects_ = connection->disconnects;
      connection_ = connection.get();
      return connection;
    });
    // Answers the Connect dialog as if the user had typed these names and pressed OK, so no modal
    // window opens.
    app.connection().SetConnectDialogRunnerForTesting(
        [](std::string* host, std::string* user, long*, std::string*) {
          *host = "example.test";
          *user = "kvtest";
          return true;
        });
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    TheApp()->exit_requests = 0;
    char program[] = "tarnwick";
    // Copied into a string because argv needs writable characters. Without an option the second
    // entry is null and the count is 1, so the array is properly ended either way.
    std::string option_text = option ? option : "";
    char* argv[] = {program, option ? &option_text[0] : nullptr, nullptr};
    ASSERT_TRUE(app.InitInstance(option ? 2 : 1, argv));
    // Set before the last check, so that TearDown ends the application even if the number of
    // windows is wrong.
    started_ = true;
    ASSERT_EQ(FrameList().size(), 1u);
  }

  // For tests that start more than once. Clearing the flag keeps the fixture's own TearDown from
  // calling ExitInstance a second time.
  void Stop() {
    TearDown();
    started_ = false;
  }

  static kvtest::TempDir* home_;
  static std::string base_;
  kvtest::RecordingMessageBoxes boxes_;
  std::shared_ptr<int> disconnects_;
  FakeConnection* connection_ = nullptr;  // the last one made
  bool started_ = false;
};

kvtest::TempDir* ClientApp::home_ = nullptr;
std::string ClientApp::base_;

// Debug file.

TEST_F(ClientApp, ProfileDebugSettingsDecideWhatReachesTheDebugFile) {
  struct Case {
    const char* name;
    DebugProfile debug;
    std::string before;  // the file's contents before the start
    bool kept;           // those contents are still there
    bool new_lines;      // the start wrote lines of its own
  };
  const Case cases[] = {
      {"logging on, cleared at start", {true, 2, "debug-clear.txt", true}, "stale line\n", false,
       true},
      {"logging on, kept", {true, 2, "debug-keep.txt", false}, "older line\n", true, true},
      {"logging off", {false, 2, "debug-off.txt", true}, "", false, false},
  };
  // "HH:MM.SS <pid> <module>: <text>"
  const std::regex line_form("[0-9]{2}:[0-9]{2}\\.[0-9]{2} " + std::to_string(getpid()) +
                             " [^ :]+: .*");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name without a folder is a file of the user base directory.
    std::string path = base_ + "/" + c.debug.file;
    // An empty text means that no file is made beforehand, so the case with logging off can also
    // show that the start creates none.
    if (!c.before.empty()) kvtest::WriteTextFile(path, c.before);
    ASSERT_NO_FATAL_FAILURE(Start(c.debug));
    std::string text = Exists(path) ? kvtest::ReadTextFile(path) : std::string();
    // Each string starts with the empty string, so the comparison alone would report kept contents
    // for a case that had none; hence the second condition.
    EXPECT_EQ(text.compare(0, c.before.size(), c.before) == 0 && !c.before.empty(), c.kept)
        << text;
    // Old contents that were kept are cut off first. For the file that began with "older line\n"
    // the list then holds just what this start wrote.
    std::vector<std::string> lines = Lines(text.substr(c.kept ? c.before.size() : 0));
    EXPECT_EQ(!lines.empty(), c.new_lines) << text;
    if (c.new_lines && !lines.empty()) {
      EXPECT_TRUE(std::regex_match(lines.front(), line_form)) << lines.front();
      // The first window's creation is among them.
      bool frame_line = false;
      // The position of this line is not fixed, so the whole file is searched. The count of 1 in
      // it shows that it comes from the first window.
      for (const std::string& line : lines)
        if (line.find("winMainFrame: constructor, frames 1") != std::string::npos) {
          frame_line = true;
          EXPECT_TRUE(std::regex_match(line, line_form)) << line;
        }
      EXPECT_TRUE(frame_line) << text;
    }
    // Ended by hand so that the next case starts afresh; with the flag cleared, the fixture's
    // TearDown does not end the application again.
    TearDown();
    started_ = false;
  }
}

// Local favourites of the file transfer.

std::vector<std::string> ListOf(int id) {
  std::vector<std::string> entries;
  CConfigStorage* store = GetGlobalSettings();
  // ListGetAt returns null past the last entry, which ends the loop. The entries are copied, so
  // the result does not depend on the store, which is freed between starts.
  for (int i = 0; const char* entry = store->ListGetAt(id, i); ++i) entries.push_back(entry);
  return entries;
}

TEST_F(ClientApp, LocalFavouritesAreFilledAtTheFirstStartOnly) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  const std::vector<std::string> folders = {"/", home_->path()};
  const std::vector<std::string> descriptions = {"Drive /", "Drive " + home_->path()};
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    // Later starts use Launch, because Start would write the default profile anew. They see the
    // files as the previous run saved them.
    if (start > 1) {
      ASSERT_NO_FATAL_FAILURE(Launch());
    }
    EXPECT_EQ(ListOf(setting::kFileTransferLocalFavorites), folders);
    EXPECT_EQ(ListOf(setting::kFileTransferLocalFavoritesDescriptions), descriptions);
    // Saving writes global.dat, which the next start reads.
    EXPECT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
    Stop();
  }
  std::string global = kvtest::ReadTextFile(base_ + "/global.dat");
  EXPECT_NE(global.find("FileTransferLocalFavorites_1="), std::string::npos) << global;
  // Entries are numbered from 0, so two folders end at _1. An entry _2 would mean that a later
  // start had added the defaults again.
  EXPECT_EQ(global.find("FileTransferLocalFavorites_2="), std::string::npos) << global;
}

// Once the troubleshooting dialog is up: its title and report, then Cancel.
void ReadTroubleshootingDialogWhenShown(wxString* title, wxString* report) {
  // Queued before the dialog exists: the dialog's own modal loop runs the call, and EndModal lets
  // the blocked caller go on. If no dialog is found the strings stay empty and the test's
  // comparisons fail.
  wxTheApp->CallAfter([title, report] {
    auto* dialog = FindDialog<CDlgTroubleshooting>();
    if (!dialog) return;
    *title = dialog->GetTitle();
    *report = static_cast<wxTextCtrl*>(dialog->FindWindow(kIdTroubleshootingReport))->GetValue();
    dialog->EndModal(wxID_CANCEL);
  });
}

TEST_F(ClientApp, FatalLibraryErrorShowsTheFatalReport) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  wxString title, report;
  ReadTroubleshootingDialogWhenShown(&title, &report);
  // Called directly, as the library would on a fatal error. It returns here once the queued call
  // has closed the dialog.
  DebugFatalCallback("cipher table broken", nullptr);
  EXPECT_EQ(title, "FATAL OPERATION");
  EXPECT_TRUE(report.StartsWith("THE PROGRAM HAS PERFORMED A FATAL OPERATION AND WILL BE CLOSED."))
      << report;
  EXPECT_NE(report.Find("cipher table broken"), wxNOT_FOUND) << report;
}

// Help menu.

TEST_F(ClientApp, HelpContentsOpensTheBookOrSaysItIsMissing) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  kvtest::TempDir docs;
  {
    // The inner scope ends the first recorder before the second is made. The first finds an empty
    // folder, the second the book file that is written in between.
    kvtest::RecordingHelp help(docs.path());
    EXPECT_TRUE(CSshClientApp::Get().OnCommand(kCmdHelpContents));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].request.text, "Local help files have not been installed.");
    EXPECT_EQ(boxes_.shown[0].request.caption, "Help Not Found");
    EXPECT_TRUE(help.book_pages.empty());
  }
  kvtest::WriteTextFile(docs.file(kHelpBookFile), "[OPTIONS]\nDefault topic=index.htm\n");
  kvtest::RecordingHelp help(docs.path());
  help.viewer_works = true;
  EXPECT_TRUE(CSshClientApp::Get().OnCommand(kCmdHelpContents));
  // Still the one box from the first half, so opening the book raised no message.
  EXPECT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(help.book_pages, std::vector<std::string>{""});  // the default topic
}

TEST_F(ClientApp, TroubleshootingCommandShowsTheReport) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // The version line the session layer read from the server it met.
  SetRemoteVersion("SSH-2.0-Reported_9.9");
  // The fake connection meets no server, so the version line was set by hand; the report has to
  // take it from there while a connection exists.
  CSshClientApp::Get().OnCommand(kCmdConnect);
  ASSERT_NE(CSshClientApp::Get().connection().current(), nullptr);
  wxString title, report;
  ReadTroubleshootingDialogWhenShown(&title, &report);
  EXPECT_TRUE(CSshClientApp::Get().OnCommand(kCmdTroubleshooting));
  EXPECT_EQ(title, "Troubleshooting");
  EXPECT_TRUE(report.StartsWith("Kelvarin SSH Client Windows Troubleshooting Report")) << report;
  EXPECT_NE(report.Find("Client version: 5.4 Build 34"), wxNOT_FOUND) << report;
  EXPECT_NE(report.Find("Remote host version:\nSSH-2.0-Reported_9.9\n"), wxNOT_FOUND) << report;
  EXPECT_EQ(report.Find("FATAL"), wxNOT_FOUND) << report;
}

TEST_F(ClientApp, DebuggingCommandStoresTheSettingsAndLogsFromThenOn) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  CSshClientApp& app = CSshClientApp::Get();
  const std::string path = base_ + "/after-dialog.txt";
  // A file left from earlier would satisfy the check for its existence below.
  unlink(path.c_str());
  bool found = false;
  wxTheApp->CallAfter([&] {
    auto* dialog = FindDialog<CDlgDebug>();
    if (!dialog) return;
    found = true;
    auto* log = static_cast<wxCheckBox*>(dialog->FindWindow(kIdDebugLogToFile));
    log->SetValue(true);
    // Setting a check box from code sends no event, so the toggle is sent by hand; the dialog then
    // reacts as it does to a click. SetInt(1) is what the handler sees as checked.
    wxCommandEvent toggle(wxEVT_CHECKBOX, kIdDebugLogToFile);
    toggle.SetEventObject(log);
    toggle.SetInt(1);
    dialog->GetEventHandler()->ProcessEvent(toggle);
    static_cast<wxTextCtrl*>(dialog->FindWindow(kIdDebugLevel))->SetValue("3");
    static_cast<wxTextCtrl*>(dialog->FindWindow(kIdDebugFile))->SetValue("after-dialog.txt");
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(dialog->FindWindow(wxID_OK));
    dialog->GetEventHandler()->ProcessEvent(ok);
  });
  EXPECT_TRUE(app.OnCommand(kCmdDebugging));
  // The queued function returns quietly if it finds no dialog, so this makes sure that the
  // settings were really entered.
  ASSERT_TRUE(found);
  EXPECT_TRUE(app.settings_modified());
  // The star in the title is the visible sign of unsaved settings.
  EXPECT_TRUE(FrameList().front()->GetTitle().Contains("*")) << FrameList().front()->GetTitle();
  EXPECT_TRUE(GetGlobalSettings()->GetBool(setting::kDebuggingEnable));
  // A second window's creation is written to the new file.
  EXPECT_TRUE(app.OnCommand(kCmdNewTerminal));
  ASSERT_TRUE(Exists(path));
  EXPECT_NE(kvtest::ReadTextFile(path).find("winMainFrame: constructor, frames 2"),
            std::string::npos);

  // Cancel changes nothing.
  app.SetSettingsModified(false);
  // The flag is cleared first, so a dialog that stored its settings on Cancel would set it again
  // and be noticed.
  wxTheApp->CallAfter([&] {
    if (auto* dialog = FindDialog<CDlgDebug>()) dialog->EndModal(wxID_CANCEL);
  });
  EXPECT_TRUE(app.OnCommand(kCmdDebugging));
  EXPECT_FALSE(app.settings_modified());
}

// The labels of a menu, "-" for a separator.
std::vector<std::string> Labels(wxMenu* menu) {
  // These labels keep the ampersands, so the comparisons also fix the access keys.
  std::vector<std::string> labels;
  for (wxMenuItem* item : menu->GetMenuItems())
    labels.push_back(item->IsSeparator() ? "-" : std::string(item->GetItemLabel().utf8_str()));
  return labels;
}

TEST_F(ClientApp, HelpMenuOpensTheMakersWebPagesInTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  CMainFrame* frame = FrameList().front();
  ConnectFrameToApp(frame);
  wxMenuBar* bar = frame->GetMenuBar();
  int at = bar->FindMenu("&Help");
  ASSERT_NE(at, wxNOT_FOUND);
  wxMenu* help = bar->GetMenu(static_cast<size_t>(at));
  EXPECT_EQ(Labels(help),
            (std::vector<std::string>{"&Contents", "-", "Kelvarin on the &Web", "-",
                                      "&Troubleshooting...", "&Debugging...", "-", "&About..."}));
  // Positions count separators: 2 is the web submenu here, and inside it the second page is at 2
  // because a separator lies at 1.
  wxMenu* web = help->FindItemByPosition(2)->GetSubMenu();
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(Labels(web), (std::vector<std::string>{"&Members Page", "-", "&Home Page"}));
  EXPECT_EQ(web->FindItemByPosition(0)->GetId(), CommandToWxId(kCmdHelpMembersPage));
  EXPECT_EQ(web->FindItemByPosition(2)->GetId(), CommandToWxId(kCmdHelpHomePage));
  // The online help has a command and no item.
  EXPECT_EQ(bar->FindItem(CommandToWxId(kCmdHelpOnline)), nullptr);

  kvtest::TempDir docs;
  kvtest::RecordingHelp browser(docs.path());
  for (int command : {kCmdHelpMembersPage, kCmdHelpHomePage}) {
    // These two go through the frame, as a chosen item would, which also tests its link to the
    // application. The online help has no item and is called directly.
    wxCommandEvent choose(wxEVT_MENU, CommandToWxId(command));
    choose.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(choose);
  }
  EXPECT_TRUE(CSshClientApp::Get().OnCommand(kCmdHelpOnline));
  const std::vector<std::string> pages = {HelpWebAddress(kCmdHelpMembersPage),
                                          HelpWebAddress(kCmdHelpHomePage),
                                          HelpWebAddress(kCmdHelpOnline)};
  EXPECT_EQ(browser.browser, pages);
  // A set drops duplicates, so a size of 3 means that the commands lead to three different
  // addresses.
  EXPECT_EQ(std::set<std::string>(pages.begin(), pages.end()).size(), 3u);
  for (const std::string& page : pages) EXPECT_EQ(page.rfind("https://", 0), 0u) << page;
  EXPECT_TRUE(boxes_.shown.empty());
}

// Connection.

// The commands of a menu and its submenus.
void AddMenuCommands(wxMenu* menu, std::vector<wxMenuItem*>* items) {
  for (wxMenuItem* item : menu->GetMenuItems()) {
    // An item that opens a submenu is not collected itself, only what lies inside it, since it has
    // no command to enable.
    if (item->GetSubMenu()) {
      AddMenuCommands(item->GetSubMenu(), items);
    } else if (!item->IsSeparator()) {
      items->push_back(item);
    }
  }
}

TEST_F(ClientApp, MenuItemsFollowTheirWindowAndTheConnection) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  CSshClientApp& app = CSshClientApp::Get();
  CMainFrame* frame = FrameList().front();
  ConnectFrameToApp(frame);
  wxMenuBar* bar = frame->GetMenuBar();
  std::vector<wxMenuItem*> items;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) AddMenuCommands(bar->GetMenu(i), &items);
  ASSERT_FALSE(items.empty());
  const bool has_profile = !app.profile_path().empty();
  auto expected = [&](int command, bool connected) {
    // This comes first: a command whose window cannot exist in this kind of frame stays disabled
    // whatever the connection does. The remaining rules cover the commands that depend on the
    // connection or on a profile path.
    if (IsCommandWithoutWindowIn(command, frame->GetFrameKind())) return false;
    if (command == kCmdConnect) return !connected;
    if (command == kCmdDisconnect || command == kCmdNewTerminalInCurrentDirectory ||
        command == kCmdNewFileTransferInCurrentDirectory)
      return connected;
    if (command == kCmdSaveSettings) return has_profile;
    return true;
  };
  auto check = [&](bool connected) {
    SCOPED_TRACE(connected ? "connected" : "not connected");
    // Sends the update events now instead of when a menu opens, so the items' states are current
    // for the comparison.
    bar->UpdateMenus();
    for (wxMenuItem* item : items) {
      int command = CommandFromWxId(item->GetId());
      EXPECT_EQ(item->IsEnabled(), expected(command, connected))
          << command << " " << item->GetItemLabel();
    }
  };
  check(false);
  app.OnCommand(kCmdConnect);
  ASSERT_NE(app.connection().current(), nullptr);
  check(true);
  connection_->Disconnect();
  // Disconnect calls the destroyed callback at once, but the session may let go of the object in a
  // later turn of the event loop, so the test waits for it.
  ASSERT_TRUE(PumpUntil([&] { return app.connection().current() == nullptr; }));
  check(false);
}

TEST_F(ClientApp, HideAllWindowsAfterConnectMinimisesEveryFrame) {
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide);
    ASSERT_NO_FATAL_FAILURE(Start({}));
    CSshClientApp& app = CSshClientApp::Get();
    ASSERT_TRUE(app.OnCommand(kCmdNewTerminal));
    // Set after the start, because Start writes and loads a profile with the default value.
    GetGlobalSettings()->SetBool(setting::kConnectionHideAllWindowsAfterConnect, hide);
    app.OnCommand(kCmdConnect);
    ASSERT_NE(app.connection().current(), nullptr);
    Pump(200);
    // Connected but not yet authenticated: with the setting on, the windows must still be open
    // here. The 200 ms give a minimise that came too early the time to show.
    for (CMainFrame* f : FrameList()) EXPECT_FALSE(f->IsIconized());
    connection_->Authenticate();
    ASSERT_TRUE(app.connection().sessions_open());
    auto all_iconized = [] {
      for (CMainFrame* f : FrameList())
        if (!f->IsIconized()) return false;
      return true;
    };
    // With the setting on, this waits up to 3 seconds for the window manager. With it off the
    // condition is not expected to come true, and the 500 ms are there to catch a wrong minimise;
    // the result is therefore not checked.
    PumpUntil(all_iconized, hide ? 3000 : 500);
    for (CMainFrame* f : FrameList()) EXPECT_EQ(f->IsIconized(), hide);
    EXPECT_EQ(FrameList().size(), 2u);
    Stop();
  }
}

// Certificate-store services of the system.

TEST_F(ClientApp, TheStartLoadsTheCertificateStoreServicesAndTheEndReleasesThem) {
  // An earlier test may have left the services loaded, and then the start would prove nothing.
  UnloadCryptoApi();
  ASSERT_FALSE(IsCryptoApiAvailable());
  // The stand-ins of crypt32.dll and cryptui.dll lie on this program's
  // run path.
  ASSERT_NO_FATAL_FAILURE(Start({}));
  EXPECT_TRUE(IsCryptoApiAvailable());
  EXPECT_NE(g_cryptoApi.start_cert_mgr, nullptr);
  Stop();
  EXPECT_FALSE(IsCryptoApiAvailable());
  EXPECT_EQ(g_cryptoApi.crypt32, nullptr);
  EXPECT_EQ(g_cryptoApi.cryptui, nullptr);
  EXPECT_EQ(g_cryptoApi.start_cert_mgr, nullptr);
}

// Reset Toolbars at start-up.

TEST_F(ClientApp, OptionRDeletesTheStoredBarsOnceTheProgramRuns) {
  FrameBarState state;
  state.layout = "stored";
  // The cast gives both list elements the same type. The run without an option comes first and
  // shows that an ordinary start leaves the stored bars alone.
  for (const char* option : {static_cast<const char*>(nullptr), "-r"}) {
    SCOPED_TRACE(option ? option : "no option");
    for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel})
      ASSERT_TRUE(SaveFrameBarState(kind, state));
    InitDefaultSettings();
    ASSERT_EQ(0, GetGlobalSettings()->Save(base_ + "/default.ssh", base_));
    FreeGlobalSettings();
    // Start passes no option, so the profile is written here and the launch made directly.
    ASSERT_NO_FATAL_FAILURE(Launch(option));
    // The sections go once events are handled, not during InitInstance, so the loop has to turn
    // before they are looked for.
    Pump(100);
    for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel}) {
      FrameBarState loaded;
      EXPECT_EQ(option == nullptr, LoadFrameBarState(kind, &loaded)) << kind;
    }
    Stop();
  }
}

// Closing the last window.

TEST_F(ClientApp, ClosingAWindowThatIsNotTheLastClosesOnlyIt) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  CSshClientApp& app = CSshClientApp::Get();
  ASSERT_TRUE(app.OnCommand(kCmdNewTerminal));
  ASSERT_EQ(FrameList().size(), 2u);
  CMainFrame* first = FrameList().front();
  CMainFrame* second = FrameList().back();
  EXPECT_TRUE(first->Close());
  // The preparation is for the last window, and another one is still open.
  EXPECT_EQ(static_cast<TestFrame*>(first)->prepared, 0);
  // It leaves the list at once, though wx deletes the window later.
  ASSERT_EQ(FrameList().size(), 1u);
  EXPECT_EQ(FrameList().front(), second);
  EXPECT_EQ(GetActiveFrame(), second);
  Pump(100);
  EXPECT_EQ(CMainFrame::FrameCount(), 1);
  EXPECT_FALSE(app.exiting());
  EXPECT_EQ(TheApp()->exit_requests, 0);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ClientApp, ClosingTheLastWindowRunsTheExitSequence) {
  struct Case {
    const char* name;
    bool modified;
    bool connected;
    int exit_answer;  // the "Confirm Exit" question, when asked
    int save_answer;  // the "Confirm File Save" question, when asked
    std::vector<std::string> captions;
    bool ends;
  };
  const Case cases[] = {
      {"nothing changed, not connected", false, false, 0, 0, {}, true},
      {"modified, saved", true, false, 0, IDYES, {"Confirm File Save"}, true},
      {"modified, not saved", true, false, 0, IDNO, {"Confirm File Save"}, true},
      {"modified, cancelled", true, false, 0, IDCANCEL, {"Confirm File Save"}, false},
      {"connected, cancelled", false, true, IDCANCEL, 0, {"Confirm Exit"}, false},
      {"connected, confirmed", false, true, IDOK, 0, {"Confirm Exit"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DebugProfile profile;
    // The flag makes Start mark the settings as modified after loading, which is what brings up
    // the save question.
    profile.modified_at_start = c.modified;
    ASSERT_NO_FATAL_FAILURE(Start(profile));
    CSshClientApp& app = CSshClientApp::Get();
    if (c.connected) {
      app.OnCommand(kCmdConnect);
      ASSERT_NE(app.connection().current(), nullptr);
    }
    boxes_.shown.clear();
    // The answer is chosen by caption while the box is being shown, so one case can answer both
    // questions differently whichever comes first.
    boxes_.on_modal = [&](const MessageBoxRequest& request) {
      boxes_.answer = request.caption == "Confirm Exit" ? c.exit_answer : c.save_answer;
    };
    CMainFrame* frame = FrameList().front();
    // Close is refused although the program may end: the first frame's close starts the exit
    // sequence, which asks its questions and closes the frame later from the event loop.
    EXPECT_FALSE(frame->Close());  // the frame stays until the exit sequence closes it
    EXPECT_EQ(static_cast<TestFrame*>(frame)->prepared, 1);
    // Two outcomes end the wait: the windows are gone, or a Cancel has taken the program out of
    // its exiting state. The short pumping after it gives a late exit request time to arrive.
    PumpUntil([&] { return FrameList().empty() || !app.exiting(); }, 2000);
    Pump(50);
    std::vector<std::string> captions;
    for (const auto& box : boxes_.shown) captions.push_back(box.request.caption);
    EXPECT_EQ(captions, c.captions);
    EXPECT_EQ(FrameList().empty(), c.ends);
    EXPECT_EQ(TheApp()->exit_requests, c.ends ? 1 : 0);
    if (c.connected) {
      // Read through the shared count, because a confirmed exit lets go of the connection itself.
      EXPECT_EQ(*disconnects_, c.exit_answer == IDOK ? 1 : 0);
      EXPECT_EQ(app.connection().current() != nullptr, c.exit_answer != IDOK);
    }
    // Yes must have saved the settings, which clears the mark; after No they may stay modified
    // while the program ends.
    if (c.save_answer == IDYES) {
      EXPECT_FALSE(app.settings_modified());
    }
    if (!c.ends) {
      EXPECT_FALSE(app.exiting());
      // Still running: the window is there and a later close asks again.
      ASSERT_EQ(FrameList().size(), 1u);
      EXPECT_EQ(FrameList().front(), frame);
      EXPECT_TRUE(frame->IsShown());
    }
    // The function refers to this round's case, so it is removed before the case goes out of
    // scope.
    boxes_.on_modal = nullptr;
    TearDown();
    started_ = false;
  }
}

TEST_F(ClientApp, ForcedCloseOfTheLastWindowEndsTheProgramWithoutQuestions) {
  // The last field marks the settings as modified, so an ordinary close would ask whether to save.
  // A forced close cannot be refused, and the list is empty without pumping.
  ASSERT_NO_FATAL_FAILURE(Start({true, 2, "", false, true}));
  EXPECT_TRUE(FrameList().front()->Close(true));
  EXPECT_TRUE(FrameList().empty());
  EXPECT_EQ(TheApp()->exit_requests, 1);
  EXPECT_TRUE(boxes_.shown.empty());
}

// Profiles.

// A profile of the user base directory that names a host and a user.
std::string WriteProfile(const std::string& base, const std::string& name, const char* host,
                         bool auto_connect) {
  CConfigStorage profile;
  // A fresh storage has no settings of its own, so the defaults are registered before single
  // values are changed.
  RegisterDefaultSettings(&profile);
  profile.SetString(setting::kHostName, host);
  profile.SetString(setting::kUserName, "kvtest");
  profile.SetBool(setting::kAutoConnect, auto_connect);
  std::string path = base + "/" + name;
  // Success is 1 here, whereas Save on the same class reports it as 0.
  EXPECT_EQ(1, profile.WriteScope(path, false));
  return path;
}

std::string OwnProgram() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink adds no NUL, so the string is made from the returned length. A failure gives an empty
  // string.
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST_F(ClientApp, OpeningAProfileFollowsTheConnectionTheSaveQuestionAndAutoConnect) {
  struct Case {
    const char* name;
    bool connected, modified;
    int save_answer;
    const char* profile;  // opened by name; "default.ssh" is the current one
    bool auto_connect;    // of the profile opened
    bool new_client, asked, loaded, connects;
  };
  const Case cases[] = {
      {"connected: a new client opens it", true, false, IDYES, "other.ssh", false, true, false,
       false, false},
      {"connected and modified: still no question", true, true, IDCANCEL, "other.ssh", true,
       true, false, false, false},
      {"another profile: loaded with its layout", false, false, IDYES, "other.ssh", false, false,
       false, true, false},
      {"modified, Cancel keeps the current profile", false, true, IDCANCEL, "other.ssh", true,
       false, true, false, false},
      {"modified, No: loaded, AutoConnect connects", false, true, IDNO, "other.ssh", true, false,
       true, true, true},
      {"the current profile is not read again, AutoConnect connects", false, false, IDYES,
       "default.ssh", true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start(DebugProfile()));
    CSshClientApp& app = CSshClientApp::Get();
    std::vector<std::vector<std::string>> started;
    // Records the command line instead of starting a process, so the test can see that a connected
    // client hands the profile to a new one.
    app.SetClientStarterForTesting(
        [&](const std::vector<std::string>& argv) { started.push_back(argv); });
    std::string current = app.profile_path();
    std::string path = base_ + "/" + c.profile;
    if (path == current) {
      // Read again, the file would give this host; AutoConnect is on in
      // the settings only.
      WriteProfile(base_, c.profile, "on-disk.test", false);
      GetGlobalSettings()->SetBool(setting::kAutoConnect, true);
    } else {
      // The host other.test marks this file: finding it in the settings later means that the
      // profile was loaded.
      WriteProfile(base_, c.profile, "other.test", c.auto_connect);
    }
    if (c.connected) {
      app.OnCommand(kCmdConnect);
      ASSERT_NE(app.connection().current(), nullptr);
    }
    if (c.modified) app.SetSettingsModified(true);
    CMainFrame* frame = FrameList().front();
    boxes_.shown.clear();
    boxes_.answer = c.save_answer;

    app.OpenProfile(c.profile);
    // Read right after the call, before pumping lets the window exchange go on.
    std::string host = GetGlobalSettings()->GetCString(setting::kHostName);
    Pump(100);

    std::vector<std::vector<std::string>> expected_started;
    // The new client gets the full path although the profile was opened by its name, so it does
    // not have to search for it.
    if (c.new_client) expected_started.push_back({OwnProgram(), path});
    EXPECT_EQ(started, expected_started);
    std::vector<std::string> captions;
    for (const auto& box : boxes_.shown) captions.push_back(box.request.caption);
    EXPECT_EQ(captions, c.asked ? std::vector<std::string>{"Confirm File Save"}
                                : std::vector<std::string>{});
    // With Cancel, or with a new client started, the path must still be that of the profile the
    // program began with.
    EXPECT_EQ(app.profile_path(), c.loaded ? path : current);
    EXPECT_EQ(host == "other.test", c.loaded) << host;
    EXPECT_NE(host, "on-disk.test");
    // The layout of a loaded profile replaces the window.
    ASSERT_EQ(FrameList().size(), 1u);
    // The old pointer is just compared, not followed: loading a profile has destroyed that window.
    EXPECT_EQ(FrameList().front() != frame, c.loaded);
    if (c.connected) {
      // Opening a profile in another client must leave the running connection as it is.
      EXPECT_EQ(*disconnects_, 0);
      EXPECT_NE(app.connection().current(), nullptr);
    } else {
      EXPECT_EQ(app.connection().current() != nullptr, c.connects);
    }
    TearDown();
    started_ = false;
  }
}

TEST_F(ClientApp, NewStartsAnotherClientWithoutArguments) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  CSshClientApp& app = CSshClientApp::Get();
  std::vector<std::vector<std::string>> started;
  app.SetClientStarterForTesting(
      [&](const std::vector<std::string>& argv) { started.push_back(argv); });
  EXPECT_TRUE(app.OnCommand(kCmdNewProcess));
  EXPECT_EQ(started, std::vector<std::vector<std::string>>{{OwnProgram()}});
  // The recorder refers to the local list, so it is taken away before the list goes.
  app.SetClientStarterForTesting(nullptr);
}

TEST_F(ClientApp, EveryStartRegistersTheProfileFileTypeAndKeepsTheUsersChoice) {
  // The process number keeps this folder apart from that of another run, and the scope puts the
  // old XDG_DATA_HOME back at the end.
  const std::string data = home_->file("data-" + std::to_string(getpid()));
  kvtest::EnvScope scope("XDG_DATA_HOME", data.c_str());
  const std::string entry = data + "/applications/" + kProfileDesktopEntry;
  const std::string list = home_->file("config") + "/mimeapps.list";
  // Without a list the start has to enter its own default; one left by an earlier test would count
  // as the user's choice.
  unlink(list.c_str());
  ASSERT_NO_FATAL_FAILURE(Start({}));
  std::string text = kvtest::ReadTextFile(entry);
  // The quotes keep a program path with blanks in one piece, and %f is where the desktop puts the
  // file that was opened.
  EXPECT_NE(text.find("\nExec=\"" + OwnProgram() + "\" %f\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=application/x-kelvarin-profile;\n"), std::string::npos) << text;
  EXPECT_NE(kvtest::ReadTextFile(list).find(
                "application/x-kelvarin-profile=kelvarin-tarnwick.desktop"),
            std::string::npos);
  // The user's MIME database learns the type from the package.
  const std::string globs = data + "/mime/globs2";
  // The database is polled for about 5 seconds at most, 100 rounds of 50 ms, because it may be
  // updated after the start has returned.
  for (int i = 0; i < 100 && kvtest::ReadTextFile(globs).find("x-kelvarin-profile") ==
                                  std::string::npos; ++i)
    Pump(50);
  EXPECT_NE(kvtest::ReadTextFile(globs).find("application/x-kelvarin-profile:*.ssh"),
            std::string::npos);
  // The query needs a tool that not every machine has, so it is an extra check. It gets the
  // folders passed in, as it must look at the test's files.
  if (access("/usr/bin/xdg-mime", X_OK) == 0) {
    kvtest::CommandResult r = kvtest::RunCommand(
        {"xdg-mime", "query", "default", kProfileMimeType},
        {"XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + home_->file("config"),
         "HOME=" + home_->path()});
    EXPECT_EQ(r.output, std::string(kProfileDesktopEntry) + "\n");
  }
  Stop();
  // The next start writes a missing entry again and leaves another
  // default application that the user chose.
  unlink(entry.c_str());
  kvtest::WriteTextFile(list, "[Default Applications]\napplication/x-kelvarin-profile=mine.desktop\n",
                        0600);
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_NE(kvtest::ReadTextFile(entry).find("MimeType="), std::string::npos);
  // Comparing the whole text shows that the user's list was not even rewritten in another form.
  EXPECT_EQ(kvtest::ReadTextFile(list),
            "[Default Applications]\napplication/x-kelvarin-profile=mine.desktop\n");
}

TEST_F(ClientApp, SaveSettingsLeavesTheClearedNamesOutOfTheProfileOnly) {
  struct Case {
    bool clear_host, clear_user;
  };
  // All four combinations, so that clearing one name can be seen not to affect the other.
  const Case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("clear host ") + (c.clear_host ? "on" : "off") + ", clear user " +
                 (c.clear_user ? "on" : "off"));
    ASSERT_NO_FATAL_FAILURE(Start(DebugProfile()));
    CSshClientApp& app = CSshClientApp::Get();
    CConfigStorage* store = GetGlobalSettings();
    store->SetString(setting::kHostName, "kept-host.test");
    store->SetString(setting::kUserName, "kept-user");
    store->SetBool(setting::kClearHostname, c.clear_host);
    store->SetBool(setting::kClearUsername, c.clear_user);
    app.SetSettingsModified(true);

    app.OnCommand(kCmdSaveSettings);

    std::string text = kvtest::ReadTextFile(app.profile_path());
    EXPECT_EQ(text.find("kept-host.test") == std::string::npos, c.clear_host) << text;
    EXPECT_EQ(text.find("kept-user") == std::string::npos, c.clear_user) << text;
    // The section is still written, so a name that is absent was left out on purpose and not lost
    // with a failed save.
    EXPECT_NE(text.find("[Connection]"), std::string::npos) << text;
    // The running client keeps both.
    EXPECT_EQ(store->GetCString(setting::kHostName), "kept-host.test");
    EXPECT_EQ(store->GetCString(setting::kUserName), "kept-user");
    EXPECT_FALSE(app.settings_modified());
    TearDown();
    started_ = false;
  }
}

}  // namespace

// The Connect dialog: what a user meets when he connects twice in one run.
namespace {

// Runs once the Connect dialog is up: notes its port, fills it in and
// presses OK (or Cancel when no host is given).
void AnswerConnectDialog(wxTimer* timer, std::string* port_shown, const std::string& host,
                         const std::string& port) {
  // Each tick tries again until the dialog is open and modal. The handler copies its arguments,
  // but timer and port_shown are pointers, so both have to outlive the dialog.
  timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
    auto* dialog = FindDialog<CDlgConnect>();
    if (!dialog || !dialog->IsModal()) return;
    // Stopped before anything is filled in, so that no second tick can answer the dialog again.
    timer->Stop();
    auto* port_field = static_cast<wxTextCtrl*>(dialog->FindWindow(CDlgConnect::kIdPort));
    *port_shown = port_field->GetValue().utf8_string();
    if (host.empty()) {
      dialog->EndModal(wxID_CANCEL);
      return;
    }
    static_cast<wxComboBox*>(dialog->FindWindow(CDlgConnect::kIdHost))->SetValue(host);
    static_cast<wxComboBox*>(dialog->FindWindow(CDlgConnect::kIdUser))->SetValue("kvtest");
    port_field->SetValue(port);
    // Sent to the dialog itself, so its own OK handler checks and stores the fields as after a
    // real click.
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(dialog->FindWindow(wxID_OK));
    dialog->GetEventHandler()->ProcessEvent(ok);
  });
  timer->Start(20);
}

}  // namespace

TEST_F(ClientApp, SecondConnectShowsThePortLastUsedAndTheRecentListsHoldNoPort) {
  ASSERT_NO_FATAL_FAILURE(Start(DebugProfile()));
  CSshClientApp& app = CSshClientApp::Get();
  app.connection().SetConnectDialogRunnerForTesting(nullptr);  // the real dialog

  std::string first_port, second_port;
  wxTimer first;
  // The timer must be running before the command, which does not return until the dialog is
  // closed.
  AnswerConnectDialog(&first, &first_port, "example.test", "2222");
  app.OnCommand(kCmdConnect);
  ASSERT_NE(app.connection().current(), nullptr);
  EXPECT_EQ(GetGlobalSettings()->GetInt(setting::kPortNumber), 2222);
  connection_->Authenticate();
  // The connection is authenticated and then closed, so the second command meets the state that a
  // finished session leaves behind.
  connection_->Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return app.connection().current() == nullptr; }));

  wxTimer second;
  AnswerConnectDialog(&second, &second_port, "", "");
  app.OnCommand(kCmdConnect);
  EXPECT_EQ(first_port, "22");
  // The second dialog was cancelled, so 2222 comes from the first connection and was not typed in
  // this time.
  EXPECT_EQ(second_port, "2222");

  std::vector<std::string> hosts;
  // This list counts from 1 up to and including its count, unlike the settings lists above, which
  // begin at 0.
  for (int n = 1; n <= ProfileGetListCount("Recent Host List", "Host"); ++n) {
    char buf[257];
    if (ProfileGetFromList("Recent Host List", "Host", n, buf, sizeof buf)) hosts.push_back(buf);
  }
  EXPECT_EQ(hosts.front(), "example.test");
  for (const std::string& host : hosts) EXPECT_EQ(host.find("2222"), std::string::npos) << host;
}

TEST_F(ClientApp, MenuItemUnderThePointerShowsItsPromptUntilTheMenuCloses) {
  ASSERT_NO_FATAL_FAILURE(Start(DebugProfile()));
  CMainFrame* frame = FrameList().front();
  const wxString idle = "Not connected - Press Enter/Space to connect";
  // The same text must stand in the pane again after the menu closes, so it is checked here once
  // as the starting point.
  EXPECT_EQ(frame->GetMessageString(57345), idle);
  struct Case {
    int command;
    const char* shown;
  } cases[] = {
      {kCmdConnect, "Connect to a remote host"},
      {kCmdNewTerminal, "Open a new terminal window"},
      {kCmdSettings, "Change the settings"},
  };
  for (const Case& c : cases) {
    // The highlight event is sent directly, so no menu has to be opened. Each prompt replaces the
    // one before it without a close in between.
    wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, CommandToWxId(c.command));
    frame->GetEventHandler()->ProcessEvent(highlight);
    EXPECT_EQ(frame->GetStatusPaneText(0), c.shown) << c.command;
  }
  // Closing the menu has to bring back the idle text; otherwise the last prompt would stay in the
  // status bar.
  wxMenuEvent close(wxEVT_MENU_CLOSE, 0);
  frame->GetEventHandler()->ProcessEvent(close);
  EXPECT_EQ(frame->GetStatusPaneText(0), idle);
}

// Debugging and troubleshooting: the debug file's lines and mode, the echo
// into the terminal, the library's three callbacks, the start-up levels,
// the Debugging dialog's rules, and the troubleshooting report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/shell/debugdialog.h"
#include "client/shell/debuglog.h"
#include "client/shell/troubleshooting.h"
#include "platform/shellopen.h"
#include "qsh32/core/sshdebug.h"
#include "tests/client/settings/own_process.h"
#include "tests/fixtures/test_sshd.h"
#include "wxcommon/lastmessages.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Gives 0 when the file cannot be examined. The mask drops the file type bits, so a regular file
// with st_mode 0100600 compares equal to 0600.
mode_t FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Splits at line feeds without adding an empty entry for a final one: "a\nb\n" gives two lines,
// "a\n\nb" gives three with an empty middle, and a last line without a line feed still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A store of its own for the debug callbacks, a scratch folder with the
// debug file, and a recorder in place of the first terminal window.
class DebugOutput : public ::testing::Test {
 protected:
  // The callbacks are called with a null context and find their settings through the store
  // registered here. The file name is set but logging and echo keep their defaults, so each test
  // switches on what it needs.
  void SetUp() override {
    RegisterDefaultSettings(&store_);
    store_.SetString(setting::kDebuggingFile, DebugFile().c_str());
    SetDebugSettingsStore(&store_);
    SetDebugTerminalWriter([this](const std::string& text) {
      // The text is recorded before the hook runs, so a hook that logs again finds the outer line
      // already in the list.
      echoed_.push_back(text);
      if (on_echo_) on_echo_();
    });
  }
  // The callbacks, writer, handler and store pointer are process-wide and refer to this fixture or
  // to locals of a test. They must be taken out before those objects go away.
  void TearDown() override {
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_level_string("");
    SetDebugTerminalWriter(nullptr);
    SetFatalReportHandler(nullptr);
    SetDebugSettingsStore(nullptr);
  }
  std::string DebugFile() const { return dir_.file("debug.txt"); }

  TempDir dir_;
  CConfigStorage store_;
  std::vector<std::string> echoed_;
  // Runs inside the terminal writer, while an echo is still in progress. Empty unless a test needs
  // to log from there.
  std::function<void()> on_echo_;
};

TEST(DebugLine, TimeProcessIdAndText) {
  struct tm t = {};
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  // Hours and minutes are joined by a colon but seconds follow a dot, each padded to two digits:
  // 9, 5 and 7 become 09:05.07.
  EXPECT_EQ(FormatDebugLine(t, 4242, "hello world"), "09:05.07 4242 hello world\n");
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  // The space after the process id stays even when the text is empty.
  EXPECT_EQ(FormatDebugLine(t, 1, ""), "23:59.59 1 \n");
}

TEST(DebugLine, BareFileNamesAreTakenInTheUserDirectory) {
  EXPECT_EQ(ResolveDebugFilePath("debug.txt", "/home/u/.kv"), "/home/u/.kv/debug.txt");
  EXPECT_EQ(ResolveDebugFilePath("/var/tmp/d.txt", "/home/u/.kv"), "/var/tmp/d.txt");
  // An empty name must stay empty, since that is how "no file" is told apart; joining it would
  // yield the directory itself.
  EXPECT_EQ(ResolveDebugFilePath("", "/home/u/.kv"), "");
}

TEST_F(DebugOutput, LoggedLinesHaveTheFormatAndAPrivateFile) {
  store_.SetBool(setting::kDebuggingEnable, true);
  mode_t old_mask = umask(0);  // the mode must not depend on the umask
  DebugOutputCallback("first line", nullptr);
  DebugOutputCallback("second line", nullptr);
  // Put back before the first ASSERT can leave the test early, because the mask applies to the
  // whole process.
  umask(old_mask);
  EXPECT_EQ(FileMode(DebugFile()), 0600u);
  std::vector<std::string> lines = Lines(ReadTextFile(DebugFile()));
  ASSERT_EQ(lines.size(), 2u);
  std::string pid = std::to_string(getpid());
  // The seconds pattern lets 60 through, which tm_sec can hold during a leap second.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-2][0-9]:[0-5][0-9]\\.[0-6][0-9] " + pid +
                                                    " first line")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(".* " + pid + " second line"))) << lines[1];
}

TEST_F(DebugOutput, AnExistingFileIsAppendedTo) {
  store_.SetBool(setting::kDebuggingEnable, true);
  // The seeded line must survive as the first of two, which shows that the callback neither
  // truncates nor replaces the file.
  WriteTextFile(DebugFile(), "earlier\n", 0600);
  DebugOutputCallback("later", nullptr);
  std::vector<std::string> lines = Lines(ReadTextFile(DebugFile()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
}

TEST_F(DebugOutput, NothingIsLoggedWhileLoggingIsOffOrNoFileIsNamed) {
  // Two separate reasons for silence: here a file is named but logging is off, and further down
  // logging is on but the name is empty.
  DebugOutputCallback("not logged", nullptr);
  EXPECT_FALSE(Exists(DebugFile()));
  store_.SetBool(setting::kDebuggingEnable, true);
  store_.SetString(setting::kDebuggingFile, "");
  DebugOutputCallback("not logged either", nullptr);
  EXPECT_FALSE(Exists(DebugFile()));
}

TEST_F(DebugOutput, AnUnwritableFileIsIgnored) {
  store_.SetBool(setting::kDebuggingEnable, true);
  // The parent folder does not exist. The callback has to return quietly and must not create the
  // folder to make the write succeed.
  store_.SetString(setting::kDebuggingFile, dir_.file("missing-folder/debug.txt").c_str());
  DebugOutputCallback("goes nowhere", nullptr);
  EXPECT_FALSE(Exists(dir_.file("missing-folder")));
}

TEST_F(DebugOutput, EchoIsCutButTheFileGetsTheWholeText) {
  store_.SetBool(setting::kDebugOutput, true);
  store_.SetBool(setting::kDebuggingEnable, true);
  std::string long_text(600, 'x');
  DebugOutputCallback(long_text.c_str(), nullptr);
  ASSERT_EQ(echoed_.size(), 1u);
  // Of the 600 characters only 498 reach the terminal, after the prefix. Two line ends follow
  // although the text itself contains none.
  EXPECT_EQ(echoed_[0], "debug: " + std::string(498, 'x') + "\r\n\r\n");
  std::vector<std::string> lines = Lines(ReadTextFile(DebugFile()));
  ASSERT_EQ(lines.size(), 1u);
  // Counts back from the end because the time and process id in front vary in length.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 600), long_text);
}

TEST_F(DebugOutput, EchoTurnsLineBreaksIntoTerminalLineEnds) {
  store_.SetBool(setting::kDebugOutput, true);
  // Each line feed becomes a carriage return and line feed, and one more pair closes the message,
  // so "a\nb\n" ends in two of them. Kind 0 in the next call is not echoed at all, which leaves
  // one entry.
  EchoDebugToTerminal(1, "a\nb\n", nullptr);
  EchoDebugToTerminal(0, "other kind", nullptr);
  ASSERT_EQ(echoed_.size(), 1u);
  EXPECT_EQ(echoed_[0], "debug: a\r\nb\r\n\r\n");
}

TEST_F(DebugOutput, NoEchoWhileDisplayInTerminalIsOff) {
  DebugOutputCallback("quiet", nullptr);
  EXPECT_TRUE(echoed_.empty());
}

TEST_F(DebugOutput, OutputCausedByTheEchoIsDroppedEntirely) {
  store_.SetBool(setting::kDebugOutput, true);
  store_.SetBool(setting::kDebuggingEnable, true);
  // Without a guard, this would go round endlessly: logging echoes, the echo logs, and that echoes
  // again. The inner line must be missing from the file too, not just from the terminal.
  on_echo_ = [] { DebugOutputCallback("from inside the echo", nullptr); };
  DebugOutputCallback("outer", nullptr);
  ASSERT_EQ(echoed_.size(), 1u);
  std::string file = ReadTextFile(DebugFile());
  EXPECT_NE(file.find("outer"), std::string::npos);
  EXPECT_EQ(file.find("from inside the echo"), std::string::npos);
  // The echo is over: the next line goes through again.
  on_echo_ = nullptr;
  // A guard left set after the first echo would swallow this line and keep the count at 1.
  DebugOutputCallback("after", nullptr);
  EXPECT_EQ(echoed_.size(), 2u);
}

TEST_F(DebugOutput, LibraryLinesReachTheFileThroughTheThreeCallbacks) {
  store_.SetBool(setting::kDebuggingEnable, true);
  std::string fatal_cause;
  SetFatalReportHandler([&](const std::string& cause) { fatal_cause = cause; });
  RegisterDebugCallbacks();
  // The level is inclusive: with winApp=5 the level 5 line passes and the level 6 line is dropped.
  ASSERT_TRUE(ssh_debug_set_level_string("winApp=5"));
  ssh_debug("winApp", 5, "connecting to %s", "example.org");
  ssh_debug("winApp", 6, "too detailed");
  // Longer than the remembered warning may be: the file must receive all 1200 characters, while
  // GetLastWarningText keeps the first 999.
  std::string long_warning(1200, 'w');
  ssh_warning("%s", long_warning.c_str());
  std::string file = ReadTextFile(DebugFile());
  EXPECT_NE(file.find(" winApp: connecting to example.org\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("too detailed"), std::string::npos);
  EXPECT_NE(file.find(long_warning), std::string::npos);
  EXPECT_EQ(GetLastWarningText(), std::string(999, 'w'));

  // Called directly, not through the library. The handler writes to a local of this test, so it
  // must not stay installed after TearDown.
  DebugFatalCallback("the cause", nullptr);
  EXPECT_EQ(fatal_cause, "the cause");
}

TEST(DebugCallbacks, KindsReachTheirOwnCallback) {
  // The callbacks are plain function pointers, so their lambdas cannot capture anything; a static
  // is reachable without capture. Clearing it keeps a repeated run in the same process from seeing
  // old entries.
  static std::vector<std::string> seen;
  seen.clear();
  auto fatal = [](const char* text, void* context) {
    seen.push_back(std::string("fatal:") + text + (context ? "+ctx" : ""));
  };
  auto warning = [](const char* text, void*) { seen.push_back(std::string("warning:") + text); };
  auto debug = [](const char* text, void*) { seen.push_back(std::string("debug:") + text); };
  int context = 0;
  ssh_debug_register_callbacks(fatal, warning, debug, &context);
  ASSERT_TRUE(ssh_debug_set_level_string("Mod=3"));
  ssh_debug("Mod", 3, "line");
  // A null module leaves out the "Mod: " prefix that the line before it gets.
  ssh_debug_output(nullptr, 0, "no module");
  ssh_warning("careful");
  testing::internal::CaptureStderr();
  // Events have no callback of their own and go to standard error even while all three callbacks
  // are registered.
  ssh_log_event(SSH_LOGFACILITY_USER, SSH_LOG_NOTICE, "an event");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "event: an event\n");
  // With only a warning callback left, debug lines vanish without falling back to standard error.
  // Warnings behave differently: once no callback remains, they are printed there.
  ssh_debug_register_callbacks(nullptr, warning, nullptr, nullptr);
  ssh_debug("Mod", 3, "dropped without a debug callback");
  ssh_warning("still here");
  ssh_debug_register_callbacks(nullptr, nullptr, nullptr, nullptr);
  testing::internal::CaptureStderr();
  ssh_warning("to standard error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: to standard error\n");
  ssh_debug_set_level_string("");
  // Compares the whole list in order, so an extra call, such as the event or the dropped debug
  // line arriving at a callback, fails as well.
  EXPECT_EQ(seen, (std::vector<std::string>{"debug:Mod: line", "debug:no module",
                                            "warning:careful", "warning:still here"}));
}

TEST(DebugCallbacks, FatalWithoutHandlerGoesToStandardError) {
  // Depends on no handler being installed, which is why the DebugOutput fixture resets it after
  // each of its tests.
  testing::internal::CaptureStderr();
  DebugFatalCallback("nobody listens", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fatal: nobody listens\n");
}

// Start-up's debug configuration.
class StartupDebugging : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDefaultSettings(&store_);
    store_.SetString(setting::kDebuggingFile, "debug.txt");  // in the user directory
    // The mode is deliberately not the 0600 that logging gives a new file. Deleting and recreating
    // the file instead of emptying it would then show up as a changed mode.
    WriteTextFile(dir_.file("debug.txt"), "old contents\n", 0644);
  }
  void TearDown() override { ssh_debug_set_level_string(""); }
  TempDir dir_;
  CConfigStorage store_;
};

TEST_F(StartupDebugging, ClearEmptiesTheFileAndKeepsItsMode) {
  store_.SetBool(setting::kDebuggingClear, true);
  ConfigureDebugging(store_, dir_.path());
  EXPECT_EQ(ReadTextFile(dir_.file("debug.txt")), "");
  EXPECT_EQ(FileMode(dir_.file("debug.txt")), 0644u);
}

TEST_F(StartupDebugging, WithoutClearTheFileStays) {
  store_.SetBool(setting::kDebuggingClear, false);
  ConfigureDebugging(store_, dir_.path());
  EXPECT_EQ(ReadTextFile(dir_.file("debug.txt")), "old contents\n");
}

TEST_F(StartupDebugging, LevelsFollowTheSettings) {
  struct Row {
    bool enable;
    int level;
    int highest_other;       // highest level produced for an ordinary module
    int highest_protclient;  // for "winProtClient"
  };
  // With logging off, the stored 9 is ignored and the limits are 3 and 1. Level 7 applies to both
  // kinds of module. Level 2 holds for winProtClient, while ordinary modules stay at 3. The rows
  // share one process, so each call must also replace the levels left by the row before.
  for (const Row& row : {Row{false, 9, 3, 1}, Row{true, 7, 7, 7}, Row{true, 2, 3, 2}}) {
    store_.SetBool(setting::kDebuggingEnable, row.enable);
    store_.SetInt(setting::kDebuggingLevel, row.level);
    ConfigureDebugging(store_, dir_.path());
    // Passing at the limit and failing one above it pins the exact level, where a single check
    // would accept a range.
    EXPECT_TRUE(ssh_debug_enabled("SomeModule", row.highest_other)) << row.level;
    EXPECT_FALSE(ssh_debug_enabled("SomeModule", row.highest_other + 1)) << row.level;
    EXPECT_TRUE(ssh_debug_enabled("winProtClient", row.highest_protclient)) << row.level;
    EXPECT_FALSE(ssh_debug_enabled("winProtClient", row.highest_protclient + 1)) << row.level;
  }
}

// The Debugging dialog's model.
class DebugDialog : public ::testing::Test {
 protected:
  void SetUp() override { RegisterDefaultSettings(&store_); }
  void TearDown() override { ssh_debug_set_level_string(""); }
  // The model works on the fixture's store through a pointer. Until Load is called it does not
  // hold the stored values, so tests that skip Load fill in the fields they use.
  DebugDialogModel Model() { return DebugDialogModel(&store_, dir_.path()); }

  TempDir dir_;
  CConfigStorage store_;
};

TEST_F(DebugDialog, OpensWithTheSettingsAndTheFile) {
  store_.SetBool(setting::kDebugOutput, true);
  store_.SetInt(setting::kDebuggingLevel, 3);
  store_.SetBool(setting::kDebuggingClear, false);
  store_.SetBool(setting::kDebuggingEnable, true);
  // A bare name on purpose: Load has to resolve it against the user directory both to show the
  // full path and to find the file's text.
  store_.SetString(setting::kDebuggingFile, "d.txt");
  WriteTextFile(dir_.file("d.txt"), "12:00.00 1 line\n", 0600);
  DebugDialogModel model = Model();
  model.Load();
  EXPECT_TRUE(model.values.display_in_terminal);
  EXPECT_EQ(model.values.level, 3);
  EXPECT_FALSE(model.values.clear_on_startup);
  EXPECT_TRUE(model.values.log_to_file);
  EXPECT_EQ(model.values.file, dir_.file("d.txt"));  // the field shows the full path
  EXPECT_EQ(model.debug_information, "12:00.00 1 line\n");
}

TEST_F(DebugDialog, InformationStandsInForFilesItCannotShow) {
  const std::string none = LoadResString(3148);
  // If the resource were missing, the rows below could match an empty view by accident.
  ASSERT_FALSE(none.empty());
  struct Row {
    const char* name;
    long long size;  // -1: no file; -2: no file name at all
    std::string expected;
  };
  // The limit itself is still shown in full; one byte more gives the message, whose 3000001 puts
  // the limit at 3000000. A missing file is the only row that leaves the view alone, whereas an
  // empty file or an empty name replaces it.
  const Row rows[] = {
      {"no file name", -2, none},
      {"empty file", 0, none},
      {"largest file shown", DebugDialogModel::kMaxShownBytes,
       std::string(DebugDialogModel::kMaxShownBytes, 'a')},
      {"one byte too large", DebugDialogModel::kMaxShownBytes + 1,
       "The debug output is too large (3000001 bytes) to be displayed here. Please open the file "
       "in the editor."},
      {"missing file keeps what was shown", -1, "shown before"},
  };
  for (const Row& row : rows) {
    DebugDialogModel model = Model();
    // Old text is put in first, so an untouched view can be told from one that was set to
    // something.
    model.debug_information = "shown before";
    model.values.file = row.size == -2 ? "" : dir_.file(std::string(row.name) + ".txt");
    if (row.size >= 0) WriteTextFile(model.values.file, std::string(row.size, 'a'), 0600);
    model.LoadDebugInformation();
    EXPECT_EQ(model.debug_information, row.expected) << row.name;
  }
}

TEST_F(DebugDialog, UnreadableFileSaysSo) {
  DebugDialogModel model = Model();
  model.values.file = dir_.path();  // a folder has a size but cannot be read
  model.LoadDebugInformation();
  EXPECT_EQ(model.debug_information, LoadResString(3173));
}

TEST_F(DebugDialog, ControlsFollowTheTwoSwitches) {
  struct Row {
    bool log, display, file_controls, level_controls;
  };
  // All four combinations: the file controls follow logging alone, while the level controls are
  // enabled when either switch is on.
  for (const Row& row : {Row{false, false, false, false}, Row{false, true, false, true},
                         Row{true, false, true, true}, Row{true, true, true, true}}) {
    DebugDialogModel model = Model();
    model.values.log_to_file = row.log;
    model.values.display_in_terminal = row.display;
    EXPECT_EQ(model.FileControlsEnabled(), row.file_controls);
    EXPECT_EQ(model.LevelControlsEnabled(), row.level_controls);
  }
}

TEST_F(DebugDialog, ClearFileEmptiesFileAndView) {
  WriteTextFile(dir_.file("d.txt"), "something\n", 0600);
  DebugDialogModel model = Model();
  // Given without a folder, so that ClearFile must resolve it first; the full path then stays in
  // the field.
  model.values.file = "d.txt";
  model.debug_information = "something\n";
  model.ClearFile();
  EXPECT_EQ(ReadTextFile(dir_.file("d.txt")), "");
  EXPECT_EQ(model.debug_information, "");
  EXPECT_EQ(model.values.file, dir_.file("d.txt"));
}

TEST_F(DebugDialog, OkRefusesBadLevelsAndKeepsTheStore) {
  struct Row {
    int level;
    bool display;
    DebugDialogOk expected;
  };
  // Levels run from 1 to 99, so 0 and 100 are invalid whatever the switches say. Display in the
  // terminal sets a lower ceiling: 5 and 99 are refused with it, although both are in range.
  for (const Row& row : {Row{0, false, DebugDialogOk::kLevelInvalid},
                         Row{100, false, DebugDialogOk::kLevelInvalid},
                         Row{5, true, DebugDialogOk::kLevelTooHigh},
                         Row{99, true, DebugDialogOk::kLevelTooHigh}}) {
    DebugDialogModel model = Model();
    model.Load();
    model.values.level = row.level;
    model.values.display_in_terminal = row.display;
    model.values.log_to_file = true;
    EXPECT_EQ(model.Accept(), row.expected) << row.level;
    EXPECT_FALSE(DebugDialogModel::RefusalText(row.expected).empty());
    // 4 and false are the values the store started with. The rows share the store, so a refused
    // dialog that wrote anything would be caught here.
    EXPECT_EQ(store_.GetInt(setting::kDebuggingLevel), 4);
    EXPECT_FALSE(store_.GetBool(setting::kDebuggingEnable));
  }
  EXPECT_EQ(DebugDialogModel::RefusalText(DebugDialogOk::kLevelTooHigh), LoadResString(3097));
}

TEST_F(DebugDialog, OkWithoutChangesJustCloses) {
  DebugDialogModel model = Model();
  model.Load();
  // An untouched model gives kClose; the tests below change a value and get kSaved instead.
  EXPECT_EQ(model.Accept(), DebugDialogOk::kClose);
}

TEST_F(DebugDialog, OkWithLoggingSetsTheLibraryLevel) {
  DebugDialogModel model = Model();
  model.Load();
  model.values.log_to_file = true;
  model.values.level = 6;
  // Typed as a bare name but stored as a full path.
  model.values.file = "out.txt";
  ASSERT_EQ(model.Accept(), DebugDialogOk::kSaved);
  EXPECT_TRUE(store_.GetBool(setting::kDebuggingEnable));
  EXPECT_EQ(store_.GetInt(setting::kDebuggingLevel), 6);
  EXPECT_EQ(store_.GetCString(setting::kDebuggingFile), dir_.file("out.txt"));
  EXPECT_TRUE(ssh_debug_enabled("AnyModule", 6));
  EXPECT_FALSE(ssh_debug_enabled("AnyModule", 7));
}

TEST_F(DebugDialog, OkWithDisplayOnlyTurnsTheLibraryQuiet) {
  // Levels are raised beforehand so that the silence checked at the end comes from Accept. A
  // library that was quiet from the start would prove nothing.
  ssh_debug_set_global_level(2);
  ssh_debug_set_module_level("*", 3);
  DebugDialogModel model = Model();
  model.Load();
  model.values.display_in_terminal = true;
  model.values.level = 3;  // typed, but not applied
  ASSERT_EQ(model.Accept(), DebugDialogOk::kSaved);
  EXPECT_TRUE(store_.GetBool(setting::kDebugOutput));
  EXPECT_FALSE(ssh_debug_enabled("AnyModule", 1));
}

TEST_F(DebugDialog, EditorCommandIsAnArgumentVector) {
  struct Row {
    const char* setting;
    bool opener;
    std::vector<std::string> argv_before_file;  // empty with !opener: refused
  };
  // Notepad in any letter case, an empty command and a blank one all go to the desktop's opener.
  // Single quotes group words and are removed, while a semicolon or tilde is kept as plain text.
  // An unbalanced quote yields neither an opener nor arguments.
  const Row rows[] = {
      {"notepad.exe", true, {}},
      {"NOTEPAD.EXE", true, {}},
      {"", true, {}},
      {"   ", true, {}},
      {"gedit --new-window", false, {"gedit", "--new-window"}},
      {"'/opt/my editor/bin/ed' -x", false, {"/opt/my editor/bin/ed", "-x"}},
      {"vi; rm -rf ~", false, {"vi;", "rm", "-rf", "~"}},
      {"'unbalanced", false, {}},
  };
  // The name holds a quote, a space and a command substitution, so splitting or expanding it again
  // would change the last argument.
  const std::string file = dir_.file("it's $(here).txt");
  for (const Row& row : rows) {
    store_.SetString(setting::kApplicationToExecute, row.setting);
    DebugDialogModel model = Model();
    model.values.file = file;
    EditorLaunch launch = model.EditorForFile();
    EXPECT_EQ(launch.use_opener, row.opener) << row.setting;
    std::vector<std::string> expected = row.argv_before_file;
    // The file is expected only after a real command; opener and refused rows must leave the
    // vector empty.
    if (!expected.empty()) expected.push_back(file);
    EXPECT_EQ(launch.argv, expected) << row.setting;
  }
}

TEST_F(DebugDialog, EditorGetsTheFileAsOneArgumentWithoutAShell) {
  const std::string marker = dir_.file("marker");
  const std::string file = dir_.file("debug $(touch pwned) `id`.txt");
  // The configured editor is itself a shell that records its argument. The quoted script arrives
  // as one word, "sh" becomes $0, and the file name added by the model becomes $1, which is
  // printed to the marker.
  store_.SetString(setting::kApplicationToExecute,
                   ("/bin/sh -c 'printf %s \"$1\" > " + marker + "' sh").c_str());
  DebugDialogModel model = Model();
  model.values.file = file;
  ASSERT_TRUE(model.OpenFileInEditor());
  // The launched program runs on its own, so the test polls for up to 5 seconds. It waits for the
  // contents, not for the file, because the redirection creates the marker empty before anything
  // is printed.
  for (int i = 0; i < 100 && ReadTextFile(marker) != file; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadTextFile(marker), file);
  // A relative path, for a command substitution that ran in the test's working directory; the next
  // check covers the scratch folder.
  EXPECT_FALSE(Exists("pwned"));
  EXPECT_FALSE(Exists(dir_.file("pwned")));
}

TEST_F(DebugDialog, AnEditorThatIsNotInstalledGivesWayToTheDesktopsOpener) {
  // The desktop's opener, recording what it was given.
  const std::string record = dir_.file("opened");
  // The script writes to a side file and then renames it, so the record appears under its final
  // name only when complete. Mode 0700 makes it executable.
  WriteTextFile(dir_.file("opener"), "#!/bin/sh\nprintf %s \"$1\" > '" + record + ".part'\nmv '" +
                                         record + ".part' '" + record + "'\n",
                0700);
  platform::SetShellOpenProgram(dir_.file("opener"));
  const std::string file = dir_.file("debug.txt");
  WriteTextFile(file, "x\n", 0644);
  // One editor is a bare name to be searched for, the other an absolute path; both must fall back
  // to the opener and still report success.
  for (const char* editor : {"kv-no-such-editor --new-window", "/opt/none/editor"}) {
    // Removes the record of the previous round, which holds the same file name and would satisfy
    // the check at once.
    unlink(record.c_str());
    store_.SetString(setting::kApplicationToExecute, editor);
    DebugDialogModel model = Model();
    model.values.file = file;
    EXPECT_TRUE(model.OpenFileInEditor()) << editor;
    for (int i = 0; i < 100 && ReadTextFile(record) != file; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadTextFile(record), file) << editor;
  }
  // The opener is a process-wide setting and would otherwise point into a folder that is gone
  // after this test.
  platform::SetShellOpenProgram("");
}

TEST_F(DebugDialog, BrowseStartsInTheFilesFolder) {
  DebugDialogModel model = Model();
  model.values.file = "/var/log/kv/debug.txt";
  EXPECT_EQ(model.BrowseStartFolder(), "/var/log/kv");
  // With no file named there is no folder to take, so browsing starts in the user directory.
  model.values.file = "";
  EXPECT_EQ(model.BrowseStartFolder(), dir_.path());
}

// The troubleshooting report.
class Report : public ::testing::Test {
 protected:
  // Time and system text are fixed, so the whole report can be compared literally. The remote host
  // is left unset, and inputs_ only points at store_, which must stay alive as long.
  void SetUp() override {
    RegisterDefaultSettings(&store_);
    inputs_.store = &store_;
    inputs_.generated_on = "2024-05-06 07:08:09";
    inputs_.os_version = "Debian GNU/Linux 12 (bookworm)\nLinux 6.1.0 #1 SMP x86_64";
  }
  CConfigStorage store_;
  TroubleshootingInputs inputs_;
};

TEST_F(Report, BeforeAnyConnection) {
  // A process of its own, so that no message box has been recorded yet.
  kvtest::RunInOwnProcess({}, [&] {
    TroubleshootingReport report = BuildTroubleshootingReport(false, "", inputs_);
    EXPECT_EQ(report.caption, "");
    // Empty remote fields still keep their value line, hence three line feeds after each heading.
    // The cipher list is read from the store, so the comparison follows whatever default is
    // registered.
    EXPECT_EQ(report.text,
              "Kelvarin SSH Client Windows Troubleshooting Report\n"
              "Generated on 2024-05-06 07:08:09\n\n"
              "Client version: 5.4 Build 34\n\n"
              "Operating system:\nDebian GNU/Linux 12 (bookworm)\nLinux 6.1.0 #1 SMP x86_64\n\n"
              "Remote host version:\n\n\n"
              "Remote host type:\n\n\n"
              "Negotiated Algorithms:\n\n\n"
              "Connection Settings:\n"
              "Encryption Algorithm: " + store_.GetCString(setting::kCiphers) + "\n"
              "MAC Algorithm: hmac-md5,hmac-sha1\n"
              "Compression: none\n"
              "Port Number: 22\n"
              "Connect Through Firewall: No\n"
              "Firewall: (Empty)\n"
              "Firewall Port: 1080\n\n"
              "Last 5 Messages displayed:\n");
  });
}

TEST_F(Report, FatalReportLeadsWithTheCause) {
  // The percent sign shows that the cause is inserted as text and not treated as a format string.
  TroubleshootingReport report = BuildTroubleshootingReport(true, "out of 100% luck", inputs_);
  EXPECT_EQ(report.caption, "FATAL OPERATION");
  const std::string head =
      "THE PROGRAM HAS PERFORMED A FATAL OPERATION AND WILL BE CLOSED.\nCause of the fatal "
      "operation:\n\nout of 100% luck\n\nKelvarin SSH Client Windows Troubleshooting Report\n";
  EXPECT_EQ(report.text.substr(0, head.size()), head);
}

TEST_F(Report, RemoteHostAndSettings) {
  struct Row {
    int is_unix, how;
    const char* text;
  };
  // The system name and the reason are chosen independently, the first by is_unix and the second
  // by how. Value 7 gives the same wording as 2.
  for (const Row& row : {Row{1, 0, "Unix (User specified)."},
                         Row{0, 1, "Windows (Version string specifies 'windows')."},
                         Row{1, 2, "Unix (New SFTP protocol, server provided its type)."},
                         Row{0, 7, "Windows (New SFTP protocol, server provided its type)."}}) {
    inputs_.remote = {"SSH-2.0-OpenSSH_9.2", row.is_unix, row.how, "aes128-ctr hmac-sha1"};
    std::string text = BuildTroubleshootingReport(false, "", inputs_).text;
    EXPECT_NE(text.find(std::string("Remote host type:\n") + row.text + "\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Remote host version:\nSSH-2.0-OpenSSH_9.2\n\n"), std::string::npos);
    EXPECT_NE(text.find("Negotiated Algorithms:\naes128-ctr hmac-sha1\n\n"), std::string::npos);
  }
  store_.SetBool(setting::kCompression, true);
  store_.SetBool(setting::kUseSocks, true);
  // The report says only whether a firewall host is set, as "(Non-Empty)"; the last check makes
  // sure the name itself stays out.
  store_.SetString(setting::kSocksHostName, "secret-proxy.internal");
  store_.SetInt(setting::kSocksPortNumber, 9050);
  store_.SetInt(setting::kPortNumber, 2222);
  std::string text = BuildTroubleshootingReport(false, "", inputs_).text;
  EXPECT_NE(text.find("Compression: zlib\nPort Number: 2222\nConnect Through Firewall: Yes\n"
                      "Firewall: (Non-Empty)\nFirewall Port: 9050\n\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret-proxy"), std::string::npos);
}

TEST_F(Report, RemoteHostAsRecorded) {
  // What is known about the remote host is kept for the whole process, so only a fresh one is sure
  // to show the -1 that stands before anything is recorded.
  kvtest::RunInOwnProcess({}, [] {
    EXPECT_EQ(GetRemoteHostInfo().how, -1);
    SetRemoteVersion("SSH-2.0-Test");
    SetRemoteHostType(1, 2);
    SetNegotiatedAlgorithms("chacha");
    RemoteHostInfo info = GetRemoteHostInfo();
    EXPECT_EQ(info.version, "SSH-2.0-Test");
    EXPECT_EQ(info.is_unix, 1);
    EXPECT_EQ(info.how, 2);
    EXPECT_EQ(info.negotiated_algorithms, "chacha");
    // Takes the remote host from the recorded values and not from the fixture's inputs_, which
    // this test never passes in.
    std::string text = GatherTroubleshootingReport(false, "").text;
    EXPECT_NE(text.find("Remote host version:\nSSH-2.0-Test\n\n"), std::string::npos);
  });
}

TEST_F(Report, LastMessagesNewestFirst) {
  kvtest::RunInOwnProcess({}, [&] {
    AddLastMessage("first box");
    AddLastMessage("second box");
    std::string text = BuildTroubleshootingReport(false, "", inputs_).text;
    EXPECT_NE(text.find("Last 5 Messages displayed:\nMessage 1:\nsecond box\n\n"
                        "Message 2:\nfirst box\n\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Message 3:"), std::string::npos);
    // Brings the total to seven, so the report must list 7 down to 3 and drop the two oldest.
    for (int i = 3; i <= 7; ++i) AddLastMessage("box " + std::to_string(i));
    text = BuildTroubleshootingReport(false, "", inputs_).text;
    size_t at = text.find("Last 5 Messages displayed:\n");
    // Needed before the substr below, which would throw if the heading were not found.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at),
              "Last 5 Messages displayed:\nMessage 1:\nbox 7\n\nMessage 2:\nbox 6\n\n"
              "Message 3:\nbox 5\n\nMessage 4:\nbox 4\n\nMessage 5:\nbox 3\n\n");
  });
}

TEST_F(Report, EmptyMessagesKeepTheirNumbers) {
  kvtest::RunInOwnProcess({}, [&] {
    AddLastMessage("older");
    // The empty message is the newest and takes number 1. It is left out of the report, but the
    // older one keeps number 2 and does not move up.
    AddLastMessage("");
    std::string text = BuildTroubleshootingReport(false, "", inputs_).text;
    EXPECT_NE(text.find("Last 5 Messages displayed:\nMessage 2:\nolder\n\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Message 1:"), std::string::npos);
  });
}

TEST(OsVersion, FromOsReleaseAndUname) {
  struct Row {
    const char* name;
    std::string os_release;
    std::string uname;
    std::string expected;
  };
  // PRETTY_NAME wins; without it NAME and VERSION are joined by a space, or NAME stands alone.
  // Only the outer quotes are removed, so It''s keeps both inner ones, and escaped double quotes
  // lose their backslashes. The line break appears only when both parts have text.
  const Row rows[] = {
      {"pretty name", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Linux 6.1.0 #1 x86_64", "Debian GNU/Linux 12 (bookworm)\nLinux 6.1.0 #1 x86_64"},
      {"name and version", "NAME=Fedora\nVERSION=\"39 (Workstation)\"\n", "Linux 6.5",
       "Fedora 39 (Workstation)\nLinux 6.5"},
      {"single quotes and escapes", "# comment\nPRETTY_NAME='It''s'\n", "",
       "It''s"},
      {"escaped quote", "PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "", "Say \"hi\""},
      {"no os-release", "", "Linux 6.1.0", "Linux 6.1.0"},
      {"name only", "NAME=Alpine\n", "Linux", "Alpine\nLinux"},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatOsVersion(row.os_release, row.uname), row.expected) << row.name;
}

TEST(OsVersion, ThisMachine) {
  std::string text = GetOsVersionString();
  EXPECT_NE(text.find("Linux"), std::string::npos) << text;
  std::ifstream os_release("/etc/os-release");
  std::string line;
  // Where the system has no such file the loop does not run, and only the check for "Linux"
  // remains.
  while (std::getline(os_release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string value = line.substr(12);
    // The size check keeps a lone quote from making size() - 2 wrap around.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    EXPECT_EQ(text.substr(0, value.size()), value);
  }
}

}  // namespace

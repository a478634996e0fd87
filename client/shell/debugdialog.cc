// The Debugging dialog's settings, debug-file view and commands.
#include "client/shell/debugdialog.h"

#include <glib.h>
#include <strings.h>
#include <sys/stat.h>

#include <utility>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "platform/pathutil.h"
#include "client/settings/settingids.h"
#include "client/shell/debuglog.h"
#include "platform/process.h"
#include "platform/shellopen.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshfileio.h"

namespace {

enum : unsigned {
  kStrLevelTooHigh = 3097,
  kStrNoDebugInformation = 3148,
  kStrDebugOutputTooLarge = 3172,
  kStrDebugLoadError = 3173,
};

constexpr int kLowestLevel = 1;
constexpr int kHighestLevel = 99;
constexpr char kOldDefaultEditor[] = "notepad.exe";

std::string TooLargeText(long long size) {
  return FormatResString(kStrDebugOutputTooLarge, {size});
}

// Serves both Load and Accept, which compares the edited values with a fresh reading of the store.
DebugDialogValues ValuesOf(const CConfig& store) {
  DebugDialogValues values;
  values.display_in_terminal = store.GetBool(setting::kDebugOutput);
  values.level = store.GetInt(setting::kDebuggingLevel);
  values.clear_on_startup = store.GetBool(setting::kDebuggingClear);
  values.log_to_file = store.GetBool(setting::kDebuggingEnable);
  values.file = store.GetCString(setting::kDebuggingFile);
  return values;
}

bool NamesOldDefaultEditor(const std::string& command) {
  // name starts as the whole command, in case SplitPath leaves it as it is. The match ignores
  // case, so "NOTEPAD.EXE" counts too.
  std::string name = command;
  SplitPath(command, nullptr, &name);
  return strcasecmp(name.c_str(), kOldDefaultEditor) == 0;
}

}  // namespace

// Accept saves nothing when this finds the values equal, so a new field must be compared here,
// read in ValuesOf and written in Accept.
bool DebugDialogValues::operator==(const DebugDialogValues& other) const {
  return display_in_terminal == other.display_in_terminal && level == other.level &&
         clear_on_startup == other.clear_on_startup && log_to_file == other.log_to_file &&
         file == other.file;
}

DebugDialogModel::DebugDialogModel(CConfig* store, std::string user_base_dir)
    : store_(store), user_base_dir_(std::move(user_base_dir)) {}

std::string DebugDialogModel::Resolve(const std::string& name) const {
  return ResolveDebugFilePath(name, user_base_dir_);
}

void DebugDialogModel::Load() {
  values = ValuesOf(*store_);
  // Must come after values is filled, since it works on values.file.
  LoadDebugInformation();
}

void DebugDialogModel::LoadDebugInformation() {
  if (values.file.empty()) {
    debug_information = LoadResString(kStrNoDebugInformation);
    return;
  }
  // The resolved path replaces the name in values, so the steps below and the later commands work
  // on the same file.
  values.file = Resolve(values.file);
  struct stat st;
  if (stat(values.file.c_str(), &st) != 0) return;
  // The size is tested before reading, so a huge log is not brought into memory; the text shown
  // instead gives its size.
  if (st.st_size > kMaxShownBytes) {
    debug_information = TooLargeText(st.st_size);
    return;
  }
  unsigned char* data = nullptr;
  size_t length = 0;
  if (!ssh_read_file(values.file.c_str(), &data, &length)) {
    debug_information = LoadResString(kStrDebugLoadError);
    return;
  }
  // The length is given so that zero bytes in the file do not cut the text short. The buffer is
  // the caller's to free once it is copied.
  debug_information.assign(reinterpret_cast<const char*>(data), length);
  ssh_xfree(data);
  // A file of zero length shows the same text as an empty file name.
  if (debug_information.empty()) debug_information = LoadResString(kStrNoDebugInformation);
}

void DebugDialogModel::ClearFile() {
  if (values.file.empty()) return;
  values.file = Resolve(values.file);
  ClearDebugFile(values.file);
  debug_information.clear();
}

std::string DebugDialogModel::BrowseStartFolder() const {
  std::string folder;
  // When SplitPath finds no folder, browsing starts in the user's base directory.
  if (SplitPath(values.file, &folder, nullptr)) return folder;
  return user_base_dir_;
}

EditorLaunch DebugDialogModel::EditorForFile() const {
  EditorLaunch launch;
  std::string command = store_->GetCString(setting::kApplicationToExecute);
  gchar** words = nullptr;
  gint count = 0;
  // A blank command, or the old default editor, leaves the choice of program to the desktop.
  if (command.find_first_not_of(" \t") == std::string::npos || NamesOldDefaultEditor(command)) {
    launch.use_opener = true;
  } else if (g_shell_parse_argv(command.c_str(), &count, &words, nullptr)) {
    // The words are split as a shell would, but no shell runs: "vim -R" with the file "/tmp/a
    // b.log" gives three arguments, the path whole in spite of its space. A command that does not
    // parse, say with an open quote, adds no words.
    for (gint i = 0; i < count; ++i) launch.argv.emplace_back(words[i]);
    launch.argv.push_back(Resolve(values.file));
    g_strfreev(words);
  }
  return launch;
}

bool DebugDialogModel::OpenFileInEditor() const {
  if (values.file.empty()) return false;
  EditorLaunch launch = EditorForFile();
  // An editor that is not installed here gives way to the desktop's opener.
  if (launch.use_opener || (!launch.argv.empty() && !platform::ProgramExists(launch.argv[0])))
    return platform::ShellOpen(Resolve(values.file));
  // An empty argv means that the command did not parse, so nothing is started.
  if (launch.argv.empty()) return false;
  std::vector<gchar*> argv;
  // These pointers lead into launch.argv, which must stay unchanged until g_spawn_async returns.
  // That call does not wait for the editor to end.
  for (const std::string& word : launch.argv) argv.push_back(const_cast<gchar*>(word.c_str()));
  argv.push_back(nullptr);
  return g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                       nullptr, nullptr);
}

DebugDialogOk DebugDialogModel::Accept() {
  if (values.level < kLowestLevel || values.level > kHighestLevel)
    return DebugDialogOk::kLevelInvalid;
  // Resolved before the comparison with the store. If resolving alters the stored name, OK saves
  // it even when the user has edited nothing.
  values.file = Resolve(values.file);
  // The tighter limit holds only with terminal output: level 5 is refused there but accepted
  // without it.
  if (values.display_in_terminal && values.level > 4) return DebugDialogOk::kLevelTooHigh;
  if (values == ValuesOf(*store_)) return DebugDialogOk::kClose;
  store_->SetBool(setting::kDebugOutput, values.display_in_terminal);
  store_->SetInt(setting::kDebuggingLevel, values.level);
  store_->SetBool(setting::kDebuggingClear, values.clear_on_startup);
  store_->SetBool(setting::kDebuggingEnable, values.log_to_file);
  store_->SetString(setting::kDebuggingFile, values.file.c_str());
  if (values.log_to_file) {
    ssh_debug_set_level_string(std::to_string(values.level).c_str());
  } else {
    ssh_debug_set_global_level(0);
    ssh_debug_clear_modules();
  }
  return DebugDialogOk::kSaved;
}

std::string DebugDialogModel::RefusalText(DebugDialogOk result) {
  switch (result) {
    case DebugDialogOk::kLevelInvalid:
      return "Please enter an integer between " + std::to_string(kLowestLevel) + " and " +
             std::to_string(kHighestLevel) + ".";
    case DebugDialogOk::kLevelTooHigh:
      return LoadResString(kStrLevelTooHigh);
    // Results such as kClose and kSaved are no refusals and give an empty text.
    default:
      return std::string();
  }
}

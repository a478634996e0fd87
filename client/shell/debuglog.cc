// Debug output of the library into the first terminal window and the debug
// file, the last warning, and the start-up debug configuration.
#include "client/shell/debuglog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "platform/pathutil.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "platform/fdio.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/util/sshfileio.h"

namespace {

constexpr size_t kEchoLimit = 498;     // characters of a line echoed
constexpr size_t kWarningLimit = 999;  // characters of the last warning kept

std::mutex g_mutex;  // guards the hooks and the last warning
DebugTerminalWriter g_terminal_writer;
FatalReportHandler g_fatal_handler;
CConfig* g_store = nullptr;
std::string g_last_warning;

// Set while the echo is written, so that output it causes is dropped.
std::atomic<int> g_echoing{0};

// The lock covers only the choice of the pointer, not the reads made through it, so a store that
// was set must stay alive while callbacks can run. It is released on return, so callers must not
// already hold g_mutex.
CConfig* Store() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_store ? g_store : GetSettings();
}

bool BoolSetting(int id) {
  CConfig* store = Store();
  return store && store->GetBool(id);
}

// "debug.log" is taken in the user base directory, "/tmp/debug.log" stays as it is. Without a
// store the result is empty, and WriteDebugLog then writes nothing.
std::string DebugFileSetting() {
  CConfig* store = Store();
  if (!store) return std::string();
  std::string name = store->GetCString(setting::kDebuggingFile);
  if (name.empty() || name.find('/') != std::string::npos) return name;
  return JoinPath(GetUserDirectory(kUserDirBase), name);
}

}  // namespace

void SetDebugTerminalWriter(DebugTerminalWriter writer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_terminal_writer = std::move(writer);
}

void SetFatalReportHandler(FatalReportHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fatal_handler = std::move(handler);
}

void SetDebugSettingsStore(CConfig* store) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_store = store;
}

void DebugOutputCallback(const char* text, void* context) {
  if (!text) text = "";
  std::string copy(text, strnlen(text, kEchoLimit));
  copy += "\n";
  // exchange tests and sets in one step. An old value of 1 means an echo is running, on this
  // thread or another, and the text is dropped for the file as well as the terminal.
  if (g_echoing.exchange(1) != 0) return;
  EchoDebugToTerminal(1, copy.c_str(), context);
  g_echoing.store(0);
  // The file gets the original text, not the cut copy.
  if (BoolSetting(setting::kDebuggingEnable)) WriteDebugLog(text);
}

void DebugWarningCallback(const char* text, void* context) {
  if (!text) text = "";
  // Must run before the lock is taken: it reads settings through Store, which locks g_mutex
  // itself, and a std::mutex cannot be locked twice by one thread.
  DebugOutputCallback(text, context);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_last_warning.assign(text, strnlen(text, kWarningLimit));
}

void DebugFatalCallback(const char* text, void* context) {
  (void)context;
  // The handler is copied under the lock and called after it is released, so it may itself call
  // functions that lock, such as GetLastWarningText.
  FatalReportHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    handler = g_fatal_handler;
  }
  std::string cause = text ? text : "";
  if (handler) {
    handler(cause);
  } else {
    std::fprintf(stderr, "fatal: %s\n", cause.c_str());
  }
}

void RegisterDebugCallbacks() {
  ssh_debug_register_callbacks(&DebugFatalCallback, &DebugWarningCallback, &DebugOutputCallback,
                               nullptr);
}

void EchoDebugToTerminal(int kind, const char* text, void* context) {
  (void)context;
  if (kind != 1 || !BoolSetting(setting::kDebugOutput)) return;
  // Copied out for the same reason as the fatal handler: the writer runs without the lock.
  DebugTerminalWriter writer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    writer = g_terminal_writer;
  }
  if (!writer) return;
  std::string line = "debug: ";
  for (const char* p = text ? text : ""; *p; ++p) {
    // Each line feed gets a carriage return before it: "a\nb" becomes "debug: a\r\nb\r\n".
    if (*p == '\n') line += '\r';
    line += *p;
  }
  line += "\r\n";
  writer(line);
}

std::string FormatDebugLine(const struct tm& local_time, long process_id,
                            const std::string& text) {
  char clock[32];
  // strftime leaves the buffer undefined when it returns 0, so the clock is made empty. At
  // 09:05:07 process 1234 gets the prefix "09:05.07 1234 ".
  if (strftime(clock, sizeof clock, "%H:%M.%S", &local_time) == 0) clock[0] = '\0';
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%s %ld ", clock, process_id);
  return prefix + text + "\n";
}

void WriteDebugLog(const char* text) {
  std::string path = DebugFileSetting();
  if (path.empty()) return;
  time_t now = time(nullptr);
  struct tm local_time;
  // A failed conversion still gives a line, stamped 00:00.00.
  if (!localtime_r(&now, &local_time)) std::memset(&local_time, 0, sizeof local_time);
  std::string line = FormatDebugLine(local_time, static_cast<long>(getpid()), text ? text : "");
  // The file is opened anew for each line, so a changed name counts from the next line on.
  // O_APPEND puts each write at the current end, and O_CLOEXEC keeps the descriptor from programs
  // started later.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  platform::WriteAll(fd, line);
  close(fd);
}

std::string ResolveDebugFilePath(const std::string& name, const std::string& user_base_dir) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  return JoinPath(user_base_dir, name);
}

bool ClearDebugFile(const std::string& path) {
  // An empty path fails before the library is called.
  return !path.empty() && ssh_write_file(path.c_str(), nullptr, 0) == 1;
}

std::string GetLastWarningText() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_last_warning;
}

void ConfigureDebugging(const CConfig& store, const std::string& user_base_dir) {
  bool enable = store.GetBool(setting::kDebuggingEnable);
  int level = store.GetInt(setting::kDebuggingLevel);
  std::string file =
      ResolveDebugFilePath(store.GetCString(setting::kDebuggingFile), user_base_dir);
  // Clearing depends on its own setting and a file name, not on whether logging is enabled.
  if (store.GetBool(setting::kDebuggingClear) && !file.empty()) ClearDebugFile(file);
  // The global level is reset first, so with logging off the stored level is not applied. The two
  // module levels below are set in either case.
  ssh_debug_set_global_level(0);
  if (enable) ssh_debug_set_level_string(std::to_string(level).c_str());
  ssh_debug_set_module_level("*", 3);
  ssh_debug_set_module_level("winProtClient", 1);
}

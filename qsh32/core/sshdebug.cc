// Debug levels by module pattern, and delivery of debug lines, warnings,
// fatal errors and log events to the one registered callback.
#include "qsh32/core/sshdebug.h"

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qsh32/core/sshdsprintf.h"
#include "qsh32/core/sshmalloc.h"

namespace {

// Filters debug lines by module and level, then passes them, along with warnings, fatal errors and
// log events, through Deliver to the registered callback or to the standard error fallback. Level
// settings and delivery state have separate mutexes, and the level lock is released before a line
// is formatted or delivered. The three text callbacks are an adapter installed as the one general
// callback, so both registration styles share a single slot and the later registration wins.
struct ModuleLevel {
  std::string pattern;
  int level;
};

struct LevelConfig {
  int global = 0;
  std::vector<ModuleLevel> modules;  // the last matching entry counts
};

// Levels: guarded by g_level_mutex.  g_max_level is the largest level in
// the configuration, so that most disabled lines are refused without the
// lock.
std::mutex g_level_mutex;
LevelConfig g_levels;
std::atomic<int> g_max_level{0};

// Delivery: the callback and the last warning, guarded by g_deliver_mutex,
// which is recursive so that a callback may produce diagnostics itself.
std::recursive_mutex g_deliver_mutex;
SshDebugCallback g_callback = nullptr;
void* g_callback_context = nullptr;
std::string g_last_warning;

// The caller must hold g_level_mutex and call this after every change to g_levels. A global level
// of 2 with patterns at 5 and 1 stores 5. Relaxed order is enough because the value only filters;
// the levels themselves are read under the lock.
void UpdateMaxLevelLocked() {
  int max = g_levels.global;
  for (const ModuleLevel& m : g_levels.modules) max = std::max(max, m.level);
  g_max_level.store(max, std::memory_order_relaxed);
}

// The casts to unsigned char matter because isspace is undefined for negative char values other
// than EOF.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Accepts plain decimal digits only, so "-1", "+3" and "0x2" are refused, and writes *level only
// on success.
bool ParseLevel(const std::string& text, int* level) {
  if (text.empty()) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return false;
  }
  *level = static_cast<int>(value);
  return true;
}

// Parses the level text into config; false for a malformed text.
bool ParseLevelString(const char* text, LevelConfig* config) {
  std::string s = text ? text : "";
  size_t start = 0;
  // In "2, Ssh*=5" the first pass sets the global level to 2 and moves start to 2; the second
  // reads "Ssh*=5" up to the end at 9 and sets start to 10, which ends the loop. Empty entries, as
  // after a trailing comma, are skipped.
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    std::string entry = Trim(s.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    // Splits at the first '=', so "a=b=3" fails because "b=3" is not a number.
    size_t eq = entry.find('=');
    int level = 0;
    if (eq == std::string::npos) {
      if (!ParseLevel(entry, &level)) return false;
      config->global = level;
      continue;
    }
    std::string pattern = Trim(entry.substr(0, eq));
    if (pattern.empty() || !ParseLevel(Trim(entry.substr(eq + 1)), &level)) return false;
    auto same = [&](const ModuleLevel& m) { return m.pattern == pattern; };
    // Removing the old entry before appending moves a repeated pattern to the end, where it takes
    // precedence. This comparison is case-sensitive although matching is not, so "ssh*" and "Ssh*"
    // remain two entries.
    config->modules.erase(std::remove_if(config->modules.begin(), config->modules.end(), same),
                          config->modules.end());
    config->modules.push_back({pattern, level});
  }
  return true;
}

// What happens to a line when no callback takes it.
void DeliverToStandardError(SshDebugKind kind, const char* text) {
  switch (kind) {
    case SSH_DEBUG_KIND_DEBUG:
      break;
    case SSH_DEBUG_KIND_WARNING:
      std::fprintf(stderr, "warning: %s\n", text);
      break;
    case SSH_DEBUG_KIND_FATAL:
      std::fprintf(stderr, "fatal: %s\n", text);
      break;
    case SSH_DEBUG_KIND_LOG_EVENT:
      std::fprintf(stderr, "event: %s\n", text);
      break;
  }
}

void Deliver(SshDebugKind kind, const char* module, int level, SshLogFacility facility,
             SshLogSeverity severity, const char* text) {
  // Held while the callback runs, which keeps other threads out of it and makes a registration
  // call on another thread wait until it has returned.
  std::lock_guard<std::recursive_mutex> lock(g_deliver_mutex);
  // Stored before the callback runs, so a callback that asks for the last warning gets the current
  // one.
  if (kind == SSH_DEBUG_KIND_WARNING) g_last_warning = text;
  if (g_callback) {
    SshDebugMessage message{kind, module, level, facility, severity, text};
    g_callback(&message, g_callback_context);
    return;
  }
  DeliverToStandardError(kind, text);
}

// The three text callbacks of ssh_debug_register_callbacks, guarded by
// g_deliver_mutex like the one callback they sit behind.
struct TextCallbacks {
  SshDebugTextCallback fatal = nullptr;
  SshDebugTextCallback warning = nullptr;
  SshDebugTextCallback debug = nullptr;
  void* context = nullptr;
};
TextCallbacks g_text_callbacks;

// A debug line without a debug callback is dropped here. A warning or fatal error without its
// callback leaves the switch and reaches standard error, as log events do.
void DeliverToTextCallbacks(const SshDebugMessage* message, void* context) {
  const TextCallbacks* callbacks = static_cast<const TextCallbacks*>(context);
  switch (message->kind) {
    case SSH_DEBUG_KIND_DEBUG:
      if (callbacks->debug) {
        std::string line = message->module ? std::string(message->module) + ": " : "";
        line += message->text;
        callbacks->debug(line.c_str(), callbacks->context);
      }
      return;
    case SSH_DEBUG_KIND_WARNING:
      if (callbacks->warning) {
        callbacks->warning(message->text, callbacks->context);
        return;
      }
      break;
    case SSH_DEBUG_KIND_FATAL:
      if (callbacks->fatal) {
        callbacks->fatal(message->text, callbacks->context);
        return;
      }
      break;
    case SSH_DEBUG_KIND_LOG_EVENT:
      break;
  }
  DeliverToStandardError(message->kind, message->text);
}

void DeliverSimple(SshDebugKind kind, const char* text) {
  Deliver(kind, nullptr, 0, SSH_LOGFACILITY_USER, SSH_LOG_INFORMATIONAL, text);
}

// A formatted text; "" for a format the C library refuses.
std::string VFormat(const char* format, va_list ap) {
  char* text = ssh_dvsprintf(format, ap);
  std::string result = text ? text : "";
  ssh_xfree(text);
  return result;
}

}  // namespace

extern "C" {

void ssh_debug_register_callback(SshDebugCallback callback, void* context) {
  std::lock_guard<std::recursive_mutex> lock(g_deliver_mutex);
  g_callback = callback;
  g_callback_context = context;
}

void ssh_debug_register_callbacks(SshDebugTextCallback fatal_callback,
                                  SshDebugTextCallback warning_callback,
                                  SshDebugTextCallback debug_callback, void* context) {
  std::lock_guard<std::recursive_mutex> lock(g_deliver_mutex);
  // The context passed along is the address of this static object, so it stays valid for as long
  // as the adapter is registered. Both change under the delivery lock, so no delivery sees a
  // half-replaced set.
  g_text_callbacks = {fatal_callback, warning_callback, debug_callback, context};
  bool any = fatal_callback || warning_callback || debug_callback;
  g_callback = any ? &DeliverToTextCallbacks : nullptr;
  g_callback_context = any ? &g_text_callbacks : nullptr;
}

bool ssh_debug_set_level_string(const char* text) {
  // Parsing fills a local configuration before the lock is taken, so a malformed text leaves
  // g_levels untouched and other threads wait only for the swap.
  LevelConfig parsed;
  if (!ParseLevelString(text, &parsed)) return false;
  std::lock_guard<std::mutex> lock(g_level_mutex);
  g_levels = std::move(parsed);
  UpdateMaxLevelLocked();
  return true;
}

void ssh_debug_set_global_level(int level) {
  std::lock_guard<std::mutex> lock(g_level_mutex);
  g_levels.global = level;
  UpdateMaxLevelLocked();
}

void ssh_debug_set_module_level(const char* pattern, int level) {
  if (!pattern || !*pattern) return;
  std::lock_guard<std::mutex> lock(g_level_mutex);
  auto& modules = g_levels.modules;
  auto same = [&](const ModuleLevel& m) { return m.pattern == pattern; };
  modules.erase(std::remove_if(modules.begin(), modules.end(), same), modules.end());
  modules.push_back({pattern, level});
  UpdateMaxLevelLocked();
}

void ssh_debug_clear_modules(void) {
  std::lock_guard<std::mutex> lock(g_level_mutex);
  g_levels.modules.clear();
  UpdateMaxLevelLocked();
}

bool ssh_debug_enabled(const char* module, int level) {
  if (level > g_max_level.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(g_level_mutex);
  int effective = g_levels.global;
  if (module) {
    // Walks backwards so that the most recently set match decides, even if an older one has a
    // higher level. With global level 1, "Ssh*=5" and then "SshWin*=2", module "SshWinuser" gets
    // 2, and a level 3 line is refused although the maximum is 5.
    for (auto it = g_levels.modules.rbegin(); it != g_levels.modules.rend(); ++it) {
      if (fnmatch(it->pattern.c_str(), module, FNM_CASEFOLD) == 0) {
        // A pattern can raise a module above the global level but cannot lower it.
        effective = std::max(effective, it->level);
        break;
      }
    }
  }
  return level <= effective;
}

void ssh_debug_output(const char* module, int level, const char* text) {
  Deliver(SSH_DEBUG_KIND_DEBUG, module, level, SSH_LOGFACILITY_USER, SSH_LOG_INFORMATIONAL,
          text ? text : "");
}

void ssh_debug(const char* module, int level, const char* format, ...) {
  // Checked before formatting, so a disabled line costs no allocation.
  if (!ssh_debug_enabled(module, level)) return;
  va_list ap;
  va_start(ap, format);
  std::string text = VFormat(format, ap);
  va_end(ap);
  ssh_debug_output(module, level, text.c_str());
}

void ssh_debug_hexdump(const char* module, int level, const char* title, const void* data,
                       size_t len) {
  if (!ssh_debug_enabled(module, level)) return;
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Keep the heading and the rows together when threads interleave.
  std::lock_guard<std::recursive_mutex> lock(g_deliver_mutex);
  ssh_debug_output(module, level, title ? title : "");
  // Null data yields the heading alone, whatever len says.
  for (size_t row = 0; bytes && row < len; row += 16) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "%08zx: ", row);
    std::string hex(line, n), ascii;
    for (size_t i = 0; i < 16; ++i) {
      if (row + i < len) {
        unsigned char b = bytes[row + i];
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
        ascii += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
      } else {
        // Blanks stand in for missing bytes in a short last row, keeping the text column aligned:
        // sixteen two-character cells and eight group spaces always fill 40 columns.
        hex += "  ";
      }
      if (i % 2 == 1) hex += ' ';
    }
    hex += ' ';
    hex += ascii;
    ssh_debug_output(module, level, hex.c_str());
  }
}

void ssh_warning(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = VFormat(format, ap);
  va_end(ap);
  DeliverSimple(SSH_DEBUG_KIND_WARNING, text.c_str());
}

char* ssh_get_last_warning(void) {
  std::lock_guard<std::recursive_mutex> lock(g_deliver_mutex);
  // Copied under the lock, since another thread's warning may replace the string at any moment.
  return ssh_xstrdup(g_last_warning.c_str());
}

void ssh_fatal(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = VFormat(format, ap);
  va_end(ap);
  // A fatal error raised by the callback while it handles one ends the
  // program at once instead of looping.
  static thread_local bool in_fatal = false;
  if (in_fatal) {
    std::fprintf(stderr, "fatal: %s\n", text.c_str());
    std::abort();
  }
  in_fatal = true;
  DeliverSimple(SSH_DEBUG_KIND_FATAL, text.c_str());
  // Reached when the callback returns; the function is declared noreturn and must not come back to
  // its caller.
  std::abort();
}

void ssh_generic_assert(int value, const char* expression, const char* file, unsigned int line,
                        const char* module, const char* function) {
  if (value) return;
  // The "?" substitutes keep null pointers away from %s, where they would be undefined behaviour.
  ssh_fatal("Assertion failed: %s (%s:%u, %s, module %s)", expression ? expression : "?",
            file ? file : "?", line, function ? function : "?", module ? module : "?");
}

// Log events skip the level check and do not replace the last warning.
void ssh_log_event(SshLogFacility facility, SshLogSeverity severity, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = VFormat(format, ap);
  va_end(ap);
  Deliver(SSH_DEBUG_KIND_LOG_EVENT, nullptr, 0, facility, severity, text.c_str());
}

}  // extern "C"

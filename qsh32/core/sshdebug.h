// The library's diagnostics: debug lines by module and level, warnings,
// fatal errors, assertions and log events, all handed to one callback.
//
// A module's debug level decides which of its lines are produced: a line of
// level L is produced when L is at most the module's level.  The level of a
// module is the larger of the global level and the level of the last set
// module pattern that matches its name (patterns may hold "*" and "?" and
// match without regard to case).  The global level starts at 0, so lines of
// level 0 are always produced.
//
// In a source file:
//   #define SSH_DEBUG_MODULE "SshWinuser"
//   SSH_DEBUG(3, ("opened %s", path));
//   SSH_DEBUG_HEXDUMP(7, ("signature:"), data, len);
//   SSH_ASSERT(ptr != NULL);
//
// Every call may come from any thread; the callback is never entered by two
// threads at once, and may itself produce diagnostics.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#include "qsh32/core/sshdsprintf.h"
#include "qsh32/core/sshmalloc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  SSH_DEBUG_KIND_DEBUG = 0,
  SSH_DEBUG_KIND_WARNING = 1,
  SSH_DEBUG_KIND_FATAL = 2,
  SSH_DEBUG_KIND_LOG_EVENT = 3
} SshDebugKind;

typedef enum {
  SSH_LOGFACILITY_AUTH = 0,
  SSH_LOGFACILITY_SECURITY = 1,
  SSH_LOGFACILITY_DAEMON = 2,
  SSH_LOGFACILITY_USER = 3,
  SSH_LOGFACILITY_MAIL = 4,
  SSH_LOGFACILITY_LOCAL0 = 5
} SshLogFacility;

typedef enum {
  SSH_LOG_INFORMATIONAL = 0,
  SSH_LOG_NOTICE = 1,
  SSH_LOG_WARNING = 2,
  SSH_LOG_ERROR = 3,
  SSH_LOG_CRITICAL = 4
} SshLogSeverity;

// One line for the callback.  module and level are set for debug lines
// (module NULL for the others, level 0); facility and severity for log
// events only.  text is valid during the call only.
typedef struct {
  SshDebugKind kind;
  const char* module;
  int level;
  SshLogFacility facility;
  SshLogSeverity severity;
  const char* text;
} SshDebugMessage;

typedef void (*SshDebugCallback)(const SshDebugMessage* message, void* context);

// Installs the one callback (NULL removes it).  When this returns, the
// previous callback is not running on another thread.  Without a callback,
// debug lines go nowhere, and warnings, fatal errors and log events go to
// standard error.
void ssh_debug_register_callback(SshDebugCallback callback, void* context);

// Three separate callbacks in place of the one above, each given the text
// and the context: debug lines (as "module: text"), warnings and fatal
// errors.  Log events then go to standard error as without a callback.  A
// NULL callback leaves its kind as without a callback; all three NULL
// remove the registration.  Replaces any callback registered before.
typedef void (*SshDebugTextCallback)(const char* text, void* context);
void ssh_debug_register_callbacks(SshDebugTextCallback fatal_callback,
                                  SshDebugTextCallback warning_callback,
                                  SshDebugTextCallback debug_callback, void* context);

// Levels.  ssh_debug_set_level_string replaces the whole configuration with
// the one a text describes: comma-separated entries, each either a bare
// level (the global level) or "pattern=level"; blanks around entries are
// ignored and an empty text means global level 0 and no patterns.  A text
// that does not parse changes nothing and gives false.
bool ssh_debug_set_level_string(const char* text);
void ssh_debug_set_global_level(int level);
// Sets (or replaces) the level of a module pattern, which then counts as
// the most recently set one.
void ssh_debug_set_module_level(const char* pattern, int level);
// Forgets every module pattern; the global level stays.
void ssh_debug_clear_modules(void);
bool ssh_debug_enabled(const char* module, int level);

// A debug line of a module at a level, produced only when enabled.
void ssh_debug(const char* module, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Delivers an already formatted text as a debug line, without the level
// check.
void ssh_debug_output(const char* module, int level, const char* text);
// A heading line followed by one line per 16 bytes ("00000010: 4865 6c6c
// ...  Hell..."), when enabled.
void ssh_debug_hexdump(const char* module, int level, const char* title,
                       const void* data, size_t len);

// A warning: kept as the last warning and delivered.
void ssh_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text of the most recent warning as a heap copy ("" when there was
// none yet), freed with ssh_xfree.
char* ssh_get_last_warning(void);

// Delivers the text as fatal and ends the program.
void ssh_fatal(const char* format, ...) __attribute__((format(printf, 1, 2), noreturn));

// When value is false: a fatal error naming the expression, place and
// module.
void ssh_generic_assert(int value, const char* expression, const char* file,
                        unsigned int line, const char* module, const char* function);

// An event for the system's log.
void ssh_log_event(SshLogFacility facility, SshLogSeverity severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

// The macros use the SSH_DEBUG_MODULE that the source file defines.  The
// arguments in the inner parentheses are evaluated only when the line is
// produced.
#define SSH_DEBUG(level, varcall)                                   \
  do {                                                              \
    if (ssh_debug_enabled(SSH_DEBUG_MODULE, (level))) {             \
      char* ssh_debug_text_ = ssh_dsprintf varcall;                 \
      ssh_debug_output(SSH_DEBUG_MODULE, (level), ssh_debug_text_); \
      ssh_xfree(ssh_debug_text_);                                   \
    }                                                               \
  } while (0)

#define SSH_DEBUG_HEXDUMP(level, varcall, data, len)                                  \
  do {                                                                                \
    if (ssh_debug_enabled(SSH_DEBUG_MODULE, (level))) {                               \
      char* ssh_debug_text_ = ssh_dsprintf varcall;                                   \
      ssh_debug_hexdump(SSH_DEBUG_MODULE, (level), ssh_debug_text_, (data), (len));   \
      ssh_xfree(ssh_debug_text_);                                                     \
    }                                                                                 \
  } while (0)

#define SSH_ASSERT(expr) \
  ssh_generic_assert((expr) ? 1 : 0, #expr, __FILE__, __LINE__, SSH_DEBUG_MODULE, __func__)

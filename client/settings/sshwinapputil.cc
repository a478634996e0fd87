// The program's own path and folder, the foreground permission and console
// prompts for the protocol modules.
#include "client/settings/sshwinapputil.h"

#include <string.h>

#include <string>

#include "platform/pathutil.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshreadline.h"

// Derives the configuration folder from the path of the running program and reads console lines
// for callers. ssh_win_config_dir cuts the folder out of what ssh_win_module_file_name returns and
// keeps it for later calls, handing out a fresh copy each time.
#define SSH_DEBUG_MODULE "SshWinApputil"

namespace {

bool config_dir_known = false;
std::string config_dir;

}  // namespace

extern "C" {

char* ssh_win_module_file_name(void* /*module*/, char** last_separator) {
  std::string path = platform::ExecutablePath();
  if (path.empty()) {
    SSH_DEBUG(1, ("GetModuleFileName() failed"));
    if (last_separator) *last_separator = nullptr;
    return nullptr;
  }
  char* copy = ssh_xstrdup(path.c_str());
  if (last_separator) {
    // For "/opt/app/prog" the name starts at 9, so the separator is at 8 and the folder is the
    // first 8 characters, "/opt/app".
    size_t name_start = BaseNameOffset(path);
    *last_separator = name_start > 0 ? copy + name_start - 1 : nullptr;
  }
  return copy;
}

char* ssh_win_config_dir(void) {
  // Only success is remembered; after a failure the next call asks for the path again.
  if (!config_dir_known) {
    char* separator = nullptr;
    char* path = ssh_win_module_file_name(nullptr, &separator);
    if (path && separator) {
      // A program in the root folder has "/" as its folder.
      config_dir.assign(path, separator == path ? 1 : static_cast<size_t>(separator - path));
      config_dir_known = true;
    }
    ssh_xfree(path);
  }
  if (!config_dir_known) {
    ssh_warning("Failed to get configuration dir.");
    return ssh_xstrdup("");
  }
  return ssh_xstrdup(config_dir.c_str());
}

void ssh_win_allow_foreground(void) {}

char* ssh_app_read_line(const char* prompt) { return ssh_console_read_line(prompt, false); }

void ssh_app_read_hidden_line(const char* prompt, SshAppReadLineCallback callback, void* context) {
  char* line = ssh_console_read_line(prompt, true);
  // The callback also runs when no line was read, with null, so the caller learns the outcome
  // either way. It must copy what it wants to keep.
  if (callback) callback(line, context);
  if (line) ssh_xfree_secret(line);
}

}  // extern "C"

// The program's own path and folder, the foreground permission and console
// prompts for the protocol modules.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The full path of the running program as a new text (freed with ssh_xfree),
// or NULL when it cannot be had.  module is accepted for the callers' sake
// and ignored: only the program itself is asked for.  When last_separator is
// given it receives a pointer to the last "/" of the returned text (NULL
// when it has none).
char* ssh_win_module_file_name(void* module, char** last_separator);

// The configuration folder: the folder of the running program ("/" for a
// program in the root folder), fixed by the first call that finds it.  A new
// text on every call (freed with ssh_xfree); "" with the warning "Failed to
// get configuration dir." when the program's path cannot be had.
char* ssh_win_config_dir(void);

// Nothing to do on this desktop: any window may take the foreground.
void ssh_win_allow_foreground(void);

// A line read from the console with echo, as a new text (freed with
// ssh_xfree), or NULL when there is no console or no line.
char* ssh_app_read_line(const char* prompt);

// Reads a line from the console without echo and hands it, with the context,
// to the callback (NULL when there is no console or no line).  The line is
// valid during the call only; it is wiped afterwards.
typedef void (*SshAppReadLineCallback)(const char* line, void* context);
void ssh_app_read_hidden_line(const char* prompt, SshAppReadLineCallback callback, void* context);

#ifdef __cplusplus
}
#endif

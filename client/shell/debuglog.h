// The client's debugging output: the library's debug lines echoed into the
// first terminal window and appended to the debug file, the last library
// warning, fatal errors handed to the troubleshooting report, and the
// start-up configuration of the library's debug levels.
#pragma once

#include <time.h>

#include <functional>
#include <string>

class CConfig;

// Where the echo goes: the first terminal window of the frame list.  None
// installed (or an empty one): there is no terminal to write into.
using DebugTerminalWriter = std::function<void(const std::string& text)>;
void SetDebugTerminalWriter(DebugTerminalWriter writer);

// What a fatal library error does: show the troubleshooting report.  None
// installed: the cause goes to standard error.
using FatalReportHandler = std::function<void(const std::string& cause)>;
void SetFatalReportHandler(FatalReportHandler handler);

// The store whose "DebugOutput", "DebuggingEnable" and "DebuggingFile" the
// callbacks read (null: the global store).
void SetDebugSettingsStore(CConfig* store);

// The library's three callbacks, as ssh_debug_register_callbacks takes
// them.  Debug output is echoed (cut to 498 characters) and, while logging
// to the file is on, appended to the debug file whole; output produced
// while the echo is being written is dropped.  A warning is also kept as
// the last warning.  A fatal error goes to the fatal handler.
void DebugOutputCallback(const char* text, void* context);
void DebugWarningCallback(const char* text, void* context);
void DebugFatalCallback(const char* text, void* context);
// Registers the three with the library (context none).
void RegisterDebugCallbacks();

// Writes "debug: " and the text, its line ends as "\r\n", into the first
// terminal window: only for kind 1 and while "DebugOutput" is on.  Also
// the connection's server-debug-text callback.
void EchoDebugToTerminal(int kind, const char* text, void* context);

// Appends one line "<%H:%M.%S> <process id> <text>" to the debug file of
// "DebuggingFile", when one is named; a new file is made with mode 0600.
// Nothing is reported when the file cannot be written.
void WriteDebugLog(const char* text);
// The line as WriteDebugLog writes it, with its "\n".
std::string FormatDebugLine(const struct tm& local_time, long process_id,
                            const std::string& text);

// The debug file of a "DebuggingFile" value: a name without a folder is
// taken in user_base_dir; "" stays "".
std::string ResolveDebugFilePath(const std::string& name, const std::string& user_base_dir);
// Empties the file (made with mode 0600 when missing); false on failure.
bool ClearDebugFile(const std::string& path);

// The last library warning (at most 999 characters), "" before the first.
std::string GetLastWarningText();

// Start-up: empties the debug file when "Clear" is on, sets the library's
// levels from "DebuggingEnable" and "DebuggingLevel", then every module to
// at least 3 and "winProtClient" to 1.
void ConfigureDebugging(const CConfig& store, const std::string& user_base_dir);

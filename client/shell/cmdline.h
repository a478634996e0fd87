// The client's command line: a host, user and port for the first
// connection, the file-transfer and tunnel modes, the request to reset the
// toolbars, the qualifier of every settings section and the profile to open.
// Parsing only records what was given; start-up applies it.
#pragma once

#include <string>

#include "client/shell/framebase.h"

class CConfig;
class CConfigStorage;

struct CommandLine {
  std::string host;  // -h, "" when not given
  std::string user;  // -u
  int port = 0;      // -p, 0 when not given or not a port number
  bool file_transfer_mode = false;  // -f or a trailing "/f"
  bool tunnel_mode = false;         // -t or a trailing "/t"
  bool reset_toolbars = false;      // -r
  bool has_section_qualifier = false;
  std::string section_qualifier;  // -C
  // The profile to open: a bare name is taken in the user base directory,
  // a relative path with folders in the current directory.
  std::string profile_path;
  int option_count = 0;  // every option seen, unknown ones included
};

// Reads the options "h:p:u:frtC:" and the first further argument, writing
// a debug line of module "winApp" for each.  Returns the option count.
int ParseCommandLine(int argc, char* const* argv, const std::string& user_base_dir,
                     CommandLine* out);

// What start-up makes of the modes: two or more options cancel both; with
// fewer, a process whose only argument is "/f" or "/t" in any letter case
// selects that mode and names no profile.
void SettleStartupModes(int argc, CommandLine* command_line);

// Gives the global store the section qualifier of -C (before any profile
// is read).
void ApplySectionQualifier(const CommandLine& command_line, CConfigStorage* store);

// Writes the host, user and port overrides into the loaded settings.  They
// change the store only, so true (at least one was written) means the
// settings now count as modified.
bool ApplyCommandLineOverrides(const CommandLine& command_line, CConfig* store);

// True when the command line names a connection: any option, or a profile.
bool CommandLineNamesConnection(const CommandLine& command_line);

// The profile start-up loads: the one the command line names, else the
// default profile of the mode in the user base directory.
std::string StartupProfilePath(const CommandLine& command_line, const std::string& user_base_dir);

// What start-up hands to DecideStartupConnect once the profile is loaded
// and the overrides are written: the profile path is the loaded one (the
// default profile's when none was named).
StartupConnectInput StartupConnectInputFor(const CommandLine& command_line,
                                           const std::string& profile_path,
                                           const CConfig& settings);

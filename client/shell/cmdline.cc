// Command-line parsing for start-up, and start-up's reading of the result.
#include "client/shell/cmdline.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/session/externalkeys.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/profilesmenu.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/util/sshgetopt.h"

// Turns argv into a CommandLine record and then answers start-up's questions about it.
// ParseCommandLine fills the record, and SettleStartupModes has to run next, because it cancels or
// adds the modes that StartupProfilePath reads to pick a default profile. Once that profile is
// loaded, ApplyCommandLineOverrides writes the host, user and port over its settings, and
// StartupConnectInputFor gathers the record and the settings into one input for the connect
// decision. The functions keep nothing between calls; what they learn travels in the record and
// the settings store.
#define SSH_DEBUG_MODULE "winApp"

namespace {

constexpr char kOptionLetters[] = "h:p:u:frtC:";
constexpr int kHighestPort = 65535;

// The text with control characters written as \xHH, so that a value from
// the command line stays on its own debug line.
std::string Printable(const std::string& text) {
  std::string out;
  // The bytes are read as unsigned so that those above 0x7f, such as the parts of a UTF-8
  // character, pass through unchanged; as negative chars they would compare below 0x20 and be
  // escaped.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The port of -p: a decimal number from 1 to 65535, else 0.
int ParsePort(const char* text) {
  long value = 0;
  if (!*text) return 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    // Testing after each digit also keeps value from overflowing on a long digit string: "70000"
    // gives up at its fifth digit. Signs and blanks fail the digit test above, while leading zeros
    // are accepted, so "0022" yields 22.
    if (value > kHighestPort) return 0;
  }
  return static_cast<int>(value);
}

// A relative path made absolute against the current directory.
std::string AbsoluteFromCurrent(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  // If the current directory cannot be read, the path stays relative rather than being lost.
  if (!getcwd(cwd, sizeof cwd)) return path;
  return JoinPath(cwd, path);
}

void TakeProfileArgument(const std::string& argument, const std::string& user_base_dir,
                         CommandLine* out) {
  // Only the lower-case forms are caught here. "/F" falls to the last branch and, since it starts
  // with a slash, is stored unchanged as the profile path, which is where SettleStartupModes looks
  // for it.
  if (argument == "/f") {
    out->file_transfer_mode = true;
    SSH_DEBUG(5, ("Command Line Option f (File Transfer Mode)"));
  } else if (argument == "/t") {
    out->tunnel_mode = true;
    SSH_DEBUG(5, ("Command Line Option t (Tunneling Mode)"));
  } else {
    SSH_DEBUG(5, ("Profile in command line - '%s'", Printable(argument).c_str()));
    out->profile_path = argument.find('/') == std::string::npos
                            ? JoinPath(user_base_dir, argument)
                            : AbsoluteFromCurrent(argument);
  }
}

}  // namespace

int ParseCommandLine(int argc, char* const* argv, const std::string& user_base_dir,
                     CommandLine* out) {
  *out = CommandLine();
  SshGetOptDataStruct state;
  ssh_getopt_init_data(&state);
  int option;
  while ((option = ssh_getopt(argc, argv, kOptionLetters, &state)) != SSH_GETOPT_EOF) {
    // Counted before the option is examined, so one that is ignored below still counts towards the
    // two that cancel the modes, and still makes CommandLineNamesConnection true.
    out->option_count++;
    const char* argument = state.val ? state.arg : nullptr;
    switch (option) {
      case 'h':
        if (!argument) {
          SSH_DEBUG(4, ("Command Line Option h (Host) without argument - Ignoring"));
          break;
        }
        out->host = argument;
        SSH_DEBUG(5, ("Command Line Option h (Host) - '%s'", Printable(out->host).c_str()));
        break;
      case 'u':
        if (!argument) {
          SSH_DEBUG(4, ("Command Line Option u (User) without argument - Ignoring"));
          break;
        }
        out->user = argument;
        SSH_DEBUG(5, ("Command Line Option u (User) - '%s'", Printable(out->user).c_str()));
        break;
      case 'p':
        if (!argument) {
          SSH_DEBUG(4, ("Command Line Option p (Port) without argument - Ignoring"));
          break;
        }
        out->port = ParsePort(argument);
        SSH_DEBUG(5, ("Command Line Option p (Port) - '%d'", out->port));
        break;
      case 'f':
        out->file_transfer_mode = true;
        SSH_DEBUG(5, ("Command Line Option f (File Transfer Mode)"));
        break;
      case 't':
        out->tunnel_mode = true;
        SSH_DEBUG(5, ("Command Line Option t (Tunnel Mode)"));
        break;
      case 'r':
        out->reset_toolbars = true;
        SSH_DEBUG(5, ("Command Line Option r (Reset Menus)"));
        break;
      case 'C':
        if (argument) {
          out->has_section_qualifier = true;
          out->section_qualifier = argument;
        }
        break;
      default:
        SSH_DEBUG(4, ("Unknown Command Line Option %s - Ignoring",
                      Printable(std::string(1, static_cast<char>(state.opt))).c_str()));
        break;
    }
  }
  // The parser leaves state.ind at the first argument after the options. Only that one is used;
  // later arguments are not read.
  if (state.ind < argc && argv[state.ind])
    TakeProfileArgument(argv[state.ind], user_base_dir, out);
  return out->option_count;
}

void SettleStartupModes(int argc, CommandLine* command_line) {
  if (command_line->option_count >= 2) {
    command_line->file_transfer_mode = false;
    command_line->tunnel_mode = false;
    return;
  }
  // argc includes the program name, so 2 means a single argument. With more arguments an
  // upper-case "/F" remains a profile path.
  if (argc != 2) return;
  // The parser took "/F" or "/T" for a profile path; start-up compares
  // without regard to case.
  const std::string& path = command_line->profile_path;
  if (strcasecmp(path.c_str(), "/f") == 0) {
    command_line->file_transfer_mode = true;
    command_line->profile_path.clear();
  } else if (strcasecmp(path.c_str(), "/t") == 0) {
    command_line->tunnel_mode = true;
    command_line->profile_path.clear();
  }
}

void ApplySectionQualifier(const CommandLine& command_line, CConfigStorage* store) {
  if (store && command_line.has_section_qualifier)
    store->SetSectionQualifier(command_line.section_qualifier);
}

bool ApplyCommandLineOverrides(const CommandLine& command_line, CConfig* store) {
  if (!store) return false;
  bool written = false;
  if (!command_line.user.empty()) {
    store->SetString(setting::kUserName, command_line.user.c_str());
    written = true;
  }
  if (!command_line.host.empty()) {
    store->SetString(setting::kHostName, command_line.host.c_str());
    written = true;
  }
  // Port 0 stands for both a missing and a rejected -p, so "-p 99999" leaves the port of the
  // profile in force.
  if (command_line.port > 0) {
    store->SetInt(setting::kPortNumber, command_line.port);
    written = true;
  }
  return written;
}

bool CommandLineNamesConnection(const CommandLine& command_line) {
  return command_line.option_count > 0 || !command_line.profile_path.empty();
}

std::string StartupProfilePath(const CommandLine& command_line,
                               const std::string& user_base_dir) {
  if (!command_line.profile_path.empty()) return command_line.profile_path;
  // File transfer is tested first and wins when both modes are set. "-f /t" does that: it counts
  // one option and has argc 3, so SettleStartupModes leaves both modes on.
  const char* name = command_line.file_transfer_mode ? kDefaultFileTransferProfileName
                     : command_line.tunnel_mode      ? kDefaultTunnelProfileName
                                                     : kDefaultProfileName;
  return JoinPath(user_base_dir, name);
}

StartupConnectInput StartupConnectInputFor(const CommandLine& command_line,
                                           const std::string& profile_path,
                                           const CConfig& settings) {
  StartupConnectInput in;
  in.profile_path = profile_path;
  in.command_line_host = !command_line.host.empty();
  in.file_transfer_mode = command_line.file_transfer_mode;
  in.tunnel_mode = command_line.tunnel_mode;
  in.command_line_names_connection = CommandLineNamesConnection(command_line);
  // A configured token provider needs time to find its keys before an
  // automatic Connect.
  std::vector<std::string> providers;
  EkGetProviders(&providers, nullptr);
  in.has_key_providers = !providers.empty();
  // Host and user come from the settings, which already hold any override from the command line;
  // command_line_host above separately records that the host was given there.
  in.host_setting = settings.GetCString(setting::kHostName);
  in.user_setting = settings.GetCString(setting::kUserName);
  in.auto_connect = settings.GetBool(setting::kAutoConnect);
  return in;
}

// The rules of the frames that need no window: the window title, where a
// new frame goes, which status pane shows what, the status icons, and the
// start-up and Connect decisions of the application.
#pragma once

#include <string>
#include <vector>

#include "client/shell/windowlayout.h"

// The frames' product names (title bases).
extern const char kTitleBaseTerminal[];
extern const char kTitleBaseFileTransfer[];
extern const char kTitleBaseTunnel[];

struct FrameTitleInput {
  int index = 1;             // the frame's place in the frame list, from 1
  std::string profile;       // profile file name without extension, "." shown as "/"
  std::string host;
  bool modified = false;     // settings differ from the saved profile
  bool several_frames = false;
  std::string title_base;
  bool show_host = true;     // "ShowHostnameInTitle"
  bool show_file = true;     // "ShowFilenameInTitle"
  std::string custom_title;  // the frame kind's "WindowTitle..." setting
};
std::string ComposeFrameTitle(const FrameTitleInput& in);

// Where a new frame goes beside the active one: 120 right and 30 down,
// pushed left at the work area's right edge, to (0, 0) past its bottom.
FrameRect PlaceNewFrameRect(const FrameRect& active, const FrameRect& work_area);

// Logical status panes.
enum StatusPane : int { kPaneFirewall = 3, kPaneAgent = 4, kPaneProvider = 5 };
// The pane index of a logical pane in a frame of the kind; 0 for others.
int StatusPaneIndex(int frame_kind, int logical_pane);

struct StatusIcon {
  int image;            // index into the status picture strip
  unsigned tip_id;      // string id of the tip text
};
// provider: 0 provider, 1 token, 2 key, -1 none enabled.
StatusIcon ProviderStatusIcon(int provider, bool all_disabled);
// agent: -1 not running, 0 running without keys, 1 running with keys.
StatusIcon AgentStatusIcon(int agent);
StatusIcon FirewallStatusIcon(bool via_socks);

// What start-up decides about connecting.
struct StartupConnectInput {
  std::string profile_path;   // "" when none
  bool command_line_host = false;
  bool file_transfer_mode = false;
  bool tunnel_mode = false;
  bool command_line_names_connection = false;  // an option, or a profile named
  bool has_key_providers = false;
  std::string host_setting;   // "HostName"
  std::string user_setting;   // "UserName"
  bool auto_connect = false;  // "AutoConnect"
};
struct StartupConnectDecision {
  bool show_connect_dialog = false;
  bool post_connect_now = false;
  bool post_connect_after_2s = false;
  bool auto_connect_pending = false;
};
StartupConnectDecision DecideStartupConnect(const StartupConnectInput& in);

// True when the profile path names one of the default profiles.
bool IsDefaultProfilePath(const std::string& profile_path);
// The Connect command takes the dialog path: the host or user is "*" or
// empty, or the profile is a default one, and the command line gave no
// connection.
bool ConnectTakesDialogPath(const std::string& host, const std::string& user,
                            const std::string& profile_path, bool command_line_connection);

// Splits a command line into words as a shell would (the rules below),
// expanding nothing.  False on an unclosed quote or a trailing lone
// backslash.
bool SplitShellWords(const std::string& line, std::vector<std::string>* words);

// The argument vector of a tunnel's application line.  The line is split
// into words as a shell would split it (blanks separate words; '...' keeps
// everything literally; "..." keeps everything but \" \\ \$ \`; a
// backslash outside quotes keeps the next character), but nothing is
// expanded and no shell ever runs it.  Every "%P" in a word becomes the
// profile path, inside that one word.  When the first word names the
// client itself ("Tarnwick.exe" or "tarnwick", with or without a folder),
// own_program takes its place.  False for an empty line or an unclosed
// quote.
bool BuildApplicationArgv(const std::string& line, const std::string& profile_path,
                          const std::string& own_program, std::vector<std::string>* argv);

// The values and rules of the Forwarded Connection dialog without its
// window: the four modes, the automatic display name that follows the
// source port, and the checks the dialog runs when OK is pressed.
#pragma once

#include <functional>
#include <string>

enum TcpForwardMode : int {
  kTcpForwardAddLocal = 0,
  kTcpForwardEditLocal = 1,
  kTcpForwardAddRemote = 2,
  kTcpForwardEditRemote = 3,
};

inline bool IsRemoteTcpForwardMode(int mode) { return mode == 2 || mode == 3; }

// The dialog's controls (also the control a failed check names).
enum : int {
  kTcpForwardIdApplication = 1046,
  kTcpForwardIdSourcePort = 1048,
  kTcpForwardIdHost = 1049,
  kTcpForwardIdPort = 1050,
  kTcpForwardIdType = 1191,
  kTcpForwardIdTypeLabel = 1192,
  kTcpForwardIdBrowse = 1215,
  kTcpForwardIdApplicationLabel = 1217,
  kTcpForwardIdName = 1273,
};

// String ids of the dialog's texts.
enum : unsigned int {
  kStrTcpForwardLocalName = 35400,   // "Local %s"
  kStrTcpForwardRemoteName = 35401,  // "Remote %s"
  kStrTcpForwardTypeTcp = 35402,
  kStrTcpForwardTypeFtp = 35403,
  kStrTcpForwardGroup = 35404,
  kStrTcpForwardNameLabel = 35405,
  kStrTcpForwardSourcePortLabel = 35406,
  kStrTcpForwardHostLabel = 35407,
  kStrTcpForwardPortLabel = 35408,
  kStrTcpForwardTypeLabel = 35409,
  kStrTcpForwardApplicationLabel = 35410,
  kStrTcpForwardBrowse = 35411,
  kStrTcpForwardHelp = 35412,
  kStrTcpForwardAddLocal = 33121,  // captions by mode, 33121 + mode
  kStrTcpForwardSpecialChars = 3150,
  kStrTcpForwardHostEmpty = 20002,
  kStrTcpForwardPortRange = 61714,  // "... between %1 and %2."
  kStrTcpForwardTooLong = 61716,    // "... no more than %1 characters."
  kStrTcpForwardFilter = 33148,
};

// Help topics of the dialog's Help button.
enum : int { kHelpLocalTunnel = 4010, kHelpRemoteTunnel = 4011 };

// The longest application, destination host and display name.
const int kTcpForwardMaxText = 256;

// One tunnel as the dialog edits it.  The caller fills what it has before
// the dialog runs and reads the checked values after OK.
struct TcpForwardValues {
  std::string protocol = "tcp";  // "tcp" or "ftp"
  std::string host = "localhost";
  std::string port;         // destination port
  std::string listen_port;  // source port
  std::string application;  // local modes only
  int type_index = -1;
  std::string name;  // display name
};

// A failed check: the message to show (already filled in) and the control
// that keeps the focus.
struct TcpForwardProblem {
  unsigned int message_id = 0;
  std::string text;
  int control_id = 0;
};

// The display name the dialog writes for a source port while the name
// follows it ("" for an empty port).
std::string AutoTunnelName(int mode, const std::string& listen_port);

// The OK checks in the dialog's order; false with the first problem.
bool CheckTcpForward(const TcpForwardValues& values, TcpForwardProblem* problem);

// The caption of a mode (33121 ... 33124).
std::string TcpForwardCaption(int mode);

// The Type combo box's entry for a protocol: 0 "tcp", 1 "ftp", -1 other.
int TcpForwardTypeIndex(const std::string& protocol);

// The application line for a chosen program path: the path itself, or,
// when it holds a blank or a character that the application line's word
// splitting reads (quotes, backslash), the path double-quoted with those
// characters escaped, so that the line splits back into that one path.
std::string ApplicationLineForPath(const std::string& path);

// Runs the dialog in a mode on the values: true after OK (values then hold
// the checked values), false after Cancel (values as they were).  The
// window side gives the real one (RunTcpForwardDialog); tests give their
// own.
using TcpForwardRunner = std::function<bool(int mode, TcpForwardValues* values)>;

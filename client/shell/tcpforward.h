// The values and rules of the Forwarded Connection dialog without its
// window: the four modes, the automatic display name that follows the
// source port, and the checks the dialog runs when OK is pressed.
#pragma once

#include <string>

enum TcpForwardMode : int {
  kTcpForwardAddLocal = 0,
  kTcpForwardEditLocal = 1,
  kTcpForwardAddRemote = 2,
  kTcpForwardEditRemote = 3,
};

inline bool IsRemoteTcpForwardMode(int mode) { return mode == 2 || mode == 3; }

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

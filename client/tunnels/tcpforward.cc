// The Forwarded Connection dialog's rules: the automatic display name and
// the checks of OK, in the order the dialog runs them.
#include "client/tunnels/tcpforward.h"

#include <stddef.h>

#include "client/res/resstrings.h"
#include "client/shell/dialogtext.h"
#include "qsh32/net/sshinet.h"

namespace {

// The rules behind the Forwarded Connection dialog, kept free of any window code. CheckTcpForward
// goes through the values in a fixed order and stops at the first problem, which it reports as a
// message and the control to focus. PortValue turns port text into a number both for those checks
// and for AutoTunnelName. The remaining functions map modes, protocols and program paths to the
// texts and indexes that the window shows.
const int kMaxPort = 65535;
const size_t kMaxServiceText = 100;

// The value of a text of decimal digits, capped above kMaxPort; -1 for
// an empty text or one that holds anything but digits.
long PortValue(const std::string& text) {
  // Empty text gives -1, so the range check in CheckTcpForward refuses a missing port with the
  // same message as a port that is out of range.
  if (text.empty()) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    // Capping at every digit keeps the value from overflowing however long the text is: "700000"
    // becomes 65536 at its fifth digit, then 655360, which is cut to 65536 again. The loop still
    // runs on, so a later non-digit gives -1.
    if (value > kMaxPort) value = kMaxPort + 1;
  }
  return value;
}

// Returns false in every case so that a check can end with "return Fail(...)"; a caller that only
// wants the verdict may pass a null problem.
bool Fail(TcpForwardProblem* problem, unsigned int id, std::string text, int control) {
  if (problem) *problem = TcpForwardProblem{id, std::move(text), control};
  return false;
}

bool HasAnyOf(const std::string& text, const char* characters) {
  return text.find_first_of(characters) != std::string::npos;
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

std::string AutoTunnelName(int mode, const std::string& listen_port) {
  if (listen_port.empty()) return std::string();
  // This is the fallback name: text that gives no usable port number appears in the display name
  // as typed, cut to 100 bytes.
  std::string text = listen_port.substr(0, kMaxServiceText);
  long port = PortValue(listen_port);
  if (port > 0 && port < kMaxPort) {
    char service[kMaxServiceText + 1];
    ssh_inet_get_service_by_port(static_cast<unsigned>(port), "tcp", service, sizeof service);
    text = service;
  }
  unsigned int format =
      IsRemoteTcpForwardMode(mode) ? kStrTcpForwardRemoteName : kStrTcpForwardLocalName;
  return FormatResString(format, {text});
}

bool CheckTcpForward(const TcpForwardValues& values, TcpForwardProblem* problem) {
  struct PortField {
    const std::string& text;
    int control;
  };
  // The destination port is checked before the source port.
  for (const PortField& f : {PortField{values.port, kTcpForwardIdPort},
                             PortField{values.listen_port, kTcpForwardIdSourcePort}}) {
    long port = PortValue(f.text);
    if (port < 1 || port > kMaxPort)
      return Fail(problem, kStrTcpForwardPortRange,
                  FillNumbered(kStrTcpForwardPortRange, {"1", std::to_string(kMaxPort)}),
                  f.control);
  }
  struct TextField {
    const std::string& text;
    int control;
  };
  for (const TextField& f :
       {TextField{values.application, kTcpForwardIdApplication},
        TextField{values.host, kTcpForwardIdHost}, TextField{values.name, kTcpForwardIdName}}) {
    // Exactly 256 characters still pass.
    if (CharacterCount(f.text) > static_cast<size_t>(kTcpForwardMaxText))
      return Fail(problem, kStrTcpForwardTooLong,
                  FillNumbered(kStrTcpForwardTooLong, {std::to_string(kTcpForwardMaxText)}),
                  f.control);
  }
  // A tunnel without a destination host would listen and fail every
  // connection it takes.
  if (IsBlank(values.host))
    return Fail(problem, kStrTcpForwardHostEmpty, LoadResString(kStrTcpForwardHostEmpty),
                kTcpForwardIdHost);
  if (HasAnyOf(values.host, "\\:\"\n\r"))
    return Fail(problem, kStrTcpForwardSpecialChars, LoadResString(kStrTcpForwardSpecialChars),
                kTcpForwardIdHost);
  // Only line breaks are refused here. The application line must be able to carry backslashes and
  // double quotes, because ApplicationLineForPath writes them.
  for (const TextField& f : {TextField{values.application, kTcpForwardIdApplication},
                             TextField{values.name, kTcpForwardIdName}}) {
    if (HasAnyOf(f.text, "\n\r"))
      return Fail(problem, kStrTcpForwardSpecialChars, LoadResString(kStrTcpForwardSpecialChars),
                  f.control);
  }
  return true;
}

std::string TcpForwardCaption(int mode) {
  // A mode outside 0 to 3 gets the first caption, so the sum below stays within 33121 to 33124.
  if (mode < kTcpForwardAddLocal || mode > kTcpForwardEditRemote) mode = kTcpForwardAddLocal;
  return LoadResString(kStrTcpForwardAddLocal + static_cast<unsigned>(mode));
}

// The indexes must match the order in which TransferDataToWindow appends the Type entries.
int TcpForwardTypeIndex(const std::string& protocol) {
  if (protocol == "tcp") return 0;
  if (protocol == "ftp") return 1;
  return -1;
}

std::string ApplicationLineForPath(const std::string& path) {
  // Blanks and single quotes call for the surrounding quotes but get no backslash of their own:
  // /opt/my app/a$b becomes "/opt/my app/a\$b".
  if (!HasAnyOf(path, " \t\"'\\$`")) return path;
  std::string line = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') line += '\\';
    line += c;
  }
  return line + "\"";
}

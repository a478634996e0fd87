// The troubleshooting report: what the client knows of itself, the
// operating system, the remote host, the connection settings and the last
// five message boxes, gathered as one text for the Troubleshooting dialog.
#pragma once

#include <string>

#include "client/session/remotehostinfo.h"

class CConfig;

// The client's version text.
extern const char kClientVersionText[];  // "5.4 Build 34"

// The operating-system text: the distribution's name from the text of an
// os-release file (PRETTY_NAME, else NAME and VERSION), then a line with
// the kernel's name, release, version and machine.  Either part may be "".
std::string FormatOsVersion(const std::string& os_release_text, const std::string& uname_line);
// The same for this machine, from /etc/os-release (or /usr/lib/os-release)
// and uname.
std::string GetOsVersionString();

struct TroubleshootingReport {
  std::string caption;  // "" keeps the dialog's own caption
  std::string text;     // lines end in "\n"
};

// Everything the report is made of, gathered by the caller.
struct TroubleshootingInputs {
  const CConfig* store = nullptr;  // the connection settings; none: empty
  std::string generated_on;        // the time of the report
  std::string os_version;
  RemoteHostInfo remote;
};

// The report; fatal puts the cause at its top and the fatal caption on it.
// The last five message texts come from the ring of message-box texts.
TroubleshootingReport BuildTroubleshootingReport(bool fatal, const std::string& cause,
                                                 const TroubleshootingInputs& inputs);
// The same with the global store, the current time, this machine and the
// remote host as recorded.
TroubleshootingReport GatherTroubleshootingReport(bool fatal, const std::string& cause);

// The support page the Troubleshooting dialog links to.
extern const char kSupportWebAddress[];

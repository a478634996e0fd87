// Gathering the troubleshooting report.
#include "client/shell/troubleshooting.h"

#include <sys/utsname.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "wxcommon/lastmessages.h"

// The splash box draws its version from its own constant, kProductVersion, so a new version has to
// be entered in both places.
const char kClientVersionText[] = "5.4 Build 34";
const char kSupportWebAddress[] = "https://www.kelvarin.com/support/";

namespace {

enum : unsigned {
  kStrFatalCaption = 33286,
  kStrFatalHeading = 33287,
};

constexpr int kLastMessageCount = 5;

// A value of an os-release line: quotes taken off, backslash escapes undone
// inside double quotes.
std::string OsReleaseValue(const std::string& raw) {
  // A value that is too short to hold two quotes, starts with no quote or ends with a different
  // character comes back unchanged.
  if (raw.size() < 2 || (raw[0] != '"' && raw[0] != '\'') || raw.back() != raw[0]) return raw;
  std::string inner = raw.substr(1, raw.size() - 2);
  // Inside single quotes a backslash is an ordinary character, as in the shell.
  if (raw[0] == '\'') return inner;
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    // Steps over the backslash so that the character after it is copied as it is, even a quote or
    // another backslash. A backslash at the very end has nothing to escape and is kept.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out += inner[i];
  }
  return out;
}

std::string OsReleaseName(const std::string& text) {
  std::string pretty, name, version;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // The whole key is compared, so VERSION_ID is not taken for VERSION. When a key occurs twice,
    // the later line wins.
    std::string key = line.substr(0, eq);
    std::string value = OsReleaseValue(line.substr(eq + 1));
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
    if (key == "VERSION") version = value;
  }
  // PRETTY_NAME goes first, then NAME with VERSION, then NAME alone. A VERSION without a NAME
  // gives an empty result, which FormatOsVersion treats as no distribution name.
  if (!pretty.empty()) return pretty;
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}

// A file that cannot be opened and an empty file both give "", and GetOsVersionString goes on to
// its second path in either case.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::string();
  std::string text;
  char buffer[4096];
  // os-release is a few hundred bytes; more than 64 KiB is not one.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    // The last read usually comes up short and fails, yet gcount still holds the bytes it got, so
    // the loop condition lets the tail in here.
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after the append and without cutting, so a larger file yields up to 17 blocks of
    // 4096, that is 69632 bytes.
    if (text.size() > 65536) break;
  }
  return text;
}

std::string ReadableTimeNow() {
  time_t now = time(nullptr);
  struct tm local_time;
  char text[64];
  // If either call fails the time is "", and the report goes on with an empty date.
  if (!localtime_r(&now, &local_time) ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local_time) == 0)
    return std::string();
  return text;
}

// The value -1 gives no text at all; 0 and 1 have their own reasons, and any other value is
// reported as the SFTP case.
std::string RemoteHostTypeText(const RemoteHostInfo& remote) {
  if (remote.how == -1) return std::string();
  std::string text = remote.is_unix ? "Unix " : "Windows ";
  if (remote.how == 0) return text + "(User specified).";
  if (remote.how == 1) return text + "(Version string specifies 'windows').";
  return text + "(New SFTP protocol, server provided its type).";
}

std::string ConnectionSettingsText(const CConfig* store) {
  // These defaults are what the report shows without a store: empty algorithm names, "none" for
  // compression, ports 0, "No" and "(Empty)".
  std::string ciphers, macs;
  bool compression = false, socks = false, socks_host = false;
  int port = 0, socks_port = 0;
  if (store) {
    ciphers = store->GetCString(setting::kCiphers);
    macs = store->GetCString(setting::kHmacAlgorithms);
    compression = store->GetBool(setting::kCompression);
    port = store->GetInt(setting::kPortNumber);
    socks = store->GetBool(setting::kUseSocks);
    // Only whether a firewall host is set: its name stays out of reports.
    socks_host = !store->GetCString(setting::kSocksHostName).empty();
    socks_port = store->GetInt(setting::kSocksPortNumber);
  }
  std::string text = "Connection Settings:\nEncryption Algorithm: " + ciphers +
                     "\nMAC Algorithm: " + macs +
                     "\nCompression: " + (compression ? "zlib" : "none") +
                     "\nPort Number: " + std::to_string(port) +
                     "\nConnect Through Firewall: " + (socks ? "Yes" : "No") +
                     "\nFirewall: " + (socks_host ? "(Non-Empty)" : "(Empty)") +
                     "\nFirewall Port: " + std::to_string(socks_port) + "\n\n";
  return text;
}

}  // namespace

// The line break is put in only when both parts are present, so a missing part leaves no blank
// line.
std::string FormatOsVersion(const std::string& os_release_text, const std::string& uname_line) {
  std::string name = OsReleaseName(os_release_text);
  if (name.empty()) return uname_line;
  if (uname_line.empty()) return name;
  return name + "\n" + uname_line;
}

std::string GetOsVersionString() {
  std::string os_release = ReadSmallFile("/etc/os-release");
  if (os_release.empty()) os_release = ReadSmallFile("/usr/lib/os-release");
  std::string uname_line;
  struct utsname names;
  // When uname fails the line stays empty and the result is the distribution name alone.
  if (uname(&names) == 0) {
    uname_line = std::string(names.sysname) + " " + names.release + " " + names.version + " " +
                 names.machine;
  }
  return FormatOsVersion(os_release, uname_line);
}

// Takes its facts from inputs, except for the message texts and resource strings, which it fetches
// itself. The order of the appends is the order of the report.
TroubleshootingReport BuildTroubleshootingReport(bool fatal, const std::string& cause,
                                                 const TroubleshootingInputs& inputs) {
  TroubleshootingReport report;
  // A reference into the report, so each append below goes straight into the object that is
  // returned.
  std::string& text = report.text;
  if (fatal) {
    // Assigns where the later steps append, so the heading has to be written first. Without fatal
    // the caption stays empty and the dialog keeps its own title.
    text = FormatResString(kStrFatalHeading, {cause});
    report.caption = LoadResString(kStrFatalCaption);
  }
  text += "Kelvarin SSH Client Windows Troubleshooting Report\nGenerated on " +
          inputs.generated_on + "\n\n";
  text += std::string("Client version: ") + kClientVersionText + "\n\n";
  text += "Operating system:\n" + inputs.os_version + "\n\n";
  text += "Remote host version:\n" + inputs.remote.version + "\n\n";
  text += "Remote host type:\n" + RemoteHostTypeText(inputs.remote) + "\n\n";
  text += "Negotiated Algorithms:\n" + inputs.remote.negotiated_algorithms + "\n\n";
  text += ConnectionSettingsText(inputs.store);
  text += "Last 5 Messages displayed:\n";
  for (int i = 1; i <= kLastMessageCount; ++i) {
    std::string message = GetLastMessage(i);
    // Empty entries are left out but the numbers are not closed up: with the second one empty,
    // "Message 1" is followed by "Message 3".
    if (!message.empty()) text += "Message " + std::to_string(i) + ":\n" + message + "\n\n";
  }
  return report;
}

// Collects the live values once, then leaves all formatting to BuildTroubleshootingReport. It
// shows nothing, so it also serves the path that writes to stderr.
TroubleshootingReport GatherTroubleshootingReport(bool fatal, const std::string& cause) {
  TroubleshootingInputs inputs;
  inputs.store = GetSettings();
  inputs.generated_on = ReadableTimeNow();
  inputs.os_version = GetOsVersionString();
  inputs.remote = GetRemoteHostInfo();
  return BuildTroubleshootingReport(fatal, cause, inputs);
}

#include "client/settingsdlg/profilepages.h"

#include <strings.h>

#include "client/res/resstrings.h"
#include "platform/pathutil.h"

namespace {

constexpr char kSocksScheme[] = "socks://";
constexpr unsigned int kStrDefaultProfileName = 3029;

}  // namespace

std::string ProfileDisplayName(const std::string& path, const std::string& default_path) {
  if (strcasecmp(path.c_str(), default_path.c_str()) == 0)
    return LoadResString(kStrDefaultProfileName);
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  // "Work.Servers.ssh" loses ".ssh" here and becomes "Work/Servers" below.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  for (char& c : name)
    if (c == '.') c = '/';
  return name;
}

std::string FirewallUrlForDisplay(const std::string& stored, int port) {
  if (stored.find(kSocksScheme) != std::string::npos) return stored;
  return kSocksScheme + stored + ":" + std::to_string(port);
}

std::string FirewallUrlToStore(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start != std::string::npos &&
      text.compare(start, sizeof kSocksScheme - 1, kSocksScheme) == 0) {
    // The minus 1 leaves out the terminating null, giving 8.
    size_t host = start + sizeof kSocksScheme - 1;
    if (host == text.size() || text[host] == ':') return "";
  }
  return text;
}

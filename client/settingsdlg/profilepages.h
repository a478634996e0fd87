// What the profile pages of the Settings dialog show and store beyond the
// settings themselves: the profile's display name and the firewall URL.
#pragma once

#include <string>

// The name the root page shows for the profile at `path`: "Quick Connect
// (Default profile)" when it is the default profile's path (letter case
// not minded); otherwise the file name after the last "/", without its
// extension (a dot at the start of the name is not one), with every
// remaining "." made "/" (dotted profile names are nested in the Profiles
// menu).
std::string ProfileDisplayName(const std::string& path, const std::string& default_path);

// The firewall URL as the page shows it: the stored text when it holds
// "socks://" anywhere, else "socks://" + text + ":" + port.
std::string FirewallUrlForDisplay(const std::string& stored, int port);

// The firewall URL as the page stores it: a URL without a host ("socks://"
// followed by nothing, or by ":" and a port, which is what an empty
// setting is shown as) is stored as "", so that connecting through the
// firewall still finds it unconfigured; every other text as entered.
std::string FirewallUrlToStore(const std::string& text);

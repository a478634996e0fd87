// What the profile pages show and store beyond plain settings: the
// profile's display name and the firewall URL both ways.
#include "client/settingsdlg/profilepages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kDefault[] = "/home/kv/.kelvarin/default.ssh";

TEST(ProfilePages, ProfileNameComesFromTheFileNameOrSaysDefaultProfile) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {kDefault, "Quick Connect (Default profile)"},
      // The default profile whatever the letter case.
      {"/HOME/KV/.Kelvarin/DEFAULT.SSH", "Quick Connect (Default profile)"},
      {"/home/kv/.kelvarin/work.ssh", "work"},
      // Dots before the extension nest the name.
      {"/home/kv/.kelvarin/lab.router.main.ssh", "lab/router/main"},
      // Only the file's own dots count, not those of its folders.
      {"/home/kv.d/my.dir/plain", "plain"},
      {"server", "server"},
      {"/srv.ssh", "srv"},
      // A leading dot is no extension; it becomes a slash like the others.
      {"/p/.hidden", "/hidden"},
      {"/p/.hidden.ssh", "/hidden"},
      {"/p/name.", "name"},
      {"/p/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name, ProfileDisplayName(c.path, kDefault)) << c.path;
  // The default profile's own name shows when it is not the default.
  EXPECT_EQ("default", ProfileDisplayName(kDefault, "/elsewhere/default.ssh"));
}

TEST(ProfilePages, FirewallUrlIsShownWithSchemeAndPort) {
  struct Case {
    const char* stored;
    int port;
    const char* shown;
  };
  const Case cases[] = {
      {"proxy.lan", 1081, "socks://proxy.lan:1081"},
      {"", 1080, "socks://:1080"},
      {"socks://proxy.lan:1090", 1080, "socks://proxy.lan:1090"},
      // "socks://" anywhere keeps the text as it is.
      {"x socks://y", 1080, "x socks://y"},
      {"socks://", 1080, "socks://"},
      // Another letter case is not the scheme.
      {"SOCKS://proxy", 1080, "socks://SOCKS://proxy:1080"},
      {"10.0.0.1", 0, "socks://10.0.0.1:0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, FirewallUrlForDisplay(c.stored, c.port)) << c.stored << " " << c.port;
}

TEST(ProfilePages, FirewallUrlWithoutHostIsStoredEmptyOthersAsEntered) {
  struct Case {
    const char* entered;
    const char* stored;
  };
  const Case cases[] = {
      {"socks://:1080", ""},
      {"socks://:1081", ""},
      {"socks://", ""},
      {"socks://:", ""},
      {"  socks://:1080", ""},
      {"socks://proxy.lan:1080", "socks://proxy.lan:1080"},
      {"socks://h", "socks://h"},
      {"proxy.lan", "proxy.lan"},
      {"", ""},
      {"x socks://:1080", "x socks://:1080"},
      {" socks://proxy:1080 ", " socks://proxy:1080 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.stored, FirewallUrlToStore(c.entered)) << '"' << c.entered << '"';
  // What an empty setting is shown as goes back as empty.
  EXPECT_EQ("", FirewallUrlToStore(FirewallUrlForDisplay("", 1080)));
}

}  // namespace

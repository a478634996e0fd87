// The frames' rules without windows: titles, placement of a new frame,
// status panes and icons, and the start-up and Connect decisions.
#include "client/shell/framebase.h"

#include <gtest/gtest.h>

#include "tests/client/shell/framerect_print.h"

namespace {

// Host "h" and profile "p" stay fixed while the flags vary, so each expected title shows what one
// combination of settings does. The star belongs to the profile part: "host only" is modified too,
// yet shows none. With both parts off, the blank before the base title stays.
TEST(FrameTitle, ComposedByTheTitleSettings) {
  struct Case {
    const char* name;
    int index;
    bool modified, several, show_host, show_file;
    const char* custom;
    const char* title;
  };
  const Case cases[] = {
      {"only frame, both", 1, false, false, true, true, "", "h - [p] - Kelvarin SSH Client"},
      {"only frame, modified", 1, true, false, true, true, "", "h - [p*] - Kelvarin SSH Client"},
      {"second of two", 2, false, true, true, true, "", "2:h - [p] - Kelvarin SSH Client"},
      {"first of two keeps its number", 1, false, true, true, true, "",
       "1:h - [p] - Kelvarin SSH Client"},
      {"host only", 3, true, true, true, false, "", "3:h - Kelvarin SSH Client"},
      {"file only", 3, true, true, false, true, "", "3:[p*] - Kelvarin SSH Client"},
      {"neither, only frame", 1, false, false, false, false, "", " Kelvarin SSH Client"},
      {"neither, several", 2, false, true, false, false, "", "2: Kelvarin SSH Client"},
      {"own title replaces all", 4, true, true, true, true, "Mine", "Mine"},
  };
  // The custom title is set for every row, and an empty one means the title is composed. In the
  // "Mine" row it replaces the window number as well, although several frames are open.
  for (const Case& c : cases) {
    FrameTitleInput in;
    in.index = c.index;
    in.profile = "p";
    in.host = "h";
    in.modified = c.modified;
    in.several_frames = c.several;
    in.title_base = kTitleBaseTerminal;
    in.show_host = c.show_host;
    in.show_file = c.show_file;
    in.custom_title = c.custom;
    EXPECT_EQ(ComposeFrameTitle(in), c.title) << c.name;
  }
}

TEST(FramePlacement, CascadesInsideTheWorkArea) {
  const FrameRect work{0, 0, 1280, 1000};
  // A new frame goes 120 to the right of and 30 below the given one: 10 + 120 = 130 and 20 + 30 =
  // 50. The next case would start at 1020 and end at 1620, so its left edge becomes 1280 - 600 =
  // 680 while the top keeps its step. In the third, 730 + 400 passes 1000, and both coordinates
  // return to 0.
  EXPECT_EQ(PlaceNewFrameRect({10, 20, 600, 400}, work), (FrameRect{130, 50, 600, 400}));
  // Past the right edge: pushed left.
  EXPECT_EQ(PlaceNewFrameRect({900, 20, 600, 400}, work), (FrameRect{680, 50, 600, 400}));
  // Past the bottom: to (0, 0).
  EXPECT_EQ(PlaceNewFrameRect({100, 700, 600, 400}, work), (FrameRect{0, 0, 600, 400}));
  // Numbers near the ends of int do not wrap.
  FrameRect far = PlaceNewFrameRect({2147483600, 10, 600, 400}, work);
  // Adding 120 to 2147483600 would exceed the largest 32-bit int. The result has to be the same
  // 680 as for any other frame past the right edge.
  EXPECT_EQ(far.left, 680);
}

TEST(FrameStatus, PanesAndIcons) {
  // The icon panes stand in the order firewall, provider, agent. They start at index 3 in a
  // terminal frame but at 2 in a tunnel frame, which has one pane fewer before them.
  EXPECT_EQ(StatusPaneIndex(kFrameTerminal, kPaneFirewall), 3);
  EXPECT_EQ(StatusPaneIndex(kFrameTerminal, kPaneAgent), 5);
  EXPECT_EQ(StatusPaneIndex(kFrameFileTransfer, kPaneProvider), 4);
  EXPECT_EQ(StatusPaneIndex(kFrameTunnel, kPaneFirewall), 2);
  EXPECT_EQ(StatusPaneIndex(kFrameTunnel, kPaneAgent), 4);
  EXPECT_EQ(StatusPaneIndex(kFrameTunnel, kPaneProvider), 3);
  // A kind that has no icon pane gives index 0, the message pane.
  EXPECT_EQ(StatusPaneIndex(kFrameTerminal, 1), 0);

  struct IconCase {
    StatusIcon got;
    int image;
    unsigned tip;
  };
  // The provider's flag changes the picture but not the tip: state 0 goes from image 2 to 9, state
  // 2 from 5 to 12. Image 18 serves both an absent provider state and a firewall that is off, so
  // only the tip tells those two apart.
  const IconCase icons[] = {
      {ProviderStatusIcon(0, false), 2, 61344},  {ProviderStatusIcon(0, true), 9, 61344},
      {ProviderStatusIcon(1, true), 10, 61345},  {ProviderStatusIcon(2, false), 5, 61346},
      {ProviderStatusIcon(2, true), 12, 61346},  {ProviderStatusIcon(-1, false), 18, 3137},
      {AgentStatusIcon(-1), 15, 3140},           {AgentStatusIcon(0), 16, 3141},
      {AgentStatusIcon(1), 17, 3142},            {FirewallStatusIcon(true), 14, 3143},
      {FirewallStatusIcon(false), 18, 3144},
  };
  for (const IconCase& c : icons) {
    EXPECT_EQ(c.got.image, c.image);
    EXPECT_EQ(c.got.tip_id, c.tip);
  }
}

TEST(StartupConnect, DecidesDialogAndPosts) {
  struct Case {
    const char* name;
    StartupConnectInput in;
    bool dialog, now, later, pending;
  };
  // Builds a whole input from one row's values. Only the last argument has a default, so rows that
  // leave it out are not in file-transfer mode.
  auto in = [](const char* profile, bool cmd_host, bool names, bool providers, const char* host,
               const char* user, bool autoc, bool ft = false) {
    StartupConnectInput i;
    i.profile_path = profile;
    i.command_line_host = cmd_host;
    i.command_line_names_connection = names;
    i.has_key_providers = providers;
    i.host_setting = host;
    i.user_setting = user;
    i.auto_connect = autoc;
    i.file_transfer_mode = ft;
    return i;
  };
  // The four results are dialog, connect now, connect after 2 s and auto-connect pending, in that
  // order. No row posts both now and later: key providers move the post to the later one. The
  // dialog does not rule out a post, as the default-profile and "user missing" rows show. With no
  // profile path, or in file-transfer mode, there is the dialog alone, even with host, user and
  // auto-connect set.
  const Case cases[] = {
      {"no profile, no host", in("", false, false, false, "h", "u", true), true, false, false,
       false},
      {"file-transfer mode", in("/p/x.ssh", false, true, false, "h", "u", true, true), true,
       false, false, false},
      {"named profile with host and user", in("/p/x.ssh", false, true, false, "h", "u", false),
       false, true, false, false},
      {"named profile, providers wait 2 s", in("/p/x.ssh", false, true, true, "h", "u", false),
       false, false, true, false},
      {"auto-connect adds no second post", in("/p/x.ssh", false, true, false, "h", "u", true),
       false, true, false, true},
      {"default profile, auto-connect", in("/p/default.ssh", false, false, false, "h", "u", true),
       true, true, false, true},
      {"default profile with a command-line host",
       in("/p/default.ssh", true, true, false, "h", "u", false), false, true, false, false},
      {"user missing", in("/p/x.ssh", false, true, false, "h", "", false), true, true, false,
       false},
  };
  for (const Case& c : cases) {
    StartupConnectDecision d = DecideStartupConnect(c.in);
    EXPECT_EQ(d.show_connect_dialog, c.dialog) << c.name;
    EXPECT_EQ(d.post_connect_now, c.now) << c.name;
    EXPECT_EQ(d.post_connect_after_2s, c.later) << c.name;
    EXPECT_EQ(d.auto_connect_pending, c.pending) << c.name;
  }
}

TEST(StartupConnect, DialogPathOfTheConnectCommand) {
  // One reason is enough for the dialog path: the host "*", an empty user or a default profile's
  // path. Each of these three calls has just one of them.
  EXPECT_TRUE(ConnectTakesDialogPath("*", "u", "/p/x.ssh", false));
  EXPECT_TRUE(ConnectTakesDialogPath("h", "", "/p/x.ssh", false));
  EXPECT_TRUE(ConnectTakesDialogPath("h", "u", "/p/defaultsftp.ssh", false));
  EXPECT_FALSE(ConnectTakesDialogPath("h", "u", "/p/x.ssh", false));
  // The last argument overrides all the reasons: host and user are empty and the profile is a
  // default one, yet the dialog path is not taken.
  EXPECT_FALSE(ConnectTakesDialogPath("", "", "/p/default.ssh", true));
}

TEST(ApplicationLine, SplitsLikeAShellWithoutExpandingAnything) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
  };
  // %P is filled in without splitting the line again, so a profile path with a blank stays inside
  // one argument, even when it occurs twice in a word. Adjacent quoted and bare pieces join
  // ('c'"d"e gives cde), and '' gives an empty argument. A first word naming the client itself, by
  // a Unix or a Windows path, becomes the running program's path; "tarnwick-helper" only begins
  // alike and is kept.
  const Case cases[] = {
      {"xterm -e telnet localhost 2323", {"xterm", "-e", "telnet", "localhost", "2323"}},
      {"  spaced\t out  ", {"spaced", "out"}},
      {"\"/opt/My App/run\" --name 'two words'", {"/opt/My App/run", "--name", "two words"}},
      {"say \"a \\\"quoted\\\" \\$HOME\" end", {"say", "a \"quoted\" $HOME", "end"}},
      {"echo $(touch /tmp/x) `id` ; rm -rf ~ | cat > f &",
       {"echo", "$(touch", "/tmp/x)", "`id`", ";", "rm", "-rf", "~", "|", "cat", ">", "f", "&"}},
      {"a\\ b 'c'\"d\"e ''", {"a b", "cde", ""}},
      {"vim %P", {"vim", "/home/u/my profile.ssh"}},
      {"tool --profile=%P,%P", {"tool", "--profile=/home/u/my profile.ssh,/home/u/my profile.ssh"}},
      {"\"C:\\Program Files\\Tarnwick.exe\" %P", {"/usr/bin/tw-self", "/home/u/my profile.ssh"}},
      {"/usr/local/bin/tarnwick -h example", {"/usr/bin/tw-self", "-h", "example"}},
      {"tarnwick-helper x", {"tarnwick-helper", "x"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv;
    // Stops the test at the first refused line, since argv would then have nothing worth
    // comparing.
    ASSERT_TRUE(BuildApplicationArgv(c.line, "/home/u/my profile.ssh", "/usr/bin/tw-self", &argv))
        << c.line;
    EXPECT_EQ(argv, c.argv) << c.line;
  }
}

TEST(ApplicationLine, RefusesEmptyLinesAndUnclosedQuotes) {
  // Starts with an old entry so that the first refusal proves the list is emptied, not just left
  // alone.
  std::vector<std::string> argv = {"stale"};
  // In the fifth line the backslash escapes the second quote, so the quotes never close. The last
  // line ends in a backslash with no character to escape.
  for (const char* line : {"", "   ", "run 'open", "run \"open", "run \"a\\\"", "trailing\\"}) {
    EXPECT_FALSE(BuildApplicationArgv(line, "/p.ssh", "/self", &argv)) << line;
    EXPECT_TRUE(argv.empty()) << line;
  }
}

}  // namespace

// The Forwarded Connection dialog's rules apart from its window: the
// automatic display name, the checks of OK in their order with their
// messages, and the application line written for a chosen program.
#include "client/tunnels/tcpforward.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shell/framebase.h"

namespace {

// Feeds tables of cases to plain functions and compares what they return with literal values, so
// no dialog window is opened. Good() supplies field values that pass; each row of the check table
// changes a fresh copy, and CheckTcpForward must then report the message number, text and control
// of the first rule broken. The remaining tests take a mode, a port, a type or a path straight to
// its function. Application lines are also split again by SplitShellWords, so writer and reader
// are held to the same quoting.
TEST(TunnelDialogModel, AutomaticNameFollowsTheSourcePort) {
  // An empty port gives an empty name, not a bare "Local ". Where no service name is expected, the
  // port's own text follows the direction word. That also covers text that is no valid port: 65536
  // must not wrap round to 0, and the twenty nines do not even fit in 64 bits.
  struct Case {
    int mode;
    const char* port;
    const char* name;
  } cases[] = {
      {kTcpForwardAddLocal, "", ""},
      {kTcpForwardAddLocal, "23", "Local telnet"},
      {kTcpForwardEditLocal, "8080", "Local http-alt"},
      {kTcpForwardAddRemote, "22", "Remote ssh"},
      {kTcpForwardEditRemote, "08080", "Remote http-alt"},  // read as a number
      {kTcpForwardAddLocal, "23456", "Local 23456"},        // no service name
      {kTcpForwardAddLocal, "65535", "Local 65535"},        // named from its text
      {kTcpForwardAddLocal, "0", "Local 0"},
      {kTcpForwardAddLocal, "65536", "Local 65536"},
      {kTcpForwardAddRemote, "99999999999999999999", "Remote 99999999999999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(AutoTunnelName(c.mode, c.port), c.name) << c.port;
  // The port text is cut to 100 characters.
  std::string long_port(120, '9');
  // The limit applies to the port text and not to the whole name: 120 digits go in, and "Local "
  // plus 100 digits, 106 characters, come out.
  EXPECT_EQ(AutoTunnelName(kTcpForwardAddLocal, long_port), "Local " + std::string(100, '9'));
}

// The baseline of the check table. It has to pass all the checks itself, or a row would report a
// fault other than the one it introduces.
TcpForwardValues Good() {
  TcpForwardValues v;
  v.listen_port = "8080";
  v.host = "localhost";
  v.port = "80";
  v.name = "web";
  v.application = "firefox http://localhost:8080/";
  return v;
}

TEST(TunnelDialogModel, OkChecksRunInOrderAndNameTheField) {
  const std::string range = "Please enter an integer between 1 and 65535.";
  const std::string length = "Please enter no more than 256 characters.";
  const std::string special = "Special characters are not permitted in this field.";
  const std::string empty_host = "Host name cannot be empty.";
  // One character over the limit of 256. The rows that use it capture it by reference, which is
  // why change is a std::function and not a plain function pointer.
  const std::string long_text(257, 'a');
  struct Case {
    const char* what;
    std::function<void(TcpForwardValues*)> change;
    unsigned int message;  // 0: accepted
    std::string text;
    int control;
  };
  // Rows that break two rules fix the order of the checks: destination port before source port, a
  // host's length before its special characters, and the length of the name before an empty host.
  const Case cases[] = {
      {"good", [](TcpForwardValues*) {}, 0, "", 0},
      {"empty destination port", [](TcpForwardValues* v) { v->port = ""; }, 61714, range,
       kTcpForwardIdPort},
      {"destination port 0", [](TcpForwardValues* v) { v->port = "0"; }, 61714, range,
       kTcpForwardIdPort},
      {"destination port 65536", [](TcpForwardValues* v) { v->port = "65536"; }, 61714, range,
       kTcpForwardIdPort},
      {"destination port with a sign", [](TcpForwardValues* v) { v->port = "-1"; }, 61714, range,
       kTcpForwardIdPort},
      {"empty source port", [](TcpForwardValues* v) { v->listen_port = ""; }, 61714, range,
       kTcpForwardIdSourcePort},
      {"source port 0", [](TcpForwardValues* v) { v->listen_port = "0"; }, 61714, range,
       kTcpForwardIdSourcePort},
      {"source port 65536", [](TcpForwardValues* v) { v->listen_port = "65536"; }, 61714, range,
       kTcpForwardIdSourcePort},
      {"both ports bad: the destination first",
       [](TcpForwardValues* v) {
         // Both values lie just outside the range, at opposite ends. The message is the same for
         // either port, so only the control shows which one was checked first.
         v->listen_port = "0";
         v->port = "65536";
       },
       61714, range, kTcpForwardIdPort},
      {"ports 65535 and 1",
       [](TcpForwardValues* v) {
         // The two ends of the range are themselves valid, and one row tries both.
         v->listen_port = "65535";
         v->port = "1";
       },
       0, "", 0},
      {"a port with leading zeros", [](TcpForwardValues* v) { v->port = "08080"; }, 0, "", 0},
      {"257-character application", [&](TcpForwardValues* v) { v->application = long_text; }, 61716,
       length, kTcpForwardIdApplication},
      {"257-character host", [&](TcpForwardValues* v) { v->host = long_text; }, 61716, length,
       kTcpForwardIdHost},
      {"257-character name", [&](TcpForwardValues* v) { v->name = long_text; }, 61716, length,
       kTcpForwardIdName},
      {"256-character texts",
       [](TcpForwardValues* v) { v->name = v->host = v->application = std::string(256, 'b'); }, 0,
       "", 0},
      {"256 characters of two bytes each",
       [](TcpForwardValues* v) {
         // Each character here takes two bytes in UTF-8, so the name is 512 bytes long and still
         // accepted: the limit counts characters, not bytes.
         v->name.clear();
         for (int i = 0; i < 256; ++i) v->name += "\xc3\xa9";
       },
       0, "", 0},
      {"long host before a special one", [&](TcpForwardValues* v) { v->host = long_text + ":"; },
       61716, length, kTcpForwardIdHost},
      {"host with a backslash", [](TcpForwardValues* v) { v->host = "a\\b"; }, 3150, special,
       kTcpForwardIdHost},
      {"host with a colon (IPv6)", [](TcpForwardValues* v) { v->host = "::1"; }, 3150, special,
       kTcpForwardIdHost},
      {"host with a double quote", [](TcpForwardValues* v) { v->host = "a\"b"; }, 3150, special,
       kTcpForwardIdHost},
      {"host with LF", [](TcpForwardValues* v) { v->host = "a\nb"; }, 3150, special,
       kTcpForwardIdHost},
      {"host with CR", [](TcpForwardValues* v) { v->host = "a\rb"; }, 3150, special,
       kTcpForwardIdHost},
      {"empty host", [](TcpForwardValues* v) { v->host = ""; }, 20002, empty_host,
       kTcpForwardIdHost},
      {"blank host", [](TcpForwardValues* v) { v->host = " \t "; }, 20002, empty_host,
       kTcpForwardIdHost},
      {"empty host after the length check",
       [&](TcpForwardValues* v) {
         // An empty host alone gives 20002. With a name of 257 characters as well, the answer is
         // 61716 on the name field, so the lengths are checked before the host is tested for being
         // empty.
         v->host = "";
         v->name = long_text;
       },
       61716, length, kTcpForwardIdName},
      {"application with LF", [](TcpForwardValues* v) { v->application = "a\nb"; }, 3150, special,
       kTcpForwardIdApplication},
      {"name with LF", [](TcpForwardValues* v) { v->name = "a\nb"; }, 3150, special,
       kTcpForwardIdName},
      {"name with CR", [](TcpForwardValues* v) { v->name = "a\rb"; }, 3150, special,
       kTcpForwardIdName},
      {"name and application may hold colons and quotes",
       [](TcpForwardValues* v) {
         // The colon, quote and backslash refused in a host are accepted here. An application line
         // needs them for URLs and quoted paths.
         v->name = "a:\"b\\";
         v->application = "\"/opt/my app/run\" --url http://x:1/";
       },
       0, "", 0},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one row's change from reaching the next.
    TcpForwardValues v = Good();
    c.change(&v);
    TcpForwardProblem problem;
    bool ok = CheckTcpForward(v, &problem);
    EXPECT_EQ(ok, c.message == 0) << c.what;
    // An accepted row has no problem to compare; its text and control are only fillers.
    if (c.message == 0) continue;
    EXPECT_EQ(problem.message_id, c.message) << c.what;
    EXPECT_EQ(problem.text, c.text) << c.what;
    EXPECT_EQ(problem.control_id, c.control) << c.what;
  }
}

TEST(TunnelDialogModel, CaptionsAndTypeEntriesByMode) {
  EXPECT_EQ(TcpForwardCaption(kTcpForwardAddLocal), "Add New Local Tunnel");
  EXPECT_EQ(TcpForwardCaption(kTcpForwardEditLocal), "Edit Local Tunnel");
  EXPECT_EQ(TcpForwardCaption(kTcpForwardAddRemote), "Add New Remote Tunnel");
  EXPECT_EQ(TcpForwardCaption(kTcpForwardEditRemote), "Edit Remote Tunnel");
  EXPECT_EQ(TcpForwardTypeIndex("tcp"), 0);
  EXPECT_EQ(TcpForwardTypeIndex("ftp"), 1);
  // The type is matched with its case, and -1 stands for a type that is not in the list.
  EXPECT_EQ(TcpForwardTypeIndex("FTP"), -1);
  EXPECT_EQ(TcpForwardTypeIndex("socks"), -1);
  EXPECT_FALSE(IsRemoteTcpForwardMode(kTcpForwardEditLocal));
  EXPECT_TRUE(IsRemoteTcpForwardMode(kTcpForwardAddRemote));
}

TEST(TunnelDialogModel, ChosenProgramSplitsBackIntoOnePath) {
  // A path with nothing special stays bare; a blank or a quote of either kind puts it in double
  // quotes. Inside those a shell still interprets the double quote, backslash, dollar sign and
  // backquote, so each gets a backslash, while an apostrophe is literal and gets none.
  struct Case {
    const char* path;
    const char* line;
  } cases[] = {
      {"/usr/bin/xterm", "/usr/bin/xterm"},
      {"/opt/My Apps/run", "\"/opt/My Apps/run\""},
      {"/opt/tab\there", "\"/opt/tab\there\""},
      {"/opt/it's", "\"/opt/it's\""},
      {"/opt/a\"b", "\"/opt/a\\\"b\""},
      {"/opt/back\\slash $HOME `x`", "\"/opt/back\\\\slash \\$HOME \\`x\\`\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplicationLineForPath(c.path), c.line) << c.path;
    std::vector<std::string> words;
    // The round trip must give back exactly one word. If a space in the path ended the word, the
    // rest would reach the program as an argument.
    ASSERT_TRUE(SplitShellWords(ApplicationLineForPath(c.path), &words)) << c.path;
    EXPECT_EQ(words, std::vector<std::string>{c.path});
  }
}

}  // namespace

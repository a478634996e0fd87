// The SecurID login over TCP: the headless driver, answering the prompts
// from its command line, against kv_ssh2_server with a securid script.
// The driver's PROMPT, BOX and WARNING lines show what the user saw, the
// server's AUTH lines what it got, and the exit status how it ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/ssh2_server_process.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/tools/driver_output.h"

namespace {

using kvdriver::Lines;
using kvtest::CommandResult;
using kvtest::Ssh2ServerProcess;

// A macro rather than a constant, so that the preprocessor's adjacent literals join it into the
// AUTH lines the rows expect from the server.
#define SECURID "securid-1@kelvarin.com"

// The row adds how the prompt ended, "answer" or "cancel". The text has to follow the script:
// min=4 max=8 gives "4 to 8 digits", while alnum=1 with min=6 max=12 gives the wording of
// kAlnum612.
const char kDigits48[] =
    "PROMPT securid-new-pin | Enter your new PIN containing 4 to 8 digits or leave the fields "
    "empty to leave your token in NEW PIN mode. -> ";
const char kAlnum612[] =
    "PROMPT securid-new-pin | Enter your new PIN containing 6 to 12 digits or characters or "
    "leave the fields empty to leave your token in NEW PIN mode. -> ";
const char kModeBox[] = "WARNING 61301 | New PIN Mode | Your token is in new PIN mode.";
const char kAccept[] =
    "BOX 61299 yes-no | Accept PIN | Would you like to accept the server assigned PIN? -> ";
// The doubled backslash is meant: the driver's line holds a backslash and an n where the box text
// breaks, so a question stays on one line and can be compared as one.
const char kCreate[] =
    "BOX 61302 yes-no | Create PIN | You may create your own PIN or accept a server assigned "
    "PIN.\\nWould you like to create your own new PIN? -> ";
const char kMismatch[] = "WARNING 61298 | No Match | The PIN codes entered do not match. Try again.";

class SecurIdPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assertion in SetUp keeps the test body from running when the driver has not been built,
    // so no row fails for a missing program.
    driver_ = kvtest::AgentToolPath("kv_connect_driver");
    ASSERT_FALSE(driver_.empty()) << "build kv_connect_driver";
  }

  // Runs the driver once with SecurID as its sole method, so a failed SecurID leaves nothing else
  // to log in with. The row's answers go after the fixed options. Both home variables point into
  // the fixture's temporary directory, which keeps the settings of the person running the tests
  // out of the result.
  CommandResult Drive(const Ssh2ServerProcess& server, const std::vector<std::string>& answers) {
    std::vector<std::string> argv = {driver_, "--host", "127.0.0.1", "--port", server.port_text(),
                                     "--user", "tester", "--hostkey", "yes", "--methods", SECURID,
                                     "--disconnect-after", "0", "--timeout", "30"};
    argv.insert(argv.end(), answers.begin(), answers.end());
    CommandResult r = kvtest::RunCommand(
        argv, {"XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path()}, "", 40);
    // A sanitizer report in the captured output fails the row even if the exit status and the
    // lines are the expected ones.
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }

  std::string driver_;
  kvtest::TempDir home_;
};

// What the user saw: the PROMPT, WARNING and SecurID question lines.
std::vector<std::string> Seen(const std::string& output) {
  // Keeps the order of the output, so a row also checks that a box came before or after a prompt.
  // The lengths 15 and 8 are those of the two prefixes, and a shorter line simply does not match.
  // Questions are found by " yes-no | " inside the line because the box number stands before it.
  std::vector<std::string> seen;
  for (const std::string& line : Lines(output, "")) {
    if (line.compare(0, 15, "PROMPT securid-") == 0 || line.compare(0, 8, "WARNING ") == 0 ||
        line.find(" yes-no | ") != std::string::npos)
      seen.push_back(line);
  }
  return seen;
}

struct Row {
  const char* what;
  std::string script;
  std::vector<std::string> answers;
  // 0 when SecurID logs in, 6 in every row where it is refused, cancelled or fails.
  int status;
  std::vector<std::string> seen;
  // The whole AUTH record in order. A user who cancels sends nothing more, so the list stops at
  // the last packet the server sent, and it is empty when the first passcode is cancelled.
  std::vector<std::string> auth;
};

TEST_F(SecurIdPeerTest, LoginsFollowTheServerAndTheAnswers) {
  // Rows append the message number: 60 asks for the next token code, 61 for a new PIN.
  const std::string sent = "AUTH tester " SECURID " sent packet ";
  const std::string ok = "AUTH tester " SECURID " ok success";
  const std::string refused = "AUTH tester " SECURID " refused failure";
  // Longer than the 99 characters the client sends. The server's script knows just the first 99,
  // so that row logs in only if the cut falls exactly there.
  const std::string long_passcode(120, 'q');
  const std::string pc0 = "PROMPT securid-passcode next=0 -> ";
  const std::string pc1 = "PROMPT securid-passcode next=1 -> ";
  // The mode 1 row traced: Pc-1 brings packet 61 and the mode box; 1234 against 1235 gives the
  // mismatch warning and the same prompt again; 2468 twice is sent, packet 60 asks for the next
  // code, and Nc-2 logs in. In the last row packet 61 goes out but no mode box follows, so the
  // request has to be parsed in full before anything is shown.
  const Row rows[] = {
      {"right passcode", "securid passcode=Pc-1\n", {"--passcode", "Pc-1"}, 0,
       {pc0 + "answer"}, {ok}},
      {"wrong passcode", "securid passcode=Pc-1\n", {"--passcode", "Pc-9"}, 6,
       {pc0 + "answer"}, {refused}},
      {"next token code", "securid passcode=Pc-1 next=Nc-2\n",
       {"--passcode", "Pc-1", "--passcode", "Nc-2"}, 0, {pc0 + "answer", pc1 + "answer"},
       {sent + "60", ok}},
      {"mode 0, Yes: the server's PIN is shown and sent",
       "securid passcode=Pc-1 new-pin mode=0 min=4 max=8 pin=7731 expect=7731\n",
       {"--passcode", "Pc-1", "--yes-no", "yes"}, 0,
       {pc0 + "answer", kModeBox, kAccept + std::string("yes"),
        "WARNING 61300 | New PIN | Your new PIN is 7731"},
       {sent + "61", ok}},
      {"mode 0, No: the empty PIN is refused",
       "securid passcode=Pc-1 new-pin mode=0 min=4 max=8 pin=7731\n",
       {"--passcode", "Pc-1", "--yes-no", "no"}, 6,
       {pc0 + "answer", kModeBox, kAccept + std::string("no")}, {sent + "61", refused}},
      {"mode 1: a mismatch, a match, then the next code",
       "securid passcode=Pc-1 next=Nc-2 new-pin mode=1 min=4 max=8 expect=2468\n",
       {"--passcode", "Pc-1", "--new-pin", "1234,1235", "--new-pin", "2468,2468", "--passcode",
        "Nc-2"},
       0,
       {pc0 + "answer", kModeBox, kDigits48 + std::string("answer"), kMismatch,
        kDigits48 + std::string("answer"), pc1 + "answer"},
       {sent + "61", sent + "60", ok}},
      {"mode 2, alphanumeric, own PIN",
       "securid passcode=Pc-1 new-pin mode=2 min=6 max=12 alnum=1 pin=srv1 expect=abc123\n",
       {"--passcode", "Pc-1", "--yes-no", "yes", "--new-pin", "abc123,abc123"}, 0,
       {pc0 + "answer", kModeBox, kCreate + std::string("yes"),
        kAlnum612 + std::string("answer")},
       {sent + "61", ok}},
      {"mode 2, alphanumeric, the server's PIN",
       "securid passcode=Pc-1 new-pin mode=2 min=6 max=12 alnum=1 pin=srv1 expect=srv1\n",
       {"--passcode", "Pc-1", "--yes-no", "no", "--yes-no", "yes"}, 0,
       {pc0 + "answer", kModeBox, kCreate + std::string("no"), kAccept + std::string("yes"),
        "WARNING 61300 | New PIN | Your new PIN is srv1"},
       {sent + "61", ok}},
      {"a passcode of 120 characters goes out cut to 99",
       "securid passcode=" + long_passcode.substr(0, 99) + "\n", {"--passcode", long_passcode}, 0,
       {pc0 + "answer"}, {ok}},
      {"Cancel at the passcode", "securid passcode=Pc-1\n", {}, 6, {pc0 + "cancel"}, {}},
      {"Cancel at the next code", "securid passcode=Pc-1 next=Nc-2\n", {"--passcode", "Pc-1"},
       6, {pc0 + "answer", pc1 + "cancel"}, {sent + "60"}},
      {"Cancel at the new PIN: no mismatch box",
       "securid passcode=Pc-1 new-pin mode=1 min=4 max=8\n", {"--passcode", "Pc-1"}, 6,
       {pc0 + "answer", kModeBox, kDigits48 + std::string("cancel")}, {sent + "61"}},
      {"a truncated new-PIN request fails the method",
       "securid passcode=Pc-1 new-pin raw=0000000400000008\n", {"--passcode", "Pc-1"}, 6,
       {pc0 + "answer"}, {sent + "61"}},
  };
  // Each row gets a fresh server process and driver run, so no token state carries over. The
  // temporary home directory is shared by the rows.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ssh2ServerProcess server;
    ASSERT_TRUE(server.Start(row.script, {"--user", "tester"})) << server.error();
    CommandResult r = Drive(server, row.answers);
    EXPECT_EQ(row.status, r.status) << r.output;
    EXPECT_EQ(row.seen, Seen(r.output)) << r.output;
    // The server is a separate process and its lines may arrive after the driver has exited. The
    // wait is for the number of lines, and the comparison after it then checks their content and
    // order.
    server.WaitForAuthLines(row.auth.size(), 2000);
    EXPECT_EQ(row.auth, server.AuthLines());
    // Typed passcodes, PINs and next codes never reach the output.
    for (const char* secret : {"Pc-1", "Nc-2", "2468", "1235", "abc123"})
      EXPECT_EQ(std::string::npos, r.output.find(secret)) << secret;
    // The server has to end with status 0 as well, also after a login the user broke off.
    EXPECT_EQ(0, server.Stop());
  }
}

}  // namespace

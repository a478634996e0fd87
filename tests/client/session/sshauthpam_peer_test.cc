// pam-1 logins over TCP: the headless driver against kv_ssh2_server with a
// scripted PAM conversation.  The driver's exit status says how the login
// ended (0 logged in, 6 authentication failed), its PROMPT lines which
// prompts the user saw, and the server's AUTH lines what reached it.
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

const char kPam[] = "pam-1@kelvarin.com";

// Finds the driver binary and runs it as a child process. gtest builds one fixture object per
// test, so the rows of a table share the same home directory.
class PamPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Looked up before each test body, so that a missing binary fails here with a hint and not as
    // an odd exit status later.
    driver_ = kvtest::AgentToolPath("kv_connect_driver");
    ASSERT_FALSE(driver_.empty()) << "build kv_connect_driver";
  }

  // Runs one login to its end and returns the driver's status and output. methods is a
  // comma-separated list, and answers holds option and value pairs such as "--pam", "pw-pam",
  // appended to the command line as they are.
  CommandResult Drive(const Ssh2ServerProcess& server, const std::string& methods,
                      const std::vector<std::string>& answers) {
    // The high debug level matters to the tests: they look for the method's own messages in the
    // output, and check that typed answers stay out of it.
    std::vector<std::string> argv = {driver_,   "--host", "127.0.0.1", "--port",
                                     server.port_text(), "--user", "tester", "--hostkey",
                                     "yes",     "--methods", methods, "--disconnect-after",
                                     "0",       "--timeout", "30",
                                     "--debug", "99"};
    argv.insert(argv.end(), answers.begin(), answers.end());
    // Both variables point into the temporary directory, so the settings of whoever runs the test
    // cannot change the result.
    CommandResult r = kvtest::RunCommand(
        argv, {"XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path()}, "", 40);
    // Checked on every run, since a sanitizer report need not show in the part of the output a
    // test looks at.
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }

  std::string driver_;
  kvtest::TempDir home_;
};

struct Row {
  const char* what;
  std::string script;  // the pam line
  std::vector<std::string> answers;
  int status;
  // Compared as a whole and in order, so a prompt too many fails as well as a missing one.
  std::vector<std::string> prompts;  // PROMPT lines of the driver
  std::vector<std::string> output;   // further texts the output holds
  // Only the first entry is read, so each row needs at least one.
  std::vector<std::string> last_auth;  // the server's last AUTH lines
};

TEST_F(PamPeerTest, ConversationsOverTcp) {
  // Used as the start of a line: the server may add more words after the result.
  const std::string refused = "AUTH tester " + std::string(kPam) + " refused";
  const std::string ok = "AUTH tester " + std::string(kPam) + " ok";
  // In a script line a comma separates messages, a semicolon starts the next round, and "="
  // introduces the answer the server expects. So "0x41:Password:=pw-pam" is the prompt "Password:"
  // that wants "pw-pam". A row without answers leaves the driver nothing to type, which it treats
  // as Cancel.
  const Row rows[] = {
      {"texts, echoing and masked prompt",
       "pam 0x44:Welcome,0x43:Expired,0x42:Login:=tester-login,0x41:Password:=pw-pam",
       {"--pam", "tester-login", "--pam", "pw-pam"},
       0,
       {"PROMPT pam Login: (echo) -> answer", "PROMPT pam Password: -> answer"},
       {"pam-info: Welcome", "pam-error: Expired"},
       {ok}},
      {"zero messages", "pam ", {}, 0, {}, {}, {ok}},
      {"binary items answered empty",
       "pam 0x45:bin1,0x46:bin2",
       {},
       0,
       {},
       {"Received binary prompt or message. (msg_style: 69) Currently, these are not handled."},
       {ok}},
      {"two rounds",
       "pam 0x41:Password:=pw-pam;0x41:Next code:=code-4711",
       {"--pam", "pw-pam", "--pam", "code-4711"},
       0,
       {"PROMPT pam Password: -> answer", "PROMPT pam Next code: -> answer"},
       {},
       {ok}},
      {"masked prompt cancelled: empty answer, rejected",
       "pam 0x41:Password:=pw-pam",
       {},
       6,
       {"PROMPT pam Password: -> cancel"},
       {},
       {refused}},
      {"wrong answer", "pam 0x41:Password:=pw-pam", {"--pam", "nope-answer"}, 6,
       {"PROMPT pam Password: -> answer"}, {}, {refused}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new server for each row, so its AUTH lines belong to this login alone.
    Ssh2ServerProcess server;
    ASSERT_TRUE(server.Start(row.script + "\n", {"--user", "tester"})) << server.error();
    CommandResult r = Drive(server, kPam, row.answers);
    EXPECT_EQ(r.status, row.status) << r.output;
    EXPECT_EQ(Lines(r.output, "PROMPT"), row.prompts) << r.output;
    for (const std::string& text : row.output)
      EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    for (const std::string& a : row.answers) {
      // Skips the option names. The typed values, right or wrong, must not turn up in the output.
      if (a == "--pam") continue;
      EXPECT_EQ(r.output.find(a), std::string::npos) << "answer in the output";
    }
    // The driver can be gone before the server's line has been read, so this waits for it.
    server.WaitForAuthLines(1, 5000);
    std::vector<std::string> auth = server.AuthLines();
    ASSERT_FALSE(auth.empty());
    EXPECT_EQ(auth.back().compare(0, row.last_auth[0].size(), row.last_auth[0]), 0)
        << auth.back();
    EXPECT_EQ(server.Stop(), 0);
  }
}

TEST_F(PamPeerTest, MalformedConversationFailsPamAndThePasswordLogsIn) {
  const struct {
    const char* what;
    const char* round;
    std::vector<std::string> pam_prompts;  // asked before the fault shows
  } rows[] = {
      {"unknown style", "0x44:hi,0x47:odd", {}},
      // 0x44 "one", then a prompt whose text is cut short.
      {"truncated", "raw:0000000244000000036f6e65410000000950", {}},
      // 0x44 "a", the prompt "b", then nothing: the typed answer goes nowhere.
      {"count 3 with two messages", "raw:00000003440000000161410000000162",
       {"PROMPT pam b -> answer"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Ssh2ServerProcess server;
    // The server offers pam and then a password, so the login can succeed only by moving on from
    // the broken conversation.
    ASSERT_TRUE(server.Start(std::string("pam ") + row.round + "\npassword pw-two\n",
                             {"--user", "tester"}))
        << server.error();
    CommandResult r = Drive(server, std::string(kPam) + ",password",
                            {"--pam", "typed-answer", "--password", "pw-two"});
    EXPECT_EQ(r.status, 0) << r.output;
    // The expected list is the row's own prompts followed by exactly one password prompt.
    std::vector<std::string> prompts = row.pam_prompts;
    prompts.push_back("PROMPT password Enter Password -> answer");
    EXPECT_EQ(Lines(r.output, "PROMPT"), prompts) << r.output;
    // Covers the row in which the prompt was answered before the fault showed: the text must not
    // leak there either.
    EXPECT_EQ(r.output.find("typed-answer"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Invalid packet."), std::string::npos) << r.output;
    std::vector<std::string> auth = server.AuthLines();
    // One line for the conversation the server sent and one for the password. A PAM response from
    // the client would make itself seen here.
    ASSERT_EQ(auth.size(), 2u) << r.output;
    // 35 is the length of the literal, so whatever follows "sent" is not compared.
    EXPECT_EQ(auth[0].compare(0, 35, "AUTH tester pam-1@kelvarin.com sent"), 0) << auth[0];
    EXPECT_EQ(auth[1], "AUTH tester password ok success");
    EXPECT_EQ(server.Stop(), 0);
  }
}

}  // namespace

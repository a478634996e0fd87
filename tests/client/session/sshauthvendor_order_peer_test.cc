// The order of the vendor login methods over TCP: the headless driver
// against kv_ssh2_server, whose AUTH lines show which method the client
// tried when.  The profile's method list decides the order; a method the
// server does not offer is never tried, so it never prompts.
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

class VendorOrderPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = kvtest::AgentToolPath("kv_connect_driver");
    ASSERT_FALSE(driver_.empty()) << "build kv_connect_driver";
  }

  // Logs in as tester with the methods in that order, then disconnects.
  CommandResult Drive(const Ssh2ServerProcess& server, const std::string& methods,
                      const std::vector<std::string>& answers) {
    std::vector<std::string> argv = {driver_, "--host", "127.0.0.1", "--port", server.port_text(),
                                     "--user", "tester", "--hostkey", "yes", "--methods", methods,
                                     "--disconnect-after", "0", "--timeout", "30"};
    argv.insert(argv.end(), answers.begin(), answers.end());
    CommandResult r = kvtest::RunCommand(
        argv, {"XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path()}, "", 40);
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }

  std::string driver_;
  kvtest::TempDir home_;
};

TEST_F(VendorOrderPeerTest, AServerOfferingOnlyPasswordGetsNoSecurIdOrPamPrompt) {
  Ssh2ServerProcess server;
  ASSERT_TRUE(server.Start("password pw-one\n", {"--user", "tester"})) << server.error();
  CommandResult r = Drive(server, "securid-1@kelvarin.com,pam-1@kelvarin.com,password",
                          {"--preset-password", "pw-one"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Lines(r.output, "PROMPT").size(), 0u) << r.output;
  EXPECT_EQ(server.AuthLines(), std::vector<std::string>{"AUTH tester password ok success"});
  EXPECT_EQ(server.Stop(), 0);
}

// SecurID first: the wrong passcode is refused, the client turns to pam,
// which logs in; the password is never asked.
TEST_F(VendorOrderPeerTest, ARejectedSecurIdIsFollowedByPamWhichLogsIn) {
  Ssh2ServerProcess server;
  ASSERT_TRUE(server.Start("password pw-one\n"
                           "pam 0x41:Password:=pw-pam\n"
                           "securid passcode=123456\n",
                           {"--user", "tester"}))
      << server.error();
  CommandResult r = Drive(server, "securid-1@kelvarin.com,pam-1@kelvarin.com,password",
                          {"--passcode", "654321", "--pam", "pw-pam"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Lines(r.output, "PROMPT"),
            (std::vector<std::string>{"PROMPT securid-passcode next=0 -> answer",
                                      "PROMPT pam Password: -> answer"}))
      << r.output;
  EXPECT_EQ(server.AuthLines(), (std::vector<std::string>{
                                    "AUTH tester securid-1@kelvarin.com refused failure",
                                    "AUTH tester pam-1@kelvarin.com sent packet 60",
                                    "AUTH tester pam-1@kelvarin.com ok success"}));
  EXPECT_EQ(server.Stop(), 0);
}

// The server offers all three; the profile's list puts pam first, so pam
// runs first and logs in, and SecurID is never tried.
TEST_F(VendorOrderPeerTest, ThePamFirstListRunsPamFirst) {
  Ssh2ServerProcess server;
  ASSERT_TRUE(server.Start("securid passcode=123456\n"
                           "pam 0x41:Password:=pw-pam\n"
                           "password pw-one\n",
                           {"--user", "tester"}))
      << server.error();
  CommandResult r = Drive(server, "pam-1@kelvarin.com,securid-1@kelvarin.com,password",
                          {"--pam", "pw-pam", "--passcode", "123456"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Lines(r.output, "PROMPT"), std::vector<std::string>{"PROMPT pam Password: -> answer"})
      << r.output;
  EXPECT_EQ(server.AuthLines(), (std::vector<std::string>{
                                    "AUTH tester pam-1@kelvarin.com sent packet 60",
                                    "AUTH tester pam-1@kelvarin.com ok success"}));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.StatsLines()[0],
            "STATS securid-1@kelvarin.com requests=0 packets=0 accepted=0 rejected=0");
}

// The server picks NTLM from the two mechanisms the client offers; the
// system's GSS-API library has no NTLM mechanism, so the client says so,
// leaves the method and logs in with the password.
TEST_F(VendorOrderPeerTest, NtlmChosenByTheServerIsUnsupportedAndThePasswordFollows) {
  Ssh2ServerProcess server;
  ASSERT_TRUE(server.Start("gssapi oid=060a2b06010401823702020a\n"
                           "password pw-one\n",
                           {"--user", "tester"}))
      << server.error();
  CommandResult r =
      Drive(server, "gssapi-with-mic,password", {"--preset-password", "pw-one"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("GSSAPI mechanism NTLM is not supported on this system."),
            std::string::npos)
      << r.output;
  const std::vector<std::string> auth = server.AuthLines();
  ASSERT_FALSE(auth.empty());
  EXPECT_EQ(auth.front().rfind("AUTH tester gssapi-with-mic ", 0), 0u) << auth.front();
  EXPECT_EQ(auth.back(), "AUTH tester password ok success");
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

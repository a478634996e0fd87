// The connection object against our SSH-1 server role, through the
// headless driver: the protocol-1 policy (Ssh1WarningLevel 0, 1 with OK
// and Cancel, 2, FIPS mode) decides whether the SSH1 client takes over, and
// a session it takes runs a real shell on the driver's standard input and
// output (--ssh1-stdio) with the transport's names and the shell's exit
// status; the tunnels the driver asks for after the login are part of the
// session's set-up.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/ssh1_server_process.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/tools/driver_output.h"

namespace {

using kvdriver::Lines;

const char kPassword[] = "ssh1 pass";

class Ssh1DriverPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = kvtest::ProgramFolder() + "/../../tools/kv_connect_driver";
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_connect_driver: " << driver_;
    ASSERT_TRUE(server_.Start({"--user", "alice", "--password", kPassword}, true))
        << server_.error();
  }
  void TearDown() override { server_.Stop(); }

  // The driver against the server as alice, the shell's input on its
  // standard input, in a home of its own (no host key known).
  kvtest::CommandResult Drive(std::vector<std::string> args, const std::string& input = "") {
    kvtest::TempDir home;
    std::vector<std::string> argv = {driver_,  "--host", "127.0.0.1",       "--port",
                                     server_.port_text(), "--user", "alice", "--methods",
                                     "password"};
    argv.insert(argv.end(), args.begin(), args.end());
    kvtest::CommandResult r = kvtest::RunCommand(
        argv, {"XDG_CONFIG_HOME=" + home.path(), "HOME=" + home.path()}, input, 60);
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }

  std::string driver_;
  kvtest::Ssh1ServerProcess server_;
};

TEST_F(Ssh1DriverPeerTest, ThePolicyDecidesAndATakenSessionRunsTheShell) {
  struct Case {
    const char* name;
    const char* level;
    bool fips;
    const char* box;                 // the answer to the policy's box
    std::vector<std::string> boxes;  // the boxes shown, as "BOX id"
    bool taken;
  } cases[] = {
      {"level 0", "0", false, "ok", {}, true},
      {"level 1, OK", "1", false, "ok", {"BOX 33320"}, true},
      {"level 1, Cancel", "1", false, "cancel", {"BOX 33320"}, false},
      {"level 2", "2", false, "ok", {"BOX 33319"}, false},
      {"FIPS mode", "0", true, "ok", {"BOX 3220"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::CommandResult r =
        Drive({"--set", std::string("Ssh1WarningLevel=") + c.level, "--set",
               std::string("FIPSMode=") + (c.fips ? "yes" : "no"), "--box", c.box, "--hostkey",
               "yes", "--password", kPassword, "--ssh1-stdio", "1"},
              "echo kv$((6*7))ok\nexit 3\n");
    std::vector<std::string> boxes;
    for (const std::string& line : Lines(r.output, "BOX "))
      boxes.push_back(line.substr(0, line.find(' ', 4)));
    EXPECT_EQ(boxes, c.boxes) << r.output;
    EXPECT_EQ(Lines(r.output, "EVENT before-ssh1").size(), c.taken ? 1u : 0u) << r.output;
    if (!c.taken) {
      // The SSH2 transport went on and the server, which speaks only
      // protocol 1, ended it: no login, no further box.
      EXPECT_EQ(r.status, 4) << r.output;
      EXPECT_EQ(Lines(r.output, "HOSTKEY").size(), 0u) << r.output;
      continue;
    }
    // The SSH1 key exchange asked about the host key, the password went
    // through, the shell ran what it was given and ended with its status.
    EXPECT_EQ(Lines(r.output, "HOSTKEY ").size(), 1u) << r.output;
    EXPECT_EQ(Lines(r.output, "PROMPT password (ssh1) -> answer").size(), 1u) << r.output;
    EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 1u) << r.output;
    EXPECT_EQ(Lines(r.output, "TRANSPORT ssh-rsa ssh-rsa 3des-icbc crc32 3des-icbc crc32").size(),
              1u)
        << r.output;
    EXPECT_NE(r.output.find("kv42ok"), std::string::npos) << r.output;
    EXPECT_EQ(Lines(r.output, "EVENT ssh1-ended 3").size(), 1u) << r.output;
    EXPECT_EQ(Lines(r.output, "EXIT 3").size(), 1u) << r.output;
    EXPECT_EQ(r.status, 3) << r.output;
  }
}

TEST_F(Ssh1DriverPeerTest, ARefusedPasswordEndsWithTheLoginFailure) {
  kvtest::CommandResult r = Drive({"--hostkey", "yes", "--password", "wrong", "--password",
                                   "wrong", "--password", "wrong", "--ssh1-stdio", "1"},
                                  "exit 0\n");
  EXPECT_EQ(Lines(r.output, "PROMPT password (ssh1) -> answer").size(), 3u) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT authenticated 0").size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT ssh1-ended -1").size(), 1u) << r.output;
  EXPECT_EQ(r.status, 6) << r.output;
}

// The tunnels asked for after the login (as the application asks for the
// profile's) are in place before the session's set-up reaches them: the
// server gets each remote forward request, in the order asked.
TEST_F(Ssh1DriverPeerTest, TunnelsAskedForAfterTheLoginArePartOfTheSetUp) {
  std::vector<int> ports;
  for (int i = 0; i < 3; i++) {
    int port = 0;
    int fd = kvtest::ListenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    close(fd);
    ports.push_back(port);
  }
  const std::string first = std::to_string(ports[0]), second = std::to_string(ports[1]),
                    local = std::to_string(ports[2]);
  kvtest::CommandResult r =
      Drive({"--hostkey", "yes", "--password", kPassword, "--ssh1-stdio", "1",
             "--remote-forward", first + ":127.0.0.1:7", "--remote-forward",
             second + ":localhost:9", "--local-forward", local + ":127.0.0.1:" +
             server_.port_text()},
            "exit 0\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT remote-forward " + first + " ok").size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT local-forward " + local + " ok").size(), 1u) << r.output;
  std::vector<std::string> requests;
  for (const std::string& e : server_.Events())
    if (e.compare(0, 16, "REQUEST forward ") == 0) requests.push_back(e);
  std::vector<std::string> expected = {"REQUEST forward " + first + " 127.0.0.1 7",
                                       "REQUEST forward " + second + " localhost 9"};
  EXPECT_EQ(requests, expected) << r.output;
}

}  // namespace

// Logging in with a key that only the agent holds: the headless driver
// against OpenSSH's sshd (the legacy and the stock configuration), the real
// agent (kv_agent_headless) behind the external-key layer; the agent locked
// with and without UnlockOnAccess; and a key pair from our key files handed
// to the agent.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshagent.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/util/sshbase64.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/tools/driver_output.h"

namespace {

using cryptotest::Base64Of;
using kvdriver::Lines;

bool Contains(const std::vector<std::string>& lines, const std::string& needle) {
  for (const std::string& line : lines)
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

// The authorised-keys line of the key the agent holds.
std::string AgentKeyLine() {
  return "ssh-rsa " + Base64Of(agenttest::PublicBlob(cryptotest::SharedRsaKey())) + " agent key";
}

// One legacy sshd for the whole program; the key the agent holds is
// authorised, and the log shows the test account's requests.
class AgentLoginPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new kvtest::TestSshd(
        std::vector<std::string>{"Match User " + kvtest::TestUser(), "  LogLevel DEBUG1"});
    if (!sshd_->Start()) return;
    sshd_->AuthorizeKey(AgentKeyLine());
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  static SshPrivateKey Key() { return cryptotest::SharedRsaKey(); }

  void SetUp() override {
    driver_ = kvtest::ProgramFolder() + "/../../tools/kv_connect_driver";
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_connect_driver";
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
    ASSERT_TRUE(sshd_ && sshd_->port() > 0) << (sshd_ ? sshd_->log() : "");
    env_.reset(new kvtest::EnvScope(dirs_.EnvVars()));
    ssh_event_loop_initialize();
  }
  void TearDown() override {
    // Closed connections end their transport's side from the loop.
    agenttest::RunUntil([] { return false; }, 200);
    env_.reset();
  }

  // Starts the agent in dirs and gives it the authorised key through the
  // agent client (the agent is unlocked after its first-use prompt).
  void StartAgentWithKey(const kvtest::AgentDirs& dirs, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--passphrase", "agent pass"};
    args.insert(args.end(), extra.begin(), extra.end());
    agent_.reset(new kvtest::AgentProcess(dirs, args));
    ASSERT_TRUE(agent_->WaitForLine("READY", 20000)) << agent_->DebugText();
    SshAgent a = agenttest::Open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(agenttest::Add(a, Key(), "login: agent key"), SSH_AGENT_ERROR_OK);
    ssh_agent_close(a);
  }

  // Waits until the agent's last reported state is "locked".
  bool WaitUntilLocked(int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 50) {
      std::vector<std::string> states = agent_->LinesWith("STATE");
      if (!states.empty() && states.back() == "STATE\tlocked") return true;
      usleep(50 * 1000);
    }
    return false;
  }

  // Logs in and disconnects at once, or runs `command` when one is given.
  kvtest::CommandResult Login(const kvtest::AgentDirs& dirs, int port = 0,
                              const std::string& command = "") {
    std::vector<std::string> argv = {driver_,
                                     "--host",
                                     "127.0.0.1",
                                     "--user",
                                     kvtest::TestUser(),
                                     "--port",
                                     std::to_string(port ? port : sshd_->port()),
                                     "--methods",
                                     "publickey",
                                     "--hostkey",
                                     "yes"};
    if (command.empty())
      argv.insert(argv.end(), {"--disconnect-after", "0"});
    else
      argv.insert(argv.end(), {"--exec", command});
    kvtest::CommandResult r = kvtest::RunCommand(argv, dirs.EnvEntries(), "", 60);
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }

  static kvtest::TestSshd* sshd_;
  std::string driver_;
  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
  std::unique_ptr<kvtest::AgentProcess> agent_;
};

kvtest::TestSshd* AgentLoginPeerTest::sshd_ = nullptr;

// Both servers name rsa-sha2-512 in their "server-sig-algs": the key is
// offered and signed in that form (a stock sshd refuses ssh-rsa), and the
// agent signs over SHA-512.
TEST_F(AgentLoginPeerTest, LogsInWithAKeyOnlyTheAgentHolds) {
  kvtest::TestSshd stock({}, kvtest::SshdConfig::kStock);
  stock.AuthorizeKey(AgentKeyLine());
  ASSERT_TRUE(stock.Start()) << stock.log();
  StartAgentWithKey(dirs_, {});
  struct Case {
    const char* name;
    kvtest::TestSshd* sshd;
  } cases[] = {{"legacy sshd", sshd_}, {"stock sshd", &stock}};
  size_t signed_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::CommandResult r = Login(dirs_, c.sshd->port());
    EXPECT_EQ(r.status, 0) << r.output << agent_->DebugText();
    EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 1u) << r.output;
    std::string log = c.sshd->log();
    EXPECT_NE(log.find("Accepted publickey for " + kvtest::TestUser(), 0), std::string::npos)
        << log;
    EXPECT_NE(log.find("pkalg rsa-sha2-512 "), std::string::npos) << log;
    EXPECT_EQ(log.find("pkalg ssh-rsa "), std::string::npos) << log;
    std::vector<std::string> agent_log = agent_->LinesWith("LOG");
    size_t signed_now = 0;
    for (const std::string& line : agent_log)
      if (line.find(
              "Private key operation (hash-and-sign[pkcs1,sha512]) with public key (login)") !=
          std::string::npos)
        ++signed_now;
    EXPECT_EQ(signed_now, signed_before + 1) << agent_->Lines().size();
    signed_before = signed_now;
    EXPECT_FALSE(Contains(agent_log, "(hash-and-sign[pkcs1,sha1])"));
    EXPECT_TRUE(Contains(agent_log, " from : local client"));
  }
  EXPECT_EQ(agent_->Stop(), 0);
}

// The session asks for agent forwarding with "auth-agent-req" while the
// agent runs; OpenSSH's sshd takes the request for an unknown one, so a
// command on the server sees no agent socket.
TEST_F(AgentLoginPeerTest, OpenSshIgnoresTheAgentForwardingRequest) {
  kvtest::TestSshd stock({}, kvtest::SshdConfig::kStock);
  stock.AuthorizeKey(AgentKeyLine());
  ASSERT_TRUE(stock.Start()) << stock.log();
  StartAgentWithKey(dirs_, {});
  kvtest::CommandResult r = Login(dirs_, stock.port(), "echo \"agent socket: [$SSH_AUTH_SOCK]\"");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("agent socket: []"), std::string::npos) << r.output;
  std::string log = stock.log();
  EXPECT_NE(log.find("request auth-agent-req reply 0"), std::string::npos) << log;
  EXPECT_EQ(agent_->Stop(), 0);
}

// Locked agent: with UnlockOnAccess the scripted prompt unlocks it and the
// login goes through; without it the agent only answers "locked", the key
// is not used and no other method is there.
TEST_F(AgentLoginPeerTest, ALockedAgentSignsOnlyAfterAnUnlockOnAccess) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool logs_in;
  } cases[] = {
      {"unlock on access", {"--passphrase", "agent pass", "--lock-after", "0.5"}, true},
      {"no unlock on access", {"--set", "UnlockOnAccess=0", "--lock-after", "0.5"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::AgentDirs dirs;  // a fresh store for each agent
    kvtest::EnvScope env(dirs.EnvVars());
    StartAgentWithKey(dirs, c.extra);
    ASSERT_TRUE(WaitUntilLocked(10000)) << agent_->DebugText();
    size_t prompts_before = agent_->LinesWith("PROMPT\tunlock").size();
    kvtest::CommandResult r = Login(dirs);
    size_t prompts = agent_->LinesWith("PROMPT\tunlock").size() - prompts_before;
    if (c.logs_in) {
      EXPECT_EQ(r.status, 0) << r.output << agent_->DebugText();
      EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 1u) << r.output;
      EXPECT_EQ(prompts, 1u);
      EXPECT_TRUE(Contains(agent_->LinesWith("LOG"), "Private key operation ("));
    } else {
      EXPECT_EQ(r.status, 6) << r.output;
      EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 0u) << r.output;
      EXPECT_EQ(prompts, 0u);
      EXPECT_FALSE(Contains(agent_->LinesWith("LOG"), "Private key operation ("));
    }
    EXPECT_EQ(agent_->Stop(), 0);
    agent_.reset();
  }
}

// A key pair from our key files handed over as the key-pairs page does:
// the entry's comment is "<file name>: <comment>", which the agent splits
// into the key's name and its comment.
TEST_F(AgentLoginPeerTest, AKeyPairHandedToTheAgentIsListedWithItsNameAndCommentSplit) {
  agent_.reset(new kvtest::AgentProcess(dirs_, {"--passphrase", "agent pass"}));
  ASSERT_TRUE(agent_->WaitForLine("READY", 20000)) << agent_->DebugText();

  SshUser user = ssh_user_initialize("kv", false);
  const std::string path = dirs_.file("id_office");
  SshPrivateKey key = cryptotest::SharedDsaKey();
  ASSERT_EQ(0, ssh_privkey_write(user, path.c_str(), "file pass", "my laptop: work", key, 0));
  SshPrivateKey read = nullptr;
  char* comment = nullptr;
  ASSERT_EQ(0, ssh_privkey_read(user, path.c_str(), "file pass", &comment, &read));
  ssh_user_free(user, false);
  unsigned char* prv = nullptr;
  size_t prv_len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_export(read, "none", nullptr, 0, &prv, &prv_len));
  ssh_private_key_free(read);
  std::string blob = agenttest::PublicBlob(key);
  std::string entry_comment = std::string("id_office: ") + (comment ? comment : "");
  ssh_xfree(comment);

  PellwodeHandle handle = PELLWODE_Available(0, 0);
  ASSERT_NE(handle, nullptr);
  PellwodeKeyEntry entry = {
      1,          -1, 1, entry_comment.c_str(), reinterpret_cast<const unsigned char*>(blob.data()),
      blob.size()};
  struct Done {
    bool done = false;
    int status = -2;
  } done;
  ASSERT_EQ(0, PELLWODE_AddKeyPair(
                   handle, -1,
                   [](int status, void* ctx) {
                     static_cast<Done*>(ctx)->status = status;
                     static_cast<Done*>(ctx)->done = true;
                   },
                   &done, &entry, prv, prv_len));
  ssh_memzero(prv, prv_len);
  ssh_xfree(prv);
  ASSERT_TRUE(agenttest::RunUntil([&done] { return done.done; }, 20000));
  EXPECT_EQ(done.status, 0);

  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  agenttest::ListResult listed = agenttest::List(a);
  ASSERT_EQ(listed.code, SSH_AGENT_ERROR_OK);
  ASSERT_EQ(listed.keys.size(), 1u);
  EXPECT_EQ(listed.keys[0].first, blob);
  EXPECT_EQ(listed.keys[0].second, "my laptop: work");
  ssh_agent_close(a);
  EXPECT_TRUE(Contains(agent_->LinesWith("LOG"), "Adding private keypair (id_office)"));
  EXPECT_EQ(agent_->Stop(), 0);
}

}  // namespace

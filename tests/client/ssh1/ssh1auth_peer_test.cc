// The SSH1 client's user authentication with keys made by others: SSH-1
// key files written by puttygen (plain, and encrypted with the passphrase
// prompt's answers), and keys that only the real agent (kv_agent_headless)
// holds; challenges with and without a leading zero byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/session/agent_test_support.h"
#include "tests/client/ssh1/ssh1auth_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using ssh1authtest::Harness;
using ssh1authtest::TheLayers;

const std::string kZeros(16, '\0');
constexpr char kPhrase[] = "ssh1 phrase";

class Ssh1AuthPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.reset(new kvtest::EnvScope(dirs_.EnvVars()));
    ssh_event_loop_initialize();
  }
  void TearDown() override {
    nettest::RunUntil([] { return false; }, 100);
    env_.reset();
  }

  // An SSH-1 key file made by puttygen (encrypted when passphrase is not
  // empty), its .pub written by us; the key itself in *key.
  std::string Puttygen(const std::string& name, const std::string& passphrase,
                       SshPrivateKey* key) {
    SshUser user = ssh_user_initialize("alice", false);
    const std::string path = dirs_.file(name);
    std::string pass_file = "/dev/null";
    if (!passphrase.empty()) {
      pass_file = dirs_.file(name + ".phrase");
      kvtest::WriteTextFile(pass_file, passphrase + "\n");
    }
    kvtest::CommandResult made = kvtest::RunCommand({"puttygen", "-t", "rsa1", "-b", "1024", "-C",
                                                     "puttygen key", "-o", path,
                                                     "--new-passphrase", pass_file, "-q"});
    EXPECT_EQ(made.status, 0) << made.output;
    char* comment = nullptr;
    EXPECT_EQ(0, ssh_privkey_read(user, path.c_str(), passphrase.c_str(), &comment, key));
    ssh_xfree(comment);
    SshPublicKey pub = *key ? ssh_private_key_derive_public_key(*key) : nullptr;
    EXPECT_EQ(0, ssh_pubkey_write(user, (path + ".pub").c_str(), "puttygen key", pub, 0));
    ssh_public_key_free(pub);
    ssh_user_free(user, false);
    return path;
  }

  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
};

struct KeyFree {
  void operator()(SshPrivateKeyRec* k) const { ssh_private_key_free(k); }
};
using Key = std::unique_ptr<SshPrivateKeyRec, KeyFree>;

TEST_F(Ssh1AuthPeerTest, PuttygenKeyFileAnswersTheChallenge) {
  SshPrivateKey made = nullptr;
  const std::string path = Puttygen("id1", "", &made);
  Key key(made);
  ASSERT_TRUE(key);
  for (bool leading_zero : {false, true}) {
    SCOPED_TRACE(leading_zero ? "leading zero" : "32 bytes");
    Harness h;
    h.SetKeyFiles({path});
    h.server().keys = {key.get()};
    h.server().leading_zero = leading_zero;
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(TheLayers().session_started, 1) << h.reported.all;
    EXPECT_EQ(h.passphrase_prompts, 0);
    EXPECT_EQ(h.SentTypes(), (std::vector<unsigned>{SSH1_CMSG_USER, SSH1_CMSG_AUTH_RSA,
                                                    SSH1_CMSG_AUTH_RSA_RESPONSE}));
  }
}

// The passphrase prompt of an encrypted SSH-1 key file: the right
// passphrase, three wrong ones (a zero response each, then the end), an
// empty one (a zero response without reading), and Cancel.
TEST_F(Ssh1AuthPeerTest, EncryptedPuttygenKeyFileAsksForItsPassphrase) {
  SshPrivateKey made = nullptr;
  const std::string path = Puttygen("id1_enc", kPhrase, &made);
  Key key(made);
  ASSERT_TRUE(key);
  struct Case {
    const char* what;
    std::vector<const char*> answers;
    bool authenticated;
    int prompts;
    std::vector<std::string> responses;  // "" a right one, else zeros
    const char* last_warning;
  };
  const Case cases[] = {
      {"right", {kPhrase}, true, 1, {""}, nullptr},
      {"three wrong", {"wrong 1", "wrong 2", "wrong 3"}, false, 3, {kZeros, kZeros, kZeros},
       "Authentication failed."},
      {"empty, then cancel", {"", nullptr}, false, 2, {kZeros},
       "Authentication cancelled by the user."},
      {"cancel", {nullptr}, false, 1, {}, "Authentication cancelled by the user."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.c()->password_prompt = nullptr;
    h.SetKeyFiles({path});
    h.server().keys = {key.get()};
    h.server().leading_zero = true;
    h.passphrases = c.answers;
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(TheLayers().session_started, c.authenticated ? 1 : 0) << h.reported.all;
    EXPECT_EQ(h.passphrase_prompts, c.prompts);
    for (const std::string& prompted : h.passphrase_prompt_paths) EXPECT_EQ(prompted, path);
    ASSERT_EQ(h.server().responses_seen.size(), c.responses.size());
    for (size_t i = 0; i < c.responses.size(); ++i) {
      if (c.responses[i].empty())
        EXPECT_NE(h.server().responses_seen[i], kZeros);
      else
        EXPECT_EQ(h.server().responses_seen[i], c.responses[i]);
    }
    if (c.last_warning) {
      EXPECT_EQ(h.c()->exit_status, -1);
      ASSERT_FALSE(h.reported.warnings.empty());
      EXPECT_EQ(h.reported.warnings.back(), c.last_warning);
    }
    for (const char* answer : c.answers) {
      if (answer && *answer) {
        EXPECT_EQ(h.reported.all.find(answer), std::string::npos) << "a passphrase was logged";
      }
    }
  }
}

// Keys only the agent holds: its DSA key is passed over, its RSA key
// answers a challenge with a leading zero byte; the agent connection is
// closed once authenticated.
TEST_F(Ssh1AuthPeerTest, KeyOnlyTheAgentHoldsAnswersTheChallenge) {
  ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  {
    SshAgent a = agenttest::Open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(agenttest::Add(a, cryptotest::SharedDsaKey(), "dsa key"), SSH_AGENT_ERROR_OK);
    ASSERT_EQ(agenttest::Add(a, rsa, "rsa key"), SSH_AGENT_ERROR_OK);
    ssh_agent_close(a);
  }
  for (bool leading_zero : {true, false}) {
    SCOPED_TRACE(leading_zero ? "leading zero" : "32 bytes");
    Harness h;
    h.c()->password_prompt = nullptr;
    h.server().keys = {rsa};
    h.server().leading_zero = leading_zero;
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(TheLayers().session_started, 1) << h.reported.all;
    EXPECT_EQ(h.server().rsa_requests, 1) << "the DSA key was offered";
    EXPECT_EQ(h.server().responses, 1);
    EXPECT_EQ(h.c()->agent, nullptr);
  }
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace

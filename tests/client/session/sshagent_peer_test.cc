// The client's agent connection against the real agent (kv_agent_headless)
// through the library's transport: version, list, add, private-key
// operations that OpenSSL-backed verification accepts, busy and unknown
// requests, and a peer that never answers.
#include "client/session/sshagent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/msgwindow.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/util/sshwire.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/ssh1_challenge.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using agenttest::Add;
using agenttest::List;
using agenttest::ListResult;
using agenttest::Op;
using agenttest::Open;
using agenttest::OpResult;
using agenttest::PublicBlob;
using agenttest::RunUntil;

class AgentClientPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
    env_.reset(new kvtest::EnvScope(dirs_.EnvVars()));
    ssh_event_loop_initialize();
  }
  void TearDown() override {
    ssh_agent_set_timeout_for_testing(0);
    // Closed connections end their transport's side from the loop.
    RunUntil([] { return false; }, 200);
    env_.reset();
  }

  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
};

bool Verifies(SshPrivateKey key, const char* scheme, const std::string& signature,
              const std::string& data) {
  SshPublicKey pub = ssh_private_key_derive_public_key(key);
  bool ok = ssh_public_key_verify_with_scheme(
      pub, scheme, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  ssh_public_key_free(pub);
  return ok;
}

TEST_F(AgentClientPeerTest, VersionListAddAndOperationsAgainstTheRealAgent) {
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();

  SshAgent a = Open();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ssh_agent_version(a), 2u);
  ListResult empty = List(a);
  EXPECT_EQ(empty.code, SSH_AGENT_ERROR_OK);
  EXPECT_TRUE(empty.keys.empty());

  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  SshPrivateKey dsa = cryptotest::SharedDsaKey();
  ASSERT_EQ(Add(a, rsa, "office: rsa key"), SSH_AGENT_ERROR_OK);
  ASSERT_EQ(Add(a, dsa, "dsa key"), SSH_AGENT_ERROR_OK);
  ListResult listed = List(a);
  ASSERT_EQ(listed.code, SSH_AGENT_ERROR_OK);
  ASSERT_EQ(listed.keys.size(), 2u);
  EXPECT_EQ(listed.keys[0].first, PublicBlob(rsa));
  EXPECT_EQ(listed.keys[0].second, "rsa key");  // the name "office" went to the key's name
  EXPECT_EQ(listed.keys[1].first, PublicBlob(dsa));
  EXPECT_EQ(listed.keys[1].second, "dsa key");

  const std::string data = "data to be signed by the agent";
  struct Case {
    const char* name;
    SshPrivateKey key;
    int op;
    const char* scheme;
  } cases[] = {
      {"rsa sha1", rsa, SSH_AGENT_OP_HASH_AND_SIGN_SHA1, "rsa-pkcs1-sha1"},
      {"rsa md5", rsa, SSH_AGENT_OP_HASH_AND_SIGN_MD5, "rsa-pkcs1-md5"},
      {"dsa", dsa, SSH_AGENT_OP_HASH_AND_SIGN, "dsa-nist-sha1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpResult r = Op(a, c.op, PublicBlob(c.key), data);
    ASSERT_EQ(r.code, SSH_AGENT_ERROR_OK);
    EXPECT_TRUE(Verifies(c.key, c.scheme, r.data, data));
    EXPECT_FALSE(Verifies(c.key, c.scheme, r.data, data + "x"));
  }
  // The agent's own refusals come back as its codes: an RSA key cannot do
  // the DSA form, a key the agent does not hold is unknown.
  EXPECT_EQ(Op(a, SSH_AGENT_OP_DECRYPT, PublicBlob(dsa), data).code, 3);
  EXPECT_EQ(
      Op(a, SSH_AGENT_OP_HASH_AND_SIGN_SHA1, PublicBlob(cryptotest::SharedRsaKey()) + "x", data)
          .code,
      4);
  ssh_agent_close(a);
  EXPECT_FALSE(agent.LinesWith("LOG").empty());
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentClientPeerTest, ASecondRequestWhileOneIsOutstandingIsBusyAndLeavesTheFirstAlone) {
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  SshAgent a = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Add(a, cryptotest::SharedRsaKey(), "busy key"), SSH_AGENT_ERROR_OK);

  ListResult first;
  ssh_agent_list(a, agenttest::OnList, &first);
  OpResult second;
  ssh_agent_op(a, SSH_AGENT_OP_HASH_AND_SIGN_SHA1, nullptr, 0, nullptr, 0, agenttest::OnOp,
               &second);
  EXPECT_TRUE(second.done) << "busy is answered at once";
  EXPECT_EQ(second.code, SSH_AGENT_ERROR_BUSY);
  ListResult third;
  ssh_agent_list(a, agenttest::OnList, &third);
  EXPECT_TRUE(third.done);
  EXPECT_EQ(third.code, SSH_AGENT_ERROR_BUSY);
  ASSERT_TRUE(RunUntil([&first] { return first.done; }));
  EXPECT_EQ(first.code, SSH_AGENT_ERROR_OK);
  EXPECT_EQ(first.keys.size(), 1u);

  // An unknown operation index is refused without sending anything, so
  // the connection stays idle and the next request goes through.
  for (int op : {7, 10, -1}) {
    OpResult unknown;
    ssh_agent_op(a, op, nullptr, 0, nullptr, 0, agenttest::OnOp, &unknown);
    EXPECT_TRUE(unknown.done) << op;
    EXPECT_EQ(unknown.code, SSH_AGENT_ERROR_NOT_BUILT) << op;
  }
  EXPECT_EQ(List(a).code, SSH_AGENT_ERROR_OK);
  ssh_agent_close(a);
  EXPECT_EQ(agent.Stop(), 0);
}

struct Ssh1Result {
  bool done = false;
  int code = -1;
  std::string response;
};

void OnSsh1Response(int code, const unsigned char* response, void* ctx) {
  Ssh1Result* r = static_cast<Ssh1Result*>(ctx);
  r->code = code;
  r->response.assign(reinterpret_cast<const char*>(response), 16);
  r->done = true;
}

// The SSH1 client's two strings: the challenge, then the session id.
std::string Ssh1Data(const std::string& challenge, const std::string& sid) {
  sshwire::Writer w;
  w.String(challenge).String(sid);
  return std::string(reinterpret_cast<const char*>(w.data()), w.size());
}

Ssh1Result Ssh1Challenge(SshAgent a, const std::string& blob, const std::string& data) {
  Ssh1Result r;
  ssh_agent_ssh1_challenge(a, reinterpret_cast<const unsigned char*>(blob.data()), blob.size(),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           OnSsh1Response, &r);
  RunUntil([&r] { return r.done; }, 10000);
  return r;
}

// The agent answers the SSH1 challenge with MD5 over the 32 challenge
// bytes and the session id, also when the challenge's number has a
// leading zero byte (the agent then decrypts 31 bytes).
TEST_F(AgentClientPeerTest, TheAgentAnswersSsh1ChallengesOfItsKeys) {
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  SshAgent a = Open();
  ASSERT_NE(a, nullptr);
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  ASSERT_EQ(Add(a, rsa, "ssh1 key"), SSH_AGENT_ERROR_OK);
  const std::string sid = "0123456789abcdef";
  for (bool leading_zero : {false, true}) {
    SCOPED_TRACE(leading_zero ? "leading zero" : "full 32 bytes");
    kvtest::Ssh1Challenge c = kvtest::MakeSsh1Challenge(rsa, sid, leading_zero);
    ASSERT_EQ(c.response.size(), 16u);
    Ssh1Result r = Ssh1Challenge(a, PublicBlob(rsa), Ssh1Data(c.encrypted, sid));
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.code, SSH_AGENT_ERROR_OK);
    EXPECT_EQ(r.response, c.response);
  }
  // A key the agent does not hold: the agent's code and zeros.
  SshPrivateKey dsa = cryptotest::SharedDsaKey();
  kvtest::Ssh1Challenge c = kvtest::MakeSsh1Challenge(rsa, sid, false);
  Ssh1Result unknown = Ssh1Challenge(a, PublicBlob(dsa), Ssh1Data(c.encrypted, sid));
  EXPECT_EQ(unknown.code, 4);
  EXPECT_EQ(unknown.response, std::string(16, '\0'));
  // The connection is idle again.
  EXPECT_EQ(List(a).code, SSH_AGENT_ERROR_OK);
  ssh_agent_close(a);
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentClientPeerTest, NoAgentGivesNoConnection) { EXPECT_EQ(Open(), nullptr); }

// A window of the agent's name that takes connections and never answers:
// the open succeeds (the transport answers the version itself), the list
// ends with the timeout code after the shortened guard, and from then on
// the connection is busy.
TEST_F(AgentClientPeerTest, ASilentPeerTimesOutWithCodeOne) {
  int listener = platform::MessageWindowListen(KV_AGENT_WINDOW_TITLE);
  ASSERT_GE(listener, 0);
  ssh_agent_set_timeout_for_testing(300);
  SshAgent a = Open();
  ASSERT_NE(a, nullptr);
  gint64 start = g_get_monotonic_time();
  ListResult r = List(a, 5000);
  gint64 took_ms = (g_get_monotonic_time() - start) / 1000;
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.code, SSH_AGENT_ERROR_TIMEOUT);
  EXPECT_GE(took_ms, 250);
  EXPECT_LT(took_ms, 3000);
  OpResult after;
  ssh_agent_op(a, SSH_AGENT_OP_HASH_AND_SIGN, nullptr, 0, nullptr, 0, agenttest::OnOp, &after);
  EXPECT_EQ(after.code, SSH_AGENT_ERROR_BUSY);
  ssh_agent_close(a);
  close(listener);
}

}  // namespace

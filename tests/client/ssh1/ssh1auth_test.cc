// The SSH1 client's user authentication in process against a scripted
// server: the password hidden among ignore packets (or not, with the two
// warnings), refusals and passes, the profile password before the key
// files, RSA key files answering challenges (also those with a leading zero
// byte), unusable key files passed over, an agent whose answer is not 16
// bytes, and the messages that are protocol errors.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/client/session/agent_test_support.h"
#include "tests/client/ssh1/ssh1auth_padding.h"
#include "tests/client/ssh1/ssh1auth_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/agent/agent_test_support.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using ssh1authtest::Harness;
using ssh1authtest::TheLayers;

const std::string kZeros(16, '\0');

class Ssh1AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.reset(new kvtest::EnvScope(dirs_.EnvVars()));
    ssh_event_loop_initialize();
  }
  void TearDown() override {
    nettest::RunUntil([] { return false; }, 50);
    env_.reset();
  }
  std::string Path(const std::string& name) const { return dirs_.file(name); }

  // A key pair as our key files: the PKCS #8 private file and its .pub.
  std::string WritePair(Harness& h, const std::string& name, SshPrivateKey key,
                        const char* passphrase = "") {
    const std::string path = Path(name);
    EXPECT_EQ(0, ssh_privkey_write(h.user(), path.c_str(), passphrase, name.c_str(), key, 0));
    SshPublicKey pub = ssh_private_key_derive_public_key(key);
    EXPECT_EQ(0, ssh_pubkey_write(h.user(), (path + ".pub").c_str(), name.c_str(), pub, 0));
    ssh_public_key_free(pub);
    return path;
  }

  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
};

// An 8-character password: 8 ignore packets of 0 to 7 bytes before it,
// then ignore packets of 9 up to m - 1 bytes with 32 <= m <= 47.
TEST_F(Ssh1AuthTest, PasswordIsHiddenAmongIgnorePacketsOfEveryLength) {
  std::set<size_t> ends;
  for (int run = 0; run < 12; ++run) {
    Harness h;
    h.passwords = {"8 chars!"};
    h.server().password = "8 chars!";
    ASSERT_TRUE(h.Run());
    ASSERT_EQ(TheLayers().session_started, 1) << h.reported.all;
    EXPECT_EQ(h.SentTypes(), (std::vector<unsigned>{SSH1_CMSG_USER, SSH1_CMSG_AUTH_PASSWORD}));
    int password_at = -1;
    std::vector<size_t> lengths = h.IgnoreLengths(&password_at);
    const size_t m = ssh1authtest::CheckPasswordPadding(lengths, password_at, 8);
    EXPECT_GE(m, 32u);
    EXPECT_LE(m, 47u);
    ends.insert(m);
    EXPECT_EQ(h.authenticated, (std::vector<std::pair<std::string, int>>{{"alice", 1}}));
    EXPECT_EQ(h.c()->state, SSH1_STATE_AUTHENTICATED);
    EXPECT_EQ(h.c()->auth_head, nullptr) << "candidates kept after success";
    EXPECT_EQ(h.reported.all.find("8 chars!"), std::string::npos) << "the password was logged";
    EXPECT_TRUE(h.reported.warnings.empty());
  }
  EXPECT_GT(ends.size(), 1u) << "the padding's end does not vary";
}

// Without padding the two warnings come before the prompt and no ignore
// packet goes out; a known password gives no warning.
TEST_F(Ssh1AuthTest, UnpaddedPasswordWarnsBeforeThePromptAndSendsNoIgnore) {
  const std::string old_server =
      "Not sending ignore packets during authentication in ssh1-emulation. (remote protocol "
      "version too old)";
  const std::string masked = "Not sending ignore packets during authentication in ssh1-emulation. ";
  struct Case {
    const char* what;
    int mask;
    int minor;
    const char* profile_password;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"length masking off", 1, 5, nullptr,
       {masked, "Password length can be deduced from packets!"}},
      {"1.3 server", 0, 3, nullptr, {old_server, "Password length can be deduced from packets!"}},
      {"known password, masking off", 1, 5, "secret 8", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.config()->Ssh1MaskPasswordLength = c.mask;
    h.c()->minor = c.minor;
    h.c()->version = 10 + c.minor;
    h.c()->full_protocol = c.minor == 5;
    if (c.profile_password) h.config()->preset_password = ssh_xstrdup(c.profile_password);
    h.passwords = {"secret 8"};
    h.server().password = "secret 8";
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(TheLayers().session_started, 1) << h.reported.all;
    EXPECT_TRUE(h.IgnoreLengths().empty());
    EXPECT_EQ(h.reported.warnings, c.warnings);
    if (c.profile_password) {
      EXPECT_EQ(h.password_prompts, 0);
    } else {
      ASSERT_EQ(h.warnings_at_password_prompt.size(), 1u);
      EXPECT_EQ(h.warnings_at_password_prompt[0], 2u) << "the prompt came before the warnings";
    }
  }
}

TEST_F(Ssh1AuthTest, ThreeRefusedPasswordsEndTheConnection) {
  Harness h;
  h.passwords = {"first", "second", "third", "fourth"};
  h.server().password = "right";
  ASSERT_TRUE(h.Run());
  EXPECT_TRUE(h.Ended());
  EXPECT_EQ(TheLayers().session_started, 0);
  EXPECT_EQ(h.password_prompts, 3);
  EXPECT_EQ(h.server().passwords_seen, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(h.c()->exit_status, -1);
  ASSERT_FALSE(h.reported.warnings.empty());
  EXPECT_EQ(h.reported.warnings.back(), "Authentication failed.");
  EXPECT_EQ(h.authenticated, (std::vector<std::pair<std::string, int>>{{"alice", 0}}));
  EXPECT_TRUE(TheLayers().protocol_errors.empty());
}

TEST_F(Ssh1AuthTest, CancellingThePasswordPromptEndsWithMinusOne) {
  Harness h;
  h.passwords = {nullptr};
  ASSERT_TRUE(h.Run());
  EXPECT_TRUE(h.Ended());
  EXPECT_EQ(h.c()->exit_status, -1);
  EXPECT_TRUE(h.Warned("Authentication cancelled by the user."));
  EXPECT_EQ(h.SentTypes(), std::vector<unsigned>{SSH1_CMSG_USER});
  EXPECT_TRUE(h.authenticated.empty());
}

// The profile's password goes first and once; the key files wait for the
// second pass.
TEST_F(Ssh1AuthTest, ProfilePasswordIsTriedOnceBeforeTheKeyFiles) {
  Harness h;
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  h.SetKeyFiles({WritePair(h, "id_rsa", rsa)});
  h.server().keys = {rsa};
  h.config()->preset_password = ssh_xstrdup("profile password");
  ASSERT_TRUE(h.Run());
  EXPECT_EQ(TheLayers().session_started, 1) << h.reported.all;
  EXPECT_EQ(h.SentTypes(),
            (std::vector<unsigned>{SSH1_CMSG_USER, SSH1_CMSG_AUTH_PASSWORD, SSH1_CMSG_AUTH_RSA,
                                   SSH1_CMSG_AUTH_RSA_RESPONSE}));
  EXPECT_EQ(h.server().passwords_seen, std::vector<std::string>{"profile password"});
  EXPECT_EQ(h.password_prompts, 0);
  EXPECT_EQ(h.config()->preset_password, nullptr);
  EXPECT_EQ(h.reported.all.find("profile password"), std::string::npos);
}

// Neither a prompt nor a profile password: no password is sent unasked.
TEST_F(Ssh1AuthTest, WithoutPromptOnlyTheProfilePasswordIsSent) {
  {
    Harness h;
    h.c()->password_prompt = nullptr;
    ASSERT_TRUE(h.Run());
    EXPECT_TRUE(h.Ended());
    EXPECT_EQ(h.reported.warnings.back(), "Authentication failed.  No authentication methods.");
    EXPECT_EQ(h.SentTypes(), std::vector<unsigned>{SSH1_CMSG_USER});
  }
  {
    Harness h;
    h.c()->password_prompt = nullptr;
    h.config()->preset_password = ssh_xstrdup("profile password");
    ASSERT_TRUE(h.Run());
    EXPECT_TRUE(h.Ended());
    EXPECT_EQ(h.server().passwords_seen, std::vector<std::string>{"profile password"});
    EXPECT_EQ(h.reported.warnings.back(), "Authentication failed.");
  }
}

// Our PKCS #8 pair answers the challenge, also one whose number has a
// leading zero byte (the decryption then gives 31 bytes, hashed as 32).
TEST_F(Ssh1AuthTest, KeyFilePairAnswersTheChallenge) {
  for (bool leading_zero : {false, true}) {
    SCOPED_TRACE(leading_zero ? "leading zero" : "32 bytes");
    Harness h;
    SshPrivateKey rsa = cryptotest::SharedRsaKey();
    h.SetKeyFiles({WritePair(h, "id_rsa", rsa)});
    h.server().keys = {rsa};
    h.server().leading_zero = leading_zero;
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(TheLayers().session_started, 1) << h.reported.all;
    EXPECT_EQ(h.server().responses, 1);
    EXPECT_EQ(h.password_prompts, 0);
    EXPECT_EQ(h.passphrase_prompts, 0);
  }
}

// A DSA pair and a key file without .pub are passed over; the RSA key
// after them is used.
TEST_F(Ssh1AuthTest, UnusableKeyFilesArePassedOver) {
  Harness h;
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  const std::string dsa = WritePair(h, "id_dsa", cryptotest::SharedDsaKey());
  const std::string lone = WritePair(h, "id_lone", rsa);
  ASSERT_EQ(0, unlink((lone + ".pub").c_str()));
  const std::string good = WritePair(h, "id_rsa", rsa);
  h.SetKeyFiles({dsa, lone, good});
  h.server().keys = {rsa};
  ASSERT_TRUE(h.Run());
  EXPECT_EQ(TheLayers().session_started, 1) << h.reported.all;
  EXPECT_EQ(h.server().rsa_requests, 1);
  EXPECT_EQ(h.reported.warnings,
            std::vector<std::string>{"Could not read public key file " + lone + ".pub"});
}

// A key the server does not know, in every pass, then the password.
TEST_F(Ssh1AuthTest, RefusedKeyMovesOnToThePassword) {
  Harness h;
  h.SetKeyFiles({WritePair(h, "id_rsa", cryptotest::SharedRsaKey())});
  h.passwords = {"pw"};
  h.server().password = "pw";
  ASSERT_TRUE(h.Run());
  EXPECT_EQ(TheLayers().session_started, 1) << h.reported.all;
  EXPECT_EQ(h.SentTypes(), (std::vector<unsigned>{SSH1_CMSG_USER, SSH1_CMSG_AUTH_RSA,
                                                  SSH1_CMSG_AUTH_PASSWORD}));
}

// A server of protocol 1.0 gets the password only.
TEST_F(Ssh1AuthTest, OldProtocolGetsOnlyThePassword) {
  Harness h;
  h.c()->minor = 0;
  h.c()->version = 10;
  h.c()->full_protocol = 0;
  h.SetKeyFiles({WritePair(h, "id_rsa", cryptotest::SharedRsaKey())});
  h.passwords = {"pw"};
  h.server().password = "pw";
  ASSERT_TRUE(h.Run());
  EXPECT_EQ(TheLayers().session_started, 1) << h.reported.all;
  EXPECT_EQ(h.SentTypes(), (std::vector<unsigned>{SSH1_CMSG_USER, SSH1_CMSG_AUTH_PASSWORD}));
  EXPECT_TRUE(h.Warned("No agent authentication available for 1.0 protocol."));
  EXPECT_TRUE(h.Warned("No public key authentication available for 1.0 protocol."));
  EXPECT_EQ(h.c()->key_files, nullptr);
}

// Status and challenge messages where they do not belong, malformed or
// with bytes after them.
TEST_F(Ssh1AuthTest, MisplacedOrMalformedMessagesAreProtocolErrors) {
  SshBuffer mp = ssh_xbuffer_allocate();
  const unsigned char number[] = {0x01, 0x02, 0x03};
  ssh1_encode_mp(mp, number, sizeof number);
  const std::string challenge(reinterpret_cast<const char*>(ssh_buffer_ptr(mp)), ssh_buffer_len(mp));
  ssh_buffer_free(mp);
  struct Case {
    int state;
    bool started;
    unsigned type;
    std::string data;
    const char* error;
  };
  const Case cases[] = {
      {SSH1_STATE_RSA_FILE, true, SSH1_SMSG_SUCCESS, "", "Unexpected smsg_success."},
      {SSH1_STATE_AGENT_RESPONSE, true, SSH1_SMSG_SUCCESS, "", "Unexpected smsg_success."},
      {SSH1_STATE_SESSION_KEY_SENT, false, SSH1_SMSG_FAILURE, "", "Unexpected smsg_failure."},
      {SSH1_STATE_AGENT_RESPONSE, true, SSH1_SMSG_FAILURE, "", "Unexpected smsg_failure."},
      {SSH1_STATE_USER_SENT, true, SSH1_SMSG_FAILURE, "", "Unexpected smsg_failure."},
      {SSH1_STATE_PASSWORD_SENT, true, SSH1_SMSG_AUTH_RSA_CHALLENGE, challenge,
       "Unexpected rsa_challenge."},
      {SSH1_STATE_RSA_FILE, true, SSH1_SMSG_AUTH_RSA_CHALLENGE, challenge.substr(0, 3),
       "Malformed rsa_challenge packet."},
      {SSH1_STATE_RSA_AGENT, true, SSH1_SMSG_AUTH_RSA_CHALLENGE, challenge + "x",
       "Trash in the tail of the packet."},
      {SSH1_STATE_SESSION_KEY_SENT, false, SSH1_SMSG_SUCCESS, "x",
       "Trash in the tail of the packet."},
      {SSH1_STATE_PASSWORD_SENT, true, SSH1_SMSG_FAILURE, "x", "Trash in the tail of the packet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + std::string(" in state ") + std::to_string(c.state));
    Harness h;
    h.c()->state = c.state;
    h.c()->auth_started = c.started;
    Ssh1Entry entry(h.c());
    EXPECT_EQ(0, ssh1_auth_dispatch(h.c(), c.type,
                                    reinterpret_cast<const unsigned char*>(c.data.data()),
                                    c.data.size()));
    EXPECT_EQ(TheLayers().protocol_errors, std::vector<std::string>{c.error});
    EXPECT_TRUE(TheLayers().sent.empty());
    EXPECT_EQ(h.c()->exit_status, -1);
  }
}

// ---- The agent, played by a stand-in on the message window ----

// The agent lists one RSA key and answers every challenge with 20 bytes:
// the client sends 16 zero bytes instead, in each of the three passes.
TEST_F(Ssh1AuthTest, AnAgentAnswerThatIsNot16BytesBecomesZeros) {
  agenttest::FramePeer agent;
  ASSERT_TRUE(agent.ok());
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  const std::string blob = agenttest::PublicBlob(rsa);
  agent.answer = [&blob](const platform::MsgFrame& f) -> std::string {
    sshagent::FieldReader r(f.data);
    int32_t id;
    if (!r.Int(&id)) return "";
    if (f.code == sshagent::kFrameList)
      return platform::EncodeMsgFrame(0x40E, 0,
                                      agenttest::Int(id) + agenttest::Int(0) + agenttest::Int(1) +
                                          agenttest::Int(1) + agenttest::Bytes(blob) +
                                          agenttest::Bytes("agent: key") + agenttest::Int(-1) +
                                          agenttest::Int(1));
    return platform::EncodeMsgFrame(0x412, 0,
                                    agenttest::Int(id) + agenttest::Int(0) +
                                        agenttest::Bytes("a twenty-byte answer"));
  };
  Harness h;
  h.c()->password_prompt = nullptr;
  h.server().keys = {rsa};
  h.server().leading_zero = true;
  ASSERT_TRUE(h.Run());
  EXPECT_TRUE(h.Ended());
  EXPECT_EQ(h.server().responses_seen, (std::vector<std::string>{kZeros, kZeros, kZeros}));
  EXPECT_EQ(h.reported.warnings.back(), "Authentication failed.");
  // Each challenge reached the agent as session id, then challenge.
  int ops = 0;
  const std::string sid(reinterpret_cast<const char*>(h.c()->session_id), SSH1_SESSION_ID_LEN);
  for (const auto& got : agent.received) {
    if (got.frame.code != sshagent::kFrameOp) continue;
    ++ops;
    EXPECT_NE(got.frame.data.find(sid), std::string::npos);
  }
  EXPECT_EQ(ops, 3);
  EXPECT_EQ(h.c()->agent, nullptr) << "the agent connection outlived the connection";
}

// The connection ends while the agent is being reached: the late answer
// finds it gone and closes the agent connection.
TEST_F(Ssh1AuthTest, EndingWhileTheAgentIsReachedLeavesNothingBehind) {
  agenttest::FramePeer agent;
  ASSERT_TRUE(agent.ok());
  Harness h;
  h.c()->state = SSH1_STATE_USER_SENT;
  {
    Ssh1Entry entry(h.c());
    EXPECT_EQ(1, ssh1_auth_dispatch(h.c(), SSH1_SMSG_FAILURE, nullptr, 0));
    ssh1_protocol_destroy(h.c(), 1);
  }
  ASSERT_TRUE(nettest::RunUntil([&] { return agent.connections() == 1; }));
  ASSERT_TRUE(nettest::RunUntil([&] { return agent.ended(0); }));
  EXPECT_EQ(h.c()->agent, nullptr);
  EXPECT_EQ(h.c()->auth_head, nullptr);
  EXPECT_TRUE(TheLayers().sent.empty());
}

}  // namespace

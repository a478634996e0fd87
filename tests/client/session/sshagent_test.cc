// The client's agent connection against a stand-in agent on the message
// window: what the SSH1 challenge request carries to the agent and what
// becomes of answers the real agent never gives.
#include "client/session/sshagent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qsh32/util/sshwire.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/qsh32/agent/agent_test_support.h"

namespace {

using agenttest::Bytes;
using agenttest::FramePeer;
using agenttest::Head;
using agenttest::Int;
using agenttest::RunUntil;
using agenttest::Str;

class AgentClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.reset(new kvtest::EnvScope(dirs_.EnvVars()));
    ssh_event_loop_initialize();
  }
  void TearDown() override {
    RunUntil([] { return false; }, 100);
    env_.reset();
  }

  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
};

struct Ssh1Result {
  int calls = 0;
  int code = -1;
  std::string response;
};

void OnSsh1Response(int code, const unsigned char* response, void* ctx) {
  Ssh1Result* r = static_cast<Ssh1Result*>(ctx);
  ++r->calls;
  r->code = code;
  r->response.assign(reinterpret_cast<const char*>(response), 16);
}

void Ssh1Challenge(SshAgent a, const std::string& blob, const std::string& data, Ssh1Result* r) {
  ssh_agent_ssh1_challenge(a, reinterpret_cast<const unsigned char*>(blob.data()), blob.size(),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           OnSsh1Response, r);
}

const std::string kBlob = Str("ssh-rsa") + Str("e") + Str("n");
const std::string kSid = "0123456789ABCDEF";
const std::string kZeros(16, '\0');

// A stand-in agent's answer to every frame: the frame's id, status 0, then
// the body that answer_body gives.
FramePeer::Answer AnswerEvery(unsigned code, std::function<std::string()> answer_body) {
  return [code, answer_body](const platform::MsgFrame& f) -> std::string {
    sshagent::FieldReader r(f.data);
    int32_t id;
    if (!r.Int(&id)) return "";
    return platform::EncodeMsgFrame(code, 0, Int(id) + Int(0) + answer_body());
  };
}

// The agent reads the session id, then the encrypted challenge; its answer
// counts only when it is exactly 16 bytes.
TEST_F(AgentClientTest, Ssh1ChallengeReachesTheAgentAsSessionIdThenChallenge) {
  struct Case {
    const char* what;
    std::string answer;  // the agent's result bytes
    int code;
    std::string response;
  };
  const Case cases[] = {
      {"16 bytes", "response16bytes!", SSH_AGENT_ERROR_OK, "response16bytes!"},
      {"20 bytes", "a twenty-byte answer", SSH_AGENT_ERROR_FAILURE, kZeros},
      {"15 bytes", "fifteen bytes!!", SSH_AGENT_ERROR_FAILURE, kZeros},
      {"nothing", "", SSH_AGENT_ERROR_FAILURE, kZeros},
  };
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  std::string answer;
  agent.answer = AnswerEvery(0x412, [&answer] { return Bytes(answer); });
  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer = c.answer;
    const std::string challenge = std::string("\x01\x00\x7f", 3) + c.what;
    Ssh1Result r;
    Ssh1Challenge(a, kBlob, Str(challenge) + Str(kSid), &r);
    EXPECT_EQ(r.calls, 0) << "answered inside the call";
    ASSERT_TRUE(RunUntil([&r] { return r.calls > 0; }));
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.response, c.response);
    ASSERT_EQ(agent.received.size(), static_cast<size_t>(++id));
    EXPECT_EQ(agent.received.back().frame.code, sshagent::kFrameOp);
    EXPECT_EQ(agent.received.back().frame.data,
              Head(id) + Bytes("ssh1-challenge-response") + Bytes(kBlob) + Bytes(kSid + challenge));
  }
  ssh_agent_close(a);
}

// Data that is not string(challenge) || string(16-byte session id) fails
// at once with zeros, and nothing reaches the agent: the connection stays
// idle for the next request.
TEST_F(AgentClientTest, MalformedSsh1ChallengeDataIsRefusedWithoutSending) {
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  agent.answer = AnswerEvery(0x40E, [] { return Int(0); });
  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  const std::string challenge = "encrypted challenge";
  struct Case {
    const char* what;
    std::string data;
  };
  const Case cases[] = {
      {"empty", ""},
      {"challenge only", Str(challenge)},
      {"session id of 15 bytes", Str(challenge) + Str(kSid.substr(1))},
      {"session id of 17 bytes", Str(challenge) + Str(kSid + "x")},
      {"bytes after the session id", Str(challenge) + Str(kSid) + "x"},
      {"empty challenge", Str("") + Str(kSid)},
      {"session id cut short", Str(challenge) + Str(kSid).substr(0, 12)},
      {"raw order of the agent", kSid + challenge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ssh1Result r;
    Ssh1Challenge(a, kBlob, c.data, &r);
    EXPECT_EQ(r.calls, 1) << "not answered at once";
    EXPECT_EQ(r.code, SSH_AGENT_ERROR_FAILURE);
    EXPECT_EQ(r.response, kZeros);
  }
  // Nothing went out: the next request is the agent's first frame.
  agenttest::ListResult listed = agenttest::List(a);
  EXPECT_EQ(listed.code, SSH_AGENT_ERROR_OK);
  ASSERT_EQ(agent.received.size(), 1u);
  EXPECT_EQ(agent.received[0].frame.code, sshagent::kFrameList);
  ssh_agent_close(a);
}

// A second request while the challenge is outstanding is busy at once and
// leaves the challenge alone.
TEST_F(AgentClientTest, Ssh1ChallengeWhileBusyGetsBusyAndZeros) {
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  agent.answer = AnswerEvery(0x412, [] { return Bytes("sixteen bytes ok"); });
  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  Ssh1Result first, second;
  Ssh1Challenge(a, kBlob, Str("first") + Str(kSid), &first);
  Ssh1Challenge(a, kBlob, Str("second") + Str(kSid), &second);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.code, SSH_AGENT_ERROR_BUSY);
  EXPECT_EQ(second.response, kZeros);
  ASSERT_TRUE(RunUntil([&first] { return first.calls > 0; }));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.code, SSH_AGENT_ERROR_OK);
  EXPECT_EQ(first.response, "sixteen bytes ok");
  RunUntil([] { return false; }, 100);
  EXPECT_EQ(agent.received.size(), 1u);
  ssh_agent_close(a);
}

}  // namespace

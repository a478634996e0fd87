// Bad requests sent by kv_agent_client to the real agent program
// (kv_agent_headless): each undecodable request gets the failure notice
// alone and changes nothing; unknown codes get nothing and the connection
// stays; a frame over the limit closes its connection only; a frame cut
// short by the end of the stream is never served; requests without the
// sender flag get nothing, except the open request.  After each, a new
// connection lists and the agent still runs.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agent/core/agentrequests.h"
#include "platform/msgwindow.h"
#include "tests/fixtures/agent_process.h"

namespace {

constexpr int kWaitMs = 20000;

using kvtest::OutputLinesWith;
using kvtest::ToHex;

// The fields of a request: the id, the source chain, then `body`.
std::string Fields(int32_t id, const std::function<void(AgentBuffer&)>& body = nullptr) {
  AgentBuffer b;
  b.AppendIntField(id);
  WriteSourceChain(b, {});
  if (body) body(b);
  return b.ToString();
}

std::string Request(uint32_t code, const std::string& data, bool sender = true) {
  return platform::EncodeMsgFrame(code, sender ? platform::kMsgFrameHasSender : 0, data);
}

// One agent for the suite, holding one key.
class RequestsPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dirs_ = new kvtest::AgentDirs;
    ASSERT_EQ(kvtest::MakeAgentTestKey(dirs_->file(""), 1024), "");
    // Every level logged, so that a request that logs anything shows;
    // deletes allowed, so that a delete is decoded in full.
    agent_ = new kvtest::AgentProcess(
        *dirs_, {"--passphrase", "peer passphrase", "--set", "LogList=1", "--set", "LogInfo=1",
                 "--set", "LogError=1", "--set", "LogOps=1", "--set", "LogAdd=1", "--set",
                 "LogDelete=1", "--set", "AllowAgentREMOVE=1"});
    ASSERT_TRUE(agent_->WaitForLine("READY", kWaitMs));
    kvtest::CommandResult added = Client({"add", "@" + dirs_->file("key.blob"), "stored: key", "-1",
                                          "1", "@" + dirs_->file("key.p8")});
    ASSERT_EQ(OutputLinesWith(added.output, "STATUS"), std::vector<std::string>{"STATUS 0"})
        << added.output;
  }
  static void TearDownTestSuite() {
    if (agent_) {
      EXPECT_EQ(agent_->Stop(), 0);
    }
    delete agent_;
    delete dirs_;
    agent_ = nullptr;
    dirs_ = nullptr;
  }

  static kvtest::CommandResult Client(std::vector<std::string> args) {
    args.insert(args.begin(), kvtest::AgentToolPath("kv_agent_client"));
    return kvtest::RunCommand(args, dirs_->EnvEntries(), "", 30);
  }

  // The agent's event-log lines so far.
  static size_t LogCount() { return agent_->LinesWith("LOG").size(); }
  // The event-log lines after the first `from` of them.
  static std::vector<std::string> LogSince(size_t from) {
    std::vector<std::string> log = agent_->LinesWith("LOG");
    return std::vector<std::string>(log.begin() + std::min(from, log.size()), log.end());
  }
  // What one list request of the local client logs.
  static std::vector<std::string> ListEntry() {
    return {"LOG\t7\tGet key list", "LOG\t8\t from : local client"};
  }

  // A new connection lists the one stored key, and the agent still runs.
  static void ExpectStillServing(const std::string& what) {
    kvtest::CommandResult list = Client({"list"});
    EXPECT_EQ(list.status, 0) << what << "\n" << list.output;
    EXPECT_EQ(OutputLinesWith(list.output, "COUNT"), std::vector<std::string>{"COUNT 1"})
        << what << "\n"
        << list.output;
    EXPECT_EQ(kill(agent_->pid(), 0), 0) << what;
    EXPECT_TRUE(agent_->LinesWith("EXIT").empty()) << what;
  }

  static kvtest::AgentDirs* dirs_;
  static kvtest::AgentProcess* agent_;
};

kvtest::AgentDirs* RequestsPeer::dirs_ = nullptr;
kvtest::AgentProcess* RequestsPeer::agent_ = nullptr;

TEST_F(RequestsPeer, UndecodableRequestsGetTheFailureNoticeOnly) {
  struct Case {
    const char* what;
    uint32_t code;
    std::string data;
  } cases[] = {
      {"a list without data", kAgentRequestList, ""},
      {"a list with a byte after the chain", kAgentRequestList, Fields(2) + "x"},
      {"a negative chain count", kAgentRequestList,
       Fields(2).substr(0, 12) + std::string("\0\0\0\0\4\0\0\0\xff\xff\xff\xff", 12)},
      {"an operation without its data", kAgentRequestPrivateKeyOp,
       Fields(3, [](AgentBuffer& b) { b.AppendBytesField(std::string("sign")); })},
      {"an add of kind 2", kAgentRequestAdd,
       Fields(4,
              [](AgentBuffer& b) {
                b.AppendIntField(2);
                b.AppendBytesField(std::string("blob"));
                b.AppendBytesField(std::string("name: comment"));
                b.AppendIntField(-1);
                b.AppendIntField(1);
                b.AppendBytesField(std::string("private"));
              })},
      {"a delete without a target", kAgentRequestDelete, Fields(5)},
      {"a delete by blob without a name", kAgentRequestDelete,
       Fields(5, [](AgentBuffer& b) { b.AppendBytesField(std::string("a blob")); })},
  };
  for (const Case& c : cases) {
    const size_t logged = LogCount();
    kvtest::CommandResult sent =
        Client({"--list-after", "--id", "77", "raw", ToHex(Request(c.code, c.data))});
    EXPECT_EQ(sent.status, 0) << c.what << "\n" << sent.output;
    // The notice, then the list's reply on the same connection.
    std::vector<std::string> frames = OutputLinesWith(sent.output, "FRAME");
    ASSERT_EQ(frames.size(), 2u) << c.what << "\n" << sent.output;
    EXPECT_EQ(frames[0], "FRAME code=0x428 flags=0 len=0") << c.what;
    EXPECT_EQ(frames[1].rfind("FRAME code=0x40e ", 0), 0u) << c.what << "\n" << sent.output;
    EXPECT_EQ(OutputLinesWith(sent.output, "COUNT"), std::vector<std::string>{"COUNT 1"}) << c.what;
    // Nothing logged but the list's own entry.
    EXPECT_EQ(LogSince(logged), ListEntry()) << c.what;
    ExpectStillServing(c.what);
  }
}

TEST_F(RequestsPeer, UnknownCodesGetNothingAndTheConnectionStays) {
  for (uint32_t code : {0x40Eu, 0x40Fu, 0x410u, 0x412u, 0x413u, 0x428u, 0x500u}) {
    const size_t logged = LogCount();
    kvtest::CommandResult sent = Client({"--list-after", "raw", ToHex(Request(code, Fields(6)))});
    EXPECT_EQ(sent.status, 0) << std::hex << code << "\n" << sent.output;
    std::vector<std::string> frames = OutputLinesWith(sent.output, "FRAME");
    ASSERT_EQ(frames.size(), 1u) << std::hex << code << "\n" << sent.output;
    EXPECT_EQ(frames[0].rfind("FRAME code=0x40e ", 0), 0u) << frames[0];
    EXPECT_EQ(LogSince(logged), ListEntry()) << std::hex << code;
  }
  ExpectStillServing("unknown codes");
}

TEST_F(RequestsPeer, FrameOverTheLimitClosesThatConnectionOnly) {
  std::string header = Request(kAgentRequestList, "").substr(0, 8);
  const uint32_t len = platform::kMsgFrameMaxData + 1;
  for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>(len >> shift);
  kvtest::CommandResult sent =
      Client({"--timeout", "10", "raw", ToHex(header + std::string(1024, 'z'))});
  EXPECT_TRUE(OutputLinesWith(sent.output, "FRAME").empty()) << sent.output;
  EXPECT_EQ(OutputLinesWith(sent.output, "EOF"), std::vector<std::string>{"EOF"}) << sent.output;
  ExpectStillServing("a frame over the limit");
}

TEST_F(RequestsPeer, FrameCutShortByTheEndOfTheStreamIsNeverServed) {
  const size_t logged = LogCount();
  std::string frame = Request(kAgentRequestList, Fields(8));
  // The header promises the whole frame; one byte never comes.
  kvtest::CommandResult sent =
      Client({"--half-close", "--timeout", "10", "raw", ToHex(frame.substr(0, frame.size() - 1))});
  EXPECT_TRUE(OutputLinesWith(sent.output, "FRAME").empty()) << sent.output;
  EXPECT_EQ(OutputLinesWith(sent.output, "EOF"), std::vector<std::string>{"EOF"}) << sent.output;
  EXPECT_EQ(LogCount(), logged);
  ExpectStillServing("a frame cut short");
}

TEST_F(RequestsPeer, WithoutTheSenderFlagOnlyTheOpenRequestIsServed) {
  const size_t logged = LogCount();
  kvtest::CommandResult listed = Client({"--no-sender", "--timeout", "1", "list"});
  EXPECT_TRUE(OutputLinesWith(listed.output, "FRAME").empty()) << listed.output;
  EXPECT_EQ(LogCount(), logged);

  kvtest::CommandResult opened = Client({"open"});
  EXPECT_EQ(opened.status, 0) << opened.output;
  EXPECT_TRUE(agent_->WaitForLine("OPEN-WINDOW", kWaitMs));
  ExpectStillServing("requests without the sender flag");
}

}  // namespace

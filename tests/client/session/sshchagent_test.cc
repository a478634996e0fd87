// Agent forwarding channels against our server role: the requests on
// session channels, the refusals with their reasons, and a channel relayed
// to a fake agent end with the forwarding notice first.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session/sshchagent.h"
#include "client/session/sshchsession.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/session/sshchannel_test_support.h"

namespace {

using sessiontest::CommonStack;
using sessiontest::RecordingCommands;
using sessiontest::SessionEvents;
using ssh2test::Endpoint;
using ssh2test::HexOf;
using ssh2test::RunUntil;
using ssh2test::Settle;

// Drives a client and server connection stack in one process while a static connect hook replaces
// the real agent. The server opens an agent channel with one half of a stream pair and the test
// keeps the other half; when the client accepts, the hook supplies a second pair, so bytes written
// at one kept end can be checked at the other. The hook finds its fake through one shared pointer,
// which has to be set before a channel is opened and put back after a test swaps it.
const char kNoticeForH[] = "00000016ce000000016800000008" "31302e302e302e31" "00000016";

TEST(AgentNoticeTest, NoticeForHostAddressAndPort) {
  size_t len = 0;
  unsigned char* notice = ssh_channel_agent_make_notice("h", "10.0.0.1", 22, &len);
  EXPECT_EQ(len, 26u);
  EXPECT_EQ(HexOf(std::string(reinterpret_cast<char*>(notice), len)), kNoticeForH);
  // The notice is allocated by the callee and released here by the caller.
  ssh_xfree(notice);
}

// The fake agent: each connect gets a stream pair; the test keeps the far
// end.
struct FakeAgent {
  // Connect is a plain function whose context argument belongs to the caller and goes back through
  // the result callback, so the fake has to be found through this static.
  static FakeAgent* current;
  bool reachable = true;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<Endpoint>> ends;

  static void Connect(const char* name, SshAgentConnectResultProc result, void* context) {
    FakeAgent* self = current;
    // Recorded before the reachability check, so a failed attempt still counts in names.
    self->names.push_back(name);
    if (!self->reachable) {
      // A null stream is how the fake reports that no agent could be reached.
      result(nullptr, context);
      return;
    }
    SshStream channel_side, agent_side;
    ssh_stream_pair_create(&channel_side, &agent_side);
    // The far end is stored before the callback runs, so it already exists when the channel starts
    // using its side.
    self->ends.push_back(std::make_unique<Endpoint>(agent_side));
    result(channel_side, context);
  }
};
FakeAgent* FakeAgent::current = nullptr;

// The server's end of one agent channel it opened.
struct ServerAgentChannel {
  // Stays at -1 until Done runs; the tests wait for a value of zero or more, and the object must
  // outlive that wait because its address is the callback context.
  int result = -1;
  std::unique_ptr<Endpoint> end;
  static void Done(int result, int, const unsigned char*, size_t, void* context) {
    static_cast<ServerAgentChannel*>(context)->result = result;
  }
};

class AgentChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeAgent::current = &agent_;
    ssh_channel_agent_set_connect_proc(FakeAgent::Connect);
    stack_.server_types.push_back(commands_.Type());
  }
  void TearDown() override {
    // Runs while agent_ still exists, so the hook is gone before the fake it points to is
    // destroyed.
    ssh_channel_agent_set_connect_proc(nullptr);
    FakeAgent::current = nullptr;
  }

  // Logs in with the forwarding configuration and opens one terminal
  // session (which sends the forwarding requests).
  void UpWithSession(bool forward_agent, int ssh1_compat) {
    stack_.config()->ForwardAgent = forward_agent;
    stack_.config()->Ssh1AgentCompatibility = ssh1_compat;
    ASSERT_TRUE(stack_.Up());
    // Set before any agent channel is opened, since the notice carries this address and port.
    strcpy(stack_.common->remoteAddress, "10.0.0.1");
    strcpy(stack_.common->remotePort, "22");
    app_ = sessiontest::StartShell(stack_.common, &events_);
    ASSERT_TRUE(RunUntil([this] { return !events_.opened.empty(); }));
    ASSERT_EQ(events_.opened, std::vector<int>{1});
  }

  FakeAgent agent_;
  SessionEvents events_;
  RecordingCommands commands_;
  CommonStack stack_;
  // Held as a member so the application end of the session outlives UpWithSession.
  std::unique_ptr<Endpoint> app_;
};

// Each row varies the configuration, the channel type or the agent so that one condition decides
// the refusal. For example, "type data" has forwarding on and a reachable agent, so only the extra
// "x" can cause its failure.
TEST_F(AgentChannelTest, RefusedOpensCarryTheirReasons) {
  struct Case {
    const char* what;
    bool forward_agent;
    int ssh1_compat;
    bool reachable;
    bool ssh1;
    std::string data;
    int reason;
  } cases[] = {
      {"type data", true, 2, true, false, "x", SSH_OPEN_CONNECT_FAILED},
      {"ssh1 type data", true, 2, true, true, "x", SSH_OPEN_CONNECT_FAILED},
      {"forwarding off", false, 0, true, false, "", SSH_OPEN_ADMINISTRATIVELY_PROHIBITED},
      {"ssh1 not requested", true, 0, true, true, "", SSH_OPEN_ADMINISTRATIVELY_PROHIBITED},
      // Mode 1: the far side speaks the traditional SSH-1 agent protocol.
      {"ssh1 traditional protocol", true, 1, true, true, "", SSH_OPEN_CONNECT_FAILED},
      {"agent unreachable", true, 0, false, false, "", SSH_OPEN_CONNECT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake per row starts with an empty names list; being declared before the stack, it is
    // also destroyed after it.
    FakeAgent agent;
    agent.reachable = c.reachable;
    FakeAgent::current = &agent;
    RecordingCommands commands;
    SessionEvents events;
    CommonStack stack;
    stack.server_types.push_back(commands.Type());
    stack.config()->ForwardAgent = c.forward_agent;
    stack.config()->Ssh1AgentCompatibility = c.ssh1_compat;
    ASSERT_TRUE(stack.Up());
    SshStream mine, other;
    auto app = sessiontest::StartShell(stack.common, &events);
    ASSERT_TRUE(RunUntil([&] { return !events.opened.empty(); }));
    ssh_stream_pair_create(&mine, &other);
    Endpoint far(other);
    ServerAgentChannel ch;
    // The agent helper has no parameter for type data, so rows that carry some build the open
    // request themselves and choose the channel type from c.ssh1.
    if (c.data.empty())
      ssh_conn_server_open_agent(stack.server_conn, mine, c.ssh1, ServerAgentChannel::Done, &ch);
    else
      ssh_conn_send_channel_open(stack.server_conn, c.ssh1 ? "auth-ssh1-agent" : "auth-agent",
                                 mine, true, true, 0, 0,
                                 reinterpret_cast<const unsigned char*>(c.data.data()),
                                 c.data.size(), nullptr, nullptr, nullptr,
                                 ServerAgentChannel::Done, &ch);
    ASSERT_TRUE(RunUntil([&] { return ch.result >= 0; }));
    EXPECT_EQ(ch.result, c.reason);
    // Only the unreachable case gets as far as the agent.
    EXPECT_EQ(agent.names.size(), c.reachable ? 0u : 1u);
    // A refused open must not leave itself counted, nor end the session that was already running.
    EXPECT_EQ(stack.common->numChannels, 1);  // the session alone
    EXPECT_TRUE(events.closed.empty());
  }
  // The last row's fake is gone by now, so the pointer returns to the fixture's own.
  FakeAgent::current = &agent_;
}

TEST_F(AgentChannelTest, SessionChannelsAskForBothKindsWhenForwarding) {
  UpWithSession(true, 2);
  std::vector<std::string> agent_requests;
  for (const auto& r : commands_.seen)
    if (r.name.find("agent") != std::string::npos) agent_requests.push_back(r.name);
  // The comparison fixes the order as well as the names: the plain request goes out before the
  // ssh1 one.
  EXPECT_EQ(agent_requests, (std::vector<std::string>{"auth-agent-req", "auth-ssh1-agent-req"}));
}

// The notice goes in front of the first request, even one that arrives in
// two writes; after it everything passes unchanged both ways.
TEST_F(AgentChannelTest, RelayedChannelPutsTheNoticeFirst) {
  struct Case {
    bool ssh1;
    int ssh1_compat;
    bool notice;
    const char* name;
  } cases[] = {
      {false, 0, true, SSH_AGENT_NAME},
      {true, 2, true, SSH_AGENT_NAME_SSH1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::to_string(c.ssh1_compat));
    FakeAgent agent;
    FakeAgent::current = &agent;
    RecordingCommands commands;
    SessionEvents events;
    CommonStack stack;
    stack.server_types.push_back(commands.Type());
    stack.config()->ForwardAgent = 1;
    stack.config()->Ssh1AgentCompatibility = c.ssh1_compat;
    ASSERT_TRUE(stack.Up());
    strcpy(stack.common->remoteAddress, "10.0.0.1");
    strcpy(stack.common->remotePort, "22");
    SshStream mine, other;
    auto app = sessiontest::StartShell(stack.common, &events);
    ASSERT_TRUE(RunUntil([&] { return !events.opened.empty(); }));
    ssh_stream_pair_create(&mine, &other);
    Endpoint remote_client(other);
    ServerAgentChannel ch;
    ssh_conn_server_open_agent(stack.server_conn, mine, c.ssh1, ServerAgentChannel::Done, &ch);
    ASSERT_TRUE(RunUntil([&] { return ch.result >= 0; }));
    ASSERT_EQ(ch.result, SSH_OPEN_OK);
    // Exactly one connect, under the name that matches the channel type; this also guarantees that
    // ends[0] below exists.
    ASSERT_EQ(agent.names, std::vector<std::string>{c.name});
    EXPECT_EQ(stack.common->numChannels, 2);
    Endpoint& fake_agent = *agent.ends[0];

    // Five bytes: a four-byte length of 1, then the type byte 0x0b. The explicit count of 4 is
    // needed because the literal starts with NUL bytes.
    std::string request = std::string("\0\0\0\x01", 4) + "\x0b";
    // Three bytes end inside the length field, so the relay first sees a request whose size it
    // can't yet know.
    remote_client.Write(request.substr(0, 3));
    Settle();
    remote_client.Write(request.substr(3));
    std::string want = (c.notice ? std::string(kNoticeForH) : std::string()) + HexOf(request);
    // Sizes are in hex digits, two per byte: 52 for the notice and 10 for the request make 62.
    ASSERT_TRUE(RunUntil([&] { return HexOf(fake_agent.received).size() >= want.size(); }));
    EXPECT_EQ(HexOf(fake_agent.received), want);

    fake_agent.Write(std::string("\0\0\0\x05\x0c\0\0\0\0", 9));
    ASSERT_TRUE(RunUntil([&] { return remote_client.received.size() >= 9; }));
    EXPECT_EQ(remote_client.received, std::string("\0\0\0\x05\x0c\0\0\0\0", 9));
    remote_client.Write(request);
    // The extra 10 digits are the second five-byte request; the exact match that follows shows
    // that no second notice was inserted.
    ASSERT_TRUE(RunUntil([&] { return HexOf(fake_agent.received).size() >= want.size() + 10; }));
    EXPECT_EQ(HexOf(fake_agent.received), want + HexOf(request));

    // The remote client goes, the agent sees the end and ends too; the
    // channel's end lowers the count again.
    remote_client.Close();
    // The close has to travel through the relay to the agent's side before the agent ends its own
    // output; only then is the count expected to fall from 2 to 1.
    ASSERT_TRUE(RunUntil([&] { return fake_agent.input_ended; }));
    fake_agent.EndOutput();
    ASSERT_TRUE(RunUntil([&] { return stack.common->numChannels == 1; }));
  }
  FakeAgent::current = &agent_;
}

}  // namespace

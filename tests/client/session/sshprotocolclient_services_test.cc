// The connection's window services on a logged-in connection layer against
// our server role: the openers' requests, the connection-id channel,
// holds and session counts, tunnel records and their counters, and the
// small accessors.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshclientconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/session/sshprotocolclient_services.h"
#include "client/session/sshprotocolstream.h"
#include "client/session/agentcheck.h"
#include "platform/msgwindow.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "tests/client/session/sshchannel_test_support.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using sessiontest::CommonStack;
using sessiontest::RecordingSessions;
using sessiontest::SeenRequest;
using ssh2test::Endpoint;
using ssh2test::HexOf;
using ssh2test::RunUntil;
using ssh2test::Settle;
using ssh2test::Str;
using ssh2test::U32;

// Drives a CSshProtocolClient against a server role in the same process and checks what reached
// the server, what the callbacks reported and what the client's own records and counts say. The
// fixture brings up a CommonStack, gives its connection layer to the client through
// m_client->common and opens sessions on stream pairs whose far ends stay with the test. Replies
// need the event loop, so a test starts an operation, waits with RunUntil for a recorded effect
// and then checks it; Settle serves where nothing more should happen. Callbacks write into
// recorder structs passed as the context pointer, so a recorder must outlive the layer that can
// still call it.
struct WindowEvents {
  std::vector<int> opened;
  SessionChannel channel = nullptr;
  std::vector<uint32_t> closed;
  static void OnOpen(int success, SessionChannel channel, void* context) {
    WindowEvents* e = static_cast<WindowEvents*>(context);
    e->opened.push_back(success);
    e->channel = channel;
  }
  static void OnClose(uint32_t status, void* context) {
    static_cast<WindowEvents*>(context)->closed.push_back(status);
  }
};

// A connection object whose SSH2 layers are the test's connection layer.
class ServicesTest : public ::testing::Test {
 protected:
  // The session type has to be on the server's list before Attach brings the stack up; a stack
  // without it refuses session channels, as ServicesRefusalTest shows.
  ServicesTest() {
    RegisterDefaultSettings(&store_);
    stack_.server_types.push_back(server_.Type());
  }
  // Detach runs before the members are destroyed, so client_ goes with its config pointer cleared;
  // the implicit destruction of client_ would skip that step.
  ~ServicesTest() override { Detach(); }

  // Logs in and hands the connection layer to a new connection object.
  void Attach(bool keep_open = true) {
    ASSERT_TRUE(stack_.Up(keep_open));
    client_ = std::make_unique<CSshProtocolClient>(&store_);
    // Connect is not called in these tests, so the protocol flag and the layer pointer are set by
    // hand to put the client in the logged-in SSH2 state.
    client_->isSsh2 = 1;
    client_->m_client->common = stack_.common;
  }
  // The connection object ends the layer itself, as it does when it is
  // deleted while connected; the configuration stays the stack's.
  void Detach() {
    // A test whose Attach stopped at its assertion has no client to take down.
    if (!client_) return;
    client_->m_client->config = nullptr;
    client_.reset();
  }
  // Opens a terminal session on a stream pair; the far end is app_.
  SessionChannel OpenTerminal(WindowEvents* events) {
    SshStream channel_end, app_end;
    ssh_stream_pair_create(&channel_end, &app_end);
    // Held by the fixture so that the terminal's far end outlasts this helper.
    apps_.push_back(std::make_unique<Endpoint>(app_end));
    return client_->OpenTerminalSession(80, 24, channel_end, nullptr, WindowEvents::OnOpen,
                                        WindowEvents::OnClose, events);
  }

  // Members are destroyed from last to first, so the settings store, whose address the client is
  // given, goes after everything that may read it.
  CConfig store_;
  WindowEvents events_;  // outlives the layers
  RecordingSessions server_{true};  // each session ends with its input
  // Declared after server_, whose session type it lists, so the stack is destroyed while that
  // server object still exists.
  CommonStack stack_;
  std::unique_ptr<CSshProtocolClient> client_;
  std::vector<std::unique_ptr<Endpoint>> apps_;
};

TEST_F(ServicesTest, OpenersSendTheirRequests) {
  // With an empty setting the pty request names vt100, which is checked below both in the request
  // and in terminalType.
  store_.SetString(setting::kTerminalType, "");
  store_.SetString(setting::kConnectionId, "id-1");
  // The seen list is compared whole below, so requests for agent forwarding must not be mixed into
  // it. The value is set before Attach because that brings the stack up with this configuration.
  stack_.config()->ForwardAgent = 0;
  Attach();
  client_->forwardX11 = 0;

  OpenTerminal(&events_);
  // Each opener is waited for before the next one starts, so the requests of the three channels
  // reach the server in a fixed order.
  ASSERT_TRUE(RunUntil([this] { return events_.opened.size() == 1; }));
  WindowEvents sftp;
  SshStream sftp_end, sftp_app;
  ssh_stream_pair_create(&sftp_end, &sftp_app);
  Endpoint sftp_peer(sftp_app);
  // The session leaves the stream it was given to the caller, so own destroys it when the test
  // ends.
  std::unique_ptr<SshStreamRec, void (*)(SshStream)> own(sftp_end, ssh_stream_destroy);
  SessionChannel s = client_->OpenSftpSession(sftp_end, WindowEvents::OnOpen,
                                              WindowEvents::OnClose, &sftp);
  ASSERT_TRUE(RunUntil([&] { return sftp.opened.size() == 1; }));
  EXPECT_EQ(sftp.channel, s);
  client_->OpenConnectionIdChannel();
  // Input is recorded under the subsystem's name, or under <shell> for a shell. The id arrives
  // followed by CR LF.
  ASSERT_TRUE(RunUntil([this] { return server_.input["connection-id"] == "id-1\r\n"; }));

  // The pty-req payload is the length-prefixed terminal name, 80 columns, 24 rows, two zero pixel
  // sizes and a zero-length mode string. The shell request carries no payload.
  std::vector<SeenRequest> want = {
      {"pty-req", HexOf(Str("vt100") + U32(80) + U32(24) + U32(0) + U32(0) + U32(0))},
      {"shell", ""},
      {"subsystem", HexOf(Str("sftp"))},
      {"subsystem", HexOf(Str("connection-id"))},
  };
  EXPECT_EQ(server_.seen, want);
  EXPECT_EQ(events_.opened, std::vector<int>{1});
  EXPECT_EQ(std::string(client_->terminalType), "vt100");
  EXPECT_EQ(client_->GetSessionCount(), 3);
  // The channel must be closed while the locals still exist: sftp is the callback context and own
  // destroys the stream, both before the fixture takes the client down.
  client_->CloseChannel(s);
  ASSERT_TRUE(RunUntil([&] { return sftp.closed.size() == 1; }));
}

TEST_F(ServicesTest, EmptyConnectionIdOpensNothing) {
  store_.SetString(setting::kConnectionId, "");
  Attach();
  client_->OpenConnectionIdChannel();
  // Gives a channel open the time to reach the server, so that the empty list below means nothing
  // was sent rather than nothing has arrived yet.
  Settle(100);
  EXPECT_TRUE(server_.seen.empty());
  EXPECT_EQ(stack_.common->numChannels, 0);
  EXPECT_EQ(client_->connidLocalEnd, nullptr);
}

// The connection-id channel alone keeps no connection: closing the last
// window ends its input, then its channel and then the connection close.
TEST_F(ServicesTest, LastWindowClosedEndsTheConnectionIdChannel) {
  store_.SetString(setting::kConnectionId, "id-2");
  // Both this setting and the stack's keep_open are off, since the test waits for the connection
  // to end by itself.
  store_.SetBool(setting::kKeepConnectionOpen, false);
  stack_.config()->ForwardAgent = 0;
  Attach(false);
  client_->OpenConnectionIdChannel();
  SessionChannel terminal = OpenTerminal(&events_);
  ASSERT_TRUE(RunUntil([this] { return events_.opened.size() == 1; }));
  // The id channel must be fully up before the window closes, or the test would not show that an
  // open one gives way.
  ASSERT_TRUE(RunUntil([this] { return server_.input["connection-id"] == "id-2\r\n"; }));
  client_->CloseChannel(terminal);
  // Checked before the event loop runs again: the close is counted at once and is back to zero
  // when the connection has ended.
  EXPECT_EQ(client_->pendingCloses, 1);
  ASSERT_TRUE(RunUntil([this] { return stack_.destroyed == 1; }));
  EXPECT_EQ(events_.closed.size(), 1u);
  EXPECT_EQ(client_->pendingCloses, 0);
  EXPECT_EQ(client_->GetReportErrors(), 0);
  EXPECT_EQ(client_->connidLocalEnd, nullptr);
  EXPECT_EQ(client_->connidChannelEnd, nullptr);
  // The layer is already destroyed; clearing the pointer keeps Detach from having the client end
  // it a second time.
  client_->m_client->common = nullptr;
}

TEST_F(ServicesTest, KeepConnectionOpenHoldsTheConnectionAfterTheLastWindow) {
  store_.SetBool(setting::kKeepConnectionOpen, true);
  stack_.config()->ForwardAgent = 0;
  Attach(false);
  SessionChannel terminal = OpenTerminal(&events_);
  ASSERT_TRUE(RunUntil([this] { return events_.opened.size() == 1; }));
  // The setting shows up as one hold on the connection layer.
  EXPECT_EQ(stack_.common->holdCount, 1);
  // One open terminal plus one hold makes two. Closing the terminal brings the count to one at
  // once, before its close callback has been waited for.
  EXPECT_EQ(client_->GetSessionCount(), 2);
  client_->CloseChannel(terminal);
  EXPECT_EQ(client_->GetSessionCount(), 1);
  ASSERT_TRUE(RunUntil([this] { return events_.closed.size() == 1; }));
  // Leaves time for a wrong teardown to show itself before destroyed is checked.
  Settle(100);
  EXPECT_EQ(stack_.destroyed, 0);
  EXPECT_EQ(client_->GetSessionCount(), 1);
  // The return value is the number of holds left, here 1 - 1 = 0.
  EXPECT_EQ(client_->ReleaseConnectionHold(), 0);
}

TEST_F(ServicesTest, ReleasingTheLastHoldWithNoChannelOpenEndsTheConnection) {
  stack_.config()->ForwardAgent = 0;
  Attach(false);
  client_->AddConnectionHold();
  client_->AddConnectionHold();
  SessionChannel terminal = OpenTerminal(&events_);
  ASSERT_TRUE(RunUntil([this] { return events_.opened.size() == 1; }));
  // Two holds and one terminal make three. Releasing one hold and closing the terminal leaves the
  // one checked further down.
  EXPECT_EQ(client_->GetSessionCount(), 3);

  // A hold released while a channel is open, then the channel's close
  // while the other hold is there: the connection stays.
  EXPECT_EQ(client_->ReleaseConnectionHold(), 1);
  client_->CloseChannel(terminal);
  ASSERT_TRUE(RunUntil([this] { return events_.closed.size() == 1; }));
  Settle(100);
  EXPECT_EQ(stack_.destroyed, 0);
  EXPECT_EQ(client_->GetSessionCount(), 1);

  // The last hold goes with no channel open: the connection ends as after
  // the last channel's close.
  EXPECT_EQ(client_->ReleaseConnectionHold(), 0);
  ASSERT_TRUE(RunUntil([this] { return stack_.destroyed == 1; }));
  // With the pointer cleared the next call finds no layer and returns 0, and Detach does not end
  // the destroyed layer again.
  client_->m_client->common = nullptr;
  EXPECT_EQ(client_->ReleaseConnectionHold(), 0) << "nothing to release once it ended";
}

TEST_F(ServicesTest, InputAndWindowSizeReachTheSession) {
  stack_.config()->ForwardAgent = 0;
  Attach();
  // WriteSessionInput takes the terminal's stream object, so this test needs a CSshProtocolStream
  // instead of the bare pair that OpenTerminal makes.
  CSshProtocolStream stream;
  ASSERT_EQ(stream.Init(nullptr, nullptr), 0);
  SessionChannel terminal = client_->OpenTerminalSession(
      80, 24, stream.GetStream(), nullptr, WindowEvents::OnOpen, WindowEvents::OnClose, &events_);
  ASSERT_TRUE(RunUntil([this] { return events_.opened.size() == 1; }));
  const unsigned char text[] = "ls\r";
  // The length 3 leaves out the terminating NUL of the array; 0 is the result for input that was
  // accepted.
  EXPECT_EQ(client_->WriteSessionInput(&stream, text, 3), 0);
  client_->SetWindowSize(terminal, 120, 50);
  ASSERT_TRUE(RunUntil([this] { return server_.input["<shell>"] == "ls\r"; }));
  // Calling back() is valid here because the shell's input has arrived, so its requests are
  // already in the list.
  ASSERT_TRUE(RunUntil([this] { return server_.seen.back().name == "window-change"; }));
  // The payload is 120 columns, 50 rows and two zero pixel sizes, four 32-bit values in all.
  EXPECT_EQ(server_.seen.back().hex, HexOf(U32(120) + U32(50) + U32(0) + U32(0)));
  // The close is waited for because stream is a local and goes before the fixture's client.
  client_->CloseChannel(terminal);
  ASSERT_TRUE(RunUntil([this] { return events_.closed.size() == 1; }));
}

// A listening socket where the agent's message window would be.
class AgentStandIn {
 public:
  AgentStandIn() {
    // An unset variable is remembered as an empty string, and the destructor unsets it again in
    // that case.
    old_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    // Must come before MessageWindowSocketPath is called, so that the path it returns lies under
    // the temporary directory.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    // bind creates the socket file but not its directory, so the directory has to exist first.
    mkdir((dir_.path() + "/kelvarin-msgwin").c_str(), 0700);
    std::string path = platform::MessageWindowSocketPath(SSH_AGENT_WINDOW_TITLE);
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Nothing here calls accept: a client's connect succeeds from the backlog alone, which is
    // enough to look present.
    listen(fd_, 4);
    // The agent holds its instance lock beside the socket.
    lock_fd_ = open((dir_.path() + "/kelvarin-msgwin/pellwode.lock").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // An flock lock belongs to the open file description, so it lasts until lock_fd_ is closed,
    // and even this same process cannot take it through a separate open of the file.
    flock(lock_fd_, LOCK_EX | LOCK_NB);
  }
  ~AgentStandIn() {
    close(lock_fd_);
    close(fd_);
    if (old_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
  }

 private:
  kvtest::TempDir dir_;
  std::string old_;
  int fd_ = -1;
  int lock_fd_ = -1;
};

// Forwarding follows the agent's presence; when on, every session channel
// asks for both kinds.
TEST(ServicesAgentTest, AgentRequestsOnEverySessionWhenTheAgentIsThere) {
  for (bool available : {true, false}) {
    SCOPED_TRACE(available ? "agent available" : "no agent");
    // Destroyed at the end of each pass, so the first pass restores the environment before the
    // second one looks for an agent.
    std::unique_ptr<AgentStandIn> stand_in(available ? new AgentStandIn() : nullptr);
    CConfig store;
    RegisterDefaultSettings(&store);
    store.SetString(setting::kConnectionId, "id-3");
    WindowEvents events, sftp;
    RecordingSessions server(true);
    // Declared before the stack and the client so that the stream is destroyed after both; the
    // reset below gives it s_end.
    std::unique_ptr<SshStreamRec, void (*)(SshStream)> own(nullptr, ssh_stream_destroy);
    CommonStack stack;
    stack.server_types.push_back(server.Type());
    auto client = std::make_unique<CSshProtocolClient>(&store);
    // Asks for both kinds; the client's flag becomes 1 only when the agent is found.
    client->SetAgentForwarding(1, 1);
    EXPECT_EQ(client->forwardAgent, available ? 1 : 0);
    SshClientConfigSource source;
    source.forward_agent = client->forwardAgent != 0;
    source.forward_agent_ssh1 = client->forwardAgentSsh1 != 0;
    // The client's answer has to be in the configuration before Up, because the layer that sends
    // the agent requests is brought up with it.
    stack.UseConfig(ssh_client_config_from_settings(store, source));
    ASSERT_TRUE(stack.Up());
    client->isSsh2 = 1;
    client->m_client->common = stack.common;

    SshStream t_end, t_app, s_end, s_app;
    ssh_stream_pair_create(&t_end, &t_app);
    ssh_stream_pair_create(&s_end, &s_app);
    Endpoint terminal_peer(t_app), sftp_peer(s_app);
    own.reset(s_end);
    client->OpenTerminalSession(80, 24, t_end, nullptr, WindowEvents::OnOpen,
                                WindowEvents::OnClose, &events);
    client->OpenSftpSession(s_end, WindowEvents::OnOpen, WindowEvents::OnClose, &sftp);
    client->OpenConnectionIdChannel();
    ASSERT_TRUE(RunUntil([&] { return server.input["connection-id"] == "id-3\r\n"; }));
    // All three sessions must be up before the requests are counted, or a late one would be
    // missed.
    ASSERT_TRUE(RunUntil([&] { return events.opened.size() == 1 && sftp.opened.size() == 1; }));
    int agent = 0, ssh1_agent = 0;
    for (const SeenRequest& r : server.seen) {
      agent += r.name == "auth-agent-req";
      ssh1_agent += r.name == "auth-ssh1-agent-req";
    }
    // Terminal, sftp and connection-id channel each ask once, so 3 x 1 = 3 for each kind, and 0
    // without an agent.
    EXPECT_EQ(agent, available ? 3 : 0);
    EXPECT_EQ(ssh1_agent, available ? 3 : 0);
    client->m_client->config = nullptr;  // the stack's
    client.reset();
  }
}

// A start that fails leaves the reason in the session record while the
// caller hears of it: here a server that opens no session channels.
TEST(ServicesRefusalTest, ARefusedSessionChannelSaysWhatTheServerAnswered) {
  CConfig store;
  RegisterDefaultSettings(&store);
  CommonStack stack;  // no session type on the server
  ASSERT_TRUE(stack.Up());
  auto client = std::make_unique<CSshProtocolClient>(&store);
  client->isSsh2 = 1;
  client->m_client->common = stack.common;
  struct Seen {
    SessionChannel record = nullptr;
    int calls = 0;
    // Starts at -1 so that the 0 expected below can come only from the callback.
    int success = -1;
    std::string failure;
    static void OnOpen(int success, SessionChannel, void* context) {
      Seen* seen = static_cast<Seen*>(context);
      ++seen->calls;
      seen->success = success;
      // The reason is copied during the callback, while the record holds it. If the callback ran
      // before OpenSftpSession returned, record would still be null and failure would stay empty.
      if (seen->record && seen->record->failure) seen->failure = seen->record->failure;
    }
  } seen;
  SshStream s_end, s_app;
  ssh_stream_pair_create(&s_end, &s_app);
  Endpoint peer(s_app);
  seen.record = client->OpenSftpSession(s_end, Seen::OnOpen, nullptr, &seen);
  // The opener returns a record even though the server will refuse; the refusal comes later
  // through the callback.
  ASSERT_NE(nullptr, seen.record);
  ASSERT_TRUE(RunUntil([&] { return seen.calls == 1; }));
  EXPECT_EQ(0, seen.success);
  // Reason 3 is the protocol's code for an unknown channel type; the message joins the code with
  // the server's own text.
  EXPECT_EQ("The server refused the channel (reason 3): Unknown channel type", seen.failure);
  client->m_client->config = nullptr;  // the stack's
  client.reset();
  // The session channel leaves its end of the pair to the caller.
  ssh_stream_destroy(s_end);
}

TEST_F(ServicesTest, TunnelRecordsAndTheirCounters) {
  Attach();
  int port = kvtest::FreeLoopbackPort();
  EXPECT_EQ(client_->ForwardLocal(port, "127.0.0.1", 7, 1, "tcp"), 1);
  // 65536 is one above the highest TCP port.
  EXPECT_EQ(client_->ForwardLocal(65536, "127.0.0.1", 7, 1, "tcp"), 0);
  EXPECT_EQ(client_->ForwardLocal(port, "other", 9, 0, "tcp"), 0);  // the port is taken
  std::vector<TunnelRecord*> records;
  SshDlList list = client_->GetTunnels();
  // The list keeps its own cursor, so a walk starts with a rewind and moves one step at a time.
  // The records stay the client's; only pointers are collected.
  for (ssh_dllist_rewind(list); ssh_dllist_is_current_valid(list); ssh_dllist_fw(list, 1))
    records.push_back(static_cast<TunnelRecord*>(ssh_dllist_current(list)));
  // A forward that fails still leaves a record, with status 0, so three requests give three
  // records.
  ASSERT_EQ(records.size(), 3u);
  // Kind 1 is a local forward; kind 2, used by the remote forward test, is a remote one.
  EXPECT_EQ(records[0]->kind, 1);
  EXPECT_EQ(records[0]->status, 1);
  EXPECT_EQ(records[1]->status, 0);
  EXPECT_EQ(records[2]->status, 0);
  EXPECT_STREQ(records[2]->targetHost, "other");

  EXPECT_TRUE(client_->HasTunnel(1, port));
  EXPECT_FALSE(client_->HasTunnel(2, port));
  // Two records of one kind and port: the first is the one changed.
  EXPECT_TRUE(client_->SetTunnelStatus(1, port, 0));
  EXPECT_EQ(records[0]->status, 0);
  EXPECT_EQ(records[2]->status, 0);
  // No record has this kind and port, so nothing is changed and the result is false.
  EXPECT_FALSE(client_->SetTunnelStatus(3, -1, 1));

  // Traffic goes to the records of the forward's kind, ports and host,
  // added as 64-bit values.
  const uint64_t big = (uint64_t{1} << 32) + 5;
  CSshProtocolClient::CBTunnelTraffic(big, 7, records[0]->context);
  CSshProtocolClient::CBTunnelTraffic(big, 1, records[0]->context);
  // big is 4294967301, so the two calls add up to 8589934602; a 32-bit counter would show 10.
  EXPECT_EQ(records[0]->bytesFirst, 2 * big);
  EXPECT_EQ(records[0]->bytesSecond, 8u);
  // This record shares the kind and listening port but has another host and target port, so it
  // gets none of the traffic.
  EXPECT_EQ(records[2]->bytesFirst, 0u);
  // Matches the third record in everything but the case of the host name, so only that difference
  // can keep the traffic away.
  ForwardContext other_case{client_.get(), port, const_cast<char*>("OTHER"), 9, 0};
  CSshProtocolClient::CBTunnelTraffic(3, 3, &other_case);
  EXPECT_EQ(records[2]->bytesFirst, 0u);  // host names compare with case
}

TEST_F(ServicesTest, AFailedLocalForwardKeepsTheSystemsReason) {
  Attach();
  const int port = kvtest::FreeLoopbackPort();
  struct Case {
    const char* what;
    int port;
    int result;
    int error;
  } cases[] = {
      {"free port", port, 1, 0},
      {"port above 65535", 65536, 0, EINVAL},
      {"port the first forward holds", port, 0, EADDRINUSE},
      {"a port the system picks", 0, 1, 0},
  };
  // The order matters: the third case needs the listener that the first one left open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that a value left by an earlier call cannot pass for this forward's reason.
    errno = 0;
    EXPECT_EQ(c.result, client_->ForwardLocal(c.port, "127.0.0.1", 7, 1, "tcp"));
    // The last case follows a failure and still expects 0, so a successful forward must reset the
    // stored error.
    EXPECT_EQ(c.error, client_->GetLastForwardError()) << strerror(client_->GetLastForwardError());
  }
}

TEST_F(ServicesTest, RemoteForwardRecordAndItsResult) {
  Attach();
  struct Result {
    std::vector<int> results;
    static void Proc(int ok, void* context) {
      static_cast<Result*>(context)->results.push_back(ok);
    }
  } result;
  client_->ForwardRemote(2222, "127.0.0.1", 22, "tcp", Result::Proc, &result);
  // Checked before the event loop has run, so the record exists from the request on and does not
  // wait for the server's answer.
  EXPECT_TRUE(client_->HasTunnel(2, 2222));
  // Our server role serves no remote forwards.
  ASSERT_TRUE(RunUntil([&] { return !result.results.empty(); }));
  EXPECT_EQ(result.results, std::vector<int>{0});
  // The refused forward keeps its record, so its status can still be set.
  EXPECT_TRUE(client_->SetTunnelStatus(2, 2222, 0));
}

TEST_F(ServicesTest, SmallAccessors) {
  Attach();
  struct {
    const char* version;
    bool windows;
  } versions[] = {{"SSH-2.0-OpenSSH_9.2", false},
                  {"SSH-2.0-3.2.3 KELVARIN SSH for Windows", true},
                  {"SSH-2.0-WINDOWS server", true}};
  // The word is found whatever its case: both Windows and WINDOWS count, and the OpenSSH line has
  // neither.
  for (const auto& v : versions) {
    client_->remoteVersion = v.version;
    EXPECT_EQ(client_->IsWindowsServer(), v.windows) << v.version;
  }
  std::string newline = "unchanged";
  // Until a newline has been set the call returns 0 and leaves the caller's string as it was.
  EXPECT_EQ(client_->GetRemoteNewline(&newline), 0);
  EXPECT_EQ(newline, "unchanged");
  client_->SetRemoteNewline("\r\n");
  EXPECT_EQ(client_->GetRemoteNewline(&newline), 1);
  EXPECT_EQ(newline, "\r\n");

  // A marker value that is never dereferenced; finding it unchanged shows that the call wrote
  // nothing.
  char* cipher = reinterpret_cast<char*>(1);
  client_->GetTransportInfo(&cipher, nullptr, nullptr);  // no transport yet
  EXPECT_EQ(cipher, reinterpret_cast<char*>(1));

  // Borrowed from the stack; Detach clears the pointer before the client is deleted.
  client_->m_client->config = stack_.config();
  client_->SetX11Display(7);
  EXPECT_EQ(stack_.config()->x11_display, 7);
}

// Over SSH1 the tunnels are part of the session's set-up, which the SSH1
// client runs after the login: asking for them only fills the
// configuration, in the order asked, and the remote tunnel's result comes
// from the application (SshClientConnection), not from here.
TEST(ServicesSsh1Test, TunnelsGoIntoTheConfigurationInTheOrderAsked) {
  CConfig store;
  RegisterDefaultSettings(&store);
  CSshProtocolClient client(&store);
  client.isSsh2 = 0;
  // Allocated for this client and left with it, unlike the SSH2 tests, which clear a pointer that
  // belongs to the stack.
  client.m_client->config = ssh_config_allocate(1);
  std::vector<int> results;
  auto proc = [](int ok, void* context) { static_cast<std::vector<int>*>(context)->push_back(ok); };
  // Returns 1 for a request that was recorded; no listener is opened at this point.
  EXPECT_EQ(client.ForwardLocal(8022, "intra", 22, 1, "tcp"), 1);
  EXPECT_EQ(client.ForwardLocal(8080, "web", 80, 1, "tcp"), 1);
  client.ForwardRemote(2222, "127.0.0.1", 22, "tcp", proc, &results);
  client.ForwardRemote(3333, "localhost", 33, "tcp", proc, &results);
  // The remote result callback must not run from these calls, not even to report success.
  EXPECT_TRUE(results.empty());
  // Follows the next pointers and writes each forward as listening port, host and target port, so
  // one string comparison checks both content and order.
  auto chain = [](SshForward f) {
    std::string text;
    for (; f != nullptr; f = f->next)
      text += std::string(f->local_port) + ":" + f->remote_host + ":" + f->remote_port + " ";
    return text;
  };
  EXPECT_EQ(chain(client.m_client->config->LocalForward), "8022:intra:22 8080:web:80 ");
  EXPECT_EQ(chain(client.m_client->config->RemoteForward), "2222:127.0.0.1:22 3333:localhost:33 ");
  // Each has its record, counted as started.
  for (int port : {8022, 8080}) EXPECT_TRUE(client.HasTunnel(1, port)) << port;
  for (int port : {2222, 3333}) EXPECT_TRUE(client.HasTunnel(2, port)) << port;
  int active = 0;
  SshDlList list = client.GetTunnels();
  for (ssh_dllist_rewind(list); ssh_dllist_is_current_valid(list); ssh_dllist_fw(list, 1))
    active += static_cast<TunnelRecord*>(ssh_dllist_current(list))->status;
  // The statuses are added up: two local and two remote records at 1 each give 4.
  EXPECT_EQ(active, 4);
}

}  // namespace

// The session channel against our server role: the start requests in
// order with their payloads, what the server may send on the channel, and
// the release of refused channels.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session/sshchsession.h"
#include "qsh32/util/sshencode.h"
#include "tests/client/session/sshchannel_test_support.h"

namespace {

using sessiontest::CommonStack;
using sessiontest::OpenAnswer;
using sessiontest::RecordingCommands;
using sessiontest::SeenRequest;
using sessiontest::SessionEvents;
using ssh2test::Bool;
using ssh2test::Endpoint;
using ssh2test::HexOf;
using ssh2test::RunUntil;
using ssh2test::Settle;
using ssh2test::Str;
using ssh2test::U32;

// Stands in for the X11 module's sender.
void SendTestX11Request(SshCommon common, int channel_id) {
  // The x11-req fields in order: single connection, authentication protocol, cookie in hex, screen
  // number.
  std::string payload = Bool(false) + Str("MIT-MAGIC-COOKIE-1") + Str("00ff") + U32(0);
  // No reply handler is given, so the request goes out with want-reply false, as the start test
  // expects.
  ssh_conn_send_channel_request(common->conn, channel_id, "x11-req",
                                reinterpret_cast<const unsigned char*>(payload.data()),
                                payload.size(), nullptr, nullptr);
}

// The channel requests the client sent: name and want-reply flag.
std::vector<std::pair<std::string, bool>> SentRequests(const ssh2test::FakeTransport& t) {
  // Filled in the order the messages were sent, so callers can compare whole sequences.
  std::vector<std::pair<std::string, bool>> out;
  for (const std::string& m : t.from_client) {
    if (m.empty() || static_cast<unsigned char>(m[0]) != SSH_MSG_CHANNEL_REQUEST) continue;
    const unsigned char* name;
    size_t name_len;
    uint32_t channel;
    int want_reply;
    // Decoding starts after the type byte and stops at the want-reply flag; the request's own
    // payload follows and is left unread.
    if (!ssh_decode_array(reinterpret_cast<const unsigned char*>(m.data()) + 1, m.size() - 1,
                          SSH_FORMAT_UINT32, &channel, SSH_FORMAT_UINT32_STR_NOCOPY, &name,
                          &name_len, SSH_FORMAT_BOOLEAN, &want_reply, SSH_FORMAT_END))
      continue;
    // The decoded name points into the message, so it is copied out here.
    out.push_back({std::string(reinterpret_cast<const char*>(name), name_len), want_reply != 0});
  }
  return out;
}

// The window and largest packet of the first channel the client opened.
std::pair<uint32_t, uint32_t> OpenedWindow(const ssh2test::FakeTransport& t) {
  for (const std::string& m : t.from_client) {
    if (m.empty() || static_cast<unsigned char>(m[0]) != SSH_MSG_CHANNEL_OPEN) continue;
    const unsigned char* type;
    size_t type_len;
    uint32_t channel, window, packet;
    // After the message type come the channel type, the sender's channel number, the initial
    // window and the largest packet.
    if (ssh_decode_array(reinterpret_cast<const unsigned char*>(m.data()) + 1, m.size() - 1,
                         SSH_FORMAT_UINT32_STR_NOCOPY, &type, &type_len, SSH_FORMAT_UINT32,
                         &channel, SSH_FORMAT_UINT32, &window, SSH_FORMAT_UINT32, &packet,
                         SSH_FORMAT_END))
      return {window, packet};
  }
  // Zeros tell the caller that no channel open was found.
  return {0, 0};
}

// Holds one client and server pair over the fake transport. SetUp only prepares it: a test calls
// stack_.Up() itself, then Start, then waits for events_ to fill, and after that may send requests
// from the server's side.
class SessionChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sender hook is shared by the whole process, so the previous one is kept and put back in
    // TearDown.
    x11_request_before_ = ssh_channel_session_set_x11_request_proc(SendTestX11Request);
    // Registered before login, so that the server knows the session type when the first channel
    // opens.
    stack_.server_types.push_back(commands_.Type());
    stack_.config()->ForwardAgent = 0;  // on by default
  }
  void TearDown() override { ssh_channel_session_set_x11_request_proc(x11_request_before_); }

  // Opens a session the way the connection's openers do.
  SessionChannel Start(uint32_t cols, uint32_t rows, bool auto_close, bool is_subsystem,
                       const char* command, bool pty, const char* term, bool x11,
                       SshStream err = nullptr, const char* const* env = nullptr) {
    SshStream channel_end, app_end;
    ssh_stream_pair_create(&channel_end, &app_end);
    app_ = std::make_unique<Endpoint>(app_end);
    // The tests take the handle from events_ instead, which drops it again when the channel
    // closes.
    return ssh_channel_session_start(cols, rows, stack_.common, channel_end, err, auto_close,
                                     is_subsystem, command, pty, term, env, x11,
                                     SessionEvents::OnOpen, SessionEvents::OnClose, &events_);
  }
  // Also true after a refused open, since a failure is recorded as 0; tests that care check the
  // value.
  bool WaitOpened() {
    return RunUntil([this] { return !events_.opened.empty(); });
  }
  bool WaitClosed() {
    return RunUntil([this] { return !events_.closed.empty(); });
  }
  // Sends a request from the server on the session's channel; the answer
  // (1 accepted, 0 refused) lands in server_replies_.
  void ServerRequest(const char* name, const std::string& payload) {
    // Set when the server records a request, so it is null until the session has sent one; waiting
    // for the open first makes sure of that.
    SshConnServerSession s = commands_.last_session;
    ssh_conn_send_channel_request(ssh_conn_server_session_conn(s),
                                  ssh_conn_server_session_channel(s), name,
                                  reinterpret_cast<const unsigned char*>(payload.data()),
                                  payload.size(), OnServerReply, this);
  }
  // Replies on a channel come in the order of its requests, so the nth entry belongs to the nth
  // ServerRequest.
  static void OnServerReply(bool success, const unsigned char*, size_t, void* context) {
    static_cast<SessionChannelTest*>(context)->server_replies_.push_back(success ? 1 : 0);
  }
  // Counts the replies since the test began, not since the last wait.
  bool WaitReplies(size_t n) {
    return RunUntil([this, n] { return server_replies_.size() >= n; });
  }

  SessionEvents events_;        // hears of channels until the stack goes
  RecordingCommands commands_;  // outlives the stack
  CommonStack stack_;
  // Declared after stack_, so the window's end is destroyed before the connection.
  std::unique_ptr<Endpoint> app_;
  std::vector<int> server_replies_;
  SshSessionX11RequestProc x11_request_before_ = nullptr;
};

// The three openers of the connection, with every combination of agent
// forwarding, SSH1 agent compatibility and X11: the exact requests, their
// payloads, and which of them want a reply.
TEST_F(SessionChannelTest, StartRequestsFollowTheOpenerAndTheConfiguration) {
  enum Opener { kTerminal, kSftp, kConnectionId };
  // Three openers with eight flag sets give 24 rounds, each on a new login.
  for (Opener opener : {kTerminal, kSftp, kConnectionId}) {
    for (int flags = 0; flags < 8; flags++) {
      // The bits are independent: flags 5 means agent forwarding and X11 without SSH1
      // compatibility.
      bool forward_agent = flags & 1, ssh1_compat = flags & 2, x11 = flags & 4;
      SCOPED_TRACE("opener " + std::to_string(opener) + " flags " + std::to_string(flags));
      // Declared ahead of the stack, as are the events and the stream owner, so that they outlive
      // the connection that uses them.
      RecordingCommands commands;
      SessionEvents events;
      // Without auto-close the channel leaves its stream to the opener.
      std::unique_ptr<SshStreamRec, void (*)(SshStream)> own_stream(nullptr, ssh_stream_destroy);
      CommonStack stack;
      stack.server_types.push_back(commands.Type());
      stack.config()->ForwardAgent = forward_agent;
      stack.config()->Ssh1AgentCompatibility = ssh1_compat ? 2 : 0;
      ASSERT_TRUE(stack.Up());
      SshStream channel_end, app_end;
      ssh_stream_pair_create(&channel_end, &app_end);
      Endpoint app(app_end);
      if (opener == kTerminal) {
        ssh_channel_session_start(80, 24, stack.common, channel_end, nullptr, true, false,
                                  nullptr, true, "xterm", nullptr, x11, SessionEvents::OnOpen,
                                  SessionEvents::OnClose, &events);
      } else {
        // These openers pass auto-close false, so the test owns the channel's stream and destroys
        // it once the stack has gone.
        own_stream.reset(channel_end);
        // The connection-id opener has no window and passes size 0 by 0; with no pty asked for,
        // the size appears in no request.
        ssh_channel_session_start(opener == kSftp ? 80 : 0, opener == kSftp ? 24 : 0,
                                  stack.common, channel_end, nullptr, false, true,
                                  opener == kSftp ? "sftp" : "connection-id", false, nullptr,
                                  nullptr, false, SessionEvents::OnOpen, SessionEvents::OnClose,
                                  &events);
      }
      ASSERT_TRUE(RunUntil([&] { return !events.opened.empty(); }));
      EXPECT_EQ(events.opened, std::vector<int>{1});

      // Built in the order the requests have to go out: pty, X11, agent, and last the one that
      // starts the program.
      std::vector<SeenRequest> want;
      std::vector<std::pair<std::string, bool>> want_sent;
      if (opener == kTerminal) {
        // Terminal name, 80 columns, 24 rows, width and height in pixels as 0, then an empty
        // string of terminal modes, which is just its zero length.
        want.push_back({"pty-req", HexOf(Str("xterm") + U32(80) + U32(24) + U32(0) + U32(0) +
                                         U32(0))});
        want_sent.push_back({"pty-req", false});
        // Only the terminal opener passes the X11 flag on, so for the other two the bit has to
        // change nothing.
        if (x11) {
          want.push_back({"x11-req", HexOf(Bool(false) + Str("MIT-MAGIC-COOKIE-1") +
                                           Str("00ff") + U32(0))});
          want_sent.push_back({"x11-req", false});
        }
      }
      if (forward_agent) {
        want.push_back({"auth-agent-req", ""});
        want_sent.push_back({"auth-agent-req", false});
        // SSH1 compatibility counts only together with forwarding: flags 2 alone expects no agent
        // request.
        if (ssh1_compat) {
          want.push_back({"auth-ssh1-agent-req", ""});
          want_sent.push_back({"auth-ssh1-agent-req", false});
        }
      }
      if (opener == kTerminal) {
        want.push_back({"shell", ""});
        // Of these requests only the starting one asks for a reply, which lets the client learn
        // whether the program was started.
        want_sent.push_back({"shell", true});
      } else {
        std::string name = opener == kSftp ? "sftp" : "connection-id";
        want.push_back({"subsystem", HexOf(Str(name))});
        want_sent.push_back({"subsystem", true});
      }
      // The payloads are compared as the server received them; the want-reply flags are read from
      // the client's raw messages, since the server's record lacks them.
      EXPECT_EQ(commands.seen, want);
      EXPECT_EQ(SentRequests(stack.transport), want_sent);
      // File transfers get a bulk window; shells and commands the usual one.
      std::pair<uint32_t, uint32_t> window =
          opener == kSftp ? std::make_pair(2097152u, 32768u) : std::make_pair(100000u, 8192u);
      EXPECT_EQ(OpenedWindow(stack.transport), window);
    }
  }
}

TEST_F(SessionChannelTest, FinalRequestPrefersSubsystemThenCommandThenShell) {
  // The subsystem flag decides first, then whether there is a command; a null command without the
  // flag means a shell.
  struct Case {
    bool is_subsystem;
    const char* command;
    const char* request;
    std::string payload;
  } cases[] = {
      {true, "sftp", "subsystem", Str("sftp")},
      {false, "echo hi", "exec", Str("echo hi")},
      {false, nullptr, "shell", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RecordingCommands commands;
    SessionEvents events;
    CommonStack stack;
    stack.server_types.push_back(commands.Type());
    stack.config()->ForwardAgent = 0;
    ASSERT_TRUE(stack.Up());
    SshStream channel_end, app_end;
    ssh_stream_pair_create(&channel_end, &app_end);
    Endpoint app(app_end);
    ssh_channel_session_start(80, 24, stack.common, channel_end, nullptr, true, c.is_subsystem,
                              c.command, false, nullptr, nullptr, false, SessionEvents::OnOpen,
                              SessionEvents::OnClose, &events);
    ASSERT_TRUE(RunUntil([&] { return !events.opened.empty(); }));
    // With no pty, X11, agent or environment the final request is the only one sent.
    ASSERT_EQ(commands.seen.size(), 1u);
    EXPECT_EQ(commands.seen[0], (SeenRequest{c.request, HexOf(c.payload)}));
  }
}

TEST_F(SessionChannelTest, EnvironmentNamesAreAnythingButTheEqualsSign) {
  ASSERT_TRUE(stack_.Up());
  // Each entry is split at its first equals sign, so "A-B=x=y" gives the name A-B and the value
  // x=y, and an empty value is still sent. An entry with an empty name or without the sign is
  // skipped, and the null ends the list.
  const char* env[] = {"LANG=C", "A-B=x=y", "weird.name_1=", "=novalue", "noequals", nullptr};
  Start(80, 24, true, false, "echo hi", false, nullptr, false, nullptr, env);
  ASSERT_TRUE(WaitOpened());
  // The variables have to arrive before exec, or the command would start without them.
  std::vector<SeenRequest> want = {
      {"env", HexOf(Str("LANG") + Str("C"))},
      {"env", HexOf(Str("A-B") + Str("x=y"))},
      {"env", HexOf(Str("weird.name_1") + Str(""))},
      {"exec", HexOf(Str("echo hi"))},
  };
  EXPECT_EQ(commands_.seen, want);
  // Unlike pty-req, the env requests ask for a reply too.
  for (const auto& sent : SentRequests(stack_.transport)) EXPECT_TRUE(sent.second) << sent.first;
}

TEST_F(SessionChannelTest, ExitStatusMustDecodeExactlyAndTheLaterOneWins) {
  ASSERT_TRUE(stack_.Up());
  Start(80, 24, true, false, nullptr, true, "vt100", false);
  ASSERT_TRUE(WaitOpened());
  ServerRequest("exit-status", U32(7));          // 4 bytes: stored
  ServerRequest("exit-status", "");              // 0 bytes
  ServerRequest("exit-status", U32(5).substr(0, 3));
  ServerRequest("exit-status", U32(5) + "x");    // 5 bytes
  ServerRequest("exit-status", U32(9));          // the later value
  ServerRequest("exit-status", U32(4) + U32(4));
  ASSERT_TRUE(WaitReplies(6));
  // Only the two 4-byte payloads are accepted; those of 0, 3, 5 and 8 bytes are refused.
  EXPECT_EQ(server_replies_, (std::vector<int>{1, 0, 0, 0, 1, 0}));
  ssh_channel_session_close(events_.session);
  ASSERT_TRUE(WaitClosed());
  // The status is 9, not 4: the refused request after it left the stored value alone.
  EXPECT_EQ(events_.closed, std::vector<uint32_t>{9});
  // The closed session has given back its place in the connection's channel count.
  EXPECT_EQ(stack_.common->numChannels, 0);
}

TEST_F(SessionChannelTest, ExitStatusFromTheCommandReachesCloseNotify) {
  ASSERT_TRUE(stack_.Up());
  // The scripted command prints a line and exits with the number it is given.
  Start(80, 24, true, false, "fail 3", false, nullptr, false);
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(events_.opened, std::vector<int>{1});
  EXPECT_EQ(events_.closed, std::vector<uint32_t>{3});
  // No error stream was passed, and only standard output may show up here.
  EXPECT_EQ(app_->received, "failing\n");
}

TEST_F(SessionChannelTest, NoExitStatusGivesZero) {
  ASSERT_TRUE(stack_.Up());
  Start(80, 24, true, false, nullptr, true, "vt100", false);
  ASSERT_TRUE(WaitOpened());
  // The client closes while the shell is still running, so the server has sent no exit status.
  ssh_channel_session_close(events_.session);
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(events_.closed, std::vector<uint32_t>{0});
}

TEST_F(SessionChannelTest, ServerRequestsOtherThanTheExitOnesAreRefused) {
  ASSERT_TRUE(stack_.Up());
  Start(80, 24, true, false, nullptr, true, "vt100", false);
  ASSERT_TRUE(WaitOpened());
  // An exit-signal starts with either a name string or a signal number, then has the core flag,
  // message and language. The refused ones lack the language, carry an extra byte or are empty;
  // the last two cases are requests a client does not serve.
  struct Case {
    const char* name;
    std::string payload;
    int accepted;
  } cases[] = {
      {"exit-signal", Str("TERM") + Bool(true) + Str("killed") + Str(""), 1},
      {"exit-signal", U32(9) + Bool(false) + Str("killed") + Str("en"), 1},
      {"exit-signal", Str("TERM") + Bool(true) + Str("killed"), 0},
      {"exit-signal", U32(9) + Bool(false) + Str("killed") + Str("") + "x", 0},
      {"exit-signal", "", 0},
      {"keepalive@example.org", "", 0},
      {"window-change", U32(1) + U32(2) + U32(0) + U32(0), 0},
  };
  // Only the well-formed signals reach a listener, with their session.
  static std::vector<std::string> heard;
  // The listener is a plain function pointer, so its lambda cannot capture and uses static
  // variables; clearing them keeps a repeated run from seeing old entries.
  heard.clear();
  static SessionChannel session;
  session = events_.session;
  ssh_channel_session_set_exit_signal_proc(
      [](SessionChannel s, const char* name, uint32_t number, bool core) {
        // A missing name is written as "-" and a handle other than this session's gets the prefix
        // "other ", so one string comparison covers the arguments.
        heard.push_back(std::string(s == session ? "" : "other ") + (name ? name : "-") + " " +
                        std::to_string(number) + (core ? " core" : ""));
      });
  for (const Case& c : cases) ServerRequest(c.name, c.payload);
  ASSERT_TRUE(WaitReplies(sizeof cases / sizeof cases[0]));
  // The listener is set for the whole process, so it is removed once the replies are in, before
  // any check.
  ssh_channel_session_set_exit_signal_proc(nullptr);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(server_replies_[i], cases[i].accepted) << i << " " << cases[i].name;
  // The named form reports number 0 and the numbered form no name; the five refused requests add
  // nothing.
  EXPECT_EQ(heard, (std::vector<std::string>{"TERM 0 core", "- 9"}));
  EXPECT_EQ(events_.closed.size(), 0u);  // the session goes on
}

TEST(SessionExitSignalTest, BothFormsDecode) {
  // Both forms begin with four bytes, a string length here and the signal number in the next.
  // Taken as a length, the 15 there would need more than the 13 bytes that follow it, so only the
  // numbered reading fits.
  std::string rfc = Str("KILL") + Bool(true) + Str("gone") + Str("en");
  std::string numbered = U32(15) + Bool(false) + Str("term") + Str("");
  char* name;
  uint32_t number;
  bool core;
  char* message;
  ASSERT_TRUE(ssh_channel_session_decode_exit_signal(
      reinterpret_cast<const unsigned char*>(rfc.data()), rfc.size(), &name, &number, &core,
      &message));
  EXPECT_STREQ(name, "KILL");
  EXPECT_TRUE(core);
  EXPECT_STREQ(message, "gone");
  // The decoded strings belong to the caller and are released with ssh_xfree.
  ssh_xfree(name);
  ssh_xfree(message);
  ASSERT_TRUE(ssh_channel_session_decode_exit_signal(
      reinterpret_cast<const unsigned char*>(numbered.data()), numbered.size(), &name, &number,
      &core, &message));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(number, 15u);
  EXPECT_FALSE(core);
  EXPECT_STREQ(message, "term");
  // The numbered form gave a null name, so only the message is left to release.
  ssh_xfree(message);
}

TEST_F(SessionChannelTest, WindowChangeCarriesTheNewSizeWithoutReply) {
  ASSERT_TRUE(stack_.Up());
  Start(80, 24, true, false, nullptr, true, "vt100", false);
  ASSERT_TRUE(WaitOpened());
  ssh_channel_session_window_change(events_.session, 132, 43, 0, 0);
  // The pty-req and shell requests are already recorded once the open is reported, so back() has
  // an element from the first check on.
  ASSERT_TRUE(RunUntil([this] { return commands_.seen.back().name == "window-change"; }));
  // Columns come before rows, followed by the pixel sizes.
  EXPECT_EQ(commands_.seen.back().hex, HexOf(U32(132) + U32(43) + U32(0) + U32(0)));
  auto sent = SentRequests(stack_.transport);
  EXPECT_EQ(sent.back(), std::make_pair(std::string("window-change"), false));
}

TEST_F(SessionChannelTest, StderrGoesToTheErrorStream) {
  ASSERT_TRUE(stack_.Up());
  // A second pair, so that the error output can be read apart from the window's.
  SshStream err_channel, err_app;
  ssh_stream_pair_create(&err_channel, &err_app);
  Endpoint err(err_app);
  Start(80, 24, true, false, "fail 2", false, nullptr, false, err_channel);
  ASSERT_TRUE(WaitClosed());
  // The session's close may be reported before this stream has handed over its data; its end of
  // input shows that everything has arrived.
  ASSERT_TRUE(RunUntil([&] { return err.input_ended; }));
  EXPECT_EQ(err.received, "oops\n");
  EXPECT_EQ(app_->received, "failing\n");
}

// A refused open: one failure report, one close notification, the channel
// count back where it was, and an auto-closed error stream released.
TEST(SessionRefusedTest, RefusedOpenReleasesOnce) {
  SessionEvents events;
  CommonStack stack;  // the server serves no sessions
  ASSERT_TRUE(stack.Up());
  SshStream channel_end, app_end, err_channel, err_app;
  ssh_stream_pair_create(&channel_end, &app_end);
  ssh_stream_pair_create(&err_channel, &err_app);
  Endpoint app(app_end), err(err_app);
  ssh_channel_session_start(80, 24, stack.common, channel_end, err_channel, true, false, nullptr,
                            true, "vt100", nullptr, false, SessionEvents::OnOpen,
                            SessionEvents::OnClose, &events);
  // The channel is counted as soon as it is started, before the server has answered.
  EXPECT_EQ(stack.common->numChannels, 1);
  ASSERT_TRUE(RunUntil([&] { return !events.closed.empty(); }));
  // Gives a second report or notification time to arrive, so that the exact comparisons below
  // would catch it.
  Settle();
  EXPECT_EQ(events.opened, std::vector<int>{0});
  EXPECT_EQ(events.closed, std::vector<uint32_t>{0});
  EXPECT_EQ(stack.common->numChannels, 0);
  // The end of input on the far side is how the release of the error stream can be seen.
  EXPECT_TRUE(RunUntil([&] { return err.input_ended; }));
}

// The server refuses the final request: failure, then the channel closes.
TEST(SessionRefusedTest, RefusedStartClosesTheChannel) {
  RecordingCommands commands;
  commands.params.command = nullptr;  // start requests are refused
  SessionEvents events;
  CommonStack stack;
  stack.server_types.push_back(commands.Type());
  ASSERT_TRUE(stack.Up());
  auto app = sessiontest::StartShell(stack.common, &events);
  ASSERT_TRUE(RunUntil([&] { return !events.closed.empty(); }));
  // The server accepted the channel itself, but the caller hears of failure, because success is
  // reported only after the start request is granted.
  EXPECT_EQ(events.opened, std::vector<int>{0});
  EXPECT_EQ(events.closed.size(), 1u);
  EXPECT_EQ(stack.common->numChannels, 0);
  // The server's session existed by then, so it has to be closed as well, and just once.
  EXPECT_EQ(commands.closed, 1);
}

// Without channels or holds a connection that may end, ends.
TEST(SessionRefusedTest, LastChannelGoneEndsTheConnection) {
  RecordingCommands commands;
  SessionEvents events;
  CommonStack stack;
  stack.server_types.push_back(commands.Type());
  // Logs in without the hold that keeps a connection up, so the channel count alone decides when
  // it ends.
  ASSERT_TRUE(stack.Up(false));
  SshStream channel_end, app_end;
  ssh_stream_pair_create(&channel_end, &app_end);
  Endpoint app(app_end);
  // The command exits by itself with status 0, so the channel closes without the test's help.
  ssh_channel_session_start(80, 24, stack.common, channel_end, nullptr, true, false, "fail 0",
                            false, nullptr, nullptr, false, SessionEvents::OnOpen,
                            SessionEvents::OnClose, &events);
  ASSERT_TRUE(RunUntil([&] { return stack.destroyed == 1; }));
  EXPECT_EQ(events.closed, std::vector<uint32_t>{0});
}

TEST(SessionIncomingTest, SessionOpenedByTheServerIsRefused) {
  CommonStack stack;
  ASSERT_TRUE(stack.Up());
  OpenAnswer answer;
  // Calls the opener directly, and the refusal is given before the call returns, so the answer is
  // read without running the loop.
  ssh_channel_session_open(stack.common->conn, "session", 5, nullptr, 0, OpenAnswer::Completion,
                           &answer, stack.common);
  EXPECT_EQ(answer.result, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);

  // And through the connection's table, on the wire.
  struct Done {
    // No answer yet; the wait below ends when the callback stores a reason code, none of which is
    // negative.
    int result = -1;
    static void Proc(int result, int, const unsigned char*, size_t, void* context) {
      static_cast<Done*>(context)->result = result;
    }
  } done;
  SshStream mine, other;
  ssh_stream_pair_create(&mine, &other);
  // Owns the far end of the pair for the length of the test.
  Endpoint keep(other);
  // Here the server sends a real channel open, so the refusal has to travel back through the
  // transport and the loop has to run.
  ssh_conn_server_open_session(stack.server_conn, mine, Done::Proc, &done);
  ASSERT_TRUE(RunUntil([&] { return done.result >= 0; }));
  EXPECT_EQ(done.result, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
}

}  // namespace

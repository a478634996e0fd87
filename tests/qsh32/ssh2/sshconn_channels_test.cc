// Channels of the connection protocol, client role against server role in
// process: session channels with exec and exit status, server-initiated
// opens with the default packet sizes, flow control under bulk data, EOF
// and close handshakes, channel requests and byte counters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/ssh2/sshauthscript.h"
#include "qsh32/ssh2/sshconnserver.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace ssh2test {
namespace {

class ConnChannels : public LoggedInTest {
 protected:
  // Runs a command on a new session channel until the channel is gone.
  void Run(ClientSession& s, const std::string& command) {
    ASSERT_GE(s.Open(stack_.client_conn), 0);
    ASSERT_TRUE(RunUntil([&] { return s.open_result >= 0; }));
    ASSERT_EQ(SSH_OPEN_OK, s.open_result);
    ASSERT_TRUE(s.Exec(command));
    ASSERT_TRUE(RunUntil([&] { return s.destroyed > 0; }));
  }
};

// Messages of one kind as sent by one side.
std::vector<std::string> Sent(const std::vector<std::string>& messages, unsigned int msg) {
  std::vector<std::string> out;
  for (const std::string& m : messages)
    if (!m.empty() && static_cast<unsigned char>(m[0]) == msg) out.push_back(m);
  return out;
}

uint32_t Field(const std::string& message, size_t offset) {
  return ssh_get_uint32(reinterpret_cast<const unsigned char*>(message.data()) + offset);
}

TEST_F(ConnChannels, SessionRunsExecAndReturnsItsExitStatus) {
  Up();
  struct Case {
    const char* command;
    std::string output;
    std::string error_output;
    bool has_status;
    uint32_t status;
    std::string signal;
  };
  const Case cases[] = {
      {"echo hello world", "hello world\n", "", true, 0, ""},
      {"fail 3", "failing\n", "oops\n", true, 3, ""},
      {"signal TERM", "", "", false, 0, Str("TERM") + Bool(true) + Str("killed") + Str("")},
      {"signum 9", "", "", false, 0, U32(9) + Bool(false) + Str("killed") + Str("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ClientSession s;
    Run(s, c.command);
    EXPECT_EQ(std::vector<int>{1}, s.replies);
    EXPECT_EQ(c.output, s.app->received);
    EXPECT_TRUE(s.app->input_ended);
    EXPECT_EQ(c.error_output, s.err->received);
    EXPECT_EQ(c.has_status, s.has_exit_status);
    EXPECT_EQ(c.status, s.exit_status);
    EXPECT_EQ(c.signal, s.exit_signal);
    EXPECT_EQ(1, s.destroyed);
    EXPECT_EQ(c.output.size() + c.error_output.size(), s.final_received);
  }
  // The client is done with a channel when it has sent its close; the
  // server counts it when that close has come.
  EXPECT_TRUE(RunUntil([&] { return commands_.closed >= 4; }));
  EXPECT_EQ(4, commands_.closed);
  // The exit status follows the output's EOF and precedes the close.
  std::vector<unsigned int> order;
  for (const std::string& m : stack_.transport.from_server) {
    unsigned int msg = static_cast<unsigned char>(m[0]);
    if (msg == SSH_MSG_CHANNEL_EOF || msg == SSH_MSG_CHANNEL_REQUEST || msg == SSH_MSG_CHANNEL_CLOSE)
      order.push_back(msg);
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ((std::vector<unsigned int>{SSH_MSG_CHANNEL_EOF, SSH_MSG_CHANNEL_REQUEST,
                                       SSH_MSG_CHANNEL_CLOSE}),
            std::vector<unsigned int>(order.begin(), order.begin() + 3));
}

TEST_F(ConnChannels, RequestsAreAnsweredOnlyWhenAReplyIsWanted) {
  Up();
  ClientSession s;
  ASSERT_GE(s.Open(stack_.client_conn), 0);
  ASSERT_TRUE(RunUntil([&] { return s.open_result == SSH_OPEN_OK; }));
  size_t answers_before = Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_SUCCESS).size() +
                          Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_FAILURE).size();
  std::string pty = Str("vt100") + U32(80) + U32(24) + U32(0) + U32(0) + Str("");
  ASSERT_TRUE(s.Send("pty-req", pty, false));
  ASSERT_TRUE(s.Send("no-such-request", "", false));
  ASSERT_TRUE(s.Send("env", Str("LANG") + Str("C"), true));
  ASSERT_TRUE(s.Send("no-such-request", "", true));
  ASSERT_TRUE(s.Exec("echo done"));
  ASSERT_TRUE(RunUntil([&] { return s.destroyed > 0; }));
  EXPECT_EQ((std::vector<int>{1, 0, 1}), s.replies);
  size_t answers = Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_SUCCESS).size() +
                   Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_FAILURE).size();
  EXPECT_EQ(3u, answers - answers_before);
  EXPECT_EQ((std::vector<std::string>{"pty-req", "no-such-request", "env", "no-such-request",
                                      "exec"}),
            commands_.requests);
  // The client answers the server's exit-status not at all (no reply wanted).
  EXPECT_EQ(0u, Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_SUCCESS).size());
}

TEST_F(ConnChannels, PendingRepliesAreAnsweredWithFailureWhenTheChannelGoes) {
  Up();
  ClientSession s;
  ASSERT_GE(s.Open(stack_.client_conn), 0);
  ASSERT_TRUE(RunUntil([&] { return s.open_result == SSH_OPEN_OK; }));
  // The server's answers are lost on the way.
  stack_.transport.tap = [](bool from_client, std::string* m) {
    return from_client || static_cast<unsigned char>((*m)[0]) != SSH_MSG_CHANNEL_SUCCESS;
  };
  ASSERT_TRUE(s.Send("env", Str("A") + Str("1"), true));
  ASSERT_TRUE(s.Send("env", Str("B") + Str("2"), true));
  ASSERT_TRUE(RunUntil([&] { return commands_.requests.size() == 2; }));
  ssh_conn_channel_close(stack_.client_conn, s.id);
  ASSERT_TRUE(RunUntil([&] { return s.destroyed > 0; }));
  EXPECT_EQ((std::vector<int>{0, 0}), s.replies);
  EXPECT_EQ(1, s.destroyed);
}

TEST_F(ConnChannels, BulkDataFlowsUnderBothWindowsInPacketsOfTheAgreedSize) {
  Up();
  const std::string data = Pattern(1024 * 1024 + 17);
  ClientSession s;
  ASSERT_GE(s.Open(stack_.client_conn, 16384, 4096), 0);
  ASSERT_TRUE(RunUntil([&] { return s.open_result >= 0; }));
  ASSERT_TRUE(s.Exec("cat"));
  s.app->Write(data);
  s.app->EndOutput();
  ASSERT_TRUE(RunUntil([&] { return s.destroyed > 0; }, 20000));
  EXPECT_EQ(data.size(), s.app->received.size());
  EXPECT_TRUE(s.app->received == data);
  EXPECT_TRUE(s.has_exit_status);
  EXPECT_EQ(data.size(), s.final_received);
  EXPECT_EQ(data.size(), s.final_sent);
  // The server never sends more than the client's packet size, the client
  // never more than the server's default; both give their windows back.
  for (const std::string& m : Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_DATA))
    ASSERT_LE(Field(m, 5), 4096u);
  size_t largest = 0;
  for (const std::string& m : Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_DATA))
    largest = std::max<size_t>(largest, Field(m, 5));
  EXPECT_LE(largest, SSH_CONN_DEFAULT_MAX_PACKET_SIZE);
  EXPECT_GT(largest, 4096u);
  EXPECT_GT(Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_WINDOW_ADJUST).size(), 60u);
  EXPECT_GT(Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_WINDOW_ADJUST).size(), 10u);
}

// What a channel's stream gets in several hand-overs inside the process,
// one after the other (a request, then one that waited for a read from a
// local file), is read at once and goes out in one data message.
struct ChainedWrite {
  Endpoint* app;
  std::string last;
  int hops_left;
};

void WriteAtChainEnd(void* p) {
  auto* c = static_cast<ChainedWrite*>(p);
  if (--c->hops_left > 0) {
    ssh_register_timeout(0, 0, WriteAtChainEnd, c);
    return;
  }
  c->app->Write(c->last);
}

TEST_F(ConnChannels, WritesOfOneChainOfHandOversLeaveInOneDataMessage) {
  Up();
  ClientSession s;
  ASSERT_GE(s.Open(stack_.client_conn), 0);
  ASSERT_TRUE(RunUntil([&] { return s.open_result >= 0; }));
  ASSERT_TRUE(s.Exec("cat"));
  std::string expected;
  for (int hops : {1, 5, 12}) {
    SCOPED_TRACE(hops);
    const size_t before = Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_DATA).size();
    ChainedWrite chain{s.app.get(), "second " + std::to_string(hops) + ";", hops};
    s.app->Write("first;");
    ssh_register_timeout(0, 0, WriteAtChainEnd, &chain);
    expected += "first;" + chain.last;
    ASSERT_TRUE(RunUntil([&] { return s.app->received.size() >= expected.size(); }));
    EXPECT_EQ(expected, s.app->received);
    std::vector<std::string> data = Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_DATA);
    ASSERT_EQ(before + 1, data.size());
    EXPECT_EQ(Field(data.back(), 5), 6 + chain.last.size());
  }
  s.app->EndOutput();
  ASSERT_TRUE(RunUntil([&] { return s.destroyed > 0; }));
}

// A stream that answers what it is given from inside its own write, and
// tells the channel at once that the answer is there (as a terminal window
// answers a host's query): "ping" queued at the start, "pong" written back
// when the first "ping" arrives; the input ends after the answer.
class AnsweringStream {
 public:
  AnsweringStream() {
    static const SshStreamMethodsStruct kMethods = {Read, Write, OutputEof, SetCallback, Destroy};
    stream = ssh_stream_create(&kMethods, this);
  }
  SshStream stream;
  std::string written;  // what the channel delivered
  bool destroyed = false;

 private:
  static int Read(void* ctx, unsigned char* buffer, size_t size) {
    auto* s = static_cast<AnsweringStream*>(ctx);
    if (s->input_.empty()) return s->answered_ ? 0 : -1;
    size_t n = std::min(size, s->input_.size());
    memcpy(buffer, s->input_.data(), n);
    s->input_.erase(0, n);
    return static_cast<int>(n);
  }
  static int Write(void* ctx, const unsigned char* data, size_t size) {
    auto* s = static_cast<AnsweringStream*>(ctx);
    s->written.append(reinterpret_cast<const char*>(data), size);
    if (!s->answered_ && s->written.find("ping") != std::string::npos) {
      s->answered_ = true;
      s->input_ += "pong";
      if (s->callback_) s->callback_(SSH_STREAM_INPUT_AVAILABLE, s->callback_context_);
    }
    return static_cast<int>(size);
  }
  static void OutputEof(void*) {}
  static void SetCallback(void* ctx, SshStreamCallback callback, void* context) {
    auto* s = static_cast<AnsweringStream*>(ctx);
    s->callback_ = callback;
    s->callback_context_ = context;
    if (callback) ssh_register_timeout(0, 0, Tell, s);  // "ping" is waiting
  }
  static void Tell(void* ctx) {
    auto* s = static_cast<AnsweringStream*>(ctx);
    if (s->callback_ && !s->destroyed) s->callback_(SSH_STREAM_INPUT_AVAILABLE, s->callback_context_);
  }
  static void Destroy(void* ctx) {
    auto* s = static_cast<AnsweringStream*>(ctx);
    s->destroyed = true;
    ssh_cancel_timeouts(Tell, s);
  }

  std::string input_ = "ping";
  bool answered_ = false;
  SshStreamCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
};

TEST_F(ConnChannels, DataIsDeliveredOnceWhenTheStreamAnswersFromInsideItsWrite) {
  Up();
  AnsweringStream local;
  ClientSession s;
  s.with_stderr = false;
  ASSERT_GE(s.OpenOn(stack_.client_conn, local.stream), 0);
  ASSERT_TRUE(RunUntil([&] { return s.open_result >= 0; }));
  ASSERT_TRUE(s.Exec("cat"));
  // cat echoes "ping", the stream answers "pong", cat echoes that too and
  // ends with the input.
  ASSERT_TRUE(RunUntil([&] { return s.destroyed > 0; }));
  EXPECT_EQ("pingpong", local.written);
  EXPECT_EQ(8u, s.final_received);
  EXPECT_EQ(8u, s.final_sent);
  EXPECT_TRUE(local.destroyed);
}

TEST_F(ConnChannels, DataBeyondTheWindowIsAProtocolError) {
  Up();
  ClientSession s;
  ASSERT_GE(s.Open(stack_.client_conn, 1000, 8192), 0);
  ASSERT_TRUE(RunUntil([&] { return s.open_result == SSH_OPEN_OK; }));
  stack_.transport.ToClient(Byte(SSH_MSG_CHANNEL_DATA) + U32(static_cast<uint32_t>(s.id)) +
                            Str(std::string(1001, 'x')));
  ASSERT_TRUE(stack_.RunUntilClientDisconnect());
  EXPECT_EQ(SSH_DISCONNECT_PROTOCOL_ERROR, stack_.client_rec.disconnects[0].reason);
  ssh_conn_destroy(stack_.client_conn);  // the channel goes with it
  stack_.client_conn = nullptr;
  EXPECT_EQ(1, s.destroyed);
}

TEST_F(ConnChannels, EndOfInputAndCloseHandshakes) {
  Up();
  // The client's input ends: cat sees the end, exits, and the server
  // closes after EOF and exit status.
  ClientSession s;
  ASSERT_GE(s.Open(stack_.client_conn), 0);
  ASSERT_TRUE(RunUntil([&] { return s.open_result >= 0; }));
  ASSERT_TRUE(s.Exec("cat"));
  s.app->Write("last words");
  s.app->EndOutput();
  // The owner may hear of the end before the answering close has passed
  // through the packet layer: wait for both.
  auto closes = [&](const std::vector<std::string>& sent) {
    return Sent(sent, SSH_MSG_CHANNEL_CLOSE).size();
  };
  ASSERT_TRUE(
      RunUntil([&] { return s.destroyed > 0 && closes(stack_.transport.from_client) > 0; }));
  EXPECT_EQ("last words", s.app->received);
  EXPECT_EQ(1u, Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_EOF).size());
  EXPECT_EQ(1u, Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_CLOSE).size());
  EXPECT_EQ(1u, Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_CLOSE).size());

  // The owner closes a running channel: one close each way, both ends go.
  ClientSession t;
  ASSERT_GE(t.Open(stack_.client_conn), 0);
  ASSERT_TRUE(RunUntil([&] { return t.open_result >= 0; }));
  ASSERT_TRUE(t.Exec("cat"));
  ASSERT_TRUE(RunUntil([&] { return commands_.commands.size() == 2; }));
  ssh_conn_channel_close(stack_.client_conn, t.id);
  ssh_conn_channel_close(stack_.client_conn, t.id);  // a second close changes nothing
  ASSERT_TRUE(RunUntil([&] {
    return t.destroyed > 0 && commands_.closed == 2 && closes(stack_.transport.from_client) > 1 &&
           closes(stack_.transport.from_server) > 1;
  }));
  EXPECT_EQ(2u, Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_CLOSE).size());
  EXPECT_EQ(2u, Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_CLOSE).size());
  EXPECT_TRUE(t.app->input_ended);
  EXPECT_FALSE(t.has_exit_status);
}

// A stream that records what is done to it, and whether anything is done
// to it after it was destroyed.
class RecordingStream {
 public:
  RecordingStream() {
    static const SshStreamMethodsStruct kMethods = {Read, Write, OutputEof, SetCallback, Destroy};
    stream = ssh_stream_create(&kMethods, this);
  }
  SshStream stream;
  bool output_ended = false;
  bool has_callback = false;
  bool destroyed = false;
  bool used_after_destroy = false;

 private:
  static RecordingStream* Of(void* ctx) {
    RecordingStream* s = static_cast<RecordingStream*>(ctx);
    if (s->destroyed) s->used_after_destroy = true;
    return s;
  }
  static int Read(void* ctx, unsigned char*, size_t) { return Of(ctx)->output_ended ? 0 : -1; }
  static int Write(void* ctx, const unsigned char*, size_t size) {
    Of(ctx);
    return static_cast<int>(size);
  }
  static void OutputEof(void* ctx) { Of(ctx)->output_ended = true; }
  static void SetCallback(void* ctx, SshStreamCallback callback, void*) {
    Of(ctx)->has_callback = callback != nullptr;
  }
  static void Destroy(void* ctx) { Of(ctx)->destroyed = true; }
};

// A channel whose stream stays its owner's (no auto-close): when the owner
// hears that the channel has gone, the channel has let go of the stream
// and ended its output, so the owner may destroy it there and then.
TEST_F(ConnChannels, AStreamLeftToItsOwnerMayBeFreedWhenTheOwnerHearsTheChannelHasGone) {
  Up();
  struct Owner {
    RecordingStream local;
    int open_result = -1;
    int destroyed = 0;
    bool released_before = false;
    static void Done(int result, int, const unsigned char*, size_t, void* context) {
      static_cast<Owner*>(context)->open_result = result;
    }
    static void Destroy(int, void* context) {
      Owner* o = static_cast<Owner*>(context);
      o->destroyed++;
      o->released_before = o->local.output_ended && !o->local.has_callback;
      ssh_stream_destroy(o->local.stream);
    }
  } owner;
  int id = ssh_conn_send_channel_open(stack_.client_conn, "session", owner.local.stream, false,
                                      false, 100000, 8192, nullptr, 0, nullptr, Owner::Destroy,
                                      &owner, Owner::Done, &owner);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(RunUntil([&] { return owner.open_result >= 0; }));
  ASSERT_EQ(SSH_OPEN_OK, owner.open_result);
  ssh_conn_channel_close(stack_.client_conn, id);
  ASSERT_TRUE(RunUntil([&] { return owner.destroyed > 0; }));
  EXPECT_EQ(1, owner.destroyed);
  EXPECT_TRUE(owner.released_before);
  EXPECT_TRUE(owner.local.destroyed);
  EXPECT_FALSE(owner.local.used_after_destroy);
}

// The client accepts what the server opens towards it by its type table.
struct Accepted {
  std::string type;
  std::string data;
  std::unique_ptr<Endpoint> end;
  bool close_on_eof = true;
  int destroyed = 0;
};

struct ClientTypes {
  std::vector<std::unique_ptr<Accepted>> accepted;

  static void Open(SshConn, const char* type, int, const unsigned char* data, size_t len,
                   SshConnOpenCompletionProc completion, void* completion_context, void* context) {
    ClientTypes* self = static_cast<ClientTypes*>(context);
    if (std::string(type) == "session") {
      completion(SSH_OPEN_ADMINISTRATIVELY_PROHIBITED, nullptr, false, false, 0, 0, nullptr, 0,
                 nullptr, nullptr, nullptr, completion_context);
      return;
    }
    auto a = std::make_unique<Accepted>();
    a->type = type;
    a->data.assign(reinterpret_cast<const char*>(data), len);
    SshStream channel_end, our_end;
    ssh_stream_pair_create(&channel_end, &our_end);
    a->end = std::make_unique<Endpoint>(our_end);
    completion(SSH_OPEN_OK, channel_end, true, true, 30000, 0, nullptr, 0, nullptr, Destroyed,
               a.get(), completion_context);
    self->accepted.push_back(std::move(a));
  }
  static void Destroyed(int, void* context) { static_cast<Accepted*>(context)->destroyed++; }
};

struct OpenResult {
  int result = -1;
  static void Done(int result, int, const unsigned char*, size_t, void* context) {
    static_cast<OpenResult*>(context)->result = result;
  }
};

TEST_F(ConnChannels, ServerInitiatedOpensUseTheDefaultPacketSizes) {
  ClientTypes types;
  for (const char* t : {"session", "x11", "auth-agent", "auth-ssh1-agent", "forwarded-tcpip"})
    stack_.client_types.push_back({t, ClientTypes::Open, &types});
  stack_.client_types.push_back({"direct-tcpip", nullptr, nullptr});
  Up();
  SshConn server = stack_.server_conn;
  struct Case {
    const char* type;
    std::function<int(SshStream, OpenResult*)> open;
    int result;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"session",
       [&](SshStream st, OpenResult* r) { return ssh_conn_server_open_session(server, st, OpenResult::Done, r); },
       SSH_OPEN_ADMINISTRATIVELY_PROHIBITED, ""},
      {"x11",
       [&](SshStream st, OpenResult* r) {
         return ssh_conn_server_open_x11(server, st, "10.1.2.3", 4711, false, OpenResult::Done, r);
       },
       SSH_OPEN_OK, Str("10.1.2.3") + U32(4711)},
      {"x11 in the old form",
       [&](SshStream st, OpenResult* r) {
         return ssh_conn_server_open_x11(server, st, "x11 from 10.1.2.3", 0, true, OpenResult::Done, r);
       },
       SSH_OPEN_OK, Str("x11 from 10.1.2.3")},
      {"auth-agent",
       [&](SshStream st, OpenResult* r) { return ssh_conn_server_open_agent(server, st, false, OpenResult::Done, r); },
       SSH_OPEN_OK, ""},
      {"auth-ssh1-agent",
       [&](SshStream st, OpenResult* r) { return ssh_conn_server_open_agent(server, st, true, OpenResult::Done, r); },
       SSH_OPEN_OK, ""},
      {"forwarded-tcpip",
       [&](SshStream st, OpenResult* r) {
         return ssh_conn_server_open_forwarded_tcpip(server, st, "0.0.0.0", 8080, "192.0.2.7", 50000,
                                                     OpenResult::Done, r);
       },
       SSH_OPEN_OK, Str("0.0.0.0") + U32(8080) + Str("192.0.2.7") + U32(50000)},
      {"direct-tcpip (listed without a handler)",
       [&](SshStream st, OpenResult* r) {
         return ssh_conn_send_channel_open(server, "direct-tcpip", st, true, true, 0, 0, nullptr, 0,
                                           nullptr, nullptr, nullptr, OpenResult::Done, r);
       },
       SSH_OPEN_ADMINISTRATIVELY_PROHIBITED, ""},
      {"unknown type",
       [&](SshStream st, OpenResult* r) {
         return ssh_conn_send_channel_open(server, "no-such-type", st, true, true, 0, 0, nullptr, 0,
                                           nullptr, nullptr, nullptr, OpenResult::Done, r);
       },
       SSH_OPEN_UNKNOWN_CHANNEL_TYPE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    size_t accepted_before = types.accepted.size();
    size_t opens_before = Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_OPEN).size();
    SshStream channel_end, server_end;
    ssh_stream_pair_create(&channel_end, &server_end);
    Endpoint server_side(server_end);
    OpenResult r;
    ASSERT_GE(c.open(channel_end, &r), 0);
    ASSERT_TRUE(RunUntil([&] { return r.result >= 0; }));
    EXPECT_EQ(c.result, r.result);
    // The server's open names the library's window and packet size.
    std::vector<std::string> opens = Sent(stack_.transport.from_server, SSH_MSG_CHANNEL_OPEN);
    ASSERT_EQ(opens_before + 1, opens.size());
    const std::string& open = opens.back();
    size_t type_len = Field(open, 1);
    EXPECT_EQ(SSH_CONN_DEFAULT_WINDOW_SIZE, Field(open, 5 + type_len + 4));
    EXPECT_EQ(SSH_CONN_DEFAULT_MAX_PACKET_SIZE, Field(open, 5 + type_len + 8));
    EXPECT_EQ(c.data, open.substr(5 + type_len + 12));
    if (c.result != SSH_OPEN_OK) {
      EXPECT_EQ(accepted_before, types.accepted.size());
      continue;
    }
    // The client's confirmation: its window and the default packet size.
    const std::string confirmation =
        Sent(stack_.transport.from_client, SSH_MSG_CHANNEL_OPEN_CONFIRMATION).back();
    EXPECT_EQ(30000u, Field(confirmation, 9));
    EXPECT_EQ(SSH_CONN_DEFAULT_MAX_PACKET_SIZE, Field(confirmation, 13));
    Accepted* a = types.accepted.back().get();
    EXPECT_EQ(c.data, a->data);
    // Data both ways, then the server's side ends: with close-on-EOF the
    // client closes once its own side has ended too.
    server_side.Write("from the server");
    a->end->Write("from the client");
    ASSERT_TRUE(RunUntil([&] {
      return a->end->received == "from the server" && server_side.received == "from the client";
    }));
    server_side.EndOutput();
    ASSERT_TRUE(RunUntil([&] { return a->end->input_ended; }));
    a->end->EndOutput();
    ASSERT_TRUE(RunUntil([&] { return a->destroyed == 1 && server_side.input_ended; }));
  }
}

TEST_F(ConnChannels, ChannelDataNeverReachesTheDebugOutput) {
  DebugCapture capture;
  Up();
  ClientSession s;
  Run(s, "echo Sudo-Secret-Golf-7");
  EXPECT_EQ("Sudo-Secret-Golf-7\n", s.app->received);
  std::string compact;
  for (char ch : capture.text())
    if (ch != ' ') compact += ch;
  EXPECT_EQ(std::string::npos, capture.text().find("Sudo-Secret-Golf-7"));
  EXPECT_EQ(std::string::npos, compact.find(HexOf("Sudo-Secret-Golf-7")));
}

}  // namespace
}  // namespace ssh2test

// The SSH1 session after authentication, against scripted server answers:
// the order of the set-up requests (protocol 1.5 and the terminal-only
// mode), denied requests, type-ahead, the terminal's size, output and exit
// status, and the messages that arrive in the wrong state.
#include <sys/socket.h>

#include "qsh32/net/sshtcp.h"
#include "qsh32/util/sshzlib.h"
#include "tests/client/ssh1/ssh1session_test_support.h"
#include "tests/fixtures/test_sshd.h"

namespace ssh1test {
namespace {

// Adds nothing to SessionFixture but the suite name. The tests play the server by hand: Server()
// passes one message in and gives 1 while the connection goes on and 0 once it is ending, and
// NewTypes() gives the types sent since it was last asked.
class Ssh1SessionTest : public SessionFixture {};

// Each request that needs an answer holds back the next one, so a Server() call here releases
// exactly one message: compression, pty, the two remote forwards, agent, X11, then the shell. A
// change in the session's order shows up at the first NewTypes() that differs.
TEST_F(Ssh1SessionTest, SetUpAsksInTheFixedOrderAndStartsTheShell) {
  config_->Compression = 1;
  config_->CompressionLevel = 6;
  config_->ForwardAgent = 1;
  config_->ForwardX11 = 1;
  config_->x11_display = 7;
  client_.ssh1TerminalType = const_cast<char*>("xterm");
  // Parsed to the head of the chain: the second given is requested first.
  AddForward(&config_->RemoteForward, "2202:localhost:22");
  // The target port is written in hex to show that the request carries a number and not the text:
  // 0x50 goes out as 80.
  AddForward(&config_->RemoteForward, "2201:target.example:0x50");
  int listen_port = kvtest::FreeLoopbackPort();
  AddForward(&config_->LocalForward, std::to_string(listen_port) + ":localhost:9");

  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_REQUEST_COMPRESSION});
  EXPECT_EQ(Fields(Last().data).U32(), 6u);
  // The outgoing compressor exists before the server has answered.
  // DeniedCompressionKeepsNoneAndAsksForThePty checks that a refusal leaves neither compressor
  // behind.
  EXPECT_NE(c_->out_zlib, nullptr);

  ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
  EXPECT_STREQ(c_->statistics.compression_c_to_s, "zlib");
  EXPECT_STREQ(c_->statistics.compression_s_to_c, "zlib");
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_REQUEST_PTY});
  {
    // The fields in wire order: terminal type, 24 rows, 80 columns, no pixel sizes, and one zero
    // byte that ends an empty list of terminal modes.
    Fields f(Last().data);
    EXPECT_EQ(f.Str(), "xterm");
    EXPECT_EQ(f.U32(), 24u);
    EXPECT_EQ(f.U32(), 80u);
    EXPECT_EQ(f.U32(), 0u);
    EXPECT_EQ(f.U32(), 0u);
    EXPECT_EQ(f.Byte(), 0u);
    EXPECT_TRUE(f.Done());
  }

  ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
  EXPECT_EQ(c_->pty_allocated, 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_PORT_FORWARD_REQUEST});
  {
    Fields f(Last().data);
    EXPECT_EQ(f.U32(), 2201u);
    EXPECT_EQ(f.Str(), "target.example");
    EXPECT_EQ(f.U32(), 0x50u);
    EXPECT_TRUE(f.Done());
  }
  // The first is denied: the second is still asked for.
  ASSERT_EQ(Server(SSH1_SMSG_FAILURE), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_PORT_FORWARD_REQUEST});
  EXPECT_EQ(Fields(Last().data).U32(), 2202u);
  ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_AGENT_REQUEST_FORWARDING});
  // This request has no fields: its type is the whole message.
  EXPECT_TRUE(Last().data.empty());
  // Only the accepted one is kept.
  ASSERT_NE(c_->remote_forwards, nullptr);
  // The denied entry for 2201 must not stay in the list, or the session would hold a forward that
  // the server does not serve.
  EXPECT_EQ(c_->remote_forwards->next, nullptr);
  EXPECT_STREQ(c_->remote_forwards->entry->local_port, "2202");

  ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
  EXPECT_EQ(c_->agent_forwarding_on, 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_X11_REQUEST_FORWARDING});
  {
    // The server did not set the screen-number flag: no screen.
    Fields f(Last().data);
    // The cookie travels as text: 16 bytes become 32 lowercase hex digits, the same digits the
    // session keeps in x11_fake_data_hex.
    EXPECT_EQ(f.Str(), "MIT-MAGIC-COOKIE-1");
    std::string hex = f.Str();
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hex, c_->x11_fake_data_hex);
    EXPECT_TRUE(f.Done());
  }
  // The server is given the fake cookie only, so it must differ from the real one of the local
  // display.
  EXPECT_NE(memcmp(c_->x11_fake_data, c_->x11_real_data, 16), 0);

  ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
  EXPECT_EQ(c_->x11_forwarding_on, 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_EXEC_SHELL});
  // The shell request has no answer to wait for, so the session counts as interactive as soon as
  // it is sent.
  EXPECT_EQ(c_->state, SSH1_STATE_INTERACTIVE);
  // The local forward listens on the loopback address.
  ASSERT_NE(c_->local_forwards, nullptr);
  // The kernel completes a loopback connection from the listen queue, so connect succeeds without
  // the event loop running to accept it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(listen_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  // The denied forward above is no protocol error: the set-up goes on past it.
  EXPECT_TRUE(core_.errors.empty());
}

TEST_F(Ssh1SessionTest, ScreenNumberGoesOnlyToAServerThatAsksForIt) {
  config_->ForwardX11 = 1;
  // Set directly, as if the server had announced the flag. Without it the request ends after the
  // cookie, as the test above checks.
  c_->protocol_flags = SSH1_PROTOFLAG_SCREEN_NUMBER;
  client_.ssh1AllocatePty = 0;
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_X11_REQUEST_FORWARDING});
  Fields f(Last().data);
  // The two strings, protocol name and cookie, are read only to reach the screen number behind
  // them.
  f.Str();
  f.Str();
  EXPECT_EQ(f.U32(), 0u);
  EXPECT_TRUE(f.Done());
}

TEST_F(Ssh1SessionTest, TerminalOnlyServerGetsThePtyThenTheShell) {
  // These two fields put the session in the terminal-only mode. The agent, X11 and both forwards
  // are configured below so that the test can show them being passed over.
  c_->full_protocol = 0;
  c_->version = 13;
  config_->ForwardAgent = 1;
  config_->ForwardX11 = 1;
  AddForward(&config_->RemoteForward, "2201:localhost:22");
  AddForward(&config_->LocalForward, std::to_string(kvtest::FreeLoopbackPort()) + ":localhost:9");
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_REQUEST_PTY});
  // Denied: only the pty is lost, and the terminal type falls back.
  EXPECT_EQ(Fields(Last().data).Str(), "vt100");
  ASSERT_EQ(Server(SSH1_SMSG_FAILURE), 1);
  EXPECT_EQ(c_->pty_allocated, 0);
  // The shell follows the pty's answer directly, even a refusal, with none of the configured
  // forwardings asked for.
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_EXEC_SHELL});
  // The local forward is not opened either, although listening would need no request to the
  // server.
  EXPECT_EQ(c_->local_forwards, nullptr);
  EXPECT_EQ(core_.warnings, std::vector<std::string>{"Remote server can't allocate pty."});
}

TEST_F(Ssh1SessionTest, DeniedCompressionKeepsNoneAndAsksForThePty) {
  config_->Compression = 1;
  config_->CompressionLevel = 9;
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_REQUEST_COMPRESSION});
  ASSERT_EQ(Server(SSH1_SMSG_FAILURE), 1);
  // Both directions must be without a compressor after the refusal. One left behind would compress
  // or expand a stream that the other side treats as plain.
  EXPECT_EQ(c_->in_zlib, nullptr);
  EXPECT_EQ(c_->out_zlib, nullptr);
  EXPECT_STREQ(c_->statistics.compression_c_to_s, "none");
  EXPECT_STREQ(c_->statistics.compression_s_to_c, "none");
  EXPECT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_REQUEST_PTY});
  EXPECT_EQ(core_.warnings, std::vector<std::string>{"Remote server denied compression."});
}

TEST_F(Ssh1SessionTest, CommandGoesInsteadOfTheShell) {
  // With no pty and no forwarding configured, no request needs an answer, so the start itself
  // already sends the command.
  client_.ssh1AllocatePty = 0;
  client_.ssh1Command = const_cast<char*>("echo hi");
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_EXEC_CMD});
  EXPECT_EQ(Fields(Last().data).Str(), "echo hi");
}

// The text is read as a C number: 0x means hex and a leading 0 octal, so "010" is 8 and "080"
// fails because 8 is no octal digit. Signs, spaces and trailing letters are refused. 4294967318 is
// 2^32 + 22 and would pass as port 22 if it were cut to 32 bits.
TEST_F(Ssh1SessionTest, ForwardPortsAreCNumbersFromOneTo65535) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t port;
  } cases[] = {
      {"22", true, 22},       {"0x50", true, 80},     {"010", true, 8},    {"65535", true, 65535},
      {"080", false, 0},      {"0", false, 0},        {"65536", false, 0}, {"", false, 0},
      {"22x", false, 0},      {"-1", false, 0},       {" 22", false, 0},   {"http", false, 0},
      {"4294967318", false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    uint32_t port = 0;
    EXPECT_EQ(ssh1_forward_port(k.text, &port), k.ok);
    // The port is compared only for accepted text; what a refusal leaves in it is not part of the
    // check.
    if (k.ok) {
      EXPECT_EQ(port, k.port);
    }
  }
}

TEST_F(Ssh1SessionTest, ForwardWithABadPortIsSkippedWithAWarning) {
  client_.ssh1AllocatePty = 0;
  AddForward(&config_->RemoteForward, "2202:localhost:22");
  // Given last, so it heads the chain and is tried first. The good forward behind it must still be
  // requested.
  AddForward(&config_->RemoteForward, "080:localhost:22");
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_PORT_FORWARD_REQUEST});
  EXPECT_EQ(Fields(Last().data).U32(), 2202u);
  ASSERT_EQ(core_.warnings.size(), 1u);
  EXPECT_NE(core_.warnings[0].find("080"), std::string::npos);
}

// Terminal input typed while the set-up runs.
TEST_F(Ssh1SessionTest, TypeAheadGoesRightAfterTheShellInChunksThenTheEof) {
  // The agent request is there to keep the set-up waiting for an answer, which leaves time to type
  // before the shell is asked for.
  config_->ForwardAgent = 1;
  client_.ssh1AllocatePty = 0;
  ssh1_terminal_callback(SSH_STREAM_INPUT_AVAILABLE, c_);  // attached as the wrap does
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_AGENT_REQUEST_FORWARDING});
  std::string typed(10000, 'k');
  // A repeating alphabet makes a lost or swapped chunk visible: 4096 is no multiple of 26, so a
  // second chunk of that size would start at a different letter than the first.
  for (size_t i = 0; i < typed.size(); i++) typed[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(ssh_stream_write(user_, reinterpret_cast<const unsigned char*>(typed.data()),
                             typed.size()),
            static_cast<int>(typed.size()));
  ssh_stream_output_eof(user_);
  // Waiting for the end of input makes sure that the session has taken in all the typing before
  // the server's answer lets the shell start.
  ASSERT_TRUE(RunUntil([&] { return c_->stdin_eof_seen != 0; }));
  EXPECT_TRUE(NewTypes().empty());  // nothing before the shell
  ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
  // 10000 bytes in messages of at most 4096 need three of them, for example 4096, 4096 and 1808.
  std::vector<unsigned> expected = {SSH1_CMSG_EXEC_SHELL, SSH1_CMSG_STDIN_DATA,
                                    SSH1_CMSG_STDIN_DATA, SSH1_CMSG_STDIN_DATA, SSH1_CMSG_EOF};
  ASSERT_EQ(NewTypes(), expected);
  std::string sent;
  for (size_t i = 1; i <= 3; i++) {
    // The messages stay in core_.sent after NewTypes(). The last five are the shell, three pieces
    // of data and the end, so size - 5 is the shell and i from 1 to 3 picks the data.
    std::string chunk = Fields(core_.sent[core_.sent.size() - 5 + i].data).Str();
    EXPECT_LE(chunk.size(), 4096u);
    sent += chunk;
  }
  EXPECT_EQ(sent, typed);
  EXPECT_EQ(c_->state, SSH1_STATE_INTERACTIVE_EOF);
}

TEST_F(Ssh1SessionTest, InputOnceInteractiveGoesAtOnceAndItsEndSendsEof) {
  client_.ssh1AllocatePty = 0;
  ssh1_terminal_callback(SSH_STREAM_INPUT_AVAILABLE, c_);
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_EXEC_SHELL});
  ssh_stream_write(user_, reinterpret_cast<const unsigned char*>("ls\n"), 3);
  // The input crosses the stream pair, so the event loop has to run before the session can read
  // and send it.
  ASSERT_TRUE(RunUntil([&] { return !core_.sent.empty() && Last().type == SSH1_CMSG_STDIN_DATA; }));
  EXPECT_EQ(Fields(Last().data).Str(), "ls\n");
  ssh_stream_output_eof(user_);
  ASSERT_TRUE(RunUntil([&] { return c_->state == SSH1_STATE_INTERACTIVE_EOF; }));
  EXPECT_EQ(Last().type, static_cast<unsigned>(SSH1_CMSG_EOF));
}

// The size of the terminal: remembered until the session runs, sent once
// after the shell when it differs from the pty's 80x24, at once while the
// session runs, never once destruction started.
TEST_F(Ssh1SessionTest, WindowSizeIsSentOnlyWhileTheSessionRuns) {
  // Gives the set-up a second request after the pty, so the first answer does not yet start the
  // shell and the size must go on waiting.
  config_->ForwardAgent = 1;
  ssh1_session_window_change(c_, 120, 50, 0, 0);  // before the set-up
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_REQUEST_PTY});
  // Replaces the 120x50 given before. Only the latest size is kept, so a single message with
  // 100x40 follows the shell.
  ssh1_session_window_change(c_, 100, 40, 0, 0);  // while a request waits
  EXPECT_TRUE(NewTypes().empty());
  ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_AGENT_REQUEST_FORWARDING});
  ASSERT_EQ(Server(SSH1_SMSG_SUCCESS), 1);
  ASSERT_EQ(NewTypes(), (std::vector<unsigned>{SSH1_CMSG_EXEC_SHELL, SSH1_CMSG_WINDOW_SIZE}));
  {
    Fields f(Last().data);
    EXPECT_EQ(f.U32(), 40u);   // rows first
    EXPECT_EQ(f.U32(), 100u);  // then columns
    EXPECT_EQ(f.U32(), 0u);
    EXPECT_EQ(f.U32(), 0u);
    EXPECT_TRUE(f.Done());
  }
  // The call takes columns first and the message carries rows first: 81, 25 goes out as 25, 81.
  // The pixel sizes keep their order.
  ssh1_session_window_change(c_, 81, 25, 640, 480);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_WINDOW_SIZE});
  {
    Fields f(Last().data);
    EXPECT_EQ(f.U32(), 25u);
    EXPECT_EQ(f.U32(), 81u);
    EXPECT_EQ(f.U32(), 640u);
    EXPECT_EQ(f.U32(), 480u);
  }
  ASSERT_EQ(Server(SSH1_SMSG_EXITSTATUS, U32(0)), 0);
  // Drops what the exit status made the session send, so that the check below sees only what the
  // later size change causes.
  NewTypes();
  ssh1_session_window_change(c_, 90, 30, 0, 0);
  EXPECT_TRUE(NewTypes().empty());
}

TEST_F(Ssh1SessionTest, SizeOfThePtyIsNotSentAgain) {
  client_.ssh1AllocatePty = 0;
  // The comparison is with 80x24 even though this session asks for no pty, so this size causes no
  // message after the shell.
  ssh1_session_window_change(c_, 80, 24, 0, 0);
  ASSERT_EQ(ssh1_session_start(c_), 1);
  EXPECT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_EXEC_SHELL});
}

TEST_F(Ssh1SessionTest, OutputReachesTheTerminalAndTheExitStatusEndsTheConnection) {
  client_.ssh1AllocatePty = 0;
  ASSERT_EQ(ssh1_session_start(c_), 1);
  NewTypes();
  ASSERT_EQ(Server(SSH1_SMSG_STDOUT_DATA, Str("hello\r\n")), 1);
  // Without a stderr stream, stderr data goes to the terminal too.
  ASSERT_EQ(Server(SSH1_SMSG_STDERR_DATA, Str("err\r\n")), 1);
  ASSERT_TRUE(RunUntil([&] { return TerminalOutput() == "hello\r\nerr\r\n"; }));
  // The result 0 tells the caller that the connection is ending. Unlike a protocol error, this end
  // confirms the status to the server and reports nothing in core_.errors.
  ASSERT_EQ(Server(SSH1_SMSG_EXITSTATUS, U32(3)), 0);
  EXPECT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_EXIT_CONFIRMATION});
  EXPECT_EQ(c_->exit_status, 3);
  EXPECT_EQ(core_.destroyed, 1);
  EXPECT_TRUE(core_.errors.empty());
  EXPECT_TRUE(ssh1_terminal_flushed(c_));
}

TEST_F(Ssh1SessionTest, TerminalThatTakesNothingKeepsTheOutputUntilItReads) {
  client_.ssh1AllocatePty = 0;
  ASSERT_EQ(ssh1_session_start(c_), 1);
  // The stream pair buffers 128 KiB: more than that waits in the client.
  std::string big(SSH_STREAM_PAIR_BUFFER + 70000, 'x');
  // The values repeat only after 251 bytes, so a lost, doubled or shifted block would not compare
  // equal.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 % 251);
  ASSERT_EQ(Server(SSH1_SMSG_STDOUT_DATA, Str(big)), 1);
  // The surplus of 70000 bytes has to exceed the high-water mark for this check to hold. If the
  // mark is raised, the surplus must grow with it.
  EXPECT_GT(ssh_buffer_len(c_->stdout_buf), SSH1_TERMINAL_HIGH_WATER);
  EXPECT_FALSE(ssh1_terminal_flushed(c_));
  ssh1_terminal_callback(SSH_STREAM_INPUT_AVAILABLE, c_);
  // The pair cannot hold all of the output at once, so the rest can move only as reading makes
  // room and the event loop runs in between.
  ASSERT_TRUE(RunUntil([&] { return TerminalOutput().size() == big.size(); }));
  EXPECT_EQ(TerminalOutput(), big);
  EXPECT_TRUE(ssh1_terminal_flushed(c_));
}

TEST_F(Ssh1SessionTest, CongestedServerSideStopsReadingTheTerminalUntilDrained) {
  client_.ssh1AllocatePty = 0;
  ssh1_terminal_callback(SSH_STREAM_INPUT_AVAILABLE, c_);
  ASSERT_EQ(ssh1_session_start(c_), 1);
  NewTypes();
  core_.congested = true;
  ssh_stream_write(user_, reinterpret_cast<const unsigned char*>("abc"), 3);
  // The condition is never true, so the loop runs for its whole time limit. That gives the input a
  // real chance to be sent, and the empty list below then means it was held back.
  RunUntil([] { return false; }, 200);
  EXPECT_TRUE(NewTypes().empty());
  core_.congested = false;
  // The held input is sent from inside this call: the check after it runs without another turn of
  // the event loop.
  ssh1_session_output_drained(c_);
  ASSERT_EQ(NewTypes(), std::vector<unsigned>{SSH1_CMSG_STDIN_DATA});
  EXPECT_EQ(Fields(Last().data).Str(), "abc");
}

TEST_F(Ssh1SessionTest, BrokenTerminalIsAProtocolError) {
  client_.ssh1AllocatePty = 0;
  ASSERT_EQ(ssh1_session_start(c_), 1);
  ssh1_terminal_callback(SSH_STREAM_DISCONNECTED, c_);
  EXPECT_EQ(core_.errors, std::vector<std::string>{"StdIO stream unexpectedly broken."});
  // No exit status came from the server, so the session ends with -1.
  EXPECT_EQ(c_->exit_status, -1);
}

// Messages in the wrong state or with bad fields end the connection with
// the handler's text.
TEST_F(Ssh1SessionTest, MisplacedOrMalformedMessagesAreProtocolErrors) {
  // One message per case, with the state it arrives in and the exact error text expected. U32(5) +
  // "ab" announces five bytes and brings two, and the short exit status has two of its four bytes.
  // Stderr data before the shell gives the same text as stdout data.
  struct Case {
    const char* what;
    bool interactive;
    unsigned type;
    std::string fields;
    const char* error;
  } cases[] = {
      {"stdout before the shell", false, SSH1_SMSG_STDOUT_DATA, Str("x"),
       "Unexpected stdout_data."},
      {"stderr before the shell", false, SSH1_SMSG_STDERR_DATA, Str("x"),
       "Unexpected stdout_data."},
      {"exit status before the shell", false, SSH1_SMSG_EXITSTATUS, U32(0),
       "Unexpected exitstatus."},
      {"success while interactive", true, SSH1_SMSG_SUCCESS, "", "Unexpected success message."},
      {"stdout without its string", true, SSH1_SMSG_STDOUT_DATA, U32(5) + "ab",
       "Malformed stdout_data packet."},
      {"stdout with trailing bytes", true, SSH1_SMSG_STDOUT_DATA, Str("x") + "!",
       "Trash in the tail of the packet."},
      {"short exit status", true, SSH1_SMSG_EXITSTATUS, std::string(2, '\0'),
       "Malformed exitvalue packet."},
      {"exit status with trailing bytes", true, SSH1_SMSG_EXITSTATUS, U32(1) + "?",
       "Trash in the tail of the packet."},
      {"success with data", false, SSH1_SMSG_SUCCESS, "x", "Trash in the tail of the packet."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // All cases share one connection, so the errors of the case before must go first.
    core_.errors.clear();
    // The state is set directly, without starting the session, and must be set anew for each case
    // because the one before left it at SSH1_STATE_DESTROYING. SSH1_STATE_COMPRESSION is a set-up
    // state that accepts a success message, so there only the extra byte makes it fail.
    c_->state = k.interactive ? SSH1_STATE_INTERACTIVE : SSH1_STATE_COMPRESSION;
    EXPECT_EQ(Server(k.type, k.fields), 0);
    EXPECT_EQ(core_.errors, std::vector<std::string>{k.error});
    EXPECT_EQ(c_->state, SSH1_STATE_DESTROYING);
  }
}

}  // namespace
}  // namespace ssh1test

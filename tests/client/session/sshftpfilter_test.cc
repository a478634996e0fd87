// The FTP filter: which lines it reads and how, the data tunnels it asks
// for in each direction (with ports refused and retried), lines that are
// held, over-long or split, and that no control line reaches the debug
// output.
#include "client/session/sshftpfilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Reading one line

struct LineCase {
  // Handed over with its exact length and no terminator, so a row may also lack the CR LF or be
  // empty.
  const char* line;
  SshFtpLineKind kind;
  // Null marks a row whose host and port are not compared, because the line carries no usable
  // address.
  const char* host;  // for well-formed lines
  int port;
};

// The port is the fifth number times 256 plus the sixth: 19,136 gives 19 * 256 + 136 = 5000, and
// 5,6 gives 1286. A blank after a comma is accepted, one before it is not. 4294967297 is 2^32 + 1,
// so a reader that let a 32-bit number wrap would take it for 1 and accept the line. A line that
// starts like one of the two kinds but has bad numbers is malformed, not other.
TEST(FtpLineTest, ReadsOnlyWellFormedPortAndPassiveLines) {
  const LineCase cases[] = {
      {"PORT 10,0,0,5,4,1\r\n", SSH_FTP_LINE_PORT, "10.0.0.5", 1025},
      {"227 Entering Passive Mode (192,168,1,2,19,136)\r\n", SSH_FTP_LINE_PASSIVE, "192.168.1.2",
       5000},
      {"PORT 1,2,3,4,255,255\r\n", SSH_FTP_LINE_PORT, "1.2.3.4", 65535},
      {"PORT 0,0,0,0,0,1\r\n", SSH_FTP_LINE_PORT, "0.0.0.0", 1},
      {"PORT 1, 2, 3, 4, 5, 6\r\n", SSH_FTP_LINE_PORT, "1.2.3.4", 1286},
      {"227 OK (1,2,3,4,5,6) trailing\r\n", SSH_FTP_LINE_PASSIVE, "1.2.3.4", 1286},
      {"PORT 10,0,0,5,4,1", SSH_FTP_LINE_PORT, "10.0.0.5", 1025},  // without CR LF
      // Numbers out of range, a port of 0, missing or broken numbers.
      {"PORT 256,0,0,1,4,1\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT 1,2,3,999,4,1\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT 1,2,3,4,256,0\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT 1,2,3,4,0,256\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT 1,2,3,4,0,0\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"227 Entering Passive Mode (1,2,3,4,0,0)\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT 1,2,3,4,5\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT -1,2,3,4,5,6\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT 4294967297,2,3,4,5,6\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT 1,2,3,4,5,99999999999999999999\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT 1 ,2,3,4,5,6\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"PORT \r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"227 Entering Passive Mode 1,2,3,4,5,6\r\n", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      {"227 (1,2,3,4,5,", SSH_FTP_LINE_MALFORMED, nullptr, 0},
      // Neither kind: case matters, the blank is part of the word.
      {"port 10,0,0,5,4,1\r\n", SSH_FTP_LINE_OTHER, nullptr, 0},
      {"Port 10,0,0,5,4,1\r\n", SSH_FTP_LINE_OTHER, nullptr, 0},
      {"PORT\r\n", SSH_FTP_LINE_OTHER, nullptr, 0},
      {"2270 (1,2,3,4,5,6)\r\n", SSH_FTP_LINE_OTHER, nullptr, 0},
      {" PORT 1,2,3,4,5,6\r\n", SSH_FTP_LINE_OTHER, nullptr, 0},
      {"PASS secret\r\n", SSH_FTP_LINE_OTHER, nullptr, 0},
      {"", SSH_FTP_LINE_OTHER, nullptr, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Neither start value is one a row expects, so a well-formed line whose outputs were left
    // unset fails the comparison below.
    char host[32] = "untouched";
    int port = -7;
    std::string line = c.line;
    SshFtpLineKind kind = ssh_ftp_filter_parse_line(
        reinterpret_cast<const unsigned char*>(line.data()), line.size(), host, &port);
    EXPECT_EQ(kind, c.kind);
    if (c.host != nullptr) {
      EXPECT_STREQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

// The port is split into high and low byte: 1025 is 4 * 256 + 1, and 65535 is 255 * 256 + 255. The
// address is the loopback one for both kinds, and the result ends in CR LF and a terminating null.
TEST(FtpLineTest, ReplacementLinesCarryThePortBytes) {
  char out[80];
  ssh_ftp_filter_replacement(SSH_FTP_LINE_PORT, 1025, out, sizeof out);
  EXPECT_STREQ(out, "PORT 127,0,0,1,4,1\r\n");
  ssh_ftp_filter_replacement(SSH_FTP_LINE_PASSIVE, 65535, out, sizeof out);
  EXPECT_STREQ(out, "227 Entering Passive Mode (127,0,0,1,255,255)\r\n");
}

// ---------------------------------------------------------------------------
// The filters called directly, with a forwarding stand-in

struct ForwardCall {
  bool remote;
  // Copies, so that a test can read them after the call that passed the pointers has returned.
  std::string address, port, target_host, target_port, protocol;
  void* statistics_context;
};

// Refuses local listen ports below first_free_port; remote requests are
// answered at once with the next entry of sync_answers while there is
// one, else kept for the test to answer.
struct FakeForwarding {
  // Holds refused attempts as well as granted ones, in the order they were made, which lets tests
  // follow the retries port by port.
  std::vector<ForwardCall> calls;
  // With 0 each local port is granted; a value above 65535, such as 70000, refuses them all.
  int first_free_port = 0;
  std::vector<bool> sync_answers;
  // Room for one waiting request: a second one kept before Answer runs would replace the first.
  SshConnGlobalReplyProc result = nullptr;
  void* result_context = nullptr;

  // The forwarder table holds plain functions, so they find the fake through this pointer. The
  // fixtures set it in SetUp and clear it in TearDown; it must be set before a filter asks for a
  // tunnel.
  static FakeForwarding* current;

  static bool StartLocal(SshCommon, const char* address, const char* port, const char* host,
                         const char* target_port, const char* protocol, SshCommonTrafficCallback,
                         void* statistics_context) {
    current->calls.push_back(
        {false, address, port, host, target_port, protocol, statistics_context});
    // The call has been recorded by now, so a port refused here still appears in calls.
    return atoi(port) >= current->first_free_port;
  }
  static void StartRemote(SshCommon, const char* address, const char* port, const char* host,
                          const char* target_port, const char* protocol,
                          SshConnGlobalReplyProc result, void* result_context,
                          SshCommonTrafficCallback, void* statistics_context) {
    current->calls.push_back(
        {true, address, port, host, target_port, protocol, statistics_context});
    if (!current->sync_answers.empty()) {
      // Taken off the list before the callback runs, so that a request made from inside the
      // callback finds the next answer and not this one again.
      bool answer = current->sync_answers.front();
      current->sync_answers.erase(current->sync_answers.begin());
      result(answer, nullptr, 0, result_context);
      return;
    }
    current->result = result;
    current->result_context = result_context;
  }
  // Answers the kept request.
  void Answer(bool success) {
    SshConnGlobalReplyProc r = result;
    // Cleared before the callback is called: a refusal can make the filter ask for the next port
    // at once, which stores a new callback here. Clearing afterwards would lose that one, and a
    // second Answer would find nothing.
    result = nullptr;
    ASSERT_NE(r, nullptr);
    r(success, nullptr, 0, result_context);
  }
};
FakeForwarding* FakeForwarding::current = nullptr;

const SshFtpForwarder kFakeForwarder = {FakeForwarding::StartLocal, FakeForwarding::StartRemote};

// Keeps each completion in order, so a test can tell a line still waiting (no entry) from one
// answered once or answered twice.
struct Answers {
  std::vector<int> results;
  static void Completion(int result, void* context) {
    static_cast<Answers*>(context)->results.push_back(result);
  }
};

// Calls the two filter functions without a stream. The filter's record is filled in by hand with
// the fake forwarder, the buffer limit and a statistics context; the buffer and the list of
// answers then show what the filter did with the text.
class FtpFilterCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeForwarding::current = &fwd_;
    state_ = static_cast<FtpFilterState*>(ssh_xcalloc(1, sizeof(FtpFilterState)));
    state_->forwarder = kFakeForwarder;
    state_->bufferSize = SSH_FTP_FILTER_BUFFER_SIZE;
    // Any recognisable pointer would do; the tests check that it arrives unchanged at the
    // forwarder.
    state_->statisticsContext = &fwd_;
    buf_ = ssh_buffer_allocate();
  }
  void TearDown() override {
    // A test may have destroyed the record itself, in which case the pointer is null and there is
    // nothing left to release.
    if (state_ != nullptr) DestroyState();
    ssh_buffer_free(buf_);
    FakeForwarding::current = nullptr;
  }
  void DestroyState() {
    ssh_ftp_filter_destroy(state_);
    ssh_xfree(state_);
    // Keeps TearDown from destroying the record a second time.
    state_ = nullptr;
  }
  // Puts text into the buffer behind `prefix` bytes already let through and
  // calls one filter on it.
  void Call(bool local, const std::string& text, size_t prefix = 0, int eof = 0) {
    // Each call starts from its own text only. Nothing a former call let through or left behind
    // stays in the buffer, though the state in the record carries over.
    ssh_buffer_clear(buf_);
    std::string data = std::string(prefix, 'x') + text;
    ssh_buffer_append(buf_, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    (local ? ssh_ftp_filter_via_local_forward : ssh_ftp_filter_via_remote_forward)(
        buf_, prefix, eof, Answers::Completion, &answers_, state_);
  }
  // The answer counts the bytes let through behind the prefix, so the text is cut from the buffer
  // as it stands after the call, with any rewriting done. A negative answer, or none, gives
  // "<held>"; having none also fails the test.
  std::string Passed(size_t prefix = 0) const {
    EXPECT_FALSE(answers_.results.empty());
    if (answers_.results.empty() || answers_.results.back() < 0) return "<held>";
    return std::string(reinterpret_cast<char*>(ssh_buffer_ptr(buf_)) + prefix,
                       answers_.results.back());
  }

  FakeForwarding fwd_;
  FtpFilterState* state_ = nullptr;
  SshBuffer buf_ = nullptr;
  Answers answers_;
};

struct LocalCase {
  const char* name;
  const char* line;
  int first_free_port;
  const char* passed;  // what the filter lets through
  // Each listen port asked for, in order, with the refused ones; empty if the line must not lead
  // to a tunnel.
  std::vector<std::string> tried_ports;
  const char* target;  // "host:port" of the data tunnel, "" for none
};

// A refused listen port is followed by the next higher one, while the target keeps the port of the
// line. With 5000 and 5001 taken, 5002 is granted and written as 19,138 (4864 + 138), yet the
// tunnel still leads to 5000. Starting at 65534, only 65535 remains to be tried; when that fails
// too, the line passes as it came. Malformed and other lines pass unchanged without a request.
TEST_F(FtpFilterCallTest, TowardTheLocalPartyMakesLocalDataTunnels) {
  const LocalCase cases[] = {
      {"passive reply, first port free", "227 Entering Passive Mode (192,168,1,2,19,136)\r\n", 0,
       "227 Entering Passive Mode (127,0,0,1,19,136)\r\n", {"5000"}, "192.168.1.2:5000"},
      {"passive reply, two ports taken", "227 Entering Passive Mode (192,168,1,2,19,136)\r\n",
       5002, "227 Entering Passive Mode (127,0,0,1,19,138)\r\n", {"5000", "5001", "5002"},
       "192.168.1.2:5000"},
      {"port command of a remote tunnel", "PORT 10,0,0,5,4,1\r\n", 0, "PORT 127,0,0,1,4,1\r\n",
       {"1025"}, "10.0.0.5:1025"},
      {"no port left", "227 x (1,2,3,4,255,254)\r\n", 70000, "227 x (1,2,3,4,255,254)\r\n",
       {"65534", "65535"}, "1.2.3.4:65534"},
      {"numbers over 255", "227 x (1,2,3,4,300,1)\r\n", 0, "227 x (1,2,3,4,300,1)\r\n", {}, ""},
      {"port 0", "PORT 1,2,3,4,0,0\r\n", 0, "PORT 1,2,3,4,0,0\r\n", {}, ""},
      {"lower case", "port 1,2,3,4,5,6\r\n", 0, "port 1,2,3,4,5,6\r\n", {}, ""},
      {"other line", "150 Here comes the data\r\n", 0, "150 Here comes the data\r\n", {}, ""},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fwd_.calls.clear();
    fwd_.first_free_port = c.first_free_port;
    answers_.results.clear();
    // The three bytes in front and the "NEXT" behind check that the filter works on just the one
    // line: the answer must not count either of them.
    Call(true, std::string(c.line) + "NEXT", 3);
    ASSERT_EQ(answers_.results.size(), 1u);
    EXPECT_EQ(Passed(3), c.passed);
    // A rewritten line may be shorter or longer than the original, so what follows it moves. It is
    // looked up from the end of the buffer and must be intact.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ssh_buffer_ptr(buf_)) + ssh_buffer_len(buf_) - 4,
                          4),
              "NEXT");
    // Fatal on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(fwd_.calls.size(), c.tried_ports.size());
    for (size_t i = 0; i < fwd_.calls.size(); i++) {
      const ForwardCall& call = fwd_.calls[i];
      EXPECT_FALSE(call.remote);
      EXPECT_EQ(call.address, "127.0.0.1");
      EXPECT_EQ(call.port, c.tried_ports[i]);
      EXPECT_EQ(call.target_host + ":" + call.target_port, c.target);
      EXPECT_EQ(call.protocol, "ftp-data");
      EXPECT_EQ(call.statistics_context, &fwd_);
    }
  }
}

// In this direction the listener is on the server, so whether a port is free is known only when
// the reply comes. The completion must wait for it, through each retry: 1025 and 1026 are refused,
// 1027 is granted, and the line then leaves with 4,3 (4 * 256 + 3).
TEST_F(FtpFilterCallTest, FromTheLocalPartyHoldsTheLineUntilTheServerAnswers) {
  Call(false, "PORT 10,0,0,5,4,1\r\nUSER next\r\n");
  EXPECT_TRUE(answers_.results.empty());
  ASSERT_EQ(fwd_.calls.size(), 1u);
  EXPECT_TRUE(fwd_.calls[0].remote);
  EXPECT_EQ(fwd_.calls[0].address, "127.0.0.1");
  EXPECT_EQ(fwd_.calls[0].port, "1025");
  EXPECT_EQ(fwd_.calls[0].target_host, "10.0.0.5");
  EXPECT_EQ(fwd_.calls[0].target_port, "1025");
  EXPECT_EQ(fwd_.calls[0].protocol, "ftp-data");

  // Refused twice: the next ports are asked for, the target stays.
  fwd_.Answer(false);
  fwd_.Answer(false);
  ASSERT_EQ(fwd_.calls.size(), 3u);
  EXPECT_EQ(fwd_.calls[2].port, "1027");
  EXPECT_EQ(fwd_.calls[2].target_host + ":" + fwd_.calls[2].target_port, "10.0.0.5:1025");
  EXPECT_TRUE(answers_.results.empty());

  fwd_.Answer(true);
  ASSERT_EQ(answers_.results.size(), 1u);
  EXPECT_EQ(Passed(), "PORT 127,0,0,1,4,3\r\n");
  // The record must be free for the next line once the held one has been answered.
  EXPECT_EQ(state_->inProgress, 0);
}

// Here the reply arrives before the request function has returned. Ports 80, 81 and 82 are refused
// and 83 is granted, which takes four requests but must give a single completion.
TEST_F(FtpFilterCallTest, AnswersDuringTheRequestAreTakenInALoop) {
  fwd_.sync_answers = {false, false, false, true};
  Call(false, "227 Entering Passive Mode (10,1,1,1,0,80)\r\n");
  ASSERT_EQ(fwd_.calls.size(), 4u);
  EXPECT_EQ(fwd_.calls[3].port, "83");
  ASSERT_EQ(answers_.results.size(), 1u);
  EXPECT_EQ(Passed(), "227 Entering Passive Mode (127,0,0,1,0,83)\r\n");
}

// 255,254 is port 65534, so one retry is left. After 65535 is refused there must be no third
// request, and the held line must still be released.
TEST_F(FtpFilterCallTest, RefusedUpToTheLastPortTheLinePassesUnchanged) {
  Call(false, "PORT 10,0,0,5,255,254\r\n");
  fwd_.Answer(false);
  EXPECT_EQ(fwd_.calls.back().port, "65535");
  fwd_.Answer(false);
  EXPECT_EQ(fwd_.calls.size(), 2u);
  ASSERT_EQ(answers_.results.size(), 1u);
  EXPECT_EQ(Passed(), "PORT 10,0,0,5,255,254\r\n");
  EXPECT_EQ(state_->inProgress, 0);
}

TEST_F(FtpFilterCallTest, AnAnswerAfterTheFilterIsGoneIsIgnored) {
  Call(false, "PORT 10,0,0,5,4,1\r\n");
  // The request is still open at this point: the fake keeps the callback and its context beyond
  // the life of the record.
  DestroyState();
  fwd_.Answer(true);  // must not touch the wiped record (sanitizer build)
  EXPECT_TRUE(answers_.results.empty());
}

struct HoldCase {
  const char* name;
  bool local;
  std::string text;
  int eof;
  int expected;  // the answer
};

// A piece without CR LF is held while more can come. At the end of the stream it passes, here all
// 13 bytes of "PORT 10,0,0,5". A full buffer passes too, since waiting could not complete the
// line; but a CR in its last place stays behind, as the LF may be the next byte, so 1023 of 1024
// go.
TEST_F(FtpFilterCallTest, IncompleteAndFinalDataAnswers) {
  const HoldCase cases[] = {
      {"no CR LF yet", true, "PORT 10,0,0,5", 0, SSH_STREAM_FILTER_HOLD},
      {"no CR LF yet, other side", false, "PORT 10,0,0,5,4,1\r", 0, SSH_STREAM_FILTER_HOLD},
      {"end of stream lets the rest pass", false, "PORT 10,0,0,5", 1, 13},
      {"end of stream with nothing left", true, "", 1, SSH_STREAM_FILTER_HOLD},
      {"a full buffer without CR LF passes", true, std::string(1024, 'a'), 0, 1024},
      {"a full buffer ending in CR keeps the CR", false, std::string(1023, 'a') + "\r", 0, 1023},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.results.clear();
    // The over-long rows can leave a direction in the middle of a line; resetting both lets each
    // row begin at a line start, whatever its place in the table.
    state_->skipLocal = state_->skipRemote = 0;
    Call(c.local, c.text, 0, c.eof);
    ASSERT_EQ(answers_.results.size(), 1u);
    EXPECT_EQ(answers_.results[0], c.expected);
    EXPECT_TRUE(fwd_.calls.empty());
  }
}

// Once part of a line has gone through, the bytes up to the next CR LF belong to it, whatever they
// look like. Reading them as a reply would open a tunnel on the strength of text that no party
// sent as a line.
TEST_F(FtpFilterCallTest, TheRestOfAnOverLongLineIsNotReadAsALine) {
  Call(true, std::string(1024, 'a'));
  ASSERT_EQ(answers_.results.back(), 1024);
  // The tail of that line looks like a passive reply but is not a line start.
  Call(true, "227 (1,2,3,4,5,6)\r\n227 (1,2,3,4,5,6)\r\n");
  // Just the first of the two equal lines passes, and unchanged: it ends the over-long line. The
  // second was not part of this answer.
  EXPECT_EQ(Passed(), "227 (1,2,3,4,5,6)\r\n");
  EXPECT_TRUE(fwd_.calls.empty());
  // The next line is read again.
  Call(true, "227 (1,2,3,4,5,6)\r\n");
  EXPECT_EQ(Passed(), "227 Entering Passive Mode (127,0,0,1,5,6)\r\n");
  EXPECT_EQ(fwd_.calls.size(), 1u);
}

// ---------------------------------------------------------------------------
// Through a real filter stream, with the debug output captured

class FtpFilterStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeForwarding::current = &fwd_;
    ssh_event_loop_initialize();
    // High enough to let detailed messages through as well; at a low level the check that no
    // control line is logged could pass merely because the message was dropped.
    ssh_debug_set_global_level(99);
    ssh_debug_register_callback(
        [](const SshDebugMessage* m, void* context) {
          *static_cast<std::string*>(context) += std::string(m->text) + "\n";
        },
        &debug_);
    SshStream near_end;
    ssh_stream_pair_create(&near_end, &local_end);
    // The filter sits between the two connections: what tunnel_ sends is filtered on its way to
    // local_, and what local_ sends on its way to tunnel_.
    SshStream filtered = ssh_ftp_filter_wrap(near_end, nullptr, nullptr, nullptr, nullptr, &fwd_,
                                             &kFakeForwarder);
    ASSERT_NE(filtered, nullptr);
    tunnel_ = std::make_unique<nettest::Conn>(filtered);
    local_ = std::make_unique<nettest::Conn>(local_end);
  }
  void TearDown() override {
    // The connections go first and the pending events are run while the loop, the debug callback
    // and the fake still exist, since closing may still cause work in the filter. Only then are
    // those taken down.
    tunnel_.reset();
    local_.reset();
    nettest::RunPending();
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_global_level(0);
    ssh_event_loop_uninitialize();
    FakeForwarding::current = nullptr;
  }
  // Waits until `who` has received `want` bytes.
  static bool Receive(nettest::Conn* who, size_t want) {
    // Surplus bytes end the wait too; the comparison of the received text afterwards is what
    // catches them.
    return nettest::RunUntil([&] { return who->received.size() >= want; }, 5000);
  }

  FakeForwarding fwd_;
  std::string debug_;
  SshStream local_end = nullptr;
  std::unique_ptr<nettest::Conn> tunnel_;  // the channel's side
  std::unique_ptr<nettest::Conn> local_;   // the local FTP party
};

TEST_F(FtpFilterStreamTest, ALineSplitAcrossReadsIsHeldUntilItsEnd) {
  tunnel_->Send("227 Entering Passive Mode (10,0,0");
  nettest::RunPending();
  EXPECT_EQ(local_->received, "");
  tunnel_->Send(",9,19,136)\r\n150 ok\r\n");
  const std::string want = "227 Entering Passive Mode (127,0,0,1,19,136)\r\n150 ok\r\n";
  ASSERT_TRUE(Receive(local_.get(), want.size()));
  EXPECT_EQ(local_->received, want);
  ASSERT_EQ(fwd_.calls.size(), 1u);
  EXPECT_EQ(fwd_.calls[0].target_host, "10.0.0.9");
}

TEST_F(FtpFilterStreamTest, A1025ByteLineWithoutCrLfPassesInsteadOfStalling) {
  // One byte more than the 1024 at which a line without CR LF is let go, so the last byte is left
  // to pass as the rest of a line already begun.
  const std::string long_line(1025, 'L');
  local_->Send(long_line);
  ASSERT_TRUE(Receive(tunnel_.get(), long_line.size()));
  EXPECT_EQ(tunnel_->received, long_line);
  // The control connection still works afterwards.
  fwd_.sync_answers = {true};
  // The leading CR LF ends the over-long line, which puts PORT at a line start. The answer queued
  // above grants its remote request at once; without it the line would stay held.
  local_->Send("\r\nPORT 10,0,0,5,4,1\r\n");
  const std::string want = long_line + "\r\nPORT 127,0,0,1,4,1\r\n";
  ASSERT_TRUE(Receive(tunnel_.get(), want.size()));
  EXPECT_EQ(tunnel_->received, want);
}

// Sends a login in both directions along with one line each that is rewritten, so the debug output
// has content to search and the absence of the other lines means something.
TEST_F(FtpFilterStreamTest, ControlLinesNeverReachTheDebugOutput) {
  fwd_.sync_answers = {true};
  // Only PORT in this direction needs a queued answer; the passive reply from the other side asks
  // for a local listener, which the fake grants directly.
  local_->Send("USER alice\r\nPASS hunter2-secret\r\nPORT 10,0,0,5,4,1\r\n");
  tunnel_->Send("331 Password required for alice\r\n227 Entering Passive Mode (10,0,0,6,4,2)\r\n");
  const std::string to_server = "USER alice\r\nPASS hunter2-secret\r\nPORT 127,0,0,1,4,1\r\n";
  ASSERT_TRUE(Receive(tunnel_.get(), to_server.size()));
  EXPECT_EQ(tunnel_->received, to_server);
  ASSERT_TRUE(Receive(local_.get(), 10));
  // The rewrites are logged; nothing of the other lines is.
  EXPECT_NE(debug_.find("Decoded 10,0,0,5,4,1 from ftp command."), std::string::npos) << debug_;
  EXPECT_NE(debug_.find("Decoded 10,0,0,6,4,2 from ftp command."), std::string::npos) << debug_;
  EXPECT_EQ(debug_.find("hunter2"), std::string::npos) << debug_;
  EXPECT_EQ(debug_.find("PASS"), std::string::npos) << debug_;
  // The name is in the USER command and in the 331 reply, so this covers both directions.
  EXPECT_EQ(debug_.find("alice"), std::string::npos) << debug_;
}

}  // namespace

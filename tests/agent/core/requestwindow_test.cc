// The request window in process, with clients on socket pairs and over the
// real message-window socket: order of serving, requests served inside a
// prompt or a confirmation, requests without a sender, frames that are too
// large or cut short, and clients that stop reading.
#include "agent/core/requestwindow.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agentrequests.h"
#include "platform/msgwindow.h"
#include "tests/agent/core/request_test_support.h"
#include "tests/fixtures/env_scope.h"

namespace {

using namespace agenttest;

// Turns the event loop until done() holds or ms have passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
  // The condition is tested before the clock, so a wait that already holds returns true without
  // turning the loop at all. The steady clock keeps the limit independent of changes to the system
  // time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps each turn from blocking, so the deadline is still looked at when no event comes.
    // Tests also call this from inside a handler, which nests the turns on the same default
    // context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) g_usleep(1000);
  }
  return true;
}

// One client connection, its answers collected as they arrive.
class Client {
 public:
  // A socket pair whose one end the window serves.
  explicit Client(CRequestWindow& window) {
    // The window serves fds[0] and this object keeps fds[1]. The destructor closes only the kept
    // end, so WaitForEnd sees an end of stream only when the window lets go of the other.
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_TRUE(window.AdoptConnection(fds[0]));
    Init(fds[1]);
  }
  // A connected descriptor of ours.
  explicit Client(int fd) { Init(fd); }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }

  // Sends bytes, turning the loop while the socket is full.
  bool Write(const std::string& bytes) {
    size_t done = 0;
    // A short send advances `done` and the next pass resumes there. EAGAIN means the socket is
    // full, so the loop turns and lets the window drain it; another error stops the wait with
    // `done` short, and the result is false. MSG_NOSIGNAL turns a closed peer into such an error
    // instead of a SIGPIPE that would kill the test program.
    bool ok = PumpUntil([&] {
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) done += static_cast<size_t>(n);
      return done == bytes.size() || (n < 0 && errno != EAGAIN);
    });
    return ok && done == bytes.size();
  }
  bool Request(uint32_t code, const std::string& data, bool sender = true) {
    return Write(platform::EncodeMsgFrame(code, sender ? platform::kMsgFrameHasSender : 0, data));
  }
  // Only the sending half is shut, so answers to requests already sent can still be read.
  void EndWriting() { shutdown(fd_, SHUT_WR); }

  // Reads what has come; called by the loop's turns through Wait*.
  void Read() {
    char buffer[65536];
    for (;;) {
      // A negative result ends this pass without marking the end, and the Wait* methods try again
      // on their next turn. Only a zero result means that the window closed the connection.
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received_ += static_cast<size_t>(n);
        reader_.Feed(buffer, static_cast<size_t>(n));
        // One recv may bring several frames or a piece of one, so every whole frame is taken out
        // here and the rest stays in reader_ for the next Feed.
        platform::MsgFrame frame;
        while (reader_.Next(&frame) == platform::MsgFrameReader::kFrame) frames_.push_back(frame);
        continue;
      }
      if (n == 0) ended_ = true;
      return;
    }
  }
  bool WaitForFrames(size_t count, int ms = 5000) {
    // An ended connection stops the wait at once, and the count is then tested again, so too few
    // frames give false without running out the time. More than `count` frames may have come;
    // tests that need an exact number check the size themselves.
    return PumpUntil(
               [&] {
                 Read();
                 return frames_.size() >= count || ended_;
               },
               ms) &&
           frames_.size() >= count;
  }
  bool WaitForEnd(int ms = 5000) {
    return PumpUntil(
        [&] {
          Read();
          return ended_;
        },
        ms);
  }

  const std::vector<platform::MsgFrame>& frames() const { return frames_; }
  bool ended() const { return ended_; }
  size_t received() const { return received_; }
  int fd() const { return fd_; }

 private:
  void Init(int fd) {
    fd_ = fd;
    // Write sends without MSG_DONTWAIT, so the descriptor itself must not block: a send stuck on a
    // full socket would stop the very loop in which the window reads it.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }

  int fd_ = -1;
  platform::MsgFrameReader reader_;
  std::vector<platform::MsgFrame> frames_;
  // Raw bytes are counted apart from the frames, so that a test can show that not even part of an
  // answer came.
  size_t received_ = 0;
  bool ended_ = false;
};

// The id of a reply frame.
int32_t IdOf(const platform::MsgFrame& frame) {
  AgentBuffer b(frame.data);
  int32_t id = -99;
  EXPECT_TRUE(b.ReadIntField(&id));
  return id;
}

// An operation reply's status (-1 for the id alone).
int32_t StatusOf(const platform::MsgFrame& frame) {
  AgentBuffer b(frame.data);
  int32_t id, status = -1;
  EXPECT_TRUE(b.ReadIntField(&id));
  // Bytes left after the id hold the status. A reply that ends after its id keeps the -1.
  if (b.length()) {
    EXPECT_TRUE(b.ReadIntField(&status));
  }
  return status;
}

class WindowTest : public RequestsFixture {
 protected:
  void SetUp() override {
    // The window refers to *requests_, which must therefore exist first; TearDown goes the other
    // way round and drops the window before the fixture's objects.
    RequestsFixture::SetUp();
    window_ = std::make_unique<CRequestWindow>(*requests_, [this] { ++opened_; });
  }
  void TearDown() override {
    window_.reset();
    RequestsFixture::TearDown();
  }

  std::unique_ptr<CRequestWindow> window_;
  int opened_ = 0;
};

TEST_F(WindowTest, PipelinedRequestsAreAnsweredInOrder) {
  Client client(*window_);
  // All four requests go out in one write, so the window has to split the stream itself. The third
  // has a byte after its chain and gets a notice without an id, yet the fourth is still answered.
  // KeyA was not added, hence the unknown key status.
  ASSERT_TRUE(client.Write(
      platform::EncodeMsgFrame(kAgentRequestList, 1, Frame(1, {})) +
      platform::EncodeMsgFrame(kAgentRequestPrivateKeyOp, 1, OpRequest("sign", KeyA().blob, "x")) +
      platform::EncodeMsgFrame(kAgentRequestList, 1, Frame(3, {}) + "x") +
      platform::EncodeMsgFrame(kAgentRequestList, 1, Frame(4, {}))));
  ASSERT_TRUE(client.WaitForFrames(4));
  const auto& f = client.frames();
  EXPECT_EQ(f[0].code, kAgentReplyList);
  EXPECT_EQ(IdOf(f[0]), 1);
  EXPECT_EQ(f[1].code, kAgentReplyPrivateKeyOp);
  EXPECT_EQ(IdOf(f[1]), 11);
  EXPECT_EQ(StatusOf(f[1]), kAgentStatusKeyUnknown);
  EXPECT_EQ(f[2].code, kAgentFailureNotice);
  EXPECT_TRUE(f[2].data.empty());
  EXPECT_EQ(f[3].code, kAgentReplyList);
  EXPECT_EQ(IdOf(f[3]), 4);
  for (const auto& frame : f) EXPECT_EQ(frame.flags, 0u);
}

TEST_F(WindowTest, RequestsAreServedWhileAnUnlockPromptIsOpen) {
  Add(KeyA(), "office: work key");
  store_->LockStore();
  Client first(*window_);
  Client second(*window_);
  bool listed_inside = false;
  // The store is locked, so the operation prompts, and this hook turns the loop again from within
  // first's request. The flag stays false if no prompt ever opens, so it also proves that the hook
  // ran.
  services_.during_prompt = [&] {
    // The prompt's own loop: the second client's list is served meanwhile.
    EXPECT_TRUE(second.Request(kAgentRequestList, Frame(21, {})));
    listed_inside = second.WaitForFrames(1);
  };
  ASSERT_TRUE(
      first.Request(kAgentRequestPrivateKeyOp, OpRequest("hash-and-sign", KeyA().blob, "x")));
  ASSERT_TRUE(first.WaitForFrames(1));
  EXPECT_TRUE(listed_inside);
  EXPECT_EQ(IdOf(second.frames()[0]), 21);
  EXPECT_EQ(StatusOf(first.frames()[0]), kAgentStatusOk);
}

TEST_F(WindowTest, DeleteServedWhileAConfirmationIsHeldLeavesTheOperationUnknown) {
  services_.settings.SetBool(kSetAllowAgentREMOVE, true);
  Add(KeyA(), "office: work key");
  Client first(*window_);
  Client second(*window_);
  const std::string name = "office";
  // The key is there when the confirmation starts and gone when it ends. The operation must notice
  // that and answer key unknown rather than sign with what it found earlier. The name sent is the
  // part of "office: work key" before the colon.
  services_.during_confirmation = [&] {
    EXPECT_TRUE(second.Request(kAgentRequestDelete, DeleteRequest(KeyA().blob, &name)));
    EXPECT_TRUE(second.WaitForFrames(1));
  };
  ASSERT_TRUE(
      first.Request(kAgentRequestPrivateKeyOp, OpRequest("hash-and-sign", KeyA().blob, "x")));
  ASSERT_TRUE(first.WaitForFrames(1));
  // The hook's checks do not stop the test, so the size is asserted before the first frame is
  // indexed.
  ASSERT_EQ(second.frames().size(), 1u);
  EXPECT_EQ(StatusOf(second.frames()[0]), kAgentStatusOk);
  EXPECT_EQ(StatusOf(first.frames()[0]), kAgentStatusKeyUnknown);
  EXPECT_EQ(store_->Count(), 0u);
}

TEST_F(WindowTest, WithoutTheSenderFlagOnlyOpenIsServed) {
  Client client(*window_);
  ASSERT_TRUE(client.Request(kAgentRequestList, Frame(1, {}), false));
  ASSERT_TRUE(client.Request(kAgentRequestOpenWindow, "", false));
  ASSERT_TRUE(client.Request(kAgentRequestOpenWindow, ""));  // with the flag: opens too
  ASSERT_TRUE(client.Request(0x413, Frame(2, {})));
  ASSERT_TRUE(client.Request(kAgentFailureNotice, ""));
  ASSERT_TRUE(client.Request(kAgentRequestList, Frame(3, {})));
  // The one answer is the last list's: nothing came before it.
  ASSERT_TRUE(client.WaitForFrames(1));
  EXPECT_EQ(IdOf(client.frames()[0]), 3);
  // An open request gets no reply, so only this counter shows it: one without the flag and one
  // with it make 2.
  EXPECT_EQ(opened_, 2);
  EXPECT_FALSE(client.ended());
}

TEST_F(WindowTest, TooLargeFrameClosesThatConnectionOnly) {
  Client big(*window_);
  Client other(*window_);
  std::string header = platform::EncodeMsgFrame(kAgentRequestList, 1, "").substr(0, 8);
  // One byte over the limit is the smallest length to be refused. It is written low byte first
  // after the 8 header bytes that are kept.
  const uint32_t len = platform::kMsgFrameMaxData + 1;
  header += std::string{static_cast<char>(len), static_cast<char>(len >> 8),
                        static_cast<char>(len >> 16), static_cast<char>(len >> 24)};
  ASSERT_TRUE(big.Write(header + std::string(4096, 'x')));
  ASSERT_TRUE(big.WaitForEnd());
  // The connection ends without a failure notice or any other byte.
  EXPECT_EQ(big.received(), 0u);
  ASSERT_TRUE(other.Request(kAgentRequestList, Frame(5, {})));
  ASSERT_TRUE(other.WaitForFrames(1));
  EXPECT_EQ(IdOf(other.frames()[0]), 5);
  EXPECT_EQ(window_->ConnectionCount(), 1u);
}

TEST_F(WindowTest, EndOfStreamServesWholeFramesAndNeverACutOne) {
  Client client(*window_);
  std::string cut = platform::EncodeMsgFrame(kAgentRequestList, 1, Frame(7, {}));
  // Request 7 lacks only its last byte when the stream ends. Request 6 must be answered before the
  // connection is dropped.
  cut.resize(cut.size() - 1);
  ASSERT_TRUE(client.Write(platform::EncodeMsgFrame(kAgentRequestList, 1, Frame(6, {})) + cut));
  client.EndWriting();
  ASSERT_TRUE(client.WaitForEnd());
  ASSERT_EQ(client.frames().size(), 1u);
  EXPECT_EQ(IdOf(client.frames()[0]), 6);
  EXPECT_EQ(window_->ConnectionCount(), 0u);
  EXPECT_EQ(services_.Entries().size(), 1u);  // one "Get key list"
}

TEST_F(WindowTest, ClientThatStopsReadingIsDisconnectedPastOneMebibyte) {
  Client reader(*window_);
  Client idle(*window_);
  int small = 4096;
  setsockopt(idle.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Each answer is about 36 bytes; send requests for well over 1 MiB.
  const std::string one = platform::EncodeMsgFrame(kAgentRequestList, 1, Frame(1, {}));
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += one;
  bool closed = false;
  // The idle client never reads, so its answers pile up on the window's side. A round asks for
  // about 36,000 bytes, which passes 1 MiB (1,048,576 bytes) after some 30 rounds; 60 leave room
  // for what the sockets hold. A failed write or a fallen connection count ends the loop.
  for (int round = 0; round < 60 && !closed; ++round) {
    if (!idle.Write(batch)) closed = true;
    closed = closed || window_->ConnectionCount() == 1;
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(window_->ConnectionCount(), 1u);
  ASSERT_TRUE(reader.Request(kAgentRequestList, Frame(9, {})));
  ASSERT_TRUE(reader.WaitForFrames(1));
  EXPECT_EQ(IdOf(reader.frames()[0]), 9);
}

TEST_F(WindowTest, WindowDestroyedInsideAHandlerStopsServing) {
  services_.settings.SetBool(kSetAllowAgentREMOVE, true);
  store_->LockStore();
  Client client(*window_);
  // The locked store makes the delete prompt, and the window is destroyed while its own handler is
  // still running. Once the prompt returns, nothing may use the window or send a reply. TearDown's
  // reset then finds an empty pointer.
  services_.during_prompt = [&] { window_.reset(); };
  ASSERT_TRUE(client.Request(kAgentRequestDelete, DeleteRequest("*all*")));
  ASSERT_TRUE(client.WaitForEnd());
  EXPECT_TRUE(client.frames().empty());
}

TEST_F(WindowTest, ServesClientsOfTheRealSocket) {
  kvtest::TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  // The runtime directory is redirected before Listen, and the connects and the post below run
  // under the same value, so both sides meet in the temporary directory.
  kvtest::EnvScope env("XDG_RUNTIME_DIR", runtime.path().c_str());
  const std::string title = "Request Window Test";
  ASSERT_TRUE(window_->Listen(title));
  Client first(platform::MessageWindowConnect(title));
  Client second(platform::MessageWindowConnect(title));
  ASSERT_GE(first.fd(), 0);
  ASSERT_GE(second.fd(), 0);
  // The client that connected last asks first; each must get the reply with its own id, whichever
  // is served first.
  ASSERT_TRUE(second.Request(kAgentRequestList, Frame(2, {"second.example"})));
  ASSERT_TRUE(first.Request(kAgentRequestList, Frame(1, {})));
  ASSERT_TRUE(first.WaitForFrames(1));
  ASSERT_TRUE(second.WaitForFrames(1));
  EXPECT_EQ(IdOf(first.frames()[0]), 1);
  EXPECT_EQ(IdOf(second.frames()[0]), 2);
  EXPECT_EQ(window_->ConnectionCount(), 2u);
  ASSERT_TRUE(platform::PostMessageWindowFrame(title, kAgentRequestOpenWindow, ""));
  // Posting only sends the frame; the loop has to turn before the window handles it and the
  // counter moves from 0 to 1.
  EXPECT_TRUE(PumpUntil([&] { return opened_ == 1; }));
}

}  // namespace

// The buffered write stream of SSH1 channels, over a peer stream the test
// drives by hand and over a real socket: every write taken in full and
// delivered in order as the peer takes it, the delivery notification (at
// once, after draining, on failure), end of output after the data, and
// destruction from inside the owner's own callbacks.
#include "client/ssh1/ssh1serialstream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qsh32/net/sshfdstream.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

// A peer stream whose answers the test sets: how much each write takes
// (-1 would block, 0 closed) and what reads give.  Its events are fired by
// the test.  The log shows writes as their bytes, the end of output as
// "|EOF".
struct FakePeer {
  std::vector<int> answers;  // used first, one per write
  int take = INT_MAX;
  std::string log;
  std::string readable;
  int destroyed = 0;
  SshStreamCallback callback = nullptr;
  void* callback_context = nullptr;

  void Fire(SshStreamNotification event) {
    ASSERT_NE(nullptr, callback);
    callback(event, callback_context);
  }

  static FakePeer* Of(void* c) { return static_cast<FakePeer*>(c); }
  static int Read(void* c, unsigned char* buf, size_t size) {
    FakePeer* p = Of(c);
    if (p->readable.empty()) return -1;
    size_t n = std::min(size, p->readable.size());
    memcpy(buf, p->readable.data(), n);
    p->readable.erase(0, n);
    return static_cast<int>(n);
  }
  static int Write(void* c, const unsigned char* data, size_t size) {
    FakePeer* p = Of(c);
    int take = p->take;
    if (!p->answers.empty()) {
      take = p->answers.front();
      p->answers.erase(p->answers.begin());
    }
    if (take <= 0) return take;
    size_t n = std::min(size, static_cast<size_t>(take));
    p->log.append(reinterpret_cast<const char*>(data), n);
    return static_cast<int>(n);
  }
  static void OutputEof(void* c) { Of(c)->log += "|EOF"; }
  static void SetCallback(void* c, SshStreamCallback cb, void* context) {
    Of(c)->callback = cb;
    Of(c)->callback_context = context;
  }
  static void Destroy(void* c) { Of(c)->destroyed++; }

  SshStream Stream() {
    static const SshStreamMethodsStruct kMethods = {Read, Write, OutputEof, SetCallback, Destroy};
    return ssh_stream_create(&kMethods, this);
  }
};

// The owner's side: the events it heard and the notifications it got
// ("1", "0"), and what it does inside them.
struct Owner {
  SshStream stream = nullptr;
  std::string events;
  std::string notified;
  bool destroy_in_notification = false;
  bool destroy_in_callback = false;
  int peer_destroyed_inside = -1;  // the peer's count seen inside the call
  FakePeer* peer = nullptr;

  static void OnEvent(SshStreamNotification n, void* c) {
    Owner* o = static_cast<Owner*>(c);
    o->events += std::to_string(n);
    if (o->destroy_in_callback) o->DestroyNow();
  }
  static void OnDelivered(int ok, void* c) {
    Owner* o = static_cast<Owner*>(c);
    o->notified += std::to_string(ok);
    if (o->destroy_in_notification) o->DestroyNow();
  }
  void DestroyNow() {
    ssh_stream_destroy(stream);
    stream = nullptr;
    if (peer) peer_destroyed_inside = peer->destroyed;
  }
  void Ask() { ssh_serial_stream_params(stream, OnDelivered, this); }
  int Write(const std::string& s) {
    return ssh_stream_write(stream, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }
};

class SerialStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    owner.peer = &peer;
    owner.stream = ssh_serial_stream_wrap(peer.Stream());
    ssh_stream_set_callback(owner.stream, Owner::OnEvent, &owner);
  }
  void TearDown() override {
    if (owner.stream) ssh_stream_destroy(owner.stream);
    nettest::RunPending();
    EXPECT_EQ(1, peer.destroyed);
  }

  FakePeer peer;
  Owner owner;
};

TEST_F(SerialStreamTest, NothingWaitingIsReportedAtOnce) {
  owner.Ask();
  EXPECT_EQ("1", owner.notified);
  EXPECT_EQ(5, owner.Write("hello"));
  EXPECT_EQ("hello", peer.log);
  owner.Ask();
  EXPECT_EQ("11", owner.notified);
}

TEST_F(SerialStreamTest, WritesAreTakenWholeAndDeliveredInOrderAsThePeerTakesThem) {
  peer.take = -1;
  EXPECT_EQ(6, owner.Write("first "));
  EXPECT_EQ(6, owner.Write("second"));
  EXPECT_EQ(12u, ssh_serial_stream_buffered(owner.stream));
  owner.Ask();
  EXPECT_EQ("", owner.notified);

  // The peer takes 4 bytes, then blocks again: one event delivers 4.
  peer.take = 4;
  peer.Fire(SSH_STREAM_CAN_OUTPUT);
  EXPECT_EQ("first second", peer.log);  // the loop goes on while it takes
  EXPECT_EQ("1", owner.notified);
  EXPECT_EQ(0u, ssh_serial_stream_buffered(owner.stream));
  // Called once, then forgotten.
  peer.Fire(SSH_STREAM_CAN_OUTPUT);
  EXPECT_EQ("1", owner.notified);
  // The owner never hears that it may write.
  EXPECT_EQ("", owner.events);
}

TEST_F(SerialStreamTest, PartlyTakenBytesWaitForTheNextCanWrite) {
  // Taken 2 bytes, then blocked: the rest waits for the next event.
  peer.answers = {2, -1};
  EXPECT_EQ(4, owner.Write("abcd"));
  EXPECT_EQ("ab", peer.log);
  EXPECT_EQ(2u, ssh_serial_stream_buffered(owner.stream));
  owner.Ask();
  EXPECT_EQ("", owner.notified);
  peer.answers = {1, -1};
  peer.Fire(SSH_STREAM_CAN_OUTPUT);
  EXPECT_EQ("abc", peer.log);
  EXPECT_EQ("", owner.notified);
  peer.Fire(SSH_STREAM_CAN_OUTPUT);
  EXPECT_EQ("abcd", peer.log);
  EXPECT_EQ("1", owner.notified);
}

TEST_F(SerialStreamTest, PeerThatClosedFailsTheWaitingAndLaterWrites) {
  peer.take = -1;
  EXPECT_EQ(4, owner.Write("lost"));
  owner.Ask();
  peer.take = 0;
  peer.Fire(SSH_STREAM_CAN_OUTPUT);
  EXPECT_EQ("0", owner.notified);
  EXPECT_EQ(0, owner.Write("more"));
  owner.Ask();  // at once: writing has failed
  EXPECT_EQ("00", owner.notified);
  EXPECT_EQ("", peer.log);
}

TEST_F(SerialStreamTest, WriteThatFindsThePeerClosedTakesItsBytesThenLaterOnesFail) {
  peer.take = 0;
  EXPECT_EQ(3, owner.Write("abc"));
  EXPECT_EQ(0, owner.Write("def"));
}

TEST_F(SerialStreamTest, DisconnectionIsPassedOnAndEndsWriting) {
  peer.take = -1;
  EXPECT_EQ(4, owner.Write("data"));
  owner.Ask();
  peer.Fire(SSH_STREAM_DISCONNECTED);
  EXPECT_EQ(std::to_string(SSH_STREAM_DISCONNECTED), owner.events);
  EXPECT_EQ("0", owner.notified);  // nothing more will be delivered
  EXPECT_EQ(0, owner.Write("x"));
}

TEST_F(SerialStreamTest, ReadsAndInputEventsAreThePeers) {
  peer.readable = "from the peer";
  peer.Fire(SSH_STREAM_INPUT_AVAILABLE);
  EXPECT_EQ(std::to_string(SSH_STREAM_INPUT_AVAILABLE), owner.events);
  unsigned char buf[64];
  int n = ssh_stream_read(owner.stream, buf, sizeof buf);
  ASSERT_EQ(13, n);
  EXPECT_EQ("from the peer", std::string(reinterpret_cast<char*>(buf), n));
  EXPECT_EQ(-1, ssh_stream_read(owner.stream, buf, sizeof buf));
}

TEST_F(SerialStreamTest, EndOfOutputFollowsTheBytesWrittenBeforeIt) {
  peer.take = -1;
  EXPECT_EQ(4, owner.Write("tail"));
  ssh_stream_output_eof(owner.stream);
  EXPECT_EQ("", peer.log);
  EXPECT_EQ(0, owner.Write("after the end"));
  peer.take = INT_MAX;
  peer.Fire(SSH_STREAM_CAN_OUTPUT);
  EXPECT_EQ("tail|EOF", peer.log);

  // With nothing waiting it goes at once.
  FakePeer other;
  SshStream s = ssh_serial_stream_wrap(other.Stream());
  ssh_stream_output_eof(s);
  EXPECT_EQ("|EOF", other.log);
  ssh_stream_destroy(s);
  EXPECT_EQ(1, other.destroyed);
}

TEST_F(SerialStreamTest, DestroyedInsideTheNotificationIsFreedAfterIt) {
  peer.take = -1;
  EXPECT_EQ(4, owner.Write("last"));
  owner.destroy_in_notification = true;
  owner.Ask();
  peer.take = INT_MAX;
  peer.Fire(SSH_STREAM_CAN_OUTPUT);
  EXPECT_EQ("1", owner.notified);
  EXPECT_EQ("last", peer.log);
  // Not during the notification; the peer goes once its own event has
  // returned.
  EXPECT_EQ(0, owner.peer_destroyed_inside);
  nettest::RunPending();
  EXPECT_EQ(1, peer.destroyed);
}

TEST_F(SerialStreamTest, DestroyedInsideANotificationCalledFromAWriteIsFreedAfterIt) {
  // Registered while bytes wait, then delivered by the owner's next write.
  peer.take = -1;
  EXPECT_EQ(1, owner.Write("a"));
  owner.destroy_in_notification = true;
  owner.Ask();
  peer.take = INT_MAX;
  SshStream s = owner.stream;
  EXPECT_EQ(1, ssh_stream_write(s, reinterpret_cast<const unsigned char*>("b"), 1));
  EXPECT_EQ("1", owner.notified);
  EXPECT_EQ("ab", peer.log);
  EXPECT_EQ(0, owner.peer_destroyed_inside);
  EXPECT_EQ(1, peer.destroyed);
}

TEST_F(SerialStreamTest, DestroyedInsideTheOwnersCallbackIsFreedAfterIt) {
  owner.destroy_in_callback = true;
  peer.Fire(SSH_STREAM_INPUT_AVAILABLE);
  EXPECT_EQ(0, owner.peer_destroyed_inside);
  nettest::RunPending();
  EXPECT_EQ(1, peer.destroyed);
}

TEST(SerialStreamDeathTest, AskingAPlainStreamIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto ask_plain_stream = [] {
    SshStream a = nullptr;
    SshStream b = nullptr;
    ssh_stream_pair_create(&a, &b);
    ssh_serial_stream_params(a, Owner::OnDelivered, nullptr);
  };
  EXPECT_DEATH(ask_plain_stream(), "ssh_serial_stream_params: not a buffer stream");
}

TEST(SerialStreamSocket, SlowReaderGetsEveryByteThenTheNotification) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ssh_event_loop_initialize();
  Owner owner;
  owner.stream = ssh_serial_stream_wrap(ssh_stream_fd_wrap(fds[0], true));
  ssh_stream_set_callback(owner.stream, Owner::OnEvent, &owner);

  // 4 MiB written at once; the reader takes 16 KiB at a time with pauses.
  std::string sent;
  for (int i = 0; sent.size() < (4u << 20); ++i) sent += "line " + std::to_string(i) + "\n";
  std::string got;
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    char buf[16384];
    for (;;) {
      ssize_t n = read(fds[1], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (got.size() % 7 == 0) usleep(200);
    }
    finished = true;
  });
  for (size_t off = 0; off < sent.size(); off += 65536) {
    std::string chunk = sent.substr(off, 65536);
    ASSERT_EQ(static_cast<int>(chunk.size()), owner.Write(chunk));
  }
  EXPECT_GT(ssh_serial_stream_buffered(owner.stream), 0u);
  owner.Ask();
  ASSERT_TRUE(nettest::RunUntil([&] { return !owner.notified.empty(); }, 30000));
  EXPECT_EQ("1", owner.notified);
  ssh_stream_output_eof(owner.stream);
  ssh_stream_destroy(owner.stream);
  nettest::RunPending();
  reader.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(sent.size(), got.size());
  EXPECT_TRUE(sent == got);
  close(fds[1]);
}

}  // namespace

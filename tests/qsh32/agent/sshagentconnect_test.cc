// The agent transport against a stand-in agent on the message window:
// connecting, the bridged stream, availability, opening the window and
// handing a key pair over.
#include "qsh32/agent/sshagentconnect.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/instancelock.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/agent/agent_test_support.h"

namespace {

using agenttest::Bytes;
using agenttest::FramePeer;
using agenttest::Head;
using agenttest::Int;
using agenttest::Packet;
using agenttest::Packets;
using agenttest::Reply;
using agenttest::Str;
using agenttest::U32;
using nettest::RunPending;
using nettest::RunUntil;

// Private HOME and XDG folders for one test.
class AgentTransportTest : public ::testing::Test {
 protected:
  // The environment is switched before the event loop is initialised. Both folders are made here,
  // open to the owner only, because the temporary folder starts without them.
  AgentTransportTest()
      : env_({{"HOME", dir_.path().c_str()},
              {"XDG_CONFIG_HOME", config_.c_str()},
              {"XDG_RUNTIME_DIR", runtime_.c_str()},
              {"LC_ALL", "C"}}) {
    mkdir(runtime_.c_str(), 0700);
    mkdir(config_.c_str(), 0700);
    ssh_event_loop_initialize();
  }
  // What the test's ends left behind is released from the loop.
  void TearDown() override { RunPending(); }

  // Declaration order is initialisation order: both paths are built from dir_, and env_ reads
  // their c_str(), so env_ has to stay last. It is then also destroyed first, while the strings it
  // was given still exist.
  kvtest::TempDir dir_;
  std::string runtime_ = dir_.file("run");
  std::string config_ = dir_.file("config");
  kvtest::EnvScope env_;
};

// A null stream is a valid answer, so called is kept apart from it; otherwise "no agent" would
// look the same as "not answered yet".
struct Connected {
  bool called = false;
  SshStream stream = nullptr;
};

// The context is a Connected on the test's stack, so a test has to turn the loop until called is
// set before that object goes out of scope.
void OnConnected(SshStream stream, void* context) {
  Connected* c = static_cast<Connected*>(context);
  c->called = true;
  c->stream = stream;
}

TEST_F(AgentTransportTest, WithoutAnAgentTheAnswerIsNullAndComesFromTheLoop) {
  Connected c;
  kv_pseudo_gafp_connect(KV_AGENT_WINDOW_TITLE, OnConnected, &c);
  EXPECT_FALSE(c.called) << "answered inside the call";
  ASSERT_TRUE(RunUntil([&] { return c.called; }));
  EXPECT_EQ(c.stream, nullptr);
}

// Both SSH1 names are the agent itself: they reach its own message window
// through the same bridge (a window that carries an SSH1 name is never
// asked), and any other name reaches nothing.
TEST_F(AgentTransportTest, TheSsh1NamesReachTheAgentItselfThroughTheBridge) {
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  // Echoes the request's id, then gives a zero status and a zero key count. Any other frame gets
  // the empty string, which sends nothing.
  agent.answer = [](const platform::MsgFrame& f) -> std::string {
    sshagent::FieldReader r(f.data);
    int32_t id;
    if (f.code != sshagent::kFrameList || !r.Int(&id)) return "";
    return platform::EncodeMsgFrame(0x40E, 0, Int(id) + Int(0) + Int(0));
  };
  // A second peer listens under the SSH1 title at the same time, so a request sent to the wrong
  // window would show up in its connection count.
  FramePeer ssh1(KV_AGENT_WINDOW_TITLE_SSH1);
  ASSERT_TRUE(ssh1.ok());
  int expected_connections = 0;
  for (const char* name : {KV_AGENT_WINDOW_TITLE_SSH1, KV_AGENT_CADRELLE_NAME_SSH1}) {
    SCOPED_TRACE(name);
    Connected c;
    kv_pseudo_gafp_connect(name, OnConnected, &c);
    EXPECT_FALSE(c.called) << "answered inside the call";
    ASSERT_TRUE(RunUntil([&] { return c.called; }));
    ASSERT_NE(c.stream, nullptr);
    ++expected_connections;
    nettest::Conn client(c.stream);
    client.Send(Packet(1) + Packet(204));
    ASSERT_TRUE(RunUntil([&] { return Packets(client.received).size() >= 2; }));
    // Packet 1 is answered with 103 and version 2, packet 204 with 104 and the peer's key count of
    // zero.
    EXPECT_EQ(Packets(client.received),
              (std::vector<std::string>{Reply(103, U32(2)), Reply(104, U32(0))}));
    EXPECT_EQ(agent.connections(), expected_connections);
    client.Close();
    // ended() takes a zero-based connection index, so the first round waits for connection 0 and
    // the second for connection 1. Each name has opened a connection of its own.
    ASSERT_TRUE(RunUntil([&] { return agent.ended(expected_connections - 1); }));
  }
  // The last name is the real title with a suffix, which shows that a matching beginning is not
  // enough.
  for (const char* name : {"Some Other Window", "SSH Cadrelle", KV_AGENT_WINDOW_TITLE " (ssh2)"}) {
    Connected c;
    kv_pseudo_gafp_connect(name, OnConnected, &c);
    ASSERT_TRUE(RunUntil([&] { return c.called; }));
    EXPECT_EQ(c.stream, nullptr) << name;
  }
  // Turning the loop once more lets a late connection arrive before the counts are compared. The
  // two frames expected below are one key list for each SSH1 name.
  RunPending();
  EXPECT_EQ(agent.connections(), expected_connections);
  EXPECT_EQ(ssh1.connections(), 0) << "a window named after the SSH1 flavour was asked";
  EXPECT_EQ(agent.received.size(), 2u) << "the version requests are the bridge's own";
}

TEST_F(AgentTransportTest, WithoutAnAgentTheSsh1NamesGiveNull) {
  for (const char* name : {KV_AGENT_WINDOW_TITLE_SSH1, KV_AGENT_CADRELLE_NAME_SSH1}) {
    Connected c;
    kv_pseudo_gafp_connect(name, OnConnected, &c);
    ASSERT_TRUE(RunUntil([&] { return c.called; }));
    EXPECT_EQ(c.stream, nullptr) << name;
  }
}

TEST_F(AgentTransportTest, PacketsReachTheAgentAsFramesAndItsAnswersComeBack) {
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  const std::string blob = Str("ssh-rsa") + Str("e") + Str("n");
  agent.answer = [&](const platform::MsgFrame& f) -> std::string {
    sshagent::FieldReader r(f.data);
    int32_t id;
    if (!r.Int(&id)) return "";
    // The list answer is id, status 0 and a count of 1, followed by one entry: kind 1, blob,
    // comment, lifetime -1 and SSH1 flag 1. Only the blob and the comment reach the client in
    // reply 104.
    if (f.code == sshagent::kFrameList)
      return platform::EncodeMsgFrame(0x40E, 0,
                                      Int(id) + Int(0) + Int(1) + Int(1) + Bytes(blob) +
                                          Bytes("office: key") + Int(-1) + Int(1));
    if (f.code == sshagent::kFrameOp)
      return platform::EncodeMsgFrame(0x412, 0, Int(id) + Int(0) + Bytes("sig"));
    return "";
  };
  Connected c;
  kv_pseudo_gafp_connect(KV_AGENT_WINDOW_TITLE, OnConnected, &c);
  ASSERT_TRUE(RunUntil([&] { return c.called; }));
  ASSERT_NE(c.stream, nullptr);
  nettest::Conn client(c.stream);
  // Four packets go out in one write but only three are answered: 206 just records the host the
  // request was forwarded through, and the bridge applies it to what follows.
  client.Send(Packet(1, Str("Kelvarin SSH Windows Client 5.4 Build 34")) + Packet(204) +
              Packet(206, Str("jump.example") + Str("192.0.2.7") + U32(22)) +
              Packet(205, Str("hash-and-sign") + Str(blob) + Str("data")));
  ASSERT_TRUE(RunUntil([&] { return Packets(client.received).size() >= 3; }));
  EXPECT_EQ(Packets(client.received),
            (std::vector<std::string>{Reply(103, U32(2)),
                                      Reply(104, U32(1) + Str(blob) + Str("office: key")),
                                      Reply(105, Str("sig"))}));
  // Only the list and the signing request become frames, with ids 1 and 2. The list was sent
  // before packet 206 and so carries no host; the signing frame names jump.example, without its
  // address or port.
  ASSERT_EQ(agent.received.size(), 2u);
  EXPECT_EQ(agent.received[0].frame.flags, platform::kMsgFrameHasSender);
  EXPECT_EQ(agent.received[0].frame.data, Head(1));
  EXPECT_EQ(agent.received[1].frame.data,
            Head(2, {"jump.example"}) + Bytes("hash-and-sign") + Bytes(blob) + Bytes("data"));
  EXPECT_EQ(agent.connections(), 1);

  // The caller closing its end closes the agent's connection.
  client.Close();
  ASSERT_TRUE(RunUntil([&] { return agent.ended(0); }));
}

TEST_F(AgentTransportTest, ManyRequestsAtOnceAreServedOneByOneInOrder) {
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  // outstanding counts requests the agent has received and not yet answered, and most keeps its
  // peak. A second request sent before the first answer would raise most to 2.
  int outstanding = 0, most = 0;
  agent.answer = [&](const platform::MsgFrame& f) {
    sshagent::FieldReader r(f.data);
    int32_t id = 0;
    r.Int(&id);
    most = std::max(most, ++outstanding);
    // Answered a little later, from the loop, with the id as the key count.
    struct Later {
      FramePeer* agent;
      int32_t id;
      int* outstanding;
    };
    // The timer callback owns its Later and deletes it. It lowers the count before sending,
    // because the answer is what allows the next request to come.
    ssh_register_timeout(
        0, 1000,
        [](void* p) {
          Later* later = static_cast<Later*>(p);
          --*later->outstanding;
          later->agent->Send(0,
                             platform::EncodeMsgFrame(0x40E, 0, Int(later->id) + Int(0) + Int(0)));
          delete later;
        },
        new Later{&agent, id, &outstanding});
    // An empty answer leaves the request open until the timer fires.
    return std::string();
  };
  Connected c;
  kv_pseudo_gafp_connect(KV_AGENT_WINDOW_TITLE, OnConnected, &c);
  ASSERT_TRUE(RunUntil([&] { return c.called; }));
  ASSERT_NE(c.stream, nullptr);
  nettest::Conn client(c.stream);
  std::string requests;
  // The bridge could answer a version request by itself at once, yet the replies must alternate
  // 104, 103 for all 30 pairs, so each 103 has to wait for the slower list ahead of it.
  for (int i = 0; i < 30; ++i) requests += Packet(204) + Packet(1);
  client.Send(requests);
  ASSERT_TRUE(RunUntil([&] { return Packets(client.received).size() == 60; }));
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    expected.push_back(Reply(104, U32(0)));
    expected.push_back(Reply(103, U32(2)));
  }
  EXPECT_EQ(Packets(client.received), expected);
  ASSERT_EQ(agent.received.size(), 30u);
  // Ids start at 1 on a new connection and rise by one with each request to the agent.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(agent.received[i].frame.data, Head(i + 1));
  EXPECT_EQ(most, 1) << "more than one request at the agent at a time";
}

TEST_F(AgentTransportTest, AnAgentThatGoesAwayEndsTheStream) {
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  Connected c;
  kv_pseudo_gafp_connect(KV_AGENT_WINDOW_TITLE, OnConnected, &c);
  ASSERT_TRUE(RunUntil([&] { return c.called; }));
  ASSERT_NE(c.stream, nullptr);
  nettest::Conn client(c.stream);
  client.Send(Packet(204));
  // Waiting for the frame to arrive makes sure that the connection is cut while a request is still
  // unanswered.
  ASSERT_TRUE(RunUntil([&] { return agent.received.size() == 1; }));
  agent.CloseAll();
  ASSERT_TRUE(RunUntil([&] { return client.ended; }));
  EXPECT_EQ(client.received, "");
}

TEST_F(AgentTransportTest, AnAgentSendingAnOversizedFrameEndsTheStream) {
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  // The explicit size of 12 keeps the zero bytes, which would otherwise end the string after two.
  // No body follows, so the length field alone has to end the stream.
  agent.answer = [](const platform::MsgFrame&) {
    // Code 0x40E, no flags, a length of 256 KiB + 1 (little-endian).
    return std::string("\x0e\x04\0\0\0\0\0\0\x01\x00\x04\x00", 12);
  };
  Connected c;
  kv_pseudo_gafp_connect(KV_AGENT_WINDOW_TITLE, OnConnected, &c);
  ASSERT_TRUE(RunUntil([&] { return c.called; }));
  ASSERT_NE(c.stream, nullptr);
  nettest::Conn client(c.stream);
  client.Send(Packet(204));
  ASSERT_TRUE(RunUntil([&] { return client.ended; }));
  EXPECT_EQ(client.received, "");
}

// Holds the agent's instance lock in another process until it is ended.
class LockHolder {
 public:
  // Two pipes join the processes: ready brings back whether the child got the lock, and stay_
  // keeps the child alive until the parent closes its end. If a pipe or the fork fails, taken_
  // stays false.
  LockHolder() {
    int ready[2];
    if (pipe(ready) != 0 || pipe(stay_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child has to drop its own copy of the write end, or the read below would never see the
      // end of the pipe and End() would wait for ever.
      close(stay_[1]);
      bool taken = platform::TakeInstanceLock(KV_AGENT_LOCK_NAME, platform::MessageWindowDir()) ==
                   platform::InstanceLock::kTaken;
      (void)!write(ready[1], taken ? "y" : "n", 1);
      char c;
      (void)!read(stay_[0], &c, 1);
      // _exit skips the exit handlers and destructors copied from the test process, which belong
      // to the parent.
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing makes the read return 0
    // instead of blocking.
    close(ready[1]);
    close(stay_[0]);
    char c = 0;
    taken_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~LockHolder() { End(); }
  bool taken() const { return taken_; }
  // Closing the pipe wakes the child, and waitpid returns only once it has gone, so the lock is no
  // longer held afterwards. Resetting pid_ makes a second call, such as the destructor's, do
  // nothing.
  void End() {
    if (pid_ <= 0) return;
    close(stay_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stay_[2] = {-1, -1};
  bool taken_ = false;
};

TEST_F(AgentTransportTest, AvailableNeedsTheSocketAndTheHeldLockButMakesNoConnection) {
  EXPECT_EQ(kv_pseudo_gafp_is_agent_available(), 0) << "nothing there";
  {
    // The child is forked before the peer exists, so it does not inherit the peer's socket.
    LockHolder lock;
    ASSERT_TRUE(lock.taken());
    EXPECT_EQ(kv_pseudo_gafp_is_agent_available(), 0) << "a lock without a socket";
    FramePeer agent;
    ASSERT_TRUE(agent.ok());
    EXPECT_EQ(kv_pseudo_gafp_is_agent_available(), 1);
    RunPending();
    EXPECT_EQ(agent.connections(), 0) << "the check connected";
    lock.End();
    EXPECT_EQ(kv_pseudo_gafp_is_agent_available(), 0) << "a socket left by an agent that ended";
  }
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(kv_pseudo_gafp_is_agent_available(), 0) << "a socket without the lock";
}

TEST_F(AgentTransportTest, OpenGuiPostsTheOpenFrameWithoutSender) {
  EXPECT_EQ(kv_pseudo_gafp_open_gui(), 0) << "no agent";
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  // The result is 1 as soon as the frame is posted; the peer sees it only when the loop turns.
  // Flags of 0 set it apart from the requests that expect an answer.
  EXPECT_EQ(kv_pseudo_gafp_open_gui(), 1);
  ASSERT_TRUE(RunUntil([&] { return agent.received.size() == 1; }));
  EXPECT_EQ(agent.received[0].frame.code, sshagent::kFrameOpenWindow);
  EXPECT_EQ(agent.received[0].frame.flags, 0u);
  EXPECT_EQ(agent.received[0].frame.data, "");
}

// ---- Handing a key pair over ----

struct AddResult {
  bool called = false;
  // 99 is none of the statuses expected below (0, 1 and -1), so a value that was never set stands
  // out.
  int status = 99;
};

void OnAdded(int status, void* context) {
  AddResult* r = static_cast<AddResult*>(context);
  r->called = true;
  r->status = status;
}

const unsigned char kPublicBlob[] = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 1, 2, 3};
const unsigned char kPrivateBlob[] = {0x30, 0x82, 0x01, 0x02, 0x03};

// The entry points only at a literal and a static array, so it stays valid after being returned by
// value.
PellwodeKeyEntry OfficeEntry() {
  PellwodeKeyEntry e;
  e.kind = 1;
  e.lifetime = -1;
  e.ssh1 = 1;
  e.comment = "id_rsa: office key";
  e.blob = kPublicBlob;
  e.blob_len = sizeof kPublicBlob;
  return e;
}

struct AddCase {
  const char* what;
  std::string answer;  // the agent's whole answer; "close" ends the connection
  int status;
};

TEST_F(AgentTransportTest, AddKeyPairSendsTheEntryAndReportsTheAgentsAnswer) {
  // Status 0 means added and 1 refused, while -1 stands for an answer that cannot be used. The
  // split case keeps 14 bytes: the 12-byte header and the first two bytes of the id.
  const AddCase cases[] = {
      {"added", platform::EncodeMsgFrame(0x414, 0, Int(1) + Int(0)), 0},
      {"refused", platform::EncodeMsgFrame(0x414, 0, Int(1) + Int(1)), 1},
      {"not decodable", platform::EncodeMsgFrame(0x428, 0, ""), 1},
      {"another id", platform::EncodeMsgFrame(0x414, 0, Int(2) + Int(0)), -1},
      {"bytes after the status", platform::EncodeMsgFrame(0x414, 0, Int(1) + Int(0) + Int(0)), -1},
      {"status out of range", platform::EncodeMsgFrame(0x414, 0, Int(1) + Int(2)), -1},
      {"answer split over the end",
       platform::EncodeMsgFrame(0x414, 0, Int(1) + Int(0)).substr(0, 14) + "close", -1},
      {"connection closed", "close", -1},
  };
  // On the wire the order is kind, blob, comment, lifetime and SSH1 flag; the private blob comes
  // after the whole entry.
  const std::string entry = Int(1) +
                            Bytes(std::string(kPublicBlob, kPublicBlob + sizeof kPublicBlob)) +
                            Bytes("id_rsa: office key") + Int(-1) + Int(1);
  const std::string prv(kPrivateBlob, kPrivateBlob + sizeof kPrivateBlob);
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.what);
    FramePeer agent;
    ASSERT_TRUE(agent.ok());
    bool close = false;
    std::string answer = c.answer;
    // The marker is cut off and what is left is still sent: 19 bytes become the 14 of the split
    // frame, and a bare "close" becomes an empty answer.
    if (answer.size() >= 5 && answer.compare(answer.size() - 5, 5, "close") == 0) {
      close = true;
      answer.resize(answer.size() - 5);
    }
    agent.answer = [&](const platform::MsgFrame&) {
      // Closing from a timer lets this handler return its bytes first; closing right here would
      // end the connection before the partial frame was handed over.
      if (close)
        ssh_register_timeout(
            0, 0, [](void* p) { static_cast<FramePeer*>(p)->CloseAll(); }, &agent);
      return answer;
    };
    PellwodeHandle h = PELLWODE_Available(0, 0);
    ASSERT_NE(h, nullptr);
    PellwodeKeyEntry e = OfficeEntry();
    AddResult result;
    ASSERT_EQ(PELLWODE_AddKeyPair(h, -1, OnAdded, &result, &e, kPrivateBlob, sizeof kPrivateBlob),
              0);
    EXPECT_FALSE(result.called) << "answered inside the call";
    ASSERT_TRUE(RunUntil([&] { return result.called; }));
    EXPECT_EQ(result.status, c.status);
    ASSERT_EQ(agent.received.size(), 1u);
    EXPECT_EQ(agent.received[0].frame.code, sshagent::kFrameAdd);
    EXPECT_EQ(agent.received[0].frame.flags, platform::kMsgFrameHasSender);
    EXPECT_EQ(agent.received[0].frame.data, Head(1) + entry + Bytes(prv));
    // Drains the loop while this round's agent and result still exist.
    RunPending();
  }
}

TEST_F(AgentTransportTest, AddKeyPairGivesUpOnASilentAgentAfterItsTime) {
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  PellwodeHandle h = PELLWODE_Available(0, 0);
  ASSERT_NE(h, nullptr);
  PellwodeKeyEntry e = OfficeEntry();
  AddResult result;
  ASSERT_EQ(PELLWODE_AddKeyPair(h, 150, OnAdded, &result, &e, kPrivateBlob, sizeof kPrivateBlob),
            0);
  // The limit of 150 is far below the 3000 this wait allows, so the call has to give up by itself.
  // The one frame received shows that the agent was reached and merely stayed silent.
  ASSERT_TRUE(RunUntil([&] { return result.called; }, 3000));
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(agent.received.size(), 1u);
}

TEST_F(AgentTransportTest, AddKeyPairRefusesUnusableEntriesAndNoAgentGivesNoHandle) {
  EXPECT_EQ(PELLWODE_Available(0, 0), nullptr);
  FramePeer agent;
  ASSERT_TRUE(agent.ok());
  // Each case spoils one thing in an otherwise good entry, so the refusal can only come from that
  // change.
  struct Case {
    const char* what;
    void (*spoil)(PellwodeKeyEntry*, size_t* private_len);
  };
  const Case cases[] = {
      {"kind 2", [](PellwodeKeyEntry* e, size_t*) { e->kind = 2; }},
      {"no blob", [](PellwodeKeyEntry* e, size_t*) { e->blob = nullptr; }},
      {"empty blob", [](PellwodeKeyEntry* e, size_t*) { e->blob_len = 0; }},
      {"empty private blob", [](PellwodeKeyEntry*, size_t* len) { *len = 0; }},
  };
  for (const Case& c : cases) {
    PellwodeHandle h = PELLWODE_Available(0, 0);
    ASSERT_NE(h, nullptr);
    PellwodeKeyEntry e = OfficeEntry();
    size_t len = sizeof kPrivateBlob;
    c.spoil(&e, &len);
    AddResult result;
    EXPECT_EQ(PELLWODE_AddKeyPair(h, -1, OnAdded, &result, &e, kPrivateBlob, len), -1) << c.what;
    // A refusal is told by the return value alone: even after the loop has turned, the callback
    // must not have run. The handle is not released here either; PELLWODE_Release is used below
    // for one never passed on.
    RunPending();
    EXPECT_FALSE(result.called) << c.what;
  }
  EXPECT_EQ(PELLWODE_AddKeyPair(nullptr, -1, OnAdded, nullptr, nullptr, nullptr, 0), -1);
  PELLWODE_Release(PELLWODE_Available(0, 0));  // a handle never used
  RunPending();
  EXPECT_TRUE(agent.received.empty()) << "nothing was sent";
}

}  // namespace

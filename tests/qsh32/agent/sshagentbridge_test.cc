// The bridge's translation: each SSH agent packet becomes the agent's frame
// (or an answer of the bridge's own), and each answer of the agent becomes
// the reply packet the client expects.
#include "qsh32/agent/sshagentbridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qsh32/agent/agent_test_support.h"

namespace {

using agenttest::Bytes;
using agenttest::Head;
using agenttest::Int;
using agenttest::Packet;
using agenttest::Packets;
using agenttest::Reply;
using agenttest::Str;
using agenttest::U32;
using platform::MsgFrame;
using sshagent::AgentBridge;

// The exact flags value expected on each request frame: the test compares for equality, so any
// further flag on the frame fails it.
constexpr uint32_t kSender = platform::kMsgFrameHasSender;

// The frames a bridge sent to the agent, taken apart.
std::vector<MsgFrame> SentFrames(AgentBridge* bridge) {
  const std::string bytes = bridge->TakeAgentOutput();
  platform::MsgFrameReader reader;
  reader.Feed(bytes.data(), bytes.size());
  std::vector<MsgFrame> frames;
  MsgFrame frame;
  while (reader.Next(&frame) == platform::MsgFrameReader::kFrame) frames.push_back(frame);
  // Bytes left in the reader would mean the bridge wrote a cut-off frame, which the loop alone
  // would pass over in silence.
  EXPECT_EQ(reader.pending(), 0u);
  return frames;
}

// The length goes along explicitly because packets hold zero bytes; even the length field of a
// short packet begins with them.
void Feed(AgentBridge* bridge, const std::string& bytes) {
  bridge->FeedClient(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

MsgFrame AgentFrame(uint32_t code, const std::string& data) {
  MsgFrame f;
  f.code = code;
  f.data = data;
  return f;
}

// Not real keys: the expected frames and replies repeat these bytes unchanged, so the tests need
// only two distinguishable blobs. This one is 29 bytes long: 4+7, 4+1 and 4+9.
const std::string kBlob = Str("ssh-rsa") + Str("e") + Str("n-modulus");
const std::string kBlob2 = Str("ssh-dss") + Str("p") + Str("q") + Str("g") + Str("y");
// A list entry of the agent: kind, blob, comment, lifetime, SSH1 flag.
std::string Entry(const std::string& blob, const std::string& comment) {
  return Int(1) + Bytes(blob) + Bytes(comment) + Int(-1) + Int(1);
}

// One exchange: the client's packet, the frame it should cause, the agent's answer and the
// client's reply. With frame_code 0 the bridge answers by itself and both answer fields are
// ignored.
struct RequestCase {
  const char* what;
  std::string packet;
  uint32_t frame_code;     // 0: nothing goes to the agent
  std::string frame_body;  // after the id and the chain
  uint32_t answer_code;
  // Empty under any other code means an answer holding the id but no status, which
  // OpAgentStayedLocked uses to get failure 5.
  std::string answer_body;  // after the id; "" with code 0x428
  std::string reply;        // "type:payload" the client gets
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures, where
// it would otherwise dump the struct's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.what; }

class BridgeRequest : public ::testing::TestWithParam<RequestCase> {};

// Runs one table row through a fresh bridge, which is why the request's id is 1 throughout. The
// frame is checked before the answer is fed, so a reply sent too early shows up as such.
TEST_P(BridgeRequest, BecomesTheAgentsFrameAndItsAnswerTheReply) {
  const RequestCase& c = GetParam();
  AgentBridge bridge;
  Feed(&bridge, c.packet);
  std::vector<MsgFrame> frames = SentFrames(&bridge);
  if (c.frame_code == 0) {
    EXPECT_TRUE(frames.empty());
    EXPECT_FALSE(bridge.outstanding());
  } else {
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].code, c.frame_code);
    EXPECT_EQ(frames[0].flags, kSender);
    // Head(1) is the id 1 followed by a chain count of 0, as no forwarding notice came before.
    EXPECT_EQ(frames[0].data, Head(1) + c.frame_body);
    EXPECT_TRUE(bridge.outstanding());
    EXPECT_EQ(bridge.TakeClientOutput(), "") << "no reply before the agent's answer";
    // The failure frame carries no data, not even an id, so the bridge has to tie it to the
    // request that is out. Any other answer starts with that id.
    bridge.FeedAgent(AgentFrame(c.answer_code, c.answer_code == sshagent::kFrameFailure
                                                   ? std::string()
                                                   : Int(1) + c.answer_body));
    EXPECT_FALSE(bridge.outstanding());
  }
  // Comparing the whole list also catches a second reply, and stray bytes, which Packets would add
  // as "!".
  EXPECT_EQ(Packets(bridge.TakeClientOutput()), std::vector<std::string>{c.reply});
  // A refused or malformed request costs only its own failure reply; the stream stays open for the
  // next packet.
  EXPECT_FALSE(bridge.ended());
}

const std::string kOp = "hash-and-sign[pkcs1,sha1]";

// Each row's name becomes part of a test name, so it must be unique and made of letters and
// digits. In the add rows, constraint 0x33 with 600 becomes lifetime 600 and 0x96 with a zero byte
// clears the SSH1 flag; without them the frame carries -1 and 1. Constraints 0x32, 0x34 and 0x64
// are parsed but leave no trace in the frame. The zero byte is built with std::string(1, '\0')
// because appending the literal "\0" would add nothing.
INSTANTIATE_TEST_SUITE_P(
    Packets, BridgeRequest,
    ::testing::Values(
        RequestCase{"VersionNamed", Packet(1, Str("Kelvarin SSH Windows Client 5.4 Build 34")), 0,
                    "", 0, "", Reply(103, U32(2))},
        RequestCase{"VersionBare", Packet(1), 0, "", 0, "", Reply(103, U32(2))},
        RequestCase{
            "ListTwoKeys", Packet(204), 0x40D, "", 0x40E,
            Int(0) + Int(2) + Entry(kBlob, "office: my key") + Entry(kBlob2, ""),
            Reply(104, U32(2) + Str(kBlob) + Str("office: my key") + Str(kBlob2) + Str(""))},
        RequestCase{"ListEmpty", Packet(204), 0x40D, "", 0x40E, Int(0) + Int(0),
                    Reply(104, U32(0))},
        RequestCase{"ListWithBytesAfterTheKeys", Packet(204), 0x40D, "", 0x40E,
                    Int(0) + Int(1) + Entry(kBlob, "c") + Int(5), Reply(102, U32(7))},
        RequestCase{"ListWithAKeyMissing", Packet(204), 0x40D, "", 0x40E,
                    Int(0) + Int(2) + Entry(kBlob, "c"), Reply(102, U32(7))},
        RequestCase{"ListWithPayload", Packet(204, "x"), 0, "", 0, "", Reply(102, U32(7))},
        RequestCase{"ListTheAgentCouldNotDecode", Packet(204), 0x40D, "", 0x428, "",
                    Reply(102, U32(7))},
        RequestCase{"ListAnsweredWithTheWrongCode", Packet(204), 0x40D, "", 0x412,
                    Int(0) + Bytes("x"), Reply(102, U32(7))},
        RequestCase{"OpSigned", Packet(205, Str(kOp) + Str(kBlob) + Str("data")), 0x411,
                    Bytes(kOp) + Bytes(kBlob) + Bytes("data"), 0x412, Int(0) + Bytes("signature"),
                    Reply(105, Str("signature"))},
        RequestCase{"OpFailed", Packet(205, Str(kOp) + Str(kBlob) + Str("data")), 0x411,
                    Bytes(kOp) + Bytes(kBlob) + Bytes("data"), 0x412, Int(3), Reply(102, U32(3))},
        RequestCase{"OpKeyUnknown", Packet(205, Str(kOp) + Str(kBlob) + Str("data")), 0x411,
                    Bytes(kOp) + Bytes(kBlob) + Bytes("data"), 0x412, Int(4), Reply(102, U32(4))},
        RequestCase{"OpAgentStayedLocked", Packet(205, Str(kOp) + Str(kBlob) + Str("data")), 0x411,
                    Bytes(kOp) + Bytes(kBlob) + Bytes("data"), 0x412, "", Reply(102, U32(5))},
        RequestCase{"OpUnknownStatus", Packet(205, Str(kOp) + Str(kBlob) + Str("data")), 0x411,
                    Bytes(kOp) + Bytes(kBlob) + Bytes("data"), 0x412, Int(9), Reply(102, U32(7))},
        RequestCase{"OpChallengeTakesTheRestRaw",
                    Packet(205, Str("ssh1-challenge-response") + Str(kBlob) + "raw challenge"),
                    0x411, Bytes("ssh1-challenge-response") + Bytes(kBlob) + Bytes("raw challenge"),
                    0x412, Int(0) + Bytes("md5-answer"), Reply(105, Str("md5-answer"))},
        RequestCase{"OpWithBytesAfterTheData",
                    Packet(205, Str(kOp) + Str(kBlob) + Str("data") + "x"), 0, "", 0, "",
                    Reply(102, U32(7))},
        RequestCase{"OpWithoutData", Packet(205, Str(kOp) + Str(kBlob)), 0, "", 0, "",
                    Reply(102, U32(7))},
        RequestCase{
            "AddWithoutConstraints", Packet(202, Str("pkcs8") + Str(kBlob) + Str("office: my key")),
            0x414,
            Int(1) + Bytes(kBlob) + Bytes("office: my key") + Int(-1) + Int(1) + Bytes("pkcs8"),
            0x414, Int(0), Reply(101)},
        RequestCase{"AddWithLifetimeAndNoSsh1",
                    Packet(202, Str("pkcs8") + Str(kBlob) + Str("c") + "\x33" + U32(600) + "\x96" +
                                    std::string(1, '\0')),
                    0x414, Int(1) + Bytes(kBlob) + Bytes("c") + Int(600) + Int(0) + Bytes("pkcs8"),
                    0x414, Int(0), Reply(101)},
        RequestCase{
            "AddWithEveryConstraint",
            Packet(202, Str("pkcs8") + Str(kBlob) + Str("c") + "\x32" + U32(7) + "\x33" + U32(60) +
                            "\x34" + U32(3) + "\x64" + Str("path") + "\x96" + "\x01"),
            0x414, Int(1) + Bytes(kBlob) + Bytes("c") + Int(60) + Int(1) + Bytes("pkcs8"), 0x414,
            Int(0), Reply(101)},
        RequestCase{"AddRefused", Packet(202, Str("pkcs8") + Str(kBlob) + Str("c")), 0x414,
                    Int(1) + Bytes(kBlob) + Bytes("c") + Int(-1) + Int(1) + Bytes("pkcs8"), 0x414,
                    Int(1), Reply(102, U32(6))},
        RequestCase{"AddWithUnknownConstraint",
                    Packet(202, Str("pkcs8") + Str(kBlob) + Str("c") + "\x4d" + U32(1)), 0, "", 0,
                    "", Reply(102, U32(7))},
        RequestCase{"AddWithConstraintCutShort",
                    Packet(202, Str("pkcs8") + Str(kBlob) + Str("c") + "\x33" + "\x01\x02"), 0, "",
                    0, "", Reply(102, U32(7))},
        RequestCase{"AddCutShortAfterTheSsh1ConstraintByte",
                    Packet(202, Str("") + Str("") + Str("") + "\x96"), 0, "", 0, "",
                    Reply(102, U32(7))},
        RequestCase{"DeleteAll", Packet(203), 0x415, Bytes("*all*"), 0x415, Int(0), Reply(101)},
        RequestCase{"DeleteAllRefused", Packet(203), 0x415, Bytes("*all*"), 0x415, Int(1),
                    Reply(102, U32(6))},
        RequestCase{"DeleteOne", Packet(207, Str(kBlob) + Str("office")), 0x415,
                    Bytes(kBlob) + Bytes("office"), 0x415, Int(0), Reply(101)},
        RequestCase{"DeleteOneWithoutDescription", Packet(207, Str(kBlob) + Str("")), 0, "", 0, "",
                    Reply(102, U32(6))},
        RequestCase{"DeleteAnsweredWithBytesAfterTheStatus", Packet(203), 0x415, Bytes("*all*"),
                    0x415, Int(0) + Int(0), Reply(102, U32(7))},
        RequestCase{"Lock", Packet(208, Str("secret")), 0, "", 0, "", Reply(102, U32(8))},
        RequestCase{"Unlock", Packet(209, Str("secret")), 0, "", 0, "", Reply(102, U32(8))},
        RequestCase{"Random", Packet(213, U32(16)), 0, "", 0, "", Reply(102, U32(8))},
        RequestCase{"UnknownType", Packet(99), 0, "", 0, "", Reply(102, U32(7))},
        RequestCase{"MalformedNotice", Packet(206, Str("host")), 0, "", 0, "", Reply(102, U32(7))}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.what; });

// The list and the delete need the agent, while the bridge can answer the version packet between
// them alone. That answer must still wait for the list's, since the replies here carry no id and
// the client can match them only by order.
TEST(Bridge, ServesOneRequestAtATimeAndRepliesInOrder) {
  AgentBridge bridge;
  // Three packets in one write, the last split over two.
  const std::string all = Packet(204) + Packet(1) + Packet(203);
  // The last packet is 5 bytes, so holding back 2 leaves 3 bytes, not even a whole length field.
  // The bridge must keep them until the rest arrives.
  Feed(&bridge, all.substr(0, all.size() - 2));
  std::vector<MsgFrame> frames = SentFrames(&bridge);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].code, 0x40Du);
  EXPECT_EQ(bridge.TakeClientOutput(), "") << "the version answer waits its turn";
  Feed(&bridge, all.substr(all.size() - 2));
  EXPECT_TRUE(SentFrames(&bridge).empty()) << "one request at the agent at a time";

  // An answer with another id (a request given up earlier) is not ours.
  bridge.FeedAgent(AgentFrame(0x40E, Int(7) + Int(0) + Int(0)));
  // Id 7 does not match the outstanding 1, so the answer is dropped and the list request stays
  // open.
  EXPECT_TRUE(bridge.outstanding());
  EXPECT_EQ(bridge.TakeClientOutput(), "");
  // The matching answer releases the queue within this one call: the list reply, then the version
  // reply, then the delete's frame to the agent.
  bridge.FeedAgent(AgentFrame(0x40E, Int(1) + Int(0) + Int(0)));
  frames = SentFrames(&bridge);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].code, 0x415u);
  // The delete has id 2 although it is the third packet: the version request never went to the
  // agent and used up no id.
  EXPECT_EQ(frames[0].data, Head(2) + Bytes("*all*")) << "each request has an id of its own";
  bridge.FeedAgent(AgentFrame(0x415, Int(2) + Int(0)));
  // Nothing has been taken from the client output since the first answer, so all three replies are
  // here in the order of the requests.
  EXPECT_EQ(Packets(bridge.TakeClientOutput()),
            (std::vector<std::string>{Reply(104, U32(0)), Reply(103, U32(2)), Reply(101)}));
  // An answer nobody asked for changes nothing.
  bridge.FeedAgent(AgentFrame(0x40E, Int(3) + Int(0) + Int(0)));
  // Nothing is outstanding now, so even a well-formed list answer must produce no reply.
  EXPECT_EQ(bridge.TakeClientOutput(), "");
}

// Two notices, then a list request whose frame must name both hosts, oldest first. The port in a
// notice does not show up in the chain.
TEST(Bridge, ForwardingNoticesBuildTheChainOfEveryLaterRequest) {
  AgentBridge bridge;
  Feed(&bridge, Packet(206, Str("first.example") + Str("192.0.2.1") + U32(22)));
  Feed(&bridge, Packet(206, Str("") + Str("192.0.2.2") + U32(22)));
  EXPECT_EQ(bridge.TakeClientOutput(), "") << "a notice has no reply";
  EXPECT_EQ(bridge.chain(), (std::vector<std::string>{"first.example", "192.0.2.2"}))
      << "a host without a name goes by its address";
  Feed(&bridge, Packet(204));
  std::vector<MsgFrame> frames = SentFrames(&bridge);
  ASSERT_EQ(frames.size(), 1u);
  // The id is still 1, as notices are not requests to the agent. The head reads id 1, count 2,
  // then the two names.
  EXPECT_EQ(frames[0].data, Head(1, {"first.example", "192.0.2.2"}));
}

// After a bad length the start of the next packet can't be found, so the stream has to end instead
// of failing one request.
TEST(Bridge, BrokenLengthsAndAVanishedAgentEndTheStream) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"zero length", U32(0) + "x"},
      {"longer than a frame", U32(static_cast<uint32_t>(sshagent::kMaxPacket) + 1) + "x"},
  };
  for (const Case& c : cases) {
    AgentBridge bridge;
    // The valid list request behind the broken bytes must not be picked up; the frame check below
    // would show it.
    Feed(&bridge, c.bytes + Packet(204));
    EXPECT_TRUE(bridge.ended()) << c.what;
    EXPECT_TRUE(SentFrames(&bridge).empty()) << c.what;
  }
  AgentBridge largest;
  // The type byte and two 4-byte string lengths come off the limit, so the packet's length field
  // is exactly kMaxPacket. The empty description makes the bridge refuse it by itself with 6,
  // which shows the packet was read whole.
  Feed(&largest, Packet(207, Str(std::string(sshagent::kMaxPacket - 1 - 4 - 4, 'b')) + Str("")));
  EXPECT_FALSE(largest.ended()) << "a packet of the largest size is read";
  EXPECT_EQ(Packets(largest.TakeClientOutput()), std::vector<std::string>{Reply(102, U32(6))});

  AgentBridge bridge;
  // The version packet is queued behind the list. The bridge could answer it without the agent,
  // yet must not once the agent is gone.
  Feed(&bridge, Packet(204) + Packet(1));
  bridge.AgentGone();
  EXPECT_TRUE(bridge.ended());
  EXPECT_EQ(bridge.TakeClientOutput(), "") << "nothing answered after the agent went";
}

TEST(Bridge, RequestTooLargeForOneFrameFailsWithoutReachingTheAgent) {
  AgentBridge bridge;
  // The packet fits, but with the id, chain and field headers the frame
  // would not: the agent would drop the whole connection.
  const std::string data(sshagent::kMaxPacket - 200, 'd');
  // The 100-byte host name enlarges the later frame through the chain without adding to the
  // request packet itself.
  Feed(&bridge, Packet(206, Str(std::string(100, 'h')) + Str("a") + U32(22)));
  // The body is 1 + 29 + 33 + 4 + kMaxPacket - 200, or kMaxPacket - 133 bytes, so the packet limit
  // is not what makes this request fail.
  Feed(&bridge, Packet(205, Str(kOp) + Str(kBlob) + Str(data)));
  EXPECT_TRUE(SentFrames(&bridge).empty());
  EXPECT_EQ(Packets(bridge.TakeClientOutput()), std::vector<std::string>{Reply(102, U32(7))});
  EXPECT_FALSE(bridge.ended());
}

// End of input stops new requests but not the one at the agent: the bridge ends only when that
// answer has come.
TEST(Bridge, ClientEndOfInputEndsOnceTheQueueIsAnswered) {
  AgentBridge bridge;
  Feed(&bridge, Packet(204));
  bridge.ClientEof();
  EXPECT_FALSE(bridge.ended()) << "the list is still out";
  SentFrames(&bridge);
  bridge.FeedAgent(AgentFrame(0x40E, Int(1) + Int(0) + Int(0)));
  // The bridge counts as ended while its last reply is still waiting, so a caller has to take the
  // client output after seeing the end, or that reply is lost.
  EXPECT_TRUE(bridge.ended());
  EXPECT_EQ(Packets(bridge.TakeClientOutput()), std::vector<std::string>{Reply(104, U32(0))});
}

}  // namespace

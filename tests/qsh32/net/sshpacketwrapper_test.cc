// Packet framing over a stream: whole, split and merged packets arrive as
// packets; broken length fields end the reception cleanly; sending frames
// the payload; receiving waits until it is turned on; the end of each burst
// of received packets is told once, after its last packet; packets handed
// over whole between wrappers over pairs, and passed on by a relay, arrive
// as if they had been copied.
#include "qsh32/net/sshpacketwrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshencode.h"
#include "qsh32/util/sshwire.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

std::string Frame(unsigned int type, const std::string& payload) {
  std::string f(4, '\0');
  uint32_t len = static_cast<uint32_t>(payload.size() + 1);
  ssh_put_uint32(reinterpret_cast<unsigned char*>(&f[0]), len);
  return f + static_cast<char>(type) + payload;
}

std::string Header(uint32_t len) {
  std::string f(4, '\0');
  ssh_put_uint32(reinterpret_cast<unsigned char*>(&f[0]), len);
  return f;
}

struct Received {
  std::vector<std::string> packets;  // "type:payload"
  int eofs = 0;
  int can_send = 0;
  SshPacketWrapper wrapper = nullptr;
  bool destroy_on_packet = false;
};

void OnPacket(unsigned int type, const unsigned char* data, size_t len, void* context) {
  auto* r = static_cast<Received*>(context);
  r->packets.push_back(std::to_string(type) + ":" +
                       std::string(reinterpret_cast<const char*>(data), len));
  if (r->destroy_on_packet) {
    ssh_packet_wrapper_destroy(r->wrapper);
    r->wrapper = nullptr;
  }
}
void OnEof(void* context) { static_cast<Received*>(context)->eofs++; }
void OnCanSend(void* context) { static_cast<Received*>(context)->can_send++; }

class PacketWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    SshStream wrapped;
    ssh_stream_pair_create(&wrapped, &raw_);
    got_.wrapper = ssh_packet_wrap(wrapped, OnPacket, OnEof, OnCanSend, &got_);
    ASSERT_NE(got_.wrapper, nullptr);
  }
  void TearDown() override {
    if (got_.wrapper) ssh_packet_wrapper_destroy(got_.wrapper);
    if (raw_) ssh_stream_destroy(raw_);
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }
  void Feed(const std::string& bytes) {
    ASSERT_EQ(ssh_stream_write(raw_, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size()),
              static_cast<int>(bytes.size()));
    nettest::RunPending();
  }
  std::string ReadRaw() {
    std::string out;
    unsigned char buf[4096];
    int n;
    while ((n = ssh_stream_read(raw_, buf, sizeof buf)) > 0)
      out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }

  // Turns the loop until done() holds, pausing the receiver for a turn
  // after every 60 packets; the packet count at the last pause, or
  // nothing when the time ran out.
  std::optional<size_t> ReceiveWithPauses(const std::function<bool()>& done) {
    size_t paused_at = 0;
    bool ok = nettest::RunUntil([&] {
      if (got_.packets.size() >= paused_at + 60) {
        paused_at = got_.packets.size();
        ssh_packet_wrapper_can_receive(got_.wrapper, false);
        nettest::RunPending(2);
        ssh_packet_wrapper_can_receive(got_.wrapper, true);
      }
      return done();
    });
    if (!ok) return std::nullopt;
    return paused_at;
  }
  // Packet i is of type 40 + i % 50.
  void ExpectReceivedInOrder(const std::vector<std::string>& payloads) {
    ASSERT_EQ(got_.packets.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); i++)
      ASSERT_TRUE(got_.packets[i] == std::to_string(40 + i % 50) + ":" + payloads[i])
          << "packet " << i;
  }

  SshStream raw_ = nullptr;
  Received got_;
};

// 400 payloads of 0 to 20,000 bytes, each of its own pattern; every
// `empty_every`th is empty.
std::vector<std::string> ManyPayloads(unsigned empty_every) {
  std::vector<std::string> payloads;
  for (unsigned i = 0; i < 400; i++) {
    std::string p(i % empty_every ? (i * 7919u) % 20001u : 0, '\0');
    for (size_t j = 0; j < p.size(); j++) p[j] = static_cast<char>(i * 31 + j * 7);
    payloads.push_back(p);
  }
  return payloads;
}

struct InputCase {
  const char* name;
  std::vector<std::string> pieces;  // written one after another
  bool end_input;
  std::vector<std::string> packets;
  int eofs;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class PacketInputTest : public PacketWrapperTest,
                        public ::testing::WithParamInterface<InputCase> {};

TEST_P(PacketInputTest, ArrivesAsPackets) {
  const InputCase& c = GetParam();
  ssh_packet_wrapper_can_receive(got_.wrapper, true);
  for (const std::string& piece : c.pieces) Feed(piece);
  if (c.end_input) {
    ssh_stream_output_eof(raw_);
    nettest::RunPending();
  }
  EXPECT_EQ(got_.packets, c.packets);
  EXPECT_EQ(got_.eofs, c.eofs);
}

const std::string kTwo = Frame(11, "first") + Frame(12, "second");
const std::string kBig = Frame(5, std::string(70000, 'x'));

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketInputTest,
    ::testing::Values(
        InputCase{"one_packet", {Frame(104, "keys")}, false, {"104:keys"}, 0},
        InputCase{"empty_payload", {Frame(101, "")}, false, {"101:"}, 0},
        InputCase{"two_packets_in_one_write", {kTwo}, false, {"11:first", "12:second"}, 0},
        InputCase{"split_inside_the_length_and_the_payload",
                  {kTwo.substr(0, 2), kTwo.substr(2, 5), kTwo.substr(7)},
                  false,
                  {"11:first", "12:second"},
                  0},
        InputCase{"larger_than_one_read", {kBig}, false, {"5:" + std::string(70000, 'x')}, 0},
        InputCase{"end_of_input_after_packets", {Frame(2, "v")}, true, {"2:v"}, 1},
        InputCase{"end_of_input_inside_a_packet", {Frame(2, "v").substr(0, 5)}, true, {}, 1},
        InputCase{"zero_length_is_broken", {Header(0) + Frame(1, "after")}, false, {}, 1},
        InputCase{"oversized_length_is_refused_before_its_payload",
                  {Frame(3, "ok") + Header(0xffffffffu)},
                  false,
                  {"3:ok"},
                  1},
        InputCase{"length_one_above_the_maximum",
                  {Header(static_cast<uint32_t>(SSH_PACKET_WRAPPER_MAX_PACKET + 1)) + "x"},
                  true,
                  {},
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacketWrapperTest, ReceivingWaitsUntilTurnedOn) {
  Feed(Frame(7, "early"));
  EXPECT_TRUE(got_.packets.empty());
  ssh_packet_wrapper_can_receive(got_.wrapper, true);
  EXPECT_TRUE(got_.packets.empty()) << "delivered inside the call";
  nettest::RunPending();
  EXPECT_EQ(got_.packets, std::vector<std::string>{"7:early"});
  ssh_packet_wrapper_can_receive(got_.wrapper, false);
  Feed(Frame(8, "later"));
  EXPECT_EQ(got_.packets.size(), 1u);
}

TEST_F(PacketWrapperTest, SendFramesThePayload) {
  EXPECT_TRUE(ssh_packet_wrapper_send(got_.wrapper, 204, nullptr, 0));
  sshwire::Writer fields;
  EXPECT_TRUE(ssh_packet_wrapper_send_fields(got_.wrapper, 1, fields.String("name")));
  sshwire::Writer broken;
  EXPECT_FALSE(ssh_packet_wrapper_send_fields(got_.wrapper, 2, broken.Byte(1).EndFrame()));
  EXPECT_TRUE(ssh_packet_wrapper_can_send(got_.wrapper));
  EXPECT_EQ(ReadRaw(), Frame(204, "") + Frame(1, std::string("\0\0\0\4name", 8)));
  std::string too_big(SSH_PACKET_WRAPPER_MAX_PACKET, 'x');
  EXPECT_FALSE(ssh_packet_wrapper_send(got_.wrapper, 5,
                                       reinterpret_cast<const unsigned char*>(too_big.data()),
                                       too_big.size()));
  ssh_packet_wrapper_send_eof(got_.wrapper);
  unsigned char b;
  EXPECT_EQ(ssh_stream_read(raw_, &b, 1), 0);
}

TEST_F(PacketWrapperTest, OutputWaitsForTheStreamAndTellsWhenSent) {
  std::string payload(100000, 'p');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(payload.data());
  ASSERT_TRUE(ssh_packet_wrapper_send(got_.wrapper, 9, p, payload.size()));
  ASSERT_TRUE(ssh_packet_wrapper_send(got_.wrapper, 9, p, payload.size()));
  EXPECT_FALSE(ssh_packet_wrapper_can_send(got_.wrapper));
  std::string all;
  ASSERT_TRUE(nettest::RunUntil([&] {
    all += ReadRaw();
    return got_.can_send > 0 && all.size() == 2 * (payload.size() + 5);
  }));
  EXPECT_EQ(all, Frame(9, payload) + Frame(9, payload));
  EXPECT_TRUE(ssh_packet_wrapper_can_send(got_.wrapper));
}

TEST_F(PacketWrapperTest, DestroyFromTheReceiveCallbackStopsDelivery) {
  got_.destroy_on_packet = true;
  ssh_packet_wrapper_can_receive(got_.wrapper, true);
  Feed(kTwo);
  EXPECT_EQ(got_.packets, std::vector<std::string>{"11:first"});
  EXPECT_EQ(got_.wrapper, nullptr);
  nettest::RunPending();
  unsigned char b;
  EXPECT_EQ(ssh_stream_read(raw_, &b, 1), 0) << "the wrapped stream was not closed";
}

// The receiver hears of the end of a burst once, after its last packet,
// and not in the middle of a packet that waits for its rest.
TEST_F(PacketWrapperTest, EndOfABurstIsToldAfterItsLastPacket) {
  std::vector<size_t> ends;  // packets received when each burst ended
  struct Ctx {
    Received* got;
    std::vector<size_t>* ends;
  } ctx{&got_, &ends};
  ssh_packet_wrapper_destroy(got_.wrapper);
  SshStream wrapped;
  ssh_stream_destroy(raw_);
  ssh_stream_pair_create(&wrapped, &raw_);
  got_.wrapper = ssh_packet_wrap(
      wrapped,
      [](unsigned int type, const unsigned char* data, size_t len, void* p) {
        OnPacket(type, data, len, static_cast<Ctx*>(p)->got);
      },
      nullptr, nullptr, &ctx);
  ssh_packet_wrapper_set_drained(got_.wrapper, [](void* p) {
    auto* c = static_cast<Ctx*>(p);
    c->ends->push_back(c->got->packets.size());
  });
  ssh_packet_wrapper_can_receive(got_.wrapper, true);
  nettest::RunPending();
  ends.clear();
  const std::string three = kTwo + Frame(13, "third");
  Feed(three + kBig.substr(0, 100));
  Feed(kBig.substr(100));
  ASSERT_EQ(got_.packets.size(), 4u);
  EXPECT_EQ(ends, (std::vector<size_t>{3, 4}));
}

// Packets between two wrappers over a pair, more than the pair holds and
// sent as fast as the sender may: the receiver takes the waiting bytes
// without a copy, or reads the rest of a packet the pair split, and pauses
// now and then; every packet arrives whole, once and in order.
TEST_F(PacketWrapperTest, ManyPacketsBetweenTwoWrappersArriveWholeAndInOrder) {
  struct Sender {
    SshPacketWrapper w = nullptr;
    std::vector<std::string> payloads;
    size_t next = 0;
  } sender;
  sender.payloads = ManyPayloads(5);
  auto send_more = [](void* context) {
    auto* s = static_cast<Sender*>(context);
    while (s->next < s->payloads.size() && ssh_packet_wrapper_can_send(s->w)) {
      const std::string& p = s->payloads[s->next];
      ASSERT_TRUE(ssh_packet_wrapper_send(s->w, 40 + s->next % 50,
                                          reinterpret_cast<const unsigned char*>(p.data()),
                                          p.size()));
      s->next++;
    }
  };
  sender.w = ssh_packet_wrap(raw_, nullptr, nullptr, send_more, &sender);
  raw_ = nullptr;  // the sender's wrapper owns it now
  ssh_packet_wrapper_can_receive(got_.wrapper, true);
  send_more(&sender);
  std::optional<size_t> paused_at =
      ReceiveWithPauses([&] { return got_.packets.size() >= sender.payloads.size(); });
  ASSERT_TRUE(paused_at.has_value());
  ExpectReceivedInOrder(sender.payloads);
  EXPECT_GT(*paused_at, 0u);
  ssh_packet_wrapper_destroy(sender.w);
}

std::string Contents(const SshBufferStruct* b) {
  return std::string(reinterpret_cast<const char*>(ssh_buffer_ptr(b)), ssh_buffer_len(b));
}

void SetPayload(SshBufferStruct* b, const std::string& payload, size_t room_in_front) {
  ssh_buffer_clear(b);
  std::string all = std::string(room_in_front, 'r') + payload;
  ssh_buffer_append(b, reinterpret_cast<const unsigned char*>(all.data()), all.size());
  ssh_buffer_consume(b, room_in_front);
}

// A payload in a buffer goes to an idle pair whole, leaving the buffer
// empty; behind output that waits for the stream it is copied, stays in
// the buffer and follows what waited.
TEST_F(PacketWrapperTest, BufferPayloadIsHandedOverOnlyWithNothingQueued) {
  SshBufferStruct b;
  ssh_buffer_init(&b);
  for (size_t room : {0, 5, 9}) {
    SCOPED_TRACE(room);
    SetPayload(&b, "idle", room);
    ASSERT_TRUE(ssh_packet_wrapper_send_buffer(got_.wrapper, 21, &b));
    EXPECT_EQ(ssh_buffer_len(&b), 0u) << "not handed over";
    EXPECT_EQ(ReadRaw(), Frame(21, "idle"));
  }
  const std::string big(SSH_STREAM_PAIR_BUFFER + 1000, 'b');
  ASSERT_TRUE(ssh_packet_wrapper_send(got_.wrapper, 22,
                                      reinterpret_cast<const unsigned char*>(big.data()),
                                      big.size()));
  ASSERT_FALSE(ssh_packet_wrapper_can_send(got_.wrapper));
  SetPayload(&b, "queued", 5);
  ASSERT_TRUE(ssh_packet_wrapper_send_buffer(got_.wrapper, 23, &b));
  EXPECT_EQ(Contents(&b), "queued");
  std::string all;
  ASSERT_TRUE(nettest::RunUntil([&] {
    all += ReadRaw();
    return ssh_packet_wrapper_can_send(got_.wrapper);
  }));
  all += ReadRaw();
  EXPECT_TRUE(all == Frame(22, big) + Frame(23, "queued"));
  // After the end of output nothing is taken.
  ssh_packet_wrapper_send_eof(got_.wrapper);
  SetPayload(&b, "late", 5);
  EXPECT_FALSE(ssh_packet_wrapper_send_buffer(got_.wrapper, 24, &b));
  EXPECT_EQ(Contents(&b), "late");
  ssh_buffer_uninit(&b);
}

// Sender -> pair -> relay -> pair -> receiver, the relay passing every
// packet on as the layers do and holding its input back while its output
// waits; packets of 0 to 20,000 bytes, sent whole from buffers (with and
// without room for the frame in front) or copied, more than the pairs
// hold; the receiver pauses now and then.  Every packet arrives whole,
// once and in order, and the end of output after the last of them.
TEST_F(PacketWrapperTest, PacketsHandedOverThroughARelayArriveWholeAndInOrder) {
  struct Sender {
    SshPacketWrapper w = nullptr;
    std::vector<std::string> payloads;
    size_t next = 0;
    size_t handed = 0, copied = 0;
    SshBufferStruct b;
  } sender;
  ssh_buffer_init(&sender.b);
  sender.payloads = ManyPayloads(9);
  struct Relay {
    SshPacketWrapper in = nullptr, out = nullptr;
  } relay;
  auto send_more = [](void* context) {
    auto* s = static_cast<Sender*>(context);
    while (s->next < s->payloads.size() && ssh_packet_wrapper_can_send(s->w)) {
      const std::string& p = s->payloads[s->next];
      unsigned int type = 40 + s->next % 50;
      if (s->next % 4 == 3) {
        ASSERT_TRUE(ssh_packet_wrapper_send(s->w, type,
                                            reinterpret_cast<const unsigned char*>(p.data()),
                                            p.size()));
      } else {
        SetPayload(&s->b, p, s->next % 4 == 2 ? 0 : 5);
        ASSERT_TRUE(ssh_packet_wrapper_send_buffer(s->w, type, &s->b));
        (ssh_buffer_len(&s->b) == 0 ? s->handed : s->copied)++;
        ssh_buffer_clear(&s->b);
      }
      s->next++;
    }
    if (s->next == s->payloads.size()) ssh_packet_wrapper_send_eof(s->w);
  };
  // The fixture's pair is replaced by sender -> relay -> receiver.
  ssh_packet_wrapper_destroy(got_.wrapper);
  ssh_stream_destroy(raw_);
  raw_ = nullptr;
  size_t packets_at_eof = 0;
  struct Receiver {
    Received* got;
    size_t* at_eof;
  } receiver{&got_, &packets_at_eof};
  SshStream sender_end, relay_in_end, relay_out_end, receiver_end;
  ssh_stream_pair_create(&sender_end, &relay_in_end);
  ssh_stream_pair_create(&relay_out_end, &receiver_end);
  sender.w = ssh_packet_wrap(sender_end, nullptr, nullptr, send_more, &sender);
  relay.in = ssh_packet_wrap(
      relay_in_end,
      [](unsigned int, const unsigned char*, size_t, void* p) {
        auto* r = static_cast<Relay*>(p);
        ASSERT_TRUE(ssh_packet_wrapper_pass_on(r->in, r->out));
        if (!ssh_packet_wrapper_can_send(r->out)) ssh_packet_wrapper_can_receive(r->in, false);
      },
      [](void* p) { ssh_packet_wrapper_send_eof(static_cast<Relay*>(p)->out); }, nullptr,
      &relay);
  relay.out = ssh_packet_wrap(relay_out_end, nullptr, nullptr,
                              [](void* p) {
                                ssh_packet_wrapper_can_receive(static_cast<Relay*>(p)->in, true);
                              },
                              &relay);
  got_.wrapper = ssh_packet_wrap(
      receiver_end,
      [](unsigned int type, const unsigned char* data, size_t len, void* p) {
        OnPacket(type, data, len, static_cast<Receiver*>(p)->got);
      },
      [](void* p) {
        auto* r = static_cast<Receiver*>(p);
        r->got->eofs++;
        *r->at_eof = r->got->packets.size();
      },
      nullptr, &receiver);
  ssh_packet_wrapper_can_receive(relay.in, true);
  ssh_packet_wrapper_can_receive(got_.wrapper, true);
  send_more(&sender);
  std::optional<size_t> paused_at = ReceiveWithPauses([&] { return got_.eofs > 0; });
  ASSERT_TRUE(paused_at.has_value());
  ExpectReceivedInOrder(sender.payloads);
  EXPECT_GT(*paused_at, 0u);
  EXPECT_EQ(packets_at_eof, sender.payloads.size());
  EXPECT_EQ(got_.eofs, 1);
  EXPECT_GT(sender.handed, 0u);
  EXPECT_GT(sender.copied, 0u) << "the pairs never filled up";
  ssh_packet_wrapper_destroy(sender.w);
  ssh_packet_wrapper_destroy(relay.in);
  ssh_packet_wrapper_destroy(relay.out);
  ssh_buffer_uninit(&sender.b);
}

}  // namespace

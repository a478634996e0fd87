// In-process stream pairs: data, end of input, destruction and flow
// control between the two ends, with every notice delivered later from the
// loop and never inside the call that caused it; taking the waiting input
// without a copy keeps the bytes, their order and the flow control.
#include "qsh32/net/sshstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/util/sshbuffer.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

enum class Op { kWrite, kRead, kEof, kDestroy, kSetCallback, kRun };

struct Step {
  Op op;
  int end;
  std::string data;     // written, or expected from a read
  int size_or_result;   // read size; for writes and reads the expected result
  int result;           // reads: expected result
  std::string events0;  // kRun: notices end 0 and end 1 got since the last run
  std::string events1;
};

Step W(int end, const std::string& data, int result) { return {Op::kWrite, end, data, result, 0, "", ""}; }
Step R(int end, int size, int result, const std::string& data = "") {
  return {Op::kRead, end, data, size, result, "", ""};
}
Step E(int end) { return {Op::kEof, end, "", 0, 0, "", ""}; }
Step X(int end) { return {Op::kDestroy, end, "", 0, 0, "", ""}; }
Step C(int end) { return {Op::kSetCallback, end, "", 0, 0, "", ""}; }
Step Run(const std::string& e0, const std::string& e1) { return {Op::kRun, 0, "", 0, 0, e0, e1}; }

const int kFull = static_cast<int>(SSH_STREAM_PAIR_BUFFER);

struct PairCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class StreamPairTest : public ::testing::TestWithParam<PairCase> {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    ssh_stream_pair_create(&ends_[0], &ends_[1]);
    for (int i = 0; i < 2; i++) ssh_stream_set_callback(ends_[i], Notice, &slots_[i]);
  }
  void TearDown() override {
    for (SshStream s : ends_)
      if (s) ssh_stream_destroy(s);
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }

  struct Slot {
    std::string events;
    bool* in_call;
    bool recursed = false;
  };
  static void Notice(SshStreamNotification n, void* context) {
    Slot* slot = static_cast<Slot*>(context);
    if (*slot->in_call) slot->recursed = true;
    slot->events += "IOD"[n];
  }

  SshStream ends_[2] = {nullptr, nullptr};
  bool in_call_ = false;
  Slot slots_[2] = {{"", &in_call_}, {"", &in_call_}};
};

TEST_P(StreamPairTest, Behaves) {
  const PairCase& c = GetParam();
  int index = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    SshStream end = ends_[s.end];
    in_call_ = true;
    switch (s.op) {
      case Op::kWrite: {
        std::string data = s.data == "FULL" ? std::string(kFull, 'a') : s.data;
        EXPECT_EQ(ssh_stream_write(end, reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size()),
                  s.size_or_result);
        break;
      }
      case Op::kRead: {
        std::vector<unsigned char> buf(s.size_or_result);
        int n = ssh_stream_read(end, buf.data(), buf.size());
        EXPECT_EQ(n, s.result);
        if (n > 0 && !s.data.empty()) {
          EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), n), s.data);
        }
        break;
      }
      case Op::kEof:
        ssh_stream_output_eof(end);
        break;
      case Op::kDestroy:
        ssh_stream_destroy(end);
        ends_[s.end] = nullptr;
        break;
      case Op::kSetCallback:
        ssh_stream_set_callback(end, Notice, &slots_[s.end]);
        break;
      case Op::kRun:
        in_call_ = false;
        nettest::RunPending();
        EXPECT_EQ(slots_[0].events, s.events0);
        EXPECT_EQ(slots_[1].events, s.events1);
        slots_[0].events.clear();
        slots_[1].events.clear();
        break;
    }
    in_call_ = false;
  }
  EXPECT_FALSE(slots_[0].recursed || slots_[1].recursed) << "a notice ran inside a call";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamPairTest,
    ::testing::Values(
        PairCase{"written_data_is_read_after_a_deferred_notice",
                 {R(0, 10, -1), W(1, "abc", 3), Run("I", ""), R(0, 10, 3, "abc"), R(0, 10, -1),
                  Run("", "")}},
        PairCase{"short_read_leaves_the_rest",
                 {W(1, "hello", 5), Run("I", ""), R(0, 2, 2, "he"), R(0, 10, 3, "llo")}},
        PairCase{"no_second_notice_until_a_read_finds_nothing",
                 {W(1, "a", 1), Run("I", ""), W(1, "b", 1), Run("", ""), R(0, 10, 2, "ab"),
                  R(0, 10, -1), W(1, "c", 1), Run("I", "")}},
        PairCase{"end_of_output_reads_as_end_after_the_data",
                 {W(1, "ab", 2), E(1), Run("I", ""), R(0, 10, 2, "ab"), R(0, 10, 0),
                  W(1, "x", 0)}},
        PairCase{"destroying_an_end_gives_the_other_end_of_input",
                 {W(1, "xy", 2), X(1), Run("I", ""), R(0, 10, 2, "xy"), R(0, 10, 0),
                  W(0, "z", 0)}},
        PairCase{"full_buffer_blocks_the_writer_until_a_read",
                 {W(1, "FULL", kFull), W(1, "b", -1), Run("I", ""), R(0, 1000, 1000),
                  Run("", "O"), W(1, "bcd", 3)}},
        PairCase{"destroyed_reader_releases_a_blocked_writer",
                 {W(1, "FULL", kFull), W(1, "b", -1), X(0), Run("", "IO"), W(1, "b", 0), R(1, 10, 0)}},
        PairCase{"installing_a_callback_reports_waiting_input",
                 {W(1, "q", 1), Run("I", ""), C(0), Run("I", ""), R(0, 10, 1, "q")}},
        PairCase{"both_directions_are_independent",
                 {W(0, "to-1", 4), W(1, "to-0", 4), Run("I", "I"), R(1, 10, 4, "to-1"),
                  R(0, 10, 4, "to-0")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A callback may destroy its own stream; the partner then reads the end.
TEST(StreamPairDestroyTest, DestroyFromOwnCallbackIsSafe) {
  ssh_event_loop_initialize();
  SshStream a, b;
  ssh_stream_pair_create(&a, &b);
  struct Ctx {
    SshStream self;
    int calls = 0;
  } ctx{a};
  ssh_stream_set_callback(
      a,
      [](SshStreamNotification, void* p) {
        Ctx* c = static_cast<Ctx*>(p);
        c->calls++;
        unsigned char buf[8];
        EXPECT_EQ(ssh_stream_read(c->self, buf, sizeof buf), 1);
        ssh_stream_destroy(c->self);
        // Calls on the destroyed stream do nothing.
        EXPECT_EQ(ssh_stream_write(c->self, buf, 1), 0);
      },
      &ctx);
  ASSERT_EQ(ssh_stream_write(b, reinterpret_cast<const unsigned char*>("x"), 1), 1);
  nettest::RunPending();
  EXPECT_EQ(ctx.calls, 1);
  unsigned char buf[8];
  EXPECT_EQ(ssh_stream_read(b, buf, sizeof buf), 0);
  EXPECT_EQ(ssh_stream_write(b, buf, 1), 0);
  ssh_stream_destroy(b);
  nettest::RunPending();
  ssh_event_loop_uninitialize();
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

std::string Contents(const SshBufferStruct& b) {
  return std::string(reinterpret_cast<const char*>(ssh_buffer_ptr(&b)), ssh_buffer_len(&b));
}

int Write(SshStream s, const std::string& data) {
  return ssh_stream_write(s, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// A reader that takes a full pair's input: every byte once, in order, the
// blocked writer hears it may write again, the traded storage serves the
// next rounds, a layer reading through to the pair takes from it, and a
// taker with bytes of its own or a stream that is no pair is sent to
// ssh_stream_read.
TEST(StreamPairTakeTest, TakesTheWaitingInputWithoutLosingBytesOrNotices) {
  ssh_event_loop_initialize();
  SshStream a, b;
  ssh_stream_pair_create(&a, &b);
  std::string events[2];
  ssh_stream_set_callback(
      a, [](SshStreamNotification n, void* p) { *static_cast<std::string*>(p) += "IOD"[n]; },
      &events[0]);
  ssh_stream_set_callback(
      b, [](SshStreamNotification n, void* p) { *static_cast<std::string*>(p) += "IOD"[n]; },
      &events[1]);
  nettest::RunPending();
  events[0].clear();

  SshBufferStruct into;
  ssh_buffer_init(&into);
  EXPECT_EQ(ssh_stream_pair_take_input(a, &into), -1);
  std::string sent;
  for (unsigned round = 0; round < 3; round++) {
    const std::string full = Pattern(SSH_STREAM_PAIR_BUFFER, round);
    ASSERT_EQ(Write(b, full), kFull);
    ASSERT_EQ(Write(b, "z"), -1) << "the pair's buffer should be full";
    nettest::RunPending();
    EXPECT_EQ(events[0], "I");
    EXPECT_EQ(ssh_stream_pair_take_input(a, &into), kFull);
    EXPECT_TRUE(Contents(into) == full) << "round " << round;
    unsigned char byte;
    EXPECT_EQ(ssh_stream_read(a, &byte, 1), -1) << "the taken bytes are still there";
    nettest::RunPending();
    EXPECT_EQ(events[1], "O") << "the blocked writer was not told it may write";
    events[0].clear();
    events[1].clear();
    ssh_buffer_consume(&into, ssh_buffer_len(&into));
  }

  // Bytes of its own in `into`, or no pair: read as ever.
  ASSERT_EQ(Write(b, "xyz"), 3);
  ASSERT_EQ(ssh_buffer_append(&into, reinterpret_cast<const unsigned char*>("k"), 1),
            SSH_BUFFER_OK);
  EXPECT_EQ(ssh_stream_pair_take_input(a, &into), -2);
  EXPECT_EQ(Contents(into), "k");
  SshStreamMethodsStruct other = {
      [](void*, unsigned char*, size_t) { return -1; },
      [](void*, const unsigned char*, size_t) { return -1; }, [](void*) {},
      [](void*, SshStreamCallback, void*) {}, [](void*) {}};
  SshStream not_a_pair = ssh_stream_create(&other, nullptr);
  SshBufferStruct empty;
  ssh_buffer_init(&empty);
  EXPECT_EQ(ssh_stream_pair_take_input(not_a_pair, &empty), -2);
  // A layer that reads through to the pair end takes from it.
  ssh_stream_set_read_through(not_a_pair, a);
  EXPECT_EQ(ssh_stream_pair_take_input(not_a_pair, &empty), 3);
  EXPECT_EQ(Contents(empty), "xyz");
  ssh_stream_set_read_through(not_a_pair, nullptr);
  EXPECT_EQ(ssh_stream_get_read_through(not_a_pair), nullptr);
  ssh_stream_destroy(not_a_pair);

  // The end of input once the waiting bytes are gone.
  ssh_buffer_clear(&empty);
  ssh_stream_output_eof(b);
  EXPECT_EQ(ssh_stream_pair_take_input(a, &empty), 0);
  ssh_buffer_uninit(&empty);
  ssh_buffer_uninit(&into);
  ssh_stream_destroy(a);
  ssh_stream_destroy(b);
  nettest::RunPending();
  ssh_event_loop_uninitialize();
}

void Set(SshBufferStruct* b, const std::string& data) {
  ssh_buffer_clear(b);
  ssh_buffer_append(b, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// A writer that hands whole buffers over: they join the partner's input in
// the order of the calls, between bytes written before and after them; the
// reader reads across them or takes them one by one; the reader is told
// once; a buffer larger than the room left, an empty one, or a stream that
// is no pair is refused and kept; the end of input comes after the last
// handed byte; with the reader gone nothing is taken.
TEST(StreamPairGiveTest, HandedBuffersJoinTheInputInOrderWithoutACopy) {
  ssh_event_loop_initialize();
  SshStream a, b;
  ssh_stream_pair_create(&a, &b);
  std::string events;
  ssh_stream_set_callback(
      a, [](SshStreamNotification n, void* p) { *static_cast<std::string*>(p) += "IOD"[n]; },
      &events);
  nettest::RunPending();
  events.clear();
  SshBufferStruct from, into;
  ssh_buffer_init(&from);
  ssh_buffer_init(&into);

  // Into an empty input: the storage itself moves.
  Set(&from, "one|");
  const unsigned char* storage = ssh_buffer_ptr(&from);
  ASSERT_EQ(ssh_stream_pair_give_output(b, &from), 4);
  EXPECT_EQ(ssh_buffer_len(&from), 0u);
  ASSERT_EQ(Write(b, "two|"), 4);
  Set(&from, "three|");
  ASSERT_EQ(ssh_stream_pair_give_output(b, &from), 6);
  ASSERT_EQ(Write(b, "four|"), 5);
  Set(&from, "five|");
  ASSERT_EQ(ssh_stream_pair_give_output(b, &from), 5);
  EXPECT_EQ(events, "") << "told inside the call";
  nettest::RunPending();
  EXPECT_EQ(events, "I");
  ASSERT_EQ(ssh_stream_pair_take_input(a, &into), 8);
  EXPECT_EQ(ssh_buffer_ptr(&into), storage) << "the handed buffer was copied";
  EXPECT_EQ(Contents(into), "one|two|");
  ssh_buffer_clear(&into);
  unsigned char bytes[16];
  ASSERT_EQ(ssh_stream_read(a, bytes, 3), 3);  // a read across the handed buffers
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "thr");
  ASSERT_EQ(ssh_stream_pair_take_input(a, &into), 8);
  EXPECT_EQ(Contents(into), "ee|four|");
  ssh_buffer_clear(&into);
  ASSERT_EQ(ssh_stream_read(a, bytes, sizeof bytes), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "five|");

  // Refused and kept: too large for the room left, empty, no pair.
  ASSERT_EQ(Write(b, Pattern(SSH_STREAM_PAIR_BUFFER - 10, 1)), kFull - 10);
  Set(&from, Pattern(11, 2));
  EXPECT_EQ(ssh_stream_pair_give_output(b, &from), -2);
  EXPECT_EQ(Contents(from), Pattern(11, 2));
  SshBufferStruct empty;
  ssh_buffer_init(&empty);
  EXPECT_EQ(ssh_stream_pair_give_output(b, &empty), -2);
  SshStreamMethodsStruct other = {
      [](void*, unsigned char*, size_t) { return -1; },
      [](void*, const unsigned char*, size_t) { return -1; }, [](void*) {},
      [](void*, SshStreamCallback, void*) {}, [](void*) {}};
  SshStream not_a_pair = ssh_stream_create(&other, nullptr);
  EXPECT_EQ(ssh_stream_pair_give_output(not_a_pair, &from), -2);
  ssh_stream_destroy(not_a_pair);
  Set(&from, Pattern(10, 3));
  EXPECT_EQ(ssh_stream_pair_give_output(b, &from), 10) << "exactly the room left";

  // The end of input after the handed bytes.
  ssh_stream_output_eof(b);
  Set(&from, "late");
  EXPECT_EQ(ssh_stream_pair_give_output(b, &from), 0);
  EXPECT_EQ(Contents(from), "late");
  ASSERT_EQ(ssh_stream_pair_take_input(a, &into), kFull - 10);
  ssh_buffer_clear(&into);
  ASSERT_EQ(ssh_stream_pair_take_input(a, &into), 10);
  EXPECT_EQ(Contents(into), Pattern(10, 3));
  ssh_buffer_clear(&into);
  EXPECT_EQ(ssh_stream_pair_take_input(a, &into), 0);

  // Nobody reads any more: nothing is taken.
  SshStream c, d;
  ssh_stream_pair_create(&c, &d);
  ssh_stream_destroy(c);
  EXPECT_EQ(ssh_stream_pair_give_output(d, &from), 0);
  EXPECT_EQ(Contents(from), "late");
  ssh_stream_destroy(d);

  ssh_buffer_uninit(&from);
  ssh_buffer_uninit(&into);
  ssh_stream_destroy(a);
  ssh_stream_destroy(b);
  nettest::RunPending();
  ssh_event_loop_uninitialize();
}

TEST(StreamCreateTest, RefusesAnIncompleteMethodTable) {
  SshStreamMethodsStruct methods = {};
  EXPECT_EQ(ssh_stream_create(&methods, nullptr), nullptr);
  EXPECT_EQ(ssh_stream_create(nullptr, nullptr), nullptr);
}

}  // namespace

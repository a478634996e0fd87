// The stream-filter contract, case by case: holding, passing, rewriting
// (the buffer grows or shrinks), one outstanding answer per direction that
// stops everything behind it, a held full buffer passing, and the end of
// input.  The filter is laid over one end of a stream pair; the test plays
// the application on the filter stream and the far side on the other end,
// and answers the filter's calls itself.
#include "qsh32/net/sshfilterstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

// Plays scripted scenarios against a filter stream and checks what comes out at either end. Each
// scenario is a list of steps made by small helper functions and carried out by one loop. The
// filter callbacks decide nothing: they record what they were shown together with the completion
// to call, and a later step answers the newest record. The stream's context only points at the
// probe that holds these records, so they outlive the stream. Two tests without a table cover an
// answer that comes after destruction and a stream created with null callbacks.
struct Call {
  // A copy of the bytes from offset to the end of the buffer, taken during the call, so later
  // edits or reads of the buffer do not change what a step compares.
  std::string unjudged;
  size_t offset;
  bool eof;
  SshStreamFilterCompletion completion;
  void* completion_context;
  // The stream's own buffer, not a copy: a replace step edits it in place while the answer is
  // outstanding.
  SshBuffer buf;
};

struct Probe {
  std::vector<Call> calls[2];  // [0] towards the stream, [1] from it
  int destroyed = 0;
};

// The filter's own record, released by the filter stream.
struct Record {
  // Belongs to the test, so the count of destructions can still be read once the record is gone.
  Probe* probe;
  char secret[16];
};

// The direction is a template argument because both callbacks get the same context, and only the
// instantiation tells them apart. It returns without calling the completion, which leaves the
// answer outstanding until a step gives it.
template <int kDir>
void Filter(SshBuffer buf, size_t offset, int eof, SshStreamFilterCompletion completion,
            void* completion_context, void* context) {
  Record* r = static_cast<Record*>(context);
  std::string unjudged(reinterpret_cast<char*>(ssh_buffer_ptr(buf)) + offset,
                       ssh_buffer_len(buf) - offset);
  r->probe->calls[kDir].push_back({unjudged, offset, eof != 0, completion, completion_context, buf});
}

void DestroyRecord(void* context) {
  Record* r = static_cast<Record*>(context);
  // Counted before the fill, because the fill overwrites the probe pointer too.
  r->probe->destroyed++;
  memset(r, 'F', sizeof *r);
}

enum class Op { kSend, kEnd, kRun, kCalls, kLast, kReplace, kAnswer, kRecv, kRecvBlocked,
                kRecvEnd, kOwnerEvents };

// dir 't': what the application writes on its way to the far side;
// dir 'f': what the far side writes on its way to the application.
struct Step {
  Op op;
  char dir;
  std::string text;
  int n;        // expected write result, call count, answer, replace position
  int m;        // eof flag, replace length
  int offset;   // expected offset (-1: not checked)
};

// The result is what the write must return: the count taken, which may be less than the text, or
// -1 when nothing is taken. With a buffer of 4, sending "abcdef" towards the stream expects 4.
Step Send(char d, const std::string& t, int result) { return {Op::kSend, d, t, result, 0, -1}; }
Step End(char d) { return {Op::kEnd, d, "", 0, 0, -1}; }
// The direction is a placeholder here, as one run of the loop serves both ways.
Step Run() { return {Op::kRun, 'f', "", 0, 0, -1}; }
Step Calls(char d, int n) { return {Op::kCalls, d, "", n, 0, -1}; }
Step Last(char d, const std::string& unjudged, int eof, int offset = -1) {
  return {Op::kLast, d, unjudged, 0, eof, offset};
}
// The position counts from the first unjudged byte, not from the start of the buffer.
Step Replace(char d, int pos, int len, const std::string& t) {
  return {Op::kReplace, d, t, pos, len, -1};
}
// A count passes that many unjudged bytes, measured after any replacement, and -1 holds them.
// Replacing the one byte at position 4 of a 7-byte line with 15 bytes gives 4 + 15 + 2 = 21, so 21
// passes the whole line.
Step Answer(char d, int n) { return {Op::kAnswer, d, "", n, 0, -1}; }
Step Recv(char d, const std::string& t) { return {Op::kRecv, d, t, 0, 0, -1}; }
Step RecvBlocked(char d) { return {Op::kRecvBlocked, d, "", 0, 0, -1}; }
Step RecvEnd(char d) { return {Op::kRecvEnd, d, "", 0, 0, -1}; }
Step OwnerEvents(const std::string& e) { return {Op::kOwnerEvents, 'f', e, 0, 0, -1}; }

struct FilterCase {
  const char* name;
  size_t buffer_size;
  std::vector<Step> steps;
};

// GoogleTest finds this overload by its name and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterContractTest : public ::testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    SshStream near_end;
    ssh_stream_pair_create(&near_end, &far_);
    Record* r = static_cast<Record*>(ssh_xcalloc(1, sizeof(Record)));
    r->probe = &probe_;
    // The near end is not kept: from here the test reaches it only through the filter stream, and
    // TearDown destroys just that stream and the far end.
    filtered_ = ssh_stream_filter_create(near_end, GetParam().buffer_size, Filter<0>, Filter<1>,
                                         DestroyRecord, r);
    ASSERT_NE(filtered_, nullptr);
    // The notification's value indexes the string, so each event adds one letter. The text grows
    // until an owner-events step compares and clears it.
    ssh_stream_set_callback(
        filtered_,
        [](SshStreamNotification n, void* p) { *static_cast<std::string*>(p) += "IOD"[n]; },
        &owner_events_);
  }
  void TearDown() override {
    ssh_stream_destroy(filtered_);
    ssh_stream_destroy(far_);
    nettest::RunPending();
    // Exactly one: 0 would mean the record was never released, 2 that it was released twice. The
    // loop has run by now, so a late second release would be counted as well.
    EXPECT_EQ(probe_.destroyed, 1);
    ssh_event_loop_uninitialize();
  }

  // Reads everything there is now; the last read's result in *last.
  static std::string ReadAll(SshStream s, int* last) {
    std::string got;
    unsigned char buf[64];
    for (;;) {
      int n = ssh_stream_read(s, buf, sizeof buf);
      // 0 is the end of input and a negative result means there is nothing to read now. Both stop
      // the loop, and the caller tells them apart by the stored result.
      if (n <= 0) {
        *last = n;
        return got;
      }
      got.append(reinterpret_cast<char*>(buf), n);
    }
  }

  SshStream filtered_ = nullptr;
  SshStream far_ = nullptr;
  Probe probe_;
  std::string owner_events_;
};

// A failed ASSERT leaves the whole case, since the steps after it build on the state it checked,
// while a failed EXPECT lets the remaining steps run.
TEST_P(FilterContractTest, Holds) {
  const FilterCase& c = GetParam();
  int index = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    // Index 0 matches Filter<0>, which SetUp passes first. For 't' the filter stream writes and
    // the far end reads; for 'f' they swap.
    int dir = s.dir == 't' ? 0 : 1;
    SshStream sender = dir == 0 ? filtered_ : far_;
    SshStream receiver = dir == 0 ? far_ : filtered_;
    std::vector<Call>& calls = probe_.calls[dir];
    switch (s.op) {
      // Towards the stream the filter is called from inside this write, so those cases check the
      // call with no run step between. From the stream, the far side's bytes reach the filter only
      // after the loop has run.
      case Op::kSend:
        EXPECT_EQ(ssh_stream_write(sender, reinterpret_cast<const unsigned char*>(s.text.data()),
                                   s.text.size()),
                  s.n);
        break;
      case Op::kEnd:
        ssh_stream_output_eof(sender);
        break;
      case Op::kRun:
        nettest::RunPending();
        break;
      case Op::kCalls:
        EXPECT_EQ(static_cast<int>(calls.size()), s.n);
        break;
      case Op::kLast:
        // Taking the last element of an empty vector is undefined, so a call that never came must
        // stop the case here.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().unjudged, s.text);
        EXPECT_EQ(calls.back().eof, s.m != 0);
        if (s.offset >= 0) {
          EXPECT_EQ(calls.back().offset, static_cast<size_t>(s.offset));
        }
        break;
      case Op::kReplace: {
        ASSERT_FALSE(calls.empty());
        // A reference is enough here, because editing the buffer makes no new call.
        const Call& call = calls.back();
        ASSERT_EQ(ssh_buffer_replace_range(call.buf, call.offset + s.n, s.m,
                                           reinterpret_cast<const unsigned char*>(s.text.data()),
                                           s.text.size()),
                  SSH_BUFFER_OK);
        break;
      }
      case Op::kAnswer: {
        ASSERT_FALSE(calls.empty());
        // Copied, because the completion may call the filter again before it returns. That appends
        // to this same vector and may move its elements, which would leave a reference dangling.
        const Call call = calls.back();
        call.completion(s.n, call.completion_context);
        break;
      }
      case Op::kRecv: {
        int last;
        // Reading also makes room, so it can bring on the next call by itself. With a buffer of 8
        // and 10 bytes sent, reading the first 8 lets the last 2 in, and the filter is shown "90"
        // at offset 0 without a run step.
        EXPECT_EQ(ReadAll(receiver, &last), s.text);
        break;
      }
      case Op::kRecvBlocked: {
        int last;
        EXPECT_EQ(ReadAll(receiver, &last), "");
        // The empty text alone would also fit a stream that has ended; -1 shows that it is still
        // open.
        EXPECT_EQ(last, -1);
        break;
      }
      case Op::kRecvEnd: {
        int last;
        EXPECT_EQ(ReadAll(receiver, &last), "");
        EXPECT_EQ(last, 0);
        break;
      }
      case Op::kOwnerEvents:
        // Notifications may still be queued in the loop, so it runs before the letters are
        // compared.
        nettest::RunPending();
        EXPECT_EQ(owner_events_, s.text);
        owner_events_.clear();
        break;
    }
  }
}

// Where a count of calls follows an answer directly, the case also requires that the next call is
// made from within the completion. Offsets show whether passed bytes still sit in the buffer:
// after "AAAA" becomes "B" and 3 bytes pass unread, "next" is judged at offset 3, whereas a line
// that was held is judged again from offset 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterContractTest,
    ::testing::Values(
        FilterCase{"held_line_is_judged_again_when_more_arrives",
                   1024,
                   {Send('f', "PORT 1,2", 8), Run(), Calls('f', 1), Last('f', "PORT 1,2", 0),
                    Answer('f', -1), RecvBlocked('f'), Send('f', ",3\r\n", 4), Run(),
                    Calls('f', 2), Last('f', "PORT 1,2,3\r\n", 0, 0), Answer('f', 12),
                    Recv('f', "PORT 1,2,3\r\n")}},
        FilterCase{"rewrite_that_grows_the_buffer",
                   1024,
                   {Send('f', "227 x\r\n", 7), Run(), Replace('f', 4, 1, "(127,0,0,1,4,1)"),
                    Answer('f', 21), Recv('f', "227 (127,0,0,1,4,1)\r\n")}},
        FilterCase{"rewrite_that_shrinks_and_the_rest_is_judged_alone",
                   1024,
                   {Send('f', "AAAA\r\nnext", 10), Run(), Replace('f', 0, 4, "B"),
                    Answer('f', 3), Calls('f', 2), Last('f', "next", 0, 3), Answer('f', -1),
                    Recv('f', "B\r\n"), RecvBlocked('f')}},
        FilterCase{"outstanding_answer_stops_reading_and_calling",
                   1024,
                   {Send('f', "one", 3), Run(), Calls('f', 1), Send('f', "two", 3), Run(),
                    Calls('f', 1), RecvBlocked('f'), Answer('f', 3), Calls('f', 2),
                    Last('f', "two", 0, 3), Recv('f', "one"), Answer('f', 3), Recv('f', "two")}},
        FilterCase{"hold_on_a_full_buffer_passes_everything",
                   8,
                   {Send('f', "12345678", 8), Run(), Last('f', "12345678", 0),
                    Answer('f', -1), Recv('f', "12345678")}},
        FilterCase{"hold_below_full_passes_nothing",
                   8,
                   {Send('f', "1234", 4), Run(), Answer('f', -1), RecvBlocked('f'),
                    Calls('f', 1)}},
        FilterCase{"full_buffer_with_answer_outstanding_passes_nothing",
                   8,
                   {Send('f', "12345678", 8), Run(), Calls('f', 1), RecvBlocked('f')}},
        FilterCase{"filter_sees_no_more_than_the_buffer_size",
                   8,
                   {Send('f', "1234", 4), Run(), Answer('f', -1), Send('f', "567890", 6), Run(),
                    Last('f', "12345678", 0), Answer('f', -1), Calls('f', 2),
                    Recv('f', "12345678"), Calls('f', 3), Last('f', "90", 0, 0)}},
        FilterCase{"end_of_input_is_judged_and_passed_on",
                   1024,
                   {Send('f', "tail", 4), Run(), Answer('f', -1), End('f'), Run(),
                    Calls('f', 2), Last('f', "tail", 1), Answer('f', 4), Recv('f', "tail"),
                    RecvEnd('f')}},
        FilterCase{"hold_at_end_of_input_drops_the_rest",
                   1024,
                   {Send('f', "junk", 4), End('f'), Run(), Answer('f', -1), Last('f', "junk", 1),
                    Answer('f', -1), RecvEnd('f'), OwnerEvents("I")}},
        FilterCase{"end_of_input_with_nothing_left",
                   1024,
                   {End('f'), Run(), Calls('f', 1), Last('f', "", 1), Answer('f', -1),
                    RecvEnd('f')}},
        FilterCase{"towards_the_stream_pass_then_end",
                   1024,
                   {Send('t', "abc", 3), Last('t', "abc", 0), Answer('t', 3), Recv('t', "abc"),
                    End('t'), Last('t', "", 1), Answer('t', -1), RecvEnd('t')}},
        FilterCase{"towards_the_stream_writes_wait_for_the_answer",
                   1024,
                   {Send('t', "abc", 3), Send('t', "d", -1), Answer('t', 3), OwnerEvents("O"),
                    Send('t', "d", 1), Last('t', "d", 0), Answer('t', 1), Recv('t', "abcd")}},
        FilterCase{"towards_the_stream_full_hold_passes",
                   4,
                   {Send('t', "abcdef", 4), Answer('t', -1), Recv('t', "abcd"),
                    Send('t', "ef", 2), Calls('t', 2), Last('t', "ef", 0)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterLifetimeTest, LateAnswerAfterDestroyIsIgnored) {
  ssh_event_loop_initialize();
  Probe probe;
  SshStream near_end, far_end;
  ssh_stream_pair_create(&near_end, &far_end);
  Record* r = static_cast<Record*>(ssh_xcalloc(1, sizeof(Record)));
  r->probe = &probe;
  SshStream f = ssh_stream_filter_create(near_end, 64, Filter<0>, Filter<1>, DestroyRecord, r);
  ASSERT_EQ(ssh_stream_write(far_end, reinterpret_cast<const unsigned char*>("PORT"), 4), 4);
  nettest::RunPending();
  ASSERT_EQ(probe.calls[1].size(), 1u);
  // Copied out while the stream lives; afterwards only the completion and its context are used,
  // not the buffer handle.
  Call kept = probe.calls[1][0];
  ssh_stream_destroy(f);
  // The record is released within the destroy call, as the loop has not run since.
  EXPECT_EQ(probe.destroyed, 1);
  // The filter's round trip ends after the stream went away.
  kept.completion(4, kept.completion_context);
  unsigned char buf[8];
  // 0 rather than 4 or -1: the late answer delivered nothing, and the far side sees the end
  // because the near end went with the filter stream.
  EXPECT_EQ(ssh_stream_read(far_end, buf, sizeof buf), 0);
  ssh_stream_destroy(far_end);
  nettest::RunPending();
  ssh_event_loop_uninitialize();
}

TEST(FilterLifetimeTest, NoFiltersPassEverythingBothWays) {
  ssh_event_loop_initialize();
  SshStream near_end, far_end;
  ssh_stream_pair_create(&near_end, &far_end);
  // The buffer of 16 is far smaller than the texts of 44 and 46 bytes, so each direction has to
  // fill and drain it several times.
  SshStream f = ssh_stream_filter_create(near_end, 16, nullptr, nullptr, nullptr, nullptr);
  nettest::Conn app(f), peer(far_end);
  const std::string up = "from the application, longer than the buffer";
  const std::string down = "from the far side, also longer than the buffer";
  app.Send(up);
  peer.Send(down);
  peer.EndOutput();
  // Only the far side ends its output, so one direction is awaited by its end and the other by its
  // length.
  ASSERT_TRUE(nettest::RunUntil([&] { return app.ended && peer.received.size() == up.size(); }));
  EXPECT_EQ(app.received, down);
  EXPECT_EQ(peer.received, up);
}

}  // namespace

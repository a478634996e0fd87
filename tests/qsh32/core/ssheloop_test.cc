// The event loop's rules: order of timeouts, nothing runs inside the call
// that registers it, cancellation by callback and context, socket and
// process watches, and serving everything from a nested loop.
#include "qsh32/core/ssheloop.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/qsh32/core/run_loop.h"

namespace {

using kvtest::RunLoop;

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override { ssh_event_loop_uninitialize(); }
};

// A timeout that appends its index to a shared log.
struct Mark {
  std::vector<int>* log;
  int index;
};

void Record(void* context) {
  auto* m = static_cast<Mark*>(context);
  m->log->push_back(m->index);
}

struct OrderCase {
  const char* name;
  std::vector<std::pair<long, long>> delays;  // seconds, microseconds, in registration order
  std::vector<int> expected;
};
// Prints as its name in failures.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class TimeoutOrderTest : public EventLoopTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(TimeoutOrderTest, RunInDeadlineOrderAndNeverInsideRegistration) {
  const OrderCase& c = GetParam();
  std::vector<int> log;
  std::vector<Mark> marks(c.delays.size());
  for (size_t i = 0; i < c.delays.size(); i++) {
    marks[i] = Mark{&log, static_cast<int>(i)};
    ssh_register_timeout(c.delays[i].first, c.delays[i].second, Record, &marks[i]);
    EXPECT_TRUE(log.empty()) << "timeout " << i << " ran inside its registration";
  }
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeoutOrderTest,
    ::testing::Values(
        OrderCase{"zero_delays_first_in_first_out", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {0, 1, 2, 3}},
        OrderCase{"short_timeouts_by_deadline",
                  {{0, 30000}, {0, 10000}, {0, 20000}, {0, 0}},
                  {3, 1, 2, 0}},
        OrderCase{"equal_delays_keep_registration_order",
                  {{0, 20000}, {0, 20000}, {0, 20000}},
                  {0, 1, 2}},
        OrderCase{"negative_delays_count_as_zero", {{0, 5000}, {-3, 0}, {0, -700}, {0, 0}}, {1, 2, 3, 0}},
        OrderCase{"microseconds_beyond_one_second",
                  {{0, 1200000}, {1, 0}, {0, 800000}},
                  {2, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero-delay timeouts registered while timeouts run come after the ones
// that were due already, and after the registering callback has returned.
void LogC(void* p) { static_cast<std::vector<std::string>*>(p)->push_back("C"); }
void LogB(void* p) { static_cast<std::vector<std::string>*>(p)->push_back("B"); }
void LogAAndRegisterC(void* p) {
  auto* log = static_cast<std::vector<std::string>*>(p);
  log->push_back("A begin");
  ssh_register_timeout(0, 0, LogC, log);
  log->push_back("A end");
}

TEST_F(EventLoopTest, ZeroDelayFromACallbackRunsAfterItReturnsAndAfterEarlierOnes) {
  std::vector<std::string> log;
  ssh_register_timeout(0, 0, LogAAndRegisterC, &log);
  ssh_register_timeout(0, 0, LogB, &log);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(log, (std::vector<std::string>{"A begin", "A end", "B", "C"}));
}

void CallbackOne(void* context) { static_cast<std::vector<std::string>*>(context)->push_back("one"); }
void CallbackTwo(void* context) { static_cast<std::vector<std::string>*>(context)->push_back("two"); }

struct CancelCase {
  const char* name;
  SshTimeoutCallback callback;
  int context;  // 0: first log, 1: second log, 2: neither, -1: SSH_ALL_CONTEXTS
  std::vector<std::string> expect_first;
  std::vector<std::string> expect_second;
};
// Prints as its name in failures.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelTest : public EventLoopTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, CancelsExactlyTheMatchingTimeouts) {
  const CancelCase& c = GetParam();
  std::vector<std::string> first, second;
  for (auto* log : {&first, &second}) {
    ssh_register_timeout(0, 1000, CallbackOne, log);
    ssh_register_timeout(0, 2000, CallbackTwo, log);
  }
  std::vector<std::string> neither;
  void* contexts[] = {&first, &second, &neither};
  void* context = c.context < 0 ? SSH_ALL_CONTEXTS : contexts[c.context];
  ssh_cancel_timeouts(c.callback, context);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(first, c.expect_first);
  EXPECT_EQ(second, c.expect_second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CancelTest,
    ::testing::Values(
        CancelCase{"callback_and_context", CallbackOne, 0, {"two"}, {"one", "two"}},
        CancelCase{"callback_any_context", CallbackTwo, -1, {"one"}, {"one"}},
        CancelCase{"any_callback_one_context", SSH_ALL_CALLBACKS, 1, {"one", "two"}, {}},
        CancelCase{"everything", SSH_ALL_CALLBACKS, -1, {}, {}},
        CancelCase{"other_context", CallbackOne, 2, {"one", "two"}, {"one", "two"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, ATimeoutCancelledByAnEarlierOneOfTheSameTurnNeverRuns) {
  std::vector<std::string> log;
  ssh_register_timeout(
      0, 0, [](void* p) { ssh_cancel_timeouts(CallbackTwo, p); }, &log);
  ssh_register_timeout(0, 0, CallbackTwo, &log);
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(log.empty());
}

TEST_F(EventLoopTest, CancellingOneRegistrationLeavesTheOthersAndIsHarmlessLater) {
  std::vector<std::string> log;
  SshTimeout a = ssh_register_timeout(0, 0, CallbackOne, &log);
  SshTimeout b = ssh_register_timeout(0, 0, CallbackOne, &log);
  ssh_cancel_timeout(a);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(log, (std::vector<std::string>{"one"}));
  ssh_cancel_timeout(b);  // has run: nothing happens
  ssh_cancel_timeout(a);
  ssh_register_timeout(0, 0, CallbackTwo, &log);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two"}));
}

TEST_F(EventLoopTest, AbortEndsTheRunWithTimeoutsStillPending) {
  std::vector<std::string> log;
  ssh_register_timeout(30, 0, CallbackOne, &log);
  ssh_register_timeout(0, 0, [](void*) { ssh_event_loop_abort(); }, nullptr);
  const gint64 start = g_get_monotonic_time();
  ASSERT_TRUE(RunLoop());
  EXPECT_LT(g_get_monotonic_time() - start, 5 * G_USEC_PER_SEC);
  EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------------------------
// Socket watches

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

struct FdLog {
  int fd;
  std::vector<unsigned> events;
  std::string data;
  bool eof = false;
};

// Records the events, drains what can be read and stops watching.
void OnFdEvent(unsigned events, void* context) {
  auto* f = static_cast<FdLog*>(context);
  f->events.push_back(events);
  if (events & SSH_IO_READ) {
    char buf[64];
    ssize_t n;
    while ((n = read(f->fd, buf, sizeof buf)) > 0) f->data.append(buf, n);
    if (n == 0) f->eof = true;
  }
  ssh_io_unregister_fd(f->fd, true);
}

enum class Peer { kNothing, kWrite, kClose };

struct FdCase {
  const char* name;
  unsigned interest;
  Peer peer;
  std::vector<unsigned> expected;
  const char* data;
  bool eof;
};
// Prints as its name in failures.
void PrintTo(const FdCase& c, std::ostream* os) { *os << c.name; }

class FdWatchTest : public EventLoopTest, public ::testing::WithParamInterface<FdCase> {};

TEST_P(FdWatchTest, ReportsWhatIsReadyOfTheInterest) {
  const FdCase& c = GetParam();
  SocketPair sp;
  FdLog log{sp.fd[0], {}, {}};
  ASSERT_TRUE(ssh_io_register_fd(sp.fd[0], OnFdEvent, &log));
  ssh_io_set_fd_request(sp.fd[0], c.interest);
  if (c.peer == Peer::kWrite) {
    ASSERT_EQ(write(sp.fd[1], "hello", 5), 5);
  }
  if (c.peer == Peer::kClose) {
    close(sp.fd[1]);
    sp.fd[1] = -1;
  }
  // Without an event the watch is dropped a little later.
  ssh_register_timeout(
      0, 100000, [](void* p) { ssh_io_unregister_fd(static_cast<FdLog*>(p)->fd, true); }, &log);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(log.events, c.expected);
  EXPECT_EQ(log.data, c.data);
  EXPECT_EQ(log.eof, c.eof);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FdWatchTest,
    ::testing::Values(
        FdCase{"readable", SSH_IO_READ, Peer::kWrite, {SSH_IO_READ}, "hello", false},
        FdCase{"writable", SSH_IO_WRITE, Peer::kNothing, {SSH_IO_WRITE}, "", false},
        FdCase{"only_what_is_ready", SSH_IO_READ | SSH_IO_WRITE, Peer::kNothing, {SSH_IO_WRITE}, "",
               false},
        FdCase{"hang_up_as_read", SSH_IO_READ, Peer::kClose, {SSH_IO_READ}, "", true},
        FdCase{"no_interest_no_event", 0, Peer::kWrite, {}, "", false},
        FdCase{"hang_up_without_interest", 0, Peer::kClose, {}, "", false},
        FdCase{"not_readable_yet", SSH_IO_READ, Peer::kNothing, {}, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventLoopTest, FdRegistrationRulesAndClosingOnUnregister) {
  SocketPair sp;
  FdLog log{sp.fd[0], {}, {}};
  EXPECT_FALSE(ssh_io_register_fd(-1, OnFdEvent, &log));
  ASSERT_TRUE(ssh_io_register_fd(sp.fd[0], OnFdEvent, &log));
  EXPECT_FALSE(ssh_io_register_fd(sp.fd[0], OnFdEvent, &log));
  ssh_io_unregister_fd(sp.fd[0], false);
  EXPECT_EQ(fcntl(sp.fd[0], F_GETFD), -1);
  sp.fd[0] = -1;
  ssh_io_unregister_fd(sp.fd[0], false);  // unknown: ignored
  EXPECT_TRUE(log.events.empty());
}

// Level-triggered: the callback comes again while data is left, and stops
// once the interest is dropped.
TEST_F(EventLoopTest, FdCallbackRepeatsWhileReadyAndStopsWithoutInterest) {
  SocketPair sp;
  struct Ctx {
    int fd;
    int calls = 0;
  } ctx{sp.fd[0]};
  ASSERT_TRUE(ssh_io_register_fd(
      sp.fd[0],
      [](unsigned, void* p) {
        auto* c = static_cast<Ctx*>(p);
        char byte;
        ASSERT_EQ(read(c->fd, &byte, 1), 1);  // one byte per call
        if (++c->calls == 3) ssh_io_set_fd_request(c->fd, 0);
      },
      &ctx));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  ASSERT_EQ(write(sp.fd[1], "abcdef", 6), 6);
  ssh_register_timeout(0, 200000, [](void* p) { ssh_io_unregister_fd(*static_cast<int*>(p), true); },
                       &sp.fd[0]);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(ctx.calls, 3);
}

// ---------------------------------------------------------------------------
// Wake-ups.  The loop runs on the thread that registers, so work added from
// a callback never has to wake it; each needless wake-up is a write to the
// main context's eventfd, which the process's count of write calls shows.

long WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

struct WakeCount {
  int ran = 0;
  long writes = -1;
};

void CountRun(void* p) { static_cast<WakeCount*>(p)->ran++; }

void RegisterMany(WakeCount* c) {
  const long before = WriteCalls();
  for (int i = 0; i < 500; i++) ssh_register_timeout(0, 0, CountRun, c);
  for (int i = 0; i < 50; i++) ssh_register_timeout(0, 1000 + i, CountRun, c);
  c->writes = WriteCalls() - before;
}

// Many from one timeout's callback; and one from each of many socket
// callbacks, each while no other timeout is pending (a stream handing its
// input on from a zero-delay timeout).
TEST_F(EventLoopTest, TimeoutsRegisteredFromACallbackDoNotWakeTheLoop) {
  WakeCount from_timeout;
  ssh_register_timeout(0, 0, [](void* p) { RegisterMany(static_cast<WakeCount*>(p)); },
                       &from_timeout);
  ASSERT_TRUE(RunLoop());
  ASSERT_GE(WriteCalls(), 0) << "no write count in /proc/self/io";
  EXPECT_EQ(from_timeout.ran, 550);
  EXPECT_LE(from_timeout.writes, 5);

  SocketPair sp;
  struct Ctx {
    int fd;
    WakeCount count;
    int reads = 0;
  } ctx{sp.fd[0], {}, 0};
  ASSERT_TRUE(ssh_io_register_fd(
      sp.fd[0],
      [](unsigned, void* p) {
        auto* c = static_cast<Ctx*>(p);
        char byte;
        if (read(c->fd, &byte, 1) == 1 && ++c->reads == 300) ssh_io_unregister_fd(c->fd, true);
        ssh_register_timeout(0, 0, CountRun, &c->count);
      },
      &ctx));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  ASSERT_EQ(write(sp.fd[1], std::string(300, 'x').data(), 300), 300);
  const long before = WriteCalls();
  ASSERT_TRUE(RunLoop());
  const long writes = WriteCalls() - before;
  EXPECT_EQ(ctx.reads, 300);
  EXPECT_EQ(ctx.count.ran, 300);
  EXPECT_LE(writes, 5);
}

// A chain of zero-delay hand-overs started by a socket callback (a layer
// passing received data to the next) finishes before the socket, which
// stays ready, is served again.
struct ChainCtx {
  int fd;
  int socket_calls = 0;
  int hops_left = 3;
  int socket_calls_at_end = -1;
};

void ChainHop(void* p) {
  auto* c = static_cast<ChainCtx*>(p);
  if (--c->hops_left > 0) {
    ssh_register_timeout(0, 0, ChainHop, c);
    return;
  }
  c->socket_calls_at_end = c->socket_calls;
  ssh_io_unregister_fd(c->fd, true);
}

TEST_F(EventLoopTest, ZeroDelayChainFromASocketCallbackFinishesBeforeTheNextPoll) {
  SocketPair sp;
  ChainCtx ctx{sp.fd[0]};
  ASSERT_TRUE(ssh_io_register_fd(
      sp.fd[0],
      [](unsigned, void* p) {
        auto* c = static_cast<ChainCtx*>(p);
        // The byte stays unread: the socket is ready on every turn.
        if (c->socket_calls++ == 0) ssh_register_timeout(0, 0, ChainHop, c);
      },
      &ctx));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
  ASSERT_TRUE(RunLoop());
  sp.fd[0] = -1;  // closed by the unregistration
  EXPECT_EQ(ctx.socket_calls_at_end, 1);
}

// A timeout that registers itself again for ever does not keep a ready
// socket waiting: the rounds of one turn are bounded.
struct EndlessCtx {
  int fd;
  int chain_runs = 0;
  bool served = false;
};

void EndlessAgain(void* p) {
  auto* c = static_cast<EndlessCtx*>(p);
  c->chain_runs++;
  if (!c->served) ssh_register_timeout(0, 0, EndlessAgain, c);
}

TEST_F(EventLoopTest, AnEndlessZeroDelayChainStillLetsASocketBeServed) {
  SocketPair sp;
  EndlessCtx ctx{sp.fd[0]};
  ssh_register_timeout(0, 0, EndlessAgain, &ctx);
  ASSERT_TRUE(ssh_io_register_fd(
      sp.fd[0],
      [](unsigned, void* p) {
        auto* c = static_cast<EndlessCtx*>(p);
        c->served = true;
        ssh_io_unregister_fd(c->fd, true);
      },
      &ctx));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
  ASSERT_TRUE(RunLoop());
  sp.fd[0] = -1;
  EXPECT_TRUE(ctx.served);
  EXPECT_LT(ctx.chain_runs, 100);
}

// An after-due timeout waits for the chain of zero-delay hand-overs that
// is running: it runs right after a short chain's last hop, and a chain too
// long for one turn (or one that never ends) holds it up for one more turn
// at most.
struct AfterDueCase {
  const char* name;
  int hops;
  int first_hop_after;  // the after-due timeout ran with this many hops
  int last_hop_after;   // done, at least and at most
};
void PrintTo(const AfterDueCase& c, std::ostream* os) { *os << c.name; }

class AfterDueTest : public EventLoopTest, public ::testing::WithParamInterface<AfterDueCase> {};

struct HopCtx {
  int hops_left;
  int hops_done = 0;
  int ran_after = -1;  // hops done when the after-due timeout ran
};

void Hop(void* p) {
  auto* c = static_cast<HopCtx*>(p);
  c->hops_done++;
  if (--c->hops_left > 0) ssh_register_timeout(0, 0, Hop, c);
}

TEST_P(AfterDueTest, RunsOnceTheDueWorkIsDoneOrATurnLaterAtTheLatest) {
  const AfterDueCase& c = GetParam();
  HopCtx ctx{c.hops};
  ssh_register_timeout_after_due(
      [](void* p) {
        auto* h = static_cast<HopCtx*>(p);
        h->ran_after = h->hops_done;
      },
      &ctx);
  ssh_register_timeout(0, 0, Hop, &ctx);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(ctx.hops_done, c.hops);
  EXPECT_GE(ctx.ran_after, c.first_hop_after);
  EXPECT_LE(ctx.ran_after, c.last_hop_after);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, AfterDueTest,
    ::testing::Values(AfterDueCase{"one_hop", 1, 1, 1}, AfterDueCase{"five_hops", 5, 5, 5},
                      AfterDueCase{"longer_than_two_turns", 40, 1, 16},
                      AfterDueCase{"thousands_of_hops", 5000, 1, 16}),
    [](const ::testing::TestParamInfo<AfterDueCase>& info) {
      return std::string(info.param.name);
    });

// After-due timeouts run in the order they were registered, each once, and
// are cancelled by handle or by callback and context like the others.
TEST_F(EventLoopTest, AfterDueTimeoutsRunInOrderAndCancelledOnesNever) {
  std::vector<int> log;
  Mark marks[4] = {{&log, 0}, {&log, 1}, {&log, 2}, {&log, 3}};
  ssh_register_timeout_after_due(Record, &marks[0]);
  SshTimeout second = ssh_register_timeout_after_due(Record, &marks[1]);
  ssh_register_timeout_after_due(Record, &marks[2]);
  ssh_register_timeout_after_due(Record, &marks[3]);
  // A zero-delay timeout registered later still runs first.
  Mark zero{&log, 9};
  ssh_register_timeout(0, 0, Record, &zero);
  ssh_cancel_timeout(second);
  ssh_cancel_timeouts(Record, &marks[2]);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(log, (std::vector<int>{9, 0, 3}));
  ssh_cancel_timeout(second);  // harmless once gone
}

// A zero-delay chain started by a socket callback runs to its end before
// the after-due work it queued (one write of what the chain produced), and
// both before the socket is served again.
TEST_F(EventLoopTest, AfterDueWorkQueuedBySocketCallbackRunsBeforeTheNextPoll) {
  SocketPair sp;
  struct Ctx {
    int fd;
    int socket_calls = 0;
    HopCtx hops{4};
    int socket_calls_when_ran = -1;
  } ctx{sp.fd[0]};
  ASSERT_TRUE(ssh_io_register_fd(
      sp.fd[0],
      [](unsigned, void* p) {
        auto* c = static_cast<Ctx*>(p);
        if (c->socket_calls++ > 0) return;
        ssh_register_timeout_after_due(
            [](void* q) {
              auto* d = static_cast<Ctx*>(q);
              d->hops.ran_after = d->hops.hops_done;
              d->socket_calls_when_ran = d->socket_calls;
              ssh_io_unregister_fd(d->fd, true);
            },
            c);
        ssh_register_timeout(0, 0, Hop, &c->hops);
      },
      &ctx));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
  ASSERT_TRUE(RunLoop());
  sp.fd[0] = -1;
  EXPECT_EQ(ctx.hops.ran_after, 4);
  EXPECT_EQ(ctx.socket_calls_when_ran, 1);
}

// A timeout registered from a callback still runs on time: one due before
// everything pending moves the loop's next wake-up earlier, and a due one
// that is cancelled again never runs.
TEST_F(EventLoopTest, TimeoutsRegisteredFromACallbackRunOnTimeAndCancelledOnesNever) {
  struct Ctx {
    gint64 registered = 0;
    gint64 ran_at = 0;
    bool cancelled_ran = false;
  } ctx;
  ssh_register_timeout(10, 0, [](void*) { ssh_event_loop_abort(); }, nullptr);
  ssh_register_timeout(
      0, 0,
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        c->registered = g_get_monotonic_time();
        ssh_register_timeout(0, 30000,
                             [](void* q) {
                               static_cast<Ctx*>(q)->ran_at = g_get_monotonic_time();
                               ssh_cancel_timeouts(SSH_ALL_CALLBACKS, SSH_ALL_CONTEXTS);
                             },
                             c);
        SshTimeout gone = ssh_register_timeout(
            0, 0, [](void* q) { static_cast<Ctx*>(q)->cancelled_ran = true; }, c);
        ssh_cancel_timeout(gone);
      },
      &ctx);
  ASSERT_TRUE(RunLoop(8000));
  ASSERT_NE(ctx.ran_at, 0);
  EXPECT_GE(ctx.ran_at - ctx.registered, 30000);
  EXPECT_LT(ctx.ran_at - ctx.registered, 2 * G_USEC_PER_SEC);
  EXPECT_FALSE(ctx.cancelled_ran);
}

// The byte stream's pattern: each callback drops the interest and asks for
// it again after reading until nothing is left; and interest changed from
// a timeout (input resumed later).  Neither wakes the loop.
TEST_F(EventLoopTest, InterestDroppedAndRestoredInsideTheCallbackDoesNotWakeTheLoop) {
  SocketPair sp;
  struct Ctx {
    int fd;
    int calls = 0;
    std::string data;
  } ctx{sp.fd[0], 0, {}};
  ASSERT_TRUE(ssh_io_register_fd(
      sp.fd[0],
      [](unsigned, void* p) {
        auto* c = static_cast<Ctx*>(p);
        c->calls++;
        ssh_io_set_fd_request(c->fd, 0);
        char byte;
        ssize_t n = read(c->fd, &byte, 1);  // one byte per turn
        if (n == 1) c->data += byte;
        if (c->data.size() == 300)
          ssh_io_unregister_fd(c->fd, true);
        else
          ssh_io_set_fd_request(c->fd, SSH_IO_READ);
      },
      &ctx));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  std::string sent;
  for (int i = 0; i < 300; i++) sent += static_cast<char>('a' + i % 26);
  ASSERT_EQ(write(sp.fd[1], sent.data(), sent.size()), 300);
  const long before = WriteCalls();
  ASSERT_TRUE(RunLoop());
  const long writes = WriteCalls() - before;
  EXPECT_EQ(ctx.data, sent);
  EXPECT_EQ(ctx.calls, 300);
  EXPECT_LE(writes, 5);

  SocketPair other;
  struct Toggle {
    int fd;
    long writes = -1;
  } toggle{other.fd[0]};
  ASSERT_TRUE(ssh_io_register_fd(other.fd[0], [](unsigned, void*) {}, nullptr));
  ssh_io_set_fd_request(other.fd[0], SSH_IO_WRITE);
  ssh_register_timeout(
      0, 0,
      [](void* p) {
        auto* t = static_cast<Toggle*>(p);
        const long start = WriteCalls();
        for (int i = 0; i < 300; i++) ssh_io_set_fd_request(t->fd, i % 2 ? SSH_IO_READ : 0u);
        t->writes = WriteCalls() - start;
        ssh_io_unregister_fd(t->fd, true);
      },
      &toggle);
  ASSERT_TRUE(RunLoop());
  EXPECT_LE(toggle.writes, 5);
}

// A descriptor that hangs up while nobody wants anything of it does not
// keep the loop turning, and the hang-up is still reported once it is wanted.
TEST_F(EventLoopTest, HangUpWithoutInterestIdlesTheLoopAndIsReportedWhenWanted) {
  SocketPair sp;
  struct Ctx {
    int fd;
    int peer;
    std::string data;
    bool eof = false;
  } ctx{sp.fd[0], sp.fd[1], {}};
  ASSERT_TRUE(ssh_io_register_fd(
      sp.fd[0],
      [](unsigned, void* p) {
        auto* c = static_cast<Ctx*>(p);
        char buf[16];
        ssize_t n = read(c->fd, buf, sizeof buf);
        if (n > 0) c->data.append(buf, static_cast<size_t>(n));
        if (n == 0) {
          c->eof = true;
          ssh_io_unregister_fd(c->fd, true);
          return;
        }
        ssh_io_set_fd_request(c->fd, 0);
        close(c->peer);  // hangs up while nothing is wanted
        c->peer = -1;
      },
      &ctx));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
  sp.fd[1] = -1;  // closed by the callback
  bool done = false;
  ssh_register_timeout(0, 100000, [](void* d) { *static_cast<bool*>(d) = true; }, &done);
  int turns = 0;
  while (!done) {
    g_main_context_iteration(nullptr, TRUE);
    turns++;
  }
  EXPECT_EQ(ctx.data, "x");
  EXPECT_FALSE(ctx.eof);
  EXPECT_LT(turns, 20);
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(ctx.eof);
}

// ---------------------------------------------------------------------------
// Process watches

pid_t StartChild(int exit_code) {
  pid_t pid = fork();
  if (pid == 0) _exit(exit_code);
  return pid;
}

TEST_F(EventLoopTest, ProcessWatchReportsTheExitStatusOnce) {
  struct Ctx {
    pid_t pid = 0;
    int status = -1;
    int calls = 0;
  } ctx;
  const pid_t pid = StartChild(7);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ssh_event_loop_register_process(
      pid,
      [](pid_t p, int status, void* c) {
        auto* x = static_cast<Ctx*>(c);
        x->pid = p;
        x->status = status;
        x->calls++;
      },
      &ctx));
  EXPECT_FALSE(ssh_event_loop_register_process(pid, [](pid_t, int, void*) {}, nullptr));
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(ctx.pid, pid);
  ASSERT_TRUE(WIFEXITED(ctx.status));
  EXPECT_EQ(WEXITSTATUS(ctx.status), 7);
}

TEST_F(EventLoopTest, HandleWatchCallsBackAndUnregisterStopsIt) {
  int ended = 0;
  const pid_t watched = StartChild(0);
  const pid_t dropped = StartChild(0);
  ASSERT_TRUE(ssh_event_loop_register_handle(watched, [](void* p) { ++*static_cast<int*>(p); },
                                             &ended));
  ASSERT_TRUE(ssh_event_loop_register_handle(dropped, [](void* p) { *static_cast<int*>(p) += 100; },
                                             &ended));
  ssh_event_loop_unregister_handle(dropped);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(ended, 1);
  int status = 0;
  EXPECT_EQ(waitpid(dropped, &status, 0), dropped);
  EXPECT_FALSE(ssh_event_loop_register_handle(0, [](void*) {}, nullptr));
}

// ---------------------------------------------------------------------------
// Nested loops: a callback that runs its own loop (as a modal dialog does)
// still gets the other timeouts and sockets served, and its own socket is
// not entered again meanwhile.

TEST_F(EventLoopTest, NestedLoopInsideATimeoutServesTimeoutsAndSockets) {
  SocketPair sp;
  struct Ctx {
    int fd;
    int peer;
    bool in_outer = false;
    bool timeout_in_nested = false;
    bool socket_in_nested = false;
  } ctx{sp.fd[0], sp.fd[1]};
  ssh_register_timeout(
      0, 0,
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        c->in_outer = true;
        ssh_register_timeout(
            0, 0, [](void* q) { static_cast<Ctx*>(q)->timeout_in_nested = static_cast<Ctx*>(q)->in_outer; },
            c);
        ssh_io_register_fd(
            c->fd,
            [](unsigned, void* q) {
              auto* x = static_cast<Ctx*>(q);
              x->socket_in_nested = x->in_outer;
              ssh_io_unregister_fd(x->fd, true);
            },
            c);
        ssh_io_set_fd_request(c->fd, SSH_IO_READ);
        ASSERT_EQ(write(c->peer, "x", 1), 1);
        const gint64 end = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
        while (!(c->timeout_in_nested && c->socket_in_nested) && g_get_monotonic_time() < end)
          g_main_context_iteration(nullptr, FALSE);
        c->in_outer = false;
      },
      &ctx);
  ASSERT_TRUE(RunLoop());
  EXPECT_TRUE(ctx.timeout_in_nested);
  EXPECT_TRUE(ctx.socket_in_nested);
}

TEST_F(EventLoopTest, SocketCallbackIsNotEnteredAgainFromItsOwnNestedLoop) {
  SocketPair sp;
  struct Ctx {
    int fd;
    int depth = 0;
    int max_depth = 0;
    int calls = 0;
    int nested_turns = 0;
  } ctx{sp.fd[0]};
  ASSERT_TRUE(ssh_io_register_fd(
      sp.fd[0],
      [](unsigned, void* p) {
        auto* c = static_cast<Ctx*>(p);
        c->calls++;
        c->max_depth = std::max(c->max_depth, ++c->depth);
        if (c->depth > 1) {  // entered again: note it and leave at once
          c->depth--;
          return;
        }
        // The data stays unread while a nested loop runs for a while.
        bool done = false;
        ssh_register_timeout(0, 50000, [](void* d) { *static_cast<bool*>(d) = true; }, &done);
        while (!done) {
          g_main_context_iteration(nullptr, TRUE);
          c->nested_turns++;
        }
        char buf[8];
        EXPECT_EQ(read(c->fd, buf, sizeof buf), 1);
        c->depth--;
        ssh_io_unregister_fd(c->fd, true);
      },
      &ctx));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
  ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(ctx.max_depth, 1);
  // The unread descriptor does not keep the nested loop spinning.
  EXPECT_LT(ctx.nested_turns, 20);
}

TEST_F(EventLoopTest, UninitializeDropsEverythingWithoutCalling) {
  std::vector<std::string> log;
  SocketPair sp;
  FdLog fdlog{sp.fd[0], {}, {}};
  ssh_register_timeout(0, 0, CallbackOne, &log);
  ASSERT_TRUE(ssh_io_register_fd(sp.fd[0], OnFdEvent, &fdlog));
  ssh_io_set_fd_request(sp.fd[0], SSH_IO_WRITE);
  ssh_event_loop_uninitialize();
  EXPECT_NE(fcntl(sp.fd[0], F_GETFD), -1);  // left open
  ssh_event_loop_initialize();
  for (int i = 0; i < 20; i++) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(fdlog.events.empty());
}

// ---------------------------------------------------------------------------
// The program's gate

bool gate_open = true;
bool GateOpen() { return gate_open; }

// What each kind of work needs to become due or ready, and its callback.
enum class Work { kTimeout, kSocket, kProcess };
struct GateCase {
  const char* name;
  Work work;
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class GateTest : public EventLoopTest, public ::testing::WithParamInterface<GateCase> {
 protected:
  void TearDown() override {
    ssh_event_loop_set_gate(nullptr);
    gate_open = true;
    EventLoopTest::TearDown();
  }
};

// Turns the context without blocking until it has nothing ready, at most
// for ms; returns how many turns found something to do.
int TurnFor(int ms) {
  int busy = 0;
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end) {
    if (g_main_context_iteration(nullptr, FALSE)) busy++;
    g_usleep(1000);
  }
  return busy;
}

TEST_P(GateTest, NothingRunsWhileTheGateIsClosedAndEverythingRunsOnceItOpens) {
  const GateCase& c = GetParam();
  int calls = 0;
  SocketPair sp;
  FdLog fdlog{sp.fd[0], {}, {}};
  ssh_event_loop_set_gate(GateOpen);
  gate_open = false;
  switch (c.work) {
    case Work::kTimeout:
      ssh_register_timeout(0, 1000, [](void* n) { ++*static_cast<int*>(n); }, &calls);
      break;
    case Work::kSocket:
      ASSERT_TRUE(ssh_io_register_fd(sp.fd[0], OnFdEvent, &fdlog));
      ssh_io_set_fd_request(sp.fd[0], SSH_IO_READ);
      ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
      break;
    case Work::kProcess: {
      const pid_t pid = StartChild(3);
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(ssh_event_loop_register_process(
          pid, [](pid_t, int, void* n) { ++*static_cast<int*>(n); }, &calls));
      break;
    }
  }
  // Closed: due, ready or ended, and still nothing runs; the context has
  // nothing of ours ready, so non-blocking turns do not spin on it.
  TurnFor(200);
  EXPECT_EQ(0, calls + static_cast<int>(fdlog.events.size()));
  EXPECT_FALSE(g_main_context_pending(nullptr));
  gate_open = true;
  TurnFor(100);
  EXPECT_EQ(1, calls + static_cast<int>(fdlog.events.size()));
  if (c.work == Work::kSocket) {
    EXPECT_EQ("x", fdlog.data);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, GateTest,
                         ::testing::Values(GateCase{"timeout", Work::kTimeout},
                                           GateCase{"socket", Work::kSocket},
                                           GateCase{"process", Work::kProcess}),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(EventLoopTest, AProcessThatEndedBehindTheGateAndIsUnregisteredIsNotReported) {
  int calls = 0;
  ssh_event_loop_set_gate(GateOpen);
  gate_open = false;
  const pid_t pid = StartChild(0);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ssh_event_loop_register_handle(
      pid, [](void* n) { ++*static_cast<int*>(n); }, &calls));
  TurnFor(200);
  ssh_event_loop_unregister_handle(pid);
  gate_open = true;
  TurnFor(100);
  ssh_event_loop_set_gate(nullptr);
  EXPECT_EQ(0, calls);
}

}  // namespace

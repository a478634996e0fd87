// State machines: steps run from the event loop, completions during the
// call, killing in every kind of sleep, destruction from an own state,
// waiting for a child, messages, conditions, giving way and names.
#include "qsh32/core/sshfsm.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/qsh32/core/run_loop.h"

#include "qsh32/core/ssheloop.h"

namespace {

using kvtest::RunLoop;

using Log = std::vector<std::string>;

// Machine data of every test machine.
struct Env {
  // Thread entries read "name:what", destructor entries "~name", and a bare "timeout" comes from
  // NoteTimeout. Most tests compare the whole vector, so the order of entries is what they assert.
  Log log;
  // Set back to null by a test or state that destroys the machine itself; TearDown reads that as
  // nothing left to destroy.
  SshFSM fsm = nullptr;
  SshFSMCondition cond = nullptr;
  bool complete_during_call = false;
  bool check_flag = true;
  // Held as an int so it can be a test parameter; DestroyMachine casts it back to a step status.
  int destroy_result = SSH_FSM_FINISH;
  SshFSMThread other = nullptr;  // a thread a state acts on
};

// Thread data: a name for the log.
struct TData {
  // Lets Destructor reach the log from the thread data alone, without asking the machine for its
  // context.
  Env* env;
  std::string name;
};

// Reads the thread's data, so it may be called only until Destructor has deleted that data.
void Note(SshFSMThread thread, const std::string& what) {
  auto* td = static_cast<TData*>(ssh_fsm_get_tdata(thread));
  td->env->log.push_back(td->name + ":" + what);
}

// Ends the ownership that Start or a child-creating state handed over with new TData. The entry is
// written before the delete because the name lives in the object being freed.
void Destructor(SshFSM, void* thread_context) {
  auto* td = static_cast<TData*>(thread_context);
  td->env->log.push_back("~" + td->name);
  delete td;
}

class FsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    // The address of env_ becomes the fsm_context that the steps cast back to Env*, so the fixture
    // has to outlive the machine.
    env_.fsm = ssh_fsm_create(&env_);
  }
  void TearDown() override {
    // Destroying the machine ends threads a test left asleep. Their destructors still write to
    // env_.log, so this happens while the fixture exists and before the event loop is taken down.
    if (env_.fsm) ssh_fsm_destroy(env_.fsm);
    ssh_event_loop_uninitialize();
  }
  SshFSMThread Start(SshFSMStepCB state, const std::string& name,
                     SshFSMMessageHandler handler = nullptr) {
    return ssh_fsm_thread_create(env_.fsm, state, handler, Destructor, new TData{&env_, name});
  }
  Env env_;
};

SSH_FSM_STEP(Finish) {
  Note(thread, "Finish");
  return SSH_FSM_FINISH;
}

SSH_FSM_STEP(Done) {
  Note(thread, "Done");
  return SSH_FSM_FINISH;
}

// Sleeps for good (until continued or killed), then goes to Done.
SSH_FSM_STEP(Sleep) {
  Note(thread, "Sleep");
  // Set before suspending, so that a later continue enters Done rather than this state again. A
  // caller can still replace it with ssh_fsm_set_next, as the test with the twice-wakeable parent
  // does.
  SSH_FSM_SET_NEXT(Done);
  return SSH_FSM_SUSPENDED;
}

SSH_FSM_STEP(WaitOnCondition) {
  Note(thread, "Wait");
  SSH_FSM_SET_NEXT(Done);
  // The result of the wait call is the state's own result, so it has to be returned as it is. The
  // waiter resumes in Done, set one line earlier.
  return ssh_fsm_condition_wait(thread, static_cast<Env*>(fsm_context)->cond);
}

// Creating a thread only makes it ready: the log is still empty after Start and fills once the
// loop runs.
TEST_F(FsmTest, StepsRunFromTheEventLoopNotInsideCreate) {
  Start(Finish, "t");
  EXPECT_TRUE(env_.log.empty());
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"t:Finish", "~t"}));
}

// ---------------------------------------------------------------------------
// Asynchronous calls whose completion comes during the call or later.

void Complete(void* context) {
  // Reached either straight from StartCall, while the state is still on the stack, or later from
  // the timeout. Both paths must find the callback flag raised, lower it, and then continue the
  // thread.
  SshFSMThread thread = static_cast<SshFSMThread>(context);
  Note(thread, "completion");
  EXPECT_TRUE(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

void StartCall(SshFSMThread thread, bool during_call) {
  if (during_call)
    Complete(thread);
  else
    ssh_register_timeout(0, 1000, Complete, thread);
}

SSH_FSM_STEP(AsyncCall) {
  Env* env = static_cast<Env*>(fsm_context);
  Note(thread, "AsyncCall");
  SSH_FSM_SET_NEXT(Done);
  // The macro has to leave the state by itself. If control fell through, StartCall would run a
  // second time and the log would hold a second completion.
  if (env->check_flag) SSH_FSM_ASYNC_CALL(StartCall(thread, env->complete_during_call));
  // A state that suspends without looking at the flag.
  ssh_fsm_set_callback_flag(thread);
  StartCall(thread, env->complete_during_call);
  // With complete_during_call set, the thread has already been continued by the time this is
  // returned. The wakeup must survive the late suspend, or Done would never be logged.
  return SSH_FSM_SUSPENDED;
}

struct AsyncCase {
  const char* name;
  bool during_call;
  bool check_flag;
};
// Prints as its name in failures.
void PrintTo(const AsyncCase& c, std::ostream* os) { *os << c.name; }

class FsmAsyncTest : public FsmTest, public ::testing::WithParamInterface<AsyncCase> {};

// One expected log serves all three cases: when the completion comes, and whether the state looks
// at the flag, must make no difference to what runs.
TEST_P(FsmAsyncTest, NextStateRunsOnceAfterTheCompletion) {
  env_.complete_during_call = GetParam().during_call;
  env_.check_flag = GetParam().check_flag;
  Start(AsyncCall, "t");
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"t:AsyncCall", "t:completion", "t:Done", "~t"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FsmAsyncTest,
                         ::testing::Values(AsyncCase{"completion_later", false, true},
                                           AsyncCase{"completion_during_call", true, true},
                                           AsyncCase{"during_call_state_suspends_anyway", true,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Killing a thread in each kind of sleep.

SSH_FSM_STEP(StartChildAndWait) {
  Env* env = static_cast<Env*>(fsm_context);
  Note(thread, "StartChildAndWait");
  // The child does not run inside this call; its first step comes after this state has returned.
  // The handle goes into env->other so that the test can kill the child later.
  env->other = ssh_fsm_thread_create(fsm, Sleep, nullptr, Destructor, new TData{env, "child"});
  SSH_FSM_SET_NEXT(Done);
  return ssh_fsm_wait_thread(thread, env->other);
}

SSH_FSM_STEP(KillSelf) {
  Note(thread, "KillSelf");
  ssh_fsm_kill_thread(thread);
  // The state runs on to its return after killing its own thread. Asking for Done and returning
  // CONTINUE must have no effect: the expected log is "v:KillSelf", "~v", with no "v:Done".
  SSH_FSM_SET_NEXT(Done);
  return SSH_FSM_CONTINUE;
}

struct KillCase {
  const char* name;
  SshFSMStepCB first;
  bool kill_from_outside;  // after the first state has run
  Log expected;
};
// Prints as its name in failures.
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class FsmKillTest : public FsmTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(FsmKillTest, DestructorRunsOnceAndNoFurtherStateRuns) {
  const KillCase& c = GetParam();
  // Created in every case, including those that never wait on it, because the broadcast further
  // down is unconditional.
  env_.cond = ssh_fsm_condition_create(env_.fsm);
  SshFSMThread victim = Start(c.first, "v");
  if (c.kill_from_outside) {
    // Lets the victim reach its sleep first; a kill before this would hit a thread that had not
    // run its first state.
    ASSERT_TRUE(RunLoop());
    ssh_fsm_kill_thread(victim);
  }
  ASSERT_TRUE(RunLoop());
  // Whatever it slept on must have forgotten it.
  ssh_fsm_condition_broadcast(env_.cond);
  // Set only by StartChildAndWait. Ending the child after its waiting parent is gone must not wake
  // or touch that parent, hence "~v" before "~child" and nothing after.
  if (env_.other) ssh_fsm_kill_thread(env_.other);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FsmKillTest,
    ::testing::Values(
        KillCase{"suspended", Sleep, true, {"v:Sleep", "~v"}},
        KillCase{"waiting_on_condition", WaitOnCondition, true, {"v:Wait", "~v"}},
        KillCase{"waiting_for_thread",
                 StartChildAndWait,
                 true,
                 {"v:StartChildAndWait", "child:Sleep", "~v", "~child"}},
        KillCase{"from_its_own_state", KillSelf, false, {"v:KillSelf", "~v"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FsmTest, KillBeforeTheFirstStepRunsOnlyTheDestructor) {
  SshFSMThread t = Start(Finish, "t");
  ssh_fsm_kill_thread(t);
  // Checked before the loop runs, which shows that the destructor is called inside
  // ssh_fsm_kill_thread. The second check shows that the ready thread left nothing behind to run.
  EXPECT_EQ(env_.log, (Log{"~t"}));
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"~t"}));
}

// ---------------------------------------------------------------------------
// Waiting for a child.

SSH_FSM_STEP(ChildGiveWay) {
  Note(thread, "ChildGiveWay");
  // Yielding once makes the child take two steps, so its parent has to stay asleep across more
  // than one of them.
  SSH_FSM_SET_NEXT(Finish);
  return SSH_FSM_YIELD;
}

SSH_FSM_STEP(StartRunningChildAndWait) {
  Env* env = static_cast<Env*>(fsm_context);
  Note(thread, "StartChild");
  SshFSMThread child =
      ssh_fsm_thread_create(fsm, ChildGiveWay, nullptr, Destructor, new TData{env, "c"});
  SSH_FSM_SET_NEXT(Done);
  return ssh_fsm_wait_thread(thread, child);
}

TEST_F(FsmTest, ParentRunsOnAfterItsChildHasEnded) {
  Start(StartRunningChildAndWait, "p");
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"p:StartChild", "c:ChildGiveWay", "c:Finish", "~c", "p:Done", "~p"}));
}

TEST_F(FsmTest, KillingTheChildWakesItsWaitingParent) {
  Start(StartChildAndWait, "p");
  ASSERT_TRUE(RunLoop());
  // The child's destructor runs in this call, while the parent only becomes ready, so "~child"
  // precedes "p:Done".
  ssh_fsm_kill_thread(env_.other);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log,
            (Log{"p:StartChildAndWait", "child:Sleep", "~child", "p:Done", "~p"}));
}

// An abort path continues a thread that waits for a child; the child's
// later end must not run the parent a second time.
TEST_F(FsmTest, ContinueWakesAThreadWaitingForAChildOnlyOnce) {
  SshFSMThread parent = Start(StartChildAndWait, "p");
  ASSERT_TRUE(RunLoop());
  // Replaces the Done that the parent had chosen before waiting. Had the child's end woken it
  // again, "p:Done" would follow "~child". There is no "~p" because the parent is still asleep
  // when the log is compared.
  ssh_fsm_set_next(parent, Sleep);
  ssh_fsm_continue(parent);
  ASSERT_TRUE(RunLoop());
  ssh_fsm_kill_thread(env_.other);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"p:StartChildAndWait", "child:Sleep", "p:Sleep", "~child"}));
}

// ---------------------------------------------------------------------------
// Destroying the machine.

SSH_FSM_STEP(DestroyMachine) {
  Env* env = static_cast<Env*>(fsm_context);
  Note(thread, "destroy begin");
  // Called from a running state, this may not free the calling thread yet: the Note below still
  // uses the thread and its data. The destructors come after the state has returned.
  ssh_fsm_destroy(fsm);
  // Keeps TearDown from destroying the machine a second time.
  env->fsm = nullptr;
  Note(thread, "destroy returned");
  SSH_FSM_SET_NEXT(Done);
  // Whichever result is returned, neither it nor the next state set above may lead to another
  // step.
  return static_cast<SshFSMStepStatus>(env->destroy_result);
}

class FsmDestroyTest : public FsmTest, public ::testing::WithParamInterface<int> {};

TEST_P(FsmDestroyTest, FromAnOwnStateEndsEveryThreadAfterTheStateReturned) {
  env_.destroy_result = GetParam();
  env_.cond = ssh_fsm_condition_create(env_.fsm);  // freed with the machine
  // The sleeper and the waiter are started before the destroying thread, so both have run their
  // first state and are asleep when the machine goes.
  Start(Sleep, "b");
  Start(WaitOnCondition, "c");
  Start(DestroyMachine, "a");
  ASSERT_TRUE(RunLoop());
  // Guards the begin() + 4 iterators below, which would be invalid on a shorter log.
  ASSERT_GE(env_.log.size(), 4u);
  const Log first(env_.log.begin(), env_.log.begin() + 4);
  EXPECT_EQ(first, (Log{"b:Sleep", "c:Wait", "a:destroy begin", "a:destroy returned"}));
  // A multiset leaves the order of the destructors open but still counts them, so one that ran
  // twice would fail the comparison.
  const std::multiset<std::string> rest(env_.log.begin() + 4, env_.log.end());
  EXPECT_EQ(rest, (std::multiset<std::string>{"~a", "~b", "~c"}));
}

INSTANTIATE_TEST_SUITE_P(Results, FsmDestroyTest,
                         ::testing::Values(SSH_FSM_FINISH, SSH_FSM_CONTINUE, SSH_FSM_SUSPENDED),
                         [](const auto& info) { return "returns_" + std::to_string(info.param); });

TEST_F(FsmTest, DestroyFromOutsideEndsEveryThreadAtOnce) {
  Start(Sleep, "a");
  Start(StartChildAndWait, "p");
  ASSERT_TRUE(RunLoop());
  // Marks where the destroy call begins to log. What follows must be exactly one destructor for
  // each of the three threads, written before the call returns.
  const size_t before = env_.log.size();
  ssh_fsm_destroy(env_.fsm);
  env_.fsm = nullptr;
  const std::multiset<std::string> ended(env_.log.begin() + before, env_.log.end());
  EXPECT_EQ(ended, (std::multiset<std::string>{"~a", "~p", "~child"}));
  // Runs the loop once more to show that it still works after the machine has gone.
  ASSERT_TRUE(RunLoop());
}

// ---------------------------------------------------------------------------
// Messages.

void OnMessage(SshFSMThread thread, uint32_t message) {
  // Runs for a thread that is asleep. Choosing the next state and continuing is what gets it out
  // of Sleep; a handler that did neither would leave it suspended.
  Note(thread, "message " + std::to_string(message));
  ssh_fsm_set_next(thread, Done);
  ssh_fsm_continue(thread);
}

SSH_FSM_STEP(Throw42) {
  Env* env = static_cast<Env*>(fsm_context);
  // Delivery is deferred: "s:thrown" is logged after this call, yet before "t:message 42".
  ssh_fsm_throw(thread, env->other, 42);
  Note(thread, "thrown");
  return SSH_FSM_FINISH;
}

SSH_FSM_STEP(ThrowThenKill) {
  Env* env = static_cast<Env*>(fsm_context);
  ssh_fsm_throw(thread, env->other, 7);
  // The message is still undelivered here. The receiver's destructor runs at once, so "~t" appears
  // before "s:thrown and killed", and the handler must never see the 7.
  ssh_fsm_kill_thread(env->other);
  Note(thread, "thrown and killed");
  return SSH_FSM_FINISH;
}

TEST_F(FsmTest, ThrowReachesTheHandlerAfterTheThrowingState) {
  env_.other = Start(Sleep, "t", OnMessage);
  // Puts the receiver to sleep before the sender exists, so that the message is what wakes it.
  ASSERT_TRUE(RunLoop());
  Start(Throw42, "s");
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"t:Sleep", "s:thrown", "~s", "t:message 42", "t:Done", "~t"}));
}

TEST_F(FsmTest, AMessageToAThreadThatEndedIsDropped) {
  env_.other = Start(Sleep, "t", OnMessage);
  ASSERT_TRUE(RunLoop());
  Start(ThrowThenKill, "s");
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"t:Sleep", "~t", "s:thrown and killed", "~s"}));
}

// ---------------------------------------------------------------------------
// Conditions.

enum class Wakeup { kSignal, kBroadcast, kSignalTwice, kSignalBeforeWaiting };

struct ConditionCase {
  const char* name;
  Wakeup how;
  Log woken;  // threads that ran Done, in order
};
// Prints as its name in failures.
void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class FsmConditionTest : public FsmTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(FsmConditionTest, SignalWakesTheLongestWaiterAndBroadcastWakesAll) {
  const ConditionCase& c = GetParam();
  env_.cond = ssh_fsm_condition_create(env_.fsm);
  // No thread waits yet, so this signal has to be lost; all three waiters then stay asleep and the
  // woken list is empty.
  if (c.how == Wakeup::kSignalBeforeWaiting) ssh_fsm_condition_signal(env_.cond);
  for (const char* name : {"w1", "w2", "w3"}) Start(WaitOnCondition, name);
  ASSERT_TRUE(RunLoop());
  if (c.how == Wakeup::kBroadcast) ssh_fsm_condition_broadcast(env_.cond);
  if (c.how == Wakeup::kSignal || c.how == Wakeup::kSignalTwice)
    ssh_fsm_condition_signal(env_.cond);
  if (c.how == Wakeup::kSignalTwice) ssh_fsm_condition_signal(env_.cond);
  // Signals and broadcasts only make waiters ready. No Done may be logged before the loop runs
  // again.
  EXPECT_EQ(env_.log, (Log{"w1:Wait", "w2:Wait", "w3:Wait"})) << "woken inside the call";
  ASSERT_TRUE(RunLoop());
  Log woken;
  // Keeps the names of threads that reached Done. For "w1:Done", 7 characters long, the last 5
  // match and substr(0, 2) gives "w1". The size test comes first so that size() - 5 cannot wrap
  // below zero.
  for (const auto& entry : env_.log)
    if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, ":Done") == 0)
      woken.push_back(entry.substr(0, entry.size() - 5));
  EXPECT_EQ(woken, c.woken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FsmConditionTest,
    ::testing::Values(ConditionCase{"signal", Wakeup::kSignal, {"w1"}},
                      ConditionCase{"signal_twice", Wakeup::kSignalTwice, {"w1", "w2"}},
                      ConditionCase{"broadcast", Wakeup::kBroadcast, {"w1", "w2", "w3"}},
                      ConditionCase{"signal_is_not_remembered", Wakeup::kSignalBeforeWaiting, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Giving way lets the other threads and the event loop run first.

void NoteTimeout(void* context) { static_cast<Env*>(context)->log.push_back("timeout"); }

SSH_FSM_STEP(GiveWayAfterTimeout) {
  Note(thread, "GiveWay");
  // The timeout is due at once, yet can fire only when the loop gets control, which the yield
  // below has to allow before this thread's next step.
  ssh_register_timeout(0, 0, NoteTimeout, fsm_context);
  SSH_FSM_SET_NEXT(Finish);
  return SSH_FSM_YIELD;
}

// Both threads take one step and yield, then the loop delivers the timeout, and only then does
// either thread go on to Finish.
TEST_F(FsmTest, YieldRunsTheOtherThreadsAndTheEventLoopFirst) {
  Start(GiveWayAfterTimeout, "a");
  Start(ChildGiveWay, "b");
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"a:GiveWay", "b:ChildGiveWay", "timeout", "a:Finish", "~a", "b:Finish",
                           "~b"}));
}

// A state that runs a nested loop (a modal dialog) keeps the machine's
// other threads out until it returns.
void SetFlag(void* context) { *static_cast<bool*>(context) = true; }

SSH_FSM_STEP(NestedLoop) {
  Note(thread, "nested begin");
  bool fired = false;
  // The callback writes to a local variable, so the state must not return before it has fired. The
  // loop below guarantees that by blocking in GLib's default context until the flag is set.
  ssh_register_timeout(0, 20000, SetFlag, &fired);
  while (!fired) g_main_context_iteration(nullptr, TRUE);
  Note(thread, "nested end");
  return SSH_FSM_FINISH;
}

TEST_F(FsmTest, NestedLoopInsideAStateDoesNotRunOtherStatesOfTheMachine) {
  Start(NestedLoop, "a");
  // Ready to run during the whole nested loop, but its step must wait until after "a:nested end".
  Start(Finish, "b");
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, (Log{"a:nested begin", "a:nested end", "~a", "b:Finish", "~b"}));
}

// ---------------------------------------------------------------------------
// Names, data and the current state.

SSH_FSM_STEP(Inspect) {
  Env* env = static_cast<Env*>(fsm_context);
  EXPECT_EQ(ssh_fsm_get_thread_current_state(thread), Inspect);
  EXPECT_EQ(ssh_fsm_get_gdata(thread), env);
  EXPECT_EQ(ssh_fsm_get_fsm(thread), fsm);
  EXPECT_EQ(static_cast<TData*>(ssh_fsm_get_tdata(thread))->name, "t");
  // The test sets this name after creating the thread and before its first step.
  EXPECT_STREQ(ssh_fsm_get_thread_name(thread), "main_thread");
  SSH_FSM_SET_NEXT(Finish);
  // The thread still reports Inspect as its current state while suspended, although Finish has
  // been chosen as next.
  return SSH_FSM_SUSPENDED;
}

// Many threads: each gives way three times, then sleeps.
std::map<std::string, int> g_rounds;

SSH_FSM_STEP(Rounds) {
  // A reference into the map, so the increment below is kept between steps.
  int& round = g_rounds[static_cast<TData*>(ssh_fsm_get_tdata(thread))->name];
  Note(thread, std::to_string(round));
  // The state runs three times and logs 0, 1 and 2. The increment gives 1 and 2, which yield and
  // re-enter this same state, then 3, which falls through to the suspend.
  if (++round < 3) return SSH_FSM_YIELD;
  SSH_FSM_SET_NEXT(Done);
  return SSH_FSM_SUSPENDED;
}

// However many threads live side by side, they run in the order they were
// made and woken, killed ones never run, and a machine destroyed from outside
// ends the rest oldest first.
TEST_F(FsmTest, ManyThreadsRunInTheirOrderAndEndOldestFirst) {
  // The map is global and would otherwise carry counts over if the test were repeated in one
  // process.
  g_rounds.clear();
  const int n = 300;
  std::vector<SshFSMThread> threads;
  for (int i = 0; i < n; i++) threads.push_back(Start(Rounds, std::to_string(i)));
  Log expected;
  // Killed while ready, before their first step.
  for (int i = 3; i < n; i += 7) {
    ssh_fsm_kill_thread(threads[i]);
    // The destructor runs inside the kill call, so these entries come before any step: "~3",
    // "~10", "~17" and so on.
    expected.push_back("~" + std::to_string(i));
  }
  // Must match the start and stride of the loop above. It also marks handles that may no longer be
  // used.
  auto killed = [](int i) { return i >= 3 && (i - 3) % 7 == 0; };
  // Every survivor takes one step before any takes its second, so the log goes round by round:
  // "0:0", "1:0", "2:0", "4:0", and only after the last thread "0:1".
  for (int round = 0; round < 3; round++)
    for (int i = 0; i < n; i++)
      if (!killed(i)) expected.push_back(std::to_string(i) + ":" + std::to_string(round));
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, expected);

  // Woken from their sleep newest first: they run in that order.
  env_.log.clear();
  expected.clear();
  // Visits 299, 294, 289 and so on down to 4, skipping threads killed earlier, such as 24. Each
  // woken thread goes from Done to its end before the next runs, giving "299:Done", "~299",
  // "294:Done", "~294".
  for (int i = n - 1; i >= 0; i -= 5) {
    if (killed(i)) continue;
    ssh_fsm_continue(threads[i]);
    expected.push_back(std::to_string(i) + ":Done");
    expected.push_back("~" + std::to_string(i));
  }
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(env_.log, expected);

  env_.log.clear();
  expected.clear();
  // Lists the threads neither killed nor woken, in order of creation. It begins "~0", "~1", "~2",
  // "~5": 3 was killed, and 4 has already ended because 299 - 4 is a multiple of 5.
  for (int i = 0; i < n; i++)
    if (!killed(i) && (n - 1 - i) % 5 != 0) expected.push_back("~" + std::to_string(i));
  ssh_fsm_destroy(env_.fsm);
  env_.fsm = nullptr;
  EXPECT_EQ(env_.log, expected);
}

TEST_F(FsmTest, NamesDataAndCurrentState) {
  // Static, so the table outlives the machine, which TearDown destroys only after this body has
  // returned.
  static const SshFSMStateDebugStruct names[] = {{"inspect", "Look at everything", Inspect},
                                                 {"finish", "Finish this thread", Finish}};
  // The last argument is the number of entries in the table and has to change with it.
  ssh_fsm_register_debug_names(env_.fsm, names, 2);
  EXPECT_STREQ(ssh_fsm_state_name(env_.fsm, Inspect), "inspect");
  EXPECT_STREQ(ssh_fsm_state_descr(env_.fsm, Finish), "Finish this thread");
  // A state missing from the table has no name: the lookup gives null rather than a placeholder
  // string.
  EXPECT_EQ(ssh_fsm_state_name(env_.fsm, Sleep), nullptr);
  EXPECT_EQ(ssh_fsm_get_gdata_fsm(env_.fsm), &env_);

  SshFSMThread t = Start(Inspect, "t");
  EXPECT_STREQ(ssh_fsm_get_thread_name(t), "unnamed");
  std::string name = "main_thread";
  ssh_fsm_set_thread_name(t, name.c_str());
  name = "changed";  // the thread keeps its own copy
  // Already answered before the first step, from the state given at creation.
  EXPECT_EQ(ssh_fsm_get_thread_current_state(t), Inspect);
  ASSERT_TRUE(RunLoop());
  EXPECT_EQ(ssh_fsm_get_thread_current_state(t), Inspect);  // suspended there
  ssh_fsm_continue(t);
  ASSERT_TRUE(RunLoop());
  // Inspect writes no log entry of its own, so the log starts with Finish.
  EXPECT_EQ(env_.log, (Log{"t:Finish", "~t"}));
}

}  // namespace

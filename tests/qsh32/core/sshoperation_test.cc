// Operation handles: abort runs once, no completion follows an abort, and
// attached destructors run only when the call is abandoned.
#include "qsh32/core/sshoperation.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"

namespace {

// An asynchronous call that completes from a zero-delay timeout, the way
// the library's calls do.
struct FakeCall {
  // Events in the order they happened, compared as a whole at the end.
  std::vector<std::string> log;
  // Kept after the call has ended, so that tests can use a stale handle on purpose.
  SshOperationHandle handle = nullptr;
  bool abort_again_inside = false;
};

void FakeComplete(void* context) {
  auto* call = static_cast<FakeCall*>(context);
  call->log.push_back("completion");
  // Ends the operation without running its destructors; the expected log of a normal run holds
  // only the completion.
  ssh_operation_unregister(call->handle);
}

void FakeAbort(void* context) {
  auto* call = static_cast<FakeCall*>(context);
  call->log.push_back("abort");
  // Withdraws the pending completion, matched by function and context. Otherwise the next loop run
  // would log a completion after the abort.
  ssh_cancel_timeouts(FakeComplete, call);
  if (call->abort_again_inside) {
    // Both calls reach an operation whose abort is already under way. They must change nothing:
    // the log still shows one abort and each destructor once.
    ssh_operation_abort(call->handle);
    ssh_operation_unregister(call->handle);
  }
}

void FirstDestructor(void* context) { static_cast<FakeCall*>(context)->log.push_back("d1"); }
void SecondDestructor(void* context) { static_cast<FakeCall*>(context)->log.push_back("d2"); }

void StartFakeCall(FakeCall* call) {
  // Fires only when the event loop runs, so the handle is already set when FakeComplete reads it.
  ssh_register_timeout(0, 0, FakeComplete, call);
  call->handle = ssh_operation_register(FakeAbort, call);
  // The expected logs have d1 before d2, so destructors run in the order they were attached.
  ssh_operation_attach_destructor(call->handle, FirstDestructor, call);
  ssh_operation_attach_destructor(call->handle, SecondDestructor, call);
}

enum class Step { kRunLoop, kAbort, kAbortFromInsideAbort };

struct OperationCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};
// Prints as its name in failures.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

class OperationTest : public ::testing::TestWithParam<OperationCase> {
 protected:
  // Each case gets its own event loop, which must exist before StartFakeCall registers a timeout.
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override { ssh_event_loop_uninitialize(); }
};

TEST_P(OperationTest, AbortRunsOnceAndOnlyAnAbandonedCallRunsItsDestructors) {
  FakeCall call;
  StartFakeCall(&call);
  EXPECT_EQ(ssh_operation_get_context(call.handle), &call);
  for (Step step : GetParam().steps) {
    if (step == Step::kRunLoop) ssh_event_loop_run();
    // Set just before the abort below, because FakeAbort reads it during that call.
    if (step == Step::kAbortFromInsideAbort) call.abort_again_inside = true;
    if (step != Step::kRunLoop) ssh_operation_abort(call.handle);
  }
  ssh_event_loop_run();  // a completion after an abort would show here
  EXPECT_EQ(call.log, GetParam().expected);
  // Whichever way the call ended, its handle no longer leads to a context.
  EXPECT_EQ(ssh_operation_get_context(call.handle), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OperationTest,
    ::testing::Values(
        OperationCase{"completes_normally", {Step::kRunLoop}, {"completion"}},
        OperationCase{"aborted", {Step::kAbort}, {"abort", "d1", "d2"}},
        OperationCase{"aborted_twice", {Step::kAbort, Step::kAbort}, {"abort", "d1", "d2"}},
        OperationCase{"aborted_again_from_its_abort_function",
                      {Step::kAbortFromInsideAbort},
                      {"abort", "d1", "d2"}},
        OperationCase{"aborted_after_completion", {Step::kRunLoop, Step::kAbort}, {"completion"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OperationHandleTest, NullHandleStandsForACompletedCall) {
  int calls = 0;
  // With no operation to attach to, the destructor is dropped and not run, so the counter stays 0.
  ssh_operation_attach_destructor(nullptr, [](void* p) { ++*static_cast<int*>(p); }, &calls);
  ssh_operation_abort(nullptr);
  ssh_operation_unregister(nullptr);
  EXPECT_EQ(ssh_operation_get_context(nullptr), nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(OperationHandleTest, HandlesAreNotReused) {
  int aborts = 0;
  // Both operations count into the same variable, so an abort that reached the wrong one would
  // show.
  SshOperationHandle first = ssh_operation_register([](void* p) { ++*static_cast<int*>(p); }, &aborts);
  ssh_operation_unregister(first);
  SshOperationHandle second = ssh_operation_register([](void* p) { ++*static_cast<int*>(p); }, &aborts);
  EXPECT_NE(first, second);
  ssh_operation_abort(first);  // stale: must not reach the second call
  EXPECT_EQ(aborts, 0);
  ssh_operation_abort(second);
  EXPECT_EQ(aborts, 1);
}

}  // namespace

// Worker threads: the work runs off the loop's thread, its end comes from
// the event loop once, and an aborted one never ends.
#include "qsh32/core/sshworker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "qsh32/core/ssheloop.h"
#include "tests/qsh32/core/run_loop.h"

namespace {

TEST(SshWorkerTest, WorkRunsOnAWorkerAndDoneComesLaterOnTheLoop) {
  const std::thread::id loop_thread = std::this_thread::get_id();
  auto work_thread = std::make_shared<std::thread::id>();
  int done = 0;
  std::thread::id done_thread;
  SshOperationHandle h = ssh_worker_start([work_thread] { *work_thread = std::this_thread::get_id(); },
                                          [&] {
                                            ++done;
                                            done_thread = std::this_thread::get_id();
                                          });
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(kvtest::RunLoop());
  EXPECT_EQ(done, 1);
  EXPECT_NE(*work_thread, loop_thread);
  EXPECT_EQ(done_thread, loop_thread);
  // The handle is retired: aborting it now does nothing.
  ssh_operation_abort(h);
  EXPECT_EQ(done, 1);
}

TEST(SshWorkerTest, UnthreadedWorkRunsInsideTheCallAndDoneStillComesLater) {
  bool worked = false;
  int done = 0;
  ssh_worker_start([&] { worked = true; }, [&] { ++done; }, nullptr, false);
  EXPECT_TRUE(worked);
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(kvtest::RunLoop());
  EXPECT_EQ(done, 1);
}

TEST(SshWorkerTest, AbortingCancelsAndDropsDoneWhileTheWorkEnds) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  int done = 0, cancelled = 0;
  SshOperationHandle h = ssh_worker_start(
      [release, ended] {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended->store(true);
      },
      [&] { ++done; }, [&, release] {
        ++cancelled;
        release->store(true);
      });
  ssh_operation_abort(h);
  EXPECT_EQ(cancelled, 1);
  // The loop has nothing left to watch; the work ends on its own thread.
  ASSERT_TRUE(kvtest::RunLoop());
  for (int i = 0; i < 2000 && !ended->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ended->load());
  EXPECT_EQ(done, 0);
  ssh_operation_abort(h);
  EXPECT_EQ(cancelled, 1);
}

}  // namespace

// The single-instance lock: one holder among the user's processes, free
// again when the holder ends, however it ends.
#include "platform/instancelock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using platform::InstanceLock;
using platform::TakeInstanceLock;

// Another process that tries to take the lock and keeps what it got until
// it is ended.
class OtherProcess {
 public:
  // Takes the lock in the runtime folder, or in `folder` when one is given.
  explicit OtherProcess(const std::string& name, const std::string& folder = "") {
    int report[2], stay[2];
    if (pipe(report) != 0 || pipe(stay) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(stay[1]);
      char got = static_cast<char>(folder.empty() ? TakeInstanceLock(name)
                                                  : TakeInstanceLock(name, folder));
      if (write(report[1], &got, 1) != 1) _exit(1);
      char c;
      (void)!read(stay[0], &c, 1);  // until the test says go
      _exit(0);
    }
    close(report[1]);
    close(stay[0]);
    stay_ = stay[1];
    char got = -1;
    if (pid_ > 0 && read(report[0], &got, 1) == 1) result_ = static_cast<InstanceLock>(got);
    close(report[0]);
  }
  ~OtherProcess() { End(false); }

  bool started() const { return pid_ > 0 && result_set(); }
  InstanceLock result() const { return result_; }

  // Ends the process: it exits, or it is killed on the spot.
  void End(bool kill_it) {
    if (pid_ <= 0) return;
    // A byte, not the end of the pipe: later children hold its writing end too.
    if (kill_it) {
      kill(pid_, SIGKILL);
    } else {
      (void)!write(stay_, "x", 1);
    }
    close(stay_);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool result_set() const { return result_ != static_cast<InstanceLock>(-1); }

  pid_t pid_ = -1;
  int stay_ = -1;
  InstanceLock result_ = static_cast<InstanceLock>(-1);
};

struct EndCase {
  const char* what;
  bool killed;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class InstanceLockHolder : public ::testing::TestWithParam<EndCase> {};

TEST_P(InstanceLockHolder, KeepsOthersOutUntilItEnds) {
  kvtest::TempDir dir;
  kvtest::EnvScope runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  // Names of their own: this process keeps what it takes.
  const std::string client = std::string("client-") + GetParam().what;
  const std::string agent = std::string("agent-") + GetParam().what;

  OtherProcess first(client);
  ASSERT_TRUE(first.started());
  EXPECT_EQ(first.result(), InstanceLock::kTaken);
  EXPECT_EQ(TakeInstanceLock(client), InstanceLock::kHeldElsewhere);
  OtherProcess second(client);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.result(), InstanceLock::kHeldElsewhere);
  EXPECT_EQ(TakeInstanceLock(agent), InstanceLock::kTaken) << "each name is a lock of its own";

  first.End(GetParam().killed);
  EXPECT_EQ(TakeInstanceLock(client), InstanceLock::kTaken);
  EXPECT_EQ(TakeInstanceLock(client), InstanceLock::kTaken) << "held for the process's life";
  // A process of another program sees it held too (a forked one would
  // share our lock).
  pid_t pid = platform::SpawnProcess({"flock", "-n", dir.file(client + ".lock"), "true"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(platform::WaitProcess(pid), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, InstanceLockHolder,
                         ::testing::Values(EndCase{"Exits", false}, EndCase{"IsKilled", true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return info.param.what;
                         });

TEST(InstanceLockTest, UnusableNameOrFolderIsNoHolder) {
  kvtest::TempDir dir;
  {
    kvtest::EnvScope runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(TakeInstanceLock(""), InstanceLock::kUnavailable);
    EXPECT_EQ(TakeInstanceLock("a/b"), InstanceLock::kUnavailable);
  }
  const std::string no_folder = dir.file("no-such-folder");
  kvtest::EnvScope missing("XDG_RUNTIME_DIR", no_folder.c_str());
  EXPECT_EQ(TakeInstanceLock("client"), InstanceLock::kUnavailable);
}

TEST(InstanceLockTest, HeldCheckSeesAHolderInItsFolderWithoutTakingOrMakingTheLock) {
  kvtest::TempDir dir;
  kvtest::EnvScope runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  const std::string folder = dir.file("private");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string lock_file = folder + "/agent.lock";

  EXPECT_FALSE(platform::IsInstanceLockHeld("agent", folder));
  EXPECT_NE(access(lock_file.c_str(), F_OK), 0) << "the check made the lock file";
  {
    OtherProcess holder("agent", folder);
    ASSERT_TRUE(holder.started());
    EXPECT_EQ(holder.result(), InstanceLock::kTaken);
    EXPECT_TRUE(platform::IsInstanceLockHeld("agent", folder));
    EXPECT_TRUE(platform::IsInstanceLockHeld("agent", folder)) << "the check keeps nothing";
    EXPECT_EQ(TakeInstanceLock("agent", folder), InstanceLock::kHeldElsewhere);
    // The same name in the runtime folder is another lock.
    EXPECT_FALSE(platform::IsInstanceLockHeld("agent", dir.path()));
    EXPECT_EQ(TakeInstanceLock("agent"), InstanceLock::kTaken);
    holder.End(true);
  }
  EXPECT_EQ(access(lock_file.c_str(), F_OK), 0);
  EXPECT_FALSE(platform::IsInstanceLockHeld("agent", folder)) << "a file left by a dead holder";
  EXPECT_EQ(TakeInstanceLock("agent", folder), InstanceLock::kTaken);
  EXPECT_TRUE(platform::IsInstanceLockHeld("agent", folder)) << "held by this process";

  EXPECT_EQ(TakeInstanceLock("agent", ""), InstanceLock::kUnavailable);
  EXPECT_EQ(TakeInstanceLock("a/b", folder), InstanceLock::kUnavailable);
  EXPECT_FALSE(platform::IsInstanceLockHeld("", folder));
  EXPECT_FALSE(platform::IsInstanceLockHeld("agent", ""));
}

}  // namespace

// Runs a test body in a child process of its own, with its own environment,
// so that what a process keeps for its whole life (the user base directory,
// the temporary-file lists) starts afresh for every body.  Assertions in the
// body are printed by the child; the parent fails when the child did.
#pragma once

#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

// name and value of an environment variable; a null value removes it.
using EnvSetting = std::pair<const char*, const char*>;

inline void RunInOwnProcess(const std::vector<EnvSetting>& env, const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const EnvSetting& e : env) {
      if (e.second) {
        setenv(e.first, e.second, 1);
      } else {
        unsetenv(e.first);
      }
    }
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child process failed (its messages are above)";
}

// Permissions bind nobody when the tests run as root.  Then the tree is
// handed to the unprivileged user "nobody", whose uid is returned for the
// child to take on with BecomeOwner; 0 when the tests do not run as root.
inline uid_t HandToUnprivilegedOwner(const std::string& tree) {
  if (geteuid() != 0) return 0;
  struct passwd* pw = getpwnam("nobody");
  if (!pw || pw->pw_uid == 0) return 0;
  static uid_t uid, gid;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  nftw(
      tree.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return lchown(path, uid, gid); },
      16, FTW_PHYS);
  return uid;
}

inline void BecomeOwner(uid_t uid) {
  if (uid == 0) return;
  struct passwd* pw = getpwuid(uid);
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(setgroups(0, nullptr), 0);
  ASSERT_EQ(setgid(pw->pw_gid), 0);
  ASSERT_EQ(setuid(uid), 0);
}

}  // namespace kvtest

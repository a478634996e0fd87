// A private user directory for a test program: SSHUSERDIR points at a new
// temporary folder before anything reads it, and the program's user
// directory is fixed there before the first case (the program keeps the
// user directory it saw first, and a case that points SSHUSERDIR elsewhere
// for a while must not become the program's user).  Connection tests also
// get a private home.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "qsh32/core/ssheloop.h"
#include "qsh32/util/sshuser.h"
#include "tests/fixtures/test_sshd.h"

inline kvtest::TempDir& TestUserDir() {
  static kvtest::TempDir* dir = [] {
    auto* d = new kvtest::TempDir;
    setenv("SSHUSERDIR", d->path().c_str(), 1);
    return d;
  }();
  return *dir;
}

// Set during static initialisation, before any test runs.
[[maybe_unused]] static const bool kTestUserDirSet = (TestUserDir(), true);

// Fixes the program's user directory before the first case.
class TestUserDirEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(GetUserBaseDirectory(), TestUserDir().path())
        << "the user directory was fixed before the tests began";
  }
};
inline ::testing::Environment* const kTestUserDirEnvironment =
    ::testing::AddGlobalTestEnvironment(new TestUserDirEnvironment);

// HOME and XDG_CONFIG_HOME in a temporary folder for the whole program (the
// connection stores host keys there), and the library's event loop.
inline void UsePrivateHomeAndEventLoop() {
  static kvtest::TempDir* home = new kvtest::TempDir();
  setenv("XDG_CONFIG_HOME", home->path().c_str(), 1);
  setenv("HOME", home->path().c_str(), 1);
  ssh_event_loop_initialize();
}

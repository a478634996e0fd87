// A private user directory for a test program: SSHUSERDIR points at a new
// temporary folder before anything reads it (the program keeps the user
// directory it saw first).  Connection tests also get a private home.
#pragma once

#include <stdlib.h>

#include "qsh32/core/ssheloop.h"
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

// HOME and XDG_CONFIG_HOME in a temporary folder for the whole program (the
// connection stores host keys there), and the library's event loop.
inline void UsePrivateHomeAndEventLoop() {
  static kvtest::TempDir* home = new kvtest::TempDir();
  setenv("XDG_CONFIG_HOME", home->path().c_str(), 1);
  setenv("HOME", home->path().c_str(), 1);
  ssh_event_loop_initialize();
}

// A private user directory for a test program: SSHUSERDIR points at a new
// temporary folder before anything reads it (the program keeps the user
// directory it saw first).
#pragma once

#include <stdlib.h>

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

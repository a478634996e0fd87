// The library's clock and the readable time text of key comments.
#include "qsh32/core/sshtime.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "qsh32/core/sshmalloc.h"

namespace {

TEST(SshTime, ReadableTextIsInUtcOrInLocalTime) {
  setenv("TZ", "UTC", 1);
  char* utc = ssh_readable_time_string(0, 0);
  EXPECT_STREQ(utc, "Thu Jan 01 00:00:00 1970");
  ssh_xfree(utc);
  setenv("TZ", "UTC-2", 1);
  tzset();
  char* local = ssh_readable_time_string(86400 + 3600, 1);
  EXPECT_STREQ(local, "Fri Jan 02 03:00:00 1970");
  ssh_xfree(local);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_LE(ssh_time() - time(nullptr), 1);
}

}  // namespace

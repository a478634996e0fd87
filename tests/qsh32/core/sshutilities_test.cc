// Stopwatches and the allocating printf.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "qsh32/core/sshdsprintf.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshtimemeasure.h"

namespace {

// Checks stopwatches against real sleeps and the allocating printf against expected texts. Take
// copies a formatted text into a std::string and frees the original, so the printf checks can
// compare in one expression; a null result becomes "(null)" and fails the comparison.
std::string Take(char* text) {
  std::string s = text ? text : "(null)";
  ssh_xfree(text);
  return s;
}

TEST(TimeMeasureTest, AccumulatesOnlyWhileRunning) {
  SshTimeMeasure tm = ssh_time_measure_allocate();
  EXPECT_FALSE(ssh_time_measure_running(tm));
  EXPECT_EQ(ssh_time_measure_get_usec(tm), 0u);
  ssh_time_measure_start(tm);
  usleep(20000);
  // A restart would drop the first 20 ms, and the reading below would miss 40000.
  ssh_time_measure_start(tm);  // already running: no restart
  usleep(20000);
  EXPECT_GE(ssh_time_measure_get_usec(tm), 40000u);  // readable while running
  ssh_time_measure_stop(tm);
  const uint64_t stopped = ssh_time_measure_get_usec(tm);
  usleep(20000);
  ssh_time_measure_stop(tm);
  EXPECT_EQ(ssh_time_measure_get_usec(tm), stopped);
  // Starting after a stop adds to the earlier total, hence stopped + 20000 below.
  ssh_time_measure_start(tm);
  usleep(20000);
  ssh_time_measure_stop(tm);
  EXPECT_GE(ssh_time_measure_get_usec(tm), stopped + 20000);
  EXPECT_LT(ssh_time_measure_get_usec(tm), 5000000u);
  EXPECT_EQ(ssh_time_measure_get_value(tm), ssh_time_measure_get_usec(tm) / 1000000);
  ssh_time_measure_reset(tm);
  EXPECT_FALSE(ssh_time_measure_running(tm));
  EXPECT_EQ(ssh_time_measure_get_value(tm), 0u);
  ssh_time_measure_free(tm);
}

TEST(TimeMeasureTest, EmbeddedWatchCountsWholeSeconds) {
  SshTimeMeasureRec tm;
  ssh_time_measure_reset(&tm);
  ssh_time_measure_start(&tm);
  // 1.05 seconds must read as 1, since the fraction is dropped.
  usleep(1050000);
  EXPECT_EQ(ssh_time_measure_get_value(&tm), 1u);
}

TEST(DsprintfTest, FormatsIntoANewText) {
  EXPECT_EQ(Take(ssh_dsprintf("%s/%s", "dir", "file")), "dir/file");
  EXPECT_EQ(Take(ssh_dsprintf("%d%%", 42)), "42%");
  EXPECT_EQ(Take(ssh_dsprintf("%s", "")), "");
  const std::string longer(5000, 'x');
  EXPECT_EQ(Take(ssh_xdsprintf("<%s>", longer.c_str())), "<" + longer + ">");
}

const wchar_t kUnconvertible[] = {0x100, 0};  // not representable in the C locale

TEST(DsprintfTest, RefusedFormatGivesNullOrEndsTheProgram) {
  EXPECT_EQ(ssh_dsprintf("%ls", kUnconvertible), nullptr);
  // The death test runs the call in a child process, so this one survives.
  EXPECT_DEATH(ssh_xdsprintf("%ls", kUnconvertible), "cannot format");
}

}  // namespace

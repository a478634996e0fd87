// The agent's replaceable UTC clock.
#include "agent/core/agentclock.h"

#include <time.h>

#include <utility>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600ll;

// A function-local static is built on first use, so the clock works during static initialisation
// too. While it is empty, AgentNowFileTime reads the system clock.
std::function<uint64_t()>& Clock() {
  static std::function<uint64_t()> clock;
  return clock;
}

}  // namespace

// Unix second 0 gives 116444736000000000. Times before 1601 would go negative and wrap in the
// unsigned cast.
uint64_t AgentFileTimeFromUnix(int64_t unix_seconds) {
  return static_cast<uint64_t>(unix_seconds + kUnixEpochInFileTimeSeconds) * kAgentTimePerSecond;
}

int64_t AgentUnixFromFileTime(uint64_t file_time) {
  return static_cast<int64_t>(file_time / kAgentTimePerSecond) - kUnixEpochInFileTimeSeconds;
}

uint64_t AgentNowFileTime() {
  if (Clock()) return Clock()();
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return AgentFileTimeFromUnix(now.tv_sec) + static_cast<uint64_t>(now.tv_nsec) / 100;
}

void SetAgentClockForTesting(std::function<uint64_t()> clock) { Clock() = std::move(clock); }

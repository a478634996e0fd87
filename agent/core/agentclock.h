// The agent's clock: the current UTC time as a FILETIME (100-nanosecond
// units since 1601-01-01), the unit of key expiry and of the automatic-lock
// deadline.  Tests replace it.
#pragma once

#include <cstdint>
#include <functional>

// FILETIME of a key or deadline that never comes: both halves all ones.
constexpr uint64_t kAgentTimeNever = 0xFFFFFFFFFFFFFFFFull;
// FILETIME units per second.
constexpr uint64_t kAgentTimePerSecond = 10000000ull;

// The current UTC time as a FILETIME.
uint64_t AgentNowFileTime();
// A FILETIME from Unix seconds, and back (whole seconds, truncated).
uint64_t AgentFileTimeFromUnix(int64_t unix_seconds);
int64_t AgentUnixFromFileTime(uint64_t file_time);

// Replaces the clock (tests); an empty function restores the system clock.
void SetAgentClockForTesting(std::function<uint64_t()> clock);

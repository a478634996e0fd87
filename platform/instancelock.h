// The single-instance lock of a program: a lock file with an exclusive
// flock in the user's private runtime folder (platform/userinfo.h).  The
// first process of the user that takes the lock of a name holds it until it
// ends; the system frees it then, also after a crash.
//
//   if (platform::TakeInstanceLock("tarnwick") != platform::InstanceLock::kHeldElsewhere)
//     ...;  // the first instance
#pragma once

#include <string>

namespace platform {

enum class InstanceLock {
  kTaken,          // this process holds the lock now (or held it already)
  kHeldElsewhere,  // another process holds it
  kUnavailable,    // no private runtime folder, an unusable name or lock file
};

// Takes the lock called name ("<runtime folder>/<name>.lock") without
// waiting.  A name holding "/" is unusable.
InstanceLock TakeInstanceLock(const std::string& name);

}  // namespace platform

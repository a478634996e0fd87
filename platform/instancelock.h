// The single-instance lock of a program: a lock file with an exclusive
// flock in the user's private runtime folder (platform/userinfo.h) or in
// another private folder of the program's.  The first process of the user
// that takes the lock of a name holds it until it ends; the system frees it
// then, also after a crash.
//
//   if (platform::TakeInstanceLock("tarnwick") != platform::InstanceLock::kHeldElsewhere)
//     ...;  // the first instance
//   // The agent's lock beside its message-window socket:
//   platform::TakeInstanceLock("pellwode", platform::MessageWindowDir());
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
// The same with the lock file in `folder` ("<folder>/<name>.lock"); an empty
// folder is unusable.
InstanceLock TakeInstanceLock(const std::string& name, const std::string& folder);

// True while some process (this one included) holds the lock called name
// in folder: a non-blocking shared flock on the lock file would wait.  Never
// creates the file; false when it is missing or cannot be opened.
bool IsInstanceLockHeld(const std::string& name, const std::string& folder);

}  // namespace platform

// The single-instance lock: a flock on a file in a private folder.
#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <map>

#include "platform/fdio.h"
#include "platform/pathutil.h"
#include "platform/userinfo.h"

namespace platform {
namespace {

bool UsableName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos;
}

int FlockRetrying(int fd, int operation) {
  int rc;
  while ((rc = flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return rc;
}

}  // namespace

InstanceLock TakeInstanceLock(const std::string& name) {
  return TakeInstanceLock(name, RuntimeDir());
}

InstanceLock TakeInstanceLock(const std::string& name, const std::string& folder) {
  // The locks this process holds, open for its whole life.
  static std::map<std::string, UniqueFd> held;
  if (folder.empty() || !UsableName(name)) return InstanceLock::kUnavailable;
  const std::string path = JoinPath(folder, name + ".lock");
  if (held.count(path)) return InstanceLock::kTaken;
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return InstanceLock::kUnavailable;
  if (FlockRetrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? InstanceLock::kHeldElsewhere : InstanceLock::kUnavailable;
  }
  held[path] = std::move(fd);
  return InstanceLock::kTaken;
}

bool IsInstanceLockHeld(const std::string& name, const std::string& folder) {
  if (folder.empty() || !UsableName(name)) return false;
  UniqueFd fd(open(JoinPath(folder, name + ".lock").c_str(),
                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return false;
  // A shared lock is refused only while someone holds the exclusive one;
  // when it is granted it goes again with the descriptor.
  return FlockRetrying(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace platform

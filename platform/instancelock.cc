// The single-instance lock: a flock on a file in the runtime folder.
#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <map>

#include "platform/fdio.h"
#include "platform/pathutil.h"
#include "platform/userinfo.h"

namespace platform {

InstanceLock TakeInstanceLock(const std::string& name) {
  // The locks this process holds, open for its whole life.
  static std::map<std::string, UniqueFd> held;
  if (held.count(name)) return InstanceLock::kTaken;
  const std::string dir = RuntimeDir();
  if (dir.empty() || name.empty() || name.find('/') != std::string::npos)
    return InstanceLock::kUnavailable;
  UniqueFd fd(open(JoinPath(dir, name + ".lock").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return InstanceLock::kUnavailable;
  int rc;
  while ((rc = flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    return errno == EWOULDBLOCK ? InstanceLock::kHeldElsewhere : InstanceLock::kUnavailable;
  }
  held[name] = std::move(fd);
  return InstanceLock::kTaken;
}

}  // namespace platform

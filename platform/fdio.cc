// Whole-buffer writes and the descriptor owner.
#include "platform/fdio.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Calls op until all len bytes are written, going on after short writes
// and EINTR.
template <typename Op>
bool WriteLoop(const void* data, size_t len, Op op) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = op(p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t len) {
  return WriteLoop(data, len, [fd](const char* p, size_t n) { return write(fd, p, n); });
}

bool SendAll(int fd, const void* data, size_t len) {
  return WriteLoop(data, len,
                   [fd](const char* p, size_t n) { return send(fd, p, n, MSG_NOSIGNAL); });
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    int saved = errno;
    close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

}  // namespace platform

// Writing whole buffers to a file descriptor, and owning one.
//
//   platform::UniqueFd fd(open(path, O_WRONLY | O_CLOEXEC));
//   if (!fd.valid() || !platform::WriteAll(fd.get(), text)) return errno;
#pragma once

#include <stddef.h>

#include <string>

namespace platform {

// Writes all len bytes, going on after short writes and EINTR.  False on
// the first other failure, with errno saying why (EIO for a write of none).
bool WriteAll(int fd, const void* data, size_t len);
inline bool WriteAll(int fd, const std::string& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }
// The same on a socket, where a peer that has gone is EPIPE instead of a
// SIGPIPE.
bool SendAll(int fd, const void* data, size_t len);

// Owns a file descriptor and closes it when it goes; -1 owns nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what it owns (keeping errno) and takes fd.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace platform

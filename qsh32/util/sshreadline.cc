// Prompted line reading on a terminal, switching echo off for secrets.
#include "qsh32/util/sshreadline.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/fdio.h"
#include "qsh32/core/sshmalloc.h"

namespace {

// Switches echo off on a terminal for its lifetime and puts the saved mode
// back when it goes.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;  // not a terminal: nothing to do
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  bool active_ = false;
  struct termios saved_;
};

// Reads up to the line end; -1 on an error or an input that ends at once.
int ReadLine(int fd, char* buf, size_t size) {
  size_t len = 0;
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ssh_memzero(buf, size);
      return -1;
    }
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    if (len + 1 < size) buf[len++] = c;
  }
  if (len > 0 && buf[len - 1] == '\r') --len;
  buf[len] = '\0';
  return any ? static_cast<int>(len) : -1;
}

int WithTerminal(const char* prompt, bool echo, char* buf, size_t size) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = ssh_read_line_fd(fd, prompt, echo, buf, size);
  ::close(fd);
  return result;
}

}  // namespace

extern "C" {

int ssh_read_line_fd(int fd, const char* prompt, bool echo, char* buf, size_t size) {
  if (fd < 0 || !buf || size == 0) return -1;
  if (echo) {
    if (prompt) platform::WriteAll(fd, prompt, std::strlen(prompt));
    return ReadLine(fd, buf, size);
  }
  EchoOff quiet(fd);
  if (prompt) platform::WriteAll(fd, prompt, std::strlen(prompt));
  return ReadLine(fd, buf, size);
}

char* ssh_console_read_line(const char* prompt, bool hidden) {
  char line[1024];
  int len = WithTerminal(prompt, !hidden, line, sizeof line);
  char* result = len < 0 ? nullptr : static_cast<char*>(ssh_xmemdup(line, len));
  ssh_memzero(line, sizeof line);
  return result;
}

}  // extern "C"

// Descriptor streams: reads and writes go straight to the descriptor; the
// event loop watches it only while the owner waits for it (after a read or
// write that would have blocked), so an idle owner is never woken.
#include "qsh32/net/sshfdstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"

#define SSH_DEBUG_MODULE "SshFdStream"

namespace {

struct FdStream {
  int read_fd;   // -1 when none (or closed)
  int write_fd;  // -1 when none; the same as read_fd for a socket
  bool close_on_destroy;
  bool not_socket;  // send() refused the descriptor: use write()
  bool pipe;        // ... and it is a pipe, whose write may raise SIGPIPE
  bool want_read;
  bool want_write;
  bool read_queue;  // read_fd is a socket or pipe, whose reads take what is queued
  bool read_short;  // ... and the last one took less than asked: it is drained
  SshStreamCallback callback;
  void* callback_context;
};

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void UpdateRequests(FdStream* s) {
  if (s->read_fd >= 0 && s->read_fd == s->write_fd) {
    ssh_io_set_fd_request(s->read_fd, (s->want_read ? SSH_IO_READ : 0u) |
                                          (s->want_write ? SSH_IO_WRITE : 0u));
    return;
  }
  if (s->read_fd >= 0) ssh_io_set_fd_request(s->read_fd, s->want_read ? SSH_IO_READ : 0u);
  if (s->write_fd >= 0) ssh_io_set_fd_request(s->write_fd, s->want_write ? SSH_IO_WRITE : 0u);
}

void OnIo(unsigned int events, void* context) {
  FdStream* s = static_cast<FdStream*>(context);
  // Each event is reported once; the owner's next blocked call asks again.
  bool input = (events & SSH_IO_READ) && s->want_read;
  bool output = (events & SSH_IO_WRITE) && s->want_write;
  if (input) {
    s->want_read = false;
    s->read_short = false;
  }
  if (output) s->want_write = false;
  UpdateRequests(s);
  // The stream layer defers a destroy made from the callback, so s stays
  // valid across both calls.
  if (input && s->callback) s->callback(SSH_STREAM_INPUT_AVAILABLE, s->callback_context);
  if (output && s->callback) s->callback(SSH_STREAM_CAN_OUTPUT, s->callback_context);
}

int FdRead(void* context, unsigned char* buffer, size_t size) {
  FdStream* s = static_cast<FdStream*>(context);
  if (s->read_fd < 0) return 0;
  // A read that took less than asked emptied what the descriptor held; the
  // next one would almost always find nothing, so it waits for the poll
  // instead, which reports new input, the end of the input and errors alike.
  if (s->read_short && size > 0) {
    s->read_short = false;
    if (!s->want_read) {
      s->want_read = true;
      UpdateRequests(s);
    }
    return -1;
  }
  for (;;) {
    ssize_t n = read(s->read_fd, buffer, size);
    if (n >= 0) {
      s->read_short = s->read_queue && n > 0 && static_cast<size_t>(n) < size;
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!s->want_read) {
        s->want_read = true;
        UpdateRequests(s);
      }
      return -1;
    }
    // A reset connection ends the input like a close.
    SSH_DEBUG(5, ("read failed: %s", strerror(errno)));
    return 0;
  }
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end
// the program; block it for this thread during the write and swallow the
// signal it raised, so the caller just sees EPIPE.
ssize_t WritePipeWithoutSignal(int fd, const unsigned char* data, size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = write(fd, data, size);
  int saved = errno;
  if (n < 0 && errno == EPIPE && !was_pending) {
    const timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

int FdWrite(void* context, const unsigned char* data, size_t size) {
  FdStream* s = static_cast<FdStream*>(context);
  if (s->write_fd < 0) return 0;
  for (;;) {
    ssize_t n;
    if (!s->not_socket) {
      n = send(s->write_fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
        s->not_socket = true;
        // Of the rest only a pipe raises SIGPIPE; files, terminals and
        // devices are written plainly, without the signal mask's calls.
        struct stat st;
        s->pipe = fstat(s->write_fd, &st) != 0 || S_ISFIFO(st.st_mode);
        continue;
      }
    } else if (s->pipe) {
      n = WritePipeWithoutSignal(s->write_fd, data, size);
    } else {
      n = write(s->write_fd, data, size);
    }
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!s->want_write) {
        s->want_write = true;
        UpdateRequests(s);
      }
      return -1;
    }
    SSH_DEBUG(5, ("write failed: %s", strerror(errno)));
    return 0;
  }
}

void FdOutputEof(void* context) {
  FdStream* s = static_cast<FdStream*>(context);
  if (s->write_fd < 0) return;
  if (s->write_fd == s->read_fd) {
    shutdown(s->write_fd, SHUT_WR);
  } else {
    ssh_io_unregister_fd(s->write_fd, !s->close_on_destroy);
  }
  s->write_fd = -1;
  s->want_write = false;
  UpdateRequests(s);
}

void FdSetCallback(void* context, SshStreamCallback callback, void* callback_context) {
  FdStream* s = static_cast<FdStream*>(context);
  s->callback = callback;
  s->callback_context = callback_context;
  // As if a read had just found nothing: input already there is reported.
  s->want_read = callback != nullptr && s->read_fd >= 0;
  UpdateRequests(s);
}

void FdDestroy(void* context) {
  FdStream* s = static_cast<FdStream*>(context);
  if (s->read_fd >= 0) ssh_io_unregister_fd(s->read_fd, !s->close_on_destroy);
  if (s->write_fd >= 0 && s->write_fd != s->read_fd)
    ssh_io_unregister_fd(s->write_fd, !s->close_on_destroy);
  ssh_xfree(s);
}

const SshStreamMethodsStruct kFdMethods = {FdRead, FdWrite, FdOutputEof, FdSetCallback, FdDestroy};

}  // namespace

extern "C" {

SshStream ssh_stream_fd_wrap2(int read_fd, int write_fd, bool close_on_destroy) {
  if (read_fd < 0 && write_fd < 0) return nullptr;
  FdStream* s = static_cast<FdStream*>(ssh_xcalloc(1, sizeof(FdStream)));
  s->read_fd = read_fd;
  s->write_fd = write_fd;
  s->close_on_destroy = close_on_destroy;
  bool ok = true;
  if (read_fd >= 0) {
    // A regular file or device read synchronously keeps read() to the end.
    struct stat st;
    s->read_queue = fstat(read_fd, &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode));
    SetNonBlocking(read_fd);
    ok = ssh_io_register_fd(read_fd, OnIo, s);
  }
  if (ok && write_fd >= 0 && write_fd != read_fd) {
    SetNonBlocking(write_fd);
    ok = ssh_io_register_fd(write_fd, OnIo, s);
    if (!ok && read_fd >= 0) ssh_io_unregister_fd(read_fd, true);
  }
  if (!ok) {
    SSH_DEBUG(2, ("descriptor %d/%d is already watched", read_fd, write_fd));
    ssh_xfree(s);
    return nullptr;
  }
  return ssh_stream_create(&kFdMethods, s);
}

SshStream ssh_stream_fd_wrap(int fd, bool close_on_destroy) {
  return ssh_stream_fd_wrap2(fd, fd, close_on_destroy);
}

int ssh_stream_fd_get_fd(SshStream stream) {
  FdStream* s = static_cast<FdStream*>(ssh_stream_get_context_if(stream, FdRead));
  if (!s) return -1;
  return s->read_fd >= 0 ? s->read_fd : s->write_fd;
}

}  // extern "C"

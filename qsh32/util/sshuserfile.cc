// User-file access over POSIX descriptors, with a small read buffer for
// line reading.
#include "qsh32/util/sshuserfile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "qsh32/core/sshmalloc.h"

struct SshUserFileRec {
  int fd;
  size_t pos;  // next unread byte of buf
  size_t end;  // bytes held in buf
  unsigned char buf[4096];
};

namespace {

// Fills the read buffer when it is empty.  Returns false at the end of the
// file or on an error (errno tells which: 0 at the end).
bool Refill(SshUserFile file) {
  if (file->pos < file->end) return true;
  file->pos = file->end = 0;
  for (;;) {
    ssize_t n = ::read(file->fd, file->buf, sizeof file->buf);
    if (n > 0) {
      file->end = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      errno = 0;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// Opens path and tells whether this call created it: with O_CREAT but not
// O_EXCL, an exclusive create is tried first and the plain open only when
// the file is there already.
int OpenTracked(const char* path, int flags, mode_t mode, bool* created) {
  *created = false;
  if (!(flags & O_CREAT)) return ::open(path, flags);
  if (flags & O_EXCL) {
    int fd = ::open(path, flags, mode);
    *created = fd >= 0;
    return fd;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path, flags | O_EXCL, mode);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(path, flags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Removed between the two opens: try again.
  }
  return -1;
}

}  // namespace

extern "C" {

// Every call already acts as the process's own user, so a session needs
// nothing set up or torn down.
bool ssh_userfile_init(const char* user, unsigned long uid, unsigned long gid) {
  (void)user;
  (void)uid;
  (void)gid;
  return true;
}

void ssh_userfile_uninit(void) {}

SshUserFile ssh_userfile_open(const char* path, int flags, mode_t mode) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  bool created = false;
  int fd = OpenTracked(path, flags | O_CLOEXEC, mode, &created);
  if (fd < 0) return nullptr;
  if (created && ::fchmod(fd, mode & 07777) != 0) {
    int saved = errno;
    ::close(fd);
    ::unlink(path);
    errno = saved;
    return nullptr;
  }
  SshUserFile file = static_cast<SshUserFile>(ssh_xcalloc(1, sizeof(SshUserFileRec)));
  file->fd = fd;
  return file;
}

ssize_t ssh_userfile_read(SshUserFile file, void* buf, size_t len) {
  if (!file || (!buf && len)) return -1;
  unsigned char* out = static_cast<unsigned char*>(buf);
  size_t done = 0;
  if (file->pos < file->end) {
    size_t n = file->end - file->pos;
    if (n > len) n = len;
    std::memcpy(out, file->buf + file->pos, n);
    file->pos += n;
    done = n;
  }
  while (done < len) {
    ssize_t n = ::read(file->fd, out + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

ssize_t ssh_userfile_write(SshUserFile file, const void* buf, size_t len) {
  if (!file || (!buf && len)) return -1;
  if (file->pos < file->end) {
    // Bytes read ahead for line reading: write where the caller stands.
    off_t back = -static_cast<off_t>(file->end - file->pos);
    if (::lseek(file->fd, back, SEEK_CUR) < 0) return -1;
  }
  file->pos = file->end = 0;
  const unsigned char* in = static_cast<const unsigned char*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(file->fd, in + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

char* ssh_userfile_gets(char* buf, int size, SshUserFile file) {
  if (!file || !buf || size <= 0) return nullptr;
  size_t limit = static_cast<size_t>(size) - 1;
  if (limit > SSH_USERFILE_LINE_MAX) limit = SSH_USERFILE_LINE_MAX;
  size_t len = 0;
  bool any = false, line_end = false;
  while (!line_end && len < limit) {
    if (!Refill(file)) {
      if (errno != 0) return nullptr;
      break;
    }
    any = true;
    char c = static_cast<char>(file->buf[file->pos++]);
    buf[len++] = c;
    line_end = c == '\n';
  }
  if (!line_end && len == limit) {
    // Skip the rest of a line too long for the buffer, and its "\n".
    for (;;) {
      if (!Refill(file)) {
        if (errno != 0) return nullptr;
        break;
      }
      if (file->buf[file->pos++] == '\n') break;
    }
  }
  buf[len] = '\0';
  return any ? buf : nullptr;
}

int ssh_userfile_close(SshUserFile file) {
  if (!file) return 0;
  int result = ::close(file->fd);
  ssh_xfree(file);
  return result == 0 ? 0 : -1;
}

bool ssh_userfile_stat(const char* path, struct stat* st) {
  struct stat scratch;
  return path && ::stat(path, st ? st : &scratch) == 0;
}

bool ssh_userfile_mkdir(const char* path, mode_t mode) {
  if (!path || ::mkdir(path, mode) != 0) return false;
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::fchmod(fd, mode & 07777) != 0) {
    if (fd >= 0) ::close(fd);
    ::rmdir(path);
    return false;
  }
  ::close(fd);
  return true;
}

}  // extern "C"

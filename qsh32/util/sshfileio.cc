// Whole-file reading, atomic whole-file writing and directory creation.
// Reads are our own so that every copy of the bytes can be wiped.
#include "qsh32/util/sshfileio.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/atomicfile.h"
#include "platform/fdio.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/util/sshbase64.h"

namespace {

// The bytes are copied once into an exactly sized string, which is wiped
// afterwards (key files go through here).
int write_replacing(const char* path, const unsigned char* buf, size_t len, mode_t new_mode) {
  if (!path || !*path || (!buf && len)) return 0;
  std::string bytes(reinterpret_cast<const char*>(buf), len);
  int rc = platform::WriteFileAtomically(path, bytes, new_mode & 0777);
  ssh_wipe_string(&bytes);
  return rc == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int ssh_read_file_with_limit(const char* path, size_t limit, unsigned char** buf,
                             size_t* buf_len) {
  *buf = nullptr;
  *buf_len = 0;
  if (!path) return 0;
  platform::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // The size is only a hint: the file may change while it is read.
  size_t cap = static_cast<size_t>(st.st_size) < limit ? static_cast<size_t>(st.st_size) : limit;
  size_t size = cap + 1;
  unsigned char* data = static_cast<unsigned char*>(ssh_xmalloc(size + 1));
  size_t got = 0;
  bool failed = false;
  for (;;) {
    if (got == size) {
      if (size > limit) {  // more than the limit
        failed = true;
        break;
      }
      // Grown by copying so the old block can be wiped (keys are read here).
      size_t bigger = size * 2 > limit + 1 ? limit + 1 : size * 2;
      unsigned char* fresh = static_cast<unsigned char*>(ssh_xmalloc(bigger + 1));
      memcpy(fresh, data, got);
      ssh_memzero(data, got);
      ssh_xfree(data);
      data = fresh;
      size = bigger;
    }
    ssize_t n = read(fd.get(), data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (failed) {
    ssh_memzero(data, got);
    ssh_xfree(data);
    return 0;
  }
  data[got] = '\0';
  *buf = data;
  *buf_len = got;
  return 1;
}

int ssh_read_file(const char* path, unsigned char** buf, size_t* buf_len) {
  return ssh_read_file_with_limit(path, SSH_READ_FILE_DEFAULT_LIMIT, buf, buf_len);
}

int ssh_read_gen_file(const char* path, unsigned char** buf, size_t* buf_len) {
  return ssh_read_file(path, buf, buf_len);
}

int ssh_read_file_base64(const char* path, unsigned char** buf, size_t* buf_len) {
  unsigned char* text;
  size_t text_len;
  *buf = nullptr;
  *buf_len = 0;
  if (!ssh_read_file(path, &text, &text_len)) return 0;
  size_t body_len;
  unsigned char* body = ssh_base64_remove_headers(text, text_len, &body_len);
  const unsigned char* src = body ? body : text;
  size_t src_len = body ? body_len : text_len;
  size_t out_len = 0;
  unsigned char* out = ssh_base64_to_buf(src, src_len, &out_len);
  // The text may be key material.
  if (body) ssh_memzero(body, body_len);
  ssh_memzero(text, text_len);
  ssh_xfree(body);
  ssh_xfree(text);
  if (!out) return 0;
  *buf = out;
  *buf_len = out_len;
  return 1;
}

int ssh_write_file(const char* path, const unsigned char* buf, size_t len) {
  return write_replacing(path, buf, len, 0600);
}

int ssh_write_file_with_mode(const char* path, const unsigned char* buf, size_t len,
                             mode_t mode) {
  // A file being replaced passes its mode on to the new one, so it gets the
  // wanted mode first (before any new contents exist) and its old mode back
  // when the write fails.
  struct stat old;
  bool had_old = path && stat(path, &old) == 0 && S_ISREG(old.st_mode);
  if (had_old && chmod(path, mode & 0777) != 0) return 0;
  int ok = write_replacing(path, buf, len, mode);
  if (!ok && had_old) (void)chmod(path, old.st_mode & 07777);
  return ok;
}

int ssh_write_gen_file(const char* name, const unsigned char* buf, size_t len) {
  if (!name || (!buf && len)) return 0;
  if (strncmp(name, ":b:", 3) != 0) return ssh_write_file(name, buf, len);
  char* base64 = ssh_buf_to_base64(buf, len);
  std::string text = "-----BEGIN X509 CERTIFICATE-----\n";
  for (size_t at = 0, n = strlen(base64); at < n; at += 64) {
    text.append(base64 + at, std::min<size_t>(64, n - at));
    text += '\n';
  }
  text += "-----END X509 CERTIFICATE-----\n";
  ssh_xfree(base64);
  return ssh_write_file(name + 3, reinterpret_cast<const unsigned char*>(text.data()),
                        text.size());
}

int ssh_directory_create(const char* path) {
  if (!path || !*path) return -1;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
  std::string parent = DirName(p);
  if (parent != p && parent != "." && stat(parent.c_str(), &st) != 0 &&
      ssh_directory_create(parent.c_str()) != 0)
    return -1;
  if (mkdir(p.c_str(), 0700) == 0) return 0;
  // Someone else may have made it meanwhile.
  return errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

}  // extern "C"

// Whole-file reads and atomic replacements (temporary file, fsync, rename).
#include "platform/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fdio.h"
#include "platform/pathutil.h"

namespace platform {
namespace {

AtomicWriteHook g_write_hook = nullptr;

// Flushes a folder so that a rename in it survives a crash.  Best effort:
// by the time this runs the new file is in place either way.
void SyncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

void SetAtomicWriteHookForTesting(AtomicWriteHook hook) { g_write_hook = hook; }

int ResolveSymlinks(const std::string& path, std::string* target) {
  std::string p = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      *target = p;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = p;
      return 0;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= buf.size()) return ENAMETOOLONG;
    std::string link(buf.data(), static_cast<size_t>(n));
    if (link.empty()) return ENOENT;
    p = link[0] == '/' ? link : JoinPath(DirName(p), link);
  }
  return ELOOP;
}

int ReadWholeFile(const std::string& path, size_t max_size, std::string* bytes) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the reader.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return errno;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<unsigned long long>(st.st_size) > max_size) return EFBIG;
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_size) return EFBIG;
    out.append(chunk, static_cast<size_t>(n));
  }
  bytes->swap(out);
  return 0;
}

int WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t new_mode) {
  if (path.empty()) return EINVAL;
  std::string target;
  if (int rc = ResolveSymlinks(path, &target)) return rc;

  struct stat old;
  bool have_old = stat(target.c_str(), &old) == 0;
  if (!have_old && errno != ENOENT) return errno;
  if (have_old && !S_ISREG(old.st_mode)) return EINVAL;

  const std::string dir = DirName(target);
  std::string templ = JoinPath(dir, "." + BaseName(target).substr(0, 180) + ".tmp-XXXXXX");
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno;
  const std::string temp(name.data());

  int rc = 0;
  if (fchmod(fd.get(), have_old ? (old.st_mode & 07777) : new_mode) != 0) rc = errno;
  if (!rc && have_old && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    // Keeps the owner when we run with the right to; otherwise the file
    // becomes ours, as any rewrite by its user would make it.
    (void)fchown(fd.get(), old.st_uid, old.st_gid);
  }
  if (!rc && !WriteAll(fd.get(), bytes)) rc = errno;
  if (!rc && fsync(fd.get()) != 0) rc = errno;
  if (!rc && close(fd.Release()) != 0) rc = errno;
  if (!rc && g_write_hook && !g_write_hook(temp, target)) rc = EIO;
  if (!rc && rename(temp.c_str(), target.c_str()) != 0) rc = errno;
  if (rc) {
    unlink(temp.c_str());
    return rc;
  }
  SyncDir(dir);
  return 0;
}

}  // namespace platform

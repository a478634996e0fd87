// The current user and the per-user folders of the desktop.
#include "platform/userinfo.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// The password-file entry of the process's user, copied out.
bool LookUpUser(std::string* name, std::string* home) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || !found) return false;
  if (name) *name = pw.pw_name ? pw.pw_name : "";
  if (home) *home = pw.pw_dir ? pw.pw_dir : "";
  return true;
}

// An environment variable that holds an absolute path (the XDG rule:
// relative values are ignored).
bool AbsoluteEnv(const char* var, std::string* value) {
  const char* v = getenv(var);
  if (!v || v[0] != '/') return false;
  *value = v;
  return true;
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// path + "/" + name, without doubling the "/" of the root folder.
std::string Join(const std::string& path, const char* name) {
  return (path == "/" ? std::string() : path) + "/" + name;
}

}  // namespace

std::string UserName() {
  std::string name;
  if (LookUpUser(&name, nullptr) && !name.empty()) return name;
  return std::string();
}

std::string HomeDir() {
  std::string home;
  if (AbsoluteEnv("HOME", &home)) return StripTrailingSlashes(home);
  if (LookUpUser(nullptr, &home) && !home.empty() && home[0] == '/') {
    return StripTrailingSlashes(home);
  }
  return "/";
}

std::string AppDataDir() {
  std::string dir;
  if (AbsoluteEnv("XDG_CONFIG_HOME", &dir)) return StripTrailingSlashes(dir);
  return Join(HomeDir(), ".config");
}

std::string RuntimeDir() {
  std::string dir;
  if (AbsoluteEnv("XDG_RUNTIME_DIR", &dir)) return StripTrailingSlashes(dir);
  // A fixed name in a folder every user writes: take it only when it is our
  // own private folder, never something another user put there first.
  dir = "/tmp/kelvarin-" + std::to_string(geteuid());
  if (mkdir(dir.c_str(), 0700) == 0) chmod(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    return std::string();
  }
  return dir;
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (1u << 16)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platform

// The user object: the user's name and SSH directory, found from
// $SSHUSERDIR, the application-data folder or the program's location; and
// the user base directory kept for the life of the process.
#include "client/settings/sshuser.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pathutil.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshosversion.h"
#include "qsh32/util/sshfileio.h"
#include "qsh32/util/sshuserfile.h"

#define SSH_DEBUG_MODULE "SshWinuser"

struct SshUserRec {
  char* name;
  char* name_for_path;  // made on first use
  int uid_marker;       // 1: the ids are 0; always -1 here
  char* dir;
};

namespace {

std::string Replaced(std::string text, const char* from, char to) {
  for (char& c : text) {
    if (c && std::strchr(from, c)) c = to;
  }
  return text;
}

// The application-data folder (made private when it is missing) with
// "Kelvarin SSH" below it, or "" when there is no such folder.
std::string AppDataUserDir(const std::string& name) {
  std::string base = platform::AppDataDir();
  if (base.empty()) return std::string();
  struct stat st;
  if (!ssh_userfile_stat(base.c_str(), &st) && !ssh_userfile_mkdir(base.c_str(), 0700))
    return std::string();
  std::string dir = base + "/Kelvarin SSH";
  if (GetOsVersion() == 2) dir += "/" + name;
  return dir;
}

std::string DefaultDir(std::string path, std::string logon) {
  // The folder above the program's folder; the root has none.
  std::string folder;
  for (int cut = 0; cut < 2; ++cut) {
    if (path == "/" || !SplitPath(path, &folder, nullptr)) return std::string();
    path = folder;
  }
  if (logon.empty() || logon[0] == '*') logon = "unknown";
  return JoinPath(path, "Users/" + Replaced(logon, "/", '.'));
}

char* HeapCopyOrNull(const std::string& text) {
  return text.empty() ? nullptr : ssh_xstrdup(text.c_str());
}

}  // namespace

extern "C" {

SshUser ssh_user_initialize(const char* name, bool flag) {
  (void)flag;
  SSH_DEBUG(3, ("ssh_user_initialize()"));
  std::string user_name = name ? name : platform::UserName();
  if (user_name.empty() && !name) return nullptr;

  std::string dir;
  const char* env = std::getenv("SSHUSERDIR");
  if (env && *env) dir = env;
  if (dir.empty()) dir = AppDataUserDir(user_name);
  if (dir.empty()) dir = DefaultDir(platform::ExecutablePath(), platform::UserName());

  SshUser user = static_cast<SshUser>(ssh_xcalloc(1, sizeof(SshUserRec)));
  user->name = ssh_xstrdup(user_name.c_str());
  user->uid_marker = -1;
  user->dir = dir.empty() ? nullptr : ssh_xstrdup(Replaced(dir, "\\", '/').c_str());
  return user;
}

int ssh_user_free(SshUser user, bool flag) {
  (void)flag;
  SSH_DEBUG(3, ("ssh_user_free()"));
  if (!user) return 1;
  ssh_xfree(user->name);
  ssh_xfree(user->name_for_path);
  ssh_xfree(user->dir);
  std::memset(user, 'F', sizeof *user);
  // Keep the fill although the memory is released right after.
  __asm__ __volatile__("" : : "r"(user) : "memory");
  ssh_xfree(user);
  return 1;
}

const char* ssh_user_name(SshUser user) { return user ? user->name : nullptr; }

const char* ssh_user_dir(SshUser user) { return user ? user->dir : nullptr; }

unsigned long ssh_user_uid(SshUser user) {
  return user && user->uid_marker == 1 ? 0 : SSH_USER_NOMINAL_ID;
}

unsigned long ssh_user_gid(SshUser user) { return ssh_user_uid(user); }

const char* ssh_user_name_for_path(SshUser user) {
  if (!user || !user->name) return nullptr;
  if (!user->name_for_path)
    user->name_for_path = ssh_xstrdup(Replaced(user->name, "/\\", '.').c_str());
  return user->name_for_path;
}

char* ssh_user_default_dir(void) {
  return HeapCopyOrNull(DefaultDir(platform::ExecutablePath(), platform::UserName()));
}

char* ssh_user_default_dir_for(const char* program_path, const char* logon_name) {
  return HeapCopyOrNull(DefaultDir(program_path ? program_path : "", logon_name ? logon_name : ""));
}

}  // extern "C"

std::string GetUserBaseDirectory() {
  static const std::string base = [] {
    SshUser user = ssh_user_initialize(nullptr, false);
    std::string dir = user && ssh_user_dir(user) ? ssh_user_dir(user) : "";
    ssh_user_free(user, false);
    dir = StripTrailingSeparator(dir);
    struct stat st;
    if (!dir.empty() && lstat(dir.c_str(), &st) != 0 && ssh_directory_create(dir.c_str()) != 0)
      SSH_DEBUG(2, ("Cannot create the user directory %s", dir.c_str()));
    return dir;
  }();
  return base;
}

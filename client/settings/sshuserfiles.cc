// The user's SSH directory: finding or creating it, and joining names to
// it.
#include <sys/stat.h>

#include <cstring>

#include "client/settings/sshappcommon.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshsnprintf.h"
#include "qsh32/util/sshuserfile.h"

// Checks or creates the directory named by the user object and builds paths inside it.
// ssh_userdir_path_join asks ssh_userdir_get for the directory without creating it, then joins the
// name to that or to the fallback.
#define SSH_DEBUG_MODULE "SshUserFiles"

namespace {

char* JoinPath(const char* dir, const char* name) {
  // Room for the slash and the NUL: "/h/.ssh" and "id" need 7 + 1 + 2 + 1 = 11 bytes.
  size_t size = std::strlen(dir) + 1 + std::strlen(name) + 1;
  char* path = static_cast<char*>(ssh_xmalloc(size));
  ssh_snprintf(path, size, "%s/%s", dir, name);
  return path;
}

}  // namespace

extern "C" {

char* ssh_userdir_get(SshUser user, void* config, bool create) {
  (void)config;
  const char* user_dir = ssh_user_dir(user);
  if (!user_dir) return nullptr;
  char* dir = ssh_xstrdup(user_dir);
  ssh_userfile_init(ssh_user_name(user), ssh_user_uid(user), ssh_user_gid(user));
  struct stat st;
  // Something at this path that is not a directory counts as missing, so it is never returned as
  // found.
  if (!ssh_userfile_stat(dir, &st) || !S_ISDIR(st.st_mode)) {
    if (!create || !ssh_userfile_mkdir(dir, 0700)) {
      if (create) SSH_DEBUG(2, ("could not create user's ssh directory %s", dir));
      ssh_xfree(dir);
      dir = nullptr;
    }
  }
  ssh_userfile_uninit();
  return dir;
}

char* ssh_userdir_path_join(SshUser user, void* config, const char* name,
                            const char* fallback_dir) {
  if (!name) return nullptr;
  if (ssh_app_path_is_absolute(name)) return ssh_xstrdup(name);
  char* dir = ssh_userdir_get(user, config, false);
  char* path = nullptr;
  // User id 0 skips its own directory even when that exists, and gets the fallback or null.
  if (dir && ssh_user_uid(user) != 0) {
    path = JoinPath(dir, name);
  } else if (fallback_dir) {
    path = JoinPath(fallback_dir, name);
  }
  ssh_xfree(dir);
  return path;
}

}  // extern "C"


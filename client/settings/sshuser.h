// The client's use of the user's SSH directory: finding or creating it and
// joining names to it.  The user object itself is the SSH library's
// (qsh32/util/sshuser.h).
#pragma once

#include <stdbool.h>

#include "qsh32/util/sshuser.h"

#ifdef __cplusplus
extern "C" {
#endif

// The user's SSH directory as a heap text (ssh_xfree), or NULL when it does
// not exist and create is false or creating it failed.  A directory made
// here is private to the user (0700).  config is not used.
char* ssh_userdir_get(SshUser user, void* config, bool create);
// An absolute name as it is; otherwise "dir/name" in the user's existing SSH
// directory, else "fallback/name", else NULL.  A heap text (ssh_xfree).
// config is not used.
char* ssh_userdir_path_join(SshUser user, void* config, const char* name,
                            const char* fallback_dir);

#ifdef __cplusplus
}
#endif

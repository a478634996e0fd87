// The current user for the SSH layer: name and the directory that holds the
// user's SSH files, and the user base directory that both programs keep
// their per-user files below (the client's key folders, the agent's import
// dialog).
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshUserRec* SshUser;

// User and group id handed to the user-file calls for every user.
#define SSH_USER_NOMINAL_ID 9009UL

// Makes the user object of name, or of the current login name when name is
// NULL (the flag is not used).  The directory is $SSHUSERDIR when set, else
// "Kelvarin SSH" in the per-user application-data folder, else
// ssh_user_default_dir().  NULL when the login name cannot be had.
SshUser ssh_user_initialize(const char* name, bool flag);
// Releases the object (the flag is not used); returns 1.
int ssh_user_free(SshUser user, bool flag);

// Accessors; the texts belong to the object.  A NULL user has no name and
// no directory and the nominal ids.
const char* ssh_user_name(SshUser user);
const char* ssh_user_dir(SshUser user);
unsigned long ssh_user_uid(SshUser user);
unsigned long ssh_user_gid(SshUser user);
// The name with every "/" and "\" made ".", for use in file names.
const char* ssh_user_name_for_path(SshUser user);

// The directory used when there is no application-data folder: "Users/" and
// the login name ("unknown" when it is empty or begins with "*") in the
// folder above the program's folder.  A heap text (ssh_xfree) or NULL.
char* ssh_user_default_dir(void);
// The same rule for a given program path and login name.
char* ssh_user_default_dir_for(const char* program_path, const char* logon_name);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

// The user's SSH directory (the user object's directory), made when missing.
// Worked out on the first call and kept for the life of the process; "" when
// the user has no directory.
std::string GetUserBaseDirectory();
#endif

// File access on behalf of the user whose SSH files are handled: open,
// read, write, line reading, stat and mkdir over POSIX.  Every call acts
// as the process's own user; the session of ssh_userfile_init names that
// user for the callers' interface and diagnostics.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest line ssh_userfile_gets returns, without its NUL.
#define SSH_USERFILE_LINE_MAX 4095

typedef struct SshUserFileRec* SshUserFile;

// Opens a session for the user; sessions nest and each is closed by one
// ssh_userfile_uninit.  Returns true.
bool ssh_userfile_init(const char* user, unsigned long uid, unsigned long gid);
void ssh_userfile_uninit(void);

// Opens path with open(2) flags (O_CLOEXEC is always added).  A file that
// this call creates gets exactly mode, whatever the umask; an existing file
// keeps its mode.  NULL on failure, with errno set.
SshUserFile ssh_userfile_open(const char* path, int flags, mode_t mode);
// Reads up to len bytes, fewer only at the end of the file.  Returns the
// number read, or -1 on an error.
ssize_t ssh_userfile_read(SshUserFile file, void* buf, size_t len);
// Writes all len bytes.  Returns len, or -1 on an error.
ssize_t ssh_userfile_write(SshUserFile file, const void* buf, size_t len);
// Reads one line like fgets: the line and its "\n" when they fit, then a
// NUL.  At most size - 1 and at most SSH_USERFILE_LINE_MAX characters are
// kept; the rest of a longer line is skipped, so the next call returns the
// next line.  NULL at the end of the file or on an error.
char* ssh_userfile_gets(char* buf, int size, SshUserFile file);
// Closes the file; returns 0, or -1 when close(2) reported an error.
int ssh_userfile_close(SshUserFile file);

// stat(2) of path (st may be NULL).  Returns true when the path exists.
bool ssh_userfile_stat(const char* path, struct stat* st);
// Creates the directory with exactly mode, whatever the umask.  Returns
// true when this call created it.
bool ssh_userfile_mkdir(const char* path, mode_t mode);

#ifdef __cplusplus
}
#endif

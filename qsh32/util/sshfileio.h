// Whole-file reading and atomic writing, and directory creation.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Largest file ssh_read_file and its kin read (16 MiB).
#define SSH_READ_FILE_DEFAULT_LIMIT ((size_t)16 * 1024 * 1024)

// Reads the whole file into a heap buffer (*buf, freed with ssh_xfree; a
// NUL follows the bytes) and sets *buf_len.  Returns 1 on success, 0 when
// the file cannot be read or is larger than the limit (*buf NULL, *buf_len
// 0).
int ssh_read_file(const char* path, unsigned char** buf, size_t* buf_len);
int ssh_read_file_with_limit(const char* path, size_t limit, unsigned char** buf,
                             size_t* buf_len);
// The same read, for files that may be text or binary.
int ssh_read_gen_file(const char* path, unsigned char** buf, size_t* buf_len);
// Reads a file of Base64 text and decodes it: the body of an armour when
// the file has one ("-----BEGIN ...", "---- BEGIN ..."), else the whole
// file.  Returns 1 with the decoded bytes, 0 when the file cannot be read
// or is not valid Base64.
int ssh_read_file_base64(const char* path, unsigned char** buf, size_t* buf_len);

// Writes the whole file atomically: the bytes go to a temporary file in the
// same directory, which is flushed to disk and renamed over path, so the
// old file stays complete when anything fails.  A symbolic link at path is
// followed and its target replaced.  ssh_write_file gives a new file mode
// 0600 and keeps the mode (and, where allowed, the owner) of a file it
// replaces; ssh_write_file_with_mode sets the permission bits to mode in
// both cases.  buf may be NULL when len is 0 (an empty file).  Returns 1 on
// success, 0 on failure.
int ssh_write_file(const char* path, const unsigned char* buf, size_t len);
int ssh_write_file_with_mode(const char* path, const unsigned char* buf, size_t len,
                             mode_t mode);
// Writes bytes the way their name asks, through ssh_write_file: a name
// ":b:path" writes them to path as Base64 in lines of 64 characters between
// "-----BEGIN X509 CERTIFICATE-----" and "-----END X509 CERTIFICATE-----"
// (which ssh_read_file_base64 and OpenSSL read); any other name writes the
// bytes as they are.  Returns 1 on success, 0 on failure.
int ssh_write_gen_file(const char* name, const unsigned char* buf, size_t len);

// Creates the directory with mode 0700, and any missing parents likewise.
// Returns 0 when the directory exists afterwards (also when it existed
// already), -1 otherwise.
int ssh_directory_create(const char* path);

#ifdef __cplusplus
}
#endif

// File attributes as the SFTP client and server hand them to their callers:
// one record with a flags word saying which values are present.  The wire
// form of protocol version 3 is translated by the client and the server;
// this record is richer (a trusted file type, owner and group names, a
// create time) so that callers need not care which version was spoken.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Which values of the record are present.
#define SSH_FILEXFER_ATTR_SIZE 0x01u
#define SSH_FILEXFER_ATTR_UIDGID 0x02u
#define SSH_FILEXFER_ATTR_PERMISSIONS 0x04u
#define SSH_FILEXFER_ATTR_ACCESSTIME 0x08u
#define SSH_FILEXFER_ATTR_CREATETIME 0x10u
#define SSH_FILEXFER_ATTR_MODIFYTIME 0x20u
// The file type is to be trusted (it was derived from a mode the server
// sent); owner and group names are present when not NULL.
#define SSH_FILEXFER_ATTR_OWNERGROUP 0x80u

// File types.
#define SSH_FILEXFER_TYPE_REGULAR 1u
#define SSH_FILEXFER_TYPE_DIRECTORY 2u
#define SSH_FILEXFER_TYPE_SYMLINK 3u
#define SSH_FILEXFER_TYPE_SPECIAL 4u
#define SSH_FILEXFER_TYPE_UNKNOWN 5u
#define SSH_FILEXFER_TYPE_SOCKET 6u
#define SSH_FILEXFER_TYPE_CHAR_DEVICE 7u
#define SSH_FILEXFER_TYPE_BLOCK_DEVICE 8u
#define SSH_FILEXFER_TYPE_FIFO 9u

typedef struct SshFileAttributesRec {
  uint32_t flags;
  unsigned int type;     // SSH_FILEXFER_TYPE_*; meaningful with ATTR_OWNERGROUP
  uint64_t size;
  uint32_t uid;
  uint32_t gid;
  char* owner;           // owned; NULL when unknown
  char* group;           // owned; NULL when unknown
  uint32_t permissions;  // POSIX mode with the type bits (mask 0xF000)
  int64_t atime;         // seconds since 1970-01-01 UTC
  int64_t createtime;
  int64_t mtime;
} SshFileAttributesStruct;

typedef SshFileAttributesStruct* SshFileAttributes;

// A record with no values (flags 0, type unknown).
SshFileAttributes ssh_file_attributes_allocate(void);
// A deep copy (NULL gives NULL).
SshFileAttributes ssh_file_attributes_dup(const SshFileAttributesStruct* attributes);
// Frees the record and its names (NULL is ignored).
void ssh_file_attributes_destroy(SshFileAttributes attributes);

// The file type that a POSIX mode's type bits name.
unsigned int ssh_file_attributes_type_from_mode(uint32_t mode);

// Renders the values present for debug output as a comma-separated list:
// "size = N", "create time = T", "access time = T", "modify time = T",
// "owner = O, group = G" (times as local "YYYY/MM/DD hh:mm:ss").  Stores at
// most size - 1 characters and the NUL; returns the characters stored.
int ssh_file_attributes_render(char* buffer, size_t size,
                               const SshFileAttributesStruct* attributes);

#ifdef __cplusplus
}
#endif

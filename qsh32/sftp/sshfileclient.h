// The SFTP client (protocol version 3) over any stream.
//
// Every request takes a completion and its context and returns an
// operation handle.  The completion runs exactly once, always later from
// the event loop (never inside the call, also for errors found at once),
// unless the handle is aborted first: an aborted request never completes.
// Strings, data and attributes given to a completion are valid during the
// call only; the message and language tag are NULL when the server sent
// none.
//
// When the stream ends, every pending and every later request completes
// with SSH_FX_CONNECTION_LOST (a reply that breaks the protocol gives
// SSH_FX_BAD_MESSAGE to the requests pending then).  Destroying the client
// completes each pending request that was not aborted with
// SSH_FX_CONNECTION_LOST as well; file and directory handles stay valid
// records after that, and requests on them complete the same way.  A
// handle is released by ssh_file_client_close, which the caller must call
// once for every handle it got.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileattr.h"
#include "qsh32/sftp/sshfilexfer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshFileClientRec* SshFileClient;
typedef struct SshFileHandleRec* SshFileHandle;

// Runs once, from the event loop, when the server's VERSION has come (or
// the stream ended before: requests then complete with
// SSH_FX_CONNECTION_LOST).  Not after the client was destroyed.
typedef void (*SshFileClientReadyCB)(void* context);

typedef void (*SshFileStatusCB)(SshFileClientError status, const char* error_msg,
                                const char* lang, void* context);
typedef void (*SshFileHandleCB)(SshFileClientError status, SshFileHandle handle,
                                const char* error_msg, const char* lang, void* context);
typedef void (*SshFileDataCB)(SshFileClientError status, const unsigned char* data, size_t len,
                              const char* error_msg, const char* lang, void* context);
typedef void (*SshFileNameCB)(SshFileClientError status, const char* name, const char* long_name,
                              const SshFileAttributesStruct* attributes, const char* error_msg,
                              const char* lang, void* context);
typedef void (*SshFileAttributeCB)(SshFileClientError status,
                                   const SshFileAttributesStruct* attributes,
                                   const char* error_msg, const char* lang, void* context);

// Wraps the stream (the client owns it from now on) and sends INIT.
// Requests made before the ready callback complete with
// SSH_FX_NO_CONNECTION.
SshFileClient ssh_file_client_wrap(SshStream stream, SshFileClientReadyCB ready, void* context);
// Ends the client and destroys its stream (see above for what completes).
void ssh_file_client_destroy(SshFileClient client);

// The protocol version in use (3 with every current server; 0 before the
// server's VERSION).
unsigned int ssh_file_client_get_version(SshFileClient client);
// True when the server announced the extension: *data (NUL-terminated,
// valid while the client lives) and *len get its data.  Either out
// parameter may be NULL.
bool ssh_file_client_get_extension_data(SshFileClient client, const char* name,
                                        const unsigned char** data, size_t* len);

// Files.  flags: SSH_FXF_*; attributes may be NULL.
SshOperationHandle ssh_file_client_open(SshFileClient client, const char* path,
                                        unsigned int flags,
                                        const SshFileAttributesStruct* attributes,
                                        SshFileHandleCB callback, void* context);
// Reads up to len bytes; fewer (a short read) is normal, SSH_FX_EOF at the
// end of the file.
SshOperationHandle ssh_file_client_read(SshFileHandle handle, uint64_t offset, size_t len,
                                        SshFileDataCB callback, void* context);
// Writes all of the data; larger than one request carries, it is sent in
// pieces and completes once all are answered.  The caller may reuse or free
// its buffer as soon as the call returns: when nothing waits in the output
// queue (see below), the stream takes the data of a piece of 16 KiB or more
// straight from the caller's memory, and only what it cannot take at once is
// copied during the call; a smaller piece, and behind waiting output the
// whole request, is copied (with its header, so the two go out together).
SshOperationHandle ssh_file_client_write(SshFileHandle handle, uint64_t offset,
                                         const unsigned char* data, size_t len,
                                         SshFileStatusCB callback, void* context);

// Pacing on the stream.  Requests the stream cannot take at once wait in
// the client's output queue, copied.  A copier that issues its next write
// only while the queue is at or below a low-water mark keeps its data
// flowing from its own buffers instead of piling megabytes up in the queue:
//
//   ssh_file_client_set_output_callback(client, 0, CopierResume, copier);
//   while (more && !ssh_file_client_output_full(client))
//     issue the next write;
//   ... CopierResume runs the same loop again.
//
// The callback runs from the event loop, never inside a request call, each
// time the stream has taken queued output and the queue went from above
// `low_water` bytes to at or below it.  One callback per client: a later
// call replaces it; a NULL callback removes the one set with the same
// context (another caller's stays).  It is not called once the client has
// ended or been destroyed; the requests still pending then complete as
// described at the top.  A caller that waits for it should also go on when
// one of its own writes completes: another caller may have replaced it.
typedef void (*SshFileClientOutputCB)(void* context);
void ssh_file_client_set_output_callback(SshFileClient client, size_t low_water,
                                         SshFileClientOutputCB callback, void* context);
// True while the output queue holds more than the low-water mark (0 when
// no callback was set): the callback follows when it has drained.  False
// once the client has ended (requests then complete with the reason).
bool ssh_file_client_output_full(SshFileClient client);
// The client a handle came from; NULL once that client was destroyed.
SshFileClient ssh_file_client_of_handle(SshFileHandle handle);
// Closes and releases a file or directory handle; the callback may be NULL
// (the result is then dropped and NULL is returned).
SshOperationHandle ssh_file_client_close(SshFileHandle handle, SshFileStatusCB callback,
                                         void* context);

// Attributes.  stat follows symbolic links, lstat does not.  The flags say
// which attributes the caller wants; version 3 always sends what it has.
SshOperationHandle ssh_file_client_stat(SshFileClient client, const char* path,
                                        unsigned int flags, SshFileAttributeCB callback,
                                        void* context);
SshOperationHandle ssh_file_client_lstat(SshFileClient client, const char* path,
                                         unsigned int flags, SshFileAttributeCB callback,
                                         void* context);
SshOperationHandle ssh_file_client_fstat(SshFileHandle handle, unsigned int flags,
                                         SshFileAttributeCB callback, void* context);
// Sets the attributes present (a record with no flags is still sent).  The
// size truncates or extends; an access or modification time without the
// other keeps the other as the file has it now.  Create time, type and
// names are not sent.
SshOperationHandle ssh_file_client_setstat(SshFileClient client, const char* path,
                                           const SshFileAttributesStruct* attributes,
                                           SshFileStatusCB callback, void* context);
SshOperationHandle ssh_file_client_fsetstat(SshFileHandle handle,
                                            const SshFileAttributesStruct* attributes,
                                            SshFileStatusCB callback, void* context);

// Directories.  readdir gives one entry per call, in the server's order;
// after the last one it completes with SSH_FX_EOF and no name.  Names that
// are empty or hold "/" or NUL are dropped (and logged), never delivered.
SshOperationHandle ssh_file_client_opendir(SshFileClient client, const char* path,
                                           SshFileHandleCB callback, void* context);
SshOperationHandle ssh_file_client_readdir(SshFileHandle handle, SshFileNameCB callback,
                                           void* context);

// Names.  attributes of mkdir may be NULL.
SshOperationHandle ssh_file_client_remove(SshFileClient client, const char* path,
                                          SshFileStatusCB callback, void* context);
SshOperationHandle ssh_file_client_mkdir(SshFileClient client, const char* path,
                                         const SshFileAttributesStruct* attributes,
                                         SshFileStatusCB callback, void* context);
SshOperationHandle ssh_file_client_rmdir(SshFileClient client, const char* path,
                                         SshFileStatusCB callback, void* context);
// The canonical absolute form of a path ("" and "." give the server's
// current folder).
SshOperationHandle ssh_file_client_realpath(SshFileClient client, const char* path,
                                            SshFileNameCB callback, void* context);
// Version 3 refuses to replace an existing name.
SshOperationHandle ssh_file_client_rename(SshFileClient client, const char* old_path,
                                          const char* new_path, SshFileStatusCB callback,
                                          void* context);

// The server's digest (hash_name, e.g. "sha1") of len bytes from offset of
// an open file, through the "check-file" extension.  SSH_FX_OP_UNSUPPORTED
// when the server did not announce it.
SshOperationHandle ssh_file_client_hash(SshFileHandle handle, uint64_t offset, uint32_t len,
                                        const char* hash_name, SshFileDataCB callback,
                                        void* context);

#ifdef __cplusplus
}
#endif

// The object layer of the file-copy engine: file records and file lists,
// the two ends of a copy (a lent SFTP client, or the local file system
// through an in-process server on a stream pair), the copy error codes, the
// one completion handler of the engine's SFTP requests and two path helpers.
//
// Every machine of the engine (glob, recursion, transfer, driver) follows
// the same habits on the library's state machines (qsh32/core/sshfsm.h):
// one function per state, SSH_FSM_ASYNC_CALL for every SFTP request, one
// thread waiting for its one child, SSH_FCT_THREAD_FINISH to end a child,
// per-item failures through an error callback (code, message, context) and
// the end through exactly one ready callback.
//
// A file's effective name is its new name when one is set, else its name;
// every comparison, path and text uses the effective name.  Names in the
// records are literal: backslash escapes belong only to the location texts
// handed to the glob, which removes them.
//
// Lifetime: a file list (or a file's dir_entries) owns its files, and
// freeing a file frees its whole subtree and closes its open handle.
// `parent` is a plain back link.  Freeing a connection destroys its client:
// a caller that lends a client clears `client` first.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/core/sshadt.h"
#include "qsh32/core/sshfsm.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/sftp/sshfileattr.h"
#include "qsh32/sftp/sshfileclient.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copy error codes.
typedef enum {
  SSH_FC_OK = 0,
  SSH_FC_ERROR = 1,
  SSH_FC_ERROR_DEST_NOT_DIR = 2,
  SSH_FC_ERROR_ELOOP = 3,
  SSH_FC_ERROR_CONNECTION_FAILED = 4,
  SSH_FC_ERROR_CONNECTION_LOST = 5,
  SSH_FC_ERROR_NO_SUCH_FILE = 6,
  SSH_FC_ERROR_PERMISSION_DENIED = 7,
  SSH_FC_ERROR_FAILURE = 8,
  SSH_FC_ERROR_PROTOCOL_MISMATCH = 9,
  SSH_FC_ERROR_NO_MATCH = 10
} SshFileCopyError;

// Each code's name for debug texts, indexed by code; closed by {-1, NULL}.
typedef struct {
  int code;
  const char* name;
} SshFileCopyErrorName;
extern const SshFileCopyErrorName ssh_file_copy_error_names[];

// The callbacks every machine reports through.
typedef void (*SshFileCopyErrorCB)(SshFileCopyError error, const char* message, void* context);
// result_list is handed over (the caller destroys it) on success, else NULL.
typedef void (*SshFileCopyListReadyCB)(SshFileCopyError error, const char* message,
                                       SshADTContainer result_list, void* context);

// ---- Files ----------------------------------------------------------------

typedef struct SshFileCopyFileRec* SshFileCopyFile;

struct SshFileCopyFileRec {
  SshFileAttributes attributes;  // owned; NULL while the file is raw
  SshFileHandle handle;          // open handle, closed when the record is freed
  char* name;                    // owned; a whole path for a base-directory node
  char* new_name;                // owned or NULL: the destination name chosen
  SshADTContainer dir_entries;   // owned file list or NULL
  SshFileCopyFile parent;        // not owned
};

SshFileCopyFile ssh_file_copy_file_new(void);
// NULL is ignored.
void ssh_file_copy_file_free(SshFileCopyFile file);
// The setters take ownership and free (or destroy) what was there.
void ssh_file_copy_file_set_name(SshFileCopyFile file, char* name);
void ssh_file_copy_file_set_new_name(SshFileCopyFile file, char* new_name);
void ssh_file_copy_file_set_attrs(SshFileCopyFile file, SshFileAttributes attributes);
void ssh_file_copy_file_set_handle(SshFileCopyFile file, SshFileHandle handle);
// The effective name.
const char* ssh_file_copy_file_get_name(SshFileCopyFile file);
const char* ssh_file_copy_file_get_new_name(SshFileCopyFile file);
SshFileAttributes ssh_file_copy_file_get_attrs(SshFileCopyFile file);
SshFileHandle ssh_file_copy_file_get_handle(SshFileCopyFile file);
SshADTContainer ssh_file_copy_file_get_dir_entries(SshFileCopyFile file);
// Creates dir_entries (default ordering) when missing, links and inserts.
void ssh_file_copy_file_add_entry(SshFileCopyFile directory, SshFileCopyFile entry);
// A new record: name = the effective name, attributes duplicated; handle,
// new name, entries and parent are not copied.
SshFileCopyFile ssh_file_copy_file_dup(SshFileCopyFile file);
// visit(file), then each entry (sorted by its list's ordering) depth first.
typedef void (*SshFileCopyFileVisitCB)(SshFileCopyFile file, void* context);
void ssh_file_copy_file_walk(SshFileCopyFile file, SshFileCopyFileVisitCB visit, void* context);
// The effective names from the top ancestor down joined by "/" (an
// ancestor named "/" adds no second slash).  New text.
char* ssh_file_copy_file_full_path(SshFileCopyFile file);

// A file list: keeps insertion order, sorted by its ordering only when a
// walk passes through it; destroying it frees its files.  compare NULL
// gives the default ordering (byte-wise, as strcmp, by effective name).
SshADTContainer ssh_file_copy_file_list_new(SshADTCompareFunc compare, void* context);

// ---- Connections ----------------------------------------------------------

typedef struct SshFileCopyConnectionRec* SshFileCopyConnection;

struct SshFileCopyConnectionRec {
  char* user;            // owned or NULL (unused here)
  char* host;            // owned or NULL: NULL is the local file system
  char* port;            // owned or NULL (unused here)
  SshFileClient client;  // destroyed with the connection when set
};

SshFileCopyConnection ssh_file_copy_connection_new(void);
// NULL is ignored.
void ssh_file_copy_connection_free(SshFileCopyConnection connection);

// Called once, later, from the event loop: the client (NULL when none
// could be made), which the connection now holds as `client`.
typedef void (*SshFileCopyConnectCompleteCB)(SshFileClient client, void* context);
// Connects a local endpoint (no client, no host) through an in-process
// server on a stream pair.  Aborting the handle only marks the connect:
// completion never comes, and the half-made client goes when it is ready.
SshOperationHandle ssh_file_copy_connect(SshFileCopyConnection connection,
                                         SshFileCopyConnectCompleteCB completion, void* context);

// ---- Requests and their one completion handler ----------------------------

typedef enum {
  SSH_FC_REQUEST_STATUS = 0,
  SSH_FC_REQUEST_HANDLE = 1,
  SSH_FC_REQUEST_DATA = 2,
  SSH_FC_REQUEST_NAME = 3,
  SSH_FC_REQUEST_ATTRIBUTES = 4
} SshFileCopyRequestKind;

// Per-kind callbacks of a machine.  `text` is the status text for the file
// and side; it lives only during the call.  `thread` is the requesting one.
typedef void (*SshFileCopyStatusCB)(SshFileClientError status, SshFileCopyFile file,
                                    const char* text, SshFSMThread thread);
typedef void (*SshFileCopyHandleCB)(SshFileClientError status, SshFileCopyFile file,
                                    SshFileHandle handle, const char* text, SshFSMThread thread);
typedef void (*SshFileCopyDataCB)(SshFileClientError status, SshFileCopyFile file,
                                  const unsigned char* data, size_t len, const char* text,
                                  SshFSMThread thread);
typedef void (*SshFileCopyNameCB)(SshFileClientError status, SshFileCopyFile file,
                                  const char* name, const char* long_name,
                                  const SshFileAttributesStruct* attributes, const char* text,
                                  SshFSMThread thread);
typedef void (*SshFileCopyAttributesCB)(SshFileClientError status, SshFileCopyFile file,
                                        const SshFileAttributesStruct* attributes,
                                        const char* text, SshFSMThread thread);

typedef struct {
  SshFileCopyStatusCB status_cb;
  SshFileCopyHandleCB handle_cb;
  SshFileCopyDataCB data_cb;
  SshFileCopyNameCB name_cb;
  SshFileCopyAttributesCB attributes_cb;
} SshFileCopyRequestCallbacks;

// What a completion brought; fields that its kind lacks are zero.
typedef struct {
  SshFileClientError status;
  SshFileHandle handle;
  const unsigned char* data;
  size_t data_len;
  const char* name;
  const char* long_name;
  const SshFileAttributesStruct* attributes;
  const char* error_msg;
  const char* lang;
} SshFileCopyRequestResult;

// Serves one completion.  Gives 1 when handled: the kind's callback ran
// (known per-file statuses) or nothing ran (any other status), and in both
// cases the thread's callback flag was dropped and the thread resumed.
// Gives 0 for a fatal status (bad message, connection lost, out of memory):
// *error_out and *message_out (new text) are set, no callback runs and the
// thread is not resumed.  Statuses outside the known ones, and "no
// connection", are served as "unspecified failure".
int ssh_file_copy_status_handler(SshFSMThread thread, bool is_source, SshFileCopyFile file,
                                 SshFileCopyRequestKind kind, const char* prefix,
                                 const SshFileCopyRequestCallbacks* callbacks,
                                 const SshFileCopyRequestResult* result,
                                 SshFileCopyError* error_out, char** message_out);

// The request record that the recursion's and the transfer's thread data
// BEGIN with, so that one set of client completions serves both machines.
// Before each request a state fills it (ssh_file_copy_request_begin, then
// the one callback slot it expects) and makes the call through
// SSH_FSM_ASYNC_CALL with `op_handle = ssh_file_client_...(...,
// ssh_file_copy_request_<kind>_done, thread)`.
typedef struct SshFileCopyRequestRec* SshFileCopyRequest;
// The machine's handling of a fatal status: report code and message (owned
// by the callee) and end its work.
typedef void (*SshFileCopyRequestFailedCB)(SshFSMThread thread, SshFileCopyError error,
                                           char* message);

struct SshFileCopyRequestRec {
  const char* prefix;                  // "fcr" or "fct", for debug texts
  SshFileCopyRequestFailedCB failed;   // set once by the machine
  bool is_source;
  SshFileCopyFile file;
  SshFSMStepCB state;                  // the state that made the request
  SshFileCopyRequestCallbacks callbacks;
  SshOperationHandle op_handle;        // pending call or NULL
};

// Records side, file and state and clears the five callbacks.
void ssh_file_copy_request_begin(SshFSMThread thread, bool is_source, SshFileCopyFile file);
// Client completions (context: the requesting thread, whose thread data
// begins with SshFileCopyRequestRec).  Each clears op_handle and calls
// ssh_file_copy_status_handler; on 0 it calls `failed`.
void ssh_file_copy_request_status_done(SshFileClientError status, const char* error_msg,
                                       const char* lang, void* context);
void ssh_file_copy_request_handle_done(SshFileClientError status, SshFileHandle handle,
                                       const char* error_msg, const char* lang, void* context);
void ssh_file_copy_request_data_done(SshFileClientError status, const unsigned char* data,
                                     size_t len, const char* error_msg, const char* lang,
                                     void* context);
void ssh_file_copy_request_name_done(SshFileClientError status, const char* name,
                                     const char* long_name,
                                     const SshFileAttributesStruct* attributes,
                                     const char* error_msg, const char* lang, void* context);
void ssh_file_copy_request_attributes_done(SshFileClientError status,
                                           const SshFileAttributesStruct* attributes,
                                           const char* error_msg, const char* lang,
                                           void* context);
// Abandons the pending call, if any (ssh_operation_abort, op_handle cleared).
void ssh_file_copy_request_abandon(SshFileCopyRequest request);

// ---- Errors and texts -------------------------------------------------------

// 0 gives SSH_FC_OK, 2 NO_SUCH_FILE, 3 PERMISSION_DENIED, any other FAILURE.
SshFileCopyError ssh_file_copy_status_to_error(SshFileClientError status);
// New text, printf-style.
char* ssh_file_copy_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Paths -----------------------------------------------------------------

// New text without backslash escapes: a backslash is dropped and the next
// character copied as it is; a final lone backslash is kept.
char* ssh_file_copy_unescape(const char* path);
// Splits at the last "/" (see the rules in the implementation); either out
// parameter may be NULL; the parts given are new texts or NULL.
void ssh_file_copy_split_path(const char* path, char** directory, char** last);

#ifdef __cplusplus
}
#endif

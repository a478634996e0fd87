// The transfer machine: copies a list of files and trees (as the glob and
// the recursion left it) from one SFTP endpoint to another, one file at a
// time, asking before it overwrites, converting newlines in text mode,
// skipping what both servers' SHA-1 digests show equal, and reporting
// progress once a second.
//
// A run started by ssh_file_copy_transfer ends with exactly one ready_cb,
// unless its operation handle is aborted: then its pending SFTP calls are
// abandoned, its threads end, every handle it opened is closed, everything
// it holds is freed and no callback of the run comes any more.  The caller
// may free the file list and the endpoints when the abort returns; an abort
// made from inside one of the run's callbacks completes on the next turn of
// the event loop instead (a zero-delay timeout registered after the abort
// runs after that).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "client/filecopy/sshfilecopy.h"

#ifdef __cplusplus
extern "C" {
#endif

// Thrown by a transfer thread at its child to make it end.
#define SSH_FCT_THREAD_FINISH 1u

// transfer_mode bits.
#define SSH_FC_TRANSFER_MODE_ALL_TEXT 1u
#define SSH_FC_TRANSFER_MODE_BY_EXTENSION 2u
#define SSH_FC_TRANSFER_MODE_NL_CONV_ASK 4u

// Answer to an overwrite question: 0 skip the file, 1 overwrite it, 2 write
// to new_name instead (copied).  Called exactly once, at once or later;
// never after the run was aborted (its thread is gone then).
typedef void (*SshFileCopyOverwriteAnswerCB)(int result, void* answer_context,
                                             const char* new_name);
typedef void (*SshFileCopyOverwriteCB)(SshFileCopyFile source, SshFileCopyFile destination,
                                       SshFileCopyOverwriteAnswerCB answer, void* answer_context,
                                       void* context);
// Told after a destination name was made safe for Windows file systems.
typedef void (*SshFileCopyNameChangedCB)(SshFileCopyFile source, const char* old_name,
                                         const char* new_name, void* context);
// Answer to a newline question: the newline text (never NULL; copied).
typedef void (*SshFileCopyNewlineAnswerCB)(const char* newline, void* answer_context);
// side 0: the source's newline, 1: the destination's.
typedef void (*SshFileCopyNewlineQueryCB)(int side, SshFileCopyNewlineAnswerCB answer,
                                          void* answer_context, void* context);
// finished: 0 for the reports once a second, 1 for a file's last one.
typedef void (*SshFileCopyProgressCB)(SshFileCopyConnection source, SshFileCopyFile source_file,
                                      SshFileCopyConnection destination,
                                      SshFileCopyFile dest_file, uint64_t read_bytes,
                                      uint64_t written_bytes, uint64_t skipped_bytes,
                                      uint64_t elapsed_seconds, int finished, void* context);

// The options of one run; owned by the caller, who keeps it (and its
// texts) until the run ends.  The run writes its defaults into it.
typedef struct SshFileCopyTransferAttrsRec {
  bool dest_must_be_dir;
  bool preserve_time;
  bool remove_source;
  bool recurse;
  bool checksum;
  bool incremental_checksum;
  uint32_t max_concurrent_hashes;  // 0: 10 * max_buffers
  bool preserve_permissions;
  uint32_t file_mode;
  uint32_t dir_mode;
  uint32_t max_buffers;   // 0: 10
  uint32_t max_buf_size;  // 0: 32768; at most SSH_FILEXFER_MAX_DATA
  uint64_t dest_offset;
  uint64_t src_offset;
  uint32_t transfer_mode;  // SSH_FC_TRANSFER_MODE_*
  const char* src_newline;
  const char* dest_newline;
  const char* ascii_extensions;  // "txt,c,h": each matched as "*.%s"
  SshFileCopyNewlineQueryCB newline_query_cb;
  SshFileCopyProgressCB progress_cb;
  SshFileCopyOverwriteCB overwrite_cb;  // NULL: overwrite without asking
  SshFileCopyNameChangedCB name_changed_cb;
  bool windows_safe_names;
  void* context;
} SshFileCopyTransferAttrsStruct;

typedef SshFileCopyTransferAttrsStruct* SshFileCopyTransferAttrs;

// Starts a run and returns at once with its operation handle, or NULL when
// the list holds no file (ready_cb has then been called with SSH_FC_OK and
// "No files to transfer.").  An endpoint without a client is connected
// first (the source before the destination).  attrs may be NULL.
SshOperationHandle ssh_file_copy_transfer(SshFileCopyConnection source,
                                          SshADTContainer file_list,
                                          SshFileCopyConnection destination,
                                          const char* dest_path, SshFileCopyTransferAttrs attrs,
                                          SshFileCopyErrorCB ready_cb,
                                          SshFileCopyErrorCB error_cb, void* context);

#ifdef __cplusplus
}
#endif

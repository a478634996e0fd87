// The driver a file-transfer window copies with: one thread that expands
// the locations on the source, walks what they name, reports every file to
// copy and then runs the transfer, between the window's lent client and
// the local file system.  The run's records live until its last state, or
// until the window aborts the handle given to `started`.

#include "client/filecopy/filetransferwin.h"

#include <string.h>

#include "client/filecopy/sshfc_glob.h"
#include "client/filecopy/sshfc_recurse.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"

#define SSH_DEBUG_MODULE "FileTransferWin"

namespace {

struct FileTransferRec {
  SshFileCopyTransferAttrsStruct attributes;
  // The location texts, then the glob's result, then the recursion's.
  SshADTContainer file_list;
  FileTransferDoneCB done;
  FileTransferErrorCB error;
  FileTransferPerFileCB per_file;
  FileTransferStartedCB started;
  SshFileCopyConnection source;
  SshFileCopyConnection destination;
  char* dest_path;
  // The full path of the top-level node being reported.
  char* base_path;
  bool upload;
  SshFSM fsm;
  SshFSMThread main_thread;
  // The transfer's handle, and ours that the window may abort.
  SshOperationHandle operation;
  SshOperationHandle handle;
  void* context;
};

typedef FileTransferRec* FileTransfer;

SSH_FSM_STEP(file_transfer_glob);
SSH_FSM_STEP(file_transfer_recurse);
SSH_FSM_STEP(file_transfer_transfer);
SSH_FSM_STEP(file_transfer_finish);

const SshFSMStateDebugStruct kStates[] = {
    {"file_transfer_glob", "Glob locations", file_transfer_glob},
    {"file_transfer_recurse", "Recurse source directories", file_transfer_recurse},
    {"file_transfer_transfer", "Tranfer files", file_transfer_transfer},
    {"file_transfer_finish", "Finish", file_transfer_finish},
};

FileTransfer Run(SshFSMThread thread) { return static_cast<FileTransfer>(ssh_fsm_get_gdata(thread)); }

const char* ErrorName(SshFileCopyError error) {
  for (const SshFileCopyErrorName* n = ssh_file_copy_error_names; n->name != NULL; n++)
    if (n->code == static_cast<int>(error)) return n->name;
  return "unknown";
}

void FreeLocation(void* object, void*) { ssh_xfree(object); }

void DestroyFileList(FileTransfer ft) {
  if (ft->file_list != NULL) ssh_adt_destroy(ft->file_list);
  ft->file_list = NULL;
}

// Takes the lent client out of its endpoint, so that it outlives the run.
void TakeBackClient(FileTransfer ft) {
  if (ft->upload)
    ft->destination->client = NULL;
  else
    ft->source->client = NULL;
}

// Frees everything of the run.
void ReleaseRun(void* context) {
  FileTransfer ft = static_cast<FileTransfer>(context);
  TakeBackClient(ft);
  ssh_fsm_destroy(ft->fsm);
  DestroyFileList(ft);
  ssh_file_copy_connection_free(ft->source);
  ssh_file_copy_connection_free(ft->destination);
  ssh_xfree(ft->dest_path);
  ssh_xfree(ft->base_path);
  memset(ft, 0, sizeof(*ft));
  ssh_xfree(ft);
}

void ReleaseAfterATurn(void* context) { ssh_register_timeout(0, 0, ReleaseRun, context); }

// The transfer ends its threads from the event loop after its end or its
// abort, and they may still look at the nodes of the file list and close
// handles of the local end: the run's records go two turns later, after
// the turn that end scheduled.
void ReleaseLater(FileTransfer ft) {
  TakeBackClient(ft);
  ssh_register_timeout(0, 0, ReleaseAfterATurn, ft);
}

// The window aborted the run: the transfer ends without its ready
// callback, and no done follows.
void file_transfer_abort(void* context) {
  FileTransfer ft = static_cast<FileTransfer>(context);
  SSH_DEBUG(3, ("Transfer aborted."));
  ft->handle = NULL;
  ssh_operation_abort(ft->operation);
  ft->operation = NULL;
  ReleaseLater(ft);
}

// Ready callback of both the glob and the recursion.
void file_transfer_step_done_cb(SshFileCopyError error, const char* message,
                                SshADTContainer result_list, void* context) {
  SshFSMThread thread = static_cast<SshFSMThread>(context);
  FileTransfer ft = Run(thread);
  SSH_DEBUG(4, ("Received error \"%s\"., msg: %s", ErrorName(error), message ? message : ""));
  DestroyFileList(ft);
  ft->file_list = result_list;
  if (error != SSH_FC_OK) {
    if (ft->done) ft->done(error, message, ft->context);
    ssh_fsm_set_next(thread, file_transfer_finish);
  }
  SSH_ASSERT(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

void PassError(SshFileCopyError error, const char* message, SshFSMThread thread) {
  FileTransfer ft = Run(thread);
  if (ft->error) ft->error(error, message, ft->context);
}

void file_transfer_glob_error_cb(SshFileCopyError error, const char* message, void* context) {
  SSH_DEBUG(4, ("Received error %s", ErrorName(error)));
  PassError(error, message, static_cast<SshFSMThread>(context));
}

void file_transfer_recurse_error_cb(SshFileCopyError error, const char* message, void* context) {
  SSH_DEBUG(4, ("Received error %s.", ErrorName(error)));
  PassError(error, message, static_cast<SshFSMThread>(context));
}

void file_transfer_transfer_error_cb(SshFileCopyError error, const char* message,
                                     void* context) {
  SSH_DEBUG(4, ("Received error %s.", ErrorName(error)));
  PassError(error, message, static_cast<SshFSMThread>(context));
}

void file_transfer_transfer_ready_cb(SshFileCopyError error, const char* message,
                                     void* context) {
  SshFSMThread thread = static_cast<SshFSMThread>(context);
  FileTransfer ft = Run(thread);
  SSH_DEBUG(4, ("Received error %s, error message %s.", ErrorName(error),
                message ? message : ""));
  ft->operation = NULL;
  // The window's handle is spent: aborting it now (also from done) does
  // nothing.
  ssh_operation_unregister(ft->handle);
  ft->handle = NULL;
  if (ft->done) ft->done(error, message, ft->context);
  SSH_ASSERT(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

// The relative part of a file's path below the top-level node's path:
// without the base path and the one "/" that follows it.
const char* RelativePath(const char* path, const char* base) {
  size_t n = strlen(base);
  if (strncmp(path, base, n) != 0) return path;
  path += n;
  return *path == '/' ? path + 1 : path;
}

void ReportFile(SshFileCopyFile file, void* context) {
  FileTransfer ft = static_cast<FileTransfer>(context);
  if (ssh_file_copy_file_get_dir_entries(file) != NULL) return;
  char* source_path = ssh_file_copy_file_full_path(file);
  const char* relative = RelativePath(source_path, ft->base_path);
  // The destination path as the transfer makes it: no second "/" after
  // a destination that is "/" or empty.
  bool join = ft->dest_path[0] != '\0' && strcmp(ft->dest_path, "/") != 0;
  char* dest_path = ssh_xdsprintf("%s%s%s", ft->dest_path, join ? "/" : "", relative);
  SshFileAttributes attributes = ssh_file_copy_file_get_attrs(file);
  uint64_t size = attributes != NULL ? attributes->size : 0;
  SSH_DEBUG(6, ("File %s to %s (%llu bytes).", source_path, dest_path,
                static_cast<unsigned long long>(size)));
  ft->per_file(source_path, dest_path, size, ft->context);
  ssh_xfree(dest_path);
  ssh_xfree(source_path);
}

void ReportFiles(FileTransfer ft) {
  if (ft->per_file == NULL || ft->file_list == NULL) return;
  for (SshADTHandle h = ssh_adt_enumerate_start(ft->file_list); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(ft->file_list, h)) {
    SshFileCopyFile node = static_cast<SshFileCopyFile>(ssh_adt_get(ft->file_list, h));
    ft->base_path = ssh_file_copy_file_full_path(node);
    ssh_file_copy_file_walk(node, ReportFile, ft);
    ssh_xfree(ft->base_path);
    ft->base_path = NULL;
  }
}

SSH_FSM_STEP(file_transfer_glob) {
  FileTransfer ft = static_cast<FileTransfer>(fsm_context);
  SSH_FSM_SET_NEXT(file_transfer_recurse);
  SSH_FSM_ASYNC_CALL(ssh_file_copy_glob(ft->source, ft->file_list, NULL, NULL,
                                        file_transfer_step_done_cb, file_transfer_glob_error_cb,
                                        thread));
}

SSH_FSM_STEP(file_transfer_recurse) {
  FileTransfer ft = static_cast<FileTransfer>(fsm_context);
  SSH_FSM_SET_NEXT(file_transfer_transfer);
  SSH_FSM_ASYNC_CALL(ssh_file_copy_recurse(ft->source, ft->file_list, NULL, NULL,
                                           file_transfer_step_done_cb,
                                           file_transfer_recurse_error_cb, thread));
}

SSH_FSM_STEP(file_transfer_transfer) {
  FileTransfer ft = static_cast<FileTransfer>(fsm_context);
  SSH_FSM_SET_NEXT(file_transfer_finish);
  ReportFiles(ft);
  ssh_fsm_set_callback_flag(thread);
  ft->operation = ssh_file_copy_transfer(ft->source, ft->file_list, ft->destination,
                                         ft->dest_path, &ft->attributes,
                                         file_transfer_transfer_ready_cb,
                                         file_transfer_transfer_error_cb, thread);
  bool ended = !ssh_fsm_get_callback_flag(thread);
  if (!ended) ft->handle = ssh_operation_register(file_transfer_abort, ft);
  FileTransferStartedCB started = ft->started;
  SshOperationHandle handle = ft->handle;
  void* context = ft->context;
  // The window may abort the handle during the call: the run's records go
  // later, and nothing continues this thread any more.
  if (started) started(handle, context);
  return ended ? SSH_FSM_CONTINUE : SSH_FSM_SUSPENDED;
}

SSH_FSM_STEP(file_transfer_finish) {
  FileTransfer ft = static_cast<FileTransfer>(fsm_context);
  SSH_DEBUG(4, ("Run finished."));
  ReleaseLater(ft);
  return SSH_FSM_FINISH;
}

}  // namespace

extern "C" void file_transfer_default_attributes(SshFileCopyTransferAttrs attributes) {
  memset(attributes, 0, sizeof(*attributes));
  attributes->dest_must_be_dir = true;
  attributes->recurse = true;
  attributes->preserve_permissions = true;
  attributes->file_mode = 0100644;
  attributes->dir_mode = 040755;
  attributes->max_buffers = 10;
  attributes->max_buf_size = 0x8000;
  attributes->transfer_mode = 0;
  attributes->src_newline = "\r\n";
  attributes->dest_newline = "\n";
}

extern "C" void file_transfer_start(SshFileClient client, bool upload, SshADTContainer locations,
                                    const char* destination, SshFileCopyTransferAttrs attrs,
                                    FileTransferDoneCB done, FileTransferErrorCB error,
                                    FileTransferPerFileCB per_file,
                                    FileTransferStartedCB started, void* context) {
  FileTransfer ft = static_cast<FileTransfer>(ssh_xcalloc(1, sizeof(*ft)));
  ft->fsm = ssh_fsm_create(ft);
  ssh_fsm_register_debug_names(ft->fsm, kStates, sizeof(kStates) / sizeof(kStates[0]));
  ft->file_list = ssh_adt_create_generic(SSH_ADT_LIST, NULL, FreeLocation, NULL);
  for (SshADTHandle h = ssh_adt_enumerate_start(locations); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(locations, h))
    ssh_adt_insert(ft->file_list, ssh_xstrdup(static_cast<const char*>(ssh_adt_get(locations, h))));
  if (attrs != NULL)
    ft->attributes = *attrs;
  else
    file_transfer_default_attributes(&ft->attributes);
  // Names on this system's file systems may hold every character that
  // Windows refuses, so they are kept as they are in both directions.
  ft->attributes.windows_safe_names = false;
  ft->source = ssh_file_copy_connection_new();
  ft->destination = ssh_file_copy_connection_new();
  if (upload)
    ft->destination->client = client;
  else
    ft->source->client = client;
  ft->dest_path = ssh_xstrdup(destination);
  ft->upload = upload;
  ft->done = done;
  ft->error = error;
  ft->per_file = per_file;
  ft->started = started;
  ft->context = context;
  ft->main_thread = ssh_fsm_thread_create(ft->fsm, file_transfer_glob, NULL, NULL, NULL);
  ssh_fsm_set_thread_name(ft->main_thread, "main_thread");
}

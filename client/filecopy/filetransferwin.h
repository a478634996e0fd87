// The driver a file-transfer window starts a copy with: it expands the
// locations on the source (glob), walks them (recursion), reports every
// file to copy and runs the transfer between the window's lent SFTP client
// and the local file system (served in process for the run).
//
// The lent client is never destroyed: it is taken out of its endpoint
// before the endpoint is freed, also when the run is aborted.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "client/filecopy/sshfc_transfer.h"
#include "client/filecopy/sshfilecopy.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FileTransferDoneCB)(SshFileCopyError error, const char* message, void* context);
typedef void (*FileTransferErrorCB)(SshFileCopyError error, const char* message, void* context);
// Paths live during the call only; size is the source's.
typedef void (*FileTransferPerFileCB)(const char* source_path, const char* dest_path,
                                      uint64_t size, void* context);
// handle is owned by the driver: ssh_operation_abort on it stops the copy
// and hands the client back at once, and the run's records go from the
// event loop; no done follows.  NULL when the transfer ended at once (done
// has then already come).
typedef void (*FileTransferStartedCB)(SshOperationHandle handle, void* context);

// Fills attrs with what a run uses when it is given none: destination a
// folder, recursion, permissions kept (files 0100644, folders 040755 when
// the source has none), 10 buffers of 32768 bytes, binary transfers, and
// the newlines "\r\n" (source) and "\n" (destination); everything else
// zero (no callbacks).
void file_transfer_default_attributes(SshFileCopyTransferAttrs attrs);

// Starts a run and returns; the run goes on from the event loop.  The
// locations (a list of texts) and the destination are copied; attrs (may
// be NULL) is copied field by field, its texts stay the caller's until
// done.  Exactly one done ends a run that was not aborted, and nothing of
// the run comes after it.
void file_transfer_start(SshFileClient client, bool upload, SshADTContainer locations,
                         const char* destination, SshFileCopyTransferAttrs attrs,
                         FileTransferDoneCB done, FileTransferErrorCB error,
                         FileTransferPerFileCB per_file, FileTransferStartedCB started,
                         void* context);

#ifdef __cplusplus
}
#endif

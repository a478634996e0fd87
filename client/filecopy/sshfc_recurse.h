// Recursion: walks the entries of a file list on one SFTP endpoint and
// builds a new list of copies, descending into directories and following
// symbolic links (or, with the ordering record's link flag set, handing
// links over as they are).  A filter decides per entry what is taken.
#pragma once

#include "client/filecopy/sshfilecopy.h"

#ifdef __cplusplus
extern "C" {
#endif

// How the result lists are ordered, and how links are walked.
typedef struct SshFileCopyRecurseOrderingRec {
  // 0: follow links (a link to a folder is walked under the link's name);
  // 1: lstat every entry and hand a link to the filter with its own
  // attributes (type symbolic link), never descending into it.
  int link_flag;
  SshADTCompareFunc compare;  // NULL: the default ordering
  void* compare_context;
} SshFileCopyRecurseOrderingStruct;

typedef SshFileCopyRecurseOrderingStruct* SshFileCopyRecurseOrdering;

// Filter answers.
#define SSH_FC_RECURSE_TAKE 1
#define SSH_FC_RECURSE_DESCEND 2
// 0 skips the entry and its tree, 1 takes it, 3 takes it and descends.
typedef int (*SshFileCopyRecurseFilterCB)(const char* full_path,
                                          const SshFileAttributesStruct* attributes,
                                          void* context);

// Walks file_list (which must live until ready) on source.  Per-entry
// failures go to error_cb; exactly one ready_cb ends the walk:
// (0, "Recursion complete.", list), (4, "Connecting to source failed",
// NULL), or the status text of a lost (5) or broken (9) connection.
// ordering and filter may be NULL; nothing can cancel the walk.
void ssh_file_copy_recurse(SshFileCopyConnection source, SshADTContainer file_list,
                           SshFileCopyRecurseOrdering ordering,
                           SshFileCopyRecurseFilterCB filter, SshFileCopyListReadyCB ready_cb,
                           SshFileCopyErrorCB error_cb, void* context);
// The same for one path (taken literally, as a raw entry).
void ssh_file_copy_recurse_path(SshFileCopyConnection source, const char* path,
                                SshFileCopyRecurseOrdering ordering,
                                SshFileCopyRecurseFilterCB filter, SshFileCopyListReadyCB ready_cb,
                                SshFileCopyErrorCB error_cb, void* context);

#ifdef __cplusplus
}
#endif

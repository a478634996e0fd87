// Glob expansion: turns location texts with wildcards ("*?[](|)#", escaped
// by a backslash) into a file list of base-directory nodes holding what
// matched, by walking each base directory with the recursion and matching
// whole paths with the library's file-glob patterns.
#pragma once

#include "client/filecopy/sshfilecopy.h"

#ifdef __cplusplus
extern "C" {
#endif

// Expands every location of location_list (a list of texts, which must
// live until ready) on connection.  Failures of one location go to
// error_cb; exactly one ready_cb ends the run: (0, "Globbing successful.",
// list), (10, "No matches.", NULL), or the code and text of a failed or
// lost connection.  compare may be NULL (the default ordering).
void ssh_file_copy_glob(SshFileCopyConnection connection, SshADTContainer location_list,
                        SshADTCompareFunc compare, void* compare_context,
                        SshFileCopyListReadyCB ready_cb, SshFileCopyErrorCB error_cb,
                        void* context);

#ifdef __cplusplus
}
#endif

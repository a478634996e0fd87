// Whole-file reads and replacements for the settings, profile and registry
// files: a replacement goes to a temporary file beside the target, is
// flushed to disk and renamed over it, so a reader sees the old file or the
// new one and never a half-written one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// Follows a chain of symbolic links from path to the file it finally names
// (which need not exist).  0, or ELOOP after 40 links, or another errno.
int ResolveSymlinks(const std::string& path, std::string* target);

// Reads a whole regular file of at most max_size bytes.  0, ENOENT for a
// missing file, EFBIG when it is larger, EINVAL for a non-regular file, or
// another errno.
int ReadWholeFile(const std::string& path, size_t max_size, std::string* bytes);

// Replaces the file at path with bytes.  A symbolic link at path is followed
// and its target replaced.  An existing file keeps its mode (and its owner
// where we may set it); a new file gets new_mode.  Returns 0 or an errno
// value; on failure the old file is untouched and no temporary file is left.
int WriteFileAtomically(const std::string& path, const std::string& bytes,
                        mode_t new_mode = 0600);

// Test hook: called after the temporary file is written, flushed and closed,
// just before it replaces the target.  Returning false makes the write fail
// with EIO (the temporary file is removed).  nullptr turns the hook off.
using AtomicWriteHook = bool (*)(const std::string& temp_path, const std::string& target_path);
void SetAtomicWriteHookForTesting(AtomicWriteHook hook);

}  // namespace platform

// Temporary files of the file-transfer window: the lists of files downloaded
// to be viewed and to be edited, their deletion by the configured method,
// and the removal of whole work directories, always confined to the
// temporary base directory.
#pragma once

#include <string>

// A path list is a heap block (ssh_xmalloc) of NUL-terminated paths one
// after another, ended by an empty string.  The tracking calls take over
// the block they are given.
//
// method is the DeleteTempFilesMethod setting: 0 deletes the files viewed
// before when new ones are viewed, 1 keeps them until exit, 2 never deletes.
//
// TrackTempFiles: with method 2 nothing is deleted; with method 0, or
// without paths, the viewed files so far are deleted and paths (or nothing)
// become the list; otherwise paths are added to the list.
void TrackTempFiles(int method, char* paths);
// TrackKeptTempFiles: with method 2 nothing is deleted; without paths every
// file of the edited-files list is deleted and the list cleared; otherwise
// paths are added to the list.
void TrackKeptTempFiles(int method, char* paths);

// Deletes every "kv.ssh.temp.*" directory in the temporary base.
void RemoveTempWorkDirectories();

// Deletes the file or the whole folder at path, which must lie strictly
// below the temporary base directory once "." and ".." are worked out.
// Symbolic links are removed themselves, never followed; a path that leads
// through one deletes nothing.  A file that cannot be removed for want of
// permission gets write permission on its folder and is tried once more;
// after a file its folder goes too when it is left empty and is not the
// temporary base.  True when the path was removed.
bool DeleteDirectoryTree(const std::string& path);

// A new list with path added at the end (a new list when list is null); the
// old block is freed.
char* AppendToPathList(char* list, const char* path);
// DeleteDirectoryTree on every path of the list, then frees the block.
void DeletePathList(char* list);

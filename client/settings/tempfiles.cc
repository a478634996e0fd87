// Temporary files: the viewed and edited file lists, and deletion that
// stays inside the temporary base directory.
#include "client/settings/tempfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"

#define SSH_DEBUG_MODULE "SshTempFiles"

namespace {

// Folders nested deeper than this below the path given are left in place.
constexpr int kMaxDepth = 256;

// The files downloaded to be viewed, and to be edited or opened.
char* g_viewed_files = nullptr;
char* g_edited_files = nullptr;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The folder name inside parent, opened without following a link.
DirPtr OpenDirAt(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (!dir) close(fd);
  return DirPtr(dir);
}

// Removes one entry of folder.  When permission is refused the folder is
// made writable for its owner and the removal is tried once more.
bool RemoveEntry(DIR* folder, const char* name, int flags) {
  const int fd = dirfd(folder);
  if (unlinkat(fd, name, flags) == 0) return true;
  if (errno != EACCES && errno != EPERM) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || fchmod(fd, (st.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0)
    return false;
  return unlinkat(fd, name, flags) == 0;
}

bool RemoveTree(DIR* parent, const char* name, int depth);

// Removes the entry name of parent: a folder with all it holds, anything
// else (a link included) by itself.
bool DeleteEntry(DIR* parent, const char* name, int depth) {
  struct stat st;
  if (fstatat(dirfd(parent), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) return RemoveTree(parent, name, depth);
  return RemoveEntry(parent, name, 0);
}

bool RemoveTree(DIR* parent, const char* name, int depth) {
  const int parent_fd = dirfd(parent);
  DirPtr dir = OpenDirAt(parent_fd, name);
  if (!dir && errno == EACCES) {
    // A folder its owner may not read: let the owner in (the change never
    // goes through a link) and try again.
    struct stat st;
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        fchmodat(parent_fd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
      dir = OpenDirAt(parent_fd, name);
  }
  if (dir && depth < kMaxDepth) {
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir.get())) {
      if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
        names.push_back(entry->d_name);
    }
    for (const std::string& child : names) DeleteEntry(dir.get(), child.c_str(), depth + 1);
  }
  dir.reset();
  return RemoveEntry(parent, name, AT_REMOVEDIR);
}

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Calls f with every path of a path list.
template <typename F>
void ForEachPath(const char* list, F f) {
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) f(p);
}

// Adds every path of paths to list and frees paths; the new list.
char* AppendAll(char* list, char* paths) {
  ForEachPath(paths, [&list](const char* path) { list = AppendToPathList(list, path); });
  ssh_xfree(paths);
  return list;
}

}  // namespace

bool DeleteDirectoryTree(const std::string& path) {
  const std::string base = NormalizePath(GetUserDirectory(kUserDirTempBase));
  const std::string target = NormalizePath(path);
  if (!IsPathBelow(target, base)) {
    SSH_DEBUG(2, ("Not deleting %s: it is outside %s", path.c_str(), base.c_str()));
    return false;
  }
  const size_t skip = base == "." ? 0 : base == "/" ? 1 : base.size() + 1;
  const std::vector<std::string> parts = Components(target.substr(skip));

  // Walk down from the base one real folder at a time: a link on the way
  // ends the walk, so nothing outside the base is ever reached.
  std::vector<DirPtr> chain;
  chain.emplace_back(opendir(base.c_str()));
  if (!chain.back()) return false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    DirPtr next = OpenDirAt(dirfd(chain.back().get()), parts[i].c_str());
    if (!next) return false;
    chain.push_back(std::move(next));
  }
  DIR* folder = chain.back().get();
  const char* leaf = parts.back().c_str();
  struct stat st;
  if (fstatat(dirfd(folder), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) return RemoveTree(folder, leaf, 0);

  const bool removed = RemoveEntry(folder, leaf, 0);
  if (chain.size() > 1) {
    // The file's own folder goes too once it is empty (never the base).
    unlinkat(dirfd(chain[chain.size() - 2].get()), parts[parts.size() - 2].c_str(), AT_REMOVEDIR);
  }
  return removed;
}

void RemoveTempWorkDirectories() {
  std::vector<std::string> dirs;
  ListDirectoryFiles(&dirs, GetUserDirectory(kUserDirTempBase), "kv.ssh.temp.*");
  for (const std::string& dir : dirs) DeleteDirectoryTree(dir);
}

char* AppendToPathList(char* list, const char* path) {
  if (!path) return list;
  size_t used = 0;  // the paths of list, without the closing empty string
  ForEachPath(list, [&used](const char* p) { used += std::strlen(p) + 1; });
  const size_t len = std::strlen(path) + 1;
  char* out = static_cast<char*>(ssh_xmalloc(used + len + 1));
  if (used) std::memcpy(out, list, used);
  std::memcpy(out + used, path, len);
  out[used + len] = '\0';
  ssh_xfree(list);
  return out;
}

void DeletePathList(char* list) {
  ForEachPath(list, [](const char* path) { DeleteDirectoryTree(path); });
  ssh_xfree(list);
}

void TrackTempFiles(int method, char* paths) {
  if (method == 2) {
    ssh_xfree(paths);
    return;
  }
  if (method == 0 || !paths) {
    DeletePathList(g_viewed_files);
    g_viewed_files = paths;
    return;
  }
  g_viewed_files = g_viewed_files ? AppendAll(g_viewed_files, paths) : paths;
}

void TrackKeptTempFiles(int method, char* paths) {
  if (method == 2) {
    ssh_xfree(paths);
    return;
  }
  if (!paths) {
    DeletePathList(g_edited_files);
    g_edited_files = nullptr;
    return;
  }
  g_edited_files = g_edited_files ? AppendAll(g_edited_files, paths) : paths;
}

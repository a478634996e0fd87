// The shared helpers of the file-transfer panes that need no display:
// number texts, local file operations and the file types of names.
#include "client/filetransfer/filehelpers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "client/res/resstrings.h"
#include "platform/pathutil.h"
#include "wxcommon/messagebox.h"

// Formats counts and sizes, copies and deletes local paths, and derives file types from name
// extensions. A copy enters through ShellCopyIntoFolder, which rejects bad targets before
// FolderCopier walks the tree; replacing an existing entry goes through DeletePath first. The file
// operations pass errno values up as results, with 0 for success, and the first error ends the
// whole walk without undoing what was done. Type lookups go from name to extension to content type
// to description, with an empty string for unknown at each step.
std::string FormatNumberThousands(uint64_t count) {
  using ull = unsigned long long;
  char text[64];
  if (count < 1000)
    snprintf(text, sizeof text, "%llu", static_cast<ull>(count));
  else if (count < 1000000)
    snprintf(text, sizeof text, "%llu,%03llu", static_cast<ull>(count / 1000),
             static_cast<ull>(count % 1000));
  else
    snprintf(text, sizeof text, "%llu,%03llu,%03llu", static_cast<ull>(count / 1000000),
             static_cast<ull>(count / 1000 % 1000), static_cast<ull>(count % 1000));
  return text;
}

std::string FormatByteSize(uint64_t size) {
  char text[64];
  double value = static_cast<double>(size);
  if (size == 0) return "0 Bytes";
  // The unit is chosen before rounding, so 999999 is still in KB and reads "1000.0 KB", while
  // 1000000 gives "1.0 MB".
  if (size < 1000)
    snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(size));
  else if (size < 1000000)
    snprintf(text, sizeof text, "%.1f KB", value / 1000.0);
  else
    snprintf(text, sizeof text, "%.1f MB", value / 1000000.0);
  return text;
}

bool IsLocalDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool GetFileModifiedTime(const std::string& path, struct timespec* modified) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  *modified = info.st_mtim;
  return true;
}

// ---- Delete and copy ----

namespace {

// The names in a folder, without "." and "..".
int ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return errno;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  // The folder is closed before the caller goes down into the names, so a deep tree does not hold
  // one open handle per level.
  closedir(dir);
  return 0;
}

// Uses lstat, so a link to a folder is unlinked itself and its target stays. A folder's entries go
// first because rmdir accepts just an empty folder. After an error, the entries already removed
// stay removed.
int DeletePath(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0 ? 0 : errno;
  std::vector<std::string> names;
  if (int error = ListFolder(path, &names)) return error;
  for (const std::string& name : names)
    if (int error = DeletePath(JoinPath(path, name))) return error;
  return rmdir(path.c_str()) == 0 ? 0 : errno;
}

int CopyFileData(const std::string& source, const std::string& target, const struct stat& info) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  // O_EXCL makes the open fail if the target exists, so an overwrite has to go through the
  // question and the delete in Copy. The mode given here is still reduced by the umask.
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    // Saved first because close may change errno.
    int error = errno;
    close(in);
    return error;
  }
  int error = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    // A write may take fewer bytes than offered: with 65536 read and 40000 written, the next round
    // writes the remaining 25536 from offset 40000. An interrupted write leaves done unchanged and
    // is tried again.
    for (ssize_t done = 0; done < got && !error;) {
      ssize_t put = write(out, buffer.data() + done, got - done);
      if (put < 0 && errno != EINTR) error = errno;
      if (put > 0) done += put;
    }
    if (error) break;
  }
  // Set after the last write, since writing would change the modified time again. A failure here
  // does not fail the copy.
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (!error) futimens(out, times);
  // Closing can report a write error that was delayed until now; an earlier error takes
  // precedence.
  if (close(out) != 0 && !error) error = errno;
  close(in);
  // The target was created by this call, so removing the partial copy cannot hit a file that was
  // there before.
  if (error) unlink(target.c_str());
  return error;
}

// Copies one entry or a whole tree by recursion: Copy decides between creating, merging and
// asking, CopyNew creates the entry, and CopyFolderEntries calls Copy again for each child. The
// owner serves as parent of the questions.
class FolderCopier {
 public:
  explicit FolderCopier(wxWindow* owner) : owner_(owner) {}
  int Copy(const std::string& source, const std::string& target);

 private:
  int CopyNew(const std::string& source, const std::string& target, const struct stat& info);
  int CopyFolderEntries(const std::string& source, const std::string& target);
  bool AskReplace(const std::string& target);
  wxWindow* owner_;
};

bool FolderCopier::AskReplace(const std::string& target) {
  std::string name = BaseName(target);
  std::string folder = DirName(target);
  wxWindow* previous = SetMessageBoxOwner(owner_);
  int answer = ShowMessageBox(FormatResString(34900, {name, folder}), LoadResString(34901).c_str(),
                              MB_YESNO, MB_ICONQUESTION, 2);
  SetMessageBoxOwner(previous);
  return answer == IDYES;
}

int FolderCopier::CopyFolderEntries(const std::string& source, const std::string& target) {
  std::vector<std::string> names;
  if (int error = ListFolder(source, &names)) return error;
  // readdir gives names in no particular order; sorting makes the order of the questions, and the
  // point where an error stops, predictable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    if (int error = Copy(JoinPath(source, name), JoinPath(target, name))) return error;
  return 0;
}

int FolderCopier::CopyNew(const std::string& source, const std::string& target,
                          const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    // The size from lstat is the length of the link text, but some file systems report 0, hence
    // the fallback of 4096. readlink adds no terminator, so the string is built from the returned
    // length.
    std::vector<char> link(info.st_size > 0 ? info.st_size + 1 : 4096);
    ssize_t length = readlink(source.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    std::string destination(link.data(), std::min<size_t>(length, link.size()));
    return symlink(destination.c_str(), target.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISREG(info.st_mode)) return CopyFileData(source, target, info);
  if (S_ISFIFO(info.st_mode)) return mkfifo(target.c_str(), info.st_mode & 07777) == 0 ? 0 : errno;
  if (!S_ISDIR(info.st_mode)) return ENOTSUP;
  // Created with owner access so that entries can be written even when the source folder is
  // read-only. The source's mode is set after the entries are in, also when copying them failed.
  if (mkdir(target.c_str(), 0700) != 0) return errno;
  int error = CopyFolderEntries(source, target);
  chmod(target.c_str(), info.st_mode & 07777);
  return error;
}

int FolderCopier::Copy(const std::string& source, const std::string& target) {
  struct stat info, existing;
  if (lstat(source.c_str(), &info) != 0) return errno;
  if (lstat(target.c_str(), &existing) != 0) return errno == ENOENT ? CopyNew(source, target, info) : errno;
  // The same device and inode mean the same file, also through a second hard link. This must come
  // before the replacement below, which would delete the source.
  if (info.st_dev == existing.st_dev && info.st_ino == existing.st_ino) return EINVAL;
  if (S_ISDIR(info.st_mode) && S_ISDIR(existing.st_mode)) return CopyFolderEntries(source, target);
  // A No counts as success, so the loop over the siblings goes on.
  if (!AskReplace(target)) return 0;
  if (int error = DeletePath(target)) return error;
  return CopyNew(source, target, info);
}

// Whether `inner` is `outer` or lies inside it (both existing).
bool IsInside(const std::string& inner, const std::string& outer) {
  std::unique_ptr<char, decltype(&free)> in(realpath(inner.c_str(), nullptr), free);
  std::unique_ptr<char, decltype(&free)> out(realpath(outer.c_str(), nullptr), free);
  if (!in || !out) return false;
  std::string a = in.get(), b = out.get();
  if (b == "/") return true;
  // The '/' test keeps "/a/bc" from counting as inside "/a/b". The root is handled above because
  // its path already ends in the slash that is looked for here.
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

}  // namespace

int ShellCopyIntoFolder(wxWindow* owner, const std::string& source, const std::string& folder) {
  // Trailing slashes would make lstat follow a link to a folder, and they hide the last component:
  // "/home/docs/" becomes "/home/docs", copied as "docs".
  std::string trimmed = source;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string name = BaseName(trimmed);
  if (name.empty() || name == "/" || name == "." || name == "..") return EINVAL;
  struct stat info;
  if (lstat(trimmed.c_str(), &info) != 0) return errno;
  if (!IsLocalDirectory(folder)) return ENOTDIR;
  // Copying a folder into its own tree would make the walk meet the copy it is creating and go
  // down without end.
  if (S_ISDIR(info.st_mode) && IsInside(folder, trimmed)) return EINVAL;
  return FolderCopier(owner).Copy(trimmed, JoinPath(folder, name));
}

int ShellDeleteFile(wxWindow*, const std::string& path) {
  if (path.empty()) return ENOENT;
  return DeletePath(path);
}

// ---- File types ----

std::string ContentTypeOfExtension(const std::string& extension) {
  if (extension.empty()) return "";
  std::string probe = "a." + extension;
  gboolean uncertain = FALSE;
  // No file data is passed, so the guess rests on the made-up name alone and the file need not
  // exist.
  gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
  std::string result = type && !uncertain ? type : "";
  g_free(type);
  return result;
}

std::string FileNameExtension(const std::string& name) {
  std::string base = BaseName(name);
  size_t dot = base.find_last_of('.');
  // A dot in first place marks a hidden name, not an extension. "a.tar.GZ" gives "gz", and
  // "notes." gives an empty string.
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = base.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

std::string GetFileTypeName(const std::string& name) {
  std::string type = ContentTypeOfExtension(FileNameExtension(name));
  if (type.empty()) return "";
  gchar* description = g_content_type_get_description(type.c_str());
  std::string text = description ? description : "";
  g_free(description);
  return text;
}

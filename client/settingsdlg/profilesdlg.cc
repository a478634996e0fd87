// The Profiles dialog's tree, names and file operations.
#include "client/settingsdlg/profilesdlg.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "client/settings/userdirs.h"
#include "client/shell/profilesmenu.h"
#include "platform/atomicfile.h"
#include "platform/pathutil.h"

namespace profiles {

namespace {

// A profile file is read whole; larger files are not profiles.
constexpr size_t kMaxProfileSize = 16 * 1024 * 1024;

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Calls itself for submenus, so the tree gets the same nesting and order as the menu.
void CopyMenuItems(const ProfileMenuItem& menu, ProfileNode* node) {
  for (const auto& item : menu.children) {
    if (item->id == kProfileCommandQuickConnect) continue;
    ProfileNode child;
    child.label = item->text;
    child.kind = item->IsSubmenu() ? ItemKind::kFolder : ItemKind::kProfile;
    if (item->IsSubmenu()) CopyMenuItems(*item, &child);
    node->children.push_back(std::move(child));
  }
}

// Writes bytes to a new temporary file in `folder`; 0 and its path, or an
// errno value with nothing left behind.
int WriteTemporary(const std::string& folder, const std::string& bytes, std::string* temp) {
  // The temporary file sits in the target's own folder so that it can later be renamed into place
  // on the same file system. mkstemp replaces the X's in the string, which then holds the real
  // name.
  std::string pattern = JoinPath(folder, ".profile-XXXXXX");
  int fd = mkstemp(pattern.data());
  if (fd < 0) return errno;
  size_t done = 0;
  int error = 0;
  // write may take fewer bytes than asked, so the loop goes on from what is done; an interrupted
  // call is simply repeated.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The bytes are flushed before the caller gives the file its final name. An earlier error is
  // kept over one from closing.
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (error) {
    unlink(pattern.c_str());
    return error;
  }
  *temp = pattern;
  return 0;
}

}  // namespace

ProfileNode TreeFromMenu(const ProfileMenuItem& menu_root) {
  ProfileNode root;
  CopyMenuItems(menu_root, &root);
  return root;
}

ProfileNode TreeFromNames(const std::vector<std::string>& file_names) {
  ProfilesMenuModel model;
  model.BuildFromNames(SelectProfileNames(file_names));
  return TreeFromMenu(model.root());
}

std::string ItemPath(const std::string& base, const std::vector<std::string>& folders,
                     const std::string& label, bool profile) {
  std::string name;
  // Folders "Work" and "EU" with the profile label "db" give the file name "Work.EU.db.ssh".
  for (const std::string& folder : folders) name += folder + ".";
  name += label;
  if (profile) name += ".ssh";
  return JoinPath(base, name);
}

std::vector<std::string> LabelsOfProfilePath(const std::string& path) {
  std::string name = BaseName(path);
  // The last four characters are cut without checking that they are ".ssh"; a shorter name has no
  // labels.
  if (name.size() < 4) return {};
  name.resize(name.size() - 4);
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    // For the last label dot is npos, and the huge count is clamped by substr to the rest of the
    // name.
    labels.push_back(name.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return labels;
}

std::string PathAfterMove(const std::string& path, const std::string& from, const std::string& to,
                          bool folder) {
  if (path == from) return to;
  // The dot test keeps a similar name apart: moving "/p/Work" to "/p/Job" turns "/p/Work.db.ssh"
  // into "/p/Job.db.ssh" but leaves "/p/Workshop.db.ssh" alone. The size test also keeps the index
  // in range.
  if (folder && path.size() > from.size() + 1 && path.compare(0, from.size(), from) == 0 &&
      path[from.size()] == '.')
    return to + path.substr(from.size());
  return path;
}

ProfileNameCheck CheckLabel(const std::string& label, ItemKind kind,
                            const std::vector<Sibling>& siblings, int self) {
  if (label.empty()) return ProfileNameCheck::kEmpty;
  // The dot is refused because it separates folder levels in a file name; a label holding one
  // would read back as two.
  if (label.find_first_of("\\/:*?\"<>|.") != std::string::npos)
    return ProfileNameCheck::kIllegalCharacter;
  const std::string lower = Lower(label);
  for (size_t i = 0; i < siblings.size(); ++i) {
    // A folder and a profile may share a label, and the edited item never clashes with itself.
    if (static_cast<int>(i) == self || siblings[i].kind != kind) continue;
    if (Lower(siblings[i].label) == lower) return ProfileNameCheck::kTaken;
  }
  return ProfileNameCheck::kOk;
}

bool CanDropOn(const DropTarget& target) {
  return target.kind == ItemKind::kFolder && !target.is_parent_of_dragged &&
         !target.is_dragged_or_beneath;
}

PasteAction DecidePaste(const PasteRequest& request) {
  if (!request.has_clipboard) return PasteAction::kNone;
  // Tested before the cut case, so an item pasted onto itself is refused rather than ignored.
  if (request.target_is_clipboard_or_beneath) return PasteAction::kRefused;
  // The Quick Connect item stands for the default profile, which is never
  // copied under another name.
  if (request.clipboard_kind == ItemKind::kQuickConnect) return PasteAction::kRefused;
  if (request.cut && request.target_is_clipboard_parent) return PasteAction::kNone;
  return PasteAction::kPaste;
}

void RenameRecords::Record(const std::string& old_name, const std::string& new_name) {
  // Updating the earlier entry keeps one record per original name: after A -> B, deleting B leaves
  // A -> "". Deleted entries are passed over, as their empty name stands for no file.
  for (size_t i = 0; i < new_.size(); ++i)
    if (!new_[i].empty() && new_[i] == old_name) {
      new_[i] = new_name;
      return;
    }
  old_.push_back(old_name);
  new_.push_back(new_name);
}

std::string RenameRecords::Follow(const std::string& path) const {
  // Matches whole paths only. Profiles in a moved folder are still found, because MoveFolderFiles
  // records each file besides the folder prefixes.
  for (size_t i = 0; i < old_.size(); ++i)
    if (old_[i] == path) return new_[i];
  return path;
}

int RenameFile(const std::string& from, const std::string& to) {
  // Without this, renaming a file to its own name would fail with EEXIST.
  if (from == to) return 0;
  // The flag makes the kernel test for the target and rename in one step, so no file created in
  // between can be overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without the flag: a hard link refuses an existing name
  // the same way.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  // Both names now point to the same file. If the old one can't be removed, the new one is taken
  // away again so that the profile does not appear twice.
  if (unlink(from.c_str()) != 0) {
    error = errno;
    unlink(to.c_str());
    return error;
  }
  return 0;
}

int CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  if (int error = platform::ReadWholeFile(from, kMaxProfileSize, &bytes)) return error;
  std::string temp;
  if (int error = WriteTemporary(DirName(to), bytes, &temp)) return error;
  int error = RenameFile(temp, to);
  // A refused rename, such as onto an existing name, leaves the temporary file where it was.
  if (error) unlink(temp.c_str());
  return error;
}

int DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

int ProfileFiles::MoveProfile(const std::string& from, const std::string& to) {
  int error = RenameFile(from, to);
  if (!error) records_.Record(from, to);
  return error;
}

int ProfileFiles::DeleteProfile(const std::string& path) {
  int error = DeleteFile(path);
  if (!error) records_.Record(path, std::string());
  return error;
}

// Stops at the first error and undoes nothing itself; `done` lists the files moved so far for
// MoveFolder to put back.
int ProfileFiles::MoveFolderFiles(const ProfileNode& folder, const std::string& from_prefix,
                                  const std::string& to_prefix, std::vector<Done>* done) {
  for (const ProfileNode& child : folder.children) {
    const std::string from = from_prefix + "." + child.label;
    const std::string to = to_prefix + "." + child.label;
    if (child.kind == ItemKind::kFolder) {
      // An empty subfolder exists only in the tree and has no files to move, so no prefix is
      // recorded.
      if (child.children.empty()) continue;
      records_.Record(from, to);
      if (int error = MoveFolderFiles(child, from, to, done)) return error;
      continue;
    }
    if (int error = RenameFile(from + ".ssh", to + ".ssh")) return error;
    records_.Record(from + ".ssh", to + ".ssh");
    done->push_back({from + ".ssh", to + ".ssh"});
  }
  return 0;
}

int ProfileFiles::MoveFolder(const ProfileNode& folder, const std::string& from_prefix,
                             const std::string& to_prefix) {
  // A full copy is needed because Record may rewrite older entries instead of adding new ones, so
  // cutting the lists back to their former length would not restore them.
  const RenameRecords before = records_;
  records_.Record(from_prefix, to_prefix);
  std::vector<Done> done;
  int error = MoveFolderFiles(folder, from_prefix, to_prefix, &done);
  if (error) {
    // Undone last move first, straight through RenameFile so that nothing more is recorded.
    for (auto it = done.rbegin(); it != done.rend(); ++it) RenameFile(it->to, it->from);
    records_ = before;
  }
  return error;
}

int ProfileFiles::CopyFolderFiles(const ProfileNode& folder, const std::string& from_prefix,
                                  const std::string& to_prefix, std::vector<std::string>* made) {
  for (const ProfileNode& child : folder.children) {
    const std::string from = from_prefix + "." + child.label;
    const std::string to = to_prefix + "." + child.label;
    if (child.kind == ItemKind::kFolder) {
      if (int error = CopyFolderFiles(child, from, to, made)) return error;
      continue;
    }
    if (int error = CopyFile(from + ".ssh", to + ".ssh")) return error;
    made->push_back(to + ".ssh");
  }
  return 0;
}

int ProfileFiles::CopyFolder(const ProfileNode& folder, const std::string& from_prefix,
                             const std::string& to_prefix) {
  std::vector<std::string> made;
  int error = CopyFolderFiles(folder, from_prefix, to_prefix, &made);
  // `made` holds only files this call created, since CopyFile refuses existing names; a profile
  // that was already at the target is therefore not deleted here.
  if (error)
    for (const std::string& path : made) DeleteFile(path);
  return error;
}

namespace {

// The profiles ("*.ssh") or backups ("*.ssh.bak") of a folder.
std::vector<std::string> FilesOf(const std::string& folder, const char* pattern) {
  std::vector<std::string> files;
  ListDirectoryFiles(&files, folder, pattern);
  return files;
}

// Lets a loop carry on past a failure and still report the earliest error.
void KeepFirst(int error, int* first) {
  if (error && !*first) *first = error;
}

}  // namespace

int ProfileFiles::BackupAll(const std::function<int(const std::string& path)>& rewrite) {
  const std::vector<std::string> profiles = FilesOf(base_, "*.ssh");
  int first_error = 0;
  for (const std::string& path : profiles) {
    std::string bytes;
    int error = platform::ReadWholeFile(path, kMaxProfileSize, &bytes);
    if (!error) error = platform::WriteFileAtomically(path + ".bak", bytes);
    KeepFirst(error, &first_error);
  }
  // A second pass, so that the backup copying for every profile comes before the first rewrite
  // changes a file. An empty function skips it.
  if (rewrite)
    for (const std::string& path : profiles) KeepFirst(rewrite(path), &first_error);
  return first_error;
}

int ProfileFiles::RestoreAll() {
  // Listed before anything is deleted, so that a folder without backups is left untouched.
  const std::vector<std::string> backups = FilesOf(base_, "*.ssh.bak");
  if (backups.empty()) return ENOENT;
  int first_error = 0;
  // The profiles must go first, because RenameFile will not replace an existing one. A profile
  // that has no backup is deleted too.
  for (const std::string& path : FilesOf(base_, "*.ssh")) KeepFirst(DeleteFile(path), &first_error);
  for (const std::string& backup : backups)
    KeepFirst(RenameFile(backup, backup.substr(0, backup.size() - 4)), &first_error);
  return first_error;
}

int ProfileFiles::DeleteBackups() {
  int first_error = 0;
  for (const std::string& path : FilesOf(base_, "*.ssh.bak")) KeepFirst(DeleteFile(path), &first_error);
  return first_error;
}

// Unlike MoveFolder, this carries on after a failure and restores nothing. Each deleted file is
// recorded through DeleteProfile; the folder prefix gets no record.
int ProfileFiles::DeleteFolder(const ProfileNode& folder, const std::string& prefix) {
  int first_error = 0;
  for (const ProfileNode& child : folder.children) {
    const std::string path = prefix + "." + child.label;
    int error =
        child.kind == ItemKind::kFolder ? DeleteFolder(child, path) : DeleteProfile(path + ".ssh");
    if (error && !first_error) first_error = error;
  }
  return first_error;
}

}  // namespace profiles

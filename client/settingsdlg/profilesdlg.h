// The Profiles dialog without its window: the tree of the user's profiles
// (the dots of a file name are folder levels), the paths of its items, the
// check of a new label, the record of renames the frames follow afterwards,
// which pastes and drops are allowed, and the file operations behind a
// rename, delete, move or copy.
//
// No file operation replaces an existing file: a rename or copy onto a name
// that exists fails with EEXIST and leaves both files as they were.  A copy
// is written to a temporary file beside its target first and renamed into
// place, so a failed copy leaves no half-written profile behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/shell/addprofile.h"

struct ProfileMenuItem;

namespace profiles {

// The image of a tree item is its kind.
enum class ItemKind { kFolder = 0, kProfile = 1, kQuickConnect = 2 };

// One item of the tree (the Profiles root is a folder).
struct ProfileNode {
  std::string label;
  ItemKind kind = ItemKind::kFolder;
  std::vector<ProfileNode> children;
};

// The items under "Profiles" from the Profiles menu's items, in menu order,
// without the Quick Connect command: a submenu becomes a folder, a command a
// profile.
ProfileNode TreeFromMenu(const ProfileMenuItem& menu_root);
// The same from the file names of a folder (as the Profiles menu picks and
// sorts them).
ProfileNode TreeFromNames(const std::vector<std::string>& file_names);

// The path of an item: base, "/", each ancestor folder's label followed by
// ".", the label, and ".ssh" for a profile.  A folder's path is its prefix
// (no trailing dot).
std::string ItemPath(const std::string& base, const std::vector<std::string>& folders,
                     const std::string& label, bool profile);

// The labels that lead to a profile file's item: the file name without its
// folder and its last four characters, split at the dots.
std::vector<std::string> LabelsOfProfilePath(const std::string& path);

// Where `path` is after the item at `from` moved to `to`: a profile's own
// path, or for a folder (a prefix) any path beneath it; else `path`.
std::string PathAfterMove(const std::string& path, const std::string& from, const std::string& to,
                          bool folder);

// A sibling already in the tree: its label and kind.
struct Sibling {
  std::string label;
  ItemKind kind;
};
// Checks an edited label: empty, one of \ / : * ? " < > | ., or the label of
// another item of the same kind under the same parent (compared in lower
// case).  `self` (index into siblings, -1 for none) is the edited item.
ProfileNameCheck CheckLabel(const std::string& label, ItemKind kind,
                            const std::vector<Sibling>& siblings, int self);

// Whether a dragged item may be dropped on a target: never on a profile or
// Quick Connect, on the dragged item's present parent, on the item itself
// or anything beneath it.
struct DropTarget {
  ItemKind kind;
  bool is_parent_of_dragged;
  bool is_dragged_or_beneath;
};
bool CanDropOn(const DropTarget& target);

// What Paste does with the clipboard item on a target.
enum class PasteAction {
  kNone,     // nothing on the clipboard, or a cut item into its own parent
  kRefused,  // onto the clipboard item or beneath it, or a copy of Quick Connect
  kPaste,
};
struct PasteRequest {
  bool has_clipboard;
  ItemKind clipboard_kind;
  bool cut;
  bool target_is_clipboard_parent;
  bool target_is_clipboard_or_beneath;
};
PasteAction DecidePaste(const PasteRequest& request);

// The renames of one dialog run as two parallel lists (full paths of
// profile files, prefixes of folders; an empty new name is a deletion).
class RenameRecords {
 public:
  // An old name that an earlier rename produced takes the new one, so a
  // chain A -> B -> C is kept as A -> C.
  void Record(const std::string& old_name, const std::string& new_name);
  const std::vector<std::string>& old_names() const { return old_; }
  const std::vector<std::string>& new_names() const { return new_; }
  // Where a profile file went: its new path ("" when deleted); the path
  // itself when it was not renamed.
  std::string Follow(const std::string& path) const;

 private:
  std::vector<std::string> old_, new_;
};

// File operations: 0 or an errno value.  Renames, moves and copies never
// replace an existing file (EEXIST).
int RenameFile(const std::string& from, const std::string& to);
int CopyFile(const std::string& from, const std::string& to);
int DeleteFile(const std::string& path);

// The operations of the dialog on profiles and whole folders.  Each records
// what it changed; a failure part way undoes what was already moved and
// drops its records, so the files and the lists stay as they were.
class ProfileFiles {
 public:
  explicit ProfileFiles(std::string base) : base_(std::move(base)) {}

  const std::string& base() const { return base_; }
  RenameRecords& records() { return records_; }
  const RenameRecords& records() const { return records_; }

  // One profile file renamed or moved.
  int MoveProfile(const std::string& from, const std::string& to);
  int DeleteProfile(const std::string& path);
  // Every profile beneath `folder` (whose files start with `from_prefix` +
  // ".") to the same names under `to_prefix`; the prefix renames of the
  // folder and of each non-empty subfolder are recorded.
  int MoveFolder(const ProfileNode& folder, const std::string& from_prefix,
                 const std::string& to_prefix);
  // The copies of a folder's profiles under `to_prefix` (nothing recorded).
  int CopyFolder(const ProfileNode& folder, const std::string& from_prefix,
                 const std::string& to_prefix);
  // Every profile file beneath the folder deleted.
  int DeleteFolder(const ProfileNode& folder, const std::string& prefix);

  // The backups of the whole folder (not recorded: the profiles keep their
  // names).  0 or the first errno.
  // Every profile "<name>.ssh" copied to "<name>.ssh.bak", replacing an
  // older backup, then `rewrite` run on each profile (the dialog reads it
  // into the settings and writes it back).
  int BackupAll(const std::function<int(const std::string& path)>& rewrite);
  // Every profile deleted, then every backup renamed to its profile's name.
  // Without any backup nothing is deleted (ENOENT).
  int RestoreAll();
  // Every backup deleted.
  int DeleteBackups();

 private:
  struct Done {
    std::string from, to;
  };
  int MoveFolderFiles(const ProfileNode& folder, const std::string& from_prefix,
                      const std::string& to_prefix, std::vector<Done>* done);
  int CopyFolderFiles(const ProfileNode& folder, const std::string& from_prefix,
                      const std::string& to_prefix, std::vector<std::string>* made);

  std::string base_;
  RenameRecords records_;
};

}  // namespace profiles

// The remote folder cache of a file-transfer window: one directory entry
// as the SFTP listing gave it, and the cache of one folder of the remote
// tree (its own entry, whether it has been listed, and its non-folder
// entries in listing order; sub-folders are child items of the tree).
// No wx: the tree model, the remote list and their tests share it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// Mode bits of an entry (the SFTP permissions with the file-type bits).
constexpr uint32_t kModeTypeMask = 0xF000;
constexpr uint32_t kModePipe = 0x1000;
constexpr uint32_t kModeCharDevice = 0x2000;
constexpr uint32_t kModeFolder = 0x4000;
constexpr uint32_t kModeBlockDevice = 0x6000;
constexpr uint32_t kModeRegular = 0x8000;
constexpr uint32_t kModeLink = 0xA000;
constexpr uint32_t kModeSocket = 0xC000;
// Our own mark on a folder reached through a symbolic link.
constexpr uint32_t kModeLinkedFolder = 0x1000000;

struct CFileEntry {
  // 1 for a folder (also one reached through a link), 0 otherwise; the
  // recursive permission change marks the entries it makes itself with 239.
  uint32_t folder = 0;
  // One path component (the full remote path in the recursive operations'
  // temporary entries).
  std::string name;
  uint64_t size = 0;      // bytes; 0 for folders
  int64_t mtime = 0;      // seconds since 1970-01-01 UTC
  uint32_t mode = 0;      // permissions, type bits, kModeLinkedFolder
  std::string type_text;  // the remote list's Type column (set by the list)
};

class CFileEntryList {
 public:
  CFileEntryList() = default;
  CFileEntryList(const CFileEntryList&) = delete;
  CFileEntryList& operator=(const CFileEntryList&) = delete;

  // Takes the entry that describes the folder itself (the previous one goes).
  void SetFolderEntry(CFileEntry* entry) { folder_entry_.reset(entry); }
  CFileEntry* GetFolderEntry() const { return folder_entry_.get(); }
  bool IsListed() const { return listed_; }
  // Once listed, a folder stays listed.
  void SetListed() { listed_ = true; }
  // Appends an entry and owns it.
  void AddEntry(CFileEntry* entry) { entries_.emplace_back(entry); }
  // The internal iteration: null when empty, at the end, or (for the next
  // entry) before any iteration was started.
  CFileEntry* GetFirstEntry() {
    cursor_ = 0;
    return entries_.empty() ? nullptr : entries_[cursor_++].get();
  }
  CFileEntry* GetNextEntry() {
    if (cursor_ == 0 || cursor_ >= entries_.size()) return nullptr;
    return entries_[cursor_++].get();
  }
  size_t size() const { return entries_.size(); }
  CFileEntry* at(size_t i) const { return entries_[i].get(); }

 private:
  std::unique_ptr<CFileEntry> folder_entry_;
  bool listed_ = false;
  std::vector<std::unique_ptr<CFileEntry>> entries_;
  size_t cursor_ = 0;
};

// Opening remote files locally: copy names, roads and edited copies.
#include "client/filetransfer/remoteopenrules.h"

#include "platform/pathutil.h"

namespace {

// Settles three things about remote files opened locally: which free path a copy gets, which mode
// an open request becomes, and which edited copies have changed. File existence and modified times
// come in through callbacks, so nothing here reads the disk itself. The entries of an
// EditedFileList are the one state kept between calls: Register fills them, and the two Take
// methods report from them and shrink them.
bool IsSingleComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool Later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

std::string LocalCopyPath(const std::string& folder, const std::string& name,
                          const std::function<bool(const std::string&)>& exists) {
  if (!IsSingleComponent(name)) return std::string();
  std::string path = JoinPath(folder, name);
  // The last dot splits the name: "a.tar.gz" becomes "a.tar (1).gz", and ".profile", whose stem is
  // empty, becomes " (1).profile".
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int counter = 1; exists(path); ++counter)
    path = JoinPath(folder, stem + " (" + std::to_string(counter) + ")" + extension);
  return path;
}

int ResolveOpenMode(int mode, bool has_open_verb) {
  if (mode != kRemoteOpenOpen) return mode;
  return has_open_verb ? kRemoteOpenVerb : kRemoteOpenView;
}

void EditedFileList::Register(const std::string& remote_path, const std::string& local_path,
                              const struct timespec& modified) {
  for (EditedFile& entry : entries_) {
    if (entry.remote_path == remote_path || entry.local_path == local_path) {
      entry.remote_path = remote_path;
      entry.local_path = local_path;
      entry.modified = modified;
      return;
    }
  }
  entries_.push_back({remote_path, local_path, modified});
}

std::vector<EditedFile> EditedFileList::TakeChanged(const ModifiedTimeReader& read_time) {
  std::vector<EditedFile> changed;
  // Walking down from the end lets the erase shift just entries already visited, and testing
  // before the decrement stops at 0 without wrapping the unsigned index.
  for (size_t i = entries_.size(); i-- > 0;) {
    struct timespec now {};
    if (!read_time(entries_[i].local_path, &now)) {
      entries_.erase(entries_.begin() + static_cast<long>(i));
      continue;
    }
    // An equal or older time counts as unchanged.
    if (!Later(now, entries_[i].modified)) continue;
    entries_[i].modified = now;
    changed.push_back(entries_[i]);
  }
  return changed;
}

std::vector<EditedFile> EditedFileList::TakeAll() {
  std::vector<EditedFile> all;
  all.swap(entries_);
  return all;
}

EditedFileAction ActionForChangedFile(int auto_upload) {
  switch (auto_upload) {
    case 0:
      return kEditedFileIgnore;
    case 1:
      return kEditedFileUpload;
    default:
      return kEditedFileAsk;
  }
}

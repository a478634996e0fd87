// Opening remote files in local applications, the rules without a window:
// where a file's temporary copy goes, which road an open request takes,
// and the watch over copies opened for editing (which of them changed
// since they were last looked at).
//
//   std::string local = LocalCopyPath(folder, "report.txt", FileExists);
//   if (local.empty()) ...;          // a name that is no single component
//   // "folder/report.txt", or "folder/report (1).txt" when that exists
#pragma once

#include <time.h>

#include <functional>
#include <string>
#include <vector>

// The roads of CFileList::OpenRemoteFile.
enum RemoteOpenMode {
  kRemoteOpenView = 0,  // ApplicationToExecute (or the desktop opener)
  kRemoteOpenOpen = 1,  // the desktop's default application, else a view
  kRemoteOpenEdit = 2,  // ApplicationToExecute, then the copy goes back
  kRemoteOpenVerb = 3,  // a given application of the desktop, then back
};

// The path of the local copy of the remote file `name` in folder:
// folder/name, or, while a file of that path exists, "name (n)" for a name
// without ".", else the part before the last "." with " (n)" and then the
// rest, n counting from 1.  "" when name is not a single path component
// (empty, ".", "..", or holding "/"): a server's name never leads out of
// the folder.
std::string LocalCopyPath(const std::string& folder, const std::string& name,
                          const std::function<bool(const std::string&)>& exists);

// An open request becomes the default application's "open" verb when the
// desktop has one for the name, else a view; other modes stay.
int ResolveOpenMode(int mode, bool has_open_verb);

// A local copy opened for editing and where it came from.
struct EditedFile {
  std::string remote_path;
  std::string local_path;
  struct timespec modified = {0, 0};  // the copy's time when last looked at
};

// Reads a local file's modified time (false: it cannot be read).
using ModifiedTimeReader = std::function<bool(const std::string&, struct timespec*)>;

class EditedFileList {
 public:
  // Adds an entry, or updates the first one with the same remote or local
  // path (both paths and the time).
  void Register(const std::string& remote_path, const std::string& local_path,
                const struct timespec& modified);
  // The check when the window gets the focus back: the entries are walked
  // from the last to the first; one whose copy's time cannot be read is
  // forgotten; one whose time is later than the stored one takes the new
  // time and is returned (in walk order).  So a change is reported once,
  // whatever is done about it.
  std::vector<EditedFile> TakeChanged(const ModifiedTimeReader& read_time);
  const std::vector<EditedFile>& entries() const { return entries_; }
  // Forgets every entry and gives them back.
  std::vector<EditedFile> TakeAll();

 private:
  std::vector<EditedFile> entries_;
};

// What the window does about a changed copy, by AutoUploadEditedFiles.
enum EditedFileAction {
  kEditedFileIgnore = 0,  // 0: nothing
  kEditedFileUpload = 1,  // 1: sent back at once
  kEditedFileAsk = 2,     // 2 (and any other value): asked first
};
EditedFileAction ActionForChangedFile(int auto_upload);

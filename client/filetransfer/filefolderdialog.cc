// The file and folder chooser.
#include "client/filetransfer/filefolderdialog.h"

#include "client/shell/msgbox_compat.h"

namespace {
// Holds what a chooser asks for and hands out its chosen names by position. The constructor turns
// the flag bits into fields of the request, and SetFolderMode can change the mode afterwards. The
// backend and the last path are function-local statics, built on first use and shared by all
// choosers of the process.
FileFolderDialogBackend& Backend() {
  static FileFolderDialogBackend backend;
  return backend;
}
std::string& LastPath() {
  static std::string path;
  return path;
}
}  // namespace

FileFolderDialogBackend SetFileFolderDialogBackend(FileFolderDialogBackend backend) {
  FileFolderDialogBackend previous = std::move(Backend());
  Backend() = std::move(backend);
  return previous;
}

std::string FileDialogWildcard(const std::string& filter) { return filter; }

CFileFolderDialog::CFileFolderDialog(bool open, const std::string&, const std::string& file_name,
                                     long flags, const std::string& filter, wxWindow* parent) {
  request_.open = open;
  request_.initial_name = file_name;
  request_.multiple = (flags & kFileDialogMultiple) != 0;
  request_.must_exist = (flags & kFileDialogMustExist) != 0;
  request_.wildcard = FileDialogWildcard(filter);
  request_.parent = parent;
}
void CFileFolderDialog::SetFolderMode(bool folder_mode) { request_.folder_mode = folder_mode; }
int CFileFolderDialog::DoModal() { return IDCANCEL; }
size_t CFileFolderDialog::GetStartPosition() const { return names_.empty() ? 0 : 1; }
std::string CFileFolderDialog::GetNextPathName(size_t& pos) const {
  if (pos == 0 || pos > names_.size()) return pos = 0, "";
  std::string name = names_[pos - 1];
  // Positions count from 1 so that 0 can mean the end. With two names, position 1 gives the first
  // and moves to 2, then position 2 gives the second and sets 0.
  pos = pos < names_.size() ? pos + 1 : 0;
  return name;
}
std::string CFileFolderDialog::GetResolvedPathName() const { return chosen_path_; }
std::string CFileFolderDialog::LastChosenPath() { return LastPath(); }

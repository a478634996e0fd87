// The file and folder chooser over the toolkit's file and folder dialogs.
#include "client/filetransfer/filefolderdialog.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "client/res/resstrings.h"
#include "wxcommon/msgbox_compat.h"
#include "wxcommon/wxtext_wx.h"
#include "platform/pathutil.h"

namespace {

// Asks the user for files or a folder and keeps the answer for reading after the dialog has
// closed. DoModal completes the request, passes it to an installed backend or else to the
// toolkit's dialog, and stores the names and path when the answer is IDOK. The backend and the
// last path are shared by all choosers, so a backend must be installed before the DoModal call it
// is meant to serve.
FileFolderDialogBackend& Backend() {
  static FileFolderDialogBackend backend;
  return backend;
}

std::string& LastPath() {
  static std::string path;
  return path;
}

FileFolderAnswer ShowFolderDialog(const FileFolderRequest& request) {
  FileFolderAnswer answer;
  wxDirDialog dialog(request.parent, WxTextFromBytes(request.title),
                     WxTextFromBytes(request.initial_folder), wxDD_DEFAULT_STYLE);
  // A fresh answer has result 2 and no folder or names, so returning it untouched reports a
  // cancel.
  if (dialog.ShowModal() != wxID_OK) return answer;
  answer.result = IDOK;
  answer.folder = dialog.GetPath().utf8_string();
  return answer;
}

FileFolderAnswer ShowFileDialog(const FileFolderRequest& request) {
  FileFolderAnswer answer;
  long style = request.open ? wxFD_OPEN : wxFD_SAVE;
  if (request.open && request.multiple) style |= wxFD_MULTIPLE;
  if (request.open && request.must_exist) style |= wxFD_FILE_MUST_EXIST;
  wxFileDialog dialog(request.parent, WxTextFromBytes(request.title),
                      WxTextFromBytes(request.initial_folder), WxTextFromBytes(request.initial_name),
                      WxTextFromBytes(request.wildcard), style);
  if (dialog.ShowModal() != wxID_OK) return answer;
  wxArrayString paths;
  // Tests the style and not request.multiple: a save dialog may have been asked for several files
  // but did not get the flag, and its one path comes from GetPath.
  if (style & wxFD_MULTIPLE)
    dialog.GetPaths(paths);
  else
    paths.Add(dialog.GetPath());
  answer.result = IDOK;
  // The folder of the chosen files: a typed path may name another folder
  // than the one the dialog shows.
  answer.folder = paths.empty() ? dialog.GetDirectory().utf8_string()
                                : DirNameOrEmpty(paths[0].utf8_string());
  for (const wxString& path : paths) answer.names.push_back(BaseName(path.utf8_string()));
  return answer;
}

FileFolderAnswer ShowToolkitDialog(const FileFolderRequest& request) {
  return request.folder_mode ? ShowFolderDialog(request) : ShowFileDialog(request);
}

}  // namespace

FileFolderDialogBackend SetFileFolderDialogBackend(FileFolderDialogBackend backend) {
  FileFolderDialogBackend previous = std::move(Backend());
  // A moved-from std::function has an unspecified value, so this assignment is what gives the
  // backend a defined state again.
  Backend() = std::move(backend);
  return previous;
}

CFileFolderDialog::CFileFolderDialog(bool open, const std::string& default_ext,
                                     const std::string& file_name, long flags,
                                     const std::string& filter, wxWindow* parent) {
  (void)default_ext;  // the toolkit adds no extension of its own
  request_.open = open;
  request_.initial_name = file_name;
  request_.multiple = (flags & kFileDialogMultiple) != 0;
  request_.must_exist = (flags & kFileDialogMustExist) != 0;
  request_.wildcard = FileDialogWildcard(filter);
  request_.parent = parent;
}

void CFileFolderDialog::SetFolderMode(bool folder_mode) { request_.folder_mode = folder_mode; }

int CFileFolderDialog::DoModal() {
  request_.ok_caption = ok_caption_.size() >= 2
                            ? ok_caption_
                            : LoadResString(request_.folder_mode ? 33102 : 33103);
  FileFolderAnswer answer = Backend() ? Backend()(request_) : ShowToolkitDialog(request_);
  // Cleared before the result is checked, so a cancelled second run leaves no names of the first
  // one. The chosen path stays as it was.
  names_.clear();
  if (answer.result != IDOK) return IDCANCEL;
  if (!request_.folder_mode) names_ = answer.names;
  chosen_path_ = answer.folder;
  LastPath() = chosen_path_;
  return IDOK;
}

size_t CFileFolderDialog::GetStartPosition() const { return names_.empty() ? 0 : 1; }

std::string CFileFolderDialog::GetNextPathName(size_t& pos) const {
  if (pos == 0 || pos > names_.size()) {
    pos = 0;
    return "";
  }
  std::string name = names_[pos - 1];
  // Steps to the next one-based position, or to 0 after the last name. With three names the caller
  // sees 1, 2, 3 and then 0, which ends its loop.
  pos = pos < names_.size() ? pos + 1 : 0;
  return name;
}

std::string CFileFolderDialog::GetResolvedPathName() const { return LastPath(); }

std::string CFileFolderDialog::LastChosenPath() { return LastPath(); }

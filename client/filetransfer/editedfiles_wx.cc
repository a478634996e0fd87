// Remote files opened for editing: the tree keeps their local copies with
// the copies' times; the frame looks at them when it gets the focus back
// and sends a changed copy to where it came from (asking first when so
// configured); the copies go when the session ends.
#include <wx/window.h>
// (after a wx header: it needs what they bring)
#include <wx/weakref.h>

#include "client/filetransfer/filehelpers.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/framefiletransfer_wx.h"
#include "client/filetransfer/transferjob.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/tempfiles.h"
#include "qsh32/core/sshdebug.h"
#include "wxcommon/messagebox.h"

#define SSH_DEBUG_MODULE "winFrameFileTransfer"

struct CFileTree::EditedFiles {
  EditedFileList list;
};

void CFileTree::RegisterEditedFile(const std::string& remote_path, const std::string& local_path) {
  struct timespec modified {};
  if (!GetFileModifiedTime(local_path, &modified)) return;  // nothing to watch
  if (!edited_) edited_ = new EditedFiles;
  edited_->list.Register(remote_path, local_path, modified);
}

void CFileTree::SetCheckEditedFiles(bool on) {
  if (frame_) frame_->SetCheckEditedFiles(on);
}

std::vector<EditedFile> CFileTree::TakeChangedEditedFiles() {
  if (!edited_) return {};
  return edited_->list.TakeChanged(GetFileModifiedTime);
}

void CFileTree::DeleteEditedFiles() {
  if (!edited_) return;
  for (const EditedFile& file : edited_->list.TakeAll()) {
    // Only below the temporary base, never through a link.
    if (!DeleteDirectoryTree(file.local_path))
      SSH_DEBUG(3, ("edited copy %s not deleted", file.local_path.c_str()));
  }
}

size_t CFileTree::CountEditedFiles() const { return edited_ ? edited_->list.entries().size() : 0; }

void CFileTree::DestroyEditedFiles() {
  delete edited_;
  edited_ = nullptr;
}

namespace {

// The upload of a changed copy is done: the window shows the folder anew.
void CBEditedFileUploaded(int, void* context) {
  auto* frame = static_cast<wxWeakRef<CFrameFileTransfer>*>(context);
  if (*frame && (*frame)->IsSessionOpen()) (*frame)->GetFileTree()->Refresh(nullptr);
  delete frame;
}

}  // namespace

void CFrameFileTransfer::CheckEditedFiles() {
  // A question below lets the window be activated again meanwhile.
  if (!m_checkEditedFiles || m_checkingEditedFiles || !m_fileTree) return;
  m_checkingEditedFiles = true;
  CConfigStorage* settings = GetSettings();
  int auto_upload = settings ? settings->GetInt(setting::kAutoUploadEditedFiles) : 2;
  wxWeakRef<CFrameFileTransfer> alive(this);
  for (const EditedFile& file : m_fileTree->TakeChangedEditedFiles()) {
    EditedFileAction action = ActionForChangedFile(auto_upload);
    if (action == kEditedFileIgnore) continue;
    if (action == kEditedFileAsk &&
        ShowMessageBox(FormatResString(61359, {file.remote_path}), LoadResString(61358).c_str(),
                       MB_OKCANCEL, MB_ICONQUESTION, 1) != IDOK)
      continue;
    if (!alive) return;
    if (!IsSessionOpen()) continue;
    auto* job = new CFileTransfer(this);
    auto* context = new wxWeakRef<CFrameFileTransfer>(this);
    if (job->UploadFile(m_fileTree->GetFileClient(), file.local_path, file.remote_path,
                        CBEditedFileUploaded, context) != 0) {
      delete context;
      delete job;  // never started
    }
  }
  m_checkingEditedFiles = false;
}

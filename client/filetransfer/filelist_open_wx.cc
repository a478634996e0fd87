// Opening a remote file in a local application: a temporary copy is
// downloaded into a new work directory, then viewed, edited (and sent back
// when the editor has ended, or watched by the window) or opened with an
// application of the desktop.
#include <wx/window.h>
// (after a wx header: it needs what they bring)
#include <wx/weakref.h>

#include <string>

#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/localfilemodel.h"
#include "client/filetransfer/remoteopenrules.h"
#include "client/filetransfer/shellverbs.h"
#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/waitprocessdialog_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/tempfiles.h"
#include "client/settings/userdirs.h"
#include "client/shell/clientapp_wx.h"
#include "platform/shellopen.h"
#include "qsh32/core/ssheloop.h"
#include "wxcommon/messagebox.h"

namespace {

// One open of a remote file, from the start of its download to the end of
// the road.
struct OpenRemoteFileRecord {
  wxWeakRef<CFileList> list;  // the list may go while the road runs
  std::string local_path;
  std::string remote_path;
  CFileTransfer* job = nullptr;  // the download (it deletes itself)
  std::string verb;              // kRemoteOpenVerb: the application's id
  int mode = kRemoteOpenView;
};

int SettingInt(int id, int fallback) {
  return GetSettings() ? GetSettings()->GetInt(id) : fallback;
}

std::string SettingText(int id) {
  return GetSettings() ? GetSettings()->GetCString(id) : std::string();
}

CFileTree* TreeOf(const OpenRemoteFileRecord* record) {
  return record->list ? record->list->GetFileTree() : nullptr;
}

// The end of a road: the window checks its edited files again.
void EndRoad(OpenRemoteFileRecord* record) {
  if (CFileTree* tree = TreeOf(record)) tree->SetCheckEditedFiles(true);
  delete record;
}

void ReapQuietly(pid_t, int, void*) {}

// A child nobody waits for is still reaped.
void ReapLater(long pid) {
  if (pid > 0) ssh_event_loop_register_process(static_cast<pid_t>(pid), ReapQuietly, nullptr);
}

// Starts ApplicationToExecute with the path as one more argument, or the
// desktop's handler when the setting is empty or names a program that is
// not installed.
// For an edit the handler is the type's default application, whose end can
// be waited for.  The child's pid, 0 when there is none to wait for, -1
// when nothing started.
long StartApplication(const std::string& path, bool edit) {
  localfiles::OpenChoice choice =
      localfiles::ChooseOpen(path, SettingText(setting::kApplicationToExecute), true, false);
  localfiles::UseOpenerForMissingProgram(&choice, false);
  if (choice.use_opener) {
    if (edit) return LaunchShellVerb(std::string(), path);
    return platform::ShellOpen(path) ? 0 : -1;
  }
  pid_t pid = 0;
  if (choice.argv.empty() || !StartProcess(choice.argv, &pid)) return -1;
  return pid;
}

// The copy of an edit opened with AutoUploadEditedFiles set: the window
// watches it from now on.
void CBRegisterEditedFile(void* context) {
  auto* record = static_cast<OpenRemoteFileRecord*>(context);
  if (CFileTree* tree = TreeOf(record))
    tree->RegisterEditedFile(record->remote_path, record->local_path);
  EndRoad(record);
}

// The edited copy goes back where it came from.
void SendBack(OpenRemoteFileRecord* record) {
  CFileList* list = record->list;
  CFileTree* tree = TreeOf(record);
  SshFileClient client = tree ? tree->GetFileClient() : nullptr;
  if (client) {
    auto* job = new CFileTransfer(list->GetFrame());
    if (job->UploadFile(client, record->local_path, record->remote_path, nullptr, list) == 0)
      return;
    delete job;  // never started
  }
  ShowMessageBoxById(3000, 0, MB_OK, MB_ICONEXCLAMATION, 1);
}

// After the download: the application is started and, for an edit, waited
// for.  Runs from the event loop, never inside the job's own callback, so
// that the Waiting dialog's loop does not run under the job.
void ContinueRoad(void* context) {
  auto* record = static_cast<OpenRemoteFileRecord*>(context);
  if (!record->list) {
    delete record;
    return;
  }
  if (record->mode == kRemoteOpenView) {
    ReapLater(StartApplication(record->local_path, false));
    EndRoad(record);
    return;
  }
  bool watched = SettingInt(setting::kAutoUploadEditedFiles, 2) != 0;
  if (watched) ssh_register_timeout(0, 300, CBRegisterEditedFile, record);
  long pid;
  if (record->mode == kRemoteOpenVerb) {
    // A verb that gives no process (or fails) is not waited for.
    pid = LaunchShellVerb(record->verb, record->local_path);
    if (pid < 0) pid = 0;
  } else {
    pid = StartApplication(record->local_path, true);
    if (pid < 0) {
      if (!watched) EndRoad(record);
      return;
    }
  }
  if (watched) {
    ReapLater(pid);
    return;  // the record is CBRegisterEditedFile's
  }
  int result;
  {
    CWaitProcessDialog dialog(record->list, FormatResString(3001, {record->remote_path}), pid);
    result = dialog.DoModal();
  }
  if (result == kDlgResultOk && record->list) SendBack(record);
  EndRoad(record);
}

// The download's end (success 0: it failed and the job has said why).
void CBOpenedFileDownloaded(int success, void* context) {
  auto* record = static_cast<OpenRemoteFileRecord*>(context);
  if (!success) {
    EndRoad(record);
    return;
  }
  ssh_register_timeout(0, 0, ContinueRoad, record);
}

}  // namespace

void CFileList::OpenSelectedFile() { OpenRemoteFile(kRemoteOpenOpen); }

void CFileList::EditSelectedFile() { OpenRemoteFile(kRemoteOpenEdit); }

void CFileList::OpenSelectedFileWithVerb(const std::string& verb) {
  OpenRemoteFile(kRemoteOpenVerb, verb);
}

void CFileList::OpenRemoteFile(int mode, const std::string& verb) {
  CFileEntry* entry = GetRowEntry(GetFirstSelected());
  // Folder rows open in the tree (the frame's commands), never here.
  if (!entry || entry->folder || !tree_ || !tree_->GetFileClient()) return;
  std::string remote_path;
  if (!AppendPathComponent(tree_->GetCurrentFolder(), entry->name, &remote_path)) return;
  // Each open gets a new work directory; the name is the remote one, and
  // a name that is no single component is not opened at all.
  std::string folder = GetUserDirectory(kUserDirNewTempWork);
  std::string local_path = LocalCopyPath(folder, entry->name, FileExists);
  if (local_path.empty()) return;

  tree_->SetCheckEditedFiles(false);
  int method = SettingInt(setting::kDeleteTempFilesMethod, 0);
  if (method == 0 && (mode == kRemoteOpenView || mode == kRemoteOpenOpen))
    TrackTempFiles(method, nullptr);
  auto* record = new OpenRemoteFileRecord;
  record->list = this;
  record->mode =
      ResolveOpenMode(mode, mode == kRemoteOpenOpen && HasShellVerb(entry->name, "open"));
  if (record->mode == kRemoteOpenVerb) record->verb = mode == kRemoteOpenOpen ? "open" : verb;
  // Edited copies stay until the program ends, viewed ones by the method.
  char* paths = AppendToPathList(nullptr, local_path.c_str());
  if (record->mode == kRemoteOpenView)
    TrackTempFiles(method, paths);
  else
    TrackKeptTempFiles(method, paths);
  record->remote_path = remote_path;
  record->local_path = local_path;
  record->job = new CFileTransfer(frame_);
  record->job->SetDoneCallback(CBOpenedFileDownloaded, record);
  if (record->job->DownloadFile(tree_->GetFileClient(), remote_path, local_path,
                                CBOpenedFileDownloaded, record) != 0) {
    delete record->job;  // never started
    EndRoad(record);
  }
}

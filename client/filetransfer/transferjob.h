// One upload or download of a file-transfer window: a job that a command
// makes with new, fills through one of its entry points and that then runs
// by itself (the copy engine's driver does the work) and deletes itself
// once it has ended.  A job with a frame reports every file as a row of
// the window's Transfer list and asks before it overwrites; a job without
// one (the key pages' single-file uploads) never asks and makes no rows.
//
// Also the remote drag and the remote clipboard copy: temporary local
// copies of remote files, handed to the desktop once they are complete
// (the desktop's side is in transferjob_wx.cc).
// The rules without a window (attributes, names, newlines, counting) are
// in transferjobrules.h.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "client/filecopy/sshfc_transfer.h"
#include "client/filetransfer/ftframelink.h"
#include "qsh32/sftp/sshfileclient.h"

class CConfigStorage;
class CFileList;
struct NewlineFacts;

// What a job needs of the program it runs in, handed to it when it is
// made: the settings it reads and writes, and the connection's memory of
// the server's newline.  CurrentTransferJobHost (sftpsessionhost_wx.cc) is
// the program's current settings and connection.
class TransferJobHost {
 public:
  virtual ~TransferJobHost() = default;
  // The profile's settings and the program-wide ones; none without them.
  virtual CConfigStorage* Settings() = 0;
  virtual CConfigStorage* GlobalSettings() = 0;
  // What the connection knows of the server's newline (whether its
  // version string names Windows, a newline remembered earlier); nothing
  // without a connection.
  virtual void ReadConnectionNewline(NewlineFacts* facts) = 0;
  // Remembers the user's answer to the newline question for the
  // connection's later jobs.
  virtual void RememberConnectionNewline(const char* newline) = 0;
};
TransferJobHost* CurrentTransferJobHost();

// True while a remote drag started in this process runs, and whether it
// started from the remote tree (the local and queue drop targets read
// them).
extern bool RemoteDragActive;
extern bool RemoteDragFromTree;

// A job's end: success is 1 when the run ended without any error.
using TransferDoneCallback = void (*)(int success, void *context);

class CFileTransfer {
 public:
  explicit CFileTransfer(FileTransferFrameLink *frame = nullptr,
                         TransferJobHost *host = CurrentTransferJobHost());
  virtual ~CFileTransfer();
  CFileTransfer(const CFileTransfer &) = delete;
  CFileTransfer &operator=(const CFileTransfer &) = delete;

  // --- Entry points (the client is the window's SFTP client) ---
  // One file to one target path, no rows: -1 when busy, else 0.
  int UploadFile(SshFileClient client, const std::string &local_file,
                 const std::string &remote_path, TransferDoneCallback done = nullptr,
                 void *done_context = nullptr);
  int DownloadFile(SshFileClient client, const std::string &remote_file,
                   const std::string &local_path, TransferDoneCallback done = nullptr,
                   void *done_context = nullptr);
  // Several files or folders into a folder (no busy test): 0.
  int UploadFiles(SshFileClient client, const std::vector<std::string> &local_paths,
                  const std::string &remote_folder, TransferDoneCallback done = nullptr,
                  void *done_context = nullptr);
  void DownloadFiles(SshFileClient client, const std::vector<std::string> &remote_paths,
                     const std::string &local_folder, TransferDoneCallback done = nullptr,
                     void *done_context = nullptr);
  // The chooser of local files: 1 started, 2 busy or cancelled.
  int UploadDialog(SshFileClient client, const std::string &remote_folder);
  // Pasted or dropped local paths: 1 started, 2 busy.
  int UploadFileList(SshFileClient client, const std::string &remote_folder,
                     const std::vector<std::string> &local_paths);
  int UploadDroppedFiles(SshFileClient client, const std::string &remote_folder,
                         const std::vector<std::string> &local_paths);
  // The list's selected rows (or the whole remote folder without a list)
  // into local_folder, or a folder the chooser gives when local_folder is
  // empty: 1 started, 2 busy, cancelled or invalid folder.
  int DownloadDialog(SshFileClient client, const std::string &remote_folder, CFileList *list,
                     const std::string &local_folder, TransferDoneCallback done = nullptr,
                     void *done_context = nullptr);

  // Temporary local copies of remote files (the list's selected rows in
  // remote_path, the given names, or remote_path itself): mode 1 offers
  // them on the clipboard (rendered once complete), mode 0 drags them (the
  // call returns when the drag is over).  keep: the copies stay until the
  // program ends.  sources_out (may be null) receives the remote paths the
  // job copies.  2 busy or failed: nothing started and the job stays the
  // caller's to delete; 1 after a drag; else Start's result.  After 1 or 0
  // the job deletes itself (a drag whose data nobody asked for, too).
  enum { kModeDrag = 0, kModeClipboard = 1 };
  int CopyToClipboard(SshFileClient client, const std::string &remote_path, CFileList *list,
                      const std::vector<std::string> *names, int mode, bool keep,
                      TransferDoneCallback done, void *done_context,
                      std::vector<std::string> *sources_out);

  // --- The job ---
  int Start(SshFileClient client, int ignored = 0);
  // Shows why a job cannot start now (1) or says it can (0).
  int IsBusy();
  void SetDoneCallback(TransferDoneCallback done, void *context);
  // The running copy's handle (none before it started and after it ended).
  SshOperationHandle GetOperation() const { return operation_; }
  bool IsRunning() const { return running_; }
  bool GetSuccess() const { return success_; }
  FileTransferFrameLink *GetFrame() const { return frame_; }
  // Stops a job (none: nothing); its done callback is not called and it is
  // deleted later.  Safe to call twice.
  static void Cancel(CFileTransfer *job);

  // The jobs whose copy runs, and how many are counted as running.
  static int RunningJobCount();
  static const std::vector<CFileTransfer *> &LiveJobs();

 private:
  struct Extra;
  int StartSingle(bool upload, SshFileClient client, const std::string &source,
                  const std::string &target, TransferDoneCallback done, void *done_context);
  void StartMany(bool upload, SshFileClient client, const std::vector<std::string> &sources,
                 const std::string &destination, TransferDoneCallback done, void *done_context);
  void FreeAttributes();
  void Finish(const std::string &text, bool success);
  void Uncount();
  void ScheduleDeletion(long seconds);
  bool StartDownloadToTemp(const std::vector<std::string> &sources,
                           const std::vector<std::string> &temp_paths,
                           const std::string &temp_folder, int mode, bool keep,
                           TransferDoneCallback done, void *done_context,
                           std::vector<std::string> *sources_out, CFileList *list);
  void StopForFullDisk(const std::string &text);
  void AskOverwrite(SshFileCopyFile source, SshFileCopyFile destination,
                    SshFileCopyOverwriteAnswerCB answer, void *answer_context);
  static void CBTransferDone(SshFileCopyError code, const char *message, void *context);
  static void CBTransferError(SshFileCopyError code, const char *message, void *context);
  static void CBTransferFile(const char *source_path, const char *dest_path, uint64_t size,
                             void *context);
  static void CBTransferStarted(SshOperationHandle handle, void *context);
  static void CBTransferProgress(SshFileCopyConnection source, SshFileCopyFile source_file,
                                 SshFileCopyConnection destination, SshFileCopyFile dest_file,
                                 uint64_t read_bytes, uint64_t written_bytes,
                                 uint64_t skipped_bytes, uint64_t elapsed_seconds, int finished,
                                 void *context);
  static void CBConfirmOverwrite(SshFileCopyFile source, SshFileCopyFile destination,
                                 SshFileCopyOverwriteAnswerCB answer, void *answer_context,
                                 void *context);
  static void CBFileRenamed(SshFileCopyFile source, const char *old_name, const char *new_name,
                            void *context);
  static void CBAskNewline(int side, SshFileCopyNewlineAnswerCB answer, void *answer_context,
                           void *context);
  static void CBDeleteTransfer(void *context);

  bool single_target_ = false;
  SshFileCopyTransferAttrs attrs_ = nullptr;
  SshOperationHandle operation_ = nullptr;
  bool running_ = false;
  bool starting_ = false;
  std::vector<std::string> sources_;
  bool upload_ = false;
  bool success_ = false;
  std::string destination_;
  SshFileClient client_ = nullptr;
  TransferDoneCallback done_ = nullptr;
  void *done_context_ = nullptr;
  uint64_t start_time_ = 0;  // a monotonic clock's milliseconds
  int errors_ = 0;
  FileTransferFrameLink *frame_ = nullptr;
  TransferJobHost *host_ = nullptr;
  bool no_rows_ = false;
  int overwrite_answer_ = 0;  // 0 ask, 1 overwrite all, 2 skip all
  // The job's own further state (transferjob.cc): the run's options, the
  // progress tally, the lifetime guards.
  Extra *extra_ = nullptr;
};

// Before a disconnect: 0 when no job runs or the user agrees to cancel
// them (question 3171), 1 when the user answers No.
int ConfirmCancelActiveTransfers();
// The application's disconnect confirmation: 1 when the user keeps the
// running jobs (answers No to 3171); otherwise every window cancels its
// transfers (its Transfer list marks their rows), every job is cancelled
// and 0.  It reaches every window: transferjob_wx.cc.
int SettleActiveTransfers();

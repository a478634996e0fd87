// One upload or download of a file-transfer window: the entry points, the
// run through the copy engine's driver, the engine's callbacks, the live
// jobs and their count, and the remote drag and clipboard copies.

#include "client/filetransfer/transferjob.h"

#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "client/filecopy/filetransferwin.h"
#include "client/filetransfer/filedroprules.h"
#include "client/filetransfer/filefolderdialog.h"
#include "client/filetransfer/filehelpers.h"
#include "client/filetransfer/renameprompt.h"
#include "client/filetransfer/transferjobrules.h"
#include "client/filetransfer/transferjobwindow.h"
#include "client/filetransfer/transferlistmodel.h"
#include "client/res/resstrings.h"
#include "client/session/remotehostinfo.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/tempfiles.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshadt.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/sftp/sshfilexfer.h"
#include "wxcommon/messagebox.h"

// Carries one transfer from an entry point to the copy engine and back. The entry points set
// direction, sources and destination and lead to Start, which builds the options and calls
// file_transfer_start; a drag puts Start off until a peer asks for the data. The engine reports
// through the static CB functions, which find the job in their context pointer. Finish or Cancel
// settles the run, and the job then deletes itself from a timeout, which waits while an
// Extra::Entry is open. The live jobs and their count are shared by all jobs.
#define SSH_DEBUG_MODULE "winFileTransfer"

// RemoteDragActive and RemoteDragFromTree are defined with the local list,
// which reads them.

namespace {

// Plain pointers, not owners: CBTransferStarted adds a job, and Finish or the destructor takes it
// out. A cancelled job stays listed until it is deleted.
std::vector<CFileTransfer*> g_live_jobs;
int g_running_jobs = 0;

// Monotonic time keeps the elapsed figures right when the wall clock is set; the value has meaning
// just as a difference between two calls.
uint64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void RemoveLive(CFileTransfer* job) {
  g_live_jobs.erase(std::remove(g_live_jobs.begin(), g_live_jobs.end(), job), g_live_jobs.end());
}

std::string Text(unsigned id) { return LoadResString(id); }

void ShowBox(const std::string& text, unsigned caption_id, unsigned buttons, unsigned icon) {
  ShowMessageBox(text, Text(caption_id).c_str(), buttons, icon, 1);
}

std::string FolderOf(const std::string& path) {
  std::string folder;
  if (!SplitPath(path, &folder, nullptr)) return std::string();
  return folder;
}

// Folder and name of a path ("" and the path without a separator).
void SplitSource(const std::string& path, std::string* folder, std::string* name) {
  if (!SplitPath(path, folder, name)) {
    folder->clear();
    *name = path;
  }
}

std::string FullPath(SshFileCopyFile file) {
  char* path = ssh_file_copy_file_full_path(file);
  std::string text = path ? path : "";
  ssh_xfree(path);
  return text;
}

// "Size : %s bytes\nModified : " and the time.
std::string FileLine(SshFileCopyFile file) {
  SshFileAttributes attrs = ssh_file_copy_file_get_attrs(file);
  uint64_t size = attrs ? attrs->size : 0;
  std::string line = FormatResString(3074, {FormatNumberThousands(size)});
  if (attrs) {
    time_t t = static_cast<time_t>(attrs->mtime);
    struct tm local;
    char buf[128];
    if (localtime_r(&t, &local) && strftime(buf, sizeof(buf), "%c", &local) > 0) line += buf;
  }
  return line;
}

TransferRowReports* ListOf(FileTransferFrameLink* frame) { return TransferRowsOf(frame); }

}  // namespace

namespace {
// A row the job added: the file's source folder and name, its destination.
struct RowKey {
  std::string folder;
  std::string name;
  std::string destination;
};
}  // namespace

struct CFileTransfer::Extra {
  // attrs_ points into these options during a run, so they must stay in place until the job is
  // deleted.
  TransferJobOptions options;
  // In the order the engine announced the files, so that a row's place here matches the tally's
  // file index; StopForFullDisk relies on that to find the files not reached yet.
  std::vector<RowKey> rows;
  TransferProgressTally tally;
  bool has_options = false;
  // Tells whether this job is part of g_running_jobs. Uncount clears it, so Finish, Cancel and the
  // destructor may all call Uncount and the count drops once.
  bool counted = false;
  // Set by Cancel and not cleared again; callbacks that can arrive late test it before they add
  // rows or answer the engine.
  bool cancelled = false;
  bool deletion_scheduled = false;
  std::shared_ptr<RemoteCopyState> copies;

  // Calls into the job under way (a callback, a modal question, a drag):
  // a deletion that comes due meanwhile marks the job, and the outermost
  // call hands it back as it returns.  The job then goes with a zero-delay
  // timeout, once the copy engine that made the call has returned too (it
  // still reads the job's attributes on its way out).
  CFileTransfer* job = nullptr;
  int depth = 0;
  bool dead = false;
  static void LastOut(Extra* extra) {
    if (extra->dead) ssh_register_timeout(0, 0, CBDeleteTransfer, extra->job);
  }
  using Entry = SshReentry<Extra, &Extra::LastOut>;
};

CFileTransfer::CFileTransfer(FileTransferFrameLink* frame, TransferJobHost* host)
    : frame_(frame), host_(host), extra_(new Extra) {
  extra_->job = this;
}

// RemoveLive and Uncount change nothing when Finish has already run. The timeouts must go here
// because they hold the bare job pointer as context.
CFileTransfer::~CFileTransfer() {
  RemoveLive(this);
  Uncount();
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this);
  // The clipboard or a drag may still hold this shared state: without an end marked here, a
  // request waiting on it would wait for a job that is gone.
  if (extra_->copies && !extra_->copies->ended) {
    extra_->copies->ended = true;
    extra_->copies->success = false;
  }
  FreeAttributes();
  delete extra_;
}

// --- Entry points ------------------------------------------------------------

int CFileTransfer::UploadFile(SshFileClient client, const std::string& local_file,
                              const std::string& remote_path, TransferDoneCallback done,
                              void* done_context) {
  return StartSingle(true, client, local_file, remote_path, done, done_context);
}

int CFileTransfer::DownloadFile(SshFileClient client, const std::string& remote_file,
                                const std::string& local_path, TransferDoneCallback done,
                                void* done_context) {
  return StartSingle(false, client, remote_file, local_path, done, done_context);
}

// Treats target as the path of the copy itself, not as a folder, and asks the engine for no row
// notices. The 0 means just that the run was handed on: a failure is told through done, possibly
// before this returns.
int CFileTransfer::StartSingle(bool upload, SshFileClient client, const std::string& source,
                               const std::string& target, TransferDoneCallback done,
                               void* done_context) {
  if (IsBusy()) return -1;
  single_target_ = true;
  no_rows_ = true;
  StartMany(upload, client, {source}, target, done, done_context);
  return 0;
}

void CFileTransfer::StartMany(bool upload, SshFileClient client,
                              const std::vector<std::string>& sources,
                              const std::string& destination, TransferDoneCallback done,
                              void* done_context) {
  upload_ = upload;
  sources_ = sources;
  destination_ = destination;
  // Set before Start, which can finish the job and call done before it returns, as it does without
  // a client.
  SetDoneCallback(done, done_context);
  Start(client, 0);
}

int CFileTransfer::UploadFiles(SshFileClient client, const std::vector<std::string>& local_paths,
                               const std::string& remote_folder, TransferDoneCallback done,
                               void* done_context) {
  StartMany(true, client, local_paths, remote_folder, done, done_context);
  return 0;
}

void CFileTransfer::DownloadFiles(SshFileClient client,
                                  const std::vector<std::string>& remote_paths,
                                  const std::string& local_folder, TransferDoneCallback done,
                                  void* done_context) {
  StartMany(false, client, remote_paths, local_folder, done, done_context);
}

int CFileTransfer::UploadDialog(SshFileClient client, const std::string& remote_folder) {
  if (IsBusy()) return 2;
  CConfigStorage* settings = host_->Settings();
  CFileFolderDialog dialog(true, "", "", kFileDialogMustExist | kFileDialogMultiple, Text(33148),
                           frame_ ? frame_->GetFrameWindow() : nullptr);
  dialog.SetTitle(Text(33149));
  dialog.SetInitialFolder(settings ? settings->GetCString(setting::kUploadDirectory) : "");
  if (dialog.DoModal() != IDOK) return 2;
  std::string folder = dialog.GetResolvedPathName();
  if (settings) settings->SetString(setting::kUploadDirectory, folder.c_str());
  sources_.clear();
  size_t pos = dialog.GetStartPosition();
  while (pos != 0) sources_.push_back(JoinPath(folder, dialog.GetNextPathName(pos)));
  upload_ = true;
  destination_ = remote_folder;
  Start(client, 0);
  return 1;
}

int CFileTransfer::UploadFileList(SshFileClient client, const std::string& remote_folder,
                                  const std::vector<std::string>& local_paths) {
  if (IsBusy()) return 2;
  StartMany(true, client, local_paths, remote_folder, done_, done_context_);
  return 1;
}

int CFileTransfer::UploadDroppedFiles(SshFileClient client, const std::string& remote_folder,
                                      const std::vector<std::string>& local_paths) {
  return UploadFileList(client, remote_folder, local_paths);
}

// Asks for a folder only when local_folder is empty. With a list its selected entries are fetched;
// without one remote_folder itself is the source. Gives 1 when started, and 2 when busy, left by
// the user or refused because the local folder does not exist.
int CFileTransfer::DownloadDialog(SshFileClient client, const std::string& remote_folder,
                                  CFileList* list, const std::string& local_folder,
                                  TransferDoneCallback done, void* done_context) {
  if (IsBusy()) return 2;
  SetDoneCallback(done, done_context);
  std::string destination;
  if (!local_folder.empty()) {
    destination = StripTrailingSeparator(local_folder);
  } else {
    CConfigStorage* settings = host_->Settings();
    CFileFolderDialog dialog(true, "", "", 0, Text(33148),
                             frame_ ? frame_->GetFrameWindow() : nullptr);
    dialog.SetFolderMode(true);
    dialog.SetTitle(Text(33150));
    dialog.SetInitialFolder(settings ? settings->GetCString(setting::kUploadDirectory) : "");
    if (dialog.DoModal() != IDOK) return 2;
    std::string chosen = dialog.GetResolvedPathName();
    if (settings) settings->SetString(setting::kUploadDirectory, chosen.c_str());
    destination = StripTrailingSeparator(chosen);
  }
  if (!FileExists(destination)) {
    ShowBox(FormatResString(33152, {destination}), 33151, MB_OK, MB_ICONEXCLAMATION);
    return 2;
  }
  sources_.clear();
  if (list) {
    for (const std::string& name : SelectedEntryNames(list))
      sources_.push_back(JoinPath(remote_folder, name));
  } else {
    sources_.push_back(remote_folder);
  }
  upload_ = false;
  destination_ = destination;
  Start(client, 0);
  return 1;
}

// Collects remote sources and their places in a temporary folder, from names (full remote paths),
// from the list's selection, or from remote_path alone. Gives 0 for the clipboard, 1 for a drag
// and 2 when nothing was set up. With names, "/srv/a/x.txt" goes to "x.txt" in the temporary
// folder.
int CFileTransfer::CopyToClipboard(SshFileClient client, const std::string& remote_path,
                                   CFileList* list, const std::vector<std::string>* names, int mode,
                                   bool keep, TransferDoneCallback done, void* done_context,
                                   std::vector<std::string>* sources_out) {
  if (IsBusy()) return 2;
  // The flags hold for the whole call, including the drag that runs inside it, and the destructor
  // clears them on the early returns too.
  struct DragFlags {
    DragFlags(bool from_tree) {
      RemoteDragActive = true;
      RemoteDragFromTree = from_tree;
    }
    ~DragFlags() {
      RemoteDragActive = false;
      RemoteDragFromTree = false;
    }
  } flags(list == nullptr && names == nullptr);

  std::string temp = GetUserDirectory(kUserDirNewTempWork);
  std::vector<std::string> sources, temp_paths;
  if (names) {
    for (const std::string& name : *names) {
      sources.push_back(name);
      temp_paths.push_back(JoinPath(temp, BaseName(name)));
    }
  } else if (!list) {
    std::string name;
    if (!SplitPath(remote_path, nullptr, &name)) return 2;
    sources.push_back(remote_path);
    temp_paths.push_back(JoinPath(temp, name));
  } else {
    for (const std::string& name : SelectedEntryNames(list)) {
      sources.push_back(JoinPath(remote_path, name));
      temp_paths.push_back(JoinPath(temp, name));
    }
  }
  client_ = client;
  if (!StartDownloadToTemp(sources, temp_paths, temp, mode, keep, done, done_context, sources_out,
                           list))
    return 2;
  if (mode == kModeClipboard) return 0;
  return 1;
}

bool CFileTransfer::StartDownloadToTemp(const std::vector<std::string>& sources,
                                        const std::vector<std::string>& temp_paths,
                                        const std::string& temp_folder, int mode, bool keep,
                                        TransferDoneCallback done, void* done_context,
                                        std::vector<std::string>* sources_out, CFileList* list) {
  std::vector<uint8_t> block;
  std::vector<char> raw;
  if (temp_paths.empty() || !BuildDropFiles(temp_paths, &block, &raw)) return false;
  // The tracker gets its own heap copy because raw goes away when this function returns; nothing
  // here frees the block.
  char* tracked = static_cast<char*>(ssh_xmalloc(raw.size()));
  std::copy(raw.begin(), raw.end(), tracked);
  CConfigStorage* settings = host_->Settings();
  int method = settings ? settings->GetInt(setting::kDeleteTempFilesMethod) : 0;
  if (keep)
    TrackKeptTempFiles(method, tracked);
  else
    TrackTempFiles(method, tracked);

  upload_ = false;
  single_target_ = false;
  sources_ = sources;
  destination_ = temp_folder;
  auto copies = std::make_shared<RemoteCopyState>();
  copies->paths = temp_paths;
  extra_->copies = copies;

  if (mode == kModeClipboard) {
    SetDoneCallback(done, done_context);
    if (sources_out) *sources_out = sources;
    copies->started = true;
    Start(client_, 0);
    OfferRemoteCopiesOnClipboard(copies);
    return true;
  }

  // The drag: the download starts only when a peer asks for the data at
  // the drop.
  SetDoneCallback(done, done_context);
  if (sources_out) *sources_out = sources;
  copies->start = [this, copies]() {
    // A cancel during the drag marks the copies ended; a drop after that must not start the
    // cancelled job.
    if (copies->ended) return false;
    Start(client_, 0);
    return true;
  };
  // The job stays while the drag runs, even when something cancels it.
  Extra::Entry in(extra_);
  DragRemoteCopies(copies, list, frame_);
  // The function holds the state it is stored in and a bare job pointer. Clearing it breaks that
  // cycle, which would keep the state from being freed, and stops a late request from calling into
  // a deleted job.
  copies->start = nullptr;
  if (!copies->started) {
    // Nothing asked for the data: the job never ran and goes now.
    copies->ended = true;
    ScheduleDeletion(0);
  }
  return true;
}

// --- The job -----------------------------------------------------------------

int CFileTransfer::Start(SshFileClient client, int) {
  // A job that ends at once calls its done callback from here.
  Extra::Entry in(extra_);
  client_ = client;
  FreeAttributes();
  TransferJobSettings settings;
  CConfigStorage* store = host_->Settings();
  CConfigStorage* global = host_->GlobalSettings();
  if (store) settings = ReadTransferJobSettings(*store, global ? *global : *store);

  overwrite_answer_ = 0;
  SshADTContainer locations = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  std::vector<char*> texts;
  for (const std::string& source : sources_) {
    // The engine expands patterns in its sources, so a name such as "a[1].txt" is escaped to match
    // itself. The list stores bare pointers; texts keeps them so they can be freed after the list
    // is destroyed.
    texts.push_back(ssh_xstrdup(EscapeGlobPattern(source).c_str()));
    ssh_adt_insert(locations, texts.back());
  }
  extra_->tally.Clear();
  operation_ = nullptr;
  errors_ = 0;
  starting_ = true;
  start_time_ = NowMs();

  NewlineFacts facts;
  if (client) {
    const unsigned char* data = nullptr;
    size_t len = 0;
    if (ssh_file_client_get_extension_data(client, SSH_FILEXFER_NEWLINE_EXTENSION, &data, &len)) {
      facts.server_reports = true;
      facts.server_newline.assign(reinterpret_cast<const char*>(data), len);
    }
  }
  host_->ReadConnectionNewline(&facts);
  TransferJobOptions& options = extra_->options;
  BuildTransferJobOptions(settings, facts, upload_, single_target_, &options);
  extra_->has_options = true;
  if (options.newline.host_how >= 0)
    SetRemoteHostType(options.newline.host_is_unix, options.newline.host_how);
  attrs_ = &options.attrs;
  attrs_->progress_cb = CBTransferProgress;
  attrs_->overwrite_cb = settings.confirm_overwrite ? CBConfirmOverwrite : nullptr;
  attrs_->name_changed_cb = CBFileRenamed;
  attrs_->newline_query_cb = options.newline.ask ? CBAskNewline : nullptr;
  attrs_->context = this;

  // Must be set before the engine is called: callbacks can arrive before file_transfer_start
  // returns, and CBTransferDone drops a notice for a job that is not running.
  running_ = true;
  if (!client) {
    SSH_DEBUG(2, ("No SFTP client: nothing is copied."));
    errors_ = 1;
    ssh_adt_destroy(locations);
    for (char* t : texts) ssh_xfree(t);
    Finish(std::string(), false);
    return 0;
  }
  file_transfer_start(client, upload_, locations, destination_.c_str(), attrs_, CBTransferDone,
                      CBTransferError, no_rows_ ? nullptr : CBTransferFile, CBTransferStarted,
                      this);
  // The job may have finished inside the call above; the Entry keeps it from being deleted before
  // this line uses it.
  if (frame_) frame_->ShowTransferTab();
  ssh_adt_destroy(locations);
  for (char* t : texts) ssh_xfree(t);
  return 0;
}

// Tells the user itself, so callers just return. The second test catches a job cancelled while the
// engine was still walking its sources: Cancel clears running_ but leaves starting_ set until the
// engine's next started or done notice.
int CFileTransfer::IsBusy() {
  if (running_) {
    ShowBox(Text(33144), 33145, MB_OK, MB_ICONEXCLAMATION);
    return 1;
  }
  if (starting_) {
    ShowBox(Text(33146), 33145, MB_OK, MB_ICONEXCLAMATION);
    return 1;
  }
  return 0;
}

void CFileTransfer::SetDoneCallback(TransferDoneCallback done, void* context) {
  done_ = done;
  done_context_ = context;
}

void CFileTransfer::Uncount() {
  if (extra_->counted) {
    extra_->counted = false;
    --g_running_jobs;
  }
}

void CFileTransfer::ScheduleDeletion(long seconds) {
  extra_->deletion_scheduled = true;
  ssh_cancel_timeouts(CBDeleteTransfer, this);
  ssh_register_timeout(seconds, 0, CBDeleteTransfer, this);
}

void CFileTransfer::CBDeleteTransfer(void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  if (!job) return;
  // A question of the job is still open: it goes once that has returned.
  job->extra_->dead = true;
  // With a call still open just the mark is left; Extra::LastOut registers this callback again
  // when the outermost Entry closes.
  if (Extra::Entry::Idle(job->extra_)) delete job;
}

// Ends a job without calling done_; repeated calls do nothing. A copy with a handle is aborted at
// once; one still starting is left to CBTransferStarted or CBTransferDone, which see the cancelled
// mark and schedule the deletion; any other job is scheduled here.
void CFileTransfer::Cancel(CFileTransfer* job) {
  if (!job || job->extra_->cancelled) return;
  bool under_way = job->running_ || job->starting_;
  job->extra_->cancelled = true;
  job->running_ = false;
  job->Uncount();
  if (job->extra_->copies && !job->extra_->copies->ended) {
    job->extra_->copies->ended = true;
    job->extra_->copies->success = false;
  }
  if (job->operation_) {
    ssh_operation_abort(job->operation_);
    job->operation_ = nullptr;
    // What the copy left behind (a partial file) shows in the panes.
    if (under_way && job->frame_) job->frame_->OnTransferEnded(job->destination_);
  } else if (job->starting_) {
    // The driver still expands or walks the sources and has no handle to
    // abort yet: the job waits for its started or done notice and goes then.
    return;
  }
  job->FreeAttributes();
  job->ScheduleDeletion(0);
}

int CFileTransfer::RunningJobCount() { return g_running_jobs; }

const std::vector<CFileTransfer*>& CFileTransfer::LiveJobs() { return g_live_jobs; }

// Releases no memory: the options stay in Extra until the destructor, because the engine may still
// read its attributes while it returns from a callback.
void CFileTransfer::FreeAttributes() {
  attrs_ = nullptr;
  extra_->has_options = false;
}

// Common end of a run that was not cancelled. The flags, the count and the copies are settled
// before the frame and done_ are told, so that code they call finds the job neither busy nor live.
void CFileTransfer::Finish(const std::string& text, bool success) {
  SSH_DEBUG(4, ("Finish: %s", text.c_str()));
  FreeAttributes();
  success_ = success;
  running_ = false;
  starting_ = false;
  Uncount();
  RemoveLive(this);
  if (extra_->copies) {
    extra_->copies->ended = true;
    extra_->copies->success = success;
  }
  if (frame_) frame_->OnTransferEnded(destination_);
  if (done_) done_(success ? 1 : 0, done_context_);
  CConfigStorage* settings = host_->Settings();
  if (errors_ > 0 && (!settings || settings->GetBool(setting::kFileTransferNotifyErrors)))
    ShowBox(FormatResString(3120, {errors_}), 3121, MB_OK, MB_ICONEXCLAMATION);
  ScheduleDeletion(1);
}

// --- Engine callbacks --------------------------------------------------------

void CFileTransfer::CBTransferStarted(SshOperationHandle handle, void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  if (job->extra_->cancelled) {
    // Cancelled while the sources were walked: stop the copy now.
    if (handle) ssh_operation_abort(handle);
    job->starting_ = false;
    job->operation_ = nullptr;
    job->FreeAttributes();
    job->ScheduleDeletion(0);
    return;
  }
  // A first notice with a handle makes the job live and counted. From then on operation_ is set,
  // which is how CBTransferError tells a failing file from a source that could not be expanded.
  if (!job->operation_ && handle) {
    ++g_running_jobs;
    job->extra_->counted = true;
    job->running_ = true;
    g_live_jobs.push_back(job);
  } else {
    job->running_ = false;
  }
  job->starting_ = false;
  job->operation_ = handle;
}

void CFileTransfer::CBTransferFile(const char* source_path, const char* dest_path, uint64_t size,
                                   void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  TransferRowReports* list = ListOf(job->frame_);
  if (!list || job->extra_->cancelled) return;
  std::string folder, name;
  SplitSource(source_path, &folder, &name);
  list->AddTransferItem(job->upload_ ? kTransferUpload : kTransferDownload, folder, name, dest_path,
                        size, kTransferQueued, job);
  job->extra_->rows.push_back({folder, name, dest_path});
}

void CFileTransfer::CBFileRenamed(SshFileCopyFile source, const char* old_name,
                                  const char* new_name, void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  TransferRowReports* list = ListOf(job->frame_);
  if (!list) return;
  std::string folder, name;
  SplitSource(FullPath(source), &folder, &name);
  list->SetTransferItemText(job->upload_ ? kTransferUpload : kTransferDownload, folder, name,
                            old_name ? old_name : "", new_name ? new_name : "", job);
}

void CFileTransfer::CBTransferProgress(SshFileCopyConnection, SshFileCopyFile source_file,
                                       SshFileCopyConnection, SshFileCopyFile dest_file, uint64_t,
                                       uint64_t written_bytes, uint64_t, uint64_t, int finished,
                                       void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  SshFileAttributes attrs = ssh_file_copy_file_get_attrs(source_file);
  uint64_t size = attrs ? attrs->size : 0;
  // The row is not given more than the file's size, while the tally gets the raw count: with size
  // 100 and 104 bytes written the row gets 100. Without attributes the size is 0, and so is the
  // row's figure.
  uint64_t written = std::min(written_bytes, size);
  const char* dest_name = ssh_file_copy_file_get_name(dest_file);
  const char* source_name = ssh_file_copy_file_get_name(source_file);
  job->extra_->tally.Report(dest_name ? dest_name : "", source_name ? source_name : "",
                            written_bytes, size, finished != 0);
  if (TransferRowReports* list = ListOf(job->frame_)) {
    if (!job->no_rows_) {
      std::string folder, name;
      SplitSource(FullPath(source_file), &folder, &name);
      uint64_t elapsed = NowMs() - job->start_time_;
      list->UpdateTransferItem(job->upload_ ? kTransferUpload : kTransferDownload, folder, name,
                               FullPath(dest_file), size, written, elapsed, kTransferRunning, job,
                               finished != 0, nullptr);
    }
  }
  // Restarts the clock for the next file: if one ends at 5000 ms and the next reports at 5400, its
  // elapsed time is 400, not the time of the whole run.
  if (finished) job->start_time_ = NowMs();
}

void CFileTransfer::StopForFullDisk(const std::string& text) {
  // The run stops at once: no more failures and no done come after the
  // abort, so the job ends here with its rows settled: the failing file's
  // row shows the failure, the files not reached yet are cancelled.  The
  // list marks rows only while the job has its operation, so before the
  // abort.
  ++errors_;
  if (TransferRowReports* list = ListOf(frame_)) {
    int kind = upload_ ? kTransferUpload : kTransferDownload;
    const std::vector<RowKey>& rows = extra_->rows;
    // With file_index 2 and five rows, rows 3 and 4 are closed as not done; row 2 is the failing
    // one and is marked after the loop.
    for (size_t i = static_cast<size_t>(extra_->tally.file_index()) + 1; i < rows.size(); ++i)
      list->FinishTransferItem(kind, rows[i].folder, rows[i].name, rows[i].destination, this,
                               false);
    list->FailTransferItem(this, extra_->tally.file_index(), text);
  }
  SshOperationHandle handle = operation_;
  // Cleared before the abort so that a callback raised by it, or a Cancel while the box is open,
  // does not take the dead handle for a running copy.
  operation_ = nullptr;
  ssh_operation_abort(handle);
  ShowBox(Text(33378), 33379, MB_OK, MB_ICONEXCLAMATION);
  // A Cancel while the box was open has already settled the job and scheduled its deletion; Finish
  // would report an end to done_ as well.
  if (extra_->cancelled) return;
  // The one failure was told by the box above: no summary box follows.
  errors_ = 0;
  Finish(text, false);
}

// Sorts a failure in order: before the copy has a handle it is just counted; a download whose disk
// is nearly full stops the run; a download failure that IsAttributeFailure recognizes is ignored;
// anything else fails the current row and the run goes on.
void CFileTransfer::CBTransferError(SshFileCopyError code, const char* message, void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  Extra::Entry in(job->extra_);
  std::string engine_message = message ? message : "";
  std::string text = FormatResString(33158, {static_cast<int>(code), engine_message});
  SSH_DEBUG(3, ("%s", text.c_str()));
  if (!job->operation_) {
    // From the expansion or the walk of the sources.
    ++job->errors_;
    return;
  }
  if (!job->upload_) {
    // A single target is a file path, so its parent folder is measured; a bare file name has none
    // and skips the check.
    std::string folder = job->single_target_ ? FolderOf(job->destination_) : job->destination_;
    struct statvfs fs;
    // Free space is the blocks open to ordinary users times the fragment size: 1000 blocks of 4096
    // give 4096000 bytes. The cast makes the product 64 bits wide where the block count is
    // narrower. When statvfs fails, the disk is not taken as full and the tests below decide.
    if (!folder.empty() && statvfs(folder.c_str(), &fs) == 0 &&
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kMinimumFreeBytes) {
      job->StopForFullDisk(text);
      return;
    }
    // Returns before errors_ is raised, so a download with no other failures still counts as a
    // success.
    if (IsAttributeFailure(engine_message)) return;
  }
  if (TransferRowReports* list = ListOf(job->frame_))
    list->FailTransferItem(job, job->extra_->tally.file_index(), text);
  job->extra_->tally.Fail();
  ++job->errors_;
}

void CFileTransfer::CBTransferDone(SshFileCopyError code, const char* message, void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  if (job->extra_->cancelled) {
    job->starting_ = false;
    job->FreeAttributes();
    job->ScheduleDeletion(0);
    return;
  }
  // A run that has already ended, for example through StopForFullDisk, must not be finished twice.
  if (!job->running_) return;
  SSH_DEBUG(2, ("transfer done"));
  Extra::Entry in(job->extra_);
  std::string text = message ? message : "";
  if (code != SSH_FC_OK) {
    ++job->errors_;
    if (TransferRowReports* list = ListOf(job->frame_)) list->FailTransferItem(job, 0, text);
    job->Finish(text, false);
    return;
  }
  const TransferProgressTally& tally = job->extra_->tally;
  // The tally's total is signed; a negative one is shown as 0, since the unsigned conversion would
  // turn -1 into 18446744073709551615.
  std::string total =
      FormatNumberThousands(static_cast<uint64_t>(std::max<int64_t>(0, tally.total_bytes())));
  // SSH_FC_OK speaks for the run, not for its files, so the errors counted on the way decide:
  // three files with one failure end as unsuccessful, with the error count in the text.
  bool success = job->errors_ == 0;
  std::string summary = success ? FormatResString(33156, {tally.files(), total})
                                : FormatResString(33157, {tally.files(), total, job->errors_});
  job->Finish(summary, success);
}

void CFileTransfer::CBConfirmOverwrite(SshFileCopyFile source, SshFileCopyFile destination,
                                       SshFileCopyOverwriteAnswerCB answer, void* answer_context,
                                       void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  Extra::Entry in(job->extra_);
  job->AskOverwrite(source, destination, answer, answer_context);
}

// Puts the engine's question to the user, unless OverwriteBeforeDialog settles it from the missing
// window or an earlier answer. The engine gets its reply through answer, at most once on each
// path; nothing is answered when the job is cancelled.
void CFileTransfer::AskOverwrite(SshFileCopyFile source, SshFileCopyFile destination,
                                 SshFileCopyOverwriteAnswerCB answer, void* answer_context) {
  std::string folder, name;
  SplitSource(FullPath(source), &folder, &name);
  std::string dest = FullPath(destination);
  int kind = upload_ ? kTransferUpload : kTransferDownload;
  auto finish_rows = [&](int row) {
    TransferRowReports* list = ListOf(frame_);
    if (list && row != kRowKeep)
      list->FinishTransferItem(kind, folder, name, dest, this, row == kRowFinishAll);
  };
  OverwriteStep step = OverwriteBeforeDialog(frame_ != nullptr, overwrite_answer_);
  if (!step.ask) {
    finish_rows(step.row);
    answer(step.answer, answer_context, nullptr);
    return;
  }
  OverwriteQuestion question;
  question.message = FormatResString(61271, {dest});
  question.existing_file = FileLine(destination);
  question.new_file = FileLine(source);
  question.file_name = name;
  for (;;) {
    int result = AskFileOverwrite(frame_->GetFrameWindow(), question);
    // The dialog serves the event loop, so Cancel may have aborted the copy meanwhile;
    // answer_context then belongs to a run that is over, and no answer is given.
    if (extra_->cancelled) return;  // the job was cancelled meanwhile
    step = OverwriteAfterDialog(overwrite_answer_, result);
    overwrite_answer_ = step.remembered;
    if (step.prompt) {
      std::string new_name;
      bool renamed = AskRenamedDestination(frame_->GetFrameWindow(), dest, &new_name);
      if (extra_->cancelled) return;
      if (renamed) {
        if (TransferRowReports* list = ListOf(frame_))
          list->SetTransferItemText(kind, folder, name, dest, new_name, this);
        answer(2, answer_context, new_name.c_str());
        return;
      }
      continue;  // the prompt's Cancel shows the question again
    }
    finish_rows(step.row);
    if (step.cancel) {
      Cancel(this);
      return;
    }
    if (step.answer >= 0) answer(step.answer, answer_context, nullptr);
    return;
  }
}

void CFileTransfer::CBAskNewline(int, SshFileCopyNewlineAnswerCB answer, void* answer_context,
                                 void* context) {
  auto* job = static_cast<CFileTransfer*>(context);
  Extra::Entry in(job->extra_);
  int server_type = AskServerType(job->frame_ ? job->frame_->GetFrameWindow() : nullptr);
  const char* newline = server_type == 0 ? "\n" : "\r\n";
  // Stored before the cancelled test, so that the user's choice still serves later transfers on
  // the connection when this job was cancelled during the question.
  job->host_->RememberConnectionNewline(newline);
  SetRemoteHostType(server_type == 0 ? 1 : 0, 0);
  if (job->extra_->cancelled) return;
  answer(newline, answer_context);
}

// --- Before a disconnect -------------------------------------------------------

int ConfirmCancelActiveTransfers() {
  // Gives 0 to go on and 1 to stay connected; with nothing counted the user is not asked. It
  // cancels no job itself, and jobs still expanding their sources do not bring up the question.
  if (CFileTransfer::RunningJobCount() <= 0) return 0;
  return ShowMessageBox(LoadResString(3171), LoadResString(33145).c_str(), MB_YESNO,
                        MB_ICONQUESTION, 1) == IDYES
             ? 0
             : 1;
}

// The rules of a transfer job that need no window: the copy run's options
// from the settings, the location texts handed to the engine's wildcard
// expansion, which newlines a text transfer converts between, the ASCII
// extension list, the per-file tally of progress reports, what an answer
// to the overwrite question does, and which failures are not counted.
//
//   TransferJobSettings s = ReadTransferJobSettings(*GetSettings(), *GetGlobalSettings());
//   TransferJobOptions options;
//   BuildTransferJobOptions(s, newline_facts, upload, single_target, &options);
//   options.attrs.context = job;  // callbacks are the job's to set
//
// No wx here: the job (transferjob.cc) calls these and the headless tests
// check them as tables.
#pragma once

#include <stdint.h>

#include <string>

#include "client/filecopy/sshfc_transfer.h"

class CConfig;

// The settings a job reads when it starts.
struct TransferJobSettings {
  bool preserve_time = false;        // PreserveTime
  bool preserve_permissions = true;  // PreserveOriginalFilePermissions
  std::string file_mode = "644";     // DefaultFilePermissionMask
  std::string dir_mode = "755";      // "DefaultDirectoryPermission Mask"
  int buffers = 10;                  // FileTransferNumberOfBuffers
  int buffer_kb = 32;                // FileTransferBufferSize
  int transfer_mode = 2;             // TransferMode: 0 text, 1 binary, 2 by extension
  bool confirm_overwrite = true;     // ConfirmOverWrite
  std::string ascii_extensions = "txt,html,htm,bat";  // AsciiExtensions
  int host_type = 2;                  // FileTransferHostType: 0 Unix, 1 Windows, 2 ask
  bool detect_version_string = true;  // FileTransferDetectVersionString
};

// settings: the current store; global: the one that holds the directory
// mask (its key has a blank and lives in the global store).
TransferJobSettings ReadTransferJobSettings(const CConfig& settings, const CConfig& global);

// A permission mask text as exactly three octal digits; anything else gives
// `fallback`.
uint32_t ParsePermissionMask(const std::string& text, uint32_t fallback);

// TransferMode to the engine's transfer_mode: 0 all text, 2 by extension,
// anything else (1) binary.
uint32_t EngineTransferMode(int transfer_mode_setting);

// A name as a location of the engine's wildcard expansion that matches
// only itself: every wildcard and grouping character of the glob
// (* ? [ ] ( ) | { } #) and the backslash get a backslash before them.
std::string EscapeGlobPattern(const std::string& name);

// The extension list of text transfers: the setting, a "," unless it is
// empty or already ends with one, and the setting in upper case.
std::string AsciiExtensionList(const std::string& setting);

// The local side's newline on this system.
extern const char kLocalNewline[];

// What the job knows about the remote side's newline when it starts.
struct NewlineFacts {
  bool server_reports = false;   // the server announced its newline extension
  std::string server_newline;    // its data
  bool windows_version = false;  // the version string names Windows
  bool remembered = false;       // the connection remembered a newline
  std::string remembered_newline;
};

// The decision for a text transfer (TransferMode 0 or 2).
struct NewlineDecision {
  bool ask = false;            // the engine asks (transfer_mode bit 4)
  std::string remote_newline;  // empty when asked
  // The host type to record: is_unix and how (0 user, 1 version string,
  // 2 server); how -1 records nothing.
  int host_is_unix = 0;
  int host_how = -1;
};
NewlineDecision DecideNewline(const TransferJobSettings& settings, const NewlineFacts& facts);

// The copy run's options with the texts they point to (so not copyable).
struct TransferJobOptions {
  TransferJobOptions() = default;
  TransferJobOptions(const TransferJobOptions&) = delete;
  TransferJobOptions& operator=(const TransferJobOptions&) = delete;

  SshFileCopyTransferAttrsStruct attrs{};
  // What attrs' text fields point to (null where a text is "none").
  std::string src_newline;
  std::string dest_newline;
  std::string ascii_extensions;
  NewlineDecision newline;
};
// Fills every field but the callbacks and the context (the job sets those;
// newline_query_cb only when options->newline.ask).
void BuildTransferJobOptions(const TransferJobSettings& settings, const NewlineFacts& facts,
                             bool upload, bool single_target, TransferJobOptions* options);

// The files, bytes and finished files of a job as its progress reports come.
// A file is counted when its source name differs from the one counted
// last (two files of one name in a row count once); its bytes count from
// 0 after the previous file's last report.
class TransferProgressTally {
 public:
  // One progress report: the destination and source names of the file,
  // bytes written so far (capped at source_size), whether it is the file's
  // last report.
  void Report(const std::string& dest_name, const std::string& source_name, uint64_t written,
              uint64_t source_size, bool finished);
  int64_t total_bytes() const { return total_bytes_; }
  uint64_t current_bytes() const { return current_bytes_; }
  int files() const { return files_; }
  // Files finished (or failed, through Fail) so far: the row index of the
  // next failure.
  int file_index() const { return file_index_; }
  void Fail() { ++file_index_; }
  void Clear() { *this = TransferProgressTally(); }

 private:
  int64_t total_bytes_ = 0;
  uint64_t current_bytes_ = 0;
  std::string current_name_;
  std::string counted_name_;
  int files_ = 0;
  int file_index_ = 0;
};

// What the job does with one overwrite question.
enum OverwriteRowAction { kRowKeep = 0, kRowFinish = 1, kRowFinishAll = 2 };
struct OverwriteStep {
  bool ask = false;     // show the dialog (the remembered answer does not decide)
  bool prompt = false;  // show the rename prompt
  int answer = -1;      // to the engine: 0 skip, 1 overwrite; -1 none
  int row = kRowKeep;   // the row's finish
  bool cancel = false;  // cancel the job
  int remembered = 0;   // the remembered answer afterwards: 0 ask, 1 all, 2 none
};
// Before the dialog: the remembered answer alone.
OverwriteStep OverwriteBeforeDialog(bool has_frame, int remembered);
// After the dialog's result (FileOverwriteAnswer codes; others: no answer).
OverwriteStep OverwriteAfterDialog(int remembered, int dialog_result);

// Engine failures of a download that only set attributes (permissions,
// times) and do not count as errors.
bool IsAttributeFailure(const std::string& engine_message);
// Fewer bytes free than this on the destination stop a download.
constexpr uint64_t kMinimumFreeBytes = 102400;

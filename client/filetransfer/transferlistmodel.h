// The rows of a file-transfer window's Transfer list without the window:
// each row's record and its cell texts, how a job's report finds its row,
// the texts of size, status, speed and time, the column widths, the sort
// order and the rules of Cancel, Remove, Clear Finished, the error cascade
// and the exported lines.  CTransferList (transferlist_wx.h) shows the rows
// and hands the model every report; the model says which rows changed.
//
// Two orders exist: the records, in the order added (never shrunk; removed
// records stay, marked), and the list, the rows shown, by list index.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

class CFileTransfer;

// TransferRowKind.
enum {
  kTransferDownload = 0,
  kTransferUpload = 1,
  kTransferRemoteDelete = 2,
  kTransferAttributeChange = 3,
};

// TransferRowStatus.
enum {
  kTransferRunning = 0,
  kTransferCancelled = 1,
  kTransferComplete = 2,
  kTransferError = 3,
  kTransferLocalDeleted = 4,
  kTransferLocalDeleteFailed = 5,
  kTransferQueued = 6,
  kTransferRemoteDeleted = 7,
  kTransferRemoteDeleteFailed = 8,
};

// One row's record.  destination is the destination folder, or, once the
// row is renamed, the full new destination path (earlier_destination then
// keeps the folder the first rename replaced).
struct TransferRow {
  std::string name;
  std::string source_folder;
  std::string destination;
  uint64_t size = 0;
  uint64_t done = 0;
  uint64_t elapsed_ms = 0;
  int kind = 0;
  bool removed = false;
  int status = 0;
  CFileTransfer *job = nullptr;
  bool renamed = false;
  std::string earlier_destination;

  // The texts the list shows in columns 1-7 (column 0 has only an image).
  std::string destination_text;
  std::string status_text;
  std::string speed_text;
  std::string time_text;
};

// --- Texts ---
// "%d%%" of done over size (100 for size 0).
std::string FormatTransferPercent(uint64_t size, uint64_t done);
// The status column's text of the row's status (the percent for 0).
std::string FormatTransferStatus(const TransferRow &row);
// " %.1f kB/s": bytes per millisecond (0 for 0 milliseconds).
std::string FormatTransferSpeed(uint64_t bytes, uint64_t milliseconds);
// Seconds still to go, from the time spent and the fraction done.
int64_t EstimateRemainingSeconds(const TransferRow &row);
// "hh:mm:ss"; 100 hours and more take as many hour digits as they need.
std::string FormatHMS(int64_t seconds);
// Complete rows: the time taken; others with bytes done (and not failed):
// the time still to go; else "".
std::string FormatTransferTime(const TransferRow &row);
// The image of the bar's strip that column 0 shows for the kind.
int TransferKindImage(int kind);

// --- Layout and order ---
constexpr int kTransferColumns = 8;
// The column widths for a client width.
std::array<int, kTransferColumns> TransferColumnWidths(int client_width);
// Negative when x comes before y under the column and direction.
int CompareTransferRows(const TransferRow &x, const TransferRow &y, int column, bool ascending);

// --- Paths of a row (local ones joined with "/"; a renamed row's
// destination is its full path) ---
std::string TransferRowSourcePath(const TransferRow &row);
std::string TransferRowDestinationPath(const TransferRow &row);
std::string TransferRowLocalPath(const TransferRow &row);
std::string TransferRowRemotePath(const TransferRow &row);
// The folder Retry copies the row's source into (a renamed row goes back
// to its first destination folder).
std::string TransferRowRetryFolder(const TransferRow &row);
// The export's line of a finished row: "src","dst",third CR LF.
std::string TransferCsvLine(const TransferRow &row);

class TransferListModel {
 public:
  int RowCount() const { return static_cast<int>(order_.size()); }
  const TransferRow &Row(int list_index) const { return records_[order_[list_index]]; }
  // The record of a list row (the row's item data).
  int RecordOf(int list_index) const { return order_[list_index]; }
  const std::vector<TransferRow> &Records() const { return records_; }

  // Appends a row (the last list row) and returns its list index.
  int Add(int kind, const std::string &source_folder, const std::string &name,
          const std::string &destination, uint64_t size, int status, CFileTransfer *job);
  // A job's progress or end; changed receives every list row whose texts
  // changed (a row added for a report that matched none is the last).
  // Returns the list index of the reported row.
  int Update(int kind, const std::string &source_folder, const std::string &name,
             const std::string &destination, uint64_t size, uint64_t done, uint64_t elapsed_ms,
             int status, CFileTransfer *job, bool completed, const char *extra_text,
             std::vector<int> *changed);
  // The n-th row (from 0, in the order added) of the job: false when the
  // job has no such row, else the arguments that fail it.
  bool FindJobRow(CFileTransfer *job, int n, TransferRow *row) const;
  // Cancels the job's rows (all) or the matching rows.
  void Finish(int kind, const std::string &source_folder, const std::string &name,
              const std::string &destination, CFileTransfer *job, bool all,
              std::vector<int> *changed);
  // The target of the matching row was renamed to new_destination; the
  // list index changed, or -1.
  int SetDestination(int kind, const std::string &source_folder, const std::string &name,
                     const std::string &destination, const std::string &new_destination,
                     CFileTransfer *job);
  // Whether the row may be cancelled (transferring or queued).
  bool CanCancel(int list_index) const;
  // Cancels a row and every other row of its job, detaching them.
  void CancelRow(int list_index, std::vector<int> *changed);
  // Takes the row out of the list for good.
  void RemoveRow(int list_index);
  // The list indices that Clear Finished takes out, last first.
  std::vector<int> FinishedRows() const;
  // Sets a row's status (the deletes' results) and its status text.
  void SetStatus(int list_index, int status);
  // Column header click: flips or sets the direction, then sorts.
  void SortBy(int column);
  int SortColumn() const { return sort_column_; }
  bool SortAscending() const { return ascending_; }
  int CountUnfinished() const;
  // The export's text: a line per row that is neither transferring nor
  // queued, in list order.
  std::string CsvText() const;

 private:
  bool Matches(const TransferRow &row, int kind, const std::string &source_folder,
               const std::string &name, const std::string &destination_path,
               const std::string &destination_folder, CFileTransfer *job) const;
  int Find(int kind, const std::string &source_folder, const std::string &name,
           const std::string &destination, CFileTransfer *job) const;
  void RefreshStatus(int list_index);

  std::vector<TransferRow> records_;
  std::vector<int> order_;
  bool ascending_ = true;
  int sort_column_ = 0;
};

// The row operations a job reports through: the Transfer list of its
// window (CTransferList) implements them.
class TransferRowReports {
 public:
  virtual ~TransferRowReports() = default;
  // destination: the full path of the destination file (folder items: of
  // the folder); the row keeps its folder part.
  virtual void AddTransferItem(int kind, const std::string &source_folder,
                               const std::string &name, const std::string &destination,
                               uint64_t size, int status, CFileTransfer *job) = 0;
  virtual void UpdateTransferItem(int kind, const std::string &source_folder,
                                  const std::string &name, const std::string &destination,
                                  uint64_t size, uint64_t done, uint64_t elapsed_ms, int status,
                                  CFileTransfer *job, bool completed, const char *extra_text) = 0;
  // The n-th row (from 0, in the order added) of the job fails with text.
  virtual void FailTransferItem(CFileTransfer *job, int n, const std::string &text) = 0;
  virtual void FinishTransferItem(int kind, const std::string &source_folder,
                                  const std::string &name, const std::string &destination,
                                  CFileTransfer *job, bool all) = 0;
  virtual void SetTransferItemText(int kind, const std::string &source_folder,
                                   const std::string &name, const std::string &destination,
                                   const std::string &new_destination, CFileTransfer *job) = 0;
};

// The Transfer list's rows and texts, without a window.
#include "client/filetransfer/transferlistmodel.h"

#include <stdio.h>

#include <algorithm>

#include "client/res/resstrings.h"
#include "platform/pathutil.h"
#include "qsh32/util/sshdirsame.h"

namespace {

// Text that SetDestination formats with the new path; it takes one argument.
constexpr unsigned int kStrRenamed = 3175;

// The status column's word for each status from 1 on (0 is the percent).
constexpr unsigned int kStatusTextIds[] = {0,     59462, 59463, 33208, 59465,
                                           59467, 59464, 59466, 59468};

// done × 10000 / size, as the percent and the time estimate share it; the
// product is taken wide so that no size overflows it.
uint64_t TenThousandths(uint64_t size, uint64_t done) {
  // An empty file counts as fully done, which also keeps the division below from dividing by zero.
  if (size == 0) return 10000;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(done) * 10000 / size);
}

// The folder part of a destination path ("" when it has no "/").
std::string FolderOf(const std::string &path) {
  std::string folder;
  if (!SplitPath(path, &folder, nullptr)) return std::string();
  return folder;
}

bool SameFolder(const std::string &a, const std::string &b) {
  return ssh_directory_is_same(a.c_str(), b.c_str()) != 0;
}

int Sign(double value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

std::string FormatTransferPercent(uint64_t size, uint64_t done) {
  int percent = 100;
  if (size != 0) {
    // Both steps round down, so 100% appears only once done reaches size: 2999 of 3000 bytes gives
    // 9996, shown as 99%.
    int32_t q = static_cast<int32_t>(TenThousandths(size, done));
    percent = static_cast<int>(q / 100.0);
  }
  char text[16];
  snprintf(text, sizeof text, "%d%%", percent);
  return text;
}

std::string FormatTransferStatus(const TransferRow &row) {
  if (row.status == kTransferRunning) return FormatTransferPercent(row.size, row.done);
  // The check keeps the index inside kStatusTextIds; a status outside the known range shows an
  // empty cell.
  if (row.status < 0 || row.status > kTransferRemoteDeleteFailed) return std::string();
  return LoadResString(kStatusTextIds[row.status]);
}

std::string FormatTransferSpeed(uint64_t bytes, uint64_t milliseconds) {
  // Bytes per millisecond equal units of 1000 bytes per second, so no scaling is needed: 5000000
  // bytes in 2000 ms give 2500.0 kB/s.
  double speed = milliseconds == 0 ? 0.0 : static_cast<double>(bytes) / milliseconds;
  char text[64];
  snprintf(text, sizeof text, " %.1f kB/s", speed);
  return text;
}

int64_t EstimateRemainingSeconds(const TransferRow &row) {
  // Assumes the rest goes at the average rate so far. With 30000 ms spent and a quarter done,
  // 30000 * 0.75 / 0.25 = 90000 ms, so 90 seconds remain. Size 0 counts as done and leaves 0.
  double fraction = row.size == 0 ? 1.0 : TenThousandths(row.size, row.done) / 10000.0;
  // The fraction is also 0 when less than a ten-thousandth has been copied; returning here avoids
  // dividing by zero below.
  if (fraction == 0) return 0;
  auto ms = static_cast<int64_t>(static_cast<double>(row.elapsed_ms) * (1 - fraction) / fraction);
  return ms / 1000;
}

std::string FormatHMS(int64_t seconds) {
  // Room for every hour count an int64_t holds.
  char text[32];
  // 3725 seconds give 01:02:05. The minimum width of two digits does not cut longer hour counts.
  snprintf(text, sizeof text, "%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
           static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
  return text;
}

std::string FormatTransferTime(const TransferRow &row) {
  if (row.status == kTransferComplete)
    return FormatHMS(static_cast<int64_t>(row.elapsed_ms / 1000));
  // A row that failed or has no bytes done gets an empty time cell, since there is nothing to
  // estimate from.
  if (row.status != kTransferError && row.done != 0)
    return FormatHMS(EstimateRemainingSeconds(row));
  return std::string();
}

int TransferKindImage(int kind) {
  switch (kind) {
    case kTransferDownload: return 12;
    case kTransferUpload: return 13;
    case kTransferRemoteDelete: return 37;
    case kTransferAttributeChange: return 42;
    default: return 1;
  }
}

std::array<int, kTransferColumns> TransferColumnWidths(int client_width) {
  // Shares of the width left after the 20 pixels of the image column. They add up to 99, so a
  // little room stays free at the right: a client width of 1020 gives columns of 1010 in total.
  static constexpr int kPercent[kTransferColumns] = {0, 15, 20, 20, 10, 12, 13, 9};
  std::array<int, kTransferColumns> widths{};
  widths[0] = 20;
  for (int k = 1; k < kTransferColumns; ++k) widths[k] = (client_width - 20) * kPercent[k] / 100;
  return widths;
}

int CompareTransferRows(const TransferRow &first, const TransferRow &second, int column,
                        bool ascending) {
  // Descending order swaps the operands, so the cases below are written for ascending order alone.
  const TransferRow &x = ascending ? first : second;
  const TransferRow &y = ascending ? second : first;
  switch (column) {
    // Reversed on purpose of order: ascending puts the higher kind number first.
    case 0: return y.kind - x.kind;
    case 1: return x.name.compare(y.name);
    case 2: return x.source_folder.compare(y.source_folder);
    case 3: return x.destination.compare(y.destination);
    case 4: return x.size < y.size ? -1 : (x.size > y.size ? 1 : 0);
    case 5:
      // Unless both rows are running, the status number decides; running is 0 and so comes first
      // in ascending order. Two running rows go on to compare their progress.
      if (x.status != kTransferRunning || y.status != kTransferRunning) return x.status - y.status;
      // Rows of size 0 have no ratio to compare: they equal one another and come before rows with
      // a size.
      if (x.size == 0 || y.size == 0) return x.size == y.size ? 0 : (x.size == 0 ? -1 : 1);
      return static_cast<int>(
          (static_cast<double>(x.done) / x.size - static_cast<double>(y.done) / y.size) * 1000);
    case 6:
      if (x.elapsed_ms == 0 || y.elapsed_ms == 0)
        return x.elapsed_ms == y.elapsed_ms ? 0 : (x.elapsed_ms == 0 ? -1 : 1);
      return static_cast<int>(static_cast<double>(x.done) / x.elapsed_ms -
                              static_cast<double>(y.done) / y.elapsed_ms);
    case 7:
      // Reduced to a sign because a difference of 64-bit seconds need not fit the int result.
      return Sign(static_cast<double>(EstimateRemainingSeconds(x) - EstimateRemainingSeconds(y)));
    default: return 0;
  }
}

std::string TransferRowSourcePath(const TransferRow &row) {
  return row.source_folder + "/" + row.name;
}

std::string TransferRowDestinationPath(const TransferRow &row) {
  return row.renamed ? row.destination : row.destination + "/" + row.name;
}

std::string TransferRowLocalPath(const TransferRow &row) {
  // A download's local side is its destination; the other kinds take the source side.
  // TransferRowRemotePath makes the opposite choice, so the two must change together.
  return row.kind == kTransferDownload ? TransferRowDestinationPath(row)
                                       : TransferRowSourcePath(row);
}

std::string TransferRowRemotePath(const TransferRow &row) {
  return row.kind == kTransferDownload ? TransferRowSourcePath(row)
                                       : TransferRowDestinationPath(row);
}

std::string TransferRowRetryFolder(const TransferRow &row) {
  return row.renamed ? row.earlier_destination : row.destination;
}

std::string TransferCsvLine(const TransferRow &row) {
  // Failed and cancelled rows carry a word in the third field; other statuses, the results of
  // deletes included, carry the size.
  std::string third;
  if (row.status == kTransferError)
    third = "ERROR";
  else if (row.status == kTransferCancelled)
    third = "CANCELLED";
  else
    third = std::to_string(row.size);
  return "\"" + TransferRowSourcePath(row) + "\",\"" + TransferRowDestinationPath(row) + "\"," +
         third + "\r\n";
}

// --- TransferListModel ---

int TransferListModel::Add(int kind, const std::string &source_folder, const std::string &name,
                           const std::string &destination, uint64_t size, int status,
                           CFileTransfer *job) {
  std::string path = destination;
  // An upload path that starts with two slashes loses one, so "//home/x" is stored under "/home".
  if (kind == kTransferUpload && path.compare(0, 2, "//") == 0) path.erase(0, 1);
  TransferRow row;
  row.name = name;
  row.source_folder = source_folder;
  row.destination = FolderOf(path);
  row.size = size;
  row.kind = kind;
  row.status = status;
  row.job = job;
  row.destination_text = row.destination;
  row.status_text = FormatTransferStatus(row);
  row.speed_text = FormatTransferSpeed(0, 1);
  // This may move the records in memory, so a reference to a row must not be kept across a call to
  // Add.
  records_.push_back(row);
  // The new row goes to the end of the list whatever the current sort; nothing re-sorts until
  // SortBy is called.
  order_.push_back(static_cast<int>(records_.size()) - 1);
  return RowCount() - 1;
}

bool TransferListModel::Matches(const TransferRow &row, int kind, const std::string &source_folder,
                                const std::string &name, const std::string &destination_path,
                                const std::string &destination_folder, CFileTransfer *job) const {
  // Jobs are compared by pointer, so a null job matches rows without one, and rows that CancelRow
  // detached no longer match their former job.
  if (row.removed || row.kind != kind || row.job != job || row.name != name) return false;
  if (!SameFolder(source_folder, row.source_folder)) return false;
  // A renamed row holds a full path, so the report must give exactly the new path. Otherwise
  // comparing folders is enough, as the name has been compared above.
  return row.renamed ? destination_path == row.destination
                     : SameFolder(destination_folder, row.destination);
}

int TransferListModel::Find(int kind, const std::string &source_folder, const std::string &name,
                            const std::string &destination, CFileTransfer *job) const {
  std::string folder = FolderOf(destination);
  // Searching from the end means that, of several matching rows, the one lowest in the list is
  // taken.
  for (int i = RowCount() - 1; i >= 0; --i)
    if (Matches(Row(i), kind, source_folder, name, destination, folder, job)) return i;
  return -1;
}

void TransferListModel::RefreshStatus(int list_index) {
  // Rebuilds the status text alone: extra text that Update appended is dropped, while the speed
  // and time texts keep their last values.
  TransferRow &row = records_[order_[list_index]];
  row.status_text = FormatTransferStatus(row);
}

int TransferListModel::Update(int kind, const std::string &source_folder, const std::string &name,
                              const std::string &destination, uint64_t size, uint64_t done,
                              uint64_t elapsed_ms, int status, CFileTransfer *job, bool completed,
                              const char *extra_text, std::vector<int> *changed) {
  std::string folder = FolderOf(destination);
  int found = -1;
  // Walks up from the last row and stops at the match, so the failure below reaches queued rows of
  // the job at or under the reported row. If rows 0 to 4 belong to the job and row 2 fails, queued
  // rows 4 and 3 fail as well. A reported row that was itself queued ends up in changed twice.
  for (int i = RowCount() - 1; i >= 0; --i) {
    TransferRow &row = records_[order_[i]];
    // A job that failed will not copy its later files: they fail too.
    if (status == kTransferError && job && row.job == job && !row.removed &&
        row.status == kTransferQueued) {
      row.status = kTransferError;
      RefreshStatus(i);
      changed->push_back(i);
    }
    if (Matches(row, kind, source_folder, name, destination, folder, job)) {
      found = i;
      break;
    }
  }
  if (found < 0) found = Add(kind, source_folder, name, destination, size, status, job);
  // Looked up again by index after the possible Add, which can invalidate earlier references.
  TransferRow &row = records_[order_[found]];
  row.done = done;
  row.elapsed_ms = elapsed_ms;
  row.status = status;
  // The completed flag counts only for a running status; a reported error or cancellation stays as
  // it is.
  if (row.status == kTransferRunning && completed) row.status = kTransferComplete;
  row.status_text = FormatTransferStatus(row);
  if (extra_text) row.status_text += std::string(" ") + extra_text;
  row.speed_text = FormatTransferSpeed(done, elapsed_ms);
  row.time_text = FormatTransferTime(row);
  changed->push_back(found);
  return found;
}

// A null job is refused because rows without a job do not form a group that could be numbered.
bool TransferListModel::FindJobRow(CFileTransfer *job, int n, TransferRow *out) const {
  if (!job) return false;
  int count = 0;
  // Counts over the records rather than the list, so sorting and removing rows do not change a
  // row's number; removed rows still count. After CancelRow has detached the job, nothing is
  // found.
  for (const TransferRow &row : records_) {
    if (row.job != job) continue;
    if (count++ == n) {
      *out = row;
      return true;
    }
  }
  return false;
}

void TransferListModel::Finish(int kind, const std::string &source_folder, const std::string &name,
                               const std::string &destination, CFileTransfer *job, bool all,
                               std::vector<int> *changed) {
  std::string folder = FolderOf(destination);
  for (int i = RowCount() - 1; i >= 0; --i) {
    TransferRow &row = records_[order_[i]];
    // With all set, a null job hits nothing, which spares unrelated rows that have no job. Without
    // it the loop goes on past the first match.
    bool hit = all ? (job && row.job == job)
                   : Matches(row, kind, source_folder, name, destination, folder, job);
    if (!hit) continue;
    row.status = kTransferCancelled;
    RefreshStatus(i);
    changed->push_back(i);
  }
}

int TransferListModel::SetDestination(int kind, const std::string &source_folder,
                                      const std::string &name, const std::string &destination,
                                      const std::string &new_destination, CFileTransfer *job) {
  // The row is found by its present destination: the original path at first, the previous new path
  // after a rename.
  int i = Find(kind, source_folder, name, destination, job);
  if (i < 0) return -1;
  TransferRow &row = records_[order_[i]];
  // Only the first rename saves the folder. A row in /a renamed to /b/x and then to /c/y keeps /a,
  // which is where Retry copies to.
  if (!row.renamed) {
    row.renamed = true;
    row.earlier_destination = row.destination;
  }
  row.destination = new_destination;
  row.destination_text = FormatResString(kStrRenamed, {new_destination});
  return i;
}

bool TransferListModel::CanCancel(int list_index) const {
  int status = Row(list_index).status;
  return status == kTransferRunning || status == kTransferQueued;
}

void TransferListModel::CancelRow(int list_index, std::vector<int> *changed) {
  TransferRow &row = records_[order_[list_index]];
  // Kept before the row is detached, because the loop below needs it to find the job's other rows.
  CFileTransfer *job = row.job;
  row.status = kTransferCancelled;
  row.job = nullptr;
  RefreshStatus(list_index);
  changed->push_back(list_index);
  // Without this return, a null job would match every other row that has no job and cancel those
  // too.
  if (!job) return;
  for (int i = 0; i < RowCount(); ++i) {
    TransferRow &other = records_[order_[i]];
    if (other.job != job) continue;
    other.status = kTransferCancelled;
    other.job = nullptr;
    RefreshStatus(i);
    changed->push_back(i);
  }
}

void TransferListModel::RemoveRow(int list_index) {
  // The record is marked, not erased, because order_ and record numbers held by callers index into
  // records_. List indices after this row drop by one.
  records_[order_[list_index]].removed = true;
  order_.erase(order_.begin() + list_index);
}

std::vector<int> TransferListModel::FinishedRows() const {
  std::vector<int> rows;
  // Last first, so that a caller can remove the rows in turn: with {4, 1}, removing row 4 leaves
  // index 1 valid.
  for (int i = RowCount() - 1; i >= 0; --i) {
    int status = Row(i).status;
    // Failed rows stay in the list, while cancelled and completed rows and the results of deletes
    // are returned.
    if (status != kTransferRunning && status != kTransferError && status != kTransferQueued)
      rows.push_back(i);
  }
  return rows;
}

void TransferListModel::SetStatus(int list_index, int status) {
  records_[order_[list_index]].status = status;
  RefreshStatus(list_index);
}

void TransferListModel::SortBy(int column) {
  // A new column starts ascending and the same one flips. Since column 0 ascending is the initial
  // state, a first click on column 0 sorts descending.
  ascending_ = column == sort_column_ ? !ascending_ : true;
  sort_column_ = column;
  // Rows that compare equal keep their previous order, so sorting by name and then by kind leaves
  // names in order within a kind. Only order_ is rearranged; list indices taken earlier are stale,
  // record numbers still hold.
  std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) {
    return CompareTransferRows(records_[a], records_[b], sort_column_, ascending_) < 0;
  });
}

int TransferListModel::CountUnfinished() const {
  int count = 0;
  // Goes through order_, so removed rows are left out.
  for (int record : order_)
    if (records_[record].status == kTransferRunning) ++count;
  return count;
}

std::string TransferListModel::CsvText() const {
  std::string text;
  for (int record : order_) {
    const TransferRow &row = records_[record];
    if (row.status != kTransferRunning && row.status != kTransferQueued)
      text += TransferCsvLine(row);
  }
  return text;
}

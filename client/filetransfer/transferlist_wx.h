// The "Transfer" tab of a file-transfer window's transfer bar: one row per
// file a job of the window copies and per remote delete or permission
// change of the remote tree, with size, status (a progress bar while the
// file is copied), speed and time.  Jobs and the tree report through the
// row operations; the user cancels, removes, retries and clears rows,
// deletes a row's local or remote file and exports the finished rows.
// The rows and their texts without a window are in transferlistmodel.h.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <wx/dataview.h>

#include "client/filetransfer/transferlistmodel.h"
#include "qsh32/sftp/sshfileclient.h"

class CFileTransfer;
class FileTransferFrameLink;
class wxImageList;
class wxMenu;

class CTransferList : public wxDataViewListCtrl, public TransferRowReports {
 public:
  // images: the bar's strip (not owned).
  CTransferList(wxWindow *parent, FileTransferFrameLink *owner, wxImageList *images);
  ~CTransferList() override;

  // --- Row operations (jobs and the remote tree): TransferRowReports ---
  void AddTransferItem(int kind, const std::string &source_folder, const std::string &name,
                       const std::string &destination, uint64_t size, int status,
                       CFileTransfer *job) override;
  void UpdateTransferItem(int kind, const std::string &source_folder, const std::string &name,
                          const std::string &destination, uint64_t size, uint64_t done,
                          uint64_t elapsed_ms, int status, CFileTransfer *job, bool completed,
                          const char *extra_text) override;
  void FailTransferItem(CFileTransfer *job, int n, const std::string &text) override;
  void FinishTransferItem(int kind, const std::string &source_folder, const std::string &name,
                          const std::string &destination, CFileTransfer *job, bool all) override;
  void SetTransferItemText(int kind, const std::string &source_folder, const std::string &name,
                           const std::string &destination, const std::string &new_destination,
                           CFileTransfer *job) override;
  // Cancels every row: the number of rows.
  int CancelAllTransfers();
  // Rows whose status is 0 (transferring; queued rows do not count).
  int CountUnfinishedTransfers();

  // --- For the bar, the frame and tests ---
  // The commands of the "Transfer" menu by id (34153, 34163, 34169,
  // 34179, 34180, 34164, 3193); false when disabled or unknown.
  bool DoCommand(int command);
  bool IsCommandEnabled(int command);
  // The "Transfer" context menu (built, not shown).
  wxMenu *BuildContextMenu();
  int GetRowCount();
  // A cell's text as the list shows it (column 0-7).
  std::string GetCellText(int row, int column);
  int GetRowStatus(int row);
  int GetRowKind(int row);
  void SelectAllRows();
  // A column header click: sorts by the column (again: the other way).
  void SortByColumn(int column);
  const TransferListModel &model() const { return model_; }

 private:
  void AppendListRow(int list_index);
  void ShowRowTexts(int list_index);
  // Shows rows the model added and the texts of the changed rows.
  void ShowRows(const std::vector<int> &changed);
  void RefillRows();
  void ShowSortIndicator();
  std::vector<int> SelectedRows();
  int ListIndexOfRecord(int record);

  void CancelTransferRow(int list_index);
  void RemoveSelectedRows();
  void ClearFinished();
  void RetrySelectedRows();
  bool ConfirmDelete();
  void DeleteLocalFiles();
  void DeleteRemoteFiles();
  void DeleteNextRemoteFile();
  static void CBRemoved(SshFileClientError status, const char *message, const char *lang,
                        void *context);
  void ExportList();

  void OnSize(wxSizeEvent &event);
  void OnHeaderClick(wxDataViewEvent &event);
  void OnContextMenu(wxDataViewEvent &event);
  void OnMenu(wxCommandEvent &event);
  void OnActivated(wxDataViewEvent &event);
  void OnCharHook(wxKeyEvent &event);

  FileTransferFrameLink *owner_;
  wxImageList *images_;
  TransferListModel model_;
  int last_width_ = -1;
  int last_height_ = -1;
  // Delete Remote File: the row being removed (its record), where the
  // walk over the selection goes on, and the removal outstanding.
  int current_record_ = -1;
  int next_position_ = 0;
  bool remove_pending_ = false;
  SshOperationHandle remove_operation_ = nullptr;
};

// The transfer bar of a file-transfer window: tab 0 "Transfer" is the
// Transfer list, every further tab a user queue, a named list of saved
// uploads and downloads that runs later as jobs.  The queues belong to the
// profile: each is kept in TransferLists/<profile file>_<queue>.txt.  The
// queue files without a window are in queuefile.h.
#pragma once

#include <string>
#include <vector>

#include <wx/panel.h>

class CTransferList;
class CTransferQueueList;
class FileTransferFrameLink;
class wxImageList;
class wxNotebook;

class CTransferQueueBar : public wxPanel {
public:
  // owner: the window (its tree, local pane and status bar).
  CTransferQueueBar(wxWindow *parent, FileTransferFrameLink *owner);
  ~CTransferQueueBar() override;

  CTransferList *GetTransferList() { return transfer_list_; }
  // Replaces the queue tabs by the current profile's queue files.
  void LoadQueues();
  // Writes every queue tab to its file.
  void SaveQueues();
  // Selects every row of the active tab's list and focuses it.
  void SelectAllInActiveList();
  // Brings tab 0 to the front.
  void ShowTransferTab();
  // Registers every queue list's drop target not yet registered.
  void RegisterDropTargets();

  // For the frame's commands and tests.
  wxNotebook *GetNotebook() { return notebook_; }
  int GetQueueCount() const { return static_cast<int>(queues_.size()); }
  CTransferQueueList *GetQueueList(int index) { return queues_[index]; }
  // Add New Queue, Rename and Delete of the active queue, by command id
  // (34168, 34166, 34167); false when not done.
  bool DoCommand(int command);

private:
  FileTransferFrameLink *owner_;
  wxNotebook *notebook_ = nullptr;
  CTransferList *transfer_list_ = nullptr;
  std::vector<CTransferQueueList *> queues_; // tab i + 1
  wxImageList *images_ = nullptr;            // owned
};

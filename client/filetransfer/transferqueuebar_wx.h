// The transfer bar of a file-transfer window: tab 0 "Transfer" is the
// Transfer list, every further tab a user queue, a named list of saved
// uploads and downloads that runs later as jobs.  The queues belong to the
// profile: each is kept in TransferLists/<profile file>_<queue>.txt.  The
// queue files without a window are in queuefile.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/panel.h>

#include "client/res/commandids.h"

class CTransferList;
class CTransferQueueList;
class FileTransferFrameLink;
class wxContextMenuEvent;
class wxImageList;
class wxMenu;
class wxNotebook;

class CTransferQueueBar : public wxPanel {
 public:
  // owner: the window (its tree, local pane and status bar).
  CTransferQueueBar(wxWindow *parent, FileTransferFrameLink *owner);
  ~CTransferQueueBar() override;

  CTransferList *GetTransferList() { return transfer_list_; }
  // The least height the toolkit lays the tabs and their lists out in.
  int LeastHeight() const;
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
  // The name of queue index (its tab's label).
  std::string GetQueueName(int index) const;
  // The queue of the active tab, -1 on the Transfer tab.
  int ActiveQueueIndex() const;
  // The tab strip's menu for a tab (-1: no tab): none on tab 0.
  wxMenu *BuildTabMenu(int tab);
  // The tab under a point of the screen, -1 for none.
  int TabAt(const wxPoint &screen_point) const;
  // Where the profile path comes from (default: the application's).
  void SetProfilePathQuery(std::function<std::string()> query);
  // The file of a queue of the current profile.
  std::string QueueFileName(const std::string &queue) const;

 private:
  CTransferQueueList *AddQueueTab(const std::string &name, int column_width);
  bool AddNewQueue();
  bool RenameActiveQueue();
  bool DeleteActiveQueue();
  void OnContextMenu(wxContextMenuEvent &event);

  FileTransferFrameLink *owner_;
  wxNotebook *notebook_ = nullptr;
  CTransferList *transfer_list_ = nullptr;
  std::vector<CTransferQueueList *> queues_;  // tab i + 1
  wxImageList *images_ = nullptr;             // owned
  std::function<std::string()> profile_query_;
};

// A user queue of the transfer bar: a report list of saved transfer items
// (an upload of a local file into a remote folder, or a download of a
// remote file into a local folder) that the user adds by dialog or by
// dropping files on it, edits, removes, drags out, and runs as transfer
// jobs, one job per type and destination.  The rules without a window are
// in queuefile.h.
//
// Two of the queue menu's command ids are also other commands' ids
// (client/res/commandids.h: kCmdQueueRemove is the terminal's Print Setup,
// kCmdQueueTransfer this window's Add to Favorites): the list handles them
// and their greying itself, so they never reach the frame.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/dnd.h>

#include "client/filetransfer/queuefile.h"
#include "client/res/commandids.h"
#include "wxcommon/listctrlbase_wx.h"

class CTransferQueueList;
class FileTransferFrameLink;
class wxImageList;
class wxMenu;

// The images of the bar's strip that mark queue items.
constexpr int kQueueImageDownload = 12;
constexpr int kQueueImageUpload = 13;

// Files dropped on a queue list become items: uploads of local files, or
// downloads of the files of a remote drag of this program.  The drop
// itself is reported as not taken, so a remote drag that ends here copies
// nothing.
class CTransferDropTarget : public wxDropTarget {
 public:
  explicit CTransferDropTarget(CTransferQueueList* list);

  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
  bool OnDrop(wxCoord x, wxCoord y) override;
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;
  void OnLeave() override;

 private:
  CTransferQueueList* list_;
};

// Starts the job of one run (the default makes a transfer job of the
// owner with the remote tree's client).
using QueueJobStarter = std::function<void(FileTransferFrameLink* owner, const QueueRun& run)>;

class CTransferQueueList : public CListCtrlBase {
 public:
  // images: the bar's strip (not owned).  Columns "Source" and
  // "Destination" of `column_width` pixels each.
  CTransferQueueList(wxWindow* parent, FileTransferFrameLink* owner, wxImageList* images,
                     int column_width);
  ~CTransferQueueList() override;

  // Appends an item and its row (image 13 upload, 12 download); false,
  // nothing added, for paths a queue file cannot hold (TAB, CR, LF).
  bool AddQueueItem(int type, const std::string& source, const std::string& destination);
  // The item of a row (the row's item data is its index).
  const QueueItem* GetRowItem(long row) const;
  // An item by its index (removed ones too); none past the end.
  const QueueItem* GetItemAt(size_t index) const;
  // The items of the rows in display order (for saving).
  std::vector<const QueueItem*> GetRowItems() const;
  std::vector<const QueueItem*> GetSelectedItems() const;

  // Registers the drop target with the list once.
  void RegisterDropTarget();
  bool IsDropTargetRegistered() const { return drop_target_registered_; }

  // --- The menu's commands ---
  bool DoCommand(int command);
  bool IsCommandEnabled(int command);
  // The "Custom" menu, greyed as it would show.
  wxMenu* BuildContextMenu();
  // Starts the jobs of the selected rows or of all rows: the number started.
  int RunQueue(bool selected);
  void AddItems();
  void EditItems();
  void RemoveSelected();
  // Column click: the same column flips the direction, another sorts
  // ascending.
  void SortByColumn(int column);
  int GetSortColumn() const { return sort_column_; }
  bool IsSortAscending() const { return ascending_; }

  // Drops (the drop target's delivery) and drags out.
  void AddDroppedPaths(const std::vector<std::string>& paths);
  bool IsDragging() const { return dragging_; }
  void BeginDragOut();

  FileTransferFrameLink* GetOwner() const { return owner_; }
  static void SetJobStarterForTesting(QueueJobStarter starter);

 private:
  void OnMenu(wxCommandEvent& event);
  void OnUpdateMenu(wxUpdateUIEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnBeginDrag(wxListEvent& event);
  std::vector<long> SelectedRows() const;
  std::string RemoteTreeFolder() const;

  FileTransferFrameLink* owner_;
  bool ascending_ = true;
  int sort_column_ = 0;
  CTransferDropTarget* drop_target_ = nullptr;  // owned by the window once set
  bool dragging_ = false;
  std::vector<QueueItem> items_;
  bool drop_target_registered_ = false;
};

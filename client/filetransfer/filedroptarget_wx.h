// The drop target of the four file views of a file-transfer window (the
// remote tree and list, the local tree and list): which row or item a drop
// would land on, the edge auto-scroll, and the delivery of the dropped
// paths, either later to the frame (a DroppedFilesRecord through CallAfter)
// or at once to the view's callback (the local views).  Also the file-list
// block the drag sources and clipboard copies offer (BuildDropFiles), and
// the flag that tells a remote drag source its drop hit our local side.
//
// The rules themselves are in filedroprules.h, without wx.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/dnd.h>
#include <wx/treebase.h>

#include "client/filetransfer/filedroprules.h"
#include "qsh32/core/sshdllist.h"

class CFileDropTarget;
class wxWindow;

// True while a drag is over one of our local drop targets.
extern bool DragOverLocalTarget;

// One drop handed to the frame.  The receiver owns the record, the list and
// its strings (FreeDroppedFilesRecord frees all three).
struct DroppedFilesRecord {
  bool tree_drop = false;
  wxTreeItemId tree_item;   // tree drops: the highlighted item
  int list_row = -1;        // list drops: the first selected row, -1 none
  SshDlList paths = nullptr;  // ssh_xstrdup copies, in the drop's order
  wxWindow* window = nullptr;  // the tree or list that registered the target
  CFileDropTarget* drop_target = nullptr;
};
// Frees the record, its list and the strings in it (each may be null).
void FreeDroppedPaths(SshDlList paths);
void FreeDroppedFilesRecord(DroppedFilesRecord* record);

// --- The target ---
using TreeDropCallback =
    std::function<int(wxTreeItemId item, const std::vector<std::string>& paths, wxWindow* window)>;
using ListDropCallback =
    std::function<int(long row, const std::vector<std::string>& paths, wxWindow* window)>;
// The frame's handler of a drop record; it owns the record.
using FilesDroppedHandler = std::function<void(DroppedFilesRecord* record)>;

class CFileDropTarget : public wxDropTarget {
 public:
  CFileDropTarget();
  ~CFileDropTarget() override;

  // Each mode setter also enables the target.  window: a wxTreeCtrl in tree
  // mode, a wxListCtrl in list mode.
  void SetTreeMode(wxWindow* window);
  void SetListMode(wxWindow* window);
  void SetTreeCallback(TreeDropCallback callback, wxWindow* window);
  void SetListCallback(ListDropCallback callback, wxWindow* window);
  // Local side: any row takes a drop, entering sets DragOverLocalTarget,
  // drops go to the callback at once.
  void SetLocal();
  void Enable(bool enabled);
  bool IsEnabled() const { return enabled_; }
  // Where records go: the handler runs later on the GUI thread (CallAfter on
  // the window).  Without a handler a record is freed.
  void SetNotifyWindow(wxWindow* window, FilesDroppedHandler handler);
  // The remote list: whether a drag started from it is in progress.
  void SetDragSourceQuery(std::function<bool()> query) { drag_source_query_ = std::move(query); }
  // The remote list: the entry of a row (default: the row's item data as a
  // CFileEntry pointer).
  void SetRowEntryQuery(std::function<const CFileEntry*(long row)> query) {
    row_entry_query_ = std::move(query);
  }
  // The layout the auto-scroll uses (default: the setting FileTransferPaneLayout).
  void SetLayoutQuery(std::function<int()> query) { layout_query_ = std::move(query); }

  // Hands the paths of an accepted drop (after OnDrop) to the view's
  // callback or, as a record, to the notify window.
  void DeliverDrop(const std::vector<std::string>& paths);

  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
  bool OnDrop(wxCoord x, wxCoord y) override;
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;
  void OnLeave() override;

 private:
  wxDragResult OverTree(wxCoord x, wxCoord y);
  wxDragResult OverList(wxCoord x, wxCoord y);
  void AutoScroll(wxCoord x, wxCoord y);
  void ClearListRows();
  int Layout() const;

  bool tree_mode_ = false;
  bool enabled_ = false;
  bool local_ = false;
  bool post_record_ = true;
  TreeDropCallback tree_callback_;
  ListDropCallback list_callback_;
  wxWindow* window_ = nullptr;
  wxWindow* notify_window_ = nullptr;
  FilesDroppedHandler notify_handler_;
  std::function<bool()> drag_source_query_;
  std::function<const CFileEntry*(long row)> row_entry_query_;
  std::function<int()> layout_query_;
  // The candidates of the drag (kept over a leave, reset on entering).
  long lit_row_ = -1;
  // Taken at OnDrop, used by OnData.
  wxTreeItemId drop_item_;
  wxTreeItemId highlighted_;
  long drop_row_ = -1;
};

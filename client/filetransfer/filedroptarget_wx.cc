// The drop target of the file views: lit rows and items, auto-scroll, delivery.
#include "client/filetransfer/filedroptarget_wx.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include "client/filetransfer/fileentry.h"
#include "client/filetransfer/ftframelink.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "qsh32/core/sshmalloc.h"

bool DragOverLocalTarget = false;

void FreeDroppedPaths(SshDlList paths) {
  if (!paths) return;
  for (ssh_dllist_rewind(paths); ssh_dllist_is_current_valid(paths); ssh_dllist_fw(paths, 1))
    ssh_xfree(ssh_dllist_current(paths));
  ssh_dllist_free(paths);
}

void FreeDroppedFilesRecord(DroppedFilesRecord* record) {
  if (!record) return;
  FreeDroppedPaths(record->paths);
  delete record;
}

CFileDropTarget::CFileDropTarget() : wxDropTarget(new wxFileDataObject) {}

CFileDropTarget::~CFileDropTarget() = default;

void CFileDropTarget::SetTreeMode(wxWindow* window) {
  tree_mode_ = true;
  tree_callback_ = nullptr;
  window_ = window;
  enabled_ = true;
}

void CFileDropTarget::SetListMode(wxWindow* window) {
  tree_mode_ = false;
  list_callback_ = nullptr;
  window_ = window;
  enabled_ = true;
}

void CFileDropTarget::SetTreeCallback(TreeDropCallback callback, wxWindow* window) {
  SetTreeMode(window);
  tree_callback_ = std::move(callback);
}

void CFileDropTarget::SetListCallback(ListDropCallback callback, wxWindow* window) {
  SetListMode(window);
  list_callback_ = std::move(callback);
}

void CFileDropTarget::SetLocal() {
  local_ = true;
  post_record_ = false;
}

void CFileDropTarget::Enable(bool enabled) { enabled_ = enabled; }

void CFileDropTarget::SetNotifyWindow(wxWindow* window, FilesDroppedHandler handler) {
  notify_window_ = window;
  notify_handler_ = std::move(handler);
}

int CFileDropTarget::Layout() const {
  if (layout_query_) return layout_query_();
  CConfigStorage* settings = GetSettings();
  return settings ? settings->GetInt(setting::kFileTransferPaneLayout) : kLayoutRemoteBottom;
}

wxDragResult CFileDropTarget::OnEnter(wxCoord x, wxCoord y, wxDragResult def) {
  if (local_) DragOverLocalTarget = true;
  highlighted_ = wxTreeItemId();
  lit_row_ = -1;
  if (!enabled_) return wxDragNone;
  return OnDragOver(x, y, def);
}

wxDragResult CFileDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult) {
  if (!enabled_ || !window_) return wxDragNone;
  wxDragResult effect = tree_mode_ ? OverTree(x, y) : OverList(x, y);
  AutoScroll(x, y);
  return effect;
}

wxDragResult CFileDropTarget::OverTree(wxCoord x, wxCoord y) {
  auto* tree = static_cast<wxTreeCtrl*>(window_);
  int flags = 0;
  wxTreeItemId item = tree->HitTest(wxPoint(x, y), flags);
  if (item.IsOk()) {
    if (highlighted_.IsOk() && highlighted_ != item) tree->SetItemDropHighlight(highlighted_, false);
    tree->SetItemDropHighlight(item, true);
    highlighted_ = item;
  }
  return wxDragCopy;
}

void CFileDropTarget::ClearListRows() {
  auto* list = static_cast<wxListCtrl*>(window_);
  const long states = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED | wxLIST_STATE_DROPHILITED;
  for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    list->SetItemState(row, 0, states);
}

wxDragResult CFileDropTarget::OverList(wxCoord x, wxCoord y) {
  auto* list = static_cast<wxListCtrl*>(window_);
  bool drag_source = drag_source_query_ && drag_source_query_();
  wxDragResult effect = IsListDropAllowed(local_, drag_source) ? wxDragCopy : wxDragNone;
  ClearListRows();
  lit_row_ = -1;
  int flags = 0;
  long row = list->HitTest(wxPoint(x, y), flags);
  if (row < 0) return effect;
  const CFileEntry* entry = nullptr;
  if (!local_)
    entry = row_entry_query_ ? row_entry_query_(row)
                             : reinterpret_cast<const CFileEntry*>(list->GetItemData(row));
  if (!IsListDropRowAccepted(local_, entry)) return effect;
  const long states = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED | wxLIST_STATE_DROPHILITED;
  list->SetItemState(row, states, states);
  lit_row_ = row;
  return wxDragCopy;
}

// The window whose client area the drag coordinates refer to: a list keeps
// its rows (and our target) in a child window.
static wxWindow* DropArea(wxWindow* window, wxDropTarget* target) {
  for (wxWindow* child : window->GetChildren())
    if (child->GetDropTarget() == target) return child;
  return window;
}

void CFileDropTarget::AutoScroll(wxCoord x, wxCoord y) {
  wxWindow* area = DropArea(window_, this);
  wxSize size = area->GetClientSize();
  DropScroll scroll = ComputeDropScroll(0, 0, size.x, size.y, x, y, Layout());
  if (!scroll.vertical && !scroll.horizontal) return;
  // Both controls scroll by lines down and by their column unit sideways.
  wxScrollHelper* scroller = tree_mode_ ? static_cast<wxScrollHelper*>(static_cast<wxTreeCtrl*>(window_))
                                        : static_cast<wxScrollHelper*>(static_cast<wxListCtrl*>(window_));
  int column = 0, line = 0;
  scroller->GetViewStart(&column, &line);
  scroller->Scroll(std::max(0, column + scroll.horizontal), std::max(0, line + scroll.vertical));
}

bool CFileDropTarget::OnDrop(wxCoord, wxCoord) {
  drop_item_ = wxTreeItemId();
  drop_row_ = -1;
  if (!enabled_ || !window_) return false;
  // The toolkit leaves the target (clearing the flag) just before the drop,
  // and the drag source renders its data only after it: a remote drag's
  // source must still see that the drop is ours (OnData clears the flag).
  if (local_) DragOverLocalTarget = true;
  if (tree_mode_) {
    drop_item_ = highlighted_;
    if (highlighted_.IsOk()) static_cast<wxTreeCtrl*>(window_)->SetItemDropHighlight(highlighted_, false);
    highlighted_ = wxTreeItemId();
    if (!drop_item_.IsOk()) DragOverLocalTarget = false;
    return drop_item_.IsOk();
  }
  // The row lit last: the toolkit leaves the target (which unlights it)
  // just before the drop.
  drop_row_ = lit_row_;
  lit_row_ = -1;
  ClearListRows();
  return true;
}

wxDragResult CFileDropTarget::OnData(wxCoord, wxCoord, wxDragResult def) {
  DragOverLocalTarget = false;
  if (!GetData()) return wxDragNone;
  std::vector<std::string> paths;
  for (const wxString& name : static_cast<wxFileDataObject*>(GetDataObject())->GetFilenames())
    paths.emplace_back(name.utf8_string());
  if (paths.empty()) return wxDragNone;
  DeliverDrop(paths);
  return def == wxDragNone ? wxDragNone : wxDragCopy;
}

namespace {
// A record on its way to the frame: freed when the call never runs (the
// window went first).
struct PendingRecord {
  DroppedFilesRecord* record;
  ~PendingRecord() { FreeDroppedFilesRecord(record); }
};
}  // namespace

void CFileDropTarget::DeliverDrop(const std::vector<std::string>& paths) {
  if (!post_record_) {
    if (tree_mode_ && tree_callback_) tree_callback_(drop_item_, paths, window_);
    if (!tree_mode_ && list_callback_) list_callback_(drop_row_, paths, window_);
    return;
  }
  auto* record = new DroppedFilesRecord;
  record->tree_drop = tree_mode_;
  record->tree_item = drop_item_;
  record->list_row = static_cast<int>(drop_row_);
  record->paths = ssh_dllist_allocate();
  for (const std::string& path : paths)
    ssh_dllist_add_item(record->paths, ssh_xstrdup(path.c_str()), SSH_DLLIST_END);
  record->window = window_;
  record->drop_target = this;
  std::shared_ptr<PendingRecord> pending(new PendingRecord{record});
  if (!notify_window_ || !notify_handler_) return;
  FilesDroppedHandler handler = notify_handler_;
  notify_window_->CallAfter([pending, handler] {
    DroppedFilesRecord* taken = pending->record;
    pending->record = nullptr;
    handler(taken);
  });
}

void CFileDropTarget::OnLeave() {
  DragOverLocalTarget = false;
  if (!window_) return;
  // The lit item or row stays the drop's candidate: the toolkit leaves the
  // target just before a drop on it.  The next drag starts afresh.
  if (tree_mode_) {
    if (highlighted_.IsOk()) static_cast<wxTreeCtrl*>(window_)->SetItemDropHighlight(highlighted_, false);
    return;
  }
  ClearListRows();
}

// The remote folder tree widget: mirrors FileTreeModel's items, writes the
// session clock, fills the remote list and shows the context menu.
#include "client/filetransfer/filetree_wx.h"

#include <wx/app.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <time.h>

#include "client/filetransfer/filedroptarget_wx.h"
#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetreeimages.h"
#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/mainframe_wx.h"
#include "qsh32/core/sshdebug.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "winFileTree"

namespace {

// The same id goes to clock_ and to the wxEVT_TIMER binding; if they differed, OnClockTick would
// not be called.
constexpr int kClockTimerId = 2;

// The "Dir Selected" menu: only changing the folder works in this window so
// far; the rest belongs to the transfer and remote-operation parts.
struct TreeMenuItem {
  int command;  // 0: a separator
  const char* text;
  bool enabled;
};
// Rows appear in the menu in this order, and the enabled flag is fixed here rather than worked out
// from the selection.
const TreeMenuItem kDirSelectedMenu[] = {
    {kCmdNewFolder, "&New folder", false},
    {kCmdGoToFolder, "C&hange folder...", true},
    {0, nullptr, false},
    {kCmdEditCopy, "&Copy", false},
    {kCmdEditCut, "C&ut", false},
    {0, nullptr, false},
    {kCmdDelete, "D&elete", false},
    {kCmdRename, "&Rename", false},
    {0, nullptr, false},
    {kCmdProperties, "&Properties", false},
    {0, nullptr, false},
    {kCmdDownload, "&Download", false},
};

}  // namespace

// With a null host the tree creates and owns its own SshSftpSessionHost; otherwise it only borrows
// the caller's. The model receives a raw pointer to whichever is used, and C++ initialises members
// in declaration order, so own_host_ must be declared ahead of model_.
CFileTree::CFileTree(wxWindow* parent, wxWindowID id, SftpSessionHost* host)
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE),
      own_host_(host ? nullptr : new SshSftpSessionHost()),
      model_(host ? host : own_host_.get(), this),
      clock_(this, kClockTimerId) {
  SSH_DEBUG(4, ("CFileTree(%p)", static_cast<void*>(this)));
  images_ = MakeFileTreeImageList();
  // AssignImageList hands ownership to the control, so images_ must not be deleted separately.
  AssignImageList(images_);
  CConfigStorage* settings = GetSettings();
  if (settings) {
    model_.SetRootShown(settings->GetBool(setting::kShowRootFolder));
    model_.SetShowHidden(settings->GetBool(setting::kShowHiddenFiles));
  }
  if (!(host ? host : own_host_.get())->HasConnection()) Enable(false);
  // Disabled until RegisterDropTarget puts it in tree mode.
  drop_target_ = new CFileDropTarget;
  // The window takes ownership of the drop target; drop_target_ stays as a plain pointer for
  // SetFrame and RegisterDropTarget.
  SetDropTarget(drop_target_);
  Bind(wxEVT_TREE_SEL_CHANGED, &CFileTree::OnSelChanged, this);
  Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, &CFileTree::OnRightClick, this);
  Bind(wxEVT_TIMER, &CFileTree::OnClockTick, this, kClockTimerId);
  BindDragEvents();
  // Destroy events also travel up from child windows, hence the check on the event object. Skip
  // lets other handlers see the event too.
  Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == this) SSH_DEBUG(4, ("OnDestroy()"));
    event.Skip();
  });
  // The first-time setup is the window's creation here.
  SSH_DEBUG(4, ("OnInitialUpdate(%p)", static_cast<void*>(this)));
}

CFileTree::~CFileTree() {
  SSH_DEBUG(4, ("~CFileTree(%p)", static_cast<void*>(this)));
  clock_.Stop();
  DestroyRemoteOps();
  DestroyEditedFiles();
}

// A null frame detaches the tree: the drop target then gets no window and an empty handler. The
// handler captures the frame pointer itself, so changing frame_ alone would not redirect drops.
void CFileTree::SetFrame(FileTransferFrameLink* frame) {
  frame_ = frame;
  wxWindow* window = frame ? frame->GetFrameWindow() : nullptr;
  // The record travels to the frame later, on the frame's own window.
  FilesDroppedHandler handler;
  if (frame) handler = [frame](DroppedFilesRecord* record) { frame->OnFilesDropped(record); };
  drop_target_->SetNotifyWindow(window, handler);
}

void CFileTree::RegisterDropTarget() { drop_target_->SetTreeMode(this); }

void CFileTree::ApplySettings() {
  CConfigStorage* settings = GetSettings();
  if (!settings) return;
  model_.SetRootShown(settings->GetBool(setting::kShowRootFolder));
  model_.SetShowHidden(settings->GetBool(setting::kShowHiddenFiles));
}

// Yields an invalid id for a null node or one whose view_data is still null, so callers test
// IsOk() before touching the control.
wxTreeItemId CFileTree::ItemOf(const FileTreeNode* node) const {
  return node ? wxTreeItemId(node->view_data) : wxTreeItemId();
}

std::string CFileTree::GetItemPath(const wxTreeItemId& item) const {
  if (!item.IsOk()) return std::string();
  auto* data = static_cast<FileTreeItemData*>(GetItemData(item));
  return data ? model_.GetItemPath(data->node()) : std::string();
}

// Edited items are forgotten first, while the tree items can still be walked. The base call is
// qualified because a plain DeleteAllItems() would call this method again.
void CFileTree::DeleteAllItems() {
  ForgetEditedItemUnder(GetRootItem());
  model_.ClearItems();
  wxTreeCtrl::DeleteAllItems();
}

// --- FileTreeView ----------------------------------------------------------------

void CFileTree::OnItemInserted(FileTreeNode* node, size_t index) {
  // A parent has to be inserted before its children, since its item is found through the view_data
  // stored at the end of this method. The index is the position among siblings: 0 makes the node
  // the first child, 2 the third. The control owns each FileTreeItemData and frees it with the
  // item.
  wxTreeItemId item;
  if (!node->parent) {
    item = AddRoot(WxTextFromBytes(node->label), node->image, node->selected_image,
                   new FileTreeItemData(node));
  } else {
    item = InsertItem(ItemOf(node->parent), index, WxTextFromBytes(node->label), node->image,
                      node->selected_image, new FileTreeItemData(node));
  }
  node->view_data = item.GetID();
}

void CFileTree::OnItemDeleting(FileTreeNode* node) {
  wxTreeItemId item = ItemOf(node);
  if (!item.IsOk()) return;
  ForgetEditedItemUnder(item);
  // Delete removes the whole subtree, so edited items below this one had to be forgotten
  // beforehand. The node's view_data still holds the old id afterwards and must not be used again.
  Delete(item);
}

void CFileTree::OnItemImageChanged(FileTreeNode* node) {
  wxTreeItemId item = ItemOf(node);
  if (!item.IsOk()) return;
  SetItemImage(item, node->image, wxTreeItemIcon_Normal);
  SetItemImage(item, node->selected_image, wxTreeItemIcon_Selected);
}

void CFileTree::OnItemExpand(FileTreeNode* node) {
  wxTreeItemId item = ItemOf(node);
  if (item.IsOk()) Expand(item);
}

void CFileTree::SelectItem(FileTreeNode* node) {
  wxTreeItemId item = ItemOf(node);
  // Selecting fires wxEVT_TREE_SEL_CHANGED, which leads through OnSelChanged back into the model;
  // the comparison avoids this for an item that is already selected.
  if (item.IsOk() && GetSelection() != item) wxTreeCtrl::SelectItem(item);
}

void CFileTree::ClearList() {
  if (list_) list_->DeleteAllItems();
}

void CFileTree::EnableList(bool on) {
  if (list_) list_->Enable(on);
}

// Replaces all rows while the list is frozen, so it repaints once at the end. An empty vector
// still leaves the list enabled, just without rows.
void CFileTree::FillList(const std::vector<CFileEntry*>& entries) {
  if (!list_) return;
  list_->Freeze();
  list_->DeleteAllItems();
  list_->Enable(true);
  for (CFileEntry* entry : entries) list_->AddEntry(entry);
  list_->SortByColumn(-1);
  list_->Thaw();
  list_->UpdateStatusText();
  // Comes last because the row to select exists only once the list has been filled.
  SelectRenameTarget();
}

void CFileTree::EnableTree(bool on) { Enable(on); }

void CFileTree::OnFolderShown(const std::string& folder, const std::string& idle_text) {
  if (!frame_) return;
  frame_->SetConnectedStatus(folder);
  frame_->SetIdleStatusText(idle_text);
  frame_->SetRemoteComboText(folder);
}

void CFileTree::SetIdleStatusText(const std::string& text) {
  if (frame_) frame_->SetIdleStatusText(text);
}

void CFileTree::UpdateFirewallStatus(int on) {
  // A frame window of another type gives null here and the update is dropped.
  auto* frame = frame_ ? dynamic_cast<CMainFrame*>(frame_->GetFrameWindow()) : nullptr;
  if (frame) frame->UpdateFirewallStatus(on != 0);
}

void CFileTree::OnOpenFolderFailed() {
  if (frame_) frame_->OnOpenFolderFailed();
}

void CFileTree::PostCloseFrame() {
  wxWindow* frame = frame_ ? frame_->GetFrameWindow() : nullptr;
  // CallAfter queues the close on the frame's event handler, so the calling code returns before
  // the windows start to go away.
  if (frame) frame->CallAfter([frame]() { frame->Close(); });
}

// The interval is in milliseconds, so the first text appears about a second after the start.
void CFileTree::OnSessionClockStart() { clock_.Start(1000); }

void CFileTree::OnSessionClockStop() {
  clock_.Stop();
  if (frame_) frame_->SetStatusPaneText(kClockPane, std::string());
}

void CFileTree::OnBusyChanged(bool busy) {
  // wxNullCursor puts back the window's default cursor.
  SetCursor(busy ? wxCursor(wxCURSOR_WAIT) : wxNullCursor);
}

bool CFileTree::CloseWindowOnSessionClose() {
  CConfigStorage* settings = GetSettings();
  // Without a settings store the answer is false and the window stays open.
  return settings && settings->GetBool(setting::kCloseWindowOnSessionClose);
}

int CFileTree::TopLevelWindowCount() { return static_cast<int>(wxTopLevelWindows.GetCount()); }

// --- Events ------------------------------------------------------------------------

void CFileTree::OnSelChanged(wxTreeEvent& event) {
  wxTreeItemId item = event.GetItem();
  if (!item.IsOk()) return;
  auto* data = static_cast<FileTreeItemData*>(GetItemData(item));
  if (data) model_.OnSelectionChanged(data->node());
}

void CFileTree::OnClockTick(wxTimerEvent&) {
  if (!frame_) return;
  // Elapsed time is recomputed from the start time instead of counted in ticks, so late or merged
  // timer events cause no drift: a start at 1000 and a clock of 1065 give 65 seconds.
  int64_t elapsed = static_cast<int64_t>(time(nullptr)) - model_.SessionStartTime();
  frame_->SetStatusPaneText(kClockPane, FormatSessionElapsed(elapsed));
}

// The caller owns the returned menu.
wxMenu* CFileTree::BuildContextMenu() const {
  auto* menu = new wxMenu;
  for (const TreeMenuItem& item : kDirSelectedMenu) {
    if (!item.command) {
      menu->AppendSeparator();
      continue;
    }
    menu->Append(CommandToWxId(item.command), wxString::FromUTF8(item.text));
    menu->Enable(CommandToWxId(item.command), item.enabled);
  }
  return menu;
}

void CFileTree::OnRightClick(wxTreeEvent& event) {
  if (!IsSessionOpen()) return;
  wxTreeItemId item = event.GetItem();
  int flags = 0;
  // If the event carries no item, the one under the mouse is looked up; HitTest needs client
  // coordinates, hence the conversion from screen position.
  if (!item.IsOk()) item = HitTest(ScreenToClient(wxGetMousePosition()), flags);
  if (!item.IsOk()) return;
  if (wxWindow* frame = frame_ ? frame_->GetFrameWindow() : nullptr) frame->Raise();
  // Selecting first makes the clicked folder the current one before a command can be chosen. The
  // qualified name picks the wxTreeCtrl version, as this class's own SelectItem takes a node.
  wxTreeCtrl::SelectItem(item);
  std::unique_ptr<wxMenu> menu(BuildContextMenu());
  // PopupMenu returns only after the menu is dismissed, so the unique_ptr can free it on leaving
  // the method.
  PopupMenu(menu.get());
}

// --- The pane --------------------------------------------------------------------------

CFileTreeContainer::CFileTreeContainer(wxWindow* parent, SftpSessionHost* host)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(kDefaultSize, kDefaultSize)) {
  SetInitialSize(wxSize(kDefaultSize, kDefaultSize));
  SetName("Remote Folders");
  SetLabel("Remote Folders");
  // The panel, as parent window, destroys the tree. A null host is passed on unchanged and makes
  // the tree create its own.
  tree_ = new CFileTree(this, 1, host);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Proportion 1 with wxEXPAND keeps the tree filling the panel in both directions when it is
  // resized.
  sizer->Add(tree_, 1, wxEXPAND);
  SetSizer(sizer);
}

// A user queue of the transfer bar: its rows, menu, drops and drags.
#include "client/filetransfer/transferqueuelist_wx.h"

#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/weakref.h>

#include <utility>

#include "client/filetransfer/filedroptarget_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/ftdialogs_wx.h"
#include "client/filetransfer/ftframelink.h"
#include "client/filetransfer/transferjob.h"
#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/shell/commandids_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Shows saved uploads and downloads as rows and runs them, edits them or lets them be dragged in
// and out. Each row's item data is an index into items_, which only grows: removal just marks an
// item, so the indices held by other rows stay right through sorting and deletion. Item type 1 is
// an upload and 0 a download. Menu choices pass through DoCommand and IsCommandEnabled, and
// running a queue hands planned runs to a job starter. The drop target and the remote drag-out
// share the DragOverLocalTarget flag and the list's dragging state.
constexpr unsigned kStrSource = 35146;
constexpr unsigned kStrDestination = 35147;
constexpr unsigned kStrMixedEdit = 59460;
constexpr unsigned kStrMixedDrag = 59469;

// The dialog's type list: 0 Upload, 1 Download.
constexpr int kDialogUpload = 0;

struct MenuEntry {
  int command;
  const char *text;
};
// Command 0 marks the separator; both loops over this table have to test for it before using the
// entry.
const MenuEntry kCustomMenu[] = {{kCmdQueueTransfer, "&Transfer"},
                                 {kCmdQueueTransferAll, "Tra&nsfer All"},
                                 {0, nullptr},
                                 {kCmdQueueAdd, "&Add..."},
                                 {kCmdQueueEdit, "&Edit..."},
                                 {kCmdQueueRemove, "&Remove"}};

// One starter shared by all queue lists. While it is empty, RunQueue falls back to
// StartTransferJob.
QueueJobStarter &JobStarter() {
  static QueueJobStarter starter;
  return starter;
}

// Needs the owner's file tree and a file client from it; without either, no job is created.
void StartTransferJob(FileTransferFrameLink *owner, const QueueRun &run) {
  CFileTree *tree = owner ? owner->GetFileTree() : nullptr;
  SshFileClient client = tree ? tree->GetFileClient() : nullptr;
  if (!client) return;
  auto *job = new CFileTransfer(owner);
  if (run.type)
    job->UploadFiles(client, run.sources, run.destination);
  else
    job->DownloadFiles(client, run.sources, run.destination);
}

// The list travels in as the sort data, so its sort column and direction must be set before
// SortItems is called. An index without an item compares as equal.
int wxCALLBACK CompareRows(wxIntPtr a, wxIntPtr b, wxIntPtr list_data) {
  auto *list = reinterpret_cast<CTransferQueueList *>(list_data);
  // The list hands over the rows' item data: the items' indices.
  const QueueItem *first = list->GetItemAt(static_cast<size_t>(a));
  const QueueItem *second = list->GetItemAt(static_cast<size_t>(b));
  if (!first || !second) return 0;
  return CompareQueueItems(*first, *second, list->GetSortColumn(), list->IsSortAscending());
}

}  // namespace

// ---- CTransferDropTarget
// -------------------------------------------------------------

CTransferDropTarget::CTransferDropTarget(CTransferQueueList *list)
    : wxDropTarget(new wxFileDataObject), list_(list) {}

wxDragResult CTransferDropTarget::OnEnter(wxCoord, wxCoord, wxDragResult) {
  DragOverLocalTarget = true;
  return wxDragCopy;
}

wxDragResult CTransferDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult) {
  // Refuses the list's own remote drag, so a queue cannot take its own downloads back; OnDrop
  // makes the same test.
  return list_->IsDragging() ? wxDragNone : wxDragCopy;
}

bool CTransferDropTarget::OnDrop(wxCoord, wxCoord) {
  // With false the toolkit does not go on to OnData, so nothing is added.
  if (list_->IsDragging()) return false;
  // The toolkit leaves the target (clearing the flag) just before the drop,
  // and a remote drag's source renders its data only after it: it must
  // still see that the drop is ours, or it downloads the files first (OnData
  // clears the flag).
  DragOverLocalTarget = true;
  return true;
}

wxDragResult CTransferDropTarget::OnData(wxCoord, wxCoord, wxDragResult) {
  std::vector<std::string> paths;
  // If the data cannot be fetched, the path list stays empty and no row is added, but the flag is
  // still cleared below.
  if (GetData()) {
    for (const wxString &name : static_cast<wxFileDataObject *>(GetDataObject())->GetFilenames())
      paths.push_back(name.utf8_string());
  }
  list_->AddDroppedPaths(paths);
  DragOverLocalTarget = false;
  // Reported as not dropped: a remote drag that ends here copies nothing.
  return wxDragNone;
}

void CTransferDropTarget::OnLeave() { DragOverLocalTarget = false; }

// ---- CTransferQueueList
// --------------------------------------------------------------

CTransferQueueList::CTransferQueueList(wxWindow *parent, FileTransferFrameLink *owner,
                                       wxImageList *images, int column_width)
    : CListCtrlBase(parent, wxID_ANY, wxLC_REPORT | wxVSCROLL), owner_(owner) {
  AppendColumn(WxTextFromBytes(LoadResString(kStrSource)), wxLIST_FORMAT_LEFT, column_width);
  AppendColumn(WxTextFromBytes(LoadResString(kStrDestination)), wxLIST_FORMAT_LEFT, column_width);
  // The list does not take ownership; the images must live longer than it does.
  if (images) SetImageList(images, wxIMAGE_LIST_SMALL);
  ShowSortIndicator(sort_column_, ascending_);
  // The list's own update-UI events stop here: the window's command rules
  // must not see them, nor the menu's ids, which the window knows as other
  // commands.
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent &) {});
  for (const MenuEntry &entry : kCustomMenu) {
    if (!entry.command) continue;
    int id = CommandToWxId(entry.command);
    Bind(wxEVT_MENU, &CTransferQueueList::OnMenu, this, id);
    // Bound after the catch-all above on purpose: wxWidgets tries the latest binding first, so
    // these ids reach OnUpdateMenu before the catch-all swallows them.
    Bind(wxEVT_UPDATE_UI, &CTransferQueueList::OnUpdateMenu, this, id);
  }
  Bind(wxEVT_CONTEXT_MENU, &CTransferQueueList::OnContextMenu, this);
  Bind(wxEVT_KEY_DOWN, &CTransferQueueList::OnKeyDown, this);
  Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent &event) { SortByColumn(event.GetColumn()); });
  Bind(wxEVT_LIST_BEGIN_DRAG, &CTransferQueueList::OnBeginDrag, this);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent &event) {
    EditItems();
    event.Skip();
  });
}

CTransferQueueList::~CTransferQueueList() = default;

bool CTransferQueueList::AddQueueItem(int type, const std::string &source,
                                      const std::string &destination) {
  // A refused pair leaves both items_ and the rows untouched.
  if (!IsStorableQueueItem(source, destination)) return false;
  QueueItem item;
  item.type = type;
  item.source = source;
  item.destination = destination;
  items_.push_back(std::move(item));
  // The item is stored first, so size() - 1 is its index: the fourth item added carries 3,
  // wherever its row moves later.
  ListInsertRowWithImage(this, -1, type ? kQueueImageUpload : kQueueImageDownload,
                         static_cast<wxUIntPtr>(items_.size() - 1), {source, destination});
  return true;
}

// Goes through the item data because row numbers stop matching items_ after a sort or a removal. A
// row out of range gives null.
const QueueItem *CTransferQueueList::GetRowItem(long row) const {
  if (row < 0 || row >= GetItemCount()) return nullptr;
  return GetItemAt(GetItemData(row));
}

// The pointer leads into the vector, so it is good only until the next AddQueueItem, which may
// move the storage. Removed items are still returned; callers that start from rows do not meet
// them.
const QueueItem *CTransferQueueList::GetItemAt(size_t index) const {
  return index < items_.size() ? &items_[index] : nullptr;
}

// Walks the rows from top to bottom, so the result follows the display order and leaves out
// removed items.
std::vector<const QueueItem *> CTransferQueueList::GetRowItems() const {
  std::vector<const QueueItem *> items;
  for (long row = 0; row < GetItemCount(); ++row)
    if (const QueueItem *item = GetRowItem(row)) items.push_back(item);
  return items;
}

std::vector<long> CTransferQueueList::SelectedRows() const {
  std::vector<long> rows;
  // The search starts before the first row and goes on from each hit until it returns -1.
  for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.push_back(row);
  return rows;
}

std::vector<const QueueItem *> CTransferQueueList::GetSelectedItems() const {
  std::vector<const QueueItem *> items;
  for (long row : SelectedRows())
    if (const QueueItem *item = GetRowItem(row)) items.push_back(item);
  return items;
}

// An empty string stands for no owner or no tree.
std::string CTransferQueueList::RemoteTreeFolder() const {
  CFileTree *tree = owner_ ? owner_->GetFileTree() : nullptr;
  return tree ? tree->GetCurrentFolder() : std::string();
}

void CTransferQueueList::RegisterDropTarget() {
  if (drop_target_registered_) return;
  // The window takes ownership of the target, which is why it is never deleted here.
  drop_target_ = new CTransferDropTarget(this);
  SetDropTarget(drop_target_);
  drop_target_registered_ = true;
}

// ---- Commands
// ------------------------------------------------------------------------

bool CTransferQueueList::IsCommandEnabled(int command) {
  // Only the two transfer commands need a connection; a queue can be filled, edited and trimmed
  // offline.
  bool connected = CSshProtocolClient::GetCurrentConnection() != nullptr;
  switch (command) {
    case kCmdQueueTransfer: return connected && HasSelection();
    case kCmdQueueTransferAll: return connected && GetItemCount() > 0;
    case kCmdQueueAdd: return true;
    case kCmdQueueEdit:
    case kCmdQueueRemove: return HasSelection();
    default: return false;
  }
}

bool CTransferQueueList::DoCommand(int command) {
  // Checked again here because a call need not come from a menu item that was greyed out.
  if (!IsCommandEnabled(command)) return false;
  switch (command) {
    case kCmdQueueTransfer: RunQueue(true); return true;
    case kCmdQueueTransferAll: RunQueue(false); return true;
    // True means that the command was carried out, even if the user then cancelled the dialog.
    case kCmdQueueAdd: AddItems(); return true;
    case kCmdQueueEdit: EditItems(); return true;
    case kCmdQueueRemove: RemoveSelected(); return true;
    default: return false;
  }
}

// The enabled states are taken once, while the menu is built, so it should be built just before it
// is shown. The caller deletes it.
wxMenu *CTransferQueueList::BuildContextMenu() {
  auto *menu = new wxMenu;
  for (const MenuEntry &entry : kCustomMenu) {
    if (!entry.command) {
      menu->AppendSeparator();
      continue;
    }
    menu->Append(CommandToWxId(entry.command), wxString::FromUTF8(entry.text));
    menu->Enable(CommandToWxId(entry.command), IsCommandEnabled(entry.command));
  }
  return menu;
}

void CTransferQueueList::OnMenu(wxCommandEvent &event) {
  DoCommand(CommandFromWxId(event.GetId()));
}

void CTransferQueueList::OnUpdateMenu(wxUpdateUIEvent &event) {
  event.Enable(IsCommandEnabled(CommandFromWxId(event.GetId())));
}

void CTransferQueueList::OnContextMenu(wxContextMenuEvent &event) {
  wxPoint point = event.GetPosition();
  // A keyboard request has no position; the default is passed on unchanged, and PopupMenu then
  // uses the mouse position.
  point = point == wxDefaultPosition ? wxDefaultPosition : ScreenToClient(point);
  wxMenu *menu = BuildContextMenu();
  PopupMenu(menu, point);
  delete menu;
}

void CTransferQueueList::OnKeyDown(wxKeyEvent &event) {
  if (event.GetKeyCode() == WXK_DELETE) RemoveSelected();
  // Passed on in every case, so the list's own key handling, such as moving the selection, keeps
  // working.
  event.Skip();
}

int CTransferQueueList::RunQueue(bool selected) {
  std::vector<const QueueItem *> candidates = selected ? GetSelectedItems() : GetRowItems();
  // The plan is taken whole first: a job may run the event loop.
  std::vector<QueueRun> runs = PlanQueueRuns(candidates);
  for (const QueueRun &run : runs) {
    if (JobStarter())
      JobStarter()(owner_, run);
    else
      StartTransferJob(owner_, run);
  }
  // Counts the runs planned, not the transfers that started or succeeded.
  return static_cast<int>(runs.size());
}

void CTransferQueueList::AddItems() {
  CDlgEditQueue dialog(owner_ ? owner_->GetFrameWindow() : nullptr);
  dialog.type = kDialogUpload;
  // New uploads are offered the folder currently open in the remote tree.
  dialog.destination = RemoteTreeFolder();
  if (dialog.DoModal() != kDlgResultOk) return;
  // The dialog and the items number the types the opposite way round: the dialog's 0 (upload)
  // becomes 1, its 1 (download) becomes 0.
  int type = dialog.type == kDialogUpload ? 1 : 0;
  // Each source becomes an item of its own, all with the same destination.
  for (const std::string &source : dialog.sources) AddQueueItem(type, source, dialog.destination);
}

void CTransferQueueList::EditItems() {
  std::vector<const QueueItem *> selected = GetSelectedItems();
  if (selected.empty()) return;
  int type = 1;
  std::string destination;
  std::vector<std::string> sources;
  // Several rows can be edited at once only if they can be expressed as one type and one
  // destination with a list of sources.
  if (!CollectQueueEdit(selected, &type, &destination, &sources)) {
    ShowMessageBoxById(kStrMixedEdit, 0, MB_OK, MB_ICONEXCLAMATION, 1);
    return;
  }
  CDlgEditQueue dialog(owner_ ? owner_->GetFrameWindow() : nullptr);
  dialog.edit_mode = true;
  // The reverse of the mapping in AddItems: item type 1 shows as 0, type 0 as 1.
  dialog.type = type ? kDialogUpload : 1;
  if (destination.empty() && type) destination = RemoteTreeFolder();
  dialog.destination = destination;
  dialog.sources = sources;
  if (dialog.DoModal() != kDlgResultOk) return;
  // Done only after OK, so a cancelled edit leaves the queue alone. The old rows go and the
  // results are added as new items; the type stays that of the edited ones.
  RemoveSelected();
  for (const std::string &source : dialog.sources) AddQueueItem(type, source, dialog.destination);
}

void CTransferQueueList::RemoveSelected() {
  Freeze();
  // Looks for a selected row afresh each time, because DeleteItem shifts the rows below it.
  for (long row = GetSelectedIndex(); row >= 0; row = GetSelectedIndex()) {
    wxUIntPtr index = GetItemData(row);
    // Marked and not erased: with items 0 to 3, removing 1 leaves rows that still carry 0, 2 and
    // 3, and erasing would make 2 and 3 point one item too far.
    if (index < items_.size()) items_[index].removed = true;
    DeleteItem(row);
  }
  Thaw();
}

void CTransferQueueList::SortByColumn(int column) {
  // A second click on the same column reverses the order; another column starts ascending.
  ascending_ = column == sort_column_ ? !ascending_ : true;
  sort_column_ = column;
  SortItems(CompareRows, reinterpret_cast<wxIntPtr>(this));
  ShowSortIndicator(sort_column_, ascending_);
}

// ---- Drops and drags
// -----------------------------------------------------------------

void CTransferQueueList::AddDroppedPaths(const std::vector<std::string> &paths) {
  QueueDropContext context;
  // The state of a running remote drag is passed along with both folders, so QueueItemForDrop can
  // choose type and destination for each path.
  context.remote_drag = RemoteDragActive;
  context.from_tree = RemoteDragFromTree;
  context.remote_folder = RemoteTreeFolder();
  context.local_folder = owner_ ? owner_->GetLocalFolder() : std::string();
  for (const std::string &path : paths) {
    QueueItem item = QueueItemForDrop(path, context);
    AddQueueItem(item.type, item.source, item.destination);
  }
}

void CTransferQueueList::OnBeginDrag(wxListEvent &) { BeginDragOut(); }

void CTransferQueueList::BeginDragOut() {
  std::vector<const QueueItem *> selected = GetSelectedItems();
  if (selected.empty()) return;
  int type = selected.front()->type;
  std::vector<std::string> sources;
  for (const QueueItem *item : selected) {
    // One drag carries either uploads or downloads; the first row of the other type ends it with a
    // message before anything is dragged.
    if (item->type != type) {
      ShowMessageBoxById(kStrMixedDrag, 0, MB_OK, MB_ICONEXCLAMATION, 1);
      return;
    }
    sources.push_back(item->source);
  }
  if (type == 1) {
    // Local files: the desktop gets them as they are.
    std::vector<uint8_t> block;
    // No drag begins unless the sources pass this step.
    if (!BuildDropFiles(sources, &block)) return;
    wxFileDataObject data;
    for (const std::string &path : sources) data.AddFile(wxString::FromUTF8(path));
    wxDropSource drag(data, this);
    drag.DoDragDrop(wxDrag_CopyOnly);
  } else if (type == 0) {
    // Remote files: downloaded where they are dropped.
    CFileTree *tree = owner_ ? owner_->GetFileTree() : nullptr;
    SshFileClient client = tree ? tree->GetFileClient() : nullptr;
    if (!client) return;
    // Makes this list's drop target refuse the drag for as long as it lasts.
    dragging_ = true;
    // The weak reference turns null if the window is destroyed during the drag, so the member is
    // written afterwards only on a living list.
    wxWeakRef<CTransferQueueList> self(this);
    auto *job = new CFileTransfer(owner_);
    // Returns when the drag is over; the list may have gone meanwhile.
    // A job that did not start (busy, nothing to copy) is the caller's.
    if (job->CopyToClipboard(client, std::string(), nullptr, &sources, CFileTransfer::kModeDrag,
                             false, nullptr, nullptr, nullptr) == 2)
      delete job;
    if (self) dragging_ = false;
  }
}

// Affects every queue list, not just one; an empty starter brings back the normal jobs.
void CTransferQueueList::SetJobStarterForTesting(QueueJobStarter starter) {
  JobStarter() = std::move(starter);
}

// The remote file list: layout and wiring over filelistmodel.
#include "client/filetransfer/filelist_wx.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "client/filetransfer/filedroptarget_wx.h"
#include "client/filetransfer/filehelpers_wx.h"
#include "client/filetransfer/filelistmodel.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "qsh32/core/sshdebug.h"
#include "wxcommon/wxtext_wx.h"

// Shows the entries of a remote folder as rows of a list control and turns clicks, keys and drops
// into calls on the tree and the frame. AddEntry hangs a raw CFileEntry pointer on each row as its
// item data, and sorting, the status text and opening all read it back through that, so an entry
// must outlive its row. OnInitialUpdate makes the columns and sets the icons, once. Both ways to a
// context menu meet in ShowContextMenuAt, where the frame adjusts the menu before it opens.
#define SSH_DEBUG_MODULE "winFileList"

namespace {

// The position in this table is the view mode: SetViewMode indexes it and GetViewMode returns the
// index found, so the order must stay that of the mode numbers.
constexpr long kViewStyles[] = {wxLC_ICON, wxLC_SMALL_ICON, wxLC_LIST, wxLC_REPORT};

struct SortOrder {
  int column;
  bool ascending;
};

// The control passes the rows' item data here, not row indexes. Both pointers are dereferenced
// unchecked, so each row must carry an entry while a sort runs.
int wxCALLBACK CompareRows(wxIntPtr a, wxIntPtr b, wxIntPtr data) {
  const SortOrder* order = reinterpret_cast<const SortOrder*>(data);
  return CompareFileEntries(*reinterpret_cast<const CFileEntry*>(a), *reinterpret_cast<const CFileEntry*>(b),
                            order->column, order->ascending);
}

// One item of a context menu: a command with its text, a separator (0),
// or a submenu (-1) whose items follow up to its end (-2); a submenu's
// items are choices of one (radio items).  Items whose service the
// transfer part of the window provides start disabled: the window's
// command rules enable them as the menu opens.
struct MenuRow {
  int command;
  const char* text;
  bool enabled;
};

constexpr MenuRow kNoRowMenu[] = {
    {kCmdNewFolder, "&New Folder", false},
    {kCmdEditPaste, "&Paste", false},
    {kCmdUp, "Up", true},
    {kCmdRoot, "R&oot", true},
    {kCmdHome, "&Home", true},
    {kCmdGoToFolder, "Change &Folder...", true},
    {kCmdRefresh, "&Refresh", true},
    {kCmdSelectAllFiles, "Select &All", true},
    {-1, "&View", true},
    {kCmdViewLargeIcons, "Lar&ge Icons", true},
    {kCmdViewSmallIcons, "S&mall Icons", true},
    {kCmdViewList, "&List", true},
    {kCmdViewDetails, "&Details", true},
    {-2, "", true},
    {-1, "Arrange &Icons", true},
    {kCmdArrangeByName, "by &Name", true},
    {kCmdArrangeByType, "by &Type", true},
    {kCmdArrangeBySize, "by Si&ze", true},
    {kCmdArrangeByDate, "by &Date", true},
    {-2, "", true},
    {kCmdUploadDialog, "&Upload...", false},
};

constexpr MenuRow kRowMenu[] = {
    {kCmdViewFile, "&View", false},
    {kCmdOpen, "Open", true},
    {kCmdEditFile, "&Edit", false},
    {0, "", true},
    {kCmdEditCopy, "&Copy", false},
    {kCmdEditCut, "C&ut", false},
    {0, "", true},
    {kCmdDelete, "De&lete", false},
    {kCmdRename, "Rena&me", false},
    {0, "", true},
    {kCmdProperties, "P&roperties", false},
    {0, "", true},
    {kCmdDownload, "&Download", false},
    {kCmdDownloadDialog, "Do&wnload Dialog...", false},
};

// Rows are added to the menu that is current: -1 makes a submenu current and remembers its text,
// -2 hangs it on the top menu and goes back there. "&View" thus becomes one entry with four radio
// items. Only one level is tracked, so each -1 needs its -2 before the next -1. The caller owns
// the returned menu, which owns its submenus.
template <size_t N>
wxMenu* BuildMenu(const MenuRow (&rows)[N]) {
  wxMenu* top = new wxMenu;
  wxMenu* menu = top;
  const char* submenu_text = "";
  for (const MenuRow& row : rows) {
    if (row.command == -1) {
      menu = new wxMenu;
      submenu_text = row.text;
    } else if (row.command == -2) {
      top->AppendSubMenu(menu, submenu_text);
      menu = top;
    } else if (row.command == 0) {
      menu->AppendSeparator();
    } else {
      menu->Append(CommandToWxId(row.command), row.text, wxString(),
                   menu == top ? wxITEM_NORMAL : wxITEM_RADIO);
      menu->Enable(CommandToWxId(row.command), row.enabled);
    }
  }
  return top;
}

}  // namespace

CFileList::CFileList(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxBORDER_SIMPLE) {
  SSH_DEBUG(4, ("CFileList(%p)", static_cast<void*>(this)));
  // The list owns the drop target only until RegisterDropTarget gives it to the window; the plain
  // pointer stays for later calls in either state.
  owned_drop_target_.reset(new CFileDropTarget);
  drop_target_ = owned_drop_target_.get();
  Bind(wxEVT_LIST_COL_CLICK, &CFileList::OnColumnClick, this);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, &CFileList::OnItemActivated, this);
  Bind(wxEVT_LIST_ITEM_SELECTED, &CFileList::OnSelectionChanged, this);
  Bind(wxEVT_LIST_ITEM_DESELECTED, &CFileList::OnSelectionChanged, this);
  Bind(wxEVT_CONTEXT_MENU, &CFileList::OnContextMenu, this);
  Bind(wxEVT_SET_FOCUS, &CFileList::OnFocusChanged, this);
  Bind(wxEVT_KILL_FOCUS, &CFileList::OnFocusChanged, this);
  BindRightButton();
  BindEditEvents();
}

CFileList::~CFileList() {
  SSH_DEBUG(4, ("~CFileList(%p)", static_cast<void*>(this)));
  frame_ = nullptr;
}

void CFileList::SetFileTree(CFileTree* tree) {
  tree_ = tree;
  wxWindow* frame_window = tree ? wxGetTopLevelParent(tree) : nullptr;
  // The callback goes through OnFilesDropped, which looks at frame_ when the drop happens, so the
  // frame may be set after the tree.
  drop_target_->SetNotifyWindow(frame_window, [this](DroppedFilesRecord* record) { OnFilesDropped(record); });
}

void CFileList::RegisterDropTarget() {
  drop_target_->SetListMode(this);
  // OnBeginDrag holds drag_source_ true while a drag out of this list runs; the query lets the
  // target ask for it at the time of a drop.
  drop_target_->SetDragSourceQuery([this] { return drag_source_; });
  // SetDropTarget takes ownership, hence the release. On a second call the owner is empty, and the
  // target is not handed over twice.
  if (owned_drop_target_) SetDropTarget(owned_drop_target_.release());
}

// The record is passed on to the frame or, without a frame, freed here; the caller must not use it
// afterwards.
void CFileList::OnFilesDropped(DroppedFilesRecord* record) {
  if (frame_) {
    frame_->OnFilesDropped(record);
  } else {
    FreeDroppedFilesRecord(record);
  }
}

void CFileList::OnInitialUpdate() {
  if (initialised_) return;
  initialised_ = true;
  SSH_DEBUG(4, ("OnInitialUpdate(%p)", static_cast<void*>(this)));
  CreateColumns();
  if (CreateSystemImageLists()) {
    SetImageList(GetLargeSystemImageList(), wxIMAGE_LIST_NORMAL);
    SetImageList(GetSmallSystemImageList(), wxIMAGE_LIST_SMALL);
  }
  ShowSortMark();
  // Without a current connection the list is shown but takes no input.
  if (!CSshProtocolClient::GetCurrentConnection()) Enable(false);
}

void CFileList::CreateColumns() {
  if (GetColumnCount() > 0) return;
  for (int column = 0; column < kFileListColumnCount; ++column) {
    const FileListColumnSpec& spec = FileListColumnOf(column);
    InsertColumn(column, WxTextFromBytes(LoadResString(spec.caption_id)),
                 spec.right_aligned ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT, spec.width);
  }
}

void CFileList::SetViewMode(int mode) {
  // Out-of-range modes are clamped, since the value indexes kViewStyles: 7 becomes 3 and -1
  // becomes 0.
  mode = std::min(std::max(mode, 0), 3);
  // Read before the style changes, because afterwards the old view can no longer be told and the
  // rows' missing column texts would go unnoticed.
  bool was_report = InReportView();
  SetSingleStyle(kViewStyles[mode]);
  // The header exists only in the details view, so a change of style can change the child windows;
  // the right button is bound again on those there now.
  BindRightButton();
  if (mode != kFileListDetails) return;
  if (!was_report) RebuildRows();
  ShowSortMark();
}

int CFileList::GetViewMode() const {
  long style = GetWindowStyleFlag();
  for (int mode = 0; mode < 4; ++mode)
    if (style & kViewStyles[mode]) return mode;
  return kFileListDetails;
}

// Appends one row and returns its index, or -1 for a null entry. A type text from the mode comes
// first; a folder replaces it with the resource text, and a file without one gets the name of its
// file type.
long CFileList::AddEntry(CFileEntry* entry) {
  if (!entry) return -1;
  std::string type_text = GetTypeText(entry->mode);
  int image;
  if (entry->folder) {
    type_text = LoadResString(33136);
    image = GetFolderIconIndex();
  } else {
    std::string probe = TypeProbeName(entry->name);
    image = GetFileIconIndex(probe);
    if (type_text.empty()) type_text = GetFileTypeName(probe);
  }
  // Stored in the entry before SetRowColumns runs, which takes the type column from there.
  entry->type_text = type_text;
  long row = InsertItem(GetItemCount(), WxTextFromBytes(entry->name), image);
  SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(entry));
  if (InReportView()) SetRowColumns(row, *entry);
  return row;
}

// Only the details view keeps the other columns' texts: rows made in
// another view have no room for them and are made again when the details
// view comes back.
void CFileList::RebuildRows() {
  // Entries and selection are copied out first, as DeleteAllItems loses both. The rows come back
  // in the same order, so no new sort is needed; a row without an entry is dropped, because
  // AddEntry refuses null.
  std::vector<std::pair<CFileEntry*, bool>> rows;
  for (long row = 0; row < GetItemCount(); ++row)
    rows.emplace_back(GetRowEntry(row), GetItemState(row, wxLIST_STATE_SELECTED) != 0);
  Freeze();
  DeleteAllItems();
  for (const auto& row : rows) {
    long added = AddEntry(row.first);
    if (added >= 0 && row.second) SetItemState(added, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  Thaw();
}

void CFileList::SetRowColumns(long row, const CFileEntry& entry) {
  // A folder's size cell is left blank.
  if (!entry.folder) SetItem(row, kFileListColumnSize, FormatNumberThousands(entry.size));
  SetItem(row, kFileListColumnType, WxTextFromBytes(entry.type_text));
  std::string time_format;
  if (CConfigStorage* settings = GetSettings()) time_format = settings->GetCString(setting::kTimeFormat);
  SetItem(row, kFileListColumnModified, WxTextFromBytes(FormatModifiedTime(entry.mtime, time_format)));
  SetItem(row, kFileListColumnAttributes, FormatPermissions(entry.mode));
}

CFileEntry* CFileList::GetRowEntry(long row) const {
  // The range check lets callers pass the -1 of a failed selection search straight in and get null
  // back.
  if (row < 0 || row >= GetItemCount()) return nullptr;
  return reinterpret_cast<CFileEntry*>(GetItemData(row));
}

void CFileList::SortByColumn(int column) {
  // Updates the column and direction in place, so the next click on a header starts from this
  // state.
  NextSortState(column, &sort_column_, &ascending_);
  SortOrder order{sort_column_, ascending_};
  // The order lives on the stack, which is enough because SortItems finishes before it returns.
  SortItems(CompareRows, reinterpret_cast<wxIntPtr>(&order));
  ShowSortMark();
}

void CFileList::ShowSortMark() {
  // The column count is tested because a sort mark may be asked for before CreateColumns has run.
  if (InReportView() && GetColumnCount() > sort_column_) ShowSortIndicator(sort_column_, ascending_);
}

void CFileList::UpdateStatusText() {
  // Two parallel vectors: the same index in both means the same row.
  std::vector<const CFileEntry*> rows;
  std::vector<bool> selected;
  for (long row = 0; row < GetItemCount(); ++row) {
    rows.push_back(GetRowEntry(row));
    selected.push_back(GetItemState(row, wxLIST_STATE_SELECTED) != 0);
  }
  if (frame_) frame_->SetStatusPaneText(kStatusPane, FormatListStatus(TallyRows(rows, selected)));
}

bool CFileList::SelectByName(const std::string& name) {
  std::vector<std::string> names;
  for (long row = 0; row < GetItemCount(); ++row) names.push_back(GetItemText(row).utf8_string());
  int row = FindRowByPrefix(names, name);
  if (row < 0) return false;
  // Adds the row to the selection; rows already selected stay so.
  SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  EnsureVisible(row);
  return true;
}

// Starts a walk that GetNextSelected continues from the kept position: with rows 2 and 5 selected
// the calls give 2, 5, then -1. Deleting rows during the walk shifts the indexes and can skip one;
// PopFirstSelectedEntry searches from the top each time instead.
long CFileList::GetFirstSelected() {
  selection_position_ = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return selection_position_;
}

long CFileList::GetNextSelected() {
  // A finished walk stays finished; searching from -1 would begin again at the first row.
  if (selection_position_ < 0) return -1;
  selection_position_ = GetNextItem(selection_position_, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return selection_position_;
}

CFileEntry* CFileList::PopFirstSelectedEntry() {
  long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // Fetched before the row goes, since its item data goes with it. The entry itself is not freed
  // but handed to the caller; null means that nothing was selected or the row had no entry.
  CFileEntry* entry = GetRowEntry(row);
  if (row >= 0) DeleteItem(row);
  UpdateStatusText();
  return entry;
}

void CFileList::DeleteFirstSelectedRow() {
  long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row >= 0) DeleteItem(row);
  UpdateStatusText();
}

void CFileList::RestoreRenamedLabel() {
  // The row is the one kept when the edit began. The list may have been filled again since, so the
  // index is checked against the present count.
  if (edited_row_ >= 0 && edited_row_ < GetItemCount()) SetItemText(edited_row_, WxTextFromBytes(old_name_));
}

void CFileList::SelectAll() {
  Freeze();
  for (long row = 0; row < GetItemCount(); ++row) SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Thaw();
  SetFocus();
}

void CFileList::ActivateSelection() {
  slow_click_.OnActivated();
  // Only the first selected row is acted on, however many are selected.
  long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  CFileEntry* entry = GetRowEntry(row);
  if (!entry) return;
  if (entry->folder) {
    if (tree_) tree_->SelectChildByName(entry->name);
  } else if (wxGetKeyState(WXK_SHIFT)) {
    OpenRemoteFile(0);
  } else {
    OpenSelectedFile();
  }
}


wxMenu* CFileList::BuildContextMenu(bool on_row) { return on_row ? BuildMenu(kRowMenu) : BuildMenu(kNoRowMenu); }

void CFileList::OnColumnClick(wxListEvent& event) { SortByColumn(event.GetColumn()); }

void CFileList::OnItemActivated(wxListEvent&) { ActivateSelection(); }

void CFileList::OnSelectionChanged(wxListEvent& event) {
  UpdateStatusText();
  event.Skip();
}

// The control's own handling of a right click would select the clicked row
// alone and report the click twice; the row window's right button is ours.
void CFileList::OnRowsRightDown(wxMouseEvent& event) {
  // The button is bound on each child window, and the event's position is relative to the one
  // clicked, so that one converts it to screen coordinates.
  wxWindow* clicked = static_cast<wxWindow*>(event.GetEventObject());
  wxWindow* rows = RowWindow();
  // The event is not skipped, so the control does not set the focus itself.
  if (rows) rows->SetFocus();
  ShowContextMenuAt(clicked->ClientToScreen(event.GetPosition()), rows ? rows : this);
}

void CFileList::OnContextMenu(wxContextMenuEvent& event) {
  if (event.GetPosition() != wxDefaultPosition) return;  // a right click, handled on its press
  wxWindow* rows = RowWindow();
  // A request from the keyboard has no position of its own, so the mouse pointer's is used.
  ShowContextMenuAt(wxGetMousePosition(), rows ? rows : this);
}

wxWindow* CFileList::RowWindow() {
  // Below the header in the details view, the only child in the others.
  wxWindow* rows = nullptr;
  // The lowest child wins: with a header at y 0 and rows at y 25, the rows are returned. Null when
  // there are no children, and callers then use the list itself.
  for (wxWindow* child : GetChildren())
    if (!rows || child->GetPosition().y > rows->GetPosition().y) rows = child;
  return rows;
}

void CFileList::BindRightButton() {
  for (wxWindow* child : GetChildren()) {
    // Unbinding first keeps a child that was already bound from opening the menu twice per press.
    child->Unbind(wxEVT_RIGHT_DOWN, &CFileList::OnRowsRightDown, this);
    child->Bind(wxEVT_RIGHT_DOWN, &CFileList::OnRowsRightDown, this);
  }
}

void CFileList::ShowContextMenuAt(const wxPoint& screen, wxWindow* rows) {
  if (frame_ && frame_->GetFrameWindow()) frame_->GetFrameWindow()->Raise();
  int flags = 0;
  // The hit test needs coordinates relative to the rows window; the list's own would be off by the
  // header's height.
  long row = HitTest(rows->ScreenToClient(screen), flags);
  if (row >= 0 && (flags & wxLIST_HITTEST_ONITEMLABEL))
    SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  // Any row hit gives the row menu, though only a hit on the label selects that row.
  std::unique_ptr<wxMenu> menu(BuildContextMenu(row >= 0));
  if (frame_) frame_->OnShowPopupMenu(menu.get());
  // PopupMenu returns once the menu has closed, so the menu can be freed at the end of this scope.
  // The point is relative to the list here, not to the rows.
  ShowContextMenu(menu.get(), ScreenToClient(screen));
}

void CFileList::ShowContextMenu(wxMenu* menu, const wxPoint& point) { PopupMenu(menu, point); }

void CFileList::OnFocusChanged(wxFocusEvent& event) {
  // Runs for focus gained and lost alike; the event is then skipped so that the control still
  // handles it.
  slow_click_.OnFocusChange();
  event.Skip();
}

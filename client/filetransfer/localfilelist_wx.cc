// The local file list and folder tree widgets: layout, events and our own
// menus over the listing and rules of localfilemodel.
#include "client/filetransfer/localfilelist_wx.h"

#include <gio/gio.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "client/filetransfer/filedroptarget_wx.h"
#include "client/filetransfer/filehelpers_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/ftframelink.h"
#include "client/filetransfer/transferjob.h"
#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "platform/pathutil.h"
#include "platform/shellopen.h"
#include "wxcommon/listctrlbase_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

// Shows a local folder as a list and a tree that follow each other. DisplayFolder is the centre:
// it reads the folder, sorts, refills the rows, points the tree at the folder and calls the
// folder-changed handler. A selection in the tree leads back to it, and following_list_ keeps the
// two from calling each other in a circle. Rows and entries_ share their indexes, so file
// operations change the disk and then read the folder again. A drop copies files, or starts a
// download job while RemoteDragActive is set.
bool RemoteDragActive = false;
// Handed to RemoteSourcesOfDrop along with the remote folder when dropped files are turned back
// into their remote sources.
bool RemoteDragFromTree = false;

namespace {

using localfiles::LocalEntry;

constexpr unsigned kIdDirectoryInvalid = 34196;
constexpr unsigned kIdErrorOccurred = 34195;
constexpr unsigned kIdCommandNotAvailable = 3196;
constexpr unsigned kIdConfirmDelete = 33183;
constexpr unsigned kIdConfirmDeleteCaption = 33182;
constexpr unsigned kIdErrorCaption = 33208;
constexpr unsigned kIdLocalName = 3145;

// Without settings every switch reads as off, so hidden files are not asked for and deletes put no
// question.
bool SettingOn(int id) { return GetSettings() && GetSettings()->GetBool(id); }
std::string SettingText(int id) {
  return GetSettings() ? GetSettings()->GetCString(id) : std::string();
}

void ShowError(const std::string& text) {
  ShowMessageBox(text, LoadResString(kIdErrorCaption).c_str(), MB_OK, MB_ICONEXCLAMATION, 0);
}

// The description is asked for once and kept, since DisplayFolder needs it for every folder row.
// GIO returns an allocated string, freed here after the copy.
std::string FolderTypeName() {
  static std::string name;
  if (name.empty()) {
    gchar* text = g_content_type_get_description("inode/directory");
    name = text ? text : "Folder";
    g_free(text);
  }
  return name;
}

wxMenu* BuildMenu(const std::vector<localfiles::LocalMenuItem>& items) {
  auto* menu = new wxMenu;
  for (const auto& item : items) {
    // Command 0 stands for a separator, and its text is not read.
    if (item.command == 0) {
      menu->AppendSeparator();
    } else {
      // The id is converted here and converted back by CommandFromWxId in the menu handlers; both
      // sides must use the pair.
      menu->Append(CommandToWxId(item.command), wxString::FromUTF8(item.text));
    }
  }
  // The caller owns the menu, unless it appends it to another one as a submenu, which then owns
  // it.
  return menu;
}

// Runs the opener for a file, or ApplicationToExecute with it.
void OpenLocalFile(const std::string& path, bool shift) {
  std::string application = SettingText(setting::kApplicationToExecute);
  localfiles::OpenChoice choice = localfiles::ChooseOpen(path, application, shift, false);
  localfiles::UseOpenerForMissingProgram(&choice, false);
  if (choice.use_opener) {
    // Only a failing opener goes on: both steps then run again with their last argument true,
    // which may yield a program to start instead.
    if (platform::ShellOpen(path)) return;
    choice = localfiles::ChooseOpen(path, application, shift, true);
    localfiles::UseOpenerForMissingProgram(&choice, true);
  }
  pid_t pid = 0;
  // An empty argument list means there is nothing to start.
  if (!choice.argv.empty()) StartProcess(choice.argv, &pid);
}

// Copies the files into folder (asking before overwriting); true when
// anything was tried.
void CopyFilesInto(wxWindow* owner, const std::vector<std::string>& files,
                   const std::string& folder) {
  for (const std::string& file : files) {
    int err = ShellCopyIntoFolder(owner, file, folder);
    if (err != 0) {
      ShowError(localfiles::FormatNewFolderError(LoadResString(kIdErrorOccurred), err, file));
      // The first failure ends the run: of three files with a failing second one, the first stays
      // copied and the third is not tried.
      break;
    }
  }
}

// A cut file pasted: renamed into the folder, or across file systems
// copied and then removed.  A name that exists there is copied with the
// overwrite question and the source is kept, so that a No loses nothing.
int MoveIntoFolder(wxWindow* owner, const std::string& path, const std::string& folder) {
  std::string name = BaseName(path);
  std::string target = localfiles::JoinLocalPath(folder, name);
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link whose target is gone also counts as
  // existing and is not replaced by the rename.
  if (lstat(target.c_str(), &st) == 0) return ShellCopyIntoFolder(owner, path, folder);
  int err = localfiles::RenameLocal(path, target);
  // EXDEV is the one error that means another file system; success and every other error go
  // straight back to the caller.
  if (err != EXDEV) return err;
  err = ShellCopyIntoFolder(owner, path, folder);
  // The source is deleted only after the copy has returned 0.
  return err != 0 ? err : ShellDeleteFile(owner, path);
}

void PutFilesOnClipboard(const std::vector<std::string>& paths, bool cut) {
  if (!wxTheClipboard->Open()) return;
  // The files are offered in two formats. The plain file list suits any program but cannot tell a
  // cut from a copy; the GNOME format carries that as well.
  auto* composite = new wxDataObjectComposite;
  auto* files = new wxFileDataObject;
  for (const std::string& p : paths) files->AddFile(wxString::FromUTF8(p));
  composite->Add(files, true);
  std::string gnome = localfiles::BuildGnomeCopiedFiles(paths, cut);
  auto* special = new wxCustomDataObject(wxDataFormat("x-special/gnome-copied-files"));
  special->SetData(gnome.size(), gnome.data());
  composite->Add(special);
  // The clipboard takes over the composite, which owns its parts, so nothing is deleted here.
  wxTheClipboard->SetData(composite);
  wxTheClipboard->Close();
}

void PasteFilesInto(wxWindow* owner, const std::string& folder) {
  if (!wxTheClipboard->Open()) return;
  std::vector<std::string> paths;
  bool cut = false;
  wxDataFormat gnome_format("x-special/gnome-copied-files");
  // Tried first because it alone tells whether the files were cut; with the plain file list below,
  // cut stays false and the files are copied.
  if (wxTheClipboard->IsSupported(gnome_format)) {
    wxCustomDataObject special(gnome_format);
    if (wxTheClipboard->GetData(special)) {
      std::string text(static_cast<const char*>(special.GetData()), special.GetSize());
      paths = localfiles::ParseCopiedFiles(text, &cut);
    }
  }
  if (paths.empty() && wxTheClipboard->IsSupported(wxDF_FILENAME)) {
    wxFileDataObject files;
    if (wxTheClipboard->GetData(files))
      for (const wxString& f : files.GetFilenames()) paths.push_back(f.utf8_string());
  }
  // The paths are our own copies by now, so the clipboard is released before the work, which may
  // take long or ask about overwriting.
  wxTheClipboard->Close();
  for (const std::string& path : paths) {
    int err = cut ? MoveIntoFolder(owner, path, folder) : ShellCopyIntoFolder(owner, path, folder);
    if (err != 0) {
      ShowError(localfiles::FormatNewFolderError(LoadResString(kIdErrorOccurred), err, path));
      break;
    }
  }
}

void DragFilesOut(wxWindow* source, const std::vector<std::string>& paths) {
  std::vector<uint8_t> block;
  // Here the block only decides whether a drag starts at all; what is dragged is the wx file list
  // below.
  if (!BuildDropFiles(paths, &block)) return;
  wxFileDataObject data;
  for (const std::string& p : paths) data.AddFile(wxString::FromUTF8(p));
  wxDropSource drag(data, source);
  // Returns only when the drag is over, so the data may live on the stack. Copy-only keeps the
  // target from taking the files as a move.
  drag.DoDragDrop(wxDrag_CopyOnly);
}

// The lists alive now: a download that ends after its list has gone
// refreshes nothing.
std::set<CLocalFileList*>& LiveLists() {
  static std::set<CLocalFileList*> lists;
  return lists;
}

void RefreshAfterDownload(int, void* context) {
  auto* list = static_cast<CLocalFileList*>(context);
  // The list may be destroyed by now, so its pointer is only compared until it is found among the
  // live ones. A null list is never in the set and refreshes nothing.
  if (LiveLists().count(list)) list->DisplayFolder();
}

// Gives the tree only when it has a file client, so callers need not test GetFileClient again.
CFileTree* SessionTree(FileTransferFrameLink* frame) {
  CFileTree* tree = frame ? frame->GetFileTree() : nullptr;
  return tree && tree->GetFileClient() ? tree : nullptr;
}

// Upload needs a connection and the window's SFTP session.
bool CanUpload(FileTransferFrameLink* frame) {
  return CSshProtocolClient::GetCurrentConnection() && SessionTree(frame) &&
         SessionTree(frame)->IsSessionOpen();
}

// Files of a remote drag dropped on the local side: their remote sources
// are downloaded into folder by a job of the window, and list (may be
// null) shows the folder again once it has ended.
void DownloadRemoteDrop(FileTransferFrameLink* frame, const std::vector<std::string>& dropped,
                        const std::string& folder, CLocalFileList* list) {
  CFileTree* tree = SessionTree(frame);
  if (!tree) return;
  std::vector<std::string> sources =
      RemoteSourcesOfDrop(dropped, tree->GetCurrentFolder(), RemoteDragFromTree);
  if (sources.empty()) return;
  auto* job = new CFileTransfer(frame);
  // The list travels as the job's context and comes back to RefreshAfterDownload, which checks
  // that it still exists.
  job->DownloadFiles(tree->GetFileClient(), sources, folder, RefreshAfterDownload, list);
}

// Carries an item's full path, as its label holds only the last name. The tree deletes it with the
// item, and GetItemPath casts to this type, so every item must be given one.
struct TreePathData : public wxTreeItemData {
  explicit TreePathData(std::string p) : path(std::move(p)) {}
  std::string path;
};

}  // namespace

// --- CLocalFileList -------------------------------------------------------

wxBEGIN_EVENT_TABLE(CLocalFileList, wxListCtrl)
  EVT_LIST_COL_CLICK(wxID_ANY, CLocalFileList::OnColumnClick)
  EVT_LIST_ITEM_ACTIVATED(wxID_ANY, CLocalFileList::OnItemActivated)
  EVT_LIST_END_LABEL_EDIT(wxID_ANY, CLocalFileList::OnEndLabelEdit)
  EVT_LIST_BEGIN_DRAG(wxID_ANY, CLocalFileList::OnBeginDrag)
  EVT_CONTEXT_MENU(CLocalFileList::OnContextMenu)
  EVT_SET_FOCUS(CLocalFileList::OnFocusChange)
  EVT_KILL_FOCUS(CLocalFileList::OnFocusChange)
wxEND_EVENT_TABLE()

// The one-shot slow-click timer; it dies with the list, so a pending one
// never calls a destroyed list back.
struct CLocalFileList::SlowClick : public wxTimer {
  explicit SlowClick(CLocalFileList* list) : list_(list) {}
  void Notify() override { list_->OnSlowClickTimeout(); }
  CLocalFileList* list_;
};

CLocalFileList::CLocalFileList(wxWindow* parent, wxWindowID id,
                               FileTransferFrameLink* frame)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT),
      frame_(frame),
      slow_click_(new SlowClick(this)) {
  LiveLists().insert(this);
  AddColumns();
  // SetImageList leaves the ownership with the caller, so the shared system lists outlive this
  // control.
  if (CreateSystemImageLists()) {
    SetImageList(GetSmallSystemImageList(), wxIMAGE_LIST_SMALL);
    SetImageList(GetLargeSystemImageList(), wxIMAGE_LIST_NORMAL);
  }
  // The generic control's rows live in a child window: clicks and keys
  // come from it.
  rows_window_ = ListRowsWindow(this);
  rows_window_->Bind(wxEVT_LEFT_UP, &CLocalFileList::OnLeftUp, this);
  rows_window_->Bind(wxEVT_LEFT_DCLICK, &CLocalFileList::OnLeftDoubleClick, this);
  FeedSlowClickPointer(rows_window_, &slow_click_rule_);
  rows_window_->Bind(wxEVT_KEY_DOWN, &CLocalFileList::NoteShift<wxKeyEvent>, this);
  Bind(wxEVT_MENU, &CLocalFileList::OnMenuCommand, this);
}

CLocalFileList::~CLocalFileList() {
  // From here on a download that ends late no longer finds this list.
  LiveLists().erase(this);
  if (drop_target_) SetDropTarget(nullptr);  // deletes it
  delete slow_click_;
}

void CLocalFileList::SetFolderChangedHandler(std::function<void()> handler) {
  // May be empty: DisplayFolder tests it. It is called after each successful display, refreshes
  // included, not only when the folder differs.
  folder_changed_ = std::move(handler);
}

void CLocalFileList::RegisterDropTarget() {
  // A second call changes nothing.
  if (drop_target_) return;
  drop_target_ = new CFileDropTarget;
  // The window owns the target from here on; drop_target_ is kept to set it up and to know that it
  // exists.
  SetDropTarget(drop_target_);
  drop_target_->SetListCallback(
      [this](long row, const std::vector<std::string>& paths, wxWindow*) {
        OnDropFiles(row, paths);
        return 0;
      },
      this);
  drop_target_->SetLocal();
}

bool CLocalFileList::DisplayFolder(const std::string& folder) {
  // An empty argument means a refresh of the present folder; a relative one is resolved against
  // it.
  std::string target = folder.empty() ? folder_ : localfiles::AbsoluteFolder(folder, folder_);
  if (target.empty()) return false;
  std::vector<LocalEntry> entries;
  wxBusyCursor busy;
  // The listing goes into a local vector, so a folder that cannot be read leaves the old rows,
  // entries and folder_ in place.
  if (!localfiles::ListFolder(target, SettingOn(setting::kShowHiddenFiles), &entries))
    return false;
  // A refresh keeps the selected names selected.
  std::set<std::string> keep;
  if (target == folder_) {
    for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      if (const LocalEntry* e = GetEntry(row)) keep.insert(e->name);
  }
  // Filled in before the sort, so that the type names are there when the Type column is the sort
  // column.
  for (LocalEntry& e : entries)
    e.type_name = e.is_dir ? FolderTypeName() : GetFileTypeName(e.name);
  folder_ = localfiles::AbsoluteFolder(target, folder_);
  entries_ = std::move(entries);
  localfiles::SortEntries(&entries_, sort_column_, sort_ascending_);
  // The rows are about to be replaced, so a click noted on an old row must not count for whatever
  // takes its index.
  slow_click_rule_.OnFocusChange();
  FillRows();
  // Row i shows entries_[i], as FillRows has just inserted them in that order. Names that have
  // vanished from the disk simply drop out of the selection.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (keep.count(entries_[i].name)) SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  // SelectPath sets following_list_ while it selects, so the tree does not call back into this
  // method.
  if (tree_) tree_->SelectPath(folder_);
  if (folder_changed_) folder_changed_();
  return true;
}

void CLocalFileList::AddColumns() {
  // FillRows calls this on each fill in the details view, so columns that exist are left alone.
  if (GetColumnCount() > 0) return;
  static const char* const kTitles[] = {"Name", "Size", "Type", "Modified"};
  for (int c = 0; c < localfiles::kLocalColumnCount; ++c) {
    // The first title comes from the string table, the others from the array.
    std::string title = c == 0 ? LoadResString(kIdLocalName) : kTitles[c];
    InsertColumn(c, wxString::FromUTF8(title),
                 c == localfiles::kColSize ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT,
                 localfiles::kLocalColumnWidths[c]);
  }
}

void CLocalFileList::FillRows() {
  Freeze();
  if (InReportView()) AddColumns();
  DeleteAllItems();
  // Clearing the rows also removed the blank row that NewFolder may have added, so its index is
  // void.
  new_folder_row_ = -1;
  std::string time_format = SettingText(setting::kTimeFormat);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const LocalEntry& e = entries_[i];
    int image = e.is_dir ? GetFolderIconIndex() : GetFileIconIndex(e.name);
    long row = InsertItem(static_cast<long>(i), WxTextFromBytes(e.name), image);
    // Only the details view has the other columns.
    if (!InReportView()) continue;
    // Folders show an empty size cell.
    SetItem(row, localfiles::kColSize,
            e.is_dir ? wxString() : wxString::FromUTF8(FormatNumberThousands(e.size)));
    SetItem(row, localfiles::kColType, WxTextFromBytes(e.type_name));
    SetItem(row, localfiles::kColModified,
            WxTextFromBytes(localfiles::FormatLocalTime(e.mtime_sec, time_format)));
  }
  Thaw();
  ShowSortIndicator(sort_column_, sort_ascending_);
}

// Null for a row without an entry. With five entries the blank row of NewFolder is row 5, just
// past them, and gives null.
const LocalEntry* CLocalFileList::GetEntry(long row) const {
  if (row < 0 || row >= static_cast<long>(entries_.size())) return nullptr;
  return &entries_[row];
}

long CLocalFileList::GetFirstSelected() {
  // The position is kept in the object, so only one such walk can run at a time; a nested one
  // would move the outer one along.
  select_cursor_ = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return select_cursor_;
}

long CLocalFileList::GetNextSelected() {
  // The test ends the walk for good: searching on from -1 would begin again at the first selected
  // row and the loop would never finish.
  if (select_cursor_ != -1)
    select_cursor_ = GetNextItem(select_cursor_, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return select_cursor_;
}

bool CLocalFileList::HasSelection() const { return GetSelectedItemCount() > 0; }

// On false the user has already seen the message and *path is unchanged, so callers just stop or
// go on to the next row.
bool CLocalFileList::GetItemPathOrWarn(long row, std::string* path) {
  const LocalEntry* e = GetEntry(row);
  if (!e) {
    ShowError(LoadResString(kIdDirectoryInvalid));
    return false;
  }
  *path = e->path;
  return true;
}

bool CLocalFileList::GetSelectedPaths(std::vector<std::string>* paths) {
  paths->clear();
  for (long row = GetFirstSelected(); row != -1; row = GetNextSelected()) {
    std::string path;
    // One bad row fails the whole call, which may leave some paths in the vector; callers use them
    // only on true. An empty selection is false too, without a message.
    if (!GetItemPathOrWarn(row, &path)) return false;
    paths->push_back(path);
  }
  return !paths->empty();
}

void CLocalFileList::SortByColumn(int column) {
  if (column < 0 || column >= localfiles::kLocalColumnCount) return;
  sort_column_ = column;
  // A sort set from code starts ascending, while a header click works from the present column and
  // direction. Reading the folder again does the sorting.
  sort_ascending_ = true;
  DisplayFolder();
}

void CLocalFileList::OnColumnClick(wxListEvent& event) {
  localfiles::ApplyColumnClick(event.GetColumn(), &sort_column_, &sort_ascending_);
  DisplayFolder();
}

void CLocalFileList::SelectAllRows() {
  Freeze();
  for (long row = 0; row < GetItemCount(); ++row)
    SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Thaw();
  SetFocus();
}

// --- rename and new folder -------------------------------------------------

void CLocalFileList::OnLeftUp(wxMouseEvent& event) {
  // Skipped so that the control still handles the release itself.
  event.Skip();
  long first = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (slow_click_rule_.OnClick(first, GetSelectedItemCount())) StartSlowClickTimer();
}

// The button's release that ends a double click starts no rename.
void CLocalFileList::OnLeftDoubleClick(wxMouseEvent& event) {
  slow_click_rule_.OnDoubleClick();
  slow_click_->Stop();
  NoteShift(event);
}

void CLocalFileList::StartSlowClickTimer() {
  // One shot, with a delay derived from the system's double-click time, so that a second click can
  // still arrive and call the rename off.
  slow_click_->StartOnce(
      SlowClickRename::TimeoutMs(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this)));
}

void CLocalFileList::OnSlowClickTimeout() {
  // The rule is asked first so that it learns of the timeout even while a label is already being
  // edited.
  if (slow_click_rule_.OnTimeout() && !editing_label_) BeginRename();
}

void CLocalFileList::OnFocusChange(wxFocusEvent& event) {
  // Runs for both gaining and losing the focus, so the click that brings the focus here is told
  // apart from later ones.
  slow_click_rule_.OnFocusChange();
  event.Skip();
}

void CLocalFileList::BeginRename() {
  long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row == -1) return;
  // The style is on only while we edit: with it set all the time the control would open labels on
  // clicks by itself, past the slow-click rule.
  SetSingleStyle(wxLC_EDIT_LABELS, true);
  SetFocus();
  // The path is taken now, so the rename does not depend on the row still showing the same file
  // when the edit ends.
  if (!GetItemPathOrWarn(row, &rename_source_)) {
    SetSingleStyle(wxLC_EDIT_LABELS, false);
    return;
  }
  // Our labels show whole names: nothing of the name is hidden.
  hidden_extension_.clear();
  // Tells OnEndLabelEdit that this is a rename and not a new folder; both end in the same event,
  // so it is set before the edit opens.
  rename_mode_ = true;
  editing_label_ = true;
  // Without an edit control no end event will follow, so the state is undone here.
  if (!EditLabel(row)) {
    editing_label_ = false;
    SetSingleStyle(wxLC_EDIT_LABELS, false);
  }
}

void CLocalFileList::NewFolder() {
  if (folder_.empty()) return;
  SetSingleStyle(wxLC_EDIT_LABELS, true);
  SetFocus();
  // A blank row after the last entry, with nothing in entries_ behind it. The folder is made on
  // disk only when the edit ends with a usable name.
  new_folder_row_ = InsertItem(GetItemCount(), wxString(), GetFolderIconIndex());
  rename_mode_ = false;
  editing_label_ = true;
  if (!EditLabel(new_folder_row_)) {
    editing_label_ = false;
    // No edit will end, so the blank row is taken away here.
    DeleteItem(new_folder_row_);
    new_folder_row_ = -1;
    SetSingleStyle(wxLC_EDIT_LABELS, false);
  }
}

wxTextCtrl* CLocalFileList::GetLabelEdit() const {
  return editing_label_ ? GetEditControl() : nullptr;
}

void CLocalFileList::OnEndLabelEdit(wxListEvent& event) {
  SetSingleStyle(wxLC_EDIT_LABELS, false);
  editing_label_ = false;
  // A cancelled edit counts as an empty name, so one path below serves both.
  std::string text = event.IsEditCancelled() ? std::string() : event.GetLabel().utf8_string();
  if (rename_mode_) {
    event.Veto();  // the refresh shows the name on disk
    std::string target = localfiles::RenameTarget(folder_, text);
    // No usable new name: the file and the row stay as they are.
    if (target.empty()) return;
    target += hidden_extension_;
    int err = localfiles::RenameLocal(rename_source_, target);
    if (err != 0)
      ShowError(localfiles::FormatRenameError(LoadResString(kIdErrorOccurred), err,
                                              rename_source_, target));
    // Refilling deletes the row whose edit is just ending, so it waits until this event is done.
    // It runs after a failed rename as well.
    CallAfter([this]() { DisplayFolder(); });
    return;
  }
  std::string path = localfiles::NewFolderTarget(folder_, text);
  if (path.empty()) {
    event.Veto();
    // The event may come without a row; the first selected one is then taken.
    long row = event.GetIndex() >= 0 ? event.GetIndex() : GetFirstSelected();
    // Put off until the event is over. By then a refresh may have replaced the rows, so the index
    // is checked again: only a row without an entry is deleted, never one that shows a file.
    CallAfter([this, row]() {
      if (row >= 0 && row < GetItemCount() && !GetEntry(row)) DeleteItem(row);
      new_folder_row_ = -1;
    });
    return;
  }
  int err = localfiles::MakeLocalFolder(path);
  if (err != 0)
    ShowError(localfiles::FormatNewFolderError(LoadResString(kIdErrorOccurred), err, path));
  // Also after a failure, as the refill is what removes the blank row.
  CallAfter([this]() { DisplayFolder(); });
}

// --- delete, open, properties ---------------------------------------------

void CLocalFileList::DeleteSelection() {
  if (!HasSelection()) return;
  // One question covers the whole selection; any answer but OK deletes nothing.
  if (SettingOn(setting::kConfirmDelete) &&
      ShowMessageBoxById(kIdConfirmDelete, kIdConfirmDeleteCaption, MB_OKCANCEL,
                         MB_ICONQUESTION, 0) != IDOK)
    return;
  std::vector<std::string> paths;
  // All paths are collected before the first delete. Unlike GetSelectedPaths, a bad row is
  // reported and left out while the others go on.
  for (long row = GetFirstSelected(); row != -1; row = GetNextSelected()) {
    std::string path;
    if (GetItemPathOrWarn(row, &path)) paths.push_back(path);
  }
  for (const std::string& path : paths) {
    // A failure is reported and the next path is still tried, unlike in copying and pasting, which
    // stop at the first one.
    int err = ShellDeleteFile(GetParent(), path);
    if (err != 0)
      ShowError(localfiles::FormatNewFolderError(LoadResString(kIdErrorOccurred), err, path));
  }
  DisplayFolder();
}

void CLocalFileList::OpenSelection() { OpenSelectionWith(wxGetKeyState(WXK_SHIFT)); }

void CLocalFileList::OpenSelectionWith(bool shift) {
  // With several rows selected only the first is opened.
  long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  std::string path;
  if (row == -1 || !GetItemPathOrWarn(row, &path)) return;
  // GetEntry cannot be null here, since GetItemPathOrWarn has just succeeded for this row.
  if (GetEntry(row)->is_dir) {
    // The path is a copy of our own, because displaying the folder replaces entries_.
    DisplayFolder(path);
    return;
  }
  OpenLocalFile(path, shift);
}

void CLocalFileList::OnItemActivated(wxListEvent& event) {
  (void)event;
  // Opening the item calls off a rename that its first click may have started.
  slow_click_rule_.OnActivated();
  slow_click_->Stop();
  // A list event carries no Shift state, so the kept one is used.
  OpenSelectionWith(activation_shift_);
}

void CLocalFileList::ShowProperties() {
  long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  std::string path;
  if (row != -1 && GetItemPathOrWarn(row, &path)) ShowShellProperties(GetParent(), path);
}

std::string CLocalFileList::GetRemoteFolder() {
  CFileTree* tree = frame_ ? frame_->GetFileTree() : nullptr;
  return tree ? tree->GetCurrentFolder() : std::string();
}

// --- verbs and the clipboard ----------------------------------------------

void CLocalFileList::InvokeVerb(const std::string& verb) {
  if (folder_.empty()) return;
  localfiles::LocalVerb v = localfiles::ParseLocalVerb(verb);
  // With nothing selected the verb goes to the tree and acts on its folder. Paste stays here, as
  // it needs only the folder shown, not a selection.
  if (!HasSelection() && v != localfiles::LocalVerb::kPaste) {
    if (tree_) tree_->InvokeVerb(verb);
    return;
  }
  switch (v) {
    case localfiles::LocalVerb::kOpen: OpenSelection(); break;
    case localfiles::LocalVerb::kCut: CopyToClipboard(true); break;
    case localfiles::LocalVerb::kCopy: CopyToClipboard(false); break;
    case localfiles::LocalVerb::kPaste: PasteFromClipboard(folder_); break;
    case localfiles::LocalVerb::kDelete: DeleteSelection(); break;
    case localfiles::LocalVerb::kRename: BeginRename(); break;
    case localfiles::LocalVerb::kProperties: ShowProperties(); break;
    case localfiles::LocalVerb::kNone:
      ShowMessageBoxById(kIdCommandNotAvailable, 0, MB_OK, MB_ICONEXCLAMATION, 0);
      break;
  }
}

void CLocalFileList::CopyToClipboard(bool cut) {
  std::vector<std::string> paths;
  if (!GetSelectedPaths(&paths)) return;
  PutFilesOnClipboard(paths, cut);
}

void CLocalFileList::PasteFromClipboard(const std::string& folder) {
  PasteFilesInto(this, folder);
  // Shows the list's own folder again, whichever folder was pasted into.
  DisplayFolder();
}

// --- context menu ----------------------------------------------------------

void CLocalFileList::OnContextMenu(wxContextMenuEvent& event) {
  if (folder_.empty()) return;
  wxPoint pos = event.GetPosition();
  // A menu asked for by key comes without a position.
  bool keyboard = pos == wxDefaultPosition;
  long hit = -1;
  if (!keyboard) {
    // Hit tests take the rows' own coordinates (below the header).
    int flags = 0;
    hit = HitTest(rows_window_ ? rows_window_->ScreenToClient(pos) : ScreenToClient(pos), flags);
    // The menu is placed in the list's coordinates, unlike the hit test. With a header 24 pixels
    // high, a click at y 30 of the list is y 6 of the rows.
    pos = ScreenToClient(pos);
    if (hit != -1 && !(flags & wxLIST_HITTEST_ONITEM)) hit = -1;
    // A click on an unselected row makes it the only selection; one on a selected row keeps the
    // whole selection, so the menu can act on several files.
    if (hit != -1 && !(GetItemState(hit, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)) {
      for (long row = GetFirstSelected(); row != -1; row = GetNextSelected())
        SetItemState(row, 0, wxLIST_STATE_SELECTED);
      SetItemState(hit, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                   wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
  } else {
    pos = wxDefaultPosition;
  }
  // The folder's menu opens when there is no file to act on: by key without a selection, or by
  // mouse beside the rows.
  if ((keyboard && !HasSelection()) || (!keyboard && hit == -1)) {
    ShowFolderMenu(pos);
  } else {
    ShowFileMenu(pos);
  }
}

void CLocalFileList::ShowFolderMenu(const wxPoint& pos) {
  // Set before PopupMenu, which returns only when the menu has closed.
  last_menu_ = kFolderMenu;
  wxMenu* menu = BuildMenu(localfiles::LocalFolderMenu());
  // The submenus belong to menu from here on, so the single delete below frees all three.
  menu->AppendSubMenu(BuildMenu(localfiles::LocalViewSubmenu()), "&View");
  menu->AppendSubMenu(BuildMenu(localfiles::LocalArrangeSubmenu()), "Arrange &Icons");
  PopupMenu(menu, pos);
  delete menu;
}

void CLocalFileList::ShowFileMenu(const wxPoint& pos) {
  last_menu_ = kFileMenu;
  wxMenu* menu = BuildMenu(localfiles::LocalFileMenu());
  // Tested each time the menu opens, as the connection may have come or gone since.
  menu->Enable(CommandToWxId(kCmdUpload), CanUpload(frame_));
  PopupMenu(menu, pos);
  delete menu;
}

void CLocalFileList::OnMenuCommand(wxCommandEvent& event) {
  switch (CommandFromWxId(event.GetId())) {
    case kCmdOpen: OpenSelection(); break;
    // The clipboard commands go through InvokeVerb and so reach the tree when nothing is selected;
    // delete, rename and properties act on the list alone.
    case kCmdEditCut: InvokeVerb("cut"); break;
    case kCmdEditCopy: InvokeVerb("copy"); break;
    case kCmdEditPaste: InvokeVerb("paste"); break;
    case kCmdLocalDelete: DeleteSelection(); break;
    case kCmdProperties: ShowProperties(); break;
    case kCmdRename: BeginRename(); break;
    case kCmdUpload:
      // Posted, so the upload starts after this handler has returned.
      if (frame_) frame_->PostFrameCommand(kCmdUpload);
      break;
    default: event.Skip(); break;  // the pane's and the frame's commands
  }
}

// --- drag and drop ---------------------------------------------------------

void CLocalFileList::OnBeginDrag(wxListEvent& event) {
  (void)event;
  // A drag begins with a press on a row, which must not end in a rename.
  slow_click_rule_.OnDragStarted();
  slow_click_->Stop();
  std::vector<std::string> paths;
  if (!GetSelectedPaths(&paths)) return;
  DragFilesOut(this, paths);
}

void CLocalFileList::OnDropFiles(long row, const std::vector<std::string>& files) {
  // Row -1 is a drop beside the rows and means the folder shown. So does a drop on a file's row;
  // only a folder's row changes the target.
  std::string target = folder_;
  if (row != -1) {
    std::string path;
    if (!GetItemPathOrWarn(row, &path)) return;
    if (IsLocalDirectory(path)) target = path;
  }
  // A single character is accepted only when it is the root: "." is cleared here and reported as
  // invalid below, "/" passes.
  if (target.size() <= 1 && target != "/") target.clear();
  if (target.empty() || !IsLocalDirectory(target)) {
    ShowError(LoadResString(kIdDirectoryInvalid));
    return;
  }
  if (RemoteDragActive) {
    // The job only starts here; the list is refreshed when it ends, not now.
    DownloadRemoteDrop(frame_, files, target, this);
    return;
  }
  CopyFilesInto(GetParent(), files, target);
  DisplayFolder();
}

// --- CLocalFileTree --------------------------------------------------------

wxBEGIN_EVENT_TABLE(CLocalFileTree, wxTreeCtrl)
  EVT_TREE_ITEM_EXPANDING(wxID_ANY, CLocalFileTree::OnItemExpanding)
  EVT_TREE_SEL_CHANGED(wxID_ANY, CLocalFileTree::OnSelChanged)
  EVT_TREE_BEGIN_DRAG(wxID_ANY, CLocalFileTree::OnBeginDrag)
  EVT_TREE_ITEM_MENU(wxID_ANY, CLocalFileTree::OnItemMenu)
wxEND_EVENT_TABLE()

CLocalFileTree::CLocalFileTree(wxWindow* parent, wxWindowID id,
                               FileTransferFrameLink* frame)
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE),
      frame_(frame) {
  if (CreateSystemImageLists()) SetImageList(GetSmallSystemImageList());
  Bind(wxEVT_MENU, &CLocalFileTree::OnMenuCommand, this);
  // Reads the root and its first level at once; deeper levels are read when they are opened or
  // selected by path.
  Rebuild();
}

CLocalFileTree::~CLocalFileTree() {
  if (drop_target_) SetDropTarget(nullptr);
}

void CLocalFileTree::RegisterDropTarget() {
  if (drop_target_) return;
  drop_target_ = new CFileDropTarget;
  SetDropTarget(drop_target_);
  // The callback holds this tree, so the destructor removes the drop target before the tree goes.
  drop_target_->SetTreeCallback(
      [this](wxTreeItemId item, const std::vector<std::string>& paths, wxWindow*) {
        OnDropFiles(item, paths);
        return 0;
      },
      this);
  drop_target_->SetLocal();
}

wxTreeItemId CLocalFileTree::AddFolderItem(wxTreeItemId parent, const std::string& name,
                                           const std::string& path) {
  // An invalid parent means the item becomes the root.
  wxTreeItemId item = parent.IsOk()
                          ? AppendItem(parent, WxTextFromBytes(name), kFileImageFolder,
                                       kFileImageFolderOpen, new TreePathData(path))
                          : AddRoot(WxTextFromBytes(name), kFileImageFolder,
                                    kFileImageFolderOpen, new TreePathData(path));
  // Gives the item its expand button without reading the folder; FillChildren corrects it once the
  // folder has been read.
  SetItemHasChildren(item, true);
  return item;
}

void CLocalFileTree::Rebuild() {
  // Read before the items go, as it comes from the selected item's data.
  std::string selected = GetSelectedPath();
  // Deleting and adding items can change the selection; the flag keeps that from loading folders
  // into the list.
  following_list_ = true;
  DeleteAllItems();
  wxTreeItemId root = AddFolderItem(wxTreeItemId(), "/", "/");
  FillChildren(root);
  Expand(root);
  following_list_ = false;
  // Opens the branch down to the former selection again; other branches that were open stay
  // closed.
  if (!selected.empty()) SelectPath(selected);
}

void CLocalFileTree::FillChildren(wxTreeItemId item) {
  std::string path;
  if (!GetItemPath(item, &path)) return;
  DeleteChildren(item);
  std::vector<LocalEntry> entries;
  localfiles::ListFolder(path, SettingOn(setting::kShowHiddenFiles), &entries);
  // The listing holds files too, and the tree shows folders only.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const LocalEntry& e) { return !e.is_dir; }),
                entries.end());
  localfiles::SortEntries(&entries, localfiles::kColName, true);
  for (const LocalEntry& e : entries) AddFolderItem(item, e.name, e.path);
  // A folder without subfolders, or one that gave no entries, loses its expand button.
  SetItemHasChildren(item, !entries.empty());
}

void CLocalFileTree::OnItemExpanding(wxTreeEvent& event) {
  wxTreeItemId item = event.GetItem();
  // Read only while the item has no children: opening it again shows what was read the first time,
  // until Rebuild.
  if (GetChildrenCount(item, false) == 0) FillChildren(item);
}

// Walks down from the root one name at a time, reading levels not yet filled: "/srv/data/x" looks
// for "srv", then "data", then "x". If "x" is not found, "data" is selected and the result is
// still true; false means only that there is no root or that the path is not absolute.
bool CLocalFileTree::SelectPath(const std::string& path) {
  wxTreeItemId item = GetRootItem();
  if (!item.IsOk() || path.empty() || path[0] != '/') return false;
  std::string rest = path.substr(1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // Doubled or trailing slashes give empty names, which are passed over.
    if (name.empty()) continue;
    if (GetChildrenCount(item, false) == 0) FillChildren(item);
    wxTreeItemIdValue cookie;
    wxTreeItemId child = GetFirstChild(item, cookie);
    while (child.IsOk() && GetItemText(child).utf8_string() != name)
      child = GetNextChild(item, cookie);
    if (!child.IsOk()) break;  // hidden or not listed: the nearest folder
    // Opens the parent only, so the folder finally selected is not itself expanded.
    Expand(item);
    item = child;
  }
  // The former value is put back rather than false, so a call made while the flag is set leaves it
  // set.
  bool was = following_list_;
  following_list_ = true;
  SelectItem(item);
  EnsureVisible(item);
  following_list_ = was;
  return true;
}

bool CLocalFileTree::GetItemPath(wxTreeItemId item, std::string* path) const {
  // An invalid item stands for the selected one; GetSelectedPath relies on this, and a drop beside
  // the items ends up in the selected folder.
  if (!item.IsOk()) item = GetSelection();
  if (!item.IsOk()) return false;
  auto* data = static_cast<TreePathData*>(GetItemData(item));
  if (!data) return false;
  *path = data->path;
  return true;
}

std::string CLocalFileTree::GetSelectedPath() const {
  std::string path;
  // During the first Rebuild the tree has no root yet, and the path stays empty.
  if (GetRootItem().IsOk()) GetItemPath(wxTreeItemId(), &path);
  return path;
}

void CLocalFileTree::OnSelChanged(wxTreeEvent& event) {
  // Only a selection made by the user loads the list; one that follows the list is ignored.
  if (following_list_ || !list_) return;
  std::string path;
  if (GetItemPath(event.GetItem(), &path)) list_->DisplayFolder(path);
}

void CLocalFileTree::InvokeVerb(const std::string& verb) {
  std::string path;
  wxTreeItemId item = GetSelection();
  // Without a selection the verb acts on the root folder.
  if (!item.IsOk()) item = GetRootItem();
  if (!GetItemPath(item, &path)) return;
  switch (localfiles::ParseLocalVerb(verb)) {
    // Verbs that change nothing in the folders return at once; paste and delete break out of the
    // switch to the refresh at the end.
    case localfiles::LocalVerb::kCopy: PutFilesOnClipboard({path}, false); return;
    case localfiles::LocalVerb::kCut: PutFilesOnClipboard({path}, true); return;
    case localfiles::LocalVerb::kPaste:
      PasteFilesInto(GetParent(), path);
      break;
    case localfiles::LocalVerb::kDelete: {
      // The root is never deleted; the verb then only refreshes.
      if (path == "/") break;
      if (SettingOn(setting::kConfirmDelete) &&
          ShowMessageBoxById(kIdConfirmDelete, kIdConfirmDeleteCaption, MB_OKCANCEL,
                             MB_ICONQUESTION, 0) != IDOK)
        return;
      int err = ShellDeleteFile(GetParent(), path);
      if (err != 0)
        ShowError(localfiles::FormatNewFolderError(LoadResString(kIdErrorOccurred), err, path));
      if (list_ && list_->GetCurrentFolder().compare(0, path.size(), path) == 0)
        list_->DisplayFolder(localfiles::ParentFolder(path));
      break;
    }
    case localfiles::LocalVerb::kOpen: platform::ShellOpen(path); return;
    case localfiles::LocalVerb::kProperties: ShowShellProperties(GetParent(), path); return;
    // Rename ends up here as well, since the tree offers no label editing.
    default:
      ShowMessageBoxById(kIdCommandNotAvailable, 0, MB_OK, MB_ICONEXCLAMATION, 0);
      return;
  }
  // The tree is read again before the list, whose refresh then selects its folder among the new
  // items.
  Rebuild();
  if (list_) list_->DisplayFolder();
}

void CLocalFileTree::ShowProperties() { InvokeVerb("properties"); }

std::string CLocalFileTree::GetRemoteFolder() {
  CFileTree* tree = frame_ ? frame_->GetFileTree() : nullptr;
  return tree ? tree->GetCurrentFolder() : std::string();
}

void CLocalFileTree::OnBeginDrag(wxTreeEvent& event) {
  std::string path;
  if (!GetItemPath(event.GetItem(), &path)) return;
  DragFilesOut(this, {path});
}

void CLocalFileTree::OnItemMenu(wxTreeEvent& event) {
  wxTreeItemId item = event.GetItem();
  if (!item.IsOk()) item = GetSelection();
  if (!item.IsOk()) return;
  // The menu's verbs act on the selection, so the clicked item must be selected first. This also
  // shows its folder in the list.
  SelectItem(item);
  wxMenu menu;
  static const localfiles::LocalMenuItem kItems[] = {{kCmdOpen, "&Open"},
                                                     {0, nullptr},
                                                     {kCmdEditCut, "C&ut"},
                                                     {kCmdEditCopy, "&Copy"},
                                                     {kCmdEditPaste, "&Paste"},
                                                     {0, nullptr},
                                                     {kCmdLocalDelete, "&Delete"},
                                                     {0, nullptr},
                                                     {kCmdProperties, "P&roperties"},
                                                     {0, nullptr},
                                                     {kCmdUpload, "&Upload"}};
  for (const auto& i : kItems) {
    if (i.command == 0) menu.AppendSeparator();
    else menu.Append(CommandToWxId(i.command), wxString::FromUTF8(i.text));
  }
  std::string path;
  menu.Enable(CommandToWxId(kCmdUpload), GetItemPath(item, &path) && CanUpload(frame_));
  PopupMenu(&menu, event.GetPoint());
}

void CLocalFileTree::OnMenuCommand(wxCommandEvent& event) {
  switch (CommandFromWxId(event.GetId())) {
    case kCmdOpen: InvokeVerb("open"); break;
    case kCmdEditCut: InvokeVerb("cut"); break;
    case kCmdEditCopy: InvokeVerb("copy"); break;
    case kCmdEditPaste: InvokeVerb("paste"); break;
    case kCmdLocalDelete: InvokeVerb("delete"); break;
    case kCmdProperties: ShowProperties(); break;
    case kCmdUpload:
      if (frame_) frame_->PostFrameCommand(kCmdUpload);
      // Returns instead of breaking, so that the tree does not take the focus from whatever the
      // upload brings up.
      return;
    default: event.Skip(); return;
  }
  // The verbs may have shown boxes, so the focus is brought back to the tree, unless it is already
  // being destroyed.
  if (!IsBeingDeleted()) SetFocus();
}

void CLocalFileTree::OnDropFiles(wxTreeItemId item, const std::vector<std::string>& files) {
  std::string target;
  GetItemPath(item, &target);
  if (target.empty() || !IsLocalDirectory(target)) {
    ShowError(LoadResString(kIdDirectoryInvalid));
    return;
  }
  if (RemoteDragActive) {
    // The job refreshes the list when it ends; list_ may be null here, and then nothing is
    // refreshed.
    DownloadRemoteDrop(frame_, files, target, list_);
    return;
  }
  CopyFilesInto(GetParent(), files, target);
  if (list_) list_->DisplayFolder();
}


// The changes the remote tree makes to the server for the whole window:
// new folders, renames, deletes and the recursive permission change.
//
// Single names are created, renamed and removed by direct SFTP requests
// while the tree is busy.  Whole folders are deleted, and permissions
// changed, through the copy engine's recursion in its no-follow form: a
// symbolic link found inside a folder is handed over as a link, never
// entered, so a delete removes the link itself and a permission change
// leaves it (and what it points at) alone.  The recursion collects the
// entries; the tree then sends one request per entry and shows each as a
// row of the Transfer list.
//
// Lifetimes: every request carries a record of its own.  A direct
// request's record holds the anchor, which forgets the tree when the tree
// goes; a recursion's record is told the same and frees itself when its
// walk or its last request completes (nothing can cancel a walk).
#include <wx/textctrl.h>

#include <deque>
#include <memory>
#include <set>

#include "client/filecopy/sshfc_recurse.h"
#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filepropsmodel.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/ftdialogs_wx.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/res/resstrings.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "winFileTree"

namespace {

enum : unsigned {
  kStrCreateFolderFailed = 33171,
  kStrCreateFolderCaption = 33172,
  kStrDeleteCaption = 33173,
  kStrDeleteFailed = 33175,
  kStrContinueDeleting = 33179,
  kStrRenameCaption = 33308,
  kStrNameExists = 33309,
  kStrRenameUnsupported = 33310,
  kStrRenameRootRefused = 35160,
  kStrDeleteTopRefused = 35161,
  kStrNewFolder = 35179,
};

// The Confirm Folder Delete dialog's answers.
enum {
  kFolderDeleteCancel = 2,
  kFolderDeleteYesToAll = 3,
  kFolderDeleteNo = 4,
  kFolderDeleteYes = 5
};

// What a start of a folder's recursive delete came to.
enum class FolderDeleteStart { kStarted, kSkipped, kEnded };

// The recursive operations.
enum { kOpNone = 0, kOpPermissions = 1, kOpDelete = 2 };

// The mark of the entries the permission change makes itself.
constexpr uint32_t kOwnEntryMark = 239;

// A name typed into a label: one path component.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

uint32_t EntryType(const SshFileAttributesStruct* a) {
  if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) return a->permissions & kModeTypeMask;
  switch (a->type) {
    case SSH_FILEXFER_TYPE_DIRECTORY:
      return kModeFolder;
    case SSH_FILEXFER_TYPE_SYMLINK:
      return kModeLink;
    default:
      return kModeRegular;
  }
}

std::string StatusText(int status) {
  std::string text;
  FormatStatus(&text, status);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

struct CFileTree::RemoteOps {
  // Forgets the tree when it goes; every direct request holds it.
  struct Anchor {
    CFileTree* tree;
  };
  // One direct request (mkdir, stat, rename, remove).
  struct Request {
    std::shared_ptr<Anchor> anchor;
    SshFileClient client;  // the session it was made in
    std::string name;      // the list entry being deleted
  };
  // One recursive delete or permission change, from its walk to its last
  // per-entry request.
  struct Run {
    CFileTree* tree = nullptr;  // none once the tree has gone
    SshFileClient client = nullptr;
    SshFileCopyConnection connection = nullptr;
    SshADTContainer walk_list = nullptr;  // what the walk started from
    int operation = kOpNone;
    bool list_delete = false;  // goes on with the list's next row
    bool failed = false;       // the walk reported an error: ignore the rest
    std::string folder;        // named by an error row
    uint32_t keep_mask = 0xFFFFFFFFu;
    uint32_t set_mask = 0;
    // Work list: a delete puts each find at the head (contents before their
    // folder), a permission change appends.
    std::deque<std::unique_ptr<CFileEntry>> entries;
    size_t next = 0;
    std::set<std::string> given;  // permission change: paths already listed
  };

  std::shared_ptr<Anchor> anchor;
  std::set<Run*> runs;  // live recursions that still know the tree
  bool events_bound = false;
  bool editing = false;         // a label edit of ours is open
  bool escape_pressed = false;  // ... and Esc ended it
  std::string deleting_name;    // the list entry whose remove is out

  explicit RemoteOps(CFileTree* tree) : anchor(std::make_shared<Anchor>(Anchor{tree})) {}

  Request* NewRequest(CFileTree* tree) { return new Request{anchor, tree->GetFileClient(), {}}; }
  // The request's tree while it still matters (alive, same session); the
  // record is freed.
  static CFileTree* Take(void* context, std::string* name = nullptr) {
    std::unique_ptr<Request> r(static_cast<Request*>(context));
    CFileTree* tree = r->anchor->tree;
    if (name) *name = r->name;
    if (!tree || tree->GetFileClient() != r->client) return nullptr;
    return tree;
  }

  // --- Direct requests' completions
  // -------------------------------------------------
  static void CBTreeMakeFolder(SshFileClientError status, const char*, const char*, void* context);
  static void CBMakeFolder(SshFileClientError status, const char*, const char*, void* context);
  static void CBDoesFileExist(SshFileClientError status, const SshFileAttributesStruct*,
                              const char*, const char*, void* context);
  static void CBRename(SshFileClientError status, const char*, const char*, void* context);
  static void CBDeleteStatus(SshFileClientError status, const char*, const char*, void* context);

  // --- Recursions
  // --------------------------------------------------------------------
  static Run* StartRun(CFileTree* tree, int operation, const std::string& folder);
  // Starts the no-follow walk of the paths (full remote paths).
  static void Walk(Run* run, const std::vector<std::string>& paths);
  static int CBRecurseFile(const char* full_path, const SshFileAttributesStruct* attributes,
                           void* context);
  static void CBRecurseReady(SshFileCopyError error, const char* message,
                             SshADTContainer result_list, void* context);
  static void CBRecurseError(SshFileCopyError error, const char* message, void* context);
  static void CBEntryDone(SshFileClientError status, const char*, const char*, void* context);
  static void ProcessNext(Run* run);
  static void FinishRun(Run* run, bool completed);
  static void FreeRun(Run* run);
};

CFileTree::RemoteOps& CFileTree::Ops() {
  if (!ops_) ops_ = new RemoteOps(this);
  if (!ops_->events_bound) {
    ops_->events_bound = true;
    Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &CFileTree::OnBeginLabelEdit, this);
    Bind(wxEVT_TREE_END_LABEL_EDIT, &CFileTree::OnEndLabelEdit, this);
  }
  return *ops_;
}

void CFileTree::DestroyRemoteOps() {
  if (!ops_) return;
  ops_->anchor->tree = nullptr;
  // A running walk or request still comes back: its record cleans up then.
  for (RemoteOps::Run* run : ops_->runs) run->tree = nullptr;
  delete ops_;
  ops_ = nullptr;
}

// --- Label edits of the tree
// ----------------------------------------------------------

bool CFileTree::BeginTreeLabelEdit(const wxTreeItemId& item, bool rename) {
  RemoteOps& ops = Ops();
  SetWindowStyleFlag(GetWindowStyleFlag() | wxTR_EDIT_LABELS);
  SetFocus();
  ops.editing = true;
  ops.escape_pressed = false;
  edited_item_ = item;
  wxTextCtrl* edit = EditLabel(item);
  if (!edit) {
    ops.editing = false;
    edited_item_ = wxTreeItemId();
    SetWindowStyleFlag(GetWindowStyleFlag() & ~wxTR_EDIT_LABELS);
    return false;
  }
  // The control reports Enter on an unchanged text as a cancel too; only
  // Esc is one here.
  auto note_escape = [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && ops_) ops_->escape_pressed = true;
    event.Skip();
  };
  edit->Bind(wxEVT_CHAR_HOOK, note_escape);
  edit->Bind(wxEVT_KEY_DOWN, note_escape);
  label_edit_ = true;
  rename_mode_ = rename;
  return true;
}

void CFileTree::StartNewFolder() {
  wxTreeItemId parent = GetSelection();
  if (!parent.IsOk()) return;
  wxTreeItemId item = AppendItem(parent, WxTextFromBytes(LoadResString(kStrNewFolder)), 4, 4);
  EnsureVisible(item);
  placeholder_ = item;
  old_label_ = LoadResString(kStrNewFolder);
  if (!BeginTreeLabelEdit(item, false)) DeletePlaceholder(item);
}

wxTreeItemId CFileTree::SelectedItemBelowTop(unsigned refusal_id) {
  wxTreeItemId item = GetSelection();
  if (item.IsOk() && item == GetRootItem()) {
    ShowMessageBoxById(refusal_id, 0, MB_OK, MB_ICONEXCLAMATION, 1);
    return wxTreeItemId();
  }
  return item;
}

void CFileTree::StartRename() {
  wxTreeItemId item = SelectedItemBelowTop(kStrRenameRootRefused);
  if (!item.IsOk()) return;
  old_label_ = GetItemText(item).utf8_string();
  BeginTreeLabelEdit(item, true);
}

void CFileTree::OnBeginLabelEdit(wxTreeEvent& event) {
  // Only the edits the tree starts itself (a click starts none).
  if (!ops_ || !ops_->editing || event.GetItem() != edited_item_) event.Veto();
}

void CFileTree::OnEndLabelEdit(wxTreeEvent& event) {
  if (!ops_ || !ops_->editing) return;  // a later notice of the same edit
  ops_->editing = false;
  SetWindowStyleFlag(GetWindowStyleFlag() & ~wxTR_EDIT_LABELS);
  wxTreeItemId item = edited_item_;
  if (!item.IsOk() || event.GetItem() != item) return;
  std::string text;
  if (!event.IsEditCancelled())
    text = event.GetLabel().utf8_string();
  else if (!ops_->escape_pressed)
    text = old_label_;  // Enter on the unchanged text takes it
  // Esc, an emptied text or a name that is no single component: the edit
  // is dropped (a new folder's placeholder goes).
  if (!IsPlainName(text)) {
    event.Veto();
    edited_item_ = wxTreeItemId();
    if (!rename_mode_) CallAfter([this, item] { DeletePlaceholder(item); });
    return;
  }
  std::string folder = GetCurrentFolder();
  if (!rename_mode_) {
    if (!AppendPathComponent(folder, text, &new_folder_path_)) return;
    model_.SetBusy(true);
    ssh_file_client_mkdir(GetFileClient(), new_folder_path_.c_str(), nullptr,
                          RemoteOps::CBTreeMakeFolder, ops_->NewRequest(this));
    return;
  }
  std::string parent = GetItemPath(GetItemParent(item));
  rename_source_ = GetItemPath(item);
  std::string target;
  if (!AppendPathComponent(parent, text, &target)) {
    event.Veto();
    edited_item_ = wxTreeItemId();
    return;
  }
  if (target == rename_source_) {
    edited_item_ = wxTreeItemId();
    return;
  }
  rename_target_ = target;
  tree_rename_ = true;
  model_.SetBusy(true);
  ssh_file_client_stat(GetFileClient(), rename_target_.c_str(), 0, RemoteOps::CBDoesFileExist,
                       ops_->NewRequest(this));
}

void CFileTree::DeletePlaceholder(const wxTreeItemId& item) {
  // Only the item StartNewFolder made, while no fill has taken it away.
  if (!item.IsOk() || item != placeholder_) return;
  placeholder_ = wxTreeItemId();
  if (edited_item_ == item) edited_item_ = wxTreeItemId();
  Delete(item);
}

void CFileTree::ForgetEditedItemUnder(const wxTreeItemId& deleted) {
  for (wxTreeItemId at = edited_item_; at.IsOk(); at = GetItemParent(at)) {
    if (at == deleted) {
      edited_item_ = wxTreeItemId();
      break;
    }
  }
  for (wxTreeItemId at = placeholder_; at.IsOk(); at = GetItemParent(at)) {
    if (at == deleted) {
      placeholder_ = wxTreeItemId();
      break;
    }
  }
}

void CFileTree::SelectRenameTarget() {
  if (rename_target_.empty() || !list_) return;
  std::string name = BaseName(rename_target_);
  rename_target_.clear();
  for (long row = 0; row < list_->GetItemCount(); ++row) {
    CFileEntry* entry = list_->GetRowEntry(row);
    if (entry && entry->name == name) {
      list_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                          wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
      list_->EnsureVisible(row);
      return;
    }
  }
}

void CFileTree::RestoreOldLabel() {
  if (tree_rename_) {
    if (edited_item_.IsOk()) SetItemText(edited_item_, WxTextFromBytes(old_label_));
  } else if (list_) {
    list_->RestoreRenamedLabel();
  }
  tree_rename_ = false;
  edited_item_ = wxTreeItemId();
}

void CFileTree::RemoteOps::CBTreeMakeFolder(SshFileClientError status, const char*, const char*,
                                            void* context) {
  CFileTree* tree = Take(context);
  if (!tree) return;
  tree->model_.SetBusy(false);
  wxTreeItemId item = tree->edited_item_;
  tree->edited_item_ = wxTreeItemId();
  if (status != SSH_FX_OK) {
    ShowMessageBox(
        FormatResString(kStrCreateFolderFailed, {tree->new_folder_path_, static_cast<int>(status)}),
        LoadResString(kStrCreateFolderCaption).c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
    tree->DeletePlaceholder(item);
    return;
  }
  // The listing brings the folder as an item of its own.
  tree->DeletePlaceholder(item);
  tree->Refresh(nullptr);
}

// --- From the list
// ------------------------------------------------------------------------

void CFileTree::CreateFolder(const std::string& name) {
  if (!IsPlainName(name) || !AppendPathComponent(GetCurrentFolder(), name, &new_folder_path_)) {
    // Nothing can be made of it: the list's placeholder row goes.
    if (list_) list_->DeleteFirstSelectedRow();
    return;
  }
  model_.SetBusy(true);
  ssh_file_client_mkdir(GetFileClient(), new_folder_path_.c_str(), nullptr, RemoteOps::CBMakeFolder,
                        Ops().NewRequest(this));
}

void CFileTree::RemoteOps::CBMakeFolder(SshFileClientError status, const char*, const char*,
                                        void* context) {
  CFileTree* tree = Take(context);
  if (!tree) return;
  tree->model_.SetBusy(false);
  if (status != SSH_FX_OK) {
    ShowMessageBox(
        FormatResString(kStrCreateFolderFailed, {tree->new_folder_path_, static_cast<int>(status)}),
        LoadResString(kStrCreateFolderCaption).c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
    if (tree->list_) tree->list_->DeleteFirstSelectedRow();
    return;
  }
  tree->Refresh(nullptr);
}

void CFileTree::RenameEntry(const std::string& old_name, const std::string& new_name) {
  std::string folder = GetCurrentFolder();
  std::string source, target;
  if (!IsPlainName(new_name) || !AppendPathComponent(folder, old_name, &source) ||
      !AppendPathComponent(folder, new_name, &target) || source == target) {
    if (list_) list_->RestoreRenamedLabel();
    return;
  }
  rename_source_ = source;
  rename_target_ = target;
  tree_rename_ = false;
  model_.SetBusy(true);
  ssh_file_client_stat(GetFileClient(), rename_target_.c_str(), 0, RemoteOps::CBDoesFileExist,
                       Ops().NewRequest(this));
}

void CFileTree::RemoteOps::CBDoesFileExist(SshFileClientError status,
                                           const SshFileAttributesStruct*, const char*, const char*,
                                           void* context) {
  SSH_DEBUG(2, ("CBDoesFileExist()"));
  CFileTree* tree = Take(context);
  if (!tree) return;
  if (status != SSH_FX_OK) {
    ssh_file_client_rename(tree->GetFileClient(), tree->rename_source_.c_str(),
                           tree->rename_target_.c_str(), CBRename, tree->ops_->NewRequest(tree));
    return;
  }
  tree->model_.SetBusy(false);
  ShowMessageBoxById(kStrNameExists, kStrRenameCaption, MB_OK, MB_ICONEXCLAMATION, 1);
  tree->RestoreOldLabel();
}

void CFileTree::RemoteOps::CBRename(SshFileClientError status, const char*, const char*,
                                    void* context) {
  SSH_DEBUG(2, ("CBRename()"));
  CFileTree* tree = Take(context);
  if (!tree) return;
  tree->model_.SetBusy(false);
  if (status == SSH_FX_OK) {
    // A folder renamed in the tree is listed again from its parent.
    std::string folder;
    bool from_tree = tree->tree_rename_;
    tree->tree_rename_ = false;
    tree->edited_item_ = wxTreeItemId();
    if (from_tree && SplitPath(tree->rename_source_, &folder, nullptr))
      tree->Refresh(folder.c_str());
    else
      tree->Refresh(nullptr);
    return;
  }
  if (status == SSH_FX_OP_UNSUPPORTED) {
    ShowMessageBoxById(kStrRenameUnsupported, kStrRenameCaption, MB_OK, MB_ICONEXCLAMATION, 1);
    tree->RestoreOldLabel();
    tree->Refresh(nullptr);
    return;
  }
  ShowMessageBox(StatusText(status), LoadResString(kStrRenameCaption).c_str(), MB_OK,
                 MB_ICONEXCLAMATION, 1);
  tree->RestoreOldLabel();
}

// --- Deletes
// ------------------------------------------------------------------------------

void CFileTree::EndListDelete() {
  yes_to_all_ = false;
  model_.SetBusy(false);
  Refresh(nullptr);
}

void CFileTree::DeleteNextSelected() {
  RemoteOps& ops = Ops();
  for (;;) {
    CFileEntry* entry = list_ ? list_->PopFirstSelectedEntry() : nullptr;
    std::string path;
    if (!entry || !AppendPathComponent(GetCurrentFolder(), entry->name, &path)) {
      EndListDelete();
      return;
    }
    if (!IsBusy()) model_.SetBusy(true);
    // A folder reached through a link is a link: removed, never walked.
    if (entry->folder && !(entry->mode & kModeLinkedFolder)) {
      std::weak_ptr<RemoteOps::Anchor> anchor = ops.anchor;
      FolderDeleteStart start = static_cast<FolderDeleteStart>(DeleteFolderRecursive(path, true));
      if (anchor.expired() || !anchor.lock()->tree) return;  // gone during the question
      if (start == FolderDeleteStart::kSkipped) continue;
      if (start == FolderDeleteStart::kEnded) {
        EndListDelete();
        return;
      }
      model_.SetBusy(false);  // the recursion runs on
      return;
    }
    RemoteOps::Request* request = ops.NewRequest(this);
    request->name = entry->name;
    ssh_file_client_remove(GetFileClient(), path.c_str(), RemoteOps::CBDeleteStatus, request);
    return;
  }
}

void CFileTree::RemoteOps::CBDeleteStatus(SshFileClientError status, const char*, const char*,
                                          void* context) {
  SSH_DEBUG(2, ("CBDeleteStatus()"));
  std::string name;
  CFileTree* tree = Take(context, &name);
  if (!tree) return;
  if (status == SSH_FX_OK) {
    tree->DeleteNextSelected();
    return;
  }
  std::string text = FormatResString(kStrDeleteFailed, {name});
  FormatStatus(&text, status);
  bool more =
      tree->list_ && tree->list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) >= 0;
  if (more) text += LoadResString(kStrContinueDeleting);
  std::weak_ptr<Anchor> anchor = tree->ops_->anchor;
  int answer = ShowMessageBox(text, LoadResString(kStrDeleteCaption).c_str(),
                              more ? MB_OKCANCEL : MB_OK, MB_ICONEXCLAMATION, 1);
  if (anchor.expired() || !anchor.lock()->tree) return;
  if (answer == IDOK && more) {
    tree->DeleteNextSelected();
    return;
  }
  tree->EndListDelete();
}

void CFileTree::DeleteSelectedFolder() {
  wxTreeItemId item = SelectedItemBelowTop(kStrDeleteTopRefused);
  if (!item.IsOk()) return;
  std::string path = GetItemPath(item);
  std::string parent = GetItemPath(GetItemParent(item));
  if (path.empty()) return;
  std::weak_ptr<RemoteOps::Anchor> anchor = Ops().anchor;
  if (!IsBusy()) model_.SetBusy(true);
  DeleteFolderRecursive(path, false);
  if (anchor.expired() || !anchor.lock()->tree) return;
  yes_to_all_ = false;
  model_.SetBusy(false);
  Refresh(parent.c_str());
}

int CFileTree::DeleteFolderRecursive(const std::string& path, bool list_delete) {
  if (recursion_running_) return static_cast<int>(FolderDeleteStart::kEnded);
  if (!yes_to_all_) {
    std::weak_ptr<RemoteOps::Anchor> anchor = Ops().anchor;
    CDlgConfirmFolderDelete dialog(frame_ ? frame_->GetFrameWindow() : GetParent());
    dialog.folder = path;
    int answer = dialog.DoModal();
    if (anchor.expired() || !anchor.lock()->tree)
      return static_cast<int>(FolderDeleteStart::kEnded);
    switch (answer) {
      case kFolderDeleteYes:
        break;
      case kFolderDeleteYesToAll:
        yes_to_all_ = true;
        break;
      case kFolderDeleteNo:
        return static_cast<int>(list_delete ? FolderDeleteStart::kSkipped
                                            : FolderDeleteStart::kEnded);
      default:
        return static_cast<int>(FolderDeleteStart::kEnded);
    }
  }
  RemoteOps::Run* run = RemoteOps::StartRun(this, kOpDelete, path);
  run->list_delete = list_delete;
  RemoteOps::Walk(run, {path});
  return static_cast<int>(FolderDeleteStart::kStarted);
}

void CFileTree::DeleteItemsRecursive(const std::string& folder,
                                     const std::vector<std::string>& paths) {
  if (recursion_running_ || !GetFileClient()) return;
  RemoteOps::Run* run = RemoteOps::StartRun(this, kOpDelete, folder);
  RemoteOps::Walk(run, paths);
}

int CFileTree::ChangePermissionsRecursive(std::vector<CFileEntry*> entries,
                                          const std::vector<std::string>& folders,
                                          uint32_t keep_mask, uint32_t set_mask) {
  if (recursion_running_ || !GetFileClient()) return 0;
  RemoteOps::Run* run = RemoteOps::StartRun(this, kOpPermissions, GetCurrentFolder());
  run->keep_mask = keep_mask;
  run->set_mask = set_mask;
  // The caller's entries are copied: the tree never keeps them.
  for (CFileEntry* entry : entries) {
    if (!entry) continue;
    run->entries.push_back(std::make_unique<CFileEntry>(*entry));
    run->given.insert(entry->name);
  }
  RemoteOps::Walk(run, folders);
  return 1;
}

// --- The recursions
// ------------------------------------------------------------------------

CFileTree::RemoteOps::Run* CFileTree::RemoteOps::StartRun(CFileTree* tree, int operation,
                                                          const std::string& folder) {
  RemoteOps& ops = tree->Ops();
  Run* run = new Run;
  run->tree = tree;
  run->client = tree->GetFileClient();
  run->connection = ssh_file_copy_connection_new();
  run->connection->client = run->client;  // lent: taken back before the free
  run->operation = operation;
  run->folder = folder;
  ops.runs.insert(run);
  tree->recursion_running_ = true;
  tree->operation_folder_ = folder;
  return run;
}

void CFileTree::RemoteOps::Walk(Run* run, const std::vector<std::string>& paths) {
  run->walk_list = ssh_file_copy_file_list_new(nullptr, nullptr);
  for (const std::string& path : paths) {
    SshFileCopyFile file = ssh_file_copy_file_new();
    ssh_file_copy_file_set_name(file, ssh_xstrdup(path.c_str()));
    ssh_adt_insert(run->walk_list, file);
  }
  // Links are handed over as links: never entered, never followed.
  SshFileCopyRecurseOrderingStruct ordering{};
  ordering.link_flag = 1;
  ssh_file_copy_recurse(run->connection, run->walk_list, &ordering, CBRecurseFile, CBRecurseReady,
                        CBRecurseError, run);
}

int CFileTree::RemoteOps::CBRecurseFile(const char* full_path,
                                        const SshFileAttributesStruct* attributes, void* context) {
  Run* run = static_cast<Run*>(context);
  if (!run->tree || run->failed || !attributes) return 0;
  uint32_t type = EntryType(attributes);
  uint32_t mode =
      (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? attributes->permissions : type;
  if (run->operation == kOpPermissions) {
    // Links are left alone, and so is what they point at.
    if (type == kModeLink) return 0;
    if (!(attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS))
      return SSH_FC_RECURSE_TAKE | SSH_FC_RECURSE_DESCEND;
    if (run->given.insert(full_path).second) {
      auto entry = std::make_unique<CFileEntry>();
      entry->folder = kOwnEntryMark;
      entry->name = full_path;
      entry->mode = mode;
      run->entries.push_back(std::move(entry));
    }
    return SSH_FC_RECURSE_TAKE | SSH_FC_RECURSE_DESCEND;
  }
  if (run->operation == kOpDelete) {
    auto entry = std::make_unique<CFileEntry>();
    entry->name = full_path;
    entry->mode = mode;
    run->entries.push_front(std::move(entry));
    // A link is taken as itself and never entered.
    return type == kModeLink ? SSH_FC_RECURSE_TAKE : SSH_FC_RECURSE_TAKE | SSH_FC_RECURSE_DESCEND;
  }
  return 0;
}

void CFileTree::RemoteOps::CBRecurseError(SshFileCopyError error, const char* message,
                                          void* context) {
  Run* run = static_cast<Run*>(context);
  SSH_DEBUG(3, ("Recursion error %d: %s", static_cast<int>(error), message ? message : ""));
  if (run->failed) return;
  run->failed = true;
  CFileTree* tree = run->tree;
  if (!tree) return;
  int kind = run->operation == kOpDelete        ? kTransferRemoteDelete
             : run->operation == kOpPermissions ? kTransferAttributeChange
                                                : kTransferUpload;
  if (CTransferList* rows = tree->frame_ ? tree->frame_->GetTransferList() : nullptr) {
    std::string folder, name;
    if (!SplitPath(run->folder, &folder, &name)) name = run->folder;
    rows->AddTransferItem(kind, folder, name, std::string(), 0, kTransferQueued, nullptr);
    rows->UpdateTransferItem(kind, folder, name, std::string(), 0, 0, 0, kTransferError, nullptr,
                             true, message ? message : "");
  }
  // Nothing collected is changed.  The window shows the server's state
  // again, and a delete of the list's rows ends here.
  tree->recursion_running_ = false;
  bool list_delete = run->list_delete;
  if (tree->ops_) tree->ops_->runs.erase(run);
  run->tree = nullptr;
  if (list_delete)
    tree->EndListDelete();
  else
    tree->Refresh(nullptr);
}

void CFileTree::RemoteOps::CBRecurseReady(SshFileCopyError error, const char* message,
                                          SshADTContainer result_list, void* context) {
  Run* run = static_cast<Run*>(context);
  if (result_list) ssh_adt_destroy(result_list);
  if (run->walk_list) {
    ssh_adt_destroy(run->walk_list);
    run->walk_list = nullptr;
  }
  if (error != SSH_FC_OK) CBRecurseError(error, message, context);
  if (run->failed || !run->tree) {
    FreeRun(run);
    return;
  }
  ProcessNext(run);
}

void CFileTree::RemoteOps::ProcessNext(Run* run) {
  CFileTree* tree = run->tree;
  if (run->next >= run->entries.size() || tree->GetFileClient() != run->client) {
    FinishRun(run, run->next >= run->entries.size());
    return;
  }
  const CFileEntry& entry = *run->entries[run->next];
  std::string folder, name;
  if (!SplitPath(entry.name, &folder, &name)) name = entry.name;
  CTransferList* rows = tree->frame_ ? tree->frame_->GetTransferList() : nullptr;
  if (run->operation == kOpPermissions) {
    uint32_t mode = ApplyPermissionMasks(entry.mode, run->set_mask, run->keep_mask);
    if (rows)
      rows->AddTransferItem(kTransferAttributeChange, folder, name, std::string(), 0,
                            kTransferQueued, nullptr);
    SshFileAttributesStruct attributes{};
    attributes.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
    attributes.permissions = mode & 07777;
    ssh_file_client_setstat(run->client, entry.name.c_str(), &attributes, CBEntryDone, run);
    return;
  }
  if (rows)
    rows->AddTransferItem(kTransferRemoteDelete, folder, name, std::string(), 0, kTransferQueued,
                          nullptr);
  if ((entry.mode & kModeTypeMask) == kModeFolder)
    ssh_file_client_rmdir(run->client, entry.name.c_str(), CBEntryDone, run);
  else
    ssh_file_client_remove(run->client, entry.name.c_str(), CBEntryDone, run);
}

void CFileTree::RemoteOps::CBEntryDone(SshFileClientError status, const char*, const char*,
                                       void* context) {
  Run* run = static_cast<Run*>(context);
  CFileTree* tree = run->tree;
  if (!tree) {
    FreeRun(run);
    return;
  }
  const CFileEntry& entry = *run->entries[run->next];
  std::string folder, name;
  if (!SplitPath(entry.name, &folder, &name)) name = entry.name;
  int kind = run->operation == kOpPermissions ? kTransferAttributeChange : kTransferRemoteDelete;
  if (CTransferList* rows = tree->frame_ ? tree->frame_->GetTransferList() : nullptr) {
    std::string text = StatusText(status);
    rows->UpdateTransferItem(kind, folder, name, std::string(), 0, 0, 0,
                             status == SSH_FX_OK ? kTransferComplete : kTransferError, nullptr,
                             true, status == SSH_FX_OK ? nullptr : text.c_str());
  }
  run->entries[run->next].reset();
  ++run->next;
  ProcessNext(run);
}

void CFileTree::RemoteOps::FinishRun(Run* run, bool completed) {
  CFileTree* tree = run->tree;
  int operation = run->operation;
  bool list_delete = run->list_delete;
  FreeRun(run);
  tree->recursion_running_ = false;
  if (!completed) return;  // the session changed under it
  if (operation == kOpDelete && list_delete)
    tree->DeleteNextSelected();
  else
    tree->Refresh(nullptr);
}

void CFileTree::RemoteOps::FreeRun(Run* run) {
  if (run->tree && run->tree->ops_) run->tree->ops_->runs.erase(run);
  if (run->walk_list) ssh_adt_destroy(run->walk_list);
  if (run->connection) {
    run->connection->client = nullptr;  // the window's: it stays
    ssh_file_copy_connection_free(run->connection);
  }
  delete run;
}

// The remote folder tree of a file-transfer window: a tree control over
// FileTreeModel (which owns the window's SFTP session), the session clock
// in status pane 6, the fill of the remote list, the context menu, and the
// docking pane "Remote Folders" that holds it.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <memory>
#include <string>
#include <vector>

#include "client/filetransfer/filetreemodel.h"
#include "client/filetransfer/ftframelink.h"
#include "client/filetransfer/remoteopenrules.h"

class CFileList;
class CFileDropTarget;
class wxImageList;

// Tree item data: the model's node that the item mirrors.
class FileTreeItemData : public wxTreeItemData {
 public:
  explicit FileTreeItemData(FileTreeNode* node) : node_(node) {}
  FileTreeNode* node() const { return node_; }

 private:
  FileTreeNode* node_;
};

class CFileTree : public wxTreeCtrl, public FileTreeView {
 public:
  // host none: the session runs over the application's current connection.
  CFileTree(wxWindow* parent, wxWindowID id, SftpSessionHost* host = nullptr);
  ~CFileTree() override;

  // Wiring by the frame.
  void SetFileList(CFileList* list) { list_ = list; }
  void SetFrame(FileTransferFrameLink* frame);
  void SetInitialFolder(const std::string& path) { model_.SetInitialFolder(path); }
  void RegisterDropTarget();

  // Session.
  int StartSession() { return model_.StartSession(); }
  void CloseSession(bool close_frame) { model_.CloseSession(close_frame); }
  bool IsSessionOpen() { return model_.IsSessionOpen(); }
  SshFileClient GetFileClient() const { return model_.GetFileClient(); }
  std::string GetCurrentFolder() const { return model_.GetCurrentFolder(); }
  bool IsBusy() const { return model_.IsBusy(); }

  // Navigation and view.
  void OpenFolder(const char* path) { model_.OpenFolder(path); }
  void GoToFolder(const std::string& path) { model_.GoToFolder(path); }
  void GoUp() { model_.GoUp(); }
  void GoToRoot() { model_.GoToRoot(); }
  void Refresh(const char* path) { model_.Refresh(path); }
  void ResetTree(bool root_shown, const char* path) { model_.ResetTree(root_shown, path); }
  bool IsRootShown() const { return model_.IsRootShown(); }
  bool GetShowHidden() const { return model_.GetShowHidden(); }
  void SetShowHidden(bool on) { model_.SetShowHidden(on); }
  // Re-reads ShowRootFolder and ShowHiddenFiles (an open session refreshes).
  void ApplySettings();
  bool SelectChildByName(const std::string& name) { return model_.SelectChildByName(name); }
  std::string GetItemPath(const wxTreeItemId& item) const;
  wxTreeItemId ItemOf(const FileTreeNode* node) const;

  // Files dropped on an item: uploaded into its folder (1 handled).
  int DropOnItem(const wxTreeItemId& item, const std::vector<std::string>& paths);
  // A remote file opened for editing: its local copy is watched and sent
  // back when it changes (editedfiles_wx.cc).
  void RegisterEditedFile(const std::string& remote_path, const std::string& local_path);
  void SetCheckEditedFiles(bool on);
  // The watched copies changed since the last look (the frame's check when
  // it gets the focus back); copies gone meanwhile are forgotten.
  std::vector<EditedFile> TakeChangedEditedFiles();
  // The session has ended: the copies are deleted and forgotten.
  void DeleteEditedFiles();
  size_t CountEditedFiles() const;

  // --- Changes to the server (filetree_ops_wx.cc) ---
  // New folder and rename by a label edit of the tree's selected item.
  void StartNewFolder();
  void StartRename();
  // From the list: a folder in the current folder; a rename within it.
  void CreateFolder(const std::string& name);
  void RenameEntry(const std::string& old_name, const std::string& new_name);
  // Deletes the list's selected rows one after the other (the frame has
  // asked and reset yes-to-all).
  void DeleteNextSelected();
  // Deletes the selected folder of the tree.
  void DeleteSelectedFolder();
  // The remote Cut: deletes the paths (files and folders) below folder.
  void DeleteItemsRecursive(const std::string& folder, const std::vector<std::string>& paths);
  // New mode := (mode | set) & keep for the entries (names: full paths)
  // and everything inside folders.  0 while another recursion runs.
  int ChangePermissionsRecursive(std::vector<CFileEntry*> entries,
                                 const std::vector<std::string>& folders, uint32_t keep_mask,
                                 uint32_t set_mask);
  void ResetYesToAll() { yes_to_all_ = false; }
  bool IsLabelEditPending() const { return label_edit_; }
  bool IsRecursionRunning() const { return recursion_running_; }
  // The path to select after the next fill of the list (then emptied).
  const std::string& GetRenameTarget() const { return rename_target_; }

  // Empties the control and the model's items with it (their caches go).
  void DeleteAllItems() override;

  FileTreeModel& Model() { return model_; }
  // The status pane the session clock writes.
  static constexpr int kClockPane = 6;
  // The context menu "Dir Selected" (for tests: built, not shown).
  wxMenu* BuildContextMenu() const;

  // FileTreeView.
  void OnItemInserted(FileTreeNode* node, size_t index) override;
  void OnItemDeleting(FileTreeNode* node) override;
  void OnItemImageChanged(FileTreeNode* node) override;
  void OnItemExpand(FileTreeNode* node) override;
  void SelectItem(FileTreeNode* node) override;
  void ClearList() override;
  void EnableList(bool on) override;
  void FillList(const std::vector<CFileEntry*>& entries) override;
  void EnableTree(bool on) override;
  void OnFolderShown(const std::string& folder, const std::string& idle_text) override;
  void SetIdleStatusText(const std::string& text) override;
  void UpdateFirewallStatus(int on) override;
  void OnOpenFolderFailed() override;
  void PostCloseFrame() override;
  void OnSessionClockStart() override;
  void OnSessionClockStop() override;
  void OnBusyChanged(bool busy) override;
  bool CloseWindowOnSessionClose() override;
  int TopLevelWindowCount() override;

 private:
  void OnSelChanged(wxTreeEvent& event);
  void OnRightClick(wxTreeEvent& event);
  void OnClockTick(wxTimerEvent& event);
  // Free the parts' own state (their files).
  void DestroyRemoteOps();

  // Changes to the server (filetree_ops_wx.cc).
  struct RemoteOps;
  RemoteOps& Ops();
  bool BeginTreeLabelEdit(const wxTreeItemId& item, bool rename);
  // The selected item; none (after the refusal's box) for the top item.
  wxTreeItemId SelectedItemBelowTop(unsigned refusal_id);
  void OnBeginLabelEdit(wxTreeEvent& event);
  void OnEndLabelEdit(wxTreeEvent& event);
  void DeletePlaceholder(const wxTreeItemId& item);
  // The item (with its subtree) is being deleted: an edit under it is over.
  void ForgetEditedItemUnder(const wxTreeItemId& deleted);
  // After a fill: the rename target's row is selected (once).
  void SelectRenameTarget();
  void RestoreOldLabel();
  void EndListDelete();
  // Asks (unless yes-to-all) and starts the walk: started, skipped (No, in
  // a list delete) or ended.
  int DeleteFolderRecursive(const std::string& path, bool list_delete);
  void DestroyEditedFiles();

  std::unique_ptr<SftpSessionHost> own_host_;
  FileTreeModel model_;
  CFileList* list_ = nullptr;
  FileTransferFrameLink* frame_ = nullptr;
  CFileDropTarget* drop_target_ = nullptr;  // owned by the window
  wxImageList* images_ = nullptr;           // owned by the control
  wxTimer clock_;

  // Changes to the server (filetree_ops_wx.cc).
  bool yes_to_all_ = false;
  bool label_edit_ = false;
  bool rename_mode_ = false;
  bool tree_rename_ = false;
  wxTreeItemId edited_item_;
  std::string old_label_;
  std::string operation_folder_;
  std::string new_folder_path_;
  std::string rename_source_;
  std::string rename_target_;
  bool recursion_running_ = false;
  wxTreeItemId placeholder_;  // the new folder's item until it is made
  RemoteOps* ops_ = nullptr;

  // Drag out and drops (filetree_drag_wx.cc).
  void BindDragEvents();
  void OnBeginDrag(wxTreeEvent& event);

  // Edited files (editedfiles_wx.cc).
  struct EditedFiles;
  EditedFiles* edited_ = nullptr;
};

// The docking pane "Remote Folders": holds the tree, sized to it.
class CFileTreeContainer : public wxPanel {
 public:
  static constexpr int kDefaultSize = 200;
  CFileTreeContainer(wxWindow* parent, SftpSessionHost* host = nullptr);
  CFileTree* GetTree() { return tree_; }

 private:
  CFileTree* tree_;
};

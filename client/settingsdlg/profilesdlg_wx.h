// The Profiles dialog: the user's profiles as a tree (the dots of a file
// name are folder levels) beside seven settings pages of the selected
// profile.  Every file operation (rename, delete, cut, copy, paste, drag)
// happens on disk at once; the pages are written into the selected
// profile's file when the selection leaves it and on OK or Connect.
//
// The dialog works on the one global settings store: selecting a profile
// loads its file there, and however the dialog ends the profile that was
// current at opening is loaded again (under its new name when it was
// renamed; a deleted current profile keeps the settings it had).
#pragma once

#include <wx/dialog.h>
#include <wx/treectrl.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settingsdlg/profilesdlg.h"
#include "client/shell/profilesdialog.h"

class CConfigStorage;
class CSettingsPage;
class wxNotebook;
class wxBookCtrlEvent;

class CDlgProfiles : public wxDialog {
 public:
  static const int kTemplate = 214;
  enum : int {
    kIdTree = 1185,
    kIdOk = 1186,
    kIdCancel = 2,
    kIdPlaceholder = 1030,
    // Context menu commands.
    kIdConnect = 34072,
    kIdCopy = 34053,
    kIdCut = 34054,
    kIdPaste = 34062,
    kIdDelete = 34052,
    kIdRename = 34051,
    kIdCreateShortcut = 3149,
    kIdNewFolder = 34059,
    kIdNewProfile = 34066,
  };
  // The pages in the order of their tabs.
  enum Page { kConnection, kCipherList, kFirewall, kKeyboard, kX11, kLocal, kRemote, kPageCount };

  // `outcome` (not owned; may be null) gets the end code, the connect path
  // and the renames when the dialog ends.
  explicit CDlgProfiles(ProfilesDialogOutcome* outcome);
  ~CDlgProfiles() override;

  wxTreeCtrl* tree() const { return tree_; }
  wxNotebook* sheet() const { return sheet_; }
  CSettingsPage* page(Page index) const { return pages_[index]; }
  wxTreeItemId profiles_root() const { return profiles_root_; }
  // The selected item, or an invalid id when none is (the tree's hidden
  // root counts as none).
  wxTreeItemId selected_item() const;
  wxTreeItemId quick_connect_item() const { return quick_connect_; }
  // The item with these labels below "Profiles", or an invalid id.
  wxTreeItemId FindItem(const std::vector<std::string>& labels) const;
  // The item of the tree at a point of the screen, or under the mouse
  // cursor; an invalid id where there is none.
  wxTreeItemId ItemAt(const wxPoint& screen) const;
  wxTreeItemId ItemAtCursor() const;
  const std::string& edited_profile_path() const { return edited_path_; }
  const profiles::RenameRecords& records() const { return files_.records(); }
  bool IsCut(const wxTreeItemId& item) const;
  // The file operation that waits for a label edit to end.
  enum PendingEdit {
    kNoPendingEdit = 0,
    kPendingRename = 1,
    kPendingPaste = 2,
    kPendingNewFolder = 3,
    kPendingNewProfile = 4,
  };
  PendingEdit pending_operation() const { return pending_; }
  // While an item is dragged: the item shown as the drop target, or an
  // invalid id when the place under the mouse takes no drop.
  wxTreeItemId drop_target() const { return drop_target_; }

  // The commands (as the context menu runs them, on the selected item).
  void OnConnect();
  void OnCopy();
  void OnCut();
  void OnPaste();
  void OnDelete();
  void OnRename();
  void OnCreateShortcut();
  void OnNewFolder();
  void OnNewProfile();
  void OnOk();
  void OnCancel();
  // Whether Paste is offered on the item.
  bool CanPasteOn(const wxTreeItemId& target) const;
  // The context menu of an item's kind, with Paste greyed as it must be.
  std::unique_ptr<wxMenu> MakeContextMenu(const wxTreeItemId& item) const;
  // Whether the pages differ from the selected profile's stored settings.
  bool IsSelectedProfileModified();

  // The backups of every profile of the folder ("<name>.ssh.bak"), which no
  // command offers: a backup also writes each profile again in the form
  // this program writes (through a copy of the settings, so the current
  // profile's settings stay as they are); a restore brings the backups
  // back in place of the profiles; and the backups can be deleted.  0 or
  // the first errno.
  int BackupProfiles();
  int RestoreProfiles();
  int DeleteProfileBackups();

 private:
  void CreateControls();
  void FillTree();
  void AddMenuItems(const wxTreeItemId& parent, const profiles::ProfileNode& node);
  void SelectInitialProfile();

  // Tree items.
  profiles::ItemKind KindOf(const wxTreeItemId& item) const;
  bool IsProfileLike(const wxTreeItemId& item) const;
  bool IsSameOrBeneath(const wxTreeItemId& item, const wxTreeItemId& ancestor) const;
  std::vector<std::string> FolderLabels(const wxTreeItemId& item) const;
  std::string PathOf(const wxTreeItemId& item, const std::string& label) const;
  std::string PathOf(const wxTreeItemId& item) const;
  profiles::ProfileNode NodeOf(const wxTreeItemId& item) const;
  wxTreeItemId AddItem(const wxTreeItemId& parent, const std::string& label,
                       profiles::ItemKind kind);
  void CopyChildItems(const wxTreeItemId& from, const wxTreeItemId& to);
  void SetCut(const wxTreeItemId& item, bool cut, bool with_children);
  void ClearCutMarks();
  void RemoveItem(const wxTreeItemId& item);
  // New Folder and New Profile: an item of the kind with the text below the
  // selected folder (or "Profiles"), selected, its label edited.
  void AddItemAndEditLabel(profiles::ItemKind kind, unsigned text_id, PendingEdit pending);

  // Selection.
  void OnSelChanging(wxTreeEvent& event);
  void OnSelChanged(wxTreeEvent& event);
  void LoadProfile(const std::string& path);
  void EnableSheet(bool enable);
  // The question 3011 about the item; its answer.
  int AskSaveChanges(const wxTreeItemId& item);
  // The pages take their controls in; false (shown) when one refuses.
  bool PagesAccept();
  void SavePages();

  // Pages of the sheet.
  void OnPageChanging(wxBookCtrlEvent& event);
  void OnPageChanged(wxBookCtrlEvent& event);
  CSettingsPage* ActivePage() const;
  void ShowPage(int index);

  // Labels.
  void OnBeginLabelEdit(wxTreeEvent& event);
  void OnEndLabelEdit(wxTreeEvent& event);
  void FinishLabelEdit(const wxTreeItemId& item, const std::string& text);
  void EditAgain(const wxTreeItemId& item);
  void RunRename(const wxTreeItemId& item);
  void RunNewProfile(const wxTreeItemId& item);
  void RunPaste(const wxTreeItemId& item);
  // Shows a failed file operation; false when it was EEXIST (61246 shown,
  // editing starts again) so the caller keeps the item.
  void ShowFileError(int error);

  // Drag and drop.
  void OnBeginDrag(wxTreeEvent& event);
  void OnEndDrag(wxTreeEvent& event);
  // The drop target for the dragged item at `under` (the item under the
  // mouse, or none below the items), or an invalid id.
  wxTreeItemId DropTargetAt(const wxTreeItemId& under) const;
  void OnDragMotion(wxMouseEvent& event);
  // Shows the drop target under the mouse as the only highlighted item,
  // and a cursor that says whether a drop is taken there.
  void ShowDropTarget();
  void ClearDropTarget();

  void OnItemActivated(wxTreeEvent& event);
  void OnItemMenu(wxTreeEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnTreeContextMenu(wxContextMenuEvent& event);
  void OnMenu(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnTreeKey(wxTreeEvent& event);
  void OnClose(wxCloseEvent& event);
  void Finish(int code);

  ProfilesDialogOutcome* outcome_;
  wxTreeCtrl* tree_ = nullptr;
  wxNotebook* sheet_ = nullptr;
  std::vector<wxWindow*> containers_;
  CSettingsPage* pages_[kPageCount] = {};
  int active_page_ = -1;
  wxTreeItemId profiles_root_, quick_connect_;
  // The item whose settings the pages show (a profile or Quick Connect).
  wxTreeItemId shown_item_;
  wxTreeItemId clipboard_, drag_item_, drop_target_;
  bool cut_ = false;
  PendingEdit pending_ = kNoPendingEdit;
  std::string label_before_;
  bool remember_label_ = true;
  bool skip_save_ = false;
  std::string edited_path_, initial_path_, connect_path_;
  profiles::ProfileFiles files_;
  // The store as it was at opening, for a current profile that is deleted.
  std::unique_ptr<CConfigStorage> opening_store_;
  wxWindow* previous_owner_ = nullptr;
  bool finished_ = false;
};

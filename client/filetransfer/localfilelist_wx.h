// The local file list and folder tree of a file-transfer window: a
// wxListCtrl showing one local folder (four columns, sorting, rename in
// place, new folder, delete, open, our own context menus, clipboard verbs,
// dragging files out and dropping local files in) and a wxTreeCtrl of the
// local folders under "/".  Listing and the rules live in localfilemodel.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include "client/filetransfer/localfilemodel.h"
#include "client/filetransfer/panerules.h"

class CLocalFileTree;
class CFileDropTarget;
class FileTransferFrameLink;
class wxTextCtrl;

// Set for the duration of a remote drag (the transfer job's drag).
extern bool RemoteDragActive;
extern bool RemoteDragFromTree;

class CLocalFileList : public wxListCtrl {
 public:
  // The list in report view with its four columns; frame may be null
  // (tests) and is set before the list is used otherwise.
  CLocalFileList(wxWindow* parent, wxWindowID id,
                 FileTransferFrameLink* frame);
  ~CLocalFileList() override;

  void SetFrameLink(FileTransferFrameLink* frame) { frame_ = frame; }
  // The tree that follows the list's folder and whose selection the list
  // follows (may be null).
  void SetRelatedTree(CLocalFileTree* tree) { tree_ = tree; }
  // Called after every folder change (the pane's folder text).
  void SetFolderChangedHandler(std::function<void()> handler);

  void RegisterDropTarget();

  // Shows folder, sorted; "" refreshes the current folder.  False (list
  // unchanged) when the folder cannot be read.
  bool DisplayFolder(const std::string& folder = std::string());
  const std::string& GetCurrentFolder() const { return folder_; }
  bool IsShowingFolder() const { return !folder_.empty(); }

  long GetFirstSelected();
  long GetNextSelected();
  bool HasSelection() const;
  bool GetSelectedPaths(std::vector<std::string>* paths);
  // The row's full path; "The directory is invalid." and false without one.
  bool GetItemPathOrWarn(long row, std::string* path);
  const localfiles::LocalEntry* GetEntry(long row) const;

  void BeginRename();
  void NewFolder();
  void DeleteSelection();
  // Opens the first selected row (Shift as the keyboard has it now).
  void OpenSelection();
  void OpenSelectionWith(bool shift);
  void ShowProperties();
  bool IsEditingLabel() const { return editing_label_; }
  // The edit control of the label being edited, or none.
  wxTextCtrl* GetLabelEdit() const;
  void InvokeVerb(const std::string& verb);
  std::string GetRemoteFolder();

  void SortByColumn(int column);
  int GetSortColumn() const { return sort_column_; }
  bool IsSortAscending() const { return sort_ascending_; }
  void SelectAllRows();

  // The context menu shown last: none, the folder menu (no row hit) or the
  // file menu (rows).
  enum LastMenu { kNoMenu, kFolderMenu, kFileMenu };
  LastMenu last_menu() const { return last_menu_; }

  // Drop of dropped paths onto row (-1: the folder shown).
  void OnDropFiles(long row, const std::vector<std::string>& files);

 private:
  // (implementation in localfilelist_wx.cc)
  void FillRows();
  // The details view's columns, when the control has none (a change of
  // view drops them).
  void AddColumns();
  void OnColumnClick(wxListEvent& event);
  void OnItemActivated(wxListEvent& event);
  void OnEndLabelEdit(wxListEvent& event);
  void OnBeginDrag(wxListEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnLeftDoubleClick(wxMouseEvent& event);
  // Shift as the event that activates a row had it.
  template <class Event>
  void NoteShift(Event& event) {
    activation_shift_ = event.ShiftDown();
    event.Skip();
  }
  void OnFocusChange(wxFocusEvent& event);
  void OnMenuCommand(wxCommandEvent& event);
  void ShowFileMenu(const wxPoint& pos);
  void ShowFolderMenu(const wxPoint& pos);
  void CopyToClipboard(bool cut);
  void PasteFromClipboard(const std::string& folder);
  void StartSlowClickTimer();
  void OnSlowClickTimeout();

  FileTransferFrameLink* frame_ = nullptr;
  CLocalFileTree* tree_ = nullptr;
  CFileDropTarget* drop_target_ = nullptr;
  wxWindow* rows_window_ = nullptr;  // the generic control's rows
  LastMenu last_menu_ = kNoMenu;
  std::function<void()> folder_changed_;
  std::string folder_;
  std::vector<localfiles::LocalEntry> entries_;
  bool editing_label_ = false;
  bool rename_mode_ = false;
  std::string rename_source_;
  std::string hidden_extension_;
  long select_cursor_ = -1;
  bool activation_shift_ = false;
  SlowClickRename slow_click_rule_;
  int sort_column_ = 0;
  bool sort_ascending_ = true;
  long new_folder_row_ = -1;
  struct SlowClick;
  SlowClick* slow_click_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};

class CLocalFileTree : public wxTreeCtrl {
 public:
  CLocalFileTree(wxWindow* parent, wxWindowID id,
                 FileTransferFrameLink* frame);
  ~CLocalFileTree() override;

  void SetFrameLink(FileTransferFrameLink* frame) { frame_ = frame; }
  void SetRelatedList(CLocalFileList* list) { list_ = list; }

  void RegisterDropTarget();
  // Rebuilds the tree from "/" (selection: the list's folder).
  void Rebuild();
  // Selects path, expanding its ancestors; false when it is not a folder.
  bool SelectPath(const std::string& path);
  // The item's path (the selected item when !item.IsOk()).
  bool GetItemPath(wxTreeItemId item, std::string* path) const;
  std::string GetSelectedPath() const;
  void InvokeVerb(const std::string& verb);
  void ShowProperties();
  std::string GetRemoteFolder();
  void OnDropFiles(wxTreeItemId item, const std::vector<std::string>& files);

 private:
  void FillChildren(wxTreeItemId item);
  wxTreeItemId AddFolderItem(wxTreeItemId parent, const std::string& name,
                             const std::string& path);
  void OnItemExpanding(wxTreeEvent& event);
  void OnSelChanged(wxTreeEvent& event);
  void OnBeginDrag(wxTreeEvent& event);
  void OnItemMenu(wxTreeEvent& event);
  void OnMenuCommand(wxCommandEvent& event);

  FileTransferFrameLink* frame_ = nullptr;
  CLocalFileList* list_ = nullptr;
  CFileDropTarget* drop_target_ = nullptr;
  bool following_list_ = false;

  wxDECLARE_EVENT_TABLE();
};

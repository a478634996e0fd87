// The remote file list of a file-transfer window: a list control whose
// rows point at the entries of the remote tree's folder cache.  The tree
// fills it; the list formats, sorts and counts the rows, opens folder rows
// in the tree, is a drop target for files and offers the remote pane's
// context menus.  Each row's item data is its CFileEntry (owned by the
// tree's cache, never by the list).
#pragma once

#include <wx/listctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "client/filetransfer/fileentry.h"
#include "client/filetransfer/ftframelink.h"
#include "client/filetransfer/panerules.h"

class CFileTree;
class CFileDropTarget;
struct DroppedFilesRecord;
class wxMenu;
class wxTimer;

// The list's view modes (ListDisplayMode 0-3).
enum FileListViewMode {
  kFileListLargeIcons = 0,
  kFileListSmallIcons = 1,
  kFileListList = 2,
  kFileListDetails = 3,
};

class CFileList : public wxListCtrl {
 public:
  CFileList(wxWindow* parent, wxWindowID id = wxID_ANY);
  ~CFileList() override;

  // Wiring by the frame.
  void SetFileTree(CFileTree* tree);
  CFileTree* GetFileTree() const { return tree_; }
  void SetFrame(FileTransferFrameLink* frame) { frame_ = frame; }
  FileTransferFrameLink* GetFrame() const { return frame_; }
  // Registers the drop target (list mode) with the window; again whenever
  // the frame re-registers its drop targets.
  void RegisterDropTarget();
  // Once: columns, image lists, header; disabled without a connection.
  void OnInitialUpdate();
  void CreateColumns();
  // The view mode (clamped to 0-3) and the current one.
  void SetViewMode(int mode);
  int GetViewMode() const;

  // Used by the tree.
  long AddEntry(CFileEntry* entry);
  void SortByColumn(int column);
  void UpdateStatusText();
  bool SelectByName(const std::string& name);
  long GetFirstSelected();
  long GetNextSelected();
  CFileEntry* PopFirstSelectedEntry();
  void DeleteFirstSelectedRow();
  void RestoreRenamedLabel();
  CFileEntry* GetRowEntry(long row) const;

  // Used by the frame's commands.
  void SelectAll();
  int GetSortColumn() const { return sort_column_; }
  bool IsSortAscending() const { return ascending_; }
  void ActivateSelection();
  bool IsDragSource() const { return drag_source_; }
  bool IsEditingLabel() const { return editing_label_; }
  // Services that the transfer part of the window provides; until then
  // they do nothing (DropOnRow: 0, not handled).
  void StartNewFolder();
  void StartRename();
  void SendEditCommand(int command);
  void OpenSelectedFile();
  void OpenRemoteFile(int mode, const std::string& verb = std::string());
  void EditSelectedFile();
  void OpenSelectedFileWithVerb(const std::string& verb);
  int DropOnRow(long row, const std::vector<std::string>& paths);

  // The context menus "File Not Selected" (no row) and "File Selected"
  // (for tests: built, not shown).
  static wxMenu* BuildContextMenu(bool on_row);
  // The status pane the counts go to.
  static constexpr int kStatusPane = 2;

 protected:
  // Shows the menu at the point (client coordinates) until it closes.
  virtual void ShowContextMenu(wxMenu* menu, const wxPoint& point);

 private:
  void OnColumnClick(wxListEvent& event);
  void OnItemActivated(wxListEvent& event);
  void OnSelectionChanged(wxListEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnRowsRightDown(wxMouseEvent& event);
  // The control's child that shows the rows (the header is the other).
  wxWindow* RowWindow();
  void BindRightButton();
  void ShowContextMenuAt(const wxPoint& screen, wxWindow* rows);
  void OnFocusChanged(wxFocusEvent& event);
  void ShowSortMark();
  void SetRowColumns(long row, const CFileEntry& entry);
  void RebuildRows();
  void OnFilesDropped(DroppedFilesRecord* record);
  // Label edits, the slow click and the drag out (filelist_edit_wx.cc).
  void BindEditEvents();
  void OnEndLabelEdit(wxListEvent& event);
  void OnRowsLeftUp(wxMouseEvent& event);
  void OnRowsLeftDoubleClick(wxMouseEvent& event);
  void OnSlowClickTimeout();
  void OnBeginDrag(wxListEvent& event);
  // The edit's end: the tree's request for the typed name, or the
  // placeholder row removed.
  void FinishLabelEdit(bool rename, const std::string& text, long row);

  bool drag_source_ = false;
  bool initialised_ = false;
  CFileTree* tree_ = nullptr;
  int sort_column_ = 0;
  bool ascending_ = true;
  FileTransferFrameLink* frame_ = nullptr;
  bool editing_label_ = false;
  std::string old_name_;
  long edited_row_ = -1;
  bool rename_mode_ = false;
  long selection_position_ = -1;
  // The slow click's state (last clicked row, double click seen) and its
  // one-shot timer, which dies with the list.
  SlowClickRename slow_click_;
  std::unique_ptr<wxTimer> slow_click_timer_;
  // Made by the constructor; the window owns it once registered.
  std::unique_ptr<CFileDropTarget> owned_drop_target_;
  CFileDropTarget* drop_target_ = nullptr;
};

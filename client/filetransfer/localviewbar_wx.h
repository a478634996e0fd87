// The local pane of a file-transfer window ("Local Bar"): its own folder
// toolbar in local mode, the "Local Folders" container with the local
// folder tree, and the local file list; the layout, the local folder
// commands and the pane's keyboard.  What concerns both sides goes to the
// frame through FileTransferFrameLink.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/accel.h>
#include <wx/panel.h>

#include "client/res/commandids.h"

class CFileToolBar;
class CLocalFileList;
class CLocalFileTree;
class FileTransferFrameLink;

// The "Local Folders" container: a caption with a close box and the tree.
class CLocalFileTreeContainer : public wxPanel {
 public:
  CLocalFileTreeContainer(wxWindow* parent, wxWindowID id,
                          FileTransferFrameLink* frame);
  CLocalFileTree* GetTree() const { return tree_; }
  // The width the pane gives it (200 pixels at first).  The strip at its
  // right edge, beside the tree, is dragged to change it; the width then
  // stays while the window lives (layouts and hiding keep it).
  int width() const { return width_; }
  // Called after the close box hid the container.
  void SetLayoutHandler(std::function<void()> handler) { relayout_ = handler; }

 private:
  void OnSize(wxSizeEvent& event);
  void OnCaptionClose(wxCommandEvent& event);
  void OnEdgeDrag(wxMouseEvent& event);
  CLocalFileTree* tree_ = nullptr;
  wxWindow* caption_ = nullptr;
  int width_ = 200;
  int drag_from_x_ = -1;  // the press on the edge (screen x), -1: no drag
  int drag_from_width_ = 0;
  std::function<void()> relayout_;
};

class CLocalViewBar : public wxPanel {
 public:
  // The frame gives it the wx id of 34181 (Local View).
  CLocalViewBar(wxWindow* parent, wxWindowID id, FileTransferFrameLink* frame);
  ~CLocalViewBar() override;

  void RegisterDropTargets();
  void ApplyLayout();
  void RecalcLayout();
  void SetPendingWidth(int width) { pending_width_ = width; }
  // The docked width: half the pending width once, when one is set
  // (pending width cleared), else the current width.
  int TakeDockedWidth();
  void SetFolderToolBar(CFileToolBar* toolbar) { external_toolbar_ = toolbar; }
  void UpdateFolderText();
  // Shows a local folder; "Local folder "%s" does not exist." when it
  // cannot.  False on failure.
  bool GoToFolder(const std::string& path);
  void GoHome();
  void GoRoot();
  void GoUp();
  void Refresh(bool with_tree);
  void SelectAll();
  void NewFolder();
  void DeleteSelection();
  void Rename();
  // 59408..59411 style bits of the list: wxLC_ICON, wxLC_SMALL_ICON,
  // wxLC_LIST, wxLC_REPORT.
  void SetViewStyle(long style);
  std::string GetCurrentFolder() const;
  bool GetSelectedPaths(std::vector<std::string>* paths);
  bool HasSelection() const;
  void GoToFolderDialog();
  void OnQuickChangeFolder();
  void ToggleFolders();

  CLocalFileList* GetList() const { return list_; }
  CLocalFileTree* GetTree() const;
  CLocalFileTreeContainer* GetContainer() const { return container_; }
  CFileToolBar* GetOwnToolBar() const { return toolbar_; }
  // The external toolbar when set, else the own one.
  CFileToolBar* GetFolderToolBar() const;

  // Whether a connection exists (Enter/Space connect when none); tests
  // replace it.
  void SetConnectedQuery(std::function<bool()> query) { connected_ = query; }

 private:
  void OnSize(wxSizeEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnCommand(wxCommandEvent& event);
  void OnUpdateUI(wxUpdateUIEvent& event);
  bool HandleCommand(int command);
  void SendCommand(int command);
  bool IsConnected() const;

  FileTransferFrameLink* frame_ = nullptr;
  CFileToolBar* toolbar_ = nullptr;
  CFileToolBar* external_toolbar_ = nullptr;
  CLocalFileTreeContainer* container_ = nullptr;
  CLocalFileList* list_ = nullptr;
  int pending_width_ = 0;
  int docked_width_ = 0;
  wxAcceleratorTable accel_;
  std::function<bool()> connected_;
};

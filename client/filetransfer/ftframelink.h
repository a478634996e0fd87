// What the panes of a file-transfer window ask of the window that holds
// them: its other panes, the status bar, the folder combos and histories,
// and a few notices.  The frame implements it; the panes' tests give them
// a small fake instead, so no pane needs the frame to be built.
#pragma once

#include <string>

class CFileTree;
class CFileList;
class CLocalViewBar;
class CFileToolBar;
class CTransferList;
class CTransferQueueBar;
class wxMenu;
class wxWindow;
struct DroppedFilesRecord;

// Which pane has the keyboard focus (the frame's GetFocusedPane).
enum FileTransferPane {
  kPaneLocalTree = 0,
  kPaneLocalList = 1,
  kPaneRemoteTree = 2,
  kPaneRemoteList = 3,
  kPaneLocalCombo = 4,
  kPaneRemoteCombo = 5,
};

// FileTransferPaneLayout: where the remote and the local views sit.
enum FileTransferLayout {
  kLayoutRemoteTop = 0,
  kLayoutRemoteRight = 1,
  kLayoutRemoteLeft = 2,
  kLayoutRemoteBottom = 3,
};

// Control and command ids the panes and the frame share.
constexpr int kIdRemoteCombo = 3023;
constexpr int kIdLocalCombo = 3165;

class FileTransferFrameLink {
 public:
  virtual ~FileTransferFrameLink() = default;

  // The window itself (parent of boxes; the frame's wxFrame).
  virtual wxWindow* GetFrameWindow() = 0;
  virtual CFileTree* GetFileTree() = 0;
  virtual CFileList* GetFileList() = 0;
  virtual CLocalViewBar* GetLocalViewBar() = 0;
  virtual int GetFocusedPane() = 0;

  // The status bar: the idle message (pane 0) and any other pane.
  virtual void SetIdleStatusText(const std::string& text) = 0;
  virtual void SetStatusPaneText(int pane, const std::string& text) = 0;
  // Idle text "Connected to <host> - <folder>", the remote combo shows the
  // folder.
  virtual void SetConnectedStatus(const std::string& folder) = 0;

  // The local pane's current folder.
  virtual std::string GetLocalFolder() = 0;
  // local: the focus goes to the local tree unless a local pane has it;
  // remote: to the remote tree unless a remote pane has it.
  virtual void FocusPane(bool local) = 0;
  virtual void SetCheckEditedFiles(bool on) = 0;
  // An explicit navigation of the remote tree failed.
  virtual void OnOpenFolderFailed() = 0;

  // Folder combos and histories.
  virtual void AddRemoteHistory(const std::string& path) = 0;
  virtual void AddLocalHistory(const std::string& path) = 0;
  virtual void FillRemoteCombo(bool show_current) = 0;
  virtual void FillLocalCombo(bool show_current) = 0;
  virtual std::string GetRemoteComboText() = 0;
  virtual std::string GetLocalComboText() = 0;
  virtual void SetRemoteComboText(const std::string& text) = 0;
  virtual void SetLocalComboText(const std::string& text) = 0;
  virtual wxWindow* GetRemoteComboWindow() = 0;
  virtual wxWindow* GetLocalComboWindow() = 0;
  // The toolbar that carries the local combo (the local pane's companion,
  // else its own).
  virtual CFileToolBar* GetLocalComboToolBar() = 0;
  // Whether the filling-combo flag is set (the combos' selection commands
  // do nothing meanwhile).
  virtual bool IsFillingCombo() = 0;

  // Layout and view.
  virtual void ApplyPaneLayout(bool show) = 0;
  virtual void ApplyListDisplayMode() = 0;

  // Files dropped on the remote tree or list (the drop target's notice,
  // after the drop): the record is the frame's, which frees it.  The
  // default only frees it.
  virtual void OnFilesDropped(DroppedFilesRecord* record);

  // The transfer bar: its Transfer list (the rows of the window's jobs and
  // remote operations) and the bar itself; none while the window has none.
  virtual CTransferList* GetTransferList() { return nullptr; }
  virtual CTransferQueueBar* GetQueueBar() { return nullptr; }
  // A job ended, cancelled included: the remote tree and the local list
  // show the folder again when it is the one they show.
  virtual void OnTransferEnded(const std::string& folder) { (void)folder; }
  // A job started: the bar is shown when hidden and its Transfer tab comes
  // to the front.
  virtual void ShowTransferTab() {}
  // Before a disconnect: every running transfer of the window is cancelled
  // and its rows marked.  The default has none.
  virtual void CancelTransfers() {}
  // Posts a command of the window's menu to the window (it runs later, as
  // if chosen): the lists' Refresh after their deletes, for instance.
  virtual void PostFrameCommand(int command) { (void)command; }
  // Before a popup menu of the window opens (the remote list's menus): the
  // frame fits it to the selection.  The default leaves it as it is.
  virtual void OnShowPopupMenu(wxMenu* popup) { (void)popup; }
};

// The file-transfer window: the remote list as its main view, the remote
// folder tree, the local pane and the transfer bar as docking panes, the
// folder toolbar with the remote combo, menu and accelerators, the seven
// status panes.  It follows the connection, arranges the panes by the
// layout setting, tracks the focused pane (commands act on it) and cycles
// the focus with Tab.  The rules without a display are in
// framefiletransfermodel.h; the commands in framefiletransfer_cmds_wx.cc.
#pragma once

#include <wx/aui/framemanager.h>

#include <functional>
#include <string>

#include "client/filetransfer/framefiletransfermodel.h"
#include "client/filetransfer/ftcommandrules.h"
#include "client/filetransfer/ftframelink.h"
#include "client/shell/mainframe_wx.h"
#include "client/shell/windowlayout.h"
#include "qsh32/sftp/sshfileclient.h"

class CFileTreeContainer;
class CFrameFileTransferToolBar;
class SftpSessionHost;
class wxComboBox;
class wxMenu;
class wxMenuEvent;
class wxUpdateUIEvent;
struct DroppedFilesRecord;

// The AUI pane names.
extern const char kPaneNameRemoteFolders[];  // "Remote Folders"
extern const char kPaneNameLocalBar[];       // "Local Bar"
extern const char kPaneNameTransferBar[];    // "Transfer Bar"
extern const char kPaneNameFileBar[];        // the folder toolbar
extern const char kPaneNameToolbar[];        // the main toolbar

class CFrameFileTransfer : public CMainFrame, public FileTransferFrameLink {
 public:
  static const int kPaneCount = 7;

  CFrameFileTransfer();
  ~CFrameFileTransfer() override;

  // Makes the window, its panes and bars.  host: what the remote tree's
  // session runs over (none: the application's connection; tests give an
  // in-process server; the caller keeps it alive).  False when a part could
  // not be made (the caller destroys the frame).
  bool Create(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size,
              SftpSessionHost* host = nullptr);

  int GetFrameKind() const override { return kFrameFileTransfer; }

  // The connection is up: the tree opens its session over it.  The result
  // is the session start's (negative: failed, the panes stay disabled).
  int OnConnected() override;
  void OnDisconnected() override;
  void ApplySettings() override;
  // Refused while other file-transfer windows exist.
  void OnCustomizeToolbars() override;
  void ResetBars() override;
  void RefreshBars() override;
  void AfterBarLayoutLoaded() override;
  int OnSettingChanged(int setting_id) override;

  // The folder the remote tree opens first (before the session starts);
  // empty: the settings' default.
  void SetInitialRemoteFolder(const std::string& folder) override;
  // Answers at once with the remote tree's current folder.
  bool QueryRemoteFolder(std::function<void(const std::string&)> done) override;
  // The application's menu bar with the window's Edit, View and Operation
  // menus and its Window item.
  void SetMenuBar(wxMenuBar* menu_bar) override;
  // The remote tree's current folder ("" without a session).
  std::string GetCurrentRemoteFolder();
  bool IsSessionOpen();

  // FileTransferFrameLink.
  wxWindow* GetFrameWindow() override { return this; }
  CFileTree* GetFileTree() override { return m_fileTree; }
  CFileList* GetFileList() override { return m_fileList; }
  CLocalViewBar* GetLocalViewBar() override { return m_localBar; }
  int GetFocusedPane() override;
  void SetIdleStatusText(const std::string& text) override;
  void SetStatusPaneText(int pane, const std::string& text) override;
  void SetConnectedStatus(const std::string& folder) override;
  std::string GetLocalFolder() override;
  void FocusPane(bool local) override;
  void SetCheckEditedFiles(bool on) override { m_checkEditedFiles = on; }
  void OnOpenFolderFailed() override;
  void AddRemoteHistory(const std::string& path) override;
  void AddLocalHistory(const std::string& path) override;
  void FillRemoteCombo(bool show_current) override;
  void FillLocalCombo(bool show_current) override;
  std::string GetRemoteComboText() override;
  std::string GetLocalComboText() override;
  void SetRemoteComboText(const std::string& text) override;
  void SetLocalComboText(const std::string& text) override;
  wxWindow* GetRemoteComboWindow() override;
  wxWindow* GetLocalComboWindow() override;
  CFileToolBar* GetLocalComboToolBar() override;
  bool IsFillingCombo() override { return m_fillingCombo; }
  void ApplyPaneLayout(bool show) override;
  void ApplyListDisplayMode() override;

  // Files dropped on the remote tree or list (the drop target's notice);
  // the record is freed here.
  void OnFilesDropped(DroppedFilesRecord* record) override;

  // The transfer bar: the Transfer list and the profile's queues.
  void ReloadQueueBar() override;
  void CheckQueueBarProfile() override;
  void ShowTransferTab() override;
  void CancelTransfers() override;
  CTransferList* GetTransferList() override;
  void OnTransferEnded(const std::string& folder) override;
  CTransferQueueBar* GetQueueBar() override { return m_transferBar; }
  void PostFrameCommand(int command) override;

  // The Properties sheet of the selected remote files or tree folder
  // (framefiletransfer_props_wx.cc).  Without an argument: the tree's
  // folder when the tree has the focus, else the list's rows.
  void ShowRemoteProperties();
  void ShowRemoteProperties(bool from_list);
  // Edited copies: checks their times when the window is activated, and
  // deletes them at the end of the session (editedfiles_wx.cc).
  void CheckEditedFiles();

  // A command of this window by its command id: true when it was carried
  // out (a disabled or foreign command is not).
  bool DoFileTransferCommand(int command);
  // The command's state; false for a command this window does not know.
  bool UpdateFileTransferCommand(int command, wxUpdateUIEvent& event);

  // What the Connect command (Enter/Space without a connection) runs; the
  // application installs it.
  void SetConnectHandler(std::function<void()> handler) { m_connect = std::move(handler); }
  // The program's window count for closing; the application installs it,
  // without one this window counts as the only one.
  void SetFrameCounter(std::function<int()> counter) { m_frameCount = std::move(counter); }
  // Whether a connection exists (Enter/Space connect without one); the
  // default asks the session host, else the application.
  void SetConnectedQuery(std::function<bool()> query) { m_connectedQuery = std::move(query); }
  bool IsConnected() const;
  // The drop targets of the panes, once: asked while the window is still
  // being made, again from a short timeout.
  void RegisterDropTargets();
  bool AreDropTargetsRegistered() const { return m_dropTargetsRegistered; }

  // ---- File commands (framefiletransfer_cmds_wx.cc) ----
  // Before one of the window's popup menus opens: fits the remote list's
  // file menu to the selection (viewer name, verbs) and fills the two
  // favourite-folder menus.
  void OnShowPopupMenu(wxMenu* popup) override;
  // The remote list's first selected row: a folder, or another entry
  // (both false without a row or a session).
  void GetSelectionKinds(bool* folder_selected, bool* file_selected);
  // The shell verbs of the one selected remote file: inserted at the top of
  // popup, or (popup none) the verb of the command id looked up into
  // verb_out.  False when there is none.
  bool AddShellVerbs(wxMenu* popup, int command, std::string* verb_out);
  // Upload (kCmdUpload) and Download (kCmdDownload).
  void OnUpload();
  void OnDownload();

  // For tests and the layout: the docking manager, the pane windows.
  wxAuiManager& GetAuiManager() { return PaneManager(); }
  CFileTreeContainer* GetRemoteFoldersBar() { return m_treeBar; }
  CFileToolBar* GetFolderToolBar() { return m_folderBar; }
  CTransferQueueBar* GetTransferBar() { return m_transferBar; }
  const PaneLayoutPlan& GetLayoutPlan() const { return m_layoutPlan; }
  int GetLastFocusedPane() const { return m_lastFocusedPane; }
  // The window of a pane code (none when it does not exist).
  wxWindow* GetPaneWindow(int pane);

 protected:
  bool TryBefore(wxEvent& event) override;

 private:
  static void CBRegisterDropTargets(void* context);
  bool CreatePanes(SftpSessionHost* host);
  void AddPanes();
  void LinkTreeAndList();
  // The transfer bar's size: its usual one, or taller when the tabs need it.
  wxSize TransferBarSize() const;
  void SetAccelerators();
  void OnCloseEvent(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnActivate(wxActivateEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnRemoteComboEnter(wxCommandEvent& event);
  void OnRemoteComboSelected(wxCommandEvent& event);
  void OnLocalComboCommand(wxCommandEvent& event);
  bool CycleFocus(bool backward);
  FocusCandidates GetFocusCandidates();
  bool WindowHasFocus(wxWindow* window, wxWindow* focus);
  void PostCommand(int command);
  void SetListViewMode(int mode);
  void FitFolderToolBar();
  // The window's least size: every pane shown, the remote list not
  // squeezed away (with grow, the window grows to it when smaller).
  void KeepEveryPaneShown(bool grow);
  void ShowPane(const char* name, bool show);
  bool IsPaneShown(const char* name);
  bool IsLocalPaneVisible();
  bool ForwardToLocalPane(wxEvent& event);
  bool IsOpen();
  bool IsOpenAndIdle();
  // The commands (framefiletransfer_cmds_wx.cc).
  void GoToFolderCommand();
  void UpCommand();
  void RootCommand();
  void HomeCommand();
  void RefreshCommand();
  void ShowRootFolderCommand();
  void ShowHiddenFilesCommand();
  void ToggleFileBar();
  void ToggleRemoteFolders();
  void ArrangeCommand(int command);
  void SelectAllCommand();
  void NewExplorerCommand();
  bool UpEnabled(int command);
  void AddHistory(int setting_id, wxComboBox* combo, const std::string& path);
  // The file commands (framefiletransfer_cmds_wx.cc).
  FileCommandState GetFileCommandState(int command);
  bool DoFileCommand(int command);
  void DeleteCommand(int command);
  void NewFolderCommand(int command);
  void RenameCommand();
  void PropertiesCommand();
  void OpenViewEditCommand(int command);
  void UploadDialogCommand();
  void DownloadDialogCommand();
  void ClipboardCommand(int command);
  bool TextClipboardCommand(int command);
  void PasteIntoRemoteFolder();
  void RemoteCopyCommand(bool cut);
  void AddFavoriteCommand(bool local);
  void OpenFavorite(bool local, int index);
  void FillFavoritesMenu(wxMenu* menu, bool local);
  void FillMenuBarFavorites();
  void FitFilePopupMenu(wxMenu* popup);
  void OnMenuOpen(wxMenuEvent& event);
  SshFileClient GetFileClient();
  void FillCombo(int setting_id, wxComboBox* combo);

  CFrameFileTransferToolBar* m_toolBar = nullptr;
  CFileToolBar* m_folderBar = nullptr;
  CLocalViewBar* m_localBar = nullptr;
  CTransferQueueBar* m_transferBar = nullptr;
  CFileList* m_fileList = nullptr;
  CFileTree* m_fileTree = nullptr;
  CFileTreeContainer* m_treeBar = nullptr;
  PaneLayoutPlan m_layoutPlan;
  bool m_checkEditedFiles = true;
  bool m_comboNavigationPending = false;
  bool m_dropTargetsRegistered = false;
  bool m_creating = false;
  int m_lastFocusedPane = kPaneLocalList;
  bool m_fillingCombo = false;
  std::string m_initialRemoteFolder;
  // The profile whose queues the transfer bar shows ("": none loaded).
  std::string m_queueProfile;
  std::function<void()> m_connect;
  std::function<int()> m_frameCount;
  std::function<bool()> m_connectedQuery;
  SftpSessionHost* m_host = nullptr;  // given by the caller, else none
  bool m_forwardingToLocal = false;   // a command is passed to the local pane
  // Edited copies and closing with transfers (editedfiles_wx.cc,
  // framefiletransfer_wx.cc).
  bool m_checkingEditedFiles = false;  // a check runs (it may ask)
  bool m_disconnectConfirmed = false;  // for the close after cancelling
  // Closing with unfinished transfers: asks, and cancels them on Yes
  // (false: keep the window).
  bool ConfirmCloseWithTransfers();
};

// The file-transfer window's factory: makes and connects the window the
// application asks for (kFrameFileTransfer).
CMainFrame* MakeFileTransferFrame(const wxPoint& pos, const wxSize& size, bool default_size);

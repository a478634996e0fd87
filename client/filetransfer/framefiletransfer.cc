// The file-transfer window: panes, bars, focus, layout and the connection
// hooks.
#include "client/filetransfer/framefiletransfer.h"

#include <wx/aui/auibook.h>

#include "client/filetransfer/filedroptarget.h"
#include "client/shell/clientapp_wx.h"

// These strings are lookup keys as well as captions of a kind: the view commands find a pane with
// GetPane(name), and wxAUI writes the names into its perspective strings, so a renamed pane no
// longer matches a layout saved under the old name.
const char kPaneNameRemoteFolders[] = "Remote Folders";
const char kPaneNameLocalBar[] = "Local Bar";
const char kPaneNameTransferBar[] = "Transfer Bar";
const char kPaneNameFileBar[] = "File Bar";
const char kPaneNameToolbar[] = "Toolbar";

// Ownership of the record arrives with the call, so it is released even though nothing is done
// with the files; the caller must not touch it afterwards.
void FileTransferFrameLink::OnFilesDropped(DroppedFilesRecord* record) {
  FreeDroppedFilesRecord(record);
}

CFrameFileTransfer::CFrameFileTransfer() = default;

// wxAUI hooks itself into the window it manages and has to let go while that window still exists;
// the destructor body runs before the base classes are torn down.
CFrameFileTransfer::~CFrameFileTransfer() { m_aui.UnInit(); }

// Second step of construction: the object has no native window until this succeeds. After false
// the caller still owns a frame object and has to dispose of it.
bool CFrameFileTransfer::Create(wxWindow* parent, const wxString& title, const wxPoint& pos,
                                const wxSize& size) {
  (void)parent;  // frames are top-level windows
  if (!CMainFrame::Create(title, pos, size, kPaneCount)) return false;
  // Needs the native window, hence after CMainFrame::Create.
  m_aui.SetManagedWindow(this);
  return true;
}

int CFrameFileTransfer::OnConnected() { return CMainFrame::OnConnected(); }
int CFrameFileTransfer::OnConnectedWith(std::unique_ptr<SftpSessionHost>) { return -1; }
void CFrameFileTransfer::OnDisconnected() { CMainFrame::OnDisconnected(); }
void CFrameFileTransfer::ApplySettings() {}
void CFrameFileTransfer::SaveBarState() {}
void CFrameFileTransfer::ResetBars() {}
void CFrameFileTransfer::RefreshBars() {}
int CFrameFileTransfer::OnSettingChanged(int) { return 1; }
void CFrameFileTransfer::SetInitialRemoteFolder(const std::string& folder) {
  m_initialRemoteFolder = folder;
}
std::string CFrameFileTransfer::GetCurrentRemoteFolder() { return std::string(); }
bool CFrameFileTransfer::IsSessionOpen() { return false; }
int CFrameFileTransfer::GetFocusedPane() { return m_lastFocusedPane; }
// The text must be valid UTF-8, since wxString::FromUTF8 yields an empty string for malformed
// input.
void CFrameFileTransfer::SetIdleStatusText(const std::string& text) {
  CMainFrame::SetIdleStatusText(wxString::FromUTF8(text));
}
void CFrameFileTransfer::SetStatusPaneText(int pane, const std::string& text) {
  CMainFrame::SetStatusPaneText(pane, wxString::FromUTF8(text));
}
void CFrameFileTransfer::SetConnectedStatus(const std::string&) {}
std::string CFrameFileTransfer::GetLocalFolder() { return std::string(); }
void CFrameFileTransfer::FocusPane(bool) {}
void CFrameFileTransfer::OnOpenFolderFailed() {}
void CFrameFileTransfer::AddRemoteHistory(const std::string&) {}
void CFrameFileTransfer::AddLocalHistory(const std::string&) {}
void CFrameFileTransfer::FillRemoteCombo(bool) {}
void CFrameFileTransfer::FillLocalCombo(bool) {}
std::string CFrameFileTransfer::GetRemoteComboText() { return std::string(); }
std::string CFrameFileTransfer::GetLocalComboText() { return std::string(); }
void CFrameFileTransfer::SetRemoteComboText(const std::string&) {}
void CFrameFileTransfer::SetLocalComboText(const std::string&) {}
wxWindow* CFrameFileTransfer::GetRemoteComboWindow() { return nullptr; }
wxWindow* CFrameFileTransfer::GetLocalComboWindow() { return nullptr; }
CFileToolBar* CFrameFileTransfer::GetLocalComboToolBar() { return m_folderBar; }
void CFrameFileTransfer::ApplyPaneLayout(bool) {}
void CFrameFileTransfer::ApplyListDisplayMode() {}
void CFrameFileTransfer::OnFilesDropped(DroppedFilesRecord* record) { FreeDroppedFilesRecord(record); }
void CFrameFileTransfer::ReloadQueueBar() {}
void CFrameFileTransfer::CheckQueueBarProfile() {}
void CFrameFileTransfer::ShowTransferTab() {}
void CFrameFileTransfer::CancelTransfers() {}
bool CFrameFileTransfer::DoFileTransferCommand(int) { return false; }
bool CFrameFileTransfer::UpdateFileTransferCommand(int, wxUpdateUIEvent&) { return false; }
wxWindow* CFrameFileTransfer::GetPaneWindow(int) { return nullptr; }
bool CFrameFileTransfer::TryBefore(wxEvent& event) { return CMainFrame::TryBefore(event); }

// Returns null when the window could not be created. The handlers are installed only on a frame
// whose Create succeeded.
CMainFrame* MakeFileTransferFrame(const wxPoint& pos, const wxSize& size, bool) {
  auto* frame = new CFrameFileTransfer();
  if (!frame->Create(nullptr, kTitleBaseFileTransfer, pos, size)) {
    // Destroy() instead of delete, as wxWidgets requires for top-level windows.
    frame->Destroy();
    return nullptr;
  }
  // The application is looked up at each call, so the frame keeps no pointer to it.
  frame->SetConnectHandler([] { CSshClientApp::Get().OnCommand(kCmdConnect); });
  // Counts at call time, so frames opened or closed later are included.
  frame->SetFrameCounter([] { return static_cast<int>(FrameList().size()); });
  ConnectFrameToApp(frame);
  return frame;
}

// The file-transfer window: its panes and bars, their layout, the focused
// pane and Tab cycling, the window's keys, the connection hooks and the
// close rule.  The commands are in framefiletransfer_cmds_wx.cc.
#include "client/filetransfer/framefiletransfer_wx.h"

#include <wx/aui/auibook.h>
#include <wx/aui/dockart.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "client/filetransfer/filedroptarget_wx.h"
#include "client/filetransfer/filehelpers.h"
#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetoolbar_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/localfilelist_wx.h"
#include "client/filetransfer/localviewbar_wx.h"
#include "client/filetransfer/sftpsessionhost.h"
#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/filetransfer/transferqueuebar_wx.h"
#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/customizedlg_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "platform/pathutil.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/util/sshrand.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "winFrameFileTransfer"

const char kPaneNameRemoteFolders[] = "Remote Folders";
const char kPaneNameLocalBar[] = "Local Bar";
const char kPaneNameTransferBar[] = "Transfer Bar";
const char kPaneNameFileBar[] = "File Bar";
const char kPaneNameToolbar[] = "Toolbar";

namespace {

constexpr int kLocalPaneHeight = 130;
// What the remote list keeps at least when the window is made small: a
// few rows of its columns.
const wxSize kLeastRemoteList(160, 90);
const wxSize kTransferBarSize(500, 110);

int SettingInt(int id, int fallback) {
  CConfigStorage* settings = GetSettings();
  return settings ? settings->GetInt(id) : fallback;
}

wxAuiPaneInfo& Dock(wxAuiPaneInfo& pane, FileTransferDock dock) {
  switch (dock) {
    case kDockTop: return pane.Top();
    case kDockBottom: return pane.Bottom();
    case kDockLeft: return pane.Left();
    case kDockRight: return pane.Right();
  }
  return pane;
}


}  // namespace

void FileTransferFrameLink::OnFilesDropped(DroppedFilesRecord* record) {
  FreeDroppedFilesRecord(record);
}

CFrameFileTransfer::CFrameFileTransfer() = default;

CFrameFileTransfer::~CFrameFileTransfer() {
  SSH_DEBUG(4, ("Destroying FrameFileTransfer"));
  ssh_cancel_timeouts(CBRegisterDropTargets, this);
}

bool CFrameFileTransfer::Create(wxWindow* parent, const wxString& title, const wxPoint& pos,
                                const wxSize& size, SftpSessionHost* host) {
  (void)parent;  // frames are top-level windows
  if (!CMainFrame::Create(title, pos, size, kPaneCount)) return false;
  m_creating = true;
  m_host = host;

  // Side by side the local pane starts at half the width (the manager's
  // default stops a dock at a third).
  PaneManager().SetDockSizeConstraint(0.6, 0.6);
  if (!CreatePanes(host)) return false;
  ReloadQueueBar();
  LinkTreeAndList();
  AddPanes();
  ApplyListDisplayMode();
  ApplyPaneLayout(false);
  CConfigStorage* settings = GetSettings();
  std::string local_dir = settings ? settings->GetCString(setting::kFileTransferDefaultLocalDir)
                                   : std::string();
  // Without a start folder the local pane starts in the user's home.
  m_localBar->GoToFolder(local_dir.empty() ? platform::HomeDir() : local_dir);
  m_fillingCombo = false;
  FillRemoteCombo(false);
  FillLocalCombo(false);
  SetRemoteComboText(std::string());
  // The tree and the list wait for the session.
  m_fileTree->Enable(false);
  m_fileList->Enable(false);
  SetAccelerators();
  Bind(wxEVT_CLOSE_WINDOW, &CFrameFileTransfer::OnCloseEvent, this);
  Bind(wxEVT_CHAR_HOOK, &CFrameFileTransfer::OnCharHook, this);
  Bind(wxEVT_ACTIVATE, &CFrameFileTransfer::OnActivate, this);
  Bind(wxEVT_SIZE, &CFrameFileTransfer::OnSize, this);
  Bind(wxEVT_TEXT_ENTER, &CFrameFileTransfer::OnRemoteComboEnter, this, kIdRemoteCombo);
  Bind(wxEVT_COMBOBOX, &CFrameFileTransfer::OnRemoteComboSelected, this, kIdRemoteCombo);
  // The local path box, on the local pane's toolbar or (side by side) on
  // the folder toolbar: Return and a chosen entry change the folder.
  Bind(wxEVT_TEXT_ENTER, &CFrameFileTransfer::OnLocalComboCommand, this, kIdLocalCombo);
  Bind(wxEVT_COMBOBOX, &CFrameFileTransfer::OnLocalComboCommand, this, kIdLocalCombo);
  m_creating = false;
  RegisterDropTargets();
  return true;
}

void CFrameFileTransfer::RegisterDropTargets() {
  if (m_dropTargetsRegistered) return;
  if (m_creating) {
    // Asked while the window is still being made: again once it is.
    ssh_cancel_timeouts(CBRegisterDropTargets, this);
    ssh_register_timeout(0, 300, CBRegisterDropTargets, this);
    return;
  }
  // (The bars take the buttons dragged while customizing through the
  // customize dialog's own targets.)
  m_localBar->RegisterDropTargets();
  m_transferBar->RegisterDropTargets();
  m_fileList->RegisterDropTarget();
  m_fileTree->RegisterDropTarget();
  m_dropTargetsRegistered = true;
}

void CFrameFileTransfer::CBRegisterDropTargets(void* context) {
  static_cast<CFrameFileTransfer*>(context)->RegisterDropTargets();
}

bool CFrameFileTransfer::CreatePanes(SftpSessionHost* host) {
  m_fileList = new CFileList(this, wxID_ANY);
  m_treeBar = new CFileTreeContainer(this, host);
  m_fileTree = m_treeBar->GetTree();
  // The remote panes are enabled by the session alone: their own update-UI
  // events end here, so the window's command rules never see their window
  // ids (the tree's is 1) and enable them.  Those of their popup menus go
  // on to the window's rules, as the menu bar's and the toolbar's do.
  for (wxWindow* pane : {static_cast<wxWindow*>(m_fileList), static_cast<wxWindow*>(m_fileTree)})
    pane->Bind(wxEVT_UPDATE_UI, [pane](wxUpdateUIEvent& event) {
      if (event.GetEventObject() != pane) event.Skip();
    });
  m_folderBar = new CFileToolBar(this, this, wxID_ANY);
  m_folderBar->SetLocalMode(false);
  m_localBar = new CLocalViewBar(this, wxID_ANY, this);
  m_localBar->SetConnectedQuery([this] { return IsConnected(); });
  m_transferBar = new CTransferQueueBar(this, this);
  m_transferBar->SetInitialSize(TransferBarSize());
  return m_fileList && m_fileTree && m_folderBar && m_localBar && m_transferBar;
}

wxSize CFrameFileTransfer::TransferBarSize() const {
  // Never lower than the toolkit can lay the tabs out in (it complains on
  // the error stream when a notebook is given less).
  return wxSize(kTransferBarSize.x, std::max(kTransferBarSize.y, m_transferBar->LeastHeight()));
}

void CFrameFileTransfer::LinkTreeAndList() {
  m_fileTree->SetFileList(m_fileList);
  m_fileList->SetFileTree(m_fileTree);
  m_fileTree->SetFrame(this);
  std::string folder = m_initialRemoteFolder;
  CConfigStorage* settings = GetSettings();
  if (folder.empty() && settings) folder = settings->GetCString(setting::kDefaultRemoteDirectory);
  m_fileTree->SetInitialFolder(folder);
  m_fileList->SetFrame(this);
  m_fileList->OnInitialUpdate();
}

void CFrameFileTransfer::AddPanes() {
  PaneManager().AddPane(m_fileList, wxAuiPaneInfo().Name("Remote List").CenterPane());
  PaneManager().AddPane(m_treeBar, wxAuiPaneInfo()
                               .Name(kPaneNameRemoteFolders)
                               .Caption(kPaneNameRemoteFolders)
                               .Left()
                               .Layer(0)
                               .BestSize(CFileTreeContainer::kDefaultSize, -1)
                               .MinSize(40, -1));
  PaneManager().AddPane(m_localBar, wxAuiPaneInfo()
                                .Name(kPaneNameLocalBar)
                                .Caption(WxTextFromBytes(LoadResString(3133)))
                                .BestSize(500, kLocalPaneHeight)
                                .MinSize(40, 40)
                                .Gripper(false));
  PaneManager().AddPane(m_transferBar, wxAuiPaneInfo()
                                   .Name(kPaneNameTransferBar)
                                   .Caption(WxTextFromBytes(LoadResString(3132)))
                                   .Bottom()
                                   .Layer(2)
                                   .BestSize(TransferBarSize())
                                   .Gripper(false));
  m_folderBar->ResetButtons();
  m_folderBar->Realize();
  PaneManager().AddPane(m_folderBar, wxAuiPaneInfo()
                                 .Name(kPaneNameFileBar)
                                 .Caption(WxTextFromBytes(LoadResString(3131)))
                                 .ToolbarPane()
                                 .Top()
                                 .Gripper(false));
}

void CFrameFileTransfer::AfterBarLayoutLoaded() {
  // The stored layout keeps which bars show and their sizes; the docking
  // sides follow the layout setting.
  ApplyPaneLayout(false);
}

void CFrameFileTransfer::OnCustomizeToolbars() {
  if (!CustomizeRefusedWhileOthers(kFrameFileTransfer, 61278)) CMainFrame::OnCustomizeToolbars();
}

void CFrameFileTransfer::ResetBars() {
  CMainFrame::ResetBars();
  for (const char* name : {kPaneNameFileBar, kPaneNameLocalBar, kPaneNameTransferBar})
    PaneManager().GetPane(name).Show(true);
  PaneManager().GetPane(kPaneNameLocalBar).BestSize(500, kLocalPaneHeight);
  PaneManager().GetPane(kPaneNameTransferBar).BestSize(TransferBarSize());
  PaneManager().GetPane(kPaneNameRemoteFolders).BestSize(CFileTreeContainer::kDefaultSize, -1);
  ApplyPaneLayout(true);
}

void CFrameFileTransfer::RefreshBars() {
  if (wxMenuBar* bar = GetMenuBar()) bar->Refresh();
  CMainFrame::RefreshBars();
  m_folderBar->Refresh();
  PaneManager().Update();
}

// ---- Layout -------------------------------------------------------------------

void CFrameFileTransfer::ApplyPaneLayout(bool show) {
  m_layoutPlan = PlanPaneLayout(SettingInt(setting::kFileTransferPaneLayout, kLayoutRemoteBottom));
  const PaneLayoutPlan& plan = m_layoutPlan;
  m_localBar->SetFolderToolBar(plan.side_by_side ? m_folderBar : nullptr);
  m_folderBar->ResetButtons();
  m_folderBar->Realize();
  m_localBar->ApplyLayout();
  wxAuiPaneInfo& local = PaneManager().GetPane(kPaneNameLocalBar);
  wxAuiPaneInfo& file_bar = PaneManager().GetPane(kPaneNameFileBar);
  wxAuiPaneInfo& transfer = PaneManager().GetPane(kPaneNameTransferBar);
  // The outer layers span the whole edge: the transfer bar below
  // everything, the local pane across (or beside) the remote side, the
  // folder toolbar next to the remote list (above it but below the local
  // pane in layout 3).
  Dock(transfer, plan.transfer_dock).Layer(3).Row(0);
  Dock(file_bar, plan.folder_bar_dock).Layer(plan.layout == kLayoutRemoteBottom ? 1 : 3).Row(0);
  Dock(local, plan.local_dock).Layer(2).Row(0);
  if (plan.side_by_side) {
    m_localBar->SetPendingWidth(GetClientSize().GetWidth() + plan.side_width_extra);
    local.BestSize(m_localBar->TakeDockedWidth(), -1);
  } else {
    local.BestSize(-1, kLocalPaneHeight);
  }
  FillRemoteCombo(true);
  FillLocalCombo(true);
  if (show) {
    PaneManager().GetPane(kPaneNameRemoteFolders).Show(plan.remote_tree_shown);
    local.Show(true);
  } else if (!plan.remote_tree_shown) {
    PaneManager().GetPane(kPaneNameRemoteFolders).Show(false);
  }
  FitFolderToolBar();
  PaneManager().Update();
  KeepEveryPaneShown(true);
}

void CFrameFileTransfer::KeepEveryPaneShown(bool grow) {
  // The least client size that leaves every docked pane its size and the
  // remote list a few rows: docks on one side add up by rows (the panes of
  // one row share it), with their captions and the sashes between.
  wxAuiDockArt* art = PaneManager().GetArtProvider();
  int caption = art ? art->GetMetric(wxAUI_DOCKART_CAPTION_SIZE) : 0;
  int sash = art ? art->GetMetric(wxAUI_DOCKART_SASH_SIZE) : 0;
  int border = art ? 2 * art->GetMetric(wxAUI_DOCKART_PANE_BORDER_SIZE) : 0;
  std::map<std::tuple<int, int, int>, int> rows;  // (side, layer, row) -> extent
  wxAuiPaneInfoArray& panes = PaneManager().GetAllPanes();
  for (size_t i = 0; i < panes.GetCount(); ++i) {
    const wxAuiPaneInfo& pane = panes.Item(i);
    if (!pane.IsShown() || pane.IsFloating() || pane.dock_direction == wxAUI_DOCK_CENTER)
      continue;
    bool across = pane.dock_direction == wxAUI_DOCK_TOP || pane.dock_direction == wxAUI_DOCK_BOTTOM;
    wxSize best = pane.best_size;
    if (pane.window && (best.x <= 0 || best.y <= 0)) best = pane.window->GetBestSize();
    int extent = across ? best.y : best.x;
    if (pane.HasCaption()) extent += across ? caption : 0;
    if (!pane.IsToolbar()) extent += sash + border;
    int& row = rows[{pane.dock_direction, pane.dock_layer, pane.dock_row}];
    row = std::max(row, extent);
  }
  wxSize least = kLeastRemoteList + wxSize(border, border);
  for (const auto& [key, extent] : rows) {
    int side = std::get<0>(key);
    if (side == wxAUI_DOCK_TOP || side == wxAUI_DOCK_BOTTOM)
      least.y += extent;
    else
      least.x += extent;
  }
  // The parts of the client area outside the docking manager's own area
  // (the bars above it) and the frame's decorations come on top.
  wxWindow* managed = PaneManager().GetManagedWindow();
  if (managed && managed != this) least += GetClientSize() - managed->GetClientSize();
  least += GetSize() - GetClientSize();
  SetMinSize(least);
  wxSize now = GetSize();
  if (grow && IsShown() && !IsMaximized() && (now.x < least.x || now.y < least.y))
    SetSize(wxSize(std::max(now.x, least.x), std::max(now.y, least.y)));
}

void CFrameFileTransfer::FitFolderToolBar() {
  m_folderBar->ResizeCombo(GetClientSize().GetWidth());
  PaneManager().GetPane(kPaneNameFileBar).BestSize(m_folderBar->GetBestSize());
}

void CFrameFileTransfer::OnSize(wxSizeEvent& event) {
  event.Skip();
  if (m_folderBar) FitFolderToolBar();
  // (The program's bars join the docking manager after the window is made.)
  if (m_fileList) KeepEveryPaneShown(false);
}

void CFrameFileTransfer::ShowPane(const char* name, bool show) {
  PaneManager().GetPane(name).Show(show);
  PaneManager().Update();
  KeepEveryPaneShown(true);
}

bool CFrameFileTransfer::IsPaneShown(const char* name) {
  wxAuiPaneInfo& pane = PaneManager().GetPane(name);
  return pane.IsOk() && pane.IsShown();
}

bool CFrameFileTransfer::IsLocalPaneVisible() { return IsPaneShown(kPaneNameLocalBar); }

// ---- Focus ----------------------------------------------------------------------

bool CFrameFileTransfer::WindowHasFocus(wxWindow* window, wxWindow* focus) {
  // The generic list has its rows in a child window that takes the focus.
  return window && focus && (focus == window || window->IsDescendant(focus));
}

wxWindow* CFrameFileTransfer::GetPaneWindow(int pane) {
  switch (pane) {
    case kPaneLocalTree: return m_localBar ? m_localBar->GetTree() : nullptr;
    case kPaneLocalList: return m_localBar ? m_localBar->GetList() : nullptr;
    case kPaneRemoteTree: return m_fileTree;
    case kPaneRemoteList: return m_fileList;
    case kPaneLocalCombo: return GetLocalComboWindow();
    case kPaneRemoteCombo: return GetRemoteComboWindow();
  }
  return nullptr;
}

FocusCandidates CFrameFileTransfer::GetFocusCandidates() {
  FocusCandidates c;
  c.local_visible = IsLocalPaneVisible();
  CFileToolBar* local_bar = GetLocalComboToolBar();
  wxWindow* local_combo = GetLocalComboWindow();
  c.local_combo_shown = local_bar && local_combo && local_bar->IsShownOnScreen();
  c.session_open = IsOpen();
  c.remote_combo_shown = GetRemoteComboWindow() && IsPaneShown(kPaneNameFileBar);
  return c;
}

int CFrameFileTransfer::GetFocusedPane() {
  wxWindow* focus = wxWindow::FindFocus();
  if (!focus || focus == this) return m_lastFocusedPane;
  for (int pane : FocusCyclePanes(GetFocusCandidates())) {
    if (WindowHasFocus(GetPaneWindow(pane), focus)) return pane;
  }
  return m_lastFocusedPane;
}

bool CFrameFileTransfer::CycleFocus(bool backward) {
  std::vector<int> panes = FocusCyclePanes(GetFocusCandidates());
  wxWindow* focus = wxWindow::FindFocus();
  int current = -1;
  if (focus && focus != this) {
    current = -2;
    for (int pane : panes)
      if (WindowHasFocus(GetPaneWindow(pane), focus)) current = pane;
  }
  int next = current == -2 ? -1 : NextFocusPane(panes, current, backward);
  if (next < 0) {
    m_lastFocusedPane = GetFocusedPane();
    return false;
  }
  wxWindow* window = GetPaneWindow(next);
  if (!window) return false;
  window->SetFocus();
  // A list without a selection gets its first row selected and focused.
  if (auto* list = wxDynamicCast(window, wxListCtrl)) {
    if (list->GetItemCount() > 0 && list->GetSelectedItemCount() == 0)
      list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
  m_lastFocusedPane = next;
  return true;
}

void CFrameFileTransfer::FocusPane(bool local) {
  wxWindow* focus = wxWindow::FindFocus();
  int tree = local ? kPaneLocalTree : kPaneRemoteTree;
  int list = local ? kPaneLocalList : kPaneRemoteList;
  if (WindowHasFocus(GetPaneWindow(tree), focus) || WindowHasFocus(GetPaneWindow(list), focus))
    return;
  if (wxWindow* window = GetPaneWindow(tree)) {
    window->SetFocus();
    m_lastFocusedPane = tree;
  }
}

// ---- Keys -----------------------------------------------------------------------

bool CFrameFileTransfer::IsConnected() const {
  if (m_connectedQuery) return m_connectedQuery();
  if (m_host) return m_host->HasConnection();
  return CSshClientApp::Get().connection().current() != nullptr;
}

void CFrameFileTransfer::PostCommand(int command) {
  QueueEvent(new wxCommandEvent(wxEVT_MENU, CommandToWxId(command)));
}

void CFrameFileTransfer::OnCharHook(wxKeyEvent& event) {
  // The keys feed the random pool, as the terminal's do.
  struct {
    int code;
    int modifiers;
    long time;
  } noise = {event.GetKeyCode(), event.GetModifiers(), event.GetTimestamp()};
  ssh_random_add_noise(&noise, sizeof noise);
  int code = event.GetKeyCode();
  if (code == WXK_TAB && !event.ControlDown() && !event.AltDown()) {
    if (CycleFocus(event.ShiftDown())) return;
    event.Skip();
    return;
  }
  m_lastFocusedPane = GetFocusedPane();
  wxWindow* focus = wxWindow::FindFocus();
  FileTransferKeyState state;
  switch (code) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: state.key = kFtKeyEnter; break;
    case WXK_SPACE: state.key = kFtKeySpace; break;
    case WXK_F5: state.key = kFtKeyF5; break;
    case WXK_DELETE: state.key = kFtKeyDelete; break;
    case WXK_BACK: state.key = kFtKeyBackspace; break;
    default: state.key = kFtKeyOther; break;
  }
  state.alt = event.AltDown();
  state.connected = IsConnected();
  // A label edit of the list or the tree takes its keys itself.
  state.list_editing = (m_fileList && m_fileList->IsEditingLabel()) ||
                       (m_fileTree && m_fileTree->GetEditControl());
  state.inside_local_pane = WindowHasFocus(m_localBar, focus);
  state.pane = -1;
  for (int pane : {kPaneRemoteTree, kPaneRemoteList, kPaneLocalCombo, kPaneRemoteCombo})
    if (WindowHasFocus(GetPaneWindow(pane), focus)) state.pane = pane;
  switch (DecideFileTransferKey(state)) {
    case kKeyConnect:
      if (m_connect) m_connect();
      return;
    case kKeyRemoteRefresh: RefreshCommand(); return;
    case kKeyLocalRefresh: PostCommand(kCmdLocalRefresh); return;
    case kKeyDelete: PostCommand(33074); return;
    case kKeyUp: PostCommand(33093); return;
    case kKeyOpen: m_fileList->ActivateSelection(); return;
    case kKeyDefault: break;
  }
  event.Skip();
}

// ---- Connection -------------------------------------------------------------------

bool CFrameFileTransfer::IsOpen() { return m_fileTree && m_fileTree->IsSessionOpen(); }

bool CFrameFileTransfer::IsOpenAndIdle() { return IsOpen() && !m_fileTree->IsBusy(); }

int CFrameFileTransfer::OnConnected() {
  CMainFrame::OnConnected();
  int result = m_fileTree->StartSession();
  bool ssh1 = m_host ? !m_host->IsSsh2() : !SshSftpSessionHost().IsSsh2();
  if (result < 0 || ssh1) {
    m_fileTree->Enable(false);
    m_fileList->Enable(false);
  } else {
    SetIdleStatusText(LoadResString(33181));
    m_fileTree->Enable(true);
    m_fileList->Enable(true);
  }
  RegisterDropTargets();
  return result;
}

void CFrameFileTransfer::OnDisconnected() {
  CMainFrame::OnDisconnected();
  CConfigStorage* settings = GetSettings();
  if (settings && settings->GetBool(setting::kClearAfterDisconnect)) {
    m_fileList->DeleteAllItems();
    m_fileTree->DeleteAllItems();
  }
  m_fileTree->DeleteEditedFiles();
  m_fileTree->CloseSession(false);
  m_fileTree->Enable(false);
  m_fileList->Enable(false);
}

void CFrameFileTransfer::ApplySettings() {
  m_fileTree->ApplySettings();
  ApplyPaneLayout(true);
  SendSizeEvent();
}

int CFrameFileTransfer::OnSettingChanged(int setting_id) {
  if (setting_id == setting::kShowRootFolder) ShowRootFolderCommand();
  return 1;
}

void CFrameFileTransfer::SetInitialRemoteFolder(const std::string& folder) {
  m_initialRemoteFolder = folder;
  if (m_fileTree && !folder.empty()) m_fileTree->SetInitialFolder(folder);
}

bool CFrameFileTransfer::QueryRemoteFolder(std::function<void(const std::string&)> done) {
  done(GetCurrentRemoteFolder());
  return true;
}

std::string CFrameFileTransfer::GetCurrentRemoteFolder() {
  return IsOpen() ? m_fileTree->GetCurrentFolder() : std::string();
}

bool CFrameFileTransfer::IsSessionOpen() { return IsOpen(); }

void CFrameFileTransfer::OnActivate(wxActivateEvent& event) {
  if (event.GetActive()) {
    SetActiveFrame(this);
    // After the activation has been handled: the check may ask.
    CallAfter([this] { CheckEditedFiles(); });
  }
  event.Skip();
}

bool CFrameFileTransfer::ConfirmCloseWithTransfers() {
  if (ShowMessageBoxById(3171, 33145, MB_YESNO, MB_ICONQUESTION, 1) != IDYES) return false;
  CancelTransfers();
  return true;
}

void CFrameFileTransfer::OnCloseEvent(wxCloseEvent& event) {
  SaveBarState();
  CheckQueueBarProfile();
  FileTransferCloseState state;
  state.frame_count = m_frameCount ? m_frameCount() : 1;
  CSshProtocolClient* connection = CSshProtocolClient::GetCurrentConnection();
  state.connected = connection != nullptr;
  state.session_count = connection ? connection->GetSessionCount() : 0;
  state.session_open = IsOpen();
  FileTransferCloseAction action = DecideFileTransferClose(state);
  if (!event.CanVeto()) action = kCloseDetach;
  switch (action) {
    case kCloseExitProgram:
      event.Veto();
      CSshClientApp::Get().OnExit();
      return;
    case kCloseAskThenEndSession:
      if (!m_disconnectConfirmed && CSshClientApp::Get().connection().ConfirmDisconnect() != 1) {
        event.Veto();
        return;
      }
      [[fallthrough]];
    case kCloseEndSession:
      event.Veto();
      m_disconnectConfirmed = false;
      if (GetTransferList() && GetTransferList()->CountUnfinishedTransfers() > 0) {
        // Yes cancels the transfers and closes again once they have let
        // go, without asking about the connection a second time.
        if (!ConfirmCloseWithTransfers()) return;
        m_disconnectConfirmed = action == kCloseAskThenEndSession;
        CallAfter([this] { Close(); });
        return;
      }
      // The tree closes the window once the session has ended.
      m_fileTree->CloseSession(true);
      return;
    case kCloseDetach: break;
  }
  m_fileTree->CloseSession(false);
  DetachFrame();
}

// ---- What the panes ask -------------------------------------------------------------

void CFrameFileTransfer::SetIdleStatusText(const std::string& text) {
  CMainFrame::SetIdleStatusText(WxTextFromBytes(text));
}

void CFrameFileTransfer::SetStatusPaneText(int pane, const std::string& text) {
  CMainFrame::SetStatusPaneText(pane, WxTextFromBytes(text));
}

void CFrameFileTransfer::SetConnectedStatus(const std::string& folder) {
  std::string host = m_host ? m_host->HostName() : SshSftpSessionHost().HostName();
  SetIdleStatusText(FormatResString(33161, {host, folder}));
  SetRemoteComboText(folder);
}

std::string CFrameFileTransfer::GetLocalFolder() {
  return m_localBar ? m_localBar->GetCurrentFolder() : std::string();
}

void CFrameFileTransfer::OnFilesDropped(DroppedFilesRecord* record) {
  Raise();
  std::vector<std::string> paths;
  if (record->paths) {
    for (ssh_dllist_rewind(record->paths); ssh_dllist_is_current_valid(record->paths);
         ssh_dllist_fw(record->paths, 1))
      paths.emplace_back(static_cast<const char*>(ssh_dllist_current(record->paths)));
  }
  if (!paths.empty() && IsOpen()) {
    int handled = 0;
    if (record->tree_drop && m_fileTree)
      handled = m_fileTree->DropOnItem(record->tree_item, paths);
    else if (!record->tree_drop && m_fileList)
      handled = m_fileList->DropOnRow(record->list_row, paths);
    // Not taken by the pane: into the current folder.
    if (!handled) {
      auto* job = new CFileTransfer(this);
      if (job->UploadDroppedFiles(m_fileTree->GetFileClient(), m_fileTree->GetCurrentFolder(),
                                  paths) != 1)
        delete job;
    }
  }
  FreeDroppedFilesRecord(record);
}

void CFrameFileTransfer::ReloadQueueBar() {
  m_transferBar->LoadQueues();
  m_queueProfile = CSshClientApp::Get().profile_path();
}

void CFrameFileTransfer::CheckQueueBarProfile() {
  // Queues are written only into the profile they were loaded from.  The
  // window keeps that profile while it is still the current one: after a
  // save question answered with Cancel the program goes on, and the queues
  // are saved again later.
  if (!m_queueProfile.empty() && m_queueProfile == CSshClientApp::Get().profile_path())
    m_transferBar->SaveQueues();
  else
    m_queueProfile.clear();
}

void CFrameFileTransfer::ShowTransferTab() {
  if (!IsPaneShown(kPaneNameTransferBar)) ShowPane(kPaneNameTransferBar, true);
  m_transferBar->ShowTransferTab();
}
void CFrameFileTransfer::CancelTransfers() {
  if (CTransferList* transfers = GetTransferList()) transfers->CancelAllTransfers();
}

void CFrameFileTransfer::OnTransferEnded(const std::string& folder) {
  if (IsBeingDeleted()) return;
  CFileTree* tree = GetFileTree();
  if (tree && IsOpen() && tree->GetCurrentFolder() == folder) tree->Refresh(folder.c_str());
  // A download's folder (the destination keeps no trailing separator).
  if (m_localBar && !folder.empty() &&
      StripTrailingSeparator(m_localBar->GetCurrentFolder()) == StripTrailingSeparator(folder))
    m_localBar->Refresh(false);
}

CTransferList* CFrameFileTransfer::GetTransferList() {
  return m_transferBar ? m_transferBar->GetTransferList() : nullptr;
}

void CFrameFileTransfer::PostFrameCommand(int command) { PostCommand(command); }

CMainFrame* MakeFileTransferFrame(const wxPoint& pos, const wxSize& size, bool) {
  auto* frame = new CFrameFileTransfer();
  if (!frame->Create(nullptr, kTitleBaseFileTransfer, pos, size)) {
    frame->Destroy();
    return nullptr;
  }
  return WireClientFrame(frame);
}

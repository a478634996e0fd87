// The file-transfer window's menus, accelerators and its navigation and
// view commands, with the folder combos and their histories.  The commands
// that start transfers or change remote files come with the transfers and
// stay disabled until then.
#include <wx/accel.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "client/filetransfer/filelist.h"
#include "client/filetransfer/filetoolbar.h"
#include "client/filetransfer/filetree.h"
#include "client/filetransfer/framefiletransfer.h"
#include "client/filetransfer/ftdialogs.h"
#include "client/filetransfer/localfilelist.h"
#include "client/filetransfer/localviewbar.h"
#include "client/filetransfer/transferqueuebar.h"
#include "client/res/commandids.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/msgbox_compat.h"
#include "platform/shellopen.h"

namespace {

// The window's commands.
enum : int {
  kFtRefresh = 33070,
  kFtUp = 33093,
  kFtRoot = 33077,
  kFtHome = 33083,
  kFtGoToFolder = 33085,
  kFtShowRootFolder = 33084,
  kFtShowHiddenFiles = 33086,
  // By Name and By Date bound the contiguous range 33066 to 33069, which the command and update
  // handlers test as a whole. A number added to or moved out of that range changes which commands
  // count as sorting.
  kFtArrangeByName = 33066,
  kFtArrangeByDate = 33069,
  kFtSelectAll = 33081,
  kFtViewToolbar = 3170,
  kFtViewFileBar = 3191,
  kFtViewLocal = 34181,
  kFtViewTransfer = 34182,
  kFtViewRemoteFolders = 3125,
  kFtNewExplorer = 33088,
  kFtLargeIcons = 59409,
  kFtDetails = 59411,
  kFtViewModeFirst = 59408,
};

// One item of the window's menus; command 0 is a separator, a title with
// sub-items a popup.
struct FtMenuItem {
  // Goes through CommandToWxId on its way into the toolkit; the handlers turn event ids back with
  // CommandFromWxId.
  int command;
  // UTF-8, with '&' before the mnemonic and a tab before the key that the toolkit binds to the
  // item.
  const char* text;
  wxItemKind kind;
};
constexpr wxItemKind kN = wxITEM_NORMAL, kC = wxITEM_CHECK, kR = wxITEM_RADIO;

// Settings (33053) has no case in this window's command switch, so TryBefore hands it on to
// CMainFrame, as it does with Status Bar (59393) in the next table.
const FtMenuItem kEditMenu[] = {
    {57634, "&Copy\tCtrl+C", kN}, {57635, "C&ut\tCtrl+X", kN}, {57637, "&Paste\tCtrl+V", kN},
    {0, "", kN}, {33081, "Select &All\tCtrl+A", kN}, {0, "", kN}, {33053, "S&ettings...", kN},
};
// Adjacent radio items form one group in wxWidgets. The separators around the four list modes end
// that group, so keep those items together.
const FtMenuItem kViewMenu[] = {
    {3170, "&Toolbar", kC}, {59393, "Status &Bar", kC}, {3191, "&File Bar", kC},
    {0, "", kN}, {34181, "Lo&cal View", kC}, {34182, "Tr&ansfer View", kC},
    {3125, "&Remote Folders", kC}, {0, "", kN},
    {59409, "Lar&ge Icons", kR}, {59408, "S&mall Icons", kR}, {59410, "&List", kR},
    {59411, "&Details", kR}, {0, "", kN},
};
// The position of an item has no influence on the sort column, which comes from the command
// number: by Type stands second here but is 33068, column 2.
const FtMenuItem kArrangeMenu[] = {
    {33066, "by &Name", kR}, {33068, "by &Type", kR}, {33067, "by Si&ze", kR},
    {33069, "by &Date", kR},
};
// Kept apart from kViewMenu because the Arrange Icons submenu goes between the two, and a flat
// table cannot hold a submenu.
const FtMenuItem kViewMenuEnd[] = {
    {0, "", kN}, {33084, "Show R&oot Folder", kC}, {33086, "Show &Hidden Files", kC},
    {0, "", kN}, {33070, "&Refresh\tF5", kN},
};
const FtMenuItem kOperationMenu[] = {
    {34111, "&View", kN}, {34001, "&Open", kN}, {34112, "&Edit", kN}, {0, "", kN},
    {34184, "Up&load", kN}, {34185, "&Download", kN}, {33071, "Uplo&ad Dialog...\tCtrl+U", kN},
    {33072, "Do&wnload Dialog...\tCtrl+D", kN}, {0, "", kN},
    {34183, "Cancel tran&sfer", kN}, {0, "", kN},
    // Up, Root and Delete name no key: the toolkit would take a key named
    // in a menu label for the whole window (Backspace and Delete out of the
    // folder fields), and Root has none.
    {33093, "&Up", kN}, {33077, "Root", kN}, {33083, "&Home\tCtrl+H", kN},
    {33085, "&Go to Folder...\tCtrl+G", kN}, {0, "", kN},
    {33073, "&New Folder\tCtrl+N", kN}, {0, "", kN},
    {33074, "Dele&te", kN}, {33075, "&Rename\tF2", kN}, {0, "", kN},
    {34011, "&Properties", kN},
};
const FtMenuItem kModeMenu[] = {
    {34090, "&ASCII", kR}, {34091, "&Binary", kR}, {34092, "Auto &Select", kR},
};
const FtMenuItem kRemoteFavoritesMenu[] = {
    {34176, "&Add current folder to favorites", kN}, {3024, "A&rrange favorites...", kN},
};
const FtMenuItem kLocalFavoritesMenu[] = {
    {34192, "&Add current folder to local favorites", kN}, {34193, "A&rrange favorites...", kN},
};

// N is deduced from the argument, so only a real array can be passed, not a pointer to its first
// item.
template <size_t N>
void AppendItems(wxMenu* menu, const FtMenuItem (&items)[N]) {
  for (const FtMenuItem& item : items) {
    if (item.command == 0) {
      menu->AppendSeparator();
      continue;
    }
    menu->Append(CommandToWxId(item.command), wxString::FromUTF8(item.text), wxEmptyString,
                 item.kind);
  }
}

template <size_t N>
wxMenu* MakeMenu(const FtMenuItem (&items)[N]) {
  // The menu has no owner until it is inserted into a menu bar or appended as a submenu, which
  // then deletes it.
  auto* menu = new wxMenu;
  AppendItems(menu, items);
  return menu;
}

// Commands of the window that wait for the transfers and the remote
// operations: shown, never enabled.
bool IsLaterCommand(int command) {
  // The command and the update handler both ask this list first. A number that stays here remains
  // disabled and swallowed even if a case for it is added to their switches.
  static const int kLater[] = {57634, 57635, 57637, 34111, 34001, 34112, 34184, 34185, 33071,
                               33072, 34183, 33073, 33074, 33075, 34011, 34090, 34091, 34092,
                               34176, 3024,  34192, 34193, 3202,  3203};
  for (int c : kLater)
    if (c == command) return true;
  return false;
}

}  // namespace

// Adds this window's menus to the bar it is given, then passes the bar to the base class. Each
// call inserts the menus again, so a bar should go through here once. A null bar skips the
// insertion and is simply passed on.
void CFrameFileTransfer::SetMenuBar(wxMenuBar* menu_bar) {
  if (menu_bar) {
    int window = menu_bar->FindMenu("&Window");
    // Without a Window menu the index equals the menu count, so the new menus land at the end.
    size_t at = window == wxNOT_FOUND ? menu_bar->GetMenuCount() : static_cast<size_t>(window);
    wxMenu* view = MakeMenu(kViewMenu);
    view->AppendSubMenu(MakeMenu(kArrangeMenu), "Arrange &Icons");
    AppendItems(view, kViewMenuEnd);
    wxMenu* operation = MakeMenu(kOperationMenu);
    operation->AppendSeparator();
    operation->AppendSubMenu(MakeMenu(kModeMenu), "File Transfer &Mode");
    operation->AppendSeparator();
    operation->AppendSubMenu(MakeMenu(kRemoteFavoritesMenu), "Favor&ite Remote Folders");
    operation->AppendSubMenu(MakeMenu(kLocalFavoritesMenu), "Favorite Local &Folders");
    // Each Insert at the same index pushes the earlier ones right, so the menus go in last one
    // first. With Window at index 2 the result is Edit 2, View 3, Operation 4, Window 5.
    menu_bar->Insert(at, operation, "&Operation");
    menu_bar->Insert(at, view, "&View");
    menu_bar->Insert(at, MakeMenu(kEditMenu), "&Edit");
    if (window != wxNOT_FOUND) {
      // Three menus were inserted before it, so Window has moved from at to at + 3; this offset
      // must follow any change in the number of insertions.
      wxMenu* window_menu = menu_bar->GetMenu(at + 3);
      window_menu->AppendSeparator();
      window_menu->Append(CommandToWxId(kFtNewExplorer), "New &Explorer");
    }
  }
  CMainFrame::SetMenuBar(menu_bar);
}

void CFrameFileTransfer::SetAccelerators() {
  struct Key {
    int flags, code, command;
  };
  // Where a menu label names a key that is also listed here, both must lead to the same command:
  // Ctrl+H is 33083 in both places. Ctrl+Insert, Shift+Insert, Ctrl+O and Ctrl+S stand in this
  // table only.
  static const Key kKeys[] = {
      {wxACCEL_CTRL, 'A', 33081},        {wxACCEL_CTRL, 'C', 57634},
      {wxACCEL_CTRL, WXK_INSERT, 57634}, {wxACCEL_CTRL, 'X', 57635},
      {wxACCEL_CTRL, 'V', 57637},        {wxACCEL_SHIFT, WXK_INSERT, 57637},
      {wxACCEL_CTRL, 'D', 33072},        {wxACCEL_CTRL, 'U', 33071},
      {wxACCEL_CTRL, 'G', 33085},        {wxACCEL_CTRL, 'H', 33083},
      {wxACCEL_CTRL, 'N', 33073},        {wxACCEL_CTRL, 'O', 34001},
      {wxACCEL_CTRL, 'S', 57603},        {wxACCEL_NORMAL, WXK_F2, 33075},
      {wxACCEL_NORMAL, WXK_F5, 33070},
  };
  std::vector<wxAcceleratorEntry> entries;
  for (const Key& k : kKeys) entries.emplace_back(k.flags, k.code, CommandToWxId(k.command));
  // The accelerator table copies the entries, so the local vector may go afterwards.
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

// ---- Routing --------------------------------------------------------------------

// The local pane's own commands (its toolbar's, also when its combo sits
// on the folder toolbar) go to the local pane only.
bool CFrameFileTransfer::ForwardToLocalPane(wxEvent& event) {
  static const int kLocalCommands[] = {1393, 1394, 1395, 1396, 1397, 3126, 3128, 3165, 3166};
  int command = CommandFromWxId(event.GetId());
  bool local = false;
  for (int c : kLocalCommands) local |= c == command;
  // The flag stops a loop: should handling in the local pane send the event through this frame
  // again, the nested call returns false instead of forwarding a second time.
  if (!local || !m_localBar || m_forwardingToLocal) return false;
  // Events from a menu have no window as their object, so the cast gives null and the event is
  // forwarded.
  wxWindow* source = wxDynamicCast(event.GetEventObject(), wxWindow);
  if (source && m_localBar->IsDescendant(source))
    return false;  // it came from inside the pane: on its way up already
  m_forwardingToLocal = true;
  // Keeps the event from climbing from the local pane through its parents back to this frame.
  event.StopPropagation();
  m_localBar->GetEventHandler()->ProcessEventLocally(event);
  m_forwardingToLocal = false;
  // True even when the pane had no handler for the event, so the frame's own handling never sees a
  // local command.
  return true;
}

// wxWidgets calls this before the frame's own event tables, and true ends the processing. The
// local pane is asked first, then this window's commands, and whatever both decline goes to
// CMainFrame.
bool CFrameFileTransfer::TryBefore(wxEvent& event) {
  wxEventType type = event.GetEventType();
  if (type == wxEVT_MENU || type == wxEVT_UPDATE_UI) {
    if (ForwardToLocalPane(event)) return true;
  }
  if (type == wxEVT_MENU) {
    if (DoFileTransferCommand(CommandFromWxId(event.GetId()))) return true;
  } else if (type == wxEVT_UPDATE_UI) {
    // The downcast relies on the type test just above: an event of type wxEVT_UPDATE_UI is a
    // wxUpdateUIEvent.
    if (UpdateFileTransferCommand(CommandFromWxId(event.GetId()),
                                  static_cast<wxUpdateUIEvent&>(event)))
      return true;
  }
  return CMainFrame::TryBefore(event);
}

// True means the command is used up, even if its preconditions failed and nothing happened; false
// lets CMainFrame try it.
bool CFrameFileTransfer::DoFileTransferCommand(int command) {
  if (IsLaterCommand(command)) return true;
  if (command >= kFtArrangeByName && command <= kFtArrangeByDate) {
    ArrangeCommand(command);
    return true;
  }
  int mode = ListDisplayModeOfCommand(command);
  if (mode >= 0) {
    // SetListViewMode uses the remote list without testing it, so the test has to be made here.
    if (m_fileList) SetListViewMode(mode);
    return true;
  }
  switch (command) {
    case kCmdConnect:
      // Enter or Space without a connection, also from the local pane.
      if (!m_connect) return false;
      m_connect();
      return true;
    case kFtRefresh: RefreshCommand(); return true;
    // Differs from kFtRefresh when no session is open: 3201 then does nothing, while kFtRefresh
    // still refreshes the local pane.
    case 3201:
      if (IsOpen()) RefreshCommand();
      return true;
    case kFtUp:
    case 3198:
      // Tests the condition again, since a command can arrive before the update events have
      // brought the enabled state up to date.
      if (UpEnabled(command)) UpCommand();
      return true;
    case kFtRoot:
    case 3199: RootCommand(); return true;
    case kFtHome:
    case 3200: HomeCommand(); return true;
    case kFtGoToFolder: GoToFolderCommand(); return true;
    case kFtShowRootFolder: ShowRootFolderCommand(); return true;
    case kFtShowHiddenFiles: ShowHiddenFilesCommand(); return true;
    case kFtSelectAll: SelectAllCommand(); return true;
    case kFtViewToolbar:
      if (wxToolBar* bar = GetToolBar()) {
        bar->Show(!bar->IsShown());
        // Showing or hiding the toolbar does not lay out the frame by itself; the size event makes
        // it redistribute the space.
        SendSizeEvent();
      }
      return true;
    case kFtViewFileBar: ToggleFileBar(); return true;
    case kFtViewLocal: ShowPane(kPaneNameLocalBar, !IsPaneShown(kPaneNameLocalBar)); return true;
    case kFtViewTransfer:
      ShowPane(kPaneNameTransferBar, !IsPaneShown(kPaneNameTransferBar));
      return true;
    case 3197:
    case kFtViewRemoteFolders: ToggleRemoteFolders(); return true;
    case kFtNewExplorer: NewExplorerCommand(); return true;
  }
  return false;
}

bool CFrameFileTransfer::UpdateFileTransferCommand(int command, wxUpdateUIEvent& event) {
  if (IsLaterCommand(command)) {
    event.Enable(false);
    return true;
  }
  int pane = m_lastFocusedPane;
  bool remote = IsRemotePane(pane);
  if (command >= kFtArrangeByName && command <= kFtArrangeByDate) {
    event.Enable(m_fileList != nullptr);
    // Only the match is checked: checking one radio item clears the others of its group. With sort
    // column 2 this is 33068, by Type.
    if (m_fileList && command == kFtArrangeByName + m_fileList->GetSortColumn()) event.Check(true);
    return true;
  }
  int mode = ListDisplayModeOfCommand(command);
  if (mode >= 0) {
    event.Enable(m_fileList != nullptr);
    if (m_fileList && mode == m_fileList->GetViewMode()) event.Check(true);
    return true;
  }
  switch (command) {
    case kFtRefresh: event.Enable(true); return true;
    // These three need a session whichever pane has the focus, whereas 33077, 33083 and 33085
    // below are also enabled without one while a local pane has it.
    case 3201:
    case 3199:
    case 3200:
      event.Enable(IsOpen());
      return true;
    case kFtUp:
    case 3198: event.Enable(UpEnabled(command)); return true;
    case kFtRoot:
    case kFtHome:
    case kFtGoToFolder: event.Enable(!remote || IsOpen()); return true;
    case kFtShowRootFolder:
      event.Enable(IsOpen());
      event.Check(m_fileTree && m_fileTree->IsRootShown());
      return true;
    case kFtShowHiddenFiles:
      event.Enable(IsOpen());
      event.Check(m_fileTree && m_fileTree->GetShowHidden());
      return true;
    case kFtSelectAll:
    case kFtNewExplorer: event.Enable(true); return true;
    case kFtViewToolbar:
      event.Enable(GetToolBar() != nullptr);
      event.Check(GetToolBar() && GetToolBar()->IsShown());
      return true;
    case kFtViewFileBar: {
      CFileToolBar* local_bar = GetLocalComboToolBar();
      // The local combo sits either on the folder toolbar or on a bar of its own. Only a separate
      // bar has a visibility to add; otherwise the File Bar pane decides alone.
      bool local_shown = local_bar == m_folderBar || !local_bar || local_bar->IsShown();
      event.Check(IsPaneShown(kPaneNameFileBar) && local_shown);
      return true;
    }
    case kFtViewLocal: event.Check(IsPaneShown(kPaneNameLocalBar)); return true;
    case kFtViewTransfer: event.Check(IsPaneShown(kPaneNameTransferBar)); return true;
    case 3197:
    case kFtViewRemoteFolders: event.Check(IsPaneShown(kPaneNameRemoteFolders)); return true;
  }
  return false;
}

// ---- Navigation ------------------------------------------------------------------

bool CFrameFileTransfer::UpEnabled(int command) {
  int pane = GetFocusedPane();
  std::string folder = GetCurrentRemoteFolder();
  bool remote_up = IsOpen() && !folder.empty() && folder != "/";
  if (command == 3198) {
    // The path alone does not settle this case. If the tree starts at /srv/data, that folder is
    // not "/", yet its item is the top one and has no item above it to go to.
    wxTreeItemId item = m_fileTree->GetSelection();
    return remote_up && item.IsOk() && item != m_fileTree->GetRootItem();
  }
  if (IsRemotePane(pane)) return remote_up;
  std::string local = GetLocalFolder();
  return !local.empty() && local != "/";
}

// The focused pane picks the side, here and in the Root, Home and Go to Folder commands. On the
// remote side a command that meets a busy session is dropped, not queued.
void CFrameFileTransfer::UpCommand() {
  if (IsRemotePane(GetFocusedPane())) {
    if (IsOpenAndIdle()) m_fileTree->GoUp();
    return;
  }
  m_localBar->GoUp();
}

void CFrameFileTransfer::RootCommand() {
  if (IsRemotePane(GetFocusedPane())) {
    if (IsOpenAndIdle()) m_fileTree->GoToRoot();
    return;
  }
  m_localBar->GoRoot();
}

void CFrameFileTransfer::HomeCommand() {
  if (!IsRemotePane(GetFocusedPane())) {
    m_localBar->GoHome();
    return;
  }
  if (!IsOpenAndIdle()) return;
  CConfigStorage* settings = GetSettings();
  m_fileTree->GoToFolder(settings ? settings->GetCString(setting::kDefaultRemoteDirectory)
                                  : std::string());
}

void CFrameFileTransfer::RefreshCommand() {
  // Null stands for the current item. The test is IsOpen and not IsOpenAndIdle, so the request
  // reaches the tree during a running operation too.
  if (IsOpen()) m_fileTree->Refresh(nullptr);
  m_localBar->Refresh(true);
}

void CFrameFileTransfer::GoToFolderCommand() {
  if (!IsRemotePane(GetFocusedPane())) {
    CDlgGotoFolder dialog(this);
    dialog.local = true;
    dialog.text = m_localBar->GetCurrentFolder();
    if (dialog.DoModal() != IDOK) return;
    AddLocalHistory(dialog.text);
    m_localBar->GoToFolder(dialog.text);
    return;
  }
  if (!IsOpenAndIdle()) return;
  CDlgGotoFolder dialog(this);
  dialog.text = m_fileTree->GetCurrentFolder();
  // The modal dialog runs its own event loop, in which the session may close or become busy, so
  // the state tested before it opened has to be tested again.
  if (dialog.DoModal() != IDOK || !IsOpenAndIdle()) return;
  // Recorded before the outcome is known, so a path that then fails to open stays in the history.
  AddRemoteHistory(dialog.text);
  m_fileTree->GoToFolder(dialog.text);
}

// A failed pick from the combo list returns the focus to the combo, and the flag is cleared so
// that it counts for one failure only. Otherwise the Go to Folder dialog comes up again, through
// CallAfter, so that its modal loop starts after this call has returned to the code that reported
// the failure.
void CFrameFileTransfer::OnOpenFolderFailed() {
  if (m_comboNavigationPending) {
    m_comboNavigationPending = false;
    m_folderBar->FocusCombo(kIdRemoteCombo);
    return;
  }
  // The user may correct the path.
  CallAfter([this]() { GoToFolderCommand(); });
}

void CFrameFileTransfer::ShowRootFolderCommand() {
  // Only an idle session lets the tree change, but the setting is written either way. It takes the
  // state read back from the tree, so a click during a running request stores the unchanged value.
  if (IsOpenAndIdle()) m_fileTree->ResetTree(!m_fileTree->IsRootShown(), nullptr);
  if (CConfigStorage* settings = GetSettings())
    settings->SetBool(setting::kShowRootFolder, m_fileTree->IsRootShown());
}

void CFrameFileTransfer::ShowHiddenFilesCommand() {
  // Saves the tree's actual state afterwards, by the same rule as ShowRootFolderCommand.
  if (IsOpenAndIdle()) m_fileTree->SetShowHidden(!m_fileTree->GetShowHidden());
  if (CConfigStorage* settings = GetSettings())
    settings->SetBool(setting::kShowHiddenFiles, m_fileTree->GetShowHidden());
}

void CFrameFileTransfer::NewExplorerCommand() {
  std::string folder = GetLocalFolder();
  platform::ShellOpen(folder.empty() ? "/" : folder);
}

// ---- View --------------------------------------------------------------------------

void CFrameFileTransfer::SetListViewMode(int mode) {
  // Indexed by mode without a range check, so callers must pass 0 to 3; 3 is wxLC_REPORT, which is
  // also the default of ApplyListDisplayMode.
  static const long kStyles[] = {wxLC_ICON, wxLC_SMALL_ICON, wxLC_LIST, wxLC_REPORT};
  if (CConfigStorage* settings = GetSettings()) settings->SetInt(setting::kListDisplayMode, mode);
  m_fileList->SetViewMode(mode);
  m_localBar->SetViewStyle(kStyles[mode]);
}

void CFrameFileTransfer::ApplyListDisplayMode() {
  CConfigStorage* settings = GetSettings();
  int mode = settings ? settings->GetInt(setting::kListDisplayMode) : 3;
  // The stored number is turned into its menu command and back, giving the same conversion as a
  // click on the menu. SetListViewMode then writes the resulting mode to the settings again.
  if (m_fileList) SetListViewMode(ListDisplayModeOfCommand(ListDisplayModeCommand(mode)));
}

void CFrameFileTransfer::ArrangeCommand(int command) {
  if (!m_fileList) return;
  // 33069 - 33066 gives column 3. Both lists get the same number, so their columns must keep the
  // order name, size, type, date.
  int column = command - kFtArrangeByName;
  m_fileList->SortByColumn(column);
  if (CLocalFileList* local = m_localBar->GetList()) local->SortByColumn(column);
}

void CFrameFileTransfer::SelectAllCommand() {
  // Uses the real keyboard focus, not the remembered pane. The combos are tested first because the
  // local one can sit inside the local pane, whose own test would otherwise claim the command.
  // With no match, for example with the focus in the tree, the remote list is selected.
  wxWindow* focus = wxWindow::FindFocus();
  // A folder combo being typed into selects its own text, as with Cut/Copy/Paste.
  for (int pane : {kPaneRemoteCombo, kPaneLocalCombo}) {
    wxWindow* combo = GetPaneWindow(pane);
    if (!WindowHasFocus(combo, focus)) continue;
    if (auto* text = wxDynamicCast(combo, wxComboBox)) text->SelectAll();
    return;
  }
  if (IsLocalPaneVisible() && WindowHasFocus(m_localBar, focus)) {
    m_localBar->SelectAll();
    return;
  }
  if (WindowHasFocus(m_transferBar, focus)) {
    m_transferBar->SelectAllInActiveList();
    return;
  }
  m_fileList->SelectAll();
}

void CFrameFileTransfer::ToggleFileBar() {
  CFileToolBar* local_bar = GetLocalComboToolBar();
  // The bar with the local combo decides for both: if it is hidden, both are shown, so a single
  // click also brings back a pair of which only the File Bar pane was visible.
  bool show = !(local_bar && local_bar->IsShown());
  if (local_bar && local_bar != m_folderBar) local_bar->Show(show);
  m_aui.GetPane(kPaneNameFileBar).Show(show);
  // The qualified call only repaints; an unqualified Refresh would be the pane's own, the one
  // RefreshCommand calls.
  m_localBar->wxWindow::Refresh();
  RefreshBars();
  m_localBar->RecalcLayout();
}

void CFrameFileTransfer::ToggleRemoteFolders() {
  wxAuiPaneInfo& pane = m_aui.GetPane(kPaneNameRemoteFolders);
  bool show = !pane.IsShown();
  // A tree container without any width would open as an invisible sliver, so it gets the default
  // width before the pane is shown; -1 leaves the height open.
  if (show && m_treeBar->GetClientSize().GetWidth() == 0)
    pane.BestSize(CFileTreeContainer::kDefaultSize, -1);
  ShowPane(kPaneNameRemoteFolders, show);
}

// ---- Folder combos and histories --------------------------------------------------

wxWindow* CFrameFileTransfer::GetRemoteComboWindow() {
  return m_folderBar ? m_folderBar->GetComboWindow(kIdRemoteCombo) : nullptr;
}

wxWindow* CFrameFileTransfer::GetLocalComboWindow() {
  CFileToolBar* bar = GetLocalComboToolBar();
  return bar ? bar->GetComboWindow(kIdLocalCombo) : nullptr;
}

CFileToolBar* CFrameFileTransfer::GetLocalComboToolBar() {
  // Null as long as there is no local pane; the callers in these commands test for it.
  return m_localBar ? m_localBar->GetFolderToolBar() : nullptr;
}

std::string CFrameFileTransfer::GetRemoteComboText() {
  return m_folderBar ? m_folderBar->GetComboText(kIdRemoteCombo) : std::string();
}

std::string CFrameFileTransfer::GetLocalComboText() {
  CFileToolBar* bar = GetLocalComboToolBar();
  return bar ? bar->GetComboText(kIdLocalCombo) : std::string();
}

void CFrameFileTransfer::SetRemoteComboText(const std::string& text) {
  if (m_folderBar) m_folderBar->SetComboText(text, kIdRemoteCombo);
}

void CFrameFileTransfer::SetLocalComboText(const std::string& text) {
  if (CFileToolBar* bar = GetLocalComboToolBar()) bar->SetComboText(text, kIdLocalCombo);
}

// Reads the whole stored list, changes the copy and writes it back only if AddFolderHistory
// reports a change. Without a combo or settings nothing happens, and the combo text is not set
// either.
void CFrameFileTransfer::AddHistory(int setting_id, wxComboBox* combo, const std::string& path) {
  CConfigStorage* settings = GetSettings();
  if (!combo || !settings) return;
  std::vector<std::string> history;
  for (int i = 0; i < settings->ListGetCount(setting_id); ++i)
    history.push_back(settings->ListGetAt(setting_id, i));
  if (AddFolderHistory(&history, path)) {
    settings->ListRemoveAll(setting_id);
    for (const std::string& entry : history) settings->ListAdd(setting_id, entry.c_str());
  }
  FillCombo(setting_id, combo);
  // Has to come after FillCombo, which puts the previous text back.
  combo->SetValue(wxString::FromUTF8(path));
}

void CFrameFileTransfer::FillCombo(int setting_id, wxComboBox* combo) {
  CConfigStorage* settings = GetSettings();
  if (!combo) return;
  // While this is set, the combo handlers below ignore events, so refilling the list cannot start
  // a navigation.
  m_fillingCombo = true;
  // Clear() wipes the text field along with the list, so what the user has typed is saved here and
  // put back with ChangeValue, which sends no text event.
  wxString text = combo->GetValue();
  combo->Clear();
  std::vector<std::string> history;
  if (settings)
    for (int i = 0; i < settings->ListGetCount(setting_id); ++i)
      history.push_back(settings->ListGetAt(setting_id, i));
  for (const std::string& entry : FolderHistoryComboEntries(history))
    combo->Append(wxString::FromUTF8(entry));
  combo->ChangeValue(text);
  m_fillingCombo = false;
}

void CFrameFileTransfer::AddRemoteHistory(const std::string& path) {
  // A missing window casts to null, which AddHistory accepts by doing nothing.
  AddHistory(setting::kFolderHistory, wxDynamicCast(GetRemoteComboWindow(), wxComboBox), path);
}

void CFrameFileTransfer::AddLocalHistory(const std::string& path) {
  AddHistory(setting::kFileTransferLocalHistory, wxDynamicCast(GetLocalComboWindow(), wxComboBox),
             path);
}

void CFrameFileTransfer::FillRemoteCombo(bool show_current) {
  auto* combo = wxDynamicCast(GetRemoteComboWindow(), wxComboBox);
  if (!combo) return;
  FillCombo(setting::kFolderHistory, combo);
  // Replaces the text FillCombo preserved with the real folder; without a session the old text
  // stays.
  if (show_current && IsOpen()) combo->ChangeValue(wxString::FromUTF8(GetCurrentRemoteFolder()));
}

void CFrameFileTransfer::FillLocalCombo(bool show_current) {
  auto* combo = wxDynamicCast(GetLocalComboWindow(), wxComboBox);
  if (!combo) return;
  FillCombo(setting::kFileTransferLocalHistory, combo);
  if (show_current) m_localBar->UpdateFolderText();
}

void CFrameFileTransfer::OnRemoteComboEnter(wxCommandEvent&) {
  if (m_fillingCombo || !IsOpen()) return;
  // Copied first, because the calls that follow can change the text of the combo. A typed path
  // does not set m_comboNavigationPending, as a pick from the list does.
  std::string text = GetRemoteComboText();
  m_fileTree->GoToFolder(text);
  AddRemoteHistory(text);
}

void CFrameFileTransfer::OnRemoteComboSelected(wxCommandEvent& event) {
  if (m_fillingCombo || !IsOpenAndIdle()) return;
  // Set before GoToFolder, so that a failure reported from within that call already finds it.
  m_comboNavigationPending = true;
  // Takes the picked entry from the event, not from the text field. The entry came from the
  // history, so it is not added again.
  m_fileTree->GoToFolder(event.GetString().ToStdString(wxConvUTF8));
  m_folderBar->FocusCombo(kIdRemoteCombo);
}

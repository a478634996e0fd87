// The file-transfer window's menus, accelerators and its commands: the
// navigation and view commands with the folder combos and their histories,
// and the file commands (delete, new folder, rename, properties, open, the
// transfers, the clipboard, the favourite folders, the shell verbs) with
// the popup hook that fits the remote list's file menu.
#include <wx/accel.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/textentry.h>
#include <wx/time.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <algorithm>
#include <memory>

#include "client/filetransfer/filehelpers.h"
#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetoolbar_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/framefiletransfer_wx.h"
#include "client/shell/buttonbar_wx.h"
#include "client/filetransfer/ftdialogs_wx.h"
#include "client/filetransfer/localfilelist_wx.h"
#include "client/filetransfer/localviewbar_wx.h"
#include "client/filetransfer/shellverbs.h"
#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/transferqueuebar_wx.h"
#include "client/res/resstrings.h"
#include "client/res/commandids.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/settingspages.h"
#include "platform/shellopen.h"
#include "wxcommon/clipboardoffer_wx.h"
#include "wxcommon/help.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/msgbox_compat.h"

namespace {

// Texts of the file commands.
enum : unsigned int {
  kIdFavoritesFull = 3021,
  // The Settings dialog's favourites pages, by their titles.
  kStrRemoteFavoritesPage = 3158,
  kStrLocalFavoritesPage = 34192,
  kIdSpecialFolder = 3195,
  kIdCutCaption = 3188,
  kIdCutDownloadFailed = 3189,
  // The view and edit texts are formats: FitFilePopupMenu fills their one slot with the name of
  // the configured viewer.
  kIdViewWith = 3229,
  kIdEditWith = 3230,
  kIdConfirmDeleteCaption = 33182,
  kIdConfirmDeleteText = 33183,
};

// One item of the window's menus; command 0 is a separator, a title with
// sub-items a popup.
struct FtMenuItem {
  int command;
  // UTF-8 label. The ampersand marks the mnemonic, and what follows a tab is a shortcut that wx
  // puts into effect for the window as well as showing it.
  const char* text;
  wxItemKind kind;
};
constexpr wxItemKind kN = wxITEM_NORMAL, kC = wxITEM_CHECK, kR = wxITEM_RADIO;

const FtMenuItem kEditMenu[] = {
    {kCmdEditCopy, "&Copy\tCtrl+C", kN},
    {kCmdEditCut, "C&ut\tCtrl+X", kN},
    {kCmdEditPaste, "&Paste\tCtrl+V", kN},
    {0, "", kN},
    {kCmdSelectAllFiles, "Select &All\tCtrl+A", kN},
    {0, "", kN},
    {kCmdSettings, "S&ettings...", kN},
};
const FtMenuItem kViewMenu[] = {
    {kCmdViewToolbarAlt, "&Toolbar", kC},
    {kCmdViewProfilesBar, "&Profiles Bar", kC},
    {kCmdViewStatusBar, "Status &Bar", kC},
    {kCmdViewFileBar, "&File Bar", kC},
    {kCmdResetToolbars, "R&eset Toolbars", kN},
    {0, "", kN},
    {kCmdViewLocal, "Lo&cal View", kC},
    {kCmdViewTransfer, "Tr&ansfer View", kC},
    {kCmdViewRemoteFolders, "&Remote Folders", kC},
    {0, "", kN},
    {kCmdViewLargeIcons, "Lar&ge Icons", kR},
    {kCmdViewSmallIcons, "S&mall Icons", kR},
    {kCmdViewList, "&List", kR},
    {kCmdViewDetails, "&Details", kR},
    {0, "", kN},
};
// Consecutive radio items form one group in wx, so these four exclude each other. ArrangeCommand
// takes the sort column from the id's distance to kCmdArrangeByName, so the ids carry meaning
// beyond this table.
const FtMenuItem kArrangeMenu[] = {
    {kCmdArrangeByName, "by &Name", kR},
    {kCmdArrangeByType, "by &Type", kR},
    {kCmdArrangeBySize, "by Si&ze", kR},
    {kCmdArrangeByDate, "by &Date", kR},
};
// Kept apart from kViewMenu so that SetMenuBar can put the Arrange Icons submenu between the two
// runs of items. The leading separator closes off that submenu.
const FtMenuItem kViewMenuEnd[] = {
    {0, "", kN},
    {kCmdShowRootFolder, "Show R&oot Folder", kC},
    {kCmdShowHiddenFiles, "Show &Hidden Files", kC},
    {0, "", kN},
    {kCmdRefresh, "&Refresh\tF5", kN},
};
const FtMenuItem kOperationMenu[] = {
    {kCmdViewFile, "&View", kN},
    {kCmdOpen, "&Open", kN},
    {kCmdEditFile, "&Edit", kN},
    {0, "", kN},
    {kCmdUpload, "Up&load", kN},
    {kCmdDownload, "&Download", kN},
    {kCmdUploadDialog, "Uplo&ad Dialog...\tCtrl+U", kN},
    {kCmdDownloadDialog, "Do&wnload Dialog...\tCtrl+D", kN},
    {0, "", kN},
    {kCmdCancelTransfer, "Cancel tran&sfer", kN},
    {0, "", kN},
    // Up, Root and Delete name no key: the toolkit would take a key named
    // in a menu label for the whole window (Backspace and Delete out of the
    // folder fields), and Root has none.
    {kCmdUp, "&Up", kN},
    {kCmdRoot, "Root", kN},
    {kCmdHome, "&Home\tCtrl+H", kN},
    {kCmdGoToFolder, "&Go to Folder...\tCtrl+G", kN},
    {0, "", kN},
    {kCmdNewFolder, "&New Folder\tCtrl+N", kN},
    {0, "", kN},
    {kCmdDelete, "Dele&te", kN},
    {kCmdRename, "&Rename\tF2", kN},
    {0, "", kN},
    {kCmdProperties, "&Properties", kN},
};
const FtMenuItem kModeMenu[] = {
    {kCmdModeAscii, "&ASCII", kR},
    {kCmdModeBinary, "&Binary", kR},
    {kCmdModeAuto, "Auto &Select", kR},
};
// The two items and their order matter. OnMenuOpen and OnShowPopupMenu recognise a favourites menu
// by the command of its first item, and FillFavoritesMenu keeps exactly the first two items and
// rebuilds what follows them. The local table below is bound by the same rule.
const FtMenuItem kRemoteFavoritesMenu[] = {
    {kCmdAddFavorite, "&Add current folder to favorites", kN},
    {kCmdArrangeFavorites, "A&rrange favorites...", kN},
};
const FtMenuItem kLocalFavoritesMenu[] = {
    {kCmdAddLocalFavorite, "&Add current folder to local favorites", kN},
    {kCmdArrangeLocalFavorites, "A&rrange favorites...", kN},
};

// The array's length comes from its type, so a table can grow without a count to keep in step.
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
  // The caller owns the menu until it is attached to a menu bar or to a parent menu, which then
  // deletes it.
  auto* menu = new wxMenu;
  AppendItems(menu, items);
  return menu;
}

// The file commands (ftcommandrules.h) this window carries out.
bool IsFileCommand(int command) {
  // The favourites (40000 + i, 41000 + i) and the verbs (42000 + i).
  if (command >= kCmdFirstFavorite && command <= kCmdLastShellVerb) return true;
  // These are the single commands that the switch in DoFileCommand carries out. A command added
  // there must be added here too, or DoFileCommand turns it away at its first line and
  // UpdateFileTransferCommand does not settle its enabled state.
  static const int kCommands[] = {
      kCmdNewFolder,
      kCmdDelete,
      kCmdRename,
      kCmdProperties,
      kCmdOpen,
      kCmdViewFile,
      kCmdEditFile,
      kCmdUploadDialog,
      kCmdDownloadDialog,
      kCmdUpload,
      kCmdDownload,
      kCmdCancelTransfer,
      kCmdModeAscii,
      kCmdModeBinary,
      kCmdModeAuto,
      kCmdEditCopy,
      kCmdEditCut,
      kCmdEditPaste,
      kCmdAddFavorite,
      kCmdArrangeFavorites,
      kCmdAddLocalFavorite,
      kCmdArrangeLocalFavorites,
      kCmdRemoteNewFolder,
      kCmdRemoteDelete,
  };
  for (int c : kCommands)
    if (c == command) return true;
  return false;
}

// A setting's string list, and writing one back.
std::vector<std::string> ReadList(CConfigStorage* settings, int id) {
  // Without a settings store the result is an empty list, so callers need no null check of their
  // own before reading.
  std::vector<std::string> list;
  for (int i = 0; settings && i < settings->ListGetCount(id); ++i)
    list.push_back(settings->ListGetAt(id, i));
  return list;
}

// Replaces the whole stored list: it is emptied first and then refilled in order, because adding
// alone would append to the old entries. Without a store nothing happens.
void WriteList(CConfigStorage* settings, int id, const std::vector<std::string>& list) {
  if (!settings) return;
  settings->ListRemoveAll(id);
  for (const std::string& entry : list) settings->ListAdd(id, entry.c_str());
}

// The favourites' settings of one side.
struct FavoriteSettings {
  // Settings ids of two parallel lists: entry i of the paths and entry i of the names describe the
  // same favourite. Both must be written together and keep equal lengths.
  int paths;
  int names;
  // Favourite i of this side has the menu command first_command + i, which DoFileCommand turns
  // back into the index by subtraction.
  int first_command;
  int add_command;
};
constexpr FavoriteSettings kRemoteFavorites = {
    setting::kFolderFavorite, setting::kFavoriteDescription, kCmdFirstFavorite, kCmdAddFavorite};
constexpr FavoriteSettings kLocalFavorites = {setting::kFileTransferLocalFavorites,
                                              setting::kFileTransferLocalFavoritesDescriptions,
                                              kCmdFirstLocalFavorite, kCmdAddLocalFavorite};

// Removes every item of the menu that carries the command.
void RemoveItems(wxMenu* menu, int command) {
  // FindChildItem looks at this menu's own items and not into submenus. The loop is there because
  // one command may occur more than once, and it ends when no item with the id is left.
  int id = CommandToWxId(command);
  while (menu->FindChildItem(id)) menu->Destroy(id);
}

// The remote Cut: the copies go to the clipboard, the remote files are
// deleted once their download has ended well.
struct RemoteCutRecord {
  // Becomes null by itself when the window is destroyed, so a download that outlives its window
  // leaves no dangling pointer here.
  wxWeakRef<CFrameFileTransfer> frame;
  std::vector<std::string> sources;  // filled by the job as it starts
  // The remote folder at the moment of the Cut. The user may have moved to another folder by the
  // time the download ends, so the tree's current folder would be the wrong one to delete from.
  std::string folder;
};

// Ends a remote Cut. It takes over the record passed as context, so the record is freed on every
// return path and must not be used by the job or by RemoteCopyCommand afterwards.
void CBCutDone(int success, void* context) {
  std::unique_ptr<RemoteCutRecord> record(static_cast<RemoteCutRecord*>(context));
  // A failed download leaves the remote files where they are, since the copies on this side may be
  // incomplete. The user is told and the Cut ends here.
  if (!success) {
    ShowMessageBoxById(kIdCutDownloadFailed, kIdCutCaption, MB_OK, MB_ICONEXCLAMATION, 0);
    return;
  }
  CConfigStorage* settings = GetSettings();
  // The question depends on the user's setting. With the setting off, or with no settings store,
  // the deletion goes ahead unasked, as the download has already succeeded.
  if (settings && settings->GetBool(setting::kConfirmDelete) &&
      ShowMessageBoxById(kIdConfirmDeleteText, kIdConfirmDeleteCaption, MB_OKCANCEL,
                         MB_ICONQUESTION, 0) == IDCANCEL)
    return;
  // Fetched after the question and not before it: the message box runs its own event loop, in
  // which the window can be closed.
  CFrameFileTransfer* frame = record->frame.get();  // may have closed meanwhile
  CFileTree* tree = frame ? frame->GetFileTree() : nullptr;
  // The session is tested again because it may have ended during the download or while the
  // question was on screen. An empty source list leaves nothing to delete.
  if (tree && tree->IsSessionOpen() && !record->sources.empty())
    tree->DeleteItemsRecursive(record->folder, record->sources);
}

// A download into the local pane's folder has ended: the local list shows
// it, whatever the success (the window may have closed meanwhile).
void CBRefreshLocalList(int success, void* context) {
  (void)success;
  // The context is a raw pointer to a window that may be gone. It is only compared with the
  // windows now alive and is used through the matching list entry, so a stale pointer is not
  // dereferenced. The comparison needs CMainFrame to lie at the start of the derived object,
  // because the pointer was handed over as the derived type.
  for (CMainFrame* frame : FrameList()) {
    if (frame != context) continue;
    CLocalViewBar* local = static_cast<CFrameFileTransfer*>(frame)->GetLocalViewBar();
    if (local) local->Refresh(false);
  }
}

}  // namespace

// Adds this window's menus to the bar before handing it to the base class. A null bar skips the
// additions, and FillMenuBarFavorites then returns without doing anything if no bar is set.
void CFrameFileTransfer::SetMenuBar(wxMenuBar* menu_bar) {
  if (menu_bar) {
    int window = menu_bar->FindMenu("&Window");
    // The new menus go in front of the Window menu, or at the end of the bar if there is none.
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
    // The three inserts use the same index, and each pushes the earlier ones to the right, so they
    // run in reverse. The result reads Edit, View, Operation.
    menu_bar->Insert(at, operation, "&Operation");
    menu_bar->Insert(at, view, "&View");
    menu_bar->Insert(at, MakeMenu(kEditMenu), "&Edit");
    if (window != wxNOT_FOUND) {
      // The Window menu has moved three places. With File, Window, Help it stood at 1; after the
      // inserts Edit, View and Operation take 1 to 3 and Window is at 1 + 3 = 4.
      wxMenu* window_menu = menu_bar->GetMenu(at + 3);
      window_menu->AppendSeparator();
      window_menu->Append(CommandToWxId(kCmdNewExplorer), "New &Explorer");
    }
  }
  CMainFrame::SetMenuBar(menu_bar);
  // Removing the handler before binding it keeps a second call of SetMenuBar from leaving it bound
  // twice. On the first call there is nothing to remove, and Unbind simply returns false.
  Unbind(wxEVT_MENU_OPEN, &CFrameFileTransfer::OnMenuOpen, this);
  Bind(wxEVT_MENU_OPEN, &CFrameFileTransfer::OnMenuOpen, this);
  // Must follow the base call, because it looks the menus up through GetMenuBar.
  FillMenuBarFavorites();
}

void CFrameFileTransfer::SetAccelerators() {
  struct Key {
    int flags, code, command;
  };
  // A key arrives as a menu event with the command's id and so takes the same way through
  // TryBefore as a menu pick. Copy and Paste each have two keys. Commands that this window's own
  // handling does not know, such as kCmdSaveSettings, go on to the base class.
  static const Key kKeys[] = {
      {wxACCEL_CTRL, 'A', kCmdSelectAllFiles},  {wxACCEL_CTRL, 'C', kCmdEditCopy},
      {wxACCEL_CTRL, WXK_INSERT, kCmdEditCopy}, {wxACCEL_CTRL, 'X', kCmdEditCut},
      {wxACCEL_CTRL, 'V', kCmdEditPaste},       {wxACCEL_SHIFT, WXK_INSERT, kCmdEditPaste},
      {wxACCEL_CTRL, 'D', kCmdDownloadDialog},  {wxACCEL_CTRL, 'U', kCmdUploadDialog},
      {wxACCEL_CTRL, 'G', kCmdGoToFolder},      {wxACCEL_CTRL, 'H', kCmdHome},
      {wxACCEL_CTRL, 'N', kCmdNewFolder},       {wxACCEL_CTRL, 'O', kCmdOpen},
      {wxACCEL_CTRL, 'S', kCmdSaveSettings},    {wxACCEL_NORMAL, WXK_F2, kCmdRename},
      {wxACCEL_NORMAL, WXK_F5, kCmdRefresh},
      {wxACCEL_SHIFT, WXK_F1, kCmdContextHelp},
      {wxACCEL_SHIFT | wxACCEL_ALT, WXK_F4, kCmdHelpHere},
      {wxACCEL_NORMAL, WXK_F6, kCmdNextPane},
      {wxACCEL_SHIFT, WXK_F6, kCmdPreviousPane},
  };
  std::vector<wxAcceleratorEntry> entries;
  for (const Key& k : kKeys) entries.emplace_back(k.flags, k.code, CommandToWxId(k.command));
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

// ---- Routing --------------------------------------------------------------------

// The local pane's own commands (its toolbar's, also when its combo sits
// on the folder toolbar) go to the local pane only.
bool CFrameFileTransfer::ForwardToLocalPane(wxEvent& event) {
  static const int kLocalCommands[] = {1393, 1394, 1395, 1396, 1397, 3126, 3128, 3165, 3166};
  int command = CommandFromWxId(event.GetId());
  // The id is first turned back from wx's numbering, since the list holds plain command numbers.
  bool local = false;
  for (int c : kLocalCommands) local |= c == command;
  // The flag stops recursion: if the pane's handling sends the same kind of event up to this
  // window while the call below is running, it must not be forwarded to the pane a second time.
  if (!local || !m_localBar || m_forwardingToLocal) return false;
  wxWindow* source = wxDynamicCast(event.GetEventObject(), wxWindow);
  if (source && m_localBar->IsDescendant(source))
    return false;  // it came from inside the pane: on its way up already
  m_forwardingToLocal = true;
  // Without this an event the pane does not handle could climb through its parents back to this
  // window. ProcessEventLocally likewise keeps to the pane's own handlers.
  event.StopPropagation();
  m_localBar->GetEventHandler()->ProcessEventLocally(event);
  m_forwardingToLocal = false;
  // The event counts as handled even if the pane ignored it, so a local command does not reach
  // this window's own handling or the base class.
  return true;
}

// Runs ahead of the window's event tables. The local pane is asked first, then this window's
// commands, then the base class, and the first one that returns true ends the processing. Menu
// picks and UI updates take the same order, so the side that carries a command out is also the
// side that sets its state.
bool CFrameFileTransfer::TryBefore(wxEvent& event) {
  wxEventType type = event.GetEventType();
  if (type == wxEVT_MENU || type == wxEVT_UPDATE_UI) {
    if (ForwardToLocalPane(event)) return true;
  }
  if (type == wxEVT_MENU) {
    if (DoFileTransferCommand(CommandFromWxId(event.GetId()))) return true;
  } else if (type == wxEVT_UPDATE_UI) {
    if (UpdateFileTransferCommand(CommandFromWxId(event.GetId()),
                                  static_cast<wxUpdateUIEvent&>(event)))
      return true;
  }
  return CMainFrame::TryBefore(event);
}

bool CFrameFileTransfer::DoFileTransferCommand(int command) {
  // File commands come first. DoFileCommand returns true for a disabled one as well, so such a
  // command stops here and is not tried as something else further down.
  if (DoFileCommand(command)) return true;
  if (command >= kCmdArrangeByName && command <= kCmdArrangeByDate) {
    ArrangeCommand(command);
    return true;
  }
  int mode = ListDisplayModeOfCommand(command);
  // ListDisplayModeOfCommand gives a negative value for commands that are not view modes. A view
  // mode is consumed even when there is no remote list to apply it to.
  if (mode >= 0) {
    if (m_fileList) SetListViewMode(mode);
    return true;
  }
  switch (command) {
    case kCmdConnect:
      // Enter or Space without a connection, also from the local pane.
      if (!m_connect) return false;
      m_connect();
      return true;
    case kCmdRefresh: RefreshCommand(); return true;
    case kCmdRemoteRefresh:
      // Kept apart from kCmdRefresh because that one is useful offline too: RefreshCommand reloads
      // the local pane without a session.
      if (IsOpen()) RefreshCommand();
      return true;
    case kCmdUp:
    case kCmdRemoteUp:
      // The test is the one that greys out the menu item, so a request with no parent folder to go
      // to is swallowed without effect.
      if (UpEnabled(command)) UpCommand();
      return true;
    case kCmdRoot:
    case kCmdRemoteRoot: RootCommand(); return true;
    case kCmdHome:
    case kCmdRemoteHome: HomeCommand(); return true;
    case kCmdGoToFolder: GoToFolderCommand(); return true;
    case kCmdShowRootFolder: ShowRootFolderCommand(); return true;
    case kCmdShowHiddenFiles: ShowHiddenFilesCommand(); return true;
    case kCmdSelectAllFiles: SelectAllCommand(); return true;
    case kCmdViewToolbarAlt: return DoBarCommand(kCmdViewToolbarAlt);
    case kCmdViewFileBar: ToggleFileBar(); return true;
    case kCmdViewLocal: ShowPane(kPaneNameLocalBar, !IsPaneShown(kPaneNameLocalBar)); return true;
    case kCmdViewTransfer:
      ShowPane(kPaneNameTransferBar, !IsPaneShown(kPaneNameTransferBar));
      return true;
    case kCmdToggleRemoteFolders:
    case kCmdViewRemoteFolders: ToggleRemoteFolders(); return true;
    case kCmdNewExplorer: NewExplorerCommand(); return true;
    // The panes are this window's panes: F6 and Shift+F6 move the focus as
    // Tab and Shift+Tab do.
    case kCmdNextPane:
    // One call serves both directions; the argument is true for going backwards.
    case kCmdPreviousPane: CycleFocus(command == kCmdPreviousPane); return true;
    case kCmdHelpHere: ShowHelp(GetHelpContext()); return true;
  }
  return false;
}

// The counterpart of DoFileTransferCommand for menu and toolbar state. Returning true means the
// state is settled and the base class is not asked, so a command added there needs its case here
// too.
bool CFrameFileTransfer::UpdateFileTransferCommand(int command, wxUpdateUIEvent& event) {
  if (IsFileCommand(command)) {
    // Uses the same state and the same rule as DoFileCommand, so an item that looks enabled is one
    // that will run.
    event.Enable(IsFileCommandEnabled(command, GetFileCommandState(command)));
    if (command >= kCmdModeAscii && command <= kCmdModeAuto) {
      CConfigStorage* settings = GetSettings();
      int mode = settings ? settings->GetInt(setting::kTransferMode) : -1;
      // Called for each of the three mode items in turn, so it also clears the two that do not
      // match the stored mode.
      event.Check(command == TransferModeCommand(mode));
    }
    return true;
  }
  int pane = m_lastFocusedPane;
  bool remote = IsRemotePane(pane);
  if (command >= kCmdArrangeByName && command <= kCmdArrangeByDate) {
    event.Enable(m_fileList != nullptr);
    // Only the matching item is checked, because checking one radio item clears the others of its
    // group. A sort column of 2, for instance, checks the item with the id kCmdArrangeByName + 2.
    if (m_fileList && command == kCmdArrangeByName + m_fileList->GetSortColumn()) event.Check(true);
    return true;
  }
  int mode = ListDisplayModeOfCommand(command);
  if (mode >= 0) {
    event.Enable(m_fileList != nullptr);
    if (m_fileList && mode == m_fileList->GetViewMode()) event.Check(true);
    return true;
  }
  switch (command) {
    case kCmdRefresh: event.Enable(true); return true;
    case kCmdRemoteRefresh:
    case kCmdRemoteRoot:
    case kCmdRemoteHome: event.Enable(IsOpen()); return true;
    case kCmdUp:
    case kCmdRemoteUp: event.Enable(UpEnabled(command)); return true;
    case kCmdRoot:
    case kCmdHome:
    // These three act on the side that had the focus, and only the remote side needs a session for
    // them.
    case kCmdGoToFolder: event.Enable(!remote || IsOpen()); return true;
    case kCmdShowRootFolder:
      event.Enable(IsOpen());
      // Taken from the tree and not from the stored setting, so the tick shows what is on display.
      event.Check(m_fileTree && m_fileTree->IsRootShown());
      return true;
    case kCmdShowHiddenFiles:
      event.Enable(IsOpen());
      event.Check(m_fileTree && m_fileTree->GetShowHidden());
      return true;
    case kCmdSelectAllFiles:
    case kCmdNewExplorer: event.Enable(true); return true;
    case kCmdViewToolbarAlt:
      event.Enable(GetMainToolBar() != nullptr);
      event.Check(IsBarShown(GetMainToolBar()));
      return true;
    case kCmdViewFileBar: {
      CFileToolBar* local_bar = GetLocalComboToolBar();
      // The local folder combo may share this window's folder toolbar or have a toolbar of its
      // own. The tick stands for both: it needs the pane shown and, if the local toolbar is a
      // separate one, that one shown as well.
      bool local_shown = local_bar == m_folderBar || !local_bar || local_bar->IsShown();
      event.Check(IsPaneShown(kPaneNameFileBar) && local_shown);
      return true;
    }
    case kCmdViewLocal: event.Check(IsPaneShown(kPaneNameLocalBar)); return true;
    case kCmdViewTransfer: event.Check(IsPaneShown(kPaneNameTransferBar)); return true;
    case kCmdToggleRemoteFolders:
    case kCmdViewRemoteFolders: event.Check(IsPaneShown(kPaneNameRemoteFolders)); return true;
  }
  return false;
}

// ---- Navigation ------------------------------------------------------------------

bool CFrameFileTransfer::UpEnabled(int command) {
  int pane = GetFocusedPane();
  std::string folder = GetCurrentRemoteFolder();
  // The remote side can go up from "/home" but not from "/", and not from an empty folder, which
  // means none is known.
  bool remote_up = IsOpen() && !folder.empty() && folder != "/";
  // For this command the focused pane does not count. The tree's selection decides instead: it
  // must exist and must not be the root item, which has no parent to go to.
  if (command == 3198) {
    wxTreeItemId item = m_fileTree->GetSelection();
    return remote_up && item.IsOk() && item != m_fileTree->GetRootItem();
  }
  if (IsRemotePane(pane)) return remote_up;
  std::string local = GetLocalFolder();
  // The local side follows the same rule without needing a session.
  return !local.empty() && local != "/";
}

void CFrameFileTransfer::UpCommand() {
  if (IsRemotePane(GetFocusedPane())) {
    // A session that is busy with another request counts as unavailable here, and the step is
    // dropped without a message. The other remote navigation commands use the same test.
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
    // The local home is the pane's own affair; the remote one comes from a setting.
    m_localBar->GoHome();
    return;
  }
  if (!IsOpenAndIdle()) return;
  CConfigStorage* settings = GetSettings();
  m_fileTree->GoToFolder(settings ? settings->GetCString(setting::kDefaultRemoteDirectory)
                                  : std::string());
}

void CFrameFileTransfer::RefreshCommand() {
  // The tree is left alone without a session, while the local pane is reloaded in either case.
  if (IsOpen()) m_fileTree->Refresh(nullptr);
  m_localBar->Refresh(true);
}

void CFrameFileTransfer::GoToFolderCommand() {
  if (!IsRemotePane(GetFocusedPane())) {
    CDlgGotoFolder dialog(this);
    dialog.local = true;
    dialog.text = m_localBar->GetCurrentFolder();
    if (dialog.DoModal() != IDOK) return;
    // The path is recorded before the move is tried, so one that cannot be opened is still in the
    // history to be picked and corrected.
    AddLocalHistory(dialog.text);
    m_localBar->GoToFolder(dialog.text);
    return;
  }
  if (!IsOpenAndIdle()) return;
  CDlgGotoFolder dialog(this);
  dialog.text = m_fileTree->GetCurrentFolder();
  // The session is tested a second time because the dialog runs its own event loop, in which the
  // connection can end or become busy.
  if (dialog.DoModal() != IDOK || !IsOpenAndIdle()) return;
  AddRemoteHistory(dialog.text);
  m_fileTree->GoToFolder(dialog.text);
}

void CFrameFileTransfer::OnOpenFolderFailed() {
  // Tells two origins apart. After a choice from the remote combo the focus goes back there, and
  // the flag is cleared so that the next failure is judged afresh. Any other failure brings the
  // dialog up again, through CallAfter, so that it opens once the current handler has returned and
  // not inside the failure report.
  if (m_comboNavigationPending) {
    m_comboNavigationPending = false;
    m_folderBar->FocusCombo(kIdRemoteCombo);
    return;
  }
  // The user may correct the path.
  CallAfter([this]() { GoToFolderCommand(); });
}

void CFrameFileTransfer::ShowRootFolderCommand() {
  if (IsOpenAndIdle()) m_fileTree->ResetTree(!m_fileTree->IsRootShown(), nullptr);
  // Stores what the tree shows now and not what was asked for. If the toggle was dropped because
  // the session was busy, the unchanged state is written back. ShowHiddenFilesCommand does the
  // same.
  if (CConfigStorage* settings = GetSettings())
    settings->SetBool(setting::kShowRootFolder, m_fileTree->IsRootShown());
}

void CFrameFileTransfer::ShowHiddenFilesCommand() {
  if (IsOpenAndIdle()) m_fileTree->SetShowHidden(!m_fileTree->GetShowHidden());
  if (CConfigStorage* settings = GetSettings())
    settings->SetBool(setting::kShowHiddenFiles, m_fileTree->GetShowHidden());
}

void CFrameFileTransfer::NewExplorerCommand() {
  std::string folder = GetLocalFolder();
  // With no local folder known the root folder is opened.
  platform::ShellOpen(folder.empty() ? "/" : folder);
}

// ---- View --------------------------------------------------------------------------

void CFrameFileTransfer::SetListViewMode(int mode) {
  // The order is the meaning of the stored number: 0 icons, 1 small icons, 2 list, 3 details.
  // Reordering it would change what saved settings mean.
  static const long kStyles[] = {wxLC_ICON, wxLC_SMALL_ICON, wxLC_LIST, wxLC_REPORT};
  if (CConfigStorage* settings = GetSettings()) settings->SetInt(setting::kListDisplayMode, mode);
  m_fileList->SetViewMode(mode);
  m_localBar->SetViewStyle(kStyles[mode]);
}

void CFrameFileTransfer::ApplyListDisplayMode() {
  CConfigStorage* settings = GetSettings();
  // Without settings the details view, mode 3, is used.
  int mode = settings ? settings->GetInt(setting::kListDisplayMode) : 3;
  // The number is turned into a command and back again, so SetListViewMode gets a mode derived
  // from a menu command and does not index its table with the raw stored value.
  if (m_fileList) SetListViewMode(ListDisplayModeOfCommand(ListDisplayModeCommand(mode)));
}

void CFrameFileTransfer::ArrangeCommand(int command) {
  if (!m_fileList) return;
  // The first arrange command gives column 0, the next id column 1 and so on. This ties the
  // command ids to the column order of both lists.
  int column = command - kCmdArrangeByName;
  m_fileList->SortByColumn(column);
  if (CLocalFileList* local = m_localBar->GetList()) local->SortByColumn(column);
}

void CFrameFileTransfer::SelectAllCommand() {
  wxWindow* focus = wxWindow::FindFocus();
  // A folder combo being typed into selects its own text, as with Cut/Copy/Paste.
  for (int pane : {kPaneRemoteCombo, kPaneLocalCombo}) {
    // The combos are tested before the panes because the local one may lie inside the local pane.
    // Tested later, Select All while typing a path would select files instead.
    wxWindow* combo = GetPaneWindow(pane);
    if (!WindowHasFocus(combo, focus)) continue;
    if (auto* text = wxDynamicCast(combo, wxComboBox)) text->SelectAll();
    // The search ends here even if the window is not a combo box, so files are not selected behind
    // a folder field that has the focus.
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
  // The remote list is the default for every other focus, including the remote tree.
  m_fileList->SelectAll();
}

void CFrameFileTransfer::ToggleFileBar() {
  CFileToolBar* local_bar = GetLocalComboToolBar();
  // The local combo's toolbar decides the direction, and then both bars take the same state, which
  // also evens out a case where just one of them was visible.
  bool show = !(local_bar && local_bar->IsShown());
  // When the combo sits on this window's own folder toolbar, the pane below covers it and there is
  // no second bar to switch.
  if (local_bar && local_bar != m_folderBar) local_bar->Show(show);
  PaneManager().GetPane(kPaneNameFileBar).Show(show);
  // The qualified name asks for a plain repaint. The unqualified one would mean the local pane's
  // own Refresh, which takes its argument differently.
  m_localBar->wxWindow::Refresh();
  RefreshBars();
  m_localBar->RecalcLayout();
}

void CFrameFileTransfer::ToggleRemoteFolders() {
  wxAuiPaneInfo& pane = PaneManager().GetPane(kPaneNameRemoteFolders);
  bool show = !pane.IsShown();
  // A pane whose content has no width would open too narrow to see, so it gets the default width
  // first. The -1 leaves the height to the layout.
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
  // The result may be m_folderBar itself or a toolbar of the local pane, depending on where the
  // combo sits at the moment. Callers ask again each time and do not keep the pointer.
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

// Records a path in one side's history and shows it in that side's combo. It does nothing without
// a combo or a settings store; the callers pass on the result of a dynamic cast, which may be
// null.
void CFrameFileTransfer::AddHistory(int setting_id, wxComboBox* combo, const std::string& path) {
  CConfigStorage* settings = GetSettings();
  if (!combo || !settings) return;
  std::vector<std::string> history;
  for (int i = 0; i < settings->ListGetCount(setting_id); ++i)
    history.push_back(settings->ListGetAt(setting_id, i));
  // The stored list is rewritten only when AddFolderHistory returns true, which spares the
  // settings a needless write.
  if (AddFolderHistory(&history, path)) {
    settings->ListRemoveAll(setting_id);
    for (const std::string& entry : history) settings->ListAdd(setting_id, entry.c_str());
  }
  FillCombo(setting_id, combo);
  // Must come after FillCombo, which puts the earlier text back into the field.
  combo->SetValue(wxString::FromUTF8(path));
}

void CFrameFileTransfer::FillCombo(int setting_id, wxComboBox* combo) {
  CConfigStorage* settings = GetSettings();
  if (!combo) return;
  // Clearing and filling a combo can raise its events. While this flag is set the combo handlers
  // return at once, so a refill does not start a navigation.
  m_fillingCombo = true;
  // Saved because Clear empties the edit field too; it is put back below so that a path being
  // typed survives the refill.
  wxString text = combo->GetValue();
  combo->Clear();
  std::vector<std::string> history;
  if (settings)
    for (int i = 0; i < settings->ListGetCount(setting_id); ++i)
      history.push_back(settings->ListGetAt(setting_id, i));
  for (const std::string& entry : FolderHistoryComboEntries(history))
    combo->Append(wxString::FromUTF8(entry));
  // ChangeValue, unlike SetValue, sends no text event.
  combo->ChangeValue(text);
  m_fillingCombo = false;
}

void CFrameFileTransfer::AddRemoteHistory(const std::string& path) {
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
  // FillCombo has kept the old text, so the current folder is put over it afterwards, and only
  // with a session, since otherwise there is no remote folder to show.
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
  // Read before the navigation starts, because moving to another folder may change the combo's
  // text. The same string then goes into the history.
  std::string text = GetRemoteComboText();
  m_fileTree->GoToFolder(text);
  AddRemoteHistory(text);
}

void CFrameFileTransfer::OnRemoteComboSelected(wxCommandEvent& event) {
  if (m_fillingCombo || !IsOpenAndIdle()) return;
  // Set before the call because the failure report may come at any time after it.
  // OnOpenFolderFailed then returns the focus to the combo and does not open the dialog.
  m_comboNavigationPending = true;
  m_fileTree->GoToFolder(event.GetString().ToStdString(wxConvUTF8));
  m_folderBar->FocusCombo(kIdRemoteCombo);
}

void CFrameFileTransfer::OnLocalComboCommand(wxCommandEvent&) {
  if (m_fillingCombo || !m_localBar) return;
  m_localBar->OnQuickChangeFolder();
}

// ---- File commands ------------------------------------------------------------------

SshFileClient CFrameFileTransfer::GetFileClient() {
  return m_fileTree ? m_fileTree->GetFileClient() : nullptr;
}

// Collects everything that decides whether a file command may run. UpdateFileTransferCommand and
// DoFileCommand both use it. Each part is guarded by itself, so a missing pane, list or session
// just leaves its fields off and does not spoil the rest.
FileCommandState CFrameFileTransfer::GetFileCommandState(int command) {
  FileCommandState s;
  s.pane = GetFocusedPane();
  s.open = IsOpen();
  CLocalFileList* local = m_localBar ? m_localBar->GetList() : nullptr;
  s.local_list_selection = local && local->HasSelection();
  s.local_label_edit = local && local->IsEditingLabel();
  // Finds the first selected row, or -1 if there is none. With several rows selected, the folder
  // test below describes the first one only.
  long row = m_fileList ? m_fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) : -1;
  CFileEntry* entry = row >= 0 ? m_fileList->GetRowEntry(row) : nullptr;
  s.remote_list_selection = row >= 0;
  s.first_remote_is_folder = entry && entry->folder;
  s.remote_label_edit = m_fileList && m_fileList->IsEditingLabel();
  s.tree_rename = m_fileTree && m_fileTree->IsLabelEditPending();
  s.local_pane_visible = IsLocalPaneVisible();
  s.local_folder_known = m_localBar && !m_localBar->GetCurrentFolder().empty();
  // Filled in only with an open session that has a file client; otherwise the field keeps its
  // initial value.
  if (s.open && GetFileClient())
    s.sftp_version = static_cast<int>(ssh_file_client_get_version(GetFileClient()));
  s.running_jobs = CFileTransfer::RunningJobCount();
  // The clipboard fields are set for Paste alone, so the rule for any other command must not
  // depend on them.
  if (command == kCmdEditPaste) {
    // As last announced: asking the clipboard here would wait for its
    // owner in a nested loop on every idle pass.
    ClipboardOffer offer = CurrentClipboardOffer();
    s.clipboard_files = offer.files;
    s.clipboard_text = offer.text;
  }
  return s;
}

bool CFrameFileTransfer::DoFileCommand(int command) {
  // False means the command belongs to someone else. From here on the result is true, even when
  // the command is disabled or has no effect, so that it goes no further.
  if (!IsFileCommand(command)) return false;
  // A command that is not enabled is not run (accelerators come here too).
  if (!IsFileCommandEnabled(command, GetFileCommandState(command))) return true;
  if (command >= kCmdFirstShellVerb && command <= kCmdLastShellVerb) {
    std::string verb;
    // With a null menu AddShellVerbs looks up the verb behind the number for the file selected
    // now. It returns false if the selection no longer offers that many verbs, and nothing is
    // opened.
    if (AddShellVerbs(nullptr, command, &verb)) m_fileList->OpenSelectedFileWithVerb(verb);
    return true;
  }
  // The three number ranges are tested from the top down, so each test needs only its own lower
  // limit to tell its range apart. With the starts at 40000, 41000 and 42000, command 41005 opens
  // local favourite 5.
  if (command >= kCmdFirstLocalFavorite && command < kCmdFirstShellVerb) {
    OpenFavorite(true, command - kCmdFirstLocalFavorite);
    return true;
  }
  if (command >= kCmdFirstFavorite && command < kCmdFirstLocalFavorite) {
    OpenFavorite(false, command - kCmdFirstFavorite);
    return true;
  }
  switch (command) {
    case kCmdDelete:
    case kCmdRemoteDelete: DeleteCommand(command); break;
    case kCmdNewFolder:
    case kCmdRemoteNewFolder: NewFolderCommand(command); break;
    case kCmdRename: RenameCommand(); break;
    case kCmdProperties: PropertiesCommand(); break;
    case kCmdOpen:
    case kCmdViewFile:
    case kCmdEditFile: OpenViewEditCommand(command); break;
    case kCmdUploadDialog: UploadDialogCommand(); break;
    case kCmdDownloadDialog: DownloadDialogCommand(); break;
    case kCmdUpload: OnUpload(); break;
    case kCmdDownload: OnDownload(); break;
    case kCmdCancelTransfer: CancelTransfers(); break;
    case kCmdModeAscii:
    case kCmdModeBinary:
    case kCmdModeAuto:
      // The mode is stored as the distance from the ASCII command, so the ids of the three mode
      // commands must stay next to each other in this order. UpdateFileTransferCommand turns the
      // number back into a command.
      if (CConfigStorage* settings = GetSettings())
        settings->SetInt(setting::kTransferMode, command - kCmdModeAscii);
      break;
    case kCmdEditCopy:
    case kCmdEditCut:
    case kCmdEditPaste: ClipboardCommand(command); break;
    case kCmdAddFavorite: AddFavoriteCommand(false); break;
    case kCmdAddLocalFavorite: AddFavoriteCommand(true); break;
    case kCmdArrangeFavorites:
    case kCmdArrangeLocalFavorites:
      // The page must be chosen before the dialog is opened by the next call.
      SelectSettingsPage(command == kCmdArrangeLocalFavorites ? kStrLocalFavoritesPage
                                                              : kStrRemoteFavoritesPage);
      CSshClientApp::Get().OnSettings();
      break;
  }
  return true;
}

// The remote folder toolbar's New Folder and Delete act on the remote side
// even when a local pane had the focus last.
static int RemotePaneOf(int pane) {
  // The tree stays the tree; any other pane, local ones included, becomes the remote list.
  return pane == kPaneRemoteTree ? kPaneRemoteTree : kPaneRemoteList;
}

void CFrameFileTransfer::DeleteCommand(int command) {
  m_fileTree->ResetYesToAll();
  int pane = GetFocusedPane();
  // The remote toolbar's button must not delete local files merely because a local pane had the
  // focus last.
  if (command == kCmdRemoteDelete) pane = RemotePaneOf(pane);
  switch (pane) {
    case kPaneLocalTree:
      if (CLocalFileTree* tree = m_localBar->GetTree()) tree->InvokeVerb("delete");
      return;
    case kPaneLocalList: m_localBar->DeleteSelection(); return;
    case kPaneRemoteTree:
      if (!IsOpenAndIdle()) return;
      m_fileTree->ResetYesToAll();
      m_fileTree->DeleteSelectedFolder();
      return;
    case kPaneRemoteList: {
      if (!IsOpenAndIdle()) return;
      CConfigStorage* settings = GetSettings();
      // One question covers the whole selection. Anything but OK, such as closing the box, leaves
      // the files alone.
      if (settings && settings->GetBool(setting::kConfirmDelete) &&
          ShowMessageBoxById(kIdConfirmDeleteText, kIdConfirmDeleteCaption, MB_OKCANCEL,
                             MB_ICONQUESTION, 0) != IDOK)
        return;
      // Tested again because the session may have ended or become busy while the question was
      // open.
      if (IsOpenAndIdle()) m_fileTree->DeleteNextSelected();
      return;
    }
  }
}

void CFrameFileTransfer::NewFolderCommand(int command) {
  int pane = GetFocusedPane();
  // As with Delete, the remote toolbar's button creates the folder on the remote side whatever
  // pane has the focus.
  if (command == kCmdRemoteNewFolder) pane = RemotePaneOf(pane);
  if (!IsRemotePane(pane)) {
    m_localBar->NewFolder();
    return;
  }
  if (!IsOpenAndIdle()) return;
  if (pane == kPaneRemoteTree)
    m_fileTree->StartNewFolder();
  else
    m_fileList->StartNewFolder();
}

void CFrameFileTransfer::RenameCommand() {
  // There is no case for the local tree, so Rename does nothing there.
  switch (GetFocusedPane()) {
    case kPaneLocalList: m_localBar->Rename(); return;
    case kPaneRemoteTree: m_fileTree->StartRename(); return;
    case kPaneRemoteList: m_fileList->StartRename(); return;
  }
}

void CFrameFileTransfer::PropertiesCommand() {
  switch (GetFocusedPane()) {
    case kPaneLocalTree:
      if (CLocalFileTree* tree = m_localBar->GetTree()) tree->ShowProperties();
      return;
    case kPaneLocalList: m_localBar->GetList()->ShowProperties(); return;
    case kPaneRemoteTree:
    case kPaneRemoteList: ShowRemoteProperties(); return;
  }
}

void CFrameFileTransfer::OpenViewEditCommand(int command) {
  if (!IsOpen()) return;
  // Only the first selected row is used, however many are selected.
  long row = m_fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  CFileEntry* entry = row >= 0 ? m_fileList->GetRowEntry(row) : nullptr;
  if (!entry) return;
  if (entry->folder) {
    // A folder is opened by selecting it in the tree, for both Open and View. There is nothing to
    // edit in a folder, so Edit leaves it alone.
    if (command != kCmdEditFile) m_fileTree->SelectChildByName(entry->name);
    return;
  }
  if (command == kCmdOpen)
    m_fileList->OpenSelectedFile();
  else if (command == kCmdViewFile)
    m_fileList->OpenRemoteFile(0);
  else
    m_fileList->EditSelectedFile();
}

// A job that an entry point did not start (busy, cancelled, invalid) is the
// command's to delete; a started one deletes itself when it ends.
static void DropUnstartedJob(CFileTransfer* job, int result) {
  // Result 2 is the one that means the job did not start. With any other result the job may
  // already have deleted itself, so callers must not touch the pointer after this.
  if (result == 2) delete job;
}

void CFrameFileTransfer::UploadDialogCommand() {
  if (!IsOpen()) return;
  auto* job = new CFileTransfer(this);
  int result = job->UploadDialog(GetFileClient(), GetCurrentRemoteFolder());
  DropUnstartedJob(job, result);
  // Result 1 asks for both sides to be read again, so that the uploaded files appear. The job
  // itself is not used any more at this point.
  if (result == 1) RefreshCommand();
}

void CFrameFileTransfer::DownloadDialogCommand() {
  int pane = GetFocusedPane();
  if (!IsOpen() || (pane != kPaneRemoteTree && pane != kPaneRemoteList)) return;
  auto* job = new CFileTransfer(this);
  // The list is passed only when it has the focus. From the tree the pointer is null, and the job
  // gets just the current remote folder.
  DropUnstartedJob(job, job->DownloadDialog(GetFileClient(), GetCurrentRemoteFolder(),
                                            pane == kPaneRemoteList ? m_fileList : nullptr,
                                            std::string()));
}

void CFrameFileTransfer::OnUpload() {
  if (!IsOpen()) return;
  // The sources come from the folder selected in the local tree if that has the focus, and
  // otherwise from the local list's selection. An empty choice returns before any job is created.
  std::vector<std::string> sources;
  if (GetFocusedPane() == kPaneLocalTree) {
    CLocalFileTree* tree = m_localBar->GetTree();
    std::string folder = tree ? tree->GetSelectedPath() : std::string();
    if (folder.empty()) return;
    sources.push_back(folder);
  } else if (!m_localBar->HasSelection() || !m_localBar->GetSelectedPaths(&sources)) {
    return;
  }
  auto* job = new CFileTransfer(this);
  job->UploadFiles(GetFileClient(), sources, GetCurrentRemoteFolder());
}

void CFrameFileTransfer::OnDownload() {
  std::string local = m_localBar ? m_localBar->GetCurrentFolder() : std::string();
  // A direct download needs a visible local folder as its target. Without one the dialog command
  // takes over.
  if (!IsLocalPaneVisible() || local.empty()) {
    DownloadDialogCommand();
    return;
  }
  int pane = GetFocusedPane();
  if (!IsOpen() || (pane != kPaneRemoteTree && pane != kPaneRemoteList)) return;
  auto* job = new CFileTransfer(this);
  // Same call as in DownloadDialogCommand but with the local pane's folder as target. The window
  // goes along as a raw pointer, which CBRefreshLocalList checks against the living windows before
  // it uses it.
  DropUnstartedJob(job, job->DownloadDialog(GetFileClient(), GetCurrentRemoteFolder(),
                                            pane == kPaneRemoteList ? m_fileList : nullptr,
                                            local, CBRefreshLocalList, this));
}

// ---- Clipboard ----------------------------------------------------------------------

// Copy, Cut or Paste of text: a label being edited in the remote list, or
// any text field that has the focus (a folder combo, a local label edit).
bool CFrameFileTransfer::TextClipboardCommand(int command) {
  if (m_fileList && m_fileList->IsEditingLabel()) {
    // The edit control's own codes: 0 copies, 1 pastes and 2 cuts.
    m_fileList->SendEditCommand(command == kCmdEditCopy ? 0 : command == kCmdEditPaste ? 1 : 2);
    return true;
  }
  wxWindow* focus = wxWindow::FindFocus();
  wxTextEntry* text = nullptr;
  if (auto* field = wxDynamicCast(focus, wxTextCtrl)) text = field;
  if (auto* combo = wxDynamicCast(focus, wxComboBox)) text = combo;
  if (!text) {
    // The combo's own entry may hold the focus: its combo is the parent.
    for (int pane : {kPaneRemoteCombo, kPaneLocalCombo}) {
      wxWindow* combo = GetPaneWindow(pane);
      if (combo && WindowHasFocus(combo, focus)) text = wxDynamicCast(combo, wxComboBox);
    }
  }
  // False means no text is being edited, and ClipboardCommand goes on to treat the request as one
  // about files.
  if (!text) return false;
  if (command == kCmdEditCopy)
    text->Copy();
  else if (command == kCmdEditCut)
    text->Cut();
  else
    text->Paste();
  return true;
}

void CFrameFileTransfer::ClipboardCommand(int command) {
  // Text has precedence. Otherwise Ctrl+X while editing a path or a name would cut the selected
  // files.
  if (TextClipboardCommand(command)) return;
  int pane = GetFocusedPane();
  if (pane == kPaneRemoteTree || pane == kPaneRemoteList) {
    if (command == kCmdEditPaste)
      PasteIntoRemoteFolder();
    else
      RemoteCopyCommand(command == kCmdEditCut);
    return;
  }
  // The local panes hand the request to the shell by verb name, while the remote side above needs
  // transfers of its own.
  const char* verb = command == kCmdEditCopy ? "copy" : command == kCmdEditCut ? "cut" : "paste";
  if (pane == kPaneLocalList) {
    m_localBar->GetList()->InvokeVerb(verb);
  } else if (pane == kPaneLocalTree) {
    if (CLocalFileTree* tree = m_localBar->GetTree()) tree->InvokeVerb(verb);
  }
}

void CFrameFileTransfer::RemoteCopyCommand(bool cut) {
  if (!IsOpen()) return;
  // Null when the tree has the focus, as for downloads.
  CFileList* list = GetFocusedPane() == kPaneRemoteList ? m_fileList : nullptr;
  auto* job = new CFileTransfer(this);
  if (!cut) {
    // A plain copy has nothing to do once it ends, so it gets no callback, no context and no list
    // to fill with sources.
    DropUnstartedJob(job, job->CopyToClipboard(GetFileClient(), GetCurrentRemoteFolder(), list,
                                               nullptr, CFileTransfer::kModeClipboard, false,
                                               nullptr, nullptr, nullptr));
    return;
  }
  // The copies of a Cut are the only ones once the server's files are
  // gone: they stay until the program ends.
  auto* record = new RemoteCutRecord;
  record->frame = this;
  // Taken once and used for the job as well, so that the download and the later deletion refer to
  // the same folder.
  record->folder = GetCurrentRemoteFolder();
  int result = job->CopyToClipboard(GetFileClient(), record->folder, list, nullptr,
                                    CFileTransfer::kModeClipboard, true, CBCutDone, record,
                                    &record->sources);
  // A job that did not start will not call CBCutDone, so the record is freed here. In every other
  // case the callback owns it and may already have freed it, so it must not be read after the call
  // above.
  if (result == 2) delete record;
  DropUnstartedJob(job, result);
}

void CFrameFileTransfer::PasteIntoRemoteFolder() {
  // The conditions run from left to right: opening is tried only with a session and when this
  // program does not already hold the clipboard. If opening fails there is nothing to close.
  if (!IsOpen() || wxTheClipboard->IsOpened() || !wxTheClipboard->Open()) return;
  std::vector<std::string> paths;
  if (wxTheClipboard->IsSupported(wxDF_FILENAME)) {
    wxFileDataObject files;
    if (wxTheClipboard->GetData(files))
      for (const wxString& name : files.GetFilenames())
        paths.push_back(name.ToStdString(wxConvUTF8));
  }
  // Closed before the upload starts, so that other programs can use the clipboard during the
  // transfer. The paths have been copied out by then.
  wxTheClipboard->Close();
  // No file names on the clipboard means no job is created.
  if (paths.empty()) return;
  auto* job = new CFileTransfer(this);
  DropUnstartedJob(job, job->UploadDroppedFiles(GetFileClient(), GetCurrentRemoteFolder(), paths));
}

// ---- Favourite folders ------------------------------------------------------------

void CFrameFileTransfer::AddFavoriteCommand(bool local) {
  const FavoriteSettings& side = local ? kLocalFavorites : kRemoteFavorites;
  CConfigStorage* settings = GetSettings();
  if (!settings) return;
  std::string folder = local ? m_localBar->GetCurrentFolder() : GetCurrentRemoteFolder();
  std::vector<std::string> paths = ReadList(settings, side.paths);
  // Checked before the dialog, so that the user is not asked for a name that could not be stored.
  // The directory test is skipped for an empty folder.
  switch (CheckFavoriteAdd(paths.size(), local, !folder.empty() && IsLocalDirectory(folder))) {
    case kFavoriteFull:
      ShowMessageBoxById(kIdFavoritesFull, 0, MB_OK, MB_ICONEXCLAMATION, 0);
      return;
    case kFavoriteSpecialFolder:
      ShowMessageBoxById(kIdSpecialFolder, 0, MB_OK, MB_ICONEXCLAMATION, 0);
      return;
    case kFavoriteAsk: break;
  }
  CDlgFavorite dialog(this);
  // The path serves as the first suggestion for the name.
  dialog.name = folder;
  dialog.folder_path = folder;
  if (dialog.DoModal() != IDOK) return;
  std::vector<std::string> names = ReadList(settings, side.names);
  // Favourites are paired by index, so lists of different lengths cannot be matched. They are
  // emptied before the new pair is added, or the new name would land beside the wrong path.
  EmptyMismatchedFavorites(&paths, &names);
  // If the pair is not accepted, the stored lists stay as they were.
  if (!AddFavorite(&paths, &names, dialog.folder_path, dialog.name)) return;
  WriteList(settings, side.paths, paths);
  WriteList(settings, side.names, names);
  // Makes the new entry appear in the menu bar without waiting for the menu to be opened.
  FillMenuBarFavorites();
}

void CFrameFileTransfer::OpenFavorite(bool local, int index) {
  const FavoriteSettings& side = local ? kLocalFavorites : kRemoteFavorites;
  std::vector<std::string> paths = ReadList(GetSettings(), side.paths);
  // The menu may be older than the settings, which the settings dialog can change. With three
  // favourites stored, index 2 is the last one accepted and 3 is ignored.
  if (index < 0 || static_cast<size_t>(index) >= paths.size()) return;
  const std::string& path = paths[static_cast<size_t>(index)];
  if (local) {
    if (!m_localBar) return;
    m_localBar->GoToFolder(path);
    SetLocalComboText(path);
    return;
  }
  if (!IsOpen()) return;
  m_fileTree->GoToFolder(path);
  // Puts the chosen path into the combo without adding it to the history.
  SetRemoteComboText(path);
}

// The favourites menu: its own items (add, arrange), then a separator and
// one item per favourite.  Lists of different lengths are emptied first.
void CFrameFileTransfer::FillFavoritesMenu(wxMenu* menu, bool local) {
  const FavoriteSettings& side = local ? kLocalFavorites : kRemoteFavorites;
  // Everything from position 2 on is removed first, so repeated calls rebuild the list and do not
  // lengthen it.
  CConfigStorage* settings = GetSettings();
  while (menu->GetMenuItemCount() > 2) menu->Destroy(menu->FindItemByPosition(2));
  std::vector<std::string> paths = ReadList(settings, side.paths);
  std::vector<std::string> names = ReadList(settings, side.names);
  if (EmptyMismatchedFavorites(&paths, &names)) {
    WriteList(settings, side.paths, paths);
    WriteList(settings, side.names, names);
  }
  // Added even when there are no favourites; the next call removes it together with the entries.
  menu->AppendSeparator();
  // The limit keeps the numbers inside their range: remote entries end at 40999, just below the
  // first local favourite at 41000. A larger number would be taken for a command of the next
  // range.
  for (size_t i = 0; i < names.size() && i < 1000; ++i)
    menu->Append(CommandToWxId(side.first_command + static_cast<int>(i)),
                 wxString::FromUTF8(local ? ShownLocalFavoriteName(names[i], paths[i]) : names[i]));
}

void CFrameFileTransfer::FillMenuBarFavorites() {
  wxMenuBar* bar = GetMenuBar();
  if (!bar) return;
  for (bool local : {false, true}) {
    wxMenu* menu = nullptr;
    // Finds the menu through its Add item, not its title; FindItem also reports the submenu that
    // holds the item. A bar without the item leaves the pointer null, and that side is skipped.
    bar->FindItem(CommandToWxId(local ? kCmdAddLocalFavorite : kCmdAddFavorite), &menu);
    if (menu) FillFavoritesMenu(menu, local);
  }
}

void CFrameFileTransfer::OnMenuOpen(wxMenuEvent& event) {
  // Lets other handlers of the same event run as well.
  event.Skip();
  // The menu bar's favourites follow the settings (the settings dialog
  // edits the same lists); popups are fitted before they open.
  wxMenu* menu = event.GetMenu();
  if (!menu || event.IsPopup()) return;
  if (menu->GetMenuItemCount() > 0) {
    // The first item identifies a favourites menu and its side, so other menus pass through
    // untouched.
    int first = CommandFromWxId(menu->FindItemByPosition(0)->GetId());
    if (first == kCmdAddFavorite || first == kCmdAddLocalFavorite)
      FillFavoritesMenu(menu, first == kCmdAddLocalFavorite);
  }
}

// ---- The popup hook -------------------------------------------------------------------

void CFrameFileTransfer::GetSelectionKinds(bool* folder_selected, bool* file_selected) {
  *folder_selected = false;
  *file_selected = false;
  if (!m_fileList || !IsOpen()) return;
  // Only the first selected row counts, so at most one of the two results is true, even for a
  // mixed selection.
  long row = m_fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  CFileEntry* entry = row >= 0 ? m_fileList->GetRowEntry(row) : nullptr;
  if (!entry) return;
  (entry->folder ? *folder_selected : *file_selected) = true;
}

void CFrameFileTransfer::OnShowPopupMenu(wxMenu* popup) {
  if (!popup || popup->GetMenuItemCount() == 0) return;
  // The file menu is recognised by Copy standing at position 4, so the items before it must keep
  // their number. The count is tested first because that position may not exist. The test suits
  // the menu before it is fitted, since fitting removes and inserts items.
  if (popup->GetMenuItemCount() > 4 &&
      CommandFromWxId(popup->FindItemByPosition(4)->GetId()) == kCmdEditCopy) {
    FitFilePopupMenu(popup);
    return;
  }
  int first = CommandFromWxId(popup->FindItemByPosition(0)->GetId());
  if (first == kCmdAddFavorite || first == kCmdAddLocalFavorite)
    FillFavoritesMenu(popup, first == kCmdAddLocalFavorite);
}

void CFrameFileTransfer::FitFilePopupMenu(wxMenu* popup) {
  bool folder = false, file = false;
  GetSelectionKinds(&folder, &file);
  CConfigStorage* settings = GetSettings();
  std::string viewer =
      ViewerNameOf(settings ? settings->GetCString(setting::kApplicationToExecute) : "");
  // The plan says which of View, Open and Edit suit the selection. Items it leaves out are
  // removed, not greyed.
  FilePopupPlan plan = PlanFilePopup(folder, file);
  if (plan.view)
    popup->SetLabel(CommandToWxId(kCmdViewFile),
                    wxString::FromUTF8(FormatResString(kIdViewWith, {viewer})));
  else
    RemoveItems(popup, kCmdViewFile);
  if (!plan.open) RemoveItems(popup, kCmdOpen);
  if (plan.edit)
    popup->SetLabel(CommandToWxId(kCmdEditFile),
                    wxString::FromUTF8(FormatResString(kIdEditWith, {viewer})));
  else
    RemoveItems(popup, kCmdEditFile);
  // Menu mode: the verbs are put at the top of the popup, and the command and the result pointer
  // are not used.
  AddShellVerbs(popup, 0, nullptr);
}

// Serves two uses with one numbering. With a menu it inserts the verbs of the selected file;
// without one it translates a verb command back to its id. Both work out the list anew from the
// current selection with the same tests, so a number means the same verb as long as the selection
// stays the same.
bool CFrameFileTransfer::AddShellVerbs(wxMenu* popup, int command, std::string* verb_out) {
  if (!m_fileList) return false;
  long row = m_fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  CFileEntry* entry = row >= 0 ? m_fileList->GetRowEntry(row) : nullptr;
  if (!entry || !WantsShellVerbs(IsOpen(), m_fileList->GetSelectedItemCount(), entry->folder,
                                 entry->name))
    return false;
  std::vector<ShellVerb> verbs = GetShellVerbs(entry->name);
  // At most as many verbs as there are command ids. The range includes its last id, hence the + 1.
  size_t count = std::min<size_t>(verbs.size(), kCmdLastShellVerb - kCmdFirstShellVerb + 1);
  if (!popup) {
    size_t index = static_cast<size_t>(command - kCmdFirstShellVerb);
    // A command below the range would wrap to a huge index in the unsigned conversion; both tests
    // turn it away. kCmdFirstShellVerb + 1 gives index 1 and needs at least two verbs.
    if (command < kCmdFirstShellVerb || index >= count) return false;
    if (verb_out) *verb_out = verbs[index].id;
    return true;
  }
  // Inserting at position i keeps the verbs in their order and pushes the existing items down.
  for (size_t i = 0; i < count; ++i)
    popup->Insert(i, CommandToWxId(kCmdFirstShellVerb + static_cast<int>(i)),
                  wxString::FromUTF8(StripMenuMnemonics(verbs[i].text)));
  // The separator follows the last verb. Two verbs take positions 0 and 1, the separator 2, and
  // the old items start at 3. Without verbs the menu gets no stray line at its top.
  if (count > 0) popup->InsertSeparator(count);
  return count > 0;
}

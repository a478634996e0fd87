// The ids of the client's commands, as its menus, toolbars, accelerators
// and status-bar popups carry them.  A command has one id and one name here
// whichever window offers it; the wx ids of the menus come from these
// through CommandToWxId (client/shell/commandids_wx.h).
#pragma once

enum : int {
  // File menu.
  kCmdConnect = 33007,
  kCmdDisconnect = 33009,
  kCmdSaveSettings = 57603,
  kCmdSaveLayout = 34189,
  kCmdSaveSettingsAs = 33041,
  kCmdFilePrint = 57607,
  // The terminal window's File menu; 34175 is also kCmdQueueRemove of the
  // file-transfer window's queue lists, whose own menu never reaches a
  // frame.
  kCmdPrintSetup = 34175,
  kCmdFilePrintPreview = 34009,
  kCmdPageSetup = 34010,
  kCmdLogSession = 34012,
  // 34180 is also kCmdTransferDeleteRemote of the file-transfer window's
  // Transfer list, whose own menu never reaches a frame.
  kCmdRawLogSession = 34180,
  kCmdClose = 33040,
  kCmdExit = 57665,
  // Edit menu.
  kCmdSettings = 33053,
  kCmdEditCopy = 57634,
  kCmdEditPaste = 57637,
  kCmdPasteSelection = 33042,
  kCmdSelectAll = 33045,
  kCmdSelectScreen = 33044,
  kCmdSelectNone = 33047,
  kCmdEditFind = 57636,
  kCmdEditCut = 57635,
  // View menu.
  kCmdViewToolbar = 59392,
  kCmdViewStatusBar = 59393,
  kCmdResetTerminal = 34008,
  // The tunnel and file-transfer windows' "&Toolbar".
  kCmdViewToolbarAlt = 3170,
  kCmdViewProfilesBar = 34043,
  kCmdCustomize = 34044,
  kCmdResetToolbars = 34086,
  kCmdRefresh = 33070,
  // Window menu.
  kCmdNewTerminal = 57648,
  kCmdNewTerminalInCurrentDirectory = 34186,
  kCmdCloseOthers = 33049,
  kCmdNewFileTransfer = 33057,
  kCmdNewFileTransferInCurrentDirectory = 34188,
  kCmdNewTunnelView = 33329,
  // Another client process.
  kCmdNewProcess = 33054,
  // Tunnel menu.
  kCmdNewLocalTunnel = 33330,
  kCmdNewRemoteTunnel = 33331,
  // Help menu.
  kCmdHelpContents = 33095,
  kCmdHelpMembersPage = 33099,
  kCmdHelpHomePage = 33097,
  kCmdHelpOnline = 33098,
  kCmdTroubleshooting = 33096,
  // The framework's help keys: context help (Shift+F1) and help at the
  // current help context (Shift+Alt+F4).
  kCmdContextHelp = 57669,
  kCmdHelpHere = 57670,
  // The framework's next and previous pane (F6, Shift+F6).
  kCmdNextPane = 57680,
  kCmdPreviousPane = 57681,
  kCmdDebugging = 3038,
  kCmdAbout = 33032,
  // The file-transfer window: its View menu.
  kCmdViewFileBar = 3191,
  kCmdViewLocal = 34181,
  kCmdViewTransfer = 34182,
  kCmdViewRemoteFolders = 3125,
  kCmdViewSmallIcons = 59408,  // the first of the four list modes
  kCmdViewLargeIcons = 59409,
  kCmdViewList = 59410,
  kCmdViewDetails = 59411,
  kCmdArrangeByName = 33066,
  kCmdArrangeBySize = 33067,
  kCmdArrangeByType = 33068,
  kCmdArrangeByDate = 33069,
  kCmdShowRootFolder = 33084,
  kCmdShowHiddenFiles = 33086,
  kCmdSelectAllFiles = 33081,
  kCmdNewExplorer = 33088,
  // Its Operation menu and the file lists' menus.
  kCmdViewFile = 34111,
  kCmdOpen = 34001,
  kCmdEditFile = 34112,
  kCmdUpload = 34184,
  kCmdDownload = 34185,
  kCmdUploadDialog = 33071,
  kCmdDownloadDialog = 33072,
  kCmdCancelTransfer = 34183,
  kCmdUp = 33093,
  kCmdRoot = 33077,
  kCmdHome = 33083,
  kCmdGoToFolder = 33085,
  kCmdNewFolder = 33073,
  kCmdDelete = 33074,
  kCmdRename = 33075,
  kCmdProperties = 34011,
  kCmdModeAscii = 34090,
  kCmdModeBinary = 34091,
  kCmdModeAuto = 34092,
  // The Add of the remote favourites' menu and toolbar button; 34176 is
  // also kCmdQueueTransfer of the queue lists' own menu.
  kCmdAddFavorite = 34176,
  kCmdArrangeFavorites = 3024,
  kCmdAddLocalFavorite = 34192,
  kCmdArrangeLocalFavorites = 34193,
  kCmdFirstFavorite = 40000,       // + i: remote favourite i
  kCmdFirstLocalFavorite = 41000,  // + i: local favourite i
  kCmdFirstShellVerb = 42000,      // + i: the i-th verb of the selected file
  kCmdLastShellVerb = 42099,
  // The folder toolbars' buttons.
  kCmdToggleRemoteFolders = 3197,
  kCmdRemoteUp = 3198,
  kCmdRemoteRoot = 3199,
  kCmdRemoteHome = 3200,
  kCmdRemoteRefresh = 3201,
  kCmdRemoteNewFolder = 3202,
  kCmdRemoteDelete = 3203,
  kCmdToggleLocalFolders = 3126,
  kCmdLocalUp = 1394,
  kCmdLocalRoot = 3166,
  kCmdLocalHome = 1393,
  kCmdLocalRefresh = 1395,
  kCmdLocalNewFolder = 1396,
  kCmdLocalDelete = 1397,
  // The local pane's Rename (its accelerator and menus).
  kCmdLocalRename = 34217,
  // The Transfer list's menu.
  kCmdTransferCancel = 34153,
  kCmdTransferRemove = 34163,
  kCmdTransferRetry = 34169,
  kCmdTransferDeleteLocal = 34179,
  kCmdTransferDeleteRemote = 34180,
  kCmdClearFinished = 34164,
  kCmdExportList = 3193,
  // The transfer bar's tab-strip menus.
  kCmdQueueRename = 34166,
  kCmdQueueDelete = 34167,
  kCmdAddQueue = 34168,
  // The queue lists' own menu.  Two of its numbers are other windows'
  // commands too: the lists handle their menu and its greying themselves,
  // so these never reach a frame (34176 kCmdAddFavorite of the same
  // window's Operation menu, 34175 kCmdPrintSetup of the terminal's File
  // menu).
  kCmdQueueTransfer = 34176,
  kCmdQueueTransferAll = 34177,
  kCmdQueueAdd = 34173,
  kCmdQueueEdit = 34174,
  kCmdQueueRemove = 34175,
  // The agent pane's menu.
  kCmdAgentOpen = 34223,
  kCmdAgentKeys = 34224,
  // The PKCS #11 pane's menu.
  kCmdEnableAllProviders = 34094,
  kCmdDisableAllProviders = 34095,
  kCmdProviderStatus = 34096,
  kCmdProviderConfiguration = 34097,
  // Profile commands: the profile buttons' own command (a click opens the
  // button's profile instead), the Profiles popup and Quick Connect.
  kCmdProfileButton = 193,
  kCmdAddProfile = 195,
  kCmdEditProfiles = 197,
  kCmdOpenProfile = 3231,
  kCmdImportProfiles = 34146,
  kCmdQuickConnect = 34071,
  // Profiles menu: profile i of the list is kProfileCommandFirst + i.
  kProfileCommandFirst = 50000,
  kProfileCommandQuickConnect = 50999,
};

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
  kCmdPrintSetup = 34175,
  kCmdFilePrintPreview = 34009,
  kCmdPageSetup = 34010,
  kCmdLogSession = 34012,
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
  // Tunnel menu.
  kCmdNewLocalTunnel = 33330,
  kCmdNewRemoteTunnel = 33331,
  // Help menu.
  kCmdHelpContents = 33095,
  kCmdHelpMembersPage = 33099,
  kCmdHelpHomePage = 33097,
  kCmdHelpOnline = 33098,
  kCmdTroubleshooting = 33096,
  kCmdDebugging = 3038,
  kCmdAbout = 33032,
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

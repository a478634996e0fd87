// Setting ids and section ids of the client.  A setting id is also the id
// of the string whose text is the setting's key name in the settings files;
// a section id names the section the same way.
#pragma once

namespace setting_section {
enum : int {
  kConnection = 400,
  kTerminal = 450,
  kWindow = 500,
  kFont = 550,
  kPrinting = 600,
  kAppearance = 650,
  kSecurity = 700,
  kLogFile = 750,
  kFileTransfer = 800,
  kExternalKeys = 830,
  kColors = 850,
  kLocalTunneling = 900,
  kRemoteTunneling = 950,
  kPki = 3012,
  kAuthentication = 3084,
  kDebugging = 60001,
};
}  // namespace setting_section

namespace setting {
// Every setting of the catalogue, in the order of registration.
enum : int {
  kIncludeGlobalSettings = 3028,  // "IncludeGlobalSettings"
  kHostName = 401,  // "HostName"
  kPortNumber = 402,  // "PortNumber"
  kUserName = 403,  // "UserName"
  kHmacAlgorithms = 404,  // "HmacAlgorithms"
  kCompression = 405,  // "Compression"
  kUseSocks = 407,  // "UseSocks"
  kCiphers = 406,  // "Ciphers"
  kRekeyInterval = 408,  // "RekeyInterval"
  kConnectionTimeout = 409,  // "ConnectionTimeout"
  kSocksHostName = 410,  // "SocksHostName"
  kSocksPortNumber = 411,  // "SocksPortNumber"
  kFirewallSocksVer = 3122,  // "FirewallSocksVer"
  kForwardAgent = 3135,  // "ForwardAgent"
  kForwardAgentSSH1SSH2 = 3136,  // "ForwardAgentSSH1SSH2"
  kForwardX11 = 412,  // "ForwardX11"
  kClearAfterDisconnect = 413,  // "ClearAfterDisconnect"
  kX11Display = 415,  // "X11Display"
  kStrict = 416,  // "Strict"
  kSsh1WarningLevel = 704,  // "Ssh1WarningLevel"
  kAutoConnect = 417,  // "AutoConnect"
  kSendNoopPackets = 418,  // "SendNoopPackets"
  kConnectionHideAllWindowsAfterConnect = 3185,  // "ConnectionHideAllWindowsAfterConnect"
  kFIPSMode = 3218,  // "FIPSMode"
  kNoOpInterval = 3219,  // "NoOpInterval"
  kPasswordPrompt = 3210,  // "PasswordPrompt"
  kWindowTitleTerminal = 3211,  // "WindowTitleTerminal"
  kWindowTitleFileTransfer = 3212,  // "WindowTitleFileTransfer"
  kWindowTitleTunnel = 3213,  // "WindowTitleTunnel"
  kLazyHostKeyCheck = 3214,  // "LazyHostKeyCheck"
  kExitAfterForwardedApplicationExits = 3215,  // "ExitAfterForwardedApplicationExits"
  kConnectionId = 3216,  // "ConnectionId"
  kKeepConnectionOpen = 3217,  // "KeepConnectionOpen"
  kTerminalType = 451,  // "Type"
  kTypeList = 462,  // "TypeList"
  kBsIsDel = 452,  // "BsIsDel"
  kDelIsBS = 453,  // "DelIsBS"
  kAutoWrap = 454,  // "AutoWrap"
  kReturnIsCRLF = 455,  // "ReturnIsCRLF"
  kLockFunctionKeys = 456,  // "LockFunctionKeys"
  kApplicationKeypad = 457,  // "ApplicationKeypad"
  kScrollBackBufferSize = 458,  // "ScrollBackBufferSize"
  kCursorBlinks = 459,  // "CursorBlinks"
  kX11Select = 460,  // "X11Select"
  kEmulate3ButtonMouse = 461,  // "Emulate3ButtonMouse"
  kKeymapFile = 463,  // "KeymapFile"
  kOutputMapFile = 464,  // "OutputMapFile"
  kEnableTerminal = 465,  // "EnableTerminal"
  kSimpleKeyboardMapFile = 3076,  // "SimpleKeyboardMapFile"
  kAltKeyAsMeta = 3096,  // "AltKeyAsMeta"
  kIgnore8bitControls = 3110,  // "Ignore8bitControls"
  kTerminalScrollBottom = 3152,  // "TerminalScrollBottom"
  kJapaneseCharacterEncoding = 466,  // "JapaneseCharacterEncoding"
  kKanjiIn = 467,  // "Kanji-In"
  kKanjiOut = 468,  // "Kanji-Out"
  k7bitsKatakanaCapable = 469,  // "7bitsKatakanaCapable"
  kIsFixedSizeTerminal = 3113,  // "IsFixedSizeTerminal"
  kTerminalFixedXSize = 3114,  // "TerminalFixedXSize"
  kTerminalFixedYSize = 3115,  // "TerminalFixedYSize"
  kToolbarVisible = 501,  // "ToolbarVisible"
  kStatusbarVisible = 502,  // "StatusbarVisible"
  kNumberOfWindows = 503,  // "NumberOfWindows"
  kWindow1 = 10001,  // "Window1"
  kCloseWindowOnSessionClose = 504,  // "CloseWindowOnSessionClose"
  kFontSize = 552,  // "Size"
  kFontSynchronizeSize = 3225,  // "FontSynchronizeSize"
  kFontName = 551,  // "Name"
  kFontCharSet = 553,  // "CharSet"
  kPrinterFontSize = 602,  // "PrinterFontSize"
  kPrinterTop = 603,  // "Top"
  kPrinterBottom = 604,  // "Bottom"
  kPrinterLeft = 605,  // "Left"
  kPrinterRight = 606,  // "Right"
  kPrinterTitle = 607,  // "Title"
  kPrinterDate = 608,  // "Date"
  kPrinterPageNum = 609,  // "PageNum"
  kPrinterCharSet = 610,  // "CharSet"
  kPrinterFontName = 601,  // "PrinterFontName"
  kRawPrintCommand = 35300,  // "RawPrintCommand"
  kShowFilenameInTitle = 651,  // "ShowFilenameInTitle"
  kShowHostnameInTitle = 652,  // "ShowHostnameInTitle"
  kShowAddProfileDlg = 653,  // "ShowAddProfileDlg"
  kHideAddProfileDlgAfter5Sec = 654,  // "HideAddProfileDlgAfter5Sec"
  kDebugOutput = 655,  // "DebugOutput"
  kOfficeXPLook = 3095,  // "OfficeXPLook"
  kPasteOnRight = 3077,  // "PasteOnRight"
  kAppearanceOpenAllWindows = 3138,  // "AppearanceOpenAllWindows"
  kClearHostname = 701,  // "ClearHostname"
  kClearUsername = 702,  // "ClearUsername"
  kClearClipboard = 703,  // "ClearClipboard"
  kSecurityMaskDisabled = 3081,  // "SecurityMaskDisabled"
  kLogFileDirectory = 751,  // "LogFileDirectory"
  kShowHiddenFiles = 801,  // "ShowHiddenFiles"
  kShowRootFolder = 802,  // "ShowRootFolder"
  kListDisplayMode = 803,  // "ListDisplayMode"
  kConfirmDelete = 804,  // "ConfirmDelete"
  kConfirmOverWrite = 805,  // "ConfirmOverWrite"
  kCloseProgressDlgOnSuccess = 806,  // "CloseProgressDlgOnSuccess"
  kUploadDirectory = 807,  // "UploadDirectory"
  kPreserveTime = 808,  // "PreserveTime"
  kApplicationToExecute = 809,  // "ApplicationToExecute"
  kTimeFormat = 810,  // "TimeFormat"
  kAsciiExtensions = 811,  // "AsciiExtensions"
  kTransferMode = 814,  // "TransferMode"
  kDefaultFilePermissionMask = 815,  // "DefaultFilePermissionMask"
  kDefaultDirectoryPermissionMask = 816,  // "DefaultDirectoryPermission Mask"
  kPreserveOriginalFilePermissions = 817,  // "PreserveOriginalFilePermissions"
  kFileTransferNumberOfBuffers = 3155,  // "FileTransferNumberOfBuffers"
  kFileTransferBufferSize = 3156,  // "FileTransferBufferSize"
  kAutoUploadEditedFiles = 3014,  // "AutoUploadEditedFiles"
  kFileTransferDetectVersionString = 3118,  // "FileTransferDetectVersionString"
  kDeleteTempFilesMethod = 3112,  // "DeleteTempFilesMethod"
  kFolderFavorite = 3017,  // "FolderFavorite"
  kFolderHistory = 3018,  // "FolderHistory"
  kFavoriteDescription = 3019,  // "FavoriteDescription"
  kFileTransferLocalFavorites = 3162,  // "FileTransferLocalFavorites"
  kFileTransferLocalHistory = 3163,  // "FileTransferLocalHistory"
  kFileTransferLocalFavoritesDescriptions = 3164,  // "FileTransferLocalFavoritesDescriptions"
  kFileTransferPaneLayout = 3116,  // "FileTransferPaneLayout"
  kFileTransferHostType = 3117,  // "FileTransferHostType"
  kFileTransferButtonMode = 3134,  // "FileTransferButtonMode"
  kFileTransferNotifyErrors = 3119,  // "FileTransferNotifyErrors"
  kDefaultRemoteDirectory = 3075,  // "DefaultRemoteDirectory"
  kFileTransferDefaultLocalDir = 3161,  // "FileTransferDefaultLocalDir"
  kProviders = 831,  // "Providers"
  kDisconnectOnRemove = 832,  // "DisconnectOnRemove"
  kReconnectOnInsert = 835,  // "ReconnectOnInsert"
  kInformAboutNewKeys = 833,  // "InformAboutNewKeys"
  kSecondsToWaitBeforeDisconnecting = 834,  // "SecondsToWaitBeforeDisconnecting"
  kLinuxColorCompat = 858,  // "LinuxColorCompat"
  kReverseVideo = 857,  // "ReverseVideo"
  kWindowsColors = 859,  // "WindowsColors"
  kTextColor = 851,  // "TextColor"
  kBackgroundColor = 852,  // "BackgroundColor"
  kDisconnectedColor = 855,  // "DisconnectedColor"
  kDisconnectedBacgroundColor = 856,  // "DisconnectedBacgroundColor"
  kSelectionTextColor = 853,  // "SelectionTextColor"
  kSelectionBackgroundColor = 854,  // "SelectionBackgroundColor"
  kNumberOfLocalTunnels = 901,  // "NumberOfLocalTunnels"
  kNumberOfRemoteTunnels = 951,  // "NumberOfRemoteTunnels"
  kPkiLdapServers = 3013,  // "PkiLdapServers"
  kDisableCRLs = 3015,  // "DisableCRLs"
  kImportDirectory = 3016,  // "ImportDirectory"
  kPKIIncludeSystemCAs = 3111,  // "PKIIncludeSystemCAs"
  kDebuggingEnable = 3079,  // "DebuggingEnable"
  kDebuggingClear = 3086,  // "Clear"
  kDebuggingLevel = 3085,  // "DebuggingLevel"
  kDebuggingFile = 3078,  // "DebuggingFile"
  kPubKeyMethods = 3083,  // "PubKeyMethods"
  kAuthMethods = 414,  // "AuthMethods"
};

// Entries that the file code and the window and tunnel code add and remove:
// local tunnels Forward1..Forward44 are ids 902..945, remote ones 952..995,
// window entries Window1.. are ids 10001..10999.
enum : int {
  kLocalTunnelNameId = 902,   // string "Forward%d"
  kRemoteTunnelNameId = 952,  // string "Forward%d"
  kWindowNameId = 10000,      // string "Window%d"
  kFirstLocalTunnel = 902,
  kFirstRemoteTunnel = 952,
  kMaxTunnelEntries = 44,
  kFirstWindowEntry = 10001,
  kLastWindowEntry = 10999,
};
}  // namespace setting

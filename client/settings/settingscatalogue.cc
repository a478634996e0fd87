// The settings catalogue: every setting of the client with its default,
// the names used in the settings files, the display names of methods and
// algorithms, and the helpers built on particular settings.
#include "client/settings/settingscatalogue.h"

#include <string.h>
#include <strings.h>

#include <unordered_map>

#include "client/res/resstrings.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher_defaults.h"

using namespace setting_section;

namespace {

// Defaults are given in their file text.
const SettingDefinition kCatalogue[] = {
    {3028, "IncludeGlobalSettings", kConnection, KIND_BOOL, "No", false},
    {401, "HostName", kConnection, KIND_STRING, "", false},
    {402, "PortNumber", kConnection, KIND_INT, "22", false},
    {403, "UserName", kConnection, KIND_STRING, "", false},
    {404, "HmacAlgorithms", kConnection, KIND_STRING, "hmac-md5,hmac-sha1", false},
    {405, "Compression", kConnection, KIND_BOOL, "No", false},
    {407, "UseSocks", kConnection, KIND_BOOL, "No", false},
    {406, "Ciphers", kConnection, KIND_STRING, SSH_CIPHER_DEFAULT_LIST, false},
    {408, "RekeyInterval", kConnection, KIND_INT, "0", false},
    {409, "ConnectionTimeout", kConnection, KIND_INT, "0", false},
    {410, "SocksHostName", kConnection, KIND_STRING, "", false},
    {411, "SocksPortNumber", kConnection, KIND_INT, "1080", false},
    {3122, "FirewallSocksVer", kConnection, KIND_INT, "4", false},
    {3135, "ForwardAgent", kConnection, KIND_BOOL, "Yes", false},
    {3136, "ForwardAgentSSH1SSH2", kConnection, KIND_BOOL, "Yes", false},
    {412, "ForwardX11", kConnection, KIND_BOOL, "No", false},
    {413, "ClearAfterDisconnect", kConnection, KIND_BOOL, "No", false},
    {415, "X11Display", kConnection, KIND_INT, "0", false},
    {416, "Strict", kConnection, KIND_BOOL, "No", true},
    {704, "Ssh1WarningLevel", kConnection, KIND_INT, "0", true},
    {417, "AutoConnect", kConnection, KIND_BOOL, "No", false},
    {418, "SendNoopPackets", kConnection, KIND_BOOL, "No", false},
    {3185, "ConnectionHideAllWindowsAfterConnect", kConnection, KIND_BOOL, "No", false},
    {3218, "FIPSMode", kConnection, KIND_BOOL, "No", false},
    {3219, "NoOpInterval", kConnection, KIND_INT, "30", false},
    {3210, "PasswordPrompt", kConnection, KIND_STRING, "", false},
    {3211, "WindowTitleTerminal", kConnection, KIND_STRING, "", false},
    {3212, "WindowTitleFileTransfer", kConnection, KIND_STRING, "", false},
    {3213, "WindowTitleTunnel", kConnection, KIND_STRING, "", false},
    {3214, "LazyHostKeyCheck", kConnection, KIND_BOOL, "No", false},
    {3215, "ExitAfterForwardedApplicationExits", kConnection, KIND_BOOL, "No", false},
    {3216, "ConnectionId", kConnection, KIND_STRING, "", false},
    {3217, "KeepConnectionOpen", kConnection, KIND_BOOL, "No", false},
    {451, "Type", kTerminal, KIND_STRING, "vt100", true},
    {462, "TypeList", kTerminal, KIND_STRING, "vt100,vt102,vt220,vt320,xterm,xterm-color,qnx", true},
    {452, "BsIsDel", kTerminal, KIND_BOOL, "Yes", false},
    {453, "DelIsBS", kTerminal, KIND_BOOL, "Yes", false},
    {454, "AutoWrap", kTerminal, KIND_BOOL, "Yes", false},
    {455, "ReturnIsCRLF", kTerminal, KIND_BOOL, "No", false},
    {456, "LockFunctionKeys", kTerminal, KIND_BOOL, "No", false},
    {457, "ApplicationKeypad", kTerminal, KIND_BOOL, "No", false},
    {458, "ScrollBackBufferSize", kTerminal, KIND_INT, "500", true},
    {459, "CursorBlinks", kTerminal, KIND_BOOL, "Yes", true},
    {460, "X11Select", kTerminal, KIND_BOOL, "No", true},
    {461, "Emulate3ButtonMouse", kTerminal, KIND_BOOL, "No", true},
    {463, "KeymapFile", kTerminal, KIND_STRING, "", false},
    {464, "OutputMapFile", kTerminal, KIND_STRING, "", false},
    {465, "EnableTerminal", kTerminal, KIND_BOOL, "Yes", true},
    {3076, "SimpleKeyboardMapFile", kTerminal, KIND_STRING, "default.ssm", false},
    {3096, "AltKeyAsMeta", kTerminal, KIND_BOOL, "No", false},
    {3110, "Ignore8bitControls", kTerminal, KIND_BOOL, "Yes", false},
    {3152, "TerminalScrollBottom", kTerminal, KIND_BOOL, "Yes", false},
    {466, "JapaneseCharacterEncoding", kTerminal, KIND_INT, "0", false},
    {467, "Kanji-In", kTerminal, KIND_STRING, "^[$@", false},
    {468, "Kanji-Out", kTerminal, KIND_STRING, "^[(B", false},
    {469, "7bitsKatakanaCapable", kTerminal, KIND_BOOL, "No", false},
    {3113, "IsFixedSizeTerminal", kTerminal, KIND_BOOL, "No", false},
    {3114, "TerminalFixedXSize", kTerminal, KIND_INT, "80", false},
    {3115, "TerminalFixedYSize", kTerminal, KIND_INT, "25", false},
    {501, "ToolbarVisible", kWindow, KIND_BOOL, "Yes", true},
    {502, "StatusbarVisible", kWindow, KIND_BOOL, "Yes", true},
    {503, "NumberOfWindows", kWindow, KIND_INT, "1", false},
    {10001, nullptr, kWindow, KIND_STRING, "", false},
    {504, "CloseWindowOnSessionClose", kWindow, KIND_BOOL, "No", true},
    {552, "Size", kFont, KIND_INT, "10", true},
    {3225, "FontSynchronizeSize", kFont, KIND_BOOL, "No", true},
    {551, "Name", kFont, KIND_STRING, "Courier New", true},
    {553, "CharSet", kFont, KIND_INT, "0", true},
    {602, "PrinterFontSize", kPrinting, KIND_INT, "9", true},
    {603, "Top", kPrinting, KIND_INT, "10", true},
    {604, "Bottom", kPrinting, KIND_INT, "10", true},
    {605, "Left", kPrinting, KIND_INT, "10", true},
    {606, "Right", kPrinting, KIND_INT, "10", true},
    {607, "Title", kPrinting, KIND_BOOL, "Yes", true},
    {608, "Date", kPrinting, KIND_BOOL, "Yes", true},
    {609, "PageNum", kPrinting, KIND_BOOL, "Yes", true},
    {610, "CharSet", kPrinting, KIND_INT, "0", true},
    {601, "PrinterFontName", kPrinting, KIND_STRING, "Courier New", true},
    {35300, "RawPrintCommand", kPrinting, KIND_STRING, "lp -d {printer} -o raw -t {title}", true},
    {651, "ShowFilenameInTitle", kAppearance, KIND_BOOL, "Yes", true},
    {652, "ShowHostnameInTitle", kAppearance, KIND_BOOL, "Yes", true},
    {653, "ShowAddProfileDlg", kAppearance, KIND_BOOL, "Yes", true},
    {654, "HideAddProfileDlgAfter5Sec", kAppearance, KIND_BOOL, "Yes", true},
    {655, "DebugOutput", kAppearance, KIND_BOOL, "No", true},
    {3095, "OfficeXPLook", kAppearance, KIND_BOOL, "No", true},
    {3077, "PasteOnRight", kAppearance, KIND_BOOL, "No", true},
    {3138, "AppearanceOpenAllWindows", kAppearance, KIND_BOOL, "No", true},
    {701, "ClearHostname", kSecurity, KIND_BOOL, "No", true},
    {702, "ClearUsername", kSecurity, KIND_BOOL, "No", true},
    {703, "ClearClipboard", kSecurity, KIND_BOOL, "Yes", true},
    {3081, "SecurityMaskDisabled", kSecurity, KIND_BOOL, "No", true},
    {751, "LogFileDirectory", kLogFile, KIND_STRING, "", true},
    {801, "ShowHiddenFiles", kFileTransfer, KIND_BOOL, "No", true},
    {802, "ShowRootFolder", kFileTransfer, KIND_BOOL, "No", true},
    {803, "ListDisplayMode", kFileTransfer, KIND_INT, "3", true},
    {804, "ConfirmDelete", kFileTransfer, KIND_BOOL, "Yes", false},
    {805, "ConfirmOverWrite", kFileTransfer, KIND_BOOL, "Yes", true},
    {806, "CloseProgressDlgOnSuccess", kFileTransfer, KIND_BOOL, "No", true},
    {807, "UploadDirectory", kFileTransfer, KIND_STRING, "\\", true},
    {808, "PreserveTime", kFileTransfer, KIND_BOOL, "No", true},
    {809, "ApplicationToExecute", kFileTransfer, KIND_STRING, "notepad.exe", true},
    {810, "TimeFormat", kFileTransfer, KIND_STRING, "%c", true},
    {811, "AsciiExtensions", kFileTransfer, KIND_STRING, "txt,html,htm,bat", true},
    {814, "TransferMode", kFileTransfer, KIND_INT, "2", true},
    {815, "DefaultFilePermissionMask", kFileTransfer, KIND_STRING, "644", true},
    {816, "DefaultDirectoryPermission Mask", kFileTransfer, KIND_STRING, "755", true},
    {817, "PreserveOriginalFilePermissions", kFileTransfer, KIND_BOOL, "Yes", true},
    {3155, "FileTransferNumberOfBuffers", kFileTransfer, KIND_INT, "10", true},
    {3156, "FileTransferBufferSize", kFileTransfer, KIND_INT, "32", true},
    {3014, "AutoUploadEditedFiles", kFileTransfer, KIND_INT, "2", true},
    {3118, "FileTransferDetectVersionString", kFileTransfer, KIND_BOOL, "Yes", false},
    {3112, "DeleteTempFilesMethod", kFileTransfer, KIND_INT, "0", true},
    {3017, "FolderFavorite", kFileTransfer, KIND_LIST, "", false},
    {3018, "FolderHistory", kFileTransfer, KIND_LIST, "", false},
    {3019, "FavoriteDescription", kFileTransfer, KIND_LIST, "", false},
    {3162, "FileTransferLocalFavorites", kFileTransfer, KIND_LIST, "", true},
    {3163, "FileTransferLocalHistory", kFileTransfer, KIND_LIST, "", true},
    {3164, "FileTransferLocalFavoritesDescriptions", kFileTransfer, KIND_LIST, "", true},
    {3116, "FileTransferPaneLayout", kFileTransfer, KIND_INT, "3", true},
    {3117, "FileTransferHostType", kFileTransfer, KIND_INT, "2", false},
    {3134, "FileTransferButtonMode", kFileTransfer, KIND_BOOL, "No", true},
    {3119, "FileTransferNotifyErrors", kFileTransfer, KIND_BOOL, "Yes", true},
    {3075, "DefaultRemoteDirectory", kFileTransfer, KIND_STRING, "", false},
    {3161, "FileTransferDefaultLocalDir", kFileTransfer, KIND_STRING, "", true},
    {831, "Providers", kExternalKeys, KIND_LIST, "", true},
    {832, "DisconnectOnRemove", kExternalKeys, KIND_BOOL, "No", true},
    {835, "ReconnectOnInsert", kExternalKeys, KIND_BOOL, "No", true},
    {833, "InformAboutNewKeys", kExternalKeys, KIND_BOOL, "Yes", true},
    {834, "SecondsToWaitBeforeDisconnecting", kExternalKeys, KIND_INT, "0", true},
    {858, "LinuxColorCompat", kColors, KIND_BOOL, "Yes", true},
    {857, "ReverseVideo", kColors, KIND_BOOL, "No", true},
    {859, "WindowsColors", kColors, KIND_BOOL, "No", true},
    {851, "TextColor", kColors, KIND_COLOR, "0,0,0", true},
    {852, "BackgroundColor", kColors, KIND_COLOR, "255,255,255", true},
    {855, "DisconnectedColor", kColors, KIND_COLOR, "192,192,192", true},
    {856, "DisconnectedBacgroundColor", kColors, KIND_COLOR, "255,255,255", true},
    {853, "SelectionTextColor", kColors, KIND_COLOR, "255,255,255", true},
    {854, "SelectionBackgroundColor", kColors, KIND_COLOR, "0,0,160", true},
    {901, "NumberOfLocalTunnels", kLocalTunneling, KIND_INT, "0", false},
    {951, "NumberOfRemoteTunnels", kRemoteTunneling, KIND_INT, "0", false},
    {3013, "PkiLdapServers", kPki, KIND_STRING, "", true},
    {3015, "DisableCRLs", kPki, KIND_BOOL, "No", true},
    {3016, "ImportDirectory", kPki, KIND_STRING, "\\", true},
    {3111, "PKIIncludeSystemCAs", kPki, KIND_BOOL, "No", true},
    {3079, "DebuggingEnable", kDebugging, KIND_BOOL, "No", true},
    {3086, "Clear", kDebugging, KIND_BOOL, "Yes", true},
    {3085, "DebuggingLevel", kDebugging, KIND_INT, "4", true},
    {3078, "DebuggingFile", kDebugging, KIND_STRING, "", true},
    {3083, "PubKeyMethods", kAuthentication, KIND_STRING, "0213456", false},
    {414, "AuthMethods", kAuthentication, KIND_STRING, "publickey,keyboard-interactive,password,gssapi-with-mic", false},
};

// Pairs a number with a fixed text. The number is a section id in kSections but a key id in
// kEntryNames, so the two tables must not be searched for each other's ids.
struct SectionEntry {
  int id;
  const char* name;
};

// SettingSectionName scans this table from the top, so the order of the rows matters only if an id
// were listed twice, when the first row would win. Some names contain a space, as "External Keys"
// does, and are part of the file format as they stand.
const SectionEntry kSections[] = {
    {kConnection, "Connection"},     {kTerminal, "Terminal"},
    {kWindow, "Window"},             {kFont, "Font"},
    {kPrinting, "Printing"},         {kAppearance, "Appearance"},
    {kSecurity, "Security"},         {kLogFile, "LogFile"},
    {kFileTransfer, "FileTransfer"}, {kExternalKeys, "External Keys"},
    {kColors, "Colors"},             {kLocalTunneling, "Local Tunneling"},
    {kRemoteTunneling, "Remote Tunneling"}, {kPki, "PKI"},
    {kDebugging, "Debugging"},       {kAuthentication, "Authentication"},
};

// Key texts that belong to no registered setting: the names of the tunnel
// and window entries.
const SectionEntry kEntryNames[] = {
    {setting::kLocalTunnelNameId, "Forward%d"},
    {setting::kRemoteTunnelNameId, "Forward%d"},
    {setting::kWindowNameId, "Window%d"},
};

// The order of the rows carries meaning. FillCipherCombo takes row 0 as the default entry, the
// combo box shows its entries in this order, and BuildCipherEnableList begins at the row "AES", so
// a cipher placed above that row would be missing from its list. The internal name of the first
// row is the whole default list, so choosing "<Default>" yields a ready value for the setting.
const SettingNameEntry kCipherNames[] = {
    {SSH_CIPHER_DEFAULT_LIST, "<Default>"},
    {"custom", "<Custom>"},
    {"aes", "AES"},
    {"aes128", "AES128"},
    {"aes192", "AES192"},
    {"aes256", "AES256"},
    {"3des", "3DES"},
    {"blowfish", "Blowfish"},
    {"cast", "CAST"},
    {"twofish", "Twofish"},
    {"twofish128", "Twofish128"},
    {"twofish192", "Twofish192"},
    {"twofish256", "Twofish256"},
    {"arcfour", "Arcfour"},
    {"des", "DES"},
    {"none", "<None>"},
};

// The internal name of the first row is the same text as the catalogue's default for
// "HmacAlgorithms". The two are separate literals, so a change to one has to be made in the other
// to keep "<Default>" meaning the default.
const SettingNameEntry kMacNames[] = {
    {"hmac-md5,hmac-sha1", "<Default>"},
    {"hmac-md5", "HMAC-MD5"},
    {"hmac-sha1", "HMAC-SHA1"},
    {"none", "<None>"},
};

// Lists no "<Default>" row, so that text finds nothing here and CompressionNameFromDisplay returns
// null for it.
const SettingNameEntry kCompressionNames[] = {
    {"none", "<None>"},
    {"zlib", "zlib"},
};

// Display names of methods and choices; the texts are those of the string
// table ids 61256, 33371, 61258, 61259, 61231, 61295, 61335 and 3147.
struct MethodName {
  // A std::string and not a literal, because two of the names are joined with kVendorDomain at run
  // time.
  std::string internal_name;
  const char* display_text;
};

// The table is built on the first call and kept until the process ends, so it does not depend on
// the order in which static objects of other files are initialised. SettingDisplayName reads it
// from left to right and SettingInternalName from right to left; each takes the first match, so
// both columns should stay free of duplicates.
const std::vector<MethodName>& MethodNames() {
  static const std::vector<MethodName> names = {
      {"<Default>", "<Default>"},
      {"<Custom>", "<Cipher List>"},
      {"<None>", "<None>"},
      {"password", "Password"},
      {"publickey", "Public Key"},
      {std::string("securid-1@") + kVendorDomain, "SecurID"},
      {std::string("pam-1@") + kVendorDomain, "Pam"},
      {"keyboard-interactive", "Keyboard Interactive"},
  };
  return names;
}

// The array is taken by reference so that its length is deduced at compile time. A plain pointer
// does not match the parameter and is refused by the compiler, which a sizeof division would not
// guarantee.
template <size_t N>
int CountOf(const SettingNameEntry (&)[N]) {
  return static_cast<int>(N);
}

// Lets the helpers accept null for the global store. GetSettings can itself yield null, so the
// callers test the result again and do nothing, or return 0, when there is no store at all. The
// second overload keeps the reading helpers const.
CConfig* Store(CConfig* store) { return store ? store : GetSettings(); }
const CConfig* Store(const CConfig* store) { return store ? store : GetSettings(); }

// "setting := setting + value + ','" and its reading, for comma lists.
void AppendListField(int id, const char* value, CConfig* store) {
  if (!(store = Store(store))) return;
  // Works on a copy of the current text and writes the whole text back. No comma is put before the
  // new value, so the old text has to be empty or end with a comma: "" becomes "password," and
  // then "password,publickey,". A null value adds a lone comma, which reads back as an empty
  // field.
  std::string text = store->GetCString(id);
  text += value ? value : "";
  text += ",";
  store->SetString(id, text.c_str());
}

// Without a store the result is 0 and *field keeps its old content; in the other cases
// GetListField clears it first. The comma that AppendListField leaves at the end does not produce
// an extra item: "a,b," gives "a" for 0, "b" for 1 and 0 as the result for 2.
int GetCommaField(int id, int n, std::string* field, const CConfig* store) {
  if (!(store = Store(store))) return 0;
  return GetListField(n, store->GetCString(id), field, ',');
}

// Leaves the setting registered with an empty text, which is the state from which AppendListField
// can start a new list.
void ClearText(int id, CConfig* store) {
  if ((store = Store(store))) store->SetString(id, "");
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it a const
// array at namespace scope would be local to this file. It is initialised at compile time, so
// MethodNames can use it at any moment.
const char kVendorDomain[] = "kelvarin.com";

// Returns the static table itself, which the caller must not free. The count may be null when only
// the rows are wanted.
const SettingDefinition* SettingCatalogue(int* count) {
  if (count) *count = static_cast<int>(sizeof kCatalogue / sizeof kCatalogue[0]);
  return kCatalogue;
}

// Each row is registered in two steps: an item of the right kind is added with a neutral value,
// then its default is read from the text in the catalogue. "PortNumber", for example, is added as
// 0 and then set from "22". Unlike the helpers further down, this one has no fallback to the
// global store, so store must not be null.
void RegisterDefaultSettings(CConfig* store) {
  for (const SettingDefinition& s : kCatalogue) {
    // The values passed here are placeholders that fix the kind, section and scope of the item. A
    // new SettingKind needs a case here, since without one nothing is added and the lookup after
    // the switch has no item to find.
    switch (s.kind) {
      case KIND_BOOL:
        store->AddBool(s.section_id, s.id, false, s.global);
        break;
      case KIND_INT:
        store->AddInt(s.section_id, s.id, 0, s.global);
        break;
      case KIND_STRING:
        store->AddString(s.section_id, s.id, "", s.global);
        break;
      case KIND_LIST:
        store->AddStringList(s.section_id, s.id, s.global);
        break;
      case KIND_COLOR:
        store->AddColor(s.section_id, s.id, 0, 0, 0, s.global);
        break;
    }
    // Has to follow the switch, because FindItem looks up the item just added and its result is
    // used without a test. Lists are left out: they are added without a value, and their default
    // text in the catalogue is empty.
    if (s.kind != KIND_LIST) store->FindItem(s.id)->SetFromText(s.default_text);
  }
}

// The result points to a string literal, so it stays valid and is not to be freed.
const char* SettingSectionName(int section_id) {
  for (const SectionEntry& s : kSections) {
    if (s.id == section_id) return s.name;
  }
  return nullptr;
}

// The map is filled once, by the lambda that runs on the first call, and is only read afterwards.
// It holds pointers to literals, so the returned text stays valid. Patterns such as "Window%d"
// come back unfilled; putting in the number is the work of SettingKeyName.
const char* SettingKeyText(int key_id) {
  static const std::unordered_map<int, const char*> texts = [] {
    std::unordered_map<int, const char*> m;
    for (const SettingDefinition& s : kCatalogue) {
      // The row without a key, 10001, stays out of the map, so the lookup gives null for it and
      // SettingKeyName goes on to its window branch.
      if (s.key) m.emplace(s.id, s.key);
    }
    // Does not replace an entry that is already present, so a catalogue key would win if one of
    // these ids were also a setting with a key.
    for (const SectionEntry& e : kEntryNames) m.emplace(e.id, e.name);
    return m;
  }();
  auto it = texts.find(key_id);
  return it == texts.end() ? nullptr : it->second;
}

// Tries the sources in a fixed order: the two tunnel ranges, then the fixed texts, then the window
// range. The result is built in name, and the list suffix is added last, whichever branch supplied
// the name.
std::string SettingKeyName(int key_id, int index) {
  using namespace setting;
  // The last ids are inclusive, hence the minus one: a range of kMaxTunnelEntries ids begins at
  // the first id itself.
  const int last_local = kFirstLocalTunnel + kMaxTunnelEntries - 1;
  const int last_remote = kFirstRemoteTunnel + kMaxTunnelEntries - 1;
  std::string name;
  // Tested before the fixed texts, so an id within a tunnel range gets its numbered form even
  // where SettingKeyText has a text for it.
  if (key_id >= kFirstLocalTunnel && key_id <= last_local) {
    // The number in the name is the distance from the id of the setting that holds the tunnel
    // count, not from the first tunnel id. Moving either id would change the names written to the
    // files.
    name = FillResString(SettingKeyText(kLocalTunnelNameId), {key_id - kNumberOfLocalTunnels});
  } else if (key_id >= kFirstRemoteTunnel && key_id <= last_remote) {
    name = FillResString(SettingKeyText(kRemoteTunnelNameId), {key_id - kNumberOfRemoteTunnels});
  } else if (const char* text = SettingKeyText(key_id)) {
    name = text;
  } else if (key_id >= kFirstWindowEntry && key_id <= kLastWindowEntry) {
    // Window numbers are counted from the id of the pattern: 10001 less 10000 gives "Window1".
    name = FillResString(SettingKeyText(kWindowNameId), {key_id - kWindowNameId});
  } else {
    // Returns before the suffix is added, so an unknown id with an index gives "" and not a bare
    // "_2".
    return std::string();
  }
  // Entry 2 of "Providers" becomes "Providers_2", and entry 0 gets a suffix as well. A negative
  // index marks an item that is not a list entry and leaves the name as it is.
  if (index >= 0) name += "_" + std::to_string(index);
  return name;
}

// Compares without regard to letter case, so "PublicKey" also gives "Public Key". A name with no
// row, such as "gssapi-with-mic", comes back unchanged and can still be shown.
std::string SettingDisplayName(const std::string& internal_name) {
  for (const MethodName& m : MethodNames()) {
    if (strcasecmp(m.internal_name.c_str(), internal_name.c_str()) == 0) return m.display_text;
  }
  return internal_name;
}

// Here the comparison is exact, unlike the one in SettingDisplayName. Unknown text is returned
// unchanged, which lets the lookups below pass every display text through this function before
// they search their own tables.
std::string SettingInternalName(const std::string& display_text) {
  for (const MethodName& m : MethodNames()) {
    if (display_text == m.display_text) return m.internal_name;
  }
  return display_text;
}

// The result points into the table and lives as long as the table does. Count must not exceed the
// number of rows; a count of 0 gives null without touching the table.
const char* FindInternalName(const SettingNameEntry* table, int count,
                             const std::string& display_text) {
  for (int i = 0; i < count; i++) {
    if (strcasecmp(table[i].display_text, display_text.c_str()) == 0) {
      return table[i].internal_name;
    }
  }
  return nullptr;
}

// Translates in two steps, because the shared method table shows "<Custom>" as "<Cipher List>".
// That text becomes "<Custom>" in the first step and "custom" in the second. "AES128" has no row
// in the method table, passes through unchanged and gives "aes128". Text found in neither table
// gives null.
const char* CipherNameFromDisplay(const std::string& display_text) {
  return FindInternalName(kCipherNames, CountOf(kCipherNames), SettingInternalName(display_text));
}

// "<Default>" gives the full text "hmac-md5,hmac-sha1", and "hmac-sha1" in any letter case gives
// "hmac-sha1". Null means that no row fits, so callers have to test for it.
const char* MacNameFromDisplay(const std::string& display_text) {
  return FindInternalName(kMacNames, CountOf(kMacNames), SettingInternalName(display_text));
}

// "<None>" gives "none" here, a name and not null; null is kept for texts without a row.
const char* CompressionNameFromDisplay(const std::string& display_text) {
  return FindInternalName(kCompressionNames, CountOf(kCompressionNames),
                          SettingInternalName(display_text));
}

// Offers a selection of the table: the variants with a key size, such as "AES128" and
// "Twofish256", are left out. The outer loop runs over the table, so the entries appear as
// <Default>, <Custom>, AES, 3DES, Blowfish, CAST, Twofish, Arcfour, DES, <None>, whatever the
// order of kOffered.
void FillCipherCombo(const StringSink& sink) {
  // The default entry is taken from row 0 of the table, so it matches that row even when the
  // default cipher list changes.
  static const char* const kOffered[] = {kCipherNames[0].internal_name,
                                         "custom", "3des", "blowfish", "twofish",
                                         "aes", "arcfour", "cast", "des", "none"};
  for (const SettingNameEntry& e : kCipherNames) {
    for (const char* name : kOffered) {
      if (strcmp(e.internal_name, name) == 0) {
        sink(e.display_text);
        // Ends the search for this row, so a row is handed over once even if its name stood twice
        // in kOffered.
        break;
      }
    }
  }
}

// Offers the whole table without a selection, so a row added to kMacNames shows up in the combo
// box at once.
void FillMacCombo(const StringSink& sink) {
  for (const SettingNameEntry& e : kMacNames) sink(e.display_text);
}

// Like FillMacCombo, passes on each row, which puts "<None>" before "zlib".
void FillCompressionCombo(const StringSink& sink) {
  for (const SettingNameEntry& e : kCompressionNames) sink(e.display_text);
}

// Gives one "flag-name," item for each cipher, the sized variants included, which FillCipherCombo
// leaves out. The names are display texts, not internal names, and the list ends with a comma.
std::string BuildCipherEnableList() {
  std::string list;
  bool started = false;
  for (const SettingNameEntry& e : kCipherNames) {
    // The flag stays set once "AES" is reached, which drops the rows "<Default>" and "<Custom>"
    // above it. If the display text "AES" were renamed, the flag would never be set and the list
    // would be empty.
    if (strcmp(e.display_text, "AES") == 0) started = true;
    if (!started || strcmp(e.display_text, "<None>") == 0) continue;
    // DES is the one cipher listed as switched off. The whole text is compared, so "3DES" still
    // gets "1-".
    list += strcmp(e.display_text, "DES") == 0 ? "0-" : "1-";
    list += e.display_text;
    list += ",";
  }
  return list;
}

// Changes the text in place and keeps its length. The pointer is used without a test, so it must
// not be null.
void ReplaceChar(char old_char, char new_char, std::string* text) {
  for (char& c : *text) {
    if (c == old_char) c = new_char;
  }
}

// Skips n separators and then takes the text up to the next one. In "a,,b" field 1 is empty with
// result 1, field 2 is "b", and field 3 gives 0 because the third search finds no comma.
int GetListField(int n, const std::string& text, std::string* field, char separator) {
  // Answered before n or the text is looked at, so a null output cannot be used to find out
  // whether a field exists.
  if (!field) return 1;
  // Cleared before the checks, so a failed call leaves an empty field and not the one from an
  // earlier call. For the same reason field must not be the very string passed as text, which
  // would be emptied before it is read.
  field->clear();
  if (n < 0) return 0;
  size_t pos = 0;
  for (int i = 0; i < n; i++) {
    size_t next = text.find(separator, pos);
    if (next == std::string::npos) return 0;
    // May become equal to the length of the text when the separator is its last character. Both
    // find and substr accept that position, and the field then comes out empty.
    pos = next + 1;
  }
  size_t end = text.find(separator, pos);
  if (end == std::string::npos) {
    *field = text.substr(pos);
    // An empty last field counts as the end of the list, so "a," has one field and an empty text
    // has none. This is what lets a loop over a list with a trailing comma stop at the right
    // place.
    return field->empty() ? 0 : 1;
  }
  *field = text.substr(pos, end - pos);
  return 1;
}

// The default of "AuthMethods" has no comma at its end, so a new list is begun with
// ClearAuthMethods and then built by one call for each method, in order of preference if the order
// matters to the reader.
void AddAuthMethod(const char* method, CConfig* store) {
  AppendListField(setting::kAuthMethods, method, store);
}

// To walk through the methods, count n up from 0 until the result is 0. The loop needs a non-null
// method, because with null every n gives 1 as long as there is a store.
int GetAuthMethod(int n, std::string* method, const CConfig* store) {
  return GetCommaField(setting::kAuthMethods, n, method, store);
}

void ClearAuthMethods(CConfig* store) { ClearText(setting::kAuthMethods, store); }

// Follows the same order of calls as AddAuthMethod: ClearAsciiExtensions first, then one call for
// each extension. The default "txt,html,htm,bat" shows the form, without a dot.
void AddAsciiExtension(const char* extension, CConfig* store) {
  AppendListField(setting::kAsciiExtensions, extension, store);
}

// Reads the default "txt,html,htm,bat" as fields 0 to 3 and returns 0 for field 4.
int GetAsciiExtension(int n, std::string* extension, const CConfig* store) {
  return GetCommaField(setting::kAsciiExtensions, n, extension, store);
}

void ClearAsciiExtensions(CConfig* store) { ClearText(setting::kAsciiExtensions, store); }

// The outputs are written only after all three fields have been read, so a missing or malformed
// entry leaves them untouched. Each output may be null if it is not wanted.
int GetProvider(int n, std::string* type, std::string* init_string, bool* enabled,
                const CConfig* store) {
  if (!(store = Store(store))) return 0;
  const char* entry = store->ListGetAt(setting::kProviders, n);
  if (!entry) return 0;
  std::string fields[3];
  for (int i = 0; i < 3; i++) {
    // The type and the init string may be empty, since a separator follows them. The flag is the
    // last field and must have text, so "type=init=" is refused while "type==1" is accepted.
    if (!GetListField(i, entry, &fields[i], '=')) return 0;
  }
  if (type) *type = fields[0];
  if (init_string) *init_string = fields[1];
  // Only the exact text "0" means disabled; another text in the third field counts as enabled.
  if (enabled) *enabled = fields[2] != "0";
  return 1;
}

// Empties the list and keeps no default behind, so GetProvider returns 0 from the first index
// until AddProvider is called.
void ClearProviders(CConfig* store) {
  if ((store = Store(store))) store->ListRemoveAll(setting::kProviders);
}

// Writes the form that GetProvider reads: type "soft" with a null init string and enabled true is
// stored as "soft==1" and comes back as "soft", "" and true. The separator is not escaped, so
// neither text may contain "=".
void AddProvider(const char* type, const char* init_string, bool enabled, CConfig* store) {
  if (!(store = Store(store))) return;
  std::string entry = std::string(type ? type : "") + "=" + (init_string ? init_string : "") +
                      "=" + (enabled ? "1" : "0");
  store->ListAdd(setting::kProviders, entry.c_str());
}

int GetTunnel(bool local, int index, std::string* protocol, std::string* listen_port,
              std::string* host, std::string* port, std::string* application,
              std::string* name, int* extra) {
  CConfig* store = GetSettings();
  if (!store) return 0;
  // Set before the tunnel is read, so *extra is 1 even when the read returns 0. It stays untouched
  // when there is no global store.
  if (extra) *extra = 1;
  return store->ReadTunnelSetting(local, index, protocol, listen_port, host, port, application,
                                  name);
}

// The result is that of the store, or 0 when there is no global store. Unlike GetTunnel it takes
// no index, so the caller does not choose the place of the entry.
int AddTunnel(bool local, const char* protocol, const char* listen_port, const char* host,
              const char* port, const char* application, const char* name) {
  CConfig* store = GetSettings();
  if (!store) return 0;
  return store->WriteTunnelSetting(local, protocol, listen_port, host, port, application, name);
}

// Without a global store it returns 0 and writes none of the outputs, so callers should test the
// result before they use the position and size.
int ReadWindowEntry(int index, int* kind, int* left, int* top, int* width, int* height) {
  CConfig* store = GetSettings();
  return store ? store->ReadWindowEntry(index, kind, left, top, width, height) : 0;
}

// Appends without looking for entries that are already there, so a second call for the same store
// would list the folders twice.
void AddDriveFavorites(CConfig* store, const std::string& home_dir) {
  if (!(store = Store(store))) return;
  std::vector<std::string> folders = {"/"};
  // A home folder of "/" would repeat the root entry, and an empty one names no folder.
  if (!home_dir.empty() && home_dir != "/") folders.push_back(home_dir);
  // Folders and descriptions are two lists matched by position. Each turn adds one entry to both,
  // which keeps them in step as long as they had the same length before. The home folder "/home/u"
  // gets the description "Drive /home/u".
  for (const std::string& folder : folders) {
    store->ListAdd(setting::kFileTransferLocalFavorites, folder.c_str());
    store->ListAdd(setting::kFileTransferLocalFavoritesDescriptions,
                   ("Drive " + folder).c_str());
  }
}

// Null is answered here and does not reach ssh_xstrdup. An empty text is not treated as null: it
// gives a new empty string that has to be freed too.
char* SafeStrdup(const char* text) { return text ? ssh_xstrdup(text) : nullptr; }

// Returns by value, so the result is independent of the argument and may outlive it.
std::string CopyPathString(const std::string& text) { return text; }

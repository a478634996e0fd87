// The profile import: the earlier file-transfer client's address book
// listed and its entries written as profiles, and profile files of another
// installation copied into the user folder.  Nothing here shows a window;
// the dialog and the test driver show what the model gives.
#include "client/settings/profileimport.h"

#include <sys/stat.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/legacysettings.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "platform/atomicfile.h"
#include "platform/pathutil.h"
#include "platform/registry.h"
#include "qsh32/core/sshdebug.h"

#define SSH_DEBUG_MODULE "winProfileImport"

namespace {

// The texts of the list and of the structure box.
enum : unsigned int {
  kStrImportStructureError = 37490,
  kStrImportListLine = 37491,
  kStrImportChangedToPort22 = 37492,
  kStrImportChanged = 37493,
};

constexpr size_t kMaxKeyBytes = 30;  // the key field's length
constexpr int kMaxProfileNameTries = 10000;
constexpr size_t kMaxCopiedProfile = 64u << 20;
constexpr int kSecurityTypeSftp2 = 3;

// A setting an imported profile carries before its values: the
// catalogue's section, kind and default unless the row gives another
// default.  All have profile scope but the colours.
struct ImportSetting {
  int id;
  const char* default_text;  // null: the catalogue's
  bool global;
};

const ImportSetting kImportSettings[] = {
    // Connection
    {setting::kRekeyInterval, nullptr, false},
    {setting::kForwardX11, nullptr, false},
    {setting::kClearAfterDisconnect, nullptr, false},
    // Read back from the catalogue's section (Terminal), so written there.
    {setting::kEnableTerminal, nullptr, false},
    // Terminal
    {setting::kTerminalType, nullptr, false},
    {setting::kBsIsDel, nullptr, false},
    {setting::kDelIsBS, nullptr, false},
    {setting::kAutoWrap, nullptr, false},
    {setting::kReturnIsCRLF, nullptr, false},
    {setting::kLockFunctionKeys, nullptr, false},
    {setting::kApplicationKeypad, nullptr, false},
    {setting::kScrollBackBufferSize, nullptr, false},
    {setting::kCursorBlinks, nullptr, false},
    // Window
    {setting::kToolbarVisible, nullptr, false},
    {setting::kStatusbarVisible, nullptr, false},
    {setting::kNumberOfWindows, nullptr, false},
    {setting::kWindow1, nullptr, false},
    {setting::kCloseWindowOnSessionClose, nullptr, false},
    // Font
    {setting::kFontName, nullptr, false},
    {setting::kFontSize, nullptr, false},
    // Printing
    {setting::kPrinterFontName, nullptr, false},
    {setting::kPrinterFontSize, nullptr, false},
    {setting::kPrinterTop, nullptr, false},
    {setting::kPrinterBottom, nullptr, false},
    {setting::kPrinterLeft, nullptr, false},
    {setting::kPrinterRight, nullptr, false},
    {setting::kPrinterTitle, nullptr, false},
    {setting::kPrinterDate, nullptr, false},
    {setting::kPrinterPageNum, nullptr, false},
    // Appearance
    {setting::kShowFilenameInTitle, nullptr, false},
    {setting::kShowHostnameInTitle, nullptr, false},
    {setting::kShowAddProfileDlg, nullptr, false},
    {setting::kHideAddProfileDlgAfter5Sec, nullptr, false},
    // Security
    {setting::kClearHostname, nullptr, false},
    {setting::kClearUsername, nullptr, false},
    {setting::kClearClipboard, nullptr, false},
    // LogFile
    {setting::kLogFileDirectory, nullptr, false},
    // FileTransfer
    {setting::kShowHiddenFiles, nullptr, false},
    {setting::kShowRootFolder, nullptr, false},
    {setting::kListDisplayMode, nullptr, false},
    {setting::kCloseProgressDlgOnSuccess, "Yes", false},
    {setting::kUploadDirectory, nullptr, false},
    {setting::kPreserveTime, "Yes", false},
    {setting::kTimeFormat, nullptr, false},
    // Colors: the two switches go with the profile, the colours stay global
    // (so a profile never carries them).
    {setting::kLinuxColorCompat, nullptr, false},
    {setting::kReverseVideo, nullptr, false},
    {setting::kTextColor, nullptr, true},
    {setting::kBackgroundColor, nullptr, true},
    {setting::kDisconnectedColor, nullptr, true},
    {setting::kDisconnectedBacgroundColor, nullptr, true},
    {setting::kSelectionTextColor, nullptr, true},
    {setting::kSelectionBackgroundColor, nullptr, true},
};

const SettingDefinition* CatalogueEntry(int id) {
  int count = 0;
  const SettingDefinition* defs = SettingCatalogue(&count);
  for (int i = 0; i < count; i++) {
    if (defs[i].id == id) return &defs[i];
  }
  return nullptr;
}

// Registers one setting under the catalogue's section and kind.
void RegisterFromCatalogue(CConfig* store, int id, const char* default_text, bool global) {
  const SettingDefinition* def = CatalogueEntry(id);
  if (def == nullptr) return;
  switch (def->kind) {
    case KIND_BOOL: store->AddBool(def->section_id, id, false, global); break;
    case KIND_INT: store->AddInt(def->section_id, id, 0, global); break;
    case KIND_STRING: store->AddString(def->section_id, id, "", global); break;
    case KIND_COLOR: store->AddColor(def->section_id, id, 0, 0, 0, global); break;
    case KIND_LIST: return;
  }
  store->FindItem(id)->SetFromText(default_text ? default_text : def->default_text);
}

// A key as a debug line may show it: control characters as \xNN.
std::string PrintableKey(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string BaseDirOr(const std::string& dir) {
  return dir.empty() ? GetUserDirectory(kUserDirBase) : dir;
}

// Whether the store's last registry access met a values file that does not
// parse (the reads before it then gave their defaults).  Only the registry
// mode keeps that result; the INI files have no such damage.
bool LastReadMetDamage() {
  return UseLegacyRegistry() && LegacyLastRegistryResult() == platform::kRegCorrupt;
}

// The fields of an entry the import uses; false when the Index does not
// hold the key or its record's values file is damaged.  The record, which
// holds the passwords, stays in a buffer that is wiped when it goes.
// Database errors come out as CIniException.
bool ReadEntry(CIniDatabase* db, const std::string& key, AddressBookEntry* out) {
  IniRecordBuffer record(db->RecordSize());
  try {
    db->ReadRecord(key.c_str(), record.data());
  } catch (const CIniException& e) {
    if (e.GetErrorCode() != kIniErrNoSuchRecord) throw;
    SSH_DEBUG(2, ("Entry '%s': the Index does not mark it.", PrintableKey(key).c_str()));
    return false;
  }
  if (LastReadMetDamage()) {
    SSH_DEBUG(0, ("Entry '%s': its record is damaged.", PrintableKey(key).c_str()));
    return false;
  }
  out->key = key;
  out->host_address = db->TextField(record.data(), "HostAddress");
  out->user_id = db->TextField(record.data(), "UserID");
  out->login_anonymous = db->IntField(record.data(), "LoginAnonymous");
  out->port = db->IntField(record.data(), "Port");
  out->security_type = db->IntField(record.data(), "SecurityType");
  out->ssh_auth_method = db->IntField(record.data(), "SSHAuthMethod");
  return true;
}

// An imported value, under the section the client reads it from.
void AddImported(CConfig* store, int id, const std::string& text) {
  RegisterFromCatalogue(store, id, nullptr, false);
  store->SetString(id, text.c_str());
}
void AddImported(CConfig* store, int id, int value) {
  RegisterFromCatalogue(store, id, nullptr, false);
  store->SetInt(id, value);
}
void AddImportedBool(CConfig* store, int id, int value) {
  RegisterFromCatalogue(store, id, nullptr, false);
  store->SetBool(id, value != 0);
}

// The entry's own values and those of the old client's settings.  An empty
// cipher or MAC list is left out: the client's default list applies, where
// an empty one would refuse every connection.
void AddImportedValues(CConfig* store, const AddressBookEntry& entry) {
  const LegacyFtpSettings& legacy = LegacySettings();
  const bool sftp2 = entry.security_type == kSecurityTypeSftp2;
  AddImported(store, setting::kHostName, entry.host_address);
  AddImported(store, setting::kPortNumber, !sftp2 && entry.port == 21 ? 22 : entry.port);
  AddImported(store, setting::kUserName,
              !sftp2 && entry.login_anonymous != 0 ? std::string("anonymous") : entry.user_id);
  if (!legacy.ssh_macs.empty()) AddImported(store, setting::kHmacAlgorithms, legacy.ssh_macs);
  AddImportedBool(store, setting::kCompression, legacy.ssh_compression);
  AddImportedBool(store, setting::kUseSocks, legacy.use_firewall);
  if (!legacy.ssh_ciphers.empty()) AddImported(store, setting::kCiphers, legacy.ssh_ciphers);
  AddImported(store, setting::kConnectionTimeout, legacy.ssh_timeout);
  AddImported(store, setting::kSocksHostName, legacy.ssh_socks_host_name);
  AddImported(store, setting::kSocksPortNumber, legacy.ssh_socks_host_port_no);
  AddImported(store, setting::kAuthMethods,
              std::string(entry.ssh_auth_method != 0 ? "publickey,password" : "password"));
  AddImportedBool(store, setting::kConfirmDelete, legacy.confirm_delete_file);
  AddImportedBool(store, setting::kConfirmOverWrite, legacy.confirm_download);
  AddImported(store, setting::kApplicationToExecute, legacy.text_viewer);
}

}  // namespace

int DefineAddressBookFields(CIniDatabase* db) {
  db->AddTextField("HostName", 30, true);
  db->AddTextField("HostAddress", 50, false);
  db->AddTextField("UserID", 30, false);
  db->AddTextField("Password", 30, false);
  db->AddTextField("Account", 30, false);
  db->AddTextField("LocalFolder", 1040, false);
  db->AddTextField("RemoteFolder", 1040, false);
  db->AddTextField("Note", 60, false);
  for (const char* name :
       {"LoginAnonymous", "Encrypt", "Sign", "Compress", "Port", "UseFirewall",
        "UseEncryptedTunnel", "SecurityType", "AutoDecrypt", "ShowEncryptDialog", "SSHAuthMethod"})
    db->AddIntField(name);
  return db->Open();
}

void RegisterImportSettings(CConfigStorage* store) {
  for (const ImportSetting& s : kImportSettings)
    RegisterFromCatalogue(store, s.id, s.default_text, s.global);
}

bool PathIsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ImportListLine(const AddressBookEntry& entry) {
  const bool sftp2 = entry.security_type == kSecurityTypeSftp2;
  std::string line = FormatResString(
      kStrImportListLine, {entry.key, sftp2 ? "sftp2" : "ftp",
                           entry.login_anonymous != 0 ? std::string("anonymous") : entry.user_id,
                           entry.host_address, entry.port});
  if (!sftp2) {
    line += entry.port == 21 ? FormatResString(kStrImportChangedToPort22, {entry.host_address})
                             : LoadResString(kStrImportChanged);
  }
  return line;
}

std::string ImportStructureErrorText(const std::string& key) {
  return FormatResString(kStrImportStructureError, {key});
}

std::string ImportFileNameOfKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyBytes || key == "." || key == "..") return std::string();
  std::string name = key;
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::string();
    if (c == '/' || c == '\\') c = '_';
  }
  return name;
}

std::string ImportFreeProfilePath(const std::string& dir, const std::string& name) {
  for (int i = 0; i < kMaxProfileNameTries; i++) {
    std::string candidate =
        JoinPath(dir, name + (i > 0 ? "(" + std::to_string(i) + ")" : "") + ".ssh");
    if (!PathIsFile(candidate) && !FileExists(candidate)) return candidate;
  }
  SSH_DEBUG(0, ("No free profile name for '%s' in '%s'.", PrintableKey(name).c_str(), dir.c_str()));
  return std::string();
}

std::string ImportCopyTarget(const std::string& dir, const std::string& source) {
  std::string name = BaseName(source);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return ImportFreeProfilePath(dir, name);
}

std::string ImportCopyProfileFile(const std::string& source, const std::string& dir) {
  std::string bytes;
  if (int rc = platform::ReadWholeFile(source, kMaxCopiedProfile, &bytes)) {
    SSH_DEBUG(0, ("Profile '%s' not copied: %s.", source.c_str(),
                  rc == EINVAL ? "not a regular file" : strerror(rc)));
    return std::string();
  }
  std::string target = ImportCopyTarget(BaseDirOr(dir), source);
  if (target.empty()) return std::string();
  if (int rc = platform::WriteFileAtomically(target, bytes, 0600)) {
    SSH_DEBUG(0,
              ("Copying '%s' to '%s' failed: %s.", source.c_str(), target.c_str(), strerror(rc)));
    return std::string();
  }
  return target;
}

std::string ImportFtpAddressBookEntry(CIniDatabase* db, const std::string& key,
                                      const std::string& user_dir) {
  if (db == nullptr) return std::string();
  const std::string name = ImportFileNameOfKey(key);
  if (name.empty()) {
    SSH_DEBUG(0,
              ("Entry '%s' not imported: its key cannot name a file.", PrintableKey(key).c_str()));
    return std::string();
  }
  AddressBookEntry entry;
  try {
    if (!ReadEntry(db, key, &entry)) return std::string();
  } catch (const CIniException& e) {
    SSH_DEBUG(0, ("Entry '%s' not imported: address book error %d.", PrintableKey(key).c_str(),
                  static_cast<int>(e.GetErrorCode())));
    return std::string();
  }
  CConfigStorage store;
  RegisterImportSettings(&store);
  AddImportedValues(&store, entry);
  const std::string dir = BaseDirOr(user_dir);
  const std::string path = ImportFreeProfilePath(dir, name);
  if (path.empty()) return std::string();
  // The store carries no IncludeGlobalSettings: global.dat is not written.
  if (store.Save(path, dir) != 0) {
    SSH_DEBUG(
        0, ("Entry '%s' not imported: the profile could not be saved.", PrintableKey(key).c_str()));
    return std::string();
  }
  SSH_DEBUG(2, ("Entry '%s' imported as '%s'.", PrintableKey(key).c_str(), path.c_str()));
  return path;
}

// ---------------------------------------------------------------- the listing

ProfileImportModel::ProfileImportModel() = default;

ProfileImportModel::~ProfileImportModel() { WipeLegacyFirewallPassword(); }

bool ProfileImportModel::List() {
  lines_.clear();
  keys_.clear();
  reported_.clear();
  ReadAllLegacySettings();
  db_ = std::make_unique<CIniDatabase>(kLegacyAddressBookFile);
  std::vector<std::string> names;
  try {
    DefineAddressBookFields(db_.get());
    if (LastReadMetDamage()) {
      SSH_DEBUG(0, ("The address book's section 'Defaults' is damaged."));
      reported_.push_back("Defaults");
    }
    db_->GetKeyList(&names);
  } catch (const CIniException& e) {
    // No names: an empty address book, unless the Index could not be read.
    if (LastReadMetDamage()) {
      SSH_DEBUG(0, ("The address book's section 'Index' is damaged."));
      reported_.push_back("Index");
      return false;
    }
    if (e.GetErrorCode() == kIniErrNoRecords) return true;
    SSH_DEBUG(0,
              ("The address book cannot be listed: error %d.", static_cast<int>(e.GetErrorCode())));
    return false;
  }
  try {
    for (const std::string& key : names) {
      AddressBookEntry entry;
      if (ImportFileNameOfKey(key).empty()) {
        SSH_DEBUG(0,
                  ("Entry '%s' skipped: its key cannot name a file.", PrintableKey(key).c_str()));
        reported_.push_back(key);
      } else if (ReadEntry(db_.get(), key, &entry)) {
        lines_.push_back(ImportListLine(entry));
        keys_.push_back(key);
      } else {
        reported_.push_back(key);
      }
    }
  } catch (const CIniException& e) {
    SSH_DEBUG(0, ("Listing the address book ended: error %d.", static_cast<int>(e.GetErrorCode())));
    return false;
  }
  return true;
}

std::string ProfileImportModel::Import(size_t index, const std::string& user_dir) {
  if (index >= keys_.size() || !db_) return std::string();
  return ImportFtpAddressBookEntry(db_.get(), keys_[index], user_dir);
}

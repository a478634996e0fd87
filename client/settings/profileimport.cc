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
#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "platform/atomicfile.h"
#include "platform/pathutil.h"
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

constexpr size_t kMaxKeyBytes = 30;         // the key field's length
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
    case KIND_BOOL:
      store->AddBool(def->section_id, id, false, global);
      break;
    case KIND_INT:
      store->AddInt(def->section_id, id, 0, global);
      break;
    case KIND_STRING:
      store->AddString(def->section_id, id, "", global);
      break;
    case KIND_COLOR:
      store->AddColor(def->section_id, id, 0, 0, 0, global);
      break;
    case KIND_LIST:
      return;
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

}  // namespace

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
    std::string candidate = JoinPath(dir, name + (i > 0 ? "(" + std::to_string(i) + ")" : "") + ".ssh");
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
    SSH_DEBUG(0, ("Copying '%s' to '%s' failed: %s.", source.c_str(), target.c_str(),
                  strerror(rc)));
    return std::string();
  }
  return target;
}

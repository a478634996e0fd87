// The settings store on its INI files: section and key names, the load
// and save passes, the renumbering of window and tunnel entries, the
// modified flag with its change callback, and the named-value table.
#include "client/settings/configstorage.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "client/settings/kanji.h"
#include "client/settings/settingscatalogue.h"
#include "platform/atomicfile.h"
#include "platform/winprofile.h"
#include "qsh32/core/sshdebug.h"

// Maps setting ids to section and key text and moves the values between the store and its INI
// files. Load reads the global file before the profile; Save runs one write pass for each file it
// has to write. BeginWritePass opens a pass in pass_, WriteValue collects values there as long as
// the path matches, and EndWritePass commits or drops them, so a file under a pass changes only at
// the commit. The named-value table at the end is held apart from the settings, and the global
// store exists only between InitDefaultSettings and FreeGlobalSettings.
#define SSH_DEBUG_MODULE "winConfigStorage"

namespace {

constexpr char kGlobalFileName[] = "global.dat";
// Upper limit on the windows AfterLoad reads back, whatever count the store holds.
constexpr int kLastWindowRead = setting::kLastWindowEntry - setting::kWindowNameId;

// "/home/u" and "/home/u/" both give "/home/u/global.dat". An empty directory gives an empty path,
// which Load takes as nothing to read and Save as a failure.
std::string GlobalFilePath(const std::string& user_base_dir) {
  if (user_base_dir.empty()) return std::string();
  if (user_base_dir.back() == '/') return user_base_dir + kGlobalFileName;
  return user_base_dir + "/" + kGlobalFileName;
}

std::unique_ptr<CConfigStorage> g_settings;

}  // namespace

// One write pass over a file.  A profile pass works on the file's current
// contents, so lines that no setting writes stay; a fresh pass starts from
// an empty document.  Either way the file is replaced once, at the end.
struct CConfigStorage::PassFile {
  // Compared as plain text with the path given to WriteValue, so both must be spelled alike.
  std::string path;
  bool fresh = false;
  platform::IniDocument doc;                        // fresh pass
  // Null in a fresh pass; Write and Commit test fresh before they touch it.
  std::unique_ptr<platform::IniTransaction> file;  // profile pass

  bool Write(const std::string& section, const std::string& key, const char* value) {
    if (!fresh) return file->WriteString(section.c_str(), key.c_str(), value);
    if (!value) {
      doc.DeleteKey(section, key);
      return true;
    }
    return doc.SetValue(section, key, value);
  }

  // Returns 0 or an error number that strerror understands. Mode 0600 lets only the owner read and
  // write the fresh file.
  int Commit() {
    return fresh ? platform::WriteFileAtomically(path, doc.Serialize(), 0600) : file->Commit();
  }
};

CConfigStorage::CConfigStorage() = default;

// Members missing from this list take their defaults from the header, so a copy made during a
// write pass has no pass of its own and cannot commit the source's file.
CConfigStorage::CConfigStorage(const CConfigStorage& source)
    : CConfig(source), named_(source.named_) {}

// Defined here because PassFile is complete only in this file, and unique_ptr needs the complete
// type to delete it.
CConfigStorage::~CConfigStorage() = default;

std::string CConfigStorage::SectionName(int section_id) const {
  const char* name = SettingSectionName(section_id);
  if (!name) return std::string();
  if (qualifier_.empty()) return name;
  return std::string(name) + " " + qualifier_;
}

int CConfigStorage::WriteValue(int section_id, int key_id, const char* value,
                               const std::string& path, int index) {
  // Writing a value marks the store as unmodified, as does ReadValueByName; ReadValue leaves the
  // flag alone.
  modified_ = 0;
  std::string section = SectionName(section_id);
  std::string key = SettingKeyName(key_id, index);
  if (section.empty() || key.empty()) {
    SSH_DEBUG(1, ("WriteValue: setting %d has no name", key_id));
    return 0;
  }
  // During a pass on this path the value only goes into memory and 1 means it was accepted there,
  // not that it is on disk. With no pass, or for another path, the profile call below writes to
  // the file directly.
  if (pass_ && pass_->path == path) return pass_->Write(section, key, value) ? 1 : 0;
  return platform::WritePrivateProfileStringA(section.c_str(), key.c_str(), value, path.c_str())
             ? 1
             : 0;
}

int CConfigStorage::ReadValue(int section_id, int key_id, char* buffer, size_t size,
                              const std::string& path, int index) {
  if (!buffer || size == 0) return 0;
  // Cleared early so that a setting without a name leaves an empty string, not old bytes.
  buffer[0] = '\0';
  std::string section = SectionName(section_id);
  std::string key = SettingKeyName(key_id, index);
  if (section.empty() || key.empty()) return 0;
  platform::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer,
                                     static_cast<uint32_t>(size), path.c_str());
  // A missing key and a key with an empty value both return 0.
  return buffer[0] != '\0';
}

int CConfigStorage::ReadValueByName(int section_id, const char* key_name, char* buffer,
                                    size_t size, const std::string& path, int index) {
  modified_ = 0;
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  std::string section = SectionName(section_id);
  if (section.empty() || !key_name || !*key_name) return 0;
  std::string key = key_name;
  // Key "Name" with index 3 becomes "Name_3"; a negative index leaves the key as given.
  if (index >= 0) key += "_" + std::to_string(index);
  platform::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer,
                                     static_cast<uint32_t>(size), path.c_str());
  return buffer[0] != '\0';
}

int CConfigStorage::AfterLoad(const std::string& path) {
  std::vector<char> text(kEntryBuffer);
  char* buffer = text.data();

  // Windows: Window1 stays registered; the others are read again.
  RemoveEntriesFrom(setting::kFirstWindowEntry + 1, setting::kLastWindowEntry);
  int wanted = std::min(GetInt(setting::kNumberOfWindows), kLastWindowRead);
  int found = 0;
  // Stops at the first missing or empty entry, so the ids stay without gaps. With a count of 5 and
  // only the first two entries in the file, found ends at 2 and later entries are not read.
  while (found < wanted) {
    int id = setting::kFirstWindowEntry + found;
    std::string key = SettingKeyName(id, -1);
    if (!ReadValueByName(setting_section::kWindow, key.c_str(), buffer, text.size(), path, -1))
      break;
    AddString(setting_section::kWindow, id, buffer, false);
    found++;
  }
  // Never below 1, because the first window entry was not removed above.
  SetInt(setting::kNumberOfWindows, std::max(found, 1));

  // Tunnels of both directions, at most 44 each.
  struct Direction {
    int count_id;
    int first_id;
    int section_id;
  };
  const Direction directions[] = {
      {setting::kNumberOfLocalTunnels, setting::kFirstLocalTunnel,
       setting_section::kLocalTunneling},
      {setting::kNumberOfRemoteTunnels, setting::kFirstRemoteTunnel,
       setting_section::kRemoteTunneling},
  };
  // Unlike the windows, the whole range is removed, first entry included, so a count of 0 is valid
  // here. A count of 60 is cut to 44 before reading.
  for (const Direction& d : directions) {
    RemoveEntriesFrom(d.first_id, d.first_id + setting::kMaxTunnelEntries - 1);
    wanted = std::min(GetInt(d.count_id), static_cast<int>(setting::kMaxTunnelEntries));
    found = 0;
    while (found < wanted) {
      int id = d.first_id + found;
      std::string key = SettingKeyName(id, -1);
      if (!ReadValueByName(d.section_id, key.c_str(), buffer, text.size(), path, -1)) break;
      AddString(d.section_id, id, buffer, false);
      found++;
    }
    SetInt(d.count_id, found);
  }
  return 1;
}

void CConfigStorage::SetModified(int key_id) {
  // Set before the call, so the callback already sees IsModified as true.
  modified_ = 1;
  if (callback_) callback_(key_id, callback_context_);
}

// Replaces the earlier callback; null turns the calls off. The context is kept as a bare pointer
// and must stay valid as long as the callback is set.
void CConfigStorage::SetChangeCallback(ConfigChangeCallback callback, void* context) {
  callback_ = callback;
  callback_context_ = context;
}

void CConfigStorage::GetErrorLine(int* line, std::string* text) const {
  if (line) *line = error_line_;
  if (text) *text = error_text_;
}

int CConfigStorage::BeginWritePass(const std::string& path, bool fresh) {
  // A pass still open is dropped here and its collected values are not written.
  pass_.reset();
  auto pass = std::make_unique<PassFile>();
  pass->path = path;
  pass->fresh = fresh;
  if (!fresh) {
    pass->file = std::make_unique<platform::IniTransaction>(path);
    // The current contents must be in memory before the first write, since the commit replaces the
    // whole file. On failure pass_ stays null, so no half-opened pass remains.
    if (int rc = pass->file->Load()) {
      SSH_DEBUG(1, ("cannot read %s: %s", path.c_str(), strerror(rc)));
      return 0;
    }
  }
  pass_ = std::move(pass);
  return 1;
}

int CConfigStorage::EndWritePass(bool commit) {
  // Taken out of pass_ first, so the pass is closed whether the commit works or not, and a second
  // call returns 0.
  std::unique_ptr<PassFile> pass = std::move(pass_);
  if (!pass) return 0;
  if (!commit) return 1;  // abandoned: the file stays as it was
  if (int rc = pass->Commit()) {
    SSH_DEBUG(1, ("cannot write %s: %s", pass->path.c_str(), strerror(rc)));
    return 0;
  }
  return 1;
}

int CConfigStorage::Load(const std::string& profile_path, const std::string& user_base_dir) {
  // Reset first so that a value from an earlier load does not carry over; Save uses this flag to
  // choose what it writes.
  SetBool(setting::kIncludeGlobalSettings, false);
  std::string global_path = GlobalFilePath(user_base_dir);
  if (!global_path.empty()) ReadFile(global_path, true);
  ReadFile(profile_path, false);
  return 0;
}

int CConfigStorage::Save(const std::string& profile_path, const std::string& user_base_dir) {
  int result = 0;
  bool include_global = false;
  bool has_flag = LookupBool(setting::kIncludeGlobalSettings, &include_global);
  // The flag must be present and off for global.dat to be written.
  if (has_flag && !include_global) {
    std::string global_path = GlobalFilePath(user_base_dir);
    if (global_path.empty() || !WritePass(global_path, 1, true)) {
      SSH_DEBUG(0, ("Saving the global settings to '%s' failed.", global_path.c_str()));
      // Only remembered: the profile is still tried, and the caller gets -1 at the end.
      result = -1;
    }
  }
  // Checked after the global pass, so global.dat may already have been replaced when this returns
  // -1.
  if (profile_path.empty() || profile_path[0] != '/') {
    SSH_DEBUG(0, ("Profile '%s' not saved: not an absolute path.", profile_path.c_str()));
    return -1;
  }
  // The second argument is 1 for global.dat, 0 for the profile alone and -1 when the global
  // settings are included.
  if (!WritePass(profile_path, include_global ? -1 : 0, false)) {
    SSH_DEBUG(0, ("Saving the profile '%s' failed.", profile_path.c_str()));
    result = -1;
  }
  return result;
}

// ---------------------------------------------------------------- named values

void CConfigStorage::Initialize(const NamedValueInit* entries, int count) {
  // The old table goes first, so indexes and string pointers taken from it are no longer valid.
  FreeItems();
  for (int i = 0; entries && i < count; i++) {
    const NamedValueInit& e = entries[i];
    if (e.type < 0 || e.type > 3) {
      SSH_DEBUG(1, ("Initialize: unknown type"));
      // Skipped entries leave no hole: types 0, 7, 1 give table indexes 0 and 1, so an index need
      // not match the position in entries.
      continue;
    }
    NamedValue v;
    v.name = e.name ? e.name : "";
    v.type = e.type;
    v.number = (e.type == 1 || e.type == 2) ? e.number : 0;
    if (e.type == 0) v.text = e.text ? e.text : "";
    named_.push_back(std::move(v));
  }
}

void CConfigStorage::FreeItems() { named_.clear(); }

// Section "a" and key "b" look for "a/b"; without a section just "b". The match is case-sensitive,
// and of duplicate names the first wins.
int CConfigStorage::FindNamed(const char* section, const char* key) const {
  std::string name = (section && *section) ? std::string(section) + "/" : std::string();
  name += key ? key : "";
  for (size_t i = 0; i < named_.size(); i++) {
    if (named_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

bool CConfigStorage::FindValue(const char* section, const char* key, int* index,
                               int* type) const {
  int i = FindNamed(section, key);
  if (i < 0) {
    SSH_DEBUG(1, ("FindValue(%s, %s): failed", section ? section : "", key ? key : ""));
    return false;
  }
  // Reached only on success; after false the outputs are unchanged and must not be used.
  if (index) *index = i;
  if (type) *type = named_[i].type;
  return true;
}

long CConfigStorage::GetNamedNumber(const char* section, const char* key) const {
  int i, type;
  // The order matters: type has no value until FindValue succeeds. A stored -1 looks the same as a
  // missing entry, which only FindValue can tell apart.
  if (!FindValue(section, key, &i, &type) || (type != 1 && type != 2)) return -1;
  return named_[i].number;
}

void CConfigStorage::SetNamedNumber(const char* section, const char* key, long value) {
  int i, type;
  if (FindValue(section, key, &i, &type) && (type == 1 || type == 2)) named_[i].number = value;
}

const char* CConfigStorage::GetNamedString(const char* section, const char* key) const {
  int i, type;
  if (!FindValue(section, key, &i, &type) || type != 0) return nullptr;
  // Points into the table and holds until this text is set again or the table is refilled or
  // freed.
  return named_[i].text.c_str();
}

void CConfigStorage::SetNamedString(const char* section, const char* key, const char* text) {
  int i, type;
  // A missing entry or one of another type is left as it is, without a result to the caller.
  if (FindValue(section, key, &i, &type) && type == 0) named_[i].text = text ? text : "";
}

int CConfigStorage::SetNamedValue(const char* section, const char* key, const char* text) {
  int i = FindNamed(section, key);
  // Second try with "&" before the key: "s/k" first, then "s/&k".
  if (i < 0) i = FindNamed(section, (std::string("&") + (key ? key : "")).c_str());
  if (i < 0) return -15;
  NamedValue& v = named_[i];
  // Null or empty text gives kind 0 and ends in -13, but a missing entry has already returned -15.
  char kind = text ? text[0] : '\0';
  // The value begins at the third character ("N 42").
  const char* value = (text && text[0] && text[1]) ? text + 2 : "";
  switch (kind) {
    case 'N':
      if (v.type != 1) return -14;
      // strtol stops at the first character that does not fit, and text without digits stores 0,
      // so a bare "N" sets 0.
      v.number = strtol(value, nullptr, 10);
      return 0;
    case 'H':
      if (v.type != 2) return -14;
      // Base 16, so "H 1f" stores 31.
      v.number = strtol(value, nullptr, 16);
      return 0;
    case 'S':
      if (v.type == 3) return 0;
      if (v.type != 0) return -14;
      v.text = value;
      return 0;
    default:
      return -13;
  }
}

// ---------------------------------------------------------------- global store

void InitDefaultSettings() {
  // A repeated call deletes the previous store, and pointers from GetSettings to it become
  // invalid.
  g_settings = std::make_unique<CConfigStorage>();
  RegisterDefaultSettings(g_settings.get());
  kanji_state_alloc();
}

// Null before InitDefaultSettings and after FreeGlobalSettings. The store stays owned here, so
// callers must not delete it.
CConfigStorage* GetSettings() { return g_settings.get(); }

CConfigStorage* GetGlobalSettings() { return g_settings.get(); }

void FreeGlobalSettings() { g_settings.reset(); }

int LoadSettingsFromFile(CConfigStorage* store, const std::string& path,
                         const std::string& user_base_dir) {
  // The store is used unchecked, so it must not be null; the same holds for SaveSettingsToFile.
  return store->Load(path, user_base_dir);
}

int SaveSettingsToFile(CConfigStorage* store, const std::string& path,
                       const std::string& user_base_dir) {
  return store->Save(path, user_base_dir);
}

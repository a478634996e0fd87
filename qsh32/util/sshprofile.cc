// The registry profile store on the platform registry.
#include "qsh32/util/sshprofile.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "qsh32/core/sshdebug.h"

#define SSH_DEBUG_MODULE "SshProfile"

namespace {

// The key the store points at; closed until ProfileInitialize succeeds.
platform::RegKey g_store;

// A null text becomes an empty path. Every "/" is turned into "\", so "a/b" and "a\b" name the
// same key.
std::string RegistryPath(const char* text) {
  std::string path(text ? text : "");
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool ValidName(const char* name) { return name && *name; }

// Writers pass create as true so that a missing section is made on first use. Readers pass false,
// so asking for a value never leaves an empty section behind.
bool OpenSection(const char* section, bool create, platform::RegKey* out) {
  if (!g_store.is_open() || !ValidName(section)) return false;
  std::string path = RegistryPath(section);
  long rc = create ? g_store.CreateSubKey(path, out) : g_store.OpenSubKey(path, out);
  return rc == platform::kRegOk;
}

// Entry "E" with n = 3 gives "E3", the value name that the list functions read, write and delete.
std::string EntryName(const char* entry_name, int n) {
  return std::string(entry_name) + std::to_string(n);
}

// The entries of a list in order, up to the first missing one.
std::vector<std::string> ReadList(const platform::RegKey& key, const char* entry_name) {
  std::vector<std::string> entries;
  // The numbers must run without a gap: with E1, E2 and E4 stored, the result holds two entries.
  // Any failed query ends the list, not just a missing value.
  for (int n = 1;; ++n) {
    std::string value;
    if (key.QueryString(EntryName(entry_name, n), &value) != platform::kRegOk) break;
    entries.push_back(std::move(value));
  }
  return entries;
}

}  // namespace

extern "C" {

bool ProfileInitialize(int flags, ProfileRootKey root, const char* key_path, int create) {
  (void)flags;
  if (root != PROFILE_HKEY_CURRENT_USER || !key_path) return false;
  platform::RegKey top;
  if (platform::RegKey::OpenCurrentUser(&top) != platform::kRegOk) return false;
  // The new key is opened into a local, so a failure on the way out leaves g_store as it was.
  platform::RegKey key;
  std::string path = RegistryPath(key_path);
  long rc = create ? top.CreateSubKey(path, &key) : top.OpenSubKey(path, &key);
  if (rc != platform::kRegOk) {
    SSH_DEBUG(2, ("cannot open the profile key %s (%ld)", key_path, rc));
    return false;
  }
  g_store = key;
  return true;
}

void ProfileUninitialize(void) { g_store.Close(); }

bool ProfileGetBool(const char* section, const char* name, bool* value) {
  platform::RegKey key;
  uint32_t number = 0;
  // The checks run left to right, so the section is opened only for a usable name and value
  // pointer, and the query sees an opened key.
  if (!ValidName(name) || !value || !OpenSection(section, false, &key) ||
      key.QueryDword(name, &number) != platform::kRegOk)
    return false;
  *value = number != 0;
  return true;
}

bool ProfileSetBool(const char* section, const char* name, bool value) {
  platform::RegKey key;
  return ValidName(name) && OpenSection(section, true, &key) &&
         key.SetDword(name, value ? 1 : 0) == platform::kRegOk;
}

bool ProfileGetString(const char* section, const char* name, char* buf, size_t size,
                      size_t* length) {
  // Emptied before any check, so every failing return leaves "" in the buffer.
  if (buf && size > 0) buf[0] = '\0';
  platform::RegKey key;
  std::string value;
  if (!ValidName(name) || !OpenSection(section, false, &key) ||
      key.QueryString(name, &value) != platform::kRegOk)
    return false;
  // This is the full length even when the copy is cut: a 10-byte value with size 4 reports 10 and
  // puts 3 bytes and a NUL in buf.
  if (length) *length = value.size();
  if (buf && size > 0) {
    size_t len = std::min(value.size(), size - 1);
    memcpy(buf, value.data(), len);
    buf[len] = '\0';
  }
  return true;
}

bool ProfileSetString(const char* section, const char* name, const char* value) {
  platform::RegKey key;
  return ValidName(name) && value && OpenSection(section, true, &key) &&
         key.SetString(name, value) == platform::kRegOk;
}

bool ProfileAddToList(const char* section, int flags, const char* entry_name, const char* value,
                      int max_entries) {
  (void)flags;
  platform::RegKey key;
  if (!ValidName(entry_name) || !value || !OpenSection(section, true, &key)) return false;
  // The old list is read before anything is written, because the new entries reuse the same value
  // names. Its size also tells which leftover values to delete at the end.
  std::vector<std::string> old_entries = ReadList(key, entry_name);
  // The new value goes first and takes the place of its old spelling: adding "b" to A, B, C gives
  // b, A, C.
  std::vector<std::string> entries{value};
  for (const std::string& e : old_entries)
    if (strcasecmp(e.c_str(), value) != 0) entries.push_back(e);
  // Raising the limit to 1 keeps the new entry and stops a negative max_entries from turning into
  // a huge size_t.
  size_t keep = static_cast<size_t>(std::max(max_entries, 1));
  if (entries.size() > keep) entries.resize(keep);
  for (size_t i = 0; i < entries.size(); ++i)
    if (key.SetString(EntryName(entry_name, static_cast<int>(i + 1)), entries[i]) !=
        platform::kRegOk)
      return false;
  // Entries past the new end go, so the list ends where it should.
  for (size_t i = entries.size(); i < old_entries.size(); ++i)
    key.DeleteValue(EntryName(entry_name, static_cast<int>(i + 1)));
  return true;
}

int ProfileGetListCount(const char* section, const char* entry_name) {
  platform::RegKey key;
  if (!ValidName(entry_name) || !OpenSection(section, false, &key)) return 0;
  return static_cast<int>(ReadList(key, entry_name).size());
}

bool ProfileGetFromList(const char* section, const char* entry_name, int n, char* buf,
                        size_t size) {
  if (buf && size > 0) buf[0] = '\0';
  platform::RegKey key;
  std::string value;
  // Entries count from 1, and entry n is looked up directly by its name without walking the list.
  if (!ValidName(entry_name) || n < 1 || !OpenSection(section, false, &key) ||
      key.QueryString(EntryName(entry_name, n), &value) != platform::kRegOk)
    return false;
  if (buf && size > 0) {
    // The test above makes size at least 1, so size - 1 cannot wrap around.
    size_t len = std::min(value.size(), size - 1);
    memcpy(buf, value.data(), len);
    buf[len] = '\0';
  }
  return true;
}

bool ProfileDelSection(const char* section, int flags) {
  (void)flags;
  // The section is deleted from its parent, the store key, so OpenSection is not used and its two
  // checks are repeated here.
  if (!g_store.is_open() || !ValidName(section)) return false;
  long rc = g_store.DeleteSubKeyTree(RegistryPath(section));
  return rc == platform::kRegOk || rc == platform::kRegNotFound;
}

}  // extern "C"

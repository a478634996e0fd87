// The registry key wrappers over the per-user tree.
#include "client/settings/regkeys.h"

#include <cstring>
#include <vector>

#include "platform/byteorder.h"

namespace {

// The value's bytes up to its first NUL into buffer (size bytes), when they
// fit there with a NUL; otherwise kRegMoreData and the buffer untouched.
long QueryText(const platform::RegKey& key, const char* name, char* buffer, size_t size) {
  if (!name || !buffer || size == 0) return platform::kRegInvalidParameter;
  // The value is read into a scratch buffer of the caller's size, so a failed read leaves the
  // caller's buffer, and any default already in it, as it was.
  std::vector<char> data(size);
  size_t got = size;
  long rc = key.QueryValue(name, nullptr, data.data(), &got);
  if (rc != platform::kRegOk) return rc;
  const void* nul = memchr(data.data(), 0, got);
  size_t length = nul ? static_cast<const char*>(nul) - data.data() : got;
  // With size 4, "abc" needs 3 + 1 bytes and passes; four bytes without a NUL would need 5 and are
  // refused.
  if (length + 1 > size) return platform::kRegMoreData;
  memcpy(buffer, data.data(), length);
  buffer[length] = '\0';
  return platform::kRegOk;
}

// A value of exactly 4 bytes, least significant first.
long QueryFour(const platform::RegKey& key, const char* name, uint32_t* value) {
  if (!name) return platform::kRegInvalidParameter;
  unsigned char b[4];
  size_t got = sizeof b;
  long rc = key.QueryValue(name, nullptr, b, &got);
  if (rc != platform::kRegOk) return rc;
  // A shorter value can be read without an error, so the count is checked as well. On every
  // failure *value stays untouched, which GetDword needs to keep its default.
  if (got != sizeof b) return platform::kRegInvalidData;
  *value = platform::GetLe32(b);
  return platform::kRegOk;
}

// Copies text (null as "") into buffer, cut to size - 1 bytes.
void CopyCut(const char* text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  // The length is bounded before copying, so one byte always remains for the NUL; a size of 1
  // gives just the empty string.
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

long OpenRegRoot(RegRootKey root, platform::RegKey* out) {
  if (root != kRegRootCurrentUser) {
    // Closed here so that the caller is not left with a key that out held before.
    out->Close();
    return platform::kRegNotFound;
  }
  return platform::RegKey::OpenCurrentUser(out);
}

// Skips n separators, then takes the text up to the next one or the end. Split at a comma, "a,,b"
// gives "a", "" and "b" for 0, 1 and 2, and false for 3; "a," gives false for 1. Callers can
// therefore count n up until false to visit the fields in order.
bool GetNthField(const char* text, std::string* out, char separator, int n) {
  out->clear();
  if (!text || n < 0) return false;
  const char* start = text;
  for (int i = 0; i < n; ++i) {
    const char* sep = strchr(start, separator);
    if (!sep) return false;
    start = sep + 1;
  }
  const char* end = strchr(start, separator);
  if (!end) {
    // The last field: an empty one counts as none.
    if (!*start) return false;
    end = start + strlen(start);
  }
  out->assign(start, end);
  return true;
}

// ---- CRegistryKey ------------------------------------------------------------

CRegistryKey::CRegistryKey(const CRegistryKey* parent) {
  if (parent) key_ = parent->key_;
}

// Records a registry result and turns it into the bool the methods return. Methods that return
// false before reaching it, as for a null name, leave the result of an earlier operation in place.
bool CRegistryKey::Keep(long rc) {
  last_result_ = rc;
  return rc == platform::kRegOk;
}

// The walk runs on a local copy and key_ is set only at the end, so a name that fails half way
// does not lose the key held. This also lets OpenSub pass key_ itself as the parent. A trailing
// separator is harmless, since GetNthField reports an empty last field as none.
bool CRegistryKey::Open(const platform::RegKey& parent, const char* path) {
  platform::RegKey cur = parent;
  std::string name;
  for (int i = 0; GetNthField(path, &name, '\\', i); ++i) {
    platform::RegKey next;
    if (!Keep(cur.OpenSubKey(name, &next))) return false;
    cur = next;
  }
  // A null or empty path never enters the loop, so this is where a parent that is not open gets
  // caught; an open one simply becomes the key held.
  if (!Keep(cur.is_open() ? platform::kRegOk : platform::kRegInvalidParameter)) return false;
  key_ = cur;
  return true;
}

bool CRegistryKey::Open(RegRootKey root, const char* path) {
  platform::RegKey parent;
  if (!Keep(OpenRegRoot(root, &parent))) return false;
  return Open(parent, path);
}

bool CRegistryKey::OpenSub(const char* path) {
  if (!key_.is_open()) return false;
  return Open(key_, path);
}

bool CRegistryKey::Create(const platform::RegKey& parent, const char* name, uint32_t) {
  if (!name) return false;
  // Created into a separate key because parent may be key_ itself, as when CreateSub calls; key_
  // changes only after success.
  platform::RegKey made;
  if (!Keep(parent.CreateSubKey(name, &made))) return false;
  key_ = made;
  return true;
}

bool CRegistryKey::Create(RegRootKey root, const char* name, uint32_t access) {
  if (!name) return false;
  platform::RegKey parent;
  if (!Keep(OpenRegRoot(root, &parent))) return false;
  return Create(parent, name, access);
}

bool CRegistryKey::CreateSub(const char* name, uint32_t access) {
  if (!key_.is_open()) return false;
  return Create(key_, name, access);
}

bool CRegistryKey::ConnectRemote(const char* machine, RegRootKey root) {
  // Any machine name that is not empty is refused before root is looked at, and the key held
  // stays.
  if (machine && *machine) return Keep(kRegBadNetPath);
  platform::RegKey top;
  if (!Keep(OpenRegRoot(root, &top))) return false;
  key_ = top;
  return true;
}

bool CRegistryKey::Close() {
  // A second Close returns false and leaves the last result alone.
  if (!key_.is_open()) return false;
  key_.Close();
  return Keep(platform::kRegOk);
}

bool CRegistryKey::DeleteSubKey(const char* name) {
  if (!name) return false;
  return Keep(key_.DeleteSubKey(name));
}

bool CRegistryKey::DeleteValue(const char* name) {
  if (!name) return false;
  return Keep(key_.DeleteValue(name));
}

bool CRegistryKey::QueryValue(const char* name, void* buffer, size_t* size, uint32_t* type) {
  if (!name) return false;
  return Keep(key_.QueryValue(name, type, buffer, size));
}

// The read's result is the one kept: a failed write-back does not hide why
// the read failed.
bool CRegistryKey::GetDword(const char* name, uint32_t* out, uint32_t def) {
  *out = def;
  long rc = QueryFour(key_, name, out);
  // Only a missing value is written back; one of the wrong size gives another code and is kept.
  // The call still returns false after writing the default, and a later read finds the value if
  // the write succeeded.
  if (rc == platform::kRegNotFound && write_back_) key_.SetDword(name, def);
  return Keep(rc);
}

bool CRegistryKey::GetString(const char* name, char* out, const char* def) {
  // The default goes in first because QueryText writes to out only when it succeeds.
  CopyCut(def, out, kRegStringBufferSize);
  long rc = QueryText(key_, name, out, kRegStringBufferSize);
  if (rc == platform::kRegNotFound && write_back_) key_.SetString(name, def ? def : "");
  return Keep(rc);
}

bool CRegistryKey::SetValue(const char* name, uint32_t type, const void* data, size_t size) {
  if (!name || !data) return false;
  return Keep(key_.SetValue(name, type, data, size));
}

bool CRegistryKey::SetDword(const char* name, uint32_t value) {
  if (!name) return false;
  return Keep(key_.SetDword(name, value));
}

bool CRegistryKey::SetString(const char* name, const char* text) {
  if (!name || !text) return false;
  return Keep(key_.SetString(name, text));
}

bool CRegistryKey::SetBinary(const char* name, const void* data, size_t size) {
  return SetValue(name, platform::kRegBinary, data, size);
}

// ---- CRegSettingsKey ---------------------------------------------------------

CRegSettingsKey::CRegSettingsKey(RegRootKey root, const char* base_path)
    : root_(root), base_path_(base_path ? base_path : "") {}

long CRegSettingsKey::OpenSub(const char* name) {
  // The old key is closed before anything can fail, so after an error no key is held, unlike
  // CRegistryKey, which keeps its key.
  Close();
  if (!name) return platform::kRegInvalidParameter;
  platform::RegKey top;
  // The test relies on kRegOk being zero: any other code is returned at once.
  if (long rc = OpenRegRoot(root_, &top)) return rc;
  // A base path of "A\B" and the name "C" give "A\B\C" below the root.
  return top.CreateSubKey(base_path_ + "\\" + name, &key_);
}

long CRegSettingsKey::Close() {
  // Succeeds even when no key is held, unlike CRegistryKey::Close.
  key_.Close();
  return platform::kRegOk;
}

long CRegSettingsKey::DeleteSubKey(const char* name) {
  if (!name) return platform::kRegInvalidParameter;
  return key_.DeleteSubKey(name);
}

long CRegSettingsKey::DeleteValue(const char* name) {
  if (!name) return platform::kRegInvalidParameter;
  return key_.DeleteValue(name);
}

long CRegSettingsKey::SetString(const char* name, const char* text) {
  if (!name || !text) return platform::kRegInvalidParameter;
  return key_.SetString(name, text);
}

long CRegSettingsKey::SetDword(const char* name, uint32_t value) {
  if (!name) return platform::kRegInvalidParameter;
  return key_.SetDword(name, value);
}

long CRegSettingsKey::ReadString(const char* name, const char* def, char* buffer, size_t size) {
  long rc = QueryText(key_, name, buffer, size);
  // Every failure falls back to the default, whether the value is missing or too large, and the
  // code returned tells which. Nothing is written back to the registry.
  if (rc != platform::kRegOk) CopyCut(def, buffer, size);
  return rc;
}

long CRegSettingsKey::ReadText(const char* name, const char* def, std::string* out) {
  char buffer[kRegTextBufferSize];
  long rc = ReadString(name, def, buffer, sizeof buffer);
  // ReadString ends the buffer with a NUL on both of its paths, so this copy stops in time and out
  // gets at most 1023 bytes.
  out->assign(buffer);
  return rc;
}

long CRegSettingsKey::ReadByte(const char* name, uint8_t def, uint8_t* out) {
  uint32_t v = 0;
  // The stored value is not checked against the narrower type; only its low byte is kept, so 300
  // (0x12C) reads as 44 (0x2C).
  long rc = QueryFour(key_, name, &v);
  *out = rc == platform::kRegOk ? static_cast<uint8_t>(v) : def;
  return rc;
}

long CRegSettingsKey::ReadShort(const char* name, int16_t def, int16_t* out) {
  uint32_t v = 0;
  // The low 16 bits are taken as a signed number: 70000 reads as 4464 and 0xFFFF as -1.
  long rc = QueryFour(key_, name, &v);
  *out = rc == platform::kRegOk ? static_cast<int16_t>(v & 0xFFFF) : def;
  return rc;
}

long CRegSettingsKey::ReadInt(const char* name, int32_t def, int32_t* out) {
  uint32_t v = 0;
  long rc = QueryFour(key_, name, &v);
  *out = rc == platform::kRegOk ? static_cast<int32_t>(v) : def;
  return rc;
}

// Two small wrappers of one open registry key each, over the per-user tree
// (platform/registry.h): CRegistryKey (open along a path, create, delete,
// typed reads that can write their default back, typed writes) and
// CRegSettingsKey (a key below a root and base path, with typed reads that
// fall back to defaults).  Nothing in the client calls them.
//
// Results are the registry's codes (platform::RegResult).  Only the current
// user's root exists here: every other root gives 2 (not found), and so does
// a remote registry's (53, the network path is not found).  Access masks are
// taken for the callers' sake and ignored: the tree is the user's own.
//
//   CRegistryKey key;
//   if (key.Open(kRegRootCurrentUser, "Software\\Kelvarin\\Settings")) {
//     uint32_t shown = 0;
//     key.GetDword("ShowSplash", &shown, 1);  // 1, and written, when missing
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"

// The predefined roots a caller may name.
enum RegRootKey : int {
  kRegRootClassesRoot = 0,
  kRegRootCurrentUser = 1,
  kRegRootLocalMachine = 2,
  kRegRootUsers = 3,
};

// The network path is not found: what connecting to another machine gives.
constexpr long kRegBadNetPath = 53;
// The access a key is created with when the caller names none (ignored).
constexpr uint32_t kRegKeyAllAccess = 0xF003F;
// What CRegistryKey::GetString reads at most, its NUL included.
constexpr size_t kRegStringBufferSize = 4000;
// What CRegSettingsKey::ReadText reads at most, its NUL included.
constexpr size_t kRegTextBufferSize = 1024;

// Opens a predefined root: the current user's tree; 2 for any other root.
long OpenRegRoot(RegRootKey root, platform::RegKey* out);

// The n-th field (from 0) of text split at separator.  False, with out
// empty, when text is null, has fewer fields, or the field asked for is the
// last one and empty; an empty field in the middle gives true and "".
bool GetNthField(const char* text, std::string* out, char separator, int n);

// A general wrapper of one open key.  Every operation that reaches the
// registry keeps its result in GetLastResult(); operations answer true on
// success.  The key is closed when the wrapper goes.
class CRegistryKey {
 public:
  CRegistryKey() = default;
  // These hold the parent key itself.
  explicit CRegistryKey(const platform::RegKey& parent) : key_(parent) {}
  explicit CRegistryKey(const CRegistryKey* parent);

  // Walks the path one "\"-separated name at a time from the parent (an
  // empty name keeps the key reached so far).  On failure the key held
  // before stays; on success the key at the end of the path replaces it.
  bool Open(const platform::RegKey& parent, const char* path);
  bool Open(RegRootKey root, const char* path);
  // Open from the key held; false when none is.
  bool OpenSub(const char* path);
  // Creates, or opens, the key name (a path) below the parent; false for a
  // null name.  On success the key replaces the one held.
  bool Create(const platform::RegKey& parent, const char* name, uint32_t access);
  bool Create(RegRootKey root, const char* name, uint32_t access);
  bool CreateSub(const char* name, uint32_t access = kRegKeyAllAccess);
  // The root of another machine's registry: kRegBadNetPath.  A null or
  // empty machine name gives the local root, which replaces the key held.
  bool ConnectRemote(const char* machine, RegRootKey root);
  // False when no key is held.
  bool Close();

  // False for a null name.
  bool DeleteSubKey(const char* name);
  bool DeleteValue(const char* name);
  // As RegKey::QueryValue: buffer may be null to ask for the size only.
  bool QueryValue(const char* name, void* buffer, size_t* size, uint32_t* type);

  // *out = def, then the value when it is exactly 4 bytes.  With write-back
  // on, a missing value (2) is written as def; a value that exists in another
  // size is left as it is.  True only when the value was read.
  bool GetDword(const char* name, uint32_t* out, uint32_t def);
  // out: kRegStringBufferSize bytes.  The default (or "") first, then the
  // value's bytes up to its first NUL when they fit with a NUL.  With
  // write-back on, a missing value is written as the default text; a value
  // too large for the buffer is left as it is.
  bool GetString(const char* name, char* out, const char* def);

  // False for a null name, or null data with a size.
  bool SetValue(const char* name, uint32_t type, const void* data, size_t size);
  bool SetDword(const char* name, uint32_t value);
  bool SetString(const char* name, const char* text);
  bool SetBinary(const char* name, const void* data, size_t size);

  // Whether typed reads write a missing value's default back (on at first).
  void SetWriteBack(bool on) { write_back_ = on; }
  const platform::RegKey& GetKey() const { return key_; }
  long GetLastResult() const { return last_result_; }

 private:
  bool Keep(long rc);

  platform::RegKey key_;
  long last_result_ = platform::kRegOk;
  bool write_back_ = true;
};

// A key opened below a root and a base path, with reads that fall back to
// defaults.  Operations answer the registry's result code.
class CRegSettingsKey {
 public:
  CRegSettingsKey(RegRootKey root, const char* base_path);
  CRegSettingsKey(const CRegSettingsKey&) = delete;
  CRegSettingsKey& operator=(const CRegSettingsKey&) = delete;

  // Closes the key held, then creates or opens root \ base \ name.
  long OpenSub(const char* name);
  long Close();
  const platform::RegKey& GetKey() const { return key_; }

  long DeleteSubKey(const char* name);
  long DeleteValue(const char* name);
  long SetString(const char* name, const char* text);
  long SetDword(const char* name, uint32_t value);

  // The value's bytes up to its first NUL when they fit size with a NUL,
  // else the default (cut to size - 1).
  long ReadString(const char* name, const char* def, char* buffer, size_t size);
  // As ReadString with kRegTextBufferSize bytes.
  long ReadText(const char* name, const char* def, std::string* out);
  // A value of exactly 4 bytes, cut to the out's width; else the default.
  long ReadByte(const char* name, uint8_t def, uint8_t* out);
  long ReadShort(const char* name, int16_t def, int16_t* out);
  long ReadInt(const char* name, int32_t def, int32_t* out);

 private:
  platform::RegKey key_;
  RegRootKey root_;
  std::string base_path_;
};

// The per-user registry: a tree of keys holding typed values, kept as files
// under $XDG_CONFIG_HOME/kelvarin/registry (~/.config when unset).
//
// Each key is a folder (mode 0700); its values live in one file ".values"
// (mode 0600) that every write replaces atomically (atomicfile.h), under an
// flock of the key's folder so that writers in two processes do not lose
// each other's values.  Key and value names match without regard to ASCII
// letter case and keep the case they were created with; paths of keys
// separate names with "\" (empty names between separators are skipped).
// Subkeys and values enumerate in a stable order: by name, case ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Result codes; the numbers are those of the registry's own codes.
enum RegResult : long {
  kRegOk = 0,
  kRegNotFound = 2,           // no such key or value
  kRegAccessDenied = 5,       // key still has subkeys (DeleteSubKey)
  kRegInvalidData = 13,       // value of the wrong size for the typed query
  kRegInvalidParameter = 87,  // bad name, closed key, missing argument
  kRegMoreData = 234,         // buffer too small; the size needed is reported
  kRegNoMoreItems = 259,      // enumeration index past the end
  kRegCorrupt = 1009,         // a values file that does not parse
  kRegCantRead = 1012,
  kRegCantWrite = 1013,
  kRegKeyDeleted = 1018,      // the open key was deleted meanwhile
  kRegWrongType = 1630,       // value of another type than the typed query wants
};

// Value types, numbered as the registry numbers them.  Any other number is
// stored and returned as it is.
enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

constexpr size_t kRegMaxKeyName = 255;        // bytes of one key name
constexpr size_t kRegMaxValueName = 16383;    // bytes of a value name
constexpr size_t kRegMaxValueSize = 1u << 24; // bytes of one value's data
constexpr size_t kRegMaxValuesFile = 1u << 26;

// The folder of the tree: the one set by SetRegistryRoot, else
// AppDataDir() + "/kelvarin/registry".
std::string RegistryRoot();
// Moves the tree (tests); "" returns to the default.
void SetRegistryRoot(const std::string& dir);

// An open key: the folder it lives in.  Copies name the same key.
class RegKey {
 public:
  RegKey() = default;

  // The top of the tree (RegistryRoot()), created when missing.
  static long OpenCurrentUser(RegKey* out);
  // The top of a tree in the given folder, created when missing.
  static long OpenRootAt(const std::string& dir, RegKey* out);

  bool is_open() const { return !dir_.empty(); }
  void Close() { dir_.clear(); }
  const std::string& dir() const { return dir_; }

  // Opens, or creates with every missing key on the way, the key at `path`
  // below this one.  An empty path names this key.
  long CreateSubKey(const std::string& path, RegKey* out) const;
  long OpenSubKey(const std::string& path, RegKey* out) const;
  // Deletes the key at `path`; kRegAccessDenied while it has subkeys.
  long DeleteSubKey(const std::string& path) const;
  // Deletes the key at `path` with all its subkeys.
  long DeleteSubKeyTree(const std::string& path) const;

  // Stores size bytes of data (data may be null when size is 0).
  long SetValue(const std::string& name, uint32_t type, const void* data, size_t size) const;
  // kRegSz: the text and a terminating NUL.
  long SetString(const std::string& name, const std::string& text) const;
  // kRegDword: 4 bytes, least significant first.
  long SetDword(const std::string& name, uint32_t value) const;
  long SetBinary(const std::string& name, const void* data, size_t size) const;
  long DeleteValue(const std::string& name) const;

  // The value's type and data.  With data null, only *size is set to the
  // size of the data.  When *size is smaller than the data, nothing is
  // copied, *size is set to the size needed and the result is kRegMoreData.
  // type may be null.
  long QueryValue(const std::string& name, uint32_t* type, void* data, size_t* size) const;
  // A kRegSz or kRegExpandSz value up to its first NUL.
  long QueryString(const std::string& name, std::string* text) const;
  // A kRegDword value of exactly 4 bytes.
  long QueryDword(const std::string& name, uint32_t* value) const;
  // The data of a value of any type.
  long QueryBinary(const std::string& name, std::vector<uint8_t>* data,
                   uint32_t* type = nullptr) const;

  // The index-th subkey or value in enumeration order; kRegNoMoreItems past
  // the end.
  long EnumSubKey(size_t index, std::string* name) const;
  long EnumValue(size_t index, std::string* name, uint32_t* type = nullptr,
                 size_t* size = nullptr) const;
  long SubKeyNames(std::vector<std::string>* names) const;
  long ValueNames(std::vector<std::string>* names) const;

 private:
  explicit RegKey(std::string dir) : dir_(std::move(dir)) {}
  long Walk(const std::string& path, bool create, RegKey* out) const;
  long DeleteKey(const std::string& path, bool tree) const;

  std::string dir_;
};

}  // namespace platform

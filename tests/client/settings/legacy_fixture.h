// What the earlier file-transfer client left in its registry folder, made
// for a test: values written straight through the registry tree (never
// through the code under test), raw values files for damaged keys, and the
// INI files of the store's INI mode.  The tree is moved into a scratch
// folder for the fixture's life.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"

namespace kvtest {

// The old client's key below the current user's root, without its
// trailing "\".
inline const char* LegacyBaseKey() {
  return "Software\\Ambersley\\Kelvarin SSH 2.0\\Kelvarin SSH FTP";
}

// One value: key path below the old client's key ("KVFTP.INI\\SSH",
// "AddressBook\\Index"...), its name, its type and its bytes.
struct LegacyValue {
  std::string key;
  std::string name;
  uint32_t type;
  std::string bytes;
};

// REG_SZ text with its NUL, as the old client wrote every value.
inline LegacyValue LegacyText(const std::string& key, const std::string& name,
                              const std::string& text) {
  return {key, name, platform::kRegSz, text + std::string(1, '\0')};
}
inline LegacyValue LegacyDword(const std::string& key, const std::string& name, uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return {key, name, platform::kRegDword, b};
}

class LegacyTree {
 public:
  LegacyTree() {
    platform::SetRegistryRoot(dir_.file("registry"));
  }
  ~LegacyTree() { platform::SetRegistryRoot(""); }
  LegacyTree(const LegacyTree&) = delete;
  LegacyTree& operator=(const LegacyTree&) = delete;

  // The scratch folder (INI files of the INI mode go here).
  const TempDir& dir() const { return dir_; }
  std::string registry_root() const { return dir_.file("registry"); }

  // Writes each value; false when the tree refused one.
  bool Write(const std::vector<LegacyValue>& values) const {
    for (const LegacyValue& v : values) {
      platform::RegKey key;
      if (OpenKey(v.key, &key) != platform::kRegOk) return false;
      if (key.SetValue(v.name, v.type, v.bytes.data(), v.bytes.size()) != platform::kRegOk)
        return false;
    }
    return true;
  }

  // Replaces the values file of a key (below the old client's key) with
  // raw bytes, for damaged files; false when the key cannot be made.
  bool WriteRawValues(const std::string& key_path, const std::string& bytes) const {
    platform::RegKey key;
    if (OpenKey(key_path, &key) != platform::kRegOk) return false;
    WriteTextFile(key.dir() + "/.values", bytes);
    return true;
  }

  // The folder of a key below the old client's key (made when missing).
  std::string KeyFolder(const std::string& key_path) const {
    platform::RegKey key;
    if (OpenKey(key_path, &key) != platform::kRegOk) return std::string();
    return key.dir();
  }

  // An INI file of the INI mode, written as bytes.
  void WriteIni(const std::string& name, const std::string& bytes) const {
    WriteTextFile(dir_.file(name), bytes);
  }

 private:
  long OpenKey(const std::string& key_path, platform::RegKey* out) const {
    platform::RegKey root;
    long rc = platform::RegKey::OpenCurrentUser(&root);
    if (rc != platform::kRegOk) return rc;
    std::string path = LegacyBaseKey();
    if (!key_path.empty()) path += "\\" + key_path;
    return root.CreateSubKey(path, out);
  }

  TempDir dir_;
};

}  // namespace kvtest

// What the earlier file-transfer client left in its registry folder, made
// for a test: values written straight through the registry tree (never
// through the code under test), raw values files for damaged keys, and the
// INI files of the store's INI mode.  The tree is moved into a scratch
// folder for the fixture's life.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/settings/legacysettings.h"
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

// One text of the old client's files, as either store mode keeps it.
struct LegacyEntry {
  std::string file;  // "KVFTP.INI", "AddressBook"
  std::string section;
  std::string key;
  std::string text;
};

// A fixture tree with the store set to one mode for the fixture's life:
// the registry mode (the old client's key of the tree), or the INI mode on
// files "<scratch folder>/<file>.ini".  For the INI mode GetOsKind reports
// the old single-user system, so the private-profile calls keep it.
class LegacyStoreTree : public LegacyTree {
 public:
  explicit LegacyStoreTree(int mode) : mode_(mode) {
    if (mode_ == kLegacyModeIni) {
      SetOsKindForTesting(3);
      LegacySetProfileBase(kLegacyModeIni, kLegacyRootNone, (dir().path() + "/").c_str(), 0);
    } else {
      SetOsKindForTesting(0);
      UseLegacyRegistry();
    }
  }
  ~LegacyStoreTree() {
    SetOsKindForTesting(0);
    LegacySetProfileBase(kLegacyModeIni, kLegacyRootNone, "", 0);
  }

  int mode() const { return mode_; }
  bool registry() const { return mode_ == kLegacyModeRegistry; }
  const char* mode_name() const { return registry() ? "registry" : "INI files"; }

  // The INI mode's file for a file name F.
  std::string IniPath(const std::string& file) const { return dir().file(file + ".ini"); }

  // Registry: REG_SZ values.  INI: every file touched is rewritten with all
  // the entries given to it so far, sections and keys in the order given.
  bool WriteTexts(const std::vector<LegacyEntry>& entries) {
    if (registry()) {
      std::vector<LegacyValue> values;
      for (const LegacyEntry& e : entries)
        values.push_back(LegacyText(e.file + "\\" + e.section, e.key, e.text));
      return Write(values);
    }
    for (const LegacyEntry& e : entries) ini_[e.file].push_back(e);
    for (const auto& file : ini_) {
      std::vector<std::string> order;
      std::map<std::string, std::string> bodies;
      for (const LegacyEntry& e : file.second) {
        if (!bodies.count(e.section)) order.push_back(e.section);
        bodies[e.section] += e.key + "=" + e.text + "\r\n";
      }
      std::string bytes;
      for (const std::string& section : order) bytes += "[" + section + "]\r\n" + bodies[section];
      WriteIni(file.first + ".ini", bytes);
    }
    return true;
  }

 private:
  int mode_;
  std::map<std::string, std::vector<LegacyEntry>> ini_;
};

}  // namespace kvtest

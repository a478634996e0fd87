// The settings store bound to its files: "global.dat" in the user base
// directory for global settings and a profile file for profile settings,
// with the section qualifier of the command line, a modified flag and one
// change callback.  Also the one global store of the client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/settings/config.h"

// Called with (key id, context) for every setting that AssignFrom changed.
using ConfigChangeCallback = void (*)(int key_id, void* context);

// Entry of the named-value table given to Initialize: type 0 a string
// (text), 1 a decimal and 2 a hexadecimal number (number), 3 a string array.
struct NamedValueInit {
  const char* name;  // "section/key", or the key alone
  int type;
  const char* text;
  long number;
};

class CConfigStorage : public CConfig {
 public:
  CConfigStorage();
  // Deep copy without qualifier or callback, modified flag 0; the
  // named-value table is copied.
  CConfigStorage(const CConfigStorage& source);
  ~CConfigStorage() override;

  int WriteValue(int section_id, int key_id, const char* value, const std::string& path,
                 int index) override;
  int ReadValue(int section_id, int key_id, char* buffer, size_t size,
                const std::string& path, int index) override;
  int AfterLoad(const std::string& path) override;
  void SetModified(int key_id) override;
  int BeginWritePass(const std::string& path, bool fresh) override;
  int EndWritePass(bool commit) override;
  virtual int ReadValueByName(int section_id, const char* key_name, char* buffer,
                              size_t size, const std::string& path, int index);

  bool IsModified() const { return modified_ != 0; }
  void SetChangeCallback(ConfigChangeCallback callback, void* context);
  // Appended, after one blank, to every section name used in a file.
  void SetSectionQualifier(const std::string& qualifier) { qualifier_ = qualifier; }
  const std::string& GetSectionQualifier() const { return qualifier_; }
  void GetErrorLine(int* line, std::string* text) const;
  // The section name as the files spell it, or "" for an unknown id.
  std::string SectionName(int section_id) const;

  // Reads user_base_dir/global.dat, then the profile; returns 0.
  int Load(const std::string& profile_path, const std::string& user_base_dir);
  // Writes global.dat (fresh, global settings only) unless
  // "IncludeGlobalSettings" is on or absent, then the profile (its other
  // lines kept).  Each file is replaced in one step or not at all.  0 when
  // everything was written; -1 when a file could not be written or the
  // profile path is not absolute.
  int Save(const std::string& profile_path, const std::string& user_base_dir);

  // Named-value table (not filled by the client).
  void Initialize(const NamedValueInit* entries, int count);
  void FreeItems();
  // Index and type of the entry "section/key"; false when missing.
  bool FindValue(const char* section, const char* key, int* index, int* type) const;
  long GetNamedNumber(const char* section, const char* key) const;  // -1 when none
  void SetNamedNumber(const char* section, const char* key, long value);
  const char* GetNamedString(const char* section, const char* key) const;  // null when none
  void SetNamedString(const char* section, const char* key, const char* text);
  // "N <decimal>", "H <hex>" or "S <text>": 0 set, -13 unknown kind
  // letter, -14 kind does not match the entry, -15 no such entry.
  int SetNamedValue(const char* section, const char* key, const char* text);

 private:
  struct NamedValue {
    std::string name;
    int type;
    std::string text;
    long number;
    std::vector<std::string> strings;
  };
  int FindNamed(const char* section, const char* key) const;

  std::string qualifier_;
  std::vector<NamedValue> named_;
  std::string error_text_;
  int error_line_ = 0;
  int modified_ = 0;
  ConfigChangeCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
  // The file of the write pass under way.
  struct PassFile;
  std::unique_ptr<PassFile> pass_;
};

// The one global store: created with every setting and its default by
// InitDefaultSettings, deleted by FreeGlobalSettings.
void InitDefaultSettings();
CConfigStorage* GetSettings();
CConfigStorage* GetGlobalSettings();
void FreeGlobalSettings();

int LoadSettingsFromFile(CConfigStorage* store, const std::string& path,
                         const std::string& user_base_dir);
int SaveSettingsToFile(CConfigStorage* store, const std::string& path,
                       const std::string& user_base_dir);

// The in-memory settings store: setting items by 16-bit id with typed
// access, list operations, deep copies and taking over another store's
// items.  Reading and writing go through virtual hooks that do nothing here;
// CConfigStorage binds them to the settings files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/settings/configitem.h"

class CConfig {
 public:
  CConfig();
  // Deep copy: a clone of every item under the same id; the copy is a bare
  // CConfig whose hooks do nothing.
  CConfig(const CConfig& source);
  CConfig& operator=(const CConfig&) = delete;
  virtual ~CConfig();

  // Hooks.  value null deletes the key; index is -1 for a single value and
  // the entry index for a list.  WriteValue: 1 written, 0 failed.
  // ReadValue: 1 when a non-empty value was found.
  virtual int WriteValue(int section_id, int key_id, const char* value,
                         const std::string& path, int index);
  virtual int ReadValue(int section_id, int key_id, char* buffer, size_t size,
                        const std::string& path, int index);
  virtual int AfterLoad(const std::string& path);
  virtual void SetModified(int key_id);
  // Brackets around one write pass over a file, so that the pass can be
  // stored at once: fresh starts the file empty; EndWritePass(false)
  // abandons the pass.  Both return 1 on success.
  virtual int BeginWritePass(const std::string& path, bool fresh);
  virtual int EndWritePass(bool commit);

  // Registration; registering an id again replaces its item, except that
  // AddString on a registered id only sets the existing item's text.
  void AddBool(int section_id, int key_id, bool value, bool global);
  void AddInt(int section_id, int key_id, int value, bool global);
  void AddString(int section_id, int key_id, const char* text, bool global);
  void AddStringList(int section_id, int key_id, bool global);
  void AddColor(int section_id, int key_id, int r, int g, int b, bool global);
  // Removes and deletes the item: 1 when the id existed, else 0.
  int RemoveSetting(int key_id);

  bool HasSetting(int key_id) const;
  int GetSettingCount() const { return static_cast<int>(order_.size()); }
  // Ids in registration order.
  const std::vector<uint16_t>& GetIds() const { return order_; }
  // The item of an id, or null.
  CConfigItem* FindItem(int key_id) const;

  // Typed access by id.  Getters of an unregistered id give false, 0 or an
  // empty text; the Lookup forms then leave their output alone and return
  // false.  Setters change nothing for an unregistered id and never mark
  // the store modified.
  //
  // An access that does not fit the kind of a registered setting (a list
  // read as text, a bool read as a number) does nothing, as the item kinds
  // say, and is a fault of the caller: it is reported on the debug output
  // and, in a debug build or while the environment variable
  // KV_SETTINGS_STRICT is 1 (every test run sets it; 0 turns it off), the
  // process ends with the offending call on standard error.
  bool GetBool(int key_id) const;
  bool LookupBool(int key_id, bool* value) const;
  int GetInt(int key_id) const;
  bool LookupInt(int key_id, int* value) const;
  bool LookupUInt(int key_id, unsigned* value) const;
  // Copies the text, cut so that it fits with its NUL (empty when the id
  // holds no text).
  void GetString(int key_id, char* buffer, size_t size) const;
  // The text, at most 511 characters.
  std::string GetCString(int key_id) const;
  void GetColor(int key_id, int* r, int* g, int* b) const;
  void SetBool(int key_id, bool value);
  void SetInt(int key_id, int value);
  void SetUInt(int key_id, unsigned value);
  void SetString(int key_id, const char* text);
  void SetColor(int key_id, int r, int g, int b);

  // Lists.
  void ListAdd(int key_id, const char* text);
  void ListSetAt(int key_id, const char* text, int index);
  void ListRemoveAt(int key_id, int index);
  // The entry, or null past the end or for an unregistered id.
  const char* ListGetAt(int key_id, int index) const;
  void ListRemoveAll(int key_id);
  // The count, or -1 for an unregistered id.
  int ListGetCount(int key_id) const;

  // Takes over every item of other (which is left empty) and calls
  // SetModified once for each id that is new or whose value differs.
  void AssignFrom(CConfig* other);

  // Settings files.  ReadFile reads every item from one file (global: the
  // global settings file) and then runs AfterLoad; returns 1.  WriteAll
  // writes every item, WriteScope those of one scope (true: global); both
  // return 1 when every value was written, 0 at the first failure.
  int ReadFile(const std::string& path, bool global);
  int WriteAll(const std::string& path);
  int WriteScope(const std::string& path, bool global);

  // The room for one stored text when a whole store is written, and for a
  // tunnel entry when it is read: enough for a tunnel whose host,
  // application and name are as long as the tunnel dialog lets them be.
  static constexpr size_t kEntryBuffer = 8192;

  // Tunnel entries.  ReadTunnelSetting parses stored entry index (from 0)
  // of one direction: 1 when it exists and is valid.  WriteTunnelSetting
  // appends an entry and raises the count: 1, or 0 when all 44 entries of
  // that direction are taken.
  int ReadTunnelSetting(bool local, int index, std::string* protocol,
                        std::string* listen_port, std::string* host, std::string* port,
                        std::string* application, std::string* name) const;
  int WriteTunnelSetting(bool local, const char* protocol, const char* listen_port,
                         const char* host, const char* port, const char* application,
                         const char* name);
  // Stored window entry index (from 0): kind 0 terminal, 1 file transfer,
  // 2 tunnel, and the restored position.  1 when it exists and is valid.
  int ReadWindowEntry(int index, int* kind, int* left, int* top, int* width,
                      int* height) const;

 protected:
  // One write pass: scope -1 writes every item, 0 or 1 the items of that
  // scope; fresh starts the file empty.
  int WritePass(const std::string& path, int scope, bool fresh);
  // Removes the entries from first_id upward, up to last_id, while they
  // exist.
  void RemoveEntriesFrom(int first_id, int last_id);

 private:
  void Put(std::unique_ptr<CConfigItem> item);
  // The item of an id for one kind of access; reports a kind that does not
  // serve it.
  CConfigItem* ItemFor(int key_id, ConfigAccess access, const char* operation) const;
  void Clear();

  std::unordered_map<uint16_t, std::unique_ptr<CConfigItem>> items_;
  std::vector<uint16_t> order_;  // registration order, for stable files
};

// Tunnel entry fields.  PopField removes and returns the text before the
// first separator (all of it when there is none).  EscapeTunnelField puts
// a "\" before every ":" and "\".  PopEscapedField removes and returns the
// text up to the first unescaped ":", undoing the escapes.
std::string PopField(std::string* text, char separator);
std::string EscapeTunnelField(const std::string& text);
std::string PopEscapedField(std::string* text);

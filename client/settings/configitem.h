// One setting of the client: its section, its key, its scope and a typed
// value that knows its settings-file text.  The store only ever calls the
// virtual operations below; a call that does not fit the kind does nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// Kind codes reported by GetType.  The store treats the list apart; the
// integer and the tuple kind share a code.
enum ConfigItemType {
  CONFIG_ITEM_BASE = 0,
  CONFIG_ITEM_BOOL = 1,
  CONFIG_ITEM_INT = 2,
  CONFIG_ITEM_LIST = 3,
  CONFIG_ITEM_STRING = 5,
};

// What a caller of the store asks of an item.  Each kind serves some of
// these; the others do nothing on it (see Serves).
enum class ConfigAccess {
  kBool,     // GetBool, SetBool
  kInt,      // GetInt, SetInt and the unsigned forms
  kText,     // GetString
  kSetText,  // SetString
  kColor,    // GetColor, SetColor
  kList,     // the list operations
};

class CConfigItem {
 public:
  virtual ~CConfigItem() = default;
  CConfigItem(const CConfigItem&) = delete;
  CConfigItem& operator=(const CConfigItem&) = delete;

  int GetSectionId() const { return section_id_; }
  int GetKeyId() const { return key_id_; }
  bool IsGlobal() const { return global_; }

  // Setters and getters; outputs an operation does not fill are left alone.
  virtual void SetString(const char* text);
  virtual void SetColor(int r, int g, int b);
  virtual void SetPoint(int x, int y);
  virtual void SetInt(int value);
  virtual void SetBool(bool value);
  // Writes the value's text, cut so that it fits the buffer with its NUL.
  virtual void GetString(char* buffer, size_t size) const;
  virtual void GetColor(int* r, int* g, int* b) const;
  virtual void GetPoint(int* x, int* y) const;
  virtual void GetInt(int* value) const;
  virtual void GetBool(bool* value) const;
  // List operations (indexes from 0).
  virtual int GetCount() const;
  virtual void Add(const char* text);
  virtual void SetAt(const char* text, int index);
  virtual void RemoveAll();
  virtual const char* GetAt(int index) const;
  virtual int GetType() const;
  virtual void RemoveAt(int index);
  // The ids and the file text of a single value; text may be null.
  virtual void GetIdsAndText(int* section_id, int* key_id, char* text, size_t size) const;
  // Takes a value from its file text: 1 when taken, 0 when refused.
  virtual int SetFromText(const char* text);
  virtual std::unique_ptr<CConfigItem> Clone() const;
  virtual int Equals(const CConfigItem& other) const;
  // Whether the kind does something with that access: a bool gives and
  // takes its text too, an integer gives its text, a string only text.
  virtual bool Serves(ConfigAccess access) const;

 protected:
  CConfigItem(int section_id, int key_id, bool global);
  void GetIds(int* section_id, int* key_id) const;

 private:
  int section_id_;
  int key_id_;  // 16-bit setting id
  bool global_;
};

// A kind whose file text is its GetString text.
class CConfigItemScalar : public CConfigItem {
 public:
  void GetIdsAndText(int* section_id, int* key_id, char* text, size_t size) const override;

 protected:
  using CConfigItem::CConfigItem;
};

class CConfigItemBool : public CConfigItemScalar {
 public:
  CConfigItemBool(int section_id, int key_id, bool value, bool global);
  void SetString(const char* text) override;
  void SetBool(bool value) override;
  void GetString(char* buffer, size_t size) const override;
  void GetBool(bool* value) const override;
  int GetType() const override { return CONFIG_ITEM_BOOL; }
  int SetFromText(const char* text) override;
  std::unique_ptr<CConfigItem> Clone() const override;
  int Equals(const CConfigItem& other) const override;
  bool Serves(ConfigAccess access) const override;

 private:
  bool value_;
};

class CConfigItemInt : public CConfigItemScalar {
 public:
  CConfigItemInt(int section_id, int key_id, int value, bool global);
  void SetInt(int value) override;
  void GetString(char* buffer, size_t size) const override;
  void GetInt(int* value) const override;
  int GetType() const override { return CONFIG_ITEM_INT; }
  int SetFromText(const char* text) override;
  std::unique_ptr<CConfigItem> Clone() const override;
  int Equals(const CConfigItem& other) const override;
  bool Serves(ConfigAccess access) const override;

 private:
  int value_;
};

class CConfigItemString : public CConfigItemScalar {
 public:
  CConfigItemString(int section_id, int key_id, const char* text, bool global);
  void SetString(const char* text) override;
  void GetString(char* buffer, size_t size) const override;
  int GetType() const override { return CONFIG_ITEM_STRING; }
  int SetFromText(const char* text) override;
  std::unique_ptr<CConfigItem> Clone() const override;
  int Equals(const CConfigItem& other) const override;
  bool Serves(ConfigAccess access) const override;

 private:
  std::string text_;
};

class CConfigItemStringList : public CConfigItem {
 public:
  CConfigItemStringList(int section_id, int key_id, bool global);
  int GetCount() const override;
  void Add(const char* text) override;
  void SetAt(const char* text, int index) override;
  void RemoveAll() override;
  const char* GetAt(int index) const override;
  int GetType() const override { return CONFIG_ITEM_LIST; }
  void RemoveAt(int index) override;
  void GetIdsAndText(int* section_id, int* key_id, char* text, size_t size) const override;
  std::unique_ptr<CConfigItem> Clone() const override;
  int Equals(const CConfigItem& other) const override;
  bool Serves(ConfigAccess access) const override;

 private:
  std::vector<std::string> entries_;
};

// A colour (r, g, b) or a point (x, y).
class CConfigItemIntTuple : public CConfigItem {
 public:
  CConfigItemIntTuple(int section_id, int key_id, int r, int g, int b, bool global);
  CConfigItemIntTuple(int section_id, int key_id, int x, int y, bool global);
  void SetColor(int r, int g, int b) override;
  void SetPoint(int x, int y) override;
  void GetColor(int* r, int* g, int* b) const override;
  void GetPoint(int* x, int* y) const override;
  int GetType() const override { return CONFIG_ITEM_INT; }
  void GetIdsAndText(int* section_id, int* key_id, char* text, size_t size) const override;
  int SetFromText(const char* text) override;
  std::unique_ptr<CConfigItem> Clone() const override;
  int Equals(const CConfigItem& other) const override;
  bool Serves(ConfigAccess access) const override;

 private:
  std::vector<int> values_;  // 3 for a colour, 2 for a point
};

// Reads up to max decimal numbers the way "%ld<sep>%ld..." scans them: each
// number may follow blanks, has an optional sign and at least one digit; sep
// must follow a number at once (a blank separator matches any run of blanks,
// none included).  Values are clamped to the int range.  Returns how many
// were converted.
int ScanIntList(const char* text, char sep, int* out, int max);
// Copies text into a caller buffer, cut so that it fits with its NUL.
void CopyToBuffer(const std::string& text, char* buffer, size_t size);

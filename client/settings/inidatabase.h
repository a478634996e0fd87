// The earlier file-transfer client's record database (its address book):
// fields defined in order, records stored as sections of one file of the
// legacy store (legacysettings.h), a Defaults section and an Index of keys.
//
// Failures are thrown as CIniException (by value, caught by const
// reference) and never leave client/settings: whoever uses the database
// here catches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum IniDatabaseError : int32_t {
  kIniErrMemory = -8,
  kIniErrNameTooLong = -7001,
  kIniErrRecordTooLarge = -7002,
  kIniErrNoFields = -7003,
  kIniErrWriteFailed = -7004,
  kIniErrNoKeyField = -7006,
  kIniErrKeyExists = -7007,
  kIniErrNoSuchRecord = -7008,
  kIniErrTooManyRecords = -7010,
  kIniErrNoRecords = -7011,
  kIniErrNotOpen = -7012,
};

class CIniException {
 public:
  explicit CIniException(int32_t code) : code_(code) {}
  int32_t GetErrorCode() const { return code_; }

 private:
  int32_t code_;
};

// Where the text of a record's lines goes (WriteRecordLines).
class CIniLineOutput {
 public:
  virtual ~CIniLineOutput() = default;
  virtual void Write(const std::string& line) = 0;
};

class CIniDatabase {
 public:
  explicit CIniDatabase(const char* file_name);
  virtual ~CIniDatabase();
  CIniDatabase(const CIniDatabase&) = delete;
  CIniDatabase& operator=(const CIniDatabase&) = delete;

  // Fields in record order: a text of max_length + 1 bytes, an integer of
  // 4.  Names have at most 21 characters (-7001); the record stays below
  // 65521 bytes (-7002).
  int AddTextField(const char* name, size_t max_length, bool key);
  int AddIntField(const char* name);
  // Reads the entry count and the defaults (Defaults section); a database
  // missing from the store opens empty.  -7003 without fields, -7006
  // without a key field.
  int Open();

  // Whether the Index marks key with "#"; false for a null key.
  bool RecordExists(const char* key);
  // record: RecordSize() bytes, laid out as the fields in order (texts
  // NUL-terminated in their size, integers 32-bit little-endian).  Fields
  // missing from the record's section get their default, a stored "#" reads
  // as "", the key field gets key.  -7008 when the Index lacks key.
  int ReadRecord(const char* key, uint8_t* record);
  int32_t GetEntryCount() const;
  size_t RecordSize() const;

  // The Index's names in store order: every name, however many, whatever
  // Defaults/_Entries says (a count that differs leaves a debug line).
  // -7011 only when the Index holds no names.
  int GetKeyList(std::vector<std::string>* keys);
  // The buffer forms: NUL after each name, a final NUL; names that do not
  // fit are cut after the last whole one.  AllocKeyList sizes the buffer as
  // entry count x 31 + 1 (-8 when that is negative or over 32 bits); free
  // it with FreeKeyList.
  int AllocKeyList(char** out, size_t* size);
  int GetKeyList(char* buffer, size_t size);
  static void FreeKeyList(char* buffer);

  // Where a field lies in a record; -1 when no field has the name.
  long FieldOffset(const char* name) const;
  // A record buffer's text or integer field (empty / 0 when absent).
  std::string TextField(const uint8_t* record, const char* name) const;
  int32_t IntField(const uint8_t* record, const char* name) const;

  // Writers (not called by the client).  An empty text field is stored as
  // no value (the default then applies).  A new key must be free (-7007)
  // and not empty (-7004), and no record is added to 999 (-7010); these are
  // checked before anything is deleted, so a refused rename or update
  // loses nothing.  RenameRecord and CopyRecord copy every value of the old
  // section through the store.
  int AddRecord(const uint8_t* record);
  int UpdateRecord(const char* old_key, const uint8_t* record);
  int DeleteRecord(const char* key);
  int RenameRecord(const char* old_key, const char* new_key);
  int CopyRecord(const char* old_key, const char* new_key);
  int WriteDefaults(const uint8_t* record);
  int WriteEntryCount();
  int WriteRecordFields(const char* section, const uint8_t* record);
  bool WriteField(const char* section, const char* name, const char* value);
  int WriteRecordTo(const uint8_t* record, const char* section, const char* file);
  int ReadRecordFrom(uint8_t* record, const char* section, const char* file);
  int WriteRecordLines(const uint8_t* record, CIniLineOutput* output);
  int SetFieldFromText(uint8_t* record, const char* name, const char* value);

 private:
  struct Field {
    std::string name;
    uint16_t size = 0;
    bool text = false;
    bool key = false;
  };
  void AddField(const char* name, size_t size, bool text, bool key);
  const Field* FindField(const char* name, size_t* offset) const;
  void NeedFieldsAndOpen() const;
  std::string RecordKey(const uint8_t* record) const;
  void ReadFields(uint8_t* record, const char* section, const char* file,
                  const char* key_text) const;
  std::vector<std::string> SectionNames(const char* section, size_t first_size) const;
  std::vector<std::string> IndexNames() const;
  void ReadWholeValue(const char* section, const char* name, std::string* buffer) const;
  void NeedRoomFor(const std::string& key, const char* replaced);
  void CountRecord(int32_t change);
  int CopySection(const char* old_key, const char* new_key, bool rename);

  std::string file_;
  std::vector<Field> fields_;
  int32_t entry_count_ = 0;
  uint16_t record_size_ = 0;
  std::vector<uint8_t> defaults_;
  bool open_ = false;
};

// A record buffer that is wiped when it goes (records hold passwords).
class IniRecordBuffer {
 public:
  explicit IniRecordBuffer(size_t size);
  ~IniRecordBuffer();
  IniRecordBuffer(const IniRecordBuffer&) = delete;
  IniRecordBuffer& operator=(const IniRecordBuffer&) = delete;
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

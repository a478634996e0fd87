// The earlier file-transfer client's record database over the legacy store.
#include "client/settings/inidatabase.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "client/settings/legacysettings.h"
#include "platform/byteorder.h"
#include "platform/registry.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshwipe.h"

#define SSH_DEBUG_MODULE "winIniDatabase"

namespace {

constexpr char kDefaults[] = "Defaults";
constexpr char kIndex[] = "Index";
constexpr char kEntries[] = "_Entries";
// What marks a key in the Index, and what a stored empty text looks like.
constexpr char kMark[] = "#";
// Field names have at most this many characters.
constexpr size_t kMaxFieldName = 21;
// The record size stays below this.
constexpr size_t kRecordSizeLimit = 65521;
// The records a database holds at most.
constexpr int32_t kMaxRecords = 999;
// Each key of the buffer list takes at most this much (30 characters, NUL).
constexpr int64_t kKeyListSlot = 31;
// A store name is at most 255 bytes: a name list with this much room left
// was not cut.
constexpr size_t kNameRoom = 257;
// Buffers for a section's names or a value start here and double.
constexpr size_t kFirstBufferSize = 2048;
constexpr int32_t kMaxGuessedRecords = 1 << 16;
constexpr size_t kLastBufferSize = 2 * static_cast<size_t>(platform::kRegMaxValuesFile);

[[noreturn]] void Fail(int32_t code) { throw CIniException(code); }

std::string Decimal(int32_t value) { return std::to_string(value); }

// Reads a value through the store; a stored "#" is an empty text.
void ReadText(const char* section, const char* name, const char* def, uint8_t* place, size_t size,
              const char* file) {
  char* text = reinterpret_cast<char*>(place);
  LegacyGetProfileString(section, name, def, text, size, file);
  if (strcmp(text, kMark) == 0) text[0] = '\0';
}

// The text of a record's field: its bytes up to the first NUL.
std::string FieldText(const uint8_t* place, size_t size) {
  const char* text = reinterpret_cast<const char*>(place);
  return std::string(text, strnlen(text, size));
}

int32_t FieldInt(const uint8_t* place) { return static_cast<int32_t>(platform::GetLe32(place)); }

void PutFieldInt(uint8_t* place, int32_t value) {
  platform::PutLe32(place, static_cast<uint32_t>(value));
}

// Copies text into a text field of size bytes, cut to size - 1.
void PutFieldText(uint8_t* place, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  memcpy(place, text, n);
  memset(place + n, 0, size - n);
}

// A decimal text as a 32-bit number: 0 without digits or out of range.
int32_t ParseDecimal(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

// ---- Fields ------------------------------------------------------------------

CIniDatabase::CIniDatabase(const char* file_name) : file_(file_name ? file_name : "") {}

CIniDatabase::~CIniDatabase() = default;

void CIniDatabase::AddField(const char* name, size_t size, bool text, bool key) {
  if (size >= kRecordSizeLimit || record_size_ + size >= kRecordSizeLimit)
    Fail(kIniErrRecordTooLarge);
  if (!name || strlen(name) > kMaxFieldName) Fail(kIniErrNameTooLong);
  try {
    fields_.push_back(Field{name, static_cast<uint16_t>(size), text, key});
  } catch (const std::bad_alloc&) {
    Fail(kIniErrMemory);
  }
  record_size_ = static_cast<uint16_t>(record_size_ + size);
}

int CIniDatabase::AddTextField(const char* name, size_t max_length, bool key) {
  // A length whose size does not fit 16 bits is refused as too large.
  AddField(name, max_length >= kRecordSizeLimit ? kRecordSizeLimit : max_length + 1, true, key);
  return 0;
}

int CIniDatabase::AddIntField(const char* name) {
  AddField(name, 4, false, false);
  return 0;
}

const CIniDatabase::Field* CIniDatabase::FindField(const char* name, size_t* offset) const {
  if (!name) return nullptr;
  size_t at = 0;
  for (const Field& f : fields_) {
    if (f.name == name) {
      if (offset) *offset = at;
      return &f;
    }
    at += f.size;
  }
  return nullptr;
}

long CIniDatabase::FieldOffset(const char* name) const {
  size_t offset = 0;
  return FindField(name, &offset) ? static_cast<long>(offset) : -1;
}

std::string CIniDatabase::TextField(const uint8_t* record, const char* name) const {
  size_t offset = 0;
  const Field* f = FindField(name, &offset);
  if (!f || !f->text || !record) return std::string();
  return FieldText(record + offset, f->size);
}

int32_t CIniDatabase::IntField(const uint8_t* record, const char* name) const {
  size_t offset = 0;
  const Field* f = FindField(name, &offset);
  if (!f || f->text || !record) return 0;
  return FieldInt(record + offset);
}

size_t CIniDatabase::RecordSize() const { return record_size_; }

int32_t CIniDatabase::GetEntryCount() const { return entry_count_; }

void CIniDatabase::NeedFieldsAndOpen() const {
  if (fields_.empty()) Fail(kIniErrNoFields);
  if (!open_) Fail(kIniErrNotOpen);
}

std::string CIniDatabase::RecordKey(const uint8_t* record) const {
  size_t offset = 0;
  for (const Field& f : fields_) {
    if (f.key) return FieldText(record + offset, f.size);
    offset += f.size;
  }
  return std::string();
}

// ---- Reading -----------------------------------------------------------------

int CIniDatabase::Open() {
  if (fields_.empty()) Fail(kIniErrNoFields);
  bool has_key = false;
  for (const Field& f : fields_) has_key = has_key || f.key;
  if (!has_key) Fail(kIniErrNoKeyField);
  try {
    defaults_.assign(record_size_, 0);
  } catch (const std::bad_alloc&) {
    Fail(kIniErrMemory);
  }
  entry_count_ = LegacyGetProfileInt(kDefaults, kEntries, 0, file_.c_str());
  size_t offset = 0;
  for (const Field& f : fields_) {
    uint8_t* place = defaults_.data() + offset;
    offset += f.size;
    if (f.key) continue;
    if (f.text) {
      ReadText(kDefaults, f.name.c_str(), "", place, f.size, file_.c_str());
    } else {
      PutFieldInt(place, LegacyGetProfileInt(kDefaults, f.name.c_str(), 0, file_.c_str()));
    }
  }
  open_ = true;
  return 0;
}

bool CIniDatabase::RecordExists(const char* key) {
  if (!key) return false;
  if (!open_) Fail(kIniErrNotOpen);
  char mark[6];
  LegacyGetProfileString(kIndex, key, "", mark, sizeof mark, file_.c_str());
  return strcmp(mark, kMark) == 0;
}

int CIniDatabase::ReadRecord(const char* key, uint8_t* record) {
  NeedFieldsAndOpen();
  if (!RecordExists(key)) Fail(kIniErrNoSuchRecord);
  ReadFields(record, key, file_.c_str(), key);
  return 0;
}

// Every field of section in file into record: the key field gets key_text
// when one is given, the others (and the key without key_text) their
// stored value or the default.
void CIniDatabase::ReadFields(uint8_t* record, const char* section, const char* file,
                              const char* key_text) const {
  memset(record, 0, record_size_);
  size_t offset = 0;
  for (const Field& f : fields_) {
    uint8_t* place = record + offset;
    const uint8_t* def = defaults_.data() + offset;
    offset += f.size;
    if (!f.text) {
      PutFieldInt(place, LegacyGetProfileInt(section, f.name.c_str(), FieldInt(def), file));
    } else if (f.key && key_text) {
      PutFieldText(place, f.size, key_text);
    } else {
      ReadText(section, f.name.c_str(), reinterpret_cast<const char*>(def), place, f.size, file);
    }
  }
}

// The names of a section, read through the store with a buffer that starts
// at first_size and grows until the list has room to spare (a store name
// has at most 255 bytes, so then none was left out).
std::vector<std::string> CIniDatabase::SectionNames(const char* section, size_t first_size) const {
  std::vector<std::string> names;
  for (size_t size = std::max(first_size, kFirstBufferSize);; size *= 2) {
    if (size > kLastBufferSize) Fail(kIniErrMemory);
    std::vector<char> list;
    try {
      list.resize(size);
    } catch (const std::bad_alloc&) {
      Fail(kIniErrMemory);
    }
    LegacyGetProfileString(section, nullptr, nullptr, list.data(), size, file_.c_str());
    names.clear();
    size_t pos = 0;
    while (pos < size && list[pos] != '\0') {
      const size_t len = strnlen(list.data() + pos, size - pos);
      names.emplace_back(list.data() + pos, len);
      pos += len + 1;
    }
    if (pos < size && size - pos >= kNameRoom) return names;
  }
}

std::vector<std::string> CIniDatabase::IndexNames() const {
  if (!open_) Fail(kIniErrNotOpen);
  // The count only guesses the first size: 31 bytes a key, bounded.
  const int64_t guess = std::min<int64_t>(std::max(entry_count_, 0), kMaxGuessedRecords);
  std::vector<std::string> names =
      SectionNames(kIndex, static_cast<size_t>(guess * kKeyListSlot + kNameRoom));
  if (names.empty()) Fail(kIniErrNoRecords);
  if (static_cast<int64_t>(names.size()) != entry_count_) {
    SSH_DEBUG(2, ("%s: %s/%s says %d records, the Index holds %zu names", file_.c_str(), kDefaults,
                  kEntries, static_cast<int>(entry_count_), names.size()));
  }
  return names;
}

int CIniDatabase::GetKeyList(std::vector<std::string>* keys) {
  *keys = IndexNames();
  return 0;
}

int CIniDatabase::AllocKeyList(char** out, size_t* size) {
  const int64_t bytes = static_cast<int64_t>(entry_count_) * kKeyListSlot + 1;
  if (entry_count_ < 0 || bytes > INT32_MAX) Fail(kIniErrMemory);
  // calloc leaves pages untouched until used.
  char* list = static_cast<char*>(calloc(static_cast<size_t>(bytes), 1));
  if (!list) Fail(kIniErrMemory);
  *out = list;
  *size = static_cast<size_t>(bytes);
  return 0;
}

int CIniDatabase::GetKeyList(char* buffer, size_t size) {
  IndexNames();
  // The store lists the names with the cut rule.
  LegacyGetProfileString(kIndex, nullptr, nullptr, buffer, size, file_.c_str());
  return 0;
}

void CIniDatabase::FreeKeyList(char* buffer) { free(buffer); }

// ---- Writing -----------------------------------------------------------------

bool CIniDatabase::WriteField(const char* section, const char* name, const char* value) {
  const char* f = file_.c_str();
  if (value && *value) return LegacyWriteProfileString(section, name, value, f);
  // An empty value removes the key, unless it holds the empty-text mark.
  char present[3];
  LegacyGetProfileString(section, name, "", present, sizeof present, f);
  if (strcmp(present, kMark) == 0) return true;
  return LegacyWriteProfileString(section, name, nullptr, f);
}

int CIniDatabase::WriteRecordFields(const char* section, const uint8_t* record) {
  NeedFieldsAndOpen();
  size_t offset = 0;
  for (const Field& f : fields_) {
    const uint8_t* place = record + offset;
    offset += f.size;
    if (f.key) continue;
    std::string value = f.text ? FieldText(place, f.size) : Decimal(FieldInt(place));
    const bool ok = WriteField(section, f.name.c_str(), value.c_str());
    ssh_wipe_string(&value);
    if (!ok) Fail(kIniErrWriteFailed);
  }
  return 0;
}

int CIniDatabase::WriteEntryCount() {
  if (!LegacyWriteProfileString(kDefaults, kEntries, Decimal(entry_count_).c_str(),
                                file_.c_str())) {
    Fail(kIniErrWriteFailed);
  }
  return 0;
}

void CIniDatabase::CountRecord(int32_t change) {
  entry_count_ += change;
  WriteEntryCount();
}

// Refuses a new record under key: 999 records (after freeing as many as
// the caller is about to delete), an empty key (it would name the file's
// own section), or a key present other than the one being replaced.
void CIniDatabase::NeedRoomFor(const std::string& key, const char* replaced) {
  const int32_t freed = replaced ? 1 : 0;
  if (entry_count_ - freed >= kMaxRecords) Fail(kIniErrTooManyRecords);
  if (key.empty()) Fail(kIniErrWriteFailed);
  const bool same = replaced && strcasecmp(replaced, key.c_str()) == 0;
  if (!same && RecordExists(key.c_str())) Fail(kIniErrKeyExists);
}

int CIniDatabase::AddRecord(const uint8_t* record) {
  NeedFieldsAndOpen();
  const std::string key = RecordKey(record);
  NeedRoomFor(key, nullptr);
  if (!LegacyWriteProfileString(kIndex, key.c_str(), kMark, file_.c_str()))
    Fail(kIniErrWriteFailed);
  WriteRecordFields(key.c_str(), record);
  CountRecord(+1);
  return 0;
}

int CIniDatabase::UpdateRecord(const char* old_key, const uint8_t* record) {
  NeedFieldsAndOpen();
  if (!RecordExists(old_key)) Fail(kIniErrNoSuchRecord);
  const std::string key = RecordKey(record);
  if (strcasecmp(key.c_str(), old_key) == 0) return WriteRecordFields(old_key, record);
  // The new key is checked before the old record goes, so that a refused
  // update loses nothing.
  NeedRoomFor(key, old_key);
  DeleteRecord(old_key);
  return AddRecord(record);
}

int CIniDatabase::DeleteRecord(const char* key) {
  NeedFieldsAndOpen();
  if (!RecordExists(key)) Fail(kIniErrNoSuchRecord);
  if (!LegacyWriteProfileString(kIndex, key, nullptr, file_.c_str()) ||
      !LegacyWriteProfileString(key, nullptr, nullptr, file_.c_str())) {
    Fail(kIniErrWriteFailed);
  }
  CountRecord(-1);
  return 0;
}

// One value of a section, read through the store whole: the buffer grows
// while the value did not fit (the registry refuses it, the INI mode cuts
// it).  buffer holds the text afterwards.
void CIniDatabase::ReadWholeValue(const char* section, const char* name,
                                  std::string* buffer) const {
  const bool registry = UseLegacyRegistry();
  for (size_t size = kFirstBufferSize;; size *= 2) {
    if (size > kLastBufferSize) Fail(kIniErrMemory);
    ssh_wipe_string(buffer);
    try {
      buffer->assign(size, '\0');
    } catch (const std::bad_alloc&) {
      Fail(kIniErrMemory);
    }
    const size_t got =
        LegacyGetProfileString(section, name, "", &(*buffer)[0], size, file_.c_str());
    const bool refused = registry && LegacyLastRegistryResult() == platform::kRegMoreData;
    const bool cut = got >= size;
    if (!refused && !cut) {
      buffer->resize(got - 1);
      return;
    }
  }
}

// Copies the section of old_key to new_key as a new record; the old one
// goes first when renaming.  The values are read through the store, in the
// INI mode as in the registry.
int CIniDatabase::CopySection(const char* old_key, const char* new_key, bool rename) {
  NeedFieldsAndOpen();
  if (!RecordExists(old_key)) Fail(kIniErrNoSuchRecord);
  if (!new_key) Fail(kIniErrWriteFailed);
  NeedRoomFor(new_key, rename ? old_key : nullptr);

  std::vector<std::pair<std::string, std::string>> lines;
  struct Wipe {
    std::vector<std::pair<std::string, std::string>>* lines;
    ~Wipe() {
      for (auto& l : *lines) ssh_wipe_string(&l.second);
    }
  } wipe{&lines};
  for (std::string& name : SectionNames(old_key, kFirstBufferSize)) {
    std::string value;
    ReadWholeValue(old_key, name.c_str(), &value);
    lines.emplace_back(std::move(name), std::move(value));
  }

  if (rename) DeleteRecord(old_key);
  if (!LegacyWriteProfileString(kIndex, new_key, kMark, file_.c_str())) Fail(kIniErrWriteFailed);
  // The new section holds the old one's lines and nothing else.
  LegacyWriteProfileString(new_key, nullptr, nullptr, file_.c_str());
  for (const auto& line : lines) {
    if (!LegacyWriteProfileString(new_key, line.first.c_str(), line.second.c_str(),
                                  file_.c_str())) {
      Fail(kIniErrWriteFailed);
    }
  }
  CountRecord(+1);
  return 0;
}

int CIniDatabase::RenameRecord(const char* old_key, const char* new_key) {
  return CopySection(old_key, new_key, true);
}

int CIniDatabase::CopyRecord(const char* old_key, const char* new_key) {
  return CopySection(old_key, new_key, false);
}

int CIniDatabase::WriteDefaults(const uint8_t* record) {
  NeedFieldsAndOpen();
  memcpy(defaults_.data(), record, record_size_);
  return WriteRecordFields(kDefaults, record);
}

int CIniDatabase::WriteRecordTo(const uint8_t* record, const char* section, const char* file) {
  NeedFieldsAndOpen();
  size_t offset = 0;
  for (const Field& f : fields_) {
    const uint8_t* place = record + offset;
    offset += f.size;
    std::string value = f.text ? FieldText(place, f.size) : Decimal(FieldInt(place));
    const bool ok = LegacyWriteProfileString(section, f.name.c_str(), value.c_str(), file);
    ssh_wipe_string(&value);
    if (!ok) Fail(kIniErrWriteFailed);
  }
  return 0;
}

int CIniDatabase::ReadRecordFrom(uint8_t* record, const char* section, const char* file) {
  NeedFieldsAndOpen();
  ReadFields(record, section, file, nullptr);
  return 0;
}

int CIniDatabase::WriteRecordLines(const uint8_t* record, CIniLineOutput* output) {
  NeedFieldsAndOpen();
  size_t offset = 0;
  for (const Field& f : fields_) {
    const uint8_t* place = record + offset;
    offset += f.size;
    if (f.key || !output) continue;
    std::string line =
        f.name + "=" + (f.text ? FieldText(place, f.size) : Decimal(FieldInt(place))) + "\n";
    output->Write(line);
    ssh_wipe_string(&line);
  }
  return 0;
}

int CIniDatabase::SetFieldFromText(uint8_t* record, const char* name, const char* value) {
  NeedFieldsAndOpen();
  size_t offset = 0;
  const Field* f = FindField(name, &offset);
  if (!f) return 0;
  const char* text = value ? value : "";
  if (f->text) {
    PutFieldText(record + offset, f->size, text);
  } else {
    PutFieldInt(record + offset, ParseDecimal(text));
  }
  return 0;
}

// ---- Record buffers ------------------------------------------------------------

IniRecordBuffer::IniRecordBuffer(size_t size) {
  try {
    bytes_.assign(size, 0);
  } catch (const std::bad_alloc&) {
    throw CIniException(kIniErrMemory);
  }
}

IniRecordBuffer::~IniRecordBuffer() { ssh_wipe_vector(&bytes_); }

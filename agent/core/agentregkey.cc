// The agent's registry key wrapper over the platform registry.
#include "agent/core/agentregkey.h"
#include "platform/byteorder.h"

// Turns platform registry calls into plain true or false answers and keeps the code of the last
// failure on the object. The constructors open or create the key, and later calls test that it is
// open before they touch it. Text and number reads fetch raw bytes through ReadBinary and then
// check the type. A success does not reset the stored code, so it tells something only right after
// a failure. Subkey enumeration keeps its position in the object, so the first-name call must come
// before the next-name calls.
const char kAgentRegistryPath[] = "Software\\Kelvarin\\Kelvarin SSH Authentication Agent";
const char kAgentKeyPairsPath[] = "Software\\Kelvarin\\Kelvarin SSH Authentication Agent\\KeyPairs";

namespace {

long OpenBelow(const platform::RegKey& parent, const std::string& path, bool create,
               platform::RegKey* out) {
  return create ? parent.CreateSubKey(path, out) : parent.OpenSubKey(path, out);
}

}  // namespace

CAgentRegKey::CAgentRegKey(const std::string& path, bool create) {
  platform::RegKey root;
  long rc = platform::RegKey::OpenCurrentUser(&root);
  if (rc == platform::kRegOk) rc = OpenBelow(root, path, create, &key_);
  if (rc != platform::kRegOk) Fail(rc);
}

CAgentRegKey::CAgentRegKey(const platform::RegKey& parent, const std::string& path, bool create) {
  // A closed parent is not asked at all. The cast gives both branches of the conditional the type
  // long.
  long rc = parent.is_open() ? OpenBelow(parent, path, create, &key_)
                             : static_cast<long>(platform::kRegInvalidParameter);
  // A constructor has no result to return, so the code is stored and the caller finds out through
  // IsOpen.
  if (rc != platform::kRegOk) Fail(rc);
}

CAgentRegKey::~CAgentRegKey() { key_.Close(); }

bool CAgentRegKey::Fail(long code) {
  last_error_ = code;
  return false;
}

bool CAgentRegKey::Done(long code) { return code == platform::kRegOk ? true : Fail(code); }

bool CAgentRegKey::Flush() { return IsOpen() ? true : Fail(platform::kRegInvalidParameter); }

bool CAgentRegKey::DeleteValue(const std::string& name) {
  if (!IsOpen()) return Fail(platform::kRegInvalidParameter);
  return Done(key_.DeleteValue(name));
}

bool CAgentRegKey::DeleteSubKey(const std::string& name) {
  if (!IsOpen() || name.empty()) return Fail(platform::kRegInvalidParameter);
  return Done(key_.DeleteSubKey(name));
}

bool CAgentRegKey::ReadString(const std::string& name, std::string* text, size_t max_size) {
  if (!text) return Fail(platform::kRegInvalidParameter);
  // Cleared ahead of the read, so no failure path can leave old text behind.
  text->clear();
  std::vector<uint8_t> data;
  uint32_t type = 0;
  if (!ReadBinary(name, &data, max_size, &type)) return false;
  if (type != platform::kRegSz) return Fail(platform::kRegWrongType);
  // The stored NUL may be missing or followed by more bytes: 61 62 00 63 gives "ab", and 61 62
  // alone gives "ab" too.
  size_t end = 0;
  while (end < data.size() && data[end] != 0) ++end;
  text->assign(reinterpret_cast<const char*>(data.data()), end);
  return true;
}

bool CAgentRegKey::ReadDword(const std::string& name, uint32_t* value) {
  if (!value) return Fail(platform::kRegInvalidParameter);
  *value = 0;
  std::vector<uint8_t> data;
  uint32_t type = 0;
  // The limit of 4 makes a longer value fail in the query. A shorter one passes here and is caught
  // by the size check below.
  if (!ReadBinary(name, &data, 4, &type)) return false;
  if (type != platform::kRegDword) return Fail(platform::kRegWrongType);
  if (data.size() != 4) return Fail(platform::kRegInvalidData);
  *value = platform::GetLe32(data.data());
  return true;
}

bool CAgentRegKey::ReadBinary(const std::string& name, std::vector<uint8_t>* data, size_t max_size,
                              uint32_t* type) {
  if (!data || name.empty()) return Fail(platform::kRegInvalidParameter);
  data->clear();
  if (!IsOpen()) return Fail(platform::kRegInvalidParameter);
  // The query writes into this buffer, so it needs its full size first. The size variable goes in
  // as the capacity and comes back as the byte count, to which the buffer is then cut: a limit of
  // 256 and a value of 3 bytes leave 3.
  data->resize(max_size);
  size_t size = max_size;
  long rc = key_.QueryValue(name, type, data->data(), &size);
  if (rc != platform::kRegOk) {
    data->clear();
    return Fail(rc);
  }
  data->resize(size);
  return true;
}

bool CAgentRegKey::ReadMultiString(const std::string& name, std::vector<std::string>* texts) {
  if (!texts || name.empty()) return Fail(platform::kRegInvalidParameter);
  texts->clear();
  if (!IsOpen()) return Fail(platform::kRegInvalidParameter);
  std::vector<uint8_t> data;
  uint32_t type = 0;
  long rc = key_.QueryBinary(name, &data, &type);
  if (rc != platform::kRegOk) return Fail(rc);
  if (type != platform::kRegMultiSz) return Fail(platform::kRegWrongType);
  // The bytes a 0 b 0 0 give "a" and "b". An empty text can therefore not be an element, and
  // whatever follows it is dropped.
  std::string current;
  for (uint8_t byte : data) {
    if (byte != 0) {
      current.push_back(static_cast<char>(byte));
    } else if (current.empty()) {
      break;  // the empty text closing the list
    } else {
      texts->push_back(current);
      current.clear();
    }
  }
  // Data that stops without a closing NUL still yields its last text.
  if (!current.empty()) texts->push_back(current);
  return true;
}

bool CAgentRegKey::WriteDword(const std::string& name, uint32_t value) {
  if (!IsOpen()) return Fail(platform::kRegInvalidParameter);
  return Done(key_.SetDword(name, value));
}

bool CAgentRegKey::WriteString(const std::string& name, const std::string& text) {
  if (!IsOpen()) return Fail(platform::kRegInvalidParameter);
  return Done(key_.SetString(name, text));
}

bool CAgentRegKey::WriteBinary(const std::string& name, const void* data, size_t size) {
  if (!IsOpen()) return Fail(platform::kRegInvalidParameter);
  return Done(key_.SetBinary(name, data, size));
}

bool CAgentRegKey::EnumFirstSubKey(std::string* name) {
  enum_position_ = 0;
  if (!name || !IsOpen()) return Fail(platform::kRegInvalidParameter);
  return Done(key_.EnumSubKey(enum_position_, name));
}

bool CAgentRegKey::EnumNextSubKey(std::string* name) {
  // The position moves before the query, so the first call after EnumFirstSubKey asks for position
  // 1. It moves on even when the call fails.
  ++enum_position_;
  if (!name || !IsOpen()) return Fail(platform::kRegInvalidParameter);
  return Done(key_.EnumSubKey(enum_position_, name));
}

bool CreateRegistryKey(const std::string& path) {
  CAgentRegKey key(path, true);
  return key.IsOpen();
}

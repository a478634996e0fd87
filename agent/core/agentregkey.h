// One open key of the per-user registry, as the agent's key store and
// settings use it: every read is bounded by the caller's size, a typed read
// refuses a value of another type, and every failure leaves the last error
// code on the object and a plain false for the caller.
//
// A key that could not be opened (or created) stays closed; every later
// operation on it fails with kRegInvalidParameter.  Reads that fail leave
// their output empty (0 for numbers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

// The agent's key below the current user's root, and the subkey holding
// one "Key<n>" subkey per stored key pair.
extern const char kAgentRegistryPath[];
extern const char kAgentKeyPairsPath[];

class CAgentRegKey {
 public:
  // Opens the key at `path` below the current user's root (RegistryRoot());
  // with `create`, creates it and every missing key on the way first.
  CAgentRegKey(const std::string& path, bool create);
  // The same below an open key.
  CAgentRegKey(const platform::RegKey& parent, const std::string& path, bool create);
  virtual ~CAgentRegKey();

  CAgentRegKey(const CAgentRegKey&) = delete;
  CAgentRegKey& operator=(const CAgentRegKey&) = delete;

  bool IsOpen() const { return key_.is_open(); }
  // The registry code of the last failure (0 before any).
  long LastError() const { return last_error_; }

  // Every value is written atomically by the registry itself; true when
  // the key is open.
  virtual bool Flush();
  virtual bool DeleteValue(const std::string& name);
  // Deletes the direct subkey `name` (which must have no subkeys).
  virtual bool DeleteSubKey(const std::string& name);
  virtual const platform::RegKey& GetHandle() const { return key_; }

  // A kRegSz value of at most `max_size` bytes (its NUL included), up to
  // its first NUL.
  virtual bool ReadString(const std::string& name, std::string* text, size_t max_size);
  // A kRegDword value of exactly 4 bytes.
  virtual bool ReadDword(const std::string& name, uint32_t* value);
  // A value of any type of at most `max_size` bytes; a larger one fails
  // (kRegMoreData) and nothing is read.  `type` may be null.
  virtual bool ReadBinary(const std::string& name, std::vector<uint8_t>* data, size_t max_size,
                          uint32_t* type = nullptr);
  // A kRegMultiSz value: the texts between its NULs.
  virtual bool ReadMultiString(const std::string& name, std::vector<std::string>* texts);

  virtual bool WriteDword(const std::string& name, uint32_t value);
  virtual bool WriteString(const std::string& name, const std::string& text);
  virtual bool WriteBinary(const std::string& name, const void* data, size_t size);

  // Subkey names in enumeration order: the first one (position reset) and
  // then each next one; false when there is none (left).
  virtual bool EnumFirstSubKey(std::string* name);
  virtual bool EnumNextSubKey(std::string* name);

 private:
  bool Fail(long code);
  bool Done(long code);

  platform::RegKey key_;
  long last_error_ = 0;
  size_t enum_position_ = 0;
};

// Creates the key at `path` below the current user's root when it is
// missing; true when it exists afterwards.
bool CreateRegistryKey(const std::string& path);

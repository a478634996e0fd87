// INI ("private profile") files as the settings and profile files use them:
// "[Section]" lines, each followed by "Key=Value" lines.
//
// Reading: section and key names match without regard to ASCII letter case;
// blanks around names and values are trimmed; the first matching section
// and, in it, the first matching key win; a value wrapped in matching double
// or single quotes loses them.  Lines starting with ";" are comments.  Both
// CRLF and LF end a line; bytes pass through unchanged.
//
// Writing rewrites the whole file at once (see atomicfile.h) and keeps every
// other line, in order: an existing key is replaced in place, a new key goes
// after the last entry of its section, a new section at the end of the file.
// Lines are written with CRLF.  CR, LF and NUL in a written name or value
// become blanks, so a write can never add a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Largest INI file we read (64 MiB); a larger one reads as unreadable.
constexpr size_t kIniMaxFileSize = 64u << 20;

// One INI file held in memory as its lines (without line ends).
class IniDocument {
 public:
  void Parse(const std::string& bytes);
  // Every line followed by CRLF.
  std::string Serialize() const;

  // The value of the first matching key of the first matching section,
  // trimmed and unquoted; false when the section or key is missing.
  bool Find(const std::string& section, const std::string& key, std::string* value) const;
  // Key names of the first matching section, in file order, each name once.
  std::vector<std::string> KeyNames(const std::string& section) const;
  // Section names in file order, each once (an empty name is left out).
  std::vector<std::string> SectionNames() const;

  // Sets a key (creating its section when needed).  False, with nothing
  // changed, for a key name that could not be read back as written: empty,
  // holding "=", or starting with "[" or ";".
  bool SetValue(const std::string& section, const std::string& key, const std::string& value);
  // Removes every line of the key in the section that reads see; true when
  // a line went.
  bool DeleteKey(const std::string& section, const std::string& key);
  // Removes every section of that name with all its lines; true when a
  // line went.
  bool DeleteSection(const std::string& section);

  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

// Load once, apply many writes and deletes, write once.
class IniTransaction {
 public:
  explicit IniTransaction(std::string path) : path_(std::move(path)) {}

  // Reads the file; a missing file reads as empty.  0 or an errno value
  // (EFBIG above kIniMaxFileSize).  Writes and Commit refuse until a Load
  // succeeded, so an unreadable file is never replaced.
  int Load();

  // The private-profile write rules: a null value deletes the key, a null
  // key deletes the section; a null section fails.  False when refused.
  bool WriteString(const char* section, const char* key, const char* value);
  // Drops every line, so that Commit replaces the file with only what is
  // written after this (a file rewritten from scratch without ever being
  // missing on disk).  Refused before a Load.
  bool Clear();
  // The private-profile read rules on the current (uncommitted) contents;
  // see GetPrivateProfileStringA.
  uint32_t GetString(const char* section, const char* key, const char* def, char* buffer,
                     uint32_t size) const;

  // Writes the file once, atomically, when anything changed since the last
  // Load or Commit.  0 or an errno value; on failure the file on disk is
  // byte for byte what it was.
  int Commit();

  bool modified() const { return modified_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  IniDocument doc_;
  std::string original_;  // the bytes on disk as last loaded or committed
  bool exists_ = false;
  bool loaded_ = false;
  bool modified_ = false;
};

// The private-profile calls.  `path` names the file (no search path).

// section and key given: copies the value (or the default, trailing blanks
// removed, "" for none) cut to size - 1 bytes, NUL-terminated; returns the
// number of bytes copied without the NUL.
// key null: the section's key names, each ended by a NUL, plus a final NUL;
// a list that does not fit is cut, ends with two NULs, and the result is
// size - 2.  section null: the section names the same way.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* def,
                                  char* buffer, uint32_t size, const char* path);
// The value as a decimal number (leading blanks, an optional sign, digits;
// the rest ignored): the default when the key is missing, 0 for a value
// without digits or below 0.
uint32_t GetPrivateProfileIntA(const char* section, const char* key, int def, const char* path);
// The section names, as GetPrivateProfileStringA with a null section.
uint32_t GetPrivateProfileSectionNamesA(char* buffer, uint32_t size, const char* path);
// One atomic rewrite: a null value deletes the key, a null key the whole
// section; a missing file is created (0600).  All three null: nothing to do.
// False when refused or when the file could not be read or written (it is
// then unchanged).
bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* path);

}  // namespace platform

// INI ("private profile") files: lookup, listing and line-keeping rewrite.
#include "platform/winprofile.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/atomicfile.h"

namespace platform {
namespace {

// Reads and rewrites INI text as a list of lines, so comments, blank lines and unparsed lines
// survive an edit. Parse splits the bytes, Classify labels a line each time one is examined, and
// FindSection bounds the range that lookups and key edits work on. Names meet through
// NormalizeName and SameName, so reads and writes agree on spelling and ASCII case. IniTransaction
// needs a successful Load before edits, and Commit writes the result back. The free functions at
// the end load the file anew on each call, and writing goes through a transaction.
constexpr char kBlanks[] = " \t\r\v\f";

// The result is a view into s, so it is valid only while the text behind s lives; a string of
// blanks gives an empty view.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// Folds ASCII letters alone, whatever the locale; bytes of UTF-8 sequences must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// CR, LF and NUL would end or split a line: they become blanks.
std::string Flatten(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// A name as written and as looked up: flattened and trimmed.
std::string NormalizeName(std::string_view s) { return std::string(Trim(Flatten(s))); }

// Whether a name in the file is the (normalised) name asked for.  The
// file's name is normalised too, so a name holding CR or NUL is found under
// the spelling a write of it produces.
bool SameName(std::string_view in_file, const std::string& wanted) {
  return EqualNoCase(NormalizeName(in_file), wanted);
}

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

// Both views point into the line given to Classify, so they must not be used after that line is
// changed, moved or erased.
struct LineInfo {
  LineKind kind = LineKind::kBlank;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

// Tests run in order: blank, comment, header, then key. The split is at the first "=", so "a =
// b=c" gives the name "a" and the value "b=c". The value still has its quotes here; Find takes
// them off.
LineInfo Classify(const std::string& line) {
  LineInfo info;
  std::string_view t = Trim(line);
  if (t.empty()) return info;
  if (t[0] == ';') {
    info.kind = LineKind::kComment;
    return info;
  }
  if (t[0] == '[') {
    // The name runs to the last "]" (so a name holding "]" reads back as
    // written), or to the end of a line that has none.
    t.remove_prefix(1);
    size_t close = t.rfind(']');
    if (close != std::string_view::npos) t = t.substr(0, close);
    info.kind = LineKind::kSection;
    info.name = Trim(t);
    return info;
  }
  size_t eq = t.find('=');
  // A line without "=" or with nothing before it, such as "=x", is no key, but it stays in the
  // document and counts as an entry when SetValue picks an insertion point.
  if (eq == std::string_view::npos || Trim(t.substr(0, eq)).empty()) {
    info.kind = LineKind::kOther;
    return info;
  }
  info.kind = LineKind::kKey;
  info.name = Trim(t.substr(0, eq));
  info.value = Trim(t.substr(eq + 1));
  return info;
}

// Takes off one pair of equal quotes. Since trimming came first, blanks inside the quotes survive:
// the line k=" a " yields " a " with both blanks. A lone quote character is shorter than 2 and
// stays.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Expects a normalised name. A name refused here would not read back as written: "=" would end it
// early, a leading "[" would make the line a header and a leading ";" a comment.
bool IsKeyNameWritable(const std::string& key) {
  return !key.empty() && key.find('=') == std::string::npos && key[0] != '[' && key[0] != ';';
}

// Keeps the first spelling met and the order of the file; later names differing only in ASCII case
// are dropped.
void AddUnique(std::vector<std::string>* names, std::string_view name) {
  for (const std::string& n : *names) {
    if (SameName(n, NormalizeName(name))) return;
  }
  names->emplace_back(name);
}

// Cuts the text to size - 1 bytes so the NUL fits, and returns the length without that NUL:
// "hello" into 4 bytes stores "hel" and returns 3.
uint32_t CopyText(std::string_view text, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Names each ended by a NUL, then a final NUL.  A list that does not fit is
// cut, ends with two NULs, and gives size - 2.
uint32_t CopyList(const std::vector<std::string>& names, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  for (const std::string& name : names) {
    // The 2 covers this name's NUL and the final one. With "ab" and "cd", size 8 holds all and
    // returns 6. With size 6, "ab" leaves pos at 3, then 3 + 2 + 2 exceeds 6, so one byte "c" is
    // copied, two NULs follow at 4 and 5, and the result is 4.
    if (pos + name.size() + 2 > size) {
      if (pos < size - 2) {
        size_t part = size - 2 - pos;
        memcpy(buffer + pos, name.data(), part < name.size() ? part : name.size());
      }
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return size - 2;
    }
    memcpy(buffer + pos, name.data(), name.size());
    pos += name.size();
    buffer[pos++] = '\0';
  }
  buffer[pos] = '\0';
  // An empty list still ends with two NULs; size is at least 2 here, so index 1 exists.
  if (pos == 0) buffer[1] = '\0';
  return static_cast<uint32_t>(pos);
}

// A null section lists the sections and a null key lists that section's keys; def plays no part in
// either. A value that is found but empty is returned as empty, not replaced by def.
uint32_t ReadDocument(const IniDocument& doc, const char* section, const char* key,
                      const char* def, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (!section) return CopyList(doc.SectionNames(), buffer, size);
  if (!key) return CopyList(doc.KeyNames(section), buffer, size);
  std::string value;
  if (doc.Find(section, key, &value)) return CopyText(value, buffer, size);
  std::string_view fallback = def ? def : "";
  // The default loses its trailing blanks but keeps its leading ones; one made of blanks alone
  // becomes empty.
  size_t end = fallback.find_last_not_of(kBlanks);
  return CopyText(fallback.substr(0, end == std::string_view::npos ? 0 : end + 1), buffer, size);
}

// A missing or unreadable file reads as empty.
IniDocument LoadForReading(const char* path) {
  IniDocument doc;
  std::string bytes;
  if (path && ReadWholeFile(path, kIniMaxFileSize, &bytes) == 0) doc.Parse(bytes);
  return doc;
}

}  // namespace

// ---- IniDocument ----

void IniDocument::Parse(const std::string& bytes) {
  lines_.clear();
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    size_t end = nl == std::string::npos ? bytes.size() : nl;
    size_t len = end - start;
    // Removes one CR belonging to the line end; a further CR stays in the line, where Trim treats
    // it as a blank.
    if (len > 0 && bytes[end - 1] == '\r') --len;
    lines_.emplace_back(bytes, start, len);
    // The last line may lack a newline. When the bytes do end in one, the loop condition stops the
    // scan, so no extra empty line is added.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

// Ends each line with CRLF, the last one included, so text that came in with bare LF differs from
// its source even when no line was edited.
std::string IniDocument::Serialize() const {
  std::string out;
  size_t total = 0;
  for (const std::string& l : lines_) total += l.size() + 2;
  out.reserve(total);
  for (const std::string& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

namespace {

// Index of the header of the first section named `section`, or npos; `end`
// is set to the index of the next header (or the line count).
size_t FindSection(const std::vector<std::string>& lines, const std::string& section,
                   size_t* end) {
  // A later section of the same name is not merged in: its header ends the range like any other.
  // Lines above the first header belong to no section.
  const std::string name = NormalizeName(section);
  size_t header = std::string::npos;
  for (size_t i = 0; i < lines.size(); ++i) {
    LineInfo info = Classify(lines[i]);
    if (info.kind != LineKind::kSection) continue;
    if (header != std::string::npos) {
      *end = i;
      return header;
    }
    if (SameName(info.name, name)) header = i;
  }
  *end = lines.size();
  return header;
}

}  // namespace

// The first matching key wins over later duplicates, and value is left untouched when the result
// is false.
bool IniDocument::Find(const std::string& section, const std::string& key,
                       std::string* value) const {
  size_t end;
  size_t header = FindSection(lines_, section, &end);
  if (header == std::string::npos) return false;
  const std::string name = NormalizeName(key);
  for (size_t i = header + 1; i < end; ++i) {
    LineInfo info = Classify(lines_[i]);
    if (info.kind == LineKind::kKey && SameName(info.name, name)) {
      value->assign(Unquote(info.value));
      return true;
    }
  }
  return false;
}

std::vector<std::string> IniDocument::KeyNames(const std::string& section) const {
  std::vector<std::string> names;
  size_t end;
  size_t header = FindSection(lines_, section, &end);
  if (header == std::string::npos) return names;
  for (size_t i = header + 1; i < end; ++i) {
    LineInfo info = Classify(lines_[i]);
    if (info.kind == LineKind::kKey) AddUnique(&names, info.name);
  }
  return names;
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const std::string& l : lines_) {
    LineInfo info = Classify(l);
    // An empty name would end the NUL-separated list early.
    if (info.kind == LineKind::kSection && !info.name.empty()) AddUnique(&names, info.name);
  }
  return names;
}

bool IniDocument::SetValue(const std::string& section, const std::string& key,
                           const std::string& value) {
  const std::string name = NormalizeName(key);
  if (!IsKeyNameWritable(name)) return false;
  const std::string text = Flatten(value);
  size_t end;
  size_t header = FindSection(lines_, section, &end);
  // A section that is missing is appended at the end of the document together with its first key.
  if (header == std::string::npos) {
    lines_.push_back("[" + NormalizeName(section) + "]");
    lines_.push_back(name + "=" + text);
    return true;
  }
  // Tracks the last key or unparsed line, so a new key goes ahead of trailing blanks and comments.
  // In "[a]", "x=1", "", "[b]" the new key lands right after "x=1"; in a section without entries
  // it follows the header.
  size_t last_entry = header;
  for (size_t i = header + 1; i < end; ++i) {
    LineInfo info = Classify(lines_[i]);
    if (info.kind == LineKind::kKey && SameName(info.name, name)) {
      // The key keeps the spelling the file gave it.
      lines_[i] = std::string(info.name) + "=" + text;
      return true;
    }
    if (info.kind == LineKind::kKey || info.kind == LineKind::kOther) last_entry = i;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_entry + 1), name + "=" + text);
  return true;
}

bool IniDocument::DeleteKey(const std::string& section, const std::string& key) {
  size_t end;
  size_t header = FindSection(lines_, section, &end);
  if (header == std::string::npos) return false;
  const std::string name = NormalizeName(key);
  bool removed = false;
  // Runs backwards so that an erase does not shift lines still to be visited. With header 2 and
  // end 5 it visits 4 and 3, then stops. All duplicates must go, or Find would turn up the next
  // one after the delete.
  for (size_t i = end; i-- > header + 1;) {
    LineInfo info = Classify(lines_[i]);
    if (info.kind == LineKind::kKey && SameName(info.name, name)) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  return removed;
}

// Unlike DeleteKey, this covers all sections with the name, along with the comments and blank
// lines up to the next header. Lines above the first header are kept.
bool IniDocument::DeleteSection(const std::string& section) {
  const std::string name = NormalizeName(section);
  std::vector<std::string> kept;
  kept.reserve(lines_.size());
  bool dropping = false;
  for (std::string& l : lines_) {
    LineInfo info = Classify(l);
    if (info.kind == LineKind::kSection) dropping = SameName(info.name, name);
    // info.name views into l, so the comparison has to come before this move.
    if (!dropping) kept.push_back(std::move(l));
  }
  bool removed = kept.size() != lines_.size();
  lines_.swap(kept);
  return removed;
}

// ---- IniTransaction ----

int IniTransaction::Load() {
  loaded_ = false;
  modified_ = false;
  std::string bytes;
  int rc = ReadWholeFile(path_, kIniMaxFileSize, &bytes);
  // A missing file counts as an empty document, so a first write can create it. Other errors leave
  // loaded_ false, which keeps Commit from replacing a file that could not be read.
  if (rc != 0 && rc != ENOENT) return rc;
  exists_ = rc == 0;
  doc_.Parse(bytes);
  original_.swap(bytes);
  loaded_ = true;
  return 0;
}

// A null key deletes the section whatever value is; a null value deletes the key. Deleting
// something absent still succeeds but does not mark the document modified.
bool IniTransaction::WriteString(const char* section, const char* key, const char* value) {
  if (!loaded_ || !section) return false;
  if (!key) {
    modified_ |= doc_.DeleteSection(section);
  } else if (!value) {
    modified_ |= doc_.DeleteKey(section, key);
  } else {
    if (!doc_.SetValue(section, key, value)) return false;
    modified_ = true;
  }
  return true;
}

// Commit then writes an empty file; the file itself is not removed.
bool IniTransaction::Clear() {
  if (!loaded_) return false;
  doc_.Clear();
  modified_ = true;
  return true;
}

uint32_t IniTransaction::GetString(const char* section, const char* key, const char* def,
                                   char* buffer, uint32_t size) const {
  return ReadDocument(doc_, section, key, def, buffer, size);
}

int IniTransaction::Commit() {
  if (!loaded_) return EINVAL;
  if (!modified_) return 0;
  std::string bytes = doc_.Serialize();
  // Skips the write when an edit produced the bytes already on disk at Load. The exists_ test
  // matters for an empty document: a missing file must still be created, although both texts are
  // empty.
  if (!(exists_ && bytes == original_)) {
    // Returning here leaves modified_ set, so a later Commit tries the write again.
    if (int rc = WriteFileAtomically(path_, bytes, 0600)) return rc;
  }
  original_.swap(bytes);
  exists_ = true;
  modified_ = false;
  return 0;
}

// ---- the private-profile calls ----

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* def,
                                  char* buffer, uint32_t size, const char* path) {
  if (!buffer || size == 0) return 0;
  return ReadDocument(LoadForReading(path), section, key, def, buffer, size);
}

uint32_t GetPrivateProfileSectionNamesA(char* buffer, uint32_t size, const char* path) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, size, path);
}

uint32_t GetPrivateProfileIntA(const char* section, const char* key, int def, const char* path) {
  // def stands in for an absent key, not for a value without digits: "abc" gives 0 and "12abc"
  // gives 12. A negative def comes back as its unsigned 32-bit equivalent.
  if (!section || !key) return static_cast<uint32_t>(def);
  std::string value;
  if (!LoadForReading(path).Find(section, key, &value)) return static_cast<uint32_t>(def);
  // Find has trimmed outside the quotes; this removes blanks that were inside them, so " 7 " in
  // quotes reads as 7.
  std::string_view v = Trim(value);
  bool negative = false;
  size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  uint64_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(v[i] - '0');
    // Holding n at 2^32 keeps the next n * 10 + 9 well within 64 bits, however many digits follow.
    if (n > UINT32_MAX) n = UINT32_MAX + uint64_t{1};  // saturate, keep scanning
  }
  // Any number with a minus sign gives 0, so "-5" does too.
  if (negative) return 0;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* path) {
  // With all three null there is nothing to write, and the call succeeds even without a path. A
  // null section with a key or value fails later, in WriteString.
  if (!section && !key && !value) return true;
  if (!path) return false;
  IniTransaction t(path);
  if (t.Load() != 0) return false;
  if (!t.WriteString(section, key, value)) return false;
  return t.Commit() == 0;
}

}  // namespace platform

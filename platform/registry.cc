// The per-user registry kept as a folder tree with one values file per key.
//
// Values file: the line "KVREG1", then per value the line
// "<type> <name bytes> <data bytes>" followed by the name, a newline, the
// data and a newline.  Values are kept sorted by name, case ignored.
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/atomicfile.h"
#include "platform/byteorder.h"
#include "platform/userinfo.h"

namespace platform {
namespace {

// Keeps a tree of keys as nested folders, with the values of a key in one file inside its folder.
// An open RegKey works from its folder path, so lookups read the disk each time and find changes
// made by other processes. Changing a value means loading the whole file, editing the list and
// writing it all back, under a FolderLock on that key. Creating or deleting a key locks the parent
// folder instead. Readers take no lock.
constexpr char kValuesFile[] = "/.values";
constexpr char kMagic[] = "KVREG1\n";

// Empty means no override, so SetRegistryRoot("") goes back to the default folder.
std::string g_root_override;

// Folds ASCII letters only and ignores the locale, so two processes with different locales agree
// on which names are equal.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Case-folded order, ties broken by the bytes themselves.
bool NameLess(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, bytes from 0x80 up sort after ASCII whatever the sign of char.
    unsigned char x = static_cast<unsigned char>(Lower(a[i]));
    unsigned char y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y;
  }
  // A name that is a prefix of another comes first, as "Run" before "RunOnce". Only names equal
  // but for case reach the last line, which puts "ABC" before "abc" and so keeps the order fixed.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// ---- key names as folder names ----
// "%", "/" and a leading "." are written as %XX; every other byte as it is.
// Folder entries starting with "." (the values file, temporary files) are
// never keys.

std::string EncodeKeyName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Only a dot in first place is escaped, since that alone would hide the folder: ".a/b%"
    // becomes "%2Ea%2Fb%25".
    if (c == '%' || c == '/' || (i == 0 && c == '.')) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns a folder entry back into a key name and refuses what EncodeKeyName could not have written.
// "%41" decodes to "A", which encodes as plain "A", so such a folder is no key. *name changes only
// on success.
bool DecodeKeyName(const std::string& entry, std::string* name) {
  if (entry.empty() || entry[0] == '.') return false;
  std::string out;
  for (size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] != '%') {
      out += entry[i];
      continue;
    }
    // Two characters must follow the percent sign: in "a%2" it stands at index 1, and 1 + 2
    // reaches the size of 3.
    if (i + 2 >= entry.size()) return false;
    int hi = HexDigit(entry[i + 1]), lo = HexDigit(entry[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Only the one spelling we write names a key.
  if (EncodeKeyName(out) != entry) return false;
  name->swap(out);
  return true;
}

// A backslash separates names in a key path, and a NUL would end the folder name early. The
// encoded form is measured too, because escaping triples a byte: 100 percent signs need 300 bytes,
// more than the 255 a file name commonly may have.
bool IsValidKeyName(const std::string& name) {
  return !name.empty() && name.size() <= kRegMaxKeyName &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos &&
         EncodeKeyName(name).size() <= 255;
}

// Splits a key path at "\", skipping empty names.
bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
  // Leading, trailing and doubled backslashes do no harm: "\Software\\App\" gives "Software" and
  // "App". An empty path gives no names and succeeds, which Walk uses to reopen the key itself and
  // DeleteKey refuses.
  size_t start = 0;
  while (start <= path.size()) {
    size_t sep = path.find('\\', start);
    if (sep == std::string::npos) sep = path.size();
    if (sep > start) {
      std::string part = path.substr(start, sep - start);
      if (!IsValidKeyName(part)) return false;
      parts->push_back(std::move(part));
    }
    start = sep + 1;
  }
  return true;
}

struct Child {
  std::string name;   // key name
  std::string entry;  // folder name
};

// Follows symbolic links, unlike the test for subkeys in ListChildren, so the registry root may
// itself be a link to a folder.
bool FolderExists(const std::string& dir) {
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The subkeys of the key in `dir`, in enumeration order.  Symbolic links
// and anything not a folder are not keys.
long ListChildren(const std::string& dir, std::vector<Child>* children) {
  DIR* d = opendir(dir.c_str());
  // A missing folder means that the key was deleted after it was opened, so it gets a code of its
  // own.
  if (!d) return errno == ENOENT || errno == ENOTDIR ? kRegKeyDeleted : kRegCantRead;
  while (dirent* e = readdir(d)) {
    Child c;
    c.entry = e->d_name;
    // This also drops ".", "..", the values file and the ".deleted-" folders of DeleteKey, since
    // decoding refuses a leading dot.
    if (!DecodeKeyName(c.entry, &c.name)) continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not fill in d_type. The entry is then examined without following links,
    // so a link is turned away just as above.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) children->push_back(std::move(c));
  }
  closedir(d);
  // readdir promises no order, so the sort is what gives an index in EnumSubKey its meaning.
  std::sort(children->begin(), children->end(),
            [](const Child& a, const Child& b) { return NameLess(a.name, b.name); });
  return kRegOk;
}

// The result points into children and lasts only as long as that vector stays unchanged.
const Child* FindChild(const std::vector<Child>& children, const std::string& name) {
  for (const Child& c : children) {
    if (EqualNoCase(c.name, name)) return &c;
  }
  return nullptr;
}

// Holds an exclusive flock on a key's folder while the key's values or
// subkeys are changed.
class FolderLock {
 public:
  // The lock sits on the folder itself, so no lock file is needed. Close-on-exec matters here: a
  // started program that inherited the descriptor would keep the lock held after we closed ours.
  explicit FolderLock(const std::string& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    // Closing the descriptor releases the lock.
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Creates the folders of `dir` that are missing, each 0700.
long MakeFolders(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return kRegInvalidParameter;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over the leading slash. "/a/b" makes "/a" first, then the whole
    // path once no further slash is found.
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) == 0) {
      chmod(part.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
      return kRegCantWrite;
    }
  }
  // mkdir reports EEXIST for a plain file as well, so the end result is checked to be a folder.
  return FolderExists(dir) ? kRegOk : kRegCantWrite;
}

// ---- values ----

struct Value {
  // Names are matched with case ignored but keep the spelling they were first stored with. The
  // data is raw bytes, including the NUL that ends a string.
  std::string name;
  uint32_t type = kRegNone;
  std::string data;
};

// Reads a decimal number of at most 10 digits ended by `end`.
bool ReadNumber(const std::string& bytes, size_t* pos, char end, uint64_t* out) {
  size_t start = *pos;
  uint64_t n = 0;
  while (*pos < bytes.size() && bytes[*pos] >= '0' && bytes[*pos] <= '9') {
    // Ten digits are enough for the largest 32-bit number, 4294967295, and far too few to overflow
    // the 64-bit sum.
    if (*pos - start >= 10) return false;
    n = n * 10 + static_cast<uint64_t>(bytes[*pos] - '0');
    ++*pos;
  }
  if (*pos == start || *pos >= bytes.size() || bytes[*pos] != end) return false;
  ++*pos;
  *out = n;
  return true;
}

bool ParseValues(const std::string& bytes, std::vector<Value>* values) {
  // sizeof counts the terminating NUL, which is not in the file, so the length comes to 7.
  const size_t magic_len = sizeof kMagic - 1;
  if (bytes.compare(0, magic_len, kMagic) != 0) return false;
  size_t pos = magic_len;
  std::vector<Value> out;
  while (pos < bytes.size()) {
    uint64_t type, name_len, data_len;
    if (!ReadNumber(bytes, &pos, ' ', &type) || type > UINT32_MAX) return false;
    if (!ReadNumber(bytes, &pos, ' ', &name_len) || name_len > kRegMaxValueName) return false;
    if (!ReadNumber(bytes, &pos, '\n', &data_len) || data_len > kRegMaxValueSize) return false;
    // The two ones are the newlines after the name and the data. After the line "4 3 5", 3 + 1 + 5
    // + 1 = 10 more bytes must be there. Because lengths mark the ends, names and data may hold
    // newlines themselves.
    if (bytes.size() - pos < name_len + 1 + data_len + 1) return false;
    Value v;
    v.type = static_cast<uint32_t>(type);
    v.name.assign(bytes, pos, name_len);
    pos += name_len;
    if (bytes[pos++] != '\n') return false;
    v.data.assign(bytes, pos, data_len);
    pos += data_len;
    if (bytes[pos++] != '\n') return false;
    out.push_back(std::move(v));
  }
  // The order in the file is not relied upon. Sorting also brings names that differ only in case
  // next to each other, so comparing neighbours finds every duplicate, and a file with one is
  // refused.
  std::sort(out.begin(), out.end(),
            [](const Value& a, const Value& b) { return NameLess(a.name, b.name); });
  for (size_t i = 1; i < out.size(); ++i) {
    if (EqualNoCase(out[i - 1].name, out[i].name)) return false;
  }
  values->swap(out);
  return true;
}

std::string SerializeValues(const std::vector<Value>& values) {
  std::string out = kMagic;
  for (const Value& v : values) {
    // A value "Ver" of type 1 holding "7" and its NUL is written as "1 3 2", a newline, "Ver", a
    // newline, the two data bytes and a newline.
    out += std::to_string(v.type) + " " + std::to_string(v.name.size()) + " " +
           std::to_string(v.data.size()) + "\n";
    out += v.name;
    out += '\n';
    out += v.data;
    out += '\n';
  }
  return out;
}

long LoadValues(const std::string& dir, std::vector<Value>* values) {
  values->clear();
  std::string bytes;
  int rc = ReadWholeFile(dir + kValuesFile, kRegMaxValuesFile, &bytes);
  // No file can mean a key that has no values yet, which is a success with an empty list, or a key
  // that is gone. The folder tells them apart.
  if (rc == ENOENT) return FolderExists(dir) ? kRegOk : kRegKeyDeleted;
  if (rc == EFBIG) return kRegCorrupt;
  if (rc != 0) return kRegCantRead;
  return ParseValues(bytes, values) ? kRegOk : kRegCorrupt;
}

long StoreValues(const std::string& dir, const std::vector<Value>& values) {
  std::string bytes = SerializeValues(values);
  // This is the limit LoadValues reads with, so a file too large to be read back is not written.
  if (bytes.size() > kRegMaxValuesFile) return kRegCantWrite;
  int rc = WriteFileAtomically(dir + kValuesFile, bytes, 0600);
  if (rc == ENOENT) return kRegKeyDeleted;
  return rc == 0 ? kRegOk : kRegCantWrite;
}

// The result points into the vector, so it must not be used after an insert or erase.
Value* FindValue(std::vector<Value>* values, const std::string& name) {
  for (Value& v : *values) {
    if (EqualNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

// Empties and removes a folder tree without following symbolic links.
void RemoveTree(const std::string& dir) {
  // FTW_DEPTH visits the contents before their folder, which remove() can delete only when empty.
  // FTW_PHYS has links removed rather than followed. The callback returns 0 even when a removal
  // fails, so the walk goes on with the rest.
  nftw(
      dir.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        (void)remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// Tells apart the hidden names made by this process, also when several threads delete keys at the
// same time.
std::atomic<unsigned> g_delete_counter{0};

}  // namespace

std::string RegistryRoot() {
  if (!g_root_override.empty()) return g_root_override;
  return AppDataDir() + "/kelvarin/registry";
}

void SetRegistryRoot(const std::string& dir) { g_root_override = dir; }

long RegKey::OpenCurrentUser(RegKey* out) { return OpenRootAt(RegistryRoot(), out); }

long RegKey::OpenRootAt(const std::string& dir, RegKey* out) {
  if (!out) return kRegInvalidParameter;
  out->Close();
  long rc = MakeFolders(dir);
  if (rc == kRegOk) out->dir_ = dir;
  return rc;
}

// Goes down one name at a time, matching with case ignored and continuing in the folder as spelled
// on disk, so "software" opens an existing "Software". *out is set only at the end, but a create
// that fails midway leaves the keys it already made.
long RegKey::Walk(const std::string& path, bool create, RegKey* out) const {
  if (!out || !is_open()) return kRegInvalidParameter;
  std::vector<std::string> parts;
  if (!SplitPath(path, &parts)) return kRegInvalidParameter;
  if (!FolderExists(dir_)) return kRegKeyDeleted;
  std::string cur = dir_;
  for (const std::string& part : parts) {
    // Creating holds the parent's lock so that two writers cannot make the
    // same key in two spellings.
    std::unique_ptr<FolderLock> lock;
    if (create) {
      // The lock is given up at the end of each turn, before the next folder is locked, so a walk
      // never holds two.
      lock = std::make_unique<FolderLock>(cur);
      if (!lock->ok()) return kRegKeyDeleted;
    }
    std::vector<Child> children;
    if (long rc = ListChildren(cur, &children)) return rc;
    if (const Child* c = FindChild(children, part)) {
      cur += "/" + c->entry;
      continue;
    }
    if (!create) return kRegNotFound;
    std::string next = cur + "/" + EncodeKeyName(part);
    // A plain file or link with this name is not listed as a child, so it shows up here as a
    // failed mkdir.
    if (mkdir(next.c_str(), 0700) != 0) return kRegCantWrite;
    chmod(next.c_str(), 0700);
    cur = std::move(next);
  }
  *out = RegKey(cur);
  return kRegOk;
}

long RegKey::CreateSubKey(const std::string& path, RegKey* out) const {
  return Walk(path, true, out);
}

long RegKey::OpenSubKey(const std::string& path, RegKey* out) const {
  return Walk(path, false, out);
}

long RegKey::DeleteKey(const std::string& path, bool tree) const {
  if (!is_open()) return kRegInvalidParameter;
  std::vector<std::string> parts;
  // An empty path is refused: a key can be deleted only from above, by a handle to one of its
  // ancestors.
  if (!SplitPath(path, &parts) || parts.empty()) return kRegInvalidParameter;
  std::string leaf = parts.back();
  parts.pop_back();
  RegKey parent = *this;
  for (const std::string& p : parts) {
    RegKey next;
    if (long rc = parent.OpenSubKey(p, &next)) return rc;
    parent = next;
  }
  // Creating a subkey takes this same lock, so the list read next stays true with respect to other
  // writers until the rename.
  FolderLock lock(parent.dir_);
  if (!lock.ok()) return kRegKeyDeleted;
  std::vector<Child> children;
  if (long rc = ListChildren(parent.dir_, &children)) return rc;
  const Child* c = FindChild(children, leaf);
  if (!c) return kRegNotFound;
  const std::string victim = parent.dir_ + "/" + c->entry;
  if (!tree) {
    std::vector<Child> grandchildren;
    if (long rc = ListChildren(victim, &grandchildren)) return rc;
    // Only subkeys stand in the way. Values do not, and go together with the key.
    if (!grandchildren.empty()) return kRegAccessDenied;
  }
  // The key vanishes at once by a rename to a hidden name; emptying the
  // renamed folder afterwards can then fail without leaving half a key.
  const std::string grave =
      parent.dir_ + "/.deleted-" + std::to_string(getpid()) + "-" +
      std::to_string(g_delete_counter++) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // The leading dot keeps the renamed folder out of ListChildren, so anything RemoveTree could not
  // delete never shows up as a key.
  if (rename(victim.c_str(), grave.c_str()) != 0) return kRegCantWrite;
  RemoveTree(grave);
  return kRegOk;
}

long RegKey::DeleteSubKey(const std::string& path) const { return DeleteKey(path, false); }

long RegKey::DeleteSubKeyTree(const std::string& path) const { return DeleteKey(path, true); }

long RegKey::SetValue(const std::string& name, uint32_t type, const void* data,
                      size_t size) const {
  if (!is_open() || name.size() > kRegMaxValueName || size > kRegMaxValueSize ||
      (!data && size > 0)) {
    return kRegInvalidParameter;
  }
  // The lock spans load, change and store. Without it, two writers could load the same list, and
  // the later store would undo the earlier one.
  FolderLock lock(dir_);
  if (!lock.ok()) return kRegKeyDeleted;
  std::vector<Value> values;
  // A corrupt or unreadable file ends the call here, so it is not overwritten with a list holding
  // just the new value.
  if (long rc = LoadValues(dir_, &values)) return rc;
  std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
  if (Value* old = FindValue(&values, name)) {
    // The stored name stays as it was: setting "PORT" where "Port" exists changes the type and
    // data of "Port".
    old->type = type;
    old->data.swap(bytes);
  } else {
    Value v;
    v.name = name;
    v.type = type;
    v.data.swap(bytes);
    // FindValue found no equal name, so this is the one place that keeps the list sorted.
    auto at = std::upper_bound(values.begin(), values.end(), v, [](const Value& a, const Value& b) {
      return NameLess(a.name, b.name);
    });
    values.insert(at, std::move(v));
  }
  return StoreValues(dir_, values);
}

long RegKey::SetString(const std::string& name, const std::string& text) const {
  // The terminating NUL is stored as part of the data, so "abc" takes 4 bytes.
  return SetValue(name, kRegSz, text.c_str(), text.size() + 1);
}

long RegKey::SetDword(const std::string& name, uint32_t value) const {
  unsigned char b[4];
  // A fixed byte order lets the stored number read the same on any machine.
  PutLe32(b, value);
  return SetValue(name, kRegDword, b, sizeof b);
}

long RegKey::SetBinary(const std::string& name, const void* data, size_t size) const {
  return SetValue(name, kRegBinary, data, size);
}

long RegKey::DeleteValue(const std::string& name) const {
  if (!is_open()) return kRegInvalidParameter;
  FolderLock lock(dir_);
  if (!lock.ok()) return kRegKeyDeleted;
  std::vector<Value> values;
  if (long rc = LoadValues(dir_, &values)) return rc;
  Value* v = FindValue(&values, name);
  if (!v) return kRegNotFound;
  // FindValue gives a pointer; its distance from the first element is the index to erase.
  values.erase(values.begin() + (v - values.data()));
  return StoreValues(dir_, values);
}

long RegKey::QueryValue(const std::string& name, uint32_t* type, void* data,
                        size_t* size) const {
  // The size is optional only when no data is asked for. Null data with a size asks how much room
  // is needed, and both null just tests that the value exists and gives its type.
  if (!is_open() || (data && !size)) return kRegInvalidParameter;
  std::vector<Value> values;
  if (long rc = LoadValues(dir_, &values)) return rc;
  Value* v = FindValue(&values, name);
  if (!v) return kRegNotFound;
  if (type) *type = v->type;
  if (!size) return kRegOk;
  // A buffer that is too small gets nothing rather than a part: with 4 bytes offered for a value
  // of 10, *size becomes 10 and the caller can try again. The type has been set by then.
  if (data && *size < v->data.size()) {
    *size = v->data.size();
    return kRegMoreData;
  }
  if (data && !v->data.empty()) memcpy(data, v->data.data(), v->data.size());
  *size = v->data.size();
  return kRegOk;
}

long RegKey::QueryBinary(const std::string& name, std::vector<uint8_t>* data,
                         uint32_t* type) const {
  if (!is_open() || !data) return kRegInvalidParameter;
  std::vector<Value> values;
  if (long rc = LoadValues(dir_, &values)) return rc;
  Value* v = FindValue(&values, name);
  if (!v) return kRegNotFound;
  if (type) *type = v->type;
  // The bytes are handed over whatever the type. QueryString and QueryDword call this and then
  // check the type themselves.
  data->assign(v->data.begin(), v->data.end());
  return kRegOk;
}

long RegKey::QueryString(const std::string& name, std::string* text) const {
  std::vector<uint8_t> data;
  uint32_t type = kRegNone;
  if (!text) return kRegInvalidParameter;
  if (long rc = QueryBinary(name, &data, &type)) return rc;
  if (type != kRegSz && type != kRegExpandSz) return kRegWrongType;
  // The text ends at the first NUL, or at the end of the data when there is none, so a string
  // stored without its NUL still reads whole.
  auto nul = std::find(data.begin(), data.end(), 0);
  text->assign(data.begin(), nul);
  return kRegOk;
}

long RegKey::QueryDword(const std::string& name, uint32_t* value) const {
  std::vector<uint8_t> data;
  uint32_t type = kRegNone;
  if (!value) return kRegInvalidParameter;
  if (long rc = QueryBinary(name, &data, &type)) return rc;
  if (type != kRegDword) return kRegWrongType;
  // GetLe32 reads four bytes, so the length must be settled before the call.
  if (data.size() != 4) return kRegInvalidData;
  *value = GetLe32(data.data());
  return kRegOk;
}

long RegKey::SubKeyNames(std::vector<std::string>* names) const {
  if (!is_open() || !names) return kRegInvalidParameter;
  std::vector<Child> children;
  // The list comes first, so a failure leaves the caller's *names as it was.
  if (long rc = ListChildren(dir_, &children)) return rc;
  names->clear();
  for (Child& c : children) names->push_back(std::move(c.name));
  return kRegOk;
}

long RegKey::ValueNames(std::vector<std::string>* names) const {
  if (!is_open() || !names) return kRegInvalidParameter;
  std::vector<Value> values;
  if (long rc = LoadValues(dir_, &values)) return rc;
  names->clear();
  for (Value& v : values) names->push_back(std::move(v.name));
  return kRegOk;
}

// Every call lists the folder again, so an index holds only while the subkeys stay the same. After
// deleting subkey 0, the former subkey 1 is number 0. SubKeyNames takes all the names from a
// single listing.
long RegKey::EnumSubKey(size_t index, std::string* name) const {
  if (!name) return kRegInvalidParameter;
  std::vector<std::string> names;
  if (long rc = SubKeyNames(&names)) return rc;
  if (index >= names.size()) return kRegNoMoreItems;
  *name = names[index];
  return kRegOk;
}

long RegKey::EnumValue(size_t index, std::string* name, uint32_t* type, size_t* size) const {
  if (!is_open() || !name) return kRegInvalidParameter;
  std::vector<Value> values;
  if (long rc = LoadValues(dir_, &values)) return rc;
  // This code is how a caller counting up from 0 learns that it has seen the last value.
  if (index >= values.size()) return kRegNoMoreItems;
  *name = values[index].name;
  if (type) *type = values[index].type;
  // Only the size is given, not the data; QueryValue fetches that by name.
  if (size) *size = values[index].data.size();
  return kRegOk;
}

}  // namespace platform

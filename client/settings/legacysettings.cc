// The earlier file-transfer client's private-profile store over the registry
// tree (or INI files), its section accessor, the readers and writers of its
// settings file and its password scramble.
#include "client/settings/legacysettings.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "client/settings/userdirs.h"
#include "platform/atomicfile.h"
#include "platform/pathutil.h"
#include "platform/registry.h"
#include "platform/winprofile.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"

namespace {

// Key paths and the base are held to 255 characters, as the old client's
// 256-byte buffers held them.
constexpr size_t kMaxPathChars = 255;
// Entries of the numbered lists.
constexpr size_t kListEntrySize = 1024;

// The defaults mean INI files with an empty base, which IniFilePath turns into the user base
// directory. LegacySetProfileBase replaces all four fields together.
struct StoreSetup {
  int mode = kLegacyModeIni;
  int root = kLegacyRootNone;
  std::string base;
  uint32_t flag = 0;
};

// The one setup that the whole store works from. It is built on first use, and a change made here
// counts from the next store call on.
StoreSetup& Setup() {
  static StoreSetup setup;
  return setup;
}

// Result of the latest registry step, handed out by LegacyLastRegistryResult. INI mode does not
// touch it, so after INI calls it still tells of an earlier registry call.
long g_last_result = platform::kRegOk;
// 0 means no override; GetOsKind then gives its fixed answer.
int g_os_kind_for_testing = 0;

// Hands its argument back, so that a registry call can be noted and tested in one expression.
long Note(long rc) {
  g_last_result = rc;
  return rc;
}

bool RegistryMode() { return Setup().mode == kLegacyModeRegistry; }

// Lets file, section and text arguments be null, which then count as empty.
const char* OrEmpty(const char* s) { return s ? s : ""; }

// A path made of backslashes alone ends up empty.
void DropTrailingBackslashes(std::string* path) {
  while (!path->empty() && path->back() == '\\') path->pop_back();
}

// Registry mode: base + F + "\" + S without a trailing "\"; false when that
// is over 255 characters (a cut path would name another key).
bool SectionKeyPath(const char* file, const char* section, std::string* path) {
  *path = Setup().base + OrEmpty(file);
  // Base and file are joined without a separator, so the base has to bring its own backslash. With
  // an empty file that backslash would stay at the end and be doubled by the section's; dropping
  // it first turns "A\" and "Ftp" into "A\Ftp".
  DropTrailingBackslashes(path);
  const std::string s = OrEmpty(section);
  if (!s.empty()) {
    // A section may come with its own leading backslash, which then serves as the separator.
    if (s[0] != '\\') *path += '\\';
    *path += s;
  }
  // Needed again for a section such as "Ftp\", or for a base and section that add nothing but
  // backslashes.
  DropTrailingBackslashes(path);
  return path->size() <= kMaxPathChars;
}

// Only the current user's tree can be opened. Any other root, the default kLegacyRootNone
// included, answers kRegNotFound.
long OpenRoot(platform::RegKey* root) {
  if (Setup().root != kLegacyRootCurrentUser) return platform::kRegNotFound;
  return platform::RegKey::OpenCurrentUser(root);
}

// Opens (or with create makes) the key of a section; the result is noted.
long OpenSectionKey(const char* file, const char* section, bool create, platform::RegKey* key) {
  std::string path;
  // A path that is too long is reported as an invalid parameter before the registry is touched.
  if (!SectionKeyPath(file, section, &path)) return Note(platform::kRegInvalidParameter);
  platform::RegKey root;
  // The test takes any non-zero result as a failure, so it relies on kRegOk being 0.
  if (long rc = OpenRoot(&root)) return Note(rc);
  return Note(create ? root.CreateSubKey(path, key) : root.OpenSubKey(path, key));
}

// INI mode: base + F + ".ini"; an empty base is the user base directory,
// never the current folder.
std::string IniFilePath(const char* file) {
  // The suffix is added whatever the name already ends in, so file is expected without it: "abc"
  // gives "abc.ini".
  const std::string name = std::string(OrEmpty(file)) + ".ini";
  if (Setup().base.empty()) return JoinPath(GetUserDirectory(kUserDirBase), name);
  return Setup().base + name;
}

// The INI call takes a 32-bit size. A bare cast would turn 4294967296 into 0, while this gives
// 4294967295.
uint32_t ClampSize(size_t size) { return static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX)); }

// Names NUL after each and a final NUL; the list is cut after the last
// whole name that leaves room for the final NUL.  Names over 255 bytes are
// skipped.  Answers the number of names written.
int WriteNameList(const std::vector<std::string>& names, char* buffer, size_t size) {
  // Without room for even the final NUL nothing is written and the count is 0.
  if (!buffer || size == 0) return 0;
  size_t pos = 0;
  int count = 0;
  for (const std::string& name : names) {
    // An empty name would read as the end of the list, and a NUL inside a name would split it in
    // two.
    if (name.empty() || name.size() > kMaxPathChars || name.find('\0') != std::string::npos)
      continue;
    // The 2 stands for the name's own NUL and the final one. With size 8, "ab" needs 4 and moves
    // pos to 3, then "cde" needs 5 of the 5 left and moves pos to 7, where the final NUL goes.
    // This keeps pos at size - 1 or less, so the subtraction cannot wrap. The first name that does
    // not fit ends the list, even if a later one is shorter.
    if (name.size() + 2 > size - pos) break;
    memcpy(buffer + pos, name.data(), name.size());
    pos += name.size();
    buffer[pos++] = '\0';
    ++count;
  }
  buffer[pos] = '\0';
  // An empty list gets both NULs, so that a reader that steps over one string still finds the end.
  if (count == 0 && size >= 2) buffer[1] = '\0';
  return count;
}

// INI mode: the file as a document; false when it cannot be read.
bool LoadIniDocument(const char* file, platform::IniDocument* doc) {
  std::string bytes;
  // ReadWholeFile answers 0 for success, so any other value means there is no document to parse.
  if (platform::ReadWholeFile(IniFilePath(file), platform::kIniMaxFileSize, &bytes) != 0)
    return false;
  doc->Parse(bytes);
  return true;
}

// The atoi reading of a text (leading blanks, a sign, digits, the rest
// ignored; no digits give 0), refused when outside the 32-bit range.
bool ConvertDecimal32(const char* text, int32_t* out) {
  // strtoll sets errno on a range error but does not clear it, so an old ERANGE would make a good
  // number fail.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  // ERANGE catches what does not fit a long long, the comparisons what does not fit 32 bits:
  // "2147483648" parses well and is still refused. On refusal out is left alone.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Reads at most max_chars characters: a longer text fails in both modes
// (the INI mode would hand it over cut).  buffer holds max_chars + 2 bytes.
bool ReadBounded(const char* file, const char* section, const char* key, char* buffer,
                 size_t max_chars) {
  // A null key would make LegacyReadValue list the section's names instead of reading a value.
  if (!key) return false;
  // One of the two extra bytes is for the NUL, the other lets one character too many show up. With
  // max_chars 3 the buffer takes 4 characters, so "true" arrives whole and is refused below, and a
  // longer INI text arrives cut to 4 and is refused too.
  if (!LegacyReadValue(file, section, key, buffer, max_chars + 2)) return false;
  if (strlen(buffer) > max_chars) {
    // A registry text of max_chars + 2 or more characters has already failed in LegacyReadValue
    // with this result. One that is just a single character over is given the same result here.
    if (RegistryMode()) Note(platform::kRegMoreData);
    return false;
  }
  return true;
}

// Copies what fits and ends it with a NUL; null text counts as empty. The copy is a memcpy, so
// text must not overlap buffer.
void CopyCut(const char* text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t n = std::min(strlen(OrEmpty(text)), size - 1);
  memcpy(buffer, OrEmpty(text), n);
  buffer[n] = '\0';
}

// Numbers are plain decimal without padding: prefix "Host" and 3 give "Host3".
std::string NumberedKey(const char* prefix, int n) {
  return std::string(OrEmpty(prefix)) + std::to_string(n);
}

}  // namespace

// ---- The two-mode store ----------------------------------------------------

void LegacySetProfileBase(int mode, int root, const char* base, uint32_t flag) {
  // An overlong base is cut to 255 characters here, whereas SectionKeyPath refuses a path that
  // grows beyond the limit. No backslash is added to the base.
  StoreSetup& s = Setup();
  s.mode = mode;
  s.root = root;
  s.base = std::string(OrEmpty(base)).substr(0, kMaxPathChars);
  s.flag = flag;
}

// The store only keeps this value for its callers; no read or write here depends on it.
uint32_t LegacyGetProfileFlag() { return Setup().flag; }

// The buffer must hold 256 bytes even for a short base, so success depends on the buffer's size
// and not on the base's current length.
int LegacyGetProfileBase(char* out, size_t size) {
  if (!out || size < kMaxPathChars + 1) return 0;
  CopyCut(Setup().base.c_str(), out, size);
  return 1;
}

long LegacyLastRegistryResult() { return g_last_result; }

// Points the store at the old client's registry tree, replacing whatever base was set before. For
// OS kind 3 it answers false and leaves the setup as it is, which may be INI mode.
bool UseLegacyRegistry() {
  if (GetOsKind() == 3) return false;
  LegacySetProfileBase(kLegacyModeRegistry, kLegacyRootCurrentUser, kLegacyRegistryBase, 1);
  return true;
}

// Reads through LegacyReadValue and falls back to def when that fails. In INI mode an empty value
// counts as missing and gives def; in registry mode an empty value that exists is returned as
// empty. A registry value too long for buffer gives def as well.
size_t LegacyGetProfileString(const char* section, const char* key, const char* def,
                              char* buffer, size_t size, const char* file) {
  if (!buffer || size == 0) return 1;
  // Done on each call, so a base set through LegacySetProfileBase does not last past this point
  // unless the OS kind is 3.
  UseLegacyRegistry();
  // The store is keyed by file name alone: a folder or drive in file is dropped, and files of the
  // same name in different folders share their settings.
  const std::string name = LegacyFileNamePart(OrEmpty(file));
  if (!LegacyReadValue(name.c_str(), section, key, buffer, size)) {
    CopyCut(def, buffer, size);
    // A list given as the default still ends with its second NUL.
    const size_t len = strlen(buffer);
    if (!key && len + 1 < size) buffer[len + 1] = '\0';
  }
  // The count includes the NUL, which is why a call without a buffer answers 1. For a name list it
  // covers the first name only.
  return strlen(buffer) + 1;
}

// The default is returned for a missing value, for one of more than 19 characters and for one
// outside the 32-bit range.
int32_t LegacyGetProfileInt(const char* section, const char* key, int32_t def,
                            const char* file) {
  UseLegacyRegistry();
  const std::string name = LegacyFileNamePart(OrEmpty(file));
  int32_t value = def;
  return LegacyReadInt(name.c_str(), section, key, &value) ? value : def;
}

bool LegacyWriteProfileString(const char* section, const char* key, const char* value,
                              const char* file) {
  UseLegacyRegistry();
  const std::string name = LegacyFileNamePart(OrEmpty(file));
  return LegacyWriteValue(name.c_str(), section, key, value);
}

// Shared by all readers of the store. A null key asks for the section's value names as a list;
// otherwise the value is taken from the INI file or the registry, depending on the mode.
bool LegacyReadValue(const char* file, const char* section, const char* key, char* buffer,
                     size_t size) {
  if (!buffer || size == 0) return false;
  // Clearing the whole buffer makes each failure leave an empty string, and it supplies the NUL
  // after the bytes copied below. It also means that a caller's default must not lie in this
  // buffer.
  memset(buffer, 0, size);
  if (!key) return LegacyEnumKeys(file, section, buffer, size) > 0;
  if (!RegistryMode()) {
    // The call gives the number of characters read, so a missing key and an empty value both
    // answer false.
    return platform::GetPrivateProfileStringA(OrEmpty(section), key, "", buffer, ClampSize(size),
                                              IniFilePath(file).c_str()) > 0;
  }
  platform::RegKey k;
  if (OpenSectionKey(file, section, false, &k) != platform::kRegOk) return false;
  std::vector<uint8_t> data;
  if (Note(k.QueryBinary(key, &data)) != platform::kRegOk) return false;
  // The text ends at the first NUL or, when the value was stored without one, at the end of the
  // data.
  const size_t len = std::find(data.begin(), data.end(), 0) - data.begin();
  // A value is handed over whole or not at all: size 4 takes "abc", while "abcd" leaves the buffer
  // empty.
  const bool fits = len + 1 <= size;
  if (fits && len > 0) memcpy(buffer, data.data(), len);
  // The firewall password comes through here too, so the temporary copy is wiped. The length and
  // the fit have to be worked out before this, since the data is gone afterwards.
  ssh_wipe_vector(&data);
  if (!fits) Note(platform::kRegMoreData);
  return fits;
}

namespace {

// The value names of a section, or with section null the sections of the
// file, as a name list.
int EnumNames(const char* file, const char* section, char* buffer, size_t size) {
  // The empty list is written first, so the early returns below leave a well-formed result.
  if (buffer && size > 0) buffer[0] = '\0';
  if (buffer && size > 1) buffer[1] = '\0';
  std::vector<std::string> names;
  if (RegistryMode()) {
    platform::RegKey k;
    if (OpenSectionKey(file, section, false, &k) != platform::kRegOk) return 0;
    // In the registry a file is a key and its sections are that key's subkeys. With section null,
    // SectionKeyPath stops at the file's key, and SubKeyNames then yields the sections.
    if (Note(section ? k.ValueNames(&names) : k.SubKeyNames(&names)) != platform::kRegOk) return 0;
  } else {
    platform::IniDocument doc;
    if (!LoadIniDocument(file, &doc)) return 0;
    names = section ? doc.KeyNames(section) : doc.SectionNames();
  }
  return WriteNameList(names, buffer, size);
}

}  // namespace

// A null section is turned into an empty one, because null would make EnumNames list the sections
// instead of the names.
int LegacyEnumKeys(const char* file, const char* section, char* buffer, size_t size) {
  return EnumNames(file, OrEmpty(section), buffer, size);
}

int LegacyEnumSections(const char* file, char* buffer, size_t size) {
  return EnumNames(file, nullptr, buffer, size);
}

// With key and value it sets, with a key alone it deletes that value, and without a key it deletes
// the section. In registry mode both kinds of deletion answer true whatever happens;
// LegacyLastRegistryResult tells the real outcome.
bool LegacyWriteValue(const char* file, const char* section, const char* key,
                      const char* value) {
  if (!RegistryMode()) {
    // Without a key the value is passed as null, so that the call asks for the section's removal
    // whatever value the caller gave.
    return platform::WritePrivateProfileStringA(section, key, key ? value : nullptr,
                                                IniFilePath(file).c_str());
  }
  platform::RegKey k;
  if (key && value) {
    // Writing creates the section's key when it does not exist yet.
    if (OpenSectionKey(file, section, true, &k) != platform::kRegOk) return false;
    return Note(k.SetString(key, value)) == platform::kRegOk;
  }
  if (key) {
    // Opened without create, so deleting from a missing section does not bring that section into
    // being.
    if (OpenSectionKey(file, section, false, &k) == platform::kRegOk) Note(k.DeleteValue(key));
    return true;
  }
  // The key goes with its whole subtree. With an empty section the path is the file's own key, so
  // all sections of that file are removed.
  std::string path;
  if (!SectionKeyPath(file, section, &path)) {
    Note(platform::kRegInvalidParameter);
    return true;
  }
  while (!path.empty() && path[0] == '\\') path.erase(0, 1);
  platform::RegKey root;
  // An empty path would be the whole tree: never removed from here.
  if (!path.empty() && Note(OpenRoot(&root)) == platform::kRegOk)
    Note(root.DeleteSubKeyTree(path));
  return true;
}

// On failure out is left alone, so callers can preset a default. An empty registry value passes
// and reads as 0, while in INI mode an empty value fails.
bool LegacyReadInt(const char* file, const char* section, const char* key, int32_t* out) {
  char text[19 + 2];
  int32_t value = 0;
  if (!ReadBounded(file, section, key, text, 19) || !ConvertDecimal32(text, &value)) return false;
  if (out) *out = value;
  return true;
}

bool LegacyWriteInt(const char* file, const char* section, const char* key, int32_t value) {
  return LegacyWriteValue(file, section, key, std::to_string(value).c_str());
}

bool LegacyWriteYesNo(const char* file, const char* section, const char* key, bool yes) {
  return LegacyWriteValue(file, section, key, yes ? "Yes" : "No");
}

// The result tells whether a text was found, out whether it means yes. The match is exact: "YES"
// and "No" both succeed with false, while "true" has four characters and fails.
bool LegacyReadYesNo(const char* file, const char* section, const char* key, bool* out) {
  char text[3 + 2];
  if (!ReadBounded(file, section, key, text, 3) || !text[0]) return false;
  if (out) *out = !strcmp(text, "Yes") || !strcmp(text, "yes") || !strcmp(text, "1");
  return true;
}

bool LegacyReadNumbered(const char* file, const char* section, const char* prefix, int n,
                        char* buffer, size_t size) {
  return LegacyReadValue(file, section, NumberedKey(prefix, n).c_str(), buffer, size);
}

// Counts from 1 up to the first number that cannot be read, so entries behind a gap are not
// counted. An entry too long for the registry read ends the count as well.
int LegacyCountNumbered(const char* file, const char* section, const char* prefix) {
  char entry[kListEntrySize];
  int n = 0;
  // The bound on n keeps n + 1 from overflowing.
  while (n < INT32_MAX && LegacyReadNumbered(file, section, prefix, n + 1, entry, sizeof entry))
    ++n;
  return n;
}

// Puts value first and moves the others down, without making a duplicate of an entry found on the
// way. With max 4, adding C to A, B, C stops at place 3 and gives C, A, B; adding E to A, B, C, D
// gives E, A, B, C and drops D.
bool LegacyAddToNumberedList(const char* file, const char* section, const char* prefix,
                             const char* value, int max) {
  if (!value || max < 1) return false;
  char entry[kListEntrySize];
  // The place the new value frees: its old place, the first gap, or the last.
  int free_at = 1;
  // Place max is not read: if the search gets that far, its entry is overwritten either way.
  for (; free_at < max; ++free_at) {
    if (!LegacyReadNumbered(file, section, prefix, free_at, entry, sizeof entry) ||
        !strcmp(entry, value))
      break;
  }
  bool ok = true;
  // Runs from the freed place upwards in the list, so each entry is copied on before its own place
  // is overwritten. The other direction would spread the first entry over all places.
  for (int i = free_at; i > 1; --i) {
    if (LegacyReadNumbered(file, section, prefix, i - 1, entry, sizeof entry))
      ok &= LegacyWriteValue(file, section, NumberedKey(prefix, i).c_str(), entry);
  }
  // The write stands before ok, so the new value is still stored when moving an older entry
  // failed.
  return LegacyWriteValue(file, section, NumberedKey(prefix, 1).c_str(), value) && ok;
}

// Removes the first match and closes up the entries behind it. With max 4, removing B from A, B,
// C, D writes C to 2 and D to 3, then deletes 4.
bool LegacyRemoveFromNumberedList(const char* file, const char* section, const char* prefix,
                                  const char* value, int max) {
  if (!value || max < 1) return false;
  char entry[kListEntrySize];
  int at = 1;
  // Unlike the search when adding, this one goes on past gaps, up to and including max.
  for (; at <= max; ++at) {
    if (LegacyReadNumbered(file, section, prefix, at, entry, sizeof entry) &&
        !strcmp(entry, value))
      break;
  }
  if (at > max) return false;
  bool ok = true;
  // Stops at max or before the next gap. Either way, at is left on the last place of the run,
  // which now holds a surplus copy.
  for (; at < max && LegacyReadNumbered(file, section, prefix, at + 1, entry, sizeof entry); ++at)
    ok &= LegacyWriteValue(file, section, NumberedKey(prefix, at).c_str(), entry);
  return LegacyDeleteValue(file, section, NumberedKey(prefix, at).c_str()) && ok;
}

bool LegacyDeleteValue(const char* file, const char* section, const char* key) {
  // A null key would tell LegacyWriteValue to remove the whole section.
  if (!key) return false;
  return LegacyWriteValue(file, section, key, nullptr);
}

// Two nulls are the request to remove a section. In registry mode the answer is true even if there
// was none.
bool LegacyDeleteSection(const char* file, const char* section) {
  return LegacyWriteValue(file, section, nullptr, nullptr);
}

// ---- Path and system helpers ------------------------------------------------

std::string LegacyFileNamePart(const std::string& path) {
  std::string name = BaseNameAnySeparator(path);
  // An unchanged length means that no separator was found, so a drive prefix may still be there:
  // "C:abc.ini" becomes "abc.ini".
  if (name.size() == path.size() && name.size() >= 2 && name[1] == ':' &&
      isalpha(static_cast<unsigned char>(name[0])))
    name.erase(0, 2);
  return name;
}

// The part keeps its last separator, so a name can be appended directly: "a/b.txt" gives "a/" and
// "b.txt" gives an empty string. In remote paths a backslash is an ordinary character of the name.
std::string GetDirectoryPart(const std::string& path, bool remote) {
  const size_t cut = remote ? path.rfind('/') : path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Reports the fixed kind 30, so UseLegacyRegistry picks the registry unless SetOsKindForTesting
// has set 3. Setting 0 brings the fixed answer back.
int GetOsKind() { return g_os_kind_for_testing ? g_os_kind_for_testing : 30; }

void SetOsKindForTesting(int kind) { g_os_kind_for_testing = kind; }

int GetOsBuildNumber() { return 0; }

// Adds its 1-based position to each byte, in place, so the length of ordinary text stays the same:
// "abc" becomes "bdf".
size_t ScramblePassword(char* text) {
  if (!text) return 0;
  for (size_t i = 0; i < strlen(text); ++i)
    text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + i + 1);
  return strlen(text);
}

// Takes the same positions off again, "bdf" giving "abc". The shift depends on the position, so
// text has to start at the first scrambled character.
size_t UnscramblePassword(char* text) {
  if (!text) return 0;
  for (size_t i = 0; i < strlen(text); ++i)
    text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) - i - 1);
  return strlen(text);
}

// ---- The section accessor ----------------------------------------------------

namespace {

// A number for ReadInt and its kin: not empty, and only blanks, tabs, '-'
// and digits.
bool IsNumericText(const char* text) {
  // The check looks at characters and not at their order: "+5" is refused, while "-" and "1-2"
  // pass and are then read as 0 and 1.
  if (!*text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '-' && !isdigit(static_cast<unsigned char>(*p)))
      return false;
  }
  return true;
}

// The casts to unsigned char are needed because toupper and its kin are undefined for negative
// values, which bytes above 127 can be where char is signed.
void UpperCase(char* text) {
  for (char* p = text; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
}

}  // namespace

// One mutex for all section objects. The readers and writers do not take it themselves; callers
// bracket their work with Lock and Unlock. Being a std::mutex, it must not be locked twice by the
// same thread.
std::mutex LegacyIniSection::lock_;

// The path is kept with its folder, cut to the member's size; the folder is dropped later, when
// the profile functions take the file name.
LegacyIniSection::LegacyIniSection(const char* file_path) {
  CopyCut(file_path, file_path_, sizeof file_path_);
}

// A null or empty name leaves no section selected: reads then give their defaults and writes fail.
void LegacyIniSection::SetSection(const char* name) { CopyCut(name, section_, sizeof section_); }

bool LegacyIniSection::HasSection() const { return section_[0] != '\0'; }

void LegacyIniSection::ReadString(const char* key, const char* def, char* buffer,
                                  size_t size) const {
  if (HasSection()) {
    LegacyGetProfileString(section_, key, def, buffer, size, file_path_);
  } else {
    CopyCut(def, buffer, size);
  }
}

// At most max_chars characters of the key's text; false without a section,
// without a key, or for a text that did not fit.  buffer holds max_chars + 2.
bool LegacyIniSection::ReadAtMost(const char* key, char* buffer, size_t max_chars) const {
  buffer[0] = '\0';
  if (!HasSection() || !key) return false;
  // A missing key arrives as an empty text and still answers true. So does a registry text of more
  // than max_chars + 1 characters, because the store refuses it and the empty default steps in.
  // Callers therefore have to treat empty text as no value.
  LegacyGetProfileString(section_, key, "", buffer, max_chars + 2, file_path_);
  return strlen(buffer) <= max_chars;
}

// A number of at most max_chars characters in the 32-bit range, else def.
int32_t LegacyIniSection::ReadNumber(const char* key, int32_t def, size_t max_chars) const {
  char text[13 + 2];
  int32_t value = def;
  // The length test comes first because it protects the fixed buffer. Empty text fails
  // IsNumericText, which is how a missing key ends up as def.
  if (max_chars > 13 || !ReadAtMost(key, text, max_chars) || !IsNumericText(text) ||
      !ConvertDecimal32(text, &value))
    return def;
  return value;
}

// Six characters are enough for "-32768"; a longer number such as "1234567" gives the default.
void LegacyIniSection::ReadInt(const char* key, int32_t def, int32_t* out) const {
  *out = ReadNumber(key, def, 6);
}

// Thirteen characters hold any 32-bit number, the longest being the 11 of "-2147483648".
void LegacyIniSection::ReadLong(const char* key, int32_t def, int32_t* out) const {
  *out = ReadNumber(key, def, 13);
}

// The cast keeps the low eight bits, so "256" gives 0 and "-1" gives 255.
void LegacyIniSection::ReadByte(const char* key, uint8_t def, uint8_t* out) const {
  *out = static_cast<uint8_t>(ReadNumber(key, def, 4));
}

// Six characters can exceed 16 bits, and the cast then keeps the low half: "70000" gives 4464.
void LegacyIniSection::ReadShort(const char* key, int16_t def, int16_t* out) const {
  *out = static_cast<int16_t>(ReadNumber(key, def, 6));
}

// Only the four words count, in either case. Any other text, "1" and "0" included, leaves the
// default.
void LegacyIniSection::ReadBool(const char* key, int32_t def, int32_t* out) const {
  char text[10 + 2];
  *out = def;
  if (!ReadAtMost(key, text, 10)) return;
  if (!strcasecmp(text, "TRUE") || !strcasecmp(text, "YES")) *out = 1;
  if (!strcasecmp(text, "FALSE") || !strcasecmp(text, "NO")) *out = 0;
}

// Takes up to 1023 characters. A longer registry value does not fit the buffer and gives def.
void LegacyIniSection::ReadText(const char* key, const char* def, std::string* out) const {
  char text[1024];
  ReadString(key, def, text, sizeof text);
  out->assign(text);
}

// A default that steps in is upper-cased too.
void LegacyIniSection::ReadUpper(const char* key, const char* def, char* buffer,
                                 size_t size) const {
  ReadString(key, def, buffer, size);
  if (buffer && size > 0) UpperCase(buffer);
}

// Gives the position of the key's text in choices, a list with a NUL after each item and an empty
// item at its end. With the items ASCII, BINARY and AUTO, the text "binary" gives 1. No match or
// no text leaves def.
void LegacyIniSection::ReadChoice(const char* key, const char* choices, int def, int* out) const {
  char text[255 + 2];
  *out = def;
  if (!ReadAtMost(key, text, 255) || !text[0] || !choices) return;
  UpperCase(text);
  int pos = 0;
  for (const char* c = choices; *c; c += strlen(c) + 1, ++pos) {
    if (!strcasecmp(c, text)) {
      *out = pos;
      return;
    }
  }
}

// A null value deletes the key. Without the section test the write would go to the file's own key
// instead of a section.
bool LegacyIniSection::WriteString(const char* key, const char* value) const {
  return HasSection() && LegacyWriteProfileString(section_, key, value, file_path_);
}

bool LegacyIniSection::WriteInt(const char* key, int32_t value) const {
  return WriteString(key, std::to_string(value).c_str());
}

// These words are the ones ReadBool understands. LegacyReadYesNo is for the other form and fails
// on them.
bool LegacyIniSection::WriteBool(const char* key, bool value) const {
  return WriteString(key, value ? "TRUE" : "FALSE");
}

bool LegacyIniSection::WriteQuoted(const char* key, const char* value) const {
  const std::string v = OrEmpty(value);
  // The Windows profile reader takes one enclosing pair of quotes off a value, so a value with
  // quotes of its own gets a second pair to lose. Other values, null included, go through
  // unchanged.
  if (!v.empty() && v.front() == '"' && v.back() == '"')
    return WriteString(key, ("\"" + v + "\"").c_str());
  return WriteString(key, value);
}

// Null is written as an empty text here, whereas WriteString would delete the key. Text beyond
// 1023 characters is cut.
bool LegacyIniSection::WriteUpper(const char* key, const char* value) const {
  char text[1024];
  CopyCut(value, text, sizeof text);
  UpperCase(text);
  return WriteString(key, text);
}

// The counterpart of ReadChoice: n counts from 0 in the same kind of list, and the item found
// there is written.
bool LegacyIniSection::WriteListItem(const char* key, const char* list, int n) const {
  if (!list || n < 0) return false;
  const char* item = list;
  for (int i = 0; i < n; ++i) {
    // The empty item marks the end, and stepping over it would leave the list. An n past the end
    // therefore fails without a write.
    if (!*item) return false;
    item += strlen(item) + 1;
  }
  return *item && WriteString(key, item);
}

void LegacyIniSection::Lock() { lock_.lock(); }

void LegacyIniSection::Unlock() { lock_.unlock(); }

namespace {

std::unique_ptr<LegacyIniSection>& CurrentSectionSlot() {
  static std::unique_ptr<LegacyIniSection> current;
  return current;
}

}  // namespace

// Null until NewCurrentLegacySection has run for the first time.
LegacyIniSection* CurrentLegacySection() { return CurrentSectionSlot().get(); }

LegacyIniSection* NewCurrentLegacySection(const char* file_path) {
  std::unique_ptr<LegacyIniSection>& slot = CurrentSectionSlot();
  // An existing object is assigned over and not replaced, so pointers handed out earlier stay
  // valid. They now refer to the new file, and the section selected before is gone.
  if (slot) {
    *slot = LegacyIniSection(file_path);
  } else {
    slot = std::make_unique<LegacyIniSection>(file_path);
  }
  return slot.get();
}

// ---- The old client's settings ---------------------------------------------------

namespace {

// The kind picks the reader and with it the length limit: kInt takes six characters, kLong
// thirteen.
enum FieldKind { kText, kInt, kLong, kBool };

// Which writer group a key belongs to: the Security and SSH writers wrote
// their groups only under switches.
enum WriteGroup { kNotWritten, kWritten, kGroupA, kGroupB };

// One key of a section and the field it fills.
struct LegacyField {
  const char* key;
  FieldKind kind;
  // Applies in both directions: the reader's buffer and the writer's cut are sized by it.
  size_t length;  // kText: characters at most
  const char* text_default;
  int32_t number_default;
  // Exactly one of text and number is set, matching kind; the other is null and must not be
  // followed.
  std::string LegacyFtpSettings::*text;
  int32_t LegacyFtpSettings::*number;
  WriteGroup group;
  // False makes ReadFields skip the key, leaving its field as it was.
  bool read;
};

using S = LegacyFtpSettings;

constexpr LegacyField Text(const char* key, size_t length, const char* def,
                           std::string S::*field, WriteGroup group = kWritten) {
  return {key, kText, length, def, 0, field, nullptr, group, true};
}
constexpr LegacyField Number(const char* key, FieldKind kind, int32_t def, int32_t S::*field,
                             WriteGroup group = kWritten, bool read = true) {
  return {key, kind, 0, nullptr, def, nullptr, field, group, read};
}

// Default paths start with the old client's base directory, which nothing
// ever set: they are rooted at "\".
const LegacyField kDirectoryFields[] = {
    Text("TempDir", 259, "\\TEMP", &S::temp_dir),
    Text("DouaneDir", 259, "\\DOUANE", &S::douane_dir, kNotWritten),
    Text("StockDir", 259, "\\STOCK", &S::stock_dir, kNotWritten),
    Text("AsciiExtFile", 259, "\\ASCII.EXT", &S::ascii_ext_file, kNotWritten),
    Text("HistoryLstFile", 259, "\\HISTORY.LST", &S::history_lst_file, kNotWritten),
    Text("QueueLstFile", 259, "\\DEFAULT.QUE", &S::queue_lst_file, kNotWritten),
    Text("TipFile", 259, "\\ZOLT.TIP", &S::tip_file, kNotWritten),
    Text("TextViewer", 259, "Notepad.exe", &S::text_viewer),
    Text("SessionLog", 259, "\\KVFTP.LOG", &S::session_log),
    Text("AuditLog", 259, "\\AUDIT.LOG", &S::audit_log),
    Text("LocalFolder", 259, "", &S::local_folder),
};

const LegacyField kSoundFields[] = {
    Number("PlaySound", kBool, 0, &S::play_sound),
    Text("AlarmSound", 259, "\\WAV\\ripalarm.wav", &S::alarm_sound),
    Text("ConnectSound", 259, "\\WAV\\connect.wav", &S::connect_sound),
    Text("StartSound", 259, "\\WAV\\welcomef.wav", &S::start_sound),
    Text("ExitSound", 259, "\\WAV\\goodbyef.wav", &S::exit_sound),
    Text("ULSound", 259, "\\WAV\\xfergood.wav", &S::ul_sound),
    Text("DLSound", 259, "\\WAV\\xfergood.wav", &S::dl_sound),
    Text("HangupSound", 259, "\\WAV\\ripalarm.wav", &S::hangup_sound),
};

// Numbers of kind kInt are read with at most six characters, so a SendBuffer of 1048576 would come
// back as the default 4096.
const LegacyField kFtpFields[] = {
    Text("EmailAddress", 30, "KVFtpClient@", &S::email_address),
    Text("AnonymousID", 30, "anonymous", &S::anonymous_id),
    Number("DefaultPort", kInt, 21, &S::default_port),
    Number("SocketTimeout", kInt, 65, &S::socket_timeout),
    Number("DataSocketTimeout", kInt, 180, &S::data_socket_timeout),
    Number("TransferMode", kInt, 2, &S::transfer_mode),
    Number("SendBuffer", kInt, 4096, &S::send_buffer),
    Number("ReceiveBuffer", kInt, 4096, &S::receive_buffer),
    Number("StartDataPort", kInt, 0, &S::start_data_port, kNotWritten),
    Number("PassiveTransfer", kBool, 0, &S::passive_transfer),
    Number("MultipleTransfer", kBool, 0, &S::multiple_transfer),
};

// EnableAuditLog is written, never read (the reader sets it to 0).
const LegacyField kSecurityFields[] = {
    Number("EncryptAlgorithm", kLong, 0, &S::encrypt_algorithm, kGroupA),
    Number("SignAlgorithm", kLong, 0, &S::sign_algorithm, kGroupA),
    Number("EnableAuditLog", kBool, 0, &S::enable_audit_log, kGroupB, false),
    Text("Keyring", 259, "", &S::keyring, kGroupB),
    Number("EncryptMode", kInt, 2, &S::encrypt_mode, kGroupB),
    Number("SignMode", kInt, 0, &S::sign_mode, kGroupB),
    Number("DisplaySecretKey", kBool, 0, &S::display_secret_key, kNotWritten),
};

const LegacyField kSshFields[] = {
    Number("DefaultSSHPort", kInt, 22, &S::default_ssh_port, kGroupA),
    Number("SSHTimeout", kInt, 30, &S::ssh_timeout, kGroupA),
    Number("SSHCompression", kBool, 0, &S::ssh_compression, kGroupA),
    Number("SSHUsePublicKey", kBool, 0, &S::ssh_use_public_key, kGroupA),
    Number("SSHFileMode", kInt, 2, &S::ssh_file_mode, kGroupA),
    Text("SSHCiphers", 255, "", &S::ssh_ciphers, kGroupA),
    Text("SSHMacs", 255, "hmac-sha1,hmac-md5", &S::ssh_macs, kGroupA),
    Text("SSHSocksHostName", 259, "", &S::ssh_socks_host_name, kGroupA),
    Number("SSHSocksHostPortNo", kInt, 1080, &S::ssh_socks_host_port_no, kGroupA),
    // Shares the Security section's field and replaces what it read.
    Text("Keyring", 259, "", &S::keyring, kNotWritten),
};

const LegacyField kMainFields[] = {
    Number("Statusbar", kBool, 1, &S::statusbar),
    Number("LogView", kBool, 0, &S::log_view),
    Number("EnableBitmap", kBool, 1, &S::enable_bitmap),
    Number("MainWindow", kInt, 1, &S::main_window),
    Number("DisableToolbar", kBool, 0, &S::disable_toolbar),
    Number("DisableURLToolbar", kBool, 0, &S::disable_url_toolbar),
    Number("DisableHeaders", kBool, 0, &S::disable_headers),
    Number("DisableLocal", kBool, 0, &S::disable_local),
    Number("DateFormat", kInt, -1, &S::date_format),
    Number("TransferSpeedDisplay", kInt, 1, &S::transfer_speed_display),
    Text("OnStartOpen", 30, "", &S::on_start_open),
    Text("DoubleClickAction", 30, "", &S::double_click_action),
    Number("CheckFtpDefault", kBool, 1, &S::check_ftp_default),
    Number("VerticalLayout", kBool, 0, &S::vertical_layout),
    Number("SeparateLog", kBool, 0, &S::separate_log),
    Number("ConsoleView", kBool, 0, &S::console_view),
    Number("TestLocalIPAddress", kBool, 0, &S::test_local_ip_address, kNotWritten),
};

// The password is read and written on its own (it is scrambled).
const LegacyField kFirewallFields[] = {
    Text("FirewallAddress", 50, "", &S::firewall_address),
    Text("UserID", 30, "", &S::firewall_user_id),
    Number("FirewallType", kInt, 0, &S::firewall_type),
    Number("FirewallPort", kInt, 21, &S::firewall_port),
    Number("UseFirewall", kBool, 0, &S::use_firewall),
};
// Shared by reader and writer, so a password is cut at the same place in both directions.
constexpr size_t kFirewallPasswordLength = 30;

const LegacyField kSessionFields[] = {
    Text("StartFolder", 259, "", &S::start_folder),
    Number("KeepAliveTimeout", kInt, 180, &S::keep_alive_timeout),
    Number("ConnectTimeout", kInt, 65, &S::connect_timeout),
    Number("ConnectRetries", kInt, 1, &S::connect_retries),
    Number("UseKeepAlive", kBool, 1, &S::use_keep_alive),
    Number("DisplayWelcome", kBool, 0, &S::display_welcome),
    Number("SendSystCommand", kBool, 1, &S::send_syst_command, kNotWritten),
};

const LegacyField kConfirmFields[] = {
    Number("ConfirmUpload", kBool, 1, &S::confirm_upload),
    Number("ConfirmDownload", kBool, 1, &S::confirm_download),
    Number("ConfirmDeleteFile", kBool, 1, &S::confirm_delete_file),
    Number("ConfirmDeleteFolder", kBool, 1, &S::confirm_delete_folder),
    Number("ConfirmDisconnect", kBool, 1, &S::confirm_disconnect),
    Number("ConfirmCancelTransfer", kBool, 1, &S::confirm_cancel_transfer),
    Number("ConfirmFullQueue", kBool, 0, &S::confirm_full_queue),
};

// Both the default for AppConfig and the value that means no other settings file was named.
constexpr char kAppConfigDefault[] = "\\KVFTP.INI";

// The current section object on its section (made on "KVFTP.INI" when the
// import has not made one yet).
LegacyIniSection* SelectSection(const char* name) {
  // There is one current object, so the returned pointer changes its section with the next call.
  // Finish with one section before selecting another.
  LegacyIniSection* s = CurrentLegacySection();
  if (!s) s = NewCurrentLegacySection(kLegacySettingsFile);
  s->SetSection(name);
  return s;
}

// A text of at most length characters through ReadString.
std::string ReadTextField(const LegacyIniSection& s, const char* key, size_t length,
                          const char* def) {
  std::vector<char> buffer(length + 1);
  s.ReadString(key, def, buffer.data(), buffer.size());
  std::string text(buffer.data());
  // The buffer may have held a private setting, so it is cleared before its memory is given back.
  ssh_memzero(buffer.data(), buffer.size());
  return text;
}

// Fills the shared settings from one table. N comes from the array itself, so a table can grow
// without a count to keep in step. A missing or unusable value sets the field to its default,
// replacing what it held.
template <size_t N>
void ReadFields(const LegacyIniSection& s, const LegacyField (&fields)[N]) {
  LegacyFtpSettings& st = LegacySettings();
  for (const LegacyField& f : fields) {
    if (!f.read) continue;
    switch (f.kind) {
      case kText:
        // The dot in f.text binds tighter than the .* before it, so this reaches the member of st
        // that f.text points to.
        st.*f.text = ReadTextField(s, f.key, f.length, f.text_default);
        break;
      case kInt:
        s.ReadInt(f.key, f.number_default, &(st.*f.number));
        break;
      case kLong:
        s.ReadLong(f.key, f.number_default, &(st.*f.number));
        break;
      case kBool:
        s.ReadBool(f.key, f.number_default, &(st.*f.number));
        break;
    }
  }
}

// Writes only the keys whose group matches exactly. No caller passes kNotWritten, so those keys
// stay as they are in the store.
template <size_t N>
void WriteFields(const LegacyIniSection& s, const LegacyField (&fields)[N], WriteGroup group) {
  const LegacyFtpSettings& st = LegacySettings();
  for (const LegacyField& f : fields) {
    if (f.group != group) continue;
    if (f.kind == kText) {
      s.WriteString(f.key, (st.*f.text).substr(0, f.length).c_str());
    } else if (f.kind == kBool) {
      // Any non-zero value becomes TRUE, so a field holding 2 reads back as 1.
      s.WriteBool(f.key, st.*f.number != 0);
    } else {
      s.WriteInt(f.key, st.*f.number);
    }
  }
}

}  // namespace

// The single settings object that all readers fill and all writers take their values from.
LegacyFtpSettings& LegacySettings() {
  static LegacyFtpSettings settings;
  return settings;
}

// The firewall reader leaves the plain password in the settings; it stays there until this is
// called or another read replaces it.
void WipeLegacyFirewallPassword() { ssh_wipe_string(&LegacySettings().firewall_password); }

void ReadLegacyDirectorySettings() {
  LegacyFtpSettings& st = LegacySettings();
  LegacyIniSection* s = SelectSection("Directories");
  // AppConfig is read before the table because it can redirect the remaining reads to another
  // file.
  st.app_config = ReadTextField(*s, "AppConfig", 259, kAppConfigDefault);
  // Another settings file: only its file-name part matters to the store.
  if (strcasecmp(st.app_config.c_str(), kAppConfigDefault) != 0) {
    NewCurrentLegacySection(st.app_config.c_str());
    // The new file's object has lost its section, so it has to be selected again before the table
    // is read.
    s = SelectSection("Directories");
  }
  // TempDir names a folder of the old client's system; nothing is made for
  // it here.
  ReadFields(*s, kDirectoryFields);
  // Set to a fixed name and not read back, although the directory writer stores it under
  // AddressBook.
  st.address_book = kLegacyAddressBookFile;
}

void ReadLegacySoundSettings() { ReadFields(*SelectSection("EventSounds"), kSoundFields); }

void ReadLegacyFtpSettings() { ReadFields(*SelectSection("Ftp"), kFtpFields); }

void ReadLegacySecuritySettings() {
  LegacyFtpSettings& st = LegacySettings();
  ReadFields(*SelectSection("Security"), kSecurityFields);
  // The table's default is empty, so this covers a missing key as well as one stored empty.
  if (st.keyring.empty()) st.keyring = "\\CLIENT.KEY";
  st.enable_audit_log = 0;
}

void ReadLegacySshSettings() { ReadFields(*SelectSection("SSH"), kSshFields); }

void ReadLegacyMainSettings() {
  ReadFields(*SelectSection("Main"), kMainFields);
  // The table uses -1 as its default to stand for no choice; a stored -1 ends up as 2 in the same
  // way.
  if (LegacySettings().date_format == -1) LegacySettings().date_format = 2;
}

void ReadLegacyFirewallSettings() {
  LegacyFtpSettings& st = LegacySettings();
  const LegacyIniSection& s = *SelectSection("Firewall");
  ReadFields(s, kFirewallFields);
  char password[kFirewallPasswordLength + 1];
  s.ReadString("Password", "", password, sizeof password);
  UnscramblePassword(password);
  // The old password is wiped first, since the assignment may move the string to new memory and
  // release the old text as it was.
  ssh_wipe_string(&st.firewall_password);
  st.firewall_password = password;
  // The local copy holds the plain password by now and would otherwise remain on the stack.
  ssh_memzero(password, sizeof password);
}

void ReadLegacySessionSettings() { ReadFields(*SelectSection("Session"), kSessionFields); }

void ReadLegacyConfirmSettings() { ReadFields(*SelectSection("Confirm"), kConfirmFields); }

// Starts again from the standard file, so an AppConfig followed in an earlier run does not carry
// over. The directories come first because they may switch the file for all the others. Security
// and SSH both fill the keyring, so their order decides which value stands.
void ReadAllLegacySettings() {
  NewCurrentLegacySection(kLegacySettingsFile);
  ReadLegacyDirectorySettings();
  ReadLegacySoundSettings();
  ReadLegacyFtpSettings();
  ReadLegacySecuritySettings();
  ReadLegacySshSettings();
  ReadLegacyMainSettings();
  ReadLegacyFirewallSettings();
  ReadLegacySessionSettings();
  ReadLegacyConfirmSettings();
}

void WriteLegacySoundSettings() { WriteFields(*SelectSection("EventSounds"), kSoundFields, kWritten); }

// Writes to the file that is current, which may be the one AppConfig named. AppConfig itself is
// not written.
void WriteLegacyDirectorySettings() {
  const LegacyIniSection& s = *SelectSection("Directories");
  WriteFields(s, kDirectoryFields, kWritten);
  s.WriteString("AddressBook", LegacySettings().address_book.c_str());
}

void WriteLegacyFtpSettings() { WriteFields(*SelectSection("Ftp"), kFtpFields, kWritten); }

// The two switches are independent. DisplaySecretKey belongs to neither group and is only read.
void WriteLegacySecuritySettings(bool write_algorithms, bool write_others) {
  const LegacyIniSection& s = *SelectSection("Security");
  if (write_algorithms) WriteFields(s, kSecurityFields, kGroupA);
  if (write_others) WriteFields(s, kSecurityFields, kGroupB);
}

// Keyring is not part of this group; it is written by WriteLegacySecuritySettings alone.
void WriteLegacySshSettings(bool write_keys) {
  if (write_keys) WriteFields(*SelectSection("SSH"), kSshFields, kGroupA);
}

void WriteLegacyMainSettings() { WriteFields(*SelectSection("Main"), kMainFields, kWritten); }

void WriteLegacyFirewallSettings() {
  const LegacyIniSection& s = *SelectSection("Firewall");
  WriteFields(s, kFirewallFields, kWritten);
  char password[kFirewallPasswordLength + 1];
  // Scrambling works in place, so it is done on a copy and the settings keep the plain password.
  CopyCut(LegacySettings().firewall_password.c_str(), password, sizeof password);
  ScramblePassword(password);
  s.WriteString("Password", password);
  ssh_memzero(password, sizeof password);
}

void WriteLegacySessionSettings() { WriteFields(*SelectSection("Session"), kSessionFields, kWritten); }

void WriteLegacyConfirmSettings() { WriteFields(*SelectSection("Confirm"), kConfirmFields, kWritten); }

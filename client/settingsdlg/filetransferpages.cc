/*
 * Edits the favourite folders straight in the settings store and converts or checks the values
 * typed on the file-transfer pages. A favourite is one entry in each of two lists, joined only by
 * its index, so each change is made to both lists in the same call. The paths list decides how
 * many favourites there are and which indexes are valid. The remaining functions keep no state:
 * patterns are split after loading and joined for storing, and a mask is reduced to octal digits
 * before its length is checked.
 */
#include "client/settingsdlg/filetransferpages.h"

#include <algorithm>
#include <utility>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "platform/pathutil.h"

const FavoriteIds kRemoteFavoriteIds = {setting::kFolderFavorite, setting::kFavoriteDescription,
                                        setting::kDefaultRemoteDirectory};
const FavoriteIds kLocalFavoriteIds = {setting::kFileTransferLocalFavorites,
                                       setting::kFileTransferLocalFavoritesDescriptions,
                                       setting::kFileTransferDefaultLocalDir};

// ---- FavoriteFolders --------------------------------------------------------

int FavoriteFolders::Count() const {
  // Without a store, or with a negative count from it, there are no entries, so Valid() then
  // refuses each index.
  return store_ ? std::max(0, store_->ListGetCount(ids_.paths)) : 0;
}

bool FavoriteFolders::Valid(int index) const { return index >= 0 && index < Count(); }

std::vector<std::string> FavoriteFolders::Names() const {
  std::vector<std::string> names;
  if (!store_) return names;
  // Reads until the store returns null and not up to Count(), so the result follows the names list
  // even if its length differs from that of the paths.
  for (int i = 0; const char* name = store_->ListGetAt(ids_.names, i); ++i) names.push_back(name);
  return names;
}

std::string FavoriteFolders::Name(int index) const {
  const char* name = store_ ? store_->ListGetAt(ids_.names, index) : nullptr;
  return name ? name : "";
}

std::string FavoriteFolders::Path(int index) const {
  const char* path = store_ ? store_->ListGetAt(ids_.paths, index) : nullptr;
  return path ? path : "";
}

// Does not look at the limit itself: the caller asks IsFull() first. Both lists get an entry at
// their end, which keeps the indexes paired.
bool FavoriteFolders::Add(const std::string& name, const std::string& path) {
  if (!store_ || path.empty()) return false;
  store_->ListAdd(ids_.paths, path.c_str());
  store_->ListAdd(ids_.names, (name.empty() ? path : name).c_str());
  return true;
}

bool FavoriteFolders::Replace(int index, const std::string& name, const std::string& path) {
  if (!Valid(index) || path.empty()) return false;
  store_->ListSetAt(ids_.paths, path.c_str(), index);
  store_->ListSetAt(ids_.names, (name.empty() ? path : name).c_str(), index);
  return true;
}

bool FavoriteFolders::Remove(int index) {
  if (!Valid(index)) return false;
  store_->ListRemoveAt(ids_.names, index);
  store_->ListRemoveAt(ids_.paths, index);
  return true;
}

bool FavoriteFolders::Move(int index, int step) {
  // Moving entry 0 up gives -1 and moving the last one down gives Count(); Valid() refuses both,
  // so neither list changes.
  int other = index + step;
  if (!Valid(index) || !Valid(other)) return false;
  for (int id : {ids_.paths, ids_.names}) {
    const char* a = store_->ListGetAt(id, index);
    const char* b = store_->ListGetAt(id, other);
    // Both texts are copied before the first write, since the store's pointers may not outlive a
    // change to the list.
    std::string first = a ? a : "", second = b ? b : "";
    store_->ListSetAt(id, second.c_str(), index);
    store_->ListSetAt(id, first.c_str(), other);
  }
  return true;
}

// ---- Text-mode patterns -----------------------------------------------------

std::vector<std::string> SplitAsciiExtensions(const std::string& text) {
  std::vector<std::string> patterns;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      // "*.txt,,*.c" gives "*.txt", "" and "*.c". With "*.txt," the start is at the end of the
      // text after the comma, so no empty pattern is added.
      if (start < text.size()) patterns.push_back(text.substr(start));
      return patterns;
    }
    patterns.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::string JoinAsciiExtensions(const std::vector<std::string>& patterns) {
  std::string text;
  // The comma after the last pattern lets an empty last one survive: "a" and "" become "a,,",
  // which splits into the same two.
  for (const std::string& pattern : patterns) text += pattern + ",";
  return text;
}

// ---- Advanced page ----------------------------------------------------------

std::string KeepOctalDigits(const std::string& text) {
  std::string digits;
  // "08755" gives "075": the 8 is dropped, and digits after the third are ignored.
  for (char c : text)
    if (c >= '0' && c <= '7' && digits.size() < 3) digits += c;
  return digits;
}

TransferLimitsFault CheckTransferLimits(const std::string& file_mask,
                                        const std::string& directory_mask, int buffers,
                                        int buffer_kb) {
  // Only the length is tested here, so the masks should already have passed through
  // KeepOctalDigits(). "64" is a fault, "644" is not.
  if (file_mask.size() != 3) return TransferLimitsFault::kFileMask;
  if (directory_mask.size() != 3) return TransferLimitsFault::kDirectoryMask;
  if (buffers < 1 || buffers > kMaxTransferBuffers) return TransferLimitsFault::kBuffers;
  if (buffer_kb < 1 || buffer_kb > kMaxTransferBufferKb) return TransferLimitsFault::kBufferSize;
  return TransferLimitsFault::kNone;
}

int ClampSetting(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

std::string ApplicationFolder(const std::string& application) {
  std::string folder;
  // The backslash is tried only when SplitPath() fails. "C:\Tools\edit.exe" is then cut to
  // "C:\Tools", without the separator.
  if (SplitPath(application, &folder, nullptr)) return folder;
  size_t cut = application.rfind('\\');
  return cut == std::string::npos ? std::string() : application.substr(0, cut);
}

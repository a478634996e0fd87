// What the file-transfer settings pages do beyond showing settings: the
// favourite folders' two parallel lists, the text-mode patterns, the
// permission masks and the send-window limits.  No windows here.
#pragma once

#include <string>
#include <vector>

#include "client/filetransfer/ftcommandrules.h"

class CConfig;

// The favourite folders of one side: the setting ids of the paths, the
// names (entry i names folder i) and the home folder.
struct FavoriteIds {
  int paths;
  int names;
  int home;
};
extern const FavoriteIds kRemoteFavoriteIds;
extern const FavoriteIds kLocalFavoriteIds;

// The favourites edited in a store (changes go to the store at once).
// Every call with an index outside the lists changes nothing and returns
// false.
class FavoriteFolders {
 public:
  FavoriteFolders(CConfig* store, const FavoriteIds& ids) : store_(store), ids_(ids) {}

  int Count() const;  // entries of the paths list
  // At most kMaxFavorites (the file-transfer window's limit) are added.
  bool IsFull() const { return Count() >= static_cast<int>(kMaxFavorites); }
  std::vector<std::string> Names() const;
  std::string Name(int index) const;
  std::string Path(int index) const;

  // An empty path adds or changes nothing; an empty name becomes the path.
  bool Add(const std::string& name, const std::string& path);
  bool Replace(int index, const std::string& name, const std::string& path);
  bool Remove(int index);
  // Exchanges entries index and index + step (step -1 up, +1 down) in
  // both lists.
  bool Move(int index, int step);

 private:
  bool Valid(int index) const;
  CConfig* store_;
  FavoriteIds ids_;
};

// The text-mode patterns as stored: field n lies between the n-th and the
// (n+1)-th ","; an empty field between two commas is an empty pattern, the
// text after the last "," counts only when it is not empty.
std::vector<std::string> SplitAsciiExtensions(const std::string& text);
// Every pattern followed by "," (the empty list gives "").
std::string JoinAsciiExtensions(const std::vector<std::string>& patterns);

// A permission mask as typed, less every character that is not an octal
// digit, at most three characters.
std::string KeepOctalDigits(const std::string& text);

// The first thing wrong with the advanced page's values, in the order the
// page checks them.
enum class TransferLimitsFault { kNone, kFileMask, kDirectoryMask, kBuffers, kBufferSize };
constexpr int kMaxTransferBuffers = 39;
constexpr int kMaxTransferBufferKb = 32;
TransferLimitsFault CheckTransferLimits(const std::string& file_mask,
                                        const std::string& directory_mask, int buffers,
                                        int buffer_kb);

// value kept within low..high.
int ClampSetting(int value, int low, int high);

// The folder the application browser starts in: the text before the last
// "/" of `application`, else before its last "\", else "".
std::string ApplicationFolder(const std::string& application);

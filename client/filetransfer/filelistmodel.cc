// The remote list's row texts, order and counts.
#include "client/filetransfer/filelistmodel.h"

#include <glib.h>
#include <time.h>

#include "client/filetransfer/filehelpers.h"
#include "client/res/resstrings.h"

namespace {

// Turns remote entries into what the list displays: row texts, the order of two rows, the status
// totals and a row search by name prefix. No state is kept here between calls. Sorting takes two
// steps: NextSortState settles column and direction, then CompareFileEntries orders pairs of
// entries under them. The totals likewise come from TallyRows and are put into words by
// FormatListStatus.
constexpr FileListColumnSpec kColumns[kFileListColumnCount] = {
    {33131, 170, false}, {33132, 70, true}, {33133, 70, false}, {33134, 140, false}, {33135, 70, false},
};

struct TypeRow {
  uint32_t bits;
  char letter;
  unsigned int text_id;  // 0: no text
};
constexpr TypeRow kTypes[] = {
    {kModePipe, 'p', 33138},        {kModeCharDevice, 'c', 33139}, {kModeFolder, 'd', 33136},
    {kModeBlockDevice, 'b', 33140}, {kModeLink, 'l', 33137},       {kModeSocket, 's', 33141},
};

// Compares the whole masked type field for equality instead of testing single bits; a mode without
// a row, such as a regular file, gives null, which callers must handle.
const TypeRow* TypeOf(uint32_t mode) {
  for (const TypeRow& row : kTypes)
    if ((mode & kModeTypeMask) == row.bits) return &row;
  return nullptr;
}

// Takes two comparisons rather than a difference, so values wider than int cannot be cut off or
// wrap around.
int Sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

int CompareByColumn(const CFileEntry& a, const CFileEntry& b, int column) {
  switch (column) {
    case kFileListColumnSize:
      return Sign(a.size < b.size, a.size > b.size);
    case kFileListColumnType:
      if (g_ascii_strcasecmp(a.type_text.c_str(), b.type_text.c_str()) == 0) return 0;
      return a.type_text > b.type_text ? 1 : -1;
    case kFileListColumnModified:
      return Sign(a.mtime < b.mtime, a.mtime > b.mtime);
    case kFileListColumnAttributes:
      return Sign(a.mode < b.mode, a.mode > b.mode);
    // The name column and unknown columns tie here, which leaves the order to the name comparison
    // in CompareFileEntries.
    default:
      return 0;
  }
}

}  // namespace

const FileListColumnSpec& FileListColumnOf(int column) {
  return kColumns[column >= 0 && column < kFileListColumnCount ? column : 0];
}

std::string FormatPermissions(uint32_t mode) {
  const TypeRow* type = TypeOf(mode);
  std::string text(1, type ? type->letter : '-');
  // Each shift lifts the next three bits to where the owner's are tested. For 0644 the passes give
  // "rw-", "r--" and "r--".
  for (int shift = 0; shift <= 6; shift += 3) {
    uint32_t bits = mode << shift;
    text += (bits & 0x100) ? 'r' : '-';
    text += (bits & 0x80) ? 'w' : '-';
    text += (bits & 0x40) ? 'x' : '-';
  }
  return text;
}

std::string GetTypeText(uint32_t mode) {
  const TypeRow* type = TypeOf(mode);
  return type ? LoadResString(type->text_id) : std::string();
}

std::string TypeProbeName(const std::string& name) {
  // "x.tar.gz" becomes "a.gz", "README" becomes "a" and ".profile" becomes "a.profile".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string("a") : "a" + name.substr(dot);
}

std::string FormatModifiedTime(int64_t time, const std::string& format) {
  if (time == 0) return std::string();
  time_t seconds = static_cast<time_t>(static_cast<uint32_t>(time));
  struct tm local;
  if (!localtime_r(&seconds, &local)) return std::string();
  char text[256];
  // strftime returns 0 when the result does not fit, so an overlong format yields an empty string.
  size_t n = strftime(text, sizeof text, format.empty() ? "%c" : format.c_str(), &local);
  return std::string(text, n);
}

int CompareFileEntries(const CFileEntry& a, const CFileEntry& b, int column, bool ascending) {
  int result;
  if ((a.folder != 0) != (b.folder != 0)) {
    result = a.folder ? -1 : 1;
  } else {
    result = CompareByColumn(a, b, column);
    if (result == 0) result = g_ascii_strcasecmp(a.name.c_str(), b.name.c_str());
  }
  return ascending ? result : -result;
}

void NextSortState(int requested, int* column, bool* ascending) {
  // From column 1 ascending, a request for 1 gives descending, and a request for 3 gives column 3
  // ascending. The direction is worked out first because it needs the old column.
  if (requested < 0) return;
  *ascending = requested != *column ? true : !*ascending;
  *column = requested;
}

FileListTally TallyRows(const std::vector<const CFileEntry*>& rows, const std::vector<bool>& selected) {
  FileListTally tally;
  for (size_t i = 0; i < selected.size() && !tally.selection; ++i) tally.selection = selected[i];
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows past the end of `selected` count as unselected. With sizes 10, 20, 30 and only the
    // second selected, the result is one row and 20 bytes.
    if (tally.selection && !(i < selected.size() && selected[i])) continue;
    ++tally.count;
    if (rows[i] && !rows[i]->folder) tally.bytes += rows[i]->size;
  }
  return tally;
}

std::string FormatListStatus(const FileListTally& tally) {
  return FillResString(LoadResString(tally.selection ? 33143 : 33142),
                       {tally.count, FormatByteSize(tally.bytes)});
}

bool NameStartsWithIgnoringCase(const std::string& name, const std::string& prefix) {
  return name.size() >= prefix.size() && g_ascii_strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0;
}

int FindRowByPrefix(const std::vector<std::string>& names, const std::string& prefix) {
  for (size_t i = 0; i < names.size(); ++i)
    if (NameStartsWithIgnoringCase(names[i], prefix)) return static_cast<int>(i);
  return -1;
}

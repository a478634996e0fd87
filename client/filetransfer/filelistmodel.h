// The remote file list of a file-transfer window without its widget: the
// texts of a row (permissions, type, modification time), the order of two
// entries under a sort column and direction, the status texts over the
// rows, and the partial name match the list searches with.
// No wx: the list widget and its table tests share it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "client/filetransfer/fileentry.h"

// Columns of the remote list.
enum FileListColumn {
  kFileListColumnName = 0,
  kFileListColumnSize = 1,
  kFileListColumnType = 2,
  kFileListColumnModified = 3,
  kFileListColumnAttributes = 4,
};
constexpr int kFileListColumnCount = 5;

// The caption's string id, initial width and right alignment of a column.
struct FileListColumnSpec {
  unsigned int caption_id;
  int width;
  bool right_aligned;
};
const FileListColumnSpec& FileListColumnOf(int column);

// Ten letters: the type letter, then "rwx" or '-' for owner, group, others.
std::string FormatPermissions(uint32_t mode);
// The text of the mode's type bits ("Folder", "Symbolic Link", ...); empty
// for a regular file and any type without a text of its own.
std::string GetTypeText(uint32_t mode);
// The name the file-type lookup is asked about: "a" plus the name's
// extension (from its last '.'; none without one).
std::string TypeProbeName(const std::string& name);
// Empty for a time of 0; otherwise the strftime-style `format` ("%c" when
// empty) of the local time of the low 32 bits of `time` (seconds since
// 1970-01-01 UTC).
std::string FormatModifiedTime(int64_t time, const std::string& format);

// The order of a and b (<0, 0, >0): a folder before a file, then the
// column, then the names ignoring ASCII case; negated when descending
// (which puts folders last).  Type compares the entries' type texts.
int CompareFileEntries(const CFileEntry& a, const CFileEntry& b, int column, bool ascending);

// The sort state after a sort request: column -1 keeps both; another
// column sorts ascending; the same column again flips the direction.
void NextSortState(int requested, int* column, bool* ascending);

// Count and byte sum of the rows the status text counts: the selected
// rows when any is selected, else all; folders count but add no size.
struct FileListTally {
  int count = 0;
  uint64_t bytes = 0;
  bool selection = false;
};
FileListTally TallyRows(const std::vector<const CFileEntry*>& rows, const std::vector<bool>& selected);
// "%d Items (%s)" or "%d Selected (%s)" with the byte size.
std::string FormatListStatus(const FileListTally& tally);

// Whether `name` begins with `prefix` ignoring ASCII case (an empty prefix
// matches every name).
bool NameStartsWithIgnoringCase(const std::string& name, const std::string& prefix);
// The first row from 0 whose name matches; -1 for none.
int FindRowByPrefix(const std::vector<std::string>& names, const std::string& prefix);

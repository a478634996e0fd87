// The rules of dropping files on the file views, without a window: the
// dropped-file block the drag sources and clipboard copies offer, the URIs
// handed to the system, which list rows take a drop, and the edge
// auto-scroll per layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct CFileEntry;

// The file list of a drop: the CF_HDROP layout (a 20-byte header whose
// first field is 20, then each path and a zero byte, then a final zero).
constexpr size_t kDropFilesHeaderSize = 20;
constexpr size_t kDropFilesListLimit = 100000;
// Fills *block with header and list; *raw_list (when given) with the list
// alone.  A list over 100,000 bytes shows box 33153 and gives false.
bool BuildDropFiles(const std::vector<std::string>& paths, std::vector<uint8_t>* block,
                    std::vector<char>* raw_list = nullptr);
// The paths of a block made by BuildDropFiles (empty for a malformed one).
std::vector<std::string> ParseDropFiles(const std::vector<uint8_t>& block);
// What a drag offers the system: "file://" URIs (percent-encoded), one per
// line ending in CR LF (text/uri-list).
std::string BuildUriList(const std::vector<std::string>& paths);
std::string FileUriFromPath(const std::string& path);

// A list row takes the drop: any row of a local list; a folder row
// (folder flag 1) of a remote list.
bool IsListDropRowAccepted(bool local, const CFileEntry* row_entry);
// Whether a list target offers copy at all: not for files dragged within
// the same remote list.
bool IsListDropAllowed(bool local, bool list_is_drag_source);
// The edge auto-scroll: one line per drag-over notification within 10
// pixels of an edge (edges inclusive); horizontally only when the panes are
// stacked (layouts 0 and 3).  Values: -1 up/left, +1 down/right, 0 none.
struct DropScroll {
  int vertical = 0;
  int horizontal = 0;
};
constexpr int kDropScrollZone = 10;
DropScroll ComputeDropScroll(int left, int top, int right, int bottom, int x, int y, int layout);

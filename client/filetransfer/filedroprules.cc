// The rules of dropping files on the file views.
#include "client/filetransfer/filedroprules.h"

#include <ctype.h>
#include <string.h>

#include "client/filetransfer/fileentry.h"
#include "client/filetransfer/ftframelink.h"
#include "wxcommon/messagebox.h"

namespace {

// Appends the low byte first whatever the host's byte order, so 20 becomes the bytes 20, 0, 0, 0.
void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Starts from the highest byte, undoing PutLe32. There is no bounds check: the caller must make
// sure that four bytes exist from `at`.
uint32_t GetLe32(const std::vector<uint8_t>& in, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | in[at + i];
  return value;
}

}  // namespace

bool BuildDropFiles(const std::vector<std::string>& paths, std::vector<uint8_t>* block,
                    std::vector<char>* raw_list) {
  std::vector<char> list;
  for (const std::string& path : paths) {
    // The 2 counts this path's zero byte and the list's final one, so a single path of 99,998
    // bytes just fits. Leaving here keeps *block and *raw_list as they were, since both are
    // written only after the loop.
    if (list.size() + path.size() + 2 > kDropFilesListLimit) {
      ShowMessageBoxById(33153, 0, MB_OK, MB_ICONEXCLAMATION, 1);
      return false;
    }
    list.insert(list.end(), path.begin(), path.end());
    list.push_back('\0');
  }
  list.push_back('\0');
  block->clear();
  PutLe32(block, kDropFilesHeaderSize);
  for (int field = 0; field < 4; ++field) PutLe32(block, 0);  // point, non-client, ANSI
  block->insert(block->end(), list.begin(), list.end());
  if (raw_list) *raw_list = std::move(list);
  return true;
}

std::vector<std::string> ParseDropFiles(const std::vector<uint8_t>& block) {
  std::vector<std::string> paths;
  // A header plus the final zero is the least a block can hold; this also keeps the reads at
  // offsets 0 and 16 in range.
  if (block.size() < kDropFilesHeaderSize + 1) return paths;
  size_t at = GetLe32(block, 0);
  if (at < kDropFilesHeaderSize || at >= block.size() || GetLe32(block, 16) != 0) return paths;
  while (at < block.size() && block[at] != 0) {
    const uint8_t* start = &block[at];
    const void* end = memchr(start, 0, block.size() - at);
    // A path without its zero byte discards the paths already read too.
    if (!end) return {};
    size_t length = static_cast<const uint8_t*>(end) - start;
    paths.emplace_back(reinterpret_cast<const char*>(start), length);
    at += length + 1;
  }
  // Running off the end means the closing zero is missing, so the block counts as malformed.
  if (at >= block.size()) return {};
  return paths;
}

std::string FileUriFromPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (isalnum(c) || strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      // A space (0x20) becomes "%20": high four bits first, then the low four.
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::string BuildUriList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += FileUriFromPath(path) + "\r\n";
  return list;
}

bool IsListDropRowAccepted(bool local, const CFileEntry* row_entry) {
  return local || (row_entry && row_entry->folder == 1);
}

bool IsListDropAllowed(bool local, bool list_is_drag_source) {
  return local || !list_is_drag_source;
}

DropScroll ComputeDropScroll(int left, int top, int right, int bottom, int x, int y, int layout) {
  DropScroll scroll;
  // The bottom is tested first, so in a pane under 20 pixels high, where the zones overlap,
  // scrolling down wins.
  if (y >= bottom - kDropScrollZone)
    scroll.vertical = 1;
  else if (y <= top + kDropScrollZone)
    scroll.vertical = -1;
  if (layout == kLayoutRemoteTop || layout == kLayoutRemoteBottom) {
    if (x <= left + kDropScrollZone)
      scroll.horizontal = -1;
    else if (x >= right - kDropScrollZone)
      scroll.horizontal = 1;
  }
  return scroll;
}

// Entries and permission-box patterns for the tests of the remote
// Properties page: a pattern is "rw-r--r--" with '*' for a mixed box.
#pragma once

#include <string>

#include "client/filetransfer/filepropsmodel.h"

namespace propstest {

// A directory entry of the given mode (a folder by its type bits; a
// folder's size is 0).
inline CFileEntry Entry(const std::string& name, uint32_t mode, uint64_t size = 0,
                        const std::string& type_text = "") {
  CFileEntry entry;
  entry.name = name;
  entry.mode = mode;
  entry.folder = (mode & kModeTypeMask) == kModeFolder ? 1 : 0;
  entry.size = entry.folder ? 0 : size;
  entry.type_text = type_text;
  return entry;
}

inline PermissionBoxes Boxes(const char* pattern) {
  PermissionBoxes boxes{};
  for (int i = 0; i < kPermissionBoxCount; ++i)
    boxes[i] = pattern[i] == '*' ? kBoxMixed : pattern[i] == '-' ? kBoxOff : kBoxOn;
  return boxes;
}

inline std::string Pattern(const PermissionBoxes& boxes) {
  static const char kLetters[] = "rwxrwxrwx";
  std::string text;
  for (int i = 0; i < kPermissionBoxCount; ++i)
    text += boxes[i] == kBoxMixed ? '*' : boxes[i] == kBoxOn ? kLetters[i] : '-';
  return text;
}

}  // namespace propstest

// Lists a folder for the platform tests, hidden names included, so that a
// test can see leftover temporary files.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace kvtest {

inline std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (d) closedir(d);
  return names;
}

}  // namespace kvtest

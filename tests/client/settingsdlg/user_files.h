// The settings files as a window test compares them: every file of the
// user base directory (the profiles and global.dat among them) with its
// bytes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "client/settings/userdirs.h"

namespace settingstest {

inline std::map<std::string, std::string> UserBaseFiles() {
  std::map<std::string, std::string> files;
  std::string base = GetUserDirectory(kUserDirBase);
  DIR* dir = opendir(base.c_str());
  if (!dir) return files;
  while (dirent* entry = readdir(dir)) {
    std::string path = base + "/" + entry->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ostringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    files[entry->d_name] = bytes.str();
  }
  closedir(dir);
  return files;
}

}  // namespace settingstest

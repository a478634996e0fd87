// What the settings tests read back: the files of the user base directory
// with their bytes, one value of a settings file as the program's INI
// reader sees it, and every item of the global settings as one text.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/userdirs.h"
#include "platform/winprofile.h"
#include "tests/fixtures/text_file.h"

namespace settingstest {

// Every file of the user base directory (the profiles and the global
// settings file among them) with its bytes.
inline std::map<std::string, std::string> UserBaseFiles() {
  std::map<std::string, std::string> files;
  std::string base = GetUserDirectory(kUserDirBase);
  DIR* dir = opendir(base.c_str());
  if (!dir) return files;
  while (dirent* entry = readdir(dir)) {
    std::string path = base + "/" + entry->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files[entry->d_name] = kvtest::ReadTextFile(path);
  }
  closedir(dir);
  return files;
}

// The value of `key` in `section` of a settings file, "<none>" when the
// file has none.
inline std::string IniValue(const std::string& path, const char* section, const char* key) {
  char buffer[1024] = "";
  platform::GetPrivateProfileStringA(section, key, "<none>", buffer, sizeof buffer, path.c_str());
  return buffer;
}

// Every item of the global settings as the store writes them all
// (`scratch` is overwritten).
inline std::string AllSettingsText(const std::string& scratch) {
  unlink(scratch.c_str());
  GetSettings()->WriteAll(scratch);
  return kvtest::ReadTextFile(scratch);
}

}  // namespace settingstest

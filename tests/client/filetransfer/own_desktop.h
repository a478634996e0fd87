// A desktop of our own for the tests of the desktop's applications: file
// types in a shared MIME database compiled by update-mime-database,
// applications as desktop files with the mimeinfo.cache index that
// update-desktop-database would keep, and the defaults in mimeapps.list,
// all below one data folder that becomes XDG_DATA_HOME.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/test_sshd.h"

namespace kvtest {

struct DesktopType {
  std::string type;  // "application/x-kvtest-note"
  std::string glob;  // "*.kvnote"
};

struct DesktopApp {
  std::string id;    // "kvtest-editor.desktop"
  std::string name;  // its display name
  std::string exec;  // the Exec line
  std::string type;  // the one type it opens
  bool is_default = false;
};

// Writes the desktop into data_dir (made when missing); false when the
// MIME database could not be compiled.
inline bool WriteOwnDesktop(const std::string& data_dir, const std::vector<DesktopType>& types,
                            const std::vector<DesktopApp>& apps) {
  for (const char* sub : {"", "/mime", "/mime/packages", "/applications"})
    mkdir((data_dir + sub).c_str(), 0755);
  std::string package =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const DesktopType& t : types)
    package += "  <mime-type type=\"" + t.type + "\"><comment>" + t.type +
               "</comment><glob pattern=\"" + t.glob + "\"/></mime-type>\n";
  package += "</mime-info>\n";
  WriteTextFile(data_dir + "/mime/packages/kvtest.xml", package, 0644);
  if (RunCommand({"update-mime-database", data_dir + "/mime"}).status != 0) return false;
  std::map<std::string, std::string> apps_of_type;  // "a.desktop;b.desktop;"
  std::string defaults = "[Default Applications]\n";
  for (const DesktopApp& app : apps) {
    WriteTextFile(data_dir + "/applications/" + app.id,
                  "[Desktop Entry]\nType=Application\nName=" + app.name + "\nExec=" + app.exec +
                      "\nMimeType=" + app.type + ";\n",
                  0644);
    apps_of_type[app.type] += app.id + ";";
    if (app.is_default) defaults += app.type + "=" + app.id + "\n";
  }
  std::string cache = "[MIME Cache]\n";
  for (const auto& [type, ids] : apps_of_type) cache += type + "=" + ids + "\n";
  WriteTextFile(data_dir + "/applications/mimeinfo.cache", cache, 0644);
  WriteTextFile(data_dir + "/applications/mimeapps.list", defaults, 0644);
  return true;
}

}  // namespace kvtest

// Fonts for the font settings' tests: a font table of the test's own to
// install with SetFontEnumerator, and the family the fc-match tool names.
#pragma once

#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/settingsdlg/fontfaces.h"

namespace fonttest {

class TableFonts : public FontEnumerator {
 public:
  std::vector<FontFace> FixedPitchFaces() override {
    ++listed;
    return faces;
  }
  bool HasLanguage(const std::string& face, const std::string& lang) override {
    auto it = langs.find(face);
    return it != langs.end() && it->second.count(lang) > 0;
  }
  std::vector<int> PixelSizes(const std::string& face) override {
    auto it = pixels.find(face);
    return it == pixels.end() ? std::vector<int>() : it->second;
  }
  std::string MatchFamily(const std::string& name) override {
    auto it = matches.find(name);
    return it == matches.end() ? "" : it->second;
  }

  std::vector<FontFace> faces;
  std::map<std::string, std::set<std::string>> langs;
  std::map<std::string, std::vector<int>> pixels;
  std::map<std::string, std::string> matches;
  int listed = 0;  // how often the faces were listed
};

// The first family `fc-match` names for `name`; "" when it names none.
inline std::string FcMatchFamily(const std::string& name) {
  std::string command = "fc-match -f '%{family[0]}' '" + name + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char buffer[256] = "";
  size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  return std::string(buffer, n);
}

}  // namespace fonttest

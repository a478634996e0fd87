// Every call in the client's sources that reads or writes a setting by its
// named id uses an accessor of the setting's kind in the catalogue.  The
// store ends a strict run at such a call when it runs (config.h); this walk
// finds the calls on paths that no test runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/settings/settingscatalogue.h"
#include "tests/fixtures/text_file.h"

namespace {

const std::string kSourceDir = KV_SOURCE_DIR;

// The names of settingids.h's setting namespace and their ids.
std::map<std::string, int> SettingNames() {
  std::string text = kvtest::ReadTextFile(kSourceDir + "/client/settings/settingids.h");
  text = text.substr(text.find("namespace setting {"));
  std::map<std::string, int> names;
  std::regex entry(R"(\b(k\w+)\s*=\s*(\d+),)");
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
    names.emplace((*it)[1], std::stoi((*it)[2]));
  return names;
}

std::map<int, SettingKind> CatalogueKinds() {
  int count = 0;
  const SettingDefinition* rows = SettingCatalogue(&count);
  std::map<int, SettingKind> kinds;
  for (int i = 0; i < count; ++i) kinds[rows[i].id] = rows[i].kind;
  return kinds;
}

// The kinds each accessor serves, as the item kinds define them, with the
// one-line wrappers of the terminal view and the debug log.
const std::map<std::string, std::set<SettingKind>>& Accessors() {
  static const std::map<std::string, std::set<SettingKind>> table = {
      {"GetBool", {KIND_BOOL}},
      {"LookupBool", {KIND_BOOL}},
      {"SetBool", {KIND_BOOL}},
      {"SettingBool", {KIND_BOOL}},
      {"BoolSetting", {KIND_BOOL}},
      {"GetInt", {KIND_INT}},
      {"LookupInt", {KIND_INT}},
      {"LookupUInt", {KIND_INT}},
      {"SetInt", {KIND_INT}},
      {"SetUInt", {KIND_INT}},
      {"SettingInt", {KIND_INT}},
      {"GetString", {KIND_BOOL, KIND_INT, KIND_STRING}},
      {"GetCString", {KIND_BOOL, KIND_INT, KIND_STRING}},
      {"SettingText", {KIND_BOOL, KIND_INT, KIND_STRING}},
      {"SetString", {KIND_BOOL, KIND_STRING}},
      {"GetColor", {KIND_COLOR}},
      {"SetColor", {KIND_COLOR}},
      {"ListAdd", {KIND_LIST}},
      {"ListSetAt", {KIND_LIST}},
      {"ListRemoveAt", {KIND_LIST}},
      {"ListGetAt", {KIND_LIST}},
      {"ListRemoveAll", {KIND_LIST}},
      {"ListGetCount", {KIND_LIST}},
  };
  return table;
}

struct Scan {
  int calls = 0;
  std::vector<std::string> faults;
};

void ScanText(const std::string& file, const std::string& text,
              const std::map<std::string, int>& names, const std::map<int, SettingKind>& kinds,
              Scan* scan) {
  static const std::regex call(R"(\b([A-Z]\w*)\(\s*(?:setting::)?(k\w+)\b)");
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    for (std::sregex_iterator it(line.begin(), line.end(), call), end; it != end; ++it) {
      auto accessor = Accessors().find((*it)[1]);
      auto name = names.find((*it)[2]);
      if (accessor == Accessors().end() || name == names.end()) continue;
      auto kind = kinds.find(name->second);
      if (kind == kinds.end()) continue;
      ++scan->calls;
      if (!accessor->second.count(kind->second))
        scan->faults.push_back(file + ":" + std::to_string(number) + ": " + accessor->first +
                               "(" + name->first + ")");
    }
  }
}

void ScanTree(const std::string& dir, const std::string& rel,
              const std::map<std::string, int>& names, const std::map<int, SettingKind>& kinds,
              Scan* scan) {
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  while (dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    std::string path = dir + "/" + entry;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ScanTree(path, rel + "/" + entry, names, kinds, scan);
    } else if (entry.size() > 3 && (entry.rfind(".cc") == entry.size() - 3 ||
                                    entry.rfind(".h") == entry.size() - 2)) {
      ScanText(rel + "/" + entry, kvtest::ReadTextFile(path), names, kinds, scan);
    }
  }
  closedir(d);
}

TEST(SettingKinds, EveryNamedSettingIsReadAndWrittenWithAnAccessorOfItsKind) {
  std::map<std::string, int> names = SettingNames();
  std::map<int, SettingKind> kinds = CatalogueKinds();
  ASSERT_EQ(names.at("kFileTransferLocalFavorites"), 3162);

  // The walk sees a fault of the class it looks for.
  Scan planted;
  ScanText("planted.cc",
           "  if (store->GetCString(setting::kFileTransferLocalFavorites).empty())\n"
           "  mask = Settings().GetInt(kSecurityMaskDisabled) != 0;\n"
           "  n = store->ListGetCount(setting::kFileTransferLocalFavorites);\n",
           names, kinds, &planted);
  EXPECT_EQ(planted.calls, 3);
  EXPECT_EQ(planted.faults,
            (std::vector<std::string>{"planted.cc:1: GetCString(kFileTransferLocalFavorites)",
                                      "planted.cc:2: GetInt(kSecurityMaskDisabled)"}));

  Scan scan;
  ScanTree(kSourceDir + "/client", "client", names, kinds, &scan);
  EXPECT_GT(scan.calls, 150);  // the walk reached the sources
  EXPECT_TRUE(scan.faults.empty()) << ::testing::PrintToString(scan.faults);
}

}  // namespace

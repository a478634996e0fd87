// Path splitting, joining and lexical normalisation with "/" separators.
#include "platform/pathutil.h"

#include <cstring>
#include <vector>

// Works out parts of paths from their characters, so links and missing files play no role. DirName
// and DirNameOrEmpty differ only in the default they set before calling SplitPath, which leaves it
// alone when there is no slash. IsPathBelow rests on NormalizePath, which reduces both of its
// paths to one spelling before they are compared.
int SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return 0;
  if (folder) *folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  if (name) *name = path.substr(slash + 1);
  return 1;
}

std::string DirName(const std::string& path) {
  std::string folder = ".";
  SplitPath(path, &folder, nullptr);
  return folder;
}

std::string BaseName(const std::string& path) { return path.substr(BaseNameOffset(path)); }

std::string GetFileNamePart(const std::string& path) { return BaseName(path); }

size_t BaseNameOffset(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string DirNameOrEmpty(const std::string& path) {
  std::string folder;
  SplitPath(path, &folder, nullptr);
  return folder;
}

std::string BaseNameAnySeparator(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

const char* FindTrailingSeparator(const char* path) {
  if (!path || !*path) return nullptr;
  const char* last = path + std::strlen(path) - 1;
  return *last == '/' ? last : nullptr;
}

std::string StripTrailingSeparator(const char* path) {
  if (!path) return std::string();
  std::string text(path);
  // The size test keeps "/" whole. Just one separator goes, so "a//" becomes "a/".
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string NormalizePath(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels only a real name before it. "a/../../b" drops "a", keeps the second ".."
      // and ends as "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? std::string(".") : out;
}

bool IsPathBelow(const std::string& path, const std::string& folder) {
  const std::string p = NormalizePath(path);
  const std::string f = NormalizePath(folder);
  // The root already ends in its separator, so the general test below, which looks for one just
  // after the folder, would miss "/a".
  if (f == "/") return p.size() > 1 && p[0] == '/';
  if (f == ".") return p != "." && p[0] != '/' && p != ".." && p.compare(0, 3, "../") != 0;
  // The byte after the folder must be a separator: "/a/bc" is not below "/a/b", because p[4] is
  // "c".
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

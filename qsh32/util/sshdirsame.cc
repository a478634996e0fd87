// Folder paths compared on their text.
#include "qsh32/util/sshdirsame.h"

#include <string>

namespace {

// The path with each run of "/" made one and a trailing "/" dropped (the
// root stays "/").
std::string Canonical(const char *path) {
  std::string out;
  if (!path)
    return out;
  for (const char *p = path; *p; ++p) {
    if (*p == '/' && !out.empty() && out.back() == '/')
      continue;
    out.push_back(*p);
  }
  if (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out;
}

} // namespace

int ssh_directory_is_same(const char *a, const char *b) {
  return Canonical(a) == Canonical(b) ? 1 : 0;
}

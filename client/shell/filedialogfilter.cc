// The toolkit form of the string table's file-dialog filters.
#include "client/shell/filedialogfilter.h"

std::string FileDialogWildcard(const std::string& filter) {
  std::string text = filter;
  while (!text.empty() && text.back() == '|') text.pop_back();
  // "*.*" means every file; the toolkit's "*.*" would hide names without a dot.
  std::string wildcard;
  size_t field = 0;
  for (size_t start = 0; start <= text.size(); ++field) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (field % 2 == 1 && part == "*.*") part = "*";
    wildcard += (field ? "|" : "") + part;
    start = end + 1;
  }
  return wildcard;
}

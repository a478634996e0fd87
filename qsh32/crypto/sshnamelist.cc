// Comma-separated algorithm name lists.
#include "qsh32/crypto/sshnamelist.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qsh32/crypto/sshcrypto_internal.h"

using sshcrypto::join_list;
using sshcrypto::split_list;

// Splits, joins, intersects and filters comma-separated algorithm names. The functions on C
// strings parse with split_list, gather the surviving names in a vector and return the text from
// join_list. Order in the result follows the first list, which matters where a list expresses
// preference.
std::vector<std::string> ssh_name_list_split(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  // Equality is allowed for an empty list or one ending in a comma; that last pass adds nothing
  // and moves start past the end, which stops the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    // Empty names are dropped, so "a,,b," gives a and b.
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

std::string ssh_name_list_join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) {
    if (!text.empty()) text += ',';
    text += n;
  }
  return text;
}

bool ssh_name_list_contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

char* ssh_snlist_intersection(const char* a, const char* b) {
  std::vector<std::string> bs = split_list(b);
  std::vector<std::string> out;
  // Names must match in letter case too, and a name repeated in a is kept once.
  for (const std::string& n : split_list(a))
    if (ssh_name_list_contains(bs, n) && !ssh_name_list_contains(out, n)) out.push_back(n);
  return join_list(out);
}

char* ssh_name_list_intersection(const char* a, const char* b) {
  std::vector<std::string> bs = split_list(b);
  std::vector<std::string> out;
  for (const std::string& n : split_list(a)) {
    for (const std::string& m : bs) {
      if (strcasecmp(n.c_str(), m.c_str()) == 0) {
        // The spelling comes from b: "AES128-CBC" against "aes128-cbc" gives "aes128-cbc".
        // Checking m rather than n also keeps case variants in a from adding it twice.
        if (!ssh_name_list_contains(out, m)) out.push_back(m);
        break;
      }
    }
  }
  return join_list(out);
}

char* ssh_cipher_list_exclude(const char* list, const char* name) {
  std::vector<std::string> out;
  // Removes every exact, case-sensitive occurrence; a null name removes nothing.
  for (const std::string& n : split_list(list))
    if (!name || n != name) out.push_back(n);
  return join_list(out);
}

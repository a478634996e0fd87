// Comma-separated algorithm name lists.
#include "qsh32/crypto/sshnamelist.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qsh32/crypto/sshcrypto_internal.h"

using sshcrypto::join_list;
using sshcrypto::split_list;

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

char* ssh_snlist_intersection(const char* a, const char* b) {
  std::vector<std::string> bs = split_list(b);
  std::vector<std::string> out;
  for (const std::string& n : split_list(a))
    if (contains(bs, n) && !contains(out, n)) out.push_back(n);
  return join_list(out);
}

char* ssh_name_list_intersection(const char* a, const char* b) {
  std::vector<std::string> bs = split_list(b);
  std::vector<std::string> out;
  for (const std::string& n : split_list(a)) {
    for (const std::string& m : bs) {
      if (strcasecmp(n.c_str(), m.c_str()) == 0) {
        if (!contains(out, m)) out.push_back(m);
        break;
      }
    }
  }
  return join_list(out);
}

char* ssh_cipher_list_exclude(const char* list, const char* name) {
  std::vector<std::string> out;
  for (const std::string& n : split_list(list))
    if (!name || n != name) out.push_back(n);
  return join_list(out);
}

// Fuzz target for the wildcard matcher: the input up to the first newline
// is the pattern, the rest the text.  The result must agree with a plain
// table-driven matcher, and an escaped text must match exactly itself.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshmatch.h"

namespace {

// The pattern as tokens: -1 any run, -2 any byte, else the byte itself.
std::vector<int> Tokens(const std::string& p) {
  std::vector<int> out;
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == '*')
      out.push_back(-1);
    else if (p[i] == '?')
      out.push_back(-2);
    else if (p[i] == '\\' && i + 1 < p.size())
      out.push_back(static_cast<unsigned char>(p[++i]));
    else
      out.push_back(static_cast<unsigned char>(p[i]));
  }
  return out;
}

// match[i][j]: text from i matches tokens from j.
bool TableMatch(const std::string& t, const std::string& p) {
  std::vector<int> tok = Tokens(p);
  std::vector<std::vector<char>> m(t.size() + 1, std::vector<char>(tok.size() + 1, 0));
  m[t.size()][tok.size()] = 1;
  for (size_t i = t.size() + 1; i-- > 0;) {
    for (size_t j = tok.size(); j-- > 0;) {
      if (tok[j] == -1)
        m[i][j] = m[i][j + 1] || (i < t.size() && m[i + 1][j]);
      else if (i == t.size())
        m[i][j] = 0;
      else if (tok[j] == -2)
        m[i][j] = m[i + 1][j + 1];
      else
        m[i][j] = static_cast<unsigned char>(t[i]) == tok[j] && m[i + 1][j + 1];
    }
  }
  return m[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  // C strings end at the first NUL, as they would for the callers.
  input = input.substr(0, input.find('\0'));
  size_t cut = input.find('\n');
  std::string pattern = input.substr(0, cut);
  std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  if (ssh_match_pattern(text.c_str(), pattern.c_str()) != TableMatch(text, pattern)) abort();
  char* escaped = ssh_match_escape(text.c_str());
  if (!ssh_match_pattern(text.c_str(), escaped)) abort();
  std::string longer = text + "x";
  if (ssh_match_pattern(longer.c_str(), escaped)) abort();
  ssh_xfree(escaped);
  return 0;
}

// Fuzz target for the pattern translators: the first byte chooses the
// syntax, the rest up to the first newline is the pattern and what follows
// is the text that is matched.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshregex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static SshRegexContext context = ssh_regex_create_context();
  int syntax = data[0] % 3;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = rest.find('\n');
  std::string pattern = rest.substr(0, cut);
  std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  // C strings end at the first NUL, as they would for the callers.
  SshRegexMatcher regex = ssh_regex_create(context, pattern.c_str(), syntax);
  if (!regex) return 0;
  ssh_regex_match_cstr(regex, text.c_str());
  for (int n = 0; n < 12; ++n) ssh_xfree(ssh_regex_get_submatch(regex, n));
  ssh_regex_match_cstr_whole(regex, text.c_str());
  ssh_regex_match_cstr_prefix(regex, text.c_str());
  ssh_regex_free(regex);
  return 0;
}

// Fuzz target for the token configuration page's reading of "Providers":
// the input is the list's entries, one a line, and the first line is also
// taken as an initialization string that the provider dialog takes apart.
// Saving what was loaded and loading again gives the same rows and the
// same entries kept behind them; the parts of an initialization string
// rebuild a string that gives the same parts when they hold no bracket or
// part name.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "client/keys/ekconfig.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"

namespace {

bool Plain(const std::string& s) {
  return s.find_first_of("()") == std::string::npos && s.find("dll") == std::string::npos &&
         s.find("slots") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (InitDefaultSettings(), true);
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));

  CConfig store(*GetSettings());
  store.ListRemoveAll(setting::kProviders);
  size_t start = 0;
  for (size_t end; start <= text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    store.ListAdd(setting::kProviders, text.substr(start, end - start).c_str());
  }
  EkProviderList first = LoadEkProviders(&store);
  SaveEkProviders(first.rows, first.kept, &store);
  EkProviderList again = LoadEkProviders(&store);
  if (!(again.rows == first.rows) || again.kept != first.kept) abort();

  const std::string init = text.substr(0, text.find('\n'));
  Pkcs11InitParts parts;
  ParsePkcs11InitString(init, &parts);
  if (!parts.extra.empty() && parts.extra[0] == ' ') abort();
  if (Plain(parts.dll) && Plain(parts.slots) && Plain(parts.extra)) {
    Pkcs11InitParts reread;
    ParsePkcs11InitString(BuildPkcs11InitString(parts.dll, parts.slots, parts.extra), &reread);
    const std::string slots = parts.slots.empty() ? "0" : parts.slots;
    if (reread.dll != parts.dll || reread.slots != slots) abort();
  }
  return 0;
}

// The PKCS #11 initialization string and the "Providers" entries of the
// configuration page.
#include "client/keys/ekconfig.h"

#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"

// Builds and parses the PKCS #11 initialization string and moves provider entries between the
// settings store and the configuration page. Parsing reads the bracketed module and slot values
// first, then removes exactly those pieces to find the remaining parameters. Loading splits the
// stored list into readable rows and untouched entries, and saving writes both back in that order.
const char kEkTypePkcs11[] = "PKCS #11";

std::string BuildPkcs11InitString(const std::string& dll, const std::string& slots,
                                  const std::string& extra) {
  return "dll(" + dll + ") slots(" + (slots.empty() ? std::string("0") : slots) + ") " + extra;
}

namespace {

// The text between "(" and ")" after the first `word`.
bool ParseBracketed(const std::string& s, const char* word, std::string* value) {
  size_t at = s.find(word);
  if (at == std::string::npos) return false;
  // The search starts at the word, so text before the bracket is skipped: "slots (0,1)" gives
  // "0,1".
  size_t open = s.find('(', at);
  if (open == std::string::npos) return false;
  size_t close = s.find(')', open);
  if (close == std::string::npos) return false;
  *value = s.substr(open + 1, close - open - 1);
  return true;
}

void EraseFirst(std::string* s, const std::string& part) {
  size_t at = s->find(part);
  if (at != std::string::npos) s->erase(at, part.size());
}

}  // namespace

bool ParseDll(const std::string& init_string, std::string* dll) {
  return ParseBracketed(init_string, "dll", dll);
}

bool ParseSlots(const std::string& init_string, std::string* slots) {
  return ParseBracketed(init_string, "slots", slots);
}

std::string ParseAdditional(const std::string& init_string, const std::string& dll,
                            const std::string& slots) {
  std::string rest = init_string;
  EraseFirst(&rest, "dll(" + dll + ")");
  EraseFirst(&rest, "slots(" + slots + ")");
  // For "dll(a.dll) slots(0) foo" two blanks and "foo" remain, giving "foo"; only blanks give "".
  size_t first = rest.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : rest.substr(first);
}

void ParsePkcs11InitString(const std::string& init_string, Pkcs11InitParts* parts) {
  ParseDll(init_string, &parts->dll);
  ParseSlots(init_string, &parts->slots);
  // Must come last, as it removes the values just parsed.
  parts->extra = ParseAdditional(init_string, parts->dll, parts->slots);
}

const char* EkEnabledText(bool enabled) { return enabled ? "Yes" : "No"; }

bool EkEnabledFromText(const std::string& text) { return text == "Yes"; }

EkProviderList LoadEkProviders(const CConfig* store) {
  EkProviderList list;
  if (!store) store = GetSettings();
  if (!store) return list;
  int n = 0;
  for (EkProviderRow row; GetProvider(n, &row.type, &row.init_string, &row.enabled, store); ++n)
    list.rows.push_back(row);
  // Continues at the index where reading stopped: with five entries and the third unreadable, two
  // become rows and three are kept.
  for (const char* entry; (entry = store->ListGetAt(setting::kProviders, n)) != nullptr; ++n)
    list.kept.push_back(entry);
  return list;
}

void SaveEkProviders(const std::vector<EkProviderRow>& rows, const std::vector<std::string>& kept,
                     CConfig* store) {
  if (!store) return;
  // The list is emptied first, so anything missing from both rows and kept is lost.
  store->ListRemoveAll(setting::kProviders);
  for (const EkProviderRow& row : rows) {
    // An enabled row reads like "PKCS #11=dll(a.dll) slots(0) =1".
    std::string entry = row.type + "=" + row.init_string + "=" + (row.enabled ? "1" : "0");
    store->ListAdd(setting::kProviders, entry.c_str());
  }
  for (const std::string& entry : kept) store->ListAdd(setting::kProviders, entry.c_str());
}

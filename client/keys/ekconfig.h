// The token provider configuration: the PKCS #11 initialization string put
// together from a module, a slot list and further parameters and taken
// apart again, and the "Providers" entries as the configuration page shows
// and stores them.
#pragma once

#include <string>
#include <vector>

class CConfig;

// The one provider type the provider dialog offers.
extern const char kEkTypePkcs11[];  // "PKCS #11"

// "dll(<dll>) slots(<slots>) " and then `extra` as typed; an empty slot
// list counts as "0".
std::string BuildPkcs11InitString(const std::string& dll, const std::string& slots,
                                  const std::string& extra);
// The text between the parentheses after the first "dll" (ParseDll) or
// "slots" (ParseSlots): the first "(" after the word, then the first ")"
// after that.  False, and *value untouched, when one of the three is
// missing.
bool ParseDll(const std::string& init_string, std::string* dll);
bool ParseSlots(const std::string& init_string, std::string* slots);
// The initialization string without the first "dll(<dll>)" and the first
// "slots(<slots>)" (each only when found), leading blanks removed.
std::string ParseAdditional(const std::string& init_string, const std::string& dll,
                            const std::string& slots);

// The parts of an initialization string as the provider dialog fills its
// fields: each part that is not found keeps the value it had.
struct Pkcs11InitParts {
  std::string dll;
  std::string slots;
  std::string extra;
};
void ParsePkcs11InitString(const std::string& init_string, Pkcs11InitParts* parts);

// One row of the configuration page.
struct EkProviderRow {
  std::string type;
  std::string init_string;
  bool enabled = true;
  bool operator==(const EkProviderRow& o) const {
    return type == o.type && init_string == o.init_string && enabled == o.enabled;
  }
};
// The third column's text: "Yes" or "No"; a row reads as enabled when
// that text is exactly "Yes".
const char* EkEnabledText(bool enabled);
bool EkEnabledFromText(const std::string& text);

// What the page loads from "Providers": the rows it shows (every entry up
// to the first unreadable one) and, verbatim, the entries from that one on,
// which a save writes back after the shown rows.
struct EkProviderList {
  std::vector<EkProviderRow> rows;
  std::vector<std::string> kept;
};
// Store null: the global store.
EkProviderList LoadEkProviders(const CConfig* store = nullptr);
// Replaces "Providers" in `store` with the rows ("type=init=1|0") and then
// the kept entries.
void SaveEkProviders(const std::vector<EkProviderRow>& rows, const std::vector<std::string>& kept,
                     CConfig* store);

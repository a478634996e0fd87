// What the Ciphers and Hmac settings page does apart from its window: the
// rows of its cipher and MAC check lists for the configured texts
// (`Ciphers`, `HmacAlgorithms`), and the texts the checked rows give back.
//
// Every name the library offers is a row; the configured names that the
// list holds (compared without regard to case) are moved to the top in the
// configured order, checked and in the configured spelling; configured
// names the library does not offer are dropped.  Example, with a default
// list "A,B,C" and the configured text "b,A":
//
//   rows b (checked), A (checked), C        checked names "b,A"
//
// Where the offered names come from is a CipherListSource: the library's
// lists, or a test's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CConfig;

struct CipherListSource {
  // The default cipher list, comma-separated, in the library's order.
  std::function<std::string()> default_ciphers;
  // Whether the library supports the cipher (asked for "des").
  std::function<bool(const std::string& name)> cipher_supported;
  // The supported MACs, comma-separated.
  std::function<std::string()> supported_macs;
};

// The library's lists (they follow its FIPS mode at once).
CipherListSource LibraryCipherListSource();

struct CheckListRow {
  std::string text;
  bool checked = false;

  bool operator==(const CheckListRow& other) const {
    return text == other.text && checked == other.checked;
  }
};

// The MACs the page offers at most, in this spelling.
extern const char kOfferedMacs[];

// The cipher rows: the default list, then "des" when the library supports
// it, with the configured names placed.
std::vector<CheckListRow> CipherListRows(const CipherListSource& source,
                                         const std::string& configured);
// The MAC rows: the supported MACs that are also in kOfferedMacs, with the
// configured names placed.
std::vector<CheckListRow> MacListRows(const CipherListSource& source,
                                      const std::string& configured);
// Places the configured names (comma-separated) on top of unchecked rows,
// as described above.  A name given twice is placed once.
void PlaceConfiguredNames(const std::string& configured, std::vector<CheckListRow>* rows);
// The texts of the checked rows from the top, joined with ",".
std::string CheckedNames(const std::vector<CheckListRow>& rows);

// The longest stored list text the page reads.
constexpr size_t kCipherListTextMax = 256;

// The text the page saves, unchanged, for a stored list text: its checked
// rows (names the library does not offer dropped).
std::string CipherListInPageForm(const CipherListSource& source, const std::string& stored);
std::string MacListInPageForm(const CipherListSource& source, const std::string& stored);

// Rewrites the `Ciphers` and `HmacAlgorithms` texts as the page saves them
// unchanged, so that a store holding names the library does not offer (the
// default cipher list names "twofish") compares equal to what the page
// writes back.
void WriteCipherListsInPageForm(CConfig* store, const CipherListSource& source);

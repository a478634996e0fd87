/*
 * Builds the cipher and MAC check-list rows from the offered names and a configured text, and
 * turns the checked rows back into a text. Offered names start as unchecked rows,
 * PlaceConfiguredNames moves the configured ones up and checks them, and CheckedNames joins what
 * is checked. The page-form functions run that whole round trip on a stored text, so their result
 * holds offered names only. The library is reached through a CipherListSource for the lists, while
 * splitting, joining and intersecting are called directly.
 */
#include "client/settingsdlg/cipherlist.h"

#include <strings.h>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshnamelist.h"

namespace {

// Takes over a heap text of the library.
std::string TakeText(char* text) {
  // The text is copied before the heap block is released, so callers hold no library memory; a
  // null text gives "".
  std::string taken = text ? text : "";
  ssh_xfree(text);
  return taken;
}

std::vector<CheckListRow> UncheckedRows(const std::vector<std::string>& names) {
  std::vector<CheckListRow> rows;
  for (const std::string& name : names) rows.push_back({name, false});
  return rows;
}

}  // namespace

const char kOfferedMacs[] = "hmac-sha1,hmac-md5";

CipherListSource LibraryCipherListSource() {
  CipherListSource source;
  source.default_ciphers = [] { return TakeText(ssh_cipher_get_default_cipher_list()); };
  source.cipher_supported = [](const std::string& name) {
    return ssh_cipher_supported(name.c_str()) != 0;
  };
  source.supported_macs = [] { return TakeText(ssh_mac_get_supported()); };
  return source;
}

void PlaceConfiguredNames(const std::string& configured, std::vector<CheckListRow>* rows) {
  // Rows 0 to placed - 1 are the checked ones, in configured order. With A,B,C and "b,A", b
  // matches row 1 and moves to 0 (b,A,C), then A matches row 1 and goes back in at 1, checked.
  size_t placed = 0;
  for (const std::string& name : ssh_name_list_split(configured)) {
    for (size_t i = 0; i < rows->size(); ++i) {
      if (strcasecmp((*rows)[i].text.c_str(), name.c_str()) != 0) continue;
      // A name given again finds its own row among the placed ones: it
      // stays where it is, so that the checked rows stay on top.
      if (i >= placed) {
        // Because i is not below placed, erasing row i leaves the insert position valid and the
        // rows already placed unmoved.
        rows->erase(rows->begin() + static_cast<long>(i));
        rows->insert(rows->begin() + static_cast<long>(placed), {name, true});
        ++placed;
      }
      break;
    }
  }
}

std::vector<CheckListRow> CipherListRows(const CipherListSource& source,
                                         const std::string& configured) {
  // A source function that is not set counts as "not supported" here, and as an empty list for the
  // names below.
  bool des = source.cipher_supported && source.cipher_supported("des");
  std::vector<std::string> names =
      ssh_name_list_split(source.default_ciphers ? source.default_ciphers() : std::string());
  if (des) names.push_back("des");
  std::vector<CheckListRow> rows = UncheckedRows(names);
  PlaceConfiguredNames(configured, &rows);
  return rows;
}

std::vector<CheckListRow> MacListRows(const CipherListSource& source,
                                      const std::string& configured) {
  std::string supported = source.supported_macs ? source.supported_macs() : std::string();
  std::vector<CheckListRow> rows = UncheckedRows(
      ssh_name_list_split(TakeText(ssh_name_list_intersection(supported.c_str(), kOfferedMacs))));
  PlaceConfiguredNames(configured, &rows);
  return rows;
}

std::string CheckedNames(const std::vector<CheckListRow>& rows) {
  std::vector<std::string> names;
  for (const CheckListRow& row : rows)
    if (row.checked) names.push_back(row.text);
  return ssh_name_list_join(names);
}

std::string CipherListInPageForm(const CipherListSource& source, const std::string& stored) {
  // The cut counts bytes and takes no notice of commas: a name that crosses byte 256 is compared
  // in its shortened form.
  return CheckedNames(CipherListRows(source, stored.substr(0, kCipherListTextMax)));
}

std::string MacListInPageForm(const CipherListSource& source, const std::string& stored) {
  return CheckedNames(MacListRows(source, stored.substr(0, kCipherListTextMax)));
}

void WriteCipherListsInPageForm(CConfig* store, const CipherListSource& source) {
  store->SetString(setting::kCiphers,
                   CipherListInPageForm(source, store->GetCString(setting::kCiphers)).c_str());
  store->SetString(setting::kHmacAlgorithms,
                   MacListInPageForm(source, store->GetCString(setting::kHmacAlgorithms)).c_str());
}

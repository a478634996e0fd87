// The PKI pages' settings: the LDAP servers list and the certificates
// page's check boxes.
#include "client/keys/pkipages.h"

#include <stdlib.h>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"

std::vector<std::string> SplitPkiLdapServers(const std::string& text) {
  std::vector<std::string> items;
  std::string field;
  for (int n = 0; GetListField(n, text, &field, ','); ++n) items.push_back(field);
  return items;
}

// The items "a", "" and "b" give "a,,b". Nothing is escaped, so an item with a comma in it comes
// back as two items, and an empty last item is lost on the next read.
std::string JoinPkiLdapServers(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text += ',';
    text += items[i];
  }
  return text;
}

std::vector<std::string> ReadPkiLdapServers(const CConfig& store) {
  // As much as a settings file keeps of one text.
  std::vector<char> text(CConfig::kEntryBuffer);
  // The vector starts zeroed, so a text that GetString leaves untouched reads as an empty list.
  store.GetString(setting::kPkiLdapServers, text.data(), text.size());
  return SplitPkiLdapServers(text.data());
}

void WritePkiLdapServers(CConfig* store, const std::vector<std::string>& items) {
  store->SetString(setting::kPkiLdapServers, JoinPkiLdapServers(items).c_str());
}

CertificatePageSettings ReadCertificatePageSettings(const CConfig& store) {
  CertificatePageSettings settings;
  settings.disable_crls = store.GetBool(setting::kDisableCRLs);
  settings.include_system_cas = store.GetBool(setting::kPKIIncludeSystemCAs);
  return settings;
}

void WriteCertificatePageSettings(CConfig* store, const CertificatePageSettings& settings) {
  store->SetBool(setting::kDisableCRLs, settings.disable_crls);
  store->SetBool(setting::kPKIIncludeSystemCAs, settings.include_system_cas);
}

std::string ImportStartFolder(const CConfig& store) {
  std::string folder = store.GetCString(setting::kImportDirectory);
  // The literal is a single backslash, the stored default. Without HOME in the environment the
  // folder is "/", since a null pointer must not be assigned to the string.
  if (folder.empty() || folder == "\\") {
    const char* home = getenv("HOME");
    folder = home ? home : "/";
  }
  return folder;
}

// The settings of the PKI pages: the LDAP servers list (PkiLdapServers,
// the URLs joined by "," with no blanks) and the certificates page's two
// check boxes.  No windows here.
#pragma once

#include <string>
#include <vector>

class CConfig;

// The items of a stored list: the fields between the commas in order,
// ending at the first missing one (an empty last field ends the list; an
// empty field between two commas is an empty item).
std::vector<std::string> SplitPkiLdapServers(const std::string& text);
// The items joined by ",".
std::string JoinPkiLdapServers(const std::vector<std::string>& items);

// The stored list, read whole (no length cut, so a long list survives the
// next save).
std::vector<std::string> ReadPkiLdapServers(const CConfig& store);
void WritePkiLdapServers(CConfig* store, const std::vector<std::string>& items);

// The certificates page's settings.
struct CertificatePageSettings {
  bool disable_crls = false;        // DisableCRLs
  bool include_system_cas = false;  // PKIIncludeSystemCAs
};
CertificatePageSettings ReadCertificatePageSettings(const CConfig& store);
void WriteCertificatePageSettings(CConfig* store, const CertificatePageSettings& settings);

// The folder an import dialog starts in: ImportDirectory, with the stored
// default "\" (and an empty value) meaning the home folder.
std::string ImportStartFolder(const CConfig& store);

// The PKI object's record, shared by the files of the PKI module (the
// certificate checks of sshpki.cc and the certificate-to-account mapping).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshpki.h"
#include "qsh32/crypto/sshcm.h"
#include "qsh32/crypto/sshx509.h"

// Frees the mapping's part of a PKI object (sshpkimap.cc).
struct SshPkiAuthorizationFree {
  void operator()(struct SshPkiAuthorizationRec* authorization) const;
};

struct SshPkiRec {
  // The certificate manager: its cache holds the trusted CAs, the CRLs and
  // the certificates checked; owned.
  SshCMContext cm = nullptr;
  int valid = 1;
  int block_counter = 0;

  // The trusted CA certificates added through ssh_pki_add_ca_certificate
  // (DER, and whether their revocation lists are skipped), for the
  // questions the object answers about itself.
  struct CaEntry {
    std::vector<unsigned char> der;
    int no_crl = 0;
  };
  std::vector<CaEntry> cas;
  bool ocsp = false;
  bool http = false;
  bool ldap = false;
  std::string ldap_servers;
  std::string socks_server;
  std::string http_proxy;

  // The certificate-to-account mapping: its blocks and running
  // authorizations (sshpkimap.cc); freed before the manager.
  std::unique_ptr<struct SshPkiAuthorizationRec, SshPkiAuthorizationFree> authorization;
};

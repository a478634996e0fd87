// The PKI object's record, shared by the files of the PKI module (the
// certificate checks of sshpki.cc and the certificate-to-account mapping).
#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshpki.h"
#include "qsh32/crypto/sshcm.h"
#include "qsh32/crypto/sshx509.h"

namespace sshpki {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

}  // namespace sshpki

struct SshPkiRec {
  sshpki::X509StorePtr store;
  int valid = 1;
  int block_counter = 0;
  // The CA certificates whose revocation lists are not checked.
  std::vector<sshpki::X509Ptr> non_crl_issuers;
  bool ocsp = false;
  bool http = false;
  bool ldap = false;
  std::string ldap_servers;
  std::string socks_server;
  std::string http_proxy;

  // The certificate manager (replaces the store above).
  SshCMContext cm = nullptr;

  // The running authorization of the certificate-to-account mapping: its
  // blocks and state live here; the mapping's own types are its file's.
  struct SshPkiAuthorizationRec* authorization = nullptr;
};

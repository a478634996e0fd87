// The certificate manager's records, shared by its files: the cache and
// searches (sshcm.cc), the HTTP and OCSP fetches (sshcmedb.cc) and the
// LDAP worker (sshcmldap.cc).  Not for use outside qsh32/crypto.
#pragma once

#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/crypto/sshcm.h"
#include "qsh32/crypto/sshcrypto_internal.h"

namespace sshcm {

struct X509CrlFree {
  void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
using UniqueCrl = std::unique_ptr<X509_CRL, X509CrlFree>;
struct X509StoreFree {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
using UniqueStore = std::unique_ptr<X509_STORE, X509StoreFree>;

struct Search;

// How a fetch ended.
enum class FetchResult { kOk, kTimeout, kFailed };

// A CRL or OCSP fetch of a search, for the certificate at one place of
// its chain.
struct Fetch {
  Search* search = nullptr;
  SshCMContext cm = nullptr;
  bool ocsp = false;
  sshcrypto::UniqueX509 subject;  // the certificate whose status is asked
  sshcrypto::UniqueX509 issuer;   // its issuer (signs the CRL or the answer)
  std::vector<std::string> sources;  // CRL sources left to try (URLs)
  std::string ocsp_request;          // the OCSP request sent (DER)
  uint32_t failures = 0;             // fetch bits of the sources that failed
  SshOperationHandle op = nullptr;   // the running request
};

}  // namespace sshcm

struct SshCMCertificateRec {
  SshCMContext cm = nullptr;
  std::string der;
  sshcrypto::UniqueX509 x509;
  bool trusted = false;
  int crl_issuer = -1;  // -1 not said (revocation lists required), 0 not checked, 1 required
  SshMPInteger trusted_set = nullptr;  // owned; NULL: in no set
  unsigned int cache_id = 0;           // of the cached certificate (also after ALREADY_EXISTS)
  bool cached = false;                 // the cache owns this object

  ~SshCMCertificateRec();
};

struct SshCMContextRec {
  // The cache: certificates in the order they came, found by DER, by id
  // and by their OpenSSL object.
  std::vector<std::unique_ptr<SshCMCertificateRec>> certs;
  std::map<std::string, SshCMCertificateRec*> by_der;
  std::map<unsigned int, SshCMCertificateRec*> by_id;
  std::unordered_map<const X509*, SshCMCertificateRec*> by_x509;
  unsigned int next_id = 1;

  struct Crl {
    std::string der;
    sshcm::UniqueCrl crl;
  };
  std::vector<Crl> crls;

  // An empty store: the anchors, certificates and CRLs of a search are
  // handed to its verification context directly.
  sshcm::UniqueStore store;

  // The external databases and the network they reach.
  bool ocsp = false;
  bool http = false;
  bool ldap = false;
  std::vector<std::string> ldap_servers;  // "ldap://host:port"
  std::string socks_server;
  std::string http_proxy;
  unsigned int timeout_msecs = 15000;

  std::vector<sshcm::Search*> searches;
  bool freeing = false;
};

namespace sshcm {

// Adds a fetched CRL (DER or PEM) to the cache when it is new and
// signed by issuer; false when it is not such a CRL.
bool AddFetchedCrl(SshCMContext cm, const unsigned char* data, size_t len, X509* issuer);

// A fetch ended: the search goes on (sshcm.cc).  Called from the event
// loop; the fetch is freed by it.  revoked is set by an OCSP answer that
// says the certificate is revoked, good by one that says it is not.
void FetchDone(Fetch* fetch, FetchResult result, bool good, bool revoked);

// Starts a fetch on the event loop (sshcmedb.cc): an OCSP request, or the
// next CRL source of fetch->sources.  false when nothing could be started.
bool StartFetch(Fetch* fetch);

// The OCSP responder URLs (http://) of a certificate's authority
// information access, and its CRL distribution point URLs.
std::vector<std::string> OcspUrls(X509* cert);
std::vector<std::string> CrlDistributionPoints(X509* cert);

// Fetches a CRL from an LDAP server on a worker thread (sshcmldap.cc):
// url is "ldap://host:port[/dn[?attributes]]"; without a DN in the URL
// base_dn is asked.  The callback comes from the event loop with the
// values of certificateRevocationList(;binary) unless the handle is
// aborted first.
typedef void (*LdapFetchCB)(FetchResult result, const std::vector<std::string>& values,
                            void* context);
SshOperationHandle LdapFetch(const std::string& url, const std::string& base_dn,
                             unsigned int timeout_msecs, LdapFetchCB callback, void* context);

}  // namespace sshcm

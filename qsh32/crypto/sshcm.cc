// The certificate manager: the cache of certificates and CRLs, trust
// anchors with their trusted sets, and searches that verify a cached
// certificate's path with OpenSSL, fetching what revocation checks need
// from the external databases first.
//
// A search first plans what the revocation checks of its path will need:
// the path is followed by names and key identifiers from the certificate
// up to an anchor (a forced-trusted certificate that serves the search's
// trusted set), and for each certificate whose issuer is a CRL issuer an
// OCSP answer is asked first (modes 1 and 2, when the certificate names a
// responder), else a CRL is fetched when the cache holds no current one of
// that issuer.  When the fetches have ended the search plans again (a
// responder that did not answer leaves the CRL to fetch); when nothing is
// left to fetch, X509_verify_cert decides: the anchors are a trusted stack
// with X509_V_FLAG_PARTIAL_CHAIN, the other cached certificates the
// untrusted ones, and the cached CRLs are checked for every certificate
// below the anchor.  Its verify callback ignores revocation errors of the
// anchor itself, of certificates whose issuer is a non-CRL issuer and of
// certificates that an OCSP answer has cleared; it notes the others and
// lets the verification go on, so that a search's state shows every fault
// of its path.
#include "qsh32/crypto/sshcm.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshcm_internal.h"

#define SSH_DEBUG_MODULE "SshCertManager"

using sshcm::Fetch;
using sshcm::FetchResult;
using sshcrypto::UniqueX509;

struct SshCertDBKeyRec {
  unsigned int cache_id = 0;
  SshCertDBKey* next = nullptr;
};

struct SshCMSearchConstraintsRec {
  SshCertDBKey* keys = nullptr;
  int ocsp_mode = 0;
  SshMPInteger trusted_set = nullptr;  // owned; NULL: no limit

  ~SshCMSearchConstraintsRec() {
    ssh_cm_key_free(keys);
    ssh_mprz_free(trusted_set);
  }
};

struct SshCMCertListRec {
  std::vector<std::string> ders;
};

SshCMCertificateRec::~SshCMCertificateRec() { ssh_mprz_free(trusted_set); }

namespace sshcm {

struct Search {
  SshCMContext cm = nullptr;
  SshCMSearchResult callback = nullptr;
  void* context = nullptr;
  std::unique_ptr<SshCMSearchConstraintsRec> constraints;
  SshCMCertificateRec* cert = nullptr;  // the certificate found (a cache entry)

  // What the fetches found out: certificates an OCSP answer cleared, and
  // certificates whose OCSP status / CRL has been asked already.
  std::vector<UniqueX509> cleared;
  std::vector<UniqueX509> ocsp_asked;
  std::vector<UniqueX509> crl_asked;
  bool revoked = false;
  uint32_t fetch_state = 0;  // the fetch bits (timeout, failure) seen so far
  std::vector<Fetch*> fetches;

  size_t planned_length = 0;      // of the path as planned (0: no anchor reached)
  uint32_t revocation_state = 0;  // the revocation faults of the last verification

  bool decided = false;
  SshCMSearchInfoStruct info{SSH_CM_STATUS_FAILURE, 0};
  SshTimeout delivery = nullptr;
};

}  // namespace sshcm

using sshcm::Search;

namespace {

UniqueX509 UpRef(X509* x) {
  X509_up_ref(x);
  return UniqueX509(x);
}

bool Contains(const std::vector<UniqueX509>& list, const X509* x) {
  for (const UniqueX509& held : list)
    if (X509_cmp(held.get(), x) == 0) return true;
  return false;
}

// Exactly one DER certificate, nothing after it.
UniqueX509 DecodeCertificate(const unsigned char* der, size_t len) {
  if (!der || len == 0 || len > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der;
  UniqueX509 cert(d2i_X509(nullptr, &p, static_cast<long>(len)));
  if (!cert || p != der + len) return nullptr;
  return cert;
}

// A CRL in DER, or the first one of a PEM text.
sshcm::UniqueCrl DecodeCrl(const unsigned char* data, size_t len) {
  if (!data || len == 0 || len > static_cast<size_t>(INT_MAX)) return nullptr;
  const unsigned char* p = data;
  sshcm::UniqueCrl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(len)));
  if (crl && p == data + len) return crl;
  crl.reset();
  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(len));
  if (bio) crl.reset(PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return crl;
}

std::string CrlDer(X509_CRL* crl) {
  unsigned char* der = nullptr;
  int n = i2d_X509_CRL(crl, &der);
  if (n <= 0) return std::string();
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return bytes;
}

// The search-state bit of a verification error.
uint32_t StateOfError(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return 1u << SSH_CM_SSTATE_CERT_NOT_IN_INTERVAL;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return 1u << SSH_CM_SSTATE_CERT_INVALID_SIGNATURE;
    case X509_V_ERR_CERT_REVOKED: return 1u << SSH_CM_SSTATE_CERT_REVOKED;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN: return 1u << SSH_CM_SSTATE_CERT_KEY_USAGE_MISMATCH;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return 1u << SSH_CM_SSTATE_CERT_CRITICAL_EXT;
    case X509_V_ERR_INVALID_CA: return 1u << SSH_CM_SSTATE_CERT_CA_INVALID;
    case X509_V_ERR_CRL_HAS_EXPIRED: return 1u << SSH_CM_SSTATE_CRL_OLD;
    case X509_V_ERR_CRL_SIGNATURE_FAILURE: return 1u << SSH_CM_SSTATE_CRL_INVALID_SIGNATURE;
    case X509_V_ERR_UNABLE_TO_GET_CRL: return 1u << SSH_CM_SSTATE_CRL_NOT_FOUND;
    case X509_V_ERR_CRL_NOT_YET_VALID: return 1u << SSH_CM_SSTATE_CRL_IN_FUTURE;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return 1u << SSH_CM_SSTATE_PATH_LENGTH_REACHED;
    default:
      // The issuer was not found, a self-signed certificate is not an
      // anchor, and whatever else keeps the path from verifying.
      return 1u << SSH_CM_SSTATE_PATH_NOT_VERIFIED;
  }
}

// Errors of the revocation step.
bool IsRevocationError(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_CERT_REVOKED:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR: return true;
    default: return false;
  }
}

bool IsCrlIssuer(SshCMContext cm, X509* issuer) {
  auto it = cm->by_x509.find(issuer);
  return it == cm->by_x509.end() || it->second->crl_issuer != 0;
}

// An anchor serves a search when either is in no set, or they share one.
bool Serves(const SshCMCertificateRec* anchor, const SshCMSearchConstraintsRec* search) {
  if (!search->trusted_set || ssh_mprz_bit_size(search->trusted_set) == 0) return true;
  if (!anchor->trusted_set || ssh_mprz_bit_size(anchor->trusted_set) == 0) return true;
  return !ssh_mprz_and_is_zero(anchor->trusted_set, search->trusted_set);
}

// A cached CRL of this issuer name that has not expired.
bool HasCurrentCrl(SshCMContext cm, X509_NAME* issuer) {
  for (const SshCMContextRec::Crl& c : cm->crls) {
    if (X509_NAME_cmp(X509_CRL_get_issuer(c.crl.get()), issuer) != 0) continue;
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(c.crl.get());
    if (!next || X509_cmp_current_time(next) > 0) return true;
  }
  return false;
}

// The CRL sources of a certificate that the manager's databases reach.
std::vector<std::string> CrlSources(SshCMContext cm, X509* cert) {
  std::vector<std::string> sources;
  for (const std::string& url : sshcm::CrlDistributionPoints(cert)) {
    if (cm->http && strncasecmp(url.c_str(), "http://", 7) == 0) sources.push_back(url);
    if (cm->ldap && strncasecmp(url.c_str(), "ldap://", 7) == 0) sources.push_back(url);
  }
  if (cm->ldap)
    for (const std::string& server : cm->ldap_servers) sources.push_back(server);
  return sources;
}

Search* SearchOf(X509_STORE_CTX* ctx) {
  return static_cast<Search*>(X509_STORE_CTX_get_app_data(ctx));
}

bool IsServingAnchor(const SshCMCertificateRec* c, const Search* s) {
  return c->trusted && Serves(c, s->constraints.get());
}

// The path the verification will take, found by names and key
// identifiers only (OpenSSL checks it): from the certificate up to a
// serving anchor, or empty when none is reached.
std::vector<X509*> LikelyChain(Search* s) {
  std::vector<X509*> chain = {s->cert->x509.get()};
  if (IsServingAnchor(s->cert, s)) return chain;
  for (;;) {
    X509* x = chain.back();
    SshCMCertificateRec* issuer = nullptr;
    for (const auto& c : s->cm->certs) {
      if (std::find(chain.begin(), chain.end(), c->x509.get()) != chain.end()) continue;
      if (X509_check_issued(c->x509.get(), x) != X509_V_OK) continue;
      if (!issuer || (IsServingAnchor(c.get(), s) && !IsServingAnchor(issuer, s))) issuer = c.get();
    }
    if (!issuer) return {};
    chain.push_back(issuer->x509.get());
    if (IsServingAnchor(issuer, s)) return chain;
  }
}

// The fetches the revocation checks of the path need now: an OCSP answer
// first (modes 1 and 2), else a CRL that the cache does not hold.
std::vector<Fetch*> Plan(Search* s) {
  SshCMContext cm = s->cm;
  std::vector<Fetch*> planned;
  const std::vector<X509*> chain = LikelyChain(s);
  s->planned_length = chain.size();
  const int mode = s->constraints->ocsp_mode;
  for (size_t d = 0; d + 1 < chain.size(); ++d) {
    X509* x = chain[d];
    X509* issuer = chain[d + 1];
    if (!IsCrlIssuer(cm, issuer) || Contains(s->cleared, x)) continue;
    auto fetch = std::make_unique<Fetch>();
    fetch->search = s;
    fetch->cm = cm;
    if (mode >= 1 && cm->ocsp && !Contains(s->ocsp_asked, x) && !sshcm::OcspUrls(x).empty()) {
      fetch->ocsp = true;
      s->ocsp_asked.push_back(UpRef(x));
    } else if (mode != 1 && !Contains(s->crl_asked, x) &&
               !HasCurrentCrl(cm, X509_get_issuer_name(x))) {
      fetch->sources = CrlSources(cm, x);
      s->crl_asked.push_back(UpRef(x));
      if (fetch->sources.empty()) continue;
    } else {
      continue;
    }
    fetch->subject = UpRef(x);
    fetch->issuer = UpRef(issuer);
    planned.push_back(fetch.release());
  }
  // Nothing is fetched for a path whose signatures do not hold (the
  // verification then says why): the URLs come from its certificates.
  for (size_t d = 0; !planned.empty() && d + 1 < chain.size(); ++d) {
    EVP_PKEY* key = X509_get0_pubkey(chain[d + 1]);
    if (!key || X509_verify(chain[d], key) != 1) {
      for (Fetch* f : planned) delete f;
      planned.clear();
    }
  }
  return planned;
}

// Ignores revocation errors that do not count (see the top of the file)
// and notes the others.
int VerifyCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok) return ok;
  const int error = X509_STORE_CTX_get_error(ctx);
  if (!IsRevocationError(error)) return 0;
  Search* s = SearchOf(ctx);
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int n = sk_X509_num(chain);
  const int d = X509_STORE_CTX_get_error_depth(ctx);
  if (d < 0 || d + 1 >= n) return 1;             // the anchor
  if (s->constraints->ocsp_mode == 1) return 1;  // CRLs are not asked
  X509* x = sk_X509_value(chain, d);
  if (!IsCrlIssuer(s->cm, sk_X509_value(chain, d + 1)) || Contains(s->cleared, x)) return 1;
  // Noted, and the verification goes on so that the other faults of the
  // path show as well (an expired certificate whose CRL is missing).
  s->revocation_state |= StateOfError(error);
  return 1;
}

void Deliver(void* context);

void Decide(Search* s, SshCMStatus status, uint32_t state) {
  s->decided = true;
  s->info.status = status;
  s->info.state = status == SSH_CM_STATUS_OK ? 0 : state | s->fetch_state;
  if (status != SSH_CM_STATUS_OK)
    SSH_DEBUG(5, ("search for certificate %u failed, state 0x%x", s->cert ? s->cert->cache_id : 0,
                  s->info.state));
  s->delivery = ssh_register_timeout(0, 0, Deliver, s);
}

void AbortFetches(Search* s) {
  std::vector<Fetch*> fetches;
  fetches.swap(s->fetches);
  for (Fetch* f : fetches) {
    ssh_operation_abort(f->op);
    delete f;
  }
}

void FreeSearch(Search* s) {
  AbortFetches(s);
  if (s->delivery) ssh_cancel_timeout(s->delivery);
  delete s;
}

void Unlink(Search* s) {
  std::vector<Search*>& list = s->cm->searches;
  list.erase(std::remove(list.begin(), list.end(), s), list.end());
}

void Deliver(void* context) {
  Search* s = static_cast<Search*>(context);
  s->delivery = nullptr;
  Unlink(s);
  SshCMSearchInfoStruct info = s->info;
  SshCMCertListRec* list = nullptr;
  if (info.status == SSH_CM_STATUS_OK) {
    list = new SshCMCertListRec;
    list->ders.push_back(s->cert->der);
  }
  SshCMSearchResult callback = s->callback;
  void* callback_context = s->context;
  FreeSearch(s);
  callback(callback_context, &info, list);
}

struct StoreCtxFree {
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct X509StackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
struct CrlStackFree {
  void operator()(STACK_OF(X509_CRL) * p) const { sk_X509_CRL_free(p); }
};

// One X509_verify_cert of the search's path: the error (X509_V_OK when it
// verified) and the length of the chain it built.  all_crls checks the
// CRLs of the certificates above the first one too (OpenSSL then checks
// the anchor's as well, which the verify callback ignores).
struct VerifyResult {
  int error = X509_V_ERR_UNSPECIFIED;
  int chain_length = 0;
  uint32_t revocation_state = 0;  // the revocation faults noted on the way
  bool ocsp_missing = false;      // OCSP only: a certificate has no answer
};

VerifyResult VerifyPath(Search* s, bool all_crls) {
  SshCMContext cm = s->cm;
  VerifyResult result;
  std::unique_ptr<STACK_OF(X509), X509StackFree> anchors(sk_X509_new_null());
  std::unique_ptr<STACK_OF(X509), X509StackFree> others(sk_X509_new_null());
  std::unique_ptr<STACK_OF(X509_CRL), CrlStackFree> crls(sk_X509_CRL_new_null());
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!anchors || !others || !crls || !ctx) return result;
  for (const auto& c : cm->certs)
    sk_X509_push(IsServingAnchor(c.get(), s) ? anchors.get() : others.get(), c->x509.get());
  for (const SshCMContextRec::Crl& c : cm->crls) sk_X509_CRL_push(crls.get(), c.crl.get());
  if (!X509_STORE_CTX_init(ctx.get(), cm->store.get(), s->cert->x509.get(), others.get()))
    return result;
  X509_STORE_CTX_set0_trusted_stack(ctx.get(), anchors.get());
  X509_STORE_CTX_set0_crls(ctx.get(), crls.get());
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()),
                              X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_CRL_CHECK |
                                  (all_crls ? X509_V_FLAG_CRL_CHECK_ALL : 0));
  X509_STORE_CTX_set_app_data(ctx.get(), s);
  X509_STORE_CTX_set_verify_cb(ctx.get(), VerifyCallback);
  s->revocation_state = 0;
  const bool verified = X509_verify_cert(ctx.get()) == 1;
  result.error = verified ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
  result.revocation_state = s->revocation_state;
  if (!verified) {
    SSH_DEBUG(6, ("verification: %s at depth %d", X509_verify_cert_error_string(result.error),
                  X509_STORE_CTX_get_error_depth(ctx.get())));
    if (result.error == X509_V_OK) result.error = X509_V_ERR_UNSPECIFIED;
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  result.chain_length = sk_X509_num(chain);
  if (verified && s->constraints->ocsp_mode == 1) {
    // OCSP only: every certificate whose issuer wants revocation checks
    // needs an answer that cleared it.
    for (int d = 0; d + 1 < result.chain_length; ++d) {
      X509* x = sk_X509_value(chain, d);
      if (IsCrlIssuer(cm, sk_X509_value(chain, d + 1)) && !Contains(s->cleared, x))
        result.ocsp_missing = true;
    }
  }
  return result;
}

// Decides the search by verifying its path.  A path of the certificate
// and its anchor needs the certificate's CRL only; a longer one all of
// them (asked again when the path came out longer than planned).
void Verify(Search* s) {
  const bool all_crls = s->planned_length > 2;
  VerifyResult r = VerifyPath(s, all_crls);
  if (r.error == X509_V_OK && !all_crls && r.chain_length > 2) r = VerifyPath(s, true);
  if (r.error != X509_V_OK)
    Decide(s, SSH_CM_STATUS_FAILURE, StateOfError(r.error) | r.revocation_state);
  else if (r.revocation_state)
    Decide(s, SSH_CM_STATUS_FAILURE, r.revocation_state);
  else if (r.ocsp_missing)
    Decide(s, SSH_CM_STATUS_FAILURE, 1u << SSH_CM_SSTATE_CRL_NOT_FOUND);
  else
    Decide(s, SSH_CM_STATUS_OK, 0);
}

// Starts the fetches the path needs, or decides the search when none is
// left.
void RunPass(Search* s) {
  std::vector<Fetch*> planned = Plan(s);
  if (planned.empty()) {
    Verify(s);
    return;
  }
  for (Fetch* f : planned) s->fetches.push_back(f);
  std::vector<Fetch*> failed;
  for (Fetch* f : planned)
    if (!sshcm::StartFetch(f)) failed.push_back(f);
  // Each failed fetch is still listed until its own end, so only the last
  // end can go on with the search.
  for (Fetch* f : failed) sshcm::FetchDone(f, FetchResult::kFailed, false, false);
}

}  // namespace

namespace sshcm {

void FetchDone(Fetch* fetch, FetchResult result, bool good, bool revoked) {
  Search* s = fetch->search;
  fetch->op = nullptr;
  if (result == FetchResult::kTimeout) fetch->failures |= 1u << SSH_CM_SSTATE_DB_METHOD_TIMEOUT;
  if (result == FetchResult::kFailed) fetch->failures |= 1u << SSH_CM_SSTATE_DB_METHOD_FAILED;
  if (result == FetchResult::kOk && fetch->ocsp) {
    if (good) s->cleared.push_back(UpRef(fetch->subject.get()));
    if (revoked) s->revoked = true;
  }
  if (result != FetchResult::kOk && !fetch->ocsp && !fetch->sources.empty()) {
    // The next source of the CRL.
    if (StartFetch(fetch)) return;
  }
  // The sources that failed count only when none gave an answer.
  if (result != FetchResult::kOk) s->fetch_state |= fetch->failures;
  s->fetches.erase(std::remove(s->fetches.begin(), s->fetches.end(), fetch), s->fetches.end());
  delete fetch;
  if (s->revoked) {
    AbortFetches(s);
    Decide(s, SSH_CM_STATUS_FAILURE, 1u << SSH_CM_SSTATE_CERT_REVOKED);
    return;
  }
  if (s->fetches.empty()) RunPass(s);
}

bool AddFetchedCrl(SshCMContext cm, const unsigned char* data, size_t len, X509* issuer) {
  UniqueCrl crl = DecodeCrl(data, len);
  if (!crl) return false;
  if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0)
    return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  if (!key || X509_CRL_verify(crl.get(), key) != 1) return false;
  std::string der = CrlDer(crl.get());
  for (const SshCMContextRec::Crl& c : cm->crls)
    if (c.der == der) return true;
  cm->crls.push_back({std::move(der), std::move(crl)});
  return true;
}

std::vector<std::string> OcspUrls(X509* cert) {
  std::vector<std::string> urls;
  STACK_OF(OPENSSL_STRING)* list = X509_get1_ocsp(cert);
  for (int i = 0; i < sk_OPENSSL_STRING_num(list); ++i) {
    const char* url = sk_OPENSSL_STRING_value(list, i);
    if (url && strncasecmp(url, "http://", 7) == 0) urls.emplace_back(url);
  }
  X509_email_free(list);
  return urls;
}

std::vector<std::string> CrlDistributionPoints(X509* cert) {
  std::vector<std::string> urls;
  auto* points = static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    DIST_POINT* point = sk_DIST_POINT_value(points, i);
    if (!point->distpoint || point->distpoint->type != 0) continue;
    GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                        static_cast<size_t>(ASN1_STRING_length(uri)));
    }
  }
  CRL_DIST_POINTS_free(points);
  return urls;
}

}  // namespace sshcm

// ---- The manager ----------------------------------------------------------

SshCMContext ssh_cm_allocate(void) {
  sshcrypto::ensure_providers();
  auto cm = std::make_unique<SshCMContextRec>();
  cm->store.reset(X509_STORE_new());
  if (!cm->store) return nullptr;
  return cm.release();
}

void ssh_cm_free(SshCMContext cm) {
  if (!cm) return;
  cm->freeing = true;
  // Each running search ends with a failure before the manager goes; a
  // callback may abort the others meanwhile.
  while (!cm->searches.empty()) {
    Search* s = cm->searches.front();
    cm->searches.erase(cm->searches.begin());
    SshCMSearchResult callback = s->callback;
    void* context = s->context;
    FreeSearch(s);
    SshCMSearchInfoStruct info{SSH_CM_STATUS_FAILURE, 1u << SSH_CM_SSTATE_DB_METHOD_FAILED};
    callback(context, &info, nullptr);
  }
  delete cm;
}

void ssh_cm_edb_set_local_network(SshCMContext cm, const char* socks_server, const char* http_proxy,
                                  unsigned int timeout_msecs) {
  cm->socks_server = socks_server ? socks_server : "";
  cm->http_proxy = http_proxy ? http_proxy : "";
  cm->timeout_msecs = timeout_msecs ? timeout_msecs : 15000;
}

SshCMStatus ssh_cm_add_crl(SshCMContext cm, const unsigned char* data, size_t len) {
  sshcm::UniqueCrl crl = DecodeCrl(data, len);
  if (!crl) return SSH_CM_STATUS_FAILURE;
  std::string der = CrlDer(crl.get());
  if (der.empty()) return SSH_CM_STATUS_FAILURE;
  for (const SshCMContextRec::Crl& c : cm->crls)
    if (c.der == der) return SSH_CM_STATUS_ALREADY_EXISTS;
  cm->crls.push_back({std::move(der), std::move(crl)});
  return SSH_CM_STATUS_OK;
}

// ---- Certificates -----------------------------------------------------------

SshCMCertificate ssh_cm_cert_allocate(SshCMContext cm) {
  if (!cm) return nullptr;
  SshCMCertificate cert = new SshCMCertificateRec;
  cert->cm = cm;
  return cert;
}

void ssh_cm_cert_free(SshCMCertificate cert) {
  if (!cert) return;
  if (cert->cached) {
    SSH_DEBUG(2, ("a cached certificate is freed with its manager only"));
    return;
  }
  delete cert;
}

SshCMStatus ssh_cm_cert_set_ber(SshCMCertificate cert, const unsigned char* der, size_t len) {
  if (!cert || cert->cached || !der || len == 0 || len > static_cast<size_t>(LONG_MAX))
    return SSH_CM_STATUS_FAILURE;
  std::string bytes(reinterpret_cast<const char*>(der), len);
  // Bytes the cache holds already (a host certificate checked again, a CA
  // added twice) share its decoded certificate: decoding one takes longer
  // than the rest of a search without its CRLs.  The cached bytes were
  // taken as exactly one certificate, so these are too.
  auto found = cert->cm->by_der.find(bytes);
  UniqueX509 x509 = found != cert->cm->by_der.end() ? UpRef(found->second->x509.get())
                                                     : DecodeCertificate(der, len);
  if (!x509) return SSH_CM_STATUS_FAILURE;
  cert->der = std::move(bytes);
  cert->x509 = std::move(x509);
  return SSH_CM_STATUS_OK;
}

const unsigned char* ssh_cm_cert_get_ber(SshCMCertificate cert, size_t* len) {
  if (!cert || !cert->x509) {
    if (len) *len = 0;
    return nullptr;
  }
  if (len) *len = cert->der.size();
  return reinterpret_cast<const unsigned char*>(cert->der.data());
}

SshX509Certificate ssh_cm_cert_get_x509(SshCMCertificate cert) {
  return cert ? sshcrypto::share_x509(cert->x509.get()) : nullptr;
}

SshCMStatus ssh_cm_cert_force_trusted(SshCMCertificate cert) {
  if (!cert || !cert->x509) return SSH_CM_STATUS_FAILURE;
  cert->trusted = true;
  return SSH_CM_STATUS_OK;
}

void ssh_cm_cert_non_crl_issuer(SshCMCertificate cert) {
  if (cert) cert->crl_issuer = 0;
}

void ssh_cm_cert_make_crl_issuer(SshCMCertificate cert) {
  if (cert) cert->crl_issuer = 1;
}

void ssh_cm_cert_set_trusted_set(SshCMCertificate cert, SshMPInteger set) {
  if (!cert || !set) return;
  // The sets are added to those it is in already.
  if (!cert->trusted_set) cert->trusted_set = ssh_mprz_malloc();
  ssh_mprz_or(cert->trusted_set, set);
}

SshCMStatus ssh_cm_add(SshCMCertificate cert) {
  if (!cert || !cert->x509 || cert->cached) return SSH_CM_STATUS_FAILURE;
  SshCMContext cm = cert->cm;
  auto found = cm->by_der.find(cert->der);
  if (found != cm->by_der.end()) {
    SshCMCertificateRec* held = found->second;
    held->trusted = held->trusted || cert->trusted;
    if (cert->crl_issuer != -1) held->crl_issuer = cert->crl_issuer;
    if (cert->trusted_set) {
      if (!held->trusted_set) held->trusted_set = ssh_mprz_malloc();
      ssh_mprz_or(held->trusted_set, cert->trusted_set);
    }
    cert->cache_id = held->cache_id;
    return SSH_CM_STATUS_ALREADY_EXISTS;
  }
  cert->cached = true;
  cert->cache_id = cm->next_id++;
  cm->by_der[cert->der] = cert;
  cm->by_id[cert->cache_id] = cert;
  cm->by_x509[cert->x509.get()] = cert;
  cm->certs.emplace_back(cert);
  return SSH_CM_STATUS_OK;
}

unsigned int ssh_cm_cert_get_cache_id(SshCMCertificate cert) { return cert ? cert->cache_id : 0; }

// ---- Searches ---------------------------------------------------------------

SshCertDBKey* ssh_cm_key_set_cache_id(SshCertDBKey** keys, unsigned int cache_id) {
  SshCertDBKey* key = new SshCertDBKey;
  key->cache_id = cache_id;
  SshCertDBKey** tail = keys;
  while (*tail) tail = &(*tail)->next;
  *tail = key;
  return *keys;
}

void ssh_cm_key_free(SshCertDBKey* keys) {
  while (keys) {
    SshCertDBKey* next = keys->next;
    delete keys;
    keys = next;
  }
}

SshCMSearchConstraints ssh_cm_search_allocate(void) { return new SshCMSearchConstraintsRec; }

void ssh_cm_search_free(SshCMSearchConstraints search) { delete search; }

void ssh_cm_search_set_keys(SshCMSearchConstraints search, SshCertDBKey* keys) {
  ssh_cm_key_free(search->keys);
  search->keys = keys;
}

void ssh_cm_search_set_ocsp_vs_crl(SshCMSearchConstraints search, int mode) {
  search->ocsp_mode = mode < 0 || mode > 2 ? 0 : mode;
}

void ssh_cm_search_set_trusted_set(SshCMSearchConstraints search, SshMPInteger set) {
  if (!set) return;
  if (!search->trusted_set) search->trusted_set = ssh_mprz_malloc();
  ssh_mprz_set(search->trusted_set, set);
}

SshCMStatus ssh_cm_find(SshCMContext cm, SshCMSearchConstraints search, SshCMSearchResult callback,
                        void* context) {
  std::unique_ptr<SshCMSearchConstraintsRec> constraints(search);
  if (!cm || !constraints || !constraints->keys || !callback || cm->freeing)
    return SSH_CM_STATUS_FAILURE;
  Search* s = new Search;
  s->cm = cm;
  s->callback = callback;
  s->context = context;
  s->constraints = std::move(constraints);
  cm->searches.push_back(s);
  // The certificate must match every key.
  SshCMCertificateRec* found = nullptr;
  for (SshCertDBKey* key = s->constraints->keys; key; key = key->next) {
    auto it = cm->by_id.find(key->cache_id);
    SshCMCertificateRec* match = it == cm->by_id.end() ? nullptr : it->second;
    if (!match || (found && found != match)) {
      found = nullptr;
      break;
    }
    found = match;
  }
  if (!found) {
    Decide(s, SSH_CM_STATUS_FAILURE, 1u << SSH_CM_SSTATE_CERT_NOT_FOUND);
    return SSH_CM_STATUS_OK;
  }
  s->cert = found;
  RunPass(s);
  return s->decided ? SSH_CM_STATUS_OK : SSH_CM_STATUS_SEARCHING;
}

void ssh_cm_find_abort(SshCMContext cm, SshCMSearchResult callback, void* context) {
  if (!cm) return;
  std::vector<Search*> matching;
  for (Search* s : cm->searches)
    if (s->callback == callback && s->context == context) matching.push_back(s);
  for (Search* s : matching) {
    Unlink(s);
    FreeSearch(s);
  }
}

void ssh_cm_cert_list_free(SshCMContext, SshCMCertList list) { delete list; }

size_t ssh_cm_cert_list_count(SshCMCertList list) { return list ? list->ders.size() : 0; }

const unsigned char* ssh_cm_cert_list_ber(SshCMCertList list, size_t n, size_t* len) {
  if (!list || n >= list->ders.size()) {
    if (len) *len = 0;
    return nullptr;
  }
  if (len) *len = list->ders[n].size();
  return reinterpret_cast<const unsigned char*>(list->ders[n].data());
}

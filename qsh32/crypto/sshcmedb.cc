// The certificate manager's external databases: OCSP responders and
// http:// CRL distribution points through the HTTP client (so the SOCKS
// server and proxy of the local network apply), ldap:// points and the
// LDAP servers through the LDAP worker.  Every answer comes back on the
// event loop and goes to the search as the end of its fetch.
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/crypto/sshcm_internal.h"
#include "qsh32/crypto/sshnamelist.h"
#include "qsh32/net/sshhttp.h"

// StartFetch picks the OCSP or the CRL path from the fetch itself, starts one request and keeps
// its handle in fetch->op. The matching On...Answer callback clears that handle, turns the reply
// into a FetchResult and hands the fetch to FetchDone, which frees it. CRLs reach the search
// through the manager's cache, while an OCSP verdict travels only as the good and revoked flags.
// The init functions at the end just record in the manager which methods and servers may be used.
#define SSH_DEBUG_MODULE "SshCertEdb"

namespace sshcm {

namespace {

struct OcspRequestFree {
  void operator()(OCSP_REQUEST* p) const { OCSP_REQUEST_free(p); }
};
struct OcspResponseFree {
  void operator()(OCSP_RESPONSE* p) const { OCSP_RESPONSE_free(p); }
};
struct OcspBasicFree {
  void operator()(OCSP_BASICRESP* p) const { OCSP_BASICRESP_free(p); }
};
struct OcspCertIdFree {
  void operator()(OCSP_CERTID* p) const { OCSP_CERTID_free(p); }
};
// Frees the stack alone, not the certificates in it, because ReadOcspAnswer pushes an issuer that
// the fetch still owns.
struct X509StackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

// The name as LDAP text (RFC 4514), the base of the issuer entry.
std::string LdapName(X509_NAME* name) {
  // The text lives in the BIO's own memory, so it is copied before the BIO is freed. Any failure
  // yields an empty string. The RFC 2253 form puts the most specific part first, as LDAP expects,
  // for example "CN=Some CA,O=Example".
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return std::string();
  std::string text;
  if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253) >= 0) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) text.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return text;
}

// The pointers borrow the manager's strings, so the struct must not outlive them or be kept across
// a change of the network settings. An empty setting becomes NULL, meaning no server.
SshHttpParamsStruct HttpParams(SshCMContext cm) {
  SshHttpParamsStruct params{};
  params.socks_server = cm->socks_server.empty() ? nullptr : cm->socks_server.c_str();
  params.http_proxy = cm->http_proxy.empty() ? nullptr : cm->http_proxy.c_str();
  params.timeout_msecs = cm->timeout_msecs;
  params.max_body = 0;
  return params;
}

// A timeout is kept apart from other failures. A completed exchange counts only with status 200,
// so a 404 page is never parsed as a CRL or an OCSP answer.
FetchResult OfHttp(SshHttpResult result, int status) {
  if (result == SSH_HTTP_RESULT_TIMEOUT) return FetchResult::kTimeout;
  if (result != SSH_HTTP_RESULT_OK || status != 200) return FetchResult::kFailed;
  return FetchResult::kOk;
}

// Reads the responder's answer for the fetch's certificate: kOk with good
// or revoked set, kFailed for an answer that says neither or cannot be
// trusted.  The answer must be signed by the issuer or a responder the
// issuer certified for OCSP.
FetchResult ReadOcspAnswer(Fetch* fetch, const unsigned char* body, size_t len, bool* good,
                           bool* revoked) {
  // The d2i functions take a long, so a larger length must be refused before the cast.
  if (len > static_cast<size_t>(LONG_MAX)) return FetchResult::kFailed;
  const unsigned char* p = body;
  std::unique_ptr<OCSP_RESPONSE, OcspResponseFree> response(
      d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(len)));
  if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
    return FetchResult::kFailed;
  std::unique_ptr<OCSP_BASICRESP, OcspBasicFree> basic(OCSP_response_get1_basic(response.get()));
  if (!basic) return FetchResult::kFailed;
  // The request that was sent is decoded again to compare nonces. OCSP_check_nonce gives 0 only
  // when both sides carry a nonce and they differ; an answer without one goes on to the signature
  // and time checks.
  p = reinterpret_cast<const unsigned char*>(fetch->ocsp_request.data());
  std::unique_ptr<OCSP_REQUEST, OcspRequestFree> request(
      d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(fetch->ocsp_request.size())));
  if (!request || OCSP_check_nonce(request.get(), basic.get()) == 0) return FetchResult::kFailed;

  UniqueStore store(X509_STORE_new());
  std::unique_ptr<STACK_OF(X509), X509StackFree> certs(sk_X509_new_null());
  if (!store || !certs || !X509_STORE_add_cert(store.get(), fetch->issuer.get()))
    return FetchResult::kFailed;
  // The issuer may be an intermediate CA. Without this flag OpenSSL would want a chain up to a
  // self-signed root, which this store does not hold.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  sk_X509_push(certs.get(), fetch->issuer.get());
  if (OCSP_basic_verify(basic.get(), certs.get(), store.get(), 0) != 1) {
    SSH_DEBUG(4, ("the OCSP answer is not signed by the issuer or its responder"));
    return FetchResult::kFailed;
  }
  // The id must be built with the same hash as in StartOcsp, since the answer's entry is found by
  // comparing ids.
  std::unique_ptr<OCSP_CERTID, OcspCertIdFree> id(
      OCSP_cert_to_id(EVP_sha1(), fetch->subject.get(), fetch->issuer.get()));
  int status = -1, reason = 0;
  // These times point into the basic response, so they are not freed here and are valid only as
  // long as it is.
  ASN1_GENERALIZEDTIME *revoked_at = nullptr, *this_update = nullptr, *next_update = nullptr;
  if (!id || OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revoked_at,
                                   &this_update, &next_update) != 1)
    return FetchResult::kFailed;
  // Allows 300 seconds of clock difference on both times; -1 sets no limit on the age of
  // thisUpdate.
  if (OCSP_check_validity(this_update, next_update, 300, -1) != 1) return FetchResult::kFailed;
  if (status == V_OCSP_CERTSTATUS_GOOD) {
    *good = true;
    return FetchResult::kOk;
  }
  if (status == V_OCSP_CERTSTATUS_REVOKED) {
    *revoked = true;
    return FetchResult::kOk;
  }
  return FetchResult::kFailed;  // unknown: no answer
}

void OnOcspAnswer(SshHttpResult result, int status, const char*, const unsigned char* body,
                  size_t body_len, void* context) {
  Fetch* fetch = static_cast<Fetch*>(context);
  // The request is over, so its handle is dropped before the search goes on.
  fetch->op = nullptr;
  bool good = false, revoked = false;
  FetchResult r = OfHttp(result, status);
  if (r == FetchResult::kOk) r = ReadOcspAnswer(fetch, body, body_len, &good, &revoked);
  SSH_DEBUG(5, ("OCSP answer: %s", r != FetchResult::kOk ? "none"
                                   : good                 ? "good"
                                                          : "revoked"));
  // Must stay the last use of fetch, which FetchDone frees. The same holds in the other two
  // callbacks.
  FetchDone(fetch, r, good, revoked);
}

void OnCrlAnswer(SshHttpResult result, int status, const char*, const unsigned char* body,
                 size_t body_len, void* context) {
  Fetch* fetch = static_cast<Fetch*>(context);
  fetch->op = nullptr;
  FetchResult r = OfHttp(result, status);
  if (r == FetchResult::kOk && !AddFetchedCrl(fetch->cm, body, body_len, fetch->issuer.get()))
    r = FetchResult::kFailed;
  FetchDone(fetch, r, false, false);
}

void OnLdapAnswer(FetchResult result, const std::vector<std::string>& values, void* context) {
  Fetch* fetch = static_cast<Fetch*>(context);
  fetch->op = nullptr;
  if (result == FetchResult::kOk) {
    // Starts from failure, so an empty list of values fails. One accepted CRL is enough for
    // success, yet the loop still offers the remaining values to the cache.
    result = FetchResult::kFailed;
    for (const std::string& v : values)
      if (AddFetchedCrl(fetch->cm, reinterpret_cast<const unsigned char*>(v.data()),
                        v.size(), fetch->issuer.get()))
        result = FetchResult::kOk;
  }
  FetchDone(fetch, result, false, false);
}

// Asks only the first responder URL of the certificate. False means that no request is running and
// no callback will come.
bool StartOcsp(Fetch* fetch) {
  std::vector<std::string> urls = OcspUrls(fetch->subject.get());
  if (urls.empty()) return false;
  std::unique_ptr<OCSP_REQUEST, OcspRequestFree> request(OCSP_REQUEST_new());
  OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), fetch->subject.get(), fetch->issuer.get());
  if (!request || !id || !OCSP_request_add0_id(request.get(), id)) {
    // The request takes over the id only when add0 succeeds, so on this path it is still ours to
    // free; NULL is accepted.
    OCSP_CERTID_free(id);
    return false;
  }
  // NULL with -1 lets OpenSSL make a random nonce of its default length.
  if (!OCSP_request_add1_nonce(request.get(), nullptr, -1)) return false;
  unsigned char* der = nullptr;
  int n = i2d_OCSP_REQUEST(request.get(), &der);
  if (n <= 0) return false;
  // Kept in the fetch because ReadOcspAnswer needs the nonce again when the answer arrives.
  fetch->ocsp_request.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  SshHttpParamsStruct params = HttpParams(fetch->cm);
  SSH_DEBUG(5, ("asking the OCSP responder %s", urls[0].c_str()));
  fetch->op = ssh_http_request(
      urls[0].c_str(), "application/ocsp-request",
      reinterpret_cast<const unsigned char*>(fetch->ocsp_request.data()),
      fetch->ocsp_request.size(), &params, OnOcspAnswer, fetch);
  return fetch->op != nullptr;
}

bool StartCrl(Fetch* fetch) {
  SshCMContext cm = fetch->cm;
  while (!fetch->sources.empty()) {
    std::string url = fetch->sources.front();
    fetch->sources.erase(fetch->sources.begin());
    if (strncasecmp(url.c_str(), "http://", 7) == 0) {
      SshHttpParamsStruct params = HttpParams(cm);
      SSH_DEBUG(5, ("fetching a CRL from %s", url.c_str()));
      fetch->op = ssh_http_request(url.c_str(), nullptr, nullptr, 0, &params, OnCrlAnswer, fetch);
    } else {
      // The base is the subject's issuer name, because the CRL is kept in the issuer's entry; it
      // matters only for a URL without a DN.
      fetch->op = LdapFetch(url, LdapName(X509_get_issuer_name(fetch->subject.get())),
                            cm->timeout_msecs, OnLdapAnswer, fetch);
    }
    if (fetch->op) return true;
  }
  return false;
}

}  // namespace

bool StartFetch(Fetch* fetch) { return fetch->ocsp ? StartOcsp(fetch) : StartCrl(fetch); }

}  // namespace sshcm

// Only switches the method on; nothing is contacted until a fetch starts.
bool ssh_cm_edb_ocsp_init(SshCMContext cm) {
  if (!cm) return false;
  cm->ocsp = true;
  return true;
}

bool ssh_cm_edb_http_init(SshCMContext cm) {
  if (!cm) return false;
  cm->http = true;
  return true;
}

bool ssh_cm_edb_ldap_init(SshCMContext cm, const char* servers) {
  if (!cm) return false;
  // Entries are collected here first, so one bad entry returns false and leaves the manager's
  // earlier LDAP settings as they were.
  std::vector<std::string> parsed;
  for (std::string entry : ssh_name_list_split(servers ? servers : "")) {
    const char* blanks = " \t";
    size_t first = entry.find_first_not_of(blanks);
    if (first == std::string::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(blanks) - first + 1);
    if (entry.find("://") == std::string::npos) entry = "ldap://" + entry;
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    // Only "host[:port]" entries of plain LDAP: no DN, no other scheme.
    if (strncasecmp(entry.c_str(), "ldap://", 7) != 0 || entry.size() == 7 ||
        entry.find('/', 7) != std::string::npos || entry.find('?', 7) != std::string::npos) {
      SSH_DEBUG(2, ("not an LDAP server: \"%s\"", entry.c_str()));
      return false;
    }
    parsed.push_back(entry);
  }
  cm->ldap = true;
  cm->ldap_servers = parsed;
  return true;
}

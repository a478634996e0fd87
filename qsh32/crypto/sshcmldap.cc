// CRLs from LDAP servers for the certificate manager.  libldap blocks, so
// each fetch runs on a worker thread of its own (qsh32/core/sshworker.h);
// the worker waits for the answer in short steps, so an abandoned fetch
// ends soon.
#include <ldap.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshworker.h"
#include "qsh32/crypto/sshcm_internal.h"

// Fetches CRL values from the directory entry an LDAP URL names and hands them to a callback.
// LdapFetch copies its arguments into a shared job and gives the worker three closures: one runs
// the job, one reports its result and values, one asks it to stop. Run turns the URL into a
// connection, and Search sends the query and collects the values. One deadline, taken when Run
// begins, covers both steps.
#define SSH_DEBUG_MODULE "SshCertEdbLdap"

namespace sshcm {

namespace {

// The attribute's syntax needs the binary transfer option.
const char* const kCrlAttributes[] = {"certificateRevocationList;binary", nullptr};

// How long the worker waits for the answer in one step.
constexpr long kStepMicroseconds = 100000;

// Only the cancelled flag is atomic. The result and values are plain fields, so they may be read
// only once Run has returned.
struct LdapJob {
  std::string url;
  std::string base_dn;
  unsigned int timeout_msecs = 15000;
  std::atomic<bool> cancelled{false};
  FetchResult result = FetchResult::kFailed;
  std::vector<std::string> values;

  void Run();
  FetchResult Search(LDAP* ld, const std::string& dn, char** attributes,
                     std::chrono::steady_clock::time_point deadline);
};

struct LdapUrlFree {
  void operator()(LDAPURLDesc* p) const { ldap_free_urldesc(p); }
};
struct LdapUnbind {
  void operator()(LDAP* p) const { ldap_unbind_ext_s(p, nullptr, nullptr); }
};

void LdapJob::Run() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_msecs);
  LDAPURLDesc* parsed = nullptr;
  if (ldap_url_parse(url.c_str(), &parsed) != LDAP_URL_SUCCESS) {
    result = FetchResult::kFailed;
    return;
  }
  std::unique_ptr<LDAPURLDesc, LdapUrlFree> desc(parsed);
  // Only plain LDAP over TCP to the host the URL names.
  if (!desc->lud_scheme || strcasecmp(desc->lud_scheme, "ldap") != 0 || !desc->lud_host ||
      !*desc->lud_host) {
    result = FetchResult::kFailed;
    return;
  }
  const std::string dn = desc->lud_dn && *desc->lud_dn ? desc->lud_dn : base_dn;
  const std::string host = desc->lud_host;
  const std::string server = "ldap://" + (host.find(':') != std::string::npos ? "[" + host + "]"
                                                                               : host) +
                             ":" + std::to_string(desc->lud_port ? desc->lud_port : 389);
  LDAP* raw = nullptr;
  if (ldap_initialize(&raw, server.c_str()) != LDAP_SUCCESS || !raw) {
    result = FetchResult::kFailed;
    return;
  }
  std::unique_ptr<LDAP, LdapUnbind> ld(raw);
  int version = LDAP_VERSION3;
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  // Without this libldap would follow referrals to servers other than the one in the URL.
  ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
  timeval connect_limit{static_cast<time_t>(timeout_msecs / 1000),
                        static_cast<suseconds_t>((timeout_msecs % 1000) * 1000)};
  ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &connect_limit);
  // A list from the URL still belongs to desc, which therefore has to outlive the search.
  char** attributes = desc->lud_attrs ? desc->lud_attrs : const_cast<char**>(kCrlAttributes);
  result = Search(ld.get(), dn, attributes, deadline);
}

FetchResult LdapJob::Search(LDAP* ld, const std::string& dn, char** attributes,
                            std::chrono::steady_clock::time_point deadline) {
  int msgid = -1;
  // Base scope reads just the entry at dn; a scope or filter in the URL is ignored.
  int rc = ldap_search_ext(ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0,
                           nullptr, nullptr, nullptr, 1, &msgid);
  if (rc != LDAP_SUCCESS) {
    SSH_DEBUG(5, ("search of \"%s\": %s", dn.c_str(), ldap_err2string(rc)));
    // A connection that the network time-out ended counts as a time-out.
    const bool late = std::chrono::steady_clock::now() + std::chrono::milliseconds(50) >= deadline;
    // The 50 ms margin catches a failure just short of the deadline: with a 15000 ms limit, one at
    // 14960 ms is a time-out, one at 14900 ms a plain failure.
    return rc == LDAP_TIMEOUT || late ? FetchResult::kTimeout : FetchResult::kFailed;
  }
  for (;;) {
    if (cancelled.load(std::memory_order_acquire)) {
      ldap_abandon_ext(ld, msgid, nullptr, nullptr);
      return FetchResult::kFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ldap_abandon_ext(ld, msgid, nullptr, nullptr);
      return FetchResult::kTimeout;
    }
    timeval step{0, kStepMicroseconds};
    LDAPMessage* answer = nullptr;
    rc = ldap_result(ld, msgid, LDAP_MSG_ALL, &step, &answer);
    // Zero means that this step passed without a complete answer, so cancellation and the deadline
    // are checked again.
    if (rc == 0) continue;
    if (rc < 0 || !answer) {
      if (answer) ldap_msgfree(answer);
      return FetchResult::kFailed;
    }
    for (LDAPMessage* entry = ldap_first_entry(ld, answer); entry;
         entry = ldap_next_entry(ld, entry)) {
      for (char** a = attributes; *a; ++a) {
        berval** found = ldap_get_values_len(ld, entry, *a);
        // The values are binary and may hold zero bytes, so each is copied by its length. The
        // array ends with a null pointer, and is itself null when the entry lacks the attribute.
        for (int i = 0; found && found[i]; ++i)
          values.emplace_back(found[i]->bv_val, found[i]->bv_len);
        ldap_value_free_len(found);
      }
    }
    int code = LDAP_OTHER;
    // The final 1 frees answer, so the entries must be read before this call.
    ldap_parse_result(ld, answer, &code, nullptr, nullptr, nullptr, nullptr, 1);
    if (code != LDAP_SUCCESS)
      SSH_DEBUG(5, ("search of \"%s\": %s", dn.c_str(), ldap_err2string(code)));
    // The values decide, not the code: an error code that came with values still gives kOk, and
    // success without any gives kFailed.
    return values.empty() ? FetchResult::kFailed : FetchResult::kOk;
  }
}

}  // namespace

SshOperationHandle LdapFetch(const std::string& url, const std::string& base_dn,
                             unsigned int timeout_msecs, LdapFetchCB callback, void* context) {
  auto job = std::make_shared<LdapJob>();
  job->url = url;
  job->base_dn = base_dn;
  job->timeout_msecs = timeout_msecs;
  SSH_DEBUG(6, ("fetching a CRL from %s", url.c_str()));
  // Each closure holds its own reference to the job, so it lives until the last of them is gone.
  return ssh_worker_start([job] { job->Run(); },
                          [job, callback, context] { callback(job->result, job->values, context); },
                          [job] { job->cancelled.store(true, std::memory_order_release); });
}

}  // namespace sshcm
